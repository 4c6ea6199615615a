/*
 * Opens the images, language tables and home page compiled into the program and checks that they
 * can be read and, for the listed images, that they have the expected size and visible content. A
 * table of paths and sizes, joined by the generated badge paths, feeds both the data-driven image
 * check and the sample sheets. Two pixel counters tell a real picture from a blank or flat one.
 * The sheets are drawn only when an environment variable names a folder, and nothing in them is
 * asserted.
 */
#include "resources/deviceimages.h"
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPainter>
#include <QtTest>

// Guards the compiled-in resource tree as the program sees it: every path other code opens, at its size,
// none of them blank. PELVANOR_SAMPLE_SHEET=<folder> also writes sheets of every group at display sizes
// on a light and a dark ground, for a person to look at.
namespace {
struct ResourceImage
{
    const char* path;
    int width;
    int height;
};

// A row here brings both the size check and a place on the sample sheets, in this order within its
// group. The path also serves as the name of the test row.
const ResourceImage resourceImages[] = {
    { ":/img/img/progress.gif", 136, 16 },
    { ":/img/img/tamvo_tray.png", 24, 24 },
    { ":/img/img/tamvo_tray_red.png", 24, 24 },
    { ":/img/img/tamvo.png", 128, 128 },
    { ":/img/img/ok.png", 96, 96 },
    { ":/img/img/cancel.png", 96, 96 },
    { ":/img/img/calc.png", 24, 24 },
    { ":/img/img/tree.png", 16, 16 },
    { ":/img/img/alert.png", 64, 64 },
    { ":/img/img/velk5.ico", 64, 64 },
    { ":/img/img/device_desktop.png", 48, 48 },
    { ":/img/img/device_workstation.png", 48, 48 },
    { ":/img/img/device_phone.png", 48, 48 },
    { ":/img/img/device_laptop.png", 48, 48 },
    { ":/img/img/countries/Russia.png", 48, 48 },
    { ":/img/img/countries/United Kingdom.png", 48, 48 },
    { ":/book/img/book/book.png", 100, 100 },
    { ":/book/img/book/net.png", 100, 100 },
    { ":/book/img/book/connect.png", 100, 100 },
    { ":/ctrl/img/ctrl/books.png", 100, 100 },
    { ":/ctrl/img/ctrl/settings.png", 100, 100 },
    { ":/ctrl/img/ctrl/add.png", 96, 96 },
    { ":/ctrl/img/ctrl/edit.png", 100, 100 },
    { ":/ctrl/img/ctrl/bookmark.png", 100, 100 },
    { ":/ctrl/img/ctrl/window.png", 100, 100 },
    { ":/ctrl/img/ctrl/data_import.png", 100, 100 },
    { ":/ctrl/img/ctrl/data_export.png", 100, 100 },
    { ":/ctrl/img/ctrl/clean.png", 100, 100 },
    { ":/ctrl/img/ctrl/key.png", 100, 100 },
    { ":/ctrl/img/ctrl/browser.png", 100, 100 },
    { ":/ctrl/img/ctrl/menu_close.png", 100, 100 },
    { ":/ctrl/img/ctrl/list.png", 16, 14 },
    { ":/ctrl/img/ctrl/search.png", 100, 100 },
    { ":/ctrl/img/ctrl/bell_look.png", 100, 100 },
    { ":/ctrl/img/ctrl/bell_off.png", 100, 100 },
    { ":/ctrl/img/ctrl/color.png", 48, 48 },
    { ":/ctrl/img/ctrl/world.png", 16, 16 },
    { ":/ctrl/img/ctrl/messenger.png", 48, 48 },
    { ":/ctrl/img/ctrl/email.png", 16, 16 },
    { ":/ctrl/img/ctrl/btn_down.png", 11, 7 },
    { ":/ctrl/img/ctrl/btn_down_dis.png", 11, 7 },
    { ":/ctrl/img/ctrl/del.png", 100, 100 },
    { ":/ctrl/img/ctrl/map.jpg", 48, 48 },
    { ":/tool/img/tool/tools.png", 100, 100 },
    { ":/field/img/field/field_line.png", 100, 100 },
    { ":/field/img/field/field_text.png", 100, 100 },
    { ":/field/img/field/field_number.png", 100, 100 },
    { ":/field/img/field/field_datetime.png", 100, 100 },
    { ":/field/img/field/field_link.png", 100, 100 },
    { ":/field/img/field/field_tags.png", 100, 100 },
    { ":/field/img/field/field_bell.png", 100, 100 },
    { ":/file/img/file/doc.png", 96, 96 },
    { ":/file/img/file/xls.png", 96, 96 },
    { ":/file/img/file/txt.png", 96, 96 },
    { ":/file/img/file/pdf.png", 96, 96 },
    { ":/file/img/file/rar.png", 96, 96 },
    { ":/file/img/file/zip.png", 96, 96 },
    { ":/file/img/file/7z.png", 96, 96 },
    { ":/file/img/file/file.png", 96, 96 },
};

constexpr int badgeDigits = 9;
const char* const badgeColours[] = { "g", "r" };
constexpr int badgeSize = 100;

// For each colour the nine numbered badges and then the one without a number: n1g to n9g and n_g,
// then the same with r, 20 paths in all.
QStringList badgePaths()
{
    QStringList paths;
    for (const char* colour : badgeColours) {
        for (int digit = 1; digit <= badgeDigits; ++digit)
            paths << QStringLiteral(":/number/img/number/n%1%2.png").arg(digit).arg(QLatin1String(colour));
        paths << QStringLiteral(":/number/img/number/n_%1.png").arg(QLatin1String(colour));
    }
    return paths;
}

int visiblePixels(const QImage& image)
{
    // The conversion gives pixel() one form to read, whatever the file holds, with the colour not
    // multiplied by the alpha. An alpha above 0 counts as visible, however faint.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            count += qAlpha(argb.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// Distinct colours: a picture of one flat colour would be as useless as a blank one.
int colourCount(const QImage& image)
{
    // Alpha is part of a QRgb, so one hue at two opacities counts as two colours.
    QSet<QRgb> colours;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 0)
                colours.insert(argb.pixel(x, y));
    return colours.size();
}

// Images side by side, eight to a band; each band shows them once per size, smallest first.
QImage sheetOf(const QStringList& paths, const QList<int>& sizes, const QColor& ground)
{
    constexpr int gap = 8;
    constexpr int perBand = 8;
    // Column width follows the largest size. The list must not be empty, because max_element would
    // then return the end, where there is nothing to read.
    const int largest = *std::max_element(sizes.cbegin(), sizes.cend());
    // A band stacks the sizes with a gap after each, plus one gap on top: for 16, 24, 32, 48 and
    // 100 that is 8 + 24 + 32 + 40 + 56 + 108 = 268 pixels.
    int bandHeight = gap;
    for (int size : sizes)
        bandHeight += size + gap;
    // Rounded up, so a part-filled band still gets its room: 20 badges make (20 + 7) / 8 = 3
    // bands.
    const int bands = (paths.size() + perBand - 1) / perBand;
    QImage sheet(gap + qMin<int>(paths.size(), perBand) * (largest + gap), bands * bandHeight, QImage::Format_ARGB32);
    sheet.fill(ground);
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < paths.size(); ++i) {
        const QImage image(paths.at(i));
        // Column from the remainder, band from the quotient, both counted from 0: with the sizes
        // above, image 11 stands in column 3 of band 1, at x = 8 + 3 * 108 = 332 and y = 268 + 8 =
        // 276.
        const int x = gap + (i % perBand) * (largest + gap);
        int y = (i / perBand) * bandHeight + gap;
        for (int size : sizes) {
            // Small images are enlarged at most four times. An 11 by 7 arrow asked for at 100
            // scales to 100 by 63 and is then held to 44 by 28, its shape unchanged.
            const QSize shown = image.size().scaled(size, size, Qt::KeepAspectRatio).boundedTo(image.size() * 4);
            painter.drawImage(QRect(QPoint(x, y), shown), image);
            y += size + gap;
        }
    }
    return sheet;
}
} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void imageAtSize_data();
    void imageAtSize();
    void pathWithoutSlashAfterColon();
    void busyBarIsAnimated();
    void languageTablesAndHomePage();
    void missingPathGivesNullImage();
    void deviceKindsHaveImages();
    void sampleSheets();
};

