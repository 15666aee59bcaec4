/*
 * Sends relayed messages straight on while the receiver has room and otherwise queues them by
 * connection id until a pump finds room. Queueing starts the timer, and the pump stops it once no
 * messages wait. A queue's messages, byte total and set of announcement bodies must change
 * together.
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
    // With a budget of 262144 and 200000 queued, a body of 60000 fits and one of 70000 waits. An
    // empty queue accepts a body of any size, or one larger than the budget would wait forever.
    return budget_ <= 0 || queued <= 0 || queued + bytes <= budget_;
}

void RelayPacer::Relay(const boost::shared_ptr<UserConnection>& to, kNet::message_id_t id, const QByteArray& body,
                       const Options& options)
{
    if (!to)
        return;
    Waiting& w = waiting_[to->ConnectionId()];
    w.to = to;
    if (w.closed)
        return;
    // A new message may go directly only when none wait, or a small one would overtake a larger
    // one queued earlier.
    if (w.messages.isEmpty() && Fits(to.get(), body.size()))
    {
        to->Send(id, body.constData(), size_t(body.size()), options.reliable, options.inOrder);
        waiting_.remove(to->ConnectionId());
        return;
    }
    if (options.once && w.bodies.contains(body))
        return; // the receiver acts on it once either way
    if (w.bytes + body.size() > maxWaiting_)
    {
        // The emptied entry stays as a marker, so later relays to this receiver return early and
        // the warning is not repeated.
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
    w.messages.append(Message{id, body, options});
    if (options.once)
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
        while (to && !w.closed && !w.messages.isEmpty() && Fits(to.get(), w.messages.first().body.size()))
        {
            const Message m = w.messages.takeFirst();
            if (m.options.once)
                w.bodies.remove(m.body);
            w.bytes -= m.body.size();
            to->Send(m.id, m.body.constData(), size_t(m.body.size()), m.options.reliable, m.options.inOrder);
        }
        // A closed receiver stays until it has left, so nothing more is
        // queued for it.
        if (!to || (!w.closed && w.messages.isEmpty()))
            it = waiting_.erase(it);
        else
            ++it;
    }
    // Closed entries hold no messages, so they do not keep the timer running.
    bool any = false;
    for (const Waiting& w : waiting_)
        any = any || !w.messages.isEmpty();
    if (!any)
        timer_.stop();
}
