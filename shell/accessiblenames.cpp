/*
 * Derives spoken names from texts a form already shows and sets them on its controls. Labels,
 * answers and tooltips pass through ofLabel, so markup and mnemonic marks are not read out, while
 * nameWithParts uses its name as given.
 */
#include "accessiblenames.h"
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace AccessibleNames {

QString ofLabel(const QString& text)
{
    QString words = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    // A doubled ampersand stands for a real one, so it is parked as a control character while the
    // single marks go: "R&&D &name:" ends as "R&D name".
    words.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    words.remove(QLatin1Char('&'));
    words.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    words = words.trimmed();
    if (words.endsWith(QLatin1Char(':')))
        words.chop(1);
    // Trimmed again for texts with a space before the colon, such as "Size :".
    return words.trimmed();
}

void bind(QLabel* label, QWidget* control)
{
    label->setBuddy(control);
    const bool isSibling = label->parentWidget() == control->parentWidget();
    if (!isSibling)
        control->setAccessibleName(ofLabel(label->text()));
    // A combo box's own name is its value on some platforms; its description still says what it asks.
    if (qobject_cast<QComboBox*>(control))
        control->setAccessibleDescription(ofLabel(label->text()));
}

void nameAnswers(const QString& question, std::initializer_list<QAbstractButton*> answers)
{
    const QString asked = ofLabel(question);
    for (QAbstractButton* answer : answers) {
        answer->setAccessibleName(QStringLiteral("%1: %2").arg(asked, ofLabel(answer->text())));
        answer->setAccessibleDescription(asked);
    }
}

void nameWithParts(QWidget* control, const QString& name)
{
    QList<QWidget*> parts = control->findChildren<QWidget*>();
    parts.prepend(control);
    for (QWidget* part : qAsConst(parts)) {
        // The control itself takes the name whatever its focus policy or earlier name. The test
        // looks at the Tab bit alone, so parts with strong or wheel focus count too.
        if (part != control && (!(part->focusPolicy() & Qt::TabFocus) || !part->accessibleName().isEmpty()))
            continue;
        part->setAccessibleName(name);
        // Where a combo box is read by its value, its description still names it.
        if (qobject_cast<QComboBox*>(part))
            part->setAccessibleDescription(name);
    }
}

void nameByToolTip(QAbstractButton* button)
{
    button->setAccessibleName(ofLabel(button->toolTip()));
}

} // namespace AccessibleNames
