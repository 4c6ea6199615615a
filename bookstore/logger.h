#pragma once
#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <functional>

// The activity log of a network book: who connected and disconnected, and when; one small database per book,
// used by the book's host on its own thread. Also home of the trace log writer.
class Logger : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // One row to add. `count`, when above 0, says how many events of the same kind the row stands for (refused
    // logins of one address in one interval, say) and goes into the row's `obj`.
    struct Row
    {
        QString device;
        QString user;
        QString address;
        int action = 0;
        int count = 0;
    };

    explicit Logger(QObject* parent = nullptr);
    ~Logger() override;

    void open(const QString& bookName, const QString& path);
    void addSession(const QString& device, const QString& user, const QString& address, int action);
    // Adds the rows in one transaction, all stamped with the current time: a host hands over what gathered
    // while the previous rows were written, so that a burst costs one write to disk, not one per row.
    void addSessions(const QVector<Row>& rows);
    void close();
    // Time source of the rows' stamps; tests set their own.
    void setClock(Clock clock);

    // Appends one line to the trace file "<name>.log"; callable from any thread.
    static void writeTextLog(const QString& name, const QString& text);
    // Folder of the trace files: the program folder unless set (an empty text goes back to it).
    static void setTraceFolder(const QString& folder);
    static QString traceFolder();
    // A trace file above this size is emptied before the next line.
    static constexpr qint64 traceSizeLimit = 1048576;

    // Row and cell separators of the log's text form.
    static const QString rowSeparator;
    static const QString cellSeparator;

public slots:
    QString loadLog(int filterStart, int filterEnd);

signals:
    void LogData(QString data);

private:
    void checkTable();
    bool isUsable();

    QSqlDatabase db;
    QString connectionName;
    Clock clock;
};
