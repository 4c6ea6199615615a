#include "sizesavingdialog.h"
#include <QApplication>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {
const QString sizeSavingGroup = QStringLiteral("Geometry");
constexpr double sizeSavingWidthShare = 0.3;
constexpr double sizeSavingHeightShare = 0.6;
} // namespace

// A pop-up (a line edit's suggestions, a drop-down list, a calendar, a menu) is a window of its own, which nothing
// closes along with the widget it came from: left up, it floats on over the window below and takes its next key
// press. A completer's list has no parent; the box it serves is its focus proxy.
void sizeSavingDialog::closePopupsOf(const QWidget* owner)
{
    for (QWidget* popup = QApplication::activePopupWidget(); popup;) {
        const QWidget* from = popup->parentWidget() ? popup->parentWidget() : popup->focusProxy();
        if (!from || (from != owner && !owner->isAncestorOf(from)))
            return;
        popup->hide();
        QWidget* next = QApplication::activePopupWidget();
        popup = next != popup ? next : nullptr;
    }
}

sizeSavingDialog::sizeSavingDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    connect(this, &QDialog::finished, this, &sizeSavingDialog::writeSize);
}

// Deleted while shown (with the book form that holds it), the dialog hides only once its own part is gone.
sizeSavingDialog::~sizeSavingDialog()
{
    closePopupsOf(this);
}

void sizeSavingDialog::hideEvent(QHideEvent* event)
{
    closePopupsOf(this);
    QDialog::hideEvent(event);
}

void sizeSavingDialog::restoreSize(QString iniPath, bool adjust, bool screenFraction)
{
    iniFile = iniPath;
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup(sizeSavingGroup);
    const QVariant stored = ini.value(objectName());
    ini.endGroup();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (stored.canConvert<QSize>() && stored.toSize().isValid()) {
        QSize size = stored.toSize();
        // A size saved on a bigger screen would put the title bar or the buttons out of reach.
        if (screen)
            size = size.boundedTo(screen->availableGeometry().size());
        resize(size);
        return;
    }
    if (adjust) {
        QTimer::singleShot(0, this, &sizeSavingDialog::adjustSlot);
    } else if (screenFraction && screen) {
        const QRect area = screen->availableGeometry();
        resize(int(area.width() * sizeSavingWidthShare), int(area.height() * sizeSavingHeightShare));
    }
}

void sizeSavingDialog::adjustSlot()
{
    adjustSize();
}

void sizeSavingDialog::writeSize()
{
    if (iniFile.isEmpty())
        return;
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup(sizeSavingGroup);
    // Compared with what the file holds now, not with the size the dialog opened at: a font change may have
    // resized it since, and another dialog of this name may have stored its own size meanwhile. An equal
    // size is not written, so a dialog opened and closed as it was leaves the file exactly as it was.
    const QVariant stored = ini.value(objectName());
    const QSize closing(width(), height());
    if (stored.canConvert<QSize>() && stored.toSize() == closing)
        return;
    ini.setValue(objectName(), closing);
    ini.endGroup();
    ini.sync();
}
