// kNet layer: byte formats of the writers and readers, reads past the end,
// message sending and the text helpers.
#include "kNet.h"

#include <QtTest>

#include <functional>

using namespace kNet;

// Qt Test stores table cells by metatype, so both function types must be declared before addColumn
// and QFETCH use them. The macro specializes a template of the global namespace and therefore has
// to stand outside any other.
Q_DECLARE_METATYPE(std::function<void(DataSerializer&)>)
Q_DECLARE_METATYPE(std::function<void(DataDeserializer&)>)

namespace
{
// The spaces only group the digits for the eye: "34 12" gives the two bytes 0x34 and 0x12.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
// BytesFilled rounds up, so a partly filled last byte is included: 22 bits give 3 bytes.
QByteArray Bytes(const DataSerializer& ds) { return QByteArray(ds.GetData(), int(ds.BytesFilled())); }

// A message structure as the plug-ins write them (message 400: a list of
// asset references).
struct MsgAssetReload
{
    // The ID is a static constant here and a plain member in Unnamed; sendStruct passes both kinds
    // to SendStruct.
    static const u32 messageID = 400;
    static const char* Name() { return "MsgAssetReload"; }
    bool reliable = true;
    bool inOrder = true;
    u32 priority = 100;
    std::vector<QString> refs;
    size_t Size() const
    {
        // One byte for the count, then a 2-byte length plus the UTF-8 bytes per reference. This
        // has to follow what SerializeTo writes: the single reference "abc" gives 1 + 2 + 3 = 6.
        size_t n = 1;
        for (const QString& r : refs)
            n += Utf8StringSize(r);
        return n;
    }
    void SerializeTo(DataSerializer& ds) const
    {
        // The count goes into a single byte, so the format holds up to 255 references.
        ds.AddU8(u8(refs.size()));
        for (const QString& r : refs)
            WriteUtf8String(ds, r);
    }
};

// The smallest message SendStruct is tested with: it has no Name(), which makes the debug label
// fall back to "Message (7)", and its body is empty.
struct Unnamed
{
    u32 messageID = 7;
    bool reliable = false;
    bool inOrder = false;
    u32 priority = 3;
    size_t Size() const { return 0; }
    void SerializeTo(DataSerializer&) const {}
};
}

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test itself: it runs before the slot of the same name and fills the table whose rows that
// test is repeated for. A new test has to be declared here to be run.
class TestKnet : public QObject
{
    Q_OBJECT
private slots:
    void fixedFormWriters_data();
    void fixedFormWriters();
    void vleRoundTrip_data();
    void vleRoundTrip();
    void vleReadsEveryForm_data();
    void vleReadsEveryForm();
    void vleRefusesTooLarge();
    void utf8Strings_data();
    void utf8Strings();
    void utf8StringTooLongWritesNothing();
    void utf8StringIntoReusedText();
    void readPastEndThrows_data();
    void readPastEndThrows();
    void tryReadVleGivesErrorValue();
    void bitsAndBytesMix();
    void serializerGrowsPastCapacity();
    void cursorsMatchSerializer_data();
    void cursorsMatchSerializer();
    void cursorsRefuseBitPositions();
    void sendStruct();
    void connectionOpenStates_data();
    void connectionOpenStates();
    void formatBytes_data();
    void formatBytes();
    void clockIsMonotonic();
};

// These aliases name the same types as the metatype declarations above, so columns of Writer and
// Reader need no registration of their own.
typedef std::function<void(DataSerializer&)> Writer;
typedef std::function<void(DataDeserializer&)> Reader;

