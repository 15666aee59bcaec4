// End to end: a material file of a bucket on the local S3 server opened in
// the material editor through the storage, normal mapping switched on and a
// tiling changed, the storage panel's folder gone, saved, and the object read
// back with the S3 reference client and loaded again; Ogre's GL render system
// on the test's own Xvfb (Qt offscreen) with the client's generated programs.
#include "EditorsTestSupport.h"
#include "RenderTestSupport.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TravikGPUProgramGenerator.h"
#include "TravikMaterialEditor.h"
#include "TravikMaterialTextureWidget.h"

#include "AssetAPI.h"
#include "OgreMaterialAsset.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteStorageItemWidget.h"
#include "TravikNotifications.h"

#include <OgrePass.h>
#include <OgreResourceGroupManager.h>

#include <QAction>
#include <QCheckBox>
#include <QtTest>

#include <memory>

using namespace Qs3Test;

namespace
{
// Handed to RunOnDisplay by main, then started in initTestCase and stopped in cleanupTestCase.
// Everything that holds the framework has to be gone before that stop.
RenderTest::GLDisplay display;
bool xcbPlatform = false;

// The diffuse texture ships with the client, so the test's made-up bucket
// host is never fetched from.
const QByteArray cGround = "material Ground\n{\n technique\n {\n  pass\n  {\n"
                           "   vertex_program_ref orvanite/DiffuseVP\n   {\n   }\n"
                           "   fragment_program_ref orvanite/DiffuseFP\n   {\n   }\n"
                           "   texture_unit diffuseMap\n   {\n    texture \"Ogre Media:KernelRotation.png\"\n   }\n"
                           "  }\n }\n}\n";
}

// The one test slot is a single chain of steps, each relying on the state left by the step before.
// The editor is created through the storage editors registry and not directly, so the registration
// made in initTestCase is tested along with it.
class TestMaterialEditorS3 : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    // Built on the framework and passed to the signed-in storage, so it is created after the
    // display starts and released before the display stops.
    std::unique_ptr<TravikNotifications> notifications_;
    QString bucket_;
    // Set by the registered create function, which is how the test gets at an editor that the
    // storage opened. As a QPointer it turns null when the window is deleted, and the last wait of
    // the test relies on that.
    QPointer<TravikMaterialEditor> last_;

    Framework* Fw() const { return display.framework->fw.get(); }

    // Reads the object with the reference client and not the code under test. Key and body both
    // travel as hex, so the bytes arrive unchanged. An empty answer becomes "<missing>", which
    // makes the content checks fail with a readable text.
    QByteArray Get(const QString& key)
    {
        const QJsonArray got =
            reference(QJsonObject{{"op", "get"}, {"keys", QJsonArray{hex(key)}}}, env_, bucket_).toArray();
        return got.isEmpty() ? QByteArray("<missing>") : QByteArray::fromHex(got.first().toString().toLatin1());
    }

