/*
 * Pins the byte layout of packet frames and the way they are read back. Packets are turned into
 * bytes by packet32::frame or assembled by hand in the helpers below, then go through
 * packet32::readBody, packet32::uncompressContent or the stream operators, and the fields, status
 * and content that come out are compared with literal expectations. FrameCutter is tested as the
 * step before readBody: it gets raw stream bytes through append and hands out bodies through next,
 * without their length field. Qt Test calls each private slot, once per row where a slot of the
 * same name ending in _data supplies rows. Each test builds its own packets and cutters, so no
 * state passes between them.
 */
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include "sharing/frame/request.h"
#include <QtTest>

namespace {
// Drops the length field, since readBody and the reading operator expect a body whose length has
// already been taken off. A 22-byte frame gives an 18-byte body.
QByteArray bodyOf(const QByteArray& frame)
{
    return frame.mid(packet32::lengthFieldSize);
}

// Spells the number out independently of the packet code, so expectations don't rest on the writer
// being tested: 18 becomes 00 00 00 12.
QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A body written field by field, for frames no writer of ours would make.
QByteArray handMadeBody(const QByteArray& signature, const QByteArray& compressedContent, const QByteArray& tail = {})
{
    // The three bytes are clientPN 7, rcode 4 and rcode2 0. The explicit count of 3 keeps the last
    // one, because a plain C string would end at the zero. 0xFFFFFFFF is the text length that
    // marks a null text, so no text bytes follow. Everything before the compressed content takes
    // 14 bytes: 3 + 3 + 4 + 4.
    return signature + QByteArray("\x07\x04\x00", 3) + bigEndian32(0xFFFFFFFFu)
        + bigEndian32(quint32(compressedContent.size())) + compressedContent + tail;
}

// The length counts the body alone and not its own four bytes.
QByteArray withLength(const QByteArray& body)
{
    return bigEndian32(quint32(body.size())) + body;
}
} // namespace

// The packet and its frame exactly as every client, host and relay writes and reads them.
class testPacket32 : public QObject
{
    Q_OBJECT
private slots:
    void goldenFrameOfAnEmptyRequest()
    {
        // The three-argument constructor takes rcode, clientPN and content, leaving rcode2 at 0
        // and the text null. On the wire clientPN comes first, so 4 and 7 appear as 07 04 00.
        const QByteArray frame = packet32::frame(packet32(4, 7, QByteArray()));
        // The length 0x12 is 18: 3 signature bytes, 3 single-byte fields, 4 of text length, 4 of
        // content length and 4 of content. An empty content still takes those last four bytes,
        // because qCompress turns empty input into four zero bytes.
        const QByteArray expected = QByteArray::fromHex("00000012"
                                                        "56454c"
                                                        "07"
                                                        "04"
                                                        "00"
                                                        "ffffffff"
                                                        "00000004"
                                                        "00000000");
        QCOMPARE(frame.toHex(), expected.toHex());
        QCOMPARE(frame.size(), 22);
    }

    void goldenFrameOfTextAndContent()
    {
        const QByteArray frame = packet32::frame(packet32(106, 110, 0, QStringLiteral("k:1"), QByteArray("4")));
        // The compression level is part of the expectation: another level can produce different
        // bytes for the same content, and the frames are compared byte for byte.
        const QByteArray compressed = qCompress(QByteArray("4"), 9);
        // Here clientPN is 0, so the explicit count of 3 is needed to keep the leading zero byte.
        // 0x6a and 0x6e are the codes 106 and 110, and the text length 3 counts the bytes of k:1.
        const QByteArray body = QByteArray("VEL") + QByteArray("\x00\x6a\x6e", 3) + bigEndian32(3) + "k:1"
            + bigEndian32(quint32(compressed.size())) + compressed;
        QCOMPARE(frame.toHex(), withLength(body).toHex());
    }

