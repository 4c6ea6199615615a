#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

namespace Ui {
class ctrlColor;
}

// The editor of a field's header colour: a line for the colour text, painted in the colour it names, and a
// button that pops up the colour table.
class ctrlColor : public QWidget
{
    Q_OBJECT
public:
    explicit ctrlColor(QWidget* parent);
    ~ctrlColor() override;

    // The last valid colour typed, picked or preset, as #rrggbb; empty for none.
    QString colorName;

public slots:
    void SetColorOrClear(QColor color);
    void colorChanged(QString text);
    void applyColor();
    void openColorPicker();

private:
    Ui::ctrlColor* ui;
};
