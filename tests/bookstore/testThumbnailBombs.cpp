// Thumbnails of pictures that claim more than they hold, on the executor's road: a file added to a record by
// its path and the record's thumbnails listed twice, each case in a child whose address space is bounded. A
// picture that cannot be read within the budget gets the empty picture, kept so that the next listing does not
// decode it again; one that can is made without the memory its reader would take for the whole of it; nothing
// holds more than a thumbnail's budget. Also: which reader gets the bytes is the program's decision, a decode
// that runs too long is stopped and kept as failed, a missing decoder (or one that ends for a cause outside the
// picture) leaves the picture to be tried again, stored thumbnails are shown only when they are thumbnails, and
// pictures of every installed format still get theirs.
#include "bookstore/bookdb.h"
#include "bookstore/bookformat.h"
#include "bookstore/germ.h"
#include "bookstore/imageprobe.h"
#include "bookstore/thumbnailmaker.h"
#include "tests/support/answerreceiverdouble.h"
#include "tests/support/boundedchild.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include "tests/support/testimage.h"
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

namespace {
const QString bookConnection = QStringLiteral("bombs-book");
const QString fixtureFile = QStringLiteral("fixture.kdb");
// What one thumbnail may take, the test's own part and the decoder's process each.
constexpr qint64 thumbnailBudgetBytes = 100LL * 1024 * 1024;
// Room for a regression to show itself as too much memory rather than as a failed allocation, on a machine
// that others share.
constexpr qint64 childSpaceBytes = 768LL * 1024 * 1024;
constexpr int childSeconds = 120;

QString runRequest(Germ& germ, AnswerReceiverDouble& receiver, Enums::RCode code, const QJsonObject& request)
{
    germ.execute(code, QJsonDocument(request).toJson(QJsonDocument::Compact), QString(), 0);
    return receiver.takeOnly().text;
}

// The record's thumbnails as "name:stored bytes" rows.
QStringList storedThumbnails(QSqlDatabase db)
{
    return TestBook::column(
        db, QStringLiteral("SELECT fileName || ':' || ifnull(length(thumb), 'NULL') FROM thumbnails ORDER BY rowid"));
}

QJsonObject listRequest(const QString& name)
{
    return QJsonObject { { QStringLiteral("recId"), 1 },
        { QStringLiteral("files"), QJsonArray { QJsonObject { { QStringLiteral("fileName"), name } } } } };
}

// The thumbnail the listing gives for the one file, decoded; "<none>" when the answer has no entry for it.
QString listedThumbnail(const QString& answer, QByteArray* bytes)
{
    const QJsonArray data = QJsonDocument::fromJson(answer.toUtf8()).object().value(QStringLiteral("data")).toArray();
    if (data.size() != 1)
        return QStringLiteral("<%1 entries>").arg(data.size());
    *bytes = QByteArray::fromBase64(data.at(0).toObject().value(QStringLiteral("thumb64")).toString().toLatin1());
    return QString();
}
} // namespace

class TestThumbnailBombs : public QObject
{
    Q_OBJECT
    TempFolder folder;

