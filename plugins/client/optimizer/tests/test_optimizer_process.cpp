// The scene optimizer's scene processing in a scene of the test's own: which
// components the passes take, the count of taken components, the
// "generated://" names of generated materials, the restoring end of a run
// that found nothing to convert, and stops in the middle of a pass or of a
// material list. The assets are files of a local storage folder.
#include "ProcessTestSupport.h"
#include "TravikScenePackager.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include "EC_DynamicComponent.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Script.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace
{
/// "generated://" + a UUID without braces + ".material".
bool IsUuidGeneratedRef(const QString& ref)
{
    const QString prefix = "generated://";
    const QString suffix = ".material";
    if (!ref.startsWith(prefix) || !ref.endsWith(suffix))
        return false;
    const QString uuid = ref.mid(prefix.size(), ref.size() - prefix.size() - suffix.size());
    return !uuid.contains('{') && !QUuid(uuid).isNull();
}
}  // namespace

class TestScenePackagerProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<TravikScenePackager> p_;
    ScenePtr scene_;

    Framework* Fw() const { return Framework::instance; }
    TravikScenePackager::State& S() { return p_->state; }
    QString Log() const { return p_->Form()->log->toPlainText(); }

    EntityPtr Mesh(const QString& mesh, const QString& materials = QString())
    {
        EntityPtr e = scene_->CreateEntity(0, QStringList{"EC_Mesh"});
        auto c = e->Component<EC_Mesh>();
        c->meshRef.Set(AssetReference(mesh, "OgreMesh"), AttributeChange::Disconnected);
        c->meshMaterial.FromString(materials, AttributeChange::Disconnected);
        return e;
    }
    EntityPtr Material(const QString& output, const QString& input = QString())
    {
        EntityPtr e = scene_->CreateEntity(0, QStringList{"EC_Material"});
        auto c = e->Component<EC_Material>();
        c->outputMat.Set(output, AttributeChange::Disconnected);
        c->inputMat.Set(input, AttributeChange::Disconnected);
        return e;
    }
    /// The run as Run leaves it for Process; running false ends Process
    /// after its passes, before the run's end or the packaging.
    void Prepare(bool running)
    {
        p_->running = running;
        p_->scene = scene_;
        S().workDir = QDir(work_->path());
        S().baseUrl = "http://store.example/w/";
        S().rewriteAssetRefs = true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ProcessTest::AddFileStorage(Fw(), files_.path()));
        QVERIFY(ProcessTest::LoadFiles(Fw(), files_.path(),
                                       {{"chair.mesh", "chair"}, {"table.mesh", "table"}, {"a.material", "a"}}));
    }

    void init()
    {
        work_.reset(new QTemporaryDir());
        p_.reset(new TravikScenePackager(Fw(), nullptr, nullptr));
        scene_ = Fw()->Scene()->CreateScene("process", true, true);
    }

    void cleanup()
    {
        p_.reset();
        Fw()->Scene()->RemoveScene("process");
        scene_.reset();
    }

    // Targets

    void targetFilter_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("optionsOn");
        QTest::addColumn<bool>("taken");
        for (bool on : {false, true})
        {
            const char* state = on ? " (options on)" : " (options off)";
            auto row = [&](const char* kind, bool taken) {
                QTest::newRow((QString(kind) + state).toUtf8()) << QString(kind) << on << taken;
            };
            row("plain", true);
            row("script", on);
            row("content tools", on);
            row("other dynamic component", true);
            row("temporary component", false);
            row("local component", false);
            row("temporary entity", false);
            row("local entity", false);
        }
    }

    void targetFilter()
    {
        QFETCH(QString, kind);
        QFETCH(bool, optionsOn);
        QFETCH(bool, taken);
        S().processScriptEntities = optionsOn;
        S().processContentToolsEntities = optionsOn;

        const QStringList types{"EC_Mesh", "EC_Material"};
        EntityPtr e;
        if (kind == "local entity")
            e = scene_->CreateLocalEntity(types, AttributeChange::Default, true);
        else if (kind == "temporary entity")
            e = scene_->CreateEntity(0, types, AttributeChange::Default, true, true, true);
        else
            e = scene_->CreateEntity(0, types);
        QVERIFY(e);
        for (const QString& type : types)
        {
            ComponentPtr c = e->Component(type);
            QVERIFY(c);
            if (kind == "temporary component")
                c->SetTemporary(true);
            if (kind == "local component")
                c->SetReplicated(false);
        }
        if (kind == "script")
            QVERIFY(e->CreateComponent(EC_Script::TypeNameStatic()));
        if (kind == "content tools")
            QVERIFY(e->CreateComponent(EC_DynamicComponent::TypeNameStatic(), "HalvoContent"));
        if (kind == "other dynamic component")
            QVERIFY(e->CreateComponent(EC_DynamicComponent::TypeNameStatic(), "Notes"));
        // A plain entity beside it is always taken, after it (ascending id).
        EntityPtr plain = scene_->CreateEntity(0, types);

        const auto meshes = p_->GetTargets(scene_->Components<EC_Mesh>());
        const auto materials = p_->GetTargets(scene_->Components<EC_Material>());
        QCOMPARE(int(meshes.size()), taken ? 2 : 1);
        QCOMPARE(int(materials.size()), taken ? 2 : 1);
        QCOMPARE(meshes.back().get(), plain->Component<EC_Mesh>().get());
        if (taken)
            QCOMPARE(meshes.front().get(), e->Component<EC_Mesh>().get());
    }

    void processedEntities_data()
    {
        QTest::addColumn<int>("materials");
        QTest::addColumn<int>("meshes");
        QTest::addColumn<bool>("generatedPass");
        QTest::addColumn<int>("processed");
        QTest::newRow("more meshes") << 3 << 5 << true << 5;
        QTest::newRow("more materials") << 6 << 5 << true << 6;
        QTest::newRow("materials not bundled") << 6 << 5 << false << 5;
        QTest::newRow("meshes only") << 0 << 4 << true << 4;
        QTest::newRow("nothing") << 0 << 0 << true << 0;
    }

    void processedEntities()
    {
        QFETCH(int, materials);
        QFETCH(int, meshes);
        QFETCH(bool, generatedPass);
        QFETCH(int, processed);
        for (int i = 0; i < materials; ++i)
            Material(QString());
        for (int i = 0; i < meshes; ++i)
            Mesh(QString());
        // Script entities are not counted.
        scene_->CreateEntity(0, QStringList{"EC_Mesh", "EC_Material", "EC_Script"});
        Prepare(false);
        S().bundleGeneratedMaterials = generatedPass;
        p_->Process();
        QCOMPARE(S().processedEntities, uint(processed));
        QCOMPARE(Log().contains("Processing Generated Materials"), generatedPass && materials > 0);
        QCOMPARE(Log().contains("Processing Meshes"), meshes > 0);
        QCOMPARE(Log().contains("Processing Materials"), meshes > 0);
    }

    // Generated materials

    void generatedMaterialNames()
    {
        struct Row
        {
            QString output;
            QString expected;  // "uuid": the UUID form; "": unchanged
        };
        const QList<Row> rows{
            {"a/x.material", "generated://x.material"},
            {"b/x.material", "uuid"},  // the same file name in another folder
            {"a/x.material", "generated://x.material"},  // the same material again
            {"Stone.MATERIAL", "generated://Stone.MATERIAL"},
            {"plain", "generated://plain.material"},
            {"my old rock.material", "generated://my_old_rock.material"},
            {"http://store.example/w/mats/", "uuid"},  // no file name
            {"   ", ""},
        };
        QList<EntityPtr> entities;
        for (const Row& row : rows)
            entities << Material(row.output);
        Prepare(false);
        S().bundleMeshes = S().bundleMaterials = false;
        p_->Process();

        int recorded = 0;
        QSet<QString> refs;
        for (int i = 0; i < rows.size(); ++i)
        {
            auto c = entities[i]->Component<EC_Material>();
            const QString now = c->outputMat.Get();
            const QString expected = rows[i].expected;
            if (expected.isEmpty())
            {
                QCOMPARE(now, rows[i].output);
                continue;
            }
            if (expected == "uuid")
                QVERIFY2(IsUuidGeneratedRef(now), qPrintable(now));
            else
                QCOMPARE(now, expected);
            refs << now;
            QCOMPARE(S().generatedMaterialRefs.value(rows[i].output), now);
            QVERIFY(S().oldAssetRefs.contains(rows[i].output));
            // Recorded in order with the old text.
            QVERIFY(recorded < S().changedAttributes.size());
            QCOMPARE(S().changedAttributes[recorded].first.Get(), static_cast<IAttribute*>(&c->outputMat));
            QCOMPARE(S().changedAttributes[recorded].second, rows[i].output);
            ++recorded;
        }
        QCOMPARE(S().changedAttributes.size(), recorded);
        // Two materials share a generated name only when they shared a name.
        QCOMPARE(refs.size(), recorded - 1);
        // A generated material is not a reference into a bundle.
        QCOMPARE(S().totalRefsConverted, 0);
    }

    void nothingToConvertRestoresAndStops()
    {
        EntityPtr material = Material("mats/out.material");
        EntityPtr mesh = Mesh("local://missing.mesh", "mats/out.material");
        Prepare(true);
        QSignalSpy stopped(p_.get(), &TravikScenePackager::Stopped);
        p_->Process();
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p_->IsRunning());
        QVERIFY(Log().contains("Scene was processed without finding anything to convert to your asset bundle. "
                               "Finished because there is nothing to do!"));
        // The generated names and the list that followed them are written back.
        QCOMPARE(material->Component<EC_Material>()->outputMat.Get(), QString("mats/out.material"));
        QCOMPARE(mesh->Component<EC_Mesh>()->meshMaterial.ToString(), QString("mats/out.material"));
        QCOMPARE(mesh->Component<EC_Mesh>()->meshRef.Get().ref, QString("local://missing.mesh"));
        QVERIFY(!QDir(work_->path()).exists("models-1"));
        QVERIFY(S().changedAttributes.isEmpty());
    }

    void bundledReferencesStay()
    {
        // A scene an earlier run optimized: relative and absolute references
        // into its zips.
        const QString mesh = "scene-20261227T210645Z-models-1.zip#0a1b.mesh";
        const QString materials =
            "scene-20261227T210645Z-materials.zip#0c2d.material;http://store.example/w/old-materials.zip#0e3f.material";
        EntityPtr e = Mesh(mesh, materials);
        Prepare(true);
        p_->Process();
        QVERIFY(!p_->IsRunning());
        QCOMPARE(e->Component<EC_Mesh>()->meshRef.Get().ref, mesh);
        QCOMPARE(e->Component<EC_Mesh>()->meshMaterial.ToString(), materials);
        QVERIFY2(!Log().contains("[ERROR]"), qPrintable(Log()));
        for (const QString& ref : (materials + ";" + mesh).split(';'))
            QVERIFY2(Log().contains("Keeping " + ref + ", it is in an asset bundle already."), qPrintable(ref));
        QVERIFY(Log().contains("Finished because there is nothing to do!"));
        QVERIFY(S().changedAttributes.isEmpty());
    }

    void convertedRunGoesOnToPackaging()
    {
        EntityPtr e = Mesh("local://chair.mesh");
        Prepare(true);
        S().inputTxml = "scenes/process.txml";
        QSignalSpy stopped(p_.get(), &TravikScenePackager::Stopped);
        p_->Process();
        const QString bundleRef = e->Component<EC_Mesh>()->meshRef.Get().ref;
        QVERIFY(bundleRef.startsWith("models-1.zip#"));
        // The rewritten scene is saved for packaging.
        QFile saved(QDir(work_->path()).filePath("process.txml"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(saved.readAll()).contains(bundleRef));
        QVERIFY(!Log().contains("nothing to do"));
        // Whatever the zips do, the run ends by itself or waits for the user.
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return S().waitingForConfirmation || !p_->IsRunning(); }, 60000));
        if (p_->IsRunning())
            p_->Stop();
    }

    // A world with a default storage names its files relative to it, and so
    // does every scene after a failed run (its restore writes single
    // references back relative to the base URL); the host knows the assets
    // by their resolved references. Both runs convert them, the records
    // keyed by the scene's text.
    void relativeReferencesThroughDefaultStorage()
    {
        AssetAPI* assets = Fw()->Asset();
        const AssetStoragePtr before = assets->DefaultAssetStorage();
        assets->SetDefaultAssetStorage(assets->AssetStorageByName("files"));
        std::shared_ptr<void> back(nullptr, [assets, before](void*) { assets->SetDefaultAssetStorage(before); });
        EntityPtr e = Mesh("local://chair.mesh", "local://a.material");
        auto c = e->Component<EC_Mesh>();
        auto run = [&]() {
            Prepare(false);
            S().baseUrl = "local://";
            p_->Process();
        };

        // The first run fails after its passes: the restore writes the
        // references back relative.
        run();
        QVERIFY2(c->meshRef.Get().ref.startsWith("models-1.zip#"), qPrintable(Log()));
        p_->RestoreAndStop("The asset bundles could not be uploaded to storage");
        QCOMPARE(c->meshRef.Get().ref, QString("chair.mesh"));
        QCOMPARE(c->meshMaterial.ToString(), QString("a.material"));

        // The next run converts the same files again.
        p_->Form()->log->clear();
        run();
        QVERIFY2(!Log().contains("not loaded to asset system"), qPrintable(Log()));
        QVERIFY2(c->meshRef.Get().ref.startsWith("models-1.zip#"), qPrintable(Log()));
        QVERIFY(c->meshMaterial.ToString().startsWith("materials.zip#"));
        QVERIFY(p_->GetAssetFileInfo("chair.mesh"));
        QCOMPARE(p_->GetAssetFileInfo("chair.mesh")->bundleRef, c->meshRef.Get().ref);
        QVERIFY(!p_->GetAssetFileInfo("local://chair.mesh"));
        QCOMPARE(S().totalRefsConverted, 2);
    }

    // Stops and vanished scenes

    void stopDuringPassRestores()
    {
        EntityPtr first = Mesh("local://chair.mesh", "local://a.material");
        EntityPtr second = Mesh("local://table.mesh");
        Prepare(true);
        // The user's stop arrives in the frame after the first target.
        QMetaObject::Connection c = connect(Fw()->Frame(), &FrameAPI::Updated, this, [this]() {
            if (S().totalRefsConverted > 0)
                p_->stopping = true;
        });
        QSignalSpy stopped(p_.get(), &TravikScenePackager::Stopped);
        p_->Process();
        disconnect(c);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p_->IsRunning());
        QVERIFY(Log().contains("RESTORING 1 ALREADY OPTIMIZED REFS"));
        QVERIFY(Log().contains("Stopped by user request"));
        QVERIFY(!Log().contains("Processing Materials"));
        QCOMPARE(first->Component<EC_Mesh>()->meshRef.Get().ref, QString("local://chair.mesh"));
        QCOMPARE(first->Component<EC_Mesh>()->meshMaterial.ToString(), QString("local://a.material"));
        QCOMPARE(second->Component<EC_Mesh>()->meshRef.Get().ref, QString("local://table.mesh"));
    }

    // The stop question over a run that goes on beneath it: the run's steps
    // and frames keep running while the box is open.

    /// The open stop question; null when none is open.
    static QMessageBox* StopQuestion()
    {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box && box->text() == "Scene optimizer is still running. Are you sure you want to stop?" ? box : nullptr;
    }
    /// Clicks STOP on the page; `beneath` runs in the event loop of the
    /// question, as the run's timers do.
    void ClickStop(const std::function<void()>& beneath)
    {
        p_->EnableInterface(false);
        p_->Widget()->show();
        QVERIFY(QTest::qWaitForWindowExposed(p_->Widget()));
        QTimer::singleShot(0, p_.get(), beneath);
        QTest::mouseClick(p_->Form()->buttonStop, Qt::LeftButton);
        QVERIFY(!StopQuestion());
    }

    void stopAnsweredDuringPassStopsAtNextStep()
    {
        EntityPtr first = Mesh("local://chair.mesh", "local://a.material");
        EntityPtr second = Mesh("local://table.mesh");
        EntityPtr third = Mesh("local://chair.mesh");
        Prepare(true);
        QSignalSpy stopped(p_.get(), &TravikScenePackager::Stopped);
        // The user says Yes in the frame after the first target of the
        // meshes' pass.
        bool clicked = false;
        QMetaObject::Connection c = connect(Fw()->Frame(), &FrameAPI::Updated, this, [&]() {
            QMessageBox* box = StopQuestion();
            if (!clicked && box && S().totalRefsConverted > 0)
            {
                clicked = true;
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            }
        });
        ClickStop([this]() { p_->TryStartProcessing(); });
        disconnect(c);
        QVERIFY(clicked);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p_->IsRunning());
        QVERIFY(!p_->IsStopping());
        QVERIFY2(Log().contains("RESTORING 1 ALREADY OPTIMIZED REFS"), qPrintable(Log()));
        QVERIFY(Log().contains("Stopped by user request"));
        QVERIFY(!Log().contains("Processing Materials"));
        QVERIFY(!QDir(work_->path()).exists("process.txml"));
        for (const EntityPtr& e : {first, second, third})
            QVERIFY(!e->Component<EC_Mesh>()->meshRef.Get().ref.contains(".zip#"));
    }

    void stopAnsweredAfterRunEndedChangesNothing()
    {
        Mesh("local://missing.mesh");
        Prepare(true);
        QSignalSpy stopped(p_.get(), &TravikScenePackager::Stopped);
        // The run ends by itself beneath the question (nothing to convert);
        // then the user says Yes.
        ClickStop([this]() {
            p_->TryStartProcessing();
            QVERIFY(!p_->IsRunning());
            QTest::mouseClick(StopQuestion()->button(QMessageBox::Yes), Qt::LeftButton);
        });
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!p_->IsStopping());
        QCOMPARE(Log().count("Stopped by user request"), 0);

        // The next run is not stopped by that answer, and its STOP asks again.
        Prepare(true);
        bool asked = false;
        ClickStop([&]() {
            asked = StopQuestion();
            p_->TryStartProcessing();
            if (QMessageBox* box = StopQuestion())
                QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        });
        QVERIFY(asked);
        QCOMPARE(stopped.count(), 2);
        QCOMPARE(Log().count("Stopped by user request"), 0);
        QCOMPARE(Log().count("Finished because there is nothing to do!"), 2);
    }

    void stopInsideMaterialListKeepsIt()
    {
        EntityPtr e = Mesh("", "local://a.material;local://a.material");
        Prepare(true);
        p_->stopping = true;
        auto c = e->Component<EC_Mesh>();
        p_->ProcessMaterialRefs(e.get(), c.get());
        QCOMPARE(c->meshMaterial.ToString(), QString("local://a.material;local://a.material"));
        QVERIFY(S().changedAttributes.isEmpty());
    }

    void sceneGone()
    {
        Mesh("local://chair.mesh");
        Prepare(true);
        QSignalSpy stopped(p_.get(), &TravikScenePackager::Stopped);
        // The scene goes while the pass runs: the pass ends, the run stops.
        QMetaObject::Connection c = connect(Fw()->Frame(), &FrameAPI::Updated, this, [this]() {
            if (scene_ && S().totalRefsConverted > 0)
            {
                Fw()->Scene()->RemoveScene("process");
                scene_.reset();
            }
        });
        Mesh("local://table.mesh");
        p_->Process();
        disconnect(c);
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(Log().count("The scene being processed is no longer valid. Aborting..."), 1);
        QVERIFY(!Log().contains("Skipping"));

        // A scene gone before the start: nothing else happens.
        p_.reset(new TravikScenePackager(Fw(), nullptr, nullptr));
        p_->running = true;
        QSignalSpy stoppedAgain(p_.get(), &TravikScenePackager::Stopped);
        p_->Process();
        QCOMPARE(stoppedAgain.count(), 1);
        QVERIFY(!Log().contains("All assets ready"));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestScenePackagerProcess>(argc, argv);
}

#include "test_optimizer_process.moc"
