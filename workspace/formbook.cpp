#include "formbook.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookformat.h"
#include "bookstore/omfield.h"
#include "bookstore/recordlayout.h"
#include "bookstore/textlog.h"
#include "bookstore/treerows.h"
#include "editrecorddlg.h"
#include "fields/ctrlbookmarks.h"
#include "fields/ctrlfilebox.h"
#include "fields/ctrlfilter.h"
#include "modalfieldprop.h"
#include "modalrecordprop.h"
#include "recordtreemodel.h"
#include "recordviewer.h"
#include "shell/bookrefusal.h"
#include "shell/formloop.h"
#include "shell/mainwindow.h"
#include "shell/stylesheets.h"
#include "shell/survives.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "smartframe.h"
#include "smarttree.h"
#include "storage/textlookup.h"
#include "ui_formbook.h"
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <utility>

namespace {
const char formSplitterGroup[] = "Splitters";

// Puts the Tab stops inside each of panels after from, in their own order, one panel after the other, and
// returns the last. Moving a panel alone leaves its children where they were in the chain; the parts of a spin
// box or combo box go with it.
QWidget* formChainTabStops(QWidget* from, std::initializer_list<QWidget*> panels)
{
    QWidget* last = from;
    for (QWidget* panel : panels) {
        QList<QWidget*> stops;
        if (panel->focusPolicy() != Qt::NoFocus)
            stops << panel;
        // Qt leaves a widget without focus where it is in the chain.
        for (QWidget* widget = panel->nextInFocusChain(); widget != panel; widget = widget->nextInFocusChain()) {
            if (!panel->isAncestorOf(widget) || widget->focusPolicy() == Qt::NoFocus)
                continue;
            bool isPart = false;
            for (QWidget* up = widget->parentWidget(); up != panel && !isPart; up = up->parentWidget())
                isPart = up->focusProxy() || qobject_cast<QAbstractSpinBox*>(up) || qobject_cast<QComboBox*>(up);
            if (!isPart && !stops.contains(widget))
                stops << widget;
        }
        for (QWidget* stop : qAsConst(stops)) {
            QWidget::setTabOrder(last, stop);
            last = stop;
        }
    }
    return last;
}
const QString formImportIcon = QStringLiteral(":/ctrl/img/ctrl/data_import.png");
const QString formJoinSeparator = QStringLiteral("||;");
const QString formEventDateFormat = QLatin1String(BookFormat::eventDateFormat);
constexpr int formFailedDeletion = -1;
constexpr int formHintMargin = 12;
constexpr int formTreeShare = 3;

QByteArray formCompact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray formJoined(std::initializer_list<int> numbers)
{
    QStringList parts;
    for (const int number : numbers)
        parts << QString::number(number);
    return parts.join(formJoinSeparator).toUtf8();
}
} // namespace