// Each row gives a write, the matching read and the exact bytes between them. Spelling out the
// bytes catches a writer and reader that agree with each other but on the wrong format.
void TestKnet::fixedFormWriters_data()
{
    QTest::addColumn<Writer>("write");
    QTest::addColumn<Reader>("readBack"); // QVERIFYs the value read back
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("u8") << Writer([](DataSerializer& d) { d.AddU8(0xAB); })
                        << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadU8(), u8(0xAB)); }) << Hex("AB");
    QTest::newRow("u16") << Writer([](DataSerializer& d) { d.AddU16(0x1234); })
                         << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadU16(), u16(0x1234)); }) << Hex("34 12");
    // 300 is 0x0000012C, written from the low byte up.
    QTest::newRow("u32") << Writer([](DataSerializer& d) { d.AddU32(300); })
                         << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadU32(), u32(300)); })
                         << Hex("2C 01 00 00");
    QTest::newRow("u32 max") << Writer([](DataSerializer& d) { d.AddU32(0xFFFFFFFFu); })
                             << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadU32(), 0xFFFFFFFFu); })
                             << Hex("FF FF FF FF");
    // In two's complement -2 is 0xFFFE, so the low byte FE comes first.
    QTest::newRow("s16 -2") << Writer([](DataSerializer& d) { d.AddS16(-2); })
                            << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadS16(), s16(-2)); }) << Hex("FE FF");
    // Only the sign bit is set, and it belongs to the last byte.
    QTest::newRow("s32 min") << Writer([](DataSerializer& d) { d.AddS32(INT32_MIN); })
                             << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadS32(), s32(INT32_MIN)); })
                             << Hex("00 00 00 80");
    QTest::newRow("u64") << Writer([](DataSerializer& d) { d.AddU64(0x0102030405060708ull); })
                         << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadU64(), u64(0x0102030405060708ull)); })
                         << Hex("08 07 06 05 04 03 02 01");
    // The IEEE 754 pattern of 1.0f is 0x3F800000, written low byte first like an integer.
    QTest::newRow("float 1.0") << Writer([](DataSerializer& d) { d.AddFloat(1.0f); })
                               << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadFloat(), 1.0f); })
                               << Hex("00 00 80 3F");
    // -2.5 is -1.25 * 2^1: sign bit, biased exponent 0x400 and a fraction of one quarter make
    // 0xC004000000000000.
    QTest::newRow("double -2.5") << Writer([](DataSerializer& d) { d.AddDouble(-2.5); })
                                 << Reader([](DataDeserializer& d) { QCOMPARE(d.ReadDouble(), -2.5); })
                                 << Hex("00 00 00 00 00 00 04 C0");
    // The explicit type fixes the width, as the literals alone would be ints: 258 is 0x0102 and
    // takes two bytes, -1 takes one.
    QTest::newRow("Add<u16> and Add<s8>") << Writer([](DataSerializer& d) { d.Add<u16>(258); d.Add<s8>(-1); })
                                          << Reader([](DataDeserializer& d) {
                                                 QCOMPARE(d.Read<u16>(), u16(258));
                                                 QCOMPARE(d.Read<s8>(), s8(-1));
                                             })
                                          << Hex("02 01 FF");
    QTest::newRow("bool") << Writer([](DataSerializer& d) { d.AddBool(true); d.AddBool(false); })
                          << Reader([](DataDeserializer& d) { QVERIFY(d.ReadBool()); QVERIFY(!d.ReadBool()); })
                          << Hex("01 00");
    // The array carries neither a length nor padding, so the reader has to know the 3, and the u16
    // starts directly behind it.
    QTest::newRow("byte array, no padding")
        << Writer([](DataSerializer& d) { d.AddU8(1); d.AddAlignedByteArray("xyz", 3); d.AddU16(2); })
        << Reader([](DataDeserializer& d) {
               char buf[3];
               QCOMPARE(d.ReadU8(), u8(1));
               d.ReadAlignedByteArray(buf, 3);
               QCOMPARE(QByteArray(buf, 3), QByteArray("xyz"));
               QCOMPARE(d.ReadU16(), u16(2));
           })
        << Hex("01 78 79 7A 02 00");
    // The one-byte length precedes the text, and an empty string still takes its length byte.
    QTest::newRow("u8 string") << Writer([](DataSerializer& d) { d.AddString("hi"); d.AddString(""); })
                               << Reader([](DataDeserializer& d) {
                                      QCOMPARE(d.ReadString(), std::string("hi"));
                                      QCOMPARE(d.ReadString(), std::string());
                                  })
                               << Hex("02 68 69 00");
}

void TestKnet::fixedFormWriters()
{
    QFETCH(Writer, write);
    QFETCH(Reader, readBack);
    QFETCH(QByteArray, bytes);

    // Four bytes of room are too few for rows such as the u64 and the double, so those also pass
    // through the growth of the buffer.
    DataSerializer ds(4);
    write(ds);
    // Compared as hex text so that a mismatch is printed readably.
    QCOMPARE(Bytes(ds).toHex(' '), bytes.toHex(' '));
    // QCOMPARE wants both sides to have the same type, hence the casts here and in the tests
    // below.
    QCOMPARE(ds.BytesFilled(), size_t(bytes.size()));

    DataDeserializer dd(bytes.constData(), size_t(bytes.size()));
    readBack(dd);
    // A failing QCOMPARE inside readBack returns only from that lambda, so the failure has to be
    // asked for here.
    if (QTest::currentTestFailed())
        return;
    // Nothing may be left over, or the reader took fewer bytes than the writer produced.
    QCOMPARE(dd.BytesLeft(), size_t(0));
}

// The rows sit on both sides of each change of length, 127/128 and 16383/16384, and on the largest
// value of both layouts.
void TestKnet::vleRoundTrip_data()
{
    QTest::addColumn<bool>("wide"); // VLE8_16_32, else VLE8_16
    QTest::addColumn<uint>("value");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("8/16: 0") << false << 0u << Hex("00");
    QTest::newRow("8/16: 127") << false << 127u << Hex("7F");
    // The low 7 bits of 128 are 0, leaving just the flag, 80; then 128 >> 7 = 1.
    QTest::newRow("8/16: 128") << false << 128u << Hex("80 01");
    // 300 = 2 * 128 + 44, so the first byte is 0x80 | 0x2C = AC and the second is 2.
    QTest::newRow("8/16: 300") << false << 300u << Hex("AC 02");
    QTest::newRow("8/16: max 32767") << false << 32767u << Hex("FF FF");
    QTest::newRow("7/7/16: 0") << true << 0u << Hex("00");
    QTest::newRow("7/7/16: 127") << true << 127u << Hex("7F");
    QTest::newRow("7/7/16: 128") << true << 128u << Hex("80 01");
    // The last value of two bytes: 14 one bits, with the first flag set and the second clear.
    QTest::newRow("7/7/16: 16383") << true << 16383u << Hex("FF 7F");
    // 2^14 leaves both 7-bit parts 0, so the first two bytes hold only their flags and the word is
    // 1.
    QTest::newRow("7/7/16: 16384") << true << 16384u << Hex("80 80 01 00");
    // 100000 = 6 * 16384 + 13 * 128 + 32, giving 0x80 | 32 = A0, 0x80 | 13 = 8D and the word 6.
    QTest::newRow("7/7/16: 100000") << true << 100000u << Hex("A0 8D 06 00");
    // 30 value bits and 2 flags, all set, fill the 32 bits exactly.
    QTest::newRow("7/7/16: max") << true << ((1u << 30) - 1) << Hex("FF FF FF FF");
}

