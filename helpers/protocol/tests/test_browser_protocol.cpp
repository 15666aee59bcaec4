// The browser channel's bytes: every message's golden form, the reader on
// several, unknown, cut-off and over-long messages, and the segment keys.
#include "BrowserProtocol.h"

#include <QtTest>

using namespace BrowserProtocol;

// QTest keeps table cells by meta type, so Side needs one to serve as a column in reads_data and
// overLimitFails_data.
Q_DECLARE_METATYPE(BrowserProtocol::Side)

class TestBrowserProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a serialized message with its exact bytes. The first byte is the type; a text
    // follows as a four-byte length, high byte first, and its bytes, so the address "a" gives 01,
    // 00000001, 61.
    void goldenBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("golden");
        MouseButtonMessage wheel;
        wheel.x = 5;
        wheel.y = 6;
        // The delta takes two bytes on the wire: 120 becomes 0078, after x and y and before the
        // three button flags, one byte each.
        wheel.clickCountOrDelta = 120;
        wheel.left = wheel.right = wheel.middle = true;
        KeyboardMessage key;
        key.keyCode = Qt::Key_A;
        key.character = 'a';
        key.characterNoModifiers = 'a';
        // ShiftModifier is 0x02000000, so the golden form ends in 02000000 for the modifiers and a
        // single byte 02 for keyType.
        key.modifiers = int(Qt::ShiftModifier);
        key.keyType = 2;
        ResizeMessage resize;
        resize.width = 1024;
        resize.height = 768;
        MouseMoveMessage move;
        // A negative coordinate checks the sign: -1 goes out as ffffffff, since the pointer
        // position is a signed four-byte number.
        move.x = -1;
        move.y = 2;
        DirtyRectsMessage rects;
        rects.rects = {QRect(1, 2, 3, 4)};
        auto typed = [](MessageType t) {
            TypedMessage m;
            m.type = t;
            return m.Serialize();
        };
        QTest::newRow("1 url") << UrlMessage("a").Serialize() << QByteArray::fromHex("010000000161");
        // A null text is written as the length ffffffff with nothing after it, the form
        // QDataStream gives a null byte array.
        QTest::newRow("1 empty url") << UrlMessage(QString()).Serialize() << QByteArray::fromHex("01ffffffff");
        QTest::newRow("2 focus in") << typed(TypeFocusIn) << QByteArray::fromHex("02");
        QTest::newRow("3 focus out") << typed(TypeFocusOut) << QByteArray::fromHex("03");
        QTest::newRow("4 close") << typed(TypeClose) << QByteArray::fromHex("04");
        // The length counts UTF-8 bytes, not characters: this one letter takes c3 a9 and so has
        // length 2.
        QTest::newRow("5 load start") << TypedStringMessage(TypeLoadStart, QString::fromUtf8("\xc3\xa9")).Serialize()
                                      << QByteArray::fromHex("0500000002c3a9");
        QTest::newRow("6 load end") << TypedStringMessage(TypeLoadEnd, "x").Serialize()
                                    << QByteArray::fromHex("060000000178");
        QTest::newRow("7 resize") << resize.Serialize() << QByteArray::fromHex("070000040000000300");
        QTest::newRow("8 invalidate") << typed(TypeInvalidate) << QByteArray::fromHex("08");
        // After the type come the count of rectangles, then x, y, width and height of the one
        // rectangle, four bytes each.
        QTest::newRow("9 dirty rects") << rects.Serialize()
                                       << QByteArray::fromHex("09000000010000000100000002000000030000000" "4");
        QTest::newRow("10 mouse move") << move.Serialize() << QByteArray::fromHex("0affffffff00000002");
        QTest::newRow("11 wheel") << wheel.Serialize() << QByteArray::fromHex("0b0000000500000006007801010" "1");
        QTest::newRow("12 keyboard") << key.Serialize()
                                     << QByteArray::fromHex("0c000000410000006100000061020000000" "2");
        QTest::newRow("13 token") << TypedStringMessage(TypeToken, "t").Serialize()
                                  << QByteArray::fromHex("0d0000000174");
    }
    void goldenBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, golden);
        QCOMPARE(bytes.toHex(), golden.toHex());
    }

    // Each row feeds its chunks to one reader in order and names the types that must come out,
    // joined by spaces, and the number of bytes the reader must still hold at the end.
    void reads_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QString>("expected"); // types decoded, in order
        QTest::addColumn<int>("pending");      // bytes kept afterwards
        MouseMoveMessage move;
        move.x = 3;
        ResizeMessage resize;
        resize.width = 10;
        resize.height = 10;
        DirtyRectsMessage rects;
        rects.rects = {QRect(0, 0, 5, 5), QRect(5, 5, 1, 1)};
        // Two rectangles make this message 37 bytes long: 1 for the type, 4 for the count and 16
        // for each rectangle.
        const QByteArray nine = rects.Serialize();
        QTest::newRow("several in one read")
            << Side::Browser << QList<QByteArray>{resize.Serialize() + UrlMessage("http://a/").Serialize() +
                                                  move.Serialize()}
            << "7 1 10" << 0;
        // A type the reader does not know ends the read: the valid move behind it is dropped too,
        // and no bytes are kept for later.
        QTest::newRow("10, 99, 10: the first only")
            << Side::Browser << QList<QByteArray>{move.Serialize() + QByteArray(1, char(99)) + move.Serialize()}
            << "10" << 0;
        QTest::newRow("a component message at the browser ends the read")
            << Side::Browser << QList<QByteArray>{move.Serialize() + nine + move.Serialize()} << "10" << 0;
        // The cut after 11 bytes falls inside the first rectangle's y, so the reader must keep a
        // partly read number until the next chunk.
        QTest::newRow("message 9 split across two reads")
            << Side::Component << QList<QByteArray>{nine.left(11), nine.mid(11)} << "9" << 0;
        // With the last byte missing nothing is decoded, and all 36 bytes received stay pending.
        QTest::newRow("cut off and waiting")
            << Side::Component << QList<QByteArray>{nine.left(nine.size() - 1)} << "" << nine.size() - 1;
        // Eight zero bytes complete a resize to 0 x 0. The reader passes it on; refusing such a
        // size is left to the receiver, as TravikWebBrowser::OnResizeRequest does.
        QTest::newRow("type byte alone")
            << Side::Browser << QList<QByteArray>{QByteArray(1, char(TypeResize)), QByteArray(8, '\0')} << "7" << 0;
    }
    void reads()
    {
        QFETCH(Side, side);
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QString, expected);
        QFETCH(int, pending);
        // One reader serves all chunks of a row, because the bytes it keeps between calls are what
        // the split rows test.
        Reader reader(side);
        QStringList types;
        for (const QByteArray& bytes : reads)
            for (const Message& m : reader.Append(bytes))
                types << QString::number(int(m.type));
        QCOMPARE(types.join(' '), expected);
        QCOMPARE(reader.Pending(), pending);
        // Unknown, misdirected and unfinished messages are no failure; that state is for the
        // impossible lengths and rectangles of overLimitFails.
        QVERIFY(!reader.Failed());
    }

    void decodesFields()
    {
        Reader reader(Side::Component);
        DirtyRectsMessage rects;
        rects.rects = {QRect(1, 2, 3, 4), QRect(900, 100, 124, 300)};
        const QString text = QString::fromUtf8("S\xc3\xa4nt\xc3\xb6 \xe2\x82\xac");
        // Both messages arrive in one read, so the text also proves that the rectangles before it
        // used up exactly their own bytes.
        const QList<Message> got =
            reader.Append(rects.Serialize() + TypedStringMessage(TypeLoadEnd, text).Serialize());
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].dirtyRects.rects, rects.rects);
        QCOMPARE(got[1].text.Text(), text);
        // A NUL ends a text.
        QCOMPARE(TypedStringMessage(TypeLoadEnd, QString("ab") + QChar(0) + "c").Text(), QString("ab"));
    }

    // These messages must be refused for the numbers they announce. The first three rows stop
    // right after the length or count, so a reader that waited for the rest would not fail and the
    // test would notice.
    void overLimitFails_data()
    {
        QTest::addColumn<Side>("side");
        QTest::addColumn<QByteArray>("bytes");
        // The length 00100001 is 1048577, one byte more than 1 MiB.
        QTest::newRow("text over 1 MiB") << Side::Browser << QByteArray::fromHex("0100100001");
        // The count 00010001 is 65537.
        QTest::newRow("too many rectangles") << Side::Component << QByteArray::fromHex("0900010001");
        // Read as a signed number, ffffff00 is -256.
        QTest::newRow("negative count") << Side::Component << QByteArray::fromHex("09ffffff00");
        // The far edge x + w - 1 passes the largest int, or the smallest.
        QTest::newRow("rectangle edge past INT_MAX")
            << Side::Component << QByteArray::fromHex("09000000017fffffff000000000000000200000001");
        // With x at INT_MAX and a width of 1, x + w - 1 still fits an int but x + w does not; the
        // reader must refuse this as well.
        QTest::newRow("rectangle x + w past INT_MAX, edge not")
            << Side::Component << QByteArray::fromHex("09000000017fffffff0a0508000000000100000000");
        // The width 80000000 is INT_MIN.
        QTest::newRow("rectangle of negative width")
            << Side::Component << QByteArray::fromHex("090000000105050505000000008000000000000001");
        // Here x is INT_MIN and the width 0, so x + w - 1 would fall one below the smallest int.
        QTest::newRow("rectangle edge below INT_MIN")
            << Side::Component << QByteArray::fromHex("09000000018000000000000000000000000000000001");
    }
    void overLimitFails()
    {
        QFETCH(Side, side);
        QFETCH(QByteArray, bytes);
        Reader reader(side);
        QVERIFY(reader.Append(bytes).isEmpty());
        QVERIFY(reader.Failed());
        // Failure lasts: a well-formed message sent afterwards must yield nothing.
        QVERIFY(reader.Append(UrlMessage("x").Serialize()).isEmpty());
    }

    // The key is built from port, width and height. TravikWebBrowser finds its shared memory by
    // this text, so both ends of the channel must build it alike.
    void keys_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("key");
        QTest::newRow("1024 page") << 40000 << 1024 << 1024 << "cef_ipc_mem_40000_1024x1024";
        QTest::newRow("10 page") << 45000 << 10 << 10 << "cef_ipc_mem_45000_10x10";
    }
    void keys()
    {
        QFETCH(int, port);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, key);
        // Both ports lie above 32767, so a signed 16-bit port would show up as a negative number
        // in the key.
        QCOMPARE(IpcId(quint16(port), width, height), key);
    }
};

// The tests need an application object but no window system, so they also run where there is no
// display.
QTEST_GUILESS_MAIN(TestBrowserProtocol)
#include "test_browser_protocol.moc"
