// The move within a scene through a real world server (server.json, with
// the avatar stand-in) and two clients of this process on loopback: the
// sender's own avatar moves and the other client sees it; another user's
// avatar, an unknown id, an entity without a placeable and a teleport to
// another world are refused, each with one warning. The scene is
// data/teleports.txml.
#include "ComponentsTestSupport.h"

#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_OrvaniteTeleport.h"
#include "EntityAction.h"
#include "HostProcess.h"
#include "TestSupport.h"

#include <cmath>

class TestTeleportNet : public QObject
{
    Q_OBJECT
    std::unique_ptr<ComponentsFixture> f_;
    HostProcess server_;
    QString port_;
    /// The second user: a client of its own with a scene without a view.
    std::unique_ptr<DariziLogic::Client> other_;
    ScenePtr otherScene_;

    DariziLogic::Client* Client() const
    {
        return f_->Fw()->GetModule<DariziLogic::DariziLogicModule>()->GetClient();
    }
    static QString AvatarOf(const DariziLogic::Client* c) { return QString("Avatar%1").arg(c->ConnectionId()); }
    static float3 PosIn(const ScenePtr& scene, const QString& name)
    {
        EntityPtr e = scene ? scene->EntityByName(name) : EntityPtr();
        auto p = e ? e->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        return p ? p->transform.Get().pos : float3(-999, -999, -999);
    }
    bool Until(const std::function<bool()>& done) { return PumpFramesUntil(f_->Fw(), done, 20000); }
    int Warnings(const QString& part)
    {
        server_.WaitFor("$^", 100);  // reads what the server has written so far
        return server_.output.count(part);
    }
    /// What the other user's client asks the server to do.
    void OtherExec(const QString& entity, const QString& target, const QString& pos)
    {
        otherScene_->EntityByName(entity)->Exec(EntityAction::Server, EC_OrvaniteTeleport::ActionName, target, pos,
                                                "0:0:0");
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<u32>("u32");
        const QString scene = qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/teleports.txml";
        server_.Start({"--config", "server.json", "--server", "--headless", "--port", "0", "--file", scene});
        port_ = server_.WaitFor("Server started on UDP port (\\d+)", 20000);
        QVERIFY2(!port_.isEmpty(), qPrintable(server_.output));
        f_.reset(new ComponentsFixture);
    }
    void cleanupTestCase()
    {
        if (other_ && other_->IsConnected())
            other_->Logout();
        other_.reset();
        otherScene_.reset();
        if (f_ && Client()->IsConnected())
            Client()->Logout();
        f_.reset();
        server_.Stop();
    }

    void serverMovesOnlyTheSendersAvatar()
    {
        Client()->Login("127.0.0.1", quint16(port_.toUInt()), "alice", QString(), "udp");
        otherScene_.reset(new Scene("DariziServer", f_->Fw(), false, false));
        other_.reset(new DariziLogic::Client(f_->Fw()));
        other_->SetScene(otherScene_);
        other_->Login("127.0.0.1", quint16(port_.toUInt()), "bob", QString(), "udp");
        QVERIFY2(Until([this]() {
                     ScenePtr s = Client()->GetScene();
                     return Client()->IsConnected() && other_->IsConnected() && s && s->EntityByName("Pad") &&
                            s->EntityByName(AvatarOf(Client())) && s->EntityByName(AvatarOf(other_.get())) &&
                            otherScene_->EntityByName(AvatarOf(Client())) && otherScene_->EntityByName("Sign");
                 }),
                 qPrintable(server_.output));
        ScenePtr scene = Client()->GetScene();
        const QString alice = AvatarOf(Client()), bob = AvatarOf(other_.get());
        const float3 bobStart = PosIn(otherScene_, bob);

        // This client's view hangs under its avatar, as the client core's does.
        EntityPtr camera = scene->CreateLocalEntity(QStringList() << "EC_Placeable" << "EC_Camera");
        camera->Component<EC_Placeable>()->parentRef.Set(EntityReference(alice));
        camera->Component<EC_Camera>()->SetActive();
        auto pad = scene->EntityByName("Pad")->Component<EC_OrvaniteTeleport>();
        QVERIFY(pad);
        QCOMPARE(pad->TargetEntity(), scene->EntityByName(alice).get());
        pad->TeleportNow();
        QVERIFY2(Until([&]() { return PosIn(otherScene_, alice) == float3(10, 0, -5); }), qPrintable(server_.output));
        QVERIFY(Until([&]() { return PosIn(scene, alice) == float3(10, 0, -5); }));
        QCOMPARE(scene->EntityByName(alice)->Component<EC_Placeable>()->transform.Get().rot, float3(0, 90, 0));

        // The other user aims at alice, at nothing, at an entity without a
        // placeable, and moves itself through the teleport to another world.
        const QString refused = "EC_OrvaniteTeleport: refused the teleport";
        OtherExec("Pad", QString::number(scene->EntityByName(alice)->Id()), "50:0:0");
        OtherExec("Pad", "999999", "50:0:0");
        OtherExec("Pad", "3", "50:0:0");
        OtherExec("Gate", QString::number(otherScene_->EntityByName(bob)->Id()), "50:0:0");
        // Its own avatar past the largest coordinate, and to no number at
        // all: refused, it stays.
        OtherExec("Pad", QString::number(otherScene_->EntityByName(bob)->Id()), "3e38:0:0");
        OtherExec("Pad", QString::number(otherScene_->EntityByName(bob)->Id()), "nan:0:0");
        // Its own avatar, with a malformed position: x kept, y and z set.
        OtherExec("Pad", QString::number(otherScene_->EntityByName(bob)->Id()), "a:2:3");
        QVERIFY2(Until([&]() { return PosIn(scene, bob) == float3(bobStart.x, 2, 3); }), qPrintable(server_.output));
        QCOMPARE(PosIn(scene, alice), float3(10, 0, -5));
        QCOMPARE(PosIn(otherScene_, alice), float3(10, 0, -5));
        QVERIFY(std::isfinite(PosIn(otherScene_, bob).x));
        // Five lines a period about one user, then a count.
        QTRY_COMPARE(Warnings(refused), 5);
        QCOMPARE(Warnings("is not its own avatar"), 2);  // alice's, and the sign
        QCOMPARE(Warnings("entity 3 is not its own avatar"), 1);
        QCOMPARE(Warnings("no entity 999999"), 1);
        QCOMPARE(Warnings("leads to another world"), 1);
    }
};

QTEST_MAIN(TestTeleportNet)
#include "TestTeleportNet.moc"
