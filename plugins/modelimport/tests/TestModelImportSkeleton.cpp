// Skeletons, bind pose and animation clips of imported models, with the real
// library and Ogre under the windowless render system. Fixtures: rig.dae (the
// P/Q/S/R rig with two animations), idle.dae (an animation file for it), and
// copies of rig.dae in other formats written by "assimp export".
#include "ModelImportTestSupport.h"

#include "Application.h"
#include "OgreAssetSupport.h"
#include "OgreSkeletonAsset.h"

#include <OgreAnimation.h>
#include <OgreAnimationTrack.h>
#include <OgreBone.h>
#include <OgreKeyFrame.h>
#include <OgreMaterialManager.h>
#include <OgreSkeletonManager.h>
#include <OgreSubMesh.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

// Rigged models are imported here, and the Ogre skeleton, the mesh tied to it and the animation
// clips are checked against known numbers. Most tests go through ImportFile, which reads a file,
// makes the assets, runs one of the importer's two entry functions, waits for ImportDone and
// returns what it saw as an Imported. Odd or longer rigs come from RigVariant, which replaces text
// in rig.dae, and other formats from Export, which calls the assimp tool. Both need the copy of
// rig.dae that initTestCase puts into the storage folder. cleanup forgets the assets after each
// row, so the rows of a table can share one skeleton reference.
class TestModelImportSkeleton : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void bonesHierarchyAndBindingPose();
    void bindPoseOfTheVertices();
    void skeletonPassesThroughItsFormatWithoutAFile();
    void modelWithoutBonesGetsNoSkeleton();
    void secondImportOfTheSameRig();
    void oddRigsStillImport_data();
    void oddRigsStillImport();
    void otherFormatsKeepTheNodeNames_data();
    void otherFormatsKeepTheNodeNames();

    void animationNames_data();
    void animationNames();
    void wholeAnimationKeyTimes_data();
    void wholeAnimationKeyTimes();
    void sampleTicks_data();
    void sampleTicks();
    void clipsCutFromEachAnimation();
    void importAnimationNeedsASkeleton();
    void externalAnimationFailuresKeepTheModel();

private:
    // What one import left behind. The return value of the call and the outcome sent with
    // ImportDone are kept apart, because a call can be accepted and still fail, or return false
    // and send nothing.
    struct Imported
    {
        bool returned = false;
        // Counts the signals instead of noting that one came, so that a second ImportDone would
        // show as 2.
        int done = 0;
        bool success = false;
        ImportInfo info;
        boost::shared_ptr<OgreMeshAsset> mesh;
        boost::shared_ptr<OgreSkeletonAsset> skeleton;
        // Gives an empty pointer both when there is no skeleton asset and when the asset holds no
        // engine skeleton. Callers must check it before they use it.
        Ogre::SkeletonPtr ogre() const { return skeleton ? skeleton->ogreSkeleton : Ogre::SkeletonPtr(); }
    };
    /// Imports a model file of the storage folder with Import, or with
    /// ImportWithExternalAnimations when external is set.
    Imported ImportFile(const QString& file, const QString& skeletonRef, bool external = false,
                        const QString& animationName = QString(), const QList<AnimationAssetData>& files = {},
                        const boost::shared_ptr<OgreSkeletonAsset>& reuse = {});
    /// A copy of rig.dae in another format by "assimp export"; empty (and a skip) without the tool.
    QString Export(const QString& format);
    QString RigVariant(const QString& name, const QList<QPair<QString, QString>>& replace);
    static QStringList AnimationNames(const Ogre::SkeletonPtr& skeleton);
    /// An animation file over bytes that outlive the call.
    AnimationAssetData File(const QByteArray& bytes, const QString& name, const QString& file)
    {
        // The record points into bytes and holds no copy. The array therefore has to stay alive
        // and unchanged until the import is over, which is why callers keep it in a named
        // variable.
        AnimationAssetData d;
        d.data = reinterpret_cast<const u8*>(bytes.constData());
        d.size = size_t(bytes.size());
        d.ref = "local://" + file;
        d.diskSource = f_->files.filePath(file);
        d.name = name;
        return d;
    }

    std::unique_ptr<ModelImportFixture> f_;
    // Shared by the mesh references of ImportFile and the file names in oddRigsStillImport. The
    // numbers need not be consecutive, only never used twice.
    int round_ = 0;
};

void TestModelImportSkeleton::initTestCase()
{
    QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
    f_.reset(new ModelImportFixture);
    QVERIFY(OgreRenderer::IsWindowlessRenderSystem());
    // The installation media define the material imported submeshes start with.
    QVERIFY(Ogre::MaterialManager::getSingleton().getByName("LitTextured", "Ogre Media"));
    // Copied once for the whole run. RigVariant and Export start from this rig.dae each time, so
    // no test may change it.
    f_->CopyData("rig.dae");
    f_->CopyData("idle.dae");
}

