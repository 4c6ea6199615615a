// Draws one window with every picture group and the main widget kinds in both themes, and saves it as a PNG,
// so the look can be checked by eye: xvfb-run build/shell/tools/pelvanor-icon-sampler sample.png
// Not a test: nothing here is compared.
#include "shell/settings.h"
#include "shell/stylesheets.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// Icon rows use the smaller side; tool buttons and template pictures use the bigger one.
constexpr int samplerIconSide = 32;
constexpr int samplerBigSide = 48;

// Builds one line of the sample: a caption, then each picture scaled to fit a square of the given
// side with its proportions kept. The row is made without a parent, so the caller has to put it
// into a layout, which then takes ownership.
QWidget* samplerIconRow(const QString& title, const QStringList& paths, int side)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title);
    // A common minimum width lets the pictures of different rows start at the same place, as long
    // as the caption is no wider than that.
    label->setMinimumWidth(60);
    layout->addWidget(label);
    for (const QString& path : paths) {
        auto* picture = new QLabel;
        // The "ll_" prefix makes applyStyles() pass this label by, so a picture gets no label
        // style sheet.
        picture->setObjectName(QStringLiteral("ll_picture"));
        const QPixmap pixmap(path);
        // Scaling a null pixmap makes Qt print a warning, so an unreadable path gets an empty
        // label instead. The path is still in the tooltip and on stderr, and the run goes on.
        picture->setPixmap(
            pixmap.isNull() ? QPixmap() : pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setToolTip(path);
        if (pixmap.isNull())
            std::fprintf(stderr, "missing picture %s\n", qPrintable(path));
        layout->addWidget(picture);
    }
    layout->addStretch();
    return row;
}

// Lists the resource paths of one group, sorted by name so that two runs give the same order. A
// folder that does not exist gives an empty list and so a row with a caption alone.
QStringList samplerGroup(const QString& group)
{
    QStringList paths;
    // General images lie at ":/img/img/", every other group at ":/<group>/img/<group>/".
    const QString folder
        = group == QLatin1String("img") ? QStringLiteral(":/img/img") : QStringLiteral(":/%1/img/%1").arg(group);
    // QDir::Files leaves subfolders out, so the countries folder inside the general images is not
    // listed here; two of its flags get a row of their own.
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names)
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

QToolButton* samplerToolButton(const QString& name, const QString& text, const QIcon& icon, bool checked = false)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(icon);
    button->setIconSize(QSize(samplerBigSide, samplerBigSide));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // A button must be checkable before setChecked() has any effect, so these two calls keep this
    // order.
    button->setCheckable(checked);
    button->setChecked(checked);
    return button;
}

