// The thumbnail helper: decodes the pictures that the program sends over its standard input (a local socket)
// and answers with their thumbnails' pixels. It runs as a process of its own so that a picture that makes a
// reader allocate or compute without end costs this process alone: it holds its memory to the picture's bytes
// and the thumbnail's budget, the program stops it after the CPU time a decode may take (and it stops itself a
// little later, should the program be gone), and it ends when the program closes the socket, or goes, or has
// given it nothing to do for five minutes. Qt Gui only, and no display: an application object, on the platform
// that needs none, is made only for the first SVG document, whose text needs the system's fonts.
#include "bookstore/bookformat.h"
#include "thumbnaildecoder.h"
#include "thumbnailjob.h"
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QThreadPool>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <new>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int helperSocket = 0;
// What the helper itself needs beside a decode: Qt's plugins, tables and stacks.
constexpr qint64 helperOwnBytes = 32LL * 1024 * 1024;
constexpr qint64 helperStackBytes = 256 * 1024;
// Work comes in bursts (a record's pictures): memory goes back to the system after a second without any, and
// the helper ends after five minutes without any.
constexpr int helperPauseMsecs = 1000;
constexpr int helperIdleMsecs = 5 * 60 * 1000;
// Past the CPU time the program allows a decode, the helper ends itself: the program may be gone.
constexpr rlim_t helperCpuMarginSeconds = 2;
constexpr rlim_t helperMsecsPerSecond = 1000;

// Reads or writes `length` bytes whole through `step` (read or write on the socket, from an offset); false when
// the socket ends or fails first.
template<class Step> bool helperWhole(size_t length, Step step)
{
    for (size_t done = 0; done < length;) {
        const ssize_t moved = step(done, length - done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return false;
        done += size_t(moved);
    }
    return true;
}

bool helperRead(void* into, size_t length)
{
    return helperWhole(
        length, [&](size_t at, size_t left) { return read(helperSocket, static_cast<char*>(into) + at, left); });
}

bool helperWrite(const void* from, size_t length)
{
    return helperWhole(
        length, [&](size_t at, size_t left) { return write(helperSocket, static_cast<const char*>(from) + at, left); });
}

// The process's data segment and private writable mappings now, as the kernel counts them for RLIMIT_DATA.
qint64 helperDataBytes()
{
    constexpr qint64 bytesPerKiB = 1024;
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    qint64 kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmData:", 7) == 0)
            kib = std::strtoll(line + 7, nullptr, 10);
    }
    std::fclose(status);
    return kib < 0 ? -1 : kib * bytesPerKiB;
}

// Holds what the process may allocate from now on to `budget`; false when that cannot be set.
bool helperHoldTo(qint64 budget)
{
    const qint64 now = helperDataBytes();
    rlimit limit {};
    if (now < 0 || getrlimit(RLIMIT_DATA, &limit) != 0)
        return false;
    limit.rlim_cur = std::min<rlim_t>(rlim_t(now + budget), limit.rlim_max);
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}

void helperQuiet(QtMsgType, const QMessageLogContext&, const QString&) { }

// Text in an SVG document is drawn with the system's fonts, which Qt reaches only through an application
// object: made for the first SVG document, on the platform that needs no display.
void helperReachFonts()
{
    static int argumentCount = 1;
    static char name[] = "pelvanor-thumbnailer";
    static char* arguments[] = { name, nullptr };
    static std::unique_ptr<QGuiApplication> application;
    if (application)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QGuiApplication>(argumentCount, arguments);
}

// The CPU time this process may take from now on, in whole seconds.
void helperAllowCpu(rlim_t seconds)
{
    rusage used {};
    rlimit limit {};
    if (getrusage(RUSAGE_SELF, &used) != 0 || getrlimit(RLIMIT_CPU, &limit) != 0)
        return;
    limit.rlim_cur = std::min(limit.rlim_max, rlim_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1 + seconds);
    setrlimit(RLIMIT_CPU, &limit);
}

