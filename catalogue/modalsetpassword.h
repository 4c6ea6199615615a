#pragma once
#include <QDialog>
#include <QString>

class MainWindow;
class QCheckBox;
class QLineEdit;
class QPushButton;

// Sets, changes or removes a book's password once the present one is proven. An empty new password removes it.
class modalSetPassword : public QDialog
{
    Q_OBJECT
public:
    modalSetPassword(MainWindow* mainWindow, QString bookName, QString currentPassword, QWidget* parent);

    QLineEdit* editPassword = nullptr;
    QCheckBox* checkShow = nullptr;
    QPushButton* btnSet = nullptr;
    QPushButton* btnCancel = nullptr;

private slots:
    void btnSetClicked();

private:
    MainWindow* mainWindow;
    QString bookName;
    QString currentPassword;
};