void TestModelImportSkeleton::cleanup()
{
    f_->Assets()->ForgetAllAssets();
}

TestModelImportSkeleton::Imported TestModelImportSkeleton::ImportFile(const QString& file, const QString& skeletonRef,
                                                                      bool external, const QString& animationName,
                                                                      const QList<AnimationAssetData>& files,
                                                                      const boost::shared_ptr<OgreSkeletonAsset>& reuse)
{
    Imported r;
    const QString path = f_->files.filePath(file);
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    r.mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(
        f_->Assets()->CreateNewAsset("OgreMesh", QString("generated://mesh-%1-%2").arg(++round_).arg(file)));
    // A skeleton handed in through reuse wins over skeletonRef. With neither of them the importer
    // gets a null asset.
    r.skeleton = reuse ? reuse
                       : boost::dynamic_pointer_cast<OgreSkeletonAsset>(
                             skeletonRef.isEmpty() ? AssetPtr() : f_->Assets()->CreateNewAsset("OgreSkeleton", skeletonRef));
    OrvaniteOpenAssetImporter importer(f_->Assets());
    // The lambda writes into r, which is declared before the importer and so outlives it. The
    // signal may come during the import call itself, hence the connection is made first.
    connect(&importer, &OrvaniteOpenAssetImporter::ImportDone, this, [&](OrvaniteOpenAssetImporter*, bool ok, const ImportInfo& info) {
        ++r.done;
        r.success = ok;
        r.info = info;
    });
    const u8* data = reinterpret_cast<const u8*>(bytes.constData());
    if (external)
        r.returned = importer.ImportWithExternalAnimations(data, size_t(bytes.size()), "local://" + file, path, r.mesh,
                                                           r.skeleton, animationName, files);
    else
        r.returned = importer.Import(data, size_t(bytes.size()), "local://" + file, path, r.mesh, r.skeleton);
    // An OBJ waits for its material library.
    QElapsedTimer wait;
    wait.start();
    // Waits only if the call was accepted and no signal has come yet. qWait runs the event loop,
    // on which a late material library depends. After ten seconds it gives up with done at 0 and
    // success false, and the caller's checks report it.
    while (r.returned && r.done == 0 && wait.elapsed() < 10000)
        QTest::qWait(5);
    return r;
}

// Returns the bare file name, since ImportFile adds the storage folder itself. A missing tool, a
// run of more than a minute, an exit code other than 0 and a missing output file all give an empty
// name, which callers turn into a skip.
QString TestModelImportSkeleton::Export(const QString& format)
{
    const QString tool = QStandardPaths::findExecutable("assimp");
    if (tool.isEmpty())
        return QString();
    // The tool's format names are not file extensions: gltf2 is written as .gltf, glb2 as .glb and
    // fbxa as .fbx. The output keeps the format in its name too, as in rig-export-gltf2.gltf.
    const QString suffix = format == "gltf2" ? "gltf" : format == "glb2" ? "glb" : format == "fbxa" ? "fbx" : format;
    const QString out = f_->files.filePath("rig-export-" + format + "." + suffix);
    QProcess p;
    p.start(tool, {"export", f_->files.filePath("rig.dae"), out, "-f" + format});
    if (!p.waitForFinished(60000) || p.exitCode() != 0 || !QFile::exists(out))
        return QString();
    return QFileInfo(out).fileName();
}

// Writes a changed copy of rig.dae into the storage folder. The pairs are applied in order, each
// to every place where its text occurs, and a later pair sees what the earlier ones have put in.
QString TestModelImportSkeleton::RigVariant(const QString& name, const QList<QPair<QString, QString>>& replace)
{
    QFile in(f_->files.filePath("rig.dae"));
    in.open(QIODevice::ReadOnly);
    QString text = QString::fromUtf8(in.readAll());
    for (const auto& r : replace)
    {
        // Only a warning: the file is still written, without that change. When a test based on a
        // variant fails, look for this line first.
        if (!text.contains(r.first))
            qWarning("the rig has no %s", qPrintable(r.first));
        text.replace(r.first, r.second);
    }
    f_->Write(name, text.toUtf8());
    return name;
}

// Sorted, because the tests compare sets of names and not the order in which the engine keeps
// them. No skeleton gives an empty list.
QStringList TestModelImportSkeleton::AnimationNames(const Ogre::SkeletonPtr& skeleton)
{
    QStringList names;
    if (skeleton)
        for (unsigned short i = 0; i < skeleton->getNumAnimations(); ++i)
            names << QString::fromStdString(skeleton->getAnimation(i)->getName());
    names.sort();
    return names;
}

