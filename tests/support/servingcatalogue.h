#pragma once
// Only for tests that link the catalogue. Header only.
#include "catalogue/sdibooks.h"
#include <QStringList>

// The catalogue page with the network books a host of this process would serve, set by the test.
class servingCatalogue : public sdiBooks
{
public:
    using sdiBooks::sdiBooks;
    bool isServerRunning(QString bookName) const override { return served.contains(bookName); }
    QStringList served;
};
