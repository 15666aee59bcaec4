// Web clients through the gateway: 200 clients on loopback each make 1,000
// round trips of a 64-byte message with the host answering each one, beside a
// bare websocketpp echo server measured in the same run. The argument is the
// number of client threads the 200 connections are spread over (1 is the
// load generator on one core).
//
// And what one user waits for on a world server that runs the host's own
// frame loop (idling while nothing happens): a login's answer and a round
// trip, for a web user beside a native (ENet) user of the same server in the
// same run, on an idle server and on one whose scene changes all the time.
#include "WebSocketGatewayModule.h"
#include "WebSocketServer.h"

#include "Application.h"
#include "DariziLogicModule.h"
#include "EnetEndpoint.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "NetMessageIds.h"
#include "Scene.h"
#include "Server.h"

#include <benchmark/benchmark.h>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <websocketpp/server.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace
{
    const int kClients = 200;
    const int kMessages = 1000;
    const size_t kBody = 64;

    typedef websocketpp::client<websocketpp::config::asio_client> Client;
    typedef std::chrono::steady_clock Clock;

    long RssKiB()
    {
        std::ifstream f("/proc/self/statm");
        long pages = 0, rss = 0;
        f >> pages >> rss;
        return rss * 4;
    }

    std::string Frame(unsigned id, const std::string& body)
    {
        std::string out;
        out.push_back(char(id & 0xFF));
        out.push_back(char((id >> 8) & 0xFF));
        return out + body;
    }

    std::string Login(int i)
    {
        const std::string json = "{\"username\":\"bench" + std::to_string(i) + "\"}";
        std::string body;
        body.push_back(char(json.size() & 0xFF));
        body.push_back(char(json.size() >> 8));
        return Frame(100, body + json);
    }

    /// Drives kClients connections, each doing kMessages round trips one
    /// after another; records every round trip. The connections are spread
    /// over `threads` websocketpp clients, each run by its own thread, so that
    /// the load generator is not what is measured.
    struct Load
    {
        struct Conn
        {
            websocketpp::connection_hdl hdl;
            int sent = 0;
            int received = 0;
            Clock::time_point sentAt;
            bool open = false;
            std::vector<double> rtts; // touched only by the connection's own thread
        };

        struct Shard
        {
            Client client;
            std::vector<int> conns; // indices into Load::conns
            std::thread thread;
        };

        Load(bool login, int threads) : login_(login)
        {
            conns.resize(kClients);
            for (int t = 0; t < std::max(1, threads); ++t)
            {
                shards.emplace_back(new Shard);
                Client& client = shards.back()->client;
                client.clear_access_channels(websocketpp::log::alevel::all);
                client.clear_error_channels(websocketpp::log::elevel::all);
                client.init_asio();
                client.start_perpetual();
            }
            for (int i = 0; i < kClients; ++i)
            {
                shards[size_t(i) % shards.size()]->conns.push_back(i);
                conns[size_t(i)].rtts.reserve(kMessages);
            }
        }

        void Run()
        {
            for (auto& shard : shards)
            {
                Shard* s = shard.get();
                s->thread = std::thread([s]() { s->client.run(); });
            }
        }

        void Connect(const std::string& uri)
        {
            for (auto& shard : shards)
            {
                Client& client = shard->client;
                for (int i : shard->conns)
                {
                    websocketpp::lib::error_code ec;
                    auto con = client.get_connection(uri, ec);
                    con->set_open_handler([this, &client, i](websocketpp::connection_hdl h) {
                        conns[size_t(i)].open = true;
                        if (login_)
                            client.send(h, Login(i), websocketpp::frame::opcode::binary);
                        opened++;
                    });
                    con->set_message_handler([this, &client, i](websocketpp::connection_hdl h, Client::message_ptr msg) {
                        Conn& c = conns[size_t(i)];
                        if (msg->get_payload().size() != kBody + 2)
                            return; // the host's own messages (login reply, scene)
                        if (!running)
                            return;
                        c.received++;
                        c.rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c.sentAt).count());
                        if (c.sent < kMessages)
                            SendNext(client, h, c);
                        else if (++finished == kClients)
                            done = true;
                    });
                    conns[size_t(i)].hdl = con->get_handle();
                    client.connect(con);
                }
            }
        }

        static void SendNext(Client& client, websocketpp::connection_hdl h, Conn& c)
        {
            c.sent++;
            c.sentAt = Clock::now();
            websocketpp::lib::error_code ec;
            client.send(h, Frame(900, std::string(kBody, 'x')), websocketpp::frame::opcode::binary, ec);
        }

        void StartRound()
        {
            running = true;
            for (auto& shard : shards)
            {
                Shard* s = shard.get();
                s->client.get_io_service().post([this, s]() {
                    for (int i : s->conns)
                        SendNext(s->client, conns[size_t(i)].hdl, conns[size_t(i)]);
                });
            }
        }

        void Stop()
        {
            for (auto& shard : shards)
            {
                Shard* s = shard.get();
                s->client.stop_perpetual();
                s->client.get_io_service().post([this, s]() {
                    for (int i : s->conns)
                    {
                        websocketpp::lib::error_code ec;
                        s->client.close(conns[size_t(i)].hdl, websocketpp::close::status::normal, "", ec);
                    }
                });
            }
        }

        void Join()
        {
            for (auto& shard : shards)
            {
                shard->client.stop();
                if (shard->thread.joinable())
                    shard->thread.join();
            }
        }

        int Lost() const
        {
            int lost = 0;
            for (const Conn& c : conns)
                lost += c.sent - c.received;
            return lost;
        }

        double P99() const
        {
            std::vector<double> v;
            v.reserve(size_t(kClients) * kMessages);
            for (const Conn& c : conns)
                v.insert(v.end(), c.rtts.begin(), c.rtts.end());
            if (v.empty())
                return 0;
            std::sort(v.begin(), v.end());
            return v[size_t(double(v.size() - 1) * 0.99)];
        }

        bool login_;
        std::vector<std::unique_ptr<Shard>> shards;
        std::vector<Conn> conns;
        std::atomic<int> opened{0};
        std::atomic<int> finished{0};
        std::atomic<bool> done{false};
        std::atomic<bool> running{false};
    };

    void ReportRun(benchmark::State& state, Load& load, double seconds)
    {
        const double msgs = double(kClients) * kMessages;
        state.counters["msgs_per_s"] = msgs / seconds;
        state.counters["p99_rtt_us"] = load.P99();
        state.counters["lost"] = load.Lost();
    }
}

