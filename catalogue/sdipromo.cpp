/*
 * Shows one HTML page in a text browser and keeps it compressed, stamped with a Julian day number,
 * in the main settings file. The constructor either shows the page stamped with today's date or
 * starts a download; a failed download is tried again until the attempts run out, and then the
 * page from the program's resources is taken. Both sources fill html first, then save it, then
 * show it. Showing the page also walks its parsed document for images, which are fetched one at a
 * time through a queue that loadImages() fills and downloadImageFinished() advances. Mouse moves
 * and link clicks are handled separately from loading.
 */
#include "sdipromo.h"
#include "encipheredtexts.h"
#include "shell/mainwindow.h"
#include "shell/settings.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "ui_sdipromo.h"
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>

namespace {
const QString promoBuiltInPage = QStringLiteral(":/promo/promo/ru.html");
const QString promoDayKey = QStringLiteral("LU");
const QString promoPageKey = QStringLiteral("PC");
const QString promoImageFolderName = QStringLiteral("HomePage");
const QString promoHref = QStringLiteral("href=");
// Behind "href=" and its opening quote.
constexpr int promoHrefSkip = 6;
constexpr int promoImageQuality = 100;

// Text up to its first zero byte, as the page is taken whatever its declared charset.
QString promoText(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

bool promoIsWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The last part of an image's address as a file name of the image folder; nothing that leads elsewhere.
QString promoImageName(const QString& path)
{
    // Without a slash lastIndexOf() gives -1, so mid(0) takes the whole text; "a/b.png" gives
    // "b.png", and a path ending in a slash gives nothing. The caller turns backslashes into
    // slashes first, so they count as separators here too.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return {};
    return name;
}

// Gives up a download that grows past what the page may be.
void promoCapSize(QNetworkReply* reply, qint64 cap)
{
    // The total is -1 while the server has not told the length, so the received bytes are checked
    // as well; a length told in advance stops the download early. abort() makes the reply finish
    // with an error, so the usual finished handlers clean it up.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap)
            reply->abort();
    });
}
} // namespace

sdiPromo::sdiPromo(MainWindow* mainWindow) : QWidget(mainWindow), ui(new Ui_sdiPromo), services(mainWindow->services())
{
    ui->setupUi(this);
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    // Links are handed on here: only web and mail addresses of the page reach the desktop.
    ui->htmlDetail->setOpenLinks(false);
    ui->htmlDetail->setOpenExternalLinks(false);
    connect(ui->htmlDetail, &QTextBrowser::anchorClicked, this, &sdiPromo::linkClicked);

    // The timer and the image manager must exist before the cache is read below: download() starts
    // the timer, and showPage() may request images at once.
    replyTimer = new QTimer(this);
    replyTimer->setSingleShot(true);
    connect(replyTimer, &QTimer::timeout, this, &sdiPromo::timerReplyTimeout);
    imageManager = new QNetworkAccessManager(this);
    connect(imageManager, &QNetworkAccessManager::finished, this, &sdiPromo::downloadImageFinished);

    QSettings cache(MainWindow::mainIniPath(), QSettings::IniFormat);
    // Only an equal day counts, so a stamp from the future, left by a clock since set back, also
    // leads to a download.
    if (cache.contains(promoDayKey) && cache.value(promoDayKey).toLongLong() == today().toJulianDay()) {
        // A cache that does not uncompress is an empty page of today: blank until tomorrow.
        const QByteArray page = qUncompress(cache.value(promoPageKey).toByteArray());
        if (!page.isEmpty()) {
            html = promoText(page);
            showPage();
        }
    } else {
        download();
    }
    // The viewport, not the browser itself, receives the mouse events of a scroll area, so the
    // filter sits there.
    ui->htmlDetail->viewport()->installEventFilter(this);
}

sdiPromo::~sdiPromo()
{
    delete ui;
}

QString sdiPromo::imageFolder()
{
    return QFileInfo(MainWindow::mainIniPath()).absoluteDir().filePath(promoImageFolderName);
}

QUrl sdiPromo::pageUrl() const
{
    const QString enciphered
        = encipheredAddress.isEmpty() ? QString::fromLatin1(EncipheredTexts::homePageAddress) : encipheredAddress;
    const QString address = usefulFunctions::instance()->cipher.decryptText(enciphered);
    return QUrl(address.arg(services.settings().lang), QUrl::TolerantMode);
}

void sdiPromo::download()
{
    // Counted before the check: with maxAttempts at 2, the first and second calls send a request
    // and the third shows the built-in page.
    ++attempts;
    if (attempts > maxAttempts) {
        showBuiltInPage();
        return;
    }
    // Each attempt has its own manager, whose finished signal serves the page alone; images go
    // through imageManager and its own handler. downloadFinished() disposes of the manager.
    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &sdiPromo::downloadFinished);
    replyTimer->start(replyTimeoutMs);
    reply = manager->get(QNetworkRequest(pageUrl()));
    promoCapSize(reply, maxPageBytes);
}

void sdiPromo::timerReplyTimeout()
{
    // Aborting emits finished with an error, so a timeout takes the same way to the next attempt
    // as a network failure.
    if (reply && !reply->isFinished())
        reply->abort();
}

