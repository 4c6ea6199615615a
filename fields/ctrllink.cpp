#include "ctrllink.h"
#include "storage/nameorder.h"
#include "ui_ctrllink.h"
#include <QAbstractItemView>
#include <QEvent>
#include <QListView>
#include <QStandardItemModel>

ctrlLink::ctrlLink(QWidget* parent, QString title, QMultiMap<QString, int> links)
    : QWidget(parent), ui(new Ui_ctrlLink), title(title)
{
    ui->setupUi(this);
    if (links.isEmpty())
        return;
    // A link can name most of a big book: the rows go into the list's model in one insertion, and the list's
    // width comes from its minimum contents length instead of measuring every row's text.
    // The rows in the order of names; the map keeps the ids of one text together, and the sort keeps them so.
    QList<QPair<QString, int>> offered;
    offered.reserve(links.size());
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        offered.append({ it.key(), it.value() });
    NameOrder::sortBy(offered, [](const QPair<QString, int>& link) -> const QString& { return link.first; });
    QList<QStandardItem*> rows;
    rows.reserve(offered.size());
    for (const auto& link : qAsConst(offered)) {
        auto* row = new QStandardItem(link.first);
        row->setData(link.second, Qt::UserRole);
        rows.append(row);
    }
    ui->boxLinks->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* model = new QStandardItemModel(ui->boxLinks);
    model->appendColumn(rows);
    ui->boxLinks->setModel(model);
    if (auto* list = qobject_cast<QListView*>(ui->boxLinks->view()))
        list->setUniformItemSizes(true);
    insertTitleRow();
    ui->boxLinks->view()->setTextElideMode(Qt::ElideRight);
    ui->boxLinks->installEventFilter(this);
    connect(ui->boxLinks, qOverload<int>(&QComboBox::activated), this, &ctrlLink::boxLinksActivated);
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
