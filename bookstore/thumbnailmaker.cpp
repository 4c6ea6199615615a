#include "thumbnailmaker.h"
#include "bookformat.h"
#include "bookstore/thumbnailer/thumbnailjob.h"
#include "imageprobe.h"
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char makerHelperName[] = "pelvanor-thumbnailer";
// A helper that has taken this many times its CPU time in real time without using it is starved by a busy
// computer, not by the picture: the picture is tried again later. Never less than makerMinWallMsecs.
constexpr qint64 makerWallFactor = 5;
constexpr qint64 makerMinWallMsecs = 10000;
// How long a helper may take to start, and to end once told to.
constexpr qint64 makerStartMsecs = 10000;
constexpr qint64 makerEndMsecs = 1000;
constexpr int makerPollMinMsecs = 5;
constexpr int makerPollMaxMsecs = 200;
constexpr int makerEndPollMsecs = 5;
constexpr qint64 makerMsecsPerSecond = 1000;
constexpr qint64 makerBytesPerKiB = 1024;
constexpr int makerReceivePiece = 64 * 1024;

std::atomic<int> makerDecodeMsecsSet { 0 };
std::atomic<bool> makerMissingTold { false };

QMutex& makerPathLock()
{
    static QMutex lock;
    return lock;
}

QString& makerPathSet()
{
    static QString path;
    return path;
}

int makerDecodeMsecs()
{
    const int set = makerDecodeMsecsSet.load();
    return set > 0 ? set : BookFormat::maxThumbnailDecodeMsecs;
}

// The helper beside the running program, else the one the build made.
QString makerHelperPath()
{
    {
        QMutexLocker locker(&makerPathLock());
        if (!makerPathSet().isEmpty())
            return makerPathSet();
    }
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString beside = QFileInfo(program).absolutePath() + QLatin1Char('/') + QLatin1String(makerHelperName);
    if (!program.isEmpty() && QFileInfo(beside).isExecutable())
        return beside;
#ifdef PELVANOR_THUMBNAILER_BUILD_PATH
    const QString built = QStringLiteral(PELVANOR_THUMBNAILER_BUILD_PATH);
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return QString();
}

QByteArray makerWritableFormat(const QString& format)
{
    static const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    const QByteArray wanted = format.toLower().toUtf8();
    if (!wanted.isEmpty() && writable.contains(wanted))
        return wanted;
    return QByteArray(BookFormat::thumbnailFallbackFormat);
}

Thumbnail makerOutcome(Thumbnail::Outcome outcome, const QByteArray& bytes = QByteArray())
{
    Thumbnail thumbnail;
    thumbnail.outcome = outcome;
    thumbnail.bytes = bytes;
    return thumbnail;
}