private slots:
    void initTestCase()
    {
        env_ = localS3();
        // A missing server is a failure, while a display that cannot start is a skip.
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        const QString why = display.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        // Registered by name so that these pointer types can be carried in queued signals and
        // variants.
        qRegisterMetaType<ITravikAssetEditor*>("ITravikAssetEditor*");
        qRegisterMetaType<AssetPtr>("AssetPtr");
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        // The order matters: the group must exist before a location is added to it, and it is
        // initialised before the shaders are created from its programs. With false the group stays
        // out of Ogre's global pool, so its resources are not found by a search that names no
        // group.
        groups.createResourceGroup(TravikGPUProgramGenerator::ResourceGroup, false);
        groups.addResourceLocation(TRAVIK_MEDIA_DIR "/orvanite/programs", "FileSystem",
                                   TravikGPUProgramGenerator::ResourceGroup);
        groups.initialiseResourceGroup(TravikGPUProgramGenerator::ResourceGroup);
        TravikGPUProgramGenerator::CreateShaders(Fw());

        notifications_.reset(new TravikNotifications(Fw()));
        bucket_ = StorageTest::NewBucket(env_, "materials");
        QVERIFY(!bucket_.isEmpty());
        QVERIFY(StorageTest::PutObjects(env_, bucket_, {{"w1/scene.txml", "<scene/>"}, {"w1/mats/ground.material", cGround}}));
        OrvaniteStorageEditor editor;
        editor.kind = OrvaniteStorageEditor::VisualEditor;
        editor.supportedSuffixes = []() { return TravikMaterialEditor::SupportedSuffixes(); };
        editor.editorName = []() { return TravikMaterialEditor::EditorName(); };
        // Keeps the concrete type in last_ while the registry gets just the editor interface.
        editor.create = [this](OrvaniteStorageItemWidget* node) {
            last_ = new TravikMaterialEditor(Fw(), node);
            return static_cast<ITravikAssetEditor*>(last_.data());
        };
        OrvaniteStorageEditors::Register(editor);
        OrvaniteStorageEditors::SetAccess(ITravikAssetEditor::StorageAccess());
    }
    void cleanupTestCase()
    {
        // The registered create function captures this test object, so the registry is emptied
        // first. The notifications follow while the framework they were built on still exists.
        OrvaniteStorageEditors::SetAccess(OrvaniteStorageEditorAccess());
        OrvaniteStorageEditors::Clear();
        notifications_.reset();
        display.Stop();
    }

    void openSwitchSaveAndReadBack()
    {
        auto s = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get(), {"w1/mats/"});
        QVERIFY(s);
        const QString key = "w1/mats/ground.material";
        QVERIFY(s->OpenVisualEditor(OrvaniteStorageItem(key, s.get())));
        QPointer<TravikMaterialEditor> e = last_;
        QVERIFY(e);
        // Opening returns before the material has been downloaded and loaded, hence the wait. One
        // row is expected because cGround has one texture_unit. The pointer is tested first in
        // case the editor closes meanwhile.
        QVERIFY(QTest::qWaitFor([&]() { return e && e->Material() && e->TextureRows().size() == 1; }, 60000));
        QVERIFY(e->Form().labelMessage->text().contains("Material Loaded [Generated]"));
        QVERIFY(!e->HasUnsavedChanges());

        e->MaterialForm().checkBoxShadingNormalMap->setChecked(true);
        // Normal mapping brings a second texture unit, so its row is at index 1, and the tiling
        // set on that row has to come back as normalMapTiling in the saved text.
        QCOMPARE(e->TextureRows().size(), 2);
        e->TextureRows()[1]->SetTiling(float2(4.f, 2.f));
        QVERIFY(e->HasUnsavedChanges());
        // Lets the check of the diffuse reference end before the save starts.
        QVERIFY(QTest::qWaitFor(
            [&]() { return e->TextureRows().first()->State() == TravikMaterialTextureWidget::TextureOk; }, 60000));

        // The panel's folder goes (the panel closed): a save needs none.
        StorageTest::StorageAccess::ForgetCurrentFolder(*s);
        // Created before the save is triggered so that it catches the message boxes the save
        // raises. A good save leaves texts empty.
        EditorsTest::ModalOk boxes;
        e->SaveAction()->trigger();
        // Unsaved changes were confirmed above, so this wait cannot pass before the save has
        // really cleared them.
        QVERIFY2(QTest::qWaitFor([&]() { return e && !e->IsSaving() && !e->HasUnsavedChanges(); }, 60000),
                 qPrintable(boxes.texts.join("\n") + "\n" + e->Form().labelMessage->text()));
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("\n")));

        const QByteArray saved = Get(key);
        QVERIFY2(saved.startsWith("material Ground\n"), saved.constData());
        QVERIFY2(saved.contains("vertex_program_ref orvanite/DiffuseNormalMapVP"), saved.constData());
        QVERIFY2(saved.contains("texture \"Ogre Media:KernelRotation.png\""), saved.constData());
        QVERIFY2(saved.contains("normalMapTiling float2 4 2"), saved.constData());
        // The script is written with spaces and bare line feeds, whatever the platform.
        QVERIFY2(!saved.contains('\t') && !saved.contains('\r'), saved.constData());

        // Loaded as a separate asset under its own name, so the result depends on the saved bytes
        // and not on the material the editor holds.
        const AssetPtr again = Fw()->Asset()->CreateNewAsset("OgreMaterial", "mem://readback.material");
        QVERIFY(again && again->LoadFromFileInMemory(saved, false));
        QVERIFY(QTest::qWaitFor([&]() { return again->IsLoaded() && !again->IsLoadPending(); }, 60000));
        auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(again);
        QCOMPARE(material->VertexShader(0, 0), QString("orvanite/DiffuseNormalMapVP"));
        QCOMPARE(material->GetNumTextureUnits(0, 0), 2);
        QCOMPARE(material->GetTextureUnit(0, 0, 1)->getName(), std::string("normalMap"));
        Fw()->Asset()->ForgetAsset(again, false);
        material.reset();

        // Closed before the storage goes (the window is deleted later).
        e->close();
        QVERIFY(QTest::qWaitFor(
            [&]() {
                // Plain event processing leaves deferred deletes alone, so they are delivered by
                // hand here. The null pointer then shows that the editor is gone while the storage
                // s is still alive.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !e;
            },
            30000));
    }
};

int main(int argc, char** argv)
{
    return RenderTest::RunOnDisplay<TestMaterialEditorS3>(display, xcbPlatform, argc, argv);
}
#include "test_material_editor_s3.moc"
