// The import module, the import flow and the submesh geometry, with the real
// library and Ogre under the windowless render system.
#include "ModelImportTestSupport.h"

#include "OgreAssetSupport.h"
#include "OgreMaterialAsset.h"

#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>
#include <OgreSubMesh.h>

// Checks the way from model bytes to an Ogre mesh at several depths: through asset requests that
// reach the plug-in's module, through an importer called directly, and through helpers that need
// no model at all. One fixture, built once in initTestCase(), serves the whole run, so engine
// names and cached import information could reach from one test into the next. cleanup() forgets
// the assets after each test or data row; tests that still hold an Ogre mesh also remove it from
// the mesh manager by hand. The _data functions supply rows that the functions of the same name
// fetch by column. The declaration here lets indexType_data() use the Ogre enum as a column type.
Q_DECLARE_METATYPE(Ogre::HardwareIndexBuffer::IndexType)

class TestModelImport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void moduleConvertsOnlyModelFiles();
    void moduleAppliesListedMaterials();
    void cacheKeepsFirstEntryPerExactReference();
    void importInfoText_data();
    void importInfoText();

    void doneInsideTheCallWithoutTextures();
    void readPaths_data();
    void readPaths();
    void refusalsEndInOneFailure_data();
    void refusalsEndInOneFailure();
    void secondCompletionEmitsNothing();
    void sameModelImportedTwice();
    void namesPassAsUtf8();
    void garbageModelFailsItsTransfer_data();
    void garbageModelFailsItsTransfer();

    void submeshNamesLayoutAndColours();
    void materialAssetNames_data();
    void materialAssetNames();
    void indexType_data();
    void indexType();

private:
    // Filled by initTestCase() and shared by the tests; QtTest runs initTestCase() first, so the
    // tests use it without a null check. It goes with the test object.
    std::unique_ptr<ModelImportFixture> f_;
};

// A failed check here makes QtTest skip the tests that follow, so they may rely on a windowless
// render system, a loaded module and the placeholder material.
void TestModelImport::initTestCase()
{
    // qgetenv() gives an empty array both for an unset and for an empty variable, so either
    // passes.
    QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
    f_.reset(new ModelImportFixture);
    QVERIFY(OgreRenderer::IsWindowlessRenderSystem());
    QVERIFY(f_->Module());
    // The installation's media carry the placeholder material the submeshes get.
    QVERIFY(Ogre::MaterialManager::getSingleton().getByName("LitTextured", "Ogre Media"));
}

// QtTest runs this after each test and after each data row, also when a check has returned early.
// It drops assets; Ogre objects that a test created by hand under its own names are left to that
// test.
void TestModelImport::cleanup()
{
    f_->Assets()->ForgetAllAssets();
}

// Uses disconnect() as a probe: it returns true when it removed a connection and false when there
// was none. That tells who listens to which signal without a hook in the module.
void TestModelImport::moduleConvertsOnlyModelFiles()
{
    // The host's own module no longer hears of new assets.
    IModule* host = f_->t->fw->ModuleByName("OpenAssetImport");
    QVERIFY(host);
    // False means that the host module's slot was not connected to AssetCreated. Had it been, new
    // assets would reach two converters.
    QVERIFY(!QObject::disconnect(f_->Assets(), SIGNAL(AssetCreated(AssetPtr)), host, SLOT(OnAssetCreated(AssetPtr))));

    f_->CopyData("quad.obj");
    // The model names its material library as quad.mtl, so the copy has to lie beside it under
    // that name.
    f_->CopyData("quad.mtl");
    // Goes the way an application's request goes: the asset system makes the mesh asset, the
    // module has it converted, and the transfer ends when the import does.
    AssetTransferPtr model = f_->Assets()->RequestAsset("local://quad.obj");
    QCOMPARE(RenderTest::WaitForTransfer(model), QString("ok"));
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(model->Asset());
    QVERIFY(mesh && mesh->ogreMesh);
    // One submesh for each of the two materials; the loop below relies on both being there.
    QCOMPARE(mesh->NumSubmeshes(), size_t(2));
    // The model's own materials are on the submeshes.
    const QStringList materials = {"generated://quad.obj.Red_Paint.material", "generated://quad.obj.Blue.material"};
    // The submesh holds the engine's name, which is the sanitised form of the asset reference, so
    // the expected text goes through the same function. The order counts too: red on submesh 0,
    // blue on submesh 1.
    for (unsigned short i = 0; i < 2; ++i)
        QCOMPARE(QString::fromStdString(mesh->ogreMesh->getSubMesh(i)->getMaterialName()),
                 AssetAPI::SanitateAssetRef(materials[i]));

    // A ".mesh" stays the host's: read as it is, never handed to the importer.
    RenderTest::MakeBox(f_->files.filePath("box.mesh"));
    AssetTransferPtr box = f_->Assets()->RequestAsset("local://box.mesh");
    QCOMPARE(RenderTest::WaitForTransfer(box), QString("ok"));
    auto boxAsset = boost::dynamic_pointer_cast<OgreMeshAsset>(box->Asset());
    QVERIFY(boxAsset && boxAsset->ogreMesh);
    const char* request = SIGNAL(ExternalConversionRequested(OgreMeshAsset*, const u8*, size_t));
    // A null slot matches whatever slot of the module might be connected, so false rules out a
    // connection to the module altogether.
    QVERIFY(!QObject::disconnect(boxAsset.get(), request, f_->Module(), nullptr));
    // The counterpart of the check above: for the converted mesh the same call must find a
    // connection, which shows that the probe names the right signal.
    QVERIFY(QObject::disconnect(mesh.get(), request, f_->Module(), nullptr));
}

