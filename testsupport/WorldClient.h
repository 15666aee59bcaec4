// A host client of the test's own framework joined to a world server on
// loopback, in a scene of its own: for tests that play several users of one
// world in one process.
#pragma once

#include "Client.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"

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
