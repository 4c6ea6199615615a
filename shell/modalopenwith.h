#pragma once
#include "desktopapplications.h"
#include "sizesavingdialog.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QListWidgetItem;
class Ui_modalOpenWith;

// The "Open with" chooser: the desktop's programs for the file's type, the default first, all programs on
// request, or any program file the user picks. The chosen program is started with the file as an argument of
// its own, never through a command line.
class modalOpenWith : public sizeSavingDialog
{
    Q_OBJECT
public:
    modalOpenWith(QWidget* parent, QString filePath);
    ~modalOpenWith() override;

    // Shows the chooser for the file (through MainWindow::execDialog) and reports whether a program started.
    static bool openWith(const QString& filePath, QWidget* parent);

    // Starts a program detached from this one; tests record the call instead.
    using ProgramStarter
        = std::function<bool(const QString& program, const QStringList& arguments, const QString& folder)>;
    static ProgramStarter startProgram;
    // Asks for a program file of the user's choice (empty when cancelled); tests answer it.
    using ProgramChooser = std::function<QString(QWidget* parent, const QString& startFolder)>;
    static ProgramChooser chooseProgram;

    bool isStarted() const { return hasStarted; }
    // The programs listed, in list order (their ids; an empty text for the line saying there are none).
    QStringList listedIds() const;

public slots:
    void openClicked();
    void otherProgramClicked();
    void allProgramsToggled(bool checked);
    void programDoubleClicked(QListWidgetItem* item);

private:
    void fillList();
    bool start(const QString& program, const QStringList& arguments, const QString& folder, const QString& name);

    Ui_modalOpenWith* ui;
    QString filePath;
    DesktopApplications applications;
    QList<DesktopApplication> forType;
    QList<DesktopApplication> listed;
    bool hasStarted = false;
};
