// Initial replication of a 10,000-entity scene (3 components each) from a
// world server to 1 and to 50 clients at once, over ENet on 127.0.0.1.
// Reported: wall time until every client holds the whole scene, the time of
// the server's replication pass, and the server's memory per client (heap
// growth over the pass that queues the scene for the clients, divided by the
// number of clients and entities). The transport variant replaces the
// clients by receivers that only count entities, so the time is the server's
// and the network's share without 50 scene copies being built in this process.
#include "Client.h"
#include "EnetEndpoint.h"
#include "KnetConnection.h"
#include "SceneSyncState.h"
#include "NetMessageIds.h"
#include "WireFormat.h"
#include "EC_DynamicComponent.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Scene.h"
#include "Server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <malloc.h>

#include <memory>
#include <vector>

using namespace DariziLogic;

namespace
{
    const int kEntities = 10000;
    Framework* gFramework = nullptr;

    ScenePtr MakeServerScene()
    {
        // Runs after main has set gFramework, because the scene is built with it.
        ScenePtr s(new Scene("DariziServer", gFramework, false, true));
        for (int i = 0; i < kEntities; ++i)
        {
            EntityPtr e = s->CreateEntity(0, QStringList() << "EC_Name" << "EC_Placeable", AttributeChange::Disconnected);
            e->SetName(QString("Entity%1").arg(i), AttributeChange::Disconnected);
            // The call returns the general component pointer; the cast is needed to reach
            // CreateAttribute.
            auto dyn = boost::dynamic_pointer_cast<EC_DynamicComponent>(
                e->GetOrCreateComponent("EC_DynamicComponent", "Data", AttributeChange::Disconnected));
            dyn->CreateAttribute("string", "label", AttributeChange::Disconnected)->FromString(QString("item %1").arg(i), AttributeChange::Disconnected);
            // Label and weight follow the index, so entity 3 holds "item 3" and 1.5, and the last
            // one "item 9999" and 4999.5.
            dyn->CreateAttribute("real", "weight", AttributeChange::Disconnected)->FromString(QString::number(i * 0.5), AttributeChange::Disconnected);
        }
        return s;
    }

    size_t HeapInUse()
    {
        const struct mallinfo2 mi = mallinfo2();
        // uordblks covers blocks handed out from malloc's arenas, hblkhd the large blocks that
        // malloc maps on their own. Without the second term, big send buffers could be missing
        // from the figure. Both cover the whole process, clients included.
        return mi.uordblks + mi.hblkhd;
    }

