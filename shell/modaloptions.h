#pragma once
#include "settings.h"
#include "sizesavingdialog.h"
#include "textfunc.h"

class MainWindow;
namespace Ui {
class modalOptions;
}

// The program's settings dialog. It edits a working copy; nothing reaches the program or the settings file
// until Save, and Cancel drops every change.
class modalOptions : public sizeSavingDialog
{
    Q_OBJECT
public:
    modalOptions(MainWindow* mainWindow, Settings* mainSettings);
    ~modalOptions() override;

public slots:
    void languageChanged(int index);
    void themeChanged();
    void fontChanged(QString family);
    void fontSizeChanged(int size);
    void saveAndExit();

private:
    Ui::modalOptions* ui;
    MainWindow* mainWindow;
    Settings* mainSettings;
    Settings settings;
    TextFunc words;

    void translateTexts();
};
