// A stop's restore in a world: a world server process with the stand-in on
// 127.0.0.1 and two clients. The optimizer's rewrites and their restore are
// local to the client that runs it: neither the server nor the other client
// hears of them (a later replicated change is the marker that everything
// sent before it has arrived).
#include "HostProcess.h"
#include "TestSupport.h"
#include "TravikScenePackager.h"
#include "WorldClient.h"

#include "Client.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "Entity.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
const QString cBase = "http://optimizer-net.s3.amazonaws.com/w1/";

QString World()
{
    auto entity = [](int id, const QString& name, const QString& mesh, const QString& materials) {
        return QString(" <entity id=\"%1\" sync=\"1\">\n"
                       "  <component type=\"EC_Name\" sync=\"1\"><attribute value=\"%2\" name=\"Name\" "
                       "id=\"name\"/></component>\n"
                       "  <component type=\"EC_Mesh\" sync=\"1\"><attribute value=\"%3\" name=\"Mesh ref\" "
                       "id=\"meshRef\"/><attribute value=\"%4\" name=\"Mesh materials\" id=\"meshMaterial\"/>"
                       "</component>\n </entity>\n")
            .arg(id)
            .arg(name, mesh, materials);
    };
    return "<!DOCTYPE Scene>\n<scene>\n" + entity(1, "Chair", "models/chair.mesh", "a.material;b.material") +
           entity(2, "Table", "models/table.mesh", "t.material") + entity(3, "Marker", "", "") + "</scene>\n";
}
}  // namespace

class TestScenePackagerRestore : public QObject
{
    Q_OBJECT

    Framework* Fw() const { return Framework::instance; }

private slots:
    void restoreStaysLocal()
    {
        QTemporaryDir dir;
        HostProcess server;
        const QString port = StartTestWorldServer(server, dir, World().toUtf8());
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        TestWorldClient a = JoinTestWorld(Fw(), "alice", port);
        TestWorldClient b = JoinTestWorld(Fw(), "bob", port);
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            return a.client->IsConnected() && b.client->IsConnected() && a.scene->EntityByName("Marker") &&
                   b.scene->EntityByName("Marker") && a.scene->EntityByName("Table");
        }, 30000), qPrintable(server.output));

        // What bob hears of the chair and the table from now on.
        int heard = 0;
        connect(b.scene.get(), &Scene::AttributeChanged, this, [&](IComponent* c) {
            Entity* e = c ? c->ParentEntity() : nullptr;
            if (e && (e->Name() == "Chair" || e->Name() == "Table"))
                ++heard;
        });

        auto chair = a.scene->EntityByName("Chair")->Component<EC_Mesh>();
        auto table = a.scene->EntityByName("Table")->Component<EC_Mesh>();
        QVERIFY(chair && table);
        TravikScenePackager p(Fw(), nullptr, nullptr);
        p.running = true;
        p.scene = a.scene;
        p.state.baseUrl = cBase;
        // The run's rewrites: recorded with their old text, applied silently.
        const QString oldMaterials = cBase + "a.material;" + cBase + "b.material";
        p.state.changedAttributes << qMakePair(AttributeWeakPtr(chair, &chair->meshRef), cBase + "models/chair.mesh")
                                  << qMakePair(AttributeWeakPtr(chair, &chair->meshMaterial), oldMaterials)
                                  << qMakePair(AttributeWeakPtr(table, &table->meshRef), cBase + "models/table.mesh");
        chair->meshRef.FromString("w1-models-1.zip#1.mesh", AttributeChange::Disconnected);
        chair->meshMaterial.FromString("w1-models-1.zip#2.material;w1-models-1.zip#3.material",
                                       AttributeChange::Disconnected);
        table->meshRef.FromString("w1-models-1.zip#4.mesh", AttributeChange::Disconnected);
        // The table goes from alice's scene meanwhile (locally only).
        a.scene->RemoveEntity(a.scene->EntityByName("Table")->Id(), AttributeChange::LocalOnly);
        table.reset();

        QSignalSpy stopped(&p, &TravikScenePackager::Stopped);
        p.stopping = true;
        QVERIFY(p.CheckStopping());
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(chair->meshRef.Get().ref, QString("models/chair.mesh"));
        QCOMPARE(chair->meshMaterial.ToString(), oldMaterials);
        const QString log = p.Form()->log->toPlainText();
        QVERIFY(log.contains("RESTORING 3 ALREADY OPTIMIZED REFS"));
        QVERIFY(log.contains("Failed to restore changed attribute to " + cBase + "models/table.mesh"));

        // The marker: a replicated change after the restore reaches bob; by
        // then anything the rewrite or the restore had sent would have too.
        auto marker = a.scene->EntityByName("Marker")->Component<EC_Mesh>();
        marker->meshRef.Set(AssetReference("marker.mesh"), AttributeChange::Default);
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            auto m = b.scene->EntityByName("Marker")->Component<EC_Mesh>();
            return m && m->meshRef.Get().ref == "marker.mesh";
        }, 20000), qPrintable(server.output));
        QCOMPARE(heard, 0);
        auto bobsChair = b.scene->EntityByName("Chair")->Component<EC_Mesh>();
        QCOMPARE(bobsChair->meshRef.Get().ref, QString("models/chair.mesh"));
        QCOMPARE(bobsChair->meshMaterial.ToString(), QString("a.material;b.material"));
        QVERIFY(b.scene->EntityByName("Table"));

        // The server's scene is unchanged too: a client joining now sees it.
        TestWorldClient c = JoinTestWorld(Fw(), "carol", port);
        QVERIFY2(PumpFramesUntil(Fw(), [&]() {
            return c.client->IsConnected() && c.scene->EntityByName("Table") && c.scene->EntityByName("Chair");
        }, 30000), qPrintable(server.output));
        QCOMPARE(c.scene->EntityByName("Chair")->Component<EC_Mesh>()->meshRef.Get().ref, QString("models/chair.mesh"));
        QCOMPARE(c.scene->EntityByName("Table")->Component<EC_Mesh>()->meshRef.Get().ref, QString("models/table.mesh"));
        for (TestWorldClient* w : {&a, &b, &c})
            w->client->Logout();
        server.Stop();
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestScenePackagerRestore>(argc, argv);
}

#include "test_optimizer_network.moc"
