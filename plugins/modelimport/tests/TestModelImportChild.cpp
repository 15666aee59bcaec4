// Models read apart in the child program TravikModelImporter: hostile models
// that crash the library, run it out of its budget or break their own format
// fail their import alone, a child answering garbage fails the read, the
// answer reader refuses what is out of bounds, and local models read only
// files of their own storage.
#include "Sanitizers.h"
#include "ModelImportTestSupport.h"
#include "TestSupport.h"

#include "Application.h"
#include "ConfigAPI.h"
#include "HttpTestServer.h"
#include "ImporterChannel.h"
#include "ImporterChild.h"
#include "OrvaniteOpenAssetImportIOSystem.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <OgreSubMesh.h>
#include <OgreMeshManager.h>

#include <QTemporaryDir>

#include <functional>

// Sends models down the whole import path, from an asset request over the importer to the child
// process and back, and also calls the lower layers directly: the child with bytes and the
// channel's encoder and decoder with a scene. The generators below the class build the input as
// text, so a row states the one thing that is extreme or wrong in it. The plug-in's requests go to
// the asynchronous shared child and the waiting reads to the other one; both outlive a single
// test. A test that changes a setting, a bound or the program's folder must therefore set it back.
// After a failure most tests also import a plain model, to show that the way is open again.
class TestModelImportChild : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void hostileModelFailsAlone_data();
    void hostileModelFailsAlone();
    void instancedGeometryCountsAgainstTheVertexBudget_data();
    void instancedGeometryCountsAgainstTheVertexBudget();
    void childReusedAndReplaced();
    void asynchronousImportDoesNotWait();
    void forgottenAssetDropsItsImport();
    void largeModelCrossesTheChannel_data();
    void largeModelCrossesTheChannel();
    void childAnsweringGarbageFailsTheRead_data();
    void childAnsweringGarbageFailsTheRead();
    void answerRoundTrip();
    void answerChecks_data();
    void answerChecks();
    void localFilesStayInTheStorage_data();
    void localFilesStayInTheStorage();
    void localModelCannotReadOutside();

private:
    // Writes the time budget into the framework's configuration, where the following imports find
    // it. cleanup() puts the default back, so a test may set it without undoing it.
    void SetBudget(double seconds)
    {
        f_->t->fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, OrvaniteOpenAssetImporter::ConfigSection,
                                   OrvaniteOpenAssetImporter::ConfigTimeBudget, seconds);
    }
    /// Requests ref through the asset system and waits for its end; true when it succeeded.
    bool Load(const QString& ref, QString* reason = nullptr)
    {
        // The type is given explicitly, so the reference is requested as a mesh whatever its
        // suffix.
        AssetTransferPtr transfer = f_->Assets()->RequestAsset(ref, "OgreMesh");
        if (!transfer)
            return false;
        // The spies are connected after the request, so the end of the transfer must arrive
        // through the event loop that the wait below runs.
        QSignalSpy ok(transfer.get(), SIGNAL(Succeeded(AssetPtr)));
        QSignalSpy failed(transfer.get(), SIGNAL(Failed(IAssetTransfer*, QString)));
        // The budget of the slowest row, with room for a loaded machine.
        for (int i = 0; i < 1200 && ok.isEmpty() && failed.isEmpty(); ++i)
            QTest::qWait(100);
        // Written just when the transfer reported a failure. If the wait of 1200 * 100 ms = 120 s
        // runs out, the result is false too, but the caller's text stays as it was.
        if (reason && !failed.isEmpty())
            *reason = failed.first().at(1).toString();
        return !ok.isEmpty();
    }
    // Declared first and so destroyed last, after the server and the folder that the tests use
    // with it.
    std::unique_ptr<ModelImportFixture> f_;
    LoopbackHttpServer http_;
    // A folder that belongs to no asset storage; files put here exist and can be read, so a
    // refusal must come from where they lie.
    QTemporaryDir outside_;
};

