#pragma once
#include "bookstore/bookarchive.h"
#include "shell/mainwindowparts.h"
#include <QString>

class MainWindow;
class Ui_modalExport;

// The export dialog of a book or a branch: the archive file, the name and the remarks. Export is emitted
// with the hidden dialog, so that the export runs with nothing in front of the busy overlay.
class modalExport : public ExportDialogBase
{
    Q_OBJECT
public:
    modalExport(QString bookName, projectInfo info, MainWindow* mainWindow, QWidget* parent);
    ~modalExport() override;

    Ui_modalExport* ui;
    MainWindow* mainWindow;
    QString bookName;
    int recId = -1;

    // Characters a name cannot hold, refused as they are typed.
    static constexpr char refusedNameCharacters[] = "|<>=\"&:;*?\\/";

public slots:
    void pathChanged(QString path);
    void pathClicked();
    void exportClicked();
};
