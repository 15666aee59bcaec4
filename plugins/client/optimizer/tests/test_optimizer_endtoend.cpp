// A whole optimization run in a local world. The world's files (scene, a
// mesh, a material naming a texture, the texture) lie in a bucket of the
// local S3 server that anyone may read by plain URL; a world server process
// (the stand-in naming the bucket's storage, the scene file and the default
// storage) serves the same scene. The test's client runs the optimizer
// (widgets offscreen, Ogre's GL render system on the test's own Xvfb, the
// real 7za and crunch of the build): the backup lands under "backup/", the
// stamped zips are uploaded into the base folder, the replaced assets are
// forgotten and one replicated change per rewritten attribute reaches the
// server and a second client; a client joining afterwards loads the mesh,
// the material and the texture from the bundles. A failing run (the backup,
// the zips, the uploads, a refused batch, nothing to convert) replicates
// nothing and leaves the local scene as it was.
#include "HostProcess.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageCredentials.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "OrvaniteUser.h"
#include "Qs3TestSupport.h"
#include "RenderTestSupport.h"
#include "StorageS3TestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikScenePackager.h"
#include "WorldClient.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include "AssetAPI.h"
#include "Client.h"
#include "ConfigAPI.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Application.h"
#include "Entity.h"
#include "Framework.h"
#include "IAsset.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

