#pragma once
#include "bookstore/enums.h"
#include "fields/ctrlstring.h"
#include "shell/textfunc.h"
#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>

class BookAnswer;
class MainWindow;
class WindowServices;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTextBrowser;
class QUrl;
class QVBoxLayout;
class dropIndicator;
class formBook;
class omField;

// The record pane of an open book: the selected record as a column of read-only rows, the key row first
// and then one row per field, each a header label and a display chosen by the field type. It edits nothing
// and never touches the book: the form hands it the record answer, and it reports the user's wishes (new,
// deleted and inspected fields, go-to of a link, a double-click into a text) by its signals.
//
// The widgets of a row are named after their class, the field type and the field sequence, joined by
// "__" ("QFrame__3__2"); code that finds the field behind a widget reads those names.
class smartFrame : public QFrame
{
    Q_OBJECT
public:
    smartFrame(formBook* parent, MainWindow* mainWindow, QString bookName);
    ~smartFrame() override;

    void setRecord(int recId, QString keyText, QString keyHeader, QString keyColor, bool refresh);
    void loadRecord(QString answer);
    void clear(bool addStretch);
    bool setKeyText(QString text);
    bool applyKeyFieldProps(QHash<QString, QString> props);
    void addFieldAnswer(const BookAnswer& answer);
    void addFieldAnswer(QString answer);
    // A field of the named type (its translated name, as the field-type toolbox shows it) placed after the
    // record's last row, as a drop there places it: the keyboard's road to a new field. False when nothing
    // was placed (no record shown, or no such type).
    bool addFieldAfterLast(const QString& typeName);

    // The records a link field offers for its text (key text to id); the form hands over the tree's search.
    using LinkTargetSource = std::function<QMultiMap<QString, int>(const QString& text)>;
    void setLinkTargetSource(LinkTargetSource source);

    // While a hold lasts (a menu, a question or a dialog that works on the pane's field objects or widgets
    // is open), rows and field objects that a new answer replaces are kept aside and deleted only when the
    // last hold ends, so that nothing still in use goes away under it.
    class fieldHold
    {
    public:
        explicit fieldHold(smartFrame* frame);
        ~fieldHold();
        fieldHold(const fieldHold&) = delete;
        fieldHold& operator=(const fieldHold&) = delete;

    private:
        QPointer<smartFrame> frame;
    };

    // The field shown at that place with that type; null for none.
    omField* fieldAt(int seq, int type) const;
    // The three parts of a row widget's name: class, field type, field sequence; empty when the name has
    // another number of parts.
    static QStringList nameParts(const QString& objectName);
    // The HTML of a Text field's value with its web addresses made links.
    static QString linkify(QString value);
    // What the pane shows of a Text field's value, as HTML: the value linked, or for a value longer than
    // textShownChars its beginning and a line saying that the record editor shows all of it.
    static QString shownText(const QString& value);
    // The shown text of a stored date-and-time value ("yyyyMMdd HHmm", "yyyyMMdd" or "HHmm").
    static QString dateTimeText(const QString& value);

    QString bookName;
    QMap<int, omField*> fields;
    // The further fields of a place that `fields` holds one of, as an older host's concurrent new fields left
    // them, each with its place, in the order shown; owned with the placeholder rows.
    QList<QPair<int, omField*>> samePlaceFields;
    // The layout of the fields shown (RecordLayout), which a save of them carries.
    QString fieldsLayout;
    int recId = -1;
    QString keyHeader;
    QString keyText;
    QString keyColor;
    formBook* book;
    // The clock that dates a dropped date-and-time field; tests set it.
    std::function<QDateTime()> now = &QDateTime::currentDateTime;