namespace
{
// The common beginning of the COLLADA texts. One row replaces the tag <asset> to put something
// before it, so that tag must stand here exactly once.
const QByteArray ColladaHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
                               "<asset><up_axis>Y_UP</up_axis></asset>\n";

// Opens all nodes before it closes the first, so they lie inside one another: a depth of 3 gives
// n0 around n1 around n2. The file stays small and simple; it is the nesting that a recursive
// reader pays for with stack.
QByteArray DeepCollada(int depth)
{
    QByteArray d = ColladaHead + "<library_visual_scenes><visual_scene id=\"S\" name=\"S\">";
    for (int i = 0; i < depth; ++i)
        d += "<node id=\"n" + QByteArray::number(i) + "\">";
    for (int i = 0; i < depth; ++i)
        d += "</node>";
    return d + "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
}

/// A geometry of 'triangles' triangles of their own corners that 'nodes' nodes each show.
QByteArray InstancedCollada(int nodes, int triangles = 1)
{
    QByteArray positions, corners;
    for (int t = 0; t < triangles; ++t)
    {
        // Triangle t stands at x = t and is half a unit wide. For t = 2 the corners are (2, 0, 0),
        // (2.5, 0, 0) and (2, 1, 0), with the indices 6, 7 and 8.
        const QByteArray x = QByteArray::number(t);
        positions += x + " 0 0 " + x + ".5 0 0 " + x + " 1 0 ";
        corners += QByteArray::number(3 * t) + " " + QByteArray::number(3 * t + 1) + " " + QByteArray::number(3 * t + 2) + " ";
    }
    // The counts must match the lists above: 3 corners of 3 floats make 9 floats and 3 vertices
    // per triangle.
    const QByteArray floats = QByteArray::number(9 * triangles), vertices = QByteArray::number(3 * triangles);
    QByteArray d = ColladaHead +
                   "<library_geometries><geometry id=\"g\"><mesh>"
                   "<source id=\"p\"><float_array id=\"pa\" count=\"" + floats + "\">" + positions +
                   "</float_array><technique_common>"
                   "<accessor source=\"#pa\" count=\"" + vertices + "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
                   "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
                   "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
                   "<triangles count=\"" + QByteArray::number(triangles) +
                   "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" + corners + "</p></triangles>"
                   "</mesh></geometry></library_geometries>"
                   "<library_visual_scenes><visual_scene id=\"S\" name=\"S\">";
    // Each node names the same geometry and moves it 2 units further along y. A node adds one
    // short element to the file but 3 * triangles vertices to the expanded model.
    for (int i = 0; i < nodes; ++i)
        d += "<node id=\"i" + QByteArray::number(i) + "\"><translate>0 " + QByteArray::number(2 * i) +
             " 0</translate><instance_geometry url=\"#g\"/></node>";
    return d + "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
}

/// A triangle skinned to two joints whose weights name joint 'joint'.
QByteArray SkinnedCollada(int joint)
{
    // Goes into the weights of all three corners. Two joints are declared, so 0 and 1 are valid
    // and anything above points past them; the rest of the file is well formed.
    const QByteArray j = QByteArray::number(joint);
    return ColladaHead +
           "<library_geometries><geometry id=\"g\"><mesh>"
           "<source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common>"
           "<accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
           "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
           "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
           "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
           "</mesh></geometry></library_geometries>"
           "<library_controllers><controller id=\"c\"><skin source=\"#g\">"
           "<source id=\"j\"><Name_array id=\"ja\" count=\"2\">A B</Name_array><technique_common><accessor "
           "source=\"#ja\" count=\"2\" stride=\"1\"><param name=\"JOINT\" type=\"name\"/></accessor></technique_common></source>"
           "<source id=\"b\"><float_array id=\"ba\" count=\"32\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"
           "</float_array><technique_common><accessor source=\"#ba\" count=\"2\" stride=\"16\"><param name=\"TRANSFORM\" "
           "type=\"float4x4\"/></accessor></technique_common></source>"
           "<source id=\"w\"><float_array id=\"wa\" count=\"1\">1</float_array><technique_common><accessor source=\"#wa\" "
           "count=\"1\" stride=\"1\"><param name=\"WEIGHT\" type=\"float\"/></accessor></technique_common></source>"
           "<joints><input semantic=\"JOINT\" source=\"#j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#b\"/></joints>"
           "<vertex_weights count=\"3\"><input semantic=\"JOINT\" source=\"#j\" offset=\"0\"/><input semantic=\"WEIGHT\" "
           "source=\"#w\" offset=\"1\"/><vcount>1 1 1</vcount><v>" + j + " 0 " + j + " 0 " + j + " 0</v></vertex_weights>"
           "</skin></controller></library_controllers>"
           "<library_visual_scenes><visual_scene id=\"S\" name=\"S\">"
           "<node id=\"A\" sid=\"A\" name=\"A\" type=\"JOINT\"><node id=\"B\" sid=\"B\" name=\"B\" type=\"JOINT\"/></node>"
           "<node id=\"body\" name=\"body\"><instance_controller url=\"#c\"><skeleton>#A</skeleton></instance_controller></node>"
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
}

/// One face of 'corners' vertices round a circle.
QByteArray HugeFaceObj(int corners)
{
    QByteArray obj;
    // Room for the whole text at once: a vertex line takes about 24 bytes and its index in the
    // face up to 7, so 40 per corner is enough and the array does not grow step by step.
    obj.reserve(corners * 40);
    for (int i = 0; i < corners; ++i)
    {
        const double a = 2.0 * M_PI * i / corners;
        obj += "v " + QByteArray::number(std::cos(a), 'f', 6) + " " + QByteArray::number(std::sin(a), 'f', 6) + " 0\n";
    }
    // All corners go into a single face, which makes it one polygon to triangulate. OBJ counts
    // vertices from 1, hence the loop from 1 to corners.
    obj += "f";
    for (int i = 1; i <= corners; ++i)
        obj += " " + QByteArray::number(i);
    return obj + "\n";
}

/// A glTF triangle with its buffer inline or named by uri (external).
QByteArray GltfTriangle(const QByteArray& uri = QByteArray())
{
    // Nine floats are 36 bytes, the length that the buffer and its view state below. Another shape
    // would need new counts and bounds in the JSON too.
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const QByteArray bytes(reinterpret_cast<const char*>(positions), sizeof positions);
    // A given uri goes into the JSON as it stands, so it must not contain quotes or backslashes.
    // Without one the bytes travel inside the file.
    const QByteArray bufferUri = uri.isEmpty() ? "data:application/octet-stream;base64," + bytes.toBase64() : uri;
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
           "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],"
           "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
           "\"min\":[0,0,0],\"max\":[1,1,0]}],"
           "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
           "\"buffers\":[{\"byteLength\":36,\"uri\":\"" + bufferUri + "\"}]}";
}

/// A scene of one triangle mesh on the root node, with one material.
aiScene* TriangleScene()
{
    // The destructor of aiScene deletes its arrays and what they point to, so each part is made
    // with new, also arrays of one element. The caller owns the scene.
    aiScene* scene = new aiScene;
    scene->mMaterials = new aiMaterial*[1];
    scene->mMaterials[0] = new aiMaterial;
    aiString name("paint");
    scene->mMaterials[0]->AddProperty(&name, AI_MATKEY_NAME);
    scene->mNumMaterials = 1;
    aiMesh* mesh = new aiMesh;
    // These counts are what the faults in answerChecks() go past: vertices 0 to 2, one mesh, one
    // material. The mesh keeps its default material index 0.
    mesh->mNumVertices = 3;
    mesh->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->mNumFaces = 1;
    mesh->mFaces = new aiFace[1];
    mesh->mFaces[0].mNumIndices = 3;
    mesh->mFaces[0].mIndices = new unsigned int[3]{0, 1, 2};
    mesh->mNumBones = 1;
    mesh->mBones = new aiBone*[1];
    mesh->mBones[0] = new aiBone;
    mesh->mBones[0]->mName = aiString("joint");
    mesh->mBones[0]->mNumWeights = 1;
    // The one weight names vertex 2, the last valid one.
    mesh->mBones[0]->mWeights = new aiVertexWeight[1]{aiVertexWeight(2, 1.0f)};
    scene->mMeshes = new aiMesh*[1]{mesh};
    scene->mNumMeshes = 1;
    scene->mRootNode = new aiNode("root");
    scene->mRootNode->mNumMeshes = 1;
    scene->mRootNode->mMeshes = new unsigned int[1]{0};
    // Has the bone's name, as a bone belongs to the node of the same name. The tree is then two
    // nodes deep.
    aiNode* child = new aiNode("joint");
    child->mParent = scene->mRootNode;
    scene->mRootNode->addChildren(1, &child);
    return scene;
}

/// Lengthens the first line of nodes to 'depth' nodes from the root.
void MakeChain(aiScene* scene, unsigned depth)
{
    // Follows the first child down to a leaf; the chain is continued from there, so the nodes that
    // exist count towards the depth.
    aiNode* node = scene->mRootNode;
    while (node->mNumChildren > 0)
        node = node->mChildren[0];
    // Counts the root as 1. The leaf of TriangleScene() is at depth 2, so for a depth of 5 the
    // loop below adds three nodes, for d = 2, 3 and 4.
    unsigned at = 1;
    for (const aiNode* up = node; up->mParent; up = up->mParent)
        ++at;
    // Does nothing if the line already has the wanted depth.
    for (unsigned d = at; d < depth; ++d)
    {
        aiNode* next = new aiNode("n" + std::to_string(d));
        next->mParent = node;
        node->addChildren(1, &next);
        node = next;
    }
}
}