// Checks the skeleton that comes out of the plain rig: its name and registration, the order and
// parents of its bones, their binding positions, the vertex weights and the names of its two
// animations.
void TestModelImportSkeleton::bonesHierarchyAndBindingPose()
{
    const Imported r = ImportFile("rig.dae", "local://rig.skeleton");
    QVERIFY(r.returned);
    QCOMPARE(r.done, 1);
    QVERIFY(r.success);
    Ogre::SkeletonPtr skeleton = r.ogre();
    QVERIFY(skeleton);
    // Registered under the asset's own name after the pass through the file format.
    const std::string ref = AssetAPI::SanitateAssetRef(std::string("local://rig.skeleton"));
    QCOMPARE(skeleton->getName(), ref);
    QCOMPARE(r.info.createdSkeleton, QString::fromStdString(ref));
    QVERIFY(Ogre::SkeletonManager::getSingleton().getByName(ref, Ogre::RGN_DEFAULT) == skeleton);
    // While the skeleton passes through its file format it goes by a second name with "generated-"
    // in front. That one must be gone once the import is done.
    QVERIFY(!Ogre::SkeletonManager::getSingleton().resourceExists("generated-" + ref, Ogre::RGN_DEFAULT));
    QVERIFY(r.mesh->ogreMesh->getSkeleton() == skeleton);

    // Pre-order P, Q, S, R: Q carries no bone, S is a root bone.
    QCOMPARE(int(skeleton->getNumBones()), 3);
    QCOMPARE(skeleton->getBone(0)->getName(), std::string("P"));
    QCOMPARE(skeleton->getBone(1)->getName(), std::string("S"));
    QCOMPARE(skeleton->getBone(2)->getName(), std::string("R"));
    QVERIFY(!skeleton->hasBone("Q"));
    QVERIFY(!skeleton->getBone("S")->getParent());
    QVERIFY(skeleton->getBone("R")->getParent() == skeleton->getBone("P"));
    // The position is relative to the parent, so R stands 2 above P.
    QVERIFY(skeleton->getBone("R")->getInitialPosition().positionEquals(Ogre::Vector3(0, 2, 0)));
    QVERIFY(skeleton->getBone("S")->getInitialPosition().positionEquals(Ogre::Vector3::ZERO));

    // Weights against the handles.
    const Ogre::SubMesh::VertexBoneAssignmentList& weights = r.mesh->ogreMesh->getSubMesh(0)->getBoneAssignments();
    QMap<QString, float> byBone;
    // An assignment names its bone by handle, so the sums depend on the mesh and the skeleton
    // agreeing about the handles.
    for (const auto& w : weights)
        byBone[QString::fromStdString(skeleton->getBone(w.second.boneIndex)->getName())] += w.second.weight;
    // QMap returns its keys sorted, which is why R comes before S here. P is a bone but moves no
    // vertex directly.
    QCOMPARE(byBone.keys(), (QStringList{"R", "S"}));
    // One vertex is shared half and half, one belongs to S alone and one to R alone, so each bone
    // adds up to 0.5 + 1 = 1.5.
    QVERIFY(qFuzzyCompare(byBone["S"], 1.5f) && qFuzzyCompare(byBone["R"], 1.5f));
    QCOMPARE(AnimationNames(skeleton), (QStringList{"animation_animation", "animation_run"}));
}

// The importer moves the vertices into the bind pose, so their positions are read back from the
// vertex buffer. The shared vertex moves by half of S's (1, 0, 0) and half of R's (0, 2, 0), which
// makes (0.5, 1, 0).
void TestModelImportSkeleton::bindPoseOfTheVertices()
{
    const Imported r = ImportFile("rig.dae", "local://bind.skeleton");
    QVERIFY(r.success);
    Ogre::VertexData* vd = r.mesh->ogreMesh->getSubMesh(0)->vertexData;
    const Ogre::VertexElement* pos = vd->vertexDeclaration->findElementBySemantic(Ogre::VES_POSITION);
    QVERIFY(pos);
    Ogre::HardwareVertexBufferSharedPtr vb = vd->vertexBufferBinding->getBuffer(pos->getSource());
    std::vector<unsigned char> bytes(vb->getSizeInBytes());
    vb->readData(0, bytes.size(), bytes.data());
    QList<QString> positions;
    for (size_t v = 0; v < vd->vertexCount; ++v)
    {
        // The elements of one vertex lie side by side in the buffer. The position of vertex v
        // therefore starts at v times the vertex size plus the offset of the position element.
        const float* p = reinterpret_cast<const float*>(bytes.data() + v * vb->getVertexSize() + pos->getOffset());
        positions << QString("%1 %2 %3").arg(double(p[0])).arg(double(p[1])).arg(double(p[2]));
    }
    // The order of the vertices after the import is not part of the test, so both lists are
    // compared sorted. As text, the numbers are rounded to six digits, which hides small float
    // errors.
    std::sort(positions.begin(), positions.end());
    // 0.5/0.5 to S (+1 x) and R (+2 y): the mean; S alone; R alone; no bone: where it was.
    QCOMPARE(positions, (QList<QString>{"0 3 0", "0.5 1 0", "1 1 0", "2 0 0"}));
}

