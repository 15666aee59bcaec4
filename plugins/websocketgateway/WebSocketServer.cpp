#include "WebSocketServer.h"
#include "WebSocketScriptTypes.h"
#include "WebSocketUserConnection.h"

#include "Application.h"
#include "DariziJson.h"
#include "DariziLogicModule.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "MsgEntityAction.h"
#include "Server.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"
#include "kNet/Utf8String.h"
#include "kNet/VLEPacker.h"

#include <QDebug>
#include <QMetaType>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace
{
    /// Login members that only the host decides; a client's own values are dropped.
    bool IsReservedLoginProperty(const QString& key)
    {
        const QString k = key.toLower();
        return k == "authenticated" || k == "connectionid" || k == "connection id";
    }

    /// Characters that could break or disguise a log line: line and
    /// paragraph separators and the bidirectional controls.
    bool BreaksLogLine(QChar c)
    {
        const ushort u = c.unicode();
        return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph || u == 0x061C || u == 0x200E || u == 0x200F
            || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    }

    /// Peer text shown in the log: bounded and without characters that
    /// break or disguise the line.
    /// Whether the host counts the user as logged in (the "authenticated"
    /// property), without making the key anew on every look.
    bool LoggedIn(const UserConnection& user)
    {
        static const QString key = QStringLiteral("authenticated");
        return user.properties.value(key).toBool();
    }

    QString Printable(const std::string& text)
    {
        QString s = QString::fromUtf8(text.data(), int(qMin<size_t>(text.size(), 256)));
        for (QChar& c : s)
            if (BreaksLogLine(c))
                c = QChar('?');
        return s;
    }

    /// The peer's address without its port; an IPv4 peer of the dual-stack
    /// socket as its IPv4 address. Empty once the socket is gone. Network
    /// thread only: the socket is closed there.
    QString AddressOf(const WebSocket::ConnectionPtr& connection)
    {
        if (!connection)
            return QString();
        boost::system::error_code ec;
        const auto remote = connection->get_raw_socket().remote_endpoint(ec);
        if (ec)
            return QString();
        const boost::asio::ip::address a = remote.address();
        const bool mapped = a.is_v6() && a.to_v6().is_v4_mapped();
        return QString::fromStdString(mapped ? a.to_v6().to_v4().to_string() : a.to_string());
    }

    /// Why nothing can listen on the port, in plain words. The library hides
    /// the system's reason behind "Underlying Transport Error", so the bind
    /// is tried once more here to learn it.
    std::string ListenProblem(unsigned short port, const std::string& libraryText)
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io);
        boost::system::error_code ec;
        probe.open(boost::asio::ip::tcp::v4(), ec);
        if (!ec)
            probe.set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (!ec)
            probe.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), port), ec);
        if (ec == boost::asio::error::address_in_use)
            return "address in use (another program listens on it)";
        if (ec == boost::asio::error::access_denied)
            return "permission denied (ports below 1024 need privileges)";
        return ec ? ec.message() : libraryText;
    }
}

namespace WebSocket
{
    void ServerThread::run()
    {
        if (!endpoint)
            return;
        try
        {
            endpoint->run();
        }
        catch (const std::exception& e)
        {
            LogError(QString("Exception while running websocket server: ") + e.what());
        }
        catch (const boost::system::error_code& e)
        {
            LogError(QString("Exception while running websocket server: ") + QString::fromStdString(e.message()));
        }
        catch (...)
        {
            LogError("Exception while running websocket server: other exception");
        }
    }