formBook::formBook(MainWindow* parent, QString bookName, int passwordProtected, int recId, int openEdit)
    : BookFormPage(parent)
    , bookName(bookName)
    , ui(new Ui_formBook)
    , mainWindow(parent)
    , services(parent->services(this))
    , openEdit(openEdit != 0)
{
    ui->setupUi(this);
    retranslate();

    // A folder that is gone gets no settings file: writing one would bring the folder back as a book.
    const QDir folder = services.bookDir(bookName, false);
    if (folder.exists())
        bookSettingsPath = folder.filePath(BookFolder::settingsFile);
    restoreSplitters();

    currentRecordId = recId;
    this->passwordProtected = passwordProtected != 0 ? 1 : 0;
    ui->tbl_FieldToolbox->setEnabled(false);

    tree = new smartTree(mainWindow, this);
    connect(tree, &smartTree::itemSelectionChanged, this, &formBook::treeSelectionChanged);
    connect(tree, &QAbstractItemView::doubleClicked, this, &formBook::treeDoubleClicked);
    connect(tree, &smartTree::NewItem, this, &formBook::createItem);
    connect(tree, &smartTree::MoveItem, this, &formBook::moveItem);
    connect(tree, &smartTree::DeleteRecord, this, &formBook::deleteRecord);
    connect(tree, &smartTree::HideRestoreRecord, this, &formBook::hideRestoreRecord);
    connect(tree, &smartTree::EditRecord, this, qOverload<>(&formBook::editRecordClicked));
    connect(tree, &smartTree::OpenRecordProperties, this, &formBook::openRecordProperties);
    connect(tree, &smartTree::SaveAsTemplate, this, &formBook::saveAsTemplate);
    connect(tree, &smartTree::ExportBranch, this, &formBook::exportBranchClicked);
    connect(tree, &smartTree::ImportIntoTree, this, &formBook::importIntoTree);
    ui->layoutTree->addWidget(tree);

    fieldFrame = new smartFrame(this, mainWindow, bookName);
    connect(fieldFrame, &smartFrame::NewField, this, &formBook::addField);
    connect(fieldFrame, &smartFrame::DeleteField, this, &formBook::askToDeleteField);
    connect(fieldFrame, &smartFrame::OpenFieldProp, this, &formBook::openFieldProperties);
    connect(fieldFrame, &smartFrame::GotoRecord, this, &formBook::gotoRecordDelayed);
    connect(fieldFrame, &smartFrame::FieldDblClicked, this, &formBook::fieldDblClicked);
    fieldFrame->setLinkTargetSource(
        [this](const QString& text) { return tree->recordModel()->recordsWhoseKeyContains(text); });
    ui->detailLayout->addWidget(fieldFrame, 1);

    filebox = new ctrlFilebox(this, mainWindow, bookName, this->passwordProtected != 0);
    connect(filebox, &ctrlFilebox::RequestData, this, &BookFormPage::RequestData);
    ui->layout_Files->addWidget(filebox);

    filter = new ctrlFilter(this, mainWindow);
    connect(filter, &ctrlFilter::RequestData, this, &BookFormPage::RequestData);
    connect(filter, &ctrlFilter::SelectedFilterResultChanged, this, &formBook::filterListSelectionChanged);
    connect(filter, &ctrlFilter::FilterResultDoubleClicked, this, qOverload<int>(&formBook::editRecordClicked));
    ui->filterLayout->addWidget(filter);

    bookmarks = new ctrlBookmarks(this, mainWindow);
    connect(bookmarks, &ctrlBookmarks::SelectedBookmarkChanged, this, &formBook::bookmarkSelectionChanged);
    connect(bookmarks, &ctrlBookmarks::BookmarkDoubleClicked, this, qOverload<int>(&formBook::editRecordClicked));
    connect(bookmarks, &ctrlBookmarks::RemoveBookmark, this, &formBook::removeBookmark);
    ui->bookmarksLayout->addWidget(bookmarks);

    ui->tabs_TreeFilter->setCurrentIndex(0);
    ui->tabs_Detail->setCurrentIndex(0);

    cover = new QWidget(this);
    cover->setStyleSheet(styleTranslucentBackground(services.settings().theme));
    cover->hide();

    fillToolbox();
    ui->tbl_RecordImport->setRowCount(1);
    auto* import = new QTableWidgetItem(QIcon(formImportIcon), QString());
    import->setData(Qt::AccessibleTextRole, TextLookup::tr(QStringLiteral("Import")));
    ui->tbl_RecordImport->setItem(0, 0, import);

    // The record properties dialog stays reachable from the tree's context menu; the viewer from nowhere.
    ui->btn_Properties->hide();
    ui->btn_Open->hide();

    connect(ui->btn_Edit, &QAbstractButton::clicked, this, qOverload<>(&formBook::editRecordClicked));
    connect(ui->btn_Open, &QAbstractButton::clicked, this, &formBook::openRecordClicked);
    connect(ui->btn_Properties, &QAbstractButton::clicked, this, &formBook::openRecordProperties);
    connect(ui->btn_Bookmark, &QAbstractButton::clicked, this, &formBook::bookmarkClicked);
    connect(ui->tabs_TreeFilter, &QTabWidget::tabBarClicked, this, &formBook::tabTreeClicked);
    for (QTableWidget* table : { ui->tbl_RecordToolbox, ui->tbl_RecordImport, ui->tbl_FieldToolbox }) {
        table->viewport()->installEventFilter(this);
        table->installEventFilter(this);
    }
    connect(ui->tbl_RecordToolbox, &QWidget::customContextMenuRequested, this, &formBook::toolboxContextMenu);
    toolboxMenu = new QMenu(this);
    QAction* deleteTemplate = toolboxMenu->addAction(TextLookup::tr(QStringLiteral("Delete template")));
    connect(deleteTemplate, &QAction::triggered, this, &formBook::deleteTemplateClicked);

    tree->setAccessibleName(TextLookup::tr(QStringLiteral("Records")));
    // Tab follows the screen, the pane on the left first: the tree and the panels of the other two tabs come
    // after the form's own widgets otherwise.
    QWidget::setTabOrder(ui->tbl_RecordImport, tree);
    QWidget::setTabOrder(formChainTabStops(tree, { filter, bookmarks }), ui->tabs_Detail);
    QWidget::setTabOrder(ui->tbl_FieldToolbox, filebox);

    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    applyIconSizes();
}

formBook::~formBook()
{
    saveSplitters();
    // The tree's last selection changes must not reach a form that is going.
    for (QObject* part : QList<QObject*> { tree, fieldFrame, filter, bookmarks })
        disconnect(part, nullptr, this, nullptr);
    delete tree;
    delete fieldFrame;
    delete filter;
    delete bookmarks;
    delete ui;
}

void formBook::retranslate()
{
    for (QTabWidget* tabs : { ui->tabs_TreeFilter, ui->tabs_Detail }) {
        for (int i = 0; i < tabs->count(); ++i)
            tabs->setTabText(i, TextLookup::tr(tabs->tabText(i)));
    }
    for (QToolButton* button : { ui->btn_Edit, ui->btn_Open, ui->btn_Bookmark, ui->btn_Properties })
        button->setText(TextLookup::tr(button->text()));
    for (int row = 0; row < ui->tbl_FieldToolbox->rowCount(); ++row) {
        QTableWidgetItem* item = ui->tbl_FieldToolbox->item(row, 0);
        item->setText(TextLookup::tr(item->text()));
        item->setToolTip(item->text());
    }
    ui->tbl_RecordToolbox->setAccessibleName(TextLookup::tr(QStringLiteral("Record templates")));
    ui->tbl_RecordImport->setAccessibleName(TextLookup::tr(QStringLiteral("Import")));
    ui->tbl_FieldToolbox->setAccessibleName(TextLookup::tr(QStringLiteral("Field types")));
}

// ---- splitter ----

void formBook::restoreSplitters()
{
    // Until the user places it, the tree gets a third of the width: its record texts are not cut short.
    const int width = ui->splitterVer->width();
    ui->splitterVer->setSizes({ width / formTreeShare, width - width / formTreeShare });
    if (bookSettingsPath.isEmpty() || !QFileInfo::exists(bookSettingsPath))
        return;
    QSettings ini(bookSettingsPath, QSettings::IniFormat);
    ini.beginGroup(QLatin1String(formSplitterGroup));
    const QByteArray state = ini.value(ui->splitterVer->objectName()).toByteArray();
    if (!state.isEmpty())
        ui->splitterVer->restoreState(state);
}

// Reads nothing of the main window: the form also goes when the window itself is being destroyed.
void formBook::saveSplitters()
{
    // A book folder removed while the form was open is not brought back by a settings file.
    if (bookSettingsPath.isEmpty() || !QFileInfo(bookSettingsPath).dir().exists())
        return;
    QSettings ini(bookSettingsPath, QSettings::IniFormat);
    ini.beginGroup(QLatin1String(formSplitterGroup));
    ini.setValue(ui->splitterVer->objectName(), ui->splitterVer->saveState());
}

