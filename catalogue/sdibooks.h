#pragma once
#include "shell/mainwindowparts.h"
#include <QDateTime>
#include <QList>
#include <functional>

class MainWindow;
class QPushButton;
class QTimer;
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
    void reloadEvents() override;
    void reloadBookEvents(QString name) override;

    // The due reminders of one book: through its open connection when it has one, else opened without a
    // password (a protected book then gives none).
    QList<eventRecord> bookEvents(const QString& name);
    // Tests set the clock and the period of the reminder scan.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock now);
    void setEventsInterval(int ms);
    int eventsInterval() const;

    // Reads the books folder again.
    void reloadList();

    QString selectedName;

    static constexpr int createHintMs = 10000;
    static constexpr int eventsScanMs = 60000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    MainWindow* mainWindow;
    QTreeWidget* list;
    QPushButton* btnPassword;
    QTimer* eventsTimer;
    Clock clock;
};