bool makerIsRetry(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The helpers kept idle for the next maker, and what the ended ones used. A forked child of the program
// (tests do that) has copies of the parent's sockets but not its children: it forgets them.
class MakerPool
{
public:
    static MakerPool& instance()
    {
        static MakerPool pool;
        return pool;
    }

    // A kept helper that is still there; false when there is none.
    bool take(pid_t* helper, int* socket)
    {
        // A helper ends itself after five minutes without work: one kept for nearly as long is not given a job
        // it might end in the middle of.
        constexpr qint64 maxKeptMsecs = 4 * 60 * 1000;
        QMutexLocker locker(&lock);
        adopt();
        while (!kept.empty()) {
            const Kept candidate = kept.back();
            kept.pop_back();
            // A kept helper says nothing until it is given a job: anything to read means it has ended.
            pollfd waiting { candidate.socket, POLLIN, 0 };
            if (clock.elapsed() - candidate.since < maxKeptMsecs && poll(&waiting, 1, 0) == 0) {
                *helper = candidate.helper;
                *socket = candidate.socket;
                return true;
            }
            close(candidate.socket);
            reap(candidate.helper, false);
        }
        return false;
    }

    // Keeps a helper that has finished its jobs; false when enough are kept.
    bool keep(pid_t helper, int socket)
    {
        constexpr size_t maxKept = 2;
        QMutexLocker locker(&lock);
        adopt();
        if (kept.size() >= maxKept)
            return false;
        kept.push_back(Kept { helper, socket, clock.elapsed() });
        return true;
    }

    // Ends a helper whose socket is closed: it ends by itself, or is ended after a while (at once when
    // `isKilled`, since it has been); counts what it used. Whether it ended by itself, and its wait status.
    bool end(pid_t helper, bool isKilled, int* status = nullptr)
    {
        QMutexLocker locker(&lock);
        return reap(helper, isKilled, status);
    }

    ThumbnailMaker::Usage endAll()
    {
        QMutexLocker locker(&lock);
        adopt();
        for (const Kept& helper : kept) {
            close(helper.socket);
            reap(helper.helper, false);
        }
        kept.clear();
        const ThumbnailMaker::Usage ended = used;
        used = ThumbnailMaker::Usage();
        return ended;
    }

private:
    void adopt()
    {
        if (owner == getpid())
            return;
        for (const Kept& helper : kept)
            close(helper.socket);
        kept.clear();
        used = ThumbnailMaker::Usage();
        owner = getpid();
    }

    bool reap(pid_t helper, bool isKilled, int* endStatus = nullptr)
    {
        rusage usage {};
        int status = 0;
        pid_t ended = 0;
        QElapsedTimer wall;
        wall.start();
        while (!isKilled && (ended = wait4(helper, &status, WNOHANG, &usage)) == 0 && wall.elapsed() < makerEndMsecs)
            usleep(makerEndPollMsecs * makerMsecsPerSecond);
        const bool isOwnEnd = !isKilled && ended == helper;
        if (ended == 0) {
            kill(helper, SIGKILL);
            while ((ended = wait4(helper, &status, 0, &usage)) < 0 && errno == EINTR) { }
        }
        if (endStatus)
            *endStatus = status;
        if (ended != helper)
            return false;
        used.peakResidentBytes = std::max(used.peakResidentBytes, qint64(usage.ru_maxrss) * makerBytesPerKiB);
        return isOwnEnd;
    }

    struct Kept
    {
        pid_t helper;
        int socket;
        qint64 since;
    };

    MakerPool() { clock.start(); }

    QMutex lock;
    QElapsedTimer clock;
    pid_t owner = getpid();
    std::vector<Kept> kept;
    ThumbnailMaker::Usage used;
};

} // namespace

ThumbnailMaker::~ThumbnailMaker()
{
    if (helper > 0 && !MakerPool::instance().keep(helper, socket))
        end();
}

ThumbnailMaker::Usage ThumbnailMaker::endHelpers()
{
    return MakerPool::instance().endAll();
}

void ThumbnailMaker::setDecodeMsecs(int msecs)
{
    makerDecodeMsecsSet.store(std::max(0, msecs));
}

void ThumbnailMaker::setHelperPath(const QString& path)
{
    {
        QMutexLocker locker(&makerPathLock());
        makerPathSet() = path;
    }
    // The helpers kept so far are of the program named before.
    MakerPool::instance().endAll();
}

Thumbnail ThumbnailMaker::makeFromFile(const QString& path, const QString& format)
{
    // Only a plain file: a pipe or a device named like a picture would hold the reading up without end.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.isSequential()
        || file.size() > BookFormat::maxThumbnailContentBytes)
        return makerOutcome(Thumbnail::Outcome::NoPicture);
    return make(file.read(BookFormat::maxThumbnailContentBytes + 1), format);
}

