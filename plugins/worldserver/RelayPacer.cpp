/*
 * Sends relayed messages to user connections without letting a slow one pile up too much in its
 * send queue. Relay sends at once while the connection's queue is within the budget and otherwise
 * stores the message per connection id. Pump, driven by a 10 ms timer, sends stored messages in
 * order as the queue drains. A connection whose stored bytes would pass the limit is marked closed
 * and disconnected.
 */
#include "RelayPacer.h"

#include "UserConnection.h"

RelayPacer::RelayPacer(Warn warn, QObject* parent)
    : QObject(parent), warn_(std::move(warn))
{
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &RelayPacer::Pump);
}

bool RelayPacer::Fits(UserConnection* to, qint64 bytes) const
{
    const qint64 queued = to->QueuedBytes();
    // A budget of zero or less means no limit, and an empty queue takes a message of any size, so
    // one larger than the budget still gets out. With a budget of 1000 and 900 queued, 100 bytes
    // fit and 101 wait.
    return budget_ <= 0 || queued <= 0 || queued + bytes <= budget_;
}

void RelayPacer::Relay(const boost::shared_ptr<UserConnection>& to, kNet::message_id_t id, const QByteArray& body)
{
    if (!to)
        return;
    Waiting& w = waiting_[to->ConnectionId()];
    w.to = to;
    if (w.closed)
        return;
    // Sending directly only when nothing waits keeps a new message from overtaking older ones.
    if (w.messages.isEmpty() && Fits(to.get(), body.size()))
    {
        to->Send(id, body.constData(), size_t(body.size()), true, true);
        waiting_.remove(to->ConnectionId());
        return;
    }
    if (w.bodies.contains(body))
        return; // the receiver acts on it once either way
    if (w.bytes + body.size() > maxWaiting_)
    {
        w.closed = true;
        w.messages.clear();
        w.bodies.clear();
        w.bytes = 0;
        if (warn_)
            warn_(to.get(), QString("closed connection %1: over %2 bytes of relayed messages waited for it")
                          .arg(to->ConnectionId()).arg(maxWaiting_));
        to->Disconnect();
        return;
    }
    w.messages.append(qMakePair(id, body));
    w.bodies.insert(body);
    w.bytes += body.size();
    if (!timer_.isActive())
        timer_.start();
}

void RelayPacer::Forget(u32 connectionId)
{
    waiting_.remove(connectionId);
}

qint64 RelayPacer::WaitingBytes(u32 connectionId) const
{
    return waiting_.value(connectionId).bytes;
}

void RelayPacer::Pump()
{
    for (auto it = waiting_.begin(); it != waiting_.end();)
    {
        Waiting& w = it.value();
        const boost::shared_ptr<UserConnection> to = w.to.lock();
        while (to && !w.closed && !w.messages.isEmpty() && Fits(to.get(), w.messages.first().second.size()))
        {
            const QPair<kNet::message_id_t, QByteArray> m = w.messages.takeFirst();
            w.bodies.remove(m.second);
            w.bytes -= m.second.size();
            to->Send(m.first, m.second.constData(), size_t(m.second.size()), true, true);
        }
        // A closed receiver stays until it has left, so nothing more is
        // queued for it.
        if (!to || (!w.closed && w.messages.isEmpty()))
            it = waiting_.erase(it);
        else
            ++it;
    }
    // Closed entries hold no messages, so they don't keep the timer running.
    bool any = false;
    for (const Waiting& w : waiting_)
        any = any || !w.messages.isEmpty();
    if (!any)
        timer_.stop();
}