void TestModelImportSkeleton::skeletonPassesThroughItsFormatWithoutAFile()
{
    // A file where the temporary folder should be: nothing can be written
    // there, and the skeleton still passes through its file format (in
    // memory): it is read back under the asset's name, with no warning.
    const QString temp = QDir(Application::UserDataDirectory()).filePath("assettemp");
    // The folder has to go first: a plain file cannot be made where a folder of that name stands.
    // The inner scope then closes the file before the import begins.
    QDir(temp).removeRecursively();
    {
        QFile block(temp);
        QVERIFY(block.open(QIODevice::WriteOnly));
    }
    LogRecorder log;
    const Imported r = ImportFile("rig.dae", "local://blocked.skeleton");
    // Removed before the checks, because a failing check leaves the function at once and the
    // blocking file would then disturb the tests that follow.
    QFile::remove(temp);
    QVERIFY(r.success);
    QCOMPARE(log.WarningsContaining("Failed to export skeleton to temp disk resource. Animations might be corrupted."), 0);
    const std::string name = AssetAPI::SanitateAssetRef(std::string("local://blocked.skeleton"));
    const std::string generated = "generated-" + name;
    QVERIFY(r.ogre());
    QCOMPARE(r.ogre()->getName(), name);
    QCOMPARE(r.info.createdSkeleton, QString::fromStdString(name));
    QCOMPARE(int(r.ogre()->getNumBones()), 3);
    QCOMPARE(AnimationNames(r.ogre()), (QStringList{"animation_animation", "animation_run"}));
    QVERIFY(!Ogre::SkeletonManager::getSingleton().resourceExists(generated, Ogre::RGN_DEFAULT));

    // A second import of that asset replaces it the same way.
    const Imported again = ImportFile("rig.dae", QString(), false, QString(), {}, r.skeleton);
    QVERIFY(again.success);
    QCOMPARE(again.ogre()->getName(), name);
    QCOMPARE(AnimationNames(again.ogre()), (QStringList{"animation_animation", "animation_run"}));
    QVERIFY(!Ogre::SkeletonManager::getSingleton().resourceExists(generated, Ogre::RGN_DEFAULT));
}

// A skeleton asset is offered, but a model without bones must leave it empty, name no created
// skeleton and give the mesh none.
void TestModelImportSkeleton::modelWithoutBonesGetsNoSkeleton()
{
    f_->CopyData("quad.obj");
    f_->CopyData("quad.mtl");
    const Imported r = ImportFile("quad.obj", "local://quad.skeleton");
    QVERIFY(r.success);
    QVERIFY(r.info.createdSkeleton.isEmpty());
    QVERIFY(!r.ogre());
    QVERIFY(!r.mesh->ogreMesh->hasSkeleton());

    // Its animation files are not read either.
    LogRecorder log;
    // Text that no reader accepts. If the animation file were opened after all, an error naming
    // garbage.dae would appear in the log.
    const QByteArray garbage = "not a model";
    const Imported ext = ImportFile("quad.obj", "local://quad2.skeleton", true, "walk", {File(garbage, "idle", "garbage.dae")});
    QVERIFY(ext.returned && ext.success);
    QVERIFY(!ext.ogre());
    QVERIFY(log.errors.filter("garbage").isEmpty());
}

// The skeleton asset of the first import is used again, so the second import has to replace the
// engine skeleton under the same name and not add to it.
void TestModelImportSkeleton::secondImportOfTheSameRig()
{
    const Imported first = ImportFile("rig.dae", "local://twice.skeleton");
    QVERIFY(first.success);
    // Starts after the first import, so it holds only what the second one says.
    LogRecorder log;
    const Imported second = ImportFile("rig.dae", QString(), false, QString(), {}, first.skeleton);
    QVERIFY(second.success);
    // No warning at all means that no animation name was found taken, so the old clips were not
    // carried over into the new skeleton.
    QVERIFY(log.warnings.isEmpty());
    // The replacement is a new object. The mesh of the first import still holds the old one, which
    // is how the two can be compared.
    QVERIFY(second.ogre() && second.ogre() != first.mesh->ogreMesh->getSkeleton());
    QCOMPARE(second.ogre()->getName(), AssetAPI::SanitateAssetRef(std::string("local://twice.skeleton")));
    QCOMPARE(int(second.ogre()->getNumBones()), 3);
    QCOMPARE(AnimationNames(second.ogre()), (QStringList{"animation_animation", "animation_run"}));
}

