#pragma once
#include "bookstore/bookproperties.h"
#include "shell/sizesavingdialog.h"
#include <QStringList>

class sdiBooks;
class Ui_modalOwnBook;

// The properties of a book: creates a personal book, or edits the name, the reminder scan and the automatic
// archive of a personal or network book. The kind is shown, never changed.
class modalOwnBook : public sizeSavingDialog
{
    Q_OBJECT
public:
    modalOwnBook(sdiBooks* parent, QStringList existingNames, QString settingsPath, bool edit);
    ~modalOwnBook() override;

    // Edit mode: fills the dialog from the book, before it is shown.
    void setBook(bookOwn base);

    // Whether the typed text can name the book: not empty, not taken, one folder right in the books folder.
    bool isNameValid(const QString& name) const;

    // What a book gets when it is created, and the idle limits the dialog keeps an edited network book in.
    static constexpr int newBookInactivity = 30;
    static constexpr int minimumInactivity = 5;
    static constexpr int maximumInactivity = 300;
    static constexpr int maximumKeyLength = 64;

    QStringList existingNames;
    bool edit;
    QString oldName;

signals:
    void SaveBook(bool edit, QString oldName, bookOwn base);

public slots:
    void nameEdited(QString name);
    void save();

private:
    // Marks the name field, with the reason on the line under it, or clears both.
    void markName(const QString& name);

    Ui_modalOwnBook* ui;
    // The edited book's values the dialog does not show.
    QString key;
    int inactivity = newBookInactivity;
    bool isNetwork = false;
};
