// The home page against a small web server on 127.0.0.1: the page of the day fetched once and then taken from
// the program settings, a second attempt, the built-in page, images kept in the program's own folder, and
// the line that shows the address of the link under the mouse.
#include "catalogue/sdipromo.h"
#include "shell/mainwindow.h"
#include "tests/support/windowtestprogram.h"
#include "ui_sdipromo.h"
#include <QBuffer>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

namespace {
// Answers GET requests from a table of paths; a path without an answer is never answered.
class PageServer : public QObject
{
public:
    // Without other values an answer is status 200 with an empty body.
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };
    // Answers of one path, taken in turn; the last one stays.
    QHash<QString, QList<Answer>> answers;
    // Paths without the leading slash, in order of arrival. Requests that get no answer are listed
    // too, so the tests can count attempts that ran into the timeout.
    QStringList requests;

    PageServer()
    {
        // Port 0 lets the system choose a free port, so url() gives a usable address only after
        // this call.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // One newConnection signal can stand for several waiting sockets, hence the loop. Each
        // socket is the context of its own read handler, and it is deleted later rather than at
        // once because the signal comes from the socket itself.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const
    {
        // The port is filled in first and the path last, so a "%1" inside the path survives.
        // url("%1.html") on port 40000 ends in ":40000/%1.html", which leaves the place for the
        // language open.
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(path);
    }
    int count(const QString& path) const { return requests.count(path); }

private:
    void serve(QTcpSocket* socket)
    {
        // A request can arrive in pieces. They are gathered per socket until the empty line that
        // ends the headers; until then the method returns and waits for the next readyRead.
        QByteArray& request = pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        // From "GET /en.html HTTP/1.1" the second word is "/en.html", and without its slash
        // "en.html". The path is a copy, so the gathered request, to which the reference above
        // points, can be removed afterwards.
        const QString path = QString::fromLatin1(request.split(' ').value(1)).mid(1);
        pending.remove(socket);
        requests << path;
        QList<Answer>& list = answers[path];
        if (list.isEmpty())
            return;
        // With the answers 500 and 200, the first request takes 500 off the list, and 200 then
        // serves every later one.
        const Answer answer = list.size() > 1 ? list.takeFirst() : list.first();
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Length: "
            + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body);
        // The socket closes only after the bytes written so far have gone out, so the answer is
        // not cut off.
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> pending;
};

// The size of 12 by 8 pixels serves as a mark: a later test recognises this picture by it.
QByteArray pngBytes()
{
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

class testHomePage : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<PageServer> web;
    // Server and window are made anew for each test, and the pages that a test creates take the
    // window as their parent.
    std::unique_ptr<MainWindow> window;
    QList<QUrl> opened;

    QString shown(sdiPromo& page) { return page.ui->htmlDetail->toPlainText(); }
    QByteArray cachedPage()
    {
        // The page is stored compressed under "PC". A missing value comes back as empty bytes.
        return qUncompress(QSettings(MainWindow::mainIniPath(), QSettings::IniFormat).value("PC").toByteArray());
    }
    // The day of the stored page is a Julian day number, the same count that QDate::toJulianDay
    // gives.
    qint64 cachedDay() { return QSettings(MainWindow::mainIniPath(), QSettings::IniFormat).value("LU").toLongLong(); }
    void setCache(qint64 day, const QByteArray& page)
    {
        // The bytes are stored as they come, so callers compress the page themselves, and one test
        // can store bytes that are not compressed. The values are written when the object goes at
        // the end of the method, before the test makes its page.
        QSettings cache(MainWindow::mainIniPath(), QSettings::IniFormat);
        cache.setValue("LU", day);
        cache.setValue("PC", page);
    }
    void servePageAt(const QString& addressFormat)
    {
        // The page takes its address in enciphered form from a static member. The text still holds
        // "%1", which becomes the language, as in "en.html".
        sdiPromo::encipheredAddress = utility->cipher.encryptText(addressFormat);
    }

private slots:
    void initTestCase()
    {
        startProgram();
        // The fixed day makes the stored day predictable. The hook is static, so a test that
        // changes it has to put it back for those that follow.
        sdiPromo::today = [] { return QDate(2025, 3, 14); };
        // Links are recorded instead of being handed to the system, and the page is told that
        // opening worked.
        sdiPromo::openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
    }
    void init()
    {
        // The server comes first, because the address contains its port. Clearing the settings and
        // the image folder then leaves no page or picture of an earlier test that could stand in
        // for a download.
        web = std::make_unique<PageServer>();
        servePageAt(web->url("%1.html"));
        window = std::make_unique<MainWindow>();
        window->settings.lang = "en";
        QSettings(MainWindow::mainIniPath(), QSettings::IniFormat).clear();
        QDir(sdiPromo::imageFolder()).removeRecursively();
        // Ten seconds keep a slow machine from running into the timeout. failedAttempts lowers the
        // value for itself, and this line raises it again for the next test.
        sdiPromo::replyTimeoutMs = 10000;
        opened.clear();
    }
    void cleanup()
    {
        // The window goes before the server, the reverse of the order in which they were made.
        window.reset();
        web.reset();
    }

    void pageOfTheDayIsFetchedOnceWithItsImages()
    {
        const QByteArray page = "<html><body><p>News of the day <a href=\"https://maker.example/news\">more</a></p>"
                                "<p><img src=\""
            + web->url("pics/logo.png").toUtf8() + "\"></p></body></html>";
        // The zero byte is built with a count because in a string literal it would end the text.
        // What follows it must appear neither on the page nor in the stored copy, which equals the
        // part before it.
        web->answers["en.html"] = { { 200, page + QByteArray(1, '\0') + "after the zero" } };
        web->answers["pics/logo.png"] = { { 200, pngBytes() } };
        {
            sdiPromo promo(window.get());
            QTRY_VERIFY(shown(promo).contains("News of the day"));
            QVERIFY(!shown(promo).contains("after the zero"));
            QCOMPARE(cachedDay(), QDate(2025, 3, 14).toJulianDay());
            QCOMPARE(cachedPage(), page);
            QTRY_VERIFY(QFileInfo::exists(sdiPromo::imageFolder() + "/logo.png"));
            QVERIFY(!promo.ui->htmlDetail->document()
                         ->resource(QTextDocument::ImageResource, QUrl(web->url("pics/logo.png")))
                         .isNull());
        }
        // absolutePath of a QFileInfo is the folder that contains the entry, so this compares the
        // parent of the image folder with the program folder.
        QVERIFY2(QFileInfo(sdiPromo::imageFolder()).absolutePath() == QDir(program.path()).absolutePath(),
            "images stay in the program's own folder");
        QCOMPARE(web->count("en.html"), 1);
        QCOMPARE(web->count("pics/logo.png"), 1);

        // The same day: page and image come from the cache; nothing is asked of the server.
        sdiPromo again(window.get());
        // Checked without waiting: a page from the cache is already shown when the constructor
        // returns.
        QVERIFY(shown(again).contains("News of the day"));
        QVERIFY(!again.ui->htmlDetail->document()
                     ->resource(QTextDocument::ImageResource, QUrl(web->url("pics/logo.png")))
                     .isNull());
        // The pause gives an unwanted request time to arrive. The total stays at two, one for the
        // page and one for the picture.
        QTest::qWait(50);
        QCOMPARE(web->requests.size(), 2);

        // The next day asks again, in the language of the interface.
        sdiPromo::today = [] { return QDate(2025, 3, 15); };
        window->settings.lang = "ru";
        web->answers["ru.html"] = { { 200, "<p>Новости</p>" } };
        sdiPromo nextDay(window.get());
        QTRY_VERIFY(shown(nextDay).contains("Новости"));
        QCOMPARE(cachedDay(), QDate(2025, 3, 15).toJulianDay());
        // Puts the usual day back, on which the later tests rely.
        sdiPromo::today = [] { return QDate(2025, 3, 14); };
    }

    void failedAttempts_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("builtIn");
        // The statuses are answered in turn. An empty list leaves the path without an answer, so
        // both attempts end by timeout.
        QTest::newRow("error, then the page") << QList<int> { 500, 200 } << false;
        QTest::newRow("two errors") << QList<int> { 404, 503 } << true;
        QTest::newRow("no answer twice") << QList<int> {} << true;
    }
    void failedAttempts()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, builtIn);
        // Error answers carry the same body as good ones, so the built-in page after two errors
        // shows that the status decides and not the presence of text.
        for (int status : statuses)
            web->answers["en.html"].append({ status, "<p>Served page</p>" });
        // Short, since the row without answers has to sit through this wait twice.
        sdiPromo::replyTimeoutMs = 50;
        sdiPromo promo(window.get());
        if (builtIn) {
            QTRY_VERIFY(shown(promo).contains(QString::fromUtf8("Книга Велк")));
            // The counter ends at 3 although the server saw two requests: the last step shows the
            // built-in page without asking again.
            QCOMPARE(promo.attempts, quint8(3));
        } else {
            QTRY_VERIFY(shown(promo).contains("Served page"));
        }
        QCOMPARE(web->count("en.html"), 2);
        QVERIFY2(!promo.reply, "no download is left running");
        // Whatever was shown is the page of the day.
        QCOMPARE(promoText(cachedPage()), promo.html);
        QCOMPARE(cachedDay(), QDate(2025, 3, 14).toJulianDay());
    }

    void cacheOfTodayThatCannotBeRead()
    {
        // The day matches, but the bytes cannot be unpacked. The page then stays empty and does
        // not go to the server.
        setCache(QDate(2025, 3, 14).toJulianDay(), "not compressed");
        sdiPromo promo(window.get());
        QVERIFY(shown(promo).isEmpty());
        QTest::qWait(50);
        QCOMPARE(web->requests, QStringList());
    }

    void pageNamesNothingOfThisComputer()
    {
        QFile local(program.filePath("secret.png"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(pngBytes());
        local.close();
        const QString page = "<p><a href=\"file:///bin/sh\">run</a> <a href=\"https://maker.example/\">site</a></p>"
                             "<p><img src=\"file://"
            + local.fileName() + "\"><img src=\"" + web->url("..") + "\"><img src=\"" + web->url("ok.png") + "\"></p>";
        setCache(QDate(2025, 3, 14).toJulianDay(), qCompress(page.toUtf8()));
        web->answers["ok.png"] = { { 200, pngBytes() } };
        sdiPromo promo(window.get());
        // Of the three pictures, only "ok.png" is asked for. The one with a file address and the
        // one whose name is ".." cause no request.
        QTRY_COMPARE(web->requests, QStringList({ "ok.png" }));
        QTRY_VERIFY(QFileInfo::exists(sdiPromo::imageFolder() + "/ok.png"));
        // The folder holds nothing but the downloaded picture, so the local file was not copied
        // into it either.
        QCOMPARE(QDir(sdiPromo::imageFolder()).entryList(QDir::Files), QStringList({ "ok.png" }));

        // The signal is emitted directly in place of a real click. The file link must not reach
        // openUrl; the web link must.
        emit promo.ui->htmlDetail->anchorClicked(QUrl("file:///bin/sh"));
        emit promo.ui->htmlDetail->anchorClicked(QUrl("https://maker.example/"));
        QCOMPARE(opened, QList<QUrl>({ QUrl("https://maker.example/") }));
    }

    // A picture the page names by a path of this computer is not read: the page shows nothing in its place.
    void pageReadsNoPictureOfThisComputer()
    {
        QFile local(program.filePath("photo.png"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(pngBytes());
        local.close();
        const QString page
            = "<p>Photo <img src=\"" + local.fileName() + "\"> <img src=\"file://" + local.fileName() + "\"></p>";
        setCache(QDate(2025, 3, 14).toJulianDay(), qCompress(page.toUtf8()));
        sdiPromo promo(window.get());
        QTRY_VERIFY(shown(promo).contains("Photo"));
        QTextDocument* document = promo.ui->htmlDetail->document();
        // Both spellings used in the page are looked up, the bare path and the file address, as
        // the document keeps resources under the name it was given.
        for (const QUrl& name : { QUrl(local.fileName()), QUrl::fromLocalFile(local.fileName()) }) {
            const QVariant loaded = document->resource(QTextDocument::ImageResource, name);
            // The document keeps what it loaded as a pixmap, an image or the bytes read.
            QSize size;
            if (loaded.type() == QVariant::Pixmap)
                size = qvariant_cast<QPixmap>(loaded).size();
            else if (loaded.type() == QVariant::Image)
                size = qvariant_cast<QImage>(loaded).size();
            else
                size = QImage::fromData(loaded.toByteArray()).size();
            // The size is compared instead of asking for an empty result, because the document may
            // keep some other image for a picture it could not load. Only 12 by 8 would mean the
            // file was read.
            QVERIFY2(size != QSize(12, 8), qPrintable("the page showed " + name.toString()));
        }
        QCOMPARE(web->requests, QStringList());
    }

    void lineBelowShowsTheLinkUnderTheMouse()
    {
        // Three paragraphs give three text blocks: 0 has plain words, 1 has the link, 2 is empty.
        setCache(QDate(2025, 3, 14).toJulianDay(),
            qCompress("<p>Plain words only</p><p>See <a href=\"https://maker.example/a\">this</a></p><p></p>"));
        sdiPromo promo(window.get());
        // As a window of its own the page can be shown and laid out without the main window, and
        // the text positions used below need that layout.
        promo.setWindowFlag(Qt::Window);
        promo.resize(400, 300);
        promo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&promo));
        QTextBrowser* browser = promo.ui->htmlDetail;
        auto moveTo = [&](int block) {
            // The rectangle belongs to the start of the block, and four pixels to the right lie
            // over its first letters. In block 1 that is "See", not the linked word, so the
            // address shown is that of the link in the line.
            const QRect line = browser->cursorRect(QTextCursor(browser->document()->findBlockByNumber(block)));
            QMouseEvent move(
                QEvent::MouseMove, line.center() + QPoint(4, 0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            // A scroll area receives mouse events through its viewport. sendEvent delivers at
            // once, so the label can be checked right after it.
            QApplication::sendEvent(browser->viewport(), &move);
        };
        moveTo(1);
        QCOMPARE(promo.ui->labelTooltip->text(), QStringLiteral("https://maker.example/a"));
        // A line without a link keeps the address; an empty line clears it.
        moveTo(0);
        QCOMPARE(promo.ui->labelTooltip->text(), QStringLiteral("https://maker.example/a"));
        moveTo(2);
        QCOMPARE(promo.ui->labelTooltip->text(), QString());
    }

private:
    static QString promoText(const QByteArray& bytes) { return QString::fromUtf8(bytes); }
};

QTEST_MAIN(testHomePage)
#include "testHomePage.moc"
