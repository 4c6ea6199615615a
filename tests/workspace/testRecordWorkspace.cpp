// The record pane, the templates toolbox and the tree's drag and drop and context menu inside the book form,
// against a real book through the executor: a record with every field type, the go-to of a link field,
// where dropped templates, archives and moved records land (parent id, previous sequence), which drags the
// tree refuses, the menu on a tree with hidden records, Delete with and without Shift, the template
// requests, the field-type drop's request and the record properties dialog.
#include "bookstore/bookfolder.h"
#include "bookstore/omfield.h"
#include "bookstore/secretkeeper.h"
#include "shell/mainwindow.h"
#include "shell/panelprogress.h"
#include "tests/support/cataloguepagedouble.h"
#include "tests/support/modaldriver.h"
#include "tests/support/netthreaddouble.h"
#include "tests/support/peakmemory.h"
#include "tests/support/settledlayout.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include "workspace/dragsource.h"
#include "workspace/formbook.h"
#include "workspace/modalrecordprop.h"
#include "workspace/recordtemplate.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smartcontextmenu.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// Alpha(Beta, hidden Gamma), Delta, Every field (a field of every type).
void makeBook(const QString& path, bool withRecords = true)
{
    {
        QSqlDatabase db = TestBook::create(path, QStringLiteral("workspace-maker"));
        QVERIFY(db.isOpen());
        if (withRecords) {
            QVERIFY(TestBook::addHiddenChildTree(db));
            QCOMPARE(TestBook::addRecord(db, 0, 3, "Every field"), 5);
            TestBook::EveryField fields;
            fields.siteColor = "#ffeecc";
            fields.notes = "See https://example.net\nand more";
            fields.link = "alp";
            fields.eventValue = "Bring the papers";
            fields.eventDate = "15.3";
            QVERIFY(TestBook::addEveryField(db, 5, fields));
        }
        db.close();
    }
    TestBook::drop(QStringLiteral("workspace-maker"));
}

// Above, Move(Moved child), Group(G1, G2), Next(N1), Drop, Second, Third: records dropped onto Group, which has
// children, while it is closed.
void makeDropsBook(const QString& path)
{
    {
        QSqlDatabase db = TestBook::create(path, QStringLiteral("workspace-maker"));
        QVERIFY(db.isOpen());
        QCOMPARE(TestBook::addRecord(db, 0, 1, "Above"), 1);
        QCOMPARE(TestBook::addRecord(db, 0, 2, "Move"), 2);
        QCOMPARE(TestBook::addRecord(db, 2, 1, "Moved child"), 3);
        QCOMPARE(TestBook::addRecord(db, 0, 3, "Group"), 4);
        QCOMPARE(TestBook::addRecord(db, 4, 1, "G1"), 5);
        QCOMPARE(TestBook::addRecord(db, 4, 2, "G2"), 6);
        QCOMPARE(TestBook::addRecord(db, 0, 4, "Next"), 7);
        QCOMPARE(TestBook::addRecord(db, 7, 1, "N1"), 8);
        QCOMPARE(TestBook::addRecord(db, 0, 5, "Drop"), 9);
        QCOMPARE(TestBook::addRecord(db, 0, 6, "Second"), 10);
        QCOMPARE(TestBook::addRecord(db, 0, 7, "Third"), 11);
        db.close();
    }
    TestBook::drop(QStringLiteral("workspace-maker"));
}

// Waits until the widget has gone a while without being painted: whatever the view animates has run out.
void waitUntilStill(QWidget* widget)
{
    constexpr int stillMs = 300;
    constexpr int boundMs = 10000;
    QElapsedTimer sincePaint;
    sincePaint.start();
    struct PaintWatch : QObject
    {
        QElapsedTimer* clock;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                clock->restart();
            return false;
        }
    } watch;
    watch.clock = &sincePaint;
    widget->installEventFilter(&watch);
    // A view that never comes to rest is caught by what the test checks next.
    static_cast<void>(QTest::qWaitFor([&] { return sincePaint.elapsed() >= stillMs; }, boundMs));
    widget->removeEventFilter(&watch);
}

// The tree by record ids, children in brackets; and the same of the book's own rows, children by sequence.
QString idShape(const smartTree* tree)
{
    return WindowUser::treeShape(
        tree->model(), [tree](const QModelIndex& index) { return QString::number(tree->idOf(index)); });
}

QString bookIdShape(QSqlDatabase db, bool withHidden, int parent = 0)
{
    QStringList parts;
    const QStringList ids = TestBook::column(db,
        QStringLiteral("SELECT id FROM tMain WHERE parId = %1%2 ORDER BY sequence")
            .arg(parent)
            .arg(withHidden ? QString() : QStringLiteral(" AND del = 0")));
    for (const QString& id : ids) {
        const QString children = bookIdShape(db, withHidden, id.toInt());
        parts << (children.isEmpty() ? id : id + '(' + children + ')');
    }
    return parts.join(',');
}
} // namespace