void TestKnet::vleRoundTrip()
{
    QFETCH(bool, wide);
    QFETCH(uint, value);
    QFETCH(QByteArray, bytes);

    DataSerializer ds;
    if (wide)
        ds.AddVLE<VLE8_16_32>(value);
    else
        ds.AddVLE<VLE8_16>(value);
    QCOMPARE(Bytes(ds).toHex(' '), bytes.toHex(' '));
    // The length is worked out without encoding and must agree with the bytes written: 128 as
    // VLE8_16 has 7 + 1 + 8 = 16 bits, so 2 bytes.
    QCOMPARE(wide ? VLE8_16_32::GetEncodedByteLength(value) : VLE8_16::GetEncodedByteLength(value), bytes.size());

    // Followed by a marker byte: the reader takes exactly the VLE's bytes.
    QByteArray body = bytes + char(0x5A);
    DataDeserializer dd(body.constData(), size_t(body.size()));
    QCOMPARE(uint(wide ? dd.ReadVLE<VLE8_16_32>() : dd.ReadVLE<VLE8_16>()), value);
    QCOMPARE(dd.ReadU8(), u8(0x5A));
}

void TestKnet::vleReadsEveryForm_data()
{
    // Bodies built by other writers, read as 7/7/16: 1 byte when b1 < 0x80;
    // 2 bytes (b2 << 7) | (b1 & 0x7F) when b2 < 0x80; else 4 bytes
    // (u16 << 14) | ((b2 & 0x7F) << 7) | (b1 & 0x7F). Longer forms than
    // needed are accepted.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("value");
    QTest::newRow("1 byte") << Hex("05") << 5u;
    // 81 is the flag with 1, and 02 has its flag clear: 2 * 128 + 1 = 257.
    QTest::newRow("2 bytes") << Hex("81 02") << ((2u << 7) | 1u);
    // The parts are 3, 4 and 5, from low to high: 5 * 16384 + 4 * 128 + 3 = 82435.
    QTest::newRow("4 bytes") << Hex("83 84 05 00") << ((5u << 14) | (4u << 7) | 3u);
    // Both 7-bit parts are 0, so this shows the word alone landing in bits 14 to 29 without losing
    // its top bit.
    QTest::newRow("4 bytes, high word") << Hex("80 80 FF FF") << (0xFFFFu << 14);
    // Encode would write 0 as the single byte 00. Decode goes by the set flag and reads a second
    // part, which is 0 too.
    QTest::newRow("long form of 0") << Hex("80 00") << 0u;
}

void TestKnet::vleReadsEveryForm()
{
    QFETCH(QByteArray, bytes);
    QFETCH(uint, value);
    DataDeserializer dd(bytes.constData(), size_t(bytes.size()));
    QCOMPARE(uint(dd.ReadVLE<VLE8_16_32>()), value);
    QCOMPARE(dd.BytesLeft(), size_t(0));
}

void TestKnet::vleRefusesTooLarge()
{
    DataSerializer ds;
    // 32768 is 2^15, the first value beyond 7 + 8 bits; 2^30 below is the first beyond 7 + 7 + 16.
    QVERIFY_EXCEPTION_THROWN(ds.AddVLE<VLE8_16>(32768), NetException);
    QVERIFY_EXCEPTION_THROWN(ds.AddVLE<VLE8_16_32>(1u << 30), NetException);
    // A refused value must leave no partial encoding in the buffer.
    QCOMPARE(ds.BytesFilled(), size_t(0));
}

void TestKnet::utf8Strings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Even an empty text takes its two length bytes.
    QTest::newRow("empty") << QString() << Hex("00 00");
    QTest::newRow("abc") << QString("abc") << Hex("03 00 61 62 63");
    // The count is of UTF-8 bytes, not characters.
    QTest::newRow("umlaut") << QString::fromUtf8("\xC3\xA4") << Hex("02 00 C3 A4");
    // This one character is 2 UTF-16 units but 4 UTF-8 bytes, so a count of units would show up as
    // 02 00.
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80") << Hex("04 00 F0 9F 98 80");
    // 300 is 0x012C, which needs both length bytes and shows that the low one comes first.
    QTest::newRow("300 bytes") << QString(300, 'x') << (Hex("2C 01") + QByteArray(300, 'x'));
    // The largest length 16 bits can hold. At more than 512 characters the text also leaves the
    // ASCII shortcut of the writer and goes through the general UTF-8 conversion.
    QTest::newRow("max 65535 bytes") << QString(65535, 'y') << (Hex("FF FF") + QByteArray(65535, 'y'));
}

