/*
 * Sets, changes or removes a book's password behind a progress overlay. btnSetClicked checks the
 * confirmation, raises isWorking, shows the overlay and calls changeBookPassword on this thread;
 * its callbacks come back through goOnWorking to keep the overlay moving. While isWorking is set,
 * reject and closeEvent keep the dialog open, because the callbacks use it. Success closes the
 * dialog, while a failure shows the reason and leaves it open for another try.
 */
#include "modalsetpassword.h"
#include "bookstore/attachedfiles.h"
#include "dialogtitle.h"
#include "shell/accessiblenames.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/panelprogress.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include "ui_modalsetpassword.h"
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
// The overlay's band is seen from this opacity on.
constexpr double setPasswordShownOpacity = 0.6;
constexpr unsigned long setPasswordFadePauseMs = 1;
} // namespace

// mainWindow and its session must not be null: both are dereferenced in the initialiser list,
// before the body runs.
modalSetPassword::modalSetPassword(MainWindow* mainWindow, QString bookName, QString currentPassword, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_modalSetPassword)
    , window(mainWindow)
    , progress(nullptr)
    , services(mainWindow->services())
    , session(*mainWindow->session)
    , bookName(bookName)
    , currentPassword(currentPassword)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    ui->tabWidget->setTabText(0, TextLookup::tr("Set book's password"));
    ui->label_Password->setText(TextLookup::tr("Password"));
    ui->labelConfirmation->setText(TextLookup::tr("Confirmation"));
    ui->label_ShowPassword->setText(TextLookup::tr("Show password"));
    ui->labelComment->setText(TextLookup::tr("All attached files will also be encrypted."));
    ui->radio_ShowPassNo->setText(TextLookup::tr("no"));
    ui->radio_ShowPassYes->setText(TextLookup::tr("yes"));
    ui->ctrl_Save->setText(TextLookup::tr("Set"));
    ui->ctrl_Cancel->setText(TextLookup::tr("Cancel"));
    AccessibleNames::bind(ui->label_Password, ui->editPassword);
    AccessibleNames::bind(ui->labelConfirmation, ui->editPasswordConfirm);
    AccessibleNames::nameAnswers(ui->label_ShowPassword->text(), { ui->radio_ShowPassNo, ui->radio_ShowPassYes });
    // The book's folder name, as it stands.
    setWindowTitle(bookName);
    ui->tab_General->adjustSize();
    ui->tabWidget->adjustSize();
    setMinimumHeight(ui->tabWidget->height());
    QPointer<QLineEdit> edit(ui->editPassword);
    QTimer::singleShot(focusDelayMs, this, [edit] {
        if (edit)
            edit->setFocus();
    });
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    // Called once by hand, so that the echo mode and the confirmation field match the radio
    // buttons before the first click.
    showPassChanged();
    // Not added to the layout, so showOverlay has to size and place it by hand.
    progress = new panelProgress(this);
    progress->hide();
    connect(ui->editPasswordConfirm, &QLineEdit::textEdited, this, &modalSetPassword::passwordConfirmEdited);
    connect(ui->radio_ShowPassNo, &QAbstractButton::clicked, this, &modalSetPassword::showPassChanged);
    connect(ui->radio_ShowPassYes, &QAbstractButton::clicked, this, &modalSetPassword::showPassChanged);
    connect(ui->ctrl_Save, &QAbstractButton::clicked, this, &modalSetPassword::btnSetClicked);
    connect(ui->ctrl_Cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    ui->ctrl_Save->setShortcut(QKeySequence::Save);
    adjustSize();
    DialogTitle::widenToFit(this);
}

modalSetPassword::~modalSetPassword()
{
    delete ui;
}

bool modalSetPassword::isPasswordShown() const
{
    return ui->radio_ShowPassYes->isChecked();
}

void modalSetPassword::showPassChanged()
{
    const bool shown = isPasswordShown();
    if (shown) {
        ui->editPassword->setEchoMode(QLineEdit::Normal);
        // Emptied because a visible password needs no confirmation; after switching back to
        // hidden, it has to be typed anew.
        ui->editPasswordConfirm->clear();
    } else {
        ui->editPassword->setEchoMode(QLineEdit::Password);
    }
    ui->labelConfirmation->setVisible(!shown);
    ui->editPasswordConfirm->setVisible(!shown);
}

