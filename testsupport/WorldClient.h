// A host client of the test's own framework joined to a world server on
// loopback, in a scene of its own: for tests that play several users of one
// world in one process. With the world server process they join.
#pragma once

#include "HostProcess.h"
#include "TestSupport.h"

#include "Client.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QFile>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>

struct TestWorldClient
{
    ScenePtr scene;
    std::unique_ptr<DariziLogic::Client> client;

    /// The avatar the stand-in made for the user of `of`, as this client sees it.
    EntityPtr AvatarOf(const TestWorldClient& of) const
    {
        return scene->EntityByName(QString("Avatar%1").arg(of.client->ConnectionId()));
    }
};

/// Starts the login of user `name` (also the scene's name) at 127.0.0.1:port.
inline TestWorldClient JoinTestWorld(Framework* framework, const QString& name, const QString& port)
{
    TestWorldClient w;
    w.scene = framework->Scene()->CreateScene(name, true, false);
    w.client.reset(new DariziLogic::Client(framework));
    w.client->SetScene(w.scene);
    w.client->Login("127.0.0.1", quint16(port.toUInt()), name, QString(), "udp");
    return w;
}

/// A world server process (build/bin/Darizi with server.json) serving the
/// scene text, written to "scene.txml" in dir, with extra arguments; its UDP
/// port, or empty when it did not start (its output says why). Unless the
/// arguments name a stand-in configuration, every user is Elevated (may
/// build), as in the local world of ./run.sh.
inline QString StartTestWorldServer(HostProcess& server, const QTemporaryDir& dir, const QByteArray& scene,
                                    const QStringList& extra = QStringList())
{
    QFile file(dir.filePath("scene.txml"));
    if (!file.open(QIODevice::WriteOnly) || file.write(scene) != scene.size())
        return QString();
    file.close();
    QStringList levels;
    if (!extra.contains("--worldServerConfig"))
    {
        QFile config(dir.filePath("worldserver-elevated.json"));
        const QByteArray everyoneBuilds = "{\"defaultLevel\": \"Elevated\"}";
        if (!config.open(QIODevice::WriteOnly) || config.write(everyoneBuilds) != everyoneBuilds.size())
            return QString();
        levels << "--worldServerConfig" << config.fileName();
    }
    server.Start(QStringList{"--config", "server.json", "--server", "--headless", "--port", "0", "--file",
                             file.fileName()} + levels + extra);
    return server.WaitFor("Server started on UDP port (\\d+)", 15000);
}

/// Logs the clients out, lets their goodbyes go, and removes the clients and
/// their scenes.
inline void LeaveTestWorld(Framework* framework, std::initializer_list<TestWorldClient*> clients)
{
    for (TestWorldClient* w : clients)
        w->client->Logout();
    PumpFrames(framework, 100);
    // The clients go now, while the framework they were made with is there.
    for (TestWorldClient* w : clients)
    {
        w->client.reset();
        framework->Scene()->RemoveScene(w->scene->Name());
    }
}
