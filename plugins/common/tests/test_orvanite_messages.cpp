// Custom messages 400 to 404: golden bodies both ways, truncated bodies and
// encoder refusals.
#include "OrvaniteNetworkMessages.h"

#include "LoggingFunctions.h"
#include "TestSupport.h"
#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"

#include <QtTest>

using namespace Orvanite::Network;

namespace
{
    // A QStringList can be stored in a QVariant and compared there, so the decoded vector is
    // converted before it joins a value list.
    QStringList ToStringList(const std::vector<QString>& v)
    {
        QStringList out;
        for (const QString& s : v)
            out << s;
        return out;
    }

    /// The payload of a decoded message as a list of values, in wire order.
    QVariantList Decode(int id, const QByteArray& body)
    {
        // Uses the decoding constructors, which throw on a short body; truncated() depends on
        // that. An unknown id gives an empty list.
        const char* d = body.constData();
        const size_t n = size_t(body.size());
        switch (id)
        {
        case 400: { MsgAssetReload m(d, n); return {ToStringList(m.assetReferences)}; }
        case 401: { MsgUserPermissions m(d, n); return {m.connectionId, m.permissionLevel}; }
        case 402: { MsgLayerUpdate m(d, n); return {m.layerExists, m.visible, m.layerId, m.name, m.iconUrl}; }
        case 403: { MsgPermissionDenied m(d, n); return {m.entityId, m.reason}; }
        case 404: { MsgStorageInformation m(d, n); return {m.txmlUrl, m.storageUrl}; }
        }
        return {};
    }

    // The same choice by id as in Decode(), but through TryDecode(), which reports failure as
    // false. The decoded values are dropped, as only the result matters to the caller.
    bool TryDecodeAny(int id, const QByteArray& body)
    {
        const char* d = body.constData();
        const size_t n = size_t(body.size());
        switch (id)
        {
        case 400: { MsgAssetReload m; return TryDecode(d, n, m); }
        case 401: { MsgUserPermissions m; return TryDecode(d, n, m); }
        case 402: { MsgLayerUpdate m; return TryDecode(d, n, m); }
        case 403: { MsgPermissionDenied m; return TryDecode(d, n, m); }
        case 404: { MsgStorageInformation m; return TryDecode(d, n, m); }
        }
        return false;
    }

    /// Serializes through the structure's own Size and SerializeTo, as kNet's
    /// SendStruct does; returns the body and the announced size.
    template <typename T>
    QByteArray Serialize(const T& m, size_t& size)
    {
        // The buffer is exactly as large as Size() says, so a Size() that is too small shows up as
        // an error in writing and one that is too large as a difference from the returned body.
        size = m.Size();
        kNet::DataSerializer s(m.Size());
        m.SerializeTo(s);
        return QByteArray(s.GetData(), int(s.BytesFilled()));
    }

    // The reverse of Decode(): fields are taken by position in wire order, and a missing one reads
    // as 0 or as empty. This helper is not Orvanite::Network::Encode(), which later tests call by
    // its full name.
    QByteArray Encode(int id, const QVariantList& f, size_t& size)
    {
        switch (id)
        {
        case 400:
        {
            MsgAssetReload m;
            for (const QString& r : f.value(0).toStringList())
                m.assetReferences.push_back(r);
            return Serialize(m, size);
        }
        case 401:
        {
            MsgUserPermissions m;
            m.connectionId = f.value(0).toUInt();
            m.permissionLevel = f.value(1).toUInt();
            return Serialize(m, size);
        }
        case 402:
        {
            MsgLayerUpdate m;
            // The tables hold plain unsigned numbers, while the flags are one byte on the wire, so
            // a row must not use a value above 255 here.
            m.layerExists = u8(f.value(0).toUInt());
            m.visible = u8(f.value(1).toUInt());
            m.layerId = f.value(2).toUInt();
            m.name = f.value(3).toString();
            m.iconUrl = f.value(4).toString();
            return Serialize(m, size);
        }
        case 403:
        {
            MsgPermissionDenied m;
            m.entityId = f.value(0).toUInt();
            m.reason = u8(f.value(1).toUInt());
            return Serialize(m, size);
        }
        case 404:
        {
            MsgStorageInformation m;
            m.txmlUrl = f.value(0).toString();
            m.storageUrl = f.value(1).toString();
            return Serialize(m, size);
        }
        }
        return QByteArray();
    }

