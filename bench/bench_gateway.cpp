// Web clients through the gateway: 200 clients on loopback each make 1,000
// round trips of a 64-byte message with the host answering each one, beside a
// bare websocketpp echo server measured in the same run. The argument is the
// number of client threads the 200 connections are spread over (1 is the
// load generator on one core).
#include "WebSocketGatewayModule.h"
#include "WebSocketServer.h"

#include "DariziLogicModule.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Server.h"

#include <benchmark/benchmark.h>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <websocketpp/server.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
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

static void BM_GatewayThroughHost(benchmark::State& state)
{
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8());
    SetEnabledLogChannels(LogChannel::Error);
    for (auto _ : state)
    {
        std::vector<QByteArray> storage{"bench", "--server", "--headless", "--port", "0"};
        std::vector<char*> argv;
        for (QByteArray& b : storage)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        Framework fw(int(argv.size()) - 1, argv.data());
        auto* gateway = new WebSocketGatewayModule();
        fw.RegisterModule(gateway);
        fw.InitializeModules();
        auto* host = fw.GetModule<DariziLogic::DariziLogicModule>()->GetServer();
        // Every connection comes from this machine.
        DariziLogic::ServerLimits limits = host->Limits();
        limits.maxUsersPerAddress = 256;
        host->SetLimits(limits);
        QObject::connect(host, &DariziLogic::Server::MessageReceived,
                         [](UserConnection* source, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                             if (id == 900)
                                 source->Send(901, data, n, true, true, 100, 0);
                         });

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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