void TestResources::imageAtSize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    for (const ResourceImage& image : resourceImages)
        QTest::newRow(image.path) << QString::fromLatin1(image.path) << QSize(image.width, image.height);
    for (const QString& path : badgePaths())
        QTest::newRow(qPrintable(path)) << path << QSize(badgeSize, badgeSize);
}

void TestResources::imageAtSize()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QVERIFY2(QFile::exists(path), qPrintable(path + QStringLiteral(" is not in the resource tree")));
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path + QStringLiteral(" does not read as an image")));
    QCOMPARE(image.size(), size);
    // More than an eighth of the area must show something: over 1250 pixels for 100 by 100, over 9
    // for 11 by 7.
    QVERIFY2(visiblePixels(image) > size.width() * size.height() / 8,
        qPrintable(path + QStringLiteral(" is (almost) blank")));
    QVERIFY2(colourCount(image) > 1, qPrintable(path + QStringLiteral(" is one flat colour")));
}

void TestResources::pathWithoutSlashAfterColon()
{
    const QImage withSlash(QStringLiteral(":/file/img/file/pdf.png"));
    // Both spellings must reach the same resource, for QImage here and for QFile below.
    const QImage withoutSlash(QStringLiteral(":file/img/file/pdf.png"));
    QVERIFY(!withoutSlash.isNull());
    QCOMPARE(withoutSlash, withSlash);
    QVERIFY(QFile::exists(QStringLiteral(":img/img/progress.gif")));
}

