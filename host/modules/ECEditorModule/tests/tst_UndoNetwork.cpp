// The undo stack over the network: a real world server (Darizi --server
// --headless on 127.0.0.1) and two clients of this process, each with its
// own copy of the world. Every push, undo and redo on the first reaches the
// second, also after the server has given the entity its own id and after
// undo and redo have made the entity again.
#include "EntityIdChangeTracker.h"
#include "UndoCommands.h"
#include "UndoManager.h"

#include "Client.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "HostProcess.h"
#include "Scene.h"
#include "SceneTestSupport.h"

#include <QUndoStack>
#include <QtTest>

#include <memory>

using DariziLogic::Client;

class TestUndoNetwork : public QObject
{
    Q_OBJECT

    HostProcess server_;
    quint16 port_ = 0;
    std::unique_ptr<TestFramework> fw_;
    ScenePtr editing_, watching_;
    std::unique_ptr<Client> editor_, watcher_;

    /// The entity named name in the watching client's world, or null.
    EntityPtr Seen(const QString& name) const { return watching_->EntityByName(name); }
    /// Where the watching client sees the entity named name; "(none)" without one.
    QString SeenPosition(const QString& name) const
    {
        EntityPtr e = Seen(name);
        auto p = e ? e->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        return p ? p->transform.Get().pos.ToString() : QString("(none)");
    }
    static bool Provisional(entity_id_t id) { return id >= 0x40000000u; }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<u32>("u32");
        server_.Start({"--server", "--headless", "--port", "0"});
        const QString port = server_.WaitFor("Server started on UDP port (\\d+)", 30000);
        QVERIFY2(!port.isEmpty(), qPrintable(server_.output));
        port_ = quint16(port.toUInt());

        fw_.reset(new TestFramework);
        editing_ = ScenePtr(new Scene("DariziServer", fw_->get(), false, false));
        watching_ = ScenePtr(new Scene("DariziServer", fw_->get(), false, false));
        editor_.reset(new Client(fw_->get()));
        watcher_.reset(new Client(fw_->get()));
        editor_->SetScene(editing_);
        watcher_->SetScene(watching_);
        editor_->Login("127.0.0.1", port_, "editor", QString(), "udp");
        watcher_->Login("127.0.0.1", port_, "watcher", QString(), "udp");
        QVERIFY2(QTest::qWaitFor([this]() { return editor_->IsConnected() && watcher_->IsConnected(); }, 30000),
                 qPrintable(server_.output));
    }

    void cleanupTestCase()
    {
        for (Client* c : {editor_.get(), watcher_.get()})
            if (c && c->IsConnected())
                c->Logout();
        editor_.reset();
        watcher_.reset();
        editing_.reset();
        watching_.reset();
        fw_.reset();
        server_.Stop();
    }

    void pushUndoAndRedoReachTheOtherClient()
    {
        UndoManager undo(editing_.get(), nullptr);
        EntityIdChangeTracker* tracker = undo.Tracker();

        // A block as build mode makes one: the entity with its placeable as
        // one command. The client names it by a provisional id until the
        // server gives it its own (message 116).
        auto* add = new AddEntityCommand(editing_.get(), tracker, "Block", true, false);
        undo.Push(add);
        const entity_id_t firstId = add->EntityId();
        QVERIFY(Provisional(firstId));
        (new AddComponentCommand(editing_.get(), tracker, {firstId}, EC_Placeable::TypeIdStatic(), "", true, false, add))
            ->redo();
        QVERIFY2(QTest::qWaitFor([&]() { return Seen("Block") && Seen("Block")->Component<EC_Placeable>(); }, 20000),
                 qPrintable(server_.output));
        const entity_id_t serverId = Seen("Block")->Id();
        QVERIFY(!Provisional(serverId));
        QTRY_COMPARE_WITH_TIMEOUT(tracker->RetrieveId(firstId), serverId, 20000);
        QVERIFY(editing_->EntityById(serverId));

        // An edit under the server's id.
        Transform moved;
        moved.pos = float3(1.f, 2.f, 3.f);
        undo.Push(new EditAttributeCommand<Transform>(
            &editing_->EntityById(serverId)->Component<EC_Placeable>()->transform, moved));
        QTRY_COMPARE_WITH_TIMEOUT(SeenPosition("Block"), float3(1, 2, 3).ToString(), 20000);
        undo.Undo();
        QTRY_COMPARE_WITH_TIMEOUT(SeenPosition("Block"), float3::zero.ToString(), 20000);
        undo.Redo();
        QTRY_COMPARE_WITH_TIMEOUT(SeenPosition("Block"), float3(1, 2, 3).ToString(), 20000);

        // Both undone: the block goes from the other client's world too.
        undo.Undo();
        undo.Undo();
        QTRY_VERIFY_WITH_TIMEOUT(!Seen("Block"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!watching_->EntityById(serverId), 20000);

        // Both redone: made again under a new provisional id, then a new
        // server id; the edit finds it through the tracker and travels with it.
        undo.Redo();
        undo.Redo();
        QTRY_COMPARE_WITH_TIMEOUT(SeenPosition("Block"), float3(1, 2, 3).ToString(), 20000);
        const entity_id_t secondServerId = Seen("Block")->Id();
        QVERIFY(secondServerId != serverId && !Provisional(secondServerId));
        QTRY_COMPARE_WITH_TIMEOUT(tracker->RetrieveId(firstId), secondServerId, 20000);

        // Undo after the second id change still reaches it.
        undo.Undo();
        QTRY_COMPARE_WITH_TIMEOUT(SeenPosition("Block"), float3::zero.ToString(), 20000);
        undo.Redo();
        QTRY_COMPARE_WITH_TIMEOUT(SeenPosition("Block"), float3(1, 2, 3).ToString(), 20000);
    }

    void removalAndRestoreReachTheOtherClient()
    {
        UndoManager undo(editing_.get(), nullptr);
        EntityPtr e = editing_->CreateEntity(0, QStringList() << "EC_Name" << "EC_Placeable", AttributeChange::Default);
        e->SetName("Crate");
        e->Component<EC_Placeable>()->transform.Set(Transform(float3(4, 5, 6), float3::zero, float3(1, 1, 1)),
                                                    AttributeChange::Default);
        QTRY_COMPARE_WITH_TIMEOUT(SeenPosition("Crate"), float3(4, 5, 6).ToString(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!Provisional(e->Id()), 20000);

        undo.Push(new RemoveCommand(editing_.get(), undo.Tracker(), EntityWeakPtr(e)));
        e.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!Seen("Crate"), 20000);
        // Back with its name and values, under an id of the server's.
        undo.Undo();
        QTRY_COMPARE_WITH_TIMEOUT(SeenPosition("Crate"), float3(4, 5, 6).ToString(), 20000);
        undo.Redo();
        QTRY_VERIFY_WITH_TIMEOUT(!Seen("Crate"), 20000);
        QCOMPARE(undo.Count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUndoNetwork)
#include "tst_UndoNetwork.moc"