static void BM_BareEchoServer(benchmark::State& state)
{
    typedef websocketpp::server<websocketpp::config::asio> Server;
    for (auto _ : state)
    {
        Server server;
        server.clear_access_channels(websocketpp::log::alevel::all);
        server.clear_error_channels(websocketpp::log::elevel::all);
        server.init_asio();
        server.set_message_handler([&server](websocketpp::connection_hdl h, Server::message_ptr msg) {
            std::string out = msg->get_payload();
            if (out.size() >= 2 && uchar(out[0]) == 900 % 256)
                out[0] = char(901 % 256);
            websocketpp::lib::error_code ec;
            server.send(h, out, websocketpp::frame::opcode::binary, ec);
        });
        server.listen(boost::asio::ip::tcp::v4(), 0);
        server.start_accept();
        boost::system::error_code bec;
        const unsigned short port = server.get_local_endpoint(bec).port();
        std::thread serverThread([&server]() { server.run(); });

        Load load(false, int(state.range(0)));
        load.Run();
        load.Connect("ws://127.0.0.1:" + std::to_string(port) + "/");
        while (load.opened < kClients)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = Clock::now();
        load.StartRound();
        while (!load.done)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        ReportRun(state, load, seconds);
        load.Stop();
        server.stop_listening();
        server.stop();
        serverThread.join();
        load.Join();
    }
}
BENCHMARK(BM_BareEchoServer)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