namespace
{
/// The world's scene: a placed box with its material (by their URLs in the
/// bucket, as the storage places files), an empty entity, a generated
/// material whose parameters name a texture.
QByteArray WorldScene(const QString& host)
{
    return QString(R"(<!DOCTYPE Scene>
<scene>
 <entity id="1" sync="1">
  <component type="EC_Name" sync="1"><attribute value="Crate" name="Name" id="name"/></component>
  <component type="EC_Placeable" sync="1">
   <attribute value="0,0,-5,0,0,0,1,1,1" name="Transform" id="transform"/>
  </component>
  <component type="EC_Mesh" sync="1">
   <attribute value="%1/demo/models/crate.mesh" name="Mesh ref" id="meshRef"/>
   <attribute value="%1/demo/materials/crate.material" name="Mesh materials" id="meshMaterial"/>
  </component>
 </entity>
 <entity id="2" sync="1"/>
 <entity id="3" sync="1">
  <component type="EC_Name" sync="1"><attribute value="Lamp" name="Name" id="name"/></component>
  <component type="EC_Material" sync="1">
   <attribute value="texture = %1/demo/materials/glow.png" name="Parameters" id="parameters"/>
   <attribute value="%1/demo/materials/crate.material" name="Input Material" id="inputMat"/>
   <attribute value="lamp.material" name="Output Material" id="outputMat"/>
  </component>
 </entity>
</scene>
)").arg(host).toUtf8();
}

const QByteArray cMaterial = "material crate\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n"
                             "    texture wood.png\n   }\n  }\n }\n}\n";

QByteArray Png(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(160, 110, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QHash<QString, QString>& Env()
{
    static QHash<QString, QString> env;
    return env;
}
}  // namespace

class TestScenePackagerEndToEnd : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay gl_;
    QTemporaryDir dir_;
    HostProcess server_;
    QString port_;
    QString bucket_;
    QString host_;  ///< the bucket's plain URL
    std::map<QString, OrvaniteMemoryStore> entries_;
    std::unique_ptr<TravikNotifications> notifications_;
    std::unique_ptr<OrvaniteUser> user_;
    std::unique_ptr<OrvaniteStorage> storage_;
    /// The optimizing client and one more, in the world for every case.
    TestWorldClient alice_, bob_;
    /// The runs' working folders and the server's log, kept after the test.
    QDir kept_;
    /// Mesh and material changes bob heard.
    int heard_ = 0;

    Framework* Fw() const { return Framework::instance; }
    bool Frames(const std::function<bool()>& done, int ms = 60000) { return PumpFramesUntil(Fw(), done, ms); }

    /// The storage as the client makes it on the stand-in's message: the
    /// world's bucket, its keys already stored.
    void MakeStorage(const QString& txmlPath = "demo/scene.txml")
    {
        storage_.reset();
        ConfigAPI* config = Fw()->Config();
        const QString file = OrvaniteStorageS3Settings::File, section = OrvaniteStorageS3Settings::Section;
        config->Write(file, section, "endpoint", Env().value("LOCAL_S3_ENDPOINT"));
        config->Write(file, section, "region", Env().value("LOCAL_S3_REGION"));
        config->Write(file, section, "path-style", true);
        config->Write(file, section, "global-host-suffix", Env().value("LOCAL_S3_GLOBAL_HOST_SUFFIX"));
        user_.reset(new OrvaniteUser());
        user_->SetPermissionLevel(Orvanite::PermissionLevel(1), false);
        storage_.reset(new OrvaniteStorage(Fw()));
        storage_->SetUser(user_.get());
        storage_->SetNotifications(notifications_.get());
        storage_->SetConnectionCheck([]() { return true; });
        storage_->SetStorageInformation(host_ + "/", host_ + "/" + txmlPath);
        OrvaniteStorageCredentials credentials(nullptr);
        const QString endpoint = storage_->MakeConfig(QString(), QString()).endpointUrl().toString();
        credentials.Store(endpoint, bucket_,
                          {Env().value("LOCAL_S3_ACCESS_KEY"), Env().value("LOCAL_S3_SECRET_KEY")});
    }

    std::unique_ptr<TravikScenePackager> Packager(const QString& name)
    {
        const QString workDir = kept_.filePath(name);
        std::unique_ptr<TravikScenePackager> p(new TravikScenePackager(Fw(), storage_.get(), notifications_.get()));
        TravikScenePackager::Dialogs dialogs;
        auto yes = [](const QString&, const QString&, QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            return QMessageBox::Yes;
        };
        dialogs.question = yes;
        dialogs.warning = yes;
        p->SetDialogs(dialogs);
        p->Form()->outputDirectoryLineEdit->setText(workDir);
        p->Form()->bundlePrefixLineEdit->setText("plaza");
        // Every kind bundled, textures converted to CRN, whatever an earlier
        // run saved.
        for (QCheckBox* box : {p->Form()->bundleMeshesCheckBox, p->Form()->bundleMaterialsCheckBox,
                               p->Form()->bundleEC_MaterialCheckBox, p->Form()->checkBoxProcessTextures,
                               p->Form()->removeEmptyEntitiesCheckBox})
            box->setChecked(true);
        p->Form()->comboBoxTextureFormat->setCurrentIndex(p->Form()->comboBoxTextureFormat->findText("CRN"));
        p->Show();
        return p;
    }

    static EntityPtr Crate(const TestWorldClient& w) { return w.scene->EntityByName("Crate"); }
    static QString MeshRef(const TestWorldClient& w)
    {
        EntityPtr e = Crate(w);
        return e && e->Component<EC_Mesh>() ? e->Component<EC_Mesh>()->meshRef.Get().ref : QString();
    }
    static QString MaterialRefs(const TestWorldClient& w)
    {
        EntityPtr e = Crate(w);
        return e && e->Component<EC_Mesh>() ? e->Component<EC_Mesh>()->meshMaterial.ToString() : QString();
    }
    static QString LampParameters(const TestWorldClient& w)
    {
        EntityPtr e = w.scene->EntityByName("Lamp");
        return e && e->Component<EC_Material>() ? e->Component<EC_Material>()->parameters.ToString() : QString();
    }
    static bool Drawn(const TestWorldClient& w)
    {
        EntityPtr e = Crate(w);
        return e && e->Component<EC_Mesh>() && e->Component<EC_Mesh>()->OgreEntity();
    }

    /// Alice moves the crate, replicated; true once bob sees it: everything
    /// alice sent before has arrived.
    bool Marker()
    {
        static float x = 10;
        x += 1;
        EntityPtr crate = Crate(alice_);
        if (!crate || !crate->Component<EC_Placeable>())
            return false;
        crate->Component<EC_Placeable>()->transform.Set(Transform(float3(x, 0, -5), float3(), float3(1, 1, 1)),
                                                         AttributeChange::Replicate);
        return Frames([&]() {
            EntityPtr seen = Crate(bob_);
            return seen && seen->Component<EC_Placeable>() &&
                   seen->Component<EC_Placeable>()->transform.Get().pos.x == x;
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!Env().value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        const QString why = gl_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::EntryFactory([this](const QString& name) {
            return std::unique_ptr<OrvaniteCredentialStore>(new StorageTest::SharedEntry(&entries_[name]));
        }));
        notifications_.reset(new TravikNotifications(Fw()));

        // The world's files, readable by anyone by plain URL.
        bucket_ = StorageTest::NewBucket(Env(), "optimizer-e2e");
        QVERIFY(!bucket_.isEmpty());
        host_ = "http://" + bucket_ + Env().value("LOCAL_S3_GLOBAL_HOST_SUFFIX");
        const QByteArray mesh = RenderTest::MakeBox(dir_.filePath("crate.mesh"), "crate", true);
        QVERIFY(!mesh.isEmpty());
        QVERIFY(StorageTest::PutObjects(Env(), bucket_,
                                        {{"demo/scene.txml", WorldScene(host_)},
                                         {"demo/models/crate.mesh", mesh},
                                         {"demo/materials/crate.material", cMaterial},
                                         {"demo/materials/wood.png", Png(64)},
                                         {"demo/materials/glow.png", Png(32)}}));
        QCOMPARE(Qs3Test::localS3Acl(Env(), {bucket_, ".r:*"}).first, 0);

        // The world server: its scene file the bucket's, its default storage
        // the bucket's base folder.
        QFile cfg(dir_.filePath("worldserver.json"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(QJsonDocument(QJsonObject{{"defaultLevel", "Elevated"},
                                            {"storageUrl", host_ + "/"},
                                            {"txmlUrl", host_ + "/demo/scene.txml"},
                                            {"defaultStorage", host_ + "/demo/"}})
                      .toJson());
        cfg.close();
        port_ = StartTestWorldServer(server_, dir_, WorldScene(host_), {"--worldServerConfig", cfg.fileName()});
        QVERIFY2(!port_.isEmpty(), qPrintable(server_.output));

        kept_ = QDir(QString::fromUtf8(OPTIMIZER_ENDTOEND_DIR));
        kept_.removeRecursively();
        QVERIFY(kept_.mkpath("."));
        qInfo() << "working folders and logs in" << kept_.absolutePath();

        alice_ = JoinTestWorld(Fw(), "alice", port_);
        bob_ = JoinTestWorld(Fw(), "bob", port_);
        QVERIFY2(Frames([&]() { return Drawn(alice_) && Crate(bob_); }), qPrintable(server_.output));
        connect(bob_.scene.get(), &Scene::AttributeChanged, this,
                [this](IComponent* c, IAttribute*, AttributeChange::Type) {
                    if (c->TypeName() == EC_Mesh::TypeNameStatic() || c->TypeName() == EC_Material::TypeNameStatic())
                        ++heard_;
                });
        Fw()->Scene()->SetMainCameraScene(alice_.scene.get());
    }

    void cleanupTestCase()
    {
        Fw()->Scene()->SetMainCameraScene(nullptr);
        if (alice_.client)
            LeaveTestWorld(Fw(), {&alice_, &bob_});
        // The clients go with the framework they were made with.
        alice_.client.reset();
        bob_.client.reset();
        QFile log(kept_.filePath("worldserver.log"));
        if (log.open(QIODevice::WriteOnly))
            log.write(server_.output.toUtf8());
        storage_.reset();
        user_.reset();
        server_.Stop();
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::Factory());
        gl_.Stop();
    }

    void failedRunChangesNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("backup") << "backup" << "[ERROR]: Backup of current scene failed";
        QTest::newRow("zip") << "zip" << "[ERROR]: Failed to create ";
        QTest::newRow("refused batch")
            << "refused" << "[ERROR]: The asset bundles could not be uploaded to storage";
        QTest::newRow("nothing to convert") << "nothing" << "[WARNING]: Scene was processed without finding anything";
    }

    void failedRunChangesNothing()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        MakeStorage();
        AssetAPI* assets = Fw()->Asset();
        auto resolved = [assets](const QString& ref) { return assets->ResolveAssetRef(QString(), ref); };
        // The cases run one after the other in the same world: from the
        // second on, alice's scene holds what the last failed run wrote back
        // (single references relative to the base URL), which the next run
        // converts again.
        const QString mesh = resolved(MeshRef(alice_)), materials = resolved(MaterialRefs(alice_)),
                      lamp = LampParameters(alice_);
        QCOMPARE(mesh, host_ + "/demo/models/crate.mesh");

        // A zip tool that fails, beside the real texture tool.
        QTemporaryDir tools;
        if (failure == "zip")
        {
            QFile zip(tools.filePath("7za"));
            QVERIFY(zip.open(QIODevice::WriteOnly));
            zip.write("#!/bin/sh\necho 'broken archive tool' >&2\nexit 2\n");
            zip.close();
            zip.setPermissions(zip.permissions() | QFileDevice::ExeOwner);
            QVERIFY(QFile::link(Application::InstallationDirectory() + "crunch", tools.filePath("crunch")));
            Application::SetInstallationDirectory(tools.path());
        }
        std::shared_ptr<void> installBack(nullptr, [](void*) { Application::SetInstallationDirectory(QString()); });

        auto p = Packager("failed-" + failure);
        QVERIFY(Frames([&]() { return p->state.storageAuthenticated; }));
        // Signed in, the world names a scene file that is not there: its
        // backup fails.
        if (failure == "backup")
            storage_->SetStorageInformation(host_ + "/", host_ + "/demo/no-such-scene.txml");
        if (failure == "nothing")
        {
            p->Form()->bundleMeshesCheckBox->setChecked(false);
            p->Form()->bundleMaterialsCheckBox->setChecked(false);
            p->Form()->bundleEC_MaterialCheckBox->setChecked(false);
        }
        heard_ = 0;
        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->Form()->buttonStartProcessing->click();
        QVERIFY2(Frames([&]() { return p->state.waitingForConfirmation || !p->IsRunning(); }, 180000),
                 qPrintable(p->Form()->log->toPlainText()));
        OrvaniteStorageOperationMonitor* other = nullptr;
        if (failure == "refused")
        {
            QVERIFY2(p->state.waitingForConfirmation, qPrintable(p->Form()->log->toPlainText()));
            // Another batch of the storage is under way when the user confirms.
            QFile big(tools.filePath("other-batch.bin"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write(QByteArray(8 * 1024 * 1024, 'b'));
            big.close();
            other = storage_->UploadFiles({big.fileName()}, false, storage_->RootDirectory());
            QVERIFY(other);
            p->Form()->buttonStartProcessing->click();
        }
        QVERIFY(Frames([&]() { return stopped.count() == 1; }, 180000));
        const QString log = p->Form()->log->toPlainText();
        QVERIFY2(log.contains(message), qPrintable(log));
        QVERIFY(!log.contains("Scene optimization finished successfully"));
        QVERIFY(!p->IsRunning());
        if (other)
        {
            QSignalSpy done(other, &OrvaniteStorageOperationMonitor::Finished);
            QVERIFY(done.wait(120000));
        }

        // The local scene names what it named (single references written
        // back relative to the base URL); the server and bob heard nothing.
        QCOMPARE(resolved(MeshRef(alice_)), mesh);
        QCOMPARE(resolved(MaterialRefs(alice_)), materials);
        QCOMPARE(LampParameters(alice_), lamp);
        QVERIFY(Marker());
        QCOMPARE(heard_, 0);
        QCOMPARE(MeshRef(bob_), mesh);
        QCOMPARE(MaterialRefs(bob_), materials);
        // No zip reached the world's storage.
        QVERIFY(StorageTest::ListKeys(Env(), bucket_, "demo/").filter(".zip").isEmpty());
        QVERIFY(Drawn(alice_));
    }

    void optimizedWorldLoadsFromItsBundles()
    {
        MakeStorage();
        TestWorldClient& alice = alice_;
        TestWorldClient& bob = bob_;
        AssetAPI* assets = Fw()->Asset();
        // After the failure table the reference is relative, as the last
        // restore wrote it back.
        QCOMPARE(assets->ResolveAssetRef(QString(), MeshRef(alice)), host_ + "/demo/models/crate.mesh");
        QVERIFY(assets->DefaultAssetStorage());
        QCOMPARE(assets->DefaultAssetStorage()->BaseURL(), host_ + "/demo/");
        const QString oldMesh = host_ + "/demo/models/crate.mesh";
        QVERIFY(assets->FindAsset(oldMesh));
        QVERIFY(Frames([&]() {
            AssetPtr t = assets->FindAsset(host_ + "/demo/materials/wood.png");
            return t && t->IsLoaded();
        }));

        auto p = Packager("temp-plaza");
        QVERIFY(Frames([&]() { return p->state.storageAuthenticated; }));
        int& heard = heard_;
        heard = 0;

        QSignalSpy stopped(p.get(), &TravikScenePackager::Stopped);
        p->Form()->buttonStartProcessing->click();
        QVERIFY2(Frames([&]() { return p->state.waitingForConfirmation || !p->IsRunning(); }, 180000),
                 qPrintable(p->Form()->log->toPlainText()));
        QVERIFY2(p->state.waitingForConfirmation, qPrintable(p->Form()->log->toPlainText()));
        const QString prefix = p->state.bundlePrefix;
        QVERIFY2(QRegularExpression("^plaza-\\d{8}T\\d{6}Z-$").match(prefix).hasMatch(), qPrintable(prefix));
        // Nothing was replicated yet; the empty entity went with the run
        // (or with an earlier one).
        QCOMPARE(heard, 0);
        QVERIFY(!bob.scene->EntityById(2));

        // "Optimize Scene": the uploads, the replication, the end. From here
        // on the debug log (of every client in this process) names the zips
        // and the entries loaded from them.
        const int channels = EnabledLogChannels();
        SetLogChannelEnabled(LogChannel::Debug, true);
        std::shared_ptr<void> channelsBack(nullptr, [channels](void*) { SetEnabledLogChannels(channels); });
        std::unique_ptr<LogCapture> debugLog(new LogCapture());
        p->Form()->buttonStartProcessing->click();
        QVERIFY2(Frames([&]() { return stopped.count() == 1; }, 180000), qPrintable(p->Form()->log->toPlainText()));
        const QString log = p->Form()->log->toPlainText();
        QVERIFY2(log.contains("Scene optimization finished successfully in "), qPrintable(log));

        // The backup and the zips in the world's storage.
        const QStringList keys = StorageTest::ListKeys(Env(), bucket_, "demo/");
        QVERIFY2(!keys.filter(QRegularExpression("^demo/backup/.*_scene_pre-scene-optimizations\\.txml$")).isEmpty(),
                 qPrintable(keys.join('\n')));
        QVERIFY2(keys.contains("demo/" + prefix + "models-1.zip"), qPrintable(keys.join('\n')));
        QVERIFY(keys.contains("demo/" + prefix + "materials.zip"));
        QVERIFY(keys.contains("demo/" + prefix + "textures-1.zip"));
        QVERIFY(keys.contains("demo/" + prefix + "textures-generated-1.zip"));

        // Bob's crate names the bundles: the change reached the server.
        QVERIFY2(Frames([&]() { return MeshRef(bob).startsWith(prefix + "models-1.zip#"); }),
                 qPrintable(MeshRef(bob)));
        QCOMPARE(MeshRef(bob), MeshRef(alice));
        QVERIFY(MaterialRefs(bob).startsWith(prefix + "materials.zip#"));
        QVERIFY2(Frames([&]() { return LampParameters(bob).contains(prefix + "textures-generated-1.zip#"); }),
                 qPrintable(LampParameters(bob)));
        // One replicated change per recorded attribute reached bob.
        const QRegularExpressionMatch replicated =
            QRegularExpression("Replicated (\\d+) scene optimization changes to the server").match(log);
        QVERIFY(replicated.hasMatch());
        QVERIFY(Marker());
        QCOMPARE(heard, replicated.captured(1).toInt());
        QVERIFY(heard >= 3);
        // The old assets were forgotten.
        QVERIFY(!log.contains("An optimized attribute does not exist anymore"));
        QVERIFY(log.contains("Unloaded "));

        // Carol joins afterwards and loads the crate from the bundles.
        TestWorldClient carol = JoinTestWorld(Fw(), "carol", port_);
        QVERIFY(Frames([&]() { return Crate(carol) && MeshRef(carol) == MeshRef(alice); }));
        const QString meshRef = assets->ResolveAssetRef(QString(), MeshRef(carol));
        QCOMPARE(meshRef, host_ + "/demo/" + MeshRef(carol));
        QVERIFY2(Frames([&]() {
            AssetPtr m = assets->FindAsset(meshRef);
            return m && m->IsLoaded() && Drawn(carol);
        }), qPrintable(meshRef));
        const QString materialRef = assets->ResolveAssetRef(QString(), MaterialRefs(carol));
        QVERIFY(Frames([&]() {
            AssetPtr m = assets->FindAsset(materialRef);
            return m && m->IsLoaded();
        }));
        // The material names its texture inside the textures bundle.
        auto loadedFrom = [assets](const QString& bundle) {
            for (const AssetPtr& a : assets->Assets())
                if (a->Name().contains(bundle + "#") && a->IsLoaded())
                    return true;
            return false;
        };
        QVERIFY(Frames([&]() { return loadedFrom(prefix + "textures-1.zip"); }));
        // The generated material's texture too.
        QVERIFY(Frames([&]() { return loadedFrom(prefix + "textures-generated-1.zip"); }));
        QVERIFY(!assets->FindAsset(oldMesh) || !assets->FindAsset(oldMesh)->IsLoaded());
        const QString meshZip = meshRef.left(meshRef.indexOf('#'));
        QVERIFY(debugLog->Contains("Debug: AssetAPI: loaded the zip bundle " + meshZip + " ("));
        QVERIFY(debugLog->Contains("Debug: AssetAPI: loaded the bundle entry " + meshRef + " ("));
        QVERIFY(debugLog->Contains("Debug: AssetAPI: loaded the bundle entry " + materialRef + " ("));
        debugLog.reset();

        LeaveTestWorld(Fw(), {&carol});
    }
};

int main(int argc, char** argv)
{
    Env() = Qs3Test::localS3();
    QApplication app(argc, argv);
    TestScenePackagerEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_optimizer_endtoend.moc"