// Calls the module's completion slot with import information made by hand, so that the step from
// the materials map to the submeshes is tested apart from reading a model.
void TestModelImport::moduleAppliesListedMaterials()
{
    f_->CopyData("colours.dae");
    ModelImportFixture::Result r = f_->ImportDirect(QByteArray(), "local://three.dae", QString());
    Q_UNUSED(r);
    // A mesh of three submeshes and two material assets, for submeshes 0 and 2.
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(f_->Assets()->CreateNewAsset("OgreMesh", "local://three-parts.dae"));
    QVERIFY(mesh);
    mesh->ogreMesh = Ogre::MeshManager::getSingleton().createManual("three-parts-test", Ogre::RGN_DEFAULT);
    // The three submeshes start with the same material, so a submesh that the slot leaves alone
    // can be told from one that it changed.
    for (int i = 0; i < 3; ++i)
        mesh->ogreMesh->createSubMesh()->setMaterialName("BaseWhite");
    ImportInfo info;
    QStringList ogreNames;
    // Leaving out 1 shows that the map's key picks the submesh, not the place in the map: the
    // second entry belongs to submesh 2. In ogreNames it stands at position 1.
    for (int i : {0, 2})
    {
        const QString ref = QString("generated://three-parts.dae.m%1.material").arg(i);
        auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(f_->Assets()->CreateNewAsset("OgreMaterial", ref));
        QVERIFY(material);
        // The engine name, three-parts-m0 for example, differs from the asset reference on
        // purpose. The submesh must receive the name of the asset's Ogre material, not the
        // reference from the map.
        material->ogreMaterial = Ogre::MaterialManager::getSingleton().create(QString("three-parts-m%1").arg(i).toStdString(),
                                                                              Ogre::RGN_DEFAULT);
        info.materials[uint(i)] = ref;
        ogreNames << QString::fromStdString(material->ogreMaterial->getName());
    }
    info.materials[7] = "generated://missing.material";  // no such submesh, no such asset: ignored

    // Made with new and not deleted here, because the completion slot disposes of the importer. An
    // importer on the stack would be destroyed twice.
    OrvaniteOpenAssetImporter* importer = new OrvaniteOpenAssetImporter(f_->Assets());
    // The slot gets no mesh as an argument; it finds the one to change through the importer.
    importer->meshAsset = mesh;
    QPointer<OrvaniteOpenAssetImporter> alive(importer);
    // Invoked by name, so the slot need not be reachable from C++. The direct connection runs it
    // inside this call, and the result is false when no slot with this name and these argument
    // types exists.
    QVERIFY(QMetaObject::invokeMethod(f_->Module(), "OnAssimpImportCompleted", Qt::DirectConnection,
                                      Q_ARG(OrvaniteOpenAssetImporter*, importer), Q_ARG(bool, true), Q_ARG(ImportInfo, info)));
    QCOMPARE(QString::fromStdString(mesh->ogreMesh->getSubMesh(0)->getMaterialName()), ogreNames[0]);
    QCOMPARE(QString::fromStdString(mesh->ogreMesh->getSubMesh(1)->getMaterialName()), QString("BaseWhite"));
    QCOMPARE(QString::fromStdString(mesh->ogreMesh->getSubMesh(2)->getMaterialName()), ogreNames[1]);
    // The importer is disposed of later, not at once.
    QVERIFY(alive);
    // Processes events until the deferred deletion has run and the QPointer has become null.
    QTRY_VERIFY(!alive);
    // The mesh manager keeps a reference of its own, so dropping the asset's pointer would not
    // free the name. The mesh has to be removed under the name it was created with.
    mesh->ogreMesh.reset();
    Ogre::MeshManager::getSingleton().remove("three-parts-test", Ogre::RGN_DEFAULT);
}

