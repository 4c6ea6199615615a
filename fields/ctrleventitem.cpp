/*
 * Shows one event as a row with book name, time, comment and two buttons. The row changes nothing
 * itself: it keeps the identifiers from the event record and sends them out in the Open and
 * Disable signals, leaving the action to the receiver. All heights derive from one measured line.
 */
#include "ctrleventitem.h"
#include "bookstore/bookformat.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_ctrleventitem.h"

namespace {
constexpr int eventItemCommentMinimumWidth = 200;
// The comment and the buttons take two line heights, the row three.
constexpr int eventItemCommentLines = 2;
constexpr int eventItemRowLines = 3;
} // namespace

ctrlEventItem::ctrlEventItem(QWidget* parent, eventRecord event, int iconWidth, int iconHeight)
    : QWidget(parent), bookName(event.bookName), recId(event.recId), fieldSeq(event.fieldSeq), ui(new Ui::ctrlEventItem)
{
    ui->setupUi(this);
    for (QToolButton* button : { ui->tool_Open, ui->tool_Disable }) {
        // The text set in the form is the lookup key, so it is translated first and the tooltip
        // then takes the translated text.
        button->setText(TextLookup::tr(button->text()));
        button->setToolTip(button->text());
    }

    // Book names and comments are the user's own texts, never markup.
    ui->labelBookName->setTextFormat(Qt::PlainText);
    ui->labelBookName->setText(bookName);
    QString when = event.eventTime.date().toString(usefulFunctions::instance()->dateFormat);
    // An event without a time shows the date alone, so that the clock part of eventTime is not
    // mistaken for a set time.
    if (event.hasTime) {
        when += QLatin1Char(' ') + TextLookup::tr(QStringLiteral("in")) + QLatin1Char(' ')
            + event.eventTime.time().toString(QLatin1String(BookFormat::shownTimeFormat));
    }
    ui->labelDateTime->setTextFormat(Qt::PlainText);
    ui->labelDateTime->setText(when);
    ui->editComment->setPlainText(event.comment);

    // The height must be read after adjustSize(). With a line of 20 pixels, the comment and
    // buttons become 40 high and the row 60.
    ui->widget4height->adjustSize();
    const int line = ui->widget4height->height();
    ui->editComment->setFixedHeight(eventItemCommentLines * line);
    ui->editComment->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    ui->editComment->setMinimumWidth(eventItemCommentMinimumWidth);
    ui->editComment->adjustSize();
    ui->tool_Open->setFixedHeight(eventItemCommentLines * line);
    ui->tool_Disable->setFixedHeight(eventItemCommentLines * line);
    usefulFunctions::scaleButtonIcons(
        Qt::ToolButtonIconOnly, QSize(iconWidth, iconHeight), { ui->tool_Open, ui->tool_Disable });

    setFixedHeight(eventItemRowLines * line);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    adjustSize();

    connect(ui->tool_Open, &QAbstractButton::clicked, this, &ctrlEventItem::toolOpenClicked);
    connect(ui->tool_Disable, &QAbstractButton::clicked, this, &ctrlEventItem::toolDisableClicked);
}

ctrlEventItem::~ctrlEventItem()
{
    delete ui;
}

void ctrlEventItem::toolOpenClicked()
{
    emit Open(bookName, recId);
}

void ctrlEventItem::toolDisableClicked()
{
    // Unlike Open, this also passes fieldSeq, as the record alone does not say which field is
    // meant.
    emit Disable(bookName, recId, fieldSeq);
}
