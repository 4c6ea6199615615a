/*
 * Test page whose scanner gets a replacement book reader, which logs each requested name in a
 * public list and delivers no rows.
 */
#include "cataloguepagedouble.h"

CataloguePageDouble::CataloguePageDouble(QWidget* parent) : CataloguePage(parent)
{
    scanner.readBook = [this](const QString& name, bool, const ReminderScanner::RowSink&) {
        rescanned << name;
        return false;
    };
}

QString CataloguePageDouble::selectedEntryName() const
{
    return selected;
}

void CataloguePageDouble::showCreateHint(QString name)
{
    hints << name;
}

bool CataloguePageDouble::isServerRunning(QString bookName) const
{
    return served.contains(bookName);
}

ReminderScanner* CataloguePageDouble::reminders() const
{
    // The member is mutable, so this const method can return a writable pointer; the page keeps
    // ownership.
    return &scanner;
}
