#include "ctrlfilebox.h"
#include "bookstore/attachedfiles.h"
#include "bookstore/bookanswer.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookformat.h"
#include "bookstore/fileadditions.h"
#include "bookstore/textlog.h"
#include "bookstore/thumbnailmaker.h"
#include "bookstore/workingcopies.h"
#include "filelistwidget.h"
#include "filetypeicon.h"
#include "shell/bookconnection.h"
#include "shell/bookopener.h"
#include "shell/bookrefusal.h"
#include "shell/contentopener.h"
#include "shell/filechooser.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "shell/platform.h"
#include "shell/stylesheets.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include "ui_ctrlfilebox.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSqlQuery>
#include <QToolButton>

namespace {
const QString fileboxListPrefix = QStringLiteral("\n- ");
// The list's icons are this many times the height of a one-line text box, its grid cells a little more.
constexpr int fileboxIconCells = 3;
constexpr int fileboxGridCells = 4;
constexpr qint64 fileboxMsecsPerSecond = 1000;
const char fileboxThumbnailTable[]
    = "CREATE TABLE IF NOT EXISTS thumbnails (recId INTEGER, fileTime INTEGER default 0, fileName TEXT default \"\", "
      "thumb BLOB)";

QByteArray fileboxCompact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool fileboxIsImage(const QString& suffix)
{
    const usefulFunctions* utility = usefulFunctions::instance();
    return !suffix.isEmpty() && utility && utility->imageFormats.contains(suffix.toLower());
}

// One icon object per picture: a record with thousands of files shares a handful of them.
QIcon fileboxTypeIcon(const QString& suffix)
{
    static QHash<QString, QIcon> icons;
    const QString path = fileTypeIcon(suffix);
    auto it = icons.find(path);
    if (it == icons.end())
        it = icons.insert(path, QIcon(path));
    return it.value();
}

// A stored thumbnail of the file with `suffix`; bytes that are no thumbnail give no picture.
QIcon fileboxPicture(const QByteArray& bytes, const QString& suffix)
{
    const QImage image = BookFormat::thumbnailPicture(bytes, suffix);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// While the book reads files on the window's thread, which lets drops in between its pieces, only the Files tab
// takes a drop: what a drop onto the tree starts would run in the middle of the reading.
class fileboxDropFence : public QObject
{
public:
    explicit fileboxDropFence(QWidget* box) : box(box) { QCoreApplication::instance()->installEventFilter(this); }
    ~fileboxDropFence() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        auto* widget = qobject_cast<QWidget*>(target);
        if (!widget || widget == box || box->isAncestorOf(widget))
            return false;
        static_cast<QDropEvent*>(event)->ignore();
        return true;
    }

private:
    QWidget* box;
};

qint64 fileboxSeconds(const QFileInfo& file)
{
    return file.lastModified().toMSecsSinceEpoch() / fileboxMsecsPerSecond;
}

} // namespace

ctrlFilebox::FileChooser ctrlFilebox::chooseFiles = &ctrlFilebox::chooseInFileDialog;

QStringList ctrlFilebox::chooseInFileDialog(
    QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return ::FileChooser::chooseToOpen(
        parent, QStringLiteral("addFileDialog"), caption, folder, filter, QFileDialog::ExistingFiles);
}

