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

private slots:
    void hashToJsonIsCompactSortedAndAllStrings()
    {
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
        hash.remove(QStringLiteral("lone"));
        object.remove(QStringLiteral("lone"));
        QCOMPARE(BookFormat::hashToJson(hash), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    void normalizeDateFormat_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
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
        const QRect square(source.width() / 2 - side / 2, source.height() / 2 - side / 2, side, side);
        for (int y = square.top(); y <= square.bottom(); ++y)
            for (int x = square.left(); x <= square.right(); ++x)
                image.setPixel(x, y, qRgb(0, 255, 0));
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
        QVERIFY(thumb.startsWith("\xff\xd8"));
    }

    void thumbnailFallsBackToPngWhenTheFormatCannotBeWritten()
    {
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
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
        QCOMPARE(QImageReader(&probe).size(), QSize(16000, 16000));
        QVERIFY(BookFormat::thumbnailFromData(forged, QStringLiteral("bmp")).isEmpty());
        // The same check holds for a header that stays under the limit but has no pixels to read.
        QVERIFY(BookFormat::thumbnailFromData(bmpHeader(500, 500), QStringLiteral("bmp")).isEmpty());
    }

    void thumbnailFromFileMatchesThumbnailFromData()
    {
        QTemporaryDir dir;
        QImage image(300, 150, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(image.save(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(BookFormat::thumbnailFromFile(path, QStringLiteral("png")),
            BookFormat::thumbnailFromData(file.readAll(), QStringLiteral("png")));
    }
};

QTEST_GUILESS_MAIN(TestBookFormat)
#include "testBookFormat.moc"
