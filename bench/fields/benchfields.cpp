// Times the filter panel and its tag picker on the benchmark book: every request leaves the panel as the
// user's Apply sends it, runs through the real request executor, and its answer fills the panel's list
// (with the paint that follows). Each case is warmed up, then repeated; prints the medians of the executor's
// time and the filling's with their ranges, side by side. Filling should cost no more than the executor (a
// failed run otherwise). The list must show the rows of the executor's answer, in its order, and the tag picker
// the tags it holds ("results differ", with what differs, and a failed run otherwise). The text searches are also
// written by hand on the bare engine with its own LIKE: through the window (executor and filling) they should take
// at most 1.3 times as long (a failed run otherwise), and find the same.
//
//   benchFields [folder]   (default: a temporary folder, removed afterwards)
#include "bench/support/benchbaresql.h"
#include "bench/support/benchbook.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchspread.h"
#include "bookstore/answerreceiver.h"
#include "bookstore/bookanswer.h"
#include "bookstore/filterhits.h"
#include "bookstore/germ.h"
#include "fields/ctrlfilter.h"
#include "fields/filtertagslist.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QModelIndex>
#include <QSqlDatabase>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace {
constexpr int benchRepeats = 5;
constexpr double benchNsPerMs = 1e6;
const char benchDateFormat[] = "dd.MM.yyyy";
// The executor reads the date-time values of the hidden book records too; a period of one year.
const QDate benchPeriodFrom(2015, 1, 1);
const QDate benchPeriodTo(2015, 12, 31);
// The text searches through the window (the executor and the panel's filling) against the same search written by
// hand on the bare engine: at most this multiple.
constexpr double benchTextAim = 1.3;
// Filling the panel from an answer costs no more than the executor making it.
constexpr double benchFillAim = 1.0;

// Hands each answer to the panel at once, as the book form does for a book of this process (the filter's hits as
// rows, as the window takes them), and notes when the executor finished and when the panel had shown the answer.
class BenchPanelReceiver : public AnswerReceiver
{
public:
    void takeAnswer(const QString&, quint8, int code, const QString& text) override
    {
        answeredNs = clock.nsecsElapsed();
        showAndPaint(BookAnswer(code, text));
        answer = text;
    }
    bool takesRows() const override { return true; }
    void takeFilterHits(int code, std::shared_ptr<FilterHits> hits) override
    {
        answeredNs = clock.nsecsElapsed();
        // A copy shares the hits' storage: the answer's text is made from it once the panel has them.
        const FilterHits answered = *hits;
        showAndPaint(BookAnswer(code, std::move(hits)));
        answer = answered.answerText(code);
    }
    bool isRemote() const override { return false; }
    bool isTraceOn() const override { return false; }
    void showError(const QString&) override { }
    QString attachmentsFolder(const QString&) override { return QString(); }

    QElapsedTimer clock;
    qint64 askedNs = 0;
    qint64 answeredNs = 0;
    qint64 filledNs = 0;
    QString answer;
    std::function<void(const BookAnswer&)> show;

private:
    void showAndPaint(const BookAnswer& shown)
    {
        if (show)
            show(shown);
        // What the user sees: the rows laid out and painted.
        QCoreApplication::processEvents();
        filledNs = clock.nsecsElapsed();
    }
};

// The rows of a filter answer as the list shows them: the record's id and its key text.
QStringList benchFilterAnswerRows(const QString& answer)
{
    QStringList rows;
    const QJsonArray hits = QJsonDocument::fromJson(answer.toUtf8()).object().value(QLatin1String("data")).toArray();
    for (const QJsonValue& hit : hits) {
        const QJsonObject object = hit.toObject();
        rows << QStringLiteral("%1|%2")
                    .arg(object.value(QLatin1String("id")).toInt())
                    .arg(object.value(QLatin1String("value")).toString());
    }
    return rows;
}

QStringList benchShownFilterRows(const QTableView* table)
{
    QStringList rows;
    const QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex cell = model->index(row, 0);
        rows << QStringLiteral("%1|%2").arg(cell.data(Qt::UserRole).toInt()).arg(cell.data().toString());
    }
    return rows;
}

// The tag names as a set: the picker shows each name once, whatever its case, in an order of its own.
QStringList benchTagSet(QStringList names)
{
    for (QString& name : names)
        name = name.trimmed().toLower();
    names.removeAll(QString());
    names.removeDuplicates();
    names.sort();
    return names;
}

QStringList benchTagAnswerRows(const QString& answer)
{
    const QJsonObject object = QJsonDocument::fromJson(answer.toUtf8()).object();
    return benchTagSet(object.value(QLatin1String("data")).toString().split(QLatin1Char(',')));
}

QStringList benchShownTags(const QListWidget* list)
{
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names << list->item(row)->text();
    return benchTagSet(names);
}

