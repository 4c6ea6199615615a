#pragma once
#include "bookstore/bookarchive.h"
#include "shell/mainwindowparts.h"
#include <QString>
#include <QStringList>

class Ui_modalImport;

// The import dialog: the name of the new book (of a branch, shown read-only), the archive's remarks and
// version. ImportConfirm carries the description with the confirmed name; ImportCancel tells that the user
// gave the import up, so that its work folder can go.
class modalImport : public ImportDialogBase
{
    Q_OBJECT
public:
    modalImport(QString defaultName, projectInfo info, QStringList existingNames, bool branchMode, QWidget* parent);
    ~modalImport() override;

    Ui_modalImport* ui;
    projectInfo info;
    QStringList takenNames;

    static constexpr char refusedNameCharacters[] = "|<>=\"&:*?\\/";

public slots:
    void nameChanged(QString name);
    void confirm();
    void cancel();
    void reject() override;

private:
    // Why the name cannot be taken (empty, taken, or for a book one the catalogue's name rule refuses); empty
    // when it can.
    QString refusal(const QString& name) const;

    bool isBranchMode = false;
    bool isCancelled = false;
};
