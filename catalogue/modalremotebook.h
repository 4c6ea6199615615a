#pragma once
#include "bookstore/bookproperties.h"
#include "shell/sizesavingdialog.h"
#include <QStringList>

class sdiBooks;
class Ui_modalRemoteBook;

// The properties of a connection to another computer's network book: its name (the folder's), and the login
// and password with which it logs in to the host.
class modalRemoteBook : public sizeSavingDialog
{
    Q_OBJECT
public:
    modalRemoteBook(sdiBooks* parent, QStringList existingNames, QString settingsPath, bool edit);
    ~modalRemoteBook() override;

    void setConnection(bookRemote conn);

    bool isNameValid(const QString& name) const;
    // The host reads the login as fields separated by ":", so neither the login nor the password may hold one.
    static bool isLoginValid(const QString& text);

    QStringList existingNames;
    bool edit;
    QString oldName;

signals:
    void SaveBookConn(bool edit, QString oldName, bookRemote newConn);

public slots:
    void nameTextEdited(QString name);
    void save();

private slots:
    void loginTextEdited();

private:
    // Mark the field, with the reason on the line under it, or clear both; markLogin tells whether the
    // login and the password can be sent.
    void markName(const QString& name);
    bool markLogin();

    Ui_modalRemoteBook* ui;
};
