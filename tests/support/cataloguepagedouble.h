#pragma once
// Only for tests that link the shell (library windowtestsupport).
#include "shell/mainwindowparts.h"
#include <QStringList>

// A catalogue page that only remembers what the window asked of it and answers from what the test set.
class CataloguePageDouble : public CataloguePage
{
    Q_OBJECT
public:
    explicit CataloguePageDouble(QWidget* parent);
    QString selectedEntryName() const override;
    void showCreateHint(QString name) override;
    bool isServerRunning(QString bookName) const override;
    ReminderScanner* reminders() const override;

    QString selected;
    // Network books a host of this process serves.
    QStringList served;
    QStringList hints;
    // Books whose reminders the window asked to scan again.
    QStringList rescanned;
    // Reads nothing: it only notes the books it is asked to scan.
    mutable ReminderScanner scanner;
};
