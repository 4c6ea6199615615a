/*
 * Fills the settings dialog's boxes and buttons from a local copy of the settings and writes that
 * copy back on Save. The constructor runs in a fixed order: build the form, fill the boxes,
 * translate, show the stored values, and only then connect the signals. Language, theme and font
 * changes go into the copy at once through their slots, while the radio buttons, the autoclose
 * time and the icon style are read only in saveAndExit. That method then updates the shared
 * settings, the settings file and the running application.
 */
#include "modaloptions.h"
#include "accessiblenames.h"
#include "mainwindow.h"
#include "storage/textlookup.h"
#include "ui_modaloptions.h"
#include "usefulfunctions.h"
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QShortcut>

namespace {
const QString optionsRussianFlag = QStringLiteral(":/img/img/countries/Russia.png");
const QString optionsEnglishFlag = QStringLiteral(":/img/img/countries/United Kingdom.png");
constexpr int optionsThemeStandard = 0;
constexpr int optionsThemeBlue = 1;
constexpr int optionsMinimumFlagWidth = 16;

QString optionsCapitalised(QString text)
{
    // Indexing the first character of an empty text would be out of range. Only that character
    // changes: "english" becomes "English".
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// Selects the row whose item data equals the value. With no match findData gives -1 and the box
// keeps its current row, so an unknown stored language still stays in the copy until the user
// picks another one.
void optionsSelectByData(QComboBox* box, const QVariant& value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}
} // namespace

modalOptions::modalOptions(MainWindow* mainWindow, Settings* mainSettings)
    : sizeSavingDialog(mainWindow), ui(new Ui::modalOptions), mainWindow(mainWindow), mainSettings(mainSettings)
{
    ui->setupUi(this);
    // Qt deletes the dialog once it closes, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    restoreSize(MainWindow::mainIniPath(), false, false);
    settings = *mainSettings;

    ui->boxTheme->addItem(TextLookup::tr(QStringLiteral("StandardW")), optionsThemeStandard);
    ui->boxTheme->addItem(TextLookup::tr(QStringLiteral("BlueW")), optionsThemeBlue);

    ui->widget4height->adjustSize();
    // The flags are sized by a laid-out widget of the form. A height below 16 or above the box's
    // own height hint is not usable, and the box's icon height is taken instead.
    int flagWidth = ui->widget4height->height();
    if (flagWidth < optionsMinimumFlagWidth || flagWidth > ui->boxLanguage->sizeHint().height())
        flagWidth = ui->boxLanguage->iconSize().height();
    const auto flag = [flagWidth](const QString& path) {
        return QIcon(QPixmap(path).scaledToWidth(flagWidth, Qt::SmoothTransformation));
    };
    // Rows are told apart by their data, "ru" or "en", which is what goes into the settings; the
    // visible names can change freely.
    ui->boxLanguage->clear();
    ui->boxLanguage->addItem(flag(optionsRussianFlag),
        optionsCapitalised(QLocale(QLocale::Russian).nativeLanguageName()), QStringLiteral("ru"));
    ui->boxLanguage->addItem(
        flag(optionsEnglishFlag), optionsCapitalised(QStringLiteral("english")), QStringLiteral("en"));

    ui->boxIconStyle->addItem(TextLookup::tr(QStringLiteral("Icon")), int(Qt::ToolButtonIconOnly));
    ui->boxIconStyle->addItem(TextLookup::tr(QStringLiteral("Text")), int(Qt::ToolButtonTextOnly));
    ui->boxIconStyle->addItem(TextLookup::tr(QStringLiteral("Text beside icon")), int(Qt::ToolButtonTextBesideIcon));
    ui->boxIconStyle->addItem(TextLookup::tr(QStringLiteral("Text under icon")), int(Qt::ToolButtonTextUnderIcon));

    // Has to come before the minutes label is filled below, since it passes the text of every
    // label through the lookup.
    translateTexts();
    // The first row is where the keyboard starts; the tab bar above it comes first on Shift+Tab.
    ui->boxLanguage->setFocus();
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    // The heading of the tree options keeps its weight over the theme's label sheet.
    ui->labelTree->setStyleSheet(ui->labelTree->styleSheet() + QStringLiteral("QLabel { font-weight: bold; }"));

    // The stored values are set while no slot is connected; otherwise opening the dialog could
    // already show the restart message.
    optionsSelectByData(ui->boxLanguage, settings.lang);
    optionsSelectByData(ui->boxTheme, settings.nextTheme);
    // A stored font missing from the box is not lost: the copy keeps its name unless another font
    // is chosen.
    const int fontIndex = ui->boxFontName->findText(settings.fontFamily);
    if (fontIndex >= 0)
        ui->boxFontName->setCurrentIndex(fontIndex);
    ui->spinFontSize->setValue(int(settings.fontSize));
    optionsSelectByData(ui->boxIconStyle, settings.toolButtonStyle);
    ui->radio_ShowDelYes->setChecked(settings.showHidden);
    ui->radio_ShowDelNo->setChecked(!settings.showHidden);
    ui->radio_ExpandOnClickYes->setChecked(settings.expandOnClick);
    ui->radio_ExpandOnClickNo->setChecked(!settings.expandOnClick);
    ui->radio_RollupInactiveYes->setChecked(settings.rollUpInactive);
    ui->radio_RollupInactiveNo->setChecked(!settings.rollUpInactive);
    ui->spinAutoclose->setValue(settings.autocloseMinutes);
    // The unit agrees with the number before it (1 минута, 2 минуты, 15 минут) and follows it as it is typed.
    const auto nameMinutes = [this](int count) {
        ui->labelMinutes->setText(words.unitWord(QString(), TextFunc::MinutesNominative, count));
    };
    // Called once by hand, because the spin box's signal is not connected yet and the label needs
    // its first unit.
    nameMinutes(ui->spinAutoclose->value());
    connect(ui->spinAutoclose, qOverload<int>(&QSpinBox::valueChanged), this, nameMinutes);

    connect(ui->boxLanguage, qOverload<int>(&QComboBox::currentIndexChanged), this, &modalOptions::languageChanged);
    connect(ui->boxTheme, qOverload<int>(&QComboBox::currentIndexChanged), this, &modalOptions::themeChanged);
    // The text overload of currentIndexChanged is deprecated; it carried the text of the new index.
    connect(ui->boxFontName, qOverload<int>(&QComboBox::currentIndexChanged), this,
        [this](int index) { fontChanged(ui->boxFontName->itemText(index)); });
    connect(ui->spinFontSize, qOverload<int>(&QSpinBox::valueChanged), this, &modalOptions::fontSizeChanged);
    connect(ui->ctrl_Save, &QAbstractButton::clicked, this, &modalOptions::saveAndExit);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // Set after translateTexts, because setText on a button replaces its shortcut with the one its
    // text defines, or with none.
    ui->ctrl_Save->setShortcut(QKeySequence::Save);
}

modalOptions::~modalOptions()
{
    delete ui;
}

// The texts from the form serve as lookup keys and are overwritten by their translations, so this
// is meant to run once per dialog. The accessible names come last because they take the label
// texts already translated.
void modalOptions::translateTexts()
{
    setWindowTitle(TextLookup::tr(windowTitle()));
    ui->tabWidget->setTabText(0, TextLookup::tr(ui->tabWidget->tabText(0)));
    const auto labels = findChildren<QLabel*>();
    for (QLabel* label : labels)
        label->setText(TextLookup::tr(label->text()));
    const auto buttons = findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons)
        button->setText(TextLookup::tr(button->text()));
    AccessibleNames::bind(ui->labelLang, ui->boxLanguage);
    AccessibleNames::bind(ui->labelTheme, ui->boxTheme);
    AccessibleNames::bind(ui->labelFont, ui->boxFontName);
    AccessibleNames::bind(ui->labelFontSize, ui->spinFontSize);
    AccessibleNames::bind(ui->labelIconStyle, ui->boxIconStyle);
    AccessibleNames::bind(ui->labelAutoclose, ui->spinAutoclose);
    AccessibleNames::nameAnswers(ui->labelShowDeleted->text(), { ui->radio_ShowDelYes, ui->radio_ShowDelNo });
    AccessibleNames::nameAnswers(
        ui->labelExpandOnClick->text(), { ui->radio_ExpandOnClickYes, ui->radio_ExpandOnClickNo });
    AccessibleNames::nameAnswers(
        ui->labelRollupInactive->text(), { ui->radio_RollupInactiveYes, ui->radio_RollupInactiveNo });
}

