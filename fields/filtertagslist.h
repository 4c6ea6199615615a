#pragma once
#include "bookstore/enums.h"
#include "shell/sizesavingdialog.h"
#include <QByteArray>
#include <QStringList>

class BookAnswer;
class MainWindow;
class QListWidgetItem;
class panelProgress;
namespace Ui {
class filterTagsList;
}

// The picker of the filter's tags: each opening asks the book for the tags in use, shows them as check
// boxes with the criterion's tags checked, and hands the checked names back on Select.
class filterTagsList : public sizeSavingDialog
{
    Q_OBJECT
public:
    filterTagsList(QWidget* parent, MainWindow* mainWindow);
    ~filterTagsList() override;

    // Shows the picker with its busy overlay and asks for the tags; the caller then waits in exec().
    void requestTags();
    // The tags answer: hides the overlay and fills the list. An answer with an error keeps the list.
    void setTags(const BookAnswer& answer);
    void setTags(const QString& answer);

    // The names shown checked at the next filling.
    QStringList checkedTags;

    // A press right of this many pixels in the list toggles the entry under it; nearer the left edge the
    // press lands on the check box, which the list toggles itself.
    static constexpr int checkBoxWidth = 17;

signals:
    void RequestData(Enums::RCode code, QByteArray data);
    void Select(QStringList tags);

public slots:
    void toggleState(QListWidgetItem* item);
    void selectClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hideProgress();

    Ui::filterTagsList* ui;
    MainWindow* mainWindow;
    panelProgress* progress;
};
