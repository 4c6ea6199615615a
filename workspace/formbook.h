#pragma once
#include "bookstore/bookarchive.h"
#include "bookstore/enums.h"
#include "shell/mainwindowparts.h"
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QStringList>
#include <functional>

class MainWindow;
class WindowServices;
class QKeyEvent;
class QMenu;
class QTableWidget;
class QWidget;
class Ui_formBook;
class smartTree;
class smartFrame;
class ctrlFilter;
class ctrlBookmarks;
class ctrlFilebox;
class editRecordDlg;
class omField;

// The page of one open book: the record tree with its toolboxes and the filter and bookmark tabs on the left,
// the selected record's fields and attached files on the right. It is the one road between the book's
// widgets and the main window: every request leaves through RequestData, every answer comes back through
// response, which hands it by its code to the widget that waits for it.
//
// The current record is the base's currentRecordId (-1 for none), which the window reads too.
class formBook : public BookFormPage
{
    Q_OBJECT
public:
    formBook(MainWindow* parent, QString bookName, int passwordProtected, int recId, int openEdit);
    ~formBook() override;

    // Asks for the tree.
    void loadBook() override;
    // Every book answer, by its code.
    void response(const BookAnswer& answer) override;
    void response(int code, QByteArray data) override;
    // Covers the detail tabs and asks for the current record's fields.
    void reloadRecord() override;
    bool gotoRecord(int recId) override;
    void applyIconSizes() override;
    void closeThumbnailDb() override;
    void bookClosed() override;
    void takeInChangedCopies() override;
    void updateFilesTabTitle() override;
    QString takeLostRequests(const QList<LostRequest>& lost, bool isShownAgain) override;
    // The key texts of the book's records, which the record editor's link fields complete.
    QStringList recordKeyTexts() const;
    // The record template toolbox rebuilt from the four template lists; the book's templates asked for.
    void fillToolbox();
    void loadTemplates();

    QString bookName;
    QStringList templateJsons;
    QStringList templateTooltips;
    QList<QIcon> templateIcons;
    QList<int> templateSeqs;
    Ui_formBook* ui;
    MainWindow* mainWindow;
    // Messages, the overlay, the pop-up notice, the settings and the folders of the window.
    WindowServices& services;
    smartTree* tree = nullptr;
    smartFrame* fieldFrame = nullptr;
    bool hintPending = false;
    ctrlFilter* filter = nullptr;
    ctrlBookmarks* bookmarks = nullptr;
    ctrlFilebox* filebox = nullptr;
    QWidget* cover = nullptr;
    editRecordDlg* editDialog = nullptr;
    QMenu* toolboxMenu = nullptr;
    QHash<QString, QString> pendingProps;
    int pendingSeq = -1;
    int pendingType = -1;
    QPoint recordPressPos;
    QPoint fieldPressPos;
    QPoint importPressPos;
    bool openEdit;
    int gotoRecId = -1;

