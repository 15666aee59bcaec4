// The media channel's bytes: golden forms, the two ends' rules for types
// they do not take, cut-off messages completed by the next read, the states'
// names and the segment key.
#include "MediaPlayerProtocol.h"

#include <QtTest>

using namespace MediaPlayerProtocol;

Q_DECLARE_METATYPE(MediaPlayerProtocol::Side)

class TestMediaProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Each row holds one message and its exact bytes, type first. Numbers go high byte first, in
    // the width the field has on the wire: one byte for a volume or flag, four for a video side,
    // eight for a time.
    void goldenBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("golden");
        StatusMessage status;
        status.state = Playing;
        status.time = 1000;
        status.length = 2000;
        status.seekable = true;
        TypedBooleanMessage looping;
        looping.value = true;
        QTest::newRow("1 source") << SourceMessage("a").Serialize() << QByteArray::fromHex("010000000161");
        QTest::newRow("2 play") << WriteTyped(TypePlay) << QByteArray::fromHex("02");
        // 1500 is 0x5dc, written in eight bytes.
        QTest::newRow("6 seek") << WriteSeek(1500) << QByteArray::fromHex("0600000000000005dc");
        QTest::newRow("7 volume 100") << WriteVolume(100) << QByteArray::fromHex("0764");
        // A negative volume is cut to its low byte: -2 becomes fe.
        QTest::newRow("7 volume marker") << WriteVolume(-2) << QByteArray::fromHex("07fe");
        // After the type 08 come the state 03, the time 1000 as 3e8, the length 2000 as 7d0, then
        // 01 for seekable and a last flag that stays 00.
        QTest::newRow("8 status") << status.Serialize()
                                  << QByteArray::fromHex("0300000000000003e800000000000007d00100").prepend('\x08');
        QTest::newRow("9 error") << WriteError("x") << QByteArray::fromHex("090000000178");
        // The memory key goes out as UTF-16, not UTF-8 as the source address does: "k" has length
        // 2 and the bytes 00 6b.
        QTest::newRow("10 video size") << WriteVideoSize(2, 1, "k")
                                       << QByteArray::fromHex("0a0000000200000001000000020" "06b");
        QTest::newRow("11 frame") << WriteTyped(TypeFrameReady) << QByteArray::fromHex("0b");
        QTest::newRow("12 looping") << looping.Serialize() << QByteArray::fromHex("0c01");
        QTest::newRow("13 token") << WriteToken("t") << QByteArray::fromHex("0d0000000174");
    }
    void goldenBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, golden);
        QCOMPARE(bytes.toHex(), golden.toHex());
    }

    void videoSizeForPort40100()
    {
        QCOMPARE(MemoryKey(40100), QString("vlc_ipc_mem_40100"));
        const QByteArray message = WriteVideoSize(640, 360, MemoryKey(40100));
        // The type takes 1 byte, width, height and text length 4 each, and the key's 17 characters
        // 2 each: 13 + 34 = 47.
        QCOMPARE(message.size(), 47);
        Reader reader(Side::Component);
        const QList<Message> got = reader.Append(message);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].width, 640);
        QCOMPARE(got[0].height, 360);
        QCOMPARE(got[0].memoryKey, MemoryKey(40100));
    }

    void reads_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QString>("expected");
        TypedBooleanMessage looping;
        looping.value = true;
        // A status is 20 bytes long: type, state, two eight-byte times and two flags. The split
        // row cuts it after 7, inside the first time.
        const QByteArray status = StatusMessage().Serialize();
        QTest::newRow("1, 7, 12, 2 in one read")
            << Side::Player
            << QList<QByteArray>{SourceMessage("file:///x.mp4").Serialize() + WriteVolume(50) + looping.Serialize() +
                                 WriteTyped(TypePlay)}
            << "1 7 12 2";
        // A video size is not for the player, so the read ends there and the pause behind it is
        // lost.
        QTest::newRow("2, 10, 3 at the player: the play only")
            << Side::Player << QList<QByteArray>{WriteTyped(TypePlay) + WriteVideoSize(1, 1, "k") + WriteTyped(TypePause)}
            << "2";
        // A status, by contrast, is taken by the player, and the stop after it is still read.
        QTest::newRow("a status reaching the player is read")
            << Side::Player << QList<QByteArray>{status + WriteTyped(TypeStop)} << "8 5";
        // The surface's end steps over the unknown byte and reads on, where the player's end would
        // drop the rest of the read.
        QTest::newRow("11, 99, 11 at the surface: both notices")
            << Side::Component
            << QList<QByteArray>{WriteTyped(TypeFrameReady) + QByteArray(1, char(99)) + WriteTyped(TypeFrameReady)}
            << "11 11";
        QTest::newRow("a status split across reads")
            << Side::Component << QList<QByteArray>{status.left(7), status.mid(7) + WriteTyped(TypeFrameReady)}
            << "8 11";
    }
    void reads()
    {
        QFETCH(Side, side);
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QString, expected);
        // The same reader takes all chunks, so the first part of a split status is still there
        // when the second comes.
        Reader reader(side);
        QStringList types;
        for (const QByteArray& bytes : reads)
            for (const Message& m : reader.Append(bytes))
                types << QString::number(int(m.type));
        QCOMPARE(types.join(' '), expected);
        // Nothing may be left over, even in the row where the player gives up the rest of a read.
        QCOMPARE(reader.Pending(), 0);
    }

    void volumeReadUnsigned()
    {
        Reader reader(Side::Player);
        const QList<Message> got = reader.Append(WriteVolume(-2) + WriteVolume(100));
        QCOMPARE(got.size(), 2);
        // The byte fe that stands for -2 must come back as VolumeUnknownMarker, while a real level
        // such as 100 comes back unchanged.
        QCOMPARE(got[0].volume, VolumeUnknownMarker);
        QCOMPARE(got[1].volume, 100);
    }

    void textsAndLimits()
    {
        const QString text = QString::fromUtf8("Fehler: \xc3\xa4\xc3\xb6 \xe2\x82\xac");
        Reader component(Side::Component);
        // If nothing was decoded, value(0) gives an empty message, so the comparison fails instead
        // of reading past the list.
        QCOMPARE(component.Append(WriteError(text)).value(0).errorText, text);
        Reader player(Side::Player);
        // The announced length 00200000 is 2 MiB. No text follows, so the reader must refuse it on
        // the length alone.
        QVERIFY(player.Append(QByteArray::fromHex("0100200000")).isEmpty());
        QVERIFY(player.Failed());
    }

    // States are looked up by number. Those on either side of the range, 8 and -1, must give an
    // empty name rather than read outside the names.
    void stateNames()
    {
        QCOMPARE(PlaybackStateToString(0), QString("NothingSpecial"));
        QCOMPARE(PlaybackStateToString(5), QString("Stopped"));
        QCOMPARE(PlaybackStateToString(7), QString("Error"));
        QCOMPARE(PlaybackStateToString(8), QString());
        QCOMPARE(PlaybackStateToString(-1), QString());
    }
};

QTEST_GUILESS_MAIN(TestMediaProtocol)
#include "test_media_protocol.moc"