struct BenchCase
{
    const char* name;
    std::function<void()> set;
    std::function<void()> ask;
    // The rows the panel shows and those of the executor's answer, in a form that compares.
    std::function<QStringList()> shown;
    std::function<QStringList(const QString& answer)> answered;
    // A text search: the text in upper case, as the bare engine's LIKE is given it; null for the other cases.
    const char* bareText = nullptr;
};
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

    BenchCheck check;
    BenchAims aims;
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
        receiver.show = [panel](const BookAnswer& answer) {
            if (answer.code() == Enums::RC_Filter)
                panel->setResults(answer);
            else if (answer.code() == Enums::RC_GetTags)
                panel->setTags(answer);
        };
        QObject::connect(panel, &ctrlFilter::RequestData, [&](Enums::RCode code, const QByteArray& data) {
            receiver.askedNs = receiver.clock.nsecsElapsed();
            germ.execute(code, data, QString(), 0);
        });

        auto* text = panel->findChild<QLineEdit*>(QStringLiteral("editString"));
        auto* dateType = panel->findChild<QComboBox*>(QStringLiteral("boxDateType"));
        auto* table = panel->findChild<QTableView*>(QStringLiteral("tableFilterRes"));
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
        const auto hits = [table] { return benchShownFilterRows(table); };
        constexpr int periodType = 4;
        const std::vector<BenchCase> cases {
            { "text alpha4242", [&] { criteria(QStringLiteral("alpha4242"), {}, 0); }, apply, hits,
                benchFilterAnswerRows, "ALPHA4242" },
            { "text alpha42", [&] { criteria(QStringLiteral("alpha42"), {}, 0); }, apply, hits, benchFilterAnswerRows,
                "ALPHA42" },
            { "text Straße 42", [&] { criteria(QString::fromUtf8("Straße 42"), {}, 0); }, apply, hits,
                benchFilterAnswerRows, "STRAßE 42" },
            { "tag tag7", [&] { criteria(QString(), { QStringLiteral("tag7") }, 0); }, apply, hits,
                benchFilterAnswerRows },
            { "tag tag1 (every one)", [&] { criteria(QString(), { QStringLiteral("tag1") }, 0); }, apply, hits,
                benchFilterAnswerRows },
            { "tags tag7 AND tag103",
                [&] {
                    criteria(QString(), { QStringLiteral("tag7"), QStringLiteral("tag103") }, 0);
                },
                [&] {
                    panel->findChild<QComboBox*>(QStringLiteral("boxTagsType"))->setCurrentIndex(1);
                    apply();
                },
                hits, benchFilterAnswerRows },
            { "period of 2015", [&] { criteria(QString(), {}, periodType); }, apply, hits, benchFilterAnswerRows },
            { "tag list (picker)", [] {}, [picker] { picker->requestTags(); }, [tags] { return benchShownTags(tags); },
                benchTagAnswerRows },
        };

        // The engine alone, with its own LIKE: it folds ASCII letters only, and the book's texts differ from the
        // searches in ASCII letters only.
        sqlite3* stock = BenchBook::openBare(path, nullptr, false);
        if (!stock) {
            std::printf("cannot open %s on the bare engine\n", qPrintable(path));
            return 1;
        }
        std::printf(
            "\n  medians over %d runs after a warm-up, (range) in ms; window = executor + fill\n", benchRepeats);
        std::printf("  %-24s %8s %24s %24s %9s %24s %11s\n", "filter", "rows", "executor", "fill", "fill/exec",
            "bare SQL", "window/bare");
        receiver.clock.start();
        for (const BenchCase& c : cases) {
            std::vector<double> executor;
            std::vector<double> fill;
            std::vector<double> bare;
            std::string bareAnswer;
            const auto runBare = [&](bool isKept) {
                if (!c.bareText)
                    return;
                QElapsedTimer timer;
                timer.start();
                // The panel of a window without settings asks for hidden records too.
                bareAnswer = BenchBareSql::textFilter(stock, c.bareText, true);
                if (isKept)
                    bare.push_back(timer.nsecsElapsed() / benchNsPerMs);
            };
            c.set();
            c.ask(); // warms the page cache
            runBare(false);
            for (int round = 0; round < benchRepeats; ++round) {
                // The bare search goes first every other round, so that neither always finds the warmer caches.
                if (round % 2 != 0)
                    runBare(true);
                c.set();
                c.ask();
                executor.push_back((receiver.answeredNs - receiver.askedNs) / benchNsPerMs);
                fill.push_back((receiver.filledNs - receiver.answeredNs) / benchNsPerMs);
                if (round % 2 == 0)
                    runBare(true);
            }
            picker->hide();
            const BenchSpread executorMs = BenchSpread::of(executor);
            const BenchSpread fillMs = BenchSpread::of(fill);
            const double ratio = executorMs.median > 0 ? fillMs.median / executorMs.median : 0;
            const QStringList shown = c.shown();
            const QStringList answered = c.answered(receiver.answer);
            QString bareText;
            QString windowText;
            const BenchSpread bareMs = BenchSpread::of(bare);
            const double windowRatio = bareMs.median > 0 ? (executorMs.median + fillMs.median) / bareMs.median : 0;
            if (c.bareText) {
                bareText = bareMs.text();
                windowText = QString::number(windowRatio, 'f', 2);
            }
            std::printf("  %-24s %8d %24s %24s %9.2f %24s %11s\n", c.name, int(shown.size()),
                qPrintable(executorMs.text()), qPrintable(fillMs.text()), ratio, qPrintable(bareText),
                qPrintable(windowText));
            const QString what = QString::fromUtf8(c.name);
            aims.atMost(what + QStringLiteral(": fill / executor"), ratio, benchFillAim);
            if (c.bareText)
                aims.atMost(what + QStringLiteral(": window / bare SQL"), windowRatio, benchTextAim);
            std::fflush(stdout);
            check.expect(!answered.isEmpty(), what, QStringLiteral("the executor's answer holds no rows"));
            check.sameRows(what, QStringLiteral("panel"), shown, QStringLiteral("executor's answer"), answered);
            if (c.bareText)
                check.sameText(what + QStringLiteral(", bare SQL"), QStringLiteral("executor"),
                    receiver.answer.toUtf8(), QStringLiteral("bare SQL"), QByteArray::fromStdString(bareAnswer));
        }
        sqlite3_close(stock);
        delete panel;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-panels"));
    return BenchAims::exitCode(check, aims);
}
