#pragma once
// Only for the tests of an open book's Files tab, which link the workspace: the program of WindowTestProgram
// with the real book form, a password dialog that gives the protected books' password, the user's answers to
// the box's questions and the messages it shows, and the files its file dialog gives.
#include "fields/ctrlfilebox.h"
#include "shell/mainwindow.h"
#include "tests/support/passworddialogdouble.h"
#include "tests/support/windowtestprogram.h"
#include "workspace/formbook.h"
#include <QDir>
#include <QMessageBox>

class FilesBoxProgram : public WindowTestProgram
{
public:
    // The messages shown and the questions asked, in turn; the answers to give to the questions (Yes once
    // none is left); what the file dialog gives.
    QStringList messages;
    QStringList questions;
    QList<int> answers;
    QStringList chosen;

    // The user's answers in turn, as this program gives them: the password, the answers to the questions, OK.
    MainWindow::DialogAnswerer filesAnswerer(const QString& password)
    {
        return [this, password](QDialog* dialog) {
            if (auto* passwordDialog = qobject_cast<PasswordDialogDouble*>(dialog)) {
                passwordDialog->setTextValue(password);
                return int(QDialog::Accepted);
            }
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (box && box->standardButtons().testFlag(QMessageBox::No)) {
                questions << box->text();
                return answers.isEmpty() ? int(QMessageBox::Yes) : answers.takeFirst();
            }
            if (box)
                messages << box->text();
            return int(QMessageBox::Ok);
        };
    }

    // The dialog of Add gives the files of `chosen`.
    void chooseListed()
    {
        ctrlFilebox::chooseFiles = [this](QWidget*, const QString&, const QString&, const QString&) { return chosen; };
    }

    void startFilesProgram(const QString& password)
    {
        startProgram();
        qputenv("XDG_DATA_HOME", QDir(program.path()).filePath(QStringLiteral("data")).toUtf8());
        // Qt's file dialog keeps its state (columns, folders, view) among the user's settings: the tests' own,
        // so that no run starts from what another left.
        qputenv("XDG_CONFIG_HOME", QDir(program.path()).filePath(QStringLiteral("config")).toUtf8());
        MainWindowParts::bookForm = [](MainWindow* window, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(window, name, isProtected, recId, openEdit);
        };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new PasswordDialogDouble(parent, showChangeNote);
        };
        MainWindow::setDialogAnswerer(filesAnswerer(password));
        chooseListed();
    }
};
