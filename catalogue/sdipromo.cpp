#include "sdipromo.h"
#include "shell/mainwindow.h"
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

sdiPromo::sdiPromo(MainWindow* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sdiPromo"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new QTextBrowser(this);
    page->setObjectName(QStringLiteral("promoBrowser"));
    page->setOpenExternalLinks(true);
    page->setFrameShape(QFrame::NoFrame);
    QFile builtIn(QStringLiteral(":/promo/promo/ru.html"));
    if (builtIn.open(QIODevice::ReadOnly))
        page->setHtml(QString::fromUtf8(builtIn.readAll()));
    layout->addWidget(page);
}