void sdiPromo::downloadFinished(QNetworkReply* finished)
{
    replyTimer->stop();
    // The manager and the reply are still at work in the signal that led here, so they are deleted
    // only once control is back in the event loop.
    finished->manager()->deleteLater();
    finished->deleteLater();
    // Clearing the pointer keeps timerReplyTimeout() from touching a reply that is about to be
    // deleted.
    if (finished == reply)
        reply = nullptr;
    // Timeouts and downloads over the size cap arrive here too. The repeated call ends because
    // download() counts its attempts.
    if (finished->error() != QNetworkReply::NoError) {
        download();
        return;
    }
    html = promoText(finished->readAll());
    saveCache();
    showPage();
}

void sdiPromo::showBuiltInPage()
{
    QFile page(promoBuiltInPage);
    if (!page.open(QIODevice::ReadOnly))
        return;
    html = promoText(page.readAll());
    // The built-in page is the page of the day: a restart today shows it without trying the server.
    saveCache();
    showPage();
}

void sdiPromo::saveCache()
{
    QSettings cache(MainWindow::mainIniPath(), QSettings::IniFormat);
    // The day and the page are written together, since the constructor trusts the stored page by
    // its day alone.
    cache.setValue(promoDayKey, today().toJulianDay());
    cache.setValue(promoPageKey, qCompress(html.toUtf8()));
}

void sdiPromo::showPage()
{
    // The browser must have parsed the page before loadImages() can find image fragments in its
    // document.
    ui->htmlDetail->setHtml(html);
    loadImages();
}

void sdiPromo::loadImages()
{
    images.clear();
    imageOrder.clear();
    QTextDocument* document = ui->htmlDetail->document();
    const QDir folder(imageFolder());
    // The images as the browser read the page, in the order of the page.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString source = format.toImageFormat().name();
            const QString path = QString(source).replace(QLatin1Char('\\'), QLatin1Char('/'));
            const QString name = promoImageName(path);
            // An address used several times on the page is queued once; the resource added for it
            // serves each place.
            if (source.isEmpty() || name.isEmpty() || images.contains(path))
                continue;
            // An image already in the folder that can be read is used without a request; a missing
            // or damaged file gives a null image and is fetched again if its address is on the
            // web.
            const QImage kept(folder.filePath(name));
            if (!kept.isNull()) {
                document->addResource(QTextDocument::ImageResource, QUrl(path, QUrl::TolerantMode), kept);
                continue;
            }
            // Only the web is asked for images: a page names no file of this computer.
            if (!promoIsWebAddress(QUrl(path, QUrl::TolerantMode)))
                continue;
            images.insert(path, name);
            imageOrder.append(path);
        }
    }
    // One request runs at a time, and imageIndex is its place in imageOrder;
    // downloadImageFinished() starts the next.
    if (!imageOrder.isEmpty()) {
        imageIndex = 0;
        requestImage();
    }
}

void sdiPromo::requestImage()
{
    QNetworkReply* image = imageManager->get(QNetworkRequest(QUrl(imageOrder.at(imageIndex), QUrl::TolerantMode)));
    promoCapSize(image, maxImageBytes);
}

void sdiPromo::downloadImageFinished(QNetworkReply* finished)
{
    if (finished->error() == QNetworkReply::NoError) {
        const QByteArray bytes = finished->readAll();
        const QString key = finished->request().url().toString();
        // The address as requested is the key under which loadImages() stored the file name. When
        // it finds no name, the image still goes into the document but not to the disk.
        const QString name = images.value(key);
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull()) {
            // With no format given, QImage chooses one by the suffix of the name. A failed save
            // loses only the kept copy: the image is shown from memory.
            if (!name.isEmpty() && QDir().mkpath(imageFolder()))
                image.save(QDir(imageFolder()).filePath(name), nullptr, promoImageQuality);
            QTextDocument* document = ui->htmlDetail->document();
            document->addResource(QTextDocument::ImageResource, QUrl(key, QUrl::TolerantMode), image);
            // The page is laid out again with the image's own size.
            document->markContentsDirty(0, document->characterCount());
            ui->htmlDetail->viewport()->update();
        }
    }
    finished->deleteLater();
    // The index moves on after a failure as well, so one bad image does not hold up those behind
    // it.
    ++imageIndex;
    if (imageIndex < imageOrder.size())
        requestImage();
}

bool sdiPromo::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        QTextCursor cursor = ui->htmlDetail->cursorForPosition(move->pos());
        // The whole displayed line is examined, not just the word under the pointer, so the label
        // shows the first link of that line. An empty line clears the label; a line of text
        // without a link leaves it as it was.
        cursor.select(QTextCursor::LineUnderCursor);
        if (cursor.selectedText().isEmpty()) {
            ui->labelTooltip->clear();
        } else {
            const QString line = cursor.selection().toHtml();
            const int href = line.indexOf(promoHref);
            // With "href=" found at 10, the address starts at 16, behind the quote; a closing
            // quote at 19 gives mid(16, 3), the three characters between.
            const int start = href + promoHrefSkip;
            const int end = href < 0 ? -1 : line.indexOf(QLatin1Char('"'), start);
            if (href >= 0 && end >= 0)
                ui->labelTooltip->setText(line.mid(start, end - start));
        }
    }
    // The event is only watched: the base class lets it pass, so the browser still handles the
    // move itself.
    return QWidget::eventFilter(watched, event);
}

void sdiPromo::linkClicked(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!promoIsWebAddress(url) && scheme != QLatin1String("mailto"))
        return;
    if (openUrl)
        openUrl(url);
    else
        QDesktopServices::openUrl(url);
}