ctrlFilebox::ctrlFilebox(BookFormPage* book, MainWindow* mainWindow, QString bookName, bool passwordProtected)
    : QWidget(book)
    , ui(new Ui_ctrlFilebox)
    , mainWindow(mainWindow)
    , services(mainWindow ? &mainWindow->services(book) : nullptr)
    , form(book)
    , bookName(bookName)
    , isDatabaseStorage(passwordProtected)
    , isRemoteBook(!passwordProtected && mainWindow && !mainWindow->isLocalBook())
{
    ui->setupUi(this);
    ui->btn_AddFile->setText(TextLookup::tr(QStringLiteral("Add")));
    ui->btn_Explorer->setText(TextLookup::tr(QStringLiteral("Explorer")));
    setAcceptDrops(true);
    additions = new FileAdditions(this);
    connect(additions, &FileAdditions::Begin, this, &ctrlFilebox::beginAddition);
    connect(additions, &FileAdditions::Ended, this, &ctrlFilebox::additionEnded);
    connect(additions, &FileAdditions::StateChanged, this, &ctrlFilebox::showAdditionState);

    fileList = new fileListWidget(this);
    fileList->setContextMenuPolicy(Qt::CustomContextMenu);
    fileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(fileList, &fileListWidget::FilesDropped, this, &ctrlFilebox::filesDropped);
    fileList->setMovement(QListView::Static);
    fileList->setFlow(QListView::LeftToRight);
    fileList->setResizeMode(QListView::Adjust);
    fileList->setViewMode(QListView::IconMode);
    fileList->setWordWrap(true);
    ui->verticalLayout->removeItem(ui->verticalSpacer);
    delete ui->verticalSpacer;
    ui->verticalSpacer = nullptr;
    ui->verticalLayout->insertWidget(1, fileList, 1);

    connect(ui->btn_AddFile, &QAbstractButton::clicked, this, &ctrlFilebox::addFileClicked);
    connect(ui->btn_Explorer, &QAbstractButton::clicked, this, &ctrlFilebox::btnExplorerClicked);

    menu = new QMenu(this);
    QAction* open = menu->addAction(TextLookup::tr(QStringLiteral("Open")), this, &ctrlFilebox::openFileClicked);
    menu->addAction(TextLookup::tr(QStringLiteral("Open with...")), this, &ctrlFilebox::openFileWith);
    menu->addAction(TextLookup::tr(QStringLiteral("Delete")), this, &ctrlFilebox::deleteFileClicked);
    menu->setDefaultAction(open);
    connect(fileList, &QWidget::customContextMenuRequested, this, &ctrlFilebox::fileContextMenu);
    connect(fileList, &QListWidget::itemDoubleClicked, this, &ctrlFilebox::fileDoubleClicked);

    usefulFunctions::scaleButtonIcons(
        services->settings().toolButtonStyle, services->settings().iconSize, { ui->btn_AddFile, ui->btn_Explorer });
    // A narrow Files tab must not cut the buttons' texts (longer in Russian than the icons are wide).
    for (QToolButton* button : { ui->btn_AddFile, ui->btn_Explorer })
        button->setMinimumWidth(qMax(button->minimumWidth(), button->sizeHint().width()));
    ui->btn_Explorer->setVisible(!isDatabaseStorage);
    ui->btn_AddFile->setEnabled(false);
    // The state of an addition, on the bar beside Add, a character's width from it; a name the form's styling
    // passes over ("ll_"), so that the bar's own look shows through the line.
    labelAdding = new QLabel(ui->btn_Up);
    labelAdding->setObjectName(QStringLiteral("ll_adding"));
    labelAdding->setStyleSheet(styleBarText(services->settings().theme));
    labelAdding->hide();
    auto* barLayout = new QHBoxLayout(ui->btn_Up);
    barLayout->setContentsMargins(labelAdding->fontMetrics().averageCharWidth(), 0, 0, 0);
    barLayout->addWidget(labelAdding);
    barLayout->addStretch();

    // The book's own folder; bookDir answers with the books folder itself for one that is missing, and
    // nothing of the box belongs there.
    const QDir folder = services->bookDir(bookName, isDatabaseStorage);
    if (folder.absolutePath() != QDir(services->booksPath()).absolutePath())
        bookFolderPath = folder.absolutePath();
    // Working copies an earlier opening left wait for the book, which may be newer than they are.
    copies = new WorkingCopies(filesFolderPath(), isDatabaseStorage, this);
    connect(copies, &WorkingCopies::Changed, this, &ctrlFilebox::fileChanged);
    if (isRemoteBook)
        showFilesNotShared();
}