Thumbnail ThumbnailMaker::make(const QByteArray& data, const QString& format)
{
    if (data.isEmpty() || data.size() > BookFormat::maxThumbnailContentBytes)
        return makerOutcome(Thumbnail::Outcome::NoPicture);
    const ImageProbe probe = ImageProbe::inspect(data, format);
    if (!probe.fitsThumbnailBudget())
        return makerOutcome(Thumbnail::Outcome::NoPicture);
    if (!start())
        return makerOutcome(Thumbnail::Outcome::NotTried);

    const QByteArray& bytes = probe.bytesOf(data);
    ThumbnailJob job;
    job.decoding = quint32(probe.decoding);
    job.width = probe.size.isValid() ? probe.size.width() : 0;
    job.height = probe.size.isValid() ? probe.size.height() : 0;
    job.formatLength = quint32(probe.format.size());
    job.dataLength = quint32(bytes.size());
    QByteArray head(reinterpret_cast<const char*>(&job), sizeof job);
    head.append(probe.format);

    QByteArray reply;
    switch (run(head, bytes, &reply)) {
    case Ending::Stalled:
    case Ending::Lost:
        return makerOutcome(Thumbnail::Outcome::NotTried);
    case Ending::TooLong:
    case Ending::Ended:
        return makerOutcome(Thumbnail::Outcome::NoPicture);
    case Ending::Done:
        break;
    }
    ThumbnailReply answer;
    std::memcpy(&answer, reply.constData(), sizeof answer);
    if (answer.status != ThumbnailReply::Made) {
        // The helper ends after a picture it could not read.
        end();
        return makerOutcome(Thumbnail::Outcome::NoPicture);
    }
    QImage image(answer.width, answer.height, answer.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const char* pixels = reply.constData() + sizeof answer;
    const size_t rowBytes = size_t(answer.width) * sizeof(QRgb);
    for (int y = 0; y < answer.height; ++y)
        std::memcpy(image.scanLine(y), pixels + size_t(y) * rowBytes, rowBytes);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, makerWritableFormat(format).constData()) || encoded.isEmpty())
        return makerOutcome(Thumbnail::Outcome::NoPicture);
    return makerOutcome(Thumbnail::Outcome::Made, encoded);
}

