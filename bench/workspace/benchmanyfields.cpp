// Times records of many fields as the window shows them: the record pane given the record's answer (10, 100,
// 1,000 and 10,000 fields, and 10,000 that share one place), and the record editor opened on the pane's fields
// (10, 100, 1,000 and 10,000); each the median of a few rounds on a fresh pane or editor in a shown window, laid
// out and painted. Its aims are ratios of this run. The pane grows as the fields do up to its bound (100 within
// 1.5 x 10 x 10) and shows its first fields only past it, so 1,000 and 10,000 fields (and 10,000 of one place)
// cost at most 1.5 times 100; the editor has a row for every field and grows as the fields do (1,000 within
// 1.5 x 10 x 100, 10,000 within 1.5 x 10 x 1,000). A missed aim gives exit code 2; a pane or editor that does not
// show what it was given, exit code 1.
//
//   benchManyFields [rounds]
#include "bench/support/benchcheck.h"
#include "bookstore/requestpayload.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "workspace/editrecorddlg.h"
#include "workspace/smartframe.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
constexpr int manyFieldsDefaultRounds = 5;
// The pane's cost past its bound, against 100 fields.
constexpr double manyFieldsBoundedAim = 1.5;
// The editor's cost of ten times the fields, against ten times the cost: linear, with room for the caches a
// larger dialog misses.
constexpr double manyFieldsLinearAim = 1.5;

// The answer of a record of `count` String fields, each at a place of its own or all at place 1.
QString manyFieldsAnswer(int count, bool isOnePlace)
{
    QStringList rows;
    for (int i = 1; i <= count; ++i) {
        rows << QStringList { QStringLiteral("1"), QStringLiteral("0%1").arg(isOnePlace ? 1 : i),
            QStringLiteral("1Field %1").arg(i), QStringLiteral("2value %1").arg(i) }
                    .join(RequestPayload::itemSeparator);
    }
    return rows.join(RequestPayload::rowSeparator);
}

qint64 manyFieldsMedian(QList<qint64> times)
{
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// The median time of showing the answer in a fresh pane, in milliseconds; the rows it showed in `rows`.
qint64 manyFieldsPaneMs(MainWindow& window, int count, bool isOnePlace, int rounds, int* rows)
{
    const QString answer = manyFieldsAnswer(count, isOnePlace);
    QList<qint64> times;
    for (int round = 0; round < rounds; ++round) {
        auto pane = std::make_unique<smartFrame>(nullptr, &window, QStringLiteral("Bench"));
        pane->setRecord(5, QStringLiteral("Key"), QStringLiteral("Name"), QString(), false);
        pane->resize(600, 800);
        pane->show();
        QElapsedTimer clock;
        clock.start();
        pane->loadRecord(answer);
        pane->grab();
        times << clock.elapsed();
        *rows = pane->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^QLabel__1__"))).size();
    }
    return manyFieldsMedian(times);
}

// The median time of opening the record editor on the fields of a `count`-field record, shown and painted, in
// milliseconds; the editors it held in `rows`.
qint64 manyFieldsEditorMs(MainWindow& window, int count, int rounds, int* rows)
{
    smartFrame pane(nullptr, &window, QStringLiteral("Bench"));
    pane.setRecord(5, QStringLiteral("Key"), QStringLiteral("Name"), QString(), false);
    pane.loadRecord(manyFieldsAnswer(count, false));
    QList<qint64> times;
    for (int round = 0; round < rounds; ++round) {
        editRecordDlg editor(nullptr, MainWindow::mainIniPath(), QStringLiteral("Bench"));
        QElapsedTimer clock;
        clock.start();
        editor.openRecord(5, pane.fields, -1, -1, -1);
        editor.show();
        editor.grab();
        times << clock.elapsed();
        *rows = editor.findChildren<QLineEdit*>(QRegularExpression(QStringLiteral("^QLineEdit__1__"))).size();
    }
    return manyFieldsMedian(times);
}

double manyFieldsRatio(qint64 value, qint64 reference)
{
    return double(value) / double(qMax<qint64>(1, reference));
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : manyFieldsDefaultRounds;
    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utility(nullptr);
    MainWindow window;
    BenchCheck check;
    BenchAims aims;

    struct PaneCase
    {
        const char* name;
        int count;
        bool isOnePlace;
        qint64 ms = 0;
    };
    QList<PaneCase> panes { { "10", 10, false }, { "100", 100, false }, { "1000", 1000, false },
        { "10000", 10000, false }, { "10000 at one place", 10000, true } };
    std::printf("pane: fields          median ms\n");
    for (PaneCase& pane : panes) {
        int rows = 0;
        pane.ms = manyFieldsPaneMs(window, pane.count, pane.isOnePlace, rounds, &rows);
        std::printf("%-24s %lld\n", pane.name, qlonglong(pane.ms));
        check.equal(QStringLiteral("pane rows of %1 fields").arg(QLatin1String(pane.name)), rows,
            qMin(pane.count, smartFrame::shownFieldRows));
    }
    std::printf("editor: fields        median ms\n");
    QList<QPair<int, qint64>> editors;
    for (const int count : { 10, 100, 1000, 10000 }) {
        int rows = 0;
        const qint64 ms = manyFieldsEditorMs(window, count, rounds, &rows);
        editors << qMakePair(count, ms);
        std::printf("%-24d %lld\n", count, qlonglong(ms));
        check.equal(QStringLiteral("editor rows of %1 fields").arg(count), rows, count + 1);
    }
    std::fflush(stdout);

    const qint64 hundred = panes.at(1).ms;
    aims.atMost(
        QStringLiteral("pane 1000 / 100 fields"), manyFieldsRatio(panes.at(2).ms, hundred), manyFieldsBoundedAim);
    aims.atMost(
        QStringLiteral("pane 10000 / 100 fields"), manyFieldsRatio(panes.at(3).ms, hundred), manyFieldsBoundedAim);
    aims.atMost(QStringLiteral("pane 10000 at one place / 100 fields"), manyFieldsRatio(panes.at(4).ms, hundred),
        manyFieldsBoundedAim);
    aims.atMost(QStringLiteral("pane 100 / (10 x 10 fields)"), manyFieldsRatio(hundred, 10 * panes.at(0).ms),
        manyFieldsLinearAim);
    for (int i = 2; i < editors.size(); ++i) {
        aims.atMost(
            QStringLiteral("editor %1 / (10 x %2 fields)").arg(editors.at(i).first).arg(editors.at(i - 1).first),
            manyFieldsRatio(editors.at(i).second, 10 * editors.at(i - 1).second), manyFieldsLinearAim);
    }
    return BenchAims::exitCode(check, aims);
}