void ctrlFilebox::showFilesNotShared()
{
    // The host keeps the book's files on its own computer, and no request brings them here: a list of this
    // computer's folder, or an addition to it, would pass for the book's.
    ui->btn_AddFile->hide();
    ui->btn_Explorer->hide();
    setAcceptDrops(false);
    fileList->setAcceptDrops(false);
    fileList->hide();
    auto* note = new QLabel(TextLookup::tr(QStringLiteral("Attached files are not shared over the network.")), this);
    note->setObjectName(QStringLiteral("labelNotShared"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(fileList), note, 1);
}

ctrlFilebox::~ctrlFilebox()
{
    // Files being copied into the book's folder are the user's: the copy ends before the book closes.
    delete additions;
    additions = nullptr;
    removeWorkingCopies();
    delete ui;
}

bool ctrlFilebox::isBookLocal() const
{
    return mainWindow->isLocalBook();
}

QString ctrlFilebox::filesFolderPath() const
{
    return bookFolderPath.isEmpty() ? QString() : bookFolderPath + QLatin1Char('/') + BookFolder::filesFolder;
}

QString ctrlFilebox::recordFolderPath(int recordId) const
{
    if (bookFolderPath.isEmpty() || recordId < 1)
        return QString();
    return filesFolderPath() + QLatin1Char('/') + QString::number(recordId);
}

QString ctrlFilebox::workingCopyPath(int recordId, const QString& fileName) const
{
    return copies->pathFor(recordId, fileName);
}

// ---- the record and its list ----

void ctrlFilebox::setRecordId(int recordId)
{
    recId = recordId;
    if (recordId == -1)
        ui->labelIdFile->clear();
    else
        ui->labelIdFile->setText(QStringLiteral("\u2014 %1 \u2014").arg(recordId));
    ui->btn_AddFile->setEnabled(recordId > 0);
}

int ctrlFilebox::fileCount() const
{
    return fileList->count();
}

void ctrlFilebox::clearFiles()
{
    fileList->clear();
}

void ctrlFilebox::sizeIcons()
{
    ui->widget4height->adjustSize();
    const int height = ui->widget4height->height();
    fileList->setIconSize(QSize(fileboxIconCells * height, fileboxIconCells * height));
    fileList->setGridSize(QSize(fileboxGridCells * height, fileboxGridCells * height));
}

QListWidgetItem* ctrlFilebox::newItem(const QString& name, const QIcon& icon) const
{
    auto* item = new QListWidgetItem(icon, name);
    // The book's file name as it stands: a tooltip would take markup in it for rich text.
    if (fileList->fontMetrics().horizontalAdvance(name) > fileList->gridSize().width())
        item->setToolTip(usefulFunctions::shownAsPlain(name));
    return item;
}

void ctrlFilebox::loadFiles(int recordId)
{
    recId = recordId;
    // Files dropped while they are read in are added after them, and listed then: the list is made afterwards.
    if (isDatabaseStorage && !isRemoteBook && copies->hasLeftCopies() && !takeInLeftCopies())
        return;
    fileList->clear();
    shownNames.clear();
    if (isRemoteBook) {
        form->updateFilesTabTitle();
        return;
    }
    if (isDatabaseStorage) {
        emit RequestData(Enums::RC_GetFileList, QByteArray::number(recordId));
        return;
    }
    const QString folder = recordFolderPath(recordId);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        form->updateFilesTabTitle();
        return;
    }
    openThumbnailDb(filesFolderPath() + QLatin1Char('/') + BookFolder::thumbnailsFile);
    sizeIcons();

    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    // One read of the record's cached pictures and one transaction for the new ones, whatever the count.
    const bool isBatched = thumbDb.isOpen() && thumbDb.transaction();
    const QHash<QString, thumbnailRow> rows = thumbnailRows(recordId);
    ThumbnailMaker maker;
    fileList->setUpdatesEnabled(false);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        const QIcon icon = fileboxIsImage(file.suffix())
            ? fileboxPicture(thumbnailOf(recordId, file, rows, &maker), file.suffix())
            : fileboxTypeIcon(file.suffix());
        QListWidgetItem* item = newItem(name, icon);
        item->setData(Qt::UserRole, file.absoluteFilePath());
        shownNames << name;
        fileList->addItem(item);
    }
    fileList->setUpdatesEnabled(true);
    if (isBatched)
        thumbDb.commit();
    form->updateFilesTabTitle();
}

// ---- answers of the book ----

void ctrlFilebox::response(int code, QString text)
{
    response(BookAnswer(code, text));
}

void ctrlFilebox::response(const BookAnswer& bookAnswer)
{
    // A box of a local folder asks the book for nothing; an answer of these codes is not its own.
    if (!isDatabaseStorage)
        return;
    const int code = bookAnswer.code();
    const QJsonObject& answer = bookAnswer.object();
    const int status = answer.value(QLatin1String("status")).toInt();
    const int answerRecId = answer.value(QLatin1String("recId")).toInt();
    if (code == Enums::RC_UpdateFile) {
        if (isTakingLeftCopy) {
            isLeftCopyTaken = status == 0;
            if (status != 0)
                writeTextLog(bookName, answer.value(QLatin1String("error")).toString());
            return;
        }
        // The copy of another record may be saved while this one is shown; a change the book did not take
        // must not pass for saved.
        if (status != 0) {
            const QString error = answer.value(QLatin1String("error")).toString();
            writeTextLog(bookName, error);
            services->showMessage(
                TextLookup::tr(QStringLiteral("The changes to %1 could not be saved in the book")).arg(updateName),
                WindowServices::ErrorMessage);
        }
        return;
    }
    if (code == Enums::RC_AddFiles) {
        if (!additions->isAdding() || answerRecId != additions->recordId())
            return;
        // A refused addition names every file it was given: the user learns which ones are missing.
        const QJsonArray names = answer.value(QLatin1String("failedFiles")).toArray();
        const QJsonArray reasons = answer.value(QLatin1String("failedReasons")).toArray();
        for (int i = 0; i < names.size(); ++i)
            additions->fail(names.at(i).toString(), i < reasons.size() ? reasons.at(i).toString() : QString());
        additions->end();
        return;
    }
    if (answerRecId != recId)
        return;
    if (code == Enums::RC_GetFile) {
        fileAnswer(answer);
        return;
    }
    if (status != 0) {
        // The list keeps what the book holds: a file it did not delete stays listed.
        if (code == Enums::RC_DeleteFile || code == Enums::RC_GetFileList)
            BookRefusal::tell(*services,
                BookRefusal::text(bookName,
                    code == Enums::RC_DeleteFile
                        ? TextLookup::tr(QStringLiteral("The file %1 was not deleted.")).arg(deleteName)
                        : TextLookup::tr(QStringLiteral("The attached files of the record could not be read.")),
                    bookAnswer),
                this);
        return;
    }
    switch (code) {
    case Enums::RC_GetFileList:
        fileListAnswer(answer);
        break;
    case Enums::RC_GetThumbnails:
        thumbnailsAnswer(answer);
        break;
    case Enums::RC_DeleteFile: {
        for (int row = fileList->count() - 1; row >= 0; --row) {
            if (fileList->item(row)->text() == deleteName)
                delete fileList->takeItem(row);
        }
        shownNames.removeAll(deleteName);
        // The clear copy of a file that is gone from the book goes with it.
        const QString copy = workingCopyPath(recId, deleteName);
        if (!copy.isEmpty())
            copies->remove(copy);
        form->updateFilesTabTitle();
        break;
    }
    default:
        break;
    }
}

