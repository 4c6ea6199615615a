#pragma once
#include "bookstore/enums.h"
#include "bookstore/fileadditions.h"
#include "bookstore/workingcopies.h"
#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class BookAnswer;
class BookFormPage;
class QJsonObject;
class MainWindow;
class WindowServices;
class QLabel;
class QListWidgetItem;
class QMenu;
class ThumbnailMaker;
class Ui_ctrlFilebox;
class fileListWidget;

// The Files tab of an open book: the files attached to the selected record as an icon list, with Add and
// Explorer above it and the record id below. Files come in through the file dialog or a drop, open with their
// program or a chosen one, and are deleted from the context menu. Attached files are not shared over the
// network: the box of a book reached through the client network thread (a connection, or a network book this
// process serves) says so, lists nothing of this computer's disk as the book's and offers no Add, drop, Delete
// or Explorer.
//
// Where they live is fixed for the box's life. A book opened without a password keeps them as plain files in
// "_files/<record id>" of its folder, which the box handles itself, with a thumbnail cache
// "_files/thumbnails.db". A book opened with its password keeps them in its database,
// reached only through the requests 18 to 23; a file opened from it is written as a working copy into
// "_files", watched, and sent back to the book whenever it is saved. Working copies are removed when the book
// closes, and stale ones of an earlier run when the next box of the book is made.
//
// An addition runs while the window goes on: a plain book's files are copied on a thread of their own, and a
// protected book lets the window repaint and take drops between the pieces it reads, as it does while it reads a
// saved working copy back in. Files given meanwhile are said to wait, and are added after it.
class ctrlFilebox : public QWidget
{
    Q_OBJECT
public:
    ctrlFilebox(BookFormPage* book, MainWindow* mainWindow, QString bookName, bool passwordProtected);
    ~ctrlFilebox() override;

    void setRecordId(int recId);
    // Lists the record's files: at once from its folder, or through the book (the answers fill the list).
    void loadFiles(int recId);
    // An answer of code 18 to 23.
    void response(const BookAnswer& answer);
    void response(int code, QString text);
    void clearFiles();
    int fileCount() const;
    // Whether files are being added (copied into a plain book's folder, or read into a protected book).
    bool isAddingFiles() const { return additions->isAdding(); }
    // The book closes: the copy under way ends first, and files that wait are not added (the user hears which).
    void endAdditions();

    // The thumbnail cache of the local folder (local-folder mode only).
    void openThumbnailDb(QString path);
    QByteArray thumbnail(int recId, QFileInfo file);
    void closeThumbnailDb();

    // Removes the working copies of a protected book's files, unwatched first; the window closes the book.
    void removeWorkingCopies();
    // Before the book closes, by whatever road: every working copy changed since the book last read it (a save
    // another program made that the watch has not told yet) is taken into the book first.
    void takeInChangedCopies();
    // Whether a working copy of a protected book's file lies open for another program.
    bool hasWorkingCopies() const { return !copies->isEmpty(); }
    // Where the working copy of a record's file goes: "_files/<record id>_<name>", the name with every
    // character that could lead out of the folder made "_", and a name too long for the folder cut to fit with
    // its suffix kept. Empty without a book folder.
    QString workingCopyPath(int recId, const QString& fileName) const;
    // The folder of a record's files in local-folder mode.
    QString recordFolderPath(int recId) const;

    // The multi-file dialog of Add (parent, caption, start folder, filter); tests answer it.
    using FileChooser = std::function<QStringList(QWidget*, const QString&, const QString&, const QString&)>;
    static FileChooser chooseFiles;
    // What chooseFiles is unless a test replaced it: the file dialog, shown through MainWindow::execDialog.
    static QStringList chooseInFileDialog(
        QWidget* parent, const QString& caption, const QString& folder, const QString& filter);

