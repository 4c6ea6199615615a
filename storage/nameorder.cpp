/*
 * Builds a new collator on each call from the interface language of that moment, so a language
 * change reaches only collators made after it.
 */
#include "nameorder.h"
#include "textlookup.h"
#include <QLocale>

namespace {
const QString nameOrderRussian = QStringLiteral("ru");
} // namespace

QCollator NameOrder::collator()
{
    const bool isRussian = TextLookup::language().compare(nameOrderRussian, Qt::CaseInsensitive) == 0;
    QCollator order(
        QLocale(isRussian ? QLocale::Russian : QLocale::English, isRussian ? QLocale::Russia : QLocale::UnitedStates));
    order.setCaseSensitivity(Qt::CaseInsensitive);
    return order;
}
