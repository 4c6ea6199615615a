/*
 * Fills a table with tints computed from row and column, and hands the tint of a clicked cell to
 * whoever is connected to SetColor. The colour travels in the cell's own background data, so a
 * click reads back what was painted.
 */
#include "ctrlcolorpicker.h"
#include "ui_ctrlcolorpicker.h"

#include <QHeaderView>
#include <QTableWidgetItem>

ctrlColorPicker::ctrlColorPicker(QWidget* parent) : QDialog(parent), ui(new Ui::ctrlColorPicker)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Popup);
    // Closing deletes the dialog, so a caller must not use its pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    ui->tableColor->setRowCount(rows);
    ui->tableColor->setColumnCount(columns);
    // Twelve cells of 24 make 288 and six make 144; two pixels more each way give 290 by 146.
    setFixedSize(popupWidth, popupHeight);
    // The hidden headers still hold a font-sized minimum that would widen the cells past the table.
    ui->tableColor->horizontalHeader()->setMinimumSectionSize(cellSide);
    ui->tableColor->verticalHeader()->setMinimumSectionSize(cellSide);
    for (int row = 0; row < rows; ++row) {
        ui->tableColor->setRowHeight(row, cellSide);
        for (int column = 0; column < columns; ++column) {
            auto* item = new QTableWidgetItem;
            item->setData(Qt::BackgroundRole, cellColor(row, column));
            ui->tableColor->setItem(row, column, item);
        }
    }
    for (int column = 0; column < columns; ++column)
        ui->tableColor->setColumnWidth(column, cellSide);
    connect(ui->tableColor, &QTableWidget::itemClicked, this, &ctrlColorPicker::itemClicked);
}

ctrlColorPicker::~ctrlColorPicker()
{
    delete ui;
}

QColor ctrlColorPicker::cellColor(int row, int column)
{
    // Column 11 gives hue 308 and row 5 lightness 230, both within the ranges fromHsl accepts.
    return QColor::fromHsl(hueStep * column, saturation, firstLightness + lightnessStep * row);
}

void ctrlColorPicker::itemClicked(QTableWidgetItem* item)
{
    const QVariant background = item ? item->data(Qt::BackgroundRole) : QVariant();
    emit SetColor(background.value<QColor>());
    accept();
}