/// The soft "Max address space" of a process, in bytes, as the system lists it.
static QByteArray AddressSpaceLimit(qint64 pid)
{
    QFile limits(QString("/proc/%1/limits").arg(pid));
    // A process that has ended has no such file; the empty result then fails the caller's
    // comparison.
    if (!limits.open(QIODevice::ReadOnly))
        return QByteArray();
    // The limit's name fills a column of 26 characters. What follows is the soft limit, the hard
    // limit and the unit, so the first word after it is the soft one.
    for (const QByteArray& line : limits.readAll().split('\n'))
        if (line.startsWith("Max address space"))
            return line.mid(26).simplified().split(' ').value(0);
    return QByteArray();
}

void TestModelImportChild::initTestCase()
{
    f_.reset(new ModelImportFixture);
    QVERIFY(http_.Start());
    QVERIFY(outside_.isValid());
    // Without the child's program every import would fail, and the tests that expect failures
    // would do so for the wrong reason.
    QVERIFY(QFileInfo(ImporterChild::ProgramPath()).isExecutable());
}

// Runs after each data row too, also after a failed one, so the short budget of one row does not
// reach the next. Other settings are put back by the tests that change them.
void TestModelImportChild::cleanup()
{
    SetBudget(ImporterChild::DefaultTimeBudgetSeconds);
    f_->Assets()->ForgetAllAssets();
}

// Two rows make the library run out of stack, one sends it outside its arrays, one keeps it busy
// past its time and one breaks off the file. The expected texts are as exact as the outcome: where
// the end may vary, the row asks just for "failed".
void TestModelImportChild::hostileModelFailsAlone_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("budget");  // seconds; the row's failure comes long before on any machine
    QTest::addColumn<QString>("reason"); // a part of the failure's text
    QTest::newRow("20,000 nested COLLADA nodes") << "deep.dae" << DeepCollada(20000) << 60.0 << "the model importer crashed";
    // Starts from the same nested file and puts an element with a transform before <asset>, so
    // that the crash is also met with a model that carries such extra data.
    QByteArray withExtras = DeepCollada(20000);
    withExtras.replace("<asset>", "<orvanite><orvanite_transform position=\"1,2,3\"/></orvanite><asset>");
    QTest::newRow("20,000 nested nodes with extras") << "deep-extras.dae" << withExtras << 60.0 << "the model importer crashed";
    // A joint a thousand million places past the two there are: the library writes far outside its arrays.
    QTest::newRow("joint indices out of range") << "joints.dae" << SkinnedCollada(1000000000) << 60.0 << "failed";
    // Here the budget is the failure itself, so it is short, and the 3 in the text is the same
    // number.
    QTest::newRow("a face of 200,000 vertices") << "face.obj" << HugeFaceObj(200000) << 3.0 << "took longer than 3 s";
    const QByteArray gltf = GltfTriangle();
    // Half of the JSON text, so it stops inside an object and cannot be parsed.
    QTest::newRow("truncated glTF") << "cut.gltf" << gltf.left(gltf.size() / 2) << 60.0 << "failed";
}