void ctrlFilebox::fileListAnswer(const QJsonObject& answer)
{
    sizeIcons();
    QJsonArray pictures;
    fileList->setUpdatesEnabled(false);
    for (const QJsonValue& value : answer.value(QLatin1String("data")).toArray()) {
        const QJsonObject file = value.toObject();
        const QString name = file.value(QLatin1String("fileName")).toString();
        const QString suffix = file.value(QLatin1String("fileExt")).toString();
        const bool isImage = fileboxIsImage(suffix);
        fileList->addItem(newItem(name, isImage ? QIcon() : fileboxTypeIcon(suffix)));
        shownNames << name;
        if (isImage)
            pictures.append(QJsonObject { { QStringLiteral("fileName"), name },
                { QStringLiteral("fileTime"), file.value(QLatin1String("fileTime")).toString() } });
    }
    fileList->setUpdatesEnabled(true);
    if (fileList->count() > 0 && fileList->selectedItems().isEmpty())
        fileList->setCurrentRow(0);
    form->updateFilesTabTitle();
    emit RequestData(Enums::RC_GetThumbnails,
        fileboxCompact({ { QStringLiteral("recId"), answer.value(QLatin1String("recId")).toInt() },
            { QStringLiteral("files"), pictures } }));
}

void ctrlFilebox::thumbnailsAnswer(const QJsonObject& answer)
{
    // A name shared by two items cannot tell which of them the picture is of.
    QHash<QString, QListWidgetItem*> byName;
    QSet<QString> shared;
    for (int row = 0; row < fileList->count(); ++row) {
        QListWidgetItem* item = fileList->item(row);
        if (byName.contains(item->text()))
            shared.insert(item->text());
        byName.insert(item->text(), item);
    }
    for (const QJsonValue& value : answer.value(QLatin1String("data")).toArray()) {
        const QJsonObject picture = value.toObject();
        const QString name = picture.value(QLatin1String("fileName")).toString();
        QListWidgetItem* item = byName.value(name);
        if (!item || shared.contains(name))
            continue;
        const QIcon icon
            = fileboxPicture(QByteArray::fromBase64(picture.value(QLatin1String("thumb64")).toString().toLatin1()),
                QFileInfo(name).suffix());
        item->setIcon(icon.isNull() ? fileboxTypeIcon(QString()) : icon);
    }
}

void ctrlFilebox::fileAnswer(const QJsonObject& answer)
{
    // The book writes the content into the working copy itself, in pieces; the answer names the copy it wrote.
    const QString path = workingCopyPath(recId, openName);
    if (path.isEmpty() || answer.value(QLatin1String("copyPath")).toString() != path)
        return;
    if (answer.value(QLatin1String("status")).toInt() != 0) {
        writeTextLog(bookName, answer.value(QLatin1String("error")).toString());
        // Whatever an earlier opening left at the place is not the file as the book has it now.
        QFile::remove(path);
        services->showMessage(
            TextLookup::tr(QStringLiteral("The file %1 could not be written to open it")).arg(openName),
            WindowServices::ErrorMessage);
        return;
    }
    copies->add(path, recId, openName);
    if (openDirect)
        openPath(QDir::toNativeSeparators(path));
    else
        startChooser(path);
}

