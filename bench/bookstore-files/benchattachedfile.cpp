// The memory an attached file of a protected book takes on its way between the book and the disk, in a child
// process of its own for each step, as the peak of that process against the file's size: the file added to the
// book, opened (written into its working copy in pieces, the road of this process), sent as the answer a network
// client reads (Base64 inside the JSON text, made by the executor as the host makes it, compression aside), and
// saved back from the working copy. The two roads of one opening are the two sides: the working copy against
// the network answer. Checks that the copy and the decoded answer hold the file's bytes, and that the saved copy
// is what the book then holds ("results differ" and a failed run otherwise). The aim: no step takes more than
// twice the file and 64 MB; a step over it is named and the run exits with 2 (1 when results differ).
//
//   benchAttachedFile [megabytes ...]   (default 100 300)
#include "bench/support/benchanswers.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchfiles.h"
#include "bench/support/benchmemory.h"
#include "bookstore/bookdb.h"
#include "bookstore/enums.h"
#include "bookstore/germ.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {
const char* const benchPassword = "bench-attached";
const QString benchConnection = QStringLiteral("bench-attached");
const QString benchFileName = QStringLiteral("attached.bin");
constexpr qint64 benchBytesPerMB = 1000 * 1000;
constexpr double benchBytesPerMiB = 1024.0 * 1024.0;
// The aim: at most twice the file and this much more.
constexpr qint64 benchAllowanceBytes = 64LL * 1024 * 1024;
constexpr int benchAimMissedExitCode = 2;
// A child may map at most this much beside four times the file: a step that takes more fails there.
constexpr qint64 benchChildRoom = 1024LL * 1024 * 1024;
constexpr int benchChildFileFactor = 4;
const QList<int> benchDefaultSizes { 100, 300 };

QString benchBookPath(const QString& folder)
{
    return folder + QStringLiteral("/book.kdb");
}

QSqlDatabase benchOpen(const QString& folder, const QString& options = QString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), benchConnection);
    db.setDatabaseName(benchBookPath(folder));
    db.setPassword(QString::fromLatin1(benchPassword));
    db.setConnectOptions(options);
    return db;
}

bool benchMakeBook(const QString& folder)
{
    bool isMade = false;
    {
        QSqlDatabase db = benchOpen(folder, QStringLiteral("QSQLITE_CREATE_KEY"));
        isMade = db.open();
        db.close();
        db.setConnectOptions(QString());
        isMade = isMade && bookDb::createTables(db) && bookDb::upgradeTables(db) && bookDb::createFileTables(db);
        QSqlQuery query(db);
        isMade = isMade
            && query.exec(QStringLiteral("INSERT INTO tMain (parId, sequence, createTime, del, value, name, color, "
                                         "icon) VALUES (0, 1, 0, 0, 'Record 1', 'Key', '', '')"));
    }
    QSqlDatabase::removeDatabase(benchConnection);
    return isMade;
}

QByteArray benchFileHash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray("<unreadable>");
}

// One step in this process: prints "<peak bytes> <bytes before the step> <ms> <result>".
int benchChild(const QString& step, const QString& folder, qint64 size)
{
    rlimit bound {};
    bound.rlim_cur = bound.rlim_max = rlim_t(benchChildFileFactor * size + benchChildRoom);
    setrlimit(RLIMIT_AS, &bound);
    registerKSqliteDriver();
    QByteArray result;
    qint64 before = 0;
    qint64 peak = 0;
    qint64 ms = 0;
    {
        QSqlDatabase db = benchOpen(folder);
        if (!db.open())
            return 1;
        BenchReceiver receiver(step == QLatin1String("answer"));
        Germ germ(&receiver);
        germ.setDatabase(QStringLiteral("Bench"), &db);
        const QString copy = folder + QStringLiteral("/1_") + benchFileName;
        QJsonObject request { { QStringLiteral("recId"), 1 } };
        Enums::RCode code = Enums::RC_GetFile;
        if (step == QLatin1String("add")) {
            code = Enums::RC_AddFiles;
            request.insert(QStringLiteral("array"), QJsonArray { QString(folder + QLatin1Char('/') + benchFileName) });
        } else {
            request.insert(QStringLiteral("fileName"), benchFileName);
            if (step != QLatin1String("answer"))
                request.insert(QStringLiteral("copyPath"), copy);
            if (step == QLatin1String("save")) {
                code = Enums::RC_UpdateFile;
                request.insert(QStringLiteral("fileTime"), 1);
            }
        }
        const QByteArray payload = QJsonDocument(request).toJson(QJsonDocument::Compact);
        // What the process holds before the step is its start and the open book; the peak is reset to it.
        BenchMemory::resetPeak();
        before = BenchMemory::residentBytes();
        QElapsedTimer clock;
        clock.start();
        germ.execute(code, payload, QString(), 0);
        ms = clock.elapsed();
        peak = BenchMemory::peakResidentBytes();
        // A network answer that carries the file is not parsed whole, which would hold it several times over.
        const QByteArray& utf8 = receiver.lastUtf8;
        const bool isContent = !utf8.isEmpty();
        const QJsonObject answer = isContent ? QJsonObject() : QJsonDocument::fromJson(receiver.last.toUtf8()).object();
        if (isContent) {
            // Measured; now the answer is read as a client would, its content decoded in pieces.
            const int start = utf8.indexOf(R"("fileContent64":")") + int(qstrlen(R"("fileContent64":")"));
            const int end = utf8.indexOf('"', start);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            constexpr int piece = 4 * 256 * 1024;
            for (int at = start; at < end; at += piece)
                hash.addData(QByteArray::fromBase64(utf8.mid(at, qMin(piece, end - at))));
            result = hash.result().toHex();
        } else if (answer.value(QLatin1String("status")).toInt(-1) != 0) {
            result = "refused:" + answer.value(QLatin1String("error")).toString().toUtf8().replace(' ', '_');
        } else if (step == QLatin1String("open")) {
            result = benchFileHash(copy);
        } else {
            result = answer.value(QLatin1String("failedFiles")).toArray().isEmpty() ? "done" : "failed";
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(benchConnection);
    std::printf("%lld %lld %lld %s\n", peak, before, ms, result.constData());
    return 0;
}

struct BenchStep
{
    qint64 peak = -1;
    qint64 before = -1;
    qint64 ms = -1;
    QByteArray result;
};

BenchStep benchRunStep(const QString& step, const QString& folder, qint64 size)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--step"), step, folder, QString::number(size) });
    BenchStep figures;
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return figures;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() == 4) {
        figures.peak = fields.at(0).toLongLong();
        figures.before = fields.at(1).toLongLong();
        figures.ms = fields.at(2).toLongLong();
        figures.result = fields.at(3);
    }
    return figures;
}

