#pragma once
#include "mainwindowparts.h"

class MainWindow;
class QPushButton;
class QTreeWidget;

// The catalogue page: the books and connections of the books folder with their properties. Creating,
// editing and sharing books come with the full catalogue.
class sdiBooks : public CataloguePage
{
    Q_OBJECT
public:
    explicit sdiBooks(MainWindow* parent);

    QString selectedEntryName() const override { return selectedName; }
    void showCreateHint(QString name) override;
    bool isServerRunning(QString bookName) const override;
    QAbstractButton* passwordButton() const override;

    // Reads the books folder again.
    void reloadList();

    QString selectedName;

    static constexpr int createHintMs = 10000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    MainWindow* mainWindow;
    QTreeWidget* list;
    QPushButton* btnPassword;
};
