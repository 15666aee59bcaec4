// A material loaded again reaches everything that shows it, in every client
// of a world: a world server on 127.0.0.1 (build/bin/Darizi) serves a
// ground (a box filling the view) and a water plane below the camera, both
// naming one material of the clients' local storage; two clients of the
// test's framework (Ogre's GL render system on the test's own Xvfb) join it,
// each in a scene of its own, and look through a camera of their own. The
// material's file changes and the material is requested again as a save or
// the world's reload notice requests it: both clients' ground and water show
// the new one. A live edit of the engine material (the material editor's
// preview) shows in both; asking again for the stored one (closing the
// editor without saving) puts it back, and a live edit of the reloaded
// material shows again.
#include "RenderTestSupport.h"

#include "HostProcess.h"
#include "TestSupport.h"
#include "WorldClient.h"

#include "AssetAPI.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OgreMaterialAsset.h"
#include "Scene.h"

#include <OgreMaterial.h>
#include <OgrePass.h>
#include <OgreTechnique.h>

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
    /// A material of one unlit colour (its emissive light).
    QByteArray Coloured(const char* rgb)
    {
        return QByteArray("material ground\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n"
                          "   emissive ") +
               rgb + " 1\n  }\n }\n}\n";
    }

    /// The served world: the ground box 20 units before the camera's place,
    /// the water plane one unit below it, one material for both.
    QByteArray World()
    {
        return "<scene>"
               "<entity id=\"1\">"
               "<component type=\"EC_Placeable\" sync=\"1\">"
               "<attribute value=\"0,0,-20,0,0,0,100,100,1\" name=\"Transform\" id=\"transform\"/></component>"
               "<component type=\"EC_Mesh\" sync=\"1\">"
               "<attribute value=\"box.mesh\" name=\"Mesh ref\" id=\"meshRef\"/>"
               "<attribute value=\"ground.material\" name=\"Mesh materials\" id=\"meshMaterial\"/>"
               "</component></entity>"
               "<entity id=\"2\">"
               "<component type=\"EC_WaterPlane\" sync=\"1\">"
               "<attribute value=\"10\" name=\"x-size\" id=\"xSize\"/>"
               "<attribute value=\"10\" name=\"y-size\" id=\"ySize\"/>"
               "<attribute value=\"0 -1 -3\" name=\"Position\" id=\"position\"/>"
               "<attribute value=\"ground.material\" name=\"Material ref\" id=\"materialRef\"/>"
               "</component></entity>"
               "</scene>";
    }
}

class TestMaterialReloadGL : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay gl_;
    QTemporaryDir files_;
    HostProcess server_;
    QString port_;
    Framework* fw_ = nullptr;

    struct Viewer
    {
        TestWorldClient world;
        boost::shared_ptr<EC_Camera> camera;
    };
    Viewer alice_, bob_;

    QString GroundRef() const { return fw_->Asset()->ResolveAssetRef(QString(), "ground.material"); }

    /// What a client sees: the ground in the middle, the water at the bottom.
    static QPair<QRgb, QRgb> Seen(Viewer& v)
    {
        v.camera->SetActive();
        const QImage image = v.camera->ToQImage(false);
        if (image.isNull())
            return {0, 0};
        return {image.pixel(image.width() / 2, image.height() / 2), image.pixel(image.width() / 2, image.height() - 4)};
    }
    static QString Name(QRgb c) { return QString::number(c & 0xffffff, 16); }

    /// Until both clients show the colour on the ground and the water.
    bool BothShow(int r, int g, int b, QString& seen)
    {
        return PumpFramesUntil(fw_, [&]() {
            seen.clear();
            bool all = true;
            for (Viewer* v : {&alice_, &bob_})
            {
                const QPair<QRgb, QRgb> c = Seen(*v);
                seen += QString("%1: ground %2, water %3; ").arg(v->world.scene->Name(), Name(c.first), Name(c.second));
                all = all && RenderTest::IsColour(c.first, r, g, b) && RenderTest::IsColour(c.second, r, g, b);
            }
            return all;
        }, 30000);
    }

    Ogre::Pass* LivePass()
    {
        auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(fw_->Asset()->FindAsset(GroundRef()));
        return material && material->ogreMaterial ? material->ogreMaterial->getTechnique(0)->getPass(0) : nullptr;
    }

    /// The material requested again from its storage, as the save's and the
    /// reload notice's handlers and the editor's discard request it.
    bool Reloaded()
    {
        QSignalSpy loaded(fw_->Asset()->FindAsset(GroundRef()).get(), SIGNAL(Loaded(AssetPtr)));
        const AssetTransferPtr t = fw_->Asset()->RequestAsset(GroundRef(), "OgreMaterial", true);
        return t && PumpFramesUntil(fw_, [&]() { return loaded.count() > 0; }, 20000);
    }