// Checks three things about a failure: its reason reaches the transfer, it leaves nothing in the
// engine, and the next model imports as if nothing had happened.
void TestModelImportChild::hostileModelFailsAlone()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(double, budget);
    QFETCH(QString, reason);
    // The models of a world come from its server.
    http_.Serve("/world/" + name, bytes);
    // Served beside the hostile one and asked for after it, from the same server.
    http_.Serve("/world/good.obj", ModelTest::TriangleObj(4, false));
    const QString ref = http_.Url("/world/" + name);
    SetBudget(budget);
    {
        LogRecorder log;
        QString why;
        QVERIFY(!Load(ref, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        // One warning names the model: the transfer's.
        QCOMPARE(log.WarningsContaining(ref), 1);
        // A mesh left under this name would block a later import of the same address.
        QVERIFY(!Ogre::MeshManager::getSingleton().getByName(AssetAPI::SanitateAssetRef(ref.toStdString()),
                                                             Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME));
    }
    // A good model after it still shows.
    SetBudget(ImporterChild::DefaultTimeBudgetSeconds);
    QVERIFY(Load(http_.Url("/world/good.obj")));
    auto good = f_->Assets()->FindAsset<OgreMeshAsset>(http_.Url("/world/good.obj"));
    QVERIFY(good && good->ogreMesh);
    QCOMPARE(int(good->ogreMesh->getNumSubMeshes()), 1);
    // Four triangles of three corners.
    QCOMPARE(int(good->ogreMesh->getSubMesh(0)->indexData->indexCount), 12);
}

void TestModelImportChild::instancedGeometryCountsAgainstTheVertexBudget_data()
{
    // A small file whose one mesh many nodes show expands to a copy per node.
    QTest::addColumn<QByteArray>("refused"); // expands past the budget
    QTest::addColumn<QByteArray>("fits");    // the same mesh shown by fewer nodes
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<qint64>("fitsAtMost");  // the vertices the fitting model has at most once built
    // 50 nodes times 3 vertices make 150, past the budget of 100; 30 nodes make 90 and pass. In
    // the second row the budget is the importer's default, and two nodes of 3,000 vertices make
    // 6,000.
    QTest::newRow("50 triangles over 100 vertices") << InstancedCollada(50) << InstancedCollada(30) << qint64(100) << qint64(100);
    // 3,000 vertices shown by 1,400 nodes: 4.2 million once expanded.
    QTest::newRow("1,400 meshes of 3,000 vertices")
        << InstancedCollada(1400, 1000) << InstancedCollada(2, 1000) << qint64(OrvaniteOpenAssetImporter::DefaultVertexBudget)
        << qint64(6000);
}

// The budget has to be applied to what a model becomes, not to its file size, and before the
// copies are made. The child's peak memory shows that second part.
void TestModelImportChild::instancedGeometryCountsAgainstTheVertexBudget()
{
    QFETCH(QByteArray, refused);
    QFETCH(QByteArray, fits);
    QFETCH(qint64, budget);
    QFETCH(qint64, fitsAtMost);
    f_->t->fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, OrvaniteOpenAssetImporter::ConfigSection,
                               OrvaniteOpenAssetImporter::ConfigVertexBudget, budget);
    // Makes the tag fit for an address: "1,400 meshes of 3,000 vertices" becomes
    // 1400-meshes-of-3000-vertices. Each row so gets its own references.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',');
    const QString many = http_.Url("/world/many-" + tag + ".dae"), few = http_.Url("/world/few-" + tag + ".dae");
    http_.Serve("/world/many-" + tag + ".dae", refused);
    http_.Serve("/world/few-" + tag + ".dae", fits);
    // The child that the plug-in's requests use, and so the one whose memory is measured.
    ImporterChild& child = ImporterChild::SharedAsync();
    // A child left from an earlier test may have used much memory before. Resetting its peak makes
    // the figure below belong to this model; without a running child there is nothing to reset.
    if (child.ProcessId() > 0)
        QVERIFY(TestMemory::ResetPeakResident(QString::number(child.ProcessId())));
    QString why;
    {
        LogRecorder log;
        QVERIFY(!Load(many, &why));
        // The text repeats the number from the configuration, which shows that the child worked
        // with this budget and not with the default.
        QVERIFY2(why.contains("expands to more than " + QString::number(budget) + " vertices"), qPrintable(why));
        QCOMPARE(log.WarningsContaining(many), 1);
        QVERIFY(!Ogre::MeshManager::getSingleton().getByName(AssetAPI::SanitateAssetRef(many.toStdString()),
                                                             Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME));
    }
    // The child refused it without expanding the copies: it stays, near its own size.
    QVERIFY(child.ProcessId() > 0);
    // Counted in KiB, so the bound of 128 * 1024 below is 128 MiB.
    const qint64 peakKiB = TestMemory::PeakResidentKiB(QString::number(child.ProcessId()));
    // Under the address sanitizer freed memory stays held a while.
    if (!DARIZI_ADDRESS_SANITIZER)
        QVERIFY2(peakKiB > 0 && peakKiB < 128 * 1024, qPrintable(QString::number(peakKiB) + " KiB"));
    // The same mesh with fewer nodes passes, so the refusal came from the number of copies and not
    // from the geometry.
    QVERIFY(Load(few, &why));
    auto built = f_->Assets()->FindAsset<OgreMeshAsset>(few);
    QVERIFY(built && built->ogreMesh);
    // Added up over the submeshes, since the copies may have been merged or not. A submesh without
    // vertex data of its own adds nothing.
    qint64 vertices = 0;
    for (Ogre::SubMesh* sub : built->ogreMesh->getSubMeshes())
        vertices += sub->vertexData ? qint64(sub->vertexData->vertexCount) : 0;
    QVERIFY2(vertices > 0 && vertices <= fitsAtMost, qPrintable(QString::number(vertices)));
    // cleanup() resets just the time budget, so the vertex budget goes back to its default here.
    f_->t->fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, OrvaniteOpenAssetImporter::ConfigSection,
                               OrvaniteOpenAssetImporter::ConfigVertexBudget,
                               OrvaniteOpenAssetImporter::DefaultVertexBudget);
}

