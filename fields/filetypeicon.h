#pragma once
#include <QString>

// The picture of an attached file's type by its suffix (compared without regard to case), a resource path:
// office documents, text, PDF and the archive kinds have their own, every other suffix the generic one.
QString fileTypeIcon(QString suffix);

// The generic picture, also shown for a stored thumbnail that is no image.
inline constexpr char genericFileIcon[] = ":file/img/file/file.png";
