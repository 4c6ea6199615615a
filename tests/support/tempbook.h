#pragma once
#include <QString>
#include <QTemporaryDir>

// A temporary folder for one test's databases, removed with the object.
class TempFolder
{
public:
    TempFolder();
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString file(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
};
