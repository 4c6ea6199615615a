#pragma once
#include "bookstore/enums.h"
#include "shell/sizesavingdialog.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Ui {
class editRecordDlg;
}
class BookAnswer;
class formBook;
class omField;
class QStringListModel;

// The record editor: one row per field of a record, each with the editor of its type; the fields the user
// changed are saved with one request. The book form creates it once and reuses it for every edit.
class editRecordDlg : public sizeSavingDialog
{
    Q_OBJECT
public:
    editRecordDlg(formBook* parent, QString iniPath, QString bookName);
    ~editRecordDlg() override;

    // Removes the rows of the record edited before.
    void clearEditors();
    // Builds the rows of a record. fieldSeq is the field the user came from (-1 for none), selStart and selEnd
    // a selection inside it (-1 for none). `samePlace` holds the further fields of a place `fields` has one of,
    // as the pane shows them, each below the first of its place. The fields are read here only and stay the
    // caller's.
    void openRecord(int recId, QMap<int, omField*> fields, int fieldSeq, int selStart, int selEnd,
        const QList<QPair<int, omField*>>& samePlace = {});
    // The layout of the fields the user sees (RecordLayout), which the save carries so that the book refuses it
    // once another user has changed the record's fields; empty sends none.
    void setFieldsLayout(const QString& layout) { fieldsLayout = layout; }
    // The book's answer to the save request.
    void onSaveResult(const BookAnswer& answer);
    // Whether the book refused the last save of this record (it may be gone from the book, which the tree
    // would still show).
    bool isSaveRefused() const { return isRefused; }
    void onSaveResult(QString answer);
    // The value text of one editor, chosen by its class.
    QString fieldValue(QWidget* editor);
    // The value as a save sends it: a link's without the white space at its ends.
    QString sentValue(int type, QWidget* editor);
    // The field's value as the book holds it, in the form a save sends.
    static QString storedValue(const omField* field);
    QWidget* buildEditors(omField* field, int seq, int fieldSeq, int selStart, int selEnd);

    // The widget that shows the refusal mark of an editor's value.
    static QWidget* valueBox(QWidget* editor);
    // Whether a value holds the separators of the record text, which would cut it when the record is read.
    static bool holdsRecordSeparators(const QString& value);

    // The wait before the focus moves into the dialog, so that it acts once the dialog is shown.
    static constexpr int focusDelayMs = 100;

signals:
    void RequestData(Enums::RCode code, QByteArray data);
    void SaveSuccess(int recId, QString keyValue, bool eventsChanged);

public slots:
    void keyTextEdited(QString text);
    void saveClicked();

private slots:
    void refusedTextEdited();

private:
    // The key texts of the book's records, which the link editors complete.
    QStringList linkTexts() const;
    void updateMark(QWidget* box, const QString& text);
    // A warning over the editor, which stays open.
    void tell(const QString& text);

    QString bookName;
    Ui::editRecordDlg* ui;
    // One row of a field: its place and type, which a save names it by, its editor, and its value as the book
    // held it when the record was loaded (a save sends only the fields whose value differs).
    struct Row
    {
        int seq;
        int type;
        QWidget* editor;
        QString original;
    };
    // In the order shown; two fields may share a place.
    QVector<Row> rows;
    QWidget* keyEditor = nullptr;
    QString keyValue;
    int recId = -1;
    bool eventsChanged = false;
    bool isRefused = false;
    QString fieldsLayout;
    formBook* form;
    // The value boxes marked for holding the record separators, until their text no longer does.
    QSet<QWidget*> refusedBoxes;
    // The key texts the link editors of the record complete, made once for all of them.
    QStringListModel* linkTextModel = nullptr;
};