    void roundTrip_data()
    {
        // Columns are typed, and each row must stream values of exactly these types in this order.
        // The codes are held as int here and narrowed to their one-byte types when the packet is
        // built.
        QTest::addColumn<int>("rcode");
        QTest::addColumn<int>("rcode2");
        QTest::addColumn<int>("clientPN");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("codeBytes");
        QTest::newRow("null text, empty content")
            << 4 << 0 << 7 << QString() << QByteArray() << QByteArray("\x04\x00", 2);
        // An empty text has length 0, while a null one has length ffffffff, so the two stay
        // distinct on the wire. The clientPN of 251 is above 127 and would come back negative if
        // it were read as a signed byte.
        QTest::newRow("empty text") << 11 << 0 << 251 << QStringLiteral("") << QByteArray("12")
                                    << QByteArray("\x0b\x00", 2);
        // A negative code travels as its two's complement byte: 256 - 100 is 156, or 0x9c. In the
        // next row 256 - 103 is 153, or 0x99.
        QTest::newRow("relay error -100") << -100 << 0 << 0 << QString() << QByteArray() << QByteArray("\x9c\x00", 2);
        QTest::newRow("login refused -103") << -103 << 0 << 0 << QString() << QByteArray() << QByteArray("\x99\x00", 2);
        // The four Cyrillic letters take two bytes each in UTF-8, so this text has 15 characters
        // but 19 bytes, and the length field must say 19.
        QTest::newRow("wrapper with inner code")
            << 106 << 110 << 0 << QStringLiteral("Ключ 10.0.0.1:5") << QByteArray("107") << QByteArray("\x6a\x6e", 2);
        QTest::newRow("large content") << 21 << 0 << 3 << QString() << QByteArray(300000, 'x')
                                       << QByteArray("\x15\x00", 2);
    }

    void roundTrip()
    {
        QFETCH(int, rcode);
        QFETCH(int, rcode2);
        QFETCH(int, clientPN);
        QFETCH(QString, text);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, codeBytes);
        const packet32 sent(qint8(rcode), qint8(rcode2), quint8(clientPN), text, content);
        const QByteArray frame = packet32::frame(sent);
        // Offset 8 is past the length field (4), the signature (3) and clientPN (1), so these two
        // bytes are rcode and rcode2. The text length follows at offset 10.
        QCOMPARE(frame.mid(8, 2).toHex(), codeBytes.toHex());
        QCOMPARE(frame.mid(10, 4).toHex(),
            text.isNull() ? QByteArray("ffffffff") : bigEndian32(quint32(text.toUtf8().size())).toHex());
        packet32 read;
        QCOMPARE(packet32::readBody(bodyOf(frame), &read, packet32::defaultMaxContentSize), packet32::BodyStatus::Ok);
        QCOMPARE(read.signature, QByteArray("VEL"));
        // Comparing as int shows that the sign survives: a code of -100 read back as unsigned
        // would be 156.
        QCOMPARE(int(read.rcode), rcode);
        QCOMPARE(int(read.rcode2), rcode2);
        QCOMPARE(int(read.clientPN), clientPN);
        QCOMPARE(read.text, text);
        // QString treats null and empty as equal, so the comparison above can't tell them apart
        // and the null state needs its own check.
        QCOMPARE(read.text.isNull(), text.isNull());
        QCOMPARE(read.content, content);