// ---- operations of the window ----

void formBook::loadBook()
{
    // The tree and the record are read afresh: a field change whose answer never comes (a connection restored
    // after it was lost) holds nothing back from then on.
    fieldChangesAwaited = 0;
    emit RequestData(Enums::RC_GetTree, QVariant(services.settings().showHidden).toString().toUtf8());
}

bool formBook::gotoRecord(int recId)
{
    return tree->gotoRecord(recId);
}

void formBook::applyIconSizes()
{
    usefulFunctions::scaleButtonIcons(services.settings().toolButtonStyle, services.settings().iconSize,
        { ui->btn_Bookmark, ui->btn_Properties, ui->btn_Edit, ui->btn_Open });
    filter->adjustSizes(services.settings().toolButtonStyle, services.settings().iconSize.width(),
        services.settings().iconSize.height());
}

void formBook::closeThumbnailDb()
{
    filebox->closeThumbnailDb();
}

void formBook::bookClosed()
{
    filebox->endAdditions();
    filebox->removeWorkingCopies();
}

void formBook::takeInChangedCopies()
{
    filebox->takeInChangedCopies();
}

void formBook::updateFilesTabTitle()
{
    const int count = filebox->fileCount();
    QString title = TextLookup::tr(QStringLiteral("Files"));
    if (count != 0)
        title += QStringLiteral(" (%1)").arg(count);
    ui->tabs_Detail->setTabText(ui->tabs_Detail->indexOf(ui->tab_Files), title);
}

int formBook::frameRecordId() const
{
    return fieldFrame->recId;
}

void formBook::coverDetail()
{
    cover->setGeometry(QRect(ui->tabs_Detail->mapTo(this, QPoint(0, 0)), ui->tabs_Detail->size()));
    cover->show();
    cover->raise();
}

// ---- selection and navigation ----

void formBook::treeSelectionChanged()
{
    const QModelIndexList selected = tree->selectedRows();
    ui->tbl_FieldToolbox->setEnabled(!selected.isEmpty());
    services.hidePopup();
    if (hintPending) {
        hintPending = false;
        if (!ui->tbl_FieldToolbox->isHidden())
            QTimer::singleShot(detailHintDelayMs, this, &formBook::showDetailHintTimeout);
    }

    currentRecordId = -1;
    ui->labelIdDetail->clear();
    filebox->setRecordId(-1);
    QString keyText;
    if (!selected.isEmpty()) {
        int id = -1;
        if (!tree->readKey(selected.first(), &id, nullptr))
            return;
        currentRecordId = id;
        keyText = selected.first().data(Qt::EditRole).toString();
    }
    if (currentRecordId != -1)
        ui->labelIdDetail->setText(QStringLiteral("\u2014 %1 \u2014").arg(currentRecordId));
    filebox->setRecordId(currentRecordId);
    const recordInfo info = tree->recordInfoOf(currentRecordId);
    fieldFrame->setRecord(currentRecordId, keyText, info.name, info.color, false);
    enableControlButtons(currentRecordId != -1);
    ui->btn_Bookmark->setChecked(bookmarks->bookmarkIds.contains(currentRecordId));
    if (currentRecordId != -1) {
        if (isHoldingRecordRequest)
            isRecordHeldBack = true;
        else if (!isKeptAfter([this] { reloadRecord(); }))
            return;
    }
    if (passwordProtected)
        mainWindow->setAutoclose(true);
}

bool formBook::isKeptAfter(const std::function<void()>& step)
{
    return survives(this, step) && isBookHeld();
}

void formBook::enableControlButtons(bool enable)
{
    for (QToolButton* button : { ui->btn_Edit, ui->btn_Open, ui->btn_Properties, ui->btn_Bookmark })
        button->setEnabled(enable);
}

void formBook::treeDoubleClicked()
{
    editRecordClicked(-1, -1, -1, -1);
}

void formBook::fieldDblClicked(int fieldSeq, int selStart, int selEnd)
{
    editRecordClicked(currentRecordId, fieldSeq, selStart, selEnd);
}

void formBook::gotoRecordDelayed(int recId)
{
    gotoRecId = recId;
    QTimer::singleShot(gotoDelayMs, this, &formBook::gotoRecordTimeout);
}

void formBook::gotoRecordTimeout()
{
    tree->gotoRecord(gotoRecId);
}

// Called before the tab changes: the current tab is the one being left.
void formBook::tabTreeClicked(int idx)
{
    QTabWidget* tabs = ui->tabs_TreeFilter;
    const int from = tabs->currentIndex();
    const int treeTab = tabs->indexOf(ui->tab_Tree);
    const int filterTab = tabs->indexOf(ui->tab_Filter);
    const int bookmarksTab = tabs->indexOf(ui->tab_Bookmarks);
    // The record chosen in a list becomes the tree's; with none chosen the frame shows its record again.
    const auto backToTree = [this](int listRecord) {
        if (listRecord != -1)
            tree->gotoRecord(listRecord);
        else if (frameRecordId() != -1)
            reloadRecord();
    };
    if (idx == treeTab) {
        if (from == filterTab)
            backToTree(filter->selectedRecordId());
        else if (from == bookmarksTab)
            backToTree(bookmarks->selectedRecordId());
    } else if (idx == filterTab) {
        if (filter->selectedRecordId() == -1)
            fieldFrame->clear(false);
        else if (frameRecordId() != -1)
            reloadRecord();
    } else if (idx == bookmarksTab) {
        const int listed = bookmarks->selectedRecordId();
        bookmarks->selectRecord(listed != -1 ? listed : currentRecordId);
    }
}

