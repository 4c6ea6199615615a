#pragma once
#include <QColor>
#include <QDialog>

namespace Ui {
class ctrlColorPicker;
}
class QTableWidgetItem;

// The colour table: a pop-up of pale tints, twelve hues across and six lightness steps down. A click on a cell
// hands its colour on and closes the table; a click elsewhere only closes it.
class ctrlColorPicker : public QDialog
{
    Q_OBJECT
public:
    explicit ctrlColorPicker(QWidget* parent);
    ~ctrlColorPicker() override;

    // The colour of the cell in that row and column.
    static QColor cellColor(int row, int column);

    static constexpr int rows = 6;
    static constexpr int columns = 12;
    static constexpr int cellSide = 24;
    static constexpr int popupWidth = 290;
    static constexpr int popupHeight = 146;
    static constexpr int hueStep = 28;
    static constexpr int saturation = 255;
    static constexpr int firstLightness = 175;
    static constexpr int lightnessStep = 11;

signals:
    void SetColor(QColor color);

public slots:
    void itemClicked(QTableWidgetItem* item);

private:
    Ui::ctrlColorPicker* ui;
};
