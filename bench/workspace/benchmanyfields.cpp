// Times the record pane showing records of many fields (100, 1,000 and 10,000 text lines), as a record's answer
// reaches it: the median of a few rounds, each on a fresh pane in a shown window, laid out and painted. The pane
// must show a 1,000-field record in under 0.5 s, and the 10,000-field one in no more than twice the time of the
// 1,000-field one (exit code 2 otherwise).
//
//   benchManyFields
#include "bookstore/requestpayload.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "workspace/smartframe.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
constexpr int manyFieldsRounds = 5;
constexpr qint64 manyFieldsAimMs = 500;
constexpr double manyFieldsGrowthAim = 2.0;

QString manyFieldsAnswer(int count)
{
    QStringList rows;
    for (int i = 1; i <= count; ++i) {
        rows << QStringList { QStringLiteral("1"), QStringLiteral("0%1").arg(i), QStringLiteral("1Field %1").arg(i),
            QStringLiteral("2value %1").arg(i) }
                    .join(RequestPayload::itemSeparator);
    }
    return rows.join(RequestPayload::rowSeparator);
}

// The median time of showing the answer in a fresh pane, in milliseconds.
qint64 manyFieldsShowMs(MainWindow& window, int count)
{
    const QString answer = manyFieldsAnswer(count);
    QList<qint64> times;
    for (int round = 0; round < manyFieldsRounds; ++round) {
        auto pane = std::make_unique<smartFrame>(nullptr, &window, QStringLiteral("Bench"));
        pane->setRecord(5, QStringLiteral("Key"), QStringLiteral("Name"), QString(), false);
        pane->resize(600, 800);
        pane->show();
        QElapsedTimer clock;
        clock.start();
        pane->loadRecord(answer);
        pane->grab();
        times << clock.elapsed();
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utility(nullptr);
    MainWindow window;
    const qint64 hundred = manyFieldsShowMs(window, 100);
    const qint64 thousand = manyFieldsShowMs(window, 1000);
    const qint64 tenThousand = manyFieldsShowMs(window, 10000);
    const double growth = double(tenThousand) / double(qMax<qint64>(1, thousand));
    std::printf("fields    median ms\n100       %lld\n1000      %lld\n10000     %lld\n", qlonglong(hundred),
        qlonglong(thousand), qlonglong(tenThousand));
    std::printf("1000 fields: %lld ms (aim under %lld ms); 10000 / 1000: %.2f (aim at most %.1f)\n",
        qlonglong(thousand), qlonglong(manyFieldsAimMs), growth, manyFieldsGrowthAim);
    return thousand < manyFieldsAimMs && growth <= manyFieldsGrowthAim ? 0 : 2;
}