void TestKnet::utf8Strings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    DataSerializer ds;
    WriteUtf8String(ds, text);
    QCOMPARE(Bytes(ds), bytes);
    // The size includes the length field, so "abc" counts as 5.
    QCOMPARE(Utf8StringSize(text), size_t(bytes.size()));

    DataDeserializer dd(bytes.constData(), size_t(bytes.size()));
    // For the empty row a null QString comes back merely empty; QString treats the two as equal.
    QCOMPARE(ReadUtf8String(dd), text);
    QCOMPARE(dd.BytesLeft(), size_t(0));
}

// Reads several strings into the same QString, so that the ways of filling it follow one another:
// new buffer, reused buffer, UTF-8 conversion, empty text and a string off a byte boundary. The
// order matters, as each step starts from what the step before left in the text.
void TestKnet::utf8StringIntoReusedText()
{
    DataSerializer ds;
    const QString long1 = QString(40, 'k');
    // The literal is split because a hex escape takes all hex digits that follow, and "b" is one.
    const QString umlaut = QString::fromUtf8("a\xC3\xA4" "b");
    WriteUtf8String(ds, long1);
    WriteUtf8String(ds, QStringLiteral("short"));
    WriteUtf8String(ds, umlaut);
    WriteUtf8String(ds, QString());
    ds.AppendBit(true); // the next string off a byte boundary
    WriteUtf8String(ds, QStringLiteral("odd"));

    // The last byte is only partly filled because of the single bit; BytesFilled rounds up and so
    // includes it.
    DataDeserializer dd(ds.GetData(), ds.BytesFilled());
    QString text = QStringLiteral("previous");
    // The second reference keeps the buffer shared, which forces the first read to allocate a new
    // one.
    const QString shared = text;
    ReadUtf8String(dd, text);
    QCOMPARE(text, long1);
    QCOMPARE(shared, QStringLiteral("previous")); // a shared buffer is not written into
    // The buffer of 40 characters is now unshared and large enough for these 5, so it is reused; a
    // missing resize would leave old characters at the end.
    ReadUtf8String(dd, text);
    QCOMPARE(text, QStringLiteral("short"));
    // The umlaut makes the bytes non-ASCII, so this text is replaced by the result of
    // QString::fromUtf8.
    ReadUtf8String(dd, text);
    QCOMPARE(text, umlaut);
    ReadUtf8String(dd, text);
    QVERIFY(text.isEmpty());
    // Reading the single bit takes the position off the byte boundary, so the next string is
    // copied through a scratch buffer instead of being read in place.
    QVERIFY(dd.ReadBit());
    ReadUtf8String(dd, text);
    QCOMPARE(text, QStringLiteral("odd"));

    // A short body throws and leaves the text and the read position.
    const QByteArray cut = Hex("05 00 61 62 63");
    // The length says 5, but only 3 bytes follow.
    DataDeserializer shortBody(cut.constData(), size_t(cut.size()));
    text = QStringLiteral("kept");
    QVERIFY_EXCEPTION_THROWN(ReadUtf8String(shortBody, text), NetException);
    QCOMPARE(text, QStringLiteral("kept"));
    QCOMPARE(shortBody.BitPos(), size_t(0));
}

void TestKnet::utf8StringTooLongWritesNothing()
{
    DataSerializer ds;
    // One byte of earlier content, so the comparisons below show that a refused write neither adds
    // to nor removes from the body.
    ds.AddU8(9);
    // 65536 bytes: the count would wrap to 0 and corrupt the body.
    QVERIFY_EXCEPTION_THROWN(WriteUtf8String(ds, QString(65536, 'z')), NetException);
    // 40000 characters would fit a 16-bit count, but each takes 2 bytes in UTF-8: the limit
    // applies to the encoded size.
    QVERIFY_EXCEPTION_THROWN(WriteUtf8String(ds, QString(40000, QChar(0xE4))), NetException); // 80000 bytes
    QCOMPARE(Bytes(ds), Hex("09"));
    // AddString has a one-byte length, so 255 is its limit and 256 the first size refused.
    QVERIFY_EXCEPTION_THROWN(ds.AddString(std::string(256, 'a')), NetException);
    QCOMPARE(Bytes(ds), Hex("09"));
}

