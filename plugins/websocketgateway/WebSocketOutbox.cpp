#include "WebSocketOutbox.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace WebSocket
{
    void Outbox::Send(ConnectionPtr connection, std::string payload, long long frame)
    {
        Item item;
        item.connection = std::move(connection);
        item.payload = std::move(payload);
        item.frame = frame;
        Add(std::move(item));
    }

    void Outbox::Close(ConnectionPtr connection, websocketpp::close::status::value code, const std::string& reason)
    {
        Item item;
        item.connection = std::move(connection);
        item.payload = reason;
        item.closeCode = code;
        Add(std::move(item));
    }

    void Outbox::Add(Item item)
    {
        if (!item.connection)
            return;
        items_.push_back(std::move(item));
        if (held_ > 0 || flushPosted_)
            return;
        // Whatever else the main thread's current event sends goes along.
        flushPosted_ = true;
        std::weak_ptr<Outbox> self = shared_from_this();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self]() {
            if (const OutboxPtr outbox = self.lock())
            {
                outbox->flushPosted_ = false;
                if (outbox->held_ == 0)
                    outbox->Flush();
            }
        }, Qt::QueuedConnection);
    }

    void Outbox::Release()
    {
        if (held_ > 0 && --held_ == 0)
            Flush();
    }

    void Outbox::Flush()
    {
        if (items_.empty())
            return;
        // Every connection of the endpoint runs on its one network thread.
        auto executor = items_.front().connection->get_raw_socket().get_executor();
        boost::asio::post(executor, [items = std::move(items_)]() {
            for (const Item& item : items)
            {
                const ConnectionPtr& c = item.connection;
                if (item.closeCode == 0)
                {
                    // A connection that is closing refuses the send, and
                    // the message is lost.
                    if (c->send(item.payload, websocketpp::frame::opcode::binary))
                        *c->WaitingCounter() -= item.frame;
                    continue;
                }
                websocketpp::lib::error_code ec;
                if (c->get_state() == websocketpp::session::state::open)
                    c->close(item.closeCode, item.payload, ec);
            }
            // The items' references to their connections go here, on the
            // network thread.
        });
        items_.clear();
    }
}
