#pragma once
#include <QMap>
#include <QString>
#include <QWidget>

class Ui_ctrlLink;

// The read-only display of a link field: its own text in a drop-down list that also offers the records
// whose key text holds it; choosing one asks the workspace to go there.
class ctrlLink : public QWidget
{
    Q_OBJECT
public:
    // links: display text of each offered record to its id; one text may stand for several records.
    ctrlLink(QWidget* parent, QString title, QMultiMap<QString, int> links);
    ~ctrlLink() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void GotoRecord(int recId);

public slots:
    void boxLinksActivated();

private:
    void insertTitleRow();

    Ui_ctrlLink* ui;
    QString title;
};
