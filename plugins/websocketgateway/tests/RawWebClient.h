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
    void SendBinary(const std::string& payload)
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
        socket.write(f);
        socket.flush();
    }

    /// The payloads of the whole (unmasked) frames the server sent since the
    /// last call.
    QList<QByteArray> ReadFrames()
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
            pending.remove(0, at + int(n));
        }
        return frames;
    }
};