bool ThumbnailMaker::start()
{
    if (helper > 0 || MakerPool::instance().take(&helper, &socket))
        return true;
    if (isStartRefused)
        return false;
    // One refusal a maker: a listing of many pictures does not try to start a missing helper for each.
    isStartRefused = true;
    const QString path = makerHelperPath();
    if (path.isEmpty()) {
        if (!makerMissingTold.exchange(true))
            qWarning("The thumbnail helper %s was not found: attached pictures get no thumbnails", makerHelperName);
        return false;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    QByteArray program = QFile::encodeName(path);
    QByteArray parent = QByteArray::number(qint64(getpid()));
    char* arguments[] = { program.data(), parent.data(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t started = -1;
    const int result = posix_spawn(&started, program.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (result != 0) {
        close(ends[0]);
        return false;
    }
    helper = started;
    socket = ends[0];
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);

    // Started once it says so.
    quint32 ready = 0;
    qint64 got = 0;
    QElapsedTimer wall;
    wall.start();
    while (got < qint64(sizeof ready) && wall.elapsed() < makerStartMsecs) {
        pollfd waiting { socket, POLLIN, 0 };
        if (poll(&waiting, 1, int(makerStartMsecs - wall.elapsed())) <= 0)
            continue;
        const ssize_t read = recv(socket, reinterpret_cast<char*>(&ready) + got, sizeof ready - size_t(got), 0);
        if (read > 0)
            got += read;
        else if (read == 0 || !makerIsRetry(errno))
            break;
    }
    if (got != qint64(sizeof ready) || ready != ThumbnailJob::readyTag) {
        stop();
        return false;
    }
    isStartRefused = false;
    return true;
}

ThumbnailMaker::Ending ThumbnailMaker::run(const QByteArray& head, const QByteArray& body, QByteArray* reply)
{
    const qint64 limit = makerDecodeMsecs();
    const qint64 wallLimit = std::max(makerMinWallMsecs, limit * makerWallFactor);
    const qint64 cpuAtStart = helperCpuMsecs();
    const qint64 total = head.size() + body.size();
    qint64 sent = 0;
    qint64 expected = sizeof(ThumbnailReply);
    reply->clear();
    QElapsedTimer wall;
    wall.start();
    while (reply->size() < expected) {
        const qint64 used = helperCpuMsecs() - cpuAtStart;
        if (used >= limit) {
            stop();
            return Ending::TooLong;
        }
        if (wall.elapsed() >= wallLimit) {
            stop();
            return Ending::Stalled;
        }
        pollfd waiting { socket, short(POLLIN | (sent < total ? POLLOUT : 0)), 0 };
        const qint64 wait = std::min(limit - used, wallLimit - wall.elapsed());
        const int ready = poll(&waiting, 1, int(std::clamp<qint64>(wait, makerPollMinMsecs, makerPollMaxMsecs)));
        if (ready < 0 && errno != EINTR) {
            stop();
            return Ending::Lost;
        }
        if (ready <= 0)
            continue;
        if ((waiting.revents & POLLOUT) && sent < total) {
            const QByteArray& piece = sent < head.size() ? head : body;
            const qint64 at = sent < head.size() ? sent : sent - head.size();
            const ssize_t put
                = send(socket, piece.constData() + at, size_t(piece.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0)
                sent += put;
            else if (put < 0 && !makerIsRetry(errno))
                return gone();
        }
        if (waiting.revents & (POLLIN | POLLHUP | POLLERR)) {
            char piece[makerReceivePiece];
            const ssize_t got = recv(socket, piece, sizeof piece, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && !makerIsRetry(errno)))
                return gone();
            if (got > 0)
                reply->append(piece, int(got));
            if (expected == qint64(sizeof(ThumbnailReply)) && reply->size() >= expected) {
                ThumbnailReply answer;
                std::memcpy(&answer, reply->constData(), sizeof answer);
                const bool isMade = answer.status == ThumbnailReply::Made;
                const bool isSized = answer.width > 0 && answer.height > 0 && answer.width <= BookFormat::thumbnailSide
                    && answer.height <= BookFormat::thumbnailSide;
                if (answer.tag != ThumbnailJob::replyTag || (isMade && !isSized)
                    || (!isMade && answer.status != ThumbnailReply::NoPicture)) {
                    stop();
                    return Ending::Lost;
                }
                if (isMade)
                    expected += qint64(answer.width) * answer.height * qint64(sizeof(QRgb));
            }
        }
    }
    return Ending::Done;
}

qint64 ThumbnailMaker::helperCpuMsecs() const
{
    // Fields 14 and 15 of the process's stat line, user and system time in clock ticks; the name before them
    // is in parentheses and may hold anything.
    constexpr int userField = 11;
    constexpr int systemField = 12;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(qint64(helper)));
    if (helper <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(userField).toLongLong() + fields.value(systemField).toLongLong();
    const qint64 perSecond = sysconf(_SC_CLK_TCK);
    return perSecond > 0 ? ticks * makerMsecsPerSecond / perSecond : 0;
}

void ThumbnailMaker::stop()
{
    if (helper <= 0)
        return;
    kill(helper, SIGKILL);
    close(socket);
    MakerPool::instance().end(helper, true);
    helper = -1;
    socket = -1;
}

ThumbnailMaker::Ending ThumbnailMaker::gone()
{
    // The faults a decode raises in the helper itself, and the end of the CPU time it allows itself: what the
    // picture did. A helper that was killed, ended without a word, or closed its socket and stayed, tells nothing
    // of the picture, which is tried again at a later listing.
    static const int pictureSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGXCPU };
    close(socket);
    int status = 0;
    const bool isOwnEnd = MakerPool::instance().end(helper, false, &status);
    helper = -1;
    socket = -1;
    const bool isPicture = isOwnEnd && WIFSIGNALED(status)
        && std::find(std::begin(pictureSignals), std::end(pictureSignals), WTERMSIG(status))
            != std::end(pictureSignals);
    return isPicture ? Ending::Ended : Ending::Lost;
}

void ThumbnailMaker::end()
{
    if (helper <= 0)
        return;
    close(socket);
    MakerPool::instance().end(helper, false);
    helper = -1;
    socket = -1;
}