// Each row has a reader ask for more than its bytes hold. The checks they share, on the exception
// and on the position afterwards, are in readPastEndThrows.
void TestKnet::readPastEndThrows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Reader>("read");

    QTest::newRow("u8 of nothing") << QByteArray() << Reader([](DataDeserializer& d) { d.ReadU8(); });
    QTest::newRow("s8 of nothing") << QByteArray() << Reader([](DataDeserializer& d) { d.ReadS8(); });
    QTest::newRow("bool of nothing") << QByteArray() << Reader([](DataDeserializer& d) { d.ReadBool(); });
    QTest::newRow("u16 of 1") << Hex("01") << Reader([](DataDeserializer& d) { d.ReadU16(); });
    QTest::newRow("s16 of 1") << Hex("01") << Reader([](DataDeserializer& d) { d.ReadS16(); });
    QTest::newRow("u32 of 3") << Hex("01 02 03") << Reader([](DataDeserializer& d) { d.ReadU32(); });
    QTest::newRow("s32 of 3") << Hex("01 02 03") << Reader([](DataDeserializer& d) { d.ReadS32(); });
    QTest::newRow("u64 of 7") << Hex("01 02 03 04 05 06 07") << Reader([](DataDeserializer& d) { d.ReadU64(); });
    QTest::newRow("s64 of 7") << Hex("01 02 03 04 05 06 07") << Reader([](DataDeserializer& d) { d.ReadS64(); });
    QTest::newRow("float of 3") << Hex("00 00 80") << Reader([](DataDeserializer& d) { d.ReadFloat(); });
    QTest::newRow("double of 7") << Hex("00 00 00 00 00 00 04")
                                 << Reader([](DataDeserializer& d) { d.ReadDouble(); });
    QTest::newRow("Read<u32> of 2") << Hex("01 02") << Reader([](DataDeserializer& d) { d.Read<u32>(); });
    QTest::newRow("Read<double> of 2") << Hex("01 02") << Reader([](DataDeserializer& d) { d.Read<double>(); });
    QTest::newRow("bit of nothing") << QByteArray() << Reader([](DataDeserializer& d) { d.ReadBit(); });
    QTest::newRow("9 bits of 1 byte") << Hex("FF") << Reader([](DataDeserializer& d) { d.ReadBits(9); });
    // The bit read first leaves 7 bits and an unaligned position, so the u8 fails off a byte
    // boundary. readPastEndThrows looks for "after 1 bit" in the row name to skip its position
    // check, so the name must keep those words.
    QTest::newRow("u8 after 1 bit of 1 byte") << Hex("FF") << Reader([](DataDeserializer& d) {
        d.ReadBit();
        d.ReadU8();
    });
    // The destination has room for all 3 bytes; just the source is short.
    QTest::newRow("byte array of 3 from 2") << Hex("01 02") << Reader([](DataDeserializer& d) {
        char buf[3];
        d.ReadAlignedByteArray(buf, 3);
    });
    QTest::newRow("skip 3 of 2") << Hex("01 02") << Reader([](DataDeserializer& d) { d.SkipBytes(3); });
    QTest::newRow("u8 string, no length") << QByteArray() << Reader([](DataDeserializer& d) { d.ReadString(); });
    // The length byte can be read before the text proves too short, so this row needs ReadString
    // to step back over it.
    QTest::newRow("u8 string, short body") << Hex("03 61 62")
                                           << Reader([](DataDeserializer& d) { d.ReadString(); });
    QTest::newRow("VLE8_16 of nothing") << QByteArray()
                                        << Reader([](DataDeserializer& d) { d.ReadVLE<VLE8_16>(); });
    // The set flag in 80 promises a second byte that is not there.
    QTest::newRow("VLE8_16, second byte missing")
        << Hex("80") << Reader([](DataDeserializer& d) { d.ReadVLE<VLE8_16>(); });
    QTest::newRow("VLE8_16_32 of nothing") << QByteArray()
                                           << Reader([](DataDeserializer& d) { d.ReadVLE<VLE8_16_32>(); });
    QTest::newRow("VLE8_16_32, second byte missing")
        << Hex("80") << Reader([](DataDeserializer& d) { d.ReadVLE<VLE8_16_32>(); });
    // Both flags are set, so a 16-bit word should follow the two bytes.
    QTest::newRow("VLE8_16_32, word missing")
        << Hex("80 80") << Reader([](DataDeserializer& d) { d.ReadVLE<VLE8_16_32>(); });
    // Only 8 of the word's 16 bits are there, after both 7-bit parts were read successfully.
    QTest::newRow("VLE8_16_32, half the word")
        << Hex("80 80 01") << Reader([](DataDeserializer& d) { d.ReadVLE<VLE8_16_32>(); });
    QTest::newRow("UTF-8 string, no length") << QByteArray()
                                             << Reader([](DataDeserializer& d) { ReadUtf8String(d); });
    QTest::newRow("UTF-8 string, half a length")
        << Hex("05") << Reader([](DataDeserializer& d) { ReadUtf8String(d); });
    // The length field is complete and says 5, with 3 bytes behind it.
    QTest::newRow("UTF-8 string, short body")
        << Hex("05 00 61 62 63") << Reader([](DataDeserializer& d) { ReadUtf8String(d); });
}

void TestKnet::readPastEndThrows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Reader, read);

    // A prefix byte read first: the failing reader starts mid-body.
    QByteArray body = Hex("EE") + bytes;
    DataDeserializer dd(body.constData(), size_t(body.size()));
    // With the prefix consumed, a reader that went back to the start of the body instead of to its
    // own start would fail the position check below.
    QCOMPARE(dd.ReadU8(), u8(0xEE));
    const size_t bitPos = dd.BitPos();
    bool thrown = false;
    // Caught by hand instead of with QVERIFY_EXCEPTION_THROWN, because the text of the message is
    // checked as well.
    try
    {
        read(dd);
    }
    catch (const NetException& e)
    {
        thrown = true;
        // The UTF-8 string reader states how many bytes are left and does not say "past the end",
        // so either wording is accepted.
        QVERIFY(QByteArray(e.what()).contains("past the end") || QByteArray(e.what()).contains("left"));
    }
    // A reader that returned normally would skip the catch block and its check, so this line
    // reports it.
    QVERIFY2(thrown, "no NetException");
    // A failed read consumes nothing but the bits read before it in the row.
    if (!QByteArray(QTest::currentDataTag()).contains("after 1 bit"))
        QCOMPARE(dd.BitPos(), bitPos);
}

