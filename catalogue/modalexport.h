#pragma once
#include "bookstore/bookarchive.h"
#include "shell/mainwindowparts.h"
#include <QString>

class BookSession;
class MainWindow;
class Ui_modalExport;
class WindowServices;

// The export dialog of a book or a branch: the archive file (chosen, or typed into the path box), the name and
// the remarks; a path or a name that cannot be used is refused with the reason under its box. Export is
// emitted with the hidden dialog, so that the export runs with nothing in front of the busy overlay.
class modalExport : public ExportDialogBase
{
    Q_OBJECT
public:
    modalExport(QString bookName, projectInfo info, MainWindow* mainWindow, QWidget* parent);
    ~modalExport() override;

    Ui_modalExport* ui;
    WindowServices& services;
    const BookSession& session;
    QString bookName;
    int recId = -1;

    // Characters a name cannot hold, refused as they are typed.
    static constexpr char refusedNameCharacters[] = "|<>=\"&:;*?\\/";

public slots:
    void pathChanged(QString path);
    void pathClicked();
    void exportClicked();

private:
    // The archive file the path box names, with the archive's suffix when the typed name has none.
    QString targetPath() const;
    // Why no archive can be written there; empty when one can.
    QString pathRefusal() const;
};
