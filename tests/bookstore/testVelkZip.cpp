// The book archive file: its bytes against the format (written out by hand here with qCompress), the same
// archive from any number of compressing threads, what the packer leaves out, the round trip, and archives that
// are damaged or hostile, each refused with nothing left written, within memory that grows with the archive.
#include "bookstore/bookfolder.h"
#include "bookstore/velkzip.h"
#include "tests/support/archivebytes.h"
#include "tests/support/peakmemory.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbookshell.h"
#include "tests/support/testfiles.h"
#include <QDirIterator>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

namespace {
using ArchiveBytes::header;
using ArchiveBytes::littleEndian;
using ArchiveBytes::rawRecord;
using ArchiveBytes::record;

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Every entry below a folder with its content, sorted: what a user would find there.
QStringList tree(const QString& folder)
{
    QStringList entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(folder).relativeFilePath(path);
        entries << (info.isDir() && !info.isSymLink() ? QString(relative + '/')
                                                      : QString(relative + '=' + hex(TestFiles::read(path))));
    }
    entries.sort();
    return entries;
}

QByteArray pseudoText(int size, quint32 seed = 17)
{
    QRandomGenerator random(seed);
    static const char words[][8] = { "book ", "record ", "field ", "tree ", "branch ", "note " };
    QByteArray text;
    while (text.size() < size)
        text += words[random.bounded(6)];
    text.resize(size);
    return text;
}
} // namespace

class testVelkZip : public QObject
{
    Q_OBJECT

    TempFolder* folder = nullptr;
    TestBookShell* shell = nullptr;

    QString path(const QString& name) const { return folder->file(name); }

private slots:
    void init()
    {
        folder = new TempFolder;
        shell = new TestBookShell(folder->path());
        velkZip::setSpareBytes(velkZip::defaultSpareBytes);
    }
    void cleanup()
    {
        velkZip::setThreadCount(0);
        delete shell;
        delete folder;
    }

    // What the scan keeps must not grow with the square of a path's depth. Each entry here lies in a chain of
    // 1,200 folders of its own.
    void scanMemoryGrowsWithTheArchive()
    {
        QByteArray archive = header("Deep");
        constexpr int entries = 150;
        constexpr int depth = 1200;
        for (int i = 0; i < entries; ++i) {
            QByteArray deep = "top" + QByteArray::number(i);
            for (int part = 0; part < depth; ++part)
                deep += "\\ab";
            archive += record(deep + "\\file.txt", "x");
        }
        // Cut short at the end, so that nothing is written once the scan has seen it all.
        archive += littleEndian(100) + "cut";
        QVERIFY(TestFiles::write(path("deep.tamvo"), archive));
        QVERIFY(QDir().mkpath(path("target")));
        PeakMemory::reset();
        const qint64 before = PeakMemory::residentBytes();
        QVERIFY(before > 0);
        velkZip::UnpackError error = velkZip::UnpackError::None;
        QVERIFY(!velkZip::unpack(path("deep.tamvo"), path("target"), &error, velkZip::Progress()));
        const qint64 grown = PeakMemory::residentBytes() - before;
        QCOMPARE(int(error), int(velkZip::UnpackError::Damaged));
        QVERIFY2(grown < PeakMemory::sanitizerFactor * 64 * 1024 * 1024,
            qPrintable(
                QStringLiteral("a %1 KiB archive took %2 MiB to scan").arg(archive.size() / 1024).arg(grown >> 20)));
        QCOMPARE(tree(path("target")), QStringList());
    }