void ctrlFilebox::takeInChangedCopies()
{
    if (!isDatabaseStorage)
        return;
    const QPointer<ctrlFilebox> self(this);
    // Files dropped meanwhile wait for every copy, not only the one being read.
    additions->hold();
    for (const QString& path : copies->changedPaths()) {
        fileChanged(path);
        if (!self)
            return;
    }
    additions->release();
}

bool ctrlFilebox::takeInLeftCopies()
{
    const QPointer<ctrlFilebox> self(this);
    // Files dropped meanwhile wait for every copy, not only the one being read.
    additions->hold();
    QStringList kept;
    for (const QString& path : copies->takeLeftCopies()) {
        const QFileInfo copy(path);
        const QString name = copy.fileName();
        int copyRecId = 0;
        QString fileName;
        isLeftCopyTaken = false;
        if (WorkingCopies::parseName(name, &copyRecId, &fileName) && copy.isFile() && !copy.isSymLink()) {
            // The book answers at once, on this thread: the copy is read before the request returns.
            isTakingLeftCopy = true;
            const bool isBoxLeft = askFileWork(Enums::RC_UpdateFile,
                fileboxCompact({ { QStringLiteral("recId"), copyRecId }, { QStringLiteral("fileName"), fileName },
                    { QStringLiteral("fileTime"), fileboxSeconds(copy) }, { QStringLiteral("copyPath"), path },
                    { QStringLiteral("onlyNewer"), true } }),
                TextLookup::tr(QStringLiteral("Updating file %1")).arg(fileName));
            if (!isBoxLeft)
                return false;
            isTakingLeftCopy = false;
        }
        // Taken in, or no newer than the book's file: the book has it. No clear copy stays once it is in.
        if (isLeftCopyTaken) {
            QFile::remove(path);
        } else {
            kept << name;
            copies->keep(path);
        }
    }
    if (!kept.isEmpty())
        services->showMessage(
            TextLookup::tr(QStringLiteral("These files were changed outside the book after it "
                                          "closed and could not be taken in; they stay in %1:%2"))
                .arg(QDir::toNativeSeparators(filesFolderPath()), fileboxListPrefix + kept.join(fileboxListPrefix)),
            WindowServices::WarningMessage);
    if (!self)
        return false;
    additions->release();
    return !self.isNull();
}

void ctrlFilebox::removeWorkingCopies()
{
    // Once for the book's close: a box the catalogue kept after it must not remove, when it goes, what another
    // program saved beside the closed book since, which the book's next opening takes in.
    if (!isDatabaseStorage || areCopiesRemoved)
        return;
    areCopiesRemoved = true;
    copies->removeAll();
}

// ---- adding ----

void ctrlFilebox::addFileClicked()
{
    if (isRemoteBook)
        return;
    const QStringList chosen = chooseFiles(this, TextLookup::tr(QStringLiteral("Choose a file")), services->lastPath(),
        TextLookup::tr(QStringLiteral("All files")) + QStringLiteral(" (*)"));
    if (chosen.isEmpty())
        return;
    services->setLastPath(QFileInfo(chosen.first()).absolutePath());
    takeFiles(chosen);
}

void ctrlFilebox::filesDropped(QStringList filePathes)
{
    takeFiles(filePathes);
}

void ctrlFilebox::takeFiles(const QStringList& paths)
{
    if (!isBookLocal())
        return;
    additions->give(recId, paths);
}

void ctrlFilebox::beginAddition(int target, const QStringList& paths)
{
    // The book answers only for the record it shows; files kept for another are not added blindly.
    if (isDatabaseStorage && target != recId) {
        for (const QString& path : paths)
            additions->fail(QFileInfo(path).fileName());
        showFailedFiles();
        return;
    }
    addFiles(target, paths);
}

void ctrlFilebox::addFiles(int target, QStringList paths)
{
    if (!isBookLocal() || target < 1 || bookFolderPath.isEmpty())
        return;
    // The names the record has: those listed, or for a record no longer shown those of its folder.
    QStringList present = shownNames;
    if (target != recId)
        present = QDir(recordFolderPath(target)).entryList(QDir::Files | QDir::Hidden);
    QStringList clashes;
    for (const QString& path : qAsConst(paths)) {
        const QString name = QFileInfo(path).fileName();
        if (present.contains(name) && !clashes.contains(name))
            clashes << name;
    }
    if (!isDatabaseStorage)
        QDir().mkpath(recordFolderPath(target));
    QStringList replaced;
    if (!clashes.isEmpty()) {
        const QString question = TextLookup::tr(QStringLiteral("Files already exist: %1Replace?"))
                                     .arg(fileboxListPrefix + clashes.join(fileboxListPrefix) + QLatin1Char('\n'));
        const int answer = services->askYesNo(TextLookup::tr(QStringLiteral("Confirmation")), question, true);
        // Left for another book meanwhile, or closed: nothing goes into it half asked.
        if (!form->isBookHeld())
            return;
        if (answer == QMessageBox::Yes) {
            replaced = clashes;
        } else {
            QStringList kept;
            for (const QString& path : qAsConst(paths)) {
                if (!clashes.contains(QFileInfo(path).fileName()))
                    kept << path;
            }
            paths = kept;
        }
    }
    storeFiles(target, paths, replaced);
}

