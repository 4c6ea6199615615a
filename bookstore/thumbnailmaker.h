#pragma once
// Makes the thumbnails of attached pictures without letting any picture cost the program more than a
// thumbnail's budget. Each picture is read ahead (ImageProbe) and refused when it would exceed the budget;
// what passes is decoded by the thumbnail helper, a process of its own held to the budget's memory and
// stopped after the CPU time a decode may take (bookformat.h), so that a picture no reader of this program
// can foresee (the formats of other plugins, an SVG document) ends the helper, not the program. A helper
// serves the pictures of one maker in turn and is then kept, idle, for the next maker (a few at most, each
// ending by itself after five minutes without work), so that a listing, or a file added, does not wait for a
// program to start. Works on any thread; hosts use it without a display.
#include <QByteArray>
#include <QString>
#include <sys/types.h>

// One picture's thumbnail, and whether that is the picture's answer for good.
struct Thumbnail
{
    enum class Outcome {
        // `bytes` hold the thumbnail.
        Made,
        // The file is no picture that can be read within the budget: its thumbnail is the empty picture,
        // which callers keep so that it is not decoded again.
        NoPicture,
        // No decoder could be run (the helper is missing, or no process could be started): nothing is known
        // of the picture, and it is tried again later.
        NotTried,
    };

    Outcome outcome = Outcome::NotTried;
    QByteArray bytes;

    bool isLasting() const { return outcome != Outcome::NotTried; }
};

class ThumbnailMaker
{
public:
    ThumbnailMaker() = default;
    // Keeps the helper for the next maker, or ends it.
    ~ThumbnailMaker();
    ThumbnailMaker(const ThumbnailMaker&) = delete;
    ThumbnailMaker& operator=(const ThumbnailMaker&) = delete;

    // The thumbnail of `data`, a file whose suffix is `format`, encoded in that format (or PNG where Qt cannot
    // write it).
    Thumbnail make(const QByteArray& data, const QString& format);
    // The same for the file at `path`, which is read only when it is a plain file no larger than a thumbnail's
    // source may be.
    Thumbnail makeFromFile(const QString& path, const QString& format);

    // What the helpers ended since the last call held at most (their resident peak, in bytes), once the idle
    // ones are ended too; for the benchmark and the tests, which bound the memory a thumbnail costs.
    struct Usage
    {
        qint64 peakResidentBytes = 0;
    };
    static Usage endHelpers();

    // For tests: the CPU time one decode may take (maxThumbnailDecodeMsecs unless set; 0 sets it back), and the
    // helper program (the one beside the program, or the build's, unless set; empty sets it back), which ends
    // the helpers kept so far.
    static void setDecodeMsecs(int msecs);
    static void setHelperPath(const QString& path);

private:
    // How a job ended: answered; stopped for the CPU time it took; stopped for the real time it waited
    // without using it (a busy computer); with the helper ended by the picture (a fault its decode raised, its
    // own CPU limit); or with the helper lost for a cause outside the picture (killed from outside, its socket
    // closed, a broken reply, a failing poll).
    enum class Ending { Done, TooLong, Stalled, Ended, Lost };
    bool start();
    // Sends the job (its head, then the picture's bytes) and reads the reply.
    Ending run(const QByteArray& head, const QByteArray& body, QByteArray* reply);
    // Ends the helper at once, or once it has ended by itself (after a picture it could not read).
    void stop();
    void end();
    // The helper's socket ended in the middle of a job: how the helper went.
    Ending gone();
    qint64 helperCpuMsecs() const;

    pid_t helper = -1;
    int socket = -1;
    bool isStartRefused = false;
};