// Follows the child by its process id through five situations: reuse, crash, another memory limit,
// growth past the bound, and normal running again. An id of 0 means that no child runs.
void TestModelImportChild::childReusedAndReplaced()
{
    f_->Write("a.obj", ModelTest::TriangleObj(2, false));
    f_->Write("b.obj", ModelTest::TriangleObj(2, true));
    f_->Write("crash.dae", DeepCollada(20000));
    // The plug-in's imports run in the asynchronous child.
    ImporterChild& child = ImporterChild::SharedAsync();
    QVERIFY(Load("local://a.obj"));
    // Read after the first import, since a child is started when a model needs it.
    const qint64 first = child.ProcessId();
    QVERIFY(first > 0);
    QVERIFY(Load("local://b.obj"));
    QCOMPARE(child.ProcessId(), first);
    QVERIFY(!Load("local://crash.dae"));
    // The crashed child is gone and no other has been started yet; that waits for the next import.
    QCOMPARE(child.ProcessId(), qint64(0));
    // Otherwise the request would find a.obj already loaded and no model would be read.
    f_->Assets()->ForgetAllAssets();
    QVERIFY(Load("local://a.obj"));
    const qint64 second = child.ProcessId();
    QVERIFY(second > 0 && second != first);
    // (Under the address sanitizer the child runs without the limit.)
    if (!DARIZI_ADDRESS_SANITIZER)
        QCOMPARE(AddressSpaceLimit(second), QByteArray::number(qint64(ImporterChild::DefaultMemoryLimitMiB) << 20));
    // Another limit starts a child under it.
    f_->t->fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, OrvaniteOpenAssetImporter::ConfigSection,
                               OrvaniteOpenAssetImporter::ConfigMemoryLimit, 512);
    f_->Assets()->ForgetAllAssets();
    QVERIFY(Load("local://b.obj"));
    // Put back before the checks, so that a failing one does not leave it. The child that is
    // already running keeps its 512 MiB, which the check below reads from the process itself.
    f_->t->fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, OrvaniteOpenAssetImporter::ConfigSection,
                               OrvaniteOpenAssetImporter::ConfigMemoryLimit, ImporterChild::DefaultMemoryLimitMiB);
    const qint64 third = child.ProcessId();
    QVERIFY(third > 0 && third != second);
    // The system lists bytes: 512 << 20 is 536,870,912.
    if (!DARIZI_ADDRESS_SANITIZER)
        QCOMPARE(AddressSpaceLimit(third), QByteArray::number(qint64(512) << 20));
    // A child left larger than the bound after a read is ended; the next read gets a fresh one.
    child.SetRestartAboveMiB(0);
    f_->Assets()->ForgetAllAssets();
    QVERIFY(Load("local://a.obj"));
    // The import succeeded and the child was ended after it: with a bound of 0 MiB a process of
    // whatever size is too large.
    QCOMPARE(child.ProcessId(), qint64(0));
    QVERIFY(Load("local://b.obj"));
    child.SetRestartAboveMiB(ImporterChild::DefaultRestartAboveMiB);
    f_->Assets()->ForgetAllAssets();
    QVERIFY(Load("local://a.obj"));
    // With the default bound back, the child stays after a small model.
    QVERIFY(child.ProcessId() > 0);
}

// Queues two imports on one child, the first of which will use up its budget. It shows that
// Import() returns at once, that the second read waits for its turn, and that it is not harmed by
// the first one's end.
void TestModelImportChild::asynchronousImportDoesNotWait()
{
    // While the child is busy with a face it never finishes, the importer's caller goes on.
    SetBudget(3);
    const QString slow = f_->Write("slow.obj", HugeFaceObj(200000));
    const QString good = f_->Write("quick.obj", ModelTest::TriangleObj(2, false));
    OrvaniteOpenAssetImporter first(f_->Assets()), second(f_->Assets());
    // Without this an import would wait for its answer inside Import().
    first.SetAsynchronous(true);
    second.SetAsynchronous(true);
    QSignalSpy firstDone(&first, &OrvaniteOpenAssetImporter::ImportDone);
    QSignalSpy secondDone(&second, &OrvaniteOpenAssetImporter::ImportDone);
    AssetPtr slowMesh = f_->Assets()->CreateNewAsset("OgreMesh", "local://slow.obj");
    AssetPtr goodMesh = f_->Assets()->CreateNewAsset("OgreMesh", "local://quick.obj");
    // In asynchronous use true means that the import has been started; the outcome comes with
    // ImportDone.
    QVERIFY(first.Import(nullptr, 0, "local://slow.obj", slow, slowMesh, AssetPtr()));
    QVERIFY(second.Import(nullptr, 0, "local://quick.obj", good, goodMesh, AssetPtr()));
    // No events have been processed since the two calls, so neither import can have reported its
    // end.
    QCOMPARE(firstDone.count(), 0);
    QCOMPARE(secondDone.count(), 0);
    // The reads run in turn: the slow one fails on its budget, the next one imports.
    QVERIFY(firstDone.wait(60000));
    QCOMPARE(firstDone.first().at(1).toBool(), false);
    QVERIFY2(first.LastError().contains("took longer than 3 s"), qPrintable(first.LastError()));
    // The second import may already have ended during the first wait. wait() looks for new signals
    // alone, so the count is asked first.
    QVERIFY(secondDone.count() == 1 || secondDone.wait(60000));
    QCOMPARE(secondDone.first().at(1).toBool(), true);
    QCOMPARE(int(boost::dynamic_pointer_cast<OgreMeshAsset>(goodMesh)->ogreMesh->getNumSubMeshes()), 1);
}

void TestModelImportChild::forgottenAssetDropsItsImport()
{
    // The world is left while a model is read: nothing of it stays, and it imports again later.
    const QString path = f_->Write("left.obj", ModelTest::TriangleObj(2, false));
    const std::string engineName = AssetAPI::SanitateAssetRef(std::string("local://left.obj"));
    {
        // Lives in a block of its own, so the importer is gone before the model is requested
        // again.
        OrvaniteOpenAssetImporter importer(f_->Assets());
        importer.SetAsynchronous(true);
        QSignalSpy done(&importer, &OrvaniteOpenAssetImporter::ImportDone);
        // The test keeps no pointer to the asset, so that forgetting it below really ends the
        // asset system's hold on it during the import.
        QVERIFY(importer.Import(nullptr, 0, "local://left.obj", path,
                                f_->Assets()->CreateNewAsset("OgreMesh", "local://left.obj"), AssetPtr()));
        // The read has been started but its answer is not looked at before the wait, so the asset
        // goes while the import is under way.
        f_->Assets()->ForgetAsset("local://left.obj", false);
        QVERIFY(done.wait(60000));
        // The import still reports its end, as a failure, so whoever waits for ImportDone is not
        // left waiting.
        QCOMPARE(done.first().at(1).toBool(), false);
        QVERIFY(!Ogre::MeshManager::getSingleton().getByName(engineName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME));
    }
    // Would fail if a mesh had been left under the engine name, or if the child were still held by
    // the dropped import.
    QVERIFY(Load("local://left.obj"));
}