void ctrlFilebox::storeFiles(int target, const QStringList& paths, const QStringList& replaced)
{
    if (!isDatabaseStorage && !isBookLocal())
        return;
    if (!isDatabaseStorage) {
        // A large file takes seconds to copy: the window goes on meanwhile, and takes the next drop.
        additions->copy(recordFolderPath(target), paths, replaced);
        return;
    }
    additions->markUnderWay();
    // The book reads the files itself and passes over those it cannot open without a word. No overlay covers the
    // window meanwhile: it would take the drops that come while the book reads.
    QStringList readable;
    for (const QString& path : paths) {
        const QFileInfo file(path);
        if (file.isFile() && file.isReadable())
            readable << path;
        else
            additions->fail(file.fileName());
    }
    {
        const fileboxDropFence fence(this);
        emit RequestData(Enums::RC_AddFiles,
            fileboxCompact({ { QStringLiteral("recId"), target },
                { QStringLiteral("array"), QJsonArray::fromStringList(readable) } }));
    }
    // A book that did not answer ends the addition all the same. One that did has ended it, and those that
    // waited for it, here on the window's thread, before the request returns.
    if (additions->isAdding())
        additions->end();
}

void ctrlFilebox::additionEnded(int target)
{
    if (additions->hasFailures())
        showFailedFiles();
    // The user may have gone to another record while a plain book's files were copied.
    if (target == recId)
        loadFiles(recId);
}

void ctrlFilebox::endAdditions()
{
    // The catalogue closes the book and keeps this box; nor is the record listed again, with its thumbnail cache
    // opened, once the copy ends. What failed is told before the book closes.
    additions->closeBook(TextLookup::tr(QStringLiteral("the book was closed before it was added")));
}

void ctrlFilebox::showAdditionState()
{
    if (!labelAdding || !additions)
        return;
    const int waiting = additions->waitingCount();
    const bool isFileWork = !fileWork.isEmpty() && !additions->isAdding();
    QString state = isFileWork ? fileWork : TextLookup::tr(QStringLiteral("Adding files..."));
    if (waiting > 0)
        state += QLatin1Char(' ') + TextLookup::tr(QStringLiteral("(%1 more waiting)")).arg(waiting);
    labelAdding->setText(state);
    labelAdding->setVisible(additions->isAdding() || waiting > 0 || isFileWork);
}

void ctrlFilebox::showFailedFiles()
{
    const QStringList lines = additions->failureLines();
    services->showMessage(TextLookup::tr(QStringLiteral("Error when uploading files: %1"))
                              .arg(fileboxListPrefix + lines.join(fileboxListPrefix)),
        WindowServices::ErrorMessage);
}

// ---- opening ----

void ctrlFilebox::fileDoubleClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    openName = item->text();
    openDirect = true;
    if (isDatabaseStorage) {
        requestWorkingCopy();
        return;
    }
    const QString path = recordFolderPath(recId) + QLatin1Char('/') + openName;
    if (!recordFolderPath(recId).isEmpty() && QFileInfo::exists(path) && isBookLocal())
        openPath(QDir::toNativeSeparators(path));
}

void ctrlFilebox::openFileClicked()
{
    const QList<QListWidgetItem*> selected = fileList->selectedItems();
    if (!selected.isEmpty())
        fileDoubleClicked(selected.first());
}

void ctrlFilebox::openPath(QString path)
{
    // Where the desktop has no program for the file (no opener installed at all), nothing would be seen of the
    // click but a line on the error stream.
    const QString name = openName;
    if (ContentOpener::openFile(path, this) == ContentOpener::Opening::NoProgram && services)
        services->showMessage(TextLookup::tr(QStringLiteral("No program was found to open the file \"%1\".")).arg(name),
            WindowServices::WarningMessage);
}

void ctrlFilebox::startChooser(const QString& path)
{
    Platform::openWith(QDir::toNativeSeparators(path), this);
}

