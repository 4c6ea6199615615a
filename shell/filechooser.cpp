#include "filechooser.h"
#include "accessiblenames.h"
#include "bookstore/bookarchive.h"
#include "mainwindow.h"
#include "storage/textlookup.h"
#include "textfunc.h"
#include "translator.h"
#include <QAbstractItemDelegate>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <algorithm>
#include <cmath>

namespace {
// The columns of the details view after the name, as Qt's file system model has them.
enum ChooserColumn { chooserSize = 1, chooserType = 2, chooserDate = 3 };
// The widest sizes the model writes: below a unit's next, with the most digits.
constexpr qint64 chooserUnit = 1024;
constexpr int chooserUnits = 5;
constexpr qint64 chooserMostPerUnit = chooserUnit - 1;
// Qt's file icon provider names a file's type by its suffix, in Qt's own texts: "%1 File" ("tamvo File").
const char* const chooserTypeContext = "QFileDialog";
const char* const chooserFileType = "%1 File";
// A date and time of two-digit day, hour and minute, in every month (whose names differ in length).
constexpr int chooserSampleYear = 2028;
constexpr int chooserSampleDay = 28;
const QTime chooserSampleTime(23, 58, 58);
constexpr int chooserMonths = 12;
// The narrowest the names' column becomes to leave the others room, in average characters.
constexpr int chooserLeastNameChars = 20;
// A widened dialog grows by what its view lacks; the splitter may share the growth with the side bar.
constexpr int chooserFitRounds = 3;

constexpr int chooserSizeDecimals = 2;

bool chooserIsRussian()
{
    const Translator* translator = Translator::instance();
    return translator && translator->currentLanguage.compare(QLatin1String("ru"), Qt::CaseInsensitive) == 0;
}

// A file's size as the details view shows it: Qt's own words come from the system locale's data, which writes
// "13 байты" and "1,62 KiB" in Russian; the Russian interface writes "13 байт" and "1,62 КБ", in the same steps of
// 1024 and with the locale's digits. Any other interface language keeps Qt's.
QString chooserSizeText(qint64 bytes, const TextFunc& words)
{
    const QLocale locale = QLocale::system();
    if (!chooserIsRussian())
        return locale.formattedDataSize(bytes);
    const QStringList units { TextLookup::tr(QStringLiteral("KiB")), TextLookup::tr(QStringLiteral("MiB")),
        TextLookup::tr(QStringLiteral("GiB")), TextLookup::tr(QStringLiteral("TiB")),
        TextLookup::tr(QStringLiteral("PiB")), TextLookup::tr(QStringLiteral("EiB")) };
    int power = 0;
    for (qint64 rest = qAbs(bytes); rest >= chooserUnit && power < units.size(); rest /= chooserUnit)
        ++power;
    if (power == 0)
        return locale.toString(bytes) + QLatin1Char(' ') + words.unitWord(QString(), TextFunc::Bytes, int(bytes));
    return locale.toString(double(bytes) / std::pow(double(chooserUnit), power), 'f', chooserSizeDecimals)
        + QLatin1Char(' ') + units.at(power - 1);
}

// The file system model as the dialog's views show it, with the sizes of files in chooserSizeText's words.
class ChooserSizes : public QIdentityProxyModel
{
public:
    ChooserSizes(QFileSystemModel* files, QObject* parent) : QIdentityProxyModel(parent), files(files)
    {
        setSourceModel(files);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole && index.column() == chooserSize) {
            const QModelIndex source = mapToSource(index);
            if (source.isValid() && !files->isDir(source))
                return chooserSizeText(files->size(source), words);
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    QFileSystemModel* files;
    TextFunc words;
};

// Texts as the dialog's views write them: with the system's locale, as Qt's file system model does.
QStringList chooserSamples(int column, const QFileDialog* dialog)
{
    QStringList samples;
    const QLocale locale = QLocale::system();
    switch (column) {
    case chooserSize: {
        const TextFunc words;
        qint64 unit = 1;
        for (int i = 0; i < chooserUnits; ++i, unit *= chooserUnit)
            samples << chooserSizeText(chooserMostPerUnit * unit + (unit - 1), words);
        break;
    }
    case chooserType: {
        QFileIconProvider plain;
        const QFileIconProvider* provider = dialog->iconProvider() ? dialog->iconProvider() : &plain;
        // The program's own archives have a suffix longer than most.
        samples << provider->type(QFileInfo(dialog->directory().absolutePath()))
                << QCoreApplication::translate(chooserTypeContext, chooserFileType).arg(BookArchive::archiveSuffix);
        break;
    }
    case chooserDate:
        for (int month = 1; month <= chooserMonths; ++month)
            samples << locale.toString(
                QDateTime(QDate(chooserSampleYear, month, chooserSampleDay), chooserSampleTime), QLocale::ShortFormat);
        break;
    default:
        break;
    }
    return samples;
}

// The width the view's delegate takes for the widest of the texts, in the view's font and style sheet.
int chooserTextWidth(QTreeView* view, int column, const QStringList& texts)
{
    QStandardItemModel probe;
    for (const QString& text : texts)
        probe.appendRow(new QStandardItem(text));
    QAbstractItemDelegate* delegate
        = view->itemDelegateForColumn(column) ? view->itemDelegateForColumn(column) : view->itemDelegate();
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.decorationSize = view->iconSize();
    int widest = 0;
    for (int row = 0; row < probe.rowCount(); ++row)
        widest = std::max(widest, delegate->sizeHint(option, probe.index(row, 0)).width());
    return widest;
}

// What the view lacks to show every column without scrolling sideways.
int chooserShortBy(QTreeView* view)
{
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    const int wanted = view->header()->length() + 2 * view->frameWidth() + scrollBar;
    return wanted - view->width();
}

void chooserNameBoxes(QFileDialog* dialog)
{
    const QList<QPair<const char*, const char*>> boxes { { "lookInLabel", "lookInCombo" },
        { "fileTypeLabel", "fileTypeCombo" } };
    for (const auto& box : boxes) {
        auto* label = dialog->findChild<QLabel*>(QLatin1String(box.first));
        auto* control = dialog->findChild<QWidget*>(QLatin1String(box.second));
        if (label && control)
            AccessibleNames::bind(label, control);
    }
}

// Widens the columns and the dialog when the dialog is shown: its widgets have their style sheet and their places
// then, and the window is not on the screen yet.
class ChooserFitter : public QObject
{
public:
    explicit ChooserFitter(QFileDialog* dialog) : QObject(dialog), dialog(dialog) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == dialog && event->type() == QEvent::Show) {
            dialog->removeEventFilter(this);
            fitColumns();
            deleteLater();
        }
        return false;
    }

private:
    void fitColumns()
    {
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view)
            return;
        QHeaderView* header = view->header();
        for (int column : { chooserSize, chooserType, chooserDate }) {
            if (column >= header->count())
                continue;
            const int wanted = std::max(
                header->sectionSizeHint(column), chooserTextWidth(view, column, chooserSamples(column, dialog)));
            if (header->sectionSize(column) < wanted)
                header->resizeSection(column, wanted);
        }
        const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        const int frame = dialog->frameGeometry().width() - dialog->width();
        for (int round = 0; round < chooserFitRounds; ++round) {
            const int shortBy = chooserShortBy(view);
            const int width = area.isValid() ? std::min(dialog->width() + shortBy, area.width() - frame)
                                             : dialog->width() + shortBy;
            if (shortBy <= 0 || width <= dialog->width())
                break;
            // Grown on both sides, the dialog stays where it was placed (over its parent's middle).
            QRect placed = dialog->geometry();
            placed.setWidth(width);
            placed.moveCenter(QPoint(dialog->geometry().center().x(), placed.center().y()));
            if (area.isValid() && placed.left() < area.left())
                placed.moveLeft(area.left());
            if (area.isValid() && placed.right() > area.right())
                placed.moveRight(area.right());
            dialog->setGeometry(placed);
        }
        // On a screen too narrow for all of them, the names give up what the others need, down to a few words.
        const int shortBy = chooserShortBy(view);
        if (shortBy > 0) {
            const int leastName
                = std::max(header->sectionSizeHint(0), view->fontMetrics().averageCharWidth() * chooserLeastNameChars);
            header->resizeSection(0, std::max(header->sectionSize(0) - shortBy, leastName));
        }
    }

    QFileDialog* dialog;
};
} // namespace

namespace FileChooser {

void fit(QFileDialog* dialog)
{
    // A dialog the desktop draws has none of Qt's widgets.
    if (!dialog || !dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
        return;
    chooserNameBoxes(dialog);
    auto* files = qobject_cast<QFileSystemModel*>(dialog->findChild<QTreeView*>(QStringLiteral("treeView"))->model());
    if (files && chooserIsRussian())
        dialog->setProxyModel(new ChooserSizes(files, dialog));
    new ChooserFitter(dialog);
}

QStringList chooseToOpen(QWidget* parent, const QString& objectName, const QString& caption, const QString& folder,
    const QString& filter, QFileDialog::FileMode mode)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setObjectName(objectName);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(mode);
    if (MainWindow::execDialog(&dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace FileChooser