// The waiting read and the asynchronous one drive the channel differently, one inside a call and
// one from the event loop, so both have to manage a message that goes in parts.
void TestModelImportChild::largeModelCrossesTheChannel_data()
{
    QTest::addColumn<bool>("asynchronous");
    QTest::newRow("waited for") << false;
    QTest::newRow("from the event loop") << true;
}

void TestModelImportChild::largeModelCrossesTheChannel()
{
    // Megabytes each way: more than the channel holds at once, so both the
    // request and the answer go over in parts.
    QFETCH(bool, asynchronous);
    // Separate triangles give the largest text and the largest answer for the count: 60,000
    // triangles with 180,000 corners of their own.
    const QByteArray model = ModelTest::TriangleObj(60000, true);
    // The shift binds tighter than the comparison, so this asks for more than 2 MiB.
    QVERIFY(model.size() > 2 << 20);
    ImporterChild::Outcome outcome;
    if (asynchronous)
    {
        // A job carries its model's bytes itself, since it may wait in line after the caller has
        // returned; the waiting read takes a pointer and a size.
        ImporterChild::Job job;
        job.source = ImporterChannel::ReadFromMemory;
        job.name = "big.obj";
        job.hint = "obj";
        job.data = model;
        bool done = false;
        // Called once the answer is in, from the event loop that the wait below runs. The outcome
        // is moved because it owns the scene.
        job.done = [&](ImporterChild::Outcome o) {
            outcome = std::move(o);
            done = true;
        };
        ImporterChild::SharedAsync().ReadAsync(std::move(job));
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    }
    else
        outcome = ImporterChild::Shared().Read(0, ImporterChannel::ReadFromMemory, "big.obj", "obj", model.constData(),
                                               size_t(model.size()), nullptr, 60000, ImporterChild::DefaultMemoryLimitMiB);
    QVERIFY2(outcome.kind == ImporterChild::Outcome::Read, qPrintable(outcome.error));
    QCOMPARE(outcome.scene->mNumMeshes, 1u);
    // 3 * 60,000 corners: neither the channel nor the reading may have lost or joined any.
    QCOMPARE(outcome.scene->mMeshes[0]->mNumVertices, 180000u);
    QCOMPARE(outcome.scene->mMeshes[0]->mNumFaces, 60000u);
}

void TestModelImportChild::childAnsweringGarbageFailsTheRead_data()
{
    // A stand-in child: a shell script that answers what the row gives.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("reason");
    // The script takes the first 16 bytes of the request and then answers. The cat at the end
    // keeps reading, so the script neither ends nor blocks the sender, and the failure has to come
    // from the answer.
    QTest::newRow("no message") << QByteArray("head -c 16 >/dev/null; printf 'garbage garbage garbage'; cat >/dev/null")
                                << "answered garbage (no message)";
    // Here the process ends by itself, and its exit code must appear in the reason.
    QTest::newRow("ends before answering") << QByteArray("head -c 16 >/dev/null; exit 7") << "ended with code 7";
    // Reads all and writes nothing, so this row lasts until the time limit of the read.
    QTest::newRow("says nothing") << QByteArray("cat >/dev/null") << "took longer than";
    // Magic, type 12 (the answer), a length past the limit.
    QTest::newRow("answer too large") << QByteArray("head -c 16 >/dev/null; printf 'TIM1\\014\\000\\000\\000\\000\\000\\000\\100\\000\\000\\000\\000'; cat >/dev/null")
                                      << "larger than 512 MiB";
    // A whole answer that says "read" and then stops.
    QTest::newRow("answer cut short") << QByteArray("head -c 16 >/dev/null; printf 'TIM1\\014\\000\\000\\000\\010\\000\\000\\000\\000\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000'; cat >/dev/null")
                                      << "answered garbage";
}

// Puts a script in the place of the child's program and checks that a bad answer becomes a failed
// outcome with a reason and no scene, after which the child is ended.
void TestModelImportChild::childAnsweringGarbageFailsTheRead()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // Bears the real program's name, since the child is looked up by name in the installation
    // directory, which is set to this folder below.
    const QString program = dir.filePath("TravikModelImporter");
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + script + "\n");
    // Must be closed before it is run: the text has to be on disk, and Linux refuses to execute a
    // file that is open for writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Application::SetInstallationDirectory(dir.path());
    const QByteArray model = ModelTest::TriangleObj(2, false);
    // A limit of 2000 ms keeps the silent row short while it leaves a shell script time to start
    // and answer.
    ImporterChild::Outcome outcome = ImporterChild::Shared().Read(
        0, ImporterChannel::ReadFromMemory, "m.obj", "obj", model.constData(), size_t(model.size()), nullptr, 2000,
        ImporterChild::DefaultMemoryLimitMiB);
    // Put back before the checks, so that a failing one does not leave later tests with the
    // script.
    Application::SetInstallationDirectory(QString());
    QCOMPARE(int(outcome.kind), int(ImporterChild::Outcome::ChildFailed));
    QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
    QVERIFY(!outcome.scene);
    // A child that has answered wrongly is not used again, as what it might still send could be
    // taken for the next answer.
    QCOMPARE(ImporterChild::Shared().ProcessId(), qint64(0));
    // The real child takes over again.
    outcome = ImporterChild::Shared().Read(0, ImporterChannel::ReadFromMemory, "m.obj", "obj", model.constData(),
                                           size_t(model.size()), nullptr, 60000, ImporterChild::DefaultMemoryLimitMiB);
    QCOMPARE(int(outcome.kind), int(ImporterChild::Outcome::Read));
}