void ctrlFilebox::openFileWith()
{
    const QList<QListWidgetItem*> selected = fileList->selectedItems();
    if (selected.isEmpty())
        return;
    const QString name = selected.first()->text();
    // In a protected book the file is the book's; a plain one left in a record folder is not it.
    if (!isDatabaseStorage) {
        const QString path = recordFolderPath(recId) + QLatin1Char('/') + name;
        if (!recordFolderPath(recId).isEmpty() && QFileInfo(path).isFile())
            startChooser(path);
        return;
    }
    openName = name;
    openDirect = false;
    requestWorkingCopy();
}

void ctrlFilebox::requestWorkingCopy()
{
    const QString copy = workingCopyPath(recId, openName);
    if (copy.isEmpty())
        return;
    copies->unwatch(copy);
    QDir().mkpath(filesFolderPath());
    emit RequestData(Enums::RC_GetFile,
        fileboxCompact({ { QStringLiteral("recId"), recId }, { QStringLiteral("fileName"), openName },
            { QStringLiteral("copyPath"), copy } }));
}

void ctrlFilebox::fileChanged(QString filePath)
{
    WorkingCopies::Copy changed;
    if (!isDatabaseStorage || !copies->takeChange(filePath, &changed))
        return;
    updateName = changed.fileName;
    // The book reads the copy itself, in pieces.
    askFileWork(Enums::RC_UpdateFile,
        fileboxCompact({ { QStringLiteral("recId"), changed.recId }, { QStringLiteral("fileName"), changed.fileName },
            { QStringLiteral("fileTime"), changed.readTime.toMSecsSinceEpoch() / fileboxMsecsPerSecond },
            { QStringLiteral("copyPath"), filePath } }),
        TextLookup::tr(QStringLiteral("Updating file %1")).arg(changed.fileName));
}

bool ctrlFilebox::askFileWork(Enums::RCode code, const QByteArray& data, const QString& text)
{
    // No overlay covers the window meanwhile: it would take the drops that come while the book reads.
    const QPointer<ctrlFilebox> self(this);
    const QString before = fileWork;
    fileWork = text;
    additions->hold();
    showAdditionState();
    {
        const fileboxDropFence fence(this);
        emit RequestData(code, data);
    }
    if (!self)
        return false;
    fileWork = before;
    additions->release();
    showAdditionState();
    return !self.isNull();
}

// ---- deleting, the menu, the file manager ----

void ctrlFilebox::deleteFileClicked()
{
    QListWidgetItem* item = fileList->currentItem();
    if (!item)
        return;
    const QString name = item->text();
    if (services->question(TextLookup::tr(QStringLiteral("Confirmation")),
            TextLookup::tr(QStringLiteral("Delete file \"%1\"?")).arg(name), TextLookup::tr(QStringLiteral("Delete")),
            TextLookup::tr(QStringLiteral("Cancel")), true)
        != QMessageBox::Yes)
        return;
    if (isDatabaseStorage) {
        deleteName = name;
        emit RequestData(Enums::RC_DeleteFile,
            fileboxCompact({ { QStringLiteral("recId"), recId }, { QStringLiteral("fileName"), name } }));
        return;
    }
    if (!isBookLocal() || recordFolderPath(recId).isEmpty())
        return;
    const QString path = recordFolderPath(recId) + QLatin1Char('/') + name;
    const QFileInfo file(path);
    if (!file.isFile() && !file.isSymLink())
        return;
    if (!usefulFunctions::moveFileToRecycleBin(path))
        services->showMessage(TextLookup::tr(QStringLiteral("The file %1 could not be moved to the trash")).arg(name),
            WindowServices::ErrorMessage);
    loadFiles(recId);
}

void ctrlFilebox::fileContextMenu(QPoint pos)
{
    QListWidgetItem* item = fileList->itemAt(pos);
    if (!item)
        return;
    fileList->setCurrentItem(item);
    if (!isDatabaseStorage && isBookLocal()
        && !QFileInfo::exists(recordFolderPath(recId) + QLatin1Char('/') + item->text()))
        return;
    menu->popup(fileList->viewport()->mapToGlobal(pos));
}

void ctrlFilebox::btnExplorerClicked()
{
    if (bookFolderPath.isEmpty() || isRemoteBook)
        return;
    const QString folder = recId > 0 ? recordFolderPath(recId) : filesFolderPath();
    QDir().mkpath(folder);
    ContentOpener::openFile(QDir::toNativeSeparators(folder), this);
}

// ---- drags onto the box ----

void ctrlFilebox::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        fileList->dragEnterEvent(event);
    else
        event->ignore();
}

void ctrlFilebox::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        fileList->dragMoveEvent(event);
    else
        event->ignore();
}

void ctrlFilebox::dropEvent(QDropEvent* event)
{
    fileList->dropEvent(event);
}

