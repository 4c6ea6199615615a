/*
 * Tells a failed answer from a good one, words the message while logging the book's reason, and
 * shows it from the event loop.
 */
#include "bookrefusal.h"
#include "bookstore/textlog.h"
#include "windowservices.h"
#include <QPointer>
#include <QTimer>
#include <QWidget>

bool BookRefusal::isRefusal(const BookAnswer& answer)
{
    // A missing status reads as 0, which counts as success.
    return answer.has("error") || answer.object().value(QLatin1String("status")).toInt() != 0;
}

QString BookRefusal::text(const QString& bookName, const QString& notDone, const BookAnswer& answer)
{
    const QString error = answer.object().value(QLatin1String("error")).toString();
    if (error.isEmpty())
        return notDone;
    writeTextLog(bookName, error);
    return notDone + QLatin1Char('\n') + error;
}

void BookRefusal::tell(WindowServices& window, const QString& text, QObject* context, QWidget* parent)
{
    const QPointer<QWidget> shownOn(parent);
    // A dialog that closed meanwhile leaves the message to the window.
    QTimer::singleShot(0, context,
        [&window, text, shownOn] { window.showMessage(text, WindowServices::WarningMessage, shownOn.data()); });
}
