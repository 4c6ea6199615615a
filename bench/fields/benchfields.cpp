// Times the filter panel and its tag picker on the benchmark book: every request leaves the panel as the
// user's Apply sends it, runs through the real request executor, and its answer fills the panel's list
// (with the paint that follows). Prints the executor's time and the filling's side by side; filling should
// cost no more than the executor.
//
//   benchFields [folder]   (default: a temporary folder, removed afterwards)
#include "bench/support/benchbook.h"
#include "bookstore/answerreceiver.h"
#include "bookstore/germ.h"
#include "fields/ctrlfilter.h"
#include "fields/filtertagslist.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSqlDatabase>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
constexpr int benchRepeats = 5;
const char benchDateFormat[] = "dd.MM.yyyy";
// The executor reads the date-time values of the hidden book records too; a period of one year.
const QDate benchPeriodFrom(2015, 1, 1);
const QDate benchPeriodTo(2015, 12, 31);

// Hands each answer to the panel at once, as the book form does for a book of this process, and notes when
// the executor finished and when the panel had shown the answer.
class BenchPanelReceiver : public AnswerReceiver
{
public:
    void takeAnswer(const QString&, quint8, int code, const QString& text) override
    {
        answeredNs = clock.nsecsElapsed();
        if (show)
            show(code, text);
        // What the user sees: the rows laid out and painted.
        QCoreApplication::processEvents();
        filledNs = clock.nsecsElapsed();
    }
    bool isRemote() const override { return false; }
    bool isTraceOn() const override { return false; }
    void showError(const QString&) override { }
    QString attachmentsFolder(const QString&) override { return QString(); }

    QElapsedTimer clock;
    qint64 askedNs = 0;
    qint64 answeredNs = 0;
    qint64 filledNs = 0;
    std::function<void(int, const QString&)> show;
};

struct BenchCase
{
    const char* name;
    std::function<void()> set;
    std::function<void()> ask;
    std::function<int()> shown;
};

double benchMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerKSqliteDriver();
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utility(nullptr);
    utility.dateFormat = QLatin1String(benchDateFormat);

    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("bench-panels.kdb"));
    QFile::remove(path);
    QElapsedTimer generation;
    generation.start();
    if (!BenchBook::generate(path)) {
        std::printf("the book cannot be generated\n");
        return 1;
    }
    std::printf("generated %d records in %.1f s\n", BenchBook::recordCount, generation.elapsed() / 1000.0);

    int failures = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("bench-panels"));
        db.setDatabaseName(path);
        if (!db.open()) {
            std::printf("cannot open %s\n", qPrintable(path));
            return 1;
        }
        BenchPanelReceiver receiver;
        Germ germ(&receiver);
        germ.setDatabase(QStringLiteral("Bench"), &db);
        germ.setDateFormat(utility.dateFormat);

        QWidget form;
        form.resize(800, 600);
        auto* panel = new ctrlFilter(&form, nullptr);
        panel->resize(form.size());
        panel->setFilterTypes({ QStringLiteral("4"), QStringLiteral("6") });
        form.show();
        QCoreApplication::processEvents();
        receiver.show = [panel](int code, const QString& text) {
            if (code == Enums::RC_Filter)
                panel->setResults(text);
            else if (code == Enums::RC_GetTags)
                panel->setTags(text);
        };
        QObject::connect(panel, &ctrlFilter::RequestData, [&](Enums::RCode code, const QByteArray& data) {
            receiver.askedNs = receiver.clock.nsecsElapsed();
            germ.execute(code, data, QString(), 0);
        });

        auto* text = panel->findChild<QLineEdit*>(QStringLiteral("editString"));
        auto* dateType = panel->findChild<QComboBox*>(QStringLiteral("boxDateType"));
        auto* table = panel->findChild<QTableWidget*>(QStringLiteral("tableFilterRes"));
        filterTagsList* picker = panel->tagsPicker();
        auto* tags = picker->findChild<QListWidget*>(QStringLiteral("listWidget"));
        const auto criteria = [&](const QString& string, const QStringList& tagNames, int type) {
            panel->btnClearClicked();
            text->setText(string);
            panel->setCheckedTags(tagNames);
            dateType->setCurrentIndex(type);
            panel->findChild<QDateEdit*>(QStringLiteral("date1"))->setDate(benchPeriodFrom);
            panel->findChild<QDateEdit*>(QStringLiteral("date2"))->setDate(benchPeriodTo);
        };
        const auto apply = [panel] { panel->btnApplyClicked(); };
        const auto hits = [table] { return table->rowCount(); };
        constexpr int periodType = 4;
        const std::vector<BenchCase> cases {
            { "text alpha4242", [&] { criteria(QStringLiteral("alpha4242"), {}, 0); }, apply, hits },
            { "text alpha42", [&] { criteria(QStringLiteral("alpha42"), {}, 0); }, apply, hits },
            { "tag tag7", [&] { criteria(QString(), { QStringLiteral("tag7") }, 0); }, apply, hits },
            { "tag tag1 (every one)", [&] { criteria(QString(), { QStringLiteral("tag1") }, 0); }, apply, hits },
            { "tags tag7 AND tag103",
                [&] {
                    criteria(QString(), { QStringLiteral("tag7"), QStringLiteral("tag103") }, 0);
                },
                [&] {
                    panel->findChild<QComboBox*>(QStringLiteral("boxTagsType"))->setCurrentIndex(1);
                    apply();
                },
                hits },
            { "period of 2015", [&] { criteria(QString(), {}, periodType); }, apply, hits },
            { "tag list (picker)", [] {}, [picker] { picker->requestTags(); }, [tags] { return tags->count(); } },
        };

        std::printf("\n  %-24s %8s %12s %10s %8s\n", "filter", "rows", "executor ms", "fill ms", "fill/exec");
        receiver.clock.start();
        for (const BenchCase& c : cases) {
            std::vector<double> executor;
            std::vector<double> fill;
            c.set();
            c.ask(); // warms the page cache
            for (int round = 0; round < benchRepeats; ++round) {
                c.set();
                c.ask();
                executor.push_back((receiver.answeredNs - receiver.askedNs) / 1e6);
                fill.push_back((receiver.filledNs - receiver.answeredNs) / 1e6);
            }
            picker->hide();
            const double executorMs = benchMedian(executor);
            const double fillMs = benchMedian(fill);
            const double ratio = fillMs / executorMs;
            std::printf("  %-24s %8d %12.2f %10.2f %8.2f%s\n", c.name, c.shown(), executorMs, fillMs, ratio,
                ratio > 1.0 ? "  (filling slower than the executor)" : "");
            failures += ratio > 1.0;
        }
        delete panel;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-panels"));
    return failures == 0 ? 0 : 1;
}