// ---- thumbnail cache of the local folder ----

void ctrlFilebox::openThumbnailDb(QString path)
{
    if (isDatabaseStorage)
        return;
    QFile file(path);
    const bool isNew = !file.exists();
    if (isNew) {
        if (!file.open(QIODevice::ReadWrite))
            return;
        file.close();
    }
    thumbConnection = BookConnection::thumbsName(bookName);
    if (QSqlDatabase::contains(thumbConnection)) {
        thumbDb = QSqlDatabase::database(thumbConnection, false);
        // A connection left from a book of this name whose folder has gone since holds a file that is no
        // longer there; the book's present cache is opened instead.
        if (isNew || QFileInfo(thumbDb.databaseName()).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
            thumbDb.close();
            thumbDb = QSqlDatabase();
            QSqlDatabase::removeDatabase(thumbConnection);
        }
    }
    if (!thumbDb.isValid()) {
        thumbDb = QSqlDatabase::addDatabase(QLatin1String(BookOpener::driverName), thumbConnection);
        thumbDb.setDatabaseName(path);
    }
    thumbDb.setConnectOptions(QLatin1String(thumbnailConnectOptions));
    if (!thumbDb.isOpen() && !thumbDb.open())
        return;
    QSqlQuery(thumbDb).exec(QLatin1String(fileboxThumbnailTable));
}

void ctrlFilebox::closeThumbnailDb()
{
    if (thumbConnection.isEmpty())
        return;
    thumbDb.close();
    thumbDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(thumbConnection);
    thumbConnection.clear();
}

QHash<QString, ctrlFilebox::thumbnailRow> ctrlFilebox::thumbnailRows(int recordId)
{
    QHash<QString, thumbnailRow> rows;
    if (!thumbDb.isOpen())
        return rows;
    QSqlQuery query(thumbDb);
    // A stored thumbnail larger than any this program makes is a crafted one: it is read as empty.
    query.prepare(
        QStringLiteral("SELECT fileName, fileTime, CASE WHEN length(thumb) <= ? THEN thumb END FROM thumbnails "
                       "WHERE recId = ?"));
    query.addBindValue(BookFormat::maxStoredThumbnailBytes);
    query.addBindValue(recordId);
    if (!query.exec())
        return rows;
    while (query.next()) {
        const QString name = query.value(0).toString();
        if (!rows.contains(name))
            rows.insert(name, thumbnailRow { query.value(1).toLongLong(), query.value(2).toByteArray() });
    }
    return rows;
}

QByteArray ctrlFilebox::thumbnail(int recordId, QFileInfo file)
{
    ThumbnailMaker maker;
    return thumbnailOf(recordId, file, thumbnailRows(recordId), &maker);
}

QByteArray ctrlFilebox::thumbnailOf(
    int recordId, const QFileInfo& file, const QHash<QString, thumbnailRow>& rows, ThumbnailMaker* maker)
{
    if (!thumbDb.isOpen())
        return QByteArray();
    const QString name = file.fileName();
    const qint64 fileMsecs = file.lastModified().toMSecsSinceEpoch();
    const auto row = rows.constFind(name);
    if (row != rows.constEnd()) {
        const qint64 shift = (fileMsecs - row->fileTime * fileboxMsecsPerSecond) / fileboxMsecsPerSecond;
        if (shift == 0 || shift == clockShiftSeconds || shift == -clockShiftSeconds)
            return row->thumb;
    }
    // A picture that cannot be read within the budget keeps its empty picture until the file changes; one
    // whose decoder could not be run is left out of the cache and tried again at the next listing.
    const Thumbnail made = maker->makeFromFile(file.absoluteFilePath(), file.suffix());
    if (!made.isLasting())
        return QByteArray();
    const QByteArray& picture = made.bytes;
    QSqlQuery query(thumbDb);
    if (row != rows.constEnd()) {
        query.prepare(QStringLiteral("UPDATE thumbnails SET fileTime = ?, thumb = ? WHERE recId = ? AND fileName = ?"));
        query.addBindValue(fileboxSeconds(file));
        query.addBindValue(picture);
        query.addBindValue(recordId);
        query.addBindValue(name);
    } else {
        query.prepare(QStringLiteral(
            "INSERT INTO thumbnails (recId, fileTime, fileName, thumb) VALUES (:recId, :time, :name, :data)"));
        query.bindValue(QStringLiteral(":recId"), recordId);
        query.bindValue(QStringLiteral(":time"), fileboxSeconds(file));
        query.bindValue(QStringLiteral(":name"), name);
        query.bindValue(QStringLiteral(":data"), picture);
    }
    return query.exec() ? picture : QByteArray();
}