    /// Normalises decoded values for comparison (u8 fields decode as uchar).
    QVariantList Normalised(const QVariantList& in)
    {
        // A u8 field arrives as UChar while the tables hold UInt. Bringing the number types to
        // UInt keeps the comparison to values; strings and lists pass unchanged.
        QVariantList out;
        for (const QVariant& v : in)
        {
            const int t = v.userType();
            if (t == QMetaType::UChar || t == QMetaType::UInt || t == QMetaType::Int)
                out << QVariant(v.toUInt());
            else
                out << v;
        }
        return out;
    }
}

// The tables fix the wire format byte by byte, and the tests drive the same structures through
// both directions: the helpers above turn value lists into bodies and back, so one row can serve
// the encoder and the decoder. Refusals are checked along with their log lines, since a bad
// message should leave exactly one.
class TestOrvaniteMessages : public QObject
{
    Q_OBJECT

private slots:
    // The ids and names are literals here on purpose: comparing them with the constants of the
    // header would let a change of the protocol pass unnoticed.
    void transportDefaults()
    {
        MsgAssetReload a;
        MsgUserPermissions b;
        MsgLayerUpdate c;
        MsgPermissionDenied d;
        MsgStorageInformation e;
        QVERIFY(a.reliable && a.inOrder && a.priority == 100);
        QVERIFY(b.reliable && b.inOrder && b.priority == 100);
        QVERIFY(c.reliable && c.inOrder && c.priority == 100);
        QVERIFY(d.reliable && d.inOrder && d.priority == 100);
        QVERIFY(e.reliable && e.inOrder && e.priority == 100);
        QCOMPARE(c.layerExists, u8(0));
        QCOMPARE(c.visible, u8(0));
        QCOMPARE(c.layerId, u32(0));
        QCOMPARE(int(MsgAssetReload::messageID), 400);
        QCOMPARE(int(MsgUserPermissions::messageID), 401);
        QCOMPARE(int(MsgLayerUpdate::messageID), 402);
        QCOMPARE(int(MsgPermissionDenied::messageID), 403);
        QCOMPARE(int(MsgStorageInformation::messageID), 404);
        // Name() does not follow the C++ type name: MsgLayerUpdate answers "HalvoLayerCreated".
        QCOMPARE(QString(MsgAssetReload::Name()), QString("HalvoAssetReload"));
        QCOMPARE(QString(MsgLayerUpdate::Name()), QString("HalvoLayerCreated"));
    }

    void golden_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QVariantList>("fields");
        QTest::addColumn<QByteArray>("body");