void TestModelImportSkeleton::oddRigsStillImport_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("bones");  // by handle
    QTest::addColumn<QString>("warning");
    // The skin names a joint X that no node carries: its weights are left out.
    QTest::newRow("bone without node") << "count=\"2\">S R</Name_array>" << "count=\"2\">S X</Name_array>"
                                       << QStringList{"S"} << "Skipping the weights of the bone X, which the skeleton does not have";
    // Q renamed R: the walk from the first R stops at the mesh's parent, so P
    // is no bone; the second node named R is a bone already.
    QTest::newRow("two nodes of one name") << "<node id=\"Q\" sid=\"Q\"" << "<node id=\"R\" sid=\"Q\""
                                           << QStringList{"R", "S"} << "Failed to create bone \"R\" exeption: ";
}

void TestModelImportSkeleton::oddRigsStillImport()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, bones);
    QFETCH(QString, warning);
    // Each row gets a file of its own, so that no row reads the variant of another.
    const QString file = RigVariant(QString("rig-odd-%1.dae").arg(++round_), {{from, to}});
    LogRecorder log;
    const Imported r = ImportFile(file, "local://odd.skeleton");
    QVERIFY(r.returned);
    QVERIFY(r.success);
    QStringList made;
    for (unsigned short i = 0; i < r.ogre()->getNumBones(); ++i)
        made << QString::fromStdString(r.ogre()->getBone(i)->getName());
    // Compares the bones in the order of their handles. In the first row the skin no longer names
    // R, so neither R nor its parent P becomes a bone and S is left alone.
    QCOMPARE(made, bones);
    QCOMPARE(log.WarningsContaining(warning), 1);
}

void TestModelImportSkeleton::otherFormatsKeepTheNodeNames_data()
{
    QTest::addColumn<QString>("format");
    // The values are the format names that the assimp tool takes after -f.
    QTest::newRow("glTF") << "gltf2";
    QTest::newRow("binary glTF") << "glb2";
    QTest::newRow("ASCII FBX") << "fbxa";
}

void TestModelImportSkeleton::otherFormatsKeepTheNodeNames()
{
    QFETCH(QString, format);
    const QString file = Export(format);
    if (file.isEmpty())
        QSKIP("assimp export is not available");
    const Imported r = ImportFile(file, "local://" + file + ".skeleton");
    QVERIFY(r.success);
    QVERIFY(r.ogre());
    // Bones carry the names of the rig's nodes (no pivot nodes of the FBX reader).
    for (unsigned short i = 0; i < r.ogre()->getNumBones(); ++i)
    {
        const QString bone = QString::fromStdString(r.ogre()->getBone(i)->getName());
        // RootNode is allowed because an exported file can bring its own root into the hierarchy.
        // Any other name would mean that the reader had put in nodes of its own.
        QVERIFY2(QStringList({"P", "S", "R", "RootNode"}).contains(bone), qPrintable(bone));
    }
    QVERIFY(r.ogre()->hasBone("R"));
}

Q_DECLARE_METATYPE(QList<AnimationAssetData>)

void TestModelImportSkeleton::animationNames_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("external");
    QTest::addColumn<QString>("animationName");
    QTest::addColumn<QStringList>("files");  // names for idle.dae, once each
    QTest::addColumn<QStringList>("expected");
    // How many names were found taken, each of which must give exactly one warning.
    QTest::addColumn<int>("warnings");
    QTest::newRow("the file's names") << "rig.dae" << false << "" << QStringList() << QStringList{"animation_animation", "animation_run"} << 0;
    // Without a name the animation is called "animation" with its index, which is 0 for the first.
    QTest::newRow("first without a name") << "unnamed" << false << "" << QStringList() << QStringList{"animation0", "animation_run"} << 0;
    // A name given by the caller replaces both names from the file. The first animation takes it
    // as it is and the second adds its index 1; no name is taken twice, so there is no warning.
    QTest::newRow("named idle") << "rig.dae" << true << "idle" << QStringList() << QStringList{"idle", "idle1"} << 0;
    QTest::newRow("external file") << "rig.dae" << true << "" << QStringList{"wave"} << QStringList{"animation_animation", "animation_run", "wave"} << 0;
    // The model's own animations take idle and idle1. The external one finds idle taken, tries an
    // index from 0 and becomes idle0, with one warning.
    QTest::newRow("external name taken") << "rig.dae" << true << "idle" << QStringList{"idle"} << QStringList{"idle", "idle0", "idle1"} << 1;
    QTest::newRow("external twice") << "rig.dae" << true << "" << QStringList{"wave", "wave"} << QStringList{"animation_animation", "animation_run", "wave", "wave0"} << 1;
}