void TestKnet::tryReadVleGivesErrorValue()
{
    // Read as 7/7/16, both flags are set but only half of the word follows.
    const QByteArray body = Hex("80 80 01");
    DataDeserializer dd(body.constData(), size_t(body.size()));
    // The error value cannot be mistaken for a decoded one, as the layouts are limited to 31 bits
    // in all.
    QCOMPARE(dd.TryReadVLE<VLE8_16_32>(), VLEReadError);
    // The second try gives the same answer only if the first put the position back. The literal
    // also pins the value of the constant.
    QCOMPARE(dd.TryReadVLE<VLE8_16_32>(), 0xFFFFFFFFu);
    QCOMPARE(dd.BytesLeft(), size_t(3));
    // The same bytes hold a whole VLE8_16 value.
    QCOMPARE(dd.TryReadVLE<VLE8_16>(), u32(0x80u << 7));
    // The pair 80 80 was one value, 0x80 << 7 = 16384. The 01 left over has its flag clear and is
    // a value by itself.
    QCOMPARE(dd.TryReadVLE<VLE8_16>(), u32(1));
    // The body is used up now, so the error value comes from an empty rest instead of a cut value.
    QCOMPARE(dd.TryReadVLE<VLE8_16>(), VLEReadError);
}

void TestKnet::bitsAndBytesMix()
{
    DataSerializer ds;
    ds.AppendBit(true);
    ds.AppendBits(0x5, 3);
    // Starting at bit 4, the low four bits of EF complete the first byte, which becomes 0xFB.
    ds.AddU16(0xBEEF); // straddles bytes
    ds.AppendBits(0x3, 2);
    // 1 + 3 + 16 + 2 bits, which take up 3 bytes when rounded up.
    QCOMPARE(ds.BitsFilled(), size_t(22));
    QCOMPARE(ds.BytesFilled(), size_t(3));
    // bits 0..3 = 1,1,0,1 (0xB); 0xBEEF in bits 4..19; 11 in bits 20..21.
    QCOMPARE(Bytes(ds).toHex(' '), QByteArray("fb ee 3b"));

    DataDeserializer dd(ds.GetData(), ds.BytesFilled());
    QVERIFY(dd.ReadBit());
    QCOMPARE(dd.ReadBits(3), 5u);
    QCOMPARE(dd.ReadU16(), u16(0xBEEF));
    QCOMPARE(dd.ReadBits(2), 3u);
    // The reader was given 3 whole bytes and cannot tell that the last 2 of their 24 bits were
    // never written.
    QCOMPARE(dd.BitsLeft(), size_t(2));
    // Only whole bytes count here, so 2 remaining bits give 0.
    QCOMPARE(dd.BytesLeft(), size_t(0));
}

void TestKnet::serializerGrowsPastCapacity()
{
    // The first u32 already needs more than these 2 bytes. Values written early must survive the
    // later growth, which reading all 1000 back confirms.
    DataSerializer ds(2);
    for (u32 i = 0; i < 1000; ++i)
        ds.AddU32(i);
    QCOMPARE(ds.BytesFilled(), size_t(4000));
    DataDeserializer dd(ds.GetData(), ds.BytesFilled());
    for (u32 i = 0; i < 1000; ++i)
        QCOMPARE(dd.ReadU32(), i);
    // Only the fill count goes back to 0; the buffer keeps its size for the next use.
    ds.ResetFill();
    QCOMPARE(ds.BytesFilled(), size_t(0));
}

// A prefix of 3 makes the cursor start inside the buffer and at an odd offset, where its
// multi-byte values are not naturally aligned.
void TestKnet::cursorsMatchSerializer_data()
{
    QTest::addColumn<int>("prefix");   // bytes the serializer writes before the cursor
    QTest::addColumn<int>("capacity"); // initial buffer: 1 makes the cursor grow it
    QTest::newRow("from the start, growing") << 0 << 1;
    QTest::newRow("after a prefix, growing") << 3 << 1;
    // The whole body comes to 147 bytes, prefix and end marker included, so a buffer of 256 does
    // not have to grow.
    QTest::newRow("after a prefix, room enough") << 3 << 256;
}

