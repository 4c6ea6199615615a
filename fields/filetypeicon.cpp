/*
 * Looks a suffix up in a fixed table of resource paths and falls back to the generic picture.
 */
#include "filetypeicon.h"
#include <QHash>

QString fileTypeIcon(QString suffix)
{
    // Built on the first call and kept for later ones. Only the argument is lowered, so a key must
    // be lower case and without a dot: "DOCX" finds "docx", while ".docx" or an empty suffix gets
    // the generic picture.
    static const QHash<QString, QString> icons {
        { QStringLiteral("doc"), QStringLiteral(":file/img/file/doc.png") },
        { QStringLiteral("docx"), QStringLiteral(":file/img/file/doc.png") },
        { QStringLiteral("dot"), QStringLiteral(":file/img/file/doc.png") },
        { QStringLiteral("dotx"), QStringLiteral(":file/img/file/doc.png") },
        { QStringLiteral("xls"), QStringLiteral(":file/img/file/xls.png") },
        { QStringLiteral("xlsx"), QStringLiteral(":file/img/file/xls.png") },
        { QStringLiteral("xlt"), QStringLiteral(":file/img/file/xls.png") },
        { QStringLiteral("xltx"), QStringLiteral(":file/img/file/xls.png") },
        { QStringLiteral("txt"), QStringLiteral(":file/img/file/txt.png") },
        { QStringLiteral("pdf"), QStringLiteral(":file/img/file/pdf.png") },
        { QStringLiteral("rar"), QStringLiteral(":file/img/file/rar.png") },
        { QStringLiteral("zip"), QStringLiteral(":file/img/file/zip.png") },
        { QStringLiteral("7z"), QStringLiteral(":file/img/file/7z.png") },
    };
    return icons.value(suffix.toLower(), QLatin1String(genericFileIcon));
}