    void pathsTheSystemCannotCreateAreRefusedAtOnce_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QByteArray deepest = "a";
        for (int part = 1; part < 20000; ++part)
            deepest += "\\a";
        QTest::newRow("20,000 parts") << deepest;
        QTest::newRow("longer than a path may be") << QByteArray(4100, 'p');
        QTest::newRow("a part longer than a name may be") << "folder\\" + QByteArray(256, 'n') + "\\file.txt";
    }
    void pathsTheSystemCannotCreateAreRefusedAtOnce()
    {
        QFETCH(QByteArray, stored);
        QVERIFY(
            TestFiles::write(path("long.tamvo"), header("Long") + record("first.txt", "x") + record(stored, "deep")));
        QVERIFY(QDir().mkpath(path("target")));
        velkZip::UnpackError error = velkZip::UnpackError::None;
        QVERIFY(!velkZip::unpack(path("long.tamvo"), path("target"), &error, velkZip::Progress()));
        QCOMPARE(int(error), int(velkZip::UnpackError::PathTooLong));
        QCOMPARE(tree(path("target")), QStringList());
    }

    void packWritesTheFormatByteForByte()
    {
        // More than one piece of the streaming compressor, so that pieces are shown to give qCompress's bytes.
        const QByteArray large = pseudoText(700 * 1024);
        QVERIFY(TestFiles::write(path("book/a.txt"), "hello"));
        QVERIFY(TestFiles::write(path("book/sub/deeper/b.bin"), large));
        velkZip zip;
        QVERIFY(zip.pack(path("book"), path("out.tamvo"), "Ab"));
        const QByteArray expected = header("Ab") + record("a.txt", "hello") + record("sub\\deeper\\b.bin", large);
        const QByteArray written = TestFiles::read(path("out.tamvo"));
        QCOMPARE(written.left(17).toHex(' '), QByteArray("50 65 6c 76 61 6e 6f 72 30 31 30 02 00 00 00 41 62"));
        QCOMPARE(written.size(), expected.size());
        QVERIFY2(written == expected, "the archive differs from the format written with qCompress");
        QCOMPARE(zip.fileList, QStringList({ "a.txt", "sub/deeper/b.bin" }));
        QVERIFY2(!QFileInfo::exists(path("out.log")), "a successful pack writes no trace line");
    }

    // Files of several pieces, noise and text: the archive is the same byte for byte from one thread and from
    // several, and every block is a zlib stream that qUncompress reads. Noise is stored as it is, also between
    // pieces of text that refer back across it, and costs no more room than level 9 would give it.
    void packIsTheSameOnAnyNumberOfThreads()
    {
        // Noise of exactly two pieces, so that the last piece is known only when nothing follows it.
        QByteArray noise(2 * velkZip::pieceBytes, Qt::Uninitialized);
        QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        const QByteArray text = pseudoText(velkZip::pieceBytes, 9);
        const QByteArray mixed = noise.left(velkZip::pieceBytes) + text + noise.right(300 * 1024) + text;
        const QMap<QString, QByteArray> files { { "text.txt", pseudoText(velkZip::pieceBytes + 777, 3) },
            { "noise.bin", noise }, { "small.txt", "small" }, { "sub/more.txt", pseudoText(100 * 1024, 5) },
            { "mixed.bin", mixed } };
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(TestFiles::write(path("book/" + it.key()), it.value()));
        QByteArray oneThread;
        for (int threads : { 1, 4 }) {
            velkZip::setThreadCount(threads);
            QVERIFY(velkZip().pack(path("book"), path("out.tamvo"), "Threads"));
            const QByteArray written = TestFiles::read(path("out.tamvo"));
            if (threads == 1)
                oneThread = written;
            else
                QVERIFY2(written == oneThread, qPrintable(QStringLiteral("%1 threads wrote other bytes").arg(threads)));
        }
        // The records read by hand: each block is what qUncompress makes the file's content of.
        int at = header("Threads").size();
        QStringList seen;
        QMap<QString, int> blockLengths;
        while (at < oneThread.size()) {
            const int pathLength = qFromLittleEndian<qint32>(oneThread.constData() + at);
            const QString stored = QString::fromUtf8(oneThread.mid(at + 4, pathLength)).replace('\\', '/');
            at += 4 + pathLength;
            const int blockLength = qFromLittleEndian<qint32>(oneThread.constData() + at);
            QVERIFY2(qUncompress(oneThread.mid(at + 4, blockLength)) == files.value(stored), qPrintable(stored));
            at += 4 + blockLength;
            seen << stored;
            blockLengths.insert(stored, blockLength);
        }
        seen.sort();
        QCOMPARE(seen, files.keys());
        QVERIFY(blockLengths.value("noise.bin") <= qCompress(noise, 9).size());
        // The text pieces of the mixed file are compressed as well as alone.
        QVERIFY(blockLengths.value("mixed.bin") < mixed.size() - 2 * velkZip::pieceBytes * 3 / 4);
        // Compressed at level 9 still, and in one piece a file is exactly what qCompress makes of it.
        QVERIFY(oneThread.contains(record("small.txt", "small")));
    }

    // Each piece goes once written: packing the same noise again and again keeps what is resident where the first
    // pack left it, and no pack holds more than a few pieces per thread at once.
    void packGivesBackEveryPiece()
    {
#ifdef PELVANOR_SANITIZED
        QSKIP("The sanitizer holds freed memory back; its leak check at the end finds a piece never freed");
#endif
        constexpr int threads = 4;
        constexpr int fileBytes = 16 * velkZip::pieceBytes;
        for (const char* name : { "book/a.bin", "book/sub/b.bin" }) {
            QByteArray noise(fileBytes, Qt::Uninitialized);
            QRandomGenerator(qHash(QByteArray(name)))
                .fillRange(reinterpret_cast<quint32*>(noise.data()), fileBytes / 4);
            QVERIFY(TestFiles::write(path(name), noise));
        }
        velkZip::setThreadCount(threads);
        const auto packOnce = [this] { return velkZip().pack(path("book"), path("out.tamvo"), "Memory"); };
        QVERIFY(packOnce());
        const qint64 afterFirst = PeakMemory::statusBytes("VmRSS:");
        QVERIFY(afterFirst > 0);
        PeakMemory::reset();
        QVERIFY(packOnce());
        const qint64 peak = PeakMemory::residentBytes() - afterFirst;
        QVERIFY(packOnce());
        const qint64 kept = PeakMemory::statusBytes("VmRSS:") - afterFirst;
        // A piece is its input, its compressed output (a little more than the input for noise) and a dictionary.
        constexpr qint64 inFlight = qint64(threads) * 2 * 3 * velkZip::pieceBytes;
        QVERIFY2(kept < 8 * velkZip::pieceBytes,
            qPrintable(
                QStringLiteral("two more packs of %1 MiB kept %2 MiB").arg(2 * fileBytes >> 20).arg(kept >> 20)));
        QVERIFY2(peak < inFlight + 8 * velkZip::pieceBytes,
            qPrintable(
                QStringLiteral("a pack of %1 MiB took %2 MiB at its peak").arg(2 * fileBytes >> 20).arg(peak >> 20)));
    }

    void packLeavesOutTheFilesNoArchiveCarries()
    {
        for (const char* name : { "Pelvanor1_0.ini", "Pelvanor1_0.log", "Pelvanor1_0.kdb-journal", "bookinfo.json_old",
                 "~$draft.docx", "scratch.tmp", "sub/Pelvanor1_0.ini" })
            QVERIFY(TestFiles::write(path(QStringLiteral("only/") + name), "x"));
        QVERIFY(TestFiles::write(path("only/empty.txt"), QByteArray()));
        QVERIFY(TestFiles::write(path("only/deeper/Pelvanor1_0.log/inside.txt"), "in an excluded folder"));
        velkZip zip;
        QVERIFY(zip.pack(path("only"), path("only.tamvo"), "Only"));
        QCOMPARE(TestFiles::read(path("only.tamvo")), header("Only"));
        QDir().mkpath(path("target"));
        QVERIFY(velkZip::unpack(path("only.tamvo"), path("target")));
        QCOMPARE(tree(path("target")), QStringList());
    }

    // Lengths are signed 32-bit: a file of 2 GiB or more is left out and named, and the rest is packed. The files
    // are sparse, and nothing reads them.
    void filesAnArchiveCannotHoldAreNamed()
    {
        QVERIFY(TestFiles::write(path("book/small.txt"), "small"));
        QVERIFY(QDir().mkpath(path("book/sub")));
        for (const QString& name : { QStringLiteral("at the limit.bin"), QStringLiteral("sub/beyond.bin") }) {
            QFile big(path("book/" + name));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(velkZip::fileSizeLimit + (name.startsWith("sub") ? 1 : 0)));
        }
        velkZip zip;
        QVERIFY(zip.pack(path("book"), path("out.tamvo"), "Big"));
        QCOMPARE(TestFiles::read(path("out.tamvo")), header("Big") + record("small.txt", "small"));
        QCOMPARE(zip.oversizedFiles, QStringList({ "at the limit.bin", "sub/beyond.bin" }));
    }

    void roundTripKeepsEveryPackedFile()
    {
        const QMap<QString, QByteArray> files { { "bookinfo.json", "{\"name\":\"Книга\"}" },
            { "Pelvanor1_0.kdb", pseudoText(300 * 1024) }, { "_files/12/photo.jpg", "not really a photo" },
            { "_files/12/.hidden", "hidden files travel" }, { "capital.TMP", "only tmp in small letters is left" },
            { "tmp", "no suffix" }, { "a.tmp.txt", "last suffix counts" }, { "Заметки/файл.txt", "текст" } };
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(TestFiles::write(path("book/" + it.key()), it.value()));
        QVERIFY(TestFiles::write(path("book/Pelvanor1_0.ini"), "[Properties]\nType=2\n"));
        qint64 lastDone = -1, lastTotal = -1;
        velkZip zip;
        zip.setProgress([&](qint64 done, qint64 total) {
            QVERIFY(done >= lastDone);
            lastDone = done;
            lastTotal = total;
        });
        QVERIFY(zip.pack(path("book"), path("book.tamvo"), "Книга"));
        QCOMPARE(lastDone, lastTotal);
        QDir().mkpath(path("copy"));
        qint64 unpacked = -1;
        velkZip::UnpackError error = velkZip::UnpackError::Damaged;
        QVERIFY(velkZip::unpack(path("book.tamvo"), path("copy"), &error,
            [&](qint64 done, qint64 total) { unpacked = done == total ? done : unpacked; }));
        QCOMPARE(int(error), int(velkZip::UnpackError::None));
        QCOMPARE(unpacked, QFileInfo(path("book.tamvo")).size());
        QStringList expected;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            expected << it.key() + '=' + hex(it.value());
        expected << "_files/"
                 << "_files/12/"
                 << "Заметки/";
        expected.sort();
        QCOMPARE(tree(path("copy")), expected);
    }

    void packReplacesAReadOnlyArchiveAndKeepsItWhenItFails()
    {
        QVERIFY(TestFiles::write(path("book/a.txt"), "new"));
        QVERIFY(TestFiles::write(path("old.tamvo"), "old archive"));
        QVERIFY(QFile::setPermissions(path("old.tamvo"), QFileDevice::ReadOwner));
        QVERIFY(velkZip().pack(path("book"), path("old.tamvo"), "Book"));
        QCOMPARE(TestFiles::read(path("old.tamvo")), header("Book") + record("a.txt", "new"));

        // A file that cannot be read ends the pack: the archive that was there stays, and nothing half-written
        // lies beside it. This one goes between its collection and its reading.
        QVERIFY(TestFiles::write(path("broken/a.txt"), "fine"));
        QVERIFY(TestFiles::write(path("broken/gone.txt"), "goes while the pack runs"));
        const QByteArray before = TestFiles::read(path("old.tamvo"));
        velkZip failing;
        failing.setSkip([&](const QString& relative, bool) {
            if (relative == QLatin1String("gone.txt"))
                QFile::remove(path("broken/gone.txt"));
            return false;
        });
        QVERIFY(!failing.pack(path("broken"), path("old.tamvo"), "Broken"));
        QCOMPARE(TestFiles::read(path("old.tamvo")), before);
        QCOMPARE(
            QDir(folder->path()).entryList({ "old.tamvo*" }, QDir::Files | QDir::Hidden), QStringList({ "old.tamvo" }));
        QVERIFY2(TestFiles::read(path("Broken.log")).contains("!file.open"),
            "the failure goes to the trace log of the name");
    }

    void unpackTakesWhateverMagicAndOverwrites()
    {
        QByteArray archive = header("Name") + record("a.txt", "first") + record("keep.txt", "new");
        archive.replace(0, velkZip::magicLength, "NotOurMagic");
        QVERIFY(TestFiles::write(path("odd.tamvo"), archive));
        QVERIFY(TestFiles::write(path("target/keep.txt"), "old"));
        QVERIFY(velkZip::unpack(path("odd.tamvo"), path("target")));
        QCOMPARE(tree(path("target")), QStringList({ "a.txt=" + hex("first"), "keep.txt=" + hex("new") }));
        QVERIFY(TestFiles::write(path("bare.tamvo"), header("Nothing")));
        QDir().mkpath(path("empty"));
        QVERIFY(velkZip::unpack(path("bare.tamvo"), path("empty")));
        QCOMPARE(tree(path("empty")), QStringList());
    }

    // A block that does not inflate to what it claims ends the unpack: the entry is named, and what was written
    // before it is removed again.
    void damagedBlocksFailTheUnpack_data()
    {
        QTest::addColumn<QByteArray>("block");
        QByteArray bomb = qCompress(QByteArray(1024 * 1024, 'x'), 9);
        // Claims ten bytes but would inflate to a megabyte.
        qToBigEndian(quint32(10), bomb.data());
        QByteArray shorter = qCompress(QByteArray("twelve bytes"), 9);
        qToBigEndian(quint32(20), shorter.data());
        const QByteArray whole = qCompress(pseudoText(64 * 1024), 9);
        QByteArray flipped = whole;
        for (int i = 100; i < 140; ++i)
            flipped[i] = char(~flipped[i]);
        QTest::newRow("garbage") << QByteArray("\x00\x00\x00\x05garbage", 11);
        QTest::newRow("shorter than its size") << QByteArray("ab");
        QTest::newRow("bomb") << bomb;
        QTest::newRow("less than it claims") << shorter;
        QTest::newRow("cut") << whole.left(whole.size() / 2);
        QTest::newRow("bytes changed") << flipped;
        QTest::newRow("claims content, holds none") << QByteArray("\x00\x00\x00\x07", 4);
    }
    void damagedBlocksFailTheUnpack()
    {
        QFETCH(QByteArray, block);
        const QByteArray archive = header("Name") + record("first.txt", "written first") + record("empty.txt", "")
            + rawRecord("sub\\Pelvanor1_0.kdb", block) + record("fine.txt", "fine");
        QVERIFY(TestFiles::write(path("damaged.tamvo"), archive));
        QVERIFY(TestFiles::write(path("target/kept.txt"), "kept"));
        velkZip::UnpackError error = velkZip::UnpackError::None;
        QString entry;
        QVERIFY(!velkZip::unpack(path("damaged.tamvo"), path("target"), &error, velkZip::Progress(), &entry));
        QCOMPARE(int(error), int(velkZip::UnpackError::Damaged));
        QCOMPARE(entry, QStringLiteral("sub/Pelvanor1_0.kdb"));
        QCOMPARE(tree(path("target")), QStringList({ "kept.txt=" + hex("kept") }));
        // The same archive without the damaged record unpacks whole, the empty file included.
        QVERIFY(TestFiles::write(
            path("sound.tamvo"), header("Name") + record("first.txt", "written first") + record("empty.txt", "")));
        QVERIFY(velkZip::unpack(path("sound.tamvo"), path("target")));
        QCOMPARE(tree(path("target")),
            QStringList({ "empty.txt=", "first.txt=" + hex("written first"), "kept.txt=" + hex("kept") }));
    }

    void hostileArchivesAreRefusedUntouched_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<int>("error");
        const QByteArray start = header("Name") + record("first.txt", "written only if all is sound");
        const auto unsafe = int(velkZip::UnpackError::UnsafePath);
        const auto damaged = int(velkZip::UnpackError::Damaged);
        const auto reserved = int(velkZip::UnpackError::ReservedName);
        QTest::newRow("parent part") << start + record("..\\evil.txt", "x") << unsafe;
        QTest::newRow("parent part inside") << start + record("a\\..\\..\\evil.txt", "x") << unsafe;
        QTest::newRow("dot part") << start + record("a\\.\\b.txt", "x") << unsafe;
        QTest::newRow("drive") << start + record("C:\\evil.txt", "x") << unsafe;
        QTest::newRow("colon") << start + record("a:b", "x") << unsafe;
        QTest::newRow("slash") << start + record("../evil.txt", "x") << unsafe;
        QTest::newRow("leading separator") << start + record("\\evil.txt", "x") << unsafe;
        QTest::newRow("empty part") << start + record("a\\\\b.txt", "x") << unsafe;
        QTest::newRow("empty path") << start + record("", "x") << unsafe;
        QTest::newRow("zero byte") << start + record(QByteArray("a\0b", 3), "x") << unsafe;
        QTest::newRow("not UTF-8") << start + record("\xff\xfe", "x") << unsafe;
        QTest::newRow("file and folder") << start + record("a", "x") + record("a\\b", "y") << unsafe;
        QTest::newRow("folder and file") << start + record("a\\b", "x") + record("a", "y") << unsafe;
        // The packer writes each file once; a second content under a name would silently replace the first.
        const auto twice = int(velkZip::UnpackError::DuplicateEntry);
        QTest::newRow("one file twice") << start + record("first.txt", "other content") << twice;
        QTest::newRow("one file twice, deep")
            << start + record("sub\\Pelvanor1_0.kdb", "good") + record("sub\\Pelvanor1_0.kdb", "garbage") << twice;
        QTest::newRow("settings file") << start + record("Pelvanor1_0.ini", "[Properties]\nType=2") << reserved;
        QTest::newRow("activity log deep") << start + record("sub\\Pelvanor1_0.log", "x") << reserved;
        QTest::newRow("journal") << start + record("Pelvanor1_0.kdb-journal", "x") << reserved;
        QTest::newRow("shorter than magic") << QByteArray("Pelva") << damaged;
        QTest::newRow("negative name") << QByteArray(velkZip::magic, 11) + littleEndian(-1) << damaged;
        QTest::newRow("name beyond the end") << QByteArray(velkZip::magic, 11) + littleEndian(1000) + "Na" << damaged;
        QTest::newRow("cut in a path length") << start + QByteArray("\x05\x00", 2) << damaged;
        QTest::newRow("negative path length") << start + littleEndian(-5) << damaged;
        QTest::newRow("path beyond the end") << start + littleEndian(0x7fffffff) + "abc" << damaged;
        QTest::newRow("cut in a content length") << start + littleEndian(3) + "abc" + "\x01" << damaged;
        QTest::newRow("negative content length") << start + littleEndian(3) + "abc" + littleEndian(-1) << damaged;
        QTest::newRow("content beyond the end")
            << start + littleEndian(3) + "abc" + littleEndian(0x7ffffff0) + "\x00\x00\x00\x01x" << damaged;
        // A partial download: the last entry's sound stream ends before the length its record gives.
        QTest::newRow("cut inside a block")
            << QByteArray(start + record("cut.txt", pseudoText(64 * 1024))).chopped(10) << damaged;
        QByteArray huge = qCompress("x", 9);
        qToBigEndian(quint32(0xfffffff0), huge.data());
        QTest::newRow("huge claimed size") << start + rawRecord("huge.bin", huge) << damaged;
        QTest::newRow("claims beyond the free space")
            << start + record("big.bin", QByteArray(4096, 'b')) << int(velkZip::UnpackError::NoSpace);
        QTest::newRow("link in the target") << start + record("link\\inside.txt", "x") << unsafe;
        QTest::newRow("link as the file") << start + record("linkfile", "x") << unsafe;
    }
    void hostileArchivesAreRefusedUntouched()
    {
        QFETCH(QByteArray, archive);
        QFETCH(int, error);
        QVERIFY(TestFiles::write(path("outside/target/keep.txt"), "kept"));
        QVERIFY(QFile::link(path("elsewhere"), path("outside/target/link")));
        QVERIFY(QFile::link(path("elsewhere.txt"), path("outside/target/linkfile")));
        QVERIFY(TestFiles::write(path("hostile.tamvo"), archive));
        if (QByteArray(QTest::currentDataTag()) == "claims beyond the free space")
            velkZip::setSpareBytes(std::numeric_limits<qint64>::max() / 2);
        const QStringList before = tree(path("outside"));
        velkZip::UnpackError reason = velkZip::UnpackError::None;
        QVERIFY(!velkZip::unpack(path("hostile.tamvo"), path("outside/target"), &reason, velkZip::Progress()));
        QCOMPARE(int(reason), error);
        QCOMPARE(tree(path("outside")), before);
        QVERIFY(!QFileInfo::exists(path("evil.txt")) && !QFileInfo::exists(path("elsewhere")));
    }

    void unpackNeedsAnArchiveAndAFolder()
    {
        QVERIFY(!velkZip::unpack(path("missing.tamvo"), folder->path()));
        QVERIFY(TestFiles::write(path("a.tamvo"), header("A")));
        QVERIFY(!velkZip::unpack(path("a.tamvo"), path("no-such-folder")));
        QVERIFY(!QFileInfo::exists(path("no-such-folder")));
    }
};

QTEST_GUILESS_MAIN(testVelkZip)
#include "testVelkZip.moc"