void formBook::filterListSelectionChanged(int recId)
{
    if (recId == -1) {
        if (!isKeptAfter([this] { treeSelectionChanged(); }))
            return;
        ui->btn_Edit->setEnabled(false);
        fieldFrame->clear(true);
        return;
    }
    ui->btn_Edit->setEnabled(true);
    showListedRecord(recId);
}

void formBook::bookmarkSelectionChanged(int recId)
{
    if (recId == -1) {
        if (!isKeptAfter([this] { treeSelectionChanged(); }))
            return;
        fieldFrame->clear(true);
        return;
    }
    showListedRecord(recId);
}

// A list row chosen: its record becomes the tree's. When it is the tree's record already, the tree's selection
// does not change and tells no one, while the pane may have been cleared meanwhile (by the change of tab, or
// by a list that lost its chosen row): the record is then asked for again.
void formBook::showListedRecord(int recId)
{
    if (recId != currentRecordId || frameRecordId() != recId) {
        tree->gotoRecord(recId);
        return;
    }
    if (!isRecordAwaited && !fieldFrame->fields.contains(0))
        reloadRecord();
}

// ---- dialogs ----

void formBook::runRecordDialog(const std::function<void()>& show)
{
    if (passwordProtected)
        mainWindow->setAutoclose(false);
    // While the dialog is up the window may leave the book (another book opened from a reminder): it then closes
    // the dialog and lets this form go, to delete it once this code has returned.
    const FormLoop loop(this);
    show();
    if (loop.isKept() && passwordProtected)
        mainWindow->setAutoclose(true);
}

void formBook::editRecordClicked(int rid, int fieldSeq, int selStart, int selEnd)
{
    runRecordDialog([&] {
        if (rid != -1)
            currentRecordId = rid;
        // Until the record's answer is in, the pane still holds the fields of the record shown before, which
        // a save would write into this one: the editor opens when the answer arrives. A field added or deleted
        // whose answer is still on its way is followed by such an answer.
        if (isRecordAwaited || fieldChangesAwaited > 0) {
            openEdit = true;
            return;
        }
        if (!fieldFrame->fields.contains(0) || frameRecordId() != currentRecordId)
            return;
        if (!editDialog) {
            editDialog = new editRecordDlg(this, MainWindow::mainIniPath(), bookName);
            connect(editDialog, &editRecordDlg::RequestData, this, &BookFormPage::RequestData);
            connect(editDialog, &editRecordDlg::SaveSuccess, this, &formBook::saveSuccess);
        } else {
            editDialog->clearEditors();
        }
        // The editor reads the pane's field objects only while it builds its rows.
        editDialog->openRecord(
            currentRecordId, fieldFrame->fields, fieldSeq, selStart, selEnd, fieldFrame->samePlaceFields);
        editDialog->setFieldsLayout(fieldFrame->fieldsLayout);
        if (!isKeptAfter([this] { MainWindow::execDialog(editDialog); }))
            return;
        // Another user of the book may have deleted the record: only the book's own tree shows what is left.
        if (editDialog && editDialog->isSaveRefused())
            loadBook();
    });
}

void formBook::editRecordClicked(int rid, int fieldSeq, int selStart)
{
    editRecordClicked(rid, fieldSeq, selStart, -1);
}

void formBook::editRecordClicked(int rid, int fieldSeq)
{
    editRecordClicked(rid, fieldSeq, -1, -1);
}

void formBook::editRecordClicked(int rid)
{
    editRecordClicked(rid, -1, -1, -1);
}

void formBook::editRecordClicked()
{
    editRecordClicked(-1, -1, -1, -1);
}

void formBook::openRecordClicked()
{
    (new recordViewer(this))->show();
}

void formBook::openRecordProperties()
{
    runRecordDialog([this] { MainWindow::execDialog(new modalRecordProp(this)); });
}

void formBook::openFieldProperties(int recId, int seq, omField* f)
{
    runRecordDialog([&] {
        // The dialog deletes itself when it closes. Its request names the field by the place and type the pane
        // showed as it opened.
        auto* dialog = new modalFieldProp(this, recId, seq, f);
        const QString layout = fieldFrame->fieldsLayout;
        const QString name = f ? f->name : QString();
        connect(dialog, &modalFieldProp::SaveProp, this,
            [this, layout, name](int recId, Enums::FieldType type, int seq, QHash<QString, QString> hashProp) {
                sendFieldRequest({ recId, int(type), seq, name, layout,
                    [this, recId, type, seq, hashProp](
                        const QString& sent) { setFieldProp(recId, type, seq, hashProp, sent); },
                    Enums::RC_SetFieldProp });
            });
        MainWindow::execDialog(dialog);
    });
}

QStringList formBook::recordKeyTexts() const
{
    return tree ? tree->recordModel()->keyTexts() : QStringList();
}

void formBook::saveSuccess(int recId, QString keyValue, bool eventsChanged)
{
    tree->renameCurrent(recId, keyValue);
    filter->renameRecord(recId, keyValue);
    bookmarks->renameRecord(recId, keyValue);
    fieldFrame->setKeyText(keyValue);
    reloadRecord();
    if (eventsChanged)
        mainWindow->reloadEvents(bookName);
}

// ---- hints ----

void formBook::showEmptyBookHint()
{
    hintPending = true;
    // The form's own mapping already holds the books column beside it.
    const QPoint g = mapToGlobal(tree->pos());
    const int toolboxWidth = ui->tbl_RecordToolbox->width();
    services.showPopup(TextLookup::tr(QStringLiteral("Drag record template button into tree")),
        g.x() + toolboxWidth / 2 + formHintMargin, g.y() + ui->btn_Bookmark->height() + toolboxWidth + formHintMargin,
        hintMs, false);
}

void formBook::showDetailHintTimeout()
{
    // The form's own top right corner: its geometry, in the window's coordinates, would count its place twice.
    const QPoint g = mapToGlobal(rect().topRight());
    services.showPopup(TextLookup::tr(QStringLiteral("Drag the desired field types into detail")),
        g.x() - 2 * ui->tbl_FieldToolbox->width() - formHintMargin,
        g.y() + ui->frameDetail->height() / 2 + formHintMargin, hintMs, true);
}

