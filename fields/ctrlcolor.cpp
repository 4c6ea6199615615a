/*
 * Lets a colour be typed or picked from a popup table, tints the line editor with it through a
 * style sheet and keeps its name in colorName. Typing runs colorChanged(), the picker runs
 * SetColorOrClear(), and both end with the editor and colorName in agreement.
 */
#include "ctrlcolor.h"
#include "ctrlcolorpicker.h"
#include "shell/stylesheets.h"
#include "shell/usefulfunctions.h"
#include "ui_ctrlcolor.h"

#include <QGuiApplication>
#include <QRegExpValidator>
#include <QScreen>

namespace {
// An optional "#" and at most six hexadecimal digits; only "#rgb" and "#rrggbb" read as colours.
const QString colorTyping = QStringLiteral("^#{0,1}[A-Fa-f0-9]{0,6}$");

int colorTheme()
{
    const usefulFunctions* utility = usefulFunctions::instance();
    return utility ? utility->theme : Theme::blue;
}
} // namespace

ctrlColor::ctrlColor(QWidget* parent) : QWidget(parent), ui(new Ui::ctrlColor)
{
    ui->setupUi(this);
    ui->lineColor->setValidator(new QRegExpValidator(QRegExp(colorTyping), ui->lineColor));
    connect(ui->lineColor, &QLineEdit::textChanged, this, &ctrlColor::colorChanged);
    connect(ui->obj_Color, &QAbstractButton::clicked, this, &ctrlColor::openColorPicker);
}

ctrlColor::~ctrlColor()
{
    delete ui;
}

void ctrlColor::applyColor()
{
    const QColor color(ui->lineColor->text());
    ui->lineColor->setStyleSheet(styleLineEdit(colorTheme(), color.name()));
}

void ctrlColor::colorChanged(QString text)
{
    if (text.isEmpty()) {
        ui->lineColor->setStyleSheet(styleLineEdit(colorTheme(), QString()));
        colorName.clear();
        return;
    }
    const QColor color(text);
    // Half-typed text such as "#12" is no colour, so the last valid one stays in place; "#12f" is
    // stored as "#1122ff".
    if (!color.isValid())
        return;
    applyColor();
    colorName = color.name();
}

void ctrlColor::SetColorOrClear(QColor color)
{
    if (!color.isValid()) {
        ui->lineColor->clear();
        ui->lineColor->setStyleSheet(styleLineEdit(colorTheme(), QString()));
        colorName.clear();
        return;
    }
    ui->lineColor->setText(color.name());
    // A changed text has already run colorChanged(); setting the text it already holds emits
    // nothing, so the tint and name are set here in any case.
    applyColor();
    colorName = color.name();
}

void ctrlColor::openColorPicker()
{
    QPoint corner(ui->obj_Color->geometry().right(), ui->obj_Color->geometry().bottom());
    auto* picker = new ctrlColorPicker(this);
    connect(picker, &ctrlColorPicker::SetColor, this, &ctrlColor::SetColorOrClear);
    // The right edges are lined up: a button ending at 100 and a picker 80 wide give a left edge
    // of 20.
    corner.rx() -= picker->width();
    corner = mapToGlobal(corner);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Near the bottom of the screen the table opens above the editor.
    if (screen && corner.y() + picker->height() > screen->availableGeometry().height())
        corner.ry() -= picker->height() + height();
    picker->move(corner);
    picker->show();
}
