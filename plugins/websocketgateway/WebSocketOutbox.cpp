/*
 * Gathers the main thread's sends, closes and handled events and posts them to the endpoint's
 * network thread as one task. Send and Close both build an Item for Add, while Retire appends
 * events; each then asks FlushSoon for a flush, posted through Qt's event loop unless a hold is
 * on. The lists and counters have no lock, so they belong to the main thread alone.
 */
#include "WebSocketOutbox.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace WebSocket
{
    void Outbox::Send(ConnectionPtr connection, MessagePtr message, long long frame)
    {
        // A null message marks a close in Flush, so one queued here would close the connection.
        if (!message)
            return;
        Item item;
        item.connection = std::move(connection);
        item.message = std::move(message);
        item.frame = frame;
        Add(std::move(item));
    }

    void Outbox::Close(ConnectionPtr connection, websocketpp::close::status::value code, const std::string& reason)
    {
        Item item;
        item.connection = std::move(connection);
        item.reason = reason;
        item.closeCode = code;
        Add(std::move(item));
    }

    void Outbox::Retire(SocketEventList events)
    {
        if (events.empty())
            return;
        if (retired_.empty())
            retired_ = std::move(events);
        else
            std::move(events.begin(), events.end(), std::back_inserter(retired_));
        FlushSoon();
    }

    void Outbox::Add(Item item)
    {
        // Flush takes its executor from the first item's connection, so a null one must not get
        // in.
        if (!item.connection)
            return;
        items_.push_back(std::move(item));
        FlushSoon();
    }

    void Outbox::FlushSoon()
    {
        if (held_ > 0 || flushPosted_)
            return;
        // Whatever else the main thread's current event sends goes along.
        flushPosted_ = true;
        // The posted call may outlive the outbox, hence the weak pointer. shared_from_this needs a
        // shared_ptr to own the outbox already.
        std::weak_ptr<Outbox> self = shared_from_this();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self]() {
            if (const OutboxPtr outbox = self.lock())
            {
                outbox->flushPosted_ = false;
                // A hold may have begun since the post; its last Release then flushes instead.
                if (outbox->held_ == 0)
                    outbox->Flush();
            }
        }, Qt::QueuedConnection);
    }

    void Outbox::Release()
    {
        // With held_ at 2, the first Release only counts down to 1 and the second flushes. A
        // surplus Release does nothing.
        if (held_ > 0 && --held_ == 0)
            Flush();
    }

    void Outbox::Flush()
    {
        if (items_.empty() && retired_.empty())
            return;
        // Every connection of the endpoint runs on its one network thread.
        const ConnectionPtr& any = items_.empty() ? retired_.front().connection : items_.front().connection;
        // Fetched before the lists are moved into the task, because any refers into one of them.
        auto executor = any->get_raw_socket().get_executor();
        boost::asio::post(executor, [items = std::move(items_), retired = std::move(retired_)]() {
            for (const Item& item : items)
            {
                const ConnectionPtr& c = item.connection;
                if (item.message)
                {
                    // A connection that is closing refuses the send, and
                    // the message is lost.
                    if (c->send(item.message))
                        *c->WaitingCounter() -= item.frame;
                    continue;
                }
                websocketpp::lib::error_code ec;
                if (c->get_state() == websocketpp::session::state::open)
                    c->close(item.closeCode, item.reason, ec);
            }
            // The items' and the events' references to their connections go
            // here, on the network thread.
        });
        items_.clear();
        retired_.clear();
    }
}