// ---- requests ----

void formBook::reloadRecord()
{
    coverDetail();
    // A book of this process answers before the request's emit returns: the overlay would only cost a
    // repaint of the whole window on every selection without ever being seen.
    // What the overlay lets the window do meanwhile may close the book and delete this form.
    if (!mainWindow->isLocalBook() && !isKeptAfter([this] { services.showProgress(true); }))
        return;
    isRecordAwaited = true;
    emit RequestData(Enums::RC_GetRecord, QByteArray::number(frameRecordId()));
}

void formBook::noteDropTarget(int parentId)
{
    dropTarget = parentId;
    dropTargetText = tree->recordInfoOf(parentId).value;
    isDropTargetChecked = false;
}

void formBook::checkDropTarget(const BookAnswer& answer)
{
    const bool isRefused = answer.code() == Enums::RC_AddRecord ? isRefusedAdd(answer) : BookRefusal::isRefusal(answer);
    // Another user of the book may have deleted the record dropped onto: the book refuses the drop, and only
    // its own tree shows what became of the record.
    isDropTargetChecked = isRefused && dropTarget > 0;
    if (!isRefused)
        dropTarget = -1;
}

void formBook::createItem(int parentId, int prevSeq, QString recTemplateJson)
{
    noteDropTarget(parentId);
    emit RequestData(Enums::RC_AddRecord,
        formCompact({ { QStringLiteral("parentId"), parentId }, { QStringLiteral("prevSeq"), prevSeq },
            { QStringLiteral("template"), recTemplateJson } }));
}

void formBook::moveItem(int id, int parentId, int prevSeq)
{
    noteDropTarget(parentId);
    emit RequestData(Enums::RC_MoveRecord, formJoined({ id, parentId, prevSeq }));
}

void formBook::hideRestoreRecord()
{
    emit RequestData(Enums::RC_HideRecord, QByteArray::number(frameRecordId()));
}

void formBook::deleteRecord(int recId)
{
    emit RequestData(Enums::RC_DeleteRecords, QByteArray::number(recId));
}

void formBook::addField(int recId, Enums::FieldType type, int prevSeq, QString fieldTypesStr, QString value)
{
    services.hidePopup();
    QJsonObject payload { { QStringLiteral("recId"), recId }, { QStringLiteral("type"), int(type) },
        { QStringLiteral("prevSeq"), prevSeq }, { QStringLiteral("fieldTypesStr"), fieldTypesStr },
        { QStringLiteral("value"), value } };
    if (type == Enums::FT_Event)
        payload.insert(QStringLiteral("eventDate"), QDate::currentDate().toString(formEventDateFormat));
    ++fieldChangesAwaited;
    emit RequestData(Enums::RC_AddField, formCompact(payload));
}

void formBook::askToDeleteField(int recId, Enums::FieldType type, int seq, QString layout)
{
    // The pane names the layout to send itself when it read the record again while it asked.
    if (fieldChangesAwaited == 0) {
        deleteField(recId, type, seq, layout);
        return;
    }
    const omField* field = fieldFrame->fieldAt(seq, int(type));
    sendFieldRequest({ recId, int(type), seq, field ? field->name : QString(), layout,
        [this, recId, type, seq](const QString& sent) { deleteField(recId, type, seq, sent); } });
}

QString formBook::layoutToName(const HeldFieldRequest& request) const
{
    // The pane has read the record again since the user saw it (his own new field came in): where it still shows
    // the field at its place, under its header, the request names what it shows now. Anything else goes as the
    // user saw it, and the book refuses it in words if its fields are no longer so.
    if (request.layout.isEmpty() || request.layout == fieldFrame->fieldsLayout || frameRecordId() != request.recId)
        return request.layout;
    const omField* field = fieldFrame->fieldAt(request.seq, request.type);
    return field && field->name == request.name ? fieldFrame->fieldsLayout : request.layout;
}

void formBook::sendFieldRequest(const HeldFieldRequest& request)
{
    // Named by the places the pane shows, which the book changes once the user's own new or deleted field is in:
    // the request waits until the pane has read the record again.
    if (fieldChangesAwaited > 0) {
        heldFieldRequests.append(request);
        return;
    }
    request.send(layoutToName(request));
}

void formBook::sendHeldFieldRequests()
{
    const QList<HeldFieldRequest> held = std::exchange(heldFieldRequests, {});
    for (const HeldFieldRequest& request : held)
        sendFieldRequest(request);
}

void formBook::deleteField(int recId, Enums::FieldType type, int seq, QString layout)
{
    if (ctrlFilter::hasRowFor(type))
        deletedRowTypes << int(type);
    QByteArray payload = formJoined({ recId, int(type), seq });
    if (!layout.isEmpty())
        payload += formJoinSeparator.toUtf8() + layout.toUtf8();
    ++fieldChangesAwaited;
    emit RequestData(Enums::RC_DeleteField, payload);
}

void formBook::setFieldProp(int recId, Enums::FieldType type, int seq, QHash<QString, QString> hashProp)
{
    setFieldProp(recId, type, seq, hashProp, QString());
}

void formBook::setFieldProp(
    int recId, Enums::FieldType type, int seq, QHash<QString, QString> hashProp, const QString& layout)
{
    hashProp.insert(QStringLiteral("recId"), QString::number(recId));
    hashProp.insert(QStringLiteral("type"), QString::number(int(type)));
    hashProp.insert(QStringLiteral("seq"), QString::number(seq));
    // The answer names neither the field nor the record: it is read against this request.
    pendingSeq = seq;
    pendingType = int(type);
    pendingProps = hashProp;
    if (!layout.isEmpty())
        hashProp.insert(RecordLayout::saveKey, layout);
    emit RequestData(Enums::RC_SetFieldProp, usefulFunctions::hashToJson(hashProp).toUtf8());
}

