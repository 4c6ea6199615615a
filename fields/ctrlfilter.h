#pragma once
#include "bookstore/enums.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

class BookAnswer;
class MainWindow;
class WindowServices;
class FilterHitsModel;
class QDateEdit;
class QModelIndex;
class filterTagsList;
namespace Ui {
class ctrlFilter;
}

// The Filter tab of an open book: a text, a set of tags and a date criterion go to the book as one filter
// request, and the hits come back as a one-column list. The panel never reads the book; the book form
// relays its requests and hands it the answers.
class ctrlFilter : public QWidget
{
    Q_OBJECT
public:
    // The tag picker becomes a child of `parent` (the book form), so it lives as long as the form.
    ctrlFilter(QWidget* parent, MainWindow* mainWindow);
    ~ctrlFilter() override;

    // The field types present in the book as its tree answer lists them (decimal texts): date-time fields
    // show the date row, tag fields the tags row. A row whose type the book no longer has goes, with its
    // criterion.
    void setFilterTypes(const QStringList& types);
    // Field types the book has gained since (a record shows such a field): their rows show at once.
    void addFilterTypes(const QList<int>& types);
    // Whether fields of this type show a criterion row while the book holds one.
    static bool hasRowFor(int type);
    // The filter answer: the hits in the answer's order; an answer without hits empties the list.
    void setResults(const BookAnswer& answer);
    void setResults(const QString& answer);
    // The tags answer, for the picker.
    void setTags(const BookAnswer& answer);
    void setTags(const QString& answer);
    void adjustSizes(int toolButtonStyle, int iconWidth, int iconHeight);
    // A record was saved with a new key text: its hits show it.
    void renameRecord(int recId, const QString& keyText);
    // The record of the current hit, -1 when there is none.
    int selectedRecordId() const;

    // The tag names of a tags criterion text: what follows a first ":", split at ",", each part trimmed.
    static QStringList parseTags(const QString& text);

    filterTagsList* tagsPicker() const { return tagsList; }

    static constexpr int focusDelayMs = 100;

signals:
    void RequestData(Enums::RCode code, QByteArray data);
    void SelectedFilterResultChanged(int rid);
    void FilterResultDoubleClicked(int rid);

public slots:
    void boxDateTypeChanged();
    void setCheckedTags(QStringList list);
    void openTagsList();
    void btnApplyClicked();
    void btnClearClicked();
    void listResultsSelectionChanged();
    void listResultsDoubleClicked(const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the filter does with an event of a date box or of its text; true when it takes the event.
    bool dateBoxEvent(QDateEdit* edit, QObject* watched, QEvent* event);
    void fitMonths();
    void showDateRow(bool isShown);
    void showTagsRow(bool isShown);

    Ui::ctrlFilter* ui;
    MainWindow* mainWindow;
    // The window's messages, overlay, settings and folders; null without a window.
    WindowServices* services;
    filterTagsList* tagsList;
    // The hits the list shows.
    FilterHitsModel* hitsModel;
    bool selectionMuted = false;
    // The date box whose last key was a digit, if any.
    QDateEdit* digitTypedInto = nullptr;
};
