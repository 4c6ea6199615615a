/*
 * Puts the reason a value is refused under its field and grows the window when that line needs
 * room. nameRefusal turns a name into a translated sentence, or an empty string when the name can
 * be taken, and mark hands such a string to the field's style and to the line. show and showNote
 * share showLine and differ in the colour alone. An empty text means "no refusal" all the way
 * through.
 */
#include "refusalline.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include <QLabel>
#include <QLayout>
#include <QVariant>

void RefusalLine::show(QLabel* line, const QString& text)
{
    showLine(line, text, true);
}

void RefusalLine::showNote(QLabel* line, const QString& text)
{
    showLine(line, text, false);
}

void RefusalLine::showLine(QLabel* line, const QString& text, bool isRefusal)
{
    if (!line)
        return;
    // The theme's sheet of the label stays under the colour of a refusal.
    if (!line->property(themeSheetProperty).isValid())
        line->setProperty(themeSheetProperty, line->styleSheet());
    // The sheet saved on the first call is the base each time, so the colour does not pile up and
    // a note that follows a refusal gets the label's own look back.
    const QString themeSheet = line->property(themeSheetProperty).toString();
    line->setStyleSheet(
        isRefusal ? themeSheet + QStringLiteral(" QLabel {color: %1}").arg(QLatin1String(textColor)) : themeSheet);
    line->setText(text);
    line->setVisible(!text.isEmpty());
    fitWindow(line);
}

void RefusalLine::fitWindow(QWidget* widget)
{
    // A line that appears takes room: the window grows to the height its layout needs at its width, wrapped
    // lines included, which the layout's own minimum size does not count.
    QWidget* window = widget->window();
    QLayout* layout = window->layout();
    if (!layout)
        return;
    layout->activate();
    const int needed
        = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width()) : layout->totalSizeHint().height();
    // The window grows but is not shrunk here: a need of 420 at a height of 400 gives 420, a need
    // of 380 leaves 400.
    if (needed > window->height())
        window->resize(window->width(), needed);
}

void RefusalLine::mark(QWidget* field, QLabel* line, const QString& refusal)
{
    usefulFunctions::instance()->setInvalidStyle(field, !refusal.isEmpty());
    show(line, refusal);
}

QString RefusalLine::nameRefusal(const QString& name, const QStringList& takenNames, Qt::CaseSensitivity takenCase)
{
    switch (BookProperties::nameProblem(name)) {
    case BookProperties::NameProblem::Empty:
        return TextLookup::tr(QStringLiteral("Enter a name."));
    case BookProperties::NameProblem::LeadingDot:
        return TextLookup::tr(QStringLiteral("A name cannot begin with a dot."));
    case BookProperties::NameProblem::WorkFolder:
        return TextLookup::tr(QStringLiteral("The names %1 and %2 are kept for the program's work folders."))
            .arg(BookFolder::importFolder, BookFolder::exportFolder);
    case BookProperties::NameProblem::TooLong:
        return TextLookup::tr(QStringLiteral("The name is too long."));
    case BookProperties::NameProblem::RefusedCharacter:
        return TextLookup::tr(QStringLiteral("A name cannot contain control characters or any of these: %1"))
            .arg(BookProperties::refusedNameCharacters().split(QString(), Qt::SkipEmptyParts).join(QLatin1Char(' ')));
    case BookProperties::NameProblem::None:
        break;
    }
    // Reached only when the name itself is well formed, so one reason is shown at a time.
    if (takenNames.contains(name, takenCase))
        return TextLookup::tr(QStringLiteral("A book or connection of this name exists already."));
    return QString();
}