void TestResources::busyBarIsAnimated()
{
    QMovie movie(QStringLiteral(":/img/img/progress.gif"));
    QVERIFY(movie.isValid());
    QVERIFY2(movie.frameCount() > 1, "the busy bar does not move");
    // A movie that was not started has no frame to show yet; the first jump loads one, and only
    // then is there a currentImage to compare with the next.
    QVERIFY(movie.jumpToNextFrame());
    QVERIFY(movie.nextFrameDelay() > 0);
    const QImage first = movie.currentImage();
    QCOMPARE(first.size(), QSize(136, 16));
    QVERIFY(movie.jumpToNextFrame());
    QVERIFY2(movie.currentImage() != first, "two frames of the busy bar are the same");
}

void TestResources::languageTablesAndHomePage()
{
    for (const QString& path : { QStringLiteral(":/lang/lang/en.lng"), QStringLiteral(":/lang/lang/ru.lng") }) {
        QFile table(path);
        QVERIFY2(table.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = table.readAll();
        // A UTF-8 byte order mark at the front would be read as part of the first text by a reader
        // that does not skip it.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.contains("|"));
        QVERIFY2(!bytes.contains("\n\n") && !bytes.contains("\r\r"), "fragments were joined badly");
    }
    QFile page(QStringLiteral(":/promo/promo/ru.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    QVERIFY(html.contains(QStringLiteral("Книга Велк")));
    QVERIFY(html.contains(QStringLiteral("<a href=")));
}

void TestResources::missingPathGivesNullImage()
{
    QVERIFY(QImage(QStringLiteral(":/img/img/no-such-image.png")).isNull());
}

void TestResources::deviceKindsHaveImages()
{
    for (int kind = DeviceImages::Desktop; kind <= DeviceImages::Laptop; ++kind)
        QVERIFY2(!QImage(DeviceImages::forKind(kind)).isNull(), qPrintable(QString::number(kind)));
    // A kind on either side of the range gives an empty path, not some default picture.
    QVERIFY(DeviceImages::forKind(0).isEmpty());
    QVERIFY(DeviceImages::forKind(5).isEmpty());
}

void TestResources::sampleSheets()
{
    const QString folder = qEnvironmentVariable("PELVANOR_SAMPLE_SHEET");
    if (folder.isEmpty())
        QSKIP("set PELVANOR_SAMPLE_SHEET to a folder to get the sheets");
    QMap<QString, QStringList> groups;
    for (const ResourceImage& image : resourceImages) {
        const QString path = QString::fromLatin1(image.path);
        // The part after the first slash names the group and later the sheet file:
        // ":/ctrl/img/ctrl/add.png" goes to ctrl.
        groups[path.section(QLatin1Char('/'), 1, 1)] << path;
    }
    groups[QStringLiteral("number")] = badgePaths();
    QMovie movie(QStringLiteral(":/img/img/progress.gif"));
    // The frame count bounds the loop, because a GIF that repeats could go on yielding frames
    // without end.
    for (int i = 0; i < movie.frameCount() && movie.jumpToNextFrame(); ++i)
        movie.currentImage().save(QDir(folder).filePath(QStringLiteral("progress-%1.png").arg(i)));
    const QList<int> sizes { 16, 24, 32, 48, 100 };
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        // The folder must be there already: QImage::save creates none.
        sheetOf(it.value(), sizes, QColor(0xfa, 0xfa, 0xfa)).save(QDir(folder).filePath(it.key() + "-light.png"));
        sheetOf(it.value(), sizes, QColor(0x30, 0x33, 0x38)).save(QDir(folder).filePath(it.key() + "-dark.png"));
    }
}

QTEST_MAIN(TestResources)
#include "testResources.moc"