namespace
{
    /// What a benchmark of the host needs first: a user data folder of its
    /// own and the errors alone in the log.
    struct HostProcess
    {
        HostProcess()
        {
            qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8());
            SetEnabledLogChannels(LogChannel::Error);
        }
        QTemporaryDir userData;
    };

    /// A world server in this process: framework, host server, gateway.
    /// Prepare() once the modules have been initialised.
    struct World
    {
        World()
        {
            for (QByteArray& b : storage)
                argv.push_back(b.data());
            argv.push_back(nullptr);
            fw.reset(new Framework(int(argv.size()) - 1, argv.data()));
            gateway = new WebSocketGatewayModule();
            fw->RegisterModule(gateway);
        }

        DariziLogic::Server* Host() const { return fw->GetModule<DariziLogic::DariziLogicModule>()->GetServer(); }
        unsigned short WebPort() const { return gateway->GetServer()->ListeningPort(); }
        /// The ports as the main thread saw them once the world ran: what a
        /// driving thread connects to (it never reads the modules, which
        /// the main thread may be tearing down).
        unsigned short nativePort = 0, webPort = 0;

        /// Every connection comes from this machine: the caps per address
        /// are raised. The host answers message 900 with 901, the same body.
        void Prepare()
        {
            auto* host = Host();
            DariziLogic::ServerLimits limits = host->Limits();
            limits.maxUsersPerAddress = 256;
            host->SetLimits(limits);
            gateway->GetServer()->SetLoginLimits(limits.loginTimeMs, 256);
            QObject::connect(host, &DariziLogic::Server::MessageReceived,
                             [](UserConnection* source, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                                 if (id == 900)
                                     source->Send(901, data, n, true, true, 100, 0);
                             });
        }

        std::vector<QByteArray> storage{"bench", "--server", "--headless", "--port", "0"};
        std::vector<char*> argv;
        std::unique_ptr<Framework> fw;
        WebSocketGatewayModule* gateway = nullptr;
    };
}

static void BM_GatewayThroughHost(benchmark::State& state)
{
    const HostProcess process;
    for (auto _ : state)
    {
        World world;
        Framework& fw = *world.fw;
        WebSocketGatewayModule* gateway = world.gateway;
        fw.InitializeModules();
        world.Prepare();
        auto* host = world.Host();

        const long rssBefore = RssKiB();
        Load load(true, int(state.range(0)));
        load.Run();
        load.Connect("ws://127.0.0.1:" + std::to_string(gateway->GetServer()->ListeningPort()) + "/");
        while (host->AuthenticatedUsers().size() < size_t(kClients))
            fw.ProcessOneFrame();
        for (int i = 0; i < 50; ++i)
            fw.ProcessOneFrame();
        const long rssIdle = RssKiB();

        const auto t0 = Clock::now();
        load.StartRound();
        while (!load.done)
            fw.ProcessOneFrame();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        ReportRun(state, load, seconds);
        state.counters["idle_KiB_per_conn"] = double(rssIdle - rssBefore) / kClients;
        load.Stop();
        for (int i = 0; i < 50; ++i)
            fw.ProcessOneFrame();
        fw.UninitializeModules();
        load.Join();
    }
}
BENCHMARK(BM_GatewayThroughHost)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

namespace
{
    unsigned IdOf(const char* d, size_t n) { return n >= 2 ? unsigned(uchar(d[0])) | (unsigned(uchar(d[1])) << 8) : 0; }

    /// One user's client with its own thread; the times are taken on that
    /// thread, where the message goes out and where its answer comes in.
    class Peer
    {
    public:
        virtual ~Peer() = default;
        /// Sends `frame` (id and body) and waits for a message `answer`;
        /// microseconds from the send to the answer, -1 after 10 s.
        double RoundTrip(const std::string& frame, unsigned answer)
        {
            expected_ = answer;
            done_ = false;
            SendTimed(frame);
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (!done_ && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            expected_ = 0;
            return done_ ? std::chrono::duration<double, std::micro>(answeredAt_ - sentAt_).count() : -1;
        }

    protected:
        /// On the peer's thread: stamps sentAt_ and sends.
        virtual void SendTimed(const std::string& frame) = 0;
        /// On the peer's thread, for every message received.
        void Received(unsigned id)
        {
            if (id != 0 && id == expected_ && !done_)
            {
                answeredAt_ = Clock::now();
                done_ = true;
            }
        }
        Clock::time_point sentAt_;

    private:
        std::atomic<unsigned> expected_{0};
        std::atomic<bool> done_{false};
        Clock::time_point answeredAt_;
    };