// Encodes and decodes without a child, so a difference found here comes from the answer's format
// and not from the process or its pipes.
void TestModelImportChild::answerRoundTrip()
{
    // The rig with its skeleton, animation and materials, read in-process and passed through the answer.
    Assimp::Importer importer;
    const QString rig = qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/rig.dae";
    const aiScene* read = importer.ReadFile(rig.toStdString(), OrvaniteOpenAssetImporter::ImportSteps(true));
    // Without an animation in the file the comparison of channels below would have nothing to look
    // at.
    QVERIFY(read && read->mNumMeshes > 0 && read->mNumAnimations > 0);
    const std::string bytes = ImporterChannel::EncodeAnswer(read, std::string());
    ImporterChannel::Answer answer;
    std::string why;
    QVERIFY2(ImporterChannel::DecodeAnswer(bytes.data(), bytes.size(), answer, why), why.c_str());
    // A plain view of the scene; the answer keeps owning it.
    const aiScene* back = answer.scene.get();
    QVERIFY(back);
    QCOMPARE(back->mNumMeshes, read->mNumMeshes);
    QCOMPARE(back->mNumMaterials, read->mNumMaterials);
    QCOMPARE(back->mNumAnimations, read->mNumAnimations);
    for (unsigned i = 0; i < read->mNumMeshes; ++i)
    {
        const aiMesh* a = read->mMeshes[i];
        const aiMesh* b = back->mMeshes[i];
        QCOMPARE(b->mNumVertices, a->mNumVertices);
        QCOMPARE(b->mNumFaces, a->mNumFaces);
        QCOMPARE(b->mNumBones, a->mNumBones);
        QCOMPARE(b->HasNormals(), a->HasNormals());
        QCOMPARE(b->HasTextureCoords(0), a->HasTextureCoords(0));
        // Compared for equality without a tolerance, because the positions are carried over and
        // not calculated anew.
        QVERIFY(std::equal(a->mVertices, a->mVertices + a->mNumVertices, b->mVertices));
        for (unsigned f = 0; f < a->mNumFaces; ++f)
            QVERIFY(std::equal(a->mFaces[f].mIndices, a->mFaces[f].mIndices + a->mFaces[f].mNumIndices, b->mFaces[f].mIndices));
    }
    aiString name;
    // The name is fetched as a material property, so this also covers a property's key, type and
    // bytes.
    QCOMPARE(read->mMaterials[0]->Get(AI_MATKEY_NAME, name), AI_SUCCESS);
    aiString backName;
    QCOMPARE(back->mMaterials[0]->Get(AI_MATKEY_NAME, backName), AI_SUCCESS);
    QCOMPARE(QString(backName.C_Str()), QString(name.C_Str()));
    QCOMPARE(back->mAnimations[0]->mNumChannels, read->mAnimations[0]->mNumChannels);
    QCOMPARE(back->mAnimations[0]->mDuration, read->mAnimations[0]->mDuration);
    // The node tree, its parents included.
    std::function<void(const aiNode*, const aiNode*)> same = [&](const aiNode* a, const aiNode* b) {
        QCOMPARE(QString(b->mName.C_Str()), QString(a->mName.C_Str()));
        // A failed check leaves just this call of the lambda, so with differing counts the loop
        // below does not reach for children that are not there.
        QCOMPARE(b->mNumChildren, a->mNumChildren);
        QCOMPARE(b->mNumMeshes, a->mNumMeshes);
        QVERIFY(b->mTransformation == a->mTransformation);
        for (unsigned c = 0; c < a->mNumChildren; ++c)
        {
            // Parent pointers cannot travel as values; the reader has to set them anew, and they
            // must point into the new tree.
            QCOMPARE(b->mChildren[c]->mParent, b);
            same(a->mChildren[c], b->mChildren[c]);
        }
    };
    same(read->mRootNode, back->mRootNode);
}

void TestModelImportChild::answerChecks_data()
{
    // Each row spoils the triangle scene in one way; the reader must refuse it.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("why");
    QTest::newRow("face corner past the vertices") << 0 << "a face names a vertex";
    QTest::newRow("weight of a vertex past the vertices") << 1 << "a bone weighs a vertex";
    QTest::newRow("node names a missing mesh") << 2 << "a node names a mesh";
    QTest::newRow("mesh names a missing material") << 3 << "a mesh names a material";
    QTest::newRow("string property longer than its bytes") << 4 << "does not match its type";
    // One node more than the limit is refused, and the last row has a tree of exactly the limit.
    // Together they fix the bound at 1024 itself.
    QTest::newRow("node tree too deep") << 5 << "deeper than 1024";
    QTest::newRow("byte after the end") << 6 << "bytes after the end";
    QTest::newRow("cut short") << 7 << "does not fit";
    // The empty reason marks the one row that must be accepted.
    QTest::newRow("node tree at the depth limit") << 8 << "";
}

// Most faults are put into the scene before it is encoded, so they travel as a well-formed message
// with wrong content. Faults 6 and 7 spoil the encoded bytes instead.
void TestModelImportChild::answerChecks()
{
    QFETCH(int, fault);
    QFETCH(QString, why);
    std::unique_ptr<aiScene> scene(TriangleScene());
    switch (fault)
    {
    // The mesh has vertices 0 to 2, so 3 is the first number past them.
    case 0: scene->mMeshes[0]->mFaces[0].mIndices[1] = 3; break;
    case 1: scene->mMeshes[0]->mBones[0]->mWeights[0].mVertexId = 1000; break;
    // There is one mesh, number 0.
    case 2: scene->mRootNode->mMeshes[0] = 1; break;
    case 3: scene->mMeshes[0]->mMaterialIndex = 1; break;
    case 4:
    {
        // The property's own length field says more than it holds.
        aiMaterialProperty* p = scene->mMaterials[0]->mProperties[0];
        // A string property begins with its length in 4 bytes, followed by the characters and a
        // zero. "paint" takes 4 + 5 + 1 = 10 bytes, far fewer than the 5000 claimed here.
        const uint32_t length = 5000;
        std::memcpy(p->mData, &length, 4);
        break;
    }
    case 5: MakeChain(scene.get(), ImporterChannel::MaxNodeDepth + 1); break;
    case 8: MakeChain(scene.get(), ImporterChannel::MaxNodeDepth); break;
    // Leaves the scene whole for the faults that are applied to the bytes below.
    default: break;
    }
    std::string bytes = ImporterChannel::EncodeAnswer(scene.get(), std::string());
    // The content is complete and correct; the reader must still refuse it, since it has to use up
    // the message to the last byte.
    if (fault == 6)
        bytes += '\0';
    if (fault == 7)
        bytes.resize(bytes.size() - 3);
    ImporterChannel::Answer answer;
    std::string reason;
    const bool ok = ImporterChannel::DecodeAnswer(bytes.data(), bytes.size(), answer, reason);
    QCOMPARE(ok, why.isEmpty());
    // A refused answer must not hand out a scene that is partly filled.
    QCOMPARE(bool(answer.scene), why.isEmpty());
    // For the accepted row the expected text is empty, which each string contains, so the check
    // holds there too.
    QVERIFY2(QString::fromStdString(reason).contains(why), reason.c_str());
}