// The first entry under a reference wins and later ones are dropped without an error. The cache
// belongs to the module and outlives this test, so the test uses references that no other test
// here uses.
void TestModelImport::cacheKeepsFirstEntryPerExactReference()
{
    OrvaniteAssimpPlugin* module = f_->Module();
    ImportInfo first, second;
    first.createdMesh = "first";
    second.createdMesh = "second";
    QVERIFY(!module->HasImportInformation("local://Cache.dae"));
    module->AddImportInformation("local://Cache.dae", first);
    module->AddImportInformation("local://Cache.dae", second);
    QCOMPARE(module->ImportInformation("local://Cache.dae").createdMesh, QString("first"));
    // Letter case makes another key.
    QVERIFY(!module->HasImportInformation("local://cache.dae"));
    module->AddImportInformation("local://cache.dae", second);
    QCOMPARE(module->ImportInformation("local://cache.dae").createdMesh, QString("second"));
    // An unknown reference gives a default ImportInfo, not an error; callers that must tell the
    // two apart ask HasImportInformation().
    const ImportInfo none = module->ImportInformation("local://none.dae");
    QVERIFY(none.source.isEmpty() && none.materials.isEmpty());
    QVERIFY(none.toString().endsWith(" upAxis=none transform=none"));
}

void TestModelImport::importInfoText_data()
{
    QTest::addColumn<ImportInfo>("info");
    QTest::addColumn<QString>("text");
    ImportInfo empty;
    QTest::newRow("default") << empty
                             << "source='' createdMesh='' createdSkeleton='' numMaterials=0 exporter='' upAxis=none transform=none";
    // The values lie close to the defaults without being equal to them: an axis of length
    // 0.0000005 and a scale off by 0.0005 must both be printed as none, so the text has to compare
    // with a tolerance.
    ImportInfo full;
    full.source = "local://a.dae";
    full.createdMesh = "m";
    full.createdSkeleton = "s";
    // The keys have a gap, so numMaterials=3 shows that the entries are counted, not derived from
    // the highest key 5.
    full.materials = {{0, "a"}, {1, "b"}, {5, "c"}};
    full.exporter = "Tool";
    full.upAxis = float3(0, 0, 0.0000005f);
    full.transform.scale = float3(1.0005f, 1, 1);
    QTest::newRow("tiny axis, scale near one") << full
                                               << "source='local://a.dae' createdMesh='m' createdSkeleton='s' numMaterials=3 "
                                                  "exporter='Tool' upAxis=none transform=none";
    // Copies the row before, so that just the axis and the transform differ and turn from none
    // into values.
    ImportInfo set = full;
    set.upAxis = float3(0, 1, 0);
    set.transform = Transform(float3(1, 2, 3), float3::zero, float3::one);
    // The expected text uses the types' own conversion to QString, so the row fixes where the
    // values stand and not how their numbers are formatted.
    QTest::newRow("axis and transform") << set
                                        << "source='local://a.dae' createdMesh='m' createdSkeleton='s' numMaterials=3 "
                                           "exporter='Tool' upAxis=" + QString(float3(0, 1, 0)) + " transform=" + QString(set.transform);
}

void TestModelImport::importInfoText()
{
    QFETCH(ImportInfo, info);
    QFETCH(QString, text);
    QCOMPARE(info.toString(), text);
}

// No event loop runs between the call and the checks, so ImportDone must have been emitted inside
// Import() itself. That holds for this model because it has no texture to wait for.
void TestModelImport::doneInsideTheCallWithoutTextures()
{
    const QByteArray bytes = ModelTest::TriangleObj(4, false);
    const QString path = f_->Write("inside.obj", bytes);
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(f_->Assets()->CreateNewAsset("OgreMesh", "generated://inside.obj"));
    OrvaniteOpenAssetImporter importer(f_->Assets());
    int done = 0;
    bool meshHeldAtDone = false;
    // Looks at the state at the moment of the signal, not after it: the asset must already hold
    // its Ogre mesh, and the information must carry that mesh's name. A listener may then use the
    // mesh at once.
    connect(&importer, &OrvaniteOpenAssetImporter::ImportDone, this, [&](OrvaniteOpenAssetImporter* who, bool ok, const ImportInfo& info) {
        ++done;
        meshHeldAtDone = ok && who == &importer && bool(mesh->ogreMesh) &&
                         info.createdMesh == QString::fromStdString(mesh->ogreMesh->getName());
    });
    QVERIFY(importer.Import(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size()), path, path, mesh, AssetPtr()));
    QCOMPARE(done, 1);
    QVERIFY(meshHeldAtDone);
    // Frees the engine name after the test; the manager knows the mesh by the sanitised form of
    // the asset's reference.
    mesh->ogreMesh.reset();
    Ogre::MeshManager::getSingleton().remove(AssetAPI::SanitateAssetRef(std::string("generated://inside.obj")), Ogre::RGN_DEFAULT);
}