        // The stream operators read and write the same bytes.
        QByteArray streamed;
        QDataStream out(&streamed, QIODevice::WriteOnly);
        // The stream version decides how QDataStream encodes Qt types, so the writer and the
        // reader below are both set to the one the packet format is fixed to.
        out.setVersion(packet32::streamVersion);
        out << sent;
        QCOMPARE(streamed, frame);
        // The operators are not mirror images: writing puts out the length field too, as the
        // comparison with the whole frame shows, while reading starts at the signature. A caller
        // must take the length off the stream before using the reading operator.
        QDataStream in(bodyOf(frame));
        in.setVersion(packet32::streamVersion);
        packet32 viaOperator;
        in >> viaOperator;
        QCOMPARE(viaOperator.content, content);
        // The operator must consume the body to its last byte, or whatever is read next from the
        // same stream would start in the wrong place.
        QVERIFY(in.atEnd());
    }

    void textIsCutAtItsFirstZeroByte()
    {
        packet32 read;
        // The size 5 makes the QString really hold the zero character and the letters after it.
        // Without it fromUtf8 would stop at the zero itself and the test would pass without
        // testing anything.
        packet32::readBody(bodyOf(packet32::frame(packet32(2, 0, 0, QString::fromUtf8("ab\0cd", 5), QByteArray()))),
            &read, packet32::defaultMaxContentSize);
        QCOMPARE(read.text, QStringLiteral("ab"));
    }

    void copiesCarryTheSixFieldsOnly()
    {
        // Declared before the packet so that it is destroyed after it. In the other order the
        // parent would try to delete a child that lives on the stack.
        QObject parent;
        packet32 original(5, 1, 9, QStringLiteral("t"), QByteArray("c"), &parent);
        original.signature = "VEL";
        const packet32 copy(original);
        // A copy starts without a parent, so its lifetime belongs to whoever made it and not to
        // the original's parent.
        QCOMPARE(copy.parent(), nullptr);
        QCOMPARE(copy.signature, QByteArray("VEL"));
        QCOMPARE(int(copy.rcode2), 1);
        QCOMPARE(copy.text, QStringLiteral("t"));
        // Request holds a packet, so its construction, assignment and copying all lean on the
        // packet's own copying. The checks below follow one packet through these three steps.
        const Request request(QStringLiteral("10.0.0.2:5000"), original);
        Request assigned;
        assigned = request;
        QCOMPARE(assigned.clientKey, QStringLiteral("10.0.0.2:5000"));
        QCOMPARE(assigned.packet.content, QByteArray("c"));
        QCOMPARE(int(Request(request).packet.clientPN), 9);
    }

    // Bodies that are not packets of ours: what the reader makes of each.
    void damagedBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("content");
        const QByteArray good = qCompress(QByteArray("x"), 9);
        QTest::newRow("other signature") << handMadeBody("ABC", good) << int(packet32::BodyStatus::BadSignature)
                                         << QByteArray("x");
        QTest::newRow("bytes after the packet")
            << handMadeBody("VEL", good, "zz") << int(packet32::BodyStatus::TrailingBytes) << QByteArray("x");
        // Declares five bytes but holds no valid zlib stream. The status is still Ok with empty
        // content, so a caller can't tell from the status that decompression failed.
        QTest::newRow("content that does not decompress")
            << handMadeBody("VEL", bigEndian32(5) + "garbage") << int(packet32::BodyStatus::Ok) << QByteArray();
        // Two bytes are too few even for the four-byte size that qCompress puts in front. This too
        // reads as an empty content with status Ok.
        QTest::newRow("content of two bytes")
            << handMadeBody("VEL", "ab") << int(packet32::BodyStatus::Ok) << QByteArray();
        // Keeping 10 bytes leaves signature, codes and the null text mark, and cuts off the
        // content length. The new length promises 100 bytes where three follow, which is damage to
        // the packet itself and not to its compressed content.
        QTest::newRow("content length past the body")
            << handMadeBody("VEL", QByteArray()).left(10) + bigEndian32(100) + "abc"
            << int(packet32::BodyStatus::Damaged) << QByteArray();
        // With no bytes at all the signature check fails first, so the result is BadSignature and
        // not Damaged.
        QTest::newRow("empty body") << QByteArray() << int(packet32::BodyStatus::BadSignature) << QByteArray();
        // One byte over the limit of 1024 used by the test, against exactly 1024 in the row after
        // it: the limit itself is still accepted.
        QTest::newRow("declared size over the limit")
            << handMadeBody("VEL", bigEndian32(1025) + qCompress(QByteArray(1025, 'y'), 9).mid(4))
            << int(packet32::BodyStatus::ContentTooLarge) << QByteArray();
        QTest::newRow("declared size at the limit") << handMadeBody("VEL", qCompress(QByteArray(1024, 'y'), 9))
                                                    << int(packet32::BodyStatus::Ok) << QByteArray(1024, 'y');
    }

    void damagedBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, content);
        packet32 read;
        QCOMPARE(int(packet32::readBody(body, &read, 1024)), status);
        // For a foreign signature the content is left unchecked, so callers shouldn't count on
        // what the packet holds then. For the other statuses the content must match, which
        // includes being empty when it was damaged or too large.
        if (status != int(packet32::BodyStatus::BadSignature))
            QCOMPARE(read.content, content);
    }

    // A content is inflated within its limit whatever size it declares: the declared size of a few bytes of
    // stream sets aside no more than those bytes can give, and a stream that goes past the limit is refused.
    // What is accepted is what qUncompress gives.
    void contentInflatesWithinItsLimit_data()
    {
        QTest::addColumn<QByteArray>("compressed");
        QTest::addColumn<quint32>("limit");
        QTest::addColumn<bool>("isTooLarge");
        QTest::addColumn<QByteArray>("content");
        const quint32 hugeSize = 200u * 1024u * 1024u;
        const quint32 loginLimit = 64u * 1024u;
        // Replaces the four-byte size that qCompress writes in front and keeps the zlib stream
        // after it, so a row can declare one size and inflate to another. The return type is
        // spelled out so that the lambda yields a finished QByteArray even where string building
        // makes + return an expression that refers to temporaries.
        const auto declaring = [](quint32 size, const QByteArray& content) -> QByteArray {
            return bigEndian32(size) + qCompress(content, 9).mid(4);
        };
        // Left uninitialized because the loop writes each byte.
        QByteArray noise(256 * 1024, Qt::Uninitialized);
        // A fixed pattern, so each run gets the same bytes: 0, 239, 222 and so on. The arithmetic
        // is unsigned because the sum reaches about 2.9 billion near the end, more than a signed
        // int holds.
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((quint32(i) * 7919u + quint32(i >> 5) * 104729u) & 0xFFu);
        QTest::newRow("declares 200 MiB, inflates to three bytes")
            << declaring(hugeSize, "abc") << packet32::defaultMaxContentSize << false << QByteArray("abc");
        // The same bytes as the row before, under a smaller limit. A declared size above the limit
        // is enough for refusal, even though the stream gives three bytes.
        QTest::newRow("declares 200 MiB over a login's limit")
            << declaring(hugeSize, "abc") << loginLimit << true << QByteArray();
        // A declared size that is too small is no reason to refuse: the output grows past 10 to
        // the real 1000 bytes, which is within 1024. One byte past the limit, as in the next row,
        // is refused.
        QTest::newRow("declares less than it inflates to")
            << declaring(10, QByteArray(1000, 'q')) << 1024u << false << QByteArray(1000, 'q');
        QTest::newRow("declares little, inflates past the limit")
            << declaring(10, QByteArray(1025, 'q')) << 1024u << true << QByteArray();
        QTest::newRow("declares nothing, inflates to the limit")
            << declaring(0, QByteArray(1024, 'q')) << 1024u << false << QByteArray(1024, 'q');
        // The stream gives 16 MiB of zeros against a limit of 64 KiB, so the declared 100 says
        // nothing useful and the limit has to be enforced while inflating.
        QTest::newRow("a small stream inflating far past a login's limit")
            << declaring(100, QByteArray(16 * 1024 * 1024, '\0')) << loginLimit << true << QByteArray();
        QTest::newRow("true size of a large content")
            << qCompress(noise, 9) << packet32::defaultMaxContentSize << false << noise;
        QTest::newRow("declared size of half the content")
            << declaring(quint32(noise.size() / 2), noise) << packet32::defaultMaxContentSize << false << noise;
        // An incomplete stream gives an empty content and not the part that could be inflated, and
        // it isn't reported as too large.
        QTest::newRow("stream cut short")
            << qCompress(noise, 9).left(1000) << packet32::defaultMaxContentSize << false << QByteArray();
        QTest::newRow("bytes after the end of the stream")
            << qCompress(QByteArray("abc"), 9) + "junk" << 1024u << false << QByteArray("abc");
        QTest::newRow("empty content") << qCompress(QByteArray(), 9) << 1024u << false << QByteArray();
    }

    void contentInflatesWithinItsLimit()
    {
        QFETCH(QByteArray, compressed);
        QFETCH(quint32, limit);
        QFETCH(bool, isTooLarge);
        QFETCH(QByteArray, content);
        bool wasTooLarge = false;
        const QByteArray inflated = packet32::uncompressContent(compressed, limit, &wasTooLarge);
        QCOMPARE(wasTooLarge, isTooLarge);
        // Sizes are compared first because a mismatch prints two numbers. The contents are then
        // checked with QVERIFY, which doesn't print up to 256 KiB of bytes.
        QCOMPARE(inflated.size(), content.size());
        QVERIFY(inflated == content);
        // qUncompress sets aside the declared size at once: compared only where that is small.
        if (!isTooLarge && qFromBigEndian<quint32>(compressed.constData()) <= 1024u * 1024u)
            QVERIFY2(inflated == qUncompress(compressed), "a content read otherwise than qUncompress reads it");

        // The same bytes inside a whole packet: readBody has to turn the too-large flag into
        // ContentTooLarge, and the cut stream into Ok with an empty content.
        packet32 read;
        const packet32::BodyStatus status = packet32::readBody(handMadeBody("VEL", compressed), &read, limit);
        QCOMPARE(status, isTooLarge ? packet32::BodyStatus::ContentTooLarge : packet32::BodyStatus::Ok);
        QVERIFY(read.content == content);
    }

    // The reader learns who sent a frame before it chooses how large the content may be.
    void contentLimitIsChosenFromTheFields()
    {
        const QByteArray content(2000, 'c');
        QList<QString> seen;
        // Stands in for a caller that allows more to a sender it knows. It gives 4096 only if text
        // and rcode are already read and the content is still empty, so a call made too early or
        // with old content falls back to 1024, which 2000 bytes exceed.
        const packet32::ContentLimit limit = [&seen](const packet32& header) {
            seen << header.text;
            return header.text == QStringLiteral("known") && header.rcode == 107 && header.content.isEmpty() ? 4096u
                                                                                                             : 1024u;
        };
        packet32 read;
        // Old content in a reused packet must be gone when the limit is chosen and must not
        // survive a refusal.
        read.content = "left from before";
        QCOMPARE(packet32::readBody(
                     bodyOf(packet32::frame(packet32(107, 2, 1, QStringLiteral("known"), content))), &read, limit),
            packet32::BodyStatus::Ok);
        QVERIFY(read.content == content);
        QCOMPARE(packet32::readBody(
                     bodyOf(packet32::frame(packet32(107, 2, 1, QStringLiteral("other"), content))), &read, limit),
            packet32::BodyStatus::ContentTooLarge);
        QVERIFY(read.content.isEmpty());
        // One entry per readBody call, in order: the limit is asked for once for each packet.
        QCOMPARE(seen, QList<QString>({ QStringLiteral("known"), QStringLiteral("other") }));
    }

    // Frames arrive in any pieces; a body is handed out once, when all of it is there.
    void cutterTakesAnyPieces_data()
    {
        // Each row gives the sizes of consecutive pieces and, for each piece, how many frames
        // become complete with it. The piece sizes must add up to 52.
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<QList<int>>("framesAfterPiece");
        // Two frames of 22 and 30 bytes, 52 in all.
        QTest::newRow("all at once") << QList<int> { 52 } << QList<int> { 2 };
        QTest::newRow("first two length bytes alone") << QList<int> { 2, 50 } << QList<int> { 0, 2 };
        QTest::newRow("length alone, then the body") << QList<int> { 4, 48 } << QList<int> { 0, 2 };
        QTest::newRow("body in two pieces") << QList<int> { 10, 12, 30 } << QList<int> { 0, 1, 1 };
        // The first 24 bytes hold the whole first frame and two bytes of the second length. The
        // next two complete that length without a body, and the last 26 bring the body.
        QTest::newRow("second length split") << QList<int> { 24, 2, 26 } << QList<int> { 1, 0, 1 };
        QList<int> bytes;
        QList<int> counts;
        for (int i = 0; i < 52; ++i) {
            bytes << 1;
            // Counted from 0, byte 21 is the last of the 22-byte frame and byte 51 the last of the
            // 30-byte one.
            counts << (i == 21 || i == 51 ? 1 : 0);
        }
        QTest::newRow("one byte at a time") << bytes << counts;
    }

    void cutterTakesAnyPieces()
    {
        QFETCH(QList<int>, pieces);
        QFETCH(QList<int>, framesAfterPiece);
        const QByteArray first = packet32::frame(packet32(4, 7, QByteArray()));
        // Eight more bytes than the first frame, all from the text, as both contents are empty: 22
        // + 8 = 30.
        const QByteArray second = packet32::frame(packet32(11, 8, 0, QStringLiteral("abcdefgh"), QByteArray()));
        QCOMPARE(first.size() + second.size(), 52);
        const QByteArray stream = first + second;
        FrameCutter cutter(1024);
        QList<QByteArray> bodies;
        int offset = 0;
        for (int i = 0; i < pieces.size(); ++i) {
            cutter.append(stream.mid(offset, pieces.at(i)));
            offset += pieces.at(i);
            int frames = 0;
            QByteArray body;
            // One piece can complete several frames, so next is called until it stops returning
            // Frame. Calling it once per append would leave the second body waiting in the
            // all-at-once row.
            while (cutter.next(&body) == FrameCutter::Step::Frame) {
                bodies << body;
                ++frames;
            }
            QCOMPARE(frames, framesAfterPiece.at(i));
        }
        QCOMPARE(bodies, QList<QByteArray>({ bodyOf(first), bodyOf(second) }));
        // After the last body the cutter holds neither a remembered length nor spare bytes, so it
        // is ready for a new frame.
        QCOMPARE(cutter.pendingLength(), 0u);
        QCOMPARE(cutter.bufferedBytes(), 0);
    }

    void dropsAForeignFrameAndReadsTheNext()
    {
        FrameCutter cutter(1024);
        // The cutter looks at lengths and not at signatures, so the foreign frame comes out as an
        // ordinary body and readBody rejects it. Because its whole length was consumed, the next
        // frame starts in the right place.
        cutter.append(withLength(handMadeBody("XYZ", qCompress(QByteArray("a"), 9)))
            + packet32::frame(packet32(9, 3, QByteArray("b"))));
        QByteArray body;
        packet32 read;
        QCOMPARE(cutter.next(&body), FrameCutter::Step::Frame);
        QCOMPARE(packet32::readBody(body, &read, 1024), packet32::BodyStatus::BadSignature);
        QCOMPARE(cutter.next(&body), FrameCutter::Step::Frame);
        QCOMPARE(packet32::readBody(body, &read, 1024), packet32::BodyStatus::Ok);
        QCOMPARE(read.content, QByteArray("b"));
    }

    void lengthOverTheLimitIsRefusedBeforeTheBody()
    {
        FrameCutter cutter(100);
        // Only the length is given, with no body bytes, so the refusal can't depend on buffering
        // the body first. The refused length stays readable through pendingLength.
        cutter.append(bigEndian32(101));
        QByteArray body;
        QCOMPARE(cutter.next(&body), FrameCutter::Step::TooLong);
        QCOMPARE(cutter.pendingLength(), 101u);

        FrameCutter atLimit(100);
        // A length equal to the limit is allowed. With 99 of 100 bytes there the cutter waits, and
        // the last byte completes the frame.
        atLimit.append(bigEndian32(100) + QByteArray(99, 'x'));
        QCOMPARE(atLimit.next(&body), FrameCutter::Step::NeedMore);
        atLimit.append("x");
        QCOMPARE(atLimit.next(&body), FrameCutter::Step::Frame);
        QCOMPARE(body.size(), 100);
    }

    void emptyFrameIsAnEmptyBody()
    {
        FrameCutter cutter(100);
        cutter.append(bigEndian32(0) + packet32::frame(packet32(4, 1, QByteArray())));
        // Filled beforehand to show that next replaces the caller's array for a zero length too.
        // Such a frame counts as a frame and not as a length still to come, and the 18-byte body
        // after it is read normally.
        QByteArray body("stale");
        QCOMPARE(cutter.next(&body), FrameCutter::Step::Frame);
        QVERIFY(body.isEmpty());
        QCOMPARE(cutter.next(&body), FrameCutter::Step::Frame);
        QCOMPARE(body.size(), 18);
    }
};

// Runs the tests without creating an application object, which they can do without as none uses an
// event loop. The moc file is included because the Q_OBJECT class is declared in a .cpp file, and
// its meta-object is how Qt Test finds the slots.
QTEST_APPLESS_MAIN(testPacket32)
#include "testPacket32.moc"