    // The go-to of a link field waits this long, so that the click that asked for it ends first.
    static constexpr int gotoDelayMs = 10;
    static constexpr int detailHintDelayMs = 500;
    static constexpr int hintMs = 10000;

public slots:
    void gotoRecordDelayed(int recId);
    void gotoRecordTimeout();
    void fieldDblClicked(int fieldSeq, int selStart, int selEnd);
    void tabTreeClicked(int idx);
    void createItem(int parentId, int prevSeq, QString recTemplateJson);
    void moveItem(int id, int parentId, int prevSeq);
    void treeSelectionChanged();
    void enableControlButtons(bool enable);
    void treeDoubleClicked();
    void filterListSelectionChanged(int recId);
    void bookmarkSelectionChanged(int recId);
    void removeBookmark(int recId);
    void editRecordClicked(int rid, int fieldSeq, int selStart, int selEnd);
    void editRecordClicked(int rid, int fieldSeq, int selStart);
    void editRecordClicked(int rid, int fieldSeq);
    void editRecordClicked(int rid);
    void editRecordClicked();
    void openRecordClicked();
    void deleteRecord(int recId);
    void hideRestoreRecord();
    void openRecordProperties();
    void bookmarkClicked(bool checked);
    void addField(int recId, Enums::FieldType type, int prevSeq, QString fieldTypesStr, QString value);
    // `layout` is that of the fields the user saw (smartFrame::fieldsLayout): the book then refuses the request
    // in words once another user has changed them. Empty sends none, as older clients do.
    void deleteField(int recId, Enums::FieldType type, int seq, QString layout = QString());
    // The pane's Delete of a field: sent once the pane shows the places the book has.
    void askToDeleteField(int recId, Enums::FieldType type, int seq, QString layout);
    void openFieldProperties(int recId, int seq, omField* f);
    void setFieldProp(int recId, Enums::FieldType type, int seq, QHash<QString, QString> hashProp);
    void setFieldProp(
        int recId, Enums::FieldType type, int seq, QHash<QString, QString> hashProp, const QString& layout);
    void saveSuccess(int recId, QString keyValue, bool eventsChanged);
    void showDetailHintTimeout();
    // Branches in and out of archives (the tree's ExportBranch and ImportIntoTree).
    void exportBranchClicked(int recId, QString name);
    void exportBranch(projectInfo info);
    void importIntoTree(int parentId, int prevSeq);
    void importBranch(QString archivePath, int parentId, int prevSeq);
    void importBranchReally(projectInfo info);
    void importBranchCancel();
    void toolboxContextMenu(QPoint pos);
    void saveAsTemplate();
    void deleteTemplateClicked();

protected:
    // Starts the drags of the three tool tables.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    // Return or Space on a tool table does what its row's drop onto the current record does.
    bool isToolTable(const QObject* object) const;
    static bool isToolKey(const QKeyEvent* key);
    bool useToolRow(QTableWidget* table);
    void restoreSplitters();
    void saveSplitters();
    void coverDetail();
    void showListedRecord(int recId);
    // The record the field frame shows, which the record requests name.
    int frameRecordId() const;
    // The auto-close countdown of a protected book waits while a record dialog is open.
    void runRecordDialog(const std::function<void()>& show);
    void treeAnswer(const BookAnswer& answer);
    void recordAnswer(const BookAnswer& answer);
    // Empties the pane and the Files tab: no record is shown.
    void clearPane();
    void onHideRestoreResult(const BookAnswer& answer);
    void onDeleteResult(const BookAnswer& answer);
    void bookmarkAnswer(const BookAnswer& answer);
    void fieldPropAnswer(const BookAnswer& answer);
    // A field request the book refused in words: the user is told, and the pane reads the record again (the
    // tree too, unless another user's change of the record's fields was the reason).
    // `notDone` says what was not done, `notDoneChanged` the same when another user changed the record's fields.
    void fieldRefused(const BookAnswer& answer, const QString& notDone, const QString& notDoneChanged);
    // A new record's answer that names no record is no record added.
    static bool isRefusedAdd(const BookAnswer& answer);
    // What was not done, with the book's own words after it (BookRefusal), told once the answer is handled.
    QString refusalText(const QString& notDone, const BookAnswer& answer) const;
    void tellRefusal(const QString& text);
    void showEmptyBookHint();
    // Branch export and import need the book's database in this process; says so when it is not here.
    bool isBranchArchiveAllowed();
    // The open book's own folder; empty when it is gone.
    QString bookFolderPath() const;
    void templatesAnswer(const BookAnswer& answer);
    void releaseHeldRecord();
    // The record a drop placed a record under, asked about when the book refuses the drop.
    void noteDropTarget(int parentId);
    void checkDropTarget(const BookAnswer& answer);
    // Whether a deleted field may have taken the last of its type out of the book: the record answer after
    // the deletion shows none of the types asked about.
    bool isFilterTypeGone(const QList<int>& shownTypes);

    // This book's own settings file, fixed when the form is made: the form may outlive the window's notion
    // of the current book, and even the window itself, while it saves its splitter.
    QString bookSettingsPath;
    // A record request held back while the tree loads or loses rows: the handler of the answer sends the one
    // request for the record that ends up selected, last, so that only one request is ever on its way.
    bool isHoldingRecordRequest = false;
    bool isRecordHeldBack = false;
    // Runs `step`, which may let the window go on (the overlay of a request); whether this form is still the open
    // book's afterwards: the window may have deleted it meanwhile, closed its book, or let it go for another.
    bool isKeptAfter(const std::function<void()>& step);
    bool isTreeLoaded = false;
    bool isRecordAwaited = false;
    // Fields added or deleted whose answers are still on their way: the pane is read again after each.
    int fieldChangesAwaited = 0;
    // The record is to be saved as a template once the pane has read it again.
    bool isTemplateSaveAwaited = false;
    // A request that names a field by its place and type, with the header the user saw there and the layout of
    // the pane he saw; `send` sends it with the layout to name.
    struct HeldFieldRequest
    {
        int recId;
        int type;
        int seq;
        QString name;
        QString layout;
        std::function<void(const QString& layout)> send;
        Enums::RCode code = Enums::RC_DeleteField;
    };
    QList<HeldFieldRequest> heldFieldRequests;
    QString layoutToName(const HeldFieldRequest& request) const;
    void sendFieldRequest(const HeldFieldRequest& request);
    void sendHeldFieldRequests();
    // What waited for the pane to show the record as the book has it: a template to save, field requests held,
    // the editor.
    void takeUpAwaitedWork();
    // A request whose answer will not come is awaited no more.
    void forgetLostRequest(const LostRequest& request);
    // The change of the book a request carries, in words that name its record; its record's key text.
    QString changeOf(int code, const QByteArray& data) const;
    QString recordNamed(int recId) const;
    // The types of deleted fields that show a filter row, until the record answer after their deletion.
    QList<int> deletedRowTypes;
    // The templates asked for after a tree answer; their answer sends the record request held back meanwhile.
    bool isTemplatesAwaited = false;
    // The parent of the last drop (-1 once it was answered), its key text, and whether the tree asked for after
    // the book refused it is to tell whether that record is still there.
    int dropTarget = -1;
    QString dropTargetText;
    bool isDropTargetChecked = false;
    // What the user is told of the book's refusal of the last request that changes the tree (a move, a new, hidden
    // or deleted record), once the book's own tree is shown.
    QString reloadRefusal;
};