// The rows go through the places a model can be read from, each with the earlier ones made
// unreadable. A fallback that works still leaves the error of the failed first try in the log,
// while the import as a whole succeeds.
void TestModelImport::readPaths_data()
{
    QTest::addColumn<QString>("assetRef");  // %1: the file's path
    QTest::addColumn<QString>("diskSource");
    QTest::addColumn<bool>("bytes");
    QTest::addColumn<QString>("error");  // logged on the way; empty: none
    QTest::addColumn<bool>("success");
    QTest::newRow("by reference") << "%1" << "" << false << "" << true;
    QTest::newRow("by disk source") << "generated://nowhere/read.obj" << "%1" << false
                                    << "Import failed with asset ref: generated://nowhere/read.obj" << true;
    // Neither the reference nor the disk source names a file, so success can come from the bytes
    // in memory alone.
    QTest::newRow("from memory") << "generated://nowhere/read.obj" << "/nonexistent/read.obj" << true
                                 << "Import failed with asset ref: generated://nowhere/read.obj" << true;
    // The same two names without bytes: nothing is left to try, and the final error replaces the
    // one about the reference. The library's own text follows it, so the row holds just the
    // beginning.
    QTest::newRow("nothing readable") << "generated://nowhere/read.obj" << "/nonexistent/read.obj" << false
                                      << "Import failed, tried from both memory and from disk. Latest error: " << false;
}

void TestModelImport::readPaths()
{
    QFETCH(QString, assetRef);
    QFETCH(QString, diskSource);
    QFETCH(bool, bytes);
    QFETCH(QString, error);
    QFETCH(bool, success);
    // Written for each row, also for those that do not name it; the names in those rows decide
    // whether it can be found.
    const QString path = f_->Write("read.obj", ModelTest::TriangleObj(2, false));
    LogRecorder log;
    ModelImportFixture::Result r = f_->ImportDirect(bytes ? ModelTest::TriangleObj(2, false) : QByteArray(),
                                                    assetRef.arg(path), diskSource.arg(path), "generated://read-" +
                                                    QString(QTest::currentDataTag()).replace(' ', '-') + ".obj");
    QCOMPARE(r.done, 1);
    QCOMPARE(r.success, success);
    // The return value and the signal must tell the same outcome.
    QCOMPARE(r.returned, success);
    if (error.isEmpty())
        QVERIFY2(log.errors.isEmpty(), qPrintable(log.errors.join("\n")));
    else
        QVERIFY2(log.errors.join("\n").contains(error), qPrintable(log.errors.join("\n")));
    // On failure the asset must be left without an Ogre mesh; on success the triangles share one
    // material and make one submesh.
    if (success)
        QCOMPARE(r.mesh->NumSubmeshes(), size_t(1));
    else
        QVERIFY(!r.mesh->ogreMesh);
    f_->Assets()->ForgetAllAssets();
}

// The first two rows fail on the target asset, the third on the engine's name table, the last on
// the model's content. The third expects the sanitised name, in which ':' has become $c and '/'
// has become $s.
void TestModelImport::refusalsEndInOneFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("no mesh asset") << "null" << "Input mesh assets is invalid!";
    QTest::newRow("not a mesh asset") << "material" << "Input mesh assets is invalid!";
    QTest::newRow("mesh name taken in the engine") << "taken" << "Mesh with the name generated$c$s$staken.obj already exists";
    QTest::newRow("nothing importable") << "empty" << "Latest error: ";
}