    static constexpr char rowNameSeparator[] = "__";
    // A Text browser's viewport is named this, "_" and the field sequence.
    static constexpr char viewportPrefix[] = "QTextBrowserViewPort";
    static constexpr int numberMaximumWidth = 120;
    static constexpr int textDoubleClickDelayMs = 10;
    // The longest part of a Text field the pane lays out. The display makes the whole text one paragraph
    // (line breaks are "<br/>"), which Qt lays out in one piece at every change of width: for a text of some
    // megabytes at the width of a narrow pane that took minutes and hundreds of megabytes. The record editor
    // edits the whole text.
    static constexpr int textShownChars = 100000;
    // The pane shows a record's first fields only, and a line saying how many more the record editor shows: each
    // row is a set of widgets, and a record of thousands would hold the window.
    static constexpr int shownFieldRows = 100;

signals:
    void NewField(int recId, Enums::FieldType type, int prevSeq, QString fieldTypesStr, QString value);
    // `layout` is that of the fields the user saw as he asked (fieldsLayout).
    void DeleteField(int recId, Enums::FieldType type, int seq, QString layout);
    void OpenFieldProp(int recId, int seq, omField* f);
    void SetFieldProp(int recId, Enums::FieldType type, int seq, QHash<QString, QString> propValues);
    void GotoRecord(int recId);
    void FieldDblClicked(int seq, int selStart, int selEnd);

public slots:
    void fieldContextMenu(QPoint pos);
    void openFieldProperties();
    void fieldSelectAll();
    void fieldCopyContents();
    void deleteFieldClicked();
    void fieldDoubleClickedTimeout();
    void textLinkClicked(const QUrl& url);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildKeyRow();
    void buildMenu();
    void updateKeyRow();
    void updateHeaderWidths();
    QFrame* createFieldRow(omField* f, int seq);
    QWidget* createFieldWidget(omField* f, int seq);
    QTextBrowser* createTextBrowser(omField* f, int seq);
    QFrame* createEventWidget(omField* f, int seq);
    // The record's own attached files, the only pictures its texts may show.
    QString recordFilesFolder() const;
    QMultiMap<QString, int> linkTargets(const QString& value) const;
    // The place in the book of the field of row i of fieldWidgets once the fields added before it are in.
    int placeInBook(int i) const;
    // A placeholder row of the named type after row i of fieldWidgets, and NewField for it.
    bool placeNewField(int i, const QString& name);
    void computeDropZones();
    dropIndicator* indicatorAt(int x, int y) const;
    void switchIndicatorsOff();
    bool layoutEndsWithStretch() const;
    bool isOwnToolboxDrag(const QDropEvent* event) const;
    void retire(QObject* object);
    void endHold();

    MainWindow* mainWindow;
    // The window's messages, overlay, settings and folders; null without a window.
    WindowServices* services;
    QVBoxLayout* mainLayout = nullptr;
    QList<dropIndicator*> indicators;
    dropIndicator* firstIndicator = nullptr;
    dropIndicator* activeIndicator = nullptr;
    QMenu* menu = nullptr;
    QAction* actCopy = nullptr;
    QAction* actDelete = nullptr;
    QPointer<QWidget> menuSource;
    QPointer<QWidget> menuWidget;
    int actType = -1;
    int actSeq = -1;
    bool ctrlDown = false;
    QList<int> fieldTypes;
    QList<QWidget*> fieldWidgets;
    QList<QPair<int, int>> dropZones;
    QFrame* keyFrame = nullptr;
    QLabel* keyLabel = nullptr;
    QLineEdit* keyEdit = nullptr;
    int zoneUnit = 0;
    QHash<int, QWidget*> valueWidgets;
    QHash<int, QLabel*> headerLabels;
    int dateTimeWidth = 0;
    int rowHeight = 0;
    TextFunc textFunc;

    gotoHosts hosts;
    LinkTargetSource linkTargetSource;
    // The field objects of rows that `fields` does not hold: placeholder rows made by drops, which belong to no
    // sequence, and fields shown below another field of their place.
    QList<omField*> placeholderFields;
    int holdDepth = 0;
    QList<QPointer<QObject>> retired;
};
