// A dotscene file with two embedded materials, converted to a txml scene the
// way the client converts a dropped one (the reader's description, its
// materials written beside the scene, the content saved as txml), then loaded
// by the host into a view-enabled scene under the windowless render system:
// the entities get their meshes and every submesh the converted material.
#include "RenderTestSupport.h"

#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreSceneImporter.h"
#include "OgreWorld.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgreMaterial.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>

// Runs one scene through the whole chain: source files in a temporary folder, a scene description
// in memory, a txml file, and finally live entities with Ogre meshes. Every stage hands over
// through that same folder, so the order is fixed: the materials and the txml must be written
// before the folder becomes a storage and the second scene loads from it. The end result is
// checked twice, by the material names on the submeshes and by the colours in the engine materials
// behind those names.
class TestDotSceneImport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    void convertedSceneLoadsWithItsMaterials();
};

void TestDotSceneImport::convertedSceneLoadsWithItsMaterials()
{
    RenderTestFramework t;
    QTemporaryDir files;
    // The scene below names materials for submeshes 0 and 1, so the third shows what happens to
    // one left without.
    RenderTest::MakeThreeSubmeshMesh(files.filePath("box.mesh"));
    // The two materials differ in form on purpose of coverage: a comment before the first, then a
    // quoted name and braces on one line for the second.
    RenderTest::WriteFile(files.filePath("mats.material"),
                          "// two materials\nmaterial Red\n{\n technique\n {\n  pass\n  {\n   diffuse 1 0 0 1\n  }\n }\n}\n"
                          "material \"Blue\"\n{\n technique { pass { diffuse 0 0 1 1 } }\n}\n");
    // The subentities come in reverse order, so they have to be matched by index, not by position.
    // The inner entity has no name of its own and one material for the whole mesh, and its node is
    // nested to test the parent's offset.
    RenderTest::WriteFile(
        files.filePath("world.scene"),
        "<scene formatVersion=\"1.0\"><externals><item type=\"material\"><file name=\"mats.material\"/></item>"
        "</externals><nodes>"
        "<node name=\"Box\"><position x=\"1\" y=\"2\" z=\"3\"/>"
        "<entity name=\"Box\" meshFile=\"box.mesh\"><subentities><subentity index=\"1\" materialName=\"Blue\"/>"
        "<subentity index=\"0\" materialName=\"Red\"/></subentities></entity>"
        "<node name=\"Inner\"><position x=\"0\" y=\"1\" z=\"0\"/>"
        "<entity meshFile=\"box.mesh\" materialName=\"Blue\"/></node></node></nodes></scene>");

    // The conversion.
    OgreSceneImporter importer(nullptr);
    const SceneDesc desc = importer.CreateSceneDescFromScene(files.filePath("world.scene"));
    QVERIFY2(importer.LastError().isEmpty(), qPrintable(importer.LastError()));
    // The nested node becomes an entity of its own, which makes two.
    QCOMPARE(desc.entities.size(), 2);
    // The one script file is split into an asset per material; box.mesh is not among them.
    QCOMPARE(desc.assets.size(), 2);
    for (const AssetDesc& a : desc.assets)
    {
        QVERIFY(a.dataInMemory);
        // The text exists just in the description so far. It goes where the storage registered
        // below will look for it.
        RenderTest::WriteFile(files.filePath(a.destinationName), a.data);
    }
    {
        // This scene serves only to turn the description into txml, and is removed again before
        // the host's scene is made.
        ScenePtr staging = t.fw->Scene()->CreateScene("staging", false, true);
        QCOMPARE(staging->CreateContentFromSceneDesc(desc, false, AttributeChange::Disconnected).size(), 2);
        QVERIFY(staging->SaveSceneXML(files.filePath("world.txml"), false, false));
        t.fw->Scene()->RemoveScene("staging");
    }

    // The host loads the result, its references through the folder's storage.
    QVERIFY(t.Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true"));
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    QCOMPARE(scene->LoadSceneXML(files.filePath("world.txml"), true, false, AttributeChange::Default).size(), 2);
    EntityPtr box = scene->EntityByName("Box");
    EntityPtr inner = scene->EntityByName("Inner");
    QVERIFY(box && inner);
    QVERIFY(box->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(1, 2, 3), 1e-4f));
    // Positions are flattened: the parent's (1, 2, 3) plus the node's own (0, 1, 0) gives (1, 3,
    // 3).
    QVERIFY(inner->Component<EC_Placeable>()->transform.Get().pos.Equals(float3(1, 3, 3), 1e-4f));
    auto boxMesh = box->Component<EC_Mesh>();
    auto innerMesh = inner->Component<EC_Mesh>();
    QVERIFY(boxMesh && innerMesh);
    // Meshes load asynchronously, so the Ogre entities appear some turns of the event loop later.
    QTRY_VERIFY(boxMesh->OgreEntity() && innerMesh->OgreEntity());

    auto materialOf = [](EC_Mesh* mesh, int sub) {
        return QString::fromStdString(mesh->OgreEntity()->getSubEntity(sub)->getMaterialName());
    };
    // Ogre knows the material by its resolved reference in sanitated form, not by the name "Red"
    // written in the script.
    const QString red = AssetAPI::SanitateAssetRef(t.Assets()->ResolveAssetRef("", "Red.material"));
    const QString blue = AssetAPI::SanitateAssetRef(t.Assets()->ResolveAssetRef("", "Blue.material"));
    // Materials may arrive after the mesh, hence the retries here.
    QTRY_COMPARE(materialOf(boxMesh.get(), 0), red);
    QTRY_COMPARE(materialOf(boxMesh.get(), 1), blue);
    // No material was named for submesh 2, so it keeps Ogre's default and there is nothing to wait
    // for.
    QCOMPARE(materialOf(boxMesh.get(), 2), QString("BaseWhite"));
    QTRY_COMPARE(materialOf(innerMesh.get(), 0), blue);

    // The engine materials are the scripts' own, not stand-ins.
    auto diffuse = [](const QString& name) {
        // A missing material or one without a pass yields -1 in each channel, which matches
        // neither expected colour, so the comparison fails instead of dereferencing null.
        Ogre::MaterialPtr m = Ogre::MaterialManager::getSingleton().getByName(name.toStdString());
        return m && m->getNumTechniques() > 0 && m->getTechnique(0)->getNumPasses() > 0
                   ? m->getTechnique(0)->getPass(0)->getDiffuse()
                   : Ogre::ColourValue(-1, -1, -1, -1);
    };
    QCOMPARE(diffuse(red), Ogre::ColourValue(1, 0, 0, 1));
    QCOMPARE(diffuse(blue), Ogre::ColourValue(0, 0, 1, 1));
    // Lets go of the test's own reference first, so that it does not keep the scene alive past its
    // removal.
    scene.reset();
    t.fw->Scene()->RemoveScene("World");
}

// Unlike the guiless variant this makes a GUI application, so Qt needs a platform that works
// without an X display.
QTEST_MAIN(TestDotSceneImport)
#include "TestDotSceneImport.moc"