void modalSetPassword::passwordConfirmEdited()
{
    // This only marks the field; btnSetClicked compares the two again before anything is changed.
    usefulFunctions::instance()->setInvalidStyle(
        ui->editPasswordConfirm, ui->editPasswordConfirm->text() != ui->editPassword->text());
}

void modalSetPassword::reject()
{
    // Cancel and Escape end here and do nothing while the password is being changed.
    if (!isWorking)
        QDialog::reject();
}

void modalSetPassword::closeEvent(QCloseEvent* event)
{
    // Closing now would let WA_DeleteOnClose destroy the dialog while changeBookPassword still
    // calls back into it.
    if (isWorking) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void modalSetPassword::showOverlay()
{
    // Equal minimum and maximum sizes freeze the dialog, because the overlay is fitted to it once
    // and would not follow a later resize.
    setMinimumSize(size());
    setMaximumSize(size());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    progress->SetLabelText(TextLookup::tr("Changing the password..."));
    progress->resize(size());
    progress->move(0, 0);
    progress->show();
    progress->raise();
    progress->start();
    // The band fades in and is painted before the book is rewritten on this thread, which then holds its timers.
    QElapsedTimer fading;
    fading.start();
    // Runs at least once and ends when the opacity reaches 0.6 or fadeInMs has passed, so a slow
    // fade cannot hold up the work. User input is left out, so no click or key is handled in
    // between; the short sleep keeps the loop from spinning.
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (progress->opacity() >= setPasswordShownOpacity)
            break;
        QThread::msleep(setPasswordFadePauseMs);
    } while (fading.elapsed() < fadeInMs);
}

void modalSetPassword::hideOverlay()
{
    // Undoes the freeze of showOverlay; QWIDGETSIZE_MAX is Qt's value for no upper limit.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    progress->stop();
    progress->hide();
}

void modalSetPassword::goOnWorking()
{
    // The change occupies this thread, so the overlay's timers cannot fire on their own; its fade
    // is brought up to date on each call from the callbacks.
    progress->catchUpFade();
    window->goOnWorking();
}

void modalSetPassword::btnSetClicked()
{
    // The button or its shortcut must not start a second change inside the running one.
    if (isWorking)
        return;
    // A password typed once and mistyped would lock the user out of the book.
    if (!isPasswordShown() && ui->editPasswordConfirm->text() != ui->editPassword->text()) {
        usefulFunctions::instance()->setInvalidStyle(ui->editPasswordConfirm, true);
        return;
    }
    // May be empty: two empty fields match, and an empty new password is reported as a removal
    // below.
    const QString newPassword = ui->editPassword->text();
    // Raised before showOverlay, which already processes events, so a close request arriving there
    // is refused too.
    isWorking = true;
    showOverlay();
    AttachedFiles::Progress moving;
    // The callbacks capture this and are called during changeBookPassword, which is why the dialog
    // has to outlive that call. With 3 of 12 files done, the label reads "3 of 12 files moved"
    // before translation.
    moving.filesMoved = [this](int done, int total) {
        progress->SetLabelText(TextLookup::tr("%1 of %2 files moved").arg(done).arg(total));
        goOnWorking();
    };
    moving.working = [this] { goOnWorking(); };
    QStringList failed;
    // failed is read whatever the result: after a failure its lines give the reasons, and after a
    // success they are added to the message.
    const bool ok = session.changeBookPassword(bookName, currentPassword, newPassword, &failed, moving);
    // Lowered as soon as the call returns, so that after a failure the dialog can be closed again.
    isWorking = false;
    if (!ok) {
        // Why, when it is known: a disk without room, or the driver's reason.
        QString text = TextLookup::tr("Failed to set password");
        if (!failed.isEmpty())
            text += QStringLiteral("\n\n") + failed.join(QLatin1Char('\n'));
        services.messageBox(TextLookup::tr("Error"), text, WindowServices::ErrorMessage, this);
        // Makes the fields reachable again with their contents kept, so the user can retry or
        // cancel.
        hideOverlay();
        return;
    }
    hideOverlay();
    QString text
        = newPassword.isEmpty() ? TextLookup::tr("Password removed") : TextLookup::tr("Password successfully set");
    if (!failed.isEmpty())
        text += QStringLiteral("\n\n") + failed.join(QLatin1Char('\n'));
    services.showMessage(text, WindowServices::InformationMessage);
    accept();
}