    Server::Server(Framework* framework)
        : LC("[WebSocketServer]: ")
        , port_(2345)
        , framework_(framework)
    {
        clock_.start();
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ >= 0)
        {
            wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
            connect(wakeNotifier_, &QSocketNotifier::activated, this, [this]() {
                uint64_t count = 0;
                if (::read(wakeFd_, &count, sizeof(count)) < 0)
                    count = 0;
                OnWake();
            });
        }
        const QStringList values = framework_ ? framework_->CommandLineParameters("--port") : QStringList();
        if (!values.isEmpty())
        {
            bool ok = false;
            const uint value = values.first().toUInt(&ok, 10);
            if (ok && value <= 65535)
                port_ = (unsigned short)value;
            else
                LogWarning(LC + "Failed to parse int from --port, using default port 2345.");
        }
        qRegisterMetaType<MsgEntityAction>("MsgEntityAction");
        // Lines about web peers are limited like the host's about its own.
        const DariziLogic::ServerLimits limits = DariziLogic::ServerLimits::FromSettings(framework_);
        notes_.SetBurst(limits.warningBurst);
        notes_.SetPeriod(limits.warningPeriodMs);
        DariziLogic::ServerLimits::ReadSetting(framework_, "web queue bytes per connection", maxQueuedBytes_);
        DariziLogic::ServerLimits::ReadSetting(framework_, "web queue messages per connection", maxQueuedMessages_);
        DariziLogic::ServerLimits::ReadSetting(framework_, "web queue bytes", maxTotalQueuedBytes_);
        DariziLogic::ServerLimits::ReadSetting(framework_, "web queue messages", maxTotalQueuedMessages_);
        DariziLogic::ServerLimits::ReadSetting(framework_, "web send bytes per connection", maxSendBytes_);
        maxConnections_ = limits.maxPeers;
        maxConnectionsPerAddress_ = limits.maxPeersPerAddress;
        // Web connections wait for their login as native ones do.
        loginTimeMs_ = limits.loginTimeMs;
        maxNotLoggedInPerAddress_ = limits.maxPendingLoginsPerAddress;
    }

    size_t Server::QueuedBytes()
    {
        std::lock_guard<BriefLock> lock(eventLock_);
        return total_.bytes;
    }

    size_t Server::QueuedMessages()
    {
        std::lock_guard<BriefLock> lock(eventLock_);
        return total_.messages;
    }

    Server::~Server()
    {
        if (endpoint_)
            Stop();
        Reset();
        delete wakeNotifier_;
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }

    bool Server::Start()
    {
        // A running endpoint is stopped first: its thread must not outlive it.
        if (endpoint_)
            Stop();
        Reset();
        try
        {
            endpoint_ = std::make_shared<ServerEndpoint>();
            endpoint_->init_asio();
            endpoint_->set_max_message_size(MaxMessageSize);

            using websocketpp::lib::placeholders::_1;
            using websocketpp::lib::placeholders::_2;
            endpoint_->set_open_handler(websocketpp::lib::bind(&Server::OnConnected, this, _1));
            endpoint_->set_close_handler(websocketpp::lib::bind(&Server::OnDisconnected, this, _1));
            endpoint_->set_fail_handler(websocketpp::lib::bind(&Server::OnDisconnected, this, _1));
            endpoint_->set_message_handler(websocketpp::lib::bind(&Server::OnMessage, this, _1, _2));
            endpoint_->set_socket_init_handler(websocketpp::lib::bind(&Server::OnSocketInit, this, _1, _2));
            endpoint_->set_tcp_post_init_handler(websocketpp::lib::bind(&Server::OnTcpPostInit, this, _1));

            endpoint_->clear_access_channels(websocketpp::log::alevel::all);
            endpoint_->clear_error_channels(websocketpp::log::elevel::all);
            endpoint_->set_error_channels(websocketpp::log::elevel::rerror | websocketpp::log::elevel::fatal);
            if (!libraryLog_)
            {
                libraryLogLines_.reset(new LogLines([this](const std::string& line) {
                    std::lock_guard<std::mutex> lock(noteLock_);
                    notes_.Note(LogChannel::Info, "websocketpp", "the WebSocket library's errors",
                                LC + QString::fromStdString(line));
                }));
                libraryLog_.reset(new std::ostream(libraryLogLines_.get()));
            }
            endpoint_->get_elog().set_ostream(libraryLog_.get());

            // A world server restarted at once after web clients left finds
            // their connections still winding down on the port.
            endpoint_->set_reuse_addr(true);

            // Dual-stack where the host has IPv6; plain IPv4 where it has not.
            websocketpp::lib::error_code ec;
            endpoint_->listen(boost::asio::ip::tcp::v6(), port_, ec);
            if (ec)
            {
                const std::string v6error = ec.message();
                ec.clear();
                endpoint_->listen(boost::asio::ip::tcp::v4(), port_, ec);
                if (ec)
                    throw std::runtime_error("Cannot listen on port " + std::to_string(port_) + ": "
                                             + ListenProblem(port_, ec.message()));
            }
            endpoint_->start_accept();
            // Asked here, before the network thread runs: the acceptor is its own after that.
            websocketpp::lib::asio::error_code portError;
            const auto local = endpoint_->get_local_endpoint(portError);
            listeningPort_ = portError ? 0 : local.port();

            thread_.endpoint = endpoint_;
            thread_.start();
        }
        catch (const std::exception& e)
        {
            LogError(LC + e.what());
            endpoint_.reset();
            thread_.endpoint.reset();
            listeningPort_ = 0;
            return false;
        }

        int threads = QThread::idealThreadCount();
        if (threads <= 0)
            threads = 1;
        qDebug().noquote() << (LC + QString("Started to port %1 with %2 listeners threads in main thread")
                                        .arg(ListeningPort()).arg(threads))
                           << QThread::currentThreadId();
        emit ServerStarted();
        return true;
    }

    void Server::Stop()
    {
        if (endpoint_)
        {
            try
            {
                // What the main thread handed over (sends, closes, handled
                // events) runs on the network thread first, within a second:
                // left in the stopped loop, it would only go with the loop's
                // own teardown, connections and all.
                outbox_->Flush();
                auto drained = std::make_shared<std::promise<void>>();
                std::future<void> done = drained->get_future();
                boost::asio::post(endpoint_->get_io_service(), [drained]() { drained->set_value(); });
                done.wait_for(std::chrono::seconds(1));
                // The loop ends first: the acceptor and the sockets are the
                // network thread's while it runs.
                endpoint_->stop();
                thread_.wait();
                websocketpp::lib::error_code ec;
                endpoint_->stop_listening(ec);
                emit ServerStopped();
            }
            catch (const std::exception& e)
            {
                LogError(LC + "Error while closing server: " + e.what());
                return;
            }
        }
        else
            LogDebug(LC + "Stopped");

        // The web clients end with the endpoint: the host must not keep them.
        for (const UserConnectionPtr& user : connections_)
            if (user)
                RemoveFromHost(user);
        Reset();
    }

    void Server::Reset()
    {
        // Queued events hold connections of the endpoint: they go first.
        {
            std::lock_guard<BriefLock> lock(eventLock_);
            events_.clear();
            shares_.clear();
            total_ = Share();
            wakePosted_ = false;
        }
        // The network thread has stopped: nothing would send what waits.
        outbox_->Clear();
        connections_.clear();
        byConnection_.clear();
        perAddress_.clear();
        thread_.endpoint.reset();
        endpoint_.reset();
        listeningPort_ = 0;
    }

    // Network thread ------------------------------------------------------

    void Server::Release(const Connection* connection, const Share& share)
    {
        auto it = shares_.find(connection);
        if (it != shares_.end())
        {
            it->second.messages -= std::min(it->second.messages, share.messages);
            it->second.bytes -= std::min(it->second.bytes, share.bytes);
            if (it->second.messages == 0)
                shares_.erase(it);
        }
        total_.messages -= std::min(total_.messages, share.messages);
        total_.bytes -= std::min(total_.bytes, share.bytes);
    }

    void Server::PurgeEvents(const ConnectionPtr& connection)
    {
        Share dropped;
        const auto gone = std::remove_if(events_.begin(), events_.end(), [&](const SocketEvent& event) {
            if (event.connection != connection)
                return false;
            if (event.type == SocketEvent::Data)
            {
                ++dropped.messages;
                dropped.bytes += event.cost;
            }
            return true;
        });
        events_.erase(gone, events_.end());
        if (dropped.messages > 0)
            Release(connection.get(), dropped);
    }

    void Server::CloseOverQueue(const ConnectionPtr& connection, const QString& text)
    {
        if (connection->get_state() != websocketpp::session::state::open)
            return;
        NoteFrom(LogChannel::Warning, connection, text);
        websocketpp::lib::error_code ec;
        connection->close(websocketpp::close::status::policy_violation, "too much waiting", ec);
        // What waits of it would only be handled for a connection that is going.
        PurgeEvents(connection);
    }

    void Server::OnConnected(websocketpp::connection_hdl hdl)
    {
        ConnectionPtr connection = endpoint_ ? endpoint_->get_con_from_hdl(hdl) : ConnectionPtr();
        if (!connection)
            return;
        SocketEvent event(connection, SocketEvent::Connected);
        event.address = AddressOf(connection);
        Queue(std::move(event), true);
    }

    void Server::Queue(SocketEvent event, bool purge)
    {
        bool wake = false;
        {
            std::lock_guard<BriefLock> lock(eventLock_);
            if (purge)
                PurgeEvents(event.connection);
            events_.push_back(std::move(event));
            wake = TakeWake();
        }
        if (wake)
            WakeMainThreadAfterRound();
    }

    bool Server::TakeWake()
    {
        const bool wake = !wakePosted_;
        wakePosted_ = true;
        return wake;
    }

    void Server::WakeMainThreadAfterRound()
    {
        // Behind the handlers of what the sockets have ready now: the main
        // thread, woken once, takes all that this round brings.
        if (endpoint_)
            boost::asio::post(endpoint_->get_io_service(), [this]() { WakeMainThread(); });
        else
            WakeMainThread();
    }

    void Server::OnDisconnected(websocketpp::connection_hdl hdl)
    {
        ConnectionPtr connection = endpoint_ ? endpoint_->get_con_from_hdl(hdl) : ConnectionPtr();
        if (!connection)
            return;
        if (connection->get_local_close_code() == websocketpp::close::status::message_too_big)
            NoteFrom(LogChannel::Warning, connection, LC + QString("Closed a connection that sent a message over %1 bytes.").arg(MaxMessageSize));
        Queue(SocketEvent(connection, SocketEvent::Disconnected), true);
    }

    void Server::OnMessage(websocketpp::connection_hdl hdl, MessagePtr msg)
    {
        ConnectionPtr connection = endpoint_ ? endpoint_->get_con_from_hdl(hdl) : ConnectionPtr();
        if (!connection || !msg)
            return;
        if (msg->get_opcode() == websocketpp::frame::opcode::binary)
        {
            const std::string& payload = msg->get_payload();
            if (payload.empty())
            {
                NoteFrom(LogChannel::Error, connection, LC + "Received 0 sized payload, ignoring");
                return;
            }
            // What a connection that is closing sends is not for the host.
            if (connection->get_state() != websocketpp::session::state::open)
                return;
            SocketEvent event(connection, SocketEvent::Data);
            // The library is done with its message: its bytes move over
            // instead of being copied on the network thread.
            event.data = std::move(msg->get_raw_payload());
            event.cost = event.data.capacity() + QueuedMessageOverhead;

            // Messages wait here while the frame is held (a long script) or
            // busy with the ones before: counted until they are handled, a
            // connection past its share is closed rather than queued, and
            // past the bounds of all the one with the most waiting.
            std::unique_lock<BriefLock> lock(eventLock_);
            const auto found = shares_.find(connection.get());
            const Share mine = found != shares_.end() ? found->second : Share();
            if (mine.messages + 1 > size_t(maxQueuedMessages_) || mine.bytes + event.cost > size_t(maxQueuedBytes_))
            {
                CloseOverQueue(connection, LC + QString("Closed a connection whose messages waiting to be handled passed %1 messages or %2 bytes.")
                                                    .arg(maxQueuedMessages_).arg(maxQueuedBytes_));
                return;
            }
            auto full = [&]() {
                return total_.messages + 1 > size_t(maxTotalQueuedMessages_) || total_.bytes + event.cost > size_t(maxTotalQueuedBytes_);
            };
            if (full())
            {
                ConnectionPtr other = connection;
                size_t most = mine.bytes;
                for (const auto& kv : shares_)
                    if (kv.second.bytes > most)
                        if (ConnectionPtr c = kv.second.connection.lock())
                        {
                            other = c;
                            most = kv.second.bytes;
                        }
                const QString text = LC + QString("Closed the connection with the most messages waiting to be handled: those of all passed %1 messages or %2 bytes.")
                                              .arg(maxTotalQueuedMessages_).arg(maxTotalQueuedBytes_);
                if (other != connection)
                    CloseOverQueue(other, text);
                if (other == connection || full())
                {
                    CloseOverQueue(connection, text);
                    return;
                }
            }
            Share& share = found != shares_.end() ? found->second : shares_[connection.get()];
            if (share.messages == 0 || share.connection.expired())
                share.connection = connection;
            ++share.messages;
            share.bytes += event.cost;
            ++total_.messages;
            total_.bytes += event.cost;
            events_.push_back(std::move(event));
            const bool wake = TakeWake();
            lock.unlock();
            if (wake)
                WakeMainThreadAfterRound();
        }
        else if (msg->get_opcode() == websocketpp::frame::opcode::text)
        {
            // Not part of the protocol: noted and dropped.
            const std::string& text = msg->get_payload();
            NoteFrom(LogChannel::Warning, connection, LC + QString("on_utf8_message: size=%1 msg=%2").arg(text.size()).arg(Printable(text)));
        }
    }

    void Server::OnSocketInit(websocketpp::connection_hdl, boost::asio::ip::tcp::socket& socket)
    {
        // The library hands the socket over before it is accepted; the
        // option is set once it is open (OnTcpPostInit).
        if (!socket.is_open())
            return;
        boost::system::error_code ec;
        socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        if (ec)
            throw boost::system::system_error(ec, "set_option");
    }

    void Server::OnTcpPostInit(websocketpp::connection_hdl hdl)
    {
        ConnectionPtr connection = endpoint_ ? endpoint_->get_con_from_hdl(hdl) : ConnectionPtr();
        if (!connection)
            return;
        boost::system::error_code ec;
        connection->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), ec);
        if (ec)
            LogWarning(LC + "Cannot switch off delayed sending on a connection: " + QString::fromStdString(ec.message()));
    }

    // Main thread ---------------------------------------------------------

    void Server::RemoveFromHost(const UserConnectionPtr& user)
    {
        auto* logic = framework_ ? framework_->GetModule<DariziLogic::DariziLogicModule>() : nullptr;
        auto server = logic ? logic->GetServer() : nullptr;
        if (server)
            server->RemoveExternalUser(boost::static_pointer_cast<::UserConnection>(user));
    }

    int Server::LogLines::overflow(int c)
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char ch = char(c);
        xsputn(&ch, 1);
        return c;
    }

    std::streamsize Server::LogLines::xsputn(const char* s, std::streamsize n)
    {
        // The library writes "[time] [level] text" and a new line, under its
        // own lock; the text goes on, a line longer than 4 KiB cut there.
        for (std::streamsize i = 0; i < n; ++i)
        {
            if (s[i] != '\n')
            {
                if (line_.size() < 4096)
                    line_ += s[i];
                continue;
            }
            std::string text = line_;
            line_.clear();
            for (int field = 0; field < 2; ++field)
            {
                const size_t close = text.find("] ");
                if (text.empty() || text[0] != '[' || close == std::string::npos)
                    break;
                text.erase(0, close + 2);
            }
            if (!text.empty() && sink_)
                sink_(text);
        }
        return n;
    }

    void Server::Note(int channel, const QString& address, const QString& text)
    {
        std::lock_guard<std::mutex> lock(noteLock_);
        notes_.Note(channel, address, "web connections from " + (address.isEmpty() ? QString("an unknown address") : address), text);
    }

    void Server::NoteFrom(int channel, const ConnectionPtr& connection, const QString& text)
    {
        Note(channel, AddressOf(connection), text);
    }

    int Server::NotLoggedInFrom(const QString& address) const
    {
        int n = 0;
        for (const UserConnectionPtr& user : connections_)
            n += user && !LoggedIn(*user) && user->RemoteAddress() == address;
        return n;
    }

    void Server::CloseSilentConnections()
    {
        // Every frame of a busy server would otherwise look at every user.
        if (silentCheckDueMs_ < 0 || clock_.elapsed() < silentCheckDueMs_)
            return;
        silentCheckDueMs_ = -1;
        for (const UserConnectionPtr& user : connections_)
        {
            if (!user || LoggedIn(*user) || silenced_.count(user.get()))
                continue;
            const qint64 open = user->MsecsOpen();
            if (open < loginTimeMs_)
            {
                const qint64 due = clock_.elapsed() + (loginTimeMs_ - open);
                if (silentCheckDueMs_ < 0 || due < silentCheckDueMs_)
                    silentCheckDueMs_ = due;
                continue;
            }
            // Handed on to the network thread, which lets it go there.
            ConnectionPtr connection = user->WebSocketConnection();
            if (!connection)
                continue;
            // Once: the close goes to the network thread, the entry stays
            // until its disconnection.
            silenced_.insert(user.get());
            Note(LogChannel::Info, user->RemoteAddress(),
                 LC + QString("Closed a connection from %1: no login within %2 ms.").arg(user->RemoteAddress()).arg(loginTimeMs_));
            outbox_->Close(connection, websocketpp::close::status::policy_violation, "no login");
        }
    }

    void Server::Update(float /*frametime*/)
    {
        {
            std::lock_guard<std::mutex> lock(noteLock_);
            notes_.Flush();
        }
        // 1.-2. Drop entries whose WebSocket connection has gone away.
        for (auto it = connections_.begin(); it != connections_.end();)
        {
            const UserConnectionPtr& user = *it;
            if (!user)
            {
                it = connections_.erase(it);
                continue;
            }
            if (user->Expired())
            {
                RemoveFromHost(user);
                if (user->ConnectionId() == 0)
                    LogDebug(LC + "Removing non-logged in WebSocket connection.");
                else
                    LogInfo(LC + QString("Removing expired WebSocket connection with ID %1").arg(user->ConnectionId()));
                Untrack(user);
                it = connections_.erase(it);
                continue;
            }
            ++it;
        }

        CloseSilentConnections();
        HandleQueuedEvents();
    }

    void Server::WakeMainThread()
    {
        if (wakeFd_ < 0)
            return;
        const uint64_t one = 1;
        // A full counter (never in practice) has a wake-up due anyway.
        const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
        (void)written;
    }

    void Server::OnWake()
    {
        if (framework_ && framework_->App())
            framework_->App()->NoteActivity();
        HandleQueuedEvents();
    }

    void Server::HandleQueuedEvents()
    {
        if (handlingEvents_)
        {
            // A handler runs a nested event loop: the events keep their
            // order, the outer handling takes them.
            return;
        }
        struct Handling
        {
            Server* server;
            explicit Handling(Server* s) : server(s) { server->handlingEvents_ = true; }
            ~Handling() { server->handlingEvents_ = false; }
        } handling(this);

        // What comes while a batch is handled is taken next, without a
        // wake-up: the network thread wakes the main thread again only once
        // the main thread has found the queue empty. A few batches at most,
        // then the loop runs its frames and timers and comes back (woken by
        // itself).
        const int maxBatches = 8;
        std::unordered_map<const Connection*, Share> handled;
        for (int pass = 0;; ++pass)
        {
            // Take the whole queue under the lock, handle it without. Its
            // messages count against the bounds until they have been
            // handled: what the batch before held is given back here, under
            // the same lock (the network thread takes it for every message).
            // The queue goes on in room made here, so that the network
            // thread need not grow it message by message.
            if (spareEvents_.capacity() == 0)
                spareEvents_.reserve(std::max<size_t>(64, lastBatchSize_));
            {
                std::lock_guard<BriefLock> lock(eventLock_);
                for (const auto& kv : handled)
                    Release(kv.first, kv.second);
                handled.clear();
                if (events_.empty())
                {
                    wakePosted_ = false;
                    return;
                }
                if (pass == maxBatches)
                    break;
                events_.swap(spareEvents_);
            }
            SocketEventList batch = std::move(spareEvents_);
            spareEvents_ = SocketEventList();
            lastBatchSize_ = batch.size();
            HandleBatch(batch, handled);
        }
        WakeMainThread();
    }

    void Server::HandleBatch(SocketEventList& batch, std::unordered_map<const Connection*, Share>& handled)
    {
        // The replies to the batch go to the network thread together, with
        // the batch itself.
        outbox_->Hold();
        for (SocketEvent& event : batch)
        {
            switch (event.type)
            {
            case SocketEvent::Connected:
                if (!UserConnection(event.connection))
                {
                    UserConnectionPtr user(new WebSocket::UserConnection(event.connection));
                    const QString address = event.address;
                    user->SetRemoteAddress(address);
                    const int fromAddress = perAddress_.value(address);
                    const bool full = maxConnections_ > 0 && int(connections_.size()) >= maxConnections_;
                    QString refusal;
                    if (full)
                        refusal = QString("Refused a connection: %1 web connections are open.").arg(connections_.size());
                    else if (maxConnectionsPerAddress_ > 0 && fromAddress >= maxConnectionsPerAddress_)
                        refusal = QString("Refused a connection from %1: %2 web connections from that address are open.")
                                      .arg(address).arg(fromAddress);
                    else if (maxNotLoggedInPerAddress_ > 0 && NotLoggedInFrom(address) >= maxNotLoggedInPerAddress_)
                        refusal = QString("Refused a connection from %1: %2 web connections from that address have not logged in.")
                                      .arg(address).arg(maxNotLoggedInPerAddress_);
                    if (!refusal.isEmpty())
                    {
                        Note(LogChannel::Warning, address, LC + refusal);
                        outbox_->Close(event.connection, websocketpp::close::status::try_again_later, "full");
                        break;
                    }
                    QPointer<Server> self(this);
                    user->SetMaxQueuedBytes(size_t(maxSendBytes_), [self, address](const QString& text) {
                        if (self)
                            self->Note(LogChannel::Warning, address, text);
                    });
                    user->SetOutbox(outbox_);
                    connections_.push_back(user);
                    byConnection_[event.connection.get()] = user;
                    const qint64 due = clock_.elapsed() + loginTimeMs_;
                    if (silentCheckDueMs_ < 0 || due < silentCheckDueMs_)
                        silentCheckDueMs_ = due;
                    ++perAddress_[user->RemoteAddress()];
                    LogDebug(LC + "New WebSocket connection.");
                }
                break;
            case SocketEvent::Disconnected:
                if (const UserConnectionPtr user = UserConnection(event.connection))
                {
                    RemoveFromHost(user);
                    if (user->ConnectionId() == 0)
                        LogDebug(LC + "Removing non-logged in WebSocket connection.");
                    else
                        LogInfo(LC + QString("Removing WebSocket connection with ID %1").arg(user->ConnectionId()));
                    Untrack(user);
                    connections_.erase(std::find(connections_.begin(), connections_.end(), user));
                }
                break;
            case SocketEvent::Data:
            {
                if (!event.data.empty())
                    HandleData(event.connection, event.data);
                Share& done = handled[event.connection.get()];
                ++done.messages;
                done.bytes += event.cost;
                break;
            }
            default:
                break;
            }
        }
        // The events go on the network thread, where the last reference to
        // a connection may be let go and where they and their bytes were
        // made (the allocator serves a thread best from what it freed).
        if (endpoint_)
            outbox_->Retire(std::move(batch));
        batch.clear();
        outbox_->Release();
    }

    void Server::HandleData(const ConnectionPtr& connection, const std::string& payload)
    {
        UserConnectionPtr user = UserConnection(connection);
        const QString address = user ? user->RemoteAddress() : QString();
        if (!user)
        {
            Note(LogChannel::Error, QString(), LC + "Received message from unauthorized connection, ignoring.");
            return;
        }
        const char* bytes = payload.data();
        const size_t size = payload.size();
        if (size < 2)
        {
            Note(LogChannel::Warning, address, LC + QString("Dropped a message of %1 byte without a complete message id.").arg(size));
            return;
        }

        kNet::DataDeserializer dd(bytes, size);
        const kNet::message_id_t id = kNet::message_id_t(dd.ReadU8()) | (kNet::message_id_t(dd.ReadU8()) << 8);

        if (id == LoginMessageId)
        {
            QString loginText;
            try
            {
                loginText = ReadUtf8String(dd);
            }
            catch (const kNet::NetException&)
            {
                Note(LogChannel::Warning, address, LC + "Dropped a truncated login message.");
                return;
            }
            if (dd.BytesLeft() > 0)
                user->protocolVersion = dd.TryReadVLE<kNet::VLE8_16_32>();

            bool ok = false;
            const QVariant parsed = DariziJson::Parse(loginText.toUtf8(), &ok);
            if (!ok)
                return;
            const QVariantMap map = parsed.toMap();
            for (auto it = map.begin(); it != map.end(); ++it)
            {
                if (IsReservedLoginProperty(it.key()))
                {
                    Note(LogChannel::Warning, address, LC + "Ignoring the login property \"" + Printable(it.key().toStdString()) + "\" chosen by the client.");
                    continue;
                }
                user->properties[it.key()] = it.value();
            }
            // Set after the client's members: the host decides, not the client.
            user->properties["authenticated"] = true;
            // Whatever the host decides, the login times are looked at again.
            silentCheckDueMs_ = 0;

            auto* logic = framework_ ? framework_->GetModule<DariziLogic::DariziLogicModule>() : nullptr;
            auto server = logic ? logic->GetServer() : nullptr;
            const bool accepted = server && server->AddExternalUser(boost::static_pointer_cast<::UserConnection>(user));
            if (accepted)
                Note(LogChannel::Info, address, LC + QString("Connection ID %1 login successful").arg(user->ConnectionId()));
            else
            {
                Note(LogChannel::Info, address, LC + QString("Connection ID %1 login refused").arg(user->ConnectionId()));
                user->properties["authenticated"] = false;
                user->DisconnectDelayed(1000);
            }
            return;
        }

        if (!LoggedIn(*user))
            return;

        const char* body = bytes + 2;
        const size_t bodySize = size - 2;
        emit NetworkMessageReceived(user.get(), id, body, bodySize);
        auto* logic = framework_ ? framework_->GetModule<DariziLogic::DariziLogicModule>() : nullptr;
        auto server = logic ? logic->GetServer() : nullptr;
        if (server)
            server->EmitNetworkMessageReceived(user.get(), 0, id, body, bodySize);
    }

    UserConnectionPtr Server::UserConnection(uint connectionId)
    {
        for (const UserConnectionPtr& user : connections_)
            if (user && user->ConnectionId() == connectionId)
                return user;
        return UserConnectionPtr();
    }

    UserConnectionPtr Server::GetUserConnection(uint connectionId)
    {
        return UserConnection(connectionId);
    }

    UserConnectionPtr Server::UserConnection(ConnectionPtr connection)
    {
        if (!connection)
            return UserConnectionPtr();
        // By the library's connection: every message and event asks, so
        // the cost does not grow with the connections open. An entry whose
        // connection has gone (and whose address a new one has) is not it.
        const auto it = byConnection_.find(connection.get());
        return it != byConnection_.end() && it->second->Key() == connection.get() && !it->second->Expired() ? it->second : UserConnectionPtr();
    }

    void Server::Untrack(const UserConnectionPtr& user)
    {
        silenced_.erase(user.get());
        const auto it = byConnection_.find(user->Key());
        if (it != byConnection_.end() && it->second == user)
            byConnection_.erase(it);
        auto count = perAddress_.find(user->RemoteAddress());
        if (count != perAddress_.end() && --count.value() <= 0)
            perAddress_.erase(count);
    }

    UserConnectionList Server::UserConnections() const
    {
        return connections_;
    }

    void Server::OnScriptEngineCreated(QScriptEngine* engine)
    {
        RegisterWebSocketPluginMetaTypes(engine);
    }
}
