#include "ctrllink.h"
#include "ui_ctrllink.h"
#include <QAbstractItemView>
#include <QEvent>

ctrlLink::ctrlLink(QWidget* parent, QString title, QMultiMap<QString, int> links)
    : QWidget(parent), ui(new Ui_ctrlLink), title(title)
{
    ui->setupUi(this);
    if (links.isEmpty())
        return;
    // QMultiMap keeps the texts in ascending order and the ids of one text together.
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        ui->boxLinks->addItem(it.key(), it.value());
    insertTitleRow();
    ui->boxLinks->view()->setTextElideMode(Qt::ElideRight);
    ui->boxLinks->installEventFilter(this);
    connect(ui->boxLinks, SIGNAL(activated(int)), this, SLOT(boxLinksActivated()));
    ui->boxLinks->setContextMenuPolicy(Qt::NoContextMenu);
}

ctrlLink::~ctrlLink()
{
    delete ui;
}

void ctrlLink::insertTitleRow()
{
    ui->boxLinks->insertItem(0, title);
    ui->boxLinks->setCurrentIndex(0);
}

void ctrlLink::boxLinksActivated()
{
    // The title row carries no id and so reads as 0.
    const int recId = ui->boxLinks->currentData(Qt::UserRole).toInt();
    insertTitleRow();
    emit GotoRecord(recId);
}

bool ctrlLink::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->boxLinks) {
        if (event->type() == QEvent::FocusIn)
            insertTitleRow();
        else if (event->type() == QEvent::FocusOut)
            ui->boxLinks->removeItem(0);
    }
    return QWidget::eventFilter(watched, event);
}