void TestModelImportSkeleton::animationNames()
{
    QFETCH(QString, model);
    QFETCH(bool, external);
    QFETCH(QString, animationName);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QFETCH(int, warnings);
    // "unnamed" is not a file but a request to build one here. The other rows use the copied rig
    // as it is.
    if (model == "unnamed")
    {
        // The glTF copy with the first animation's name taken out.
        const QString gltf = Export("gltf2");
        if (gltf.isEmpty())
            QSKIP("assimp export is not available");
        QFile in(f_->files.filePath(gltf));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QJsonObject doc = QJsonDocument::fromJson(in.readAll()).object();
        QJsonArray animations = doc["animations"].toArray();
        QVERIFY(animations.size() == 2);
        // Qt's JSON objects are values. The changed animation must be put back into the array and
        // the array back into the document, or the name would still be there in the written file.
        QJsonObject first = animations[0].toObject();
        first.remove("name");
        animations[0] = first;
        doc["animations"] = animations;
        model = "unnamed.gltf";
        f_->Write(model, QJsonDocument(doc).toJson());
        // Its buffer file keeps its name.
    }
    // One buffer serves all external files of the row. Each entry of the list points into
    // idleBytes, which lives to the end of the test.
    QFile idle(f_->files.filePath("idle.dae"));
    QVERIFY(idle.open(QIODevice::ReadOnly));
    const QByteArray idleBytes = idle.readAll();
    QList<AnimationAssetData> list;
    for (const QString& name : files)
        list << File(idleBytes, name, "idle.dae");
    LogRecorder log;
    const Imported r = ImportFile(model, "local://names.skeleton", external, animationName, list);
    QVERIFY(r.returned);
    QVERIFY(r.success);
    QCOMPARE(AnimationNames(r.ogre()), expected);
    QCOMPARE(log.WarningsContaining("Skeleton already has animation "), warnings);
    // Checks the second half of the message as well, so each warning also tells the name that was
    // chosen in the end.
    if (warnings)
        QVERIFY(log.WarningsContaining(". Adding index to the name, final name: ") == warnings);
}

void TestModelImportSkeleton::wholeAnimationKeyTimes_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("end");       // last key of "run" in the file's ticks
    QTest::addColumn<double>("length");     // seconds
    QTest::addColumn<int>("keys");
    QTest::addColumn<double>("lastKey");    // seconds
    QTest::addColumn<double>("step");       // seconds between keys
    // The library reads COLLADA and glTF times as milliseconds (1000 ticks per
    // second): at most 30 keys per second and 300 in all.
    QTest::newRow("0.1 s") << "rig.dae" << "0.1" << 0.1 << 3 << 0.2 / 3 << 0.1 / 3;
    QTest::newRow("2 s") << "rig.dae" << "2" << 2.0 << 60 << 2.0 * 59 / 60 << 2.0 / 60;
    // At 30 keys per second this would take 30000 keys, so the limit of 300 applies and the step
    // grows to 1000 / 300, about 3.33 s. As in the other rows, the last key lies one step before
    // the end, at about 996.67 s.
    QTest::newRow("1000 s: 300 keys over the whole length") << "rig.dae" << "1000" << 1000.0 << 300 << 1000.0 * 299 / 300
                                                            << 1000.0 / 300;
    QTest::newRow("glTF") << "gltf2" << "2" << 2.0 << 60 << 2.0 * 59 / 60 << 2.0 / 60;
    // An animation without length still gets one key, at 0.
    QTest::newRow("zero duration") << "rig.dae" << "0" << 0.0 << 1 << 0.0 << 0.0;
}

void TestModelImportSkeleton::wholeAnimationKeyTimes()
{
    QFETCH(QString, model);
    QFETCH(QString, end);
    QFETCH(double, length);
    QFETCH(int, keys);
    QFETCH(double, lastKey);
    QFETCH(double, step);
    // "run" moves R from x 0 to x 4 over its length, so that no key repeats the one before.
    RigVariant("rig-" + end + ".dae", {{"count=\"2\">0 2</float_array>", "count=\"2\">0 " + end + "</float_array>"}});
    // The export starts from rig.dae itself and not from the variant written above. In that file
    // "run" already ends at 2, so the glTF row can only be used with "2" as its end.
    if (model == "gltf2")
    {
        const QString exported = Export("gltf2");
        if (exported.isEmpty())
            QSKIP("assimp export is not available");
        model = exported;
    }
    else
        model = "rig-" + end + ".dae";
    const Imported r = ImportFile(model, "local://keys.skeleton");
    QVERIFY(r.success);
    QVERIFY(r.ogre()->hasAnimation("animation_run"));
    Ogre::Animation* run = r.ogre()->getAnimation("animation_run");
    QVERIFY(qAbs(double(run->getLength()) - length) < 1e-3);
    // Tracks belong to single bones, so the one for R is looked up by name. It stays null if the
    // engine kept no track for R.
    Ogre::NodeAnimationTrack* track = nullptr;
    for (const auto& t : run->_getNodeTrackList())
        if (t.second->getAssociatedNode()->getName() == "R")
            track = t.second;
    if (keys == 1)
    {
        // One key at 0, which the engine drops with its track when it changes nothing.
        QVERIFY(!track || (track->getNumKeyFrames() == 1 && track->getKeyFrame(0)->getTime() == 0));
        return;
    }
    QVERIFY(track);
    QCOMPARE(int(track->getNumKeyFrames()), keys);
    QCOMPARE(double(track->getKeyFrame(0)->getTime()), 0.0);
    QVERIFY2(qAbs(double(track->getKeyFrame(keys - 1)->getTime()) - lastKey) < 1e-3,
             qPrintable(QString::number(track->getKeyFrame(keys - 1)->getTime())));
    // The spacing must be even over the whole length; a key that was dropped or doubled would show
    // as a wrong step.
    for (int k = 1; k < keys; ++k)
        QVERIFY(qAbs(double(track->getKeyFrame(k)->getTime() - track->getKeyFrame(k - 1)->getTime()) - step) < 1e-3);
    // Relative to the bone's binding pose (0, 2, 0): the key at 1 s of the 2 s run is 2 along x.
    if (length == 2.0)
    {
        // Key 30 lies at 30 x 2 / 60 = 1 s, half way through, where R has done 2 of its 4 units.
        auto* key = static_cast<Ogre::TransformKeyFrame*>(track->getKeyFrame(30));
        QVERIFY(qAbs(key->getTime() - 1.0f) < 1e-4f);
        QVERIFY2(key->getTranslate().positionEquals(Ogre::Vector3(2, 0, 0)),
                 qPrintable(QString("%1 %2 %3").arg(key->getTranslate().x).arg(key->getTranslate().y).arg(key->getTranslate().z)));
    }
}