        // 01 is the number of references in one byte, 0300 the length of the string in two bytes
        // with the low byte first, and 616263 is "abc".
        QTest::newRow("400 one reference") << 400 << QVariantList{QStringList{"abc"}}
                                           << QByteArray::fromHex("010300616263");
        QTest::newRow("400 no reference") << 400 << QVariantList{QStringList{}} << QByteArray::fromHex("00");
        // The length counts UTF-8 bytes, not characters: the single letter of the first string is
        // c3a4, so its length is 0200.
        QTest::newRow("400 two references, UTF-8")
            << 400 << QVariantList{QStringList{QString::fromUtf8("\xc3\xa4"), "b c"}}
            << QByteArray::fromHex("020200c3a40300622063");
        QTest::newRow("401 connection 5 admin") << 401 << QVariantList{5u, 2u}
                                                << QByteArray::fromHex("0500000002000000");
        // Shows the byte order, as 0x01020304 travels as 04 03 02 01, and that a level of 9 is
        // passed on without a range check.
        QTest::newRow("401 level above the enumeration") << 401 << QVariantList{0x01020304u, 9u}
                                                         << QByteArray::fromHex("0403020109000000");
        // Ten bytes: layerExists 00, visible 01, layerId 07000000, then 0000 for each of the two
        // empty strings. An empty string still takes its length field.
        QTest::newRow("402 client request layer 7 visible")
            << 402 << QVariantList{0u, 1u, 7u, QString(), QString()} << QByteArray::fromHex("00010700000000000000");
        QTest::newRow("402 two-byte name, empty icon")
            << 402 << QVariantList{1u, 0u, 0x0c0b0a09u, QString::fromUtf8("\xc3\x84"), QString()}
            << QByteArray::fromHex("0100090a0b0c0200c3840000");
        // The blank inside the hex text only marks a group; fromHex() skips it. The name is 0200
        // 6162 and the icon 0500 followed by five bytes.
        QTest::newRow("402 name and icon") << 402 << QVariantList{1u, 1u, 3u, "ab", "x.png"}
                                           << QByteArray::fromHex("01010300000002006162050078 2e706e67");
        // 300 is 0x012c, so entityId is 2c010000. The reason takes a single byte, unlike the
        // four-byte permission level of message 401.
        QTest::newRow("403 entity 300 modify") << 403 << QVariantList{300u, 2u} << QByteArray::fromHex("2c01000002");
        QTest::newRow("404 empty strings") << 404 << QVariantList{QString(), QString()}
                                           << QByteArray::fromHex("00000000");
        // The length prefixes are 0x11 = 17 for the first URL and 0x0c = 12 for the second.
        QTest::newRow("404 scene and bucket")
            << 404 << QVariantList{"http://s/w/a.txml", "http://b.s3/"}
            << (QByteArray::fromHex("1100") + "http://s/w/a.txml" + QByteArray::fromHex("0c00") + "http://b.s3/");
    }

    void golden()
    {
        QFETCH(int, id);
        QFETCH(QVariantList, fields);
        QFETCH(QByteArray, body);

        size_t size = 0;
        const QByteArray encoded = Encode(id, fields, size);
        // Compared as spaced hex text so that a failure shows readable bytes.
        QCOMPARE(encoded.toHex(' '), body.toHex(' '));
        // The announced size must equal the bytes written, because the sender reserves its buffer
        // from Size() before serializing.
        QCOMPARE(size, size_t(body.size()));
        QCOMPARE(Normalised(Decode(id, body)), Normalised(fields));
    }

    // These bodies are checked in one direction only. Those with trailing bytes could not make the
    // round trip, since the encoder writes nothing after the last field.
    void decodeOnly_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariantList>("fields");

        // The flags are numbers rather than booleans: 02 and ff arrive as 2 and 255 and are not
        // reduced to 1.
        QTest::newRow("402 non-zero flags kept as bytes")
            << 402 << QByteArray::fromHex("02ff01000000 0000 0000") << QVariantList{2u, 255u, 1u, QString(), QString()};
        QTest::newRow("403 reason outside the enumeration") << 403 << QByteArray::fromHex("0100000007")
                                                            << QVariantList{1u, 7u};
        QTest::newRow("401 trailing bytes ignored") << 401 << QByteArray::fromHex("0100000003000000ffff")
                                                    << QVariantList{1u, 3u};
        QTest::newRow("400 trailing bytes ignored") << 400 << QByteArray::fromHex("01010041 42")
                                                    << QVariantList{QStringList{"A"}};
    }

    void decodeOnly()
    {
        QFETCH(int, id);
        QFETCH(QByteArray, body);
        QFETCH(QVariantList, fields);
        QCOMPARE(Normalised(Decode(id, body)), Normalised(fields));
    }

    // Decoding into a used object must replace the old list. The body announces one reference,
    // "z", so the vector has to shrink from three entries to one, or old2 and old3 would remain.
    void decodeResizesReferenceList()
    {
        MsgAssetReload m;
        m.assetReferences = {"old1", "old2", "old3"};
        const QByteArray body = QByteArray::fromHex("0101007a");
        kNet::DataDeserializer dd(body.constData(), size_t(body.size()));
        m.DeserializeFrom(dd);
        QCOMPARE(ToStringList(m.assetReferences), QStringList{"z"});
    }

    // Each body ends at a different point: before a count, inside a number, before a length field
    // or inside the text of a string.
    void truncated_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("400 empty body") << 400 << QByteArray();
        // 02 announces two strings and 0000 is the first, an empty one; the length of the second
        // is absent.
        QTest::newRow("400 two announced, one empty present") << 400 << QByteArray::fromHex("020000");
        QTest::newRow("400 string cut short") << 400 << QByteArray::fromHex("01050061 62");
        // connectionId is complete, but only two of the four bytes of permissionLevel follow.
        QTest::newRow("401 half a field") << 401 << QByteArray::fromHex("05000000 0200");
        QTest::newRow("402 without strings") << 402 << QByteArray::fromHex("000107000000");
        QTest::newRow("402 icon length missing") << 402 << QByteArray::fromHex("0001070000000100 61");
        QTest::newRow("403 without reason") << 403 << QByteArray::fromHex("2c010000");
        QTest::newRow("404 second string missing") << 404 << QByteArray::fromHex("010061");
        // The length ffff claims 65535 bytes where two are present, so it has to be checked
        // against the rest of the body before any text is read.
        QTest::newRow("404 length beyond the body") << 404 << QByteArray::fromHex("ffff6161");
    }

    void truncated()
    {
        QFETCH(int, id);
        QFETCH(QByteArray, body);

        // The decoding constructors leave the exception to the caller...
        QVERIFY_EXCEPTION_THROWN(Decode(id, body), kNet::NetException);

        // ...and TryDecode drops the message with one warning naming its id.
        LogCapture log;
        // The log capture begins after the throwing decode above, so the single line counted next
        // can only come from TryDecode().
        QVERIFY(!TryDecodeAny(id, body));
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith("Warning: [Orvanite::Network]: Dropped malformed message " +
                                              QString::number(id) + ":"),
                 qPrintable(log.lines.first()));
    }

    // After a failed decode the caller's object must hold neither its earlier values nor half of
    // the new ones. The body 0101 has both flags but no layerId, so decoding stops after two
    // fields were read.
    void tryDecodeResetsOutput()
    {
        MsgLayerUpdate m;
        m.layerId = 9;
        m.name = "kept?";
        const QByteArray body = QByteArray::fromHex("0101");
        LogCapture log;
        QVERIFY(!TryDecode(body.constData(), size_t(body.size()), m));
        QCOMPARE(m.layerId, u32(0));
        QVERIFY(m.name.isEmpty());

        const QByteArray good = QByteArray::fromHex("0101070000000000 0000");
        // The same object can be used again after a failure. The log still has one line
        // afterwards, so a successful decode writes nothing.
        QVERIFY(TryDecode(good.constData(), size_t(good.size()), m));
        QCOMPARE(m.layerId, u32(7));
        QCOMPARE(log.lines.size(), 1);
    }

    void sizeCountsUtf8Bytes()
    {
        MsgLayerUpdate m;
        m.name = QString::fromUtf8("\xc3\xa9");
        // 1 + 1 + 4 for the fixed fields, 2 + 2 for the name with its one two-byte character and 2
        // for the empty icon URL make 12. Counting QChars would give 11.
        QCOMPARE(m.Size(), size_t(12));
        MsgStorageInformation s;
        s.txmlUrl = QString::fromUtf8("\xe2\x82\xac");
        // 2 + 3 for the first string and 2 for the empty second one.
        QCOMPARE(s.Size(), size_t(7));
        MsgAssetReload r;
        r.assetReferences = {QString::fromUtf8("\xf0\x9f\x98\x80")};
        // One byte for the count, two for the length and four for a character that QString stores
        // as two units.
        QCOMPARE(r.Size(), size_t(7));
    }

    // The limits come from the wire: the reference count has one byte, so 255 at most, and a
    // string length has two, so 65535. The first three rows lie just one above a limit.
    void encoderRefuses_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("references");
        QTest::addColumn<int>("stringBytes");
        QTest::addColumn<QString>("reason");

        QTest::newRow("400 with 256 references") << 400 << 256 << 1 << "256 asset references, at most 255";
        QTest::newRow("400 with a 65536-byte reference") << 400 << 1 << 65536 << "65536 bytes of UTF-8";
        QTest::newRow("402 with a 65536-byte name") << 402 << 0 << 65536 << "name is 65536 bytes";
        QTest::newRow("404 with a 70000-byte url") << 404 << 0 << 70000 << "txmlUrl is 70000 bytes";
    }

    void encoderRefuses()
    {
        QFETCH(int, id);
        QFETCH(int, references);
        QFETCH(int, stringBytes);
        QFETCH(QString, reason);

        // An ASCII letter, so the number of characters is also the number of UTF-8 bytes.
        const QString text(stringBytes, QChar('r'));
        MsgAssetReload a;
        for (int i = 0; i < references; ++i)
            a.assetReferences.push_back(text);
        MsgLayerUpdate l;
        l.name = text;
        MsgStorageInformation s;
        s.txmlUrl = text;

        QString error;
        // The old content shows that a refused Encode() empties the output, so that a caller
        // cannot send leftover bytes by mistake.
        QByteArray out("stale");
        // Both flags start as true, so a row with an id that no branch handles fails instead of
        // passing untested.
        bool encoded = true;
        bool valid = true;
        if (id == 400) { valid = a.Validate(&error); encoded = Orvanite::Network::Encode(a, out); }
        if (id == 402) { valid = l.Validate(&error); encoded = Orvanite::Network::Encode(l, out); }
        if (id == 404) { valid = s.Validate(&error); encoded = Orvanite::Network::Encode(s, out); }
        QVERIFY(!valid);
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!encoded);
        QVERIFY(out.isEmpty());

        // SerializeTo itself refuses before writing a byte, with one error.
        LogCapture log;
        // Sixteen bytes are far fewer than any of these bodies would need. The refusal therefore
        // has to come from the check made before writing, which BytesFilled() confirms by staying
        // at 0.
        kNet::DataSerializer ser(16);
        bool threw = false;
        try
        {
            if (id == 400) a.SerializeTo(ser);
            if (id == 402) l.SerializeTo(ser);
            if (id == 404) s.SerializeTo(ser);
        }
        catch (const kNet::NetException&)
        {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(ser.BytesFilled(), size_t(0));
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines.first().startsWith("Error: [Orvanite::Network]: Refusing to encode "));
    }

    // The counterpart to encoderRefuses(): values exactly at the limits must still be encoded.
    void largestEncodableValues()
    {
        MsgAssetReload a;
        for (int i = 0; i < cMaxAssetReferences; ++i)
            a.assetReferences.push_back("x");
        QByteArray out;
        QVERIFY(Orvanite::Network::Encode(a, out));
        // One byte for the count, then 255 references of two length bytes and one character each:
        // 766 bytes.
        QCOMPARE(out.size(), 1 + 255 * 3);
        // at() returns a char, which may be signed, so the count byte ff is cast before it is
        // compared with 255.
        QCOMPARE(quint8(out.at(0)), quint8(255));

        MsgLayerUpdate l;
        l.iconUrl = QString(cMaxStringBytes, QChar('i'));
        QVERIFY(Orvanite::Network::Encode(l, out));
        QCOMPARE(size_t(out.size()), l.Size());
        // Decoding the body again shows that the largest length survives its two-byte field
        // without being cut.
        MsgLayerUpdate back(out.constData(), size_t(out.size()));
        QCOMPARE(back.iconUrl, l.iconUrl);
    }

    // Full messages come first and the rest goes last: 600 becomes 255 + 255 + 90. An empty list
    // gives no message at all, and exactly 255 must not leave an empty second one.
    void splitLongReferenceLists_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("none") << 0 << QList<int>{};
        QTest::newRow("one") << 1 << QList<int>{1};
        QTest::newRow("exactly 255") << 255 << QList<int>{255};
        QTest::newRow("600") << 600 << QList<int>{255, 255, 90};
    }

    void splitLongReferenceLists()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, sizes);
        QStringList refs;
        // Each reference has its own number, so the final comparison reveals one that is lost,
        // repeated or out of order at a boundary between messages.
        for (int i = 0; i < count; ++i)
            refs << QString("asset%1.png").arg(i);
        const QList<MsgAssetReload> msgs = MsgAssetReload::Split(refs);
        QList<int> got;
        QStringList all;
        for (const MsgAssetReload& m : msgs)
        {
            got << int(m.assetReferences.size());
            all << ToStringList(m.assetReferences);
            // Each part must be encodable by itself, which is the purpose of splitting.
            QVERIFY(m.Validate());
        }
        QCOMPARE(got, sizes);
        QCOMPARE(all, refs);
    }
};

// No window system is needed; QCoreApplication is enough for these tests.
QTEST_GUILESS_MAIN(TestOrvaniteMessages)
#include "test_orvanite_messages.moc"
