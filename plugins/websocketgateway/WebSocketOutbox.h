// What the main thread hands the gateway's network thread: messages to send
// and closes, gathered and handed over in one task per batch.
#pragma once

#include "WebSocketFwd.h"

#include <memory>
#include <string>
#include <vector>

namespace WebSocket
{
    /// The main thread's sends and closes for the connections of one
    /// endpoint, in the order they were asked for. They wait here while the
    /// main thread handles a batch of events or runs one event of its loop,
    /// and then go to the network thread in one task: a reply to each of
    /// a batch's messages costs the network thread one wake-up and one task
    /// for all, not one of each per reply. Main thread only.
    class Outbox : public std::enable_shared_from_this<Outbox>
    {
    public:
        /// Sends the prepared message (PreparedBinaryMessage); `frame` is
        /// what it counts in the connection's bytes waiting to be written,
        /// which the network thread takes off should the connection refuse it.
        void Send(ConnectionPtr connection, MessagePtr message, long long frame);
        /// Closes the connection with the code and reason unless it is
        /// closing already.
        void Close(ConnectionPtr connection, websocketpp::close::status::value code, const std::string& reason);
        /// Handled events go along with the next hand-over and are let go
        /// on the network thread, with their payloads and their references
        /// to their connections.
        void Retire(SocketEventList events);

        /// While held (nested holds count), what is asked waits for the
        /// last Release, which hands it over.
        void Hold() { ++held_; }
        void Release();
        /// Hands everything that waits to the network thread now.
        void Flush();
        /// Drops what waits (the endpoint has stopped: nothing runs it).
        void Clear()
        {
            items_.clear();
            retired_.clear();
        }

    private:
        struct Item
        {
            ConnectionPtr connection;
            MessagePtr message;         ///< null: a close
            std::string reason;         ///< a close's reason
            long long frame = 0;        ///< a message's bytes on the wire
            websocketpp::close::status::value closeCode = 0;
        };
        void Add(Item item);
        /// Asks for a flush at the end of the main thread's current event.
        void FlushSoon();
        std::vector<Item> items_;
        SocketEventList retired_;
        int held_ = 0;
        /// A flush at the end of the main thread's current event is on its way.
        bool flushPosted_ = false;
    };

    typedef std::shared_ptr<Outbox> OutboxPtr;
}