// Writes one sequence of values twice, directly and through a WriteCursor, and expects equal
// bytes. Then a ReadCursor reads the sequence back. The three lists must keep the same values in
// the same order when one of them is changed.
void TestKnet::cursorsMatchSerializer()
{
    QFETCH(int, prefix);
    QFETCH(int, capacity);
    // The plain text takes the ASCII shortcut of the writer; the other, with a 2-byte and a 3-byte
    // character, takes the UTF-8 conversion.
    const QString ascii("plain"), accented = QString::fromUtf8("J\xC3\xB6rmungandr \xE2\x82\xAC");
    // sizeof counts the terminating zero too, so 73 bytes are written and read back.
    const char raw[] = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";

    // Braces are needed: with parentheses around size_t(capacity), these would be declarations of
    // functions.
    DataSerializer expected{size_t(capacity)}, viaCursor{size_t(capacity)};
    for (int i = 0; i < prefix; ++i)
    {
        expected.AddU8(u8(0xA0 + i));
        viaCursor.AddU8(u8(0xA0 + i));
    }
    expected.AddU8(0x81); expected.AddS8(-3); expected.AddU16(0xBEEF); expected.AddS16(-300);
    expected.AddU32(0xDEADBEEF); expected.AddS32(-70000); expected.AddU64(0x0102030405060708ull);
    expected.AddS64(-5); expected.AddFloat(1.5f); expected.AddDouble(-2.25); expected.AddBool(true);
    expected.Add<u16>(7); expected.AddAlignedByteArray(raw, sizeof(raw));
    WriteUtf8String(expected, ascii); WriteUtf8String(expected, accented);
    {
        // The block ends the life of the cursor before the serializer is written to again.
        WriteCursor w(viaCursor);
        w.AddU8(0x81); w.AddS8(-3); w.AddU16(0xBEEF); w.AddS16(-300);
        w.AddU32(0xDEADBEEF); w.AddS32(-70000); w.AddU64(0x0102030405060708ull);
        w.AddS64(-5); w.AddFloat(1.5f); w.AddDouble(-2.25); w.AddBool(true);
        w.Add<u16>(7); w.AddAlignedByteArray(raw, sizeof(raw));
        WriteUtf8String(w, ascii); WriteUtf8String(w, accented);
    }
    viaCursor.AddU8(0x55); // the serializer carries on where the cursor stopped
    expected.AddU8(0x55);
    QCOMPARE(Bytes(viaCursor), Bytes(expected));

    DataDeserializer dd(viaCursor.GetData(), viaCursor.BytesFilled());
    // Puts the reader where the WriteCursor began, behind the prefix.
    dd.SkipBytes(size_t(prefix));
    QString text;
    {
        ReadCursor r(dd);
        QCOMPARE(r.ReadU8(), u8(0x81)); QCOMPARE(r.ReadS8(), s8(-3)); QCOMPARE(r.ReadU16(), u16(0xBEEF));
        QCOMPARE(r.ReadS16(), s16(-300)); QCOMPARE(r.ReadU32(), 0xDEADBEEFu); QCOMPARE(r.ReadS32(), s32(-70000));
        QCOMPARE(r.ReadU64(), u64(0x0102030405060708ull)); QCOMPARE(r.ReadS64(), s64(-5));
        QCOMPARE(r.ReadFloat(), 1.5f); QCOMPARE(r.ReadDouble(), -2.25); QVERIFY(r.ReadBool());
        QCOMPARE(r.Read<u16>(), u16(7));
        char back[sizeof(raw)];
        r.ReadAlignedByteArray(back, sizeof(raw));
        QCOMPARE(QByteArray(back, int(sizeof(raw))), QByteArray(raw, int(sizeof(raw))));
        ReadUtf8String(r, text);
        QCOMPARE(text, ascii);
        ReadUtf8String(r, text);
        QCOMPARE(text, accented);
        // Only the marker 0x55 is left, which also sets up the failing reads below.
        QCOMPARE(r.BytesLeft(), size_t(1));
        // Past the end: each read throws, keeps what was read before, and
        // leaves the position (and the text) as they were.
        const std::function<void()> tooLong[] = {
            [&]() { r.ReadU16(); }, [&]() { r.ReadU64(); }, [&]() { char b[2]; r.ReadAlignedByteArray(b, 2); },
            [&]() { r.SkipBytes(2); }, [&]() { ReadUtf8String(r, text); }};
        for (const auto& read : tooLong)
        {
            // Even the smallest of these reads needs 2 bytes and only 1 is left. They run on the
            // same cursor, so a position moved by one would show at once in the check that
            // follows.
            QVERIFY_EXCEPTION_THROWN(read(), NetException);
            QCOMPARE(r.BytesLeft(), size_t(1));
        }
        QCOMPARE(text, accented);
    }
    // The deserializer has to stand where the cursor stopped, not where the cursor was created.
    QCOMPARE(dd.BytesLeft(), size_t(1));
    QCOMPARE(dd.ReadU8(), u8(0x55));
}

void TestKnet::cursorsRefuseBitPositions()
{
    DataSerializer ds;
    ds.AppendBit(true);
    // Braces make a temporary; as a statement, WriteCursor(ds) would declare a new variable named
    // ds.
    QVERIFY_EXCEPTION_THROWN(WriteCursor{ds}, NetException);
    QCOMPARE(ds.BitsFilled(), size_t(1));
    const char body[] = {char(0xFF), char(0x01)};
    DataDeserializer dd(body, 2);
    QVERIFY(dd.ReadBit());
    QVERIFY_EXCEPTION_THROWN(ReadCursor{dd}, NetException);
    // The refusal must leave the one bit read as the only one consumed, so that bit reads can go
    // on from there.
    QCOMPARE(dd.BitPos(), size_t(1));
    // The bit-level readers carry on unchanged.
    QCOMPARE(dd.ReadBits(7), u32(0x7F));
}

