// Helpers of the network tests: log capture, a recording external user and
// a raw ENet peer that speaks the wire format by hand.
#pragma once

#include "EnetEndpoint.h"
#include "LoggingFunctions.h"
#include "NetMessageIds.h"
#include "UserConnection.h"
#include "WireFormat.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTest>

#include <enet/enet.h>

/// Collects log lines while alive.
struct LogCapture
{
    QStringList lines;
    LogCapture()
    {
        SetLogSink([this](int, const QString& line) { lines << line; });
    }
    ~LogCapture() { SetLogSink(LogSink()); }
    QStringList Matching(const QString& prefix, const QString& part) const
    {
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith(prefix) && l.contains(part))
                out << l;
        return out;
    }
};

/// An external user of another transport that records what the host sends.
class RecordingUser : public UserConnection
{
    Q_OBJECT
public:
    struct Sent
    {
        u32 id;
        QByteArray body;
        bool reliable;
        bool inOrder;
    };
    QList<Sent> sent;
    int disconnects = 0;

    QString ConnectionType() const override { return "test"; }
    void Send(kNet::message_id_t id, const char* data, size_t numBytes, bool reliable, bool inOrder,
              unsigned long = 100, unsigned long = 0) override
    {
        sent.append(Sent{id, QByteArray(data, int(numBytes)), reliable, inOrder});
    }
    void Disconnect() override { ++disconnects; }
    void Close() override { ++disconnects; }

    QList<QByteArray> Bodies(u32 id) const
    {
        QList<QByteArray> out;
        for (const Sent& s : sent)
            if (s.id == id)
                out << s.body;
        return out;
    }
};

/// A hand-driven ENet peer: logs in with a raw 100 and sends raw bytes.
struct RawPeer
{
    DariziLogic::EnetEndpoint endpoint;
    _ENetPeer* peer = nullptr;
    bool connected = false;
    bool disconnected = false;
    QList<QByteArray> received;
    QList<int> channels;

    bool Connect(unsigned short port, const QString& from = QString())
    {
        QString error;
        peer = endpoint.Connect("127.0.0.1", port, error, from);
        if (!peer)
            return false;
        endpoint.onConnected = [this](_ENetPeer*) { connected = true; };
        endpoint.onDisconnected = [this](_ENetPeer*) { disconnected = true; };
        endpoint.onPacket = [this](_ENetPeer*, int channel, const u8* d, size_t n) {
            received << QByteArray(reinterpret_cast<const char*>(d), int(n));
            channels << channel;
        };
        return QTest::qWaitFor([this]() { return connected; }, 3000);
    }
    static QByteArray LoginBody(const QByteArray& json)
    {
        DariziLogic::WireWriter w;
        w.AddU16(u16(json.size()));
        w.AddBytes(json);
        return w.Bytes();
    }
    static QByteArray Framed(u32 id, const QByteArray& body)
    {
        QByteArray b;
        b.append(char(id & 0xFF));
        b.append(char(id >> 8));
        return b + body;
    }
    void SendFramed(u32 id, const QByteArray& body) { endpoint.SendRaw(peer, Framed(id, body), 0, true); endpoint.Service(); }
    void SendRaw(const QByteArray& bytes) { endpoint.SendRaw(peer, bytes, 0, true); endpoint.Service(); }
    bool Login(const QByteArray& json)
    {
        SendFramed(DariziLogic::Msg::Login, LoginBody(json));
        return QTest::qWaitFor([this]() { return HasMessage(DariziLogic::Msg::LoginReply); }, 3000);
    }
    bool HasMessage(u32 id) const
    {
        for (const QByteArray& b : received)
            if (b.size() >= 2 && (u32(u8(b[0])) | (u32(u8(b[1])) << 8)) == id)
                return true;
        return false;
    }
};