// Whatever the reason and however early Import() gives up, the caller must see the same three
// things: false returned, one ImportDone with false, and an error in the log, but no exception.
void TestModelImport::refusalsEndInOneFailure()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const std::string takenName = AssetAPI::SanitateAssetRef(std::string("generated://taken.obj"));
    // Occupies the name beforehand with a mesh that belongs to no asset, so the importer meets it
    // when it wants to create its own.
    if (kind == "taken")
        Ogre::MeshManager::getSingleton().createManual(takenName, Ogre::RGN_DEFAULT);
    // One vertex and no face: text that an OBJ reader can go through but that gives no mesh to
    // build.
    const QByteArray bytes = kind == "empty" ? QByteArray("# only a comment\nv 0 0 0\n") : ModelTest::TriangleObj(2, false);
    const QString path = f_->Write(kind + ".obj", bytes);
    // Stays null for the first row. The second gets an asset of the wrong type, and the other two
    // get a proper mesh asset so that they reach the later steps.
    AssetPtr target;
    if (kind == "material")
        target = f_->Assets()->CreateNewAsset("OgreMaterial", "generated://wrong.material");
    else if (kind != "null")
        target = f_->Assets()->CreateNewAsset("OgreMesh", "generated://" + kind + ".obj");
    OrvaniteOpenAssetImporter importer(f_->Assets());
    QSignalSpy done(&importer, &OrvaniteOpenAssetImporter::ImportDone);
    LogRecorder log;
    // Starts as the wrong answer, so the check below cannot pass without Import() having returned
    // false.
    bool returned = true;
    try
    {
        returned = importer.Import(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size()), path, path, target,
                                   AssetPtr());
    }
    catch (...)
    {
        QFAIL("Import left by an exception");
    }
    QVERIFY(!returned);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().at(1).toBool(), false);
    QVERIFY2(log.errors.join("\n").contains(error), qPrintable(log.errors.join("\n")));
    // A failed import must not leave an empty mesh in the manager, or a later import of the same
    // model would find its name taken.
    if (kind == "empty")
        QVERIFY(!Ogre::MeshManager::getSingleton().getByName(AssetAPI::SanitateAssetRef(std::string("generated://empty.obj")),
                                                              Ogre::RGN_DEFAULT));
    // The occupying mesh belongs to the test and is not touched by the import, so the test removes
    // it.
    if (kind == "taken")
        Ogre::MeshManager::getSingleton().remove(takenName, Ogre::RGN_DEFAULT);
}

// After an import has ended, calls that would normally lead to its end must have no effect: a
// check for completion, a late failure, and a texture that nobody waits for.
void TestModelImport::secondCompletionEmitsNothing()
{
    const QString path = f_->Write("twice.obj", ModelTest::TriangleObj(2, false));
    auto mesh = f_->Assets()->CreateNewAsset("OgreMesh", "generated://twice.obj");
    OrvaniteOpenAssetImporter importer(f_->Assets());
    QSignalSpy done(&importer, &OrvaniteOpenAssetImporter::ImportDone);
    // A null pointer and size 0 mean that there are no bytes in memory, so the model is read from
    // the path.
    QVERIFY(importer.Import(nullptr, 0, path, path, mesh, AssetPtr()));
    QCOMPARE(done.size(), 1);
    importer.CheckCompletion();
    importer.EmitFailure("late");
    importer.RemoveTextureReceivers("local://none.png");
    QCOMPARE(done.size(), 1);
    // The late EmitFailure() must not have turned the recorded outcome around either.
    QVERIFY(done.first().at(1).toBool());
}

// Forgetting the asset must free the engine name. Otherwise the second round would fail because a
// mesh of that name already exists.
void TestModelImport::sameModelImportedTwice()
{
    // The model gets a new name, but its text still names quad.mtl, so the library keeps its old
    // one.
    f_->CopyData("quad.obj", "again.obj");
    f_->CopyData("quad.mtl");
    for (int round = 0; round < 2; ++round)
    {
        AssetTransferPtr model = f_->Assets()->RequestAsset("local://again.obj");
        QCOMPARE(RenderTest::WaitForTransfer(model), QString("ok"));
        auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(model->Asset());
        QCOMPARE(mesh->NumSubmeshes(), size_t(2));
        // The local pointer still holds the asset here, so the Ogre mesh has to go through
        // forgetting the asset and not through its destruction.
        f_->Assets()->ForgetAsset("local://again.obj", false);
        QVERIFY(!Ogre::MeshManager::getSingleton().getByName(AssetAPI::SanitateAssetRef(std::string("local://again.obj")),
                                                             Ogre::RGN_DEFAULT));
    }
}

