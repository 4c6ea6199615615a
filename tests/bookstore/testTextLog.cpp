/*
 * Checks the logger by writing through it and reading the resulting files back from a temporary
 * folder. The folder is set as the trace folder before the first test and is shared by all of
 * them, so each test, and each row of the line-format test, uses a log name of its own. The size
 * and thread tests first fill a file with filler bytes to bring it near the limit, then look at
 * what the next lines leave of it.
 */
#include "bookstore/textlog.h"
#include "tests/support/tempbook.h"
#include <QtTest>
#include <thread>
#include <vector>

// The trace log: its line format, the emptying of files above 1 MiB, and lines from several threads at once.
class testTextLog : public QObject
{
    Q_OBJECT

    TempFolder folder;

    QByteArray contentOf(const QString& name) const
    {
        QFile file(folder.file(name + ".log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The filler has no line break, so a line appended to it continues the row of x's, while a
    // line that starts with a stamp shows that the filler is gone.
    void fillTo(const QString& name, qint64 size)
    {
        QFile file(folder.file(name + ".log"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QByteArray(size, 'x')) == size);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        Logger::setTraceFolder(folder.path());
        QCOMPARE(Logger::traceFolder(), folder.path());
    }

    void cleanupTestCase() { Logger::setTraceFolder(QString()); }

    void lineHasStampTwoSpacesTextAndCrLf_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << "Open book";
        QTest::newRow("empty") << QString();
        QTest::newRow("cyrillic") << QStringLiteral("Книга открыта");
    }

    void lineHasStampTwoSpacesTextAndCrLf()
    {
        QFETCH(QString, text);
        // The row's tag gives each row a new file, which the line count below relies on; the
        // Cyrillic part also tries a file name outside ASCII.
        const QString name = QStringLiteral("Дневник-") + QTest::currentDataTag();
        QVERIFY(!QFile::exists(folder.file(name + ".log")));
        Logger::writeTextLog(name, text);
        writeTextLog(name, text);
        const QByteArray content = contentOf(name);
        const QList<QByteArray> lines = content.split('\n');
        // Two lines, each ended by a line feed, split into three parts, the last one empty. The
        // carriage return stays at the end of the first two.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.last().isEmpty());
        const QRegularExpression form(QStringLiteral("^\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d  ")
            + QRegularExpression::escape(text) + QStringLiteral("\r$"));
        for (int i = 0; i < 2; ++i)
            QVERIFY2(form.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
    }

    void fileAboveOneMebibyteIsEmptiedFirst_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("isEmptied");
        // The limit itself is still allowed; one byte more empties the file before the line is
        // written.
        QTest::newRow("limit") << Logger::traceSizeLimit << false;
        QTest::newRow("one above") << Logger::traceSizeLimit + 1 << true;
    }

    void fileAboveOneMebibyteIsEmptiedFirst()
    {
        QFETCH(qint64, size);
        QFETCH(bool, isEmptied);
        const QString name = QStringLiteral("size");
        fillTo(name, size);
        Logger::writeTextLog(name, QStringLiteral("next"));
        const QByteArray content = contentOf(name);
        QVERIFY(content.endsWith("  next\r\n"));
        QCOMPARE(content.startsWith("xxx"), !isEmptied);
        // The new line alone takes 26 bytes: 18 of stamp, 2 spaces, 4 of text and 2 of line end.
        if (isEmptied)
            QVERIFY(content.size() < 40);
        else
            QVERIFY(content.size() > size);
    }

    void threadsWriteWholeLines()
    {
        const QString name = QStringLiteral("threads");
        // Start near the limit so the emptying happens while the threads write.
        fillTo(name, Logger::traceSizeLimit - 100);
        constexpr int threadCount = 4;
        constexpr int linesPerThread = 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([t, name] {
                for (int i = 0; i < linesPerThread; ++i)
                    Logger::writeTextLog(name, QStringLiteral("thread %1 line %2").arg(t).arg(i));
            });
        for (std::thread& thread : threads)
            thread.join();
        const QByteArray content = contentOf(name);
        const QList<QByteArray> lines = content.split('\n');
        QVERIFY(lines.last().isEmpty());
        int wholeLines = 0;
        for (int i = 0; i + 1 < lines.size(); ++i) {
            // Filler that is still there would stand in front of the first line and hide its
            // stamp.
            if (lines.at(i).startsWith("xxx"))
                continue;
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d [\\d:]{12}  thread \\d line \\d+\r$"))
                         .match(QString::fromUtf8(lines.at(i)))
                         .hasMatch(),
                lines.at(i).constData());
            ++wholeLines;
        }
        // Lines written before the emptying are lost with the filler, so the total of 800 cannot
        // be expected.
        QVERIFY(wholeLines > 0);
    }

    void pathLikeNamesWriteNothing()
    {
        // Taken as a path, this name would lead to the parent of the trace folder.
        Logger::writeTextLog(QStringLiteral("../escape"), QStringLiteral("x"));
        Logger::writeTextLog(QStringLiteral("sub/escape"), QStringLiteral("x"));
        QVERIFY(!QFile::exists(folder.file("../escape.log")));
        QVERIFY(!QFile::exists(folder.file("sub/escape.log")));
    }
};

QTEST_GUILESS_MAIN(testTextLog)
#include "testTextLog.moc"
