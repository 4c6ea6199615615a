// The record tree on its own: tree answers to rows (damaged ones included), the expansion kept across reloads,
// the answers of adding and moving a record, and the results that act on the record they name.
#include "shell/mainwindow.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smarttree.h"
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

// Lets QVariant hold a recordInfo, and with it the QVector<recordInfo> that a test data column
// stores. It has to stand before the first use in such a column.
Q_DECLARE_METATYPE(recordInfo)

namespace {
// The names are in the order in which row() writes its cells; the two have to be changed together.
const QStringList treeColumns = QStringLiteral("id,parId,sequence,value,del,name,color").split(',');

// Writes one row as the tree answer has it, the cells parted by "||,". For example row(2, 1, 1,
// "A1") gives "2||,1||,1||,A1||,0||,Key||,#336699"; name and color are the same in every row.
QString row(int id, int parent, int sequence, const QString& text, int hidden = 0)
{
    return QStringLiteral("%1||,%2||,%3||,%4||,%5||,Key||,#336699")
        .arg(id)
        .arg(parent)
        .arg(sequence)
        .arg(text)
        .arg(hidden);
}

// A1(A11,A12),B(B1) with A12 hidden; ids 1..5.
QStringList smallBook()
{
    // By id: A is 1, A1 is 2, A11 is 3, A12 is 4, B is 5 and B1 is 6. The tests below name records
    // by these numbers.
    return { row(1, 0, 1, "A"), row(2, 1, 1, "A1"), row(3, 2, 1, "A11"), row(4, 2, 2, "A12", 1), row(5, 0, 2, "B"),
        row(6, 5, 1, "B1") };
}

// The rows as text: each row's text, "~" before a hidden one, children in brackets.
QString shape(const QAbstractItemModel* model)
{
    return WindowUser::treeShape(model, WindowUser::markedText);
}
} // namespace

// One main window serves all tests, while init() makes a new tree for each, so remembered branches
// and selections do not pass from one test to the next. Settings live in the window and do pass
// on, which is why init() sets them again.
class testRecordTree : public QObject, public WindowTestProgram
{
    Q_OBJECT
    std::unique_ptr<MainWindow> window;
    // Declared after the window it is given, so it is destroyed first. A test may also empty it in
    // the middle of a call; cleanup() then finds nothing left to delete.
    std::unique_ptr<smartTree> tree;

