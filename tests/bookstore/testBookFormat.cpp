/*
 * Checks the JSON text made from a string hash, the date formats, and the thumbnails made from
 * image bytes or files, including the limits at which a picture is refused. Most pictures are
 * drawn with QImage and encoded by Qt. Those that Qt cannot write, or that must claim a size
 * without having the pixels, are put together byte by byte: blackPng() joins chunks from
 * pngChunk(), which in turn needs crc32(), and bmpHeader() gives a bare header. A refused picture
 * shows as an empty byte array, so several tests first prove that the input is readable as far as
 * intended.
 */
#include "bookstore/bookformat.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

class TestBookFormat : public QObject
{
    Q_OBJECT

private:
    static QByteArray encode(const QImage& image, const char* format)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }

    // A BMP header that claims width x height pixels, followed by no pixel data.
    static QByteArray bmpHeader(qint32 width, qint32 height)
    {
        // 54 bytes are the 14-byte file header plus the 40-byte info header. Fields are
        // little-endian, and the ones not written stay 0, which for the compression field means
        // uncompressed. The pixel offset at byte 10 is 54 too, the very end of the data.
        uchar header[54] = {};
        header[0] = 'B';
        header[1] = 'M';
        qToLittleEndian(quint32(sizeof header), header + 2);
        qToLittleEndian(quint32(sizeof header), header + 10);
        qToLittleEndian(quint32(40), header + 14);
        qToLittleEndian(width, header + 18);
        qToLittleEndian(height, header + 22);
        qToLittleEndian(quint16(1), header + 26);
        qToLittleEndian(quint16(24), header + 28);
        return QByteArray(reinterpret_cast<const char*>(header), sizeof header);
    }

    // The CRC-32 that PNG asks for, worked out bit by bit without a table: it starts with all bits
    // set and is inverted at the end. A wrong value would make a reader reject the chunk.
    static quint32 crc32(const QByteArray& bytes)
    {
        quint32 crc = 0xFFFFFFFFu;
        for (const char byte : bytes) {
            crc ^= quint8(byte);
            // 0u - (crc & 1u) is 0xFFFFFFFF when the low bit is set and 0 otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    // The length counts the data alone, while the checksum covers type and data. IEND, which has
    // no data, thus has length 0 and takes 4 + 4 + 4 = 12 bytes.
    static QByteArray pngChunk(const char* type, const QByteArray& data)
    {
        QByteArray chunk(4, '\0');
        qToBigEndian(quint32(data.size()), reinterpret_cast<uchar*>(chunk.data()));
        const QByteArray body = QByteArray(type) + data;
        QByteArray crc(4, '\0');
        qToBigEndian(crc32(body), reinterpret_cast<uchar*>(crc.data()));
        return chunk + body + crc;
    }

    // A black RGB picture of 8 or 16 bits a channel, plain or interlaced (Adam7), built by hand because
    // Qt writes neither 16-bit nor interlaced PNG.
    static QByteArray blackPng(int width, int height, int bitDepth, bool interlaced)
    {
        // 3 bytes a pixel at 8 bits a channel, 6 at 16.
        const qint64 pixelBytes = 3 * bitDepth / 8;
        qint64 rawSize = 0;
        if (interlaced) {
            // Start column, start row, column step and row step of the seven Adam7 passes.
            const int passes[7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
                { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
            for (const auto& pass : passes) {
                // Rounds up, so that a started step counts: for width 1000 the second pass has
                // (1000 - 4 + 7) / 8 = 125 columns. A picture that ends before the pass starts has
                // none, and such a pass adds no filter bytes either.
                const qint64 columns = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
                const qint64 rows = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
                if (columns > 0)
                    rawSize += rows * (1 + columns * pixelBytes);
            }
        } else {
            rawSize = qint64(height) * (1 + width * pixelBytes);
        }
        // Every row is filter 0 followed by zero samples: all zero bytes.
        const QByteArray compressed = qCompress(QByteArray(int(rawSize), '\0'), 1).mid(4);
        // Bytes 10 and 11, the compression and filter methods, stay 0, the only value PNG defines
        // for them.
        QByteArray header(13, '\0');
        uchar* h = reinterpret_cast<uchar*>(header.data());
        qToBigEndian(quint32(width), h);
        qToBigEndian(quint32(height), h + 4);
        h[8] = uchar(bitDepth);
        h[9] = 2; // RGB
        h[12] = interlaced ? 1 : 0;
        // IDAT holds a bare zlib stream, which is why the four length bytes that qCompress puts in
        // front were cut off above.
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed)
            + pngChunk("IEND", QByteArray());
    }

private slots:
    void hashToJsonIsCompactSortedAndAllStrings()
    {
        // QHash has no fixed order, so the keys must be sorted for a stable text: bookmarks comes
        // first though it was inserted last.
        QCOMPARE(BookFormat::hashToJson({}), QStringLiteral("{}"));
        QHash<QString, QString> hash;
        hash.insert(QStringLiteral("tree"), QStringLiteral("a\"b"));
        hash.insert(QStringLiteral("columns"), QStringLiteral("12"));
        hash.insert(QStringLiteral("bookmarks"), QString::fromUtf8("книга"));
        QCOMPARE(BookFormat::hashToJson(hash),
            QString::fromUtf8("{\"bookmarks\":\"книга\",\"columns\":\"12\",\"tree\":\"a\\\"b\"}"));
    }

    // The hand-written form must be the one Qt's JSON writer gives, for every UTF-16 code unit.
    void hashToJsonMatchesQtJsonWriter()
    {
        QString every;
        // The counter is wider than 16 bits because a ushort would wrap to 0 after 0xFFFF and the
        // loop would not end. Surrogates are left out here, as side by side they could form pairs;
        // proper pairs and a lone one are added below.
        for (uint unit = 0; unit <= 0xFFFF; ++unit) {
            if (!QChar::isSurrogate(unit))
                every.append(QChar(ushort(unit)));
        }
        every += QString::fromUcs4(U"\U0001F600 \U00010000");
        QHash<QString, QString> hash;
        hash.insert(QStringLiteral("tree"), every);
        hash.insert(QStringLiteral("b\"key"), QStringLiteral("\t"));
        hash.insert(QString::fromUtf8("ключ"), QString());
        hash.insert(QStringLiteral("lone"), QString(QChar(0xD800)) + QStringLiteral("x"));
        QJsonObject object;
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            object.insert(it.key(), it.value());
        QCOMPARE(BookFormat::hashToJson(hash), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        // Compared again without the lone surrogate, which UTF-8 cannot represent, so that
        // well-formed text is also checked by itself.
        hash.remove(QStringLiteral("lone"));
        object.remove(QStringLiteral("lone"));
        QCOMPARE(BookFormat::hashToJson(hash), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    void normalizeDateFormat_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // Order and separator of the locale are kept while day and month grow to two digits and
        // the year to four: M/d/yy becomes MM/dd/yyyy. Without a day and month the result is
        // dd.MM.yyyy.
        QTest::newRow("d.M.yyyy") << "d.M.yyyy"
                                  << "dd.MM.yyyy";
        QTest::newRow("M/d/yy") << "M/d/yy"
                                << "MM/dd/yyyy";
        QTest::newRow("yyyy-MM-dd") << "yyyy-MM-dd"
                                    << "yyyy-MM-dd";
        QTest::newRow("d.M.yy") << "d.M.yy"
                                << "dd.MM.yyyy";
        QTest::newRow("dd/MM/yyyy") << "dd/MM/yyyy"
                                    << "dd/MM/yyyy";
        QTest::newRow("no day or month") << "yyyy"
                                         << "dd.MM.yyyy";
        QTest::newRow("empty") << ""
                               << "dd.MM.yyyy";
    }
    void normalizeDateFormat()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(BookFormat::normalizeDateFormat(locale), expected);
    }

    void dateTimeFormatAppendsTheTime()
    {
        QCOMPARE(BookFormat::dateTimeFormat(QStringLiteral("dd.MM.yyyy")), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        // The result depends on the machine's locale, so only the three parts are checked, not
        // their order or separator.
        const QString system = BookFormat::systemDateFormat();
        QVERIFY2(system.contains(QLatin1String("dd")) && system.contains(QLatin1String("MM"))
                && system.contains(QLatin1String("yyyy")),
            qPrintable(system));
    }

    void readableFormatsAreLowerCase()
    {
        const QStringList formats = BookFormat::readableImageFormats();
        QVERIFY(formats.contains(QStringLiteral("png")));
        for (const QString& name : formats)
            QCOMPARE(name, name.toLower());
        QVERIFY(BookFormat::isThumbnailSuffix(QStringLiteral("PNG")));
        QVERIFY(!BookFormat::isThumbnailSuffix(QStringLiteral("docx")));
        QVERIFY(!BookFormat::isThumbnailSuffix(QString()));
    }

    void thumbnailCutsTheCentredSquare_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("wide 200x100") << QSize(200, 100) << QSize(96, 96);
        QTest::newRow("tall 100x300") << QSize(100, 300) << QSize(96, 96);
        QTest::newRow("small 50x40 stays") << QSize(50, 40) << QSize(50, 40);
        QTest::newRow("thin 300x20 enlarged") << QSize(300, 20) << QSize(96, 96);
        QTest::newRow("exactly 96") << QSize(96, 96) << QSize(96, 96);
    }
    void thumbnailCutsTheCentredSquare()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, expected);
        // Red outside the centred square, green inside: a correct cut shows no red.
        QImage image(source, QImage::Format_RGB32);
        image.fill(Qt::red);
        const int side = qMin(source.width(), source.height());
        // For 200 x 100 the side is 100 and the square starts at 100 - 50 = 50, so 50 red columns
        // remain on the left and on the right.
        const QRect square(source.width() / 2 - side / 2, source.height() / 2 - side / 2, side, side);
        for (int y = square.top(); y <= square.bottom(); ++y)
            for (int x = square.left(); x <= square.right(); ++x)
                image.setPixel(x, y, qRgb(0, 255, 0));
        // A picture that fits into the thumbnail side is not cut: 50 x 40 keeps its size and its
        // red edges, so colours are compared only after a cut. PNG is lossless, which allows exact
        // comparison.
        const bool cut = source.width() > BookFormat::thumbnailSide || source.height() > BookFormat::thumbnailSide;

        const QByteArray thumb = BookFormat::thumbnailFromData(encode(image, "png"), QStringLiteral("png"));
        const QImage result = QImage::fromData(thumb, "png");
        QCOMPARE(result.size(), expected);
        if (cut) {
            for (const QPoint& p : { QPoint(0, 0), QPoint(95, 0), QPoint(0, 95), QPoint(95, 95), QPoint(48, 48) })
                QCOMPARE(QColor(result.pixel(p)), QColor(0, 255, 0));
        }
    }

    void thumbnailOfJpegDecodesScaled()
    {
        QImage image(1200, 800, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QByteArray thumb = BookFormat::thumbnailFromData(encode(image, "jpg"), QStringLiteral("JPG"));
        const QImage result = QImage::fromData(thumb);
        QCOMPARE(result.size(), QSize(96, 96));
        // FF D8 opens a JPEG stream, so the upper-case name was accepted and did not lead to the
        // PNG fallback.
        QVERIFY(thumb.startsWith("\xff\xd8"));
    }

    void thumbnailFallsBackToPngWhenTheFormatCannotBeWritten()
    {
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        // The input is PNG each time; the name only chooses the output format. Qt reads GIF but
        // does not write it, and the other two name no format.
        for (const QString& format : { QStringLiteral("gif"), QStringLiteral("nosuchformat"), QString() }) {
            const QByteArray thumb = BookFormat::thumbnailFromData(encode(image, "png"), format);
            QVERIFY2(thumb.startsWith("\x89PNG"), qPrintable(format));
        }
    }

    void thumbnailRefusesWhatIsNoImage()
    {
        QVERIFY(BookFormat::thumbnailFromData(QByteArray(), QStringLiteral("png")).isEmpty());
        QVERIFY(BookFormat::thumbnailFromData("not an image at all", QStringLiteral("png")).isEmpty());
        QVERIFY(
            BookFormat::thumbnailFromFile(QStringLiteral("/nonexistent/file.png"), QStringLiteral("png")).isEmpty());
    }

    void thumbnailRefusesImagesTooLargeToDecode()
    {
        // 16000 x 16000 pixels would take 1 GB decoded; the header alone must be enough to refuse it.
        QByteArray forged = bmpHeader(16000, 16000);
        QBuffer probe(&forged);
        // Proves that the forged header is readable, so the refusal below comes from the claimed
        // size and not from a broken header.
        QCOMPARE(QImageReader(&probe).size(), QSize(16000, 16000));
        QVERIFY(BookFormat::thumbnailFromData(forged, QStringLiteral("bmp")).isEmpty());
        // The same check holds for a header that stays under the limit but has no pixels to read.
        QVERIFY(BookFormat::thumbnailFromData(bmpHeader(500, 500), QStringLiteral("bmp")).isEmpty());
    }

    // Readers that decode straight to a small size may take large pictures; a picture that must be decoded
    // whole is held to the lower cap of decoded bytes, so one thumbnail stays under about 100 MB.
    void thumbnailDecodeCaps_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<bool>("isMade");
        const int beyond = 4100; // 4100 x 4100 x 4 bytes is beyond maxThumbnailDecodeBytes
        // Guards the rows below: 4100 x 4100 x 4 is 67,240,000 bytes, and if the cap were raised
        // past that, they would no longer test what their names say.
        QVERIFY(qint64(beyond) * beyond * 4 > BookFormat::maxThumbnailDecodeBytes);
        QTest::newRow("plain PNG beyond the cap decodes scaled") << QSize(beyond, beyond) << 8 << false << true;
        QTest::newRow("interlaced PNG beyond the cap is refused") << QSize(beyond, beyond) << 8 << true << false;
        // 1000 x 700 x 4 is 2,800,000 bytes: interlacing alone is no reason to refuse, and the
        // last row shows the same for 16 bits.
        QTest::newRow("interlaced PNG under the cap") << QSize(1000, 700) << 8 << true << true;
        // 8 bytes a pixel decoded: 2900 x 2900 fits the cap at 4 bytes, not at 8.
        QTest::newRow("16-bit PNG counted at 8 bytes a pixel") << QSize(2900, 2900) << 16 << false << false;
        QTest::newRow("16-bit PNG under the cap") << QSize(800, 600) << 16 << false << true;
    }
    void thumbnailDecodeCaps()
    {
        QFETCH(QSize, size);
        QFETCH(int, bitDepth);
        QFETCH(bool, interlaced);
        QFETCH(bool, isMade);
        QByteArray png = blackPng(size.width(), size.height(), bitDepth, interlaced);
        QBuffer probe(&png);
        QCOMPARE(QImageReader(&probe).size(), size);
        const QImage thumb = QImage::fromData(BookFormat::thumbnailFromData(png, QStringLiteral("png")), "png");
        // A refused picture gives no bytes, and the null QImage read from them has size 0 x 0, not
        // the -1 x -1 of a default QSize.
        QCOMPARE(thumb.size(), isMade ? QSize(BookFormat::thumbnailSide, BookFormat::thumbnailSide) : QSize(0, 0));
        if (isMade)
            QCOMPARE(QColor(thumb.pixel(48, 48)), QColor(Qt::black));
    }

    void thumbnailRefusesFilesOverTheContentCap()
    {
        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        QByteArray bytes = encode(image, "png");
        QVERIFY(!BookFormat::thumbnailFromData(bytes, QStringLiteral("png")).isEmpty());
        // The same picture with bytes after its end, as a file too large to hold while decoding.
        bytes.append(QByteArray(int(BookFormat::maxThumbnailContentBytes) - bytes.size() + 1, '\0'));
        // The padding makes the length exactly one byte more than maxThumbnailContentBytes. The
        // picture itself was accepted above, so only the length can be the reason for the refusal.
        QVERIFY(BookFormat::thumbnailFromData(bytes, QStringLiteral("png")).isEmpty());
    }

    void thumbnailFromFileMatchesThumbnailFromData()
    {
        QTemporaryDir dir;
        QImage image(300, 150, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(image.save(path));
        // Declared after dir and therefore destroyed first: the file is closed before the folder
        // is removed, which Windows requires.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(BookFormat::thumbnailFromFile(path, QStringLiteral("png")),
            BookFormat::thumbnailFromData(file.readAll(), QStringLiteral("png")));
    }
};

// QImage and its readers and writers work without a QGuiApplication, so the core application is
// enough.
QTEST_GUILESS_MAIN(TestBookFormat)
#include "testBookFormat.moc"
