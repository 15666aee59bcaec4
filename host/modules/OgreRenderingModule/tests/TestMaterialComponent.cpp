// EC_Material's output materials and the "generated://" references that name
// them, under the windowless render system (textures are checked under GL by
// the slide show's picture test).
#include "RenderTestSupport.h"

#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreMaterialAsset.h"
#include "OgreWorld.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgrePass.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>

class TestMaterialComponent : public QObject
{
    Q_OBJECT

    struct World
    {
        RenderTestFramework t;
        QTemporaryDir files;
        ScenePtr scene;
        World()
        {
            RenderTest::MakeThreeSubmeshMesh(files.filePath("three.mesh"));
            RenderTest::WriteFile(files.filePath("base.material"),
                                  "material base\n{\n technique\n {\n  pass\n  {\n   diffuse 0 1 0 1\n   emissive 0 0 0 1\n  }\n }\n}\n");
            t.Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true");
            scene = t.fw->Scene()->CreateScene("World", true, true);
        }
        boost::shared_ptr<EC_Material> Material(entity_id_t id, const QString& output, const QVariantList& params)
        {
            EntityPtr e = scene->EntityById(id);
            if (!e)
                e = scene->CreateEntity(id);
            auto m = e->GetOrCreateComponent<EC_Material>();
            m->inputMat.Set("base.material");
            m->outputMat.Set(output);
            m->parameters.Set(params);
            return m;
        }
        OgreMaterialAssetPtr Find(const QString& name) const
        {
            return t.Assets()->FindAsset<OgreMaterialAsset>(name);
        }
    };
    static bool Loaded(const OgreMaterialAssetPtr& m) { return m && m->IsLoaded(); }

private slots:
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }

    // Made from the input and the parameters, again after a change (the same
    // engine material, changed in place), renamed, and gone with the component.
    void outputMaterialFollowsTheComponent()
    {
        World w;
        LogRecorder log;
        auto m = w.Material(1, "generated://x.material", {"emissive = 1 0.5 0.25 1"});
        QTRY_VERIFY(Loaded(w.Find("generated://x.material")));
        OgreMaterialAssetPtr made = w.Find("generated://x.material");
        QCOMPARE(made->DiskSourceType(), IAsset::Programmatic);
        QCOMPARE(made->EmissiveColor(0, 0), Color(1, 0.5f, 0.25f, 1));
        QCOMPARE(made->DiffuseColor(0, 0), Color(0, 1, 0, 1));  // from the input
        Ogre::Material* engine = made->ogreMaterial.get();

        QSignalSpy again(made.get(), &IAsset::Loaded);
        m->parameters.Set(QVariantList{"emissive = 0 0 1 1", "diffuse = 1 1 1 1", "lighting = off"});
        QTRY_COMPARE(again.count(), 1);
        QCOMPARE(made->ogreMaterial.get(), engine);
        QCOMPARE(made->EmissiveColor(0, 0), Color(0, 0, 1, 1));
        QCOMPARE(made->DiffuseColor(0, 0), Color(1, 1, 1, 1));
        QVERIFY(!made->IsLightingEnabled(0, 0));
        // The input material itself is untouched.
        QCOMPARE(w.Find("local://base.material")->EmissiveColor(0, 0), Color(0, 0, 0, 1));

        // Unknown entries and bad values: skipped, one warning for the lot.
        m->parameters.Set(QVariantList{"emissive = 1 1 1 1", "no_such_thing = 3", "diffuse = red"});
        QTRY_COMPARE(again.count(), 2);
        QCOMPARE(log.WarningsContaining("parameters skipped"), 1);
        QVERIFY(log.warnings.last().contains("no_such_thing") && log.warnings.last().contains("diffuse = red"));
        QCOMPARE(made->EmissiveColor(0, 0), Color(1, 1, 1, 1));

        // A new output name: the old one is forgotten, the new one made.
        m->outputMat.Set("generated://y.material");
        QTRY_VERIFY(Loaded(w.Find("generated://y.material")));
        QVERIFY(!w.Find("generated://x.material"));
        made.reset();

        // Gone with the component.
        w.scene->EntityById(1)->RemoveComponent(m);
        m.reset();
        QVERIFY(!w.Find("generated://y.material"));
        // A missing input makes nothing, with a warning.
        w.Material(2, "generated://z.material", {})->inputMat.Set("missing.material");
        QTRY_VERIFY(log.WarningsContaining("is not available") == 1);
        QVERIFY(!w.Find("generated://z.material"));
    }

    // A mesh naming a generated material before it exists binds it once made;
    // one never made fails after the transfer timeout.
    void meshBindsAGeneratedMaterialOnceMade()
    {
        World w;
        EntityPtr e = w.scene->CreateEntity(1);
        e->GetOrCreateComponent<EC_Placeable>();
        auto mesh = e->GetOrCreateComponent<EC_Mesh>();
        AssetReferenceList list("OgreMaterial");
        list.Append(QString("generated://later.material"));
        mesh->meshMaterial.Set(list);
        mesh->meshRef.Set(AssetReference("three.mesh"));
        QTRY_VERIFY(mesh->OgreEntity());
        QVERIFY(w.t.Assets()->NumCurrentTransfers() >= 1);
        QCOMPARE(QString::fromStdString(mesh->OgreEntity()->getSubEntity(0)->getMaterialName()), QString("BaseWhite"));

        w.Material(2, "generated://later.material", {"emissive = 1 1 1 1"});
        QTRY_COMPARE(QString::fromStdString(mesh->OgreEntity()->getSubEntity(0)->getMaterialName()),
                     AssetAPI::SanitateAssetRef(QString("generated://later.material")));
        QTRY_COMPARE(w.t.Assets()->NumCurrentTransfers(), 0);

        // Never made: the transfer fails after the (short) timeout.
        w.t.Assets()->SetTransferTimeout(300);
        const AssetTransferPtr never = w.t.Assets()->RequestAsset("generated://never.material");
        QSignalSpy failed(never.get(), &IAssetTransfer::Failed);
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(1).toString().contains("timed out"));
    }
};

QTEST_GUILESS_MAIN(TestMaterialComponent)
#include "TestMaterialComponent.moc"
