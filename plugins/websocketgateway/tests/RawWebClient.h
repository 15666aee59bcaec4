// A WebSocket client on a plain QTcpSocket bound to a chosen loopback
// address (127.0.0.0/8), for tests that need peers from several addresses:
// the handshake, masked binary frames out, the server's frames read back
// only when asked (so it can also play a slow reader).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <string>

struct RawWebClient
{
    QTcpSocket socket;
    QByteArray pending; ///< read, not yet a whole frame
    int closeCode = 0;  ///< of the server's close frame once read (1005 without a code)

    bool Open(unsigned short port, const QString& from)
    {
        if (!socket.bind(QHostAddress(from), 0))
            return false;
        socket.connectToHost(QHostAddress("127.0.0.1"), port);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray reply;
        while (!reply.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        const int end = reply.indexOf("\r\n\r\n");
        if (end >= 0)
            pending = reply.mid(end + 4);
        return reply.startsWith("HTTP/1.1 101");
    }

    /// One masked binary frame.
    static QByteArray Frame(const std::string& payload)
    {
        QByteArray f;
        f.append(char(0x82));
        const quint64 n = payload.size();
        if (n < 126)
            f.append(char(0x80 | n));
        else
        {
            f.append(char(0x80 | 126));
            f.append(char(n >> 8));
            f.append(char(n & 0xFF));
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        f.append(mask, 4);
        for (size_t i = 0; i < payload.size(); ++i)
            f.append(char(payload[i] ^ mask[i % 4]));
        return f;
    }

    void SendBinary(const std::string& payload)
    {
        socket.write(Frame(payload));
        socket.flush();
    }

    /// The same frame `count` times, written out before it returns (no
    /// event loop runs meanwhile), or until the server's close frame has
    /// come. False when the socket stops taking them before that.
    bool SendBinaryRepeated(const std::string& payload, int count)
    {
        const QByteArray one = Frame(payload);
        const int perWrite = qMax(1, (64 * 1024) / one.size());
        for (int sent = 0; sent < count && closeCode == 0;)
        {
            const int n = qMin(perWrite, count - sent);
            if (socket.write(one.repeated(n)) != qint64(one.size()) * n)
                return false;
            sent += n;
            while (socket.bytesToWrite() > 256 * 1024 && closeCode == 0)
            {
                if (!socket.waitForBytesWritten(20000))
                    return false;
                ReadFrames();
            }
            ReadFrames();
        }
        while (socket.bytesToWrite() > 0 && closeCode == 0)
            if (!socket.waitForBytesWritten(20000))
                return false;
        return true;
    }

    /// Reads (no event loop) until the server's close frame has come; its
    /// close code, or 0 when none came or the socket went first.
    int WaitForCloseFrame(int ms = 20000)
    {
        for (;;)
        {
            ReadFrames();
            if (closeCode != 0 || socket.state() != QAbstractSocket::ConnectedState || !socket.waitForReadyRead(ms))
                return closeCode;
        }
    }

    /// The payloads of the whole (unmasked) frames the server sent since the
    /// last call, and their opcodes when asked.
    QList<QByteArray> ReadFrames(QList<int>* opcodes = nullptr)
    {
        pending += socket.readAll();
        QList<QByteArray> frames;
        for (;;)
        {
            if (pending.size() < 2)
                break;
            quint64 n = quint8(pending[1]) & 0x7F;
            int at = 2;
            if (n == 126)
            {
                if (pending.size() < 4)
                    break;
                n = (quint64(quint8(pending[2])) << 8) | quint8(pending[3]);
                at = 4;
            }
            else if (n == 127)
            {
                if (pending.size() < 10)
                    break;
                n = 0;
                for (int i = 2; i < 10; ++i)
                    n = (n << 8) | quint8(pending[i]);
                at = 10;
            }
            if (quint64(pending.size() - at) < n)
                break;
            frames << pending.mid(at, int(n));
            const int opcode = quint8(pending[0]) & 0x0F;
            if (opcodes)
                *opcodes << opcode;
            if (opcode == 0x8 && closeCode == 0)
                closeCode = n >= 2 ? (quint8(pending[at]) << 8) | quint8(pending[at + 1]) : 1005;
            pending.remove(0, at + int(n));
        }
        return frames;
    }
};