// Prints the step's figures; false when its peak is over the aim.
bool benchPrint(const char* what, const BenchStep& step, qint64 size)
{
    if (step.result.startsWith("refused:")) {
        std::printf("  %-34s refused (%s) after %lld ms, peak %.0f MiB\n", what,
            step.result.mid(int(qstrlen("refused:"))).replace('_', ' ').constData(), step.ms,
            double(step.peak) / benchBytesPerMiB);
        return step.peak <= 2 * size + benchAllowanceBytes;
    }
    const bool isWithin = step.peak <= 2 * size + benchAllowanceBytes;
    std::printf("  %-30s %6lld ms, peak %5.0f MiB = %.2f x the file, %s; the step's own %.0f MiB = %.2f x\n", what,
        step.ms, double(step.peak) / benchBytesPerMiB, double(step.peak) / double(size),
        isWithin ? "within 2 x + 64 MB" : "OVER 2 x + 64 MB", double(step.peak - step.before) / benchBytesPerMiB,
        double(step.peak - step.before) / double(size));
    return isWithin;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--step"))
        return benchChild(arguments.at(2), arguments.at(3), arguments.at(4).toLongLong());
    QList<int> sizes;
    for (int i = 1; i < arguments.size(); ++i)
        sizes << qMax(1, arguments.at(i).toInt());
    if (sizes.isEmpty())
        sizes = benchDefaultSizes;
    registerKSqliteDriver();

    BenchCheck check;
    QStringList overAim;
    for (const int megabytes : qAsConst(sizes)) {
        const qint64 size = megabytes * benchBytesPerMB;
        QTemporaryDir folder;
        const QString source = folder.filePath(benchFileName);
        if (!benchMakeBook(folder.path()) || !BenchFiles::writeRandom(source, size, 1)) {
            std::printf("could not make the book and its file\n");
            return 1;
        }
        const QByteArray sourceHash = benchFileHash(source);
        std::printf("%d MB, a protected book:\n", megabytes);
        const BenchStep added = benchRunStep(QStringLiteral("add"), folder.path(), size);
        if (!benchPrint("added from the disk", added, size))
            overAim << QStringLiteral("%1 MB added").arg(megabytes);
        check.equal(QStringLiteral("the addition"), QString::fromLatin1(added.result), QStringLiteral("done"));
        QFile::remove(source);
        const BenchStep opened = benchRunStep(QStringLiteral("open"), folder.path(), size);
        if (!benchPrint("opened: the working copy", opened, size))
            overAim << QStringLiteral("%1 MB opened as the working copy").arg(megabytes);
        check.equal(
            QStringLiteral("the working copy"), QString::fromLatin1(opened.result), QString::fromLatin1(sourceHash));
        const BenchStep answered = benchRunStep(QStringLiteral("answer"), folder.path(), size);
        if (!benchPrint("opened: the network answer", answered, size))
            overAim << QStringLiteral("%1 MB opened as the network answer").arg(megabytes);
        if (!answered.result.startsWith("refused:")) {
            check.equal(QStringLiteral("the network answer"), QString::fromLatin1(answered.result),
                QString::fromLatin1(sourceHash));
            std::printf("  network answer / working copy: peak %.2f, time %.2f\n",
                double(answered.peak) / double(qMax<qint64>(1, opened.peak)),
                double(answered.ms) / double(qMax<qint64>(1, opened.ms)));
        }
        const QString copy = folder.filePath(QStringLiteral("1_") + benchFileName);
        BenchFiles::writeRandom(copy, size, 2);
        const QByteArray editedHash = benchFileHash(copy);
        const BenchStep saved = benchRunStep(QStringLiteral("save"), folder.path(), size);
        if (!benchPrint("saved from the working copy", saved, size))
            overAim << QStringLiteral("%1 MB saved").arg(megabytes);
        QFile::remove(copy);
        const BenchStep reopened = benchRunStep(QStringLiteral("open"), folder.path(), size);
        check.equal(
            QStringLiteral("the saved copy"), QString::fromLatin1(reopened.result), QString::fromLatin1(editedHash));
    }
    if (check.hasFailed())
        return check.exitCode();
    if (!overAim.isEmpty()) {
        std::printf("aim missed (at most 2 x the file + 64 MB): %s\n", qPrintable(overAim.join(QStringLiteral(", "))));
        return benchAimMissedExitCode;
    }
    std::printf("aim met: every step within 2 x the file + 64 MB\n");
    return 0;
}
