#pragma once
// Only for tests that link the shell: what a screen reader reads of the controls of a form, and what the
// keyboard's user sees of the focus.
#include "shell/stylesheets.h"
#include "shell/velkstyle.h"
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QWidget>

namespace AccessibleWalk {

// The controls that Tab can reach in form (visible to it and enabled), in the order of the focus chain;
// the parts of a composite control (the line edit of a spin box or combo box, a tab bar's scroll buttons) are
// the composite's business and left out.
inline QList<QWidget*> controls(QWidget* form)
{
    QList<QWidget*> found;
    QWidget* widget = form;
    do {
        widget = widget->nextInFocusChain();
        if (widget == form || !form->isAncestorOf(widget))
            continue;
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(form) || !widget->isEnabled()
            || widget->focusProxy() || qobject_cast<QScrollBar*>(widget))
            continue;
        bool isPart = false;
        for (QWidget* up = widget->parentWidget(); up && up != form && !isPart; up = up->parentWidget())
            isPart = qobject_cast<QAbstractSpinBox*>(up) || qobject_cast<QComboBox*>(up) || qobject_cast<QTabBar*>(up);
        if (!isPart && !found.contains(widget))
            found << widget;
    } while (widget != form && found.size() < 1000);
    return found;
}

// The text of the labels a screen reader reads a control by (its buddies, as the label relation).
inline QString labelsOf(QAccessibleInterface* control)
{
    QStringList texts;
    for (const auto& relation : control->relations(QAccessible::Label))
        texts << relation.first->text(QAccessible::Name);
    return texts.join(QLatin1Char(' ')).trimmed();
}

// What is wrong with the way a screen reader names and places each control of form, one line a control
// ("objectName (class): problem"); empty when each has a name of its own and a role that says what it is.
//   - a name: the accessible name, or the label bound to it;
//   - a combo box, whose name is its current value, bound to a label or with a name and description of its
//     own; a toggle of a group (yes/no), named
//     by its answer, named by its question too (a bound label, or a name other than its text);
//   - a role other than the generic ones (client, pane, grouping).
inline QStringList problems(QWidget* form)
{
    QStringList found;
    for (QWidget* widget : controls(form)) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        const QString what = QStringLiteral("%1 (%2)").arg(widget->objectName(), widget->metaObject()->className());
        if (!control) {
            found << what + QStringLiteral(": not accessible");
            continue;
        }
        const QAccessible::Role role = control->role();
        if (role == QAccessible::NoRole || role == QAccessible::Client || role == QAccessible::Pane
            || role == QAccessible::Grouping)
            found << what + QStringLiteral(": role %1").arg(int(role));
        const QString name = control->text(QAccessible::Name).trimmed();
        const QString labels = labelsOf(control);
        if (name.isEmpty() && labels.isEmpty()) {
            found << what + QStringLiteral(": no name");
            continue;
        }
        // On this platform a combo box's name is its current value: a bound label, or a name and description
        // of its own (read here as its description, elsewhere as its name), says what it asks.
        if (auto* box = qobject_cast<QComboBox*>(widget)) {
            if (labels.isEmpty() && (widget->accessibleName().isEmpty() || widget->accessibleDescription().isEmpty()))
                found << what + QStringLiteral(": named only by its value \"%1\"").arg(box->currentText());
        }
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && button->isCheckable() && button->autoExclusive() && labels.isEmpty()
            && name == button->text().trimmed())
            found << what + QStringLiteral(": named only by its answer \"%1\"").arg(name);
    }
    return found;
}

// What a screen reader says a control of form is (its bound labels, a combo box's description, else its name),
// by object name (the class and its place in the walk where it has none).
inline QMap<QString, QString> names(QWidget* form)
{
    QMap<QString, QString> said;
    int place = 0;
    for (QWidget* widget : controls(form)) {
        ++place;
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        if (!control)
            continue;
        QString name = labelsOf(control);
        if (name.isEmpty() && qobject_cast<QComboBox*>(widget))
            name = widget->accessibleDescription().trimmed();
        if (name.isEmpty())
            name = control->text(QAccessible::Name).trimmed();
        const QString key = widget->objectName().isEmpty()
            ? QStringLiteral("%1 #%2").arg(QLatin1String(widget->metaObject()->className())).arg(place)
            : widget->objectName();
        said.insert(key, name);
    }
    return said;
}

// The controls whose Russian name is still the English one, one line a control; names of what the user or the
// book wrote (given in kept, such as a book's or record's name) are not the program's to translate.
inline QStringList untranslated(
    const QMap<QString, QString>& english, const QMap<QString, QString>& russian, const QStringList& kept = {})
{
    static const QRegularExpression latinLetters(QStringLiteral("[A-Za-z]{2,}"));
    QStringList found;
    for (auto it = russian.cbegin(); it != russian.cend(); ++it) {
        if (it.value() == english.value(it.key()) && it.value().contains(latinLetters) && !kept.contains(it.value()))
            found << QStringLiteral("%1: \"%2\"").arg(it.key(), it.value());
    }
    return found;
}

// The controls of form that Tab reaches and that are drawn the same with the focus as without it, one line a
// control; empty when each shows the keyboard where it is.
inline QStringList focusUnseen(QWidget* form)
{
    QStringList unseen;
    const QList<QWidget*> found = controls(form);
    // The platform's style shows some focus only once the keyboard has moved it: one Tab as a user presses it.
    if (QWidget* focused = QApplication::focusWidget())
        QTest::keyClick(focused, Qt::Key_Tab);
    for (int i = 0; i < found.size(); ++i) {
        QWidget* control = found.at(i);
        QWidget* other = found.value(i == 0 ? 1 : 0);
        const QString what = QStringLiteral("%1 (%2)").arg(control->objectName(), control->metaObject()->className());
        if (other) {
            other->setFocus(Qt::TabFocusReason);
            if (!QTest::qWaitFor([other] { return other->hasFocus(); })) {
                unseen << what + QStringLiteral(": the control before it took no focus");
                continue;
            }
        }
        const QImage before = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        if (!QTest::qWaitFor([control] { return control->hasFocus(); }))
            unseen << what + QStringLiteral(": took no focus");
        else if (control->grab().toImage() == before)
            unseen << what;
    }
    return unseen;
}

// A "theme" column with a row for each of the program's themes.
inline void addThemeRows()
{
    QTest::addColumn<int>("theme");
    QTest::newRow("grey") << int(Theme::grey);
    QTest::newRow("blue") << int(Theme::blue);
}

// The program's own style for as long as it lives, and the test's style again after it.
class ProgramStyle
{
public:
    ProgramStyle() : plainStyle(QApplication::style()->objectName()) { QApplication::setStyle(new VelkStyle()); }
    ~ProgramStyle() { QApplication::setStyle(plainStyle); }
    ProgramStyle(const ProgramStyle&) = delete;
    ProgramStyle& operator=(const ProgramStyle&) = delete;

private:
    QString plainStyle;
};

// The same of a window once it is on the screen; a window with no control to walk is a problem too.
inline QStringList shownProblems(QWidget* window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return { QStringLiteral("the window did not come up") };
    if (controls(window).isEmpty())
        return { QStringLiteral("no control that Tab reaches") };
    return problems(window);
}

} // namespace AccessibleWalk