void TestModelImport::namesPassAsUtf8()
{
    // The model and its material library both have names beyond ASCII; two
    // materials read from the library keep the two groups apart.
    QFile obj(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/quad.obj");
    QVERIFY(obj.open(QIODevice::ReadOnly));
    const QString model = QString::fromUtf8("b\u00e5t-\u00e4.obj");
    // The reference inside the model is written as UTF-8 bytes and the file below gets the same
    // name, so the library must find a file through a name it read from the model's text.
    f_->Write(model, obj.readAll().replace("mtllib quad.mtl", QString::fromUtf8("mtllib f\u00e4rg.mtl").toUtf8()));
    f_->CopyData("quad.mtl", QString::fromUtf8("f\u00e4rg.mtl"));
    LogRecorder log;
    AssetTransferPtr transfer = f_->Assets()->RequestAsset("local://" + model);
    QCOMPARE(RenderTest::WaitForTransfer(transfer), QString("ok"));
    // Two submeshes show that the material library was found; a missing one would not separate the
    // groups.
    QCOMPARE(boost::dynamic_pointer_cast<OgreMeshAsset>(transfer->Asset())->NumSubmeshes(), size_t(2));
    QVERIFY2(log.errors.isEmpty(), qPrintable(log.errors.join("\n")));
}

void TestModelImport::garbageModelFailsItsTransfer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("garbage COLLADA") << "garbage.dae" << QByteArray("<?xml version=\"1.0\"?><COLLADA><broken")
                                     << "Import failed, tried from both memory and from disk. Latest error: ";
    // The length 17 takes in the 16 bytes written out and the literal's closing zero, so the data
    // has bytes below 0x20, one that is not UTF-8 and a NUL at the end.
    QTest::newRow("not XML at all") << "noise.dae" << QByteArray("\x01\x02 not a model \xff", 17)
                                    << "Import failed, tried from both memory and from disk. Latest error: ";
}

// Follows a failure from the library up to the transfer: its text must name the model and carry
// the importer's reason, and neither an asset nor an engine mesh may remain.
void TestModelImport::garbageModelFailsItsTransfer()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    f_->Write(name, bytes);
    AssetTransferPtr model = f_->Assets()->RequestAsset("local://" + name);
    // Connected after the request, so the failure must come later, from the event loop that
    // QTRY_COMPARE runs.
    QSignalSpy failed(model.get(), &IAssetTransfer::Failed);
    QTRY_COMPARE(failed.size(), 1);
    const QString text = failed.first().at(1).toString();
    QVERIFY2(text.startsWith("the model conversion of local://" + name + " failed: " + reason), qPrintable(text));
    // The library's own words follow.
    QVERIFY2(text.size() > QString("the model conversion of local://" + name + " failed: " + reason).size(), qPrintable(text));
    QVERIFY(!f_->Assets()->FindAsset("local://" + name));
    QVERIFY(!Ogre::MeshManager::getSingleton().getByName(AssetAPI::SanitateAssetRef(("local://" + name).toStdString()),
                                                         Ogre::RGN_DEFAULT));
}