// Builds and styles one whole column. The theme is a field of the shared utilities object and is
// read while sheets are made, so a column must be finished before the next one begins. The sheets
// already set are plain strings on the widgets, so the later theme does not change an earlier
// column.
QWidget* samplerColumn(usefulFunctions& utilities, int theme)
{
    utilities.theme = theme;
    auto* column = new QWidget;
    // The names here pick the styles: applyStyles() gives a plain QWidget the dialog sheet only
    // when its name starts with "modal", and "btn_Up" below selects the header look for the frame
    // and its label.
    column->setObjectName(QStringLiteral("modalCenter"));
    auto* layout = new QVBoxLayout(column);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("btn_Up_header"));
    auto* headerLayout = new QHBoxLayout(header);
    auto* title = new QLabel(Theme::isBlue(theme) ? QStringLiteral("Blue theme") : QStringLiteral("Grey theme"));
    title->setObjectName(QStringLiteral("btn_Up_title"));
    headerLayout->addWidget(title);
    layout->addWidget(header);

    auto* tools = new QWidget;
    auto* toolsLayout = new QHBoxLayout(tools);
    toolsLayout->addWidget(samplerToolButton(
        QStringLiteral("tool_control"), QStringLiteral("Control"), QIcon(QStringLiteral(":/ctrl/img/ctrl/books.png"))));
    toolsLayout->addWidget(samplerToolButton(QStringLiteral("tool_events"), QStringLiteral("Events"),
        QIcon(usefulFunctions::numberBadgePixmap(QStringLiteral(":/field/img/field/field_bell.png"), 3, true))));
    toolsLayout->addWidget(samplerToolButton(QStringLiteral("tool_tools"), QStringLiteral("Tools"),
        QIcon(QStringLiteral(":/ctrl/img/ctrl/settings.png")), true));
    for (const char* book : { "book", "net", "connect" })
        toolsLayout->addWidget(samplerToolButton(QStringLiteral("btn_book"), QLatin1String(book),
            QIcon(QStringLiteral(":/book/img/book/%1.png").arg(QLatin1String(book)))));
    toolsLayout->addWidget(samplerToolButton(QStringLiteral("radio_a"), QStringLiteral("radio"), QIcon(), true));
    toolsLayout->addStretch();
    layout->addWidget(tools);

    for (const char* group : { "img", "ctrl", "field", "file", "number" })
        layout->addWidget(samplerIconRow(QLatin1String(group), samplerGroup(QLatin1String(group)), samplerIconSide));
    layout->addWidget(samplerIconRow(QStringLiteral("flags"),
        { QStringLiteral(":/img/img/countries/Russia.png"), QStringLiteral(":/img/img/countries/United Kingdom.png") },
        samplerIconSide));

    auto* templates = new QWidget;
    auto* templatesLayout = new QHBoxLayout(templates);
    templatesLayout->setContentsMargins(0, 0, 0, 0);
    templatesLayout->addWidget(new QLabel(QStringLiteral("templates")));
    // Field type numbers go straight to templateIcon(), so no field objects are needed.
    const QList<QList<int>> sets { { 1 }, { 1, 2, 3 }, { 4, 5, 6, 8 }, { 2, 2, 2, 2, 2, 2, 2, 2, 2 } };
    for (const QList<int>& set : sets) {
        auto* picture = new QLabel;
        picture->setObjectName(QStringLiteral("ll_template"));
        picture->setPixmap(usefulFunctions::templateIcon(set).scaled(
            samplerBigSide, samplerBigSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        templatesLayout->addWidget(picture);
    }
    templatesLayout->addStretch();
    layout->addWidget(templates);

    auto* buttons = new QWidget;
    auto* buttonsLayout = new QHBoxLayout(buttons);
    for (const char* name : { "ctrl_Ok", "obj_object", "objtext_left", "btn_plain", "goto_link" }) {
        auto* button = new QPushButton(QLatin1String(name));
        button->setObjectName(QLatin1String(name));
        buttonsLayout->addWidget(button);
    }
    layout->addWidget(buttons);

    auto* inputs = new QWidget;
    auto* inputsLayout = new QGridLayout(inputs);
    auto* line = new QLineEdit(QStringLiteral("text"));
    // The text is only a sample; the invalid look comes from the setInvalidStyle() call at the
    // end, not from reading this date.
    auto* invalid = new QLineEdit(QStringLiteral("31.02.2020"));
    auto* combo = new QComboBox;
    combo->addItems({ QStringLiteral("Standard"), QStringLiteral("Blue") });
    auto* date = new QDateEdit(QDate(2020, 5, 15));
    date->setCalendarPopup(true);
    inputsLayout->addWidget(line, 0, 0);
    inputsLayout->addWidget(invalid, 0, 1);
    inputsLayout->addWidget(combo, 1, 0);
    inputsLayout->addWidget(date, 1, 1);
    layout->addWidget(inputs);
    layout->addStretch();

    // styleLayout() reaches only what lies inside the layout, so the column itself needs its own
    // applyStyles(). The invalid mark comes last because styling the layout gives every QLineEdit
    // its ordinary sheet and would wipe the mark out.
    utilities.styleLayout(layout);
    utilities.applyStyles(column);
    utilities.setInvalidStyle(invalid, true);
    return column;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Without a first argument value() returns the default name, and the picture lands in the
    // current folder.
    const QString output = app.arguments().value(1, QStringLiteral("icon-sample.png"));
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utilities;
    Settings settings;
    settings.fontFamily = QStringLiteral("DejaVu Sans");
    // The application's sheet is the base; where a widget's own sheet says otherwise, the widget's
    // wins.
    app.setStyleSheet(settings.styleSheet());

    // The window lives on the stack and owns both columns through its layout. Being declared after
    // the application object, it is destroyed before it, as widgets must be.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(samplerColumn(utilities, Theme::grey));
    layout->addWidget(samplerColumn(utilities, Theme::blue));
    window.show();
    // No event loop runs here, so the events waiting after show() are handled by hand before the
    // window is grabbed.
    app.processEvents();
    // save() takes the picture format from the file name's suffix, so an unknown suffix fails just
    // as an unwritable path does, with exit code 1.
    if (!window.grab().save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