void TestModelImportSkeleton::sampleTicks_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("ticksPerSecond");
    // In these rows the count is the smallest of three numbers, the whole ticks, 30 for each
    // second and 300, but at least 1. For 48 ticks at 24 per second, that is 48 out of 48, 60 and
    // 300.
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("last");
    // Ticks of seconds up to 300: a key on each whole tick, as many as the duration.
    QTest::newRow("100 ticks of seconds") << 100.0 << 1.0 << 100 << 99.0;
    QTest::newRow("1000 ticks of seconds") << 1000.0 << 1.0 << 300 << 1000.0 * 299 / 300;
    QTest::newRow("48 ticks at 24 per second") << 48.0 << 24.0 << 48 << 47.0;
    // 120 ticks last one second, which allows 30 keys. They lie 4 ticks apart, and the last is at
    // 29 x 4 = 116.
    QTest::newRow("rate beyond 30 keys per second") << 120.0 << 120.0 << 30 << 116.0;
    QTest::newRow("no rate given") << 10.0 << 0.0 << 10 << 9.0;
    QTest::newRow("zero") << 0.0 << 1.0 << 1 << 0.0;
    // A broken duration is treated like zero and gives a single key at the start.
    QTest::newRow("not a number") << std::nan("") << 1.0 << 1 << 0.0;
}

void TestModelImportSkeleton::sampleTicks()
{
    QFETCH(double, duration);
    QFETCH(double, ticksPerSecond);
    QFETCH(int, count);
    QFETCH(double, last);
    const std::vector<double> ticks = OrvaniteOpenAssetImporter::WholeAnimationSampleTicks(duration, ticksPerSecond);
    // Has to come before front() and back(), which must not be called on an empty vector. A wrong
    // size ends the test here.
    QCOMPARE(int(ticks.size()), count);
    QCOMPARE(ticks.front(), 0.0);
    QVERIFY(qAbs(ticks.back() - last) < 1e-9);
    // The ticks must rise strictly; two equal ticks would put two keys at the same time.
    for (size_t i = 1; i < ticks.size(); ++i)
        QVERIFY(ticks[i] > ticks[i - 1]);
}

void TestModelImportSkeleton::clipsCutFromEachAnimation()
{
    // The clip list goes in front of the closing tag of the document, so the replacement ends with
    // that tag again. At 24 frames per second, the frames 24 to 48 are the time from 1 s to 2 s.
    const QString extras = "<orvanite><orvanite_animations framerate=\"24\">"
                           "<orvanite_animation name=\"walk\" start=\"24\" end=\"48\"/>"
                           "</orvanite_animations></orvanite></COLLADA>";
    RigVariant("rig-clips.dae", {{"</COLLADA>", extras}});
    LogRecorder log;
    const Imported r = ImportFile("rig-clips.dae", "local://clips.skeleton");
    QVERIFY(r.success);
    // The clip is cut from both animations; the second one takes the next free name.
    QCOMPARE(AnimationNames(r.ogre()), (QStringList{"walk", "walk0"}));
    QCOMPARE(log.WarningsContaining("Skeleton already has animation walk. Adding index to the name, final name: walk0"), 1);
    // walk0 is the clip cut from the second animation, "run", which is the one with the movement
    // of R that is checked below.
    Ogre::Animation* walk = r.ogre()->getAnimation("walk0");
    // (48 - 24) / 24 gives one second; the clip's time starts again at 0.
    QVERIFY(qFuzzyCompare(walk->getLength(), 1.0f));
    Ogre::NodeAnimationTrack* track = nullptr;
    for (const auto& t : walk->_getNodeTrackList())
        if (t.second->getAssociatedNode()->getName() == "R")
            track = t.second;
    QVERIFY(track);
    // 1.01 ... 2.0 s of "run" at 0.01 ... 1.0 s of the clip.
    QCOMPARE(int(track->getNumKeyFrames()), 100);
    // The first key lies one step of 0.01 s after the start of the clip, which is why there are
    // 100 keys and not 101.
    QVERIFY(qAbs(track->getKeyFrame(0)->getTime() - 0.01f) < 1e-4f);
    QVERIFY(qAbs(track->getKeyFrame(99)->getTime() - 1.0f) < 1e-4f);
    // At 2 s R stands at x 4, 2 up: 4 along x from its binding pose.
    auto* last = static_cast<Ogre::TransformKeyFrame*>(track->getKeyFrame(99));
    QVERIFY(last->getTranslate().positionEquals(Ogre::Vector3(4, 0, 0)));
}