void formBook::bookmarkClicked(bool checked)
{
    emit RequestData(Enums::RC_Bookmark,
        formCompact({ { QStringLiteral("recId"), currentRecordId }, { QStringLiteral("set"), checked } }));
}

void formBook::removeBookmark(int recId)
{
    emit RequestData(
        Enums::RC_Bookmark, formCompact({ { QStringLiteral("recId"), recId }, { QStringLiteral("set"), false } }));
}

// ---- answers ----

void formBook::response(int code, QByteArray data)
{
    response(BookAnswer(code, data));
}

// Entered from inside the emit of a request for a book of this process, later through the window's queue
// for a remote one. On the remote road the queue passes only answers of the latest request's code, so an
// answer that needs another request sends it from here, after its own handling, and never two at once.
void formBook::response(const BookAnswer& answer)
{
    const int code = answer.code();
    // A big tree takes a while to build: the overlay stays until it stands.
    if (code != Enums::RC_GetTree)
        services.hideProgress();
    switch (code) {
    case Enums::RC_GetTree:
        treeAnswer(answer);
        break;
    case Enums::RC_AddRecord:
        tree->response(answer);
        checkDropTarget(answer);
        if (isRefusedAdd(answer)) {
            // The row the drop placed is gone; only the book's own tree shows where its records are, and the record
            // the new one was to go under is shown again.
            if (dropTarget > 0)
                currentRecordId = dropTarget;
            reloadRefusal = refusalText(TextLookup::tr(QStringLiteral("The record was not added.")), answer);
            loadBook();
        }
        break;
    case Enums::RC_HideRecord:
        onHideRestoreResult(answer);
        break;
    case Enums::RC_DeleteRecords:
        onDeleteResult(answer);
        break;
    case Enums::RC_MoveRecord:
        tree->response(answer);
        checkDropTarget(answer);
        // The item stands where the drop put it; only the book's own tree shows where the record is.
        if (answer.object().value(QLatin1String("status")).toInt() != 0) {
            reloadRefusal = refusalText(TextLookup::tr(QStringLiteral("The record was not moved.")), answer);
            loadBook();
        }
        break;
    case Enums::RC_SaveRecord:
        // A form that has no record editor drops it.
        if (editDialog)
            editDialog->onSaveResult(answer);
        break;
    case Enums::RC_Filter:
        filter->setResults(answer);
        break;
    case Enums::RC_GetRecord:
        recordAnswer(answer);
        break;
    case Enums::RC_AddField:
        fieldChangesAwaited = qMax(0, fieldChangesAwaited - 1);
        fieldFrame->addFieldAnswer(answer);
        // The pane reads the record again either way: the row the drop placed goes when the book refused it.
        if (BookRefusal::isRefusal(answer))
            tellRefusal(refusalText(TextLookup::tr(QStringLiteral("The field was not added.")), answer));
        reloadRecord();
        break;
    case Enums::RC_DeleteField: {
        fieldChangesAwaited = qMax(0, fieldChangesAwaited - 1);
        bool isNumber = false;
        const int seq = answer.utf8().trimmed().toInt(&isNumber);
        if (isNumber && seq != formFailedDeletion) {
            reloadRecord();
            break;
        }
        // The field stays: its type with it. Answers come in the order of the requests.
        if (!deletedRowTypes.isEmpty())
            deletedRowTypes.removeFirst();
        // A bare "-1" (a book that could not run the deletion, or a host of an older build) is a refusal too.
        fieldRefused(answer, TextLookup::tr(QStringLiteral("The field was not deleted.")),
            TextLookup::tr(QStringLiteral(
                "The record was changed by another user. The field was not deleted; the record is shown again.")));
        break;
    }
    case Enums::RC_SetFieldProp:
        fieldPropAnswer(answer);
        break;
    case Enums::RC_GetTags:
        filter->setTags(answer);
        break;
    case Enums::RC_Bookmark:
        bookmarkAnswer(answer);
        break;
    case Enums::RC_GetFileList:
    case Enums::RC_GetThumbnails:
    case Enums::RC_AddFiles:
    case Enums::RC_GetFile:
    case Enums::RC_UpdateFile:
    case Enums::RC_DeleteFile:
        filebox->response(answer);
        break;
    case Enums::RC_GetTemplates:
    case Enums::RC_AddTemplate:
    case Enums::RC_DeleteTemplate:
        templatesAnswer(answer);
        if (code == Enums::RC_GetTemplates && isTemplatesAwaited) {
            isTemplatesAwaited = false;
            releaseHeldRecord();
        }
        break;
    default:
        break;
    }
}

void formBook::releaseHeldRecord()
{
    if (!isRecordHeldBack)
        return;
    isRecordHeldBack = false;
    reloadRecord();
}

