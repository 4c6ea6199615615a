#pragma once
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;

// The working copies of a protected book's attached files. A file opened from the book is written in the clear
// as "<record id>_<name>" into the book's "_files" folder for another program, watched, and each save of it goes
// back to the book; the copies are removed when the book closes. The copies an earlier opening left there (a
// save of another program after the book closed, or a kill) are found when this is made, for the book to take in
// those newer than its files. Touches no widget and speaks to no book: the Files tab asks the book.
class WorkingCopies : public QObject
{
    Q_OBJECT
public:
    // The attachment a copy stands for, and the copy as the book last wrote or read it: a copy found otherwise
    // has changed since.
    struct Copy
    {
        int recId = -1;
        QString fileName;
        QDateTime readTime;
        qint64 readSize = -1;
    };

    // `filesFolder`: the book's "_files" folder, empty without a book folder. With `findsLeftCopies` the copies
    // an earlier opening left are gathered.
    WorkingCopies(const QString& filesFolder, bool findsLeftCopies, QObject* parent = nullptr);

    // Where the copy of a record's file goes: "_files/<record id>_<name>", the name with every character that
    // could lead out of the folder made "_", and a name too long for the folder cut to fit with its suffix kept.
    // Empty without a book folder.
    QString pathFor(int recId, const QString& fileName) const;
    // The record and file a copy's name ("<record id>_<name>") stands for; false for a name that is no copy's.
    static bool parseName(const QString& copyName, int* recId, QString* fileName);

    bool isEmpty() const { return copies.isEmpty(); }
    // The copy is about to be written anew from the book: that is no change of the user's.
    void unwatch(const QString& path);
    // The book wrote the copy of the record's file at `path`: watched from now on.
    void add(const QString& path, int recId, const QString& fileName);
    // A change the watch told of: for a copy of this book that can be read, its attachment in `changed`, the copy
    // taken as read now and watched on (an editor that saves by putting a new file in place of the old one ends
    // the watch of the old one); false otherwise.
    bool takeChange(const QString& path, Copy* changed);
    // The copies changed since the book last read them: saves another program made that the watch has not told.
    QStringList changedPaths() const;
    // The book's file is gone: so is its clear copy.
    void remove(const QString& path);
    // Every copy unwatched and removed, with whatever else lies in the folder but the thumbnail cache and the
    // copies an earlier opening left that were not taken in.
    void removeAll();

    bool hasLeftCopies() const { return !leftCopies.isEmpty(); }
    // The copies an earlier opening left, handed over once.
    QStringList takeLeftCopies();
    // A left copy that could not be taken in stays where it is, removeAll too.
    void keep(const QString& path);

signals:
    // The watch told of a change at this path.
    void Changed(const QString& path);

private:
    QString folder;
    QHash<QString, Copy> copies;
    QStringList leftCopies;
    QStringList keptCopies;
    QFileSystemWatcher* watcher;
};