// Imports one model twice, with and without a skeleton asset. With one, the nodes keep their
// transforms and give the submeshes their names; without one, the transforms are worked into the
// vertices.
void TestModelImport::submeshNamesLayoutAndColours()
{
    const QString path = f_->CopyData("colours.dae");
    {
        // With a skeleton asset the node tree stays: the node Body lists two meshes.
        ModelImportFixture::Result r =
            f_->ImportDirect(QByteArray(), "local://colours.dae", path, "local://colours-tree.dae", "local://colours.skeleton");
        QVERIFY(r.success);
        // Naming a skeleton asset does not mean that one gets built: for this model the
        // information reports none.
        QVERIFY(r.info.createdSkeleton.isEmpty());
        const Ogre::Mesh::SubMeshNameMap& names = r.mesh->ogreMesh->getSubMeshNameMap();
        // Two meshes on one node cannot share its name, so each gets the node's name and its
        // number: Body_0 and Body_1.
        QVERIFY(names.count("Body_0") && names.count("Body_1"));
        QCOMPARE(names.size(), size_t(2));
        // The node's shift to about z = 10 is not in the vertices here, unlike in the second
        // import below.
        QVERIFY(r.mesh->ogreMesh->getBounds().getMaximum().z < 1.0f);
        // Keeps the mesh alive past the asset, so that it can be removed by pointer once the asset
        // has let go of it.
        Ogre::MeshPtr tree = r.mesh->ogreMesh;
        r.mesh->ogreMesh.reset();
        f_->Assets()->ForgetAllAssets();
        Ogre::MeshManager::getSingleton().remove(tree);
    }
    ModelImportFixture::Result r = f_->ImportDirect(QByteArray(), "local://colours.dae", path);
    QVERIFY(r.success);
    Ogre::MeshPtr mesh = r.mesh->ogreMesh;
    QVERIFY(mesh);
    QCOMPARE(mesh->getNumSubMeshes(), size_t(2));

    // Without a skeleton the node's translation is in the vertices; the radius
    // reaches from the origin to the far corner.
    const Ogre::AxisAlignedBox& box = mesh->getBounds();
    QVERIFY(box.getMinimum().z > 9.9f);
    // The far corner (3, 1, 10) lies sqrt(9 + 1 + 100), about 10.49, from the origin; 0.01 allows
    // for rounding.
    QVERIFY(mesh->getBoundingSphereRadius() >= Ogre::Vector3(3, 1, 10).length() - 0.01f);
    // The product 2 * 0.5 makes this the whole diagonal of the box. A radius measured from the
    // centre of the box would be half of it, so the check tells the two apart.
    QVERIFY(mesh->getBoundingSphereRadius() > 2 * 0.5f * (box.getMaximum() - box.getMinimum()).length());

    for (unsigned short s = 0; s < 2; ++s)
    {
        Ogre::VertexData* vd = mesh->getSubMesh(s)->vertexData;
        // Each submesh must own its vertices; the checks below read that data.
        QVERIFY(!mesh->getSubMesh(s)->useSharedVertices && vd);
        Ogre::VertexDeclaration* decl = vd->vertexDeclaration;
        const Ogre::VertexElement* uv = decl->findElementBySemantic(Ogre::VES_TEXTURE_COORDINATES, 0);
        const Ogre::VertexElement* c0 = decl->findElementBySemantic(Ogre::VES_DIFFUSE, 0);
        const Ogre::VertexElement* c1 = decl->findElementBySemantic(Ogre::VES_DIFFUSE, 1);
        QVERIFY(decl->findElementBySemantic(Ogre::VES_POSITION) && decl->findElementBySemantic(Ogre::VES_NORMAL));
        QVERIFY(uv && c0 && c1);
        // Three floats, because the model's texture coordinates have a third component, which is
        // checked further down.
        QCOMPARE(uv->getType(), Ogre::VET_FLOAT3);
        QCOMPARE(c0->getType(), Ogre::VET_UBYTE4_NORM);
        QCOMPARE(c1->getType(), Ogre::VET_UBYTE4_NORM);
        // The two colour sets lie together: 8 bytes, set 0 first.
        QCOMPARE(c0->getSource(), c1->getSource());
        // A VET_UBYTE4_NORM element takes 4 bytes, so set 1 begins right behind set 0 in the same
        // buffer.
        QCOMPARE(c1->getOffset(), c0->getOffset() + 4);
        // After reorganising: the engine's layout for a mesh without skeleton or vertex animation.
        Ogre::VertexDeclaration* wanted = decl->getAutoOrganisedDeclaration(false, false, false);
        QCOMPARE(wanted->getElementCount(), decl->getElementCount());
        // Compares element by element in order, so source, offset, type, semantic and index must
        // all agree with the engine's own arrangement.
        for (unsigned short e = 0; e < decl->getElementCount(); ++e)
            QVERIFY(*wanted->getElement(e) == *decl->getElement(e));
        // getAutoOrganisedDeclaration() creates a new declaration in the buffer manager, and the
        // caller has to give it back.
        Ogre::HardwareBufferManager::getSingleton().destroyVertexDeclaration(wanted);

        Ogre::HardwareVertexBufferSharedPtr vb = vd->vertexBufferBinding->getBuffer(c0->getSource());
        // Takes a copy of the whole buffer into memory, as hardware buffers are not read through a
        // plain pointer.
        std::vector<unsigned char> bytes(vb->getSizeInBytes());
        vb->readData(0, bytes.size(), bytes.data());
        for (size_t v = 0; v < vd->vertexCount; ++v)
        {
            // Vertices lie getVertexSize() bytes apart, and the colours begin at the element's
            // offset inside each of them.
            const unsigned char* rec = bytes.data() + v * vb->getVertexSize() + c0->getOffset();
            // Opaque red from set 0, then opaque blue from set 1, as RGBA bytes. The length 8 has
            // to be given because the text contains zero bytes.
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(rec), 8), QByteArray("\xff\x00\x00\xff\x00\x00\xff\xff", 8));
        }
        // The third texture coordinate is written (0.5 in the first triangle, 0.25 in the second).
        Ogre::HardwareVertexBufferSharedPtr uvb = vd->vertexBufferBinding->getBuffer(uv->getSource());
        std::vector<unsigned char> uvBytes(uvb->getSizeInBytes());
        uvb->readData(0, uvBytes.size(), uvBytes.data());
        float w = 0;
        // The third component lies behind two floats of 4 bytes, so 8 bytes into the element. The
        // first vertex is enough, and either value will do since the order of the submeshes is not
        // fixed here.
        memcpy(&w, uvBytes.data() + uv->getOffset() + 8, sizeof(float));
        QVERIFY(qFuzzyCompare(w, 0.5f) || qFuzzyCompare(w, 0.25f));
    }
    // The asset lets go first, then the local pointer names the mesh to the manager.
    r.mesh->ogreMesh.reset();
    f_->Assets()->ForgetAllAssets();
    Ogre::MeshManager::getSingleton().remove(mesh);
}

