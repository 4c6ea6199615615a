#pragma once
#include <QString>
#include <initializer_list>

class QAbstractButton;
class QLabel;
class QWidget;

// How a screen reader names the controls of a form. A label names the control it is bound to (its buddy) only
// when both have one parent widget, and a combo box is read by its value, its bound label aside: these
// functions name a control in the way that reaches it. Each form calls them when it sets its texts, with the
// texts already translated.
namespace AccessibleNames {

// The words of a label's text as a name: the mnemonic marks and a closing colon taken off.
QString ofLabel(const QString& text);
// The label names the control: it becomes the label's buddy and, where the buddy cannot reach it (another
// parent widget), the control's accessible name.
void bind(QLabel* label, QWidget* control);
// The toggles that answer one question (yes and no) named "question: answer".
void nameAnswers(const QString& question, std::initializer_list<QAbstractButton*> answers);
// A control named, and each part of it that Tab reaches and that has no name of its own (the editors of a
// composite field editor).
void nameWithParts(QWidget* control, const QString& name);
// An icon-only button named by the words of its tooltip.
void nameByToolTip(QAbstractButton* button);

} // namespace AccessibleNames
