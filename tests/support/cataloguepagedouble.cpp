#include "cataloguepagedouble.h"

CataloguePageDouble::CataloguePageDouble(QWidget* parent) : CataloguePage(parent) { }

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

void CataloguePageDouble::reloadBookEvents(QString name)
{
    rescanned << name;
}