// The scheme local, http or https is replaced by generated, while a web host stays in the path.
// The index counts just when the material has no name: with index 3 the unnamed one becomes
// car.dae.3.
void TestModelImport::materialAssetNames_data()
{
    QTest::addColumn<QString>("meshRef");
    QTest::addColumn<QString>("material");
    QTest::addColumn<uint>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("local") << "local://car.dae" << "Red Paint" << 0u << "generated://car.dae.Red_Paint.material";
    QTest::newRow("local capitals") << "LOCAL://car.dae" << "Red" << 0u << "generated://car.dae.Red.material";
    QTest::newRow("http") << "http://host/m/car.dae" << "Red" << 0u << "generated://host/m/car.dae.Red.material";
    QTest::newRow("https") << "https://host/car.dae" << "Red" << 0u << "generated://host/car.dae.Red.material";
    QTest::newRow("unnamed") << "local://car.dae" << "" << 3u << "generated://car.dae.3.material";
    // Without a known scheme in front nothing is replaced; the material's part is simply added to
    // the end.
    QTest::newRow("other form kept") << "Storage:car.dae" << "Red" << 0u << "Storage:car.dae.Red.material";
    QTest::newRow("name sanitised") << "local://car.dae" << "a/b" << 0u
                                    << "generated://car.dae." + AssetAPI::SanitateAssetRef(QString("a/b")) + ".material";
}

void TestModelImport::materialAssetNames()
{
    QFETCH(QString, meshRef);
    QFETCH(QString, material);
    QFETCH(uint, index);
    QFETCH(QString, name);
    QCOMPARE(OrvaniteOpenAssetImporter::MaterialAssetName(meshRef, material, index), name);
}

// Sits on both sides of the 16-bit limit: 3 * 21845 = 65535 must still give 16-bit indices, 3 *
// 21846 = 65538 must give 32-bit ones. The separate rows put the vertex count at the same numbers.
void TestModelImport::indexType_data()
{
    QTest::addColumn<int>("triangles");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<Ogre::HardwareIndexBuffer::IndexType>("type");
    QTest::newRow("65535 indices") << 21845 << false << Ogre::HardwareIndexBuffer::IT_16BIT;
    QTest::newRow("65538 indices") << 21846 << false << Ogre::HardwareIndexBuffer::IT_32BIT;
    QTest::newRow("65535 vertices") << 21845 << true << Ogre::HardwareIndexBuffer::IT_16BIT;
    QTest::newRow("65538 vertices") << 21846 << true << Ogre::HardwareIndexBuffer::IT_32BIT;
}

void TestModelImport::indexType()
{
    QFETCH(int, triangles);
    QFETCH(bool, separate);
    QFETCH(Ogre::HardwareIndexBuffer::IndexType, type);
    // All rows write the same file and use the same engine name, so each row has to free that name
    // at its end.
    const QString path = f_->Write("indices.obj", ModelTest::TriangleObj(triangles, separate));
    ModelImportFixture::Result r = f_->ImportDirect(QByteArray(), path, path, "generated://indices.obj");
    QVERIFY(r.success);
    QCOMPARE(r.mesh->NumSubmeshes(), size_t(1));
    Ogre::SubMesh* sub = r.mesh->ogreMesh->getSubMesh(0);
    // Three indices per triangle, with none lost on the way.
    QCOMPARE(sub->indexData->indexCount, size_t(3 * triangles));
    QCOMPARE(sub->indexData->indexBuffer->getType(), type);
    // With separate triangles no corner is shared, so the vertex count must equal the index count;
    // for the other rows it is left open.
    if (separate)
        QCOMPARE(sub->vertexData->vertexCount, size_t(3 * triangles));
    r.mesh->ogreMesh.reset();
    f_->Assets()->ForgetAllAssets();
    // Here no pointer to the mesh is at hand, so it is removed under its sanitised name.
    Ogre::MeshManager::getSingleton().remove(AssetAPI::SanitateAssetRef(std::string("generated://indices.obj")), Ogre::RGN_DEFAULT);
}

QTEST_MAIN(TestModelImport)
#include "TestModelImport.moc"