    /// A native user: the host's ENet endpoint on a thread with its own
    /// event loop, as the client's is on its main thread.
    class NativePeer : public Peer
    {
    public:
        bool Open(unsigned short port)
        {
            thread_.body = [this, port]() {
                QObject context;
                DariziLogic::EnetEndpoint endpoint;
                endpoint.onConnected = [this](_ENetPeer*) { connected_ = true; };
                endpoint.onPacket = [this](_ENetPeer*, int, const u8* d, size_t n) {
                    Received(IdOf(reinterpret_cast<const char*>(d), n));
                };
                QString error;
                peer_ = endpoint.Connect("127.0.0.1", port, error);
                endpoint_ = &endpoint;
                context_ = &context;
                thread_.Loop();
                context_ = nullptr;
                endpoint_ = nullptr;
            };
            thread_.start();
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (!connected_ && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return connected_;
        }
        ~NativePeer() override
        {
            thread_.quit();
            thread_.wait();
        }

    protected:
        void SendTimed(const std::string& frame) override
        {
            const QByteArray bytes = QByteArray::fromStdString(frame);
            QMetaObject::invokeMethod(context_, [this, bytes]() {
                sentAt_ = Clock::now();
                endpoint_->SendRaw(peer_, bytes, 0, true);
                endpoint_->Flush();
            }, Qt::QueuedConnection);
        }

    private:
        struct Thread : QThread
        {
            std::function<void()> body;
            void Loop() { exec(); }
            void run() override { body(); }
        };
        Thread thread_;
        std::atomic<QObject*> context_{nullptr};
        DariziLogic::EnetEndpoint* endpoint_ = nullptr;
        _ENetPeer* peer_ = nullptr;
        std::atomic<bool> connected_{false};
    };

    /// A web user: a websocketpp client run by its own thread.
    class WebPeer : public Peer
    {
    public:
        bool Open(unsigned short port)
        {
            client_.clear_access_channels(websocketpp::log::alevel::all);
            client_.clear_error_channels(websocketpp::log::elevel::all);
            client_.init_asio();
            client_.start_perpetual();
            websocketpp::lib::error_code ec;
            auto con = client_.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
            if (ec)
                return false;
            con->set_open_handler([this](websocketpp::connection_hdl) { open_ = true; });
            con->set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr msg) {
                Received(IdOf(msg->get_payload().data(), msg->get_payload().size()));
            });
            hdl_ = con->get_handle();
            client_.connect(con);
            thread_ = std::thread([this]() { client_.run(); });
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (!open_ && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return open_;
        }
        ~WebPeer() override
        {
            client_.stop_perpetual();
            client_.get_io_service().post([this]() {
                websocketpp::lib::error_code ec;
                client_.close(hdl_, websocketpp::close::status::normal, "", ec);
            });
            client_.stop();
            if (thread_.joinable())
                thread_.join();
        }

    protected:
        void SendTimed(const std::string& frame) override
        {
            client_.get_io_service().post([this, frame]() {
                sentAt_ = Clock::now();
                websocketpp::lib::error_code ec;
                client_.send(hdl_, frame, websocketpp::frame::opcode::binary, ec);
            });
        }

    private:
        Client client_;
        websocketpp::connection_hdl hdl_;
        std::thread thread_;
        std::atomic<bool> open_{false};
    };

    /// Round trips that got no answer, over all the lists.
    double Failures(std::initializer_list<const std::vector<double>*> lists)
    {
        double n = 0;
        for (const std::vector<double>* v : lists)
            n += double(std::count(v->begin(), v->end(), -1.0));
        return n;
    }

    double Median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    double Quantile(std::vector<double> v, double q)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[size_t(double(v.size() - 1) * q)];
    }