    int recId = -1;
    QString openName;
    bool openDirect = true;
    QMenu* menu = nullptr;
    Ui_ctrlFilebox* ui;
    MainWindow* mainWindow;
    // The window's messages, overlay, settings and folders; null without a window.
    WindowServices* services;
    BookFormPage* form;
    fileListWidget* fileList = nullptr;
    QString bookName;
    QString thumbConnection;
    QSqlDatabase thumbDb;
    QStringList shownNames;

    static constexpr char thumbnailConnectOptions[] = "QSQLITE_BUSY_TIMEOUT=2000;";
    // A stored thumbnail stays good while the file's time is unchanged or moved by exactly a clock shift of
    // one hour (daylight saving).
    static constexpr qint64 clockShiftSeconds = 3600;

signals:
    void RequestData(Enums::RCode code, QByteArray data);

public slots:
    void addFileClicked();
    void btnExplorerClicked();
    void filesDropped(QStringList filePathes);
    void fileContextMenu(QPoint pos);
    void fileDoubleClicked(QListWidgetItem* item);
    void openFileClicked();
    void openFileWith();
    void deleteFileClicked();
    void fileChanged(QString filePath);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct thumbnailRow
    {
        qint64 fileTime = 0;
        QByteArray thumb;
    };
    // The working copies an earlier opening left beside the book (a save of another program after the book
    // closed, or a kill): taken in at the first listing when newer than the book's file, else removed; one that
    // cannot be taken in is kept and named. Whether the box is still there: the window goes on meanwhile.
    bool takeInLeftCopies();
    bool isTakingLeftCopy = false;
    bool isLeftCopyTaken = false;

    bool isBookLocal() const;
    QString filesFolderPath() const;
    void sizeIcons();
    QListWidgetItem* newItem(const QString& name, const QIcon& icon) const;
    // The cached rows of one record, read in one statement; the listing then looks each file up in them.
    QHash<QString, thumbnailRow> thumbnailRows(int recId);
    QByteArray thumbnailOf(
        int recId, const QFileInfo& file, const QHash<QString, thumbnailRow>& rows, ThumbnailMaker* maker);
    // Files given to the box: added now, or after the addition under way.
    void takeFiles(const QStringList& paths);
    // An addition of `paths` to the record `target`: the clash question, then storeFiles.
    void beginAddition(int target, const QStringList& paths);
    void addFiles(int target, QStringList paths);
    // Copies the files into a plain book's record folder, or has a protected book read them.
    void storeFiles(int target, const QStringList& paths, const QStringList& replaced);
    // The addition to `target` is over: what failed is told and the record listed again.
    void additionEnded(int target);
    void showAdditionState();
    // A request of the book's work on a file that reads it in pieces, the window repainting and taking drops
    // meanwhile: only the Files tab takes one, and the files dropped wait for the work, which `text` names on the
    // bar. Whether the box is still there afterwards.
    bool askFileWork(Enums::RCode code, const QByteArray& data, const QString& text);
    // Asks the book to write the working copy of `openName`; its answer opens it.
    void requestWorkingCopy();
    void openPath(QString path);
    void startChooser(const QString& path);
    void showFailedFiles();
    void fileListAnswer(const QJsonObject& answer);
    void thumbnailsAnswer(const QJsonObject& answer);
    void fileAnswer(const QJsonObject& answer);
    // What the box of a book reached over the network shows in place of the list and its buttons.
    void showFilesNotShared();

    bool isDatabaseStorage;
    // The book is reached through the client network thread; fixed for the box's life, like the storage.
    bool isRemoteBook;
    QString bookFolderPath;
    QString deleteName;
    QString updateName;
    // The working copies of a protected book's files, watched; removed once the book closed.
    WorkingCopies* copies = nullptr;
    bool areCopiesRemoved = false;

    // The addition under way and the files that wait for it.
    FileAdditions* additions = nullptr;
    QLabel* labelAdding = nullptr;
    // The book's work on a file under way, as the bar names it; empty without one.
    QString fileWork;
};
