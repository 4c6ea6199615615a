#include "sdibooks.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/eventschedule.h"
#include "shell/bookconnection.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
using BookFolder::BookKind;
enum BooksColumn { BooksColumnName = 0, BooksColumnType, BooksColumnPath, BooksColumnCount };

Translator* booksText()
{
    return uSingleton<Translator>::instance();
}
} // namespace

sdiBooks::sdiBooks(MainWindow* parent) : CataloguePage(parent), mainWindow(parent)
{
    setObjectName(QStringLiteral("sdiBooks"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("listBooks"));
    list->setRootIsDecorated(false);
    list->setColumnCount(BooksColumnCount);
    list->setHeaderLabels({ booksText()->tr(QStringLiteral("Name")), booksText()->tr(QStringLiteral("Type")),
        booksText()->tr(QStringLiteral("Path")) });
    list->header()->setSectionResizeMode(BooksColumnPath, QHeaderView::Stretch);
    layout->addWidget(list);
    auto* buttons = new QHBoxLayout();
    btnPassword = new QPushButton(booksText()->tr(QStringLiteral("Password")), this);
    btnPassword->setObjectName(QStringLiteral("btnPassword"));
    btnPassword->setEnabled(false);
    buttons->addWidget(btnPassword);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        selectedName = item ? item->data(BooksColumnName, Qt::UserRole).toString() : QString();
        // Only a book whose file lies here has a password to change; a connection's lies with its host.
        const int kind = item ? item->data(BooksColumnType, Qt::UserRole).toInt() : 0;
        btnPassword->setEnabled(kind == int(BookKind::Personal) || kind == int(BookKind::Network));
    });
    uSingleton<usefulFunctions>::instance()->styleLayout(layout);
    reloadList();

    clock = [] { return QDateTime::currentDateTime(); };
    eventsTimer = new QTimer(this);
    eventsTimer->setObjectName(QStringLiteral("eventsTimer"));
    // Each scan places repeating events in the period of its own moment, so the first scan after midnight
    // moves them on to the new day.
    eventsTimer->setInterval(eventsScanMs);
    connect(eventsTimer, &QTimer::timeout, this, &sdiBooks::reloadEvents);
    eventsTimer->start();
    // Reminders show from the start, not only a minute later.
    QTimer::singleShot(0, this, &sdiBooks::reloadEvents);
}

void sdiBooks::showEvent(QShowEvent* event)
{
    reloadList();
    CataloguePage::showEvent(event);
}

void sdiBooks::reloadList()
{
    const QString keep = selectedName;
    list->clear();
    const QDir books(mainWindow->booksPath);
    const QStringList names = books.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        const QString folder = books.filePath(name);
        if (!BookFolder::holdsEntry(folder))
            continue;
        const int kind = BookFolder::kind(folder);
        const QString kindText = kind == int(BookKind::Network) ? booksText()->tr(QStringLiteral("network"))
            : kind == int(BookKind::Connection)                 ? booksText()->tr(QStringLiteral("Connection"))
                                                                : booksText()->tr(QStringLiteral("personal"));
        auto* item = new QTreeWidgetItem(list);
        // Items show plain text; the name is kept as data as well, apart from what the list displays.
        item->setText(BooksColumnName, name);
        item->setData(BooksColumnName, Qt::UserRole, name);
        item->setText(BooksColumnType, kindText);
        item->setData(BooksColumnType, Qt::UserRole, kind);
        item->setText(BooksColumnPath, QDir::toNativeSeparators(QDir(folder).absolutePath()));
    }
    list->resizeColumnToContents(BooksColumnName);
    list->resizeColumnToContents(BooksColumnType);
    if (!keep.isEmpty())
        showCreateHint(keep);
}

void sdiBooks::showCreateHint(QString name)
{
    if (!name.isEmpty()) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            if (item->data(BooksColumnName, Qt::UserRole).toString() == name) {
                list->setCurrentItem(item);
                return;
            }
        }
        return;
    }
    if (list->topLevelItemCount() == 0) {
        const QPoint corner = list->mapToGlobal(QPoint(0, 0));
        mainWindow->showPopup(
            booksText()->tr(QStringLiteral("Create new book")), corner.x(), corner.y(), createHintMs, false);
    }
}

bool sdiBooks::isServerRunning(QString bookName) const
{
    Q_UNUSED(bookName)
    return false;
}

QAbstractButton* sdiBooks::passwordButton() const
{
    return btnPassword;
}

void sdiBooks::setClock(Clock now)
{
    clock = std::move(now);
}

void sdiBooks::setEventsInterval(int ms)
{
    eventsTimer->setInterval(ms);
}

int sdiBooks::eventsInterval() const
{
    return eventsTimer->interval();
}

QList<eventRecord> sdiBooks::bookEvents(const QString& name)
{
    QList<eventRecord> due;
    const QString connection = BookConnection::name(name);
    const bool wasOpen = QSqlDatabase::contains(connection) && QSqlDatabase::database(connection, false).isOpen();
    bool ok = false;
    QSqlDatabase db = mainWindow->openBookDatabase(name, &ok, QString(), false, false, true);
    if (!ok)
        return due;
    // A book opened only for the scan is closed again; the open book keeps its connection.
    const QString text = bookDb::loadEvents(db, !wasOpen);
    const QDateTime now = clock();
    const QList<EventSchedule> events = EventSchedule::parse(text, now);
    for (const EventSchedule& event : events) {
        if (!event.isDue(now))
            continue;
        eventRecord record;
        record.bookName = name;
        record.recId = event.recId;
        record.fieldSeq = event.fieldSeq;
        record.comment = event.comment;
        record.repeat = event.repeat;
        record.hasTime = event.hasTime;
        record.eventTime = event.eventTime;
        record.remindTime = event.remindTime;
        record.endTime = event.endTime;
        due.append(record);
    }
    return due;
}

void sdiBooks::reloadEvents()
{
    EventCollection all;
    const QDir books(mainWindow->booksPath);
    const QStringList names = books.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        const QString ini = BookFolder::settingsPath(books.filePath(name));
        if (!QFile::exists(ini))
            continue;
        const QSettings settings(ini, QSettings::IniFormat);
        const int kind = settings.value(BookFolder::PropertyKey::Type, int(BookKind::Personal)).toInt();
        // A connection's reminders lie in its host's book, which is not readable from here.
        if (kind == int(BookKind::Connection) || !settings.value(BookFolder::PropertyKey::CheckEvents, false).toBool())
            continue;
        const QList<eventRecord> due = bookEvents(name);
        for (const eventRecord& record : due)
            all.insert(name, record);
    }
    mainWindow->updateEvents(all);
}

void sdiBooks::reloadBookEvents(QString name)
{
    mainWindow->mergeBookEvents(name, bookEvents(name));
}