    /// Runs the host's own frame loop (Framework::Go) on this thread with
    /// `drive` on another, given the running world; the loop ends when
    /// `drive` returns. `active`: a scene entity changes every 5 ms, so the
    /// loop never idles and replication runs every frame.
    void RunWithHostLoop(bool active, const std::function<void(World&)>& drive)
    {
        World world;
        std::thread driver;
        QTimer changes;
        int n = 0;
        EntityPtr entity;
        std::function<void()> start = [&]() {
            // Go() initialises the modules before its loop runs.
            if (!world.gateway->GetServer() || !world.fw->GetModule<DariziLogic::DariziLogicModule>() || !world.Host())
            {
                QTimer::singleShot(1, start);
                return;
            }
            world.Prepare();
            world.nativePort = world.Host()->Port();
            world.webPort = world.WebPort();
            // Answers every login as a world's script would, to native and
            // web users alike (natives also get the host's login reply).
            QObject::connect(world.Host(), &DariziLogic::Server::UserConnected,
                             [](u32, UserConnection* c, UserConnectedResponseData*) { c->Send(902, "hi", 2, true, true, 100, 0); });
            if (active)
            {
                ScenePtr scene = world.Host()->GetScene();
                entity = scene->CreateEntity(0, QStringList() << "EC_Name", AttributeChange::Default);
                QObject::connect(&changes, &QTimer::timeout, [&]() { entity->SetName(QString("moving %1").arg(++n)); });
                changes.start(5);
            }
            driver = std::thread([&]() {
                drive(world);
                QMetaObject::invokeMethod(world.fw.get(), [&]() { world.fw->Exit(); }, Qt::QueuedConnection);
            });
        };
        QTimer::singleShot(0, start);
        world.fw->Go();
        changes.stop();
        entity.reset();
        if (driver.joinable())
            driver.join();
    }

    /// Whether the host's loop idles now, asked on its own thread (which
    /// wakes its event loop, not its frames).
    bool HostIdles(World& world)
    {
        bool idle = false;
        QMetaObject::invokeMethod(world.fw.get(), [&]() { idle = world.fw->App()->IsIdle(); }, Qt::BlockingQueuedConnection);
        return idle;
    }

    /// Waits until the host idles again, then a random part of its idle
    /// frame period more, so that the users' messages meet every phase of
    /// its idle wait.
    void WaitForIdleHost(World& world, std::mt19937& random)
    {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!HostIdles(world) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int periodMs = int(1000.0 / DariziLogic::Server::IdleFps);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, periodMs)(random)));
    }

    const int kIdleSamples = 8;
    const int kActiveSamples = 200;
}

/// A login's answer and a round trip on an idle world server, native and
/// web users taking turns; each sample waits until the host idles again.
static void BM_IdleServerAnswers(benchmark::State& state)
{
    const HostProcess process;
    for (auto _ : state)
    {
        std::vector<double> nativeLogin, webLogin, nativeTrip, webTrip;
        int samples = 0, idle = 0;
        RunWithHostLoop(false, [&](World& world) {
            // A quicker idling than the production second, so that the
            // samples take less time; the idle frame rate is the host's.
            QMetaObject::invokeMethod(world.fw.get(), [&]() { world.fw->App()->SetIdleAfterMs(300); }, Qt::BlockingQueuedConnection);
            std::mt19937 random(7);
            const unsigned short native = world.nativePort, web = world.webPort;
            for (int i = 0; i < kIdleSamples; ++i)
            {
                NativePeer n;
                WebPeer w;
                if (!n.Open(native) || !w.Open(web))
                    return;
                WaitForIdleHost(world, random);
                idle += HostIdles(world);
                nativeLogin.push_back(n.RoundTrip(Login(i * 2), 902));
                WaitForIdleHost(world, random);
                idle += HostIdles(world);
                webLogin.push_back(w.RoundTrip(Login(i * 2 + 1), 902));
                WaitForIdleHost(world, random);
                idle += HostIdles(world);
                nativeTrip.push_back(n.RoundTrip(Frame(900, std::string(kBody, 'n')), 901));
                WaitForIdleHost(world, random);
                idle += HostIdles(world);
                webTrip.push_back(w.RoundTrip(Frame(900, std::string(kBody, 'w')), 901));
                samples += 4;
            }
        });
        state.SetIterationTime(1);
        state.counters["native_login_us"] = Median(nativeLogin);
        state.counters["web_login_us"] = Median(webLogin);
        state.counters["web_login_max_us"] = Quantile(webLogin, 1.0);
        state.counters["login_web_per_native"] = Median(webLogin) / std::max(1.0, Median(nativeLogin));
        state.counters["native_rtt_us"] = Median(nativeTrip);
        state.counters["web_rtt_us"] = Median(webTrip);
        state.counters["web_rtt_max_us"] = Quantile(webTrip, 1.0);
        state.counters["idle_samples"] = idle;
        state.counters["samples"] = samples;
        state.counters["failed"] = Failures({&nativeLogin, &webLogin, &nativeTrip, &webTrip});
    }
}
BENCHMARK(BM_IdleServerAnswers)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

