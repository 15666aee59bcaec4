// End to end: a particle file of a bucket on the local S3 server opened in
// the particle editor through the storage, an affector added, saved, and the
// object read back with the S3 reference client and loaded as a particle
// asset again (host framework, windowless render system).
#include "EditorsTestSupport.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikParticleEditor.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "OgreParticleAsset.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageItemWidget.h"
#include "TravikNotifications.h"

#include <QAction>
#include <QtTest>

#include <OgreParticleAffector.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>

#include <memory>

using namespace Qs3Test;

// Drives one particle file through its whole life: stored in a fresh bucket, opened through the
// storage's visual editor registry, changed, saved, read back by a separate client and parsed
// again. initTestCase registers a factory that leaves the editor it makes in last_, because
// OpenVisualEditor only reports success and the test needs the widget itself. Opening, saving and
// closing finish asynchronously, so the test waits on the editor's state after each of them.
class TestParticleEditorS3 : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    std::unique_ptr<TravikNotifications> notifications_;
    QString bucket_;
    // Set by the registered factory on each open. As a QPointer it turns null when the editor is
    // deleted, which the waits below rely on.
    QPointer<TravikParticleEditor> last_;

    Framework* Fw() const { return Framework::instance; }

    // Keys and contents travel hex-coded in JSON, so bytes that are not text survive. An empty
    // reply becomes "<missing>", which fails the later content checks with a readable message
    // instead of looking like an empty object.
    QByteArray Get(const QString& key)
    {
        const QJsonArray got =
            reference(QJsonObject{{"op", "get"}, {"keys", QJsonArray{hex(key)}}}, env_, bucket_).toArray();
        return got.isEmpty() ? QByteArray("<missing>") : QByteArray::fromHex(got.first().toString().toLatin1());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        notifications_.reset(new TravikNotifications(Fw()));
        qRegisterMetaType<ITravikAssetEditor*>("ITravikAssetEditor*");
        bucket_ = StorageTest::NewBucket(env_, "particles");
        QVERIFY(!bucket_.isEmpty());
        // BaseWhite: the test's bucket has no public address to fetch a material from.
        QVERIFY(StorageTest::PutObjects(env_, bucket_,
                                        {{"w1/scene.txml", "<scene/>"},
                                         {"w1/fx/smoke.particle",
                                          "particle_system Smoke\n{\n    quota 40\n    emitter Box\n    {\n"
                                          "        emission_rate 12\n    }\n}\n"}}));
        OrvaniteStorageEditor editor;
        editor.kind = OrvaniteStorageEditor::VisualEditor;
        editor.supportedSuffixes = []() { return TravikParticleEditor::SupportedSuffixes(); };
        editor.editorName = []() { return TravikParticleEditor::EditorName(); };
        // The lambda captures this and writes last_, so the registration must not outlive the test
        // object; cleanupTestCase clears it.
        editor.create = [this](OrvaniteStorageItemWidget* node) {
            last_ = new TravikParticleEditor(Fw(), node);
            return static_cast<ITravikAssetEditor*>(last_.data());
        };
        OrvaniteStorageEditors::Register(editor);
        OrvaniteStorageEditors::SetAccess(ITravikAssetEditor::StorageAccess());
    }
    void cleanupTestCase()
    {
        OrvaniteStorageEditors::SetAccess(OrvaniteStorageEditorAccess());
        OrvaniteStorageEditors::Clear();
    }

    void openAddSaveAndReadBack()
    {
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get(), {"w1/fx/"});
        QVERIFY(s);
        const QString key = "w1/fx/smoke.particle";
        QVERIFY(s->OpenVisualEditor(OrvaniteStorageItem(key, s.get())));
        QPointer<TravikParticleEditor> e = last_;
        QVERIFY(e);
        // Loading ends some time after OpenVisualEditor returns. Testing e first keeps the
        // predicate from calling into an editor that was deleted during the wait.
        QVERIFY(QTest::qWaitFor([&]() { return e && e->GetSystem(); }, 60000));
        QVERIFY(e->Form().labelMessage->text().contains("Particle Loaded [Generated]"));
        QCOMPARE(e->ParticleAsset()->Name(), TravikParticleEditor::GeneratedName(s->UrlForItem(key)));
        QCOMPARE(e->EditorForm().quotaSpinBox->value(), 40);
        QVERIFY(e->AddAffector("Scaler"));
        QVERIFY(e->HasUnsavedChanges());
        e->SaveAction()->trigger();
        // Both conditions are needed: before the save has begun IsSaving() may be false, but the
        // unsaved changes are still there.
        QVERIFY(QTest::qWaitFor([&]() { return e && !e->IsSaving() && !e->HasUnsavedChanges(); }, 60000));

        // Reads the object from the bucket itself, not from anything the editor or its storage
        // holds.
        const QByteArray saved = Get(key);
        // The test never enters a rate, so the -0.2 comes from adding the affector.
        QVERIFY2(saved.contains("    affector Scaler\n    {\n        rate -0.2\n    }\n"), saved.constData());
        QVERIFY(saved.contains("    quota 40\n"));
        // It loads again with the affector.
        const AssetPtr again = Fw()->Asset()->CreateNewAsset("OgreParticle", "mem://readback.particle");
        QVERIFY(again && again->LoadFromFileInMemory(saved));
        auto* particle = dynamic_cast<OgreParticleAsset*>(again.get());
        Ogre::ParticleSystem* system =
            Ogre::ParticleSystemManager::getSingleton().getTemplate(particle->GetTemplateName(0).toStdString());
        QVERIFY(system);
        QCOMPARE(system->getNumAffectors(), 1);
        QCOMPARE(QString::fromStdString(system->getAffector(0)->getType()), QString("Scaler"));
        QCOMPARE(system->getParticleQuota(), size_t(40));
        Fw()->Asset()->ForgetAsset(again, false);

        // Closing forgets the in-memory copy.
        const QString copy = TravikParticleEditor::GeneratedName(s->UrlForItem(key));
        e->close();
        QVERIFY(QTest::qWaitFor(
            [&]() {
                // Naming DeferredDelete explicitly runs pending deleteLater calls even though
                // control never returns to an event loop here; e turns null once the editor is
                // gone.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !e;
            },
            30000));
        QVERIFY(!Fw()->Asset()->FindAsset(copy));
    }
};

// initTestCase already uses Framework::instance, so a runner that sets up the host takes the place
// of QTEST_MAIN.
int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestParticleEditorS3>(argc, argv);
}
#include "test_particle_editor_s3.moc"
