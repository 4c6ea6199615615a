#pragma once
#include <QDialog>

// Base of the resizable dialogs: remembers the size the user last gave each dialog, by object name, in the
// group "Geometry" of an INI file, and gives it back when a dialog of that name is built again.
class sizeSavingDialog : public QDialog
{
    Q_OBJECT
public:
    explicit sizeSavingDialog(QWidget* parent);
    ~sizeSavingDialog() override;

    // Called once by each subclass at the end of its constructor. The flags only matter when no size is
    // stored: adjust fits the dialog to its contents on the next turn of the event loop, screenFraction gives
    // it a share of the primary screen.
    void restoreSize(QString iniPath, bool adjust, bool screenFraction);
    // Closes the pop-ups up that came from `owner` or a widget inside it.
    static void closePopupsOf(const QWidget* owner);

public slots:
    void adjustSlot();
    void writeSize();

protected:
    // However the dialog ends or hides, its pop-ups go with it.
    void hideEvent(QHideEvent* event) override;

private:
    QString iniFile;
};
