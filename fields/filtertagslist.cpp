#include "filtertagslist.h"
#include "bookstore/bookanswer.h"
#include "shell/bookrefusal.h"
#include "shell/mainwindow.h"
#include "shell/panelprogress.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_filtertagslist.h"
#include <QCoreApplication>
#include <QJsonObject>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QPointer>

namespace {
constexpr int tagsLargestSize = 16777215;

} // namespace

filterTagsList::filterTagsList(QWidget* parent, MainWindow* mainWindow)
    : sizeSavingDialog(parent), ui(new Ui::filterTagsList), mainWindow(mainWindow), progress(nullptr)
{
    ui->setupUi(this);
    // One picker serves every opening while the book is open.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // It is shown (with its overlay) before exec() runs, and a window shown before it is made modal stays
    // modeless: the rest of the program would take clicks while the picker waits.
    setWindowModality(Qt::ApplicationModal);
    progress = new panelProgress(this);
    progress->hide();
    setWindowTitle(TextLookup::tr(windowTitle()));
    ui->tab_List->setTabText(0, TextLookup::tr(ui->tab_List->tabText(0)));
    ui->ctrl_Select->setText(TextLookup::tr(ui->ctrl_Select->text()));
    ui->ctrl_Cancel->setText(TextLookup::tr(ui->ctrl_Cancel->text()));
    connect(ui->ctrl_Select, &QAbstractButton::clicked, this, &filterTagsList::selectClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    ui->listWidget->viewport()->installEventFilter(this);
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
}

filterTagsList::~filterTagsList()
{
    delete ui;
}

void filterTagsList::requestTags()
{
    show();
    // The dialog keeps its size while the overlay covers it.
    setMinimumSize(size());
    setMaximumSize(size());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    progress->SetLabelText(QString());
    progress->setGeometry(QRect(QPoint(0, 0), size()));
    progress->show();
    progress->start();
    // The overlay is painted before the request leaves; a book of this process answers within the emit. What
    // the window does meanwhile may delete the picker. No timer runs meanwhile: the picker is up but its exec()
    // has not begun, and a job started from a timer (a reminder, a driven key press) would meet a dialog that is
    // not yet waiting for it.
    const QPointer<filterTagsList> self(this);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
    if (!self)
        return;
    emit RequestData(Enums::RC_GetTags, QByteArray::number(int(Enums::RC_GetTags)));
}

void filterTagsList::hideProgress()
{
    setMinimumSize(0, 0);
    setMaximumSize(tagsLargestSize, tagsLargestSize);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    progress->stop();
    progress->hide();
}

void filterTagsList::setTags(const QString& answer)
{
    setTags(BookAnswer(Enums::RC_GetTags, answer));
}

void filterTagsList::setTags(const BookAnswer& answer)
{
    hideProgress();
    const QJsonObject& object = answer.object();
    if (BookRefusal::isRefusal(answer)) {
        // The list keeps what it showed; the user learns that it is not the book's.
        if (mainWindow)
            BookRefusal::tell(mainWindow->services(),
                BookRefusal::text(mainWindow->currentBook(),
                    TextLookup::tr(QStringLiteral("The book's tags could not be read.")), answer),
                this, this);
        return;
    }
    QStringList names = object.value(QLatin1String("data")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& name : names)
        name = name.trimmed();
    usefulFunctions::sortCaseInsensitive(names);
    // The sort keeps names that differ only in case side by side; the list shows each of them once.
    QStringList unique;
    for (const QString& name : qAsConst(names)) {
        if (unique.isEmpty() || unique.last().toLower() != name.toLower())
            unique << name;
    }

    ui->listWidget->clear();
    for (const QString& name : qAsConst(unique)) {
        auto* item = new QListWidgetItem(name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checkedTags.contains(name) ? Qt::Checked : Qt::Unchecked);
        ui->listWidget->addItem(item);
    }
}

void filterTagsList::toggleState(QListWidgetItem* item)
{
    if (item)
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void filterTagsList::selectClicked()
{
    QStringList names;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        const QListWidgetItem* item = ui->listWidget->item(i);
        if (item->checkState() == Qt::Checked)
            names << item->text();
    }
    emit Select(names);
    accept();
}

bool filterTagsList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->listWidget->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QPoint position = static_cast<QMouseEvent*>(event)->pos();
        if (position.x() > checkBoxWidth)
            toggleState(ui->listWidget->itemAt(position));
    }
    return sizeSavingDialog::eventFilter(watched, event);
}
