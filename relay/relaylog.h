#pragma once
#include <QFile>
#include <QString>
#include <functional>

// The relay's log: one line per event with its time. The relay writes only what happened, to whom (addresses,
// connection and book numbers) and sizes and codes of frames, never what a frame carries: book names, keys,
// logins and requests stay out of it.
class RelayLog
{
public:
    using Sink = std::function<void(const QString& line)>;

    RelayLog();
    // Appends to that file; false when it cannot be opened (the standard error stream is used then).
    bool openFile(const QString& path);
    // Opens the log file again, as after the system's rotation moved it away: the old file ends with a line that
    // says so, `why` first, and the lines from then on go to a file of the name given, a new one if need be.
    void reopen(const QString& why);
    // Every line goes to `sink` in place of a file (tests).
    void setSink(Sink sink) { this->sink = std::move(sink); }

    void write(const QString& text);
    // The lines of every connection that ends and every frame that is dropped, written only when asked for.
    void setVerbose(bool isVerbose) { isWritingVerbose = isVerbose; }
    void writeVerbose(const QString& text)
    {
        if (isWritingVerbose)
            write(text);
    }

private:
    QFile file;
    Sink sink;
    bool isWritingVerbose = false;
};