/// Round trips on a world server whose scene changes all the time (its
/// loop runs every frame), a native and a web user taking turns.
static void BM_ActiveServerRoundTrips(benchmark::State& state)
{
    const HostProcess process;
    for (auto _ : state)
    {
        std::vector<double> nativeTrip, webTrip;
        RunWithHostLoop(true, [&](World& world) {
            NativePeer n;
            WebPeer w;
            if (!n.Open(world.nativePort) || !w.Open(world.webPort))
                return;
            if (n.RoundTrip(Login(0), 902) < 0 || w.RoundTrip(Login(1), 902) < 0)
                return;
            std::mt19937 random(11);
            for (int i = 0; i < kActiveSamples; ++i)
            {
                // At a random point of the frame.
                std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 17000)(random)));
                nativeTrip.push_back(n.RoundTrip(Frame(900, std::string(kBody, 'n')), 901));
                std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 17000)(random)));
                webTrip.push_back(w.RoundTrip(Frame(900, std::string(kBody, 'w')), 901));
            }
        });
        state.SetIterationTime(1);
        state.counters["native_rtt_us"] = Median(nativeTrip);
        state.counters["web_rtt_us"] = Median(webTrip);
        state.counters["native_p99_us"] = Quantile(nativeTrip, 0.99);
        state.counters["web_p99_us"] = Quantile(webTrip, 0.99);
        state.counters["web_minus_native_us"] = Median(webTrip) - Median(nativeTrip);
        state.counters["samples"] = double(nativeTrip.size() + webTrip.size());
        state.counters["failed"] = Failures({&nativeTrip, &webTrip});
    }
}
BENCHMARK(BM_ActiveServerRoundTrips)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

/// BM_GatewayThroughHost with the host running its own frame loop, as a
/// world server does (frames at the full rate while anything happens),
/// instead of frames one after another.
static void BM_GatewayThroughHostLoop(benchmark::State& state)
{
    const HostProcess process;
    for (auto _ : state)
    {
        double seconds = 0;
        std::unique_ptr<Load> load;
        RunWithHostLoop(false, [&](World& world) {
            load.reset(new Load(true, int(state.range(0))));
            load->Run();
            load->Connect("ws://127.0.0.1:" + std::to_string(world.webPort) + "/");
            auto users = [&]() {
                size_t n = 0;
                QMetaObject::invokeMethod(world.fw.get(), [&]() { n = world.Host()->AuthenticatedUsers().size(); }, Qt::BlockingQueuedConnection);
                return n;
            };
            const auto until = Clock::now() + std::chrono::seconds(60);
            while (users() < size_t(kClients) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto t0 = Clock::now();
            load->StartRound();
            while (!load->done && Clock::now() < t0 + std::chrono::seconds(120))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            load->Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        state.SetIterationTime(seconds);
        ReportRun(state, *load, seconds);
        load->Join();
    }
}
BENCHMARK(BM_GatewayThroughHostLoop)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