// Decodes one job's picture; false when the helper should end (the program is gone or idle, or the job is
// broken).
bool helperServe()
{
    pollfd waiting { helperSocket, POLLIN, 0 };
    if (poll(&waiting, 1, helperPauseMsecs) == 0) {
        malloc_trim(0);
        if (poll(&waiting, 1, helperIdleMsecs - helperPauseMsecs) <= 0)
            return false;
    }
    ThumbnailJob job;
    if (!helperRead(&job, sizeof job))
        return false;
    if (job.tag != ThumbnailJob::jobTag || job.formatLength == 0 || job.formatLength > ThumbnailJob::maxFormatLength
        || job.dataLength == 0 || job.dataLength > quint64(BookFormat::maxThumbnailContentBytes))
        return false;
    QByteArray format(int(job.formatLength), Qt::Uninitialized);
    QByteArray data(int(job.dataLength), Qt::Uninitialized);
    if (!helperRead(format.data(), size_t(format.size())) || !helperRead(data.data(), size_t(data.size())))
        return false;

    if (format == "svg")
        helperReachFonts();
    ThumbnailReply reply;
    QImage thumbnail;
    helperAllowCpu(rlim_t(BookFormat::maxThumbnailDecodeMsecs) / helperMsecsPerSecond + helperCpuMarginSeconds);
    if (helperHoldTo(BookFormat::maxThumbnailDecodeBytes)) {
        try {
            const QSize declared = job.width > 0 && job.height > 0 ? QSize(job.width, job.height) : QSize();
            thumbnail = ThumbnailDecoder::square(
                ThumbnailDecoder::decode(data, format, static_cast<ImageProbe::Decoding>(job.decoding), declared));
        } catch (const std::bad_alloc&) {
            thumbnail = QImage();
        }
    }
    data.clear();
    if (!thumbnail.isNull()) {
        reply.status = ThumbnailReply::Made;
        reply.width = thumbnail.width();
        reply.height = thumbnail.height();
        reply.hasAlpha = thumbnail.format() == QImage::Format_ARGB32 ? 1 : 0;
    }
    if (!helperWrite(&reply, sizeof reply))
        return false;
    for (int y = 0; y < reply.height; ++y) {
        if (!helperWrite(thumbnail.constScanLine(y), size_t(reply.width) * sizeof(QRgb)))
            return false;
    }
    // A reader that failed may have left its state behind (a plugin that ran out of memory): the next picture
    // gets a fresh process.
    return reply.status == ThumbnailReply::Made;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || getppid() != pid_t(std::strtoll(argv[1], nullptr, 10)))
        return 1;
    rlimit noCore {};
    setrlimit(RLIMIT_CORE, &noCore);
    // Never more than the picture's bytes, a decode and the helper's own needs, whatever a job asks.
    rlimit data {};
    if (getrlimit(RLIMIT_DATA, &data) == 0) {
        const qint64 helperMax
            = helperOwnBytes + BookFormat::maxThumbnailContentBytes + BookFormat::maxThumbnailDecodeBytes;
        data.rlim_max = std::min<rlim_t>(data.rlim_max, rlim_t(helperDataBytes() + helperMax));
        data.rlim_cur = data.rlim_max;
        setrlimit(RLIMIT_DATA, &data);
    }
    // One heap, and small stacks for the threads of Qt's image conversions: neither takes from the decode's
    // budget more than it needs.
    mallopt(M_ARENA_MAX, 1);
    QThreadPool::globalInstance()->setStackSize(uint(helperStackBytes));
    qInstallMessageHandler(helperQuiet);
    signal(SIGPIPE, SIG_IGN);

    const quint32 ready = ThumbnailJob::readyTag;
    if (!helperWrite(&ready, sizeof ready))
        return 1;
    while (helperServe()) { }
    return 0;
}
