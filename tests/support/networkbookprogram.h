#pragma once
// Only for the tests of network books opened in main windows with the real book form, against hosts of this
// process (they link the workspace and sharing): the program of WindowTestProgram with the hosts' books in its
// folder, a catalogue page that names the books this process serves, and the messages the windows show.
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "tests/support/cataloguepagedouble.h"
#include "tests/support/hostrig.h"
#include "tests/support/windowtestprogram.h"
#include "workspace/formbook.h"
#include <QAbstractButton>
#include <QMessageBox>
#include <QStringList>
#include <functional>

class NetworkBookProgram : public WindowTestProgram
{
public:
    // The texts of the message boxes the windows showed, and the button the next choice gets.
    QStringList messages;
    // The text formats of those boxes, in the same order.
    QList<Qt::TextFormat> messageFormats;
    QString choice;
    // Runs when a message box is shown, before its button is chosen: what the user does first, or the choice he
    // makes of it.
    std::function<void(QMessageBox*)> beforeChoice;

    void startNetworkBookProgram(const QStringList& served)
    {
        startProgram();
        HostBook::useProgramFolder(program.path());
        qRegisterMetaType<Enums::FieldType>("Enums::FieldType");
        MainWindowParts::catalogue = [served](MainWindow* w) {
            auto* page = new CataloguePageDouble(w);
            page->served = served;
            return page;
        };
        MainWindowParts::homePage = [](MainWindow* w) { return new QWidget(w); };
        MainWindowParts::bookForm = [](MainWindow* w, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(w, name, isProtected, recId, openEdit);
        };
    }

    // The options of a host of this process registered with our relay at `relayPort`, on 127.0.0.1 alone, with
    // the search, beat and relay loss times given.
    static HostOptions relayedHostOptions(quint16 relayPort, int searchMs, int heartbeatMs, int relayLossMs)
    {
        HostOptions options = HostBook::relayedOptions(relayPort, searchMs, heartbeatMs, relayLossMs);
        options.localAddresses = [] { return QList<QHostAddress> { QHostAddress(QHostAddress::LocalHost) }; };
        options.isLoopbackReported = true;
        return options;
    }

    // A message box the window shows: its text noted and the chosen button, when it has it, clicked. Whether it was.
    bool answerMessage(QDialog* dialog)
    {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box)
            return false;
        messages << box->text();
        messageFormats << box->textFormat();
        if (beforeChoice)
            beforeChoice(box);
        for (QAbstractButton* button : box->buttons()) {
            if (!choice.isEmpty() && button->text() == choice) {
                button->click();
                return true;
            }
        }
        return false;
    }
};
