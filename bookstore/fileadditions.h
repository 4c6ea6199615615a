#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;

// The additions of files to the records of one book, one at a time. Files given while an addition is under way
// wait for it, in turn, with the record they were given to, and nothing asks the user a question in the middle
// of one. A plain book's files are copied into their record's folder on a thread of their own, so that the
// window goes on meanwhile; a protected book reads them itself, and its addition is only marked under way for
// as long as that takes. What failed, with why where it is known, is gathered for the addition under way.
// Touches no widget.
class FileAdditions : public QObject
{
    Q_OBJECT
public:
    explicit FileAdditions(QObject* parent = nullptr);
    // Files being copied are the user's: the copy under way ends first.
    ~FileAdditions() override;

    bool isAdding() const { return isUnderWay; }
    // The record of the addition under way or last begun; -1 after the book closed.
    int recordId() const { return additionRecId; }
    // The files that wait for the addition under way, in all.
    int waitingCount() const;

    // Files given to the record `recId`: begun at once (Begin) unless an addition is under way, which they then
    // wait for.
    void give(int recId, const QStringList& paths);
    // The addition begun copies `paths` into the record folder `folder`, those whose names are in `replaced` in
    // place of the record's files of their names; it ends once the copy thread has.
    void copy(const QString& folder, const QStringList& paths, const QStringList& replaced);
    // The addition begun is under way elsewhere (the book reads the files) until end().
    void markUnderWay();
    // The book works on another file meanwhile (it reads a saved copy back in): files given wait for that work as
    // for an addition, until as many release() calls as hold() calls have come; the first that waited then begins.
    void hold();
    void release();
    // A file of the addition begun that was not added; `reason` empty where it is not known.
    void fail(const QString& name, const QString& reason = QString());
    // The addition under way is over (Ended), and the first addition that waited for it begins; one that starts
    // nothing (Begin left it not under way) gives way to the one after.
    void end();
    // The book closes: the files that wait are not added, each failing for `reason`, the record is not listed
    // again, and the copy under way ends first, its end (Ended) told before this returns.
    void closeBook(const QString& reason);

    // The files of the addition begun that were not added, as "<name>" or "<name> (<why>)".
    QStringList failureLines() const;
    bool hasFailures() const { return !failedNames.isEmpty(); }

    // Copies the files `paths` into the record folder `folder`, those whose names are in `replaced` in place of
    // its files of their names (written beside them first, so that a failed copy leaves the file as it was); a
    // file of the folder itself is where it would go. Returns the names that could not be copied, with why in
    // `reasons` where the system said. Touches nothing but the files: it runs on the copy thread.
    static QStringList copyFiles(
        const QString& folder, const QStringList& paths, const QStringList& replaced, QHash<QString, QString>* reasons);

signals:
    // An addition of `paths` to the record `recId` begins, its failures gathered anew: the receiver asks what the
    // user wants (replacing files of the same names) and then copies or has the book read them, or fails them.
    void Begin(int recId, const QStringList& paths);
    // The addition to `recId` is over; failureLines() says what failed.
    void Ended(int recId);
    // An addition began or ended, or files were put to wait.
    void StateChanged();

private:
    void begin(int recId, const QStringList& paths);
    // The additions that wait begin in turn while none is under way or held back.
    void beginWaiting();

    struct Waiting
    {
        int recId = -1;
        QStringList paths;
    };
    bool isUnderWay = false;
    int holdDepth = 0;
    int additionRecId = -1;
    QList<Waiting> waiting;
    QThread* copyThread = nullptr;
    QStringList failedNames;
    QHash<QString, QString> failureReasons;
};
