// Web clients through the gateway: 200 clients on loopback each make 1,000
// round trips of a 64-byte message with the host answering each one, beside a
// bare websocketpp echo server measured in the same run.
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
#include <mutex>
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
    /// after another; records every round trip.
    struct Load
    {
        struct Conn
        {
            websocketpp::connection_hdl hdl;
            int sent = 0;
            int received = 0;
            Clock::time_point sentAt;
            bool open = false;
        };

        Load(bool login) : login_(login)
        {
            client.clear_access_channels(websocketpp::log::alevel::all);
            client.clear_error_channels(websocketpp::log::elevel::all);
            client.init_asio();
            client.start_perpetual();
            conns.resize(kClients);
            rtts.reserve(size_t(kClients) * kMessages);
        }

        void Connect(const std::string& uri)
        {
            for (int i = 0; i < kClients; ++i)
            {
                websocketpp::lib::error_code ec;
                auto con = client.get_connection(uri, ec);
                con->set_open_handler([this, i](websocketpp::connection_hdl h) {
                    conns[i].open = true;
                    if (login_)
                        client.send(h, Login(i), websocketpp::frame::opcode::binary);
                    opened++;
                });
                con->set_message_handler([this, i](websocketpp::connection_hdl h, Client::message_ptr msg) {
                    Conn& c = conns[i];
                    if (msg->get_payload().size() != kBody + 2)
                        return; // the host's own messages (login reply, scene)
                    if (!running)
                        return;
                    c.received++;
                    {
                        std::lock_guard<std::mutex> lock(m);
                        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c.sentAt).count());
                    }
                    if (c.sent < kMessages)
                        SendNext(h, c);
                    else if (++finished == kClients)
                        done = true;
                });
                conns[i].hdl = con->get_handle();
                client.connect(con);
            }
        }

        void SendNext(websocketpp::connection_hdl h, Conn& c)
        {
            c.sent++;
            c.sentAt = Clock::now();
            websocketpp::lib::error_code ec;
            client.send(h, Frame(900, std::string(kBody, 'x')), websocketpp::frame::opcode::binary, ec);
        }

        void StartRound()
        {
            running = true;
            client.get_io_service().post([this]() {
                for (Conn& c : conns)
                    SendNext(c.hdl, c);
            });
        }

        void Stop()
        {
            client.stop_perpetual();
            client.get_io_service().post([this]() {
                for (Conn& c : conns)
                {
                    websocketpp::lib::error_code ec;
                    client.close(c.hdl, websocketpp::close::status::normal, "", ec);
                }
            });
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
            std::vector<double> v = rtts;
            if (v.empty())
                return 0;
            std::sort(v.begin(), v.end());
            return v[size_t(double(v.size() - 1) * 0.99)];
        }

        bool login_;
        Client client;
        std::vector<Conn> conns;
        std::mutex m;
        std::vector<double> rtts;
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

        Load load(false);
        std::thread clientThread([&load]() { load.client.run(); });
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
        load.client.stop();
        clientThread.join();
    }
}
BENCHMARK(BM_BareEchoServer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
        QObject::connect(host, &DariziLogic::Server::MessageReceived,
                         [](UserConnection* source, kNet::packet_id_t, kNet::message_id_t id, const char* data, size_t n) {
                             if (id == 900)
                                 source->Send(901, data, n, true, true, 100, 0);
                         });

        const long rssBefore = RssKiB();
        Load load(true);
        std::thread clientThread([&load]() { load.client.run(); });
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
        load.client.stop();
        clientThread.join();
    }
}
BENCHMARK(BM_GatewayThroughHost)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
