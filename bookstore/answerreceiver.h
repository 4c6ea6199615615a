#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

class FilterHits;
struct TreeRows;

// Where the request executor sends its answers and what it may do for the asker. The main window
// implements it for the book open in this process, the host of a network book for its clients.
class AnswerReceiver
{
public:
    virtual ~AnswerReceiver();

    // One answer to the request of `clientKey` with packet number `clientPN` (empty and 0 in-process).
    virtual void takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text) = 0;
    // The same as the UTF-8 an answer travels in: a large answer made so needs no text copy on its way to a
    // receiver that sends it on. By default it becomes the text.
    virtual void takeAnswerUtf8(const QString& clientKey, quint8 clientPN, int code, const QByteArray& utf8);
    // Whether the answers made of rows, the tree and the filter's hits, are taken as rows (takeTreeRows,
    // takeFilterHits) rather than as their texts: a receiver in this process that shows them. False by default.
    virtual bool takesRows() const;
    virtual void takeTreeRows(int code, std::shared_ptr<TreeRows> rows);
    virtual void takeFilterHits(int code, std::shared_ptr<FilterHits> hits);
    // The longest answer, in UTF-8 bytes, that reaches the asker whole; a longer one is refused unmade.
    virtual qint64 maxAnswerBytes() const;

    // True when the requests come from network clients. Such a request must not reach the files of the
    // computer that executes it, whatever paths it names.
    virtual bool isRemote() const = 0;

    // Whether trace lines are written (the program's "log" setting, or the host's flag from its start).
    virtual bool isTraceOn() const = 0;

    // An error the user of this computer should see; a host shows nothing.
    virtual void showError(const QString& text) = 0;

    // The folder that holds one sub-folder of attached files per record of the book; empty when the
    // receiver keeps no such folder.
    virtual QString attachmentsFolder(const QString& bookName) = 0;

    // Called while a request runs: from within its statements every few thousand engine steps, and between the
    // pieces of a large file read into the book. A receiver on the window's thread lets the window repaint and
    // take drops meanwhile, at a pace of its own; it must not reach the book's connection. Nothing by default.
    virtual void stillWorking();
    // The same from within the request's statements; stillWorking by default.
    virtual void statementWorking();
};
