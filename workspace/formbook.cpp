#include "formbook.h"
#include "shell/mainwindow.h"
#include <QLabel>
#include <QVBoxLayout>

formBook::formBook(MainWindow* parent, QString bookName, int passwordProtected, int recId, int openEdit)
    : BookFormPage(parent), bookName(bookName), mainWindow(parent)
{
    Q_UNUSED(recId)
    Q_UNUSED(openEdit)
    setObjectName(QStringLiteral("formBook"));
    this->passwordProtected = passwordProtected;
    auto* layout = new QVBoxLayout(this);
    title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setText(bookName);
    layout->addWidget(title);
}

void formBook::response(int code, QByteArray data)
{
    Q_UNUSED(code)
    Q_UNUSED(data)
    mainWindow->hideProgress();
}

void formBook::loadBook()
{
    emit RequestData(
        Enums::RC_GetTree, mainWindow->settings.showHidden ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
}

bool formBook::gotoRecord(int recId)
{
    Q_UNUSED(recId)
    return false;
}

void formBook::reloadRecord() { }

void formBook::closeThumbnailDb() { }

void formBook::applyIconSizes() { }
