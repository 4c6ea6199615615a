#pragma once
#include "bookstore/bookanswer.h"
#include <QString>

class QObject;
class QWidget;
class WindowServices;

// What the user is told when the open book refused or failed one of his requests: what was not done, in the
// program's words, and the book's own reason after it.
namespace BookRefusal {

// Whether the answer refuses or fails its request: an error text, or a status other than 0.
bool isRefusal(const BookAnswer& answer);
// `notDone`, with the book's own words on a line of their own when it gave any; those go to the book's trace log
// as well.
QString text(const QString& bookName, const QString& notDone, const BookAnswer& answer);
// Shows `text` once the answer in hand has been handled, so that the book's further answers are not held up;
// nothing when `context` has gone by then. On `parent` when given, else on the window.
void tell(WindowServices& window, const QString& text, QObject* context, QWidget* parent = nullptr);

} // namespace BookRefusal