private slots:
    void initTestCase()
    {
        const QString why = gl_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        fw_ = gl_.framework->fw.get();
        fw_->InitializeModules();
        RenderTest::MakeBox(files_.filePath("box.mesh"));
        RenderTest::WriteFile(files_.filePath("ground.material"), Coloured("1 0 0"));
        QVERIFY(fw_->Asset()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));

        QTemporaryDir& dir = files_;
        QFile scene(dir.filePath("world.txml"));
        QVERIFY(scene.open(QIODevice::WriteOnly));
        scene.write(World());
        scene.close();
        server_.Start({"--server", "--headless", "--port", "0", "--file", scene.fileName()});
        port_ = server_.WaitFor("Server started on UDP port (\\d+)", 30000);
        QVERIFY2(!port_.isEmpty(), qPrintable(server_.output));

        for (Viewer* v : {&alice_, &bob_})
        {
            v->world = JoinTestWorld(fw_, v == &alice_ ? "alice" : "bob", port_);
            EntityPtr eye = v->world.scene->CreateLocalEntity(QStringList(), AttributeChange::LocalOnly);
            eye->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(), AttributeChange::LocalOnly);
            v->camera = eye->GetOrCreateComponent<EC_Camera>();
        }
        QVERIFY2(PumpFramesUntil(fw_, [&]() {
                     for (Viewer* v : {&alice_, &bob_})
                     {
                         EntityPtr ground = v->world.client->IsConnected() ? v->world.scene->GetEntity(1) : EntityPtr();
                         if (!ground || !ground->Component<EC_Mesh>() || !ground->Component<EC_Mesh>()->HasMesh() ||
                             !v->world.scene->GetEntity(2))
                             return false;
                     }
                     return true;
                 }, 30000),
                 qPrintable(server_.output));
    }

    void cleanupTestCase()
    {
        if (fw_)
            LeaveTestWorld(fw_, {&alice_.world, &bob_.world});
        alice_.camera.reset();
        bob_.camera.reset();
        server_.Stop();
        gl_.Stop();
    }

    // The file changes (a save from one client): both clients show the new material.
    void savedMaterialReachesBothClients()
    {
        QString seen;
        QVERIFY2(BothShow(255, 0, 0, seen), qPrintable(seen));
        RenderTest::WriteFile(files_.filePath("ground.material"), Coloured("0 0 1"));
        QVERIFY(Reloaded());
        QVERIFY2(BothShow(0, 0, 255, seen), qPrintable(seen));
    }

    // A live edit shows in both; the stored material requested again puts
    // it back; the reloaded material's live edits show again.
    void discardedEditGoesBack()
    {
        QString seen;
        QVERIFY(LivePass());
        LivePass()->setSelfIllumination(Ogre::ColourValue(0, 1, 0));
        QVERIFY2(BothShow(0, 255, 0, seen), qPrintable(seen));
        QVERIFY(Reloaded());
        QVERIFY2(BothShow(0, 0, 255, seen), qPrintable(seen));
        QVERIFY(LivePass());
        LivePass()->setSelfIllumination(Ogre::ColourValue(1, 1, 0));
        QVERIFY2(BothShow(255, 255, 0, seen), qPrintable(seen));
    }
};

QTEST_MAIN(TestMaterialReloadGL)
#include "TestMaterialReloadGL.moc"
