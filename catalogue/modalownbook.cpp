/*
 * Collects the properties of a new or an edited book and hands them on as a bookOwn in SaveBook;
 * nothing is stored here. For an edit, the caller runs setBook after the constructor: it fills the
 * widgets and keeps the key, idle limit and kind, which save puts back into the result. The name
 * is marked while it is typed and checked again in save, which stops with the focus in the name
 * field when it cannot be used.
 */
#include "modalownbook.h"
#include "bookstore/bookfolder.h"
#include "dialogtitle.h"
#include "refusalline.h"
#include "sdibooks.h"
#include "shell/accessiblenames.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_modalownbook.h"
#include <QKeySequence>
#include <algorithm>

modalOwnBook::modalOwnBook(sdiBooks* parent, QStringList existingNames, QString settingsPath, bool edit)
    : sizeSavingDialog(parent), existingNames(existingNames), edit(edit), ui(new Ui_modalOwnBook)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    restoreSize(settingsPath, false, false);

    setWindowTitle(TextLookup::tr("Book properties"));
    ui->tabWidget->setTabText(0, TextLookup::tr("Book properties"));
    ui->labelName->setText(TextLookup::tr("Name"));
    ui->labelEvents->setText(TextLookup::tr("Events"));
    ui->labelAutoArchive->setText(TextLookup::tr("Autoarchive"));
    ui->labelState->setText(TextLookup::tr("Type"));
    ui->radio_EventsNo->setText(TextLookup::tr("don't process"));
    ui->radio_EventsYes->setText(TextLookup::tr("in background"));
    ui->radio_Local->setText(TextLookup::tr("personal"));
    ui->radio_Server->setText(TextLookup::tr("network"));
    ui->ctrl_Save->setText(TextLookup::tr("Save"));
    ui->ctrl_Cancel->setText(TextLookup::tr("Cancel"));
    AccessibleNames::bind(ui->labelName, ui->editName);
    AccessibleNames::nameAnswers(ui->labelEvents->text(), { ui->radio_EventsNo, ui->radio_EventsYes });
    AccessibleNames::bind(ui->labelAutoArchive, ui->boxArchive);
    AccessibleNames::nameAnswers(ui->labelState->text(), { ui->radio_Local, ui->radio_Server });
    const QStringList archives { TextLookup::tr("no"), TextLookup::tr("daily"), TextLookup::tr("weekly"),
        TextLookup::tr("monthly") };
    // The index is stored as the item's data and becomes autoArchive: 0 for no, 1 daily, 2 weekly,
    // 3 monthly. The translated text plays no part in what is saved, but the order of the list
    // does.
    for (int i = 0; i < archives.size(); ++i)
        ui->boxArchive->addItem(archives.at(i), i);

    ui->tab_General->adjustSize();
    ui->tabWidget->adjustSize();
    usefulFunctions::instance()->styleLayout(ui->vl_Main);

    DialogTitle::widenToFit(this);
    ui->editName->setFocus();
    ui->ctrl_Save->setShortcut(QKeySequence::Save);
    // textEdited fires for the user's typing only, so the name that setBook fills in is not
    // marked.
    connect(ui->editName, &QLineEdit::textEdited, this, &modalOwnBook::nameEdited);
    connect(ui->ctrl_Save, &QAbstractButton::clicked, this, &modalOwnBook::save);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

modalOwnBook::~modalOwnBook()
{
    delete ui;
}

void modalOwnBook::setBook(bookOwn base)
{
    ui->editName->setText(base.name);
    isNetwork = base.type == int(BookFolder::BookKind::Network);
    ui->radio_Server->setChecked(isNetwork);
    ui->radio_Local->setChecked(!isNetwork);
    // findData gives -1 for a value outside the list, such as 7; the box then falls back to its
    // first entry, "no", instead of standing blank.
    const int archive = ui->boxArchive->findData(base.autoArchive);
    ui->boxArchive->setCurrentIndex(archive < 0 ? 0 : archive);
    ui->radio_EventsYes->setChecked(base.checkEvents);
    ui->radio_EventsNo->setChecked(!base.checkEvents);
    // The book's own name must not count as taken, or saving it without renaming would be refused.
    existingNames.removeAll(base.name);
    oldName = base.name;
    // Cut first and trimmed afterwards: a key of 70 characters keeps its first 64, and fewer if
    // that part starts or ends with spaces.
    key = base.key.left(maximumKeyLength).trimmed();
    // An idle limit of 3 becomes 5, 1000 becomes 300, and 30 stays. The range also fits the
    // quint16 that save converts it to.
    inactivity = std::clamp(int(base.inactivity), minimumInactivity, maximumInactivity);
}

bool modalOwnBook::isNameValid(const QString& name) const
{
    // Folder names differ by case on this system, so names compare exactly.
    return BookProperties::isUsableName(name) && !existingNames.contains(name);
}

void modalOwnBook::markName(const QString& name)
{
    // Case-sensitive like the comparison in isNameValid; the two must agree, or save could refuse
    // a name without showing why.
    RefusalLine::mark(
        ui->editName, ui->labelNameRefusal, RefusalLine::nameRefusal(name, existingNames, Qt::CaseSensitive));
}

void modalOwnBook::nameEdited(QString name)
{
    markName(name);
}

void modalOwnBook::save()
{
    const QString name = ui->editName->text().trimmed();
    if (!isNameValid(name)) {
        markName(name);
        ui->editName->setFocus();
        return;
    }
    bookOwn book;
    book.name = name;
    book.checkEvents = ui->radio_EventsYes->isChecked();
    book.autoArchive = ui->boxArchive->currentData().toInt();
    // Taken from the edited book and not from the radio buttons, so clicking them cannot turn a
    // personal book into a network one. A new book is personal.
    book.type = edit && isNetwork ? int(BookFolder::BookKind::Network) : int(BookFolder::BookKind::Personal);
    book.key = edit ? key : QString();
    book.autoStart = true;
    book.inactivity = quint16(edit ? inactivity : newBookInactivity);
    book.onChange = 0;
    book.storage = 1;
    accept();
    emit SaveBook(edit, oldName, book);
}