void formBook::treeAnswer(const BookAnswer& answer)
{
    // A book of this process hands its rows over as they are; the network's answer is their text.
    TreeRows* const records = answer.treeRows();
    QString filterTypes;
    QString bookmarksText;
    QString columns;
    QString rows;
    if (records) {
        filterTypes = records->filterTypes;
        bookmarksText = records->bookmarks;
    } else {
        const QJsonObject& object = answer.object();
        const QJsonValue columnsValue = object.value(QLatin1String("columns"));
        const QJsonValue rowsValue = object.value(QLatin1String("tree"));
        const QJsonValue filterTypesValue = object.value(QLatin1String("filterTypes"));
        if (!columnsValue.isString() || !rowsValue.isString() || !filterTypesValue.isString()) {
            // A damaged or oversized answer keeps what the window showed, and says so instead of showing an empty
            // book.
            const QString text
                = TextLookup::tr(QStringLiteral("The answer of the book %1 could not be read: the records "
                                                "shown are those shown before."))
                      .arg(bookName);
            services.hideProgress();
            QTimer::singleShot(0, this, [this, text] { services.showMessage(text, WindowServices::WarningMessage); });
            return;
        }
        columns = columnsValue.toString();
        rows = rowsValue.toString();
        filterTypes = filterTypesValue.toString();
        bookmarksText = object.value(QLatin1String("bookmarks")).toString();
    }

    // The start record's selection holds its record request back until the tree is complete.
    isHoldingRecordRequest = true;
    isRecordHeldBack = false;
    // The window goes on while a big tree is built, and may close the book meanwhile.
    const QPointer<formBook> self(this);
    const int rowCount = records
        ? tree->loadTree(std::move(records->records), currentRecordId)
        : tree->loadTree(columns.split(QLatin1Char(','), Qt::SkipEmptyParts), rows, currentRecordId);
    if (!self)
        return;
    services.hideProgress();
    if (rowCount < 0)
        return;
    isHoldingRecordRequest = false;
    // The record the pane showed may be gone from the book: a pane with no record selected shows nothing.
    if (tree->selectedRows().isEmpty())
        clearPane();
    // A tree with rows took the focus as it selected one; an empty book starts on its tree too.
    if (rowCount == 0)
        tree->setFocus(Qt::OtherFocusReason);

    if (mainWindow->bookCount <= 1 && rowCount == 0 && !ui->tbl_RecordToolbox->isHidden())
        showEmptyBookHint();
    filter->setFilterTypes(filterTypes.split(QLatin1Char(','), Qt::SkipEmptyParts));
    const QStringList marked = bookmarksText.split(QLatin1Char(','), Qt::SkipEmptyParts);
    bookmarks->setBookmarks(marked, tree->keyTextsOf(marked));
    // The start record was selected before the bookmarks were known.
    ui->btn_Bookmark->setChecked(bookmarks->bookmarkIds.contains(currentRecordId));
    if (passwordProtected)
        mainWindow->setAutoclose(true);
    isTreeLoaded = true;

    // One request leaves from here: the templates go first, and their answer releases the held-back record
    // request (for a book of this process before loadTemplates returns).
    isTemplatesAwaited = true;
    loadTemplates();
    // Told once the answer has been handled, so that the book's further answers are not held up.
    QString refusal;
    if (isDropTargetChecked) {
        isDropTargetChecked = false;
        if (!tree->recordModel()->hasRecord(dropTarget))
            refusal = TextLookup::tr(QStringLiteral("The record \"%1\" you dropped onto is no longer in the book."))
                          .arg(dropTargetText);
        dropTarget = -1;
    }
    // Any other refused request, as a move that another user's move made part of the moved branch.
    if (refusal.isEmpty())
        refusal = reloadRefusal;
    reloadRefusal.clear();
    if (!refusal.isEmpty())
        QTimer::singleShot(0, this, [this, refusal] { services.showMessage(refusal, WindowServices::WarningMessage); });
    if (openEdit && !isRecordAwaited) {
        openEdit = false;
        editRecordClicked(-1, -1, -1, -1);
    }
}

void formBook::clearPane()
{
    cover->hide();
    isRecordAwaited = false;
    fieldFrame->setRecord(-1, QString(), QString(), QString(), false);
    fieldFrame->clear(true);
    filebox->setRecordId(-1);
    filebox->clearFiles();
    updateFilesTabTitle();
}

void formBook::recordAnswer(const BookAnswer& answer)
{
    // The answer of a record the pane showed before: the request for the one it shows now follows, and the pane
    // stays covered until its answer.
    if (answer.isAskKnown() && frameRecordId() != -1 && answer.askedData() != QByteArray::number(frameRecordId()))
        return;
    cover->hide();
    isRecordAwaited = false;
    // The answer of a record asked for before the pane was emptied: no record is shown now.
    if (frameRecordId() == -1)
        return;
    fieldFrame->loadRecord(answer.text());
    // A field added here, by a template or by another user of a network book is news to the filter.
    QList<int> types;
    for (const omField* field : qAsConst(fieldFrame->fields)) {
        if (!types.contains(field->type))
            types << field->type;
    }
    filter->addFilterTypes(types);
    // Only the tree answer lists the book's field types. Its reload keeps the user's view and asks for this
    // record and its files again: one request leaves from here.
    if (isFilterTypeGone(types)) {
        loadBook();
        return;
    }
    filebox->loadFiles(currentRecordId);
    takeUpAwaitedWork();
}

void formBook::takeUpAwaitedWork()
{
    if (isTemplateSaveAwaited) {
        isTemplateSaveAwaited = false;
        saveAsTemplate();
    }
    sendHeldFieldRequests();
    // On the remote road the record arrives after the tree answer: the editor waits for it.
    if (openEdit && isTreeLoaded) {
        openEdit = false;
        editRecordClicked(-1, -1, -1, -1);
    }
}

bool formBook::isFilterTypeGone(const QList<int>& shownTypes)
{
    const QList<int> deleted = deletedRowTypes;
    // Cleared first: the tree's reload brings a record answer of its own.
    deletedRowTypes.clear();
    for (const int type : deleted) {
        // A record that still shows such a field proves the type is in the book.
        if (!shownTypes.contains(type))
            return true;
    }
    return false;
}

void formBook::onHideRestoreResult(const BookAnswer& answer)
{
    const QJsonObject& object = answer.object();
    if (answer.has("error")) {
        // Another user may have deleted the record: only the book's own tree shows what is left.
        const int asked = answer.isAskKnown() ? answer.askedData().toInt() : frameRecordId();
        reloadRefusal
            = refusalText(tree->recordInfoOf(asked).del ? TextLookup::tr(QStringLiteral("The record was not restored."))
                                                        : TextLookup::tr(QStringLiteral("The record was not hidden.")),
                answer);
        loadBook();
        return;
    }
    const int id = object.value(QLatin1String("recId")).toInt(-1);
    const bool hidden = !answer.has("del") || object.value(QLatin1String("del")).toInt() == 1;
    tree->setRecordHidden(id, hidden);
}

