#pragma once
#include "windowservices.h"

class MainWindow;

// The main window's answers to the parts of the program: its own message boxes, dialogs, overlay, pop-up
// notice, settings and folders, every dialog run through MainWindow::execDialog so that tests can answer it.
class MainWindowServices : public WindowServices
{
public:
    // With `dialogParent` (a book form), a box or question given no parent of its own is a dialog of that widget,
    // not of the window.
    explicit MainWindowServices(MainWindow* window, QWidget* dialogParent = nullptr);

    void messageBox(const QString& title, const QString& text, int kind, QWidget* parent = nullptr) override;
    void showMessage(const QString& text, int kind, QWidget* parent = nullptr) override;
    int question(const QString& title, const QString& text, const QString& yesText, const QString& noText,
        bool defaultYes, QWidget* parent = nullptr, Qt::TextFormat textFormat = Qt::PlainText) override;
    int askYesNo(const QString& title, const QString& text, bool defaultYes) override;
    int choiceBox(const QString& title, const QString& text, QMessageBox::Icon icon, const QStringList& buttonTexts,
        int escapeIndex = -1) override;
    using WindowServices::askPassword;
    bool askPassword(bool showChangeNote, const QString& refusal, QString* password) override;
    void showProgress(bool white) override;
    void setProgressText(const QString& text) override;
    void hideProgress() override;
    bool isProgressShown() const override;
    void goOnWorking() override;
    void showPopup(const QString& text, int x, int y, int ms, bool alignRight) override;
    void hidePopup() override;
    void showNotice(const QString& text, const QPoint& rightTop, int ms) override;
    void showHome() override;
    void setProgramTitle() override;
    void requestAttention() override;
    void trace(const QString& line) override;
    const Settings& settings() const override;
    QString booksPath() const override;
    QDir bookDir(const QString& name, bool create) override;
    QString lastPath() const override;
    void setLastPath(const QString& path) override;

private:
    QWidget* parentOf(QWidget* parent) const;

    MainWindow* window;
    QWidget* dialogParent;
};
