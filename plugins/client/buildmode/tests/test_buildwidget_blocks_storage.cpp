// The blocks page's storage pickers against a bucket of the local S3 server
// of the qts3 tests: a mesh and a material picked from the world's storage
// reach the placer, the pickers open again in the folder last shown, and an
// edited block's storage material gets its material editor button.
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "ui_TravikBuildWidget.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteAsset.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteUser.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikNotifications.h"
#include "TravikStorageSelectionDialog.h"

#include <QApplication>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace Qs3Test;

class TestBuildWidgetBlocksStorage : public QObject
{
    Q_OBJECT

    QHash<QString, QString> env_;
    std::unique_ptr<TravikNotifications> notifications_;
    QString bucket_;
    int editorsOpened_ = 0;

    Framework* Fw() const { return Framework::instance; }

    /// The storage picker the last click opened; null for none.
    static TravikStorageSelectionDialog* OpenPicker()
    {
        TravikStorageSelectionDialog* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* picker = qobject_cast<TravikStorageSelectionDialog*>(w))
                if (picker->isVisible())
                    found = picker;
        return found;
    }
    /// The user picks the file in the picker, which then closes.
    static void Choose(TravikStorageSelectionDialog* picker, const OrvaniteStorageItem& item)
    {
        QVERIFY(QMetaObject::invokeMethod(picker, "StorageItemSelected", Q_ARG(OrvaniteStorageItem, item)));
        picker->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<EntityList>("EntityList");
        qRegisterMetaType<OrvaniteStorageItem>("OrvaniteStorageItem");
        env_ = localS3();
        QVERIFY2(!env_.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        notifications_.reset(new TravikNotifications(Fw()));
        bucket_ = StorageTest::NewBucket(env_, "blocks");
        QVERIFY(!bucket_.isEmpty());
        QVERIFY(StorageTest::PutObjects(env_, bucket_,
                                        {{"w1/scene.txml", "<scene/>"},
                                         {"w1/blocks/stone_wall.mesh", "not a mesh"},
                                         {"w1/blocks/red_brick.material", "material red_brick {}"}}));
        // The storage's visual editor of materials: here one that only counts.
        OrvaniteStorageEditor editor;
        editor.kind = OrvaniteStorageEditor::VisualEditor;
        editor.supportedSuffixes = []() { return QStringList{"material"}; };
        editor.editorName = []() { return QString("Counting editor"); };
        editor.create = [this](OrvaniteStorageItemWidget*) {
            ++editorsOpened_;
            return static_cast<ITravikAssetEditor*>(nullptr);
        };
        OrvaniteStorageEditors::Register(editor);
    }
    void cleanupTestCase()
    {
        OrvaniteStorageEditors::Clear();
    }

    void pickedFromStorage()
    {
        auto storage = StorageTest::StorageAccess::SignIn(env_, bucket_, notifications_.get(), {"w1/blocks/"});
        QVERIFY(storage);
        ScenePtr scene = Fw()->Scene()->CreateScene("StorageBlocks", true, true);
        EntityPtr camera = scene->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        Fw()->Renderer()->SetMainCamera(camera->Component<EC_Camera>().get());
        OrvaniteUser user;
        user.SetClientConnectionId(7);
        user.SetPermissionLevel(Orvanite::Elevated, false);
        {
            // A library without index: its cards only.
            OrvaniteAssetLibrary library(Fw());
            TravikBuildEditor editor(Fw(), nullptr, &user, storage.get(), nullptr);
            editor.SetAssetLibrary(&library);
            editor.ShowBuildWidget(true);
            TravikBuildWidget* panel = editor.BuildWidget();
            TravikBlockPlacer* placer = editor.BlockPlacer();
            QVERIFY(panel && placer);
            panel->SetMode(TravikBuildWidget::BlocksMode);
            // Picked while editing with nothing selected: the placer only
            // keeps the choices (its own block, which would fetch them from
            // the storage's made-up host, stays away).
            panel->SetBlockPlacerMode(TravikBlockPlacer::EditBlock);
            const OrvaniteStorageItem meshItem("w1/blocks/stone_wall.mesh", storage.get());
            const OrvaniteStorageItem materialItem("w1/blocks/red_brick.material", storage.get());

            // The mesh, through the shape card's storage button.
            QLayoutItem* first = panel->Form()->blockMeshLayout->itemAt(0);
            QVERIFY(first && first->widget());
            auto* meshButton = first->widget()->findChild<QPushButton*>("storagePickButton");
            QVERIFY(meshButton);
            QCOMPARE(meshButton->toolTip(), QString("Pick mesh from storage..."));
            meshButton->click();
            TravikStorageSelectionDialog* picker = OpenPicker();
            QVERIFY(picker);
            // It shows the root once the storage answers; the user opens "blocks".
            QTRY_VERIFY_WITH_TIMEOUT(!picker->CurrentDirectory().IsNull(), 30000);
            picker->OpenFolder(OrvaniteStorageItem("w1/blocks/", storage.get()));
            Choose(picker, meshItem);
            OrvaniteAsset* wall = placer->meshAsset;
            QVERIFY(wall);
            QCOMPARE(wall->assetRef, meshItem.absoluteRef);
            QCOMPARE(wall->name, QString("Stone wall"));
            QVERIFY(wall->IsStorageRef(storage.get()));

            // The second submesh's material, through its card's storage
            // button; the picker opens where the last one was.
            wall->metadata["submeshes"] = 2;
            panel->RefreshBlocksPage();
            QCOMPARE(panel->MaterialSelectors().size(), 2);
            QPushButton* card = panel->MaterialSelectors()[1].button;
            QVERIFY(card && !card->isHidden());
            card->findChild<QPushButton*>("storagePickButton")->click();
            picker = OpenPicker();
            QVERIFY(picker);
            QTRY_COMPARE_WITH_TIMEOUT(picker->CurrentDirectory().path, QString("w1/blocks/"), 30000);
            Choose(picker, materialItem);
            QCOMPARE(placer->materials.size(), 2);
            QVERIFY(!placer->materials[0].asset);
            QVERIFY(placer->materials[1].asset);
            QCOMPARE(placer->materials[1].asset->assetRef, materialItem.absoluteRef);
            QCOMPARE(placer->materials[1].asset->name, QString("Red brick"));
            QVERIFY(!panel->MaterialSelectors()[1].picking);

            // Editing a block of that shape with that material: its card
            // offers the storage's material editor. The block's files are
            // never fetched (the changes are silent); the shape tells its
            // submesh count.
            wall->metadata["submeshes"] = 1;
            placer->materials.clear();
            EntityPtr block =
                scene->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic(), EC_Name::TypeNameStatic()});
            auto mesh = block->Component<EC_Mesh>();
            mesh->meshRef.Set(AssetReference(meshItem.absoluteRef), AttributeChange::Disconnected);
            AssetReferenceList materials;
            materials.Append(AssetReference(materialItem.absoluteRef));
            mesh->meshMaterial.Set(materials, AttributeChange::Disconnected);
            editor.SetSelection(block);
            card = panel->MaterialSelectors()[0].button;
            QVERIFY(card && !card->isHidden());
            auto* editorButton = card->findChild<QPushButton*>("materialEditorButton");
            QVERIFY(editorButton && !editorButton->isHidden());
            QCOMPARE(editorButton->toolTip(), QString("Open material editor..."));
            QCOMPARE(editorButton->property("materialAssetRef").toString(), materialItem.absoluteRef);
            editorButton->click();
            QCOMPARE(editorsOpened_, 1);
            editor.ShowBuildWidget(false);
        }
        Fw()->Renderer()->SetMainCamera(nullptr);
        camera.reset();
        Fw()->Scene()->RemoveScene("StorageBlocks");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestBuildWidgetBlocksStorage>(argc, argv);
}
#include "test_buildwidget_blocks_storage.moc"