void formBook::onDeleteResult(const BookAnswer& answer)
{
    const QJsonObject& object = answer.object();
    if (answer.has("error")) {
        reloadRefusal = refusalText(TextLookup::tr(QStringLiteral("The record was not deleted.")), answer);
        loadBook();
        return;
    }
    if (object.value(QLatin1String("type")).toInt() != Enums::RC_DeleteRecords)
        return;
    QStringList ids;
    for (const QJsonValue& id : object.value(QLatin1String("recIds")).toArray())
        ids << (id.isString() ? id.toString() : QString::number(id.toInt()));
    // The branch may have held the book's last fields of a type: the filter's row for it goes at once.
    const QJsonValue filterTypes = object.value(QLatin1String("filterTypes"));
    if (filterTypes.isString())
        filter->setFilterTypes(filterTypes.toString().split(QLatin1Char(','), Qt::SkipEmptyParts));
    // Their bookmarks went with them.
    if (!bookmarks->bookmarkIds.isEmpty()) {
        QSet<int> deleted;
        deleted.reserve(ids.size());
        for (const QString& id : qAsConst(ids))
            deleted.insert(id.toInt());
        const QList<int> marked = bookmarks->bookmarkIds;
        for (const int id : marked) {
            if (deleted.contains(id))
                bookmarks->removeBookmarkRow(id, false);
        }
    }
    // The first deleted record is the root of the deleted branch.
    QModelIndex root;
    for (const QString& id : qAsConst(ids)) {
        if ((root = tree->indexOf(id.toInt())).isValid())
            break;
    }
    if (ids.isEmpty())
        root = tree->currentIndex();
    if (!root.isValid())
        return;
    bool isCurrentGone = false;
    for (QModelIndex up = tree->currentIndex(); up.isValid() && !isCurrentGone; up = up.parent())
        isCurrentGone = up == root;
    const int above = tree->idAbove(root);
    if (isCurrentGone) {
        fieldFrame->clear(true);
        filebox->clearFiles();
        currentRecordId = above;
    }
    // The record shown above the deleted one takes its place; the selections on the way ask for nothing.
    isHoldingRecordRequest = true;
    isRecordHeldBack = false;
    // The window goes on while a big branch's rows go, and may close the book meanwhile.
    const QPointer<formBook> self(this);
    if (!tree->removeCurrentItem(ids) || !self)
        return;
    if (isCurrentGone && above != -1)
        tree->gotoRecord(above);
    isHoldingRecordRequest = false;
    if (isRecordHeldBack) {
        isRecordHeldBack = false;
        reloadRecord();
    }
}

void formBook::bookmarkAnswer(const BookAnswer& answer)
{
    const QJsonObject& object = answer.object();
    // A bookmark the book did not store is not shown; the button shows again what the book holds.
    if (BookRefusal::isRefusal(answer)) {
        const bool isSet = !answer.has("set") || object.value(QLatin1String("set")).toBool();
        tellRefusal(refusalText(isSet ? TextLookup::tr(QStringLiteral("The bookmark was not set."))
                                      : TextLookup::tr(QStringLiteral("The bookmark was not removed.")),
            answer));
        ui->btn_Bookmark->setChecked(bookmarks->bookmarkIds.contains(currentRecordId));
        return;
    }
    if (!answer.has("recId") || !answer.has("set"))
        return;
    const int id = object.value(QLatin1String("recId")).toInt();
    if (object.value(QLatin1String("set")).toBool()) {
        bookmarks->addBookmark(id, tree->recordInfoOf(id).value);
    } else {
        bookmarks->removeBookmarkRow(id, ui->tabs_TreeFilter->currentWidget() == ui->tab_Bookmarks);
    }
}

bool formBook::isRefusedAdd(const BookAnswer& answer)
{
    return BookRefusal::isRefusal(answer) || answer.object().value(QLatin1String("recId")).toInt(-1) <= 0;
}

QString formBook::refusalText(const QString& notDone, const BookAnswer& answer) const
{
    return BookRefusal::text(bookName, notDone, answer);
}

void formBook::tellRefusal(const QString& text)
{
    BookRefusal::tell(services, text, this);
}

void formBook::fieldRefused(const BookAnswer& answer, const QString& notDone, const QString& notDoneChanged)
{
    const bool isChanged = answer.object().value(RecordLayout::changedKey).toBool();
    const QString text = refusalText(notDone, answer);
    // Said before whatever the reading again has to say.
    tellRefusal(isChanged ? notDoneChanged : text);
    // Another user may have deleted the record: only the book's own tree shows what is left.
    if (isChanged && frameRecordId() != -1)
        reloadRecord();
    else
        loadBook();
}

void formBook::fieldPropAnswer(const BookAnswer& answer)
{
    if (answer.has("error")) {
        fieldRefused(answer, TextLookup::tr(QStringLiteral("The field's properties were not saved.")),
            TextLookup::tr(QStringLiteral("The record was changed by another user. The field's properties were not "
                                          "saved; the record is shown again.")));
        return;
    }
    if (pendingSeq != 0) {
        reloadRecord();
        if (pendingType == Enums::FT_Event)
            mainWindow->reloadEvents(bookName);
        return;
    }
    // The key field's header name and colour live in the tree's description of the record the request named.
    const int recId = pendingProps.value(QStringLiteral("recId")).toInt();
    tree->setKeyProperties(recId, pendingProps);
    if (fieldFrame->applyKeyFieldProps(pendingProps) && recId == fieldFrame->recId) {
        const recordInfo info = tree->recordInfoOf(recId);
        fieldFrame->setRecord(recId, info.value, info.name, info.color, true);
    }
}