    void BM_InitialReplication(benchmark::State& state)
    {
        const int numClients = int(state.range(0));
        // Built on the first call and kept, so the runs with 1 and with 50 clients replicate the
        // same scene and its construction is in no measured time.
        static ScenePtr serverScene = MakeServerScene();
        for (auto _ : state)
        {
            // A new server for each pass, so its users start without any of the scene.
            Server server(gFramework);
            server.SetScene(serverScene);
            // Must be off before the logins: the event loop turns while they complete, and an
            // automatic pass then would send the scene before the clocks start.
            server.SetAutomaticReplication(false);
            server.SetPeerTimeout(60000);
            // Every client comes from this machine.
            ServerLimits limits = server.Limits();
            // Raises the limit but never lowers it: for 50 clients a limit of 8 would become 50,
            // and one of 100 would stay.
            limits.maxUsersPerAddress = std::max(limits.maxUsersPerAddress, numClients);
            server.SetLimits(limits);
            if (!server.Start(0))
            {
                state.SkipWithError("server did not start");
                return;
            }
            // Declared before the clients, so on leaving the block the clients are destroyed
            // first, while this vector still holds their scenes.
            std::vector<ScenePtr> scenes;
            std::vector<std::unique_ptr<Client>> clients;
            for (int i = 0; i < numClients; ++i)
            {
                // One scene per client, so that arrival can be checked for each of them by its
                // entity count.
                scenes.emplace_back(new Scene("DariziServer", gFramework, false, false));
                clients.emplace_back(new Client(gFramework));
                clients.back()->SetScene(scenes.back());
                clients.back()->SetLoginTimeout(30000);
                clients.back()->SetPeerTimeout(60000);
            }
            // Log everyone in first; the scene goes out in one pass for all.
            for (int i = 0; i < numClients; ++i)
                clients[size_t(i)]->Login("127.0.0.1", server.Port(), QString("bench%1").arg(i), "", "udp");
            QElapsedTimer wait;
            wait.start();
            // Both ends are asked, since a client may see itself connected at another moment than
            // the server lists its user. The pass below should find all users in the server's
            // list.
            auto allIn = [&]() {
                for (auto& c : clients)
                    if (!c->IsConnected())
                        return false;
                return int(server.AuthenticatedUsers().size()) == numClients;
            };
            // processEvents handles what is pending for up to 5 ms and returns at once when there
            // is nothing, so this polls. Running out of the 30 seconds is not reported here; a
            // client that never gets in shows up in the scene check below.
            while (!allIn() && wait.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The users were queued at login; the first pass sends the scene.
            QElapsedTimer total;
            total.start();
            // The heap is read outside the span of the pass clock but inside that of total.
            const size_t heapBefore = HeapInUse();
            QElapsedTimer pass;
            pass.start();
            server.SendReplication();
            const double passMs = pass.nsecsElapsed() / 1e6;
            // The event loop is not turned here between the two readings, so the growth is taken
            // before the wait below lets the clients build their copies.
            const size_t heapAfter = HeapInUse();
            auto allHaveScene = [&]() {
                for (auto& s : scenes)
                    if (s->NumEntities() < kEntities)
                        return false;
                return true;
            };
            // Switched on only after the manual pass has been measured, so that whatever is left
            // can follow while the loop below turns the event loop.
            server.SetAutomaticReplication(true);
            // The limit of 300 seconds counts from before the pass, as total is already running.
            while (!allHaveScene() && total.elapsed() < 300000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Taken before the scenes are checked again. SkipWithError does not leave the
            // function, so after a timeout the logout and Stop below still run.
            const double seconds = total.nsecsElapsed() / 1e9;
            if (!allHaveScene())
                state.SkipWithError("clients did not get the whole scene");
            state.SetIterationTime(seconds);
            state.counters["server_pass_ms"] = passMs;
            // The sizes are unsigned, so a heap that shrank would wrap to a huge number; it counts
            // as 0 instead. A growth of 100,000,000 bytes for 50 clients gives 2,000,000 bytes per
            // client, reported as 1953.125 KiB, and 200 bytes per entity.
            const double perClient = heapAfter > heapBefore ? double(heapAfter - heapBefore) / numClients : 0.0;
            state.counters["server_KiB_per_client"] = perClient / 1024.0;
            state.counters["server_B_per_entity_per_client"] = perClient / kEntities;
            for (auto& c : clients)
                c->Logout();
            server.Stop();
        }
    }
    /// A receiver that logs in by hand and only counts the entities of the
    /// 110 messages it gets: the server's and the transport's share alone.
    struct CountingReceiver
    {
        EnetEndpoint endpoint;
        _ENetPeer* peer = nullptr;
        bool connected = false;
        bool loggedIn = false;
        // Sum over all messages so far, not the count of the last one.
        int entities = 0;
        // Only starts the connection; login and counting happen in the two handlers as events are
        // processed. The handlers capture this, so a receiver must stay at its address once
        // Connect has been called. Returns false when no peer was obtained.
        bool Connect(unsigned short port)
        {
            QString error;
            peer = endpoint.Connect("127.0.0.1", port, error);
            endpoint.onConnected = [this](_ENetPeer*) {
                connected = true;
                WireWriter w;
                w.AddString("{\"username\":\"counter\"}");
                endpoint.Send(peer, Msg::Login, w.Bytes().constData(), size_t(w.Size()), true, true);
            };
            endpoint.onPacket = [this](_ENetPeer*, int, const u8* d, size_t n) {
                if (n < 2)
                    return;
                // The message id is the first two bytes, low byte first: 0x6E 0x00 gives 110 and
                // 0x2C 0x01 gives 300. Shorter packets were dropped above, so both bytes exist.
                const u32 id = u32(d[0]) | (u32(d[1]) << 8);
                if (id == Msg::LoginReply)
                    loggedIn = true;
                else if (id == Msg::CreateEntities)
                {
                    WireReader r(reinterpret_cast<const char*>(d + 2), n - 2);
                    // Only the leading number of the payload is read, as the count of entities,
                    // and the rest is left undecoded to keep the receiver cheap. Adding up lets
                    // the scene arrive in several messages.
                    entities += int(r.ReadVLE());
                }
            };
            return peer != nullptr;
        }
    };

    void BM_InitialReplicationTransport(benchmark::State& state)
    {
        const int numClients = int(state.range(0));
        // A scene of its own, separate from the one in BM_InitialReplication but built the same
        // way.
        static ScenePtr serverScene = MakeServerScene();
        for (auto _ : state)
        {
            Server server(gFramework);
            server.SetScene(serverScene);
            server.SetAutomaticReplication(false);
            server.SetPeerTimeout(60000);
            // Every receiver comes from this machine.
            ServerLimits limits = server.Limits();
            limits.maxUsersPerAddress = std::max(limits.maxUsersPerAddress, numClients);
            server.SetLimits(limits);
            server.Start(0);
            std::vector<std::unique_ptr<CountingReceiver>> receivers;
            for (int i = 0; i < numClients; ++i)
            {
                // Held by pointer because the handlers keep the receiver's address, which has to
                // survive the growth of the vector.
                receivers.emplace_back(new CountingReceiver);
                receivers.back()->Connect(server.Port());
            }
            QElapsedTimer wait;
            wait.start();
            while (int(server.AuthenticatedUsers().size()) < numClients && wait.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (int(server.AuthenticatedUsers().size()) < numClients)
            {
                static std::string why;
                // Comparing connected with logged in tells connections that never came up from
                // logins that did not complete.
                int connected = 0;
                for (auto& r : receivers)
                    connected += r->connected ? 1 : 0;
                why = "only " + std::to_string(server.AuthenticatedUsers().size()) + " receivers logged in, " +
                      std::to_string(connected) + " connected";
                state.SkipWithError(why.c_str());
                return;
            }
            QElapsedTimer total;
            total.start();
            server.SendReplication();
            server.SetAutomaticReplication(true);
            auto done = [&]() {
                for (auto& r : receivers)
                    if (r->entities < kEntities)
                        return false;
                return true;
            };
            // The event loop carries both sides: the server's further sending and the receivers'
            // counting.
            while (!done() && total.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!done())
            {
                int shortOnes = 0;
                for (auto& r : receivers)
                    if (r->entities < kEntities)
                    {
                        ++shortOnes;
                        fprintf(stderr, "receiver short: %d entities, logged in %d, local port %u\n", r->entities, int(r->loggedIn), unsigned(r->endpoint.LocalPort()));
                    }
                // The server's view of the same failure: users whose sync state holds fewer
                // entities than the scene. A short receiver without a matching line here means the
                // server already counts the scene as known to it. The remote end point printed
                // here can be matched with the local port printed above.
                for (const UserConnectionPtr& u : server.AuthenticatedUsers())
                    if (auto* k = dynamic_cast<KnetUserConnection*>(u.get()))
                        if (u->SyncState()->NumEntities() < kEntities)
                            fprintf(stderr, "user %u at %s knows %d\n", u->ConnectionId(), qPrintable(k->Connection()->RemoteEndPoint()), u->SyncState()->NumEntities());
                static std::string why;
                why = "receivers without the whole scene: " + std::to_string(shortOnes) + " after " +
                      std::to_string(total.elapsed()) + " ms";
                state.SkipWithError(why.c_str());
            }
            state.SetIterationTime(total.nsecsElapsed() / 1e9);
            receivers.clear();
            server.Stop();
        }
    }
    // Arg is the number of clients. With manual time the result is what SetIterationTime was
    // given, so setup and logins stay out of it, and each case makes a single pass.
    BENCHMARK(BM_InitialReplicationTransport)->Arg(1)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

    BENCHMARK(BM_InitialReplication)->Arg(1)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    static char a0[] = "bench_replication";
    static char a1[] = "--headless";
    // The framework gets its own arguments, so the benchmark flags in argv go to
    // benchmark::Initialize alone. The count passed with them is 2, without the closing null.
    static char* fwArgv[] = {a0, a1, nullptr};
    SetEnabledLogChannels(LogChannel::Error | LogChannel::Warning);
    Framework framework(2, fwArgv);
    gFramework = &framework;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