// The two results differ on purpose. The library's access keeps relative names below the model's
// folder by dropping the steps up; a texture has to exist inside the storage to resolve.
void TestModelImportChild::localFilesStayInTheStorage_data()
{
    // The model is %D/sub/m.*; %D: the storage folder; %O: a folder outside every storage.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ioPath");  // the library's file access; empty: refused
    QTest::addColumn<bool>("textureRead"); // a texture or dependency of that name resolves
    QTest::newRow("neighbour") << "b.bin" << "%D/sub/b.bin" << true;
    // The library's local names stay below the model's folder.
    QTest::newRow("up inside the storage") << "../b.bin" << "%D/sub/b.bin" << true;
    // Both steps up are dropped, which gives sub/x.bin. That lies inside the storage, but no such
    // file exists, so a texture of that name does not resolve.
    QTest::newRow("up out of the storage") << "../../x.bin" << "%D/sub/x.bin" << false;
    QTest::newRow("far up") << "../../../../../../../../etc/passwd" << "%D/sub/etc/passwd" << false;
    QTest::newRow("absolute path outside") << "/etc/passwd" << "" << false;
    QTest::newRow("absolute path in another folder") << "%O/x.bin" << "" << false;
    // An absolute path is not refused for its form: what counts is that it lies in the storage.
    QTest::newRow("absolute path inside the storage") << "%D/b.bin" << "%D/b.bin" << true;
    // By its text this path stays below the model's folder; only following the link shows that it
    // ends outside.
    QTest::newRow("link leading out") << "link/x.bin" << "" << false;
    // Without its scheme the reference is an absolute path outside the storage, and must be
    // treated as one.
    QTest::newRow("local URL of an absolute path") << "local:///etc/passwd" << "" << false;
}

void TestModelImportChild::localFilesStayInTheStorage()
{
    QFETCH(QString, name);
    QFETCH(QString, ioPath);
    QFETCH(bool, textureRead);
    const QString dir = f_->files.path();
    // Takes its text by value, because replace() changes the string it is called on.
    auto fill = [&](QString s) { return s.replace("%D", dir).replace("%O", outside_.path()); };
    QDir(dir).mkpath("sub");
    // The folder is the same for all rows, so from the second row on the link is already there;
    // the call then fails and changes nothing, and its result is not looked at.
    QFile::link(outside_.path(), dir + "/sub/link");
    // The file outside really exists, so a refusal cannot come from a missing file. Inside, b.bin
    // lies at both levels, because two rows expect it at different places.
    for (const QString& path : {outside_.filePath("x.bin"), dir + "/b.bin", dir + "/sub/b.bin"})
    {
        QFile o(path);
        QVERIFY(o.open(QIODevice::WriteOnly));
        o.write("bytes");
    }
    // Gets the model's reference and its path on disk, from which relative names are worked out.
    // The model itself is not needed and is not written.
    OrvaniteOpenAssetImportIOSystem io(f_->t->fw.get(), "local://sub/m.gltf", dir + "/sub/m.gltf");
    QCOMPARE(io.PathForReference(fill(name)), fill(ioPath));
    OrvaniteOpenAssetImporter importer(f_->Assets());
    // An empty result means that the name did not resolve.
    QCOMPARE(!importer.ResolveTextureRef("local://sub/m.dae", dir + "/sub/m.dae", fill(name)).isEmpty(), textureRead);
}

void TestModelImportChild::localModelCannotReadOutside()
{
    // A glTF of the storage whose buffer is a file outside it: refused, the import fails.
    QFile o(outside_.filePath("buffer.bin"));
    QVERIFY(o.open(QIODevice::WriteOnly));
    // The same triangle that GltfTriangle() carries inline, so the outside buffer would make a
    // valid model; just its place can be the reason for a refusal.
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    o.write(reinterpret_cast<const char*>(positions), sizeof positions);
    // Closed here so that the bytes are on disk before the file is copied and the models name it.
    o.close();
    // Names the outside file by its absolute path; the next model tries to reach it with a step up
    // and the other folder's name.
    f_->Write("escape.gltf", GltfTriangle(o.fileName().toUtf8()));
    f_->Write("relative.gltf", GltfTriangle("../" + QFileInfo(outside_.path()).fileName().toUtf8() + "/buffer.bin"));
    QFile::copy(o.fileName(), f_->files.filePath("inside.bin"));
    f_->Write("inside.gltf", GltfTriangle("inside.bin"));
    for (const QString& name : {QString("escape.gltf"), QString("relative.gltf")})
    {
        LogRecorder log;
        QVERIFY2(!Load("local://" + name), qPrintable(name));
        // At least one warning, because the import may try to read a model in more than one way.
        QVERIFY2(log.WarningsContaining("outside the model's storage") >= 1, qPrintable(log.warnings.join("\n")));
    }
    // The same model with its buffer beside it imports.
    QVERIFY(Load("local://inside.gltf"));
    // A texture outside every storage is not read either.
    OrvaniteOpenAssetImporter importer(f_->Assets());
    LogRecorder log;
    QVERIFY(!importer.LoadTexture(o.fileName(), "m", "u"));
    QCOMPARE(log.WarningsContaining("outside every local asset storage"), 1);
    // A refused texture must not stay behind as an asset under its path, where a later request
    // would find it.
    QVERIFY(!f_->Assets()->FindAsset(o.fileName()));
}

QTEST_MAIN(TestModelImportChild)
#include "TestModelImportChild.moc"
