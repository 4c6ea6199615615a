/*
 * Decides whether a link or path from a book may be opened and hands it to the desktop. openUrl
 * sends local files on to openFile and asks about schemes outside its fixed set. openFile asks
 * about program files. Both put their question through openerAgrees and reach the desktop only
 * after it returns true, so a new way of opening needs the same check first.
 */
#include "contentopener.h"
#include "mainwindow.h"
#include "platform.h"
#include "storage/textlookup.h"
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QSet>
#include <QUrl>

namespace {
// Only the answer Run opens; Cancel is the default and Escape.
bool openerAgrees(const QString& text, QWidget* parent)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(TextLookup::tr(QStringLiteral("Confirmation")));
    // The question carries bold tags, so callers must escape the path or address they insert;
    // otherwise markup in it would change what the user reads.
    box.setTextFormat(Qt::RichText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setButtonText(QMessageBox::Yes, TextLookup::tr(QStringLiteral("Run")));
    box.setButtonText(QMessageBox::Cancel, TextLookup::tr(QStringLiteral("Cancel")));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return MainWindow::execDialog(&box) == QMessageBox::Yes;
}
} // namespace

namespace ContentOpener {

bool openUrl(const QUrl& url, QWidget* parent)
{
    static const QSet<QString> desktopSchemes { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
        QStringLiteral("mailto") };
    if (!url.isValid() || url.isEmpty())
        return false;
    // Tested before the scheme, because "file" is not in desktopSchemes. A declined question and a
    // missing program both come back as false here.
    if (url.isLocalFile())
        return openFile(url.toLocalFile(), parent) == Opening::Opened;
    const QString scheme = url.scheme().toLower();
    if (!desktopSchemes.contains(scheme)) {
        const QString text = TextLookup::tr(QStringLiteral("The address %1 is opened by another program. Open it?"))
                                 .arg(QStringLiteral("<b>%1</b>").arg(url.toDisplayString().toHtmlEscaped()));
        if (!openerAgrees(text, parent))
            return false;
    }
    return QDesktopServices::openUrl(url);
}

Opening openFile(const QString& path, QWidget* parent)
{
    if (path.isEmpty())
        return Opening::NoProgram;
    if (Platform::isProgramFile(path)) {
        const QString text = TextLookup::tr(QStringLiteral("The file \"%1\" is a program or a launcher. Run it?"))
                                 .arg(QStringLiteral("<b>%1</b>").arg(QDir::toNativeSeparators(path).toHtmlEscaped()));
        if (!openerAgrees(text, parent))
            return Opening::Declined;
    }
    return Platform::openWithDefault(path) ? Opening::Opened : Opening::NoProgram;
}

} // namespace ContentOpener