// Covers calls that are refused at once. Each returns false, leaves its own message in the log and
// sends no ImportDone.
void TestModelImportSkeleton::importAnimationNeedsASkeleton()
{
    OrvaniteOpenAssetImporter importer(f_->Assets());
    LogRecorder log;
    const QByteArray bytes = "anything";
    // This importer has not imported anything yet, so it has no skeleton to add to. The bytes are
    // no model either, but the one error in the log is about the missing skeleton.
    QVERIFY(!importer.ImportAnimation(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size()),
                                      "local://idle.dae", f_->files.filePath("idle.dae"), "idle"));
    QCOMPARE(log.errors.size(), 1);
    QVERIFY(log.errors[0].contains("ImportAnimation called when no skeleton has been loaded yet. Use the Import functions "
                                   "first on local://idle.dae"));

    // ImportWithExternalAnimations wants a mesh and a skeleton asset: false, and nothing emitted.
    auto mesh = f_->Assets()->CreateNewAsset("OgreMesh", "generated://no-skeleton.dae");
    int done = 0;
    // Connected once for both calls that follow, so the count of 0 at the end covers the two of
    // them.
    connect(&importer, &OrvaniteOpenAssetImporter::ImportDone, this, [&] { ++done; });
    QVERIFY(!importer.ImportWithExternalAnimations(nullptr, 0, "local://rig.dae", f_->files.filePath("rig.dae"), mesh,
                                                   AssetPtr(), "", {}));
    // The log still holds the error of the first call, so only the last entry is looked at.
    QVERIFY(log.errors.last().contains("Input mesh and/or skeleton assets are invalid!"));
    // A model read from nowhere: false, nothing emitted.
    auto skeleton = f_->Assets()->CreateNewAsset("OgreSkeleton", "local://nowhere.skeleton");
    // Both assets are valid this time, so the call gets past the check before and fails on the
    // model: there is no data in memory, and the path is that of a file this test never writes.
    QVERIFY(!importer.ImportWithExternalAnimations(nullptr, 0, "local://none.dae", f_->files.filePath("none.dae"), mesh,
                                                   skeleton, "", {}));
    QVERIFY(log.errors.last().contains("Conversion failed, importer unable to load data from file:"));
    QCOMPARE(done, 0);
}

// A bad animation file must neither spoil the model nor stop the files after it. The bad one comes
// first in the list for that reason: "wave" appears only if the importer goes on after the
// failure.
void TestModelImportSkeleton::externalAnimationFailuresKeepTheModel()
{
    const QByteArray garbage = "not a model at all";
    QFile idle(f_->files.filePath("idle.dae"));
    QVERIFY(idle.open(QIODevice::ReadOnly));
    const QByteArray idleBytes = idle.readAll();
    // Both entries point into the two arrays above, which stay alive until the test ends.
    const AnimationAssetData bad = File(garbage, "bad", "bad.dae"), good = File(idleBytes, "wave", "idle.dae");
    LogRecorder log;
    const Imported r = ImportFile("rig.dae", "local://ext.skeleton", true, "", {bad, good});
    QVERIFY(r.returned);
    QCOMPARE(r.done, 1);
    QVERIFY(r.success);
    QCOMPARE(AnimationNames(r.ogre()), (QStringList{"animation_animation", "animation_run", "wave"}));
    // The failure is reported twice, once with the reference of the animation file and once with
    // its path on disk, so that either can be searched for.
    QVERIFY(!log.errors.filter("Failed to import local://bad.dae from memory.").isEmpty());
    QVERIFY(!log.errors.filter("Conversion failed, importer unable to load data from file:" + bad.diskSource).isEmpty());
}

QTEST_GUILESS_MAIN(TestModelImportSkeleton)
#include "TestModelImportSkeleton.moc"