    // Looks the row up anew at each call, so a test need not hold an index across a load. A record
    // without a row gives an invalid index.
    QModelIndex at(int recId) const { return tree->indexOf(recId); }
    // The key is the record's id and sequence as text, such as "3:1". It is empty for a record
    // that has no row.
    QString key(int recId) const { return at(recId).data(Qt::UserRole).toString(); }

private slots:
    void initTestCase()
    {
        startProgram();
        window = std::make_unique<MainWindow>();
    }
    void init()
    {
        // The test of clicks turns this off in the shared window, so it is set before each test
        // and not once.
        window->settings.expandOnClick = true;
        window->settings.rollUpInactive = true;
        tree = std::make_unique<smartTree>(window.get(), nullptr);
        tree->resize(300, 400);
        tree->show();
        // Clicks, row rectangles and the opening of branches need a view that is really on screen
        // and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    }
    void cleanup() { tree.reset(); }

    // A big book's rows are built in pieces, the window going on between them while the rows it shows stay
    // those it had; a model deleted from inside that stops the building.
    void bigTreeIsBuiltInPiecesBeside()
    {
        constexpr int count = 100000;
        QVector<recordInfo> records(count);
        for (int i = 0; i < count; ++i) {
            records[i].id = i + 1;
            // The first ten records are top-level; after them the record at index i hangs below id
            // i / 10. Index 10 goes below record 1 and index 99999 below record 9999, so a parent
            // always comes before its children.
            records[i].parId = i < 10 ? 0 : i / 10;
            records[i].sequence = i;
            records[i].value = QStringLiteral("r%1").arg(i + 1);
        }
        RecordTreeModel model;
        // The first three records are all top-level, which gives the old state of 3 rows and 3
        // records that the reports look for.
        model.load(QVector<recordInfo>(records.mid(0, 3)));
        int reports = 0;
        bool isOldShown = true;
        model.setWorkReport([&] {
            ++reports;
            // Once false it stays false, so a single moment with changed rows is enough to fail,
            // whatever later reports see.
            isOldShown = isOldShown && model.rowCount() == 3 && model.recordCount() == 3;
        });
        // The load takes its vector as an rvalue; a copy is handed over because the same records
        // are loaded again below.
        QVERIFY(model.load(QVector<recordInfo>(records)));
        // The integer division gives 6, so 100000 records must bring at least six reports, about
        // one for every 16384 records.
        QVERIFY2(reports >= count / 16384, qPrintable(QStringLiteral("%1 reports").arg(reports)));
        QVERIFY2(isOldShown, "the rows shown were changed while the new ones were built");
        QCOMPARE(model.rowCount(), 10);
        QCOMPARE(model.recordCount(), count);

        // The first report deletes the model whose load() is still running. The load has to notice
        // this and answer false; the emptied pointer shows that the report was really called.
        auto* doomed = new RecordTreeModel;
        doomed->setWorkReport([&doomed] {
            delete doomed;
            doomed = nullptr;
        });
        QVERIFY(!doomed->load(QVector<recordInfo>(records)));
        QVERIFY(!doomed);
    }

    // The rows of a big deleted branch go in pieces, the window's loop turning between them; a tree deleted
    // meanwhile ends the work.
    void bigBranchGoesInPieces_data()
    {
        QTest::addColumn<bool>("isTreeDeleted");
        QTest::newRow("tree kept") << false;
        QTest::newRow("tree deleted meanwhile") << true;
    }
    void bigBranchGoesInPieces()
    {
        QFETCH(bool, isTreeDeleted);
        constexpr int count = 60000;
        QVector<recordInfo> records(count);
        QStringList branch;
        for (int i = 0; i < count; ++i) {
            records[i].id = i + 1;
            // Records 1 and 2 are top-level and the other 59998 are children of record 2. The
            // branch list holds ids 2 to 60000, so only record 1 is left in the end.
            records[i].parId = i < 2 ? 0 : 2;
            records[i].sequence = i;
            records[i].value = QStringLiteral("r%1").arg(i + 1);
            if (i > 0)
                branch << QString::number(i + 1);
        }
        // The window goes on at every turn, so that the removal's first is not passed over for the pace's sake.
        const qint64 pace = window->workingEventsPaceMs;
        window->workingEventsPaceMs = 0;
        // The window is shared with the other tests, so its pace is put back however this one
        // ends, a failed check included.
        const auto paceBack = qScopeGuard([this, pace] { window->workingEventsPaceMs = pace; });
        QCOMPARE(tree->loadTree(std::move(records), 1), count);
        bool isDelivered = false;
        int rowsWhenDelivered = -1;
        // A queued call waits for the event loop, so it can run before the checks below only if
        // the removal itself lets the loop turn. Its context is the test object and not the tree,
        // because it may delete the tree.
        QMetaObject::invokeMethod(
            this,
            [&] {
                isDelivered = true;
                rowsWhenDelivered = tree->model()->rowCount();
                if (isTreeDeleted)
                    tree.reset();
            },
            Qt::QueuedConnection);
        // The member may be emptied while the removal runs, so the call goes through a plain
        // pointer that is not used again afterwards.
        smartTree* removing = tree.get();
        const bool isDone = removing->removeCurrentItem(branch);
        QVERIFY2(isDelivered, "the window's loop turned while the branch went");
        // Both top-level rows still stand at the first turn: the branch's own row is not taken
        // away before its children are worked through in pieces. A value of -1 would mean that the
        // call never ran.
        QCOMPARE(rowsWhenDelivered, 2);
        QCOMPARE(isDone, !isTreeDeleted);
        // From here on the member is null in the deleted case, and there are no rows left to
        // check.
        if (isTreeDeleted)
            return;
        QCOMPARE(tree->model()->rowCount(), 1);
        QCOMPARE(tree->recordModel()->recordCount(), 1);
    }

    // The expected text is in the notation of shape(): siblings parted by commas, children in
    // brackets, "~" before a hidden row.
    void treeAnswerToRows_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("shown");
        QTest::newRow("siblings by sequence, answer order aside") << QStringList { row(3, 0, 2, "second"),
            row(2, 1, 1, "child"), row(1, 0, 1, "first") } << "first(child),second";
        QTest::newRow("hidden rows grey and italic, their children shown")
            << QStringList { row(1, 0, 1, "A", 1), row(2, 1, 1, "A1") } << "~A(A1)";
        // A row needs exactly seven cells and numbers for id and sequence. Rows of six and eight
        // cells and those with "x" or "y" are dropped one by one without spoiling the rest. A
        // hidden cell that is no number drops nothing: the row shows as not hidden.
        QTest::newRow("bad rows passed over") << QStringList { row(1, 0, 1, "kept"), "2||,0||,2||,six||,0||,Key",
            row(3, 0, 3, "eight") + "||,extra", "4||,0||,x||,bad sequence||,0||,Key||,#fff",
            "y||,0||,5||,bad id||,0||,Key||,#fff", "6||,0||,6||,odd hidden cell||,yes||,Key||,#fff" }
                                              << "kept,odd hidden cell";
        // Only what can be reached from parent 0 through positive ids gets a row. Records 5 and 6
        // name each other and 9 names itself, so none of them hangs from the top; record 8 goes
        // unshown with its parent 7.
        QTest::newRow("a loop, a missing parent, its own parent, ids that are no records")
            << QStringList { row(1, 0, 1, "top"), row(5, 6, 1, "loop a"), row(6, 5, 1, "loop b"),
                   row(7, 99, 1, "orphan"), row(8, 7, 1, "orphan's child"), row(9, 9, 1, "own parent"),
                   row(0, 0, 2, "zero"), row(-3, 0, 3, "negative"), row(10, 1, 1, "kept child") }
            << "top(kept child)";
        // Sequences are not unique: neither of the two records may push the other out, and they
        // keep the order of the answer.
        QTest::newRow("equal sequences both shown")
            << QStringList { row(1, 0, 1, "one"), row(2, 0, 1, "two"), row(3, 0, 2, "three") } << "one,two,three";
        // Record 1 comes twice. The later row counts with its sequence too, so 3 puts it after
        // "other", which has 2.
        QTest::newRow("a later row of an id replaces the earlier")
            << QStringList { row(1, 0, 1, "old"), row(2, 0, 2, "other"), row(1, 0, 3, "new") } << "other,new";
    }
    void treeAnswerToRows()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, shown);
        tree->loadTree(treeColumns, rows, 1);
        QCOMPARE(shape(tree->model()), shown);
    }

    // The records of this process's road show as the same book's text does, and every record is found by its id:
    // ids close to the count of records, ids far above it, and ids that are no book's.
    void rowsOfThisProcessShowAsTheirText_data()
    {
        QTest::addColumn<QVector<recordInfo>>("records");
        QTest::addColumn<QString>("shown");
        // Fills in the same name and color as row() does, so that both ways of loading start from
        // equal books.
        const auto record = [](int id, int parent, int sequence, const char* text, bool hidden = false) {
            recordInfo info;
            info.id = id;
            info.parId = parent;
            info.sequence = sequence;
            info.value = QString::fromUtf8(text);
            info.del = hidden;
            info.name = QStringLiteral("Key");
            info.color = QStringLiteral("#336699");
            return info;
        };
        QTest::newRow("ids close to their count") << QVector<recordInfo> { record(3, 0, 2, "second"),
            record(2, 1, 1, "child"), record(1, 0, 1, "first"), record(4, 2, 1, "grandchild", true) }
                                                  << "first(child(~grandchild)),second";
        // Four records with ids up to 2000000000: a table with a place for every id up to the
        // highest would be out of all proportion, so the lookup must work without one.
        QTest::newRow("ids far above their count, parents among them")
            << QVector<recordInfo> { record(2000000000, 0, 1, "far"), record(1999999999, 2000000000, 2, "far b"),
                   record(7, 2000000000, 1, "near a"), record(1500000000, 7, 1, "below near") }
            << "far(near a(below near),far b)";
        // Record 11 has an ordinary id but names -3 as its parent. A record that gets no row
        // cannot give its children one either.
        QTest::newRow("a loop, a missing parent, its own parent, ids that are no records") << QVector<recordInfo> {
            record(1, 0, 1, "top"), record(5, 6, 1, "loop a"), record(6, 5, 1, "loop b"), record(7, 99, 1, "orphan"),
            record(8, 7, 1, "orphan's child"), record(9, 9, 1, "own parent"), record(0, 0, 2, "zero"),
            record(-3, 0, 3, "negative"), record(10, 1, 1, "kept child"), record(11, -3, 1, "below negative")
        } << "top(kept child)";
    }
    void rowsOfThisProcessShowAsTheirText()
    {
        QFETCH(QVector<recordInfo>, records);
        QFETCH(QString, shown);
        QStringList text;
        for (const recordInfo& info : qAsConst(records))
            text << row(info.id, info.parId, info.sequence, info.value, info.del ? 1 : 0);
        RecordTreeModel fromText;
        // The references point into the strings of the text list, which therefore has to live
        // until the load is done. Walking it as const keeps the list from being copied on the way.
        fromText.load(treeColumns.size(), [&text] {
            QVector<QStringRef> refs;
            for (const QString& one : qAsConst(text))
                refs << QStringRef(&one);
            return refs;
        }());
        RecordTreeModel fromRows;
        QVERIFY(fromRows.load(QVector<recordInfo>(records)));
        QCOMPARE(shape(&fromRows), shown);
        QCOMPARE(shape(&fromText), shown);
        for (const recordInfo& info : qAsConst(records)) {
            const QString what = QStringLiteral("record %1").arg(info.id);
            // Whether a rowless record such as an orphan is held is not fixed here; what counts is
            // that both ways of loading agree on it.
            QVERIFY2(fromRows.hasRecord(info.id) == fromText.hasRecord(info.id), qPrintable(what));
            QCOMPARE(fromRows.recordOf(info.id).value, fromText.recordOf(info.id).value);
            // Only the presence of a node is compared. The node numbers themselves belong to each
            // model and need not be equal.
            QCOMPARE(fromRows.nodeOfRecord(info.id) == RecordTreeModel::noNode,
                fromText.nodeOfRecord(info.id) == RecordTreeModel::noNode);
            if (fromRows.nodeOfRecord(info.id) != RecordTreeModel::noNode)
                QCOMPARE(fromRows.keyId(fromRows.nodeOfRecord(info.id)), info.id);
        }
        QVERIFY2(!fromRows.hasRecord(12345), "an id the book does not hold is found");
        // A deleted record is forgotten whichever way its id is looked up, the others kept.
        const int first = records.first().id;
        fromRows.forgetRecords({ first });
        QVERIFY(!fromRows.hasRecord(first));
        // The count covers records without rows as well: of the ten in the book with the loop,
        // nine must stay. Forgetting record 1 there does not take its child, record 10, along.
        QCOMPARE(fromRows.recordCount(), records.size() - 1);
        QCOMPARE(fromRows.recordOf(records.last().id).value, records.last().value);
    }

    // A key text of any length is drawn and measured by a bounded beginning; the whole text stays the record's.
    void longKeyTextShowsItsBeginning()
    {
        const QString text = QStringLiteral("k").repeated(1000000);
        tree->loadTree(treeColumns, { row(1, 0, 1, text), row(2, 0, 2, "short") }, 1);
        const QString shown = at(1).data(Qt::DisplayRole).toString();
        // The shown text is cut to shownKeyChars characters plus one ellipsis character. The edit
        // role and the texts by id still give all 1000000 characters.
        QCOMPARE(shown, text.left(RecordTreeModel::shownKeyChars) + QChar(0x2026));
        QCOMPARE(at(1).data(Qt::EditRole).toString(), text);
        QCOMPARE(tree->keyTextsOf({ "1" }), QStringList { text });
        QCOMPARE(at(2).data(Qt::DisplayRole).toString(), QStringLiteral("short"));
    }

    void recordsWithoutRowsStillName()
    {
        tree->loadTree(treeColumns, { row(1, 0, 1, "top"), row(7, 99, 1, "orphan"), row(3, 1, 1, "child") }, -1);
        // There is one answer for each id asked, in the order asked, with an empty text for the
        // unknown 999. Record 7 has no row because its parent 99 is missing, yet its text is
        // known.
        QCOMPARE(tree->keyTextsOf({ "3", "999", "7" }), (QStringList { "child", "", "orphan" }));
        QVERIFY(!at(7).isValid());
        QCOMPARE(tree->recordInfoOf(7).parId, 99);
        const recordInfo unknown = tree->recordInfoOf(999);
        // An unknown id gives -1 in all three numbers. The parent must not be 0, which would make
        // it look like a top-level record.
        QCOMPARE(unknown.id, -1);
        QCOMPARE(unknown.parId, -1);
        QCOMPARE(unknown.sequence, -1);
        QVERIFY(unknown.value.isEmpty() && unknown.name.isEmpty() && !unknown.del);
        QCOMPARE(key(3), QStringLiteral("3:1"));
        // The comma operator makes sure that the load has run before the row is looked up. Hidden
        // record 4 is then the only one in the tree.
        const QModelIndex hidden = (tree->loadTree(treeColumns, { row(4, 0, 2, "gone", 1) }, 4), at(4));
        QCOMPARE(hidden.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::darkGray));
        QVERIFY(hidden.data(Qt::FontRole).value<QFont>().italic());
        QCOMPARE(hidden.data(Qt::UserRole).toString(), QStringLiteral("4:2"));
    }

    void deepChainBuildsWithoutRecursion()
    {
        // Every record is the only child of the one before it, so a function calling itself once
        // per level would go 100000 calls deep.
        constexpr int depth = 100000;
        QString text;
        // Room for the whole text at once: the longest row, the last, with its separator.
        text.reserve(depth * (row(depth, depth - 1, 1, QString::number(depth)).size() + 3));
        // Rows are parted by "||:" where cells are parted by "||,". The separator goes before each
        // row but the first, so the text does not end in an empty row.
        for (int id = 1; id <= depth; ++id)
            text += (id > 1 ? "||:" : "") + row(id, id - 1, 1, QString::number(id));
        tree->loadTree(treeColumns, text, -1);
        QModelIndex deepest = tree->model()->index(0, 0);
        // Starts at 1 because the top row is already a level; the loop goes down by first children
        // until a row has none.
        int levels = 1;
        while (tree->model()->rowCount(deepest) > 0) {
            deepest = tree->model()->index(0, 0, deepest);
            ++levels;
        }
        QCOMPARE(levels, depth);
        QCOMPARE(tree->idOf(deepest), depth);
        // Loaded again and finally dropped with the tree: no step walks the chain on the stack.
        tree->loadTree(treeColumns, text, 1);
        QCOMPARE(tree->selectedRows().value(0), tree->model()->index(0, 0));
        // The deepest record is selected; the view opens its branch only as deep as it can lay it out.
        tree->loadTree(treeColumns, text, depth);
        QCOMPARE(tree->idOf(tree->currentIndex()), depth);
        QVERIFY(tree->isExpanded(tree->model()->index(0, 0)));
        // The record is current although the branch straight above it stays closed. Opening all
        // levels would make the view lay out rows nested 100000 deep.
        QVERIFY(!tree->isExpanded(tree->currentIndex().parent()));
        // Paints at once, within this test, so that trouble in drawing the deep tree shows here
        // and not at some later event.
        tree->viewport()->repaint();
    }

    void startRecordAndFallback()
    {
        QSignalSpy selections(tree.get(), &smartTree::itemSelectionChanged);
        // A start id of -1 names no record, and the first one is taken and opened.
        tree->loadTree(treeColumns, smallBook(), -1);
        QCOMPARE(tree->selectedRows(), QModelIndexList { at(1) });
        QVERIFY2(tree->isExpanded(at(1)), "the first record is opened as if clicked");
        QVERIFY(selections.count() >= 1);

        // Record 4 is hidden and lies two levels down. It is selected all the same, with A and A1
        // opened above it.
        tree->loadTree(treeColumns, smallBook(), 4);
        QCOMPARE(tree->selectedRows(), QModelIndexList { at(4) });
        QVERIFY2(tree->isExpanded(at(2)), "the way down to the record is opened");

        // The fallback is used only when the book does not hold the start record, here 77. If the
        // fallback is missing too, as 66 is, nothing is selected: the first record does not step
        // in.
        tree->fallbackRecordId = 5;
        tree->loadTree(treeColumns, smallBook(), 77);
        QCOMPARE(tree->selectedRows(), QModelIndexList { at(5) });
        tree->fallbackRecordId = 66;
        tree->loadTree(treeColumns, smallBook(), 77);
        QVERIFY(tree->selectedRows().isEmpty());

        // An empty answer empties everything and selects nothing.
        tree->loadTree(treeColumns, QStringList(), 1);
        QCOMPARE(tree->model()->rowCount(), 0);
        QVERIFY(tree->keyTextsOf({ "1" }).first().isEmpty());
        QVERIFY(tree->selectedRows().isEmpty());
    }

    void expansionKeptAcrossReloads()
    {
        tree->loadTree(treeColumns, smallBook(), 6);
        tree->expand(at(1));
        tree->expand(at(2));
        QVERIFY(tree->isExpanded(at(5)));
        tree->collapse(at(5));
        tree->loadTree(treeColumns, smallBook(), 3);
        QVERIFY(tree->isExpanded(at(1)) && tree->isExpanded(at(2)));
        QVERIFY(!tree->isExpanded(at(5)));
        // Rows are remembered by key and not by id alone. "5:2" is absent because B was collapsed
        // before the reload.
        QCOMPARE(tree->expandedKeys, (QStringList { "1:1", "2:1" }));

        // Below a collapsed row nothing is remembered, though the row under it was open.
        tree->collapse(at(1));
        // Record 5 is top-level, so the way to it opens nothing inside A. A load starting at
        // record 3 would open both branches by itself and prove nothing.
        tree->loadTree(treeColumns, smallBook(), 5);
        QVERIFY(!tree->isExpanded(at(1)));
        QVERIFY(!tree->isExpanded(at(2)));

        // An empty answer in between keeps what was remembered.
        tree->expand(at(1));
        tree->expand(at(2));
        tree->loadTree(treeColumns, QStringList(), 5);
        tree->loadTree(treeColumns, smallBook(), 5);
        QVERIFY(tree->isExpanded(at(1)) && tree->isExpanded(at(2)));

        // A record whose sequence changed unnoticed has another key and stays closed.
        QStringList moved = smallBook();
        // Only the sequence differs: the key becomes "2:4", which does not match the remembered
        // "2:1".
        moved[1] = row(2, 1, 4, "A1");
        tree->loadTree(treeColumns, moved, 5);
        QVERIFY(tree->isExpanded(at(1)));
        QVERIFY(!tree->isExpanded(at(2)));
    }

    // What a load opens (the remembered branches, the way to the start record, the first record as if
    // clicked) stands at once, without the expanding animation; what the user opens afterwards animates.
    void loadOpensWithoutAnimationTheUserWithIt()
    {
        QList<bool> animatedWhenOpened;
        // Notes at the moment of each opening whether the view would animate it. Looking at the
        // setting after the load would not show what held during it.
        connect(tree.get(), &QTreeView::expanded, this, [&] { animatedWhenOpened << tree->isAnimated(); });
        tree->loadTree(treeColumns, smallBook(), -1);
        tree->expand(at(2));
        // Forgets the openings made so far, as the call to expand() just above counts as the
        // user's. Only what the second load opens is judged.
        animatedWhenOpened.clear();
        tree->loadTree(treeColumns, smallBook(), -1);
        QVERIFY(tree->isExpanded(at(1)) && tree->isExpanded(at(2)));
        // With no animation running the rows are laid out at once, so A11 is already the row
        // straight below A1.
        QCOMPARE(tree->indexBelow(at(2)), at(3));
        // Without any opening noted, the check after this one would pass while testing nothing.
        QVERIFY(!animatedWhenOpened.isEmpty());
        QVERIFY2(!animatedWhenOpened.contains(true), "a branch the load opened was animated");
        tree->loadTree(treeColumns, smallBook(), 6);
        QVERIFY(tree->isExpanded(at(5)));
        QVERIFY2(!animatedWhenOpened.contains(true), "the way to the start record was animated");

        // The user opens a branch with the Right key: animated.
        QVERIFY(tree->isAnimated());
        // Showing record 6 opened B, and the Right key opens only a closed branch.
        tree->collapse(at(5));
        animatedWhenOpened.clear();
        tree->setCurrentIndex(at(5));
        QTest::keyClick(tree.get(), Qt::Key_Right);
        QVERIFY(tree->isExpanded(at(5)));
        QCOMPARE(animatedWhenOpened, QList<bool> { true });
    }

    void moveAnswerRekeysAndExpansionSurvives()
    {
        tree->loadTree(treeColumns, smallBook(), 3);
        tree->expand(at(2));
        // The view already shows A1 as B's child; the book renumbers it and B1.
        QVERIFY(
            tree->recordModel()->moveNode(tree->recordModel()->nodeOf(at(2)), tree->recordModel()->nodeOf(at(5)), 0));
        // The answer gives the new sequences as pairs of id and number. A1 gets 1 and B1 goes from
        // 1 to 2, so their keys must become "2:1" and "6:2"; 404 is in no row and no record.
        tree->response(
            8, R"({"type":8,"status":0,"data":{"id":2,"updateSeq":1,"parentId":5,"hashIdSeq":{"2":1,"6":2,"404":9}}})");
        QCOMPARE(key(2), QStringLiteral("2:1"));
        QCOMPARE(key(6), QStringLiteral("6:2"));
        QCOMPARE(tree->recordInfoOf(2).parId, 5);
        QCOMPARE(tree->recordInfoOf(6).sequence, 2);
        QVERIFY2(!tree->recordModel()->hasRecord(404), "ids the tree does not hold are passed over");
        QCOMPARE(shape(tree->model()), QStringLiteral("A,B(A1(A11,~A12),B1)"));
        // The book's next tree has the record where the keys say: its branch opens again.
        tree->loadTree(treeColumns,
            { row(1, 0, 1, "A"), row(2, 5, 1, "A1"), row(3, 2, 1, "A11"), row(5, 0, 2, "B"), row(6, 5, 2, "B1") }, 3);
        QVERIFY(tree->isExpanded(at(2)));

        // A refused move changes nothing here (the form reloads the tree).
        tree->response(8, R"({"type":8,"status":1,"error":"A record cannot be moved into its own branch"})");
        QCOMPARE(key(2), QStringLiteral("2:1"));
    }

    void addAnswerKeysThePlacedRow_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("isAdded");
        QTest::newRow("added")
            << R"({"type":5,"recId":42,"parId":1,"seq":2,"keyText":"New record","header":"H","color":"#010203"})"
            << true;
        QTest::newRow("refused") << R"({"type":5,"status":1,"error":"Data write error"})" << false;
        // Without a record id the answer cannot key the row, so it counts as a refusal although it
        // carries no error status.
        QTest::newRow("no record in it") << R"({"type":5,"keyText":"New record"})" << false;
    }
    void addAnswerKeysThePlacedRow()
    {
        QFETCH(QString, answer);
        QFETCH(bool, isAdded);
        tree->loadTree(treeColumns, smallBook(), 2);
        // Puts a row without a key at position 1 below A, after A1, and makes it current. It gets
        // its key only when the answer comes.
        const QModelIndex placed = tree->placeNewRow(at(1), 1, "String", QIcon());
        QCOMPARE(tree->currentIndex(), placed);
        emit tree->NewItem(1, 1, QString());
        // The user has moved on before the answer comes.
        tree->gotoRecord(5);
        tree->response(5, answer);
        QCOMPARE(key(5), QStringLiteral("5:2"));
        // The answer must neither key nor select the row that happens to be current: B keeps its
        // own key and stays selected.
        QCOMPARE(tree->selectedRows(), QModelIndexList { at(5) });
        if (isAdded) {
            // The key goes to the very row placed before. That row still shows "String", the text
            // it was placed with, while the record's own text is the "New record" of the answer.
            QCOMPARE(at(42), placed);
            QCOMPARE(key(42), QStringLiteral("42:2"));
            QCOMPARE(placed.data().toString(), QStringLiteral("String"));
            QCOMPARE(tree->recordInfoOf(42).name, QStringLiteral("H"));
            QCOMPARE(tree->keyTextsOf({ "42" }), QStringList { "New record" });
        } else {
            // The placed row is taken away again, which leaves the book as it was loaded.
            QCOMPARE(shape(tree->model()), QStringLiteral("A(A1(A11,~A12)),B(B1)"));
            QVERIFY(!tree->recordModel()->hasRecord(-1));
        }
    }

    void addAnswerReselectsTheCurrentNewRow()
    {
        tree->loadTree(treeColumns, smallBook(), 5);
        tree->placeNewRow(QModelIndex(), 2, "String", QIcon());
        emit tree->NewItem(0, 2, QString());
        QSignalSpy selections(tree.get(), &smartTree::itemSelectionChanged);
        tree->response(5, R"({"type":5,"recId":43,"parId":0,"seq":3,"keyText":"New record"})");
        // Giving a key to a row that is already selected changes no selection by itself. The
        // signals show that it is selected anew, so listeners can read the id that it lacked
        // before.
        QCOMPARE(selections.count(), 2);
        QCOMPARE(tree->selectedRows(), QModelIndexList { at(43) });
    }

    void resultsActOnTheRecordTheyName()
    {
        tree->loadTree(treeColumns, smallBook(), 2);
        // Record 2 is current, while the result names record 3. Only the named record may change.
        tree->setRecordHidden(3, true);
        QVERIFY(at(3).data(Qt::FontRole).value<QFont>().italic());
        QVERIFY(!at(2).data(Qt::FontRole).value<QFont>().italic());
        QVERIFY(tree->recordInfoOf(3).del);
        tree->setRecordHidden(4, false);
        // A shown record has no text color of its own, so the view's default applies; a hidden one
        // answers dark gray.
        QVERIFY(!at(4).data(Qt::ForegroundRole).isValid());
        QVERIFY(!tree->recordInfoOf(4).del);

        QVERIFY(tree->renameCurrent(6, "Renamed"));
        QCOMPARE(at(6).data().toString(), QStringLiteral("Renamed"));
        QCOMPARE(at(2).data().toString(), QStringLiteral("A1"));
        // Record 77 has no row, so the answer is false, but the new text is kept and can still be
        // asked for by its id.
        QVERIFY(!tree->renameCurrent(77, "Nowhere"));
        QCOMPARE(tree->keyTextsOf({ "77" }), QStringList { "Nowhere" });

        // Only the properties given are changed: the name becomes "Head" and the color stays as
        // loaded.
        QVERIFY(tree->setKeyProperties(6, { { "name", "Head" } }));
        QCOMPARE(tree->recordInfoOf(6).name, QStringLiteral("Head"));
        QCOMPARE(tree->recordInfoOf(6).color, QStringLiteral("#336699"));
    }

    void deletedBranchesGo()
    {
        tree->loadTree(treeColumns, smallBook(), 6);
        QCOMPARE(tree->idAbove(at(5)), 1);
        // The ids of the whole branch are given, children included. The current record 6 lies
        // outside it and must stay selected.
        tree->removeCurrentItem({ "2", "3", "4" });
        QCOMPARE(shape(tree->model()), QStringLiteral("A,B(B1)"));
        QVERIFY(!at(3).isValid());
        QCOMPARE(tree->selectedRows(), QModelIndexList { at(6) });
        // Without ids the current row goes.
        tree->removeCurrentItem({});
        QCOMPARE(shape(tree->model()), QStringLiteral("A,B"));
    }

    void clickingCollapsesTheOtherBranches()
    {
        // The book is A(A1(A11(A111)),A2(A21)),B(B1(B11)), deep enough for a clicked record to
        // have a parent, a sibling with children, a sub-branch and another top-level branch beside
        // it.
        tree->loadTree(treeColumns,
            { row(1, 0, 1, "A"), row(2, 1, 1, "A1"), row(3, 2, 1, "A11"), row(4, 3, 1, "A111"), row(5, 1, 2, "A2"),
                row(6, 5, 1, "A21"), row(7, 0, 2, "B"), row(8, 7, 1, "B1"), row(9, 8, 1, "B11") },
            4);
        // An expansion that is still being animated swallows the click.
        tree->setAnimated(false);
        // These are all the records that have children, so every branch is open before the click.
        for (int id : { 1, 2, 3, 5, 7, 8 })
            tree->expand(at(id));
        QSignalSpy clicks(tree.get(), &QAbstractItemView::clicked);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(at(2)).center());
        // Makes sure that the mouse click reached the view, as the checks below rest on it.
        QCOMPARE(clicks.count(), 1);
        QVERIFY2(tree->isExpanded(at(1)) && tree->isExpanded(at(2)) && tree->isExpanded(at(3)),
            "the clicked record's parent and its own branch keep their state");
        QVERIFY2(!tree->isExpanded(at(5)), "a sibling's branch closes");
        // B1 is closed as well as B, so opening B again would not bring its old sub-branches back
        // with it.
        QVERIFY2(!tree->isExpanded(at(7)) && !tree->isExpanded(at(8)), "other top-level branches close to the end");

        // On a top-level record its own sub-branches close too.
        tree->expand(at(7));
        tree->expand(at(8));
        tree->nodeClicked(at(7));
        QVERIFY(tree->isExpanded(at(7)));
        QVERIFY(!tree->isExpanded(at(8)));
        QVERIFY(!tree->isExpanded(at(1)) && !tree->isExpanded(at(2)) && !tree->isExpanded(at(3)));

        window->settings.expandOnClick = false;
        // A was closed by the click before. With the setting off, a click must leave it closed.
        tree->nodeClicked(at(1));
        QVERIFY(!tree->isExpanded(at(1)));
    }

    void readersOfKeys()
    {
        tree->loadTree(treeColumns, smallBook(), 3);
        // An invalid index stands for the top of the tree and gives 0, the same number that
        // top-level records have as their parent.
        QCOMPARE(tree->idOf(QModelIndex()), 0);
        QCOMPARE(tree->sequenceOf(at(4)), 2);
        // The arguments are the parent and the row whose predecessor is wanted. A12 comes after
        // A11 and gives 1; A11 is the first and gives 0; for B the invalid parent means the top
        // level, where A has 1.
        QCOMPARE(tree->previousSiblingSequence(at(2), at(4)), 1);
        QCOMPARE(tree->previousSiblingSequence(at(2), at(3)), 0);
        QCOMPARE(tree->previousSiblingSequence(QModelIndex(), at(5)), 1);
        const QModelIndex keyless = tree->placeNewRow(at(2), 0, "new", QIcon());
        // Both places for the result may be null when only the presence of a key is asked for.
        QVERIFY(!tree->readKey(keyless, nullptr, nullptr));
        // The new row now stands before A11, but it has no key and so no sequence: the answer
        // stays 0.
        QCOMPARE(tree->previousSiblingSequence(at(2), at(3)), 0);
        // A drag carries the key with the row.
        QCOMPARE(tree->model()->itemData(at(3)).value(Qt::UserRole).toString(), QStringLiteral("3:1"));
        // Writing the key's role is enough to tie a row to a record: "50:4" makes it record 50.
        QVERIFY(tree->model()->setData(keyless, QStringLiteral("50:4"), Qt::UserRole));
        QCOMPARE(tree->idOf(keyless), 50);
    }
};

QTEST_MAIN(testRecordTree)
#include "testRecordTree.moc"