    // The executor's road for one file: added by its path to record 1 of a new book, then the record's
    // thumbnails listed twice. Answers what went wrong; `made` gets the listed thumbnail.
    QString addAndList(const QString& name, const QByteArray& content, QImage* made)
    {
        const QString path = folder.file(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QStringLiteral("the picture cannot be written");
        file.close();
        QFile::remove(folder.file(TestBook::fileName()));
        QFile::copy(folder.file(fixtureFile), folder.file(TestBook::fileName()));
        QSqlDatabase db = TestBook::connection(folder.file(TestBook::fileName()), bookConnection);
        if (!db.open())
            return QStringLiteral("the book cannot be opened");
        AnswerReceiverDouble receiver(false);
        Germ germ(&receiver);
        germ.setDatabase(QStringLiteral("Bombs"), &db);
        const QString added = runRequest(germ, receiver, Enums::RC_AddFiles,
            QJsonObject { { QStringLiteral("recId"), 1 }, { QStringLiteral("array"), QJsonArray { path } } });
        if (!added.contains(QLatin1String("\"failedFiles\":[]")))
            return QStringLiteral("the file was not added: ") + added;
        const QStringList afterAdding = storedThumbnails(db);
        if (afterAdding.size() != 1)
            return QStringLiteral("after adding, thumbnails %1").arg(afterAdding.join(QLatin1Char(',')));
        QByteArray first;
        QByteArray second;
        QString failure
            = listedThumbnail(runRequest(germ, receiver, Enums::RC_GetThumbnails, listRequest(name)), &first);
        if (failure.isEmpty())
            failure = listedThumbnail(runRequest(germ, receiver, Enums::RC_GetThumbnails, listRequest(name)), &second);
        if (!failure.isEmpty())
            return QStringLiteral("listed: ") + failure;
        if (storedThumbnails(db) != afterAdding || first != second)
            return QStringLiteral("the listings made the thumbnail again: %1").arg(storedThumbnails(db).join(','));
        *made = first.isEmpty() ? QImage() : QImage::fromData(first);
        if (!first.isEmpty() && made->isNull())
            return QStringLiteral("the stored thumbnail is no picture");
        return QString();
    }

    // `name` with `content` on the executor's road in a bounded child: the thumbnail is `expected` (a picture
    // of the thumbnail's side, or of the next smaller one that the file's format has, whose centre has that
    // colour), or the empty picture when `expected` is invalid; neither the child nor the decoder it starts
    // holds more than the budget.
    void expectThumbnail(const QString& name, const QByteArray& content, const QColor& expected)
    {
        const BoundedChild::Outcome outcome = BoundedChild::run(childSpaceBytes, childSeconds, [&]() -> QString {
            QImage made;
            const QString failure = addAndList(name, content, &made);
            // Ended, the helpers count among what the child started.
            ThumbnailMaker::endHelpers();
            if (!failure.isEmpty())
                return failure;
            if (!expected.isValid())
                return made.isNull() ? QString() : QStringLiteral("a thumbnail was made");
            constexpr int smallerSide = 64;
            if (made.width() != made.height() || made.width() < smallerSide || made.width() > BookFormat::thumbnailSide)
                return QStringLiteral("the thumbnail is %1 x %2").arg(made.width()).arg(made.height());
            const QColor centre = made.pixelColor(made.width() / 2, made.height() / 2);
            return centre == expected ? QString() : QStringLiteral("its centre is %1").arg(centre.name());
        });
        const QString problem = BoundedChild::problemOf(outcome, thumbnailBudgetBytes);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

private slots:
    // A book of one record with the attachment tables, copied for every case.
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        {
            QSqlDatabase db = TestBook::create(folder.file(fixtureFile), bookConnection);
            QVERIFY(db.isOpen());
            QVERIFY(bookDb::createFileTables(db));
            QCOMPARE(TestBook::addRecord(db, 0, 1, QStringLiteral("One")), 1);
        }
        TestBook::drop(bookConnection);
    }

    void bombsGetTheEmptyPictureOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("plugin");
        const QByteArray none;
        // gzip data goes to no reader but the SVG one, and to that only for a file named so, inflated here
        // within the budget first.
        QTest::newRow("gzip'd SVG of 400 MB named .png") << "diagram.png" << TestImage::svgBomb(400) << none;
        QTest::newRow("gzip'd SVG of 400 MB named .svgz")
            << "diagram.svgz" << TestImage::svgBomb(400) << QByteArray("svg");
        // The reader reports the directory's 256 x 256; the PNG inside says otherwise.
        QTest::newRow("ICO of a 20000 x 20000 PNG")
            << "icon.ico" << TestImage::icoOf(TestImage::filledPng(20000, 20000, 8, 2, 0, 1)) << QByteArray("ico");
        QTest::newRow("ICNS of a 20000 x 20000 PNG")
            << "icon.icns" << TestImage::icnsOf(TestImage::filledPng(20000, 20000, 8, 2, 0, 1)) << QByteArray("icns");
        // The reader reports the 1 x 1 frame; it paints it on the whole screen.
        QTest::newRow("GIF of 34 bytes, 16000 x 16000 screen")
            << "screen.gif" << TestImage::gif(16000, 16000) << QByteArray("gif");
        QTest::newRow("GIF of 34 bytes, 7000 x 7000 screen")
            << "screen7k.gif" << TestImage::gif(7000, 7000) << QByteArray("gif");
        QTest::newRow("GIF with a 30000 x 30000 frame")
            << "frame.gif" << TestImage::gif(10, 10, 30000, 30000) << QByteArray("gif");
        // The reader keeps what lay below the frame beside the screen.
        QTest::newRow("GIF whose 3000 x 3000 frame restores what was below")
            << "restores.gif" << TestImage::gif(3000, 3000, 3000, 3000, { 3 }) << QByteArray("gif");
        // Grey pictures are decoded whole, and Qt's own scaling would turn them into 32 bits a pixel.
        QTest::newRow("grey PNG 10000 x 10000") << "grey.png" << TestImage::filledPng(10000, 10000, 8, 0, 0, 1) << none;
        QTest::newRow("16-bit PNG 4000 x 4000") << "deep.png" << TestImage::filledPng(4000, 4000, 16, 2) << none;
        // Every scan of a progressive JPEG passes over all its coefficients, which are kept whole.
        QTest::newRow("progressive JPEG of 1000 scans")
            << "scans.jpg" << TestImage::progressiveJpeg(2000, 2000, 1000) << QByteArray("jpeg");
        QTest::newRow("progressive JPEG claiming 9000 x 9000")
            << "claims.jpg" << TestImage::progressiveJpeg(64, 64, 10, QSize(9000, 9000)) << QByteArray("jpeg");
        QTest::newRow("TIFF header of 20000 x 20000")
            << "scan.tiff" << TestImage::tiffHeader(20000, 20000) << QByteArray("tiff");
        QTest::newRow("WebP canvas of 16000 x 16000")
            << "photo.webp" << TestImage::webpHeader(16000, 16000) << QByteArray("webp");
    }
    void bombsGetTheEmptyPictureOnce()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, plugin);
        if (!plugin.isEmpty() && !TestImage::canRead(plugin.constData()))
            QSKIP(qPrintable(QStringLiteral("Qt's %1 reader is not installed").arg(QString::fromLatin1(plugin))));
        expectThumbnail(name, content, QColor());
    }

    // Pictures that fit the budget once counted as their readers decode them get their thumbnails, within it.
    void largePicturesWithinTheBudget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("plugin");
        QTest::addColumn<QColor>("centre");
        const QByteArray none;
        QTest::newRow("1-bit PNG 10000 x 10000")
            << "scan.png" << TestImage::filledPng(10000, 10000, 1, 0, 0xFF) << none << QColor(Qt::white);
        QTest::newRow("grey PNG 6000 x 6000")
            << "grey.png" << TestImage::filledPng(6000, 6000, 8, 0, 0x80) << none << QColor(0x80, 0x80, 0x80);
        QTest::newRow("ICO of a 1-bit 10000 x 10000 PNG")
            << "scan.ico" << TestImage::icoOf(TestImage::filledPng(10000, 10000, 1, 3, 0xFF)) << QByteArray("ico")
            << QColor(Qt::white);
        QTest::newRow("ICNS of a 1-bit 10000 x 10000 PNG")
            << "scan.icns" << TestImage::icnsOf(TestImage::filledPng(10000, 10000, 1, 0)) << QByteArray("icns")
            << QColor(Qt::black);
        QTest::newRow("colour PNG 5000 x 4000")
            << "photo.png" << TestImage::filledPng(5000, 4000, 8, 2, 0x40) << none << QColor(0x40, 0x40, 0x40);
    }
    void largePicturesWithinTheBudget()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, plugin);
        QFETCH(QColor, centre);
        if (!plugin.isEmpty() && !TestImage::canRead(plugin.constData()))
            QSKIP(qPrintable(QStringLiteral("Qt's %1 reader is not installed").arg(QString::fromLatin1(plugin))));
        expectThumbnail(name, content, centre);
    }

    // The program decides which reader gets the bytes: the content where it has a signature the program
    // checks, the name only for formats without one, and gzip data only as an SVG document of a file so named.
    void formatIsDecidedByTheProgram_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("format");
        const QByteArray svg("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
        const QByteArray svgz = TestImage::gzipRepeated(svg, QByteArray(), 0);
        const QByteArray withSvg = TestImage::canRead("svg") ? QByteArray("svg") : QByteArray();
        QTest::newRow("png named .jpg") << TestImage::png(10, 10) << "jpg" << QByteArray("png");
        QTest::newRow("jpeg named .png") << TestImage::encoded(QImage(10, 10, QImage::Format_RGB32), "jpeg") << "png"
                                         << QByteArray("jpeg");
        QTest::newRow("gzip'd svg named .png") << svgz << "png" << QByteArray();
        QTest::newRow("gzip'd svg named .tga") << svgz << "tga" << QByteArray();
        QTest::newRow("gzip'd svg named .svgz") << svgz << "svgz" << withSvg;
        QTest::newRow("gzip'd svg named .SVG") << svgz << "SVG" << withSvg;
        QTest::newRow("gzip'd svg of 9 MB named .svgz") << TestImage::svgBomb(9) << "svgz" << QByteArray();
        QTest::newRow("svg named .png") << svg << "png" << QByteArray();
        QTest::newRow("svg named .svg") << svg << "svg" << withSvg;
        QTest::newRow("xbm named .png") << QByteArray("#define a_width 8\n#define a_height 8\n") << "png"
                                        << QByteArray();
        QTest::newRow("xbm named .xbm") << QByteArray("#define a_width 8\n#define a_height 8\n") << "xbm"
                                        << QByteArray("xbm");
        QTest::newRow("no picture named .png") << QByteArray("not a picture at all") << "png" << QByteArray();
        // Sides no picture has are no picture at all.
        QTest::newRow("PPM claiming 10^12 x 10^12")
            << QByteArray("P6 1000000000000 1000000000000 255\n") << "ppm" << QByteArray();
        QTest::newRow("TIFF of 4294967295 x 4294967295 tiles")
            << TestImage::tiffHeader(64, 64, 0xFFFFFFFF) << "tif" << QByteArray();
    }
    void formatIsDecidedByTheProgram()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, format);
        QCOMPARE(ImageProbe::inspect(bytes, suffix).format, format);
    }

    // A GIF frame that restores what was below it has the reader keep a second picture of the screen: a screen
    // that fits the budget once does not fit it twice, whichever frame restores.
    void gifFrameThatRestoresCountsASecondScreen_data()
    {
        QTest::addColumn<QList<int>>("disposals");
        QTest::addColumn<bool>("fits");
        QTest::newRow("no graphic control") << QList<int>() << true;
        QTest::newRow("disposal not named") << QList<int> { 0 } << true;
        QTest::newRow("left in place") << QList<int> { 1 } << true;
        QTest::newRow("background restored") << QList<int> { 2 } << true;
        QTest::newRow("what was below restored") << QList<int> { 3 } << false;
        QTest::newRow("second frame restores") << QList<int> { 1, 3 } << false;
    }
    void gifFrameThatRestoresCountsASecondScreen()
    {
        QFETCH(QList<int>, disposals);
        QFETCH(bool, fits);
        constexpr qint64 side = 3000;
        constexpr qint64 screenBytes = side * side * 4;
        QVERIFY(screenBytes <= BookFormat::maxThumbnailDecodeBytes
            && 2 * screenBytes > BookFormat::maxThumbnailDecodeBytes);
        const ImageProbe probe
            = ImageProbe::inspect(TestImage::gif(int(side), int(side), int(side), int(side), disposals), "gif");
        QCOMPARE(probe.format, QByteArray("gif"));
        QCOMPARE(probe.size, QSize(int(side), int(side)));
        QCOMPARE(probe.fitsThumbnailBudget(), fits);
    }

    // Through the helper, every installed format still gives the thumbnail of its picture.
    void ordinaryPictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("plugin");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("centre");
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QImage small(40, 30, QImage::Format_RGB32);
        small.fill(Qt::red);
        const QByteArray svg("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" "
                             "height=\"200\"><rect width=\"300\" height=\"200\" fill=\"#ff0000\"/></svg>");
        const QSize thumb(BookFormat::thumbnailSide, BookFormat::thumbnailSide);
        const QColor red(Qt::red);
        const QByteArray none;
        QTest::newRow("png") << "a.png" << TestImage::encoded(picture, "png") << none << thumb << red;
        QTest::newRow("progressive jpeg")
            << "a.jpg" << TestImage::encoded(picture, "jpeg", true) << QByteArray("jpeg") << thumb << red;
        // A screen without pixels, in the colour of the background.
        QTest::newRow("gif") << "a.gif" << TestImage::gif(300, 200) << QByteArray("gif") << thumb << QColor(Qt::black);
        QTest::newRow("ico") << "a.ico" << TestImage::encoded(small, "ico") << QByteArray("ico") << QSize(40, 30)
                             << red;
        QTest::newRow("bmp") << "a.bmp" << TestImage::encoded(picture, "bmp") << none << thumb << red;
        QTest::newRow("ppm") << "a.ppm" << TestImage::encoded(picture, "ppm") << none << thumb << red;
        QTest::newRow("xpm") << "a.xpm" << TestImage::encoded(small, "xpm") << none << QSize(40, 30) << red;
        QTest::newRow("tiff") << "a.tif" << TestImage::encoded(picture, "tiff") << QByteArray("tiff") << thumb << red;
        QTest::newRow("webp") << "a.webp" << TestImage::encoded(picture, "webp") << QByteArray("webp") << thumb << red;
        // Qt writes an Apple icon in the next smaller size the format has.
        QTest::newRow("icns") << "a.icns" << TestImage::encoded(picture.scaled(128, 128), "icns") << QByteArray("icns")
                              << QSize(64, 64) << red;
        QTest::newRow("svg") << "a.svg" << svg << QByteArray("svg") << thumb << red;
        QByteArray withText = svg;
        withText.replace("</svg>", "<text x=\"10\" y=\"30\" font-size=\"20\">Plan</text></svg>");
        QTest::newRow("svg with text") << "text.svg" << withText << QByteArray("svg") << thumb << red;
        QTest::newRow("svgz") << "a.svgz" << TestImage::gzipRepeated(svg, QByteArray(), 0) << QByteArray("svg") << thumb
                              << red;
        QTest::newRow("jpeg named .png") << "a.png" << TestImage::encoded(picture, "jpeg") << QByteArray("jpeg")
                                         << thumb << red;
    }
    void ordinaryPictures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, plugin);
        QFETCH(QSize, size);
        QFETCH(QColor, centre);
        if (!plugin.isEmpty() && !TestImage::canRead(plugin.constData()))
            QSKIP(qPrintable(QStringLiteral("Qt's %1 reader is not installed").arg(QString::fromLatin1(plugin))));
        ThumbnailMaker maker;
        const Thumbnail thumbnail = maker.make(content, QFileInfo(name).suffix());
        QCOMPARE(int(thumbnail.outcome), int(Thumbnail::Outcome::Made));
        const QImage made = QImage::fromData(thumbnail.bytes);
        QCOMPARE(made.size(), size);
        // Lossy formats come near the colour.
        const QColor found = made.pixelColor(made.width() / 2, made.height() / 2);
        constexpr int nearness = 40;
        QVERIFY2(std::abs(found.red() - centre.red()) < nearness && std::abs(found.green() - centre.green()) < nearness
                && std::abs(found.blue() - centre.blue()) < nearness,
            qPrintable(found.name()));
    }

    // A decode that takes longer than its CPU time is stopped, and kept as failed.
    void slowDecodeIsStoppedAndRemembered()
    {
        const QByteArray large = TestImage::filledPng(6000, 6000, 8, 2, 0x20);
        ThumbnailMaker::setDecodeMsecs(20);
        ThumbnailMaker maker;
        const Thumbnail stopped = maker.make(large, QStringLiteral("png"));
        ThumbnailMaker::setDecodeMsecs(0);
        QCOMPARE(int(stopped.outcome), int(Thumbnail::Outcome::NoPicture));
        QVERIFY(stopped.isLasting());
        // The maker goes on with a new helper for the next picture.
        QCOMPARE(int(maker.make(TestImage::png(10, 10), QStringLiteral("png")).outcome), int(Thumbnail::Outcome::Made));
    }

    // Without a decoder nothing is known of the picture, and neither from a helper that ends for a cause outside
    // the picture: no thumbnail is kept, and the next listing makes it (the empty picture of such a helper used to
    // be kept for good). One that the picture's decode ended, by a fault it raised, keeps the empty picture as one
    // no reader takes. Each helper says it is ready, takes the start of the job and ends as the row says; without
    // an ending there is no helper.
    void helperThatTellsNothingIsTriedAgain_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("isKept");
        QTest::newRow("no helper") << QString() << false;
        QTest::newRow("killed from outside") << "kill -KILL $$" << false;
        QTest::newRow("stopped from outside") << "kill -TERM $$" << false;
        QTest::newRow("its socket closed") << "exec 0<&-; sleep 5" << false;
        QTest::newRow("ended without a word") << "exit 0" << false;
        QTest::newRow("a broken reply") << "printf 'this is no reply of a helper' >&0; sleep 5" << false;
        QTest::newRow("a fault of the decode") << "kill -SEGV $$" << true;
    }
    void helperThatTellsNothingIsTriedAgain()
    {
        QFETCH(QString, ending);
        QFETCH(bool, isKept);
        const QString helper
            = folder.file(ending.isEmpty() ? QStringLiteral("no-such-helper") : QStringLiteral("ending-helper"));
        if (!ending.isEmpty()) {
            QFile script(helper);
            QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
            script.write(
                "#!/bin/sh\nprintf 'RTDY' >&0\ndd bs=1 count=8 <&0 >/dev/null 2>&1\n" + ending.toUtf8() + '\n');
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        QFile::remove(folder.file(TestBook::fileName()));
        QVERIFY(QFile::copy(folder.file(fixtureFile), folder.file(TestBook::fileName())));
        QSqlDatabase db = TestBook::connection(folder.file(TestBook::fileName()), bookConnection);
        QVERIFY(db.open());
        const QString path = folder.file(QStringLiteral("pic.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(TestImage::png(200, 100, Qt::blue));
        file.close();
        AnswerReceiverDouble receiver(false);
        Germ germ(&receiver);
        germ.setDatabase(QStringLiteral("Bombs"), &db);

        ThumbnailMaker::setHelperPath(helper);
        const QString added = runRequest(germ, receiver, Enums::RC_AddFiles,
            QJsonObject { { QStringLiteral("recId"), 1 }, { QStringLiteral("array"), QJsonArray { path } } });
        const QStringList storedAfterAdding = storedThumbnails(db);
        QByteArray listed;
        const QString withHelper
            = listedThumbnail(runRequest(germ, receiver, Enums::RC_GetThumbnails, listRequest("pic.png")), &listed);
        const QStringList storedAfterListing = storedThumbnails(db);
        ThumbnailMaker::setHelperPath(QString());
        QVERIFY(added.contains(QLatin1String("\"failedFiles\":[]")));
        QCOMPARE(storedAfterAdding, isKept ? QStringList { "pic.png:0" } : QStringList());
        QCOMPARE(withHelper, isKept ? QString() : QStringLiteral("<0 entries>"));
        QCOMPARE(storedAfterListing, storedAfterAdding);

        // Listed again with a helper that works.
        QCOMPARE(listedThumbnail(runRequest(germ, receiver, Enums::RC_GetThumbnails, listRequest("pic.png")), &listed),
            QString());
        if (isKept) {
            QCOMPARE(listed, QByteArray());
        } else {
            QCOMPARE(QImage::fromData(listed).pixelColor(48, 48), QColor(Qt::blue));
            QCOMPARE(storedThumbnails(db).size(), 1);
        }
        db = QSqlDatabase();
        TestBook::drop(bookConnection);
    }

    // What a stored thumbnail may be to be shown: a picture no larger than a thumbnail, whatever the book holds.
    void storedThumbnailsShownOnlyWhenThumbnails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("isShown");
        QTest::newRow("a thumbnail") << TestImage::png(96, 96) << "png" << true;
        QTest::newRow("a thumbnail in the file's format")
            << TestImage::encoded(QImage(96, 80, QImage::Format_RGB32), "bmp") << "bmp" << true;
        QTest::newRow("a 1-bit PNG of 10000 x 10000") << TestImage::filledPng(10000, 10000, 1, 0) << "png" << false;
        QTest::newRow("an ICO of a 20000 x 20000 PNG")
            << TestImage::icoOf(TestImage::filledPng(20000, 20000, 8, 2, 0, 1)) << "ico" << false;
        QTest::newRow("gzip data") << TestImage::svgBomb(1) << "svg" << false;
        QTest::newRow("no picture") << QByteArray("not a picture") << "png" << false;
    }
    void storedThumbnailsShownOnlyWhenThumbnails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, suffix);
        QFETCH(bool, isShown);
        const BoundedChild::Outcome outcome = BoundedChild::run(childSpaceBytes, childSeconds, [&]() -> QString {
            const bool shown = !BookFormat::thumbnailPicture(bytes, suffix).isNull();
            return shown == isShown ? QString() : QStringLiteral("shown: %1").arg(shown);
        });
        const QString problem = BoundedChild::problemOf(outcome, thumbnailBudgetBytes);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

QTEST_GUILESS_MAIN(TestThumbnailBombs)
#include "testThumbnailBombs.moc"
