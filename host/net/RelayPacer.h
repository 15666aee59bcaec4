// Messages relayed from one user to the others, handed to each receiver as
// it takes what it was sent: a slow reader holds back only its own share,
// and what waits for it is bounded.
#pragma once

#include "CoreTypes.h"
#include "KnetTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>

class UserConnection;

class RelayPacer : public QObject
{
    Q_OBJECT
public:
    /// Tells of a receiver closed past its bound (one line per receiver).
    typedef std::function<void(UserConnection*, const QString&)> Warn;

    explicit RelayPacer(Warn warn, QObject* parent = nullptr);

    /// A message goes out at once while what waits for the receiver
    /// (UserConnection::QueuedBytes) and the message stay within this
    /// ("send budget per connection"); a message larger than it goes when
    /// nothing waits. Transports that do not tell what waits are not held.
    void SetBudget(qint64 bytes) { budget_ = bytes; }
    /// Bytes of relayed messages that wait at most for one receiver
    /// ("relay bytes per connection"); one past it closes the receiver with
    /// one warning.
    void SetMaxWaitingBytes(qint64 bytes) { maxWaiting_ = bytes; }
    static const int DefaultMaxWaitingBytes = 4 * 1024 * 1024;
    qint64 MaxWaitingBytes() const { return maxWaiting_; }

    /// How a relayed message goes.
    struct Options
    {
        bool reliable = true;
        bool inOrder = true;
        /// An announcement that the receiver acts on once either way: a
        /// body equal to one still waiting for it is not queued again.
        bool once = false;
    };
    /// Relays one message body to the receiver (reliable and in order
    /// unless the options say otherwise).
    void Relay(const boost::shared_ptr<UserConnection>& to, kNet::message_id_t id, const QByteArray& body,
               const Options& options);
    void Relay(const boost::shared_ptr<UserConnection>& to, kNet::message_id_t id, const QByteArray& body)
    {
        Relay(to, id, body, Options());
    }
    /// Forgets what waited for a receiver that has left.
    void Forget(u32 connectionId);

    /// Bytes waiting for the receiver.
    qint64 WaitingBytes(u32 connectionId) const;
    /// Hands over what the receivers take now (also on a timer while
    /// anything waits).
    void Pump();

private:
    struct Message
    {
        kNet::message_id_t id;
        QByteArray body;
        Options options;
    };
    struct Waiting
    {
        boost::weak_ptr<UserConnection> to;
        QList<Message> messages;
        /// Bodies of the waiting announcements (Options::once).
        QSet<QByteArray> bodies;
        qint64 bytes = 0;
        bool closed = false;
    };
    bool Fits(UserConnection* to, qint64 bytes) const;

    Warn warn_;
    qint64 budget_ = 256 * 1024;
    qint64 maxWaiting_ = DefaultMaxWaitingBytes;
    QHash<u32, Waiting> waiting_;
    QTimer timer_;
};
