/*
 * Carries answers from the executor's thread to the host's. An answer is turned into UTF-8 and
 * compressed where it is taken, then posted to this object's thread, where deliver passes it to
 * the host's hook. Monitor lines take the same queued way, uncompressed. The limits and paths are
 * set once in the constructor, so either thread can read them without a lock.
 */
#include "hostanswers.h"
#include "bookstore/bookfolder.h"
#include "netthreadoptions.h"
#include "sharing/frame/packet32.h"
#include <QDir>
#include <utility>

// The smaller of the two limits counts; the frame size is multiplied in 64 bits so that the byte
// count cannot overflow an int.
HostAnswers::HostAnswers(
    const HostOptions& options, bool isTraceOn, const QString& booksPath, Hooks hooks, QObject* parent)
    : QObject(parent)
    , hooks(std::move(hooks))
    , maxBytes(
          qMin<qint64>(options.maxContentSize, qint64(NetThreadOptions::defaultMaxFrameMiB) * HostOptions::bytesPerMiB))
    , traceOn(isTraceOn)
    , booksPath(booksPath)
{ }

void HostAnswers::takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text)
{
    takeAnswerUtf8(clientKey, clientPN, code, text.toUtf8());
}

void HostAnswers::takeAnswerUtf8(const QString& clientKey, quint8 clientPN, int code, const QByteArray& utf8)
{
    const QByteArray compressed = packet32::compressContent(utf8);
    QMetaObject::invokeMethod(
        this, [this, clientKey, clientPN, code, compressed] { deliver(clientKey, clientPN, code, compressed); },
        Qt::QueuedConnection);
}

// Changes no thread and compresses nothing: the caller must be on the host's thread and pass
// content already compressed.
void HostAnswers::deliver(const QString& clientKey, quint8 clientPN, int code, const QByteArray& compressed)
{
    hooks.deliver(clientKey, clientPN, code, compressed);
}

qint64 HostAnswers::maxAnswerBytes() const
{
    return maxBytes;
}

void HostAnswers::showError(const QString& text)
{
    // The host's own user reads it in the book's monitor.
    QMetaObject::invokeMethod(
        this, [this, text] { hooks.monitor(text); }, Qt::QueuedConnection);
}

QString HostAnswers::attachmentsFolder(const QString& name)
{
    // The name is the one the host gave the executor, never one from a request.
    return QDir(QDir(booksPath).filePath(name)).filePath(BookFolder::filesFolder);
}