void modalOptions::languageChanged(int index)
{
    settings.lang = ui->boxLanguage->itemData(index).toString();
    mainWindow->showMessage(
        TextLookup::tr(QStringLiteral("The changes will take effect after restart of the program.")), 2, this);
}

void modalOptions::themeChanged()
{
    settings.nextTheme = ui->boxTheme->currentData().toInt();
    mainWindow->showMessage(
        TextLookup::tr(QStringLiteral("The changes will take effect after restart of the program.")), 2, this);
}

// Restyles this dialog alone, as a preview; the rest of the application gets the font in
// saveAndExit.
void modalOptions::fontChanged(QString family)
{
    settings.fontFamily = family;
    setStyleSheet(settings.styleSheet());
}

void modalOptions::fontSizeChanged(int size)
{
    // The size goes into the copy first, since the style sheet is built from it; the dialog is
    // then fitted to the new text size.
    settings.setFontSize(size);
    setStyleSheet(settings.styleSheet());
    adjustSize();
}

void modalOptions::saveAndExit()
{
    // Reading one button of each pair is enough: No is simply Yes unchecked.
    settings.showHidden = ui->radio_ShowDelYes->isChecked();
    settings.expandOnClick = ui->radio_ExpandOnClickYes->isChecked();
    settings.rollUpInactive = ui->radio_RollupInactiveYes->isChecked();
    settings.autocloseMinutes = ui->spinAutoclose->value();
    settings.toolButtonStyle = ui->boxIconStyle->currentData().toInt();

    *mainSettings = settings;
    // Sets the size again as a whole number before the file is written; a size of 9.5 would go in
    // as 9.
    mainSettings->setFontSize(int(mainSettings->fontSize));
    mainSettings->save(MainWindow::mainIniPath());
    mainWindow->applyIconSizes();
    accept();
    qApp->setPalette(mainSettings->palette());
    qApp->setStyleSheet(mainSettings->styleSheet());
}