// Sends three messages and then checks the recorded ones, to show that the ID, flags, priority,
// body and label are taken from the structure given.
void TestKnet::sendStruct()
{
    RecordingMessageConnection conn;
    MsgAssetReload msg;
    msg.refs = {QString("abc")};
    conn.SendStruct(msg);
    // Changing the same object between the calls shows that its current fields are used, not
    // defaults of the type.
    msg.refs.clear();
    msg.priority = 7;
    msg.reliable = false;
    // The second argument is the content ID; the first call leaves it out and is expected to
    // record 0.
    conn.SendStruct(msg, 12);
    conn.SendStruct(Unnamed());

    QCOMPARE(int(conn.sent.size()), 3);
    // The references into conn.sent stay valid because nothing more is sent after this point.
    const RecordedMessage& a = conn.sent[0];
    QCOMPARE(a.id, message_id_t(400));
    QVERIFY(a.reliable);
    QVERIFY(a.inOrder);
    QCOMPARE(a.priority, u32(100));
    QCOMPARE(a.contentID, u32(0));
    // One reference, its length 3 in two bytes, then "abc".
    QCOMPARE(QByteArray(a.data.data(), int(a.data.size())), Hex("01 03 00 61 62 63"));
    QCOMPARE(QString::fromStdString(a.debugLabel), QString("MsgAssetReload (400)"));

    const RecordedMessage& b = conn.sent[1];
    QVERIFY(!b.reliable);
    QCOMPARE(b.priority, u32(7));
    QCOMPARE(b.contentID, u32(12));
    // The cleared list still writes its count byte, unlike Unnamed, whose body has no bytes at
    // all.
    QCOMPARE(QByteArray(b.data.data(), int(b.data.size())), Hex("00"));

    const RecordedMessage& c = conn.sent[2];
    QCOMPARE(c.id, message_id_t(7));
    QVERIFY(!c.inOrder);
    QVERIFY(c.data.empty());
    QCOMPARE(QString::fromStdString(c.debugLabel), QString("Message (7)"));
}

void TestKnet::connectionOpenStates_data()
{
    // The state is held as an int, so the enum needs no metatype declaration; connectionOpenStates
    // casts it back.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("readOpen");
    QTest::addColumn<bool>("writeOpen");
    QTest::newRow("pending") << int(ConnectionPending) << false << false;
    QTest::newRow("ok") << int(ConnectionOK) << true << true;
    // Disconnecting and peer closed mirror each other: the first can still read but not write, the
    // second write but not read.
    QTest::newRow("disconnecting") << int(ConnectionDisconnecting) << true << false;
    QTest::newRow("peer closed") << int(ConnectionPeerClosed) << false << true;
    QTest::newRow("closed") << int(ConnectionClosed) << false << false;
}

void TestKnet::connectionOpenStates()
{
    QFETCH(int, state);
    QFETCH(bool, readOpen);
    QFETCH(bool, writeOpen);
    RecordingMessageConnection conn;
    conn.SetConnectionState(ConnectionState(state));
    QCOMPARE(conn.GetConnectionState(), ConnectionState(state));
    QCOMPARE(conn.IsReadOpen(), readOpen);
    QCOMPARE(conn.IsWriteOpen(), writeOpen);
}

void TestKnet::formatBytes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0.00 B";
    QTest::newRow("150") << 150.0 << "150.00 B";
    // The last whole number shown in bytes; at exactly 1024 the strict comparison in FormatBytes
    // moves on to KB.
    QTest::newRow("1023") << 1023.0 << "1023.00 B";
    QTest::newRow("1024") << 1024.0 << "1.000 KB";
    QTest::newRow("1536") << 1536.0 << "1.500 KB";
    // 1572864 is 1.5 * 1024 * 1024, so the factor is 1024 although the unit reads MB.
    QTest::newRow("1.5 MiB") << 1572864.0 << "1.500 MB";
    QTest::newRow("2 GiB") << 2147483648.0 << "2.000 GB";
    // Plain bytes get two decimals, the larger units three.
    QTest::newRow("rate") << 12.345 << "12.35 B";
}

void TestKnet::formatBytes()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatBytes(bytes)), text);
}

void TestKnet::clockIsMonotonic()
{
    QCOMPARE(Clock::TicksPerSec(), tick_t(1000000000ull));
    const tick_t a = Clock::Tick();
    // Ensures a measurable distance between the two ticks, so that the strict comparison below
    // holds.
    QThread::msleep(5);
    const tick_t b = Clock::Tick();
    QVERIFY(b > a);
    // The later tick goes first. Asking for 4 ms after a sleep of 5 leaves room for timer
    // rounding, and there is no upper limit because a busy machine may sleep longer.
    QVERIFY(Clock::TicksToMillisecondsD(Clock::TicksInBetween(b, a)) >= 4.0);
}

// Supplies a main with a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestKnet)
#include "test_knet.moc"