class testRecordWorkspace : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    QObject* dragSource = nullptr;
    QStringList questions;
    // The text format of each box's text as its label shows it, in the same order.
    QList<Qt::TextFormat> shownFormats;
    std::function<int(QDialog*)> answer = [](QDialog*) { return int(QMessageBox::No); };
    Qt::KeyboardModifiers keyboard = Qt::NoModifier;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    formBook* form() const { return static_cast<formBook*>(window->bookForm()); }

    // Every test starts from the book as made: the steps of one test add, move and delete records. `prepare`
    // writes into the book before the window opens it.
    formBook* open(const QString& book, const std::function<bool(QSqlDatabase)>& prepare = {})
    {
        const QString file = BookFolder::databasePath(books() + '/' + book);
        QFile::remove(file);
        if (book == QLatin1String("Drops"))
            makeDropsBook(file);
        else
            makeBook(file, book == QLatin1String("Shapes"));
        if (prepare) {
            const QString connection = QStringLiteral("workspace-prepare");
            bool isPrepared = false;
            {
                QSqlDatabase db = TestBook::connection(file, connection);
                isPrepared = db.open() && db.transaction() && prepare(db) && db.commit();
                db.close();
            }
            TestBook::drop(connection);
            if (!isPrepared)
                return nullptr;
        }
        window = std::make_unique<MainWindow>();
        window->init(QString());
        window->resize(1000, 700);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        window->openBook(book, -1);
        if (form())
            form()->tree->expandAll();
        return form();
    }
    // The same, for drags that carry their real source through the platform's drag loop; cleanup() puts the
    // test's source back.
    formBook* openForRealDrags(const QString& book)
    {
        DragSource::setLookup({});
        return open(book);
    }
    QPoint pointOf(int recId, const QString& where) const
    {
        smartTree* tree = form()->tree;
        const QRect rect = tree->visualRect(tree->indexOf(recId));
        if (where == QLatin1String("above"))
            return QPoint(rect.center().x(), rect.top() + 1);
        if (where == QLatin1String("below"))
            return QPoint(rect.center().x(), rect.bottom() - 1);
        if (where == QLatin1String("just below"))
            return QPoint(rect.center().x(), rect.bottom() + rect.height() / 2);
        if (where == QLatin1String("far below"))
            return QPoint(rect.center().x(), tree->viewport()->height() - 3);
        return rect.center();
    }
    // A drag over the tree's viewport dropped at pos; whether the tree took it.
    bool drop(QMimeData* data, const QPoint& pos, Qt::DropAction action = Qt::CopyAction)
    {
        return WindowUser::drop(form()->tree->viewport(), data, pos, action);
    }
    // A drag of a row of the tree to another place of it, through the platform's drag loop.
    bool realDrag(const QPoint& from, const QPoint& to, const std::function<bool()>& holdUntil = {})
    {
        QWidget* viewport = form()->tree->viewport();
        return WindowUser::realDrag(viewport, from, viewport, to, holdUntil);
    }
    // A press, or a click, of the tree's row of recId, through the window as the platform delivers it.
    void pressRow(int recId, Qt::MouseButton button)
    {
        QWidget* viewport = form()->tree->viewport();
        QWindow* handle = viewport->window()->windowHandle();
        const QPoint at = handle->mapFromGlobal(viewport->mapToGlobal(pointOf(recId, "on")));
        QTest::mousePress(handle, button, Qt::NoModifier, at);
        QTest::mouseRelease(handle, button, Qt::NoModifier, at);
    }
    // A right click on recId, Delete chosen with the mouse in the menu it opens and the question answered with
    // its Delete button, every dialog in its own exec(); the question's text.
    QString deleteByRightClick(int recId)
    {
        const RealDialogs real(dialogAnswerer());
        QString asked;
        ModalDriver user;
        user.then<QMessageBox>([&](QMessageBox* box) {
            asked = box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QLatin1String("Delete"))
                    button->click();
            }
        });
        bool isChosen = false;
        // The menu opens on the press and runs until a choice closes it.
        QTimer::singleShot(0, [&] {
            QMenu* menu = nullptr;
            if (!QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }))
                return;
            QAction* remove = entry(menu, "Delete ?");
            if (!remove)
                return;
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(remove).center());
            isChosen = true;
        });
        pressRow(recId, Qt::RightButton);
        if (!isChosen)
            return QStringLiteral("no menu with Delete opened");
        if (!QTest::qWaitFor([&] { return user.isDone(); }))
            return user.report();
        return asked;
    }
    // Opens the tree's menu on a record and lets act work on it while it is open.
    void menuOn(int recId, const std::function<void(QMenu*)>& act)
    {
        smartTree* tree = form()->tree;
        tree->setCurrentIndex(tree->indexOf(recId));
        QTimer::singleShot(0, [act] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            act(menu);
            if (menu->isVisible())
                menu->close();
        });
        emit tree->customContextMenuRequested(pointOf(recId, "on"));
    }
    MainWindow::DialogAnswerer dialogAnswerer()
    {
        return [this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                questions << box->text();
                const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                shownFormats << (label ? label->textFormat() : Qt::AutoText);
            }
            return answer(dialog);
        };
    }
    static QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        startProgram();
        qRegisterMetaType<Enums::FieldType>("Enums::FieldType");
        MainWindowParts::bookForm = [](MainWindow* w, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(w, name, isProtected, recId, openEdit);
        };
        MainWindow::setDialogAnswerer(dialogAnswerer());
        DragSource::setLookup([this](const QDropEvent*) { return dragSource; });
        smartContextMenu::keyboardState = [this] { return keyboard; };
        MainWindowParts::catalogue = [](MainWindow* w) { return new CataloguePageDouble(w); };
        // Books of other computers and books served here travel through a client thread that answers nothing.
        MainWindowParts::netThread = [](QString, bool, bool) { return new NetThreadDouble; };
        QDir(books()).mkpath("Shapes");
        QDir(books()).mkpath("Empty");
        QDir(books()).mkpath("Drops");
        QDir(books()).mkpath("Served");
        QSettings(books() + "/Served/" + BookFolder::settingsFile, QSettings::IniFormat)
            .setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
        QDir(books()).mkpath("Remote");
        QSettings remote(books() + "/Remote/" + BookFolder::settingsFile, QSettings::IniFormat);
        remote.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        remote.setValue(BookFolder::PropertyKey::Login, "ann");
        remote.setValue(BookFolder::PropertyKey::Dw, SecretKeeper::protect("pw"));
    }
    void cleanupTestCase()
    {
        window.reset();
        DragSource::setLookup({});
        smartContextMenu::keyboardState = &QGuiApplication::queryKeyboardModifiers;
    }
    void init()
    {
        questions.clear();
        shownFormats.clear();
        answer = [](QDialog*) { return int(QMessageBox::No); };
        keyboard = Qt::NoModifier;
        dragSource = nullptr;
    }
    void cleanup()
    {
        if (window) {
            window->closeBook(window->currentBook());
            window.reset();
        }
        DragSource::setLookup([this](const QDropEvent*) { return dragSource; });
    }

    // The tree answer of a book of this process is taken in under the overlay of its opening, which goes once
    // the tree stands: a big tree takes a while to build, the window going on meanwhile.
    void theOpeningsOverlayStaysUntilTheTreeStands()
    {
        const MainWindowParts::BookFormFactory factory = MainWindowParts::bookForm;
        const auto restore = qScopeGuard([factory] { MainWindowParts::bookForm = factory; });
        QString shownAtReset;
        MainWindowParts::bookForm = [&](MainWindow* w, QString name, int isProtected, int recId, int openEdit) {
            BookFormPage* made = factory(w, name, isProtected, recId, openEdit);
            connect(static_cast<formBook*>(made)->tree->model(), &QAbstractItemModel::modelAboutToBeReset, made,
                [&shownAtReset, w] { shownAtReset = w->progress->isActive() ? w->progress->labelText() : QString(); });
            return made;
        };
        formBook* f = open("Shapes");
        QVERIFY(f);
        QCOMPARE(shownAtReset, QStringLiteral("Loading the book's tree..."));
        QVERIFY(!window->progress->isActive());
        QVERIFY(f->tree->recordModel()->recordCount() > 0);
    }

    void recordWithEveryFieldTypeAndItsLink()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(5));
        smartFrame* pane = f->fieldFrame;
        QCOMPARE(pane->recId, 5);
        QCOMPARE(pane->fields.keys(), (QList<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
        QCOMPARE(pane->findChild<QLineEdit*>("editKey__1__0")->text(), QStringLiteral("Every field"));
        QCOMPARE(pane->findChild<QLabel*>("labelKey__1__0")->text(), QStringLiteral("Key"));
        for (const char* name : { "QFrame__1__1", "QFrame__2__2", "QFrame__3__3", "QFrame__4__4", "QFrame__5__5",
                 "QFrame__6__6", "QFrame__8__7" })
            QVERIFY2(pane->findChild<QFrame*>(name), name);
        QCOMPARE(pane->findChild<QLineEdit*>("QLineEdit__4__4")->text(),
            utility->dateFormat.isEmpty() ? QString() : QDate(2024, 3, 15).toString(utility->dateFormat) + " 09:30");
        QVERIFY(pane->isVisibleTo(f));
        QVERIFY(f->findChild<QTableWidget*>("tbl_FieldToolbox")->isEnabled());

        // The link field offers Alpha, whose key holds "alp"; choosing it selects Alpha in the tree.
        auto* links = pane->findChild<QComboBox*>("boxLinks");
        QVERIFY(links);
        QCOMPARE(links->count(), 2);
        QCOMPARE(links->itemText(1), QStringLiteral("Alpha"));
        links->setCurrentIndex(1);
        emit links->activated(1);
        QTRY_COMPARE(f->currentRecordId, 1);
        QCOMPARE(f->tree->currentIndex(), f->tree->indexOf(1));
        QCOMPARE(pane->recId, 1);
    }

    // A text far longer than the pane lays out, in a window as narrow as it goes: the pane shows the text's
    // beginning, up to a line's end, and says that the record editor shows all of it; the editor has the whole.
    void aLongTextShowsItsBeginningInThePane()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QString text;
        for (int line = 1; text.size() <= 3 * smartFrame::textShownChars; ++line)
            text += QStringLiteral("Line %1 of a long text, with www.example.org in it\n").arg(line);
        QSqlQuery insert(window->bookDb());
        insert.prepare("INSERT INTO tText (recId, sequence, name, value, color) VALUES (4, 1, 'Notes', ?, '')");
        insert.addBindValue(text);
        QVERIFY(insert.exec());
        window->resize(window->minimumSize());
        QTest::mouseClick(f->tree->viewport(), Qt::LeftButton, {}, pointOf(4, "on"));
        QTRY_COMPARE(f->fieldFrame->recId, 4);
        auto* browser = f->fieldFrame->findChild<QTextBrowser*>("QTextBrowser__2__1");
        QVERIFY(browser);
        const QString note = QStringLiteral("The text goes on: the record editor shows all of it.");
        const QString shown = browser->toPlainText();
        QVERIFY2(shown.endsWith('\n' + note), qPrintable(shown.right(200)));
        // The pane's text ends with a blank, as every linked text does.
        const QString part = shown.left(shown.size() - note.size() - 1).chopped(1);
        QVERIFY(part.size() <= smartFrame::textShownChars);
        QVERIFY(part.size() > smartFrame::textShownChars / 2);
        QVERIFY2(text.startsWith(part + '\n'), qPrintable(part.right(100)));
        QVERIFY(browser->document()->toHtml().contains(QLatin1String("href=\"http://example.org\"")));

        QString edited;
        answer = [&](QDialog* dialog) {
            if (auto* notes = dialog->findChild<QPlainTextEdit*>("QPlainTextEdit__2__1"))
                edited = notes->toPlainText();
            return int(QDialog::Rejected);
        };
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QCOMPARE(edited.size(), text.size());
        QVERIFY(edited == text);
    }

    // What a book or a co-user may put into a record, met by the user who clicks the record in the tree: a text
    // that names a device and a file of this computer as pictures reads neither; a key text of a million
    // characters is drawn by its beginning in the tree and shown whole in the pane; markup nested 20,000 deep is
    // shown as it stands.
    void heavyRecordClickedInTheTree()
    {
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString photo = outside.filePath(QStringLiteral("photo.png"));
        QImage user(40, 10, QImage::Format_RGB32);
        user.fill(Qt::blue);
        QVERIFY(user.save(photo));
        const QString key = QStringLiteral("k").repeated(1000000);
        const QString nested = QStringLiteral("<div>").repeated(20000) + QStringLiteral("deep")
            + QStringLiteral("</div>").repeated(20000);
        formBook* f = open("Shapes", [&](QSqlDatabase db) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("UPDATE tMain SET value = ? WHERE id = 4"));
            query.addBindValue(key);
            return query.exec()
                && TestBook::addField(db, QStringLiteral("tText"), 4, 1, QStringLiteral("Notes"),
                    QStringLiteral("<p><img src=\"/dev/zero\"/><img src=\"%1\"/><img src=\"file://%1\"/>Seen</p>")
                        .arg(photo))
                && TestBook::addField(db, QStringLiteral("tText"), 4, 2, QStringLiteral("Deep"), nested);
        });
        QVERIFY(f);
        const QModelIndex row = f->tree->indexOf(4);
        QCOMPARE(row.data().toString(), key.left(1000) + QChar(0x2026));
        const int watch = inotify_init1(IN_NONBLOCK);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(outside.path()).constData(), IN_OPEN) >= 0);
        PeakMemory::reset();
        const qint64 before = PeakMemory::residentBytes();

        QTest::mouseClick(f->tree->viewport(), Qt::LeftButton, {}, pointOf(4, "on"));
        QTRY_COMPARE(f->fieldFrame->recId, 4);
        auto* notes = f->fieldFrame->findChild<QTextBrowser*>("QTextBrowser__2__1");
        auto* deep = f->fieldFrame->findChild<QTextBrowser*>("QTextBrowser__2__2");
        QVERIFY(notes && deep);
        notes->document()->size();
        f->fieldFrame->grab();
        const qint64 growth = PeakMemory::residentBytes() - before;
        char events[4096];
        const ssize_t eventBytes = ::read(watch, events, sizeof events);
        ::close(watch);
        QVERIFY2(eventBytes <= 0, "a file the text names was opened");
        QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 MiB more").arg(growth >> 20)));
        QVERIFY(notes->toPlainText().contains(QStringLiteral("Seen")));
        QVERIFY(notes->document()->resource(QTextDocument::ImageResource, QUrl(photo)).value<QImage>().size()
            != user.size());
        // The pane's line shows the text's beginning; the record editor is handed all of it, and keeps it.
        const QString inPane = f->fieldFrame->findChild<QLineEdit*>("editKey__1__0")->text();
        QVERIFY(inPane.size() >= 1000 && key.startsWith(inPane));
        QVERIFY(deep->toPlainText().startsWith(QStringLiteral("<span><div><div>")));
        QString edited;
        answer = [&](QDialog* dialog) {
            if (auto* line = dialog->findChild<QLineEdit*>("QLineEdit__1__0"))
                edited = line->text();
            return int(QDialog::Rejected);
        };
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QVERIFY(edited == key);
    }

    // A record of 10,000 fields, at their own places or all at one, clicked in the tree: the pane shows its first
    // rows and says how many more there are; the record editor has a row for every field it is handed.
    void manyFieldsClickedInTheTree_data()
    {
        QTest::addColumn<bool>("isOnePlace");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("editorRows");
        QTest::newRow("10,000 places") << false
                                       << "9900 more fields are not shown here: the record editor shows all of them."
                                       << 10001;
        QTest::newRow("10,000 at one place")
            << true << "9900 more fields are not shown here: the record editor shows 0 of them." << 101;
    }
    void manyFieldsClickedInTheTree()
    {
        QFETCH(bool, isOnePlace);
        QFETCH(QString, line);
        QFETCH(int, editorRows);
        formBook* f = open("Shapes", [&](QSqlDatabase db) {
            for (int i = 1; i <= 10000; ++i) {
                if (!TestBook::addField(db, QStringLiteral("tString"), 4, isOnePlace ? 1 : i,
                        QStringLiteral("Field %1").arg(i), QStringLiteral("value %1").arg(i)))
                    return false;
            }
            return true;
        });
        QVERIFY(f);
        QTest::mouseClick(f->tree->viewport(), Qt::LeftButton, {}, pointOf(4, "on"));
        QTRY_COMPARE(f->fieldFrame->recId, 4);
        QTRY_VERIFY(f->fieldFrame->findChild<QLabel*>("labelMoreFields"));
        QCOMPARE(f->fieldFrame->findChild<QLabel*>("labelMoreFields")->text(), line);
        int rows = 0;
        const QLayout* layout = f->fieldFrame->layout();
        for (int i = 0; i < layout->count(); ++i) {
            const QWidget* widget = layout->itemAt(i)->widget();
            rows += widget && widget->objectName().contains(QRegularExpression("^QFrame__1__[1-9]")) ? 1 : 0;
        }
        QCOMPARE(rows, smartFrame::shownFieldRows);

        int edited = -1;
        answer = [&](QDialog* dialog) {
            edited = dialog->findChildren<QLineEdit*>(QRegularExpression("^QLineEdit__1__")).size();
            return int(QDialog::Rejected);
        };
        QTest::mouseClick(f->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
        QCOMPARE(edited, editorRows);
    }

    void templateDropPlaces_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("parentId");
        QTest::addColumn<int>("prevSeq");
        QTest::addColumn<QString>("shown");
        QTest::newRow("on a record without children") << 4 << "on" << 4 << 0 << "Delta(New record)";
        QTest::newRow("on a record with children") << 1 << "on" << 1 << 2 << "Alpha(Beta,Gamma,New record)";
        QTest::newRow("above the first record") << 1 << "above" << 0 << 0 << "New record,Alpha";
        QTest::newRow("below a record") << 4 << "below" << 0 << 2 << "Delta,New record,Every field";
        QTest::newRow("above a later child") << 3 << "above" << 1 << 1 << "Alpha(Beta,New record,Gamma)";
        QTest::newRow("far below the last") << 5 << "far below" << 0 << 3 << "Every field,New record";
        QTest::newRow("just below the last") << 5 << "just below" << 0 << 0 << "New record,Alpha";
    }
    void templateDropPlaces()
    {
        QFETCH(int, target);
        QFETCH(QString, where);
        QFETCH(int, parentId);
        QFETCH(int, prevSeq);
        QFETCH(QString, shown);
        formBook* f = open("Shapes");
        QVERIFY(f);
        dragSource = f;
        QSignalSpy spy(f->tree, &smartTree::NewItem);
        QVERIFY(drop(RecordTemplate::recordDragData(-1, "New record"), pointOf(target, where)));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toInt(), parentId);
        QCOMPARE(spy.first().at(1).toInt(), prevSeq);
        QCOMPARE(spy.first().at(2).toString(), QString());
        // The book added the record where the tree showed it: the row got its key.
        QVERIFY2(WindowUser::treeShape(f->tree->model()).contains(shown),
            qPrintable(WindowUser::treeShape(f->tree->model())));
        int id = -1;
        QVERIFY(f->tree->readKey(f->tree->currentIndex(), &id, nullptr));
        QCOMPARE(f->currentRecordId, id);
        QVERIFY(id > 5);
    }

    void archiveDropPlaces_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("parentId");
        QTest::addColumn<int>("prevSeq");
        QTest::newRow("empty area") << 5 << "far below" << 0 << 3;
        QTest::newRow("on a record") << 4 << "on" << 4 << 2;
        QTest::newRow("above the first child") << 2 << "above" << 1 << 1;
        QTest::newRow("above a later child") << 3 << "above" << 1 << 1;
        QTest::newRow("below a top-level record") << 4 << "below" << 4 << 2;
        QTest::newRow("above a top-level record") << 4 << "above" << 1 << 1;
        QTest::newRow("above the first record") << 1 << "above" << 1 << 1;
    }
    void archiveDropPlaces()
    {
        QFETCH(int, target);
        QFETCH(QString, where);
        QFETCH(int, parentId);
        QFETCH(int, prevSeq);
        formBook* f = open("Shapes");
        QVERIFY(f);
        dragSource = f;
        const QString before = WindowUser::treeShape(f->tree->model());
        QSignalSpy spy(f->tree, &smartTree::ImportIntoTree);
        QVERIFY(drop(RecordTemplate::importDragData("Import"), pointOf(target, where)));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toInt(), parentId);
        QCOMPARE(spy.first().at(1).toInt(), prevSeq);
        QCOMPARE(WindowUser::treeShape(f->tree->model()), before);
    }

    // A new book without records shows no placeholder at the foot of its panes (a chosen record's id stands there).
    void emptyBookShowsNoIdPlaceholder()
    {
        formBook* f = open("Empty");
        QVERIFY(f);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(f->currentRecordId, -1);
        for (const char* label : { "labelIdDetail", "labelIdFile" })
            QCOMPARE(f->findChild<QLabel*>(label)->text(), QString());
    }

    // The record menu's Delete asks in the interface language's way: no blank before the question mark in
    // Russian; with Shift held it deletes without asking and says so.
    void deleteEntryReadsInTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("asking");
        QTest::addColumn<QString>("withShift");
        QTest::newRow("English") << "en"
                                 << "Delete ?"
                                 << "Delete";
        QTest::newRow("Russian") << "ru"
                                 << "Удалить?"
                                 << "Удалить";
    }
    void deleteEntryReadsInTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, asking);
        QFETCH(QString, withShift);
        formBook* f = open("Shapes");
        QVERIFY(f);
        translator.currentLanguage = language;
        const auto english = qScopeGuard([this] { translator.currentLanguage = QStringLiteral("en"); });
        QString shown;
        menuOn(4, [&](QMenu* menu) { shown = menu->actions().constLast()->text(); });
        QCOMPARE(shown, asking);
        keyboard = Qt::ShiftModifier;
        menuOn(4, [&](QMenu* menu) { shown = menu->actions().constLast()->text(); });
        QCOMPARE(shown, withShift);
    }

    void archiveOnAnEmptyTreeDoesNothing()
    {
        formBook* f = open("Empty");
        QVERIFY(f);
        dragSource = f;
        QSignalSpy spy(f->tree, &smartTree::ImportIntoTree);
        drop(RecordTemplate::importDragData("Import"), QPoint(20, 20));
        QCOMPARE(spy.count(), 0);
    }

    void movedRecordsReportTheirNewPlace()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        smartTree* tree = f->tree;
        dragSource = tree;
        QSignalSpy moves(tree, &smartTree::MoveItem);
        QVERIFY(tree->gotoRecord(4));
        QVERIFY(!drop(new QMimeData, pointOf(1, "on"), Qt::MoveAction));
        QCOMPARE(moves.count(), 0);
        const auto rowsOf = [tree](int recId) { return tree->model()->mimeData({ tree->indexOf(recId) }); };
        QVERIFY(drop(rowsOf(4), pointOf(1, "on"), Qt::MoveAction));
        QCOMPARE(moves.count(), 1);
        QCOMPARE(moves.last(), (QList<QVariant> { 4, 1, 2 }));
        // The book's answer leaves the record there, renumbered.
        QCOMPARE(WindowUser::treeShape(tree->model()), QStringLiteral("Alpha(Beta,Gamma,Delta),Every field"));
        QCOMPARE(tree->currentIndex(), tree->indexOf(4));
        QCOMPARE(tree->indexOf(4).data(Qt::UserRole).toString(), QStringLiteral("4:3"));

        // Into its own branch: nothing moves.
        QVERIFY(tree->gotoRecord(1));
        drop(rowsOf(1), pointOf(2, "on"), Qt::MoveAction);
        QCOMPARE(moves.count(), 1);
        // Nothing selected: no move.
        tree->clearSelection();
        drop(rowsOf(5), pointOf(1, "above"), Qt::MoveAction);
        QCOMPARE(moves.count(), 1);
        QCOMPARE(WindowUser::treeShape(tree->model()), QStringLiteral("Alpha(Beta,Gamma,Delta),Every field"));
    }

    void refusedMoveShowsTheBooksTree_data()
    {
        QTest::addColumn<bool>("isRealDrag");
        // What another user did to the book meanwhile, behind this tree's back.
        QTest::addColumn<QString>("meanwhile");
        // What the user is told of the refusal, if anything.
        QTest::addColumn<QString>("told");
        // Beta's key text, as the tree shows it from the start.
        QTest::addColumn<QString>("betaText");
        for (const bool isRealDrag : { false, true }) {
            const char* road = isRealDrag ? "real drag" : "drop";
            // Alpha now lies under Delta, so Beta is Delta's own descendant.
            QTest::addRow("into its own branch, %s", road)
                << isRealDrag << "UPDATE tMain SET parId = 4, sequence = 1 WHERE id = 1" << QString() << "Beta";
            QTest::addRow("onto a record deleted meanwhile, %s", road)
                << isRealDrag << "DELETE FROM tMain WHERE id = 2"
                << "The record \"Beta\" you dropped onto is no longer in the book."
                << "Beta";
            // A key text is the book's: the warning shows its markup as it stands, and reads no picture it names.
            QTest::addRow("onto a record named in markup deleted meanwhile, %s", road)
                << isRealDrag << "DELETE FROM tMain WHERE id = 2"
                << "The record \"<img src=\"/dev/zero\"><b>Beta</b>\" you dropped onto is no longer in the book."
                << "<img src=\"/dev/zero\"><b>Beta</b>";
        }
    }
    // Delta dropped onto Beta, which the book no longer takes as Delta's parent: the view had put the row there,
    // and after the book's refusal the tree is the book's again.
    void refusedMoveShowsTheBooksTree()
    {
        QFETCH(bool, isRealDrag);
        QFETCH(QString, meanwhile);
        QFETCH(QString, told);
        QFETCH(QString, betaText);
        if (isRealDrag && QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform runs no drag loop: this case runs on a virtual X server");
        const auto nameBeta = [&betaText](QSqlDatabase db) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("UPDATE tMain SET value = ? WHERE id = 2"));
            query.addBindValue(betaText);
            return query.exec();
        };
        if (isRealDrag)
            DragSource::setLookup({});
        formBook* f = open("Shapes", nameBeta);
        QVERIFY(f);
        smartTree* tree = f->tree;
        const QString before = idShape(tree);
        QCOMPARE(before, bookIdShape(window->bookDb(), window->settings.showHidden));
        QSqlQuery query(window->bookDb());
        QVERIFY2(query.exec(meanwhile), qPrintable(query.lastError().text()));
        QSignalSpy moves(tree, &smartTree::MoveItem);
        QVERIFY(tree->gotoRecord(4));
        if (isRealDrag) {
            QVERIFY(realDrag(pointOf(4, "on"), pointOf(2, "on")));
        } else {
            dragSource = tree;
            QVERIFY(drop(tree->model()->mimeData({ tree->indexOf(4) }), pointOf(2, "on"), Qt::MoveAction));
        }
        QCOMPARE(moves.count(), 1);
        QCOMPARE(moves.last().mid(0, 2), (QList<QVariant> { 4, 2 }));
        QTRY_COMPARE(idShape(tree), bookIdShape(window->bookDb(), window->settings.showHidden));
        QVERIFY(idShape(tree) != before);
        if (!told.isEmpty()) {
            QTRY_VERIFY2(questions.contains(told), qPrintable(questions.join('\n')));
            QCOMPARE(shownFormats.value(questions.indexOf(told)), Qt::PlainText);
        }
    }

    // Moves one after the other through the view's own drag code and the platform's drag loop: after each,
    // every record has its row and the tree stands as the book does.
    void repeatedRealDragsKeepEveryRow()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform runs no drag loop: this case runs on a virtual X server");
        formBook* f = openForRealDrags("Shapes");
        QVERIFY(f);
        smartTree* tree = f->tree;
        QSignalSpy moves(tree, &smartTree::MoveItem);
        const struct
        {
            int recId;
            int target;
            const char* where;
        } steps[] = { { 4, 1, "on" }, { 4, 5, "below" }, { 5, 1, "on" }, { 5, 4, "above" }, { 2, 4, "on" },
            { 2, 1, "above" }, { 3, 5, "on" }, { 3, 2, "below" }, { 4, 2, "on" }, { 4, 1, "above" }, { 5, 3, "on" },
            { 5, 4, "below" } };
        int step = 0;
        for (const auto& move : steps) {
            ++step;
            tree->expandAll();
            QVERIFY2(realDrag(pointOf(move.recId, "on"), pointOf(move.target, move.where)),
                qPrintable(QStringLiteral("move %1 ran no drag").arg(step)));
            QCOMPARE(moves.count(), step);
            QCOMPARE(moves.last().at(0).toInt(), move.recId);
            for (int id = 1; id <= 5; ++id)
                QVERIFY2(tree->indexOf(id).isValid(),
                    qPrintable(QStringLiteral("record %1 lost its row after move %2").arg(id).arg(step)));
            QCOMPARE(idShape(tree), bookIdShape(window->bookDb(), window->settings.showHidden));
            QCOMPARE(tree->currentIndex(), tree->indexOf(move.recId));
        }
    }

    // A record moved onto a closed record below it, and a record above both deleted: the record the drop opened
    // stays open, no other opens, and a click with roll-up closes every other branch. The rows match the book.
    void expansionStaysThroughMovesAndDeletes()
    {
        formBook* f = open("Drops");
        QVERIFY(f);
        smartTree* tree = f->tree;
        tree->collapseAll();
        dragSource = tree;
        QSignalSpy moves(tree, &smartTree::MoveItem);
        QVERIFY(tree->gotoRecord(2));
        // The row moves with its branch, as the book's answer confirms: nothing is built again.
        QSignalSpy resets(tree->model(), &QAbstractItemModel::modelReset);
        QVERIFY(drop(tree->model()->mimeData({ tree->indexOf(2) }), pointOf(4, "on"), Qt::MoveAction));
        QCOMPARE(moves.count(), 1);
        QVERIFY2(resets.isEmpty(), "the move built the tree again");
        QCOMPARE(tree->selectedRows(), QModelIndexList { tree->indexOf(2) });
        QVERIFY(tree->isExpanded(tree->indexOf(4)));
        answer = [](QDialog*) { return int(QMessageBox::Yes); };
        menuOn(1, [&](QMenu* menu) { entry(menu, "Delete ?")->trigger(); });
        QVERIFY(!tree->indexOf(1).isValid());
        QCOMPARE(idShape(tree), bookIdShape(window->bookDb(), false));
        QVERIFY2(tree->isExpanded(tree->indexOf(4)), "the record the drop opened closed");
        QVERIFY2(!tree->isExpanded(tree->indexOf(7)), "a record nobody opened shows open");
        QVERIFY(!tree->isExpanded(tree->indexOf(2)));
        waitUntilStill(tree->viewport());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, pointOf(10, "on"));
        QCOMPARE(f->currentRecordId, 10);
        for (int id : { 2, 4, 7 })
            QVERIFY2(!tree->isExpanded(tree->indexOf(id)), qPrintable(QStringLiteral("%1 stays open").arg(id)));
    }

    // The user's path of the same and more, through the platform's drag loop and real presses: a record dragged
    // onto a closed record with children is held there until the record opens as the drag hovers, and dropped
    // while it opens. The next press works every time: a right click deletes the record it points at (and not
    // the moved one), a click selects its record, and a drag moves its record.
    void pressesAfterADropOntoAClosedRecord()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform runs no drag loop: this case runs on a virtual X server");
        formBook* f = openForRealDrags("Drops");
        QVERIFY(f);
        smartTree* tree = f->tree;
        QSignalSpy moves(tree, &smartTree::MoveItem);
        QSignalSpy opened(tree, &QTreeView::expanded);
        const auto dropOntoClosedGroup = [&](int recId) {
            tree->collapseAll();
            waitUntilStill(tree->viewport());
            opened.clear();
            const int before = moves.count();
            const bool isDragged = realDrag(pointOf(recId, "on"), pointOf(4, "on"),
                [&] { return !opened.isEmpty() && opened.last().at(0).toModelIndex() == tree->indexOf(4); });
            // Whatever the drop started runs out before the next press.
            waitUntilStill(tree->viewport());
            return isDragged && moves.count() == before + 1 && moves.last().at(0).toInt() == recId
                && moves.last().at(1).toInt() == 4;
        };

        // Move onto Group, then a right click on Above and Delete: Above goes, Move's branch stays.
        QVERIFY(tree->gotoRecord(2));
        QVERIFY2(dropOntoClosedGroup(2), "Move was not dropped onto Group as it opened");
        QCOMPARE(deleteByRightClick(1), QStringLiteral("Delete record?"));
        QCOMPARE(TestBook::column(window->bookDb(), "SELECT id FROM tMain WHERE id IN (1, 2, 3) ORDER BY id"),
            QStringList({ "2", "3" }));
        QCOMPARE(idShape(tree), bookIdShape(window->bookDb(), false));
        QVERIFY2(tree->isExpanded(tree->indexOf(4)), "Group, which the drop opened, closed");
        QVERIFY2(!tree->isExpanded(tree->indexOf(7)), "Next, which nobody opened, shows open");
        // A click with roll-up closes every other branch.
        waitUntilStill(tree->viewport());
        pressRow(9, Qt::LeftButton);
        QTRY_COMPARE(f->currentRecordId, 9);
        for (int id : { 4, 7 })
            QVERIFY2(!tree->isExpanded(tree->indexOf(id)), qPrintable(QStringLiteral("%1 stays open").arg(id)));

        // Second onto Group, then a click on Drop: the pane shows Drop.
        QVERIFY(tree->gotoRecord(10));
        QVERIFY2(dropOntoClosedGroup(10), "Second was not dropped onto Group as it opened");
        pressRow(9, Qt::LeftButton);
        QTRY_COMPARE(f->currentRecordId, 9);
        QCOMPARE(f->fieldFrame->recId, 9);
        QCOMPARE(tree->selectedRows(), QModelIndexList { tree->indexOf(9) });

        // Third onto Group, and Drop dragged onto it right after: both move.
        QVERIFY(tree->gotoRecord(11));
        QVERIFY2(dropOntoClosedGroup(11), "Third was not dropped onto Group as it opened");
        QVERIFY(realDrag(pointOf(9, "on"), pointOf(4, "on")));
        QCOMPARE(moves.count(), 4);
        QCOMPARE(moves.last().at(0).toInt(), 9);
        QCOMPARE(TestBook::column(window->bookDb(), "SELECT parId FROM tMain WHERE id IN (2, 9, 10, 11)"),
            QStringList({ "4", "4", "4", "4" }));
        QCOMPARE(idShape(tree), bookIdShape(window->bookDb(), false));
    }

    void foreignDragsCreateNothing()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        const QString before = WindowUser::treeShape(f->tree->model());
        QSignalSpy added(f->tree, &smartTree::NewItem);
        QSignalSpy moved(f->tree, &smartTree::MoveItem);
        // Text from another program (no source), even one that looks like a dragged row.
        auto* text = new QMimeData;
        text->setText("rm -rf");
        QVERIFY(!drop(text, pointOf(1, "on")));
        dragSource = nullptr;
        QVERIFY(!drop(RecordTemplate::recordDragData(-1, "New record"), pointOf(1, "on")));
        // A widget of this program that is not the form.
        QWidget other;
        other.setObjectName("formBook");
        dragSource = &other;
        QVERIFY(!drop(RecordTemplate::recordDragData(-1, "New record"), pointOf(1, "on")));
        // The form, but with data of no toolbox.
        dragSource = f;
        auto* rows = new QMimeData;
        rows->setData(RecordTemplate::itemModelFormat, RecordTemplate::itemModelData("x"));
        QVERIFY(!drop(rows, pointOf(1, "on")));
        QCOMPARE(added.count(), 0);
        QCOMPARE(moved.count(), 0);
        QCOMPARE(WindowUser::treeShape(f->tree->model()), before);
    }

    void contextMenuOnATreeWithHiddenRecords()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QString hideText;
        bool exportEnabled = false;
        QStringList texts;
        menuOn(3, [&](QMenu* menu) {
            hideText = f->tree->hideRestoreAction->text();
            for (QAction* action : menu->actions())
                texts << action->text();
        });
        QCOMPARE(hideText, QStringLiteral("Restore"));
        QCOMPARE(
            texts, QStringList({ "Edit", "Properties", "", "Save as template", "Export", "", "Restore", "Delete ?" }));
        menuOn(4, [&](QMenu* menu) {
            hideText = f->tree->hideRestoreAction->text();
            exportEnabled = entry(menu, "Export")->isEnabled();
        });
        QCOMPARE(hideText, QStringLiteral("Hide"));
        QVERIFY(exportEnabled);

        QSignalSpy requests(f, &BookFormPage::RequestData);
        QSignalSpy exports(f->tree, &smartTree::ExportBranch);
        QSignalSpy edits(f->tree, &smartTree::EditRecord);
        menuOn(4, [&](QMenu* menu) { entry(menu, "Export")->trigger(); });
        QCOMPARE(exports.count(), 1);
        QCOMPARE(exports.last(), (QList<QVariant> { 4, QStringLiteral("Delta") }));
        menuOn(4, [&](QMenu* menu) { entry(menu, "Edit")->trigger(); });
        QCOMPARE(edits.count(), 1);
        menuOn(3, [&](QMenu* menu) { entry(menu, "Restore")->trigger(); });
        QCOMPARE(requests.last().at(0).value<Enums::RCode>(), Enums::RC_HideRecord);
        QCOMPARE(requests.last().at(1).toByteArray(), QByteArray("3"));
        QVERIFY(!f->tree->recordInfoOf(3).del);
    }

    void exportOnlyForBooksOfThisComputer_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<bool>("served");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("personal book") << "Shapes" << false << true;
        QTest::newRow("network book served here") << "Served" << true << false;
        QTest::newRow("network book not served") << "Served" << false << true;
        QTest::newRow("connection") << "Remote" << false << false;
    }
    void exportOnlyForBooksOfThisComputer()
    {
        QFETCH(QString, book);
        QFETCH(bool, served);
        QFETCH(bool, enabled);
        window = std::make_unique<MainWindow>();
        window->init(QString());
        if (served)
            static_cast<CataloguePageDouble*>(window->booksPage)->served << book;
        if (book == QLatin1String("Shapes") || book == QLatin1String("Served")) {
            const QString file = BookFolder::databasePath(books() + '/' + book);
            QFile::remove(file);
            makeBook(file, book == QLatin1String("Shapes"));
        }
        window->openBook(book, -1);
        QVERIFY(form());
        QAction* exportEntry = entry(form()->tree->menu, "Export");
        QVERIFY(exportEntry);
        QCOMPARE(exportEntry->isEnabled(), enabled);
        window->closeNetThread(false);
    }

    void deleteAsksUnlessShiftIsDownNow()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        smartTree* tree = f->tree;
        QSignalSpy deletions(tree, &smartTree::DeleteRecord);
        tree->fallbackRecordId = 77;

        // No Shift: the question; Cancel keeps everything.
        answer = [](QDialog*) { return int(QMessageBox::No); };
        menuOn(4, [&](QMenu* menu) { entry(menu, "Delete ?")->trigger(); });
        QCOMPARE(questions, QStringList { "Delete record?" });
        QCOMPARE(deletions.count(), 0);
        QCOMPARE(tree->fallbackRecordId, 77);

        // A Shift press the menu saw earlier does not count once the key is up again.
        tree->menu->setShiftPressed(true);
        menuOn(4, [&](QMenu* menu) { entry(menu, "Delete ?")->trigger(); });
        QCOMPARE(questions.size(), 2);
        QCOMPARE(deletions.count(), 0);

        // Shift down when the menu opens and when Delete is chosen: no question.
        keyboard = Qt::ShiftModifier;
        QString shownText;
        menuOn(4, [&](QMenu* menu) {
            shownText = tree->menu->deleteAction->text();
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
            QApplication::sendEvent(menu, &release);
            QCOMPARE(tree->menu->deleteAction->text(), QStringLiteral("Delete ?"));
            tree->menu->deleteAction->trigger();
        });
        QCOMPARE(shownText, QStringLiteral("Delete"));
        QCOMPARE(questions.size(), 2);
        QCOMPARE(deletions.count(), 1);
        // The row shown above Delta: the last child of the open Alpha.
        QCOMPARE(tree->fallbackRecordId, 3);
        QVERIFY2(!tree->indexOf(4).isValid(), "the record was not deleted");
    }

    void keysOfTheTree()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        smartTree* tree = f->tree;
        QVERIFY(tree->gotoRecord(1));
        tree->setFocus();
        // Arrows are the view's own and carry the form's record along; Shift only changes the Delete entry.
        QTest::keyClick(tree, Qt::Key_Down);
        QTRY_COMPARE(f->currentRecordId, 2);
        QCOMPARE(f->fieldFrame->recId, 2);
        QTest::keyPress(tree, Qt::Key_Shift);
        QCOMPARE(tree->menu->deleteAction->text(), QStringLiteral("Delete"));
        QCOMPARE(f->currentRecordId, 2);
        QTest::keyRelease(tree, Qt::Key_Shift);
        QCOMPARE(tree->menu->deleteAction->text(), QStringLiteral("Delete ?"));
        QSignalSpy deletions(tree, &smartTree::DeleteRecord);
        for (Qt::Key key : { Qt::Key_Delete, Qt::Key_Return, Qt::Key_F2 })
            QTest::keyClick(tree, key);
        QCOMPARE(deletions.count(), 0);
        QVERIFY(questions.isEmpty());
        QVERIFY(tree->indexOf(2).isValid());
    }

    void deleteActsOnTheRecordOfTheMenu()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        smartTree* tree = f->tree;
        QSignalSpy deletions(tree, &smartTree::DeleteRecord);
        // While the question is open another record becomes current (a remote answer, a go-to of a link): the
        // record the menu was opened on goes, and the other one stays current.
        answer = [tree](QDialog*) {
            tree->gotoRecord(5);
            return int(QMessageBox::Yes);
        };
        menuOn(4, [&](QMenu* menu) { entry(menu, "Delete ?")->trigger(); });
        QCOMPARE(deletions.count(), 1);
        QCOMPARE(deletions.last().at(0).toInt(), 4);
        QVERIFY(!tree->indexOf(4).isValid());
        QCOMPARE(
            TestBook::column(window->bookDb(), "SELECT count(*) FROM tMain WHERE id IN (4, 5)"), QStringList { "1" });
        QCOMPARE(f->currentRecordId, 5);
        QCOMPARE(f->fieldFrame->recId, 5);

        // A record whose row went while the question was open is deleted no more.
        answer = [f](QDialog*) {
            f->response(7, R"({"type":7,"recIds":["2"]})");
            return int(QMessageBox::Yes);
        };
        menuOn(2, [&](QMenu* menu) { entry(menu, "Delete ?")->trigger(); });
        QCOMPARE(deletions.count(), 1);
        QVERIFY(TestBook::column(window->bookDb(), "SELECT id FROM tMain WHERE id = 2").contains("2"));
    }

    // A deleted branch is offered nowhere afterwards: neither a link field's targets nor the record editor's
    // completion name its records, which a link would then lead to nothing.
    void deletedRecordsAreOfferedNoMore()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(5));
        QCOMPARE(f->fieldFrame->findChild<QComboBox*>("boxLinks")->count(), 2);
        answer = [](QDialog*) { return int(QMessageBox::Yes); };
        menuOn(1, [&](QMenu* menu) { entry(menu, "Delete ?")->trigger(); });
        QVERIFY(!f->tree->indexOf(1).isValid());
        QVERIFY(f->tree->gotoRecord(5));
        QTRY_COMPARE(f->fieldFrame->recId, 5);
        auto* links = f->fieldFrame->findChild<QComboBox*>("boxLinks");
        QVERIFY(links);
        QVERIFY2(links->count() < 2 || links->itemText(1) != QLatin1String("Alpha"), "the link offers deleted Alpha");
        QCOMPARE(f->recordKeyTexts(), QStringList({ "Delta", "Every field" }));
        QCOMPARE(f->tree->recordModel()->recordCount(), 2);
    }

    void templateRequests()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QSignalSpy requests(f, &BookFormPage::RequestData);
        f->loadBook();
        QCOMPARE(requests.at(1).at(0).value<Enums::RCode>(), Enums::RC_GetTemplates);
        QCOMPARE(requests.at(1).at(1).toByteArray(), QByteArray("Shapes"));
        auto* toolbox = f->findChild<QTableWidget*>("tbl_RecordToolbox");
        QCOMPARE(toolbox->rowCount(), 1);
        QCOMPARE(toolbox->item(0, 0)->toolTip(), QStringLiteral("String"));

        // Saving the record with every field type from the tree's menu.
        QVERIFY(f->tree->gotoRecord(5));
        requests.clear();
        menuOn(5, [&](QMenu* menu) { entry(menu, "Save as template")->trigger(); });
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.first().at(0).value<Enums::RCode>(), Enums::RC_AddTemplate);
        const QJsonObject saved = QJsonDocument::fromJson(requests.first().at(1).toByteArray()).object();
        QCOMPARE(saved.value("data").toArray().size(), 8);
        QCOMPARE(saved.value("data").toArray().at(7).toObject().value("repeat").toInt(), 3);
        QCOMPARE(saved.value("tooltip").toString(),
            QStringLiteral("Key String<br/>Site String<br/>Notes Text<br/>"
                           "Price Number<br/>Due DateTime<br/>See Link<br/>"
                           "Tags Tags<br/>Event Event"));
        QCOMPARE(toolbox->rowCount(), 2);
        QCOMPARE(f->templateJsons.size(), 1);
        QCOMPARE(toolbox->item(1, 0)->toolTip(), saved.value("tooltip").toString());
        const int seq = f->templateSeqs.first();

        // Listed again after the next tree answer, once, decoded from the book's stored form.
        f->loadBook();
        QCOMPARE(f->templateJsons.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(f->templateJsons.first().toUtf8()).object().value("data").toArray().size(), 8);

        // A template dropped into the tree gives its text to the new record.
        dragSource = f;
        QSignalSpy added(f->tree, &smartTree::NewItem);
        QVERIFY(drop(RecordTemplate::recordDragData(0, "New record"), pointOf(4, "on")));
        QCOMPARE(added.last().at(2).toString(), f->templateJsons.first());
        QVERIFY(drop(RecordTemplate::recordDragData(3, "New record"), pointOf(4, "on")));
        QCOMPARE(added.last().at(2).toString(), QString());
        QVERIFY(f->tree->gotoRecord(5));

        // Deleting: the plain record row cannot be deleted, a template only after Yes.
        requests.clear();
        toolbox->setCurrentCell(0, 0);
        f->deleteTemplateClicked();
        answer = [](QDialog*) { return int(QMessageBox::Yes); };
        f->deleteTemplateClicked();
        QCOMPARE(requests.count(), 0);
        toolbox->setCurrentCell(1, 0);
        answer = [](QDialog*) { return int(QMessageBox::No); };
        f->deleteTemplateClicked();
        QCOMPARE(requests.count(), 0);
        answer = [](QDialog*) { return int(QMessageBox::Yes); };
        f->deleteTemplateClicked();
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.first().at(0).value<Enums::RCode>(), Enums::RC_DeleteTemplate);
        QCOMPARE(QJsonDocument::fromJson(requests.first().at(1).toByteArray()).object(),
            (QJsonObject { { "row", 1 }, { "seq", seq } }));
        QCOMPARE(toolbox->rowCount(), 1);
        QVERIFY(f->templateJsons.isEmpty() && f->templateSeqs.isEmpty() && f->templateIcons.isEmpty());
        // An answer naming a row the toolbox does not have changes nothing.
        f->response(Enums::RC_DeleteTemplate, R"({"type":26,"status":0,"row":9})");
        QCOMPARE(toolbox->rowCount(), 1);
    }

    void templateQuestionNamesTheTemplateAsked()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        for (int recId : { 4, 5 }) {
            QVERIFY(f->tree->gotoRecord(recId));
            menuOn(recId, [&](QMenu* menu) { entry(menu, "Save as template")->trigger(); });
        }
        QCOMPARE(f->templateSeqs.size(), 2);
        const int first = f->templateSeqs.at(0);
        const int second = f->templateSeqs.at(1);
        auto* toolbox = f->findChild<QTableWidget*>("tbl_RecordToolbox");
        QSignalSpy requests(f, &BookFormPage::RequestData);

        // While the question about row 2 is open, the first template goes (another client's answer): the
        // request names the second template, now in row 1, and not the row that was asked about.
        toolbox->setCurrentCell(2, 0);
        answer = [f, first](QDialog*) {
            f->response(Enums::RC_DeleteTemplate,
                QStringLiteral(R"({"type":26,"status":0,"row":1,"seq":%1})").arg(first).toUtf8());
            return int(QMessageBox::Yes);
        };
        f->deleteTemplateClicked();
        QCOMPARE(requests.count(), 1);
        QCOMPARE(QJsonDocument::fromJson(requests.first().at(1).toByteArray()).object(),
            (QJsonObject { { "row", 1 }, { "seq", second } }));
        QVERIFY(f->templateSeqs.isEmpty());

        // The template asked about went meanwhile: nothing is sent.
        QVERIFY(f->tree->gotoRecord(4));
        menuOn(4, [&](QMenu* menu) { entry(menu, "Save as template")->trigger(); });
        QCOMPARE(f->templateSeqs.size(), 1);
        const int third = f->templateSeqs.first();
        requests.clear();
        toolbox->setCurrentCell(1, 0);
        answer = [f, third](QDialog*) {
            f->response(Enums::RC_DeleteTemplate,
                QStringLiteral(R"({"type":26,"status":0,"row":1,"seq":%1})").arg(third).toUtf8());
            return int(QMessageBox::Yes);
        };
        f->deleteTemplateClicked();
        QCOMPARE(requests.count(), 0);
        QCOMPARE(toolbox->rowCount(), 1);
    }

    void fieldTypeDropAsksTheBookForTheField()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(4));
        smartFrame* pane = f->fieldFrame;
        dragSource = f;
        QSignalSpy requests(f, &BookFormPage::RequestData);
        // The rows are laid out by the event loop.
        QVERIFY(SettledLayout::settle(pane));
        auto* keyRow = pane->findChild<QFrame*>("QFrame__1__0");
        const int y = keyRow->geometry().bottom() + pane->findChild<QLineEdit*>("editKey__1__0")->height() / 2;
        QMimeData* data = RecordTemplate::fieldDragData("Number");
        QDragEnterEvent enter(QPoint(100, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(QPoint(100, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &move);
        QDropEvent dropped(QPoint(100, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &dropped);
        delete data;
        // In this process the answer, and the record request it sends, come inside the request's emit: the
        // spy, connected after the window, sees the two in the other order.
        QCOMPARE(requests.count(), 2);
        QCOMPARE(requests.last().at(0).value<Enums::RCode>(), Enums::RC_AddField);
        QCOMPARE(QJsonDocument::fromJson(requests.last().at(1).toByteArray()).object(),
            (QJsonObject {
                { "recId", 4 }, { "type", 3 }, { "prevSeq", 0 }, { "fieldTypesStr", "1,3" }, { "value", "0" } }));
        // The book added it, and the record came again with the stored field.
        QCOMPARE(requests.first().at(0).value<Enums::RCode>(), Enums::RC_GetRecord);
        QVERIFY(pane->findChild<QFrame*>("QFrame__3__1"));
        QVERIFY(!pane->findChild<QFrame*>("QFrame__3__-1"));
    }

    void recordPropertiesOfARecordWithEveryFieldType()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(5));
        QSignalSpy requests(f, &BookFormPage::RequestData);
        QString title;
        int sortKinds = -1;
        answer = [&](QDialog* dialog) {
            auto* properties = qobject_cast<modalRecordProp*>(dialog);
            if (!properties)
                return int(QDialog::Rejected);
            title = properties->windowTitle();
            sortKinds = properties->findChild<QComboBox*>("boxSortType")->count();
            properties->findChild<QPushButton*>("ctrl_Save")->click();
            return int(QDialog::Accepted);
        };
        menuOn(5, [&](QMenu* menu) { entry(menu, "Properties")->trigger(); });
        QCOMPARE(title, QStringLiteral("Record properties"));
        QCOMPARE(sortKinds, 0);
        QCOMPARE(requests.count(), 0);
        QCOMPARE(f->fieldFrame->fields.size(), 8);
        f->reloadRecord();
        QCOMPARE(f->fieldFrame->fields.size(), 8);
        QCOMPARE(f->fieldFrame->fields.value(3)->value, QStringLiteral("42"));
    }
};

QTEST_MAIN(testRecordWorkspace)
#include "testRecordWorkspace.moc"
