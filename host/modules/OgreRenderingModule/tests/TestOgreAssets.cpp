// Ogre-backed assets under the windowless render system.
#include "RenderTestSupport.h"
#include "../../../asset/tests/AssetTestSupport.h"

#include "Application.h"
#include "MeshCheck.h"
#include "OgreAssetSupport.h"
#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "OgreSkeletonAsset.h"
#include "TextureAsset.h"

#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderOperation.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <QImage>

#include <cstring>
#include <functional>

// Runs the mesh, skeleton, material and texture assets through the asset API on a render system
// without windows, and checks both what is loaded and what is refused. A typical test writes a
// file into a temporary folder that serves as the default storage, requests it by name, waits for
// the transfer, then looks at the asset and at Ogre's own managers under the same sanitised name.
// Tests whose name has a twin ending in _data run once for each row of that twin. One framework,
// one folder and one HTTP server are shared by the whole run, so each test relies on cleanup() to
// forget the assets of the one before. Byte builders in the unnamed namespaces assemble small mesh
// and skeleton files by hand where a test needs control of single fields.
class TestOgreAssets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void typesByReferenceAndCreation_data();
    void typesByReferenceAndCreation();
    void factorySuffixLists();
    void meshLoadsUnderSanitisedName_data();
    void meshLoadsUnderSanitisedName();
    void convertedMeshLeavesOutDerivedData();
    void badMeshFailsAndLeavesNoMesh_data();
    void badMeshFailsAndLeavesNoMesh();
    void everyIndexOfLongListsIsChecked_data();
    void everyIndexOfLongListsIsChecked();
    void modelConversionFinishesLater_data();
    void modelConversionFinishesLater();
    void skeletonLoads();
    void badSkeletonFails_data();
    void badSkeletonFails();
    void materialWithoutTextures();
    void materialNamedWithBlank();
    void materialTexturesResolvedAndLeftEmpty();
    void materialTextureNames_data();
    void materialTextureNames();
    void materialThatDoesNotParse_data();
    void materialThatDoesNotParse();
    void textureRefusedWindowless();
    void ogreMediaStorage();
    void passEditing_data();
    void passEditing();
    void passEditingOutsideMaterial();
    void serializedMaterialKeepsEditsAndNames();
    void textureUnitsAndProgramsEdited();

private:
    boost::shared_ptr<OgreMaterialAsset> TwoPassMaterial();
    // The type may be left empty for names whose suffix belongs to one of the Ogre-backed types; a
    // test that wants a file as plain bytes names the type itself.
    AssetTransferPtr Request(const QString& ref, const QString& type = QString())
    {
        return t_->Assets()->RequestAsset(ref, type);
    }
    // Gives "ok" when the transfer succeeded and otherwise the reason of the failure, so one
    // string comparison covers both the outcome and its cause.
    static QString Wait(const AssetTransferPtr& transfer) { return RenderTest::WaitForTransfer(transfer); }

    // Empty until initTestCase() fills it. The tests and cleanup() use it without a check, which
    // holds because Qt Test runs no test function once initTestCase() has failed.
    std::unique_ptr<RenderTestFramework> t_;
    QTemporaryDir files_;
    // Answers from its routes, keyed by path, and records the paths asked for in requested, so a
    // test can tell which address a reference was resolved to.
    TestHttpServer http_;
};

void TestOgreAssets::initTestCase()
{
    QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
    t_.reset(new RenderTestFramework);
    QVERIFY(t_->Renderer() && t_->Renderer()->OgreRoot());
    QVERIFY(OgreRenderer::IsWindowlessRenderSystem());
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
}

// Qt Test calls this after each test function and each data row, also after a failed one. Rows
// write different bytes under the same name ("bad.mesh", "broken.material"), so an asset left over
// from one row could answer the request of the next. The timeout is set again because the "never
// finished" conversion row lowers it to 300 ms.
void TestOgreAssets::cleanup()
{
    t_->Assets()->ForgetAllAssets();
    t_->Assets()->SetTransferTimeout(60000);
}

void TestOgreAssets::typesByReferenceAndCreation_data()
{
    QTest::addColumn<QString>("ref");
    QTest::addColumn<QString>("type");
    QTest::newRow("mesh") << "a/b.mesh" << "OgreMesh";
    QTest::newRow("model") << "b.GLB" << "OgreMesh";
    // Upper case on purpose: the suffix has to be recognised whatever its case.
    QTest::newRow("skeleton") << "b.skeleton" << "OgreSkeleton";
    QTest::newRow("material") << "http://h/m.material" << "OgreMaterial";
    // The query after the suffix must not hide it: "t.png?v=2" is still a texture.
    QTest::newRow("texture") << "t.png?v=2" << "Texture";
    QTest::newRow("texture dds") << "t.dds" << "Texture";
}

void TestOgreAssets::typesByReferenceAndCreation()
{
    QFETCH(QString, ref);
    QFETCH(QString, type);
    QCOMPARE(t_->Assets()->ResourceTypeForAssetRef(ref), type);
    const AssetPtr asset = t_->Assets()->CreateNewAsset(type, "generated://" + ref);
    QVERIFY(asset);
    QCOMPARE(asset->Type(), type);
    QCOMPARE(asset->DiskSourceType(), IAsset::Programmatic);
    QVERIFY(!asset->IsLoaded());
    QCOMPARE(t_->Assets()->FindAsset("generated://" + ref), asset);
    // Type() is a string and could be right on an object of the wrong class, so the C++ class is
    // checked as well. A new type needs a line of its own here, or its row fails.
    const bool rightClass = (type == "OgreMesh" && dynamic_cast<OgreMeshAsset*>(asset.get())) ||
                            (type == "OgreSkeleton" && dynamic_cast<OgreSkeletonAsset*>(asset.get())) ||
                            (type == "OgreMaterial" && dynamic_cast<OgreMaterialAsset*>(asset.get())) ||
                            (type == "Texture" && dynamic_cast<TextureAsset*>(asset.get()));
    QVERIFY(rightClass);
}

void TestOgreAssets::factorySuffixLists()
{
    const AssetTypeFactoryPtr textures = t_->Assets()->AssetTypeFactory("Texture");
    const AssetTypeFactoryPtr materials = t_->Assets()->AssetTypeFactory("OgreMaterial");
    QVERIFY(textures && materials);
    for (const char* s : {".png", ".jpg", ".jpeg", ".bmp", ".tga", ".dds"})
        QVERIFY2(textures->Extensions().contains(s), s);
    // The order counts here, not just the contents: the filter begins with png and jpg, in that
    // order.
    QVERIFY(textures->ExtensionFilter().startsWith("*.png *.jpg"));
    // Compared as a whole list, so a second suffix for materials would fail this line, while the
    // texture and mesh lists may grow.
    QCOMPARE(materials->Extensions(), QStringList({".material"}));
    QCOMPARE(materials->ExtensionFilter(), QString("*.material"));
    QVERIFY(t_->Assets()->AssetTypeFactory("OgreMesh")->Extensions().contains(".gltf"));
}

// Each row writes the same mesh in another version of Ogre's format. The header is the version
// text expected in the file, which need not resemble the Ogre release: the 1.7 layout calls itself
// v1.41.
void TestOgreAssets::meshLoadsUnderSanitisedName_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("header");
    QTest::newRow("latest") << int(Ogre::MESH_VERSION_LATEST) << "[MeshSerializer_v1.100]";
    QTest::newRow("Ogre 1.8") << int(Ogre::MESH_VERSION_1_8) << "[MeshSerializer_v1.8]";
    QTest::newRow("Ogre 1.7") << int(Ogre::MESH_VERSION_1_7) << "[MeshSerializer_v1.41]";
    QTest::newRow("Ogre 1.4") << int(Ogre::MESH_VERSION_1_4) << "[MeshSerializer_v1.40]";
    QTest::newRow("Ogre 1.0") << int(Ogre::MESH_VERSION_1_0) << "[MeshSerializer_v1.30]";
}

void TestOgreAssets::meshLoadsUnderSanitisedName()
{
    QFETCH(int, version);
    QFETCH(QString, header);
    const QByteArray bytes = RenderTest::MakeThreeSubmeshMesh(files_.filePath("three.mesh"), Ogre::MeshVersion(version));
    // A mesh file begins with a two-byte chunk id, and the version text follows it. This proves
    // that the writer really produced the version the row asks for, so that the load below tests
    // that version.
    QCOMPARE(bytes.mid(2, header.size()), header.toLatin1());
    const AssetTransferPtr transfer = Request("three.mesh");
    QCOMPARE(Wait(transfer), QString("ok"));
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(transfer->Asset());
    QVERIFY(mesh && mesh->IsLoaded());
    QCOMPARE(mesh->Name(), QString("local://three.mesh"));
    QCOMPARE(mesh->NumSubmeshes(), size_t(3));
    QCOMPARE(QString::fromStdString(mesh->ogreMesh->getName()), AssetAPI::SanitateAssetRef(mesh->Name()));
    QCOMPARE(QString::fromStdString(mesh->OgreMeshName()), QString("local$c$s$sthree.mesh"));
    QVERIFY(Ogre::MeshManager::getSingleton().getByName(mesh->OgreMeshName(), Ogre::RGN_DEFAULT));
    QCOMPARE(mesh->ogreMesh->getSubMesh(2)->vertexData->vertexCount, size_t(3));
    // Submesh names are stored in a table of their own in the file; "top" leading to index 2 shows
    // that the table survived the load.
    QCOMPARE(mesh->ogreMesh->_getSubMeshIndex("top"), Ogre::ushort(2));

    // Forgetting the asset removes the engine's mesh.
    const std::string name = mesh->OgreMeshName();
    // The engine name was copied out first because the lookup after forgetting the asset still
    // needs it and this pointer is gone by then.
    mesh.reset();
    t_->Assets()->ForgetAsset("local://three.mesh", false);
    QVERIFY(!Ogre::MeshManager::getSingleton().getByName(name, Ogre::RGN_DEFAULT));
}

void TestOgreAssets::convertedMeshLeavesOutDerivedData()
{
    // Ogre's XML converter writes edge lists and, with -x, extremes: both are
    // left out of what the engine reads (it builds edge lists when it needs them).
    const QString converter = QStandardPaths::findExecutable("OgreXMLConverter");
    if (converter.isEmpty())
        QSKIP("OgreXMLConverter (ogre-1.12-tools) is not installed");
    QProcess run;
    run.setWorkingDirectory(files_.path());
    // The option -x 4 asks the converter for extremes, which it would not write otherwise; without
    // it the test would cover the edge lists alone.
    run.start(converter, {"-q", "-x", "4", qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/quad-and-triangle.mesh.xml",
                          files_.filePath("converted.mesh")});
    QVERIFY(run.waitForFinished(30000));
    QFile f(files_.filePath("converted.mesh"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const OgreRenderer::MeshCheckResult check =
        OgreRenderer::CheckMeshData(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size()));
    QVERIFY2(check.ok, qPrintable(check.reason));
    // The check passes the file but hands back bytes of its own, shorter than the file by the
    // derived data it dropped.
    QVERIFY(check.rewritten && check.bytes.size() < size_t(bytes.size()));
    // Dropping edge lists and extremes is not reported: leftOut stays empty although the bytes
    // were rewritten, and the load below logs no warning either.
    QVERIFY(check.leftOut.isEmpty());

    LogRecorder log;
    const AssetTransferPtr transfer = Request("converted.mesh");
    QCOMPARE(Wait(transfer), QString("ok"));
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(transfer->Asset());
    QCOMPARE(mesh->NumSubmeshes(), size_t(2));
    QCOMPARE(mesh->ogreMesh->getSubMesh(1)->indexData->indexBuffer->getType(), Ogre::HardwareIndexBuffer::IT_32BIT);
    QCOMPARE(mesh->ogreMesh->_getSubMeshIndex("tri"), Ogre::ushort(1));
    // An edge list taken from the file would show as built here, before anything has asked the
    // engine for one.
    QVERIFY(!mesh->ogreMesh->isEdgeListBuilt());
    QVERIFY2(log.warnings.isEmpty(), qPrintable(log.warnings.join('\n')));
}

void TestOgreAssets::badMeshFailsAndLeavesNoMesh_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");
    // The rows below mostly damage a copy of this valid mesh in one place, so that the refusal can
    // only come from that place.
    const QByteArray good = RenderTest::MakeThreeSubmeshMesh(files_.filePath("good.mesh"));
    QByteArray garbage(300, '\0');
    // A fixed sequence rather than random bytes, so every run sees the same data. It starts with
    // 13 and 252, which is not the id a mesh file begins with.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) & 0xFF);
    QByteArray hugeCount = good;
    // The shared geometry's vertex count follows the mesh chunk (6 + 1 bytes) and its header.
    const int meshAt = good.indexOf("\n") + 1;
    // The vertex count starts at meshAt + 13, after the mesh chunk's 6-byte header, its flag byte
    // and the geometry chunk's 6-byte header. The numbers are stored low byte first, so 3 bytes
    // further is the highest one, and 0x7F there claims at least 0x7F000000 vertices. The refusal
    // must come from comparing the claim with the bytes that are left.
    hugeCount[meshAt + 6 + 1 + 6 + 3] = char(0x7F);

    QTest::newRow("truncated") << good.left(good.size() / 2) << "the data ends inside";
    QTest::newRow("garbage") << garbage << "not mesh data";
    QByteArray old = good;
    // One character less turns v1.100 into v1.10, a version text of its own. It must be compared
    // in full, since the longer text begins with almost the same characters.
    old.replace("[MeshSerializer_v1.100]", "[MeshSerializer_v1.10]");
    QTest::newRow("format of another geometry layout") << old << "unknown mesh version \"[MeshSerializer_v1.10]\"";
    QTest::newRow("huge vertex count") << hugeCount << "the data ends inside vertex buffer data";
    // The argument 3 plants that value in an index list. The submesh has the vertices 0, 1 and 2,
    // so 3 is the first value that is out of range.
    QTest::newRow("index outside the vertices")
        << RenderTest::MakeThreeSubmeshMesh(files_.filePath("idx.mesh"), Ogre::MESH_VERSION_LATEST, 3)
        << "index 3 is outside its 3 vertices";
    // Here -1 plants no bad index, and the last argument adds an entry to the name table for
    // submesh 7, while the mesh has only 0, 1 and 2.
    QTest::newRow("name of a missing submesh")
        << RenderTest::MakeThreeSubmeshMesh(files_.filePath("name.mesh"), Ogre::MESH_VERSION_LATEST, -1, true)
        << "names submesh 7 of 3";
    // The six bytes are a second mesh chunk: id 0x3000 and length 6, low bytes first, which is a
    // header with no content. Their length is passed explicitly because the literal holds zero
    // bytes and would otherwise end at the first one.
    QTest::newRow("bytes after the mesh") << good + QByteArray("\x00\x30\x06\x00\x00\x00", 6) + "xyz"
                                          << "unexpected chunk 0x3000 after the mesh";
    QTest::newRow("empty") << QByteArray() << "no data";
    // The reader would read past a zero byte in a name looking for its end.
    QByteArray zero = good;
    // Overwrites the first letter of the first material name, so the name starts with the zero
    // byte while its closing newline stays in place.
    zero[zero.indexOf("BaseWhite")] = '\0';
    QTest::newRow("zero byte in a name") << zero << "a material name holds a zero byte";
    // Flags the reader takes as bools: a byte other than 0 or 1 is no flag.
    QByteArray animated = good;
    // The flag is the first byte after the mesh chunk's header of 6 bytes (2 for the id, 4 for the
    // length).
    animated[meshAt + 6] = char(0xFF);
    QTest::newRow("skeletal-animation flag 255")
        << animated << "the mesh chunk's skeletal-animation flag holds 255 where a flag (0 or 1) belongs";
    QByteArray shared = good;
    // The name and its newline take 10 bytes, so this is the byte right behind them, where the
    // submesh says whether it uses the shared vertices.
    shared[shared.indexOf("BaseWhite\n") + 10] = char(2);
    QTest::newRow("shared-vertices flag 2") << shared << "shared-vertices flag holds 2";
}

void TestOgreAssets::badMeshFailsAndLeavesNoMesh()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    RenderTest::WriteFile(files_.filePath("bad.mesh"), bytes);
    const AssetTransferPtr transfer = Request("bad.mesh");
    const QString reason = Wait(transfer);
    // Two parts are looked for: the general text, which shows that the mesh asset refused the
    // data, and the row's own cause, which shows that it was refused for the intended reason and
    // not by an earlier check.
    QVERIFY2(reason.contains("Failed to load mesh asset from raw data") && reason.contains(why), qPrintable(reason));
    QVERIFY(!t_->Assets()->FindAsset("local://bad.mesh"));
    // A failed load must not leave a half-read mesh in Ogre's manager either, where a later load
    // under the same name would meet it.
    QVERIFY(!Ogre::MeshManager::getSingleton().getByName(AssetAPI::SanitateAssetRef(std::string("local://bad.mesh")),
                                                         Ogre::RGN_DEFAULT));
}

namespace
{
    /// A ".mesh" of one submesh with its own vertices (positions only) and
    /// the given index list, 16 or 32 bits wide, laid out as the engine's
    /// writer lays it out.
    QByteArray OneSubmeshMesh(quint32 vertices, const std::vector<quint32>& indices, bool wide)
    {
        QByteArray d;
        // Low byte first, as the format stores numbers. It takes 32 bits so that an index can be
        // passed as it is, but only the low 16 bits are written.
        const auto u16 = [&d](quint32 v) { d.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
        const auto u32 = [&](quint32 v) { u16(v & 0xFFFF); u16(v >> 16); };
        // Writes a chunk whose length is not known yet: the id, four zero bytes as a placeholder,
        // then whatever body appends, and last the real length over the placeholder. The length
        // includes the 6 header bytes, so the chunk 0x4010 with its single 16-bit value has length
        // 8. Bodies may nest chunks, since an inner one is complete before the outer one is
        // measured. The start is kept as a position and not as a pointer, because appending may
        // move the array.
        const auto chunk = [&](quint16 id, const std::function<void()>& body) {
            const int start = d.size();
            u16(id);
            u32(0);
            body();
            const quint32 len = quint32(d.size() - start);
            for (int b = 0; b < 4; ++b)
                d[start + 2 + b] = char((len >> (8 * b)) & 0xFF);
        };
        // The file header is an id and the version line without a length, so it does not go
        // through chunk().
        u16(0x1000);
        d += "[MeshSerializer_v1.100]\n";
        chunk(0x3000, [&] {
            d.append(char(0));  // no skeletal animation
            chunk(0x4000, [&] {
                d += "BaseWhite\n";
                d.append(char(0));  // own vertices
                // The index count comes first, then the byte that says whether each index takes 32
                // or 16 bits. The two must agree with the loop below, or everything after the list
                // is read from the wrong place.
                u32(quint32(indices.size()));
                d.append(char(wide ? 1 : 0));
                for (quint32 i : indices)
                    wide ? u32(i) : u16(i);
                chunk(0x5000, [&] {
                    u32(vertices);
                    chunk(0x5100, [&] {
                        chunk(0x5110, [&] {
                            // One element of the vertex layout: buffer 0, three floats, used as
                            // the position, at offset 0, with index 0.
                            u16(0);
                            u16(Ogre::VET_FLOAT3);
                            u16(Ogre::VES_POSITION);
                            u16(0);
                            u16(0);
                        });
                    });
                    chunk(0x5200, [&] {
                        u16(0);
                        // The size of one vertex: three floats of 4 bytes. The buffer below must
                        // hold exactly this many bytes for each vertex, so 70000 vertices take
                        // 840000 bytes.
                        u16(12);
                        // All positions are zero; the tests using this mesh look at its indices,
                        // and only the number of vertices matters to them.
                        chunk(0x5210, [&] { d.append(QByteArray(int(vertices) * 12, '\0')); });
                    });
                });
                chunk(0x4010, [&] { u16(Ogre::RenderOperation::OT_TRIANGLE_LIST); });
            });
            chunk(0x9000, [&] {
                // The bounds: the lowest corner (0, 0, 0), the highest corner (1, 1, 1) and the
                // radius 2.
                for (float f : {0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 2.f})
                {
                    quint32 bits;
                    // Copies the bits of the float unchanged, so that u32() can write them low
                    // byte first; a cast would convert the value instead.
                    std::memcpy(&bits, &f, 4);
                    u32(bits);
                }
            });
        });
        return d;
    }
}

void TestOgreAssets::everyIndexOfLongListsIsChecked_data()
{
    // The largest index is looked for many at a time: one too large must be
    // found wherever it stands (among the first, inside, in the last few that
    // do not fill a whole step), and values with the top bit set are large.
    QTest::addColumn<bool>("wide");
    QTest::addColumn<quint32>("vertices");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("at");  // where the largest index stands
    QTest::addColumn<quint32>("largest");
    QTest::addColumn<QString>("refusal");  // empty: accepted
    const QString outside = QStringLiteral("submesh 0: index %1 is outside its %2 vertices");
    for (bool wide : {false, true})
    {
        const QString w = wide ? "32-bit" : "16-bit";
        // 70000 does not fit in 16 bits, so the wide rows cannot pass by accident when only the
        // lower half of an index is looked at.
        const quint32 v = wide ? 70000 : 3000;
        // Positions in a list of 3000: the first two, two well inside, and two at the very end,
        // where 2999 is the last entry.
        for (int at : {0, 1, 500, 2990, 2998, 2999})
        {
            // An index equal to the vertex count is the smallest one that is wrong: with 3000
            // vertices the valid ones are 0 to 2999. The next row plants 2999 at the same place
            // and must pass, so the limit is tested from both sides.
            QTest::addRow("%s, index %d too large", qPrintable(w), at)
                << wide << v << 3000 << at << v << outside.arg(v).arg(v);
            QTest::addRow("%s, index %d the last vertex", qPrintable(w), at)
                << wide << v << 3000 << at << v - 1 << QString();
        }
        // Seven entries with the bad one last: a list this short must be checked to its end as
        // well.
        QTest::addRow("%s, short list", qPrintable(w)) << wide << v << 7 << 6 << v << outside.arg(v).arg(v);
    }
    // 65535 vertices allow the indices 0 to 65534, so 65535 is just outside. Read as a signed
    // 16-bit number it would be -1 and look smaller than all the others. With one vertex more, in
    // the next row, the same index is the last valid one.
    QTest::newRow("16-bit, top bit set") << false << quint32(0xFFFF) << 3000 << 1234 << quint32(0xFFFF)
                                         << outside.arg(0xFFFF).arg(0xFFFF);
    QTest::newRow("16-bit, top bit set, within") << false << quint32(0x10000) << 3000 << 1234 << quint32(0xFFFF) << QString();
    // As a signed 32-bit number this value is negative and would be missed in a search for the
    // largest. The expected message needs it unsigned, as 2147483649.
    QTest::newRow("32-bit, top bit set") << true << quint32(70000) << 3000 << 1234 << quint32(0x80000001)
                                         << outside.arg(0x80000001u).arg(70000);
}

void TestOgreAssets::everyIndexOfLongListsIsChecked()
{
    QFETCH(bool, wide);
    QFETCH(quint32, vertices);
    QFETCH(int, count);
    QFETCH(int, at);
    QFETCH(quint32, largest);
    QFETCH(QString, refusal);
    std::vector<quint32> indices(static_cast<size_t>(count));
    // Fills the list with scattered values that stay below both the vertex count and the planted
    // index, so the planted one is the only largest. With 3000 vertices and 3000 as the largest,
    // entry 1 is 7919 % 3000 = 1919. No row may have a largest index of 0, as this would divide by
    // zero.
    for (int i = 0; i < count; ++i)
        indices[size_t(i)] = quint32(i * 7919) % qMin(vertices, largest);
    indices[size_t(at)] = largest;
    const QByteArray bytes = OneSubmeshMesh(vertices, indices, wide);
    const OgreRenderer::MeshCheckResult check =
        OgreRenderer::CheckMeshData(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size()));
    if (refusal.isEmpty())
    {
        QVERIFY2(check.ok, qPrintable(check.reason));
        // What the check accepts, the engine reads.
        boost::shared_ptr<OgreMeshAsset> asset(new OgreMeshAsset(t_->Assets(), "OgreMesh", "local://indices.mesh"));
        QVERIFY2(asset->LoadFromFileInMemory(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size())),
                 qPrintable(asset->LoadError()));
        QCOMPARE(asset->ogreMesh->getSubMesh(0)->indexData->indexCount, size_t(count));
        // This asset was made directly and not through the asset API, so the test unloads it
        // itself before the next row uses the same name.
        asset->Unload();
    }
    else
    {
        QVERIFY(!check.ok);
        // The text up to "(at byte " fixes the complete message, with the index and the vertex
        // count; the position that follows is left open.
        QVERIFY2(check.reason.startsWith(refusal + " (at byte "), qPrintable(check.reason));
    }
}

void TestOgreAssets::modelConversionFinishesLater_data()
{
    QTest::addColumn<QString>("converter");  // "", "true", "false", "never"
    QTest::addColumn<QString>("result");
    QTest::newRow("converted") << "true" << "ok";
    QTest::newRow("conversion fails") << "false" << "the model conversion of local://model.dae failed";
    QTest::newRow("no converter") << "" << "no model converter is loaded for local://model.dae";
    QTest::newRow("never finished") << "never" << "the asset did not finish loading within 300 ms (transfer timed out)";
}

// Plays the part of the model converter. A model file is not read as a mesh directly: the asset
// asks for a conversion by a signal and the transfer stays open until OnAssimpConversionDone() is
// called, the timeout strikes, or it turns out that nobody listens to the signal.
void TestOgreAssets::modelConversionFinishesLater()
{
    QFETCH(QString, converter);
    QFETCH(QString, result);
    const QByteArray model = "<?xml version=\"1.0\"?><COLLADA>a model</COLLADA>";
    RenderTest::WriteFile(files_.filePath("model.dae"), model);
    // Short enough to run out within the wait of the QTRY_VERIFY below. cleanup() puts the long
    // timeout back.
    if (converter == "never")
        t_->Assets()->SetTransferTimeout(300);

    QByteArray received;
    // Null until the conversion is asked for, which is what the test waits for, and null again if
    // the asset is destroyed meanwhile.
    QPointer<OgreMeshAsset> converting;
    QMetaObject::Connection created;
    // The signal has to be connected as soon as the asset is created, before its data reaches it.
    // The row "never" connects too but does not answer, which ends in a timeout; the row with an
    // empty converter connects nothing, which is refused as having no converter.
    if (!converter.isEmpty())
        created = connect(t_->Assets(), &AssetAPI::AssetCreated, this, [&](AssetPtr asset) {
            if (auto* mesh = dynamic_cast<OgreMeshAsset*>(asset.get()))
                connect(mesh, &OgreMeshAsset::ExternalConversionRequested, this,
                        [&](OgreMeshAsset* m, const u8* data, size_t n) {
                            // The bytes are copied because they are compared after the signal has
                            // returned, when the pointer need not be valid any more.
                            received = QByteArray(reinterpret_cast<const char*>(data), int(n));
                            converting = m;
                        });
        });
    const AssetTransferPtr transfer = Request("model.dae");
    // The spies can only be attached once Request() has returned the transfer, so the test counts
    // on the outcome being signalled later, from the event loop, even when there is no converter.
    QSignalSpy ok(transfer.get(), &IAssetTransfer::Succeeded);
    QSignalSpy failed(transfer.get(), &IAssetTransfer::Failed);
    if (converter == "true" || converter == "false")
    {
        QTRY_VERIFY(converting);
        QCOMPARE(received, model);
        QVERIFY(converting->IsAssimpFileType());
        // Still waiting: the transfer has not ended.
        QTest::qWait(50);
        QVERIFY(ok.isEmpty() && failed.isEmpty());
        QVERIFY(!converting->IsLoaded() && converting->IsLoadPending());
        if (converter == "true")
        {
            const QString path = files_.filePath("converted.mesh");
            RenderTest::MakeThreeSubmeshMesh(path);
            // Ogre loads by name from a resource group, so the folder is added to a group of the
            // test's own. The finished mesh is then placed in the asset before completion is
            // reported, and the asset counts as loaded only through that report.
            Ogre::ResourceGroupManager::getSingleton().addResourceLocation(files_.path().toStdString(), "FileSystem",
                                                                           "render-test");
            converting->ogreMesh = Ogre::MeshManager::getSingleton().load("converted.mesh", "render-test");
            converting->OnAssimpConversionDone(true);
        }
        else
            converting->OnAssimpConversionDone(false);
    }
    QTRY_VERIFY(ok.size() + failed.size() > 0);
    // A little more time for a second signal: the transfer must report its end exactly once,
    // either as a success or as a failure.
    QTest::qWait(20);
    QCOMPARE(ok.size() + failed.size(), 1);
    if (result == "ok")
    {
        QCOMPARE(ok.size(), 1);
        QCOMPARE(boost::dynamic_pointer_cast<OgreMeshAsset>(transfer->Asset())->NumSubmeshes(), size_t(3));
        // The asset still holds a mesh that belongs to the group, so the assets are forgotten
        // before the group is destroyed.
        t_->Assets()->ForgetAllAssets();
        Ogre::ResourceGroupManager::getSingleton().destroyResourceGroup("render-test");
    }
    else
    {
        QCOMPARE(failed.size(), 1);
        // The reason is the second argument of the failure signal.
        QCOMPARE(failed.first().at(1).toString(), result);
        QVERIFY(!t_->Assets()->FindAsset("local://model.dae"));
    }
    // The connected function refers to local variables of this call, while both ends of the
    // connection live on; the next asset created in any test would run it with variables that no
    // longer exist. In the row without a converter there is no connection and this does nothing.
    disconnect(created);
}

void TestOgreAssets::skeletonLoads()
{
    RenderTest::MakeSkeleton(files_.filePath("two.skeleton"));
    AssetTransferPtr transfer = Request("two.skeleton");
    QCOMPARE(Wait(transfer), QString("ok"));
    auto skeleton = boost::dynamic_pointer_cast<OgreSkeletonAsset>(transfer->Asset());
    QVERIFY(skeleton && skeleton->IsLoaded());
    QCOMPARE(skeleton->ogreSkeleton->getNumBones(), Ogre::ushort(2));
    QCOMPARE(skeleton->ogreSkeleton->getBone(1)->getParent(), skeleton->ogreSkeleton->getBone(0));
    // A scale is an optional part of a bone in the file, so it is checked apart from the parent
    // link.
    QCOMPARE(skeleton->ogreSkeleton->getBone(1)->getScale(), Ogre::Vector3(2, 2, 2));
    QVERIFY(skeleton->ogreSkeleton->hasAnimation("wave"));
    // Tracks are looked up by the handle of their bone: this is the track of bone 1, with its two
    // key frames.
    QCOMPARE(skeleton->ogreSkeleton->getAnimation("wave")->getNodeTrack(1)->getNumKeyFrames(), Ogre::ushort(2));
    QCOMPARE(QString::fromStdString(skeleton->ogreSkeleton->getName()), AssetAPI::SanitateAssetRef(skeleton->Name()));

    RenderTest::WriteFile(files_.filePath("bad.skeleton"), "not a skeleton at all");
    transfer = Request("bad.skeleton");
    QVERIFY(Wait(transfer).contains("Failed to load skeleton asset from raw data"));
    QVERIFY(!t_->Assets()->FindAsset("local://bad.skeleton"));
    QVERIFY(!Ogre::SkeletonManager::getSingleton().getByName(AssetAPI::SanitateAssetRef(std::string("local://bad.skeleton")),
                                                             Ogre::RGN_DEFAULT));
}

namespace
{
    /// Skeleton bytes: the header, then chunks given as (id, payload).
    QByteArray SkeletonBytes(const QList<QPair<quint16, QByteArray>>& chunks)
    {
        // The length 21 is given because the first byte is zero: 2 bytes for the id, 18 for the
        // version text and 1 for the newline.
        QByteArray out("\x00\x10[Serializer_v1.80]\n", 21);
        for (const auto& c : chunks)
        {
            // The engine counts a bone's chunk without its name.
            const int uncounted = c.first == 0x2000 ? c.second.indexOf('\n') + 1 : 0;
            // The length covers the 6 header bytes and the payload, less the name for a bone.
            // Bone("a", 0) has 32 bytes, 2 of them the name and its newline, so its length is 6 +
            // 32 - 2 = 36.
            const quint32 len = quint32(6 + c.second.size() - uncounted);
            out += char(c.first & 0xFF);
            out += char(c.first >> 8);
            for (int b = 0; b < 4; ++b)
                out += char((len >> (8 * b)) & 0xFF);
            out += c.second;
        }
        return out;
    }
    QByteArray U16s(std::initializer_list<quint16> values)
    {
        QByteArray out;
        for (quint16 v : values)
            out += char(v & 0xFF), out += char(v >> 8);
        return out;
    }
    QByteArray Bone(const char* name, quint16 handle)
    {
        // Name, handle, position (3 floats), orientation (4 floats, identity).
        QByteArray b = QByteArray(name) + '\n' + U16s({handle}) + QByteArray(24, '\0');
        // The last of the four orientation numbers. Together with the three zeros before it this
        // makes the identity rotation; left at zero, the orientation would be no rotation at all.
        const float one = 1;
        b += QByteArray(reinterpret_cast<const char*>(&one), 4);
        return b;
    }
}

void TestOgreAssets::badSkeletonFails_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");
    const QByteArray two = SkeletonBytes({{0x2000, Bone("a", 0)}, {0x2000, Bone("b", 1)}});
    // Three bytes less cut into the last number of the second bone, after a complete first one.
    QTest::newRow("truncated") << two.left(two.size() - 3) << "the data ends inside";
    // A 0x3000 chunk holds the child's handle and then the parent's: bone 0 is to hang under bone
    // 5, which does not exist.
    QTest::newRow("parent of a missing bone")
        << SkeletonBytes({{0x2000, Bone("a", 0)}, {0x3000, U16s({0, 5})}}) << "names a bone that does not exist (0, 5)";
    // The first link puts bone 0 under bone 1 and is fine by itself. The second puts bone 1 under
    // bone 0 and closes the circle, which is why the message names bone 1.
    QTest::newRow("cycle") << SkeletonBytes({{0x2000, Bone("a", 0)}, {0x2000, Bone("b", 1)}, {0x3000, U16s({0, 1})},
                                             {0x3000, U16s({1, 0})}})
                           << "bone 1 would be its own ancestor";
    QTest::newRow("own parent") << SkeletonBytes({{0x2000, Bone("a", 0)}, {0x3000, U16s({0, 0})}})
                                << "bone 0 would be its own ancestor";
    // The animation chunk holds a name and a length of zero; the track chunk that follows belongs
    // to it and names bone 9.
    QTest::newRow("track of a missing bone")
        << SkeletonBytes({{0x2000, Bone("a", 0)},
                          {0x4000, QByteArray("walk\n") + QByteArray(4, '\0')},
                          {0x4100, U16s({9})}})
        << "an animation track of bone 9, which does not exist";
    QTest::newRow("two bones of one name") << SkeletonBytes({{0x2000, Bone("a", 0)}, {0x2000, Bone("a", 1)}})
                                           << "a second bone named \"a\"";
    // The engine drops a carriage return at a name's end: "a\r" is "a".
    QTest::newRow("two bones of one name, one with a carriage return")
        << SkeletonBytes({{0x2000, Bone("a", 0)}, {0x2000, Bone("a\r", 1)}}) << "a second bone named \"a\"";
    // With two bones the handles have to be 0 and 1; the bones here have 0 and 5, although each
    // handle is unique.
    QTest::newRow("gap in the handles") << SkeletonBytes({{0x2000, Bone("a", 0)}, {0x2000, Bone("b", 5)}})
                                        << "bone handles are not 0 to 1 without gaps";
    QByteArray nan = Bone("a", 0);
    // These four bytes, low byte first, are 0x7FC00000, a float that is not a number. They replace
    // the last four bytes of the bone, the 1 of its orientation.
    nan.replace(nan.size() - 4, 4, QByteArray("\x00\x00\xc0\x7f", 4));
    // The engine reads a bone's scale when its chunk is longer than 36 bytes (name not counted).
    QByteArray longer = SkeletonBytes({{0x2000, Bone("a", 0)}});
    // Byte 23 is the low byte of the first chunk's length, after the 21 header bytes and the 2 of
    // the chunk's id. It goes from 36 to 38, so the chunk claims more than position and
    // orientation, while no further bytes follow.
    longer[23] = char(longer[23] + 2);
    QTest::newRow("bone chunk claims a scale") << longer << "the data ends inside a bone's scale";
    QTest::newRow("NaN orientation") << SkeletonBytes({{0x2000, nan}}) << "a bone holds a value that is not a finite number";
    QTest::newRow("unknown chunk") << SkeletonBytes({{0x2000, Bone("a", 0)}, {0x7777, "xx"}}) << "unknown chunk 0x7777";
}

void TestOgreAssets::badSkeletonFails()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    RenderTest::WriteFile(files_.filePath("bad.skeleton"), bytes);
    const QString reason = Wait(Request("bad.skeleton"));
    QVERIFY2(reason.startsWith("Failed to load skeleton asset from raw data") && reason.contains(why), qPrintable(reason));
    QVERIFY(!t_->Assets()->FindAsset("local://bad.skeleton"));
    QVERIFY(!Ogre::SkeletonManager::getSingleton().getByName(AssetAPI::SanitateAssetRef(std::string("local://bad.skeleton")),
                                                             Ogre::RGN_DEFAULT));
}

void TestOgreAssets::materialWithoutTextures()
{
    // Two materials in one script: the first one becomes the asset, the second one is ignored, and
    // the checks below make sure that neither appears in the engine under its own name.
    RenderTest::WriteFile(files_.filePath("plain.material"),
                          "// a comment\nmaterial Plain\n{\n technique\n {\n  pass\n  {\n   diffuse 1 0 0 1\n  }\n }\n}\n"
                          "material Second { technique { pass { } } }\n");
    const AssetTransferPtr transfer = Request("plain.material");
    QCOMPARE(Wait(transfer), QString("ok"));
    auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(transfer->Asset());
    QVERIFY(material && material->IsLoaded());
    QCOMPARE(QString::fromStdString(material->OgreMaterialName()), AssetAPI::SanitateAssetRef(material->Name()));
    Ogre::MaterialPtr engine =
        Ogre::MaterialManager::getSingleton().getByName(material->OgreMaterialName(), Ogre::RGN_DEFAULT);
    QVERIFY(engine);
    QCOMPARE(engine, material->ogreMaterial);
    QCOMPARE(engine->getTechnique(0)->getPass(0)->getDiffuse(), Ogre::ColourValue(1, 0, 0, 1));
    // The script's own names never reach the engine.
    QVERIFY(!Ogre::MaterialManager::getSingleton().getByName("Plain", Ogre::RGN_DEFAULT));
    QVERIFY(!Ogre::MaterialManager::getSingleton().getByName("Second", Ogre::RGN_DEFAULT));
    QCOMPARE(material->GetNumPasses(0), 1);
    // A technique that does not exist gives -1 and not 0, so it can be told from one without
    // passes. The same holds for the texture units of a missing pass.
    QCOMPARE(material->GetNumPasses(1), -1);
    QCOMPARE(material->GetNumTextureUnits(0, 1), -1);
    QVERIFY(material->FindReferences().empty());
}

void TestOgreAssets::materialNamedWithBlank()
{
    // Storage names may hold blanks ("Ogre Media:..."): the engine name is one word all the same.
    RenderTest::WriteFile(files_.filePath("with blank.material"),
                          "material Plain\n{\n technique\n {\n  pass\n  {\n   diffuse 0 1 0 1\n  }\n }\n}\n");
    const AssetTransferPtr transfer = Request("with blank.material");
    QCOMPARE(Wait(transfer), QString("ok"));
    auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(transfer->Asset());
    QVERIFY(material && material->IsLoaded());
    // Sanitising keeps the blank, so the name has to pass through the material script as one word
    // for the lookup below to succeed.
    QVERIFY(QString::fromStdString(material->OgreMaterialName()).contains(' '));
    Ogre::MaterialPtr engine =
        Ogre::MaterialManager::getSingleton().getByName(material->OgreMaterialName(), Ogre::RGN_DEFAULT);
    QVERIFY(engine);
    QCOMPARE(engine->getTechnique(0)->getPass(0)->getDiffuse(), Ogre::ColourValue(0, 1, 0, 1));
}

void TestOgreAssets::materialTexturesResolvedAndLeftEmpty()
{
    QTemporaryDir outside;
    const QString secret = outside.filePath("secret.png");
    // Three units with three kinds of names: one relative to the script, one that climbs above the
    // server's root, and an absolute path on this machine, outside the storage.
    http_.routes["/w/m.material"].body =
        "material Textured\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n    texture t.png\n   }\n"
        "   texture_unit second\n   {\n    texture \"../../x.png\" 2d\n    tex_address_mode clamp\n   }\n"
        "   texture_unit\n   {\n    texture " + secret.toUtf8() +
        "\n   }\n  }\n }\n}\n";
    // An absolute name is a reference like any other: read only inside a local storage.
    RenderTest::WriteFile(secret, "not for peers");
    http_.requested.clear();
    const QString ref = http_.Url("/w/m.material");
    LogRecorder log;
    const AssetTransferPtr transfer = Request(ref);
    QSignalSpy loaded(t_->Assets(), &AssetAPI::AssetCreated);
    // Failed textures do not fail the material: it loads and keeps its units, only without their
    // textures.
    QCOMPARE(Wait(transfer), QString("ok"));
    auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(transfer->Asset());
    QVERIFY(material && material->IsLoaded() && !material->IsLoadPending());
    // Both textures were asked for, confined to the material's server.
    QVERIFY2(http_.requested.contains("/w/t.png"), qPrintable(QString(http_.requested.join(' '))));
    // From /w/ the name ../../x.png would climb one level above the root. It stops there and
    // becomes /x.png on the same server.
    QVERIFY(http_.requested.contains("/x.png"));
    const std::vector<AssetReference> refs = material->FindReferences();
    // The references come in the order of the units in the script, and the failed ones are kept
    // among them.
    QCOMPARE(int(refs.size()), 3);
    QCOMPARE(refs[0].ref, http_.Url("/w/t.png"));
    QCOMPARE(refs[1].ref, http_.Url("/x.png"));
    QCOMPARE(refs[0].type, QString("Texture"));
    QCOMPARE(refs[2].ref, secret);
    QCOMPARE(log.WarningsContaining("\"" + refs[2].ref + "\" failed: the file lies outside every local asset storage"), 1);
    // The units exist and have no texture.
    QCOMPARE(material->GetNumTextureUnits(0, 0), 3);
    // The units stay without a texture even for names that were resolved, so their count and their
    // other settings, such as the clamp mode, are what shows that they were read.
    QVERIFY(material->GetTextureUnit(0, 0, 0)->getTextureName().empty());
    QVERIFY(material->GetTextureUnit(0, 0, 1)->getTextureName().empty());
    // Ogre's enum value, not the class's static member (a reference to
    // that needs a definition that Ogre does not export).
    QCOMPARE(material->GetTextureUnit(0, 0, 1)->getTextureAddressingMode().u, Ogre::TAM_CLAMP);
    QVERIFY(material->GetTextureUnit(0, 0, 2)->getTextureName().empty());
    QVERIFY(!material->GetTextureUnit(0, 0, 3));
    QCOMPARE(log.WarningsContaining("material \"" + ref + "\""), 1);
    // Compared as sets, because only the names matter here; the order in which they are found is
    // tested by materialTextureNames().
    const QStringList named = OgreRenderer::ProcessMaterialForTextures(QString::fromUtf8(http_.routes["/w/m.material"].body));
    QCOMPARE(QSet<QString>(named.begin(), named.end()), QSet<QString>({"t.png", "../../x.png", refs[2].ref}));
}

void TestOgreAssets::materialTextureNames_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("names");
    // %1 is the name of the material, %2 the content of its only texture unit. The rows "one line"
    // and "several passes" need another shape and bring scripts of their own.
    const QString unit = "material %1\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n    %2\n   }\n  }\n }\n}\n";
    QTest::newRow("texture") << unit.arg("m", "texture t.png 2d") << QStringList{"t.png"};
    // The short form gives a base name, a number of frames and a duration: 3 frames of fire.jpg
    // become fire_0.jpg to fire_2.jpg, with the number put before the suffix.
    QTest::newRow("anim_texture frames")
        << unit.arg("m", "anim_texture fire.jpg 3 1.5") << QStringList{"fire_0.jpg", "fire_1.jpg", "fire_2.jpg"};
    // The long form lists the frames, and its last word is the duration: the 2 is no texture,
    // while "c" is one even without a suffix.
    QTest::newRow("anim_texture list")
        << unit.arg("m", "anim_texture a.png b.png c 2") << QStringList{"a.png", "b.png", "c"};
    // One base name stands for six faces. The face goes before the suffix and the folder stays, so
    // sub/sky.jpg gives sub/sky_fr.jpg and five more.
    QTest::newRow("cubic_texture faces")
        << unit.arg("m", "cubic_texture sub/sky.jpg combinedUVW")
        << QStringList{"sub/sky_fr.jpg", "sub/sky_bk.jpg", "sub/sky_lf.jpg", "sub/sky_rt.jpg", "sub/sky_up.jpg",
                       "sub/sky_dn.jpg"};
    QTest::newRow("cubic_texture six")
        << unit.arg("m", "cubic_texture f.png b.png l.png r.png u.png d.png separateUV")
        << QStringList{"f.png", "b.png", "l.png", "r.png", "u.png", "d.png"};
    QTest::newRow("second material") << unit.arg("a", "texture a.png") + unit.arg("b : a", "texture b.png")
                                     << QStringList{"a.png", "b.png"};
    // Names in comments are left out, but a comment does not swallow what stands beside it:
    // yes.png comes before a line comment, and yes2.png follows a block comment on the same line.
    QTest::newRow("comments")
        << unit.arg("m", "// texture no.png\n texture yes.png // texture no2.png\n /* texture no3.png */ texture yes2.png"
                         "\n /* texture no4.png\n texture no5.png */\n texture yes3.png")
        << QStringList{"yes.png", "yes2.png", "yes3.png"};
    QTest::newRow("quoted") << unit.arg("\"quoted name\"", "texture \"my tex.png\" 2d") << QStringList{"my tex.png"};
    QTest::newRow("web names") << unit.arg("m", "texture http://host.invalid/a.png // the web's") << QStringList{"http://host.invalid/a.png"};
    // The carriage return at the end, as in files with Windows line ends, must not become part of
    // a name.
    QTest::newRow("blanks and tabs") << unit.arg("m", "\t texture\t\tx.png\t2d\r") << QStringList{"x.png"};
    QTest::newRow("one line") << QString("material m { technique { pass { texture_unit { texture one.png } } } }")
                              << QStringList{"one.png"};
    // b.png is used twice but listed once, and the names keep the order of their first use: b.png
    // stands before a.png.
    QTest::newRow("several passes")
        << QString("material m\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n    texture b.png\n   }\n  }\n"
                   "  pass\n  {\n   texture_unit { texture a.png }\n   texture_unit { texture b.png }\n  }\n }\n}\n")
        << QStringList{"b.png", "a.png"};
    // None of these names a texture: another keyword that begins with "texture", a "texture" line
    // without a name, and a content_type line.
    QTest::newRow("other keywords") << unit.arg("m", "texture_alias diffuse\n    texture\n    content_type shadow")
                                    << QStringList{};
}

void TestOgreAssets::materialTextureNames()
{
    QFETCH(QString, script);
    QFETCH(QStringList, names);
    QCOMPARE(OgreRenderer::ProcessMaterialForTextures(script), names);
}

void TestOgreAssets::materialThatDoesNotParse_data()
{
    QTest::addColumn<QByteArray>("script");
    // The script breaks off with three blocks still open. The other two rows fail in their own
    // ways: a property Ogre does not know inside a complete script, and a text without any
    // material.
    QTest::newRow("unclosed") << QByteArray("material Broken\n{\n technique\n {\n  pass\n  {\n");
    QTest::newRow("unknown property") << QByteArray("material Broken\n{\n technique\n {\n  pass\n  {\n   frobnicate 3\n  }\n }\n}\n");
    QTest::newRow("no material") << QByteArray("just words\n");
}

void TestOgreAssets::materialThatDoesNotParse()
{
    QFETCH(QByteArray, script);
    RenderTest::WriteFile(files_.filePath("broken.material"), script);
    const AssetTransferPtr transfer = Request("broken.material");
    const QString reason = Wait(transfer);
    // Only the start of the message is fixed, as the rest differs from row to row.
    QVERIFY2(reason.startsWith("the material script"),
             qPrintable(reason));
    QVERIFY(!t_->Assets()->FindAsset("local://broken.material"));
    QVERIFY(!Ogre::MaterialManager::getSingleton().getByName(
        AssetAPI::SanitateAssetRef(std::string("local://broken.material")), Ogre::RGN_DEFAULT));
}

void TestOgreAssets::textureRefusedWindowless()
{
    // A valid picture, so the refusal can only be due to the render system and not to the data.
    QImage image(4, 2, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    QVERIFY(image.save(files_.filePath("red.png")));
    LogRecorder log;
    const AssetTransferPtr transfer = Request("red.png");
    const QString reason = Wait(transfer);
    QCOMPARE(reason, TextureAsset::WindowlessRefusal());
    QCOMPARE(TextureAsset::WindowlessRefusal(),
             QString("textures need a render system with textures; the windowless render system has none"));
    QCOMPARE(log.WarningsContaining("red.png"), 1);
    QVERIFY(!t_->Assets()->FindAsset("local://red.png"));
}

void TestOgreAssets::ogreMediaStorage()
{
    const AssetStoragePtr media = t_->Assets()->AssetStorageByName("Ogre Media");
    QVERIFY(media);
    auto* local = dynamic_cast<LocalAssetStorage*>(media.get());
    QVERIFY(local);
    QCOMPARE(local->Folder(), Application::InstallationDirectory() + "media/");
    // The engine's own media must not take the place of the default storage, where the tests' bare
    // names are looked up.
    QVERIFY(t_->Assets()->DefaultAssetStorage() != media);
    const AssetTransferPtr transfer = Request("Ogre Media:README.md", "Binary");
    QCOMPARE(Wait(transfer), QString("ok"));
    QCOMPARE(transfer->Asset()->DiskSource(), Application::InstallationDirectory() + "media/README.md");
    // The leading ../.. is dropped rather than followed, so the file is looked for inside the
    // media folder, where it does not exist. The path in the message shows where the search took
    // place.
    QCOMPARE(Wait(Request("Ogre Media:../../CMakeCache.txt", "Binary")), QString("file not found: ") +
                                                                           Application::InstallationDirectory() + "media/CMakeCache.txt");

    // A peer can neither describe nor replace it, nor another storage of ours.
    LogRecorder log;
    // The last argument marks the description as coming from a peer. initTestCase() passes none
    // when it adds the storage "files", which this test then tries to replace.
    QVERIFY(!t_->Assets()->DeserializeAssetStorageFromString("src=" + http_.Url("/") + ";name=Ogre Media", true));
    QVERIFY(!t_->Assets()->DeserializeAssetStorageFromString("src=" + http_.Url("/") + ";name=files", true));
    QCOMPARE(t_->Assets()->AssetStorageByName("Ogre Media"), media);
    QCOMPARE(log.errors.size(), 2);
    QVERIFY(log.errors.first().contains("refusing the asset storage \"Ogre Media\" described by a peer"));
    // A peer's own storage is still taken.
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + http_.Url("/") + ";name=world", true));
    // The storage lives in the shared framework and cleanup() does not remove storages, so it is
    // taken out here.
    t_->Assets()->RemoveAssetStorage("world");
}


// Makes a material whose first pass has Ogre's defaults and whose second pass sets each tested
// property to something else. A getter that reads the wrong pass therefore gives a wrong value.
// The result is null when the script does not load, so callers check it first. The asset is
// registered under a fixed name, which is free again for the next test because cleanup() forgets
// it.
boost::shared_ptr<OgreMaterialAsset> TestOgreAssets::TwoPassMaterial()
{
    const QByteArray script =
        "material Edited\n{\n technique\n {\n  pass\n  {\n  }\n  pass glow\n  {\n"
        "   ambient 0.1 0.2 0.3 0.4\n   diffuse 0.5 0.6 0.7 0.25\n   specular 0.2 0.2 0.2 1 12\n"
        "   emissive 0.3 0.1 0 1\n   scene_blend src_alpha one_minus_src_alpha\n   cull_hardware anticlockwise\n"
        "   lighting off\n   depth_check off\n   depth_write off\n   depth_bias 0.5\n"
        "   alpha_rejection greater 128\n  }\n }\n}\n";
    const AssetPtr asset = t_->Assets()->CreateNewAsset("OgreMaterial", "generated://edited.material");
    if (!asset || !asset->LoadFromFileInMemory(reinterpret_cast<const u8*>(script.constData()), size_t(script.size()), false))
        return {};
    return boost::dynamic_pointer_cast<OgreMaterialAsset>(asset);
}

// Each row's text picks one branch of passEditing(). A row whose text has no branch there would
// still pass, with only the common checks done, so the two have to be extended together.
void TestOgreAssets::passEditing_data()
{
    QTest::addColumn<QString>("property");
    QTest::newRow("ambient") << "ambient";
    QTest::newRow("diffuse") << "diffuse";
    QTest::newRow("specular") << "specular";
    QTest::newRow("emissive") << "emissive";
    QTest::newRow("blend") << "blend";
    QTest::newRow("culling") << "culling";
    QTest::newRow("lighting") << "lighting";
    QTest::newRow("depth check") << "depthcheck";
    QTest::newRow("depth write") << "depthwrite";
    QTest::newRow("depth bias") << "depthbias";
    QTest::newRow("alpha function") << "alphafunction";
    QTest::newRow("alpha value") << "alphavalue";
}

// Each getter reads what the script gave the second pass, each setter writes
// the live Ogre pass and nothing of the first one.
void TestOgreAssets::passEditing()
{
    QFETCH(QString, property);
    auto m = TwoPassMaterial();
    QVERIFY(m && m->IsLoaded());
    QCOMPARE(m->GetNumPasses(0), 2);
    Ogre::Pass* pass = m->GetPass(0, 1);
    // GetPass() must return the live Ogre pass itself and not a copy, since the branches below
    // read the effect of each setter through this pointer.
    QVERIFY(pass && pass == m->ogreMaterial->getTechnique(0)->getPass(1));
    Ogre::Pass* first = m->GetPass(0, 0);
    // A copy of the value, taken before the edit, to compare with at the end.
    const Ogre::ColourValue firstDiffuse = first->getDiffuse();
    // The same colour in both types: the setters take the engine's own Color, the Ogre pass
    // returns a ColourValue.
    const Color c(0.9f, 0.8f, 0.7f, 0.6f);
    const Ogre::ColourValue oc(0.9f, 0.8f, 0.7f, 0.6f);
    if (property == "ambient")
    {
        QVERIFY(m->AmbientColor(0, 1).Equals(Color(0.1f, 0.2f, 0.3f, 0.4f)));
        m->SetAmbientColor(0, 1, c);
        QCOMPARE(pass->getAmbient(), oc);
    }
    else if (property == "diffuse")
    {
        QVERIFY(m->DiffuseColor(0, 1).Equals(Color(0.5f, 0.6f, 0.7f, 0.25f)));
        m->SetDiffuseColor(0, 1, c);
        QCOMPARE(pass->getDiffuse(), oc);
    }
    else if (property == "specular")
    {
        QVERIFY(m->SpecularColor(0, 1).Equals(Color(0.2f, 0.2f, 0.2f, 1.f)));
        m->SetSpecularColor(0, 1, c);
        QCOMPARE(pass->getSpecular(), oc);
    }
    else if (property == "emissive")
    {
        QVERIFY(m->EmissiveColor(0, 1).Equals(Color(0.3f, 0.1f, 0.f, 1.f)));
        m->SetEmissiveColor(0, 1, c);
        QCOMPARE(pass->getSelfIllumination(), oc);
    }
    else if (property == "blend")
    {
        QCOMPARE(m->SourceSceneBlendFactor(0, 1), int(Ogre::SBF_SOURCE_ALPHA));
        QCOMPARE(m->DestinationSceneBlendFactor(0, 1), int(Ogre::SBF_ONE_MINUS_SOURCE_ALPHA));
        m->SetSceneBlend(0, 1, int(Ogre::SBF_ONE), int(Ogre::SBF_DEST_COLOUR));
        QCOMPARE(pass->getSourceBlendFactor(), Ogre::SBF_ONE);
        QCOMPARE(pass->getDestBlendFactor(), Ogre::SBF_DEST_COLOUR);
        // 10 is one past Ogre's last blend factor. The destination 0 is valid, but the call is
        // refused as a whole and both factors stay as they were.
        m->SetSceneBlend(0, 1, 10, 0);
        QCOMPARE(pass->getSourceBlendFactor(), Ogre::SBF_ONE);
        QCOMPARE(pass->getDestBlendFactor(), Ogre::SBF_DEST_COLOUR);
    }
    else if (property == "culling")
    {
        QCOMPARE(m->HardwareCullingMode(0, 1), int(Ogre::CULL_ANTICLOCKWISE));
        m->SetHardwareCullingMode(0, 1, int(Ogre::CULL_NONE));
        QCOMPARE(pass->getCullingMode(), Ogre::CULL_NONE);
        // Ogre's culling modes begin at 1, so 0 is no mode and must leave the setting alone.
        m->SetHardwareCullingMode(0, 1, 0);
        QCOMPARE(pass->getCullingMode(), Ogre::CULL_NONE);
    }
    else if (property == "lighting")
    {
        QVERIFY(!m->IsLightingEnabled(0, 1));
        m->SetLighting(0, 1, true);
        QVERIFY(pass->getLightingEnabled());
    }
    else if (property == "depthcheck")
    {
        QVERIFY(!m->IsDepthCheckEnabled(0, 1));
        m->SetDepthCheck(0, 1, true);
        QVERIFY(pass->getDepthCheckEnabled());
    }
    else if (property == "depthwrite")
    {
        QVERIFY(!m->IsDepthWriteEnabled(0, 1));
        m->SetDepthWrite(0, 1, true);
        QVERIFY(pass->getDepthWriteEnabled());
    }
    else if (property == "depthbias")
    {
        QCOMPARE(m->DepthBias(0, 1), 0.5f);
        m->SetDepthBias(0, 1, 0.125f);
        QCOMPARE(pass->getDepthBiasConstant(), 0.125f);
    }
    else if (property == "alphafunction")
    {
        QCOMPARE(m->AlphaRejectionFunction(0, 1), int(Ogre::CMPF_GREATER));
        m->SetAlphaRejectionFunction(0, 1, int(Ogre::CMPF_ALWAYS_PASS));
        QCOMPARE(pass->getAlphaRejectFunction(), Ogre::CMPF_ALWAYS_PASS);
        // Ogre's compare functions run from 0 to 7, so 8 is the first invalid value.
        m->SetAlphaRejectionFunction(0, 1, 8);
        QCOMPARE(pass->getAlphaRejectFunction(), Ogre::CMPF_ALWAYS_PASS);
    }
    else if (property == "alphavalue")
    {
        QCOMPARE(int(m->AlphaRejection(0, 1)), 128);
        m->SetAlphaRejection(0, 1, 200);
        QCOMPARE(int(pass->getAlphaRejectValue()), 200);
    }
    // Whatever the branch has changed in the second pass, the first one must still have its own
    // values.
    QCOMPARE(first->getDiffuse(), firstDiffuse);
    QVERIFY(first->getLightingEnabled());
    QVERIFY(m->VertexShader(0, 1).isEmpty());
}

void TestOgreAssets::passEditingOutsideMaterial()
{
    auto m = TwoPassMaterial();
    QVERIFY(m);
    // Pairs of technique and pass around the limits: one past the last pass, a negative pass, one
    // past the last technique, a negative technique.
    const QList<QPair<int, int>> outside = {{0, 2}, {0, -1}, {1, 0}, {-1, 0}};
    for (const auto& place : outside)
    {
        const int t = place.first, p = place.second;
        QVERIFY(!m->GetPass(t, p));
        QCOMPARE(m->DiffuseColor(t, p), Color(0, 0, 0, 0));
        // -1 marks a missing pass because 0 is a real blend factor. The bias and the alpha value
        // below give 0 instead, so with these a caller cannot tell a missing pass from one set to
        // 0.
        QCOMPARE(m->SourceSceneBlendFactor(t, p), -1);
        QCOMPARE(m->DestinationSceneBlendFactor(t, p), -1);
        QCOMPARE(m->HardwareCullingMode(t, p), -1);
        QCOMPARE(m->AlphaRejectionFunction(t, p), -1);
        QCOMPARE(int(m->AlphaRejection(t, p)), 0);
        QCOMPARE(m->DepthBias(t, p), 0.f);
        QVERIFY(!m->IsLightingEnabled(t, p) && !m->IsDepthCheckEnabled(t, p) && !m->IsDepthWriteEnabled(t, p));
        QVERIFY(m->VertexShader(t, p).isEmpty());
        // The setters must do nothing here. Each value differs from what the first pass has, so an
        // edit that landed there by mistake would show in the checks after the loop.
        m->SetDiffuseColor(t, p, Color::Red);
        m->SetLighting(t, p, false);
        m->SetSceneBlend(t, p, 1, 1);
        m->SetHardwareCullingMode(t, p, 1);
    }
    for (int p = 0; p < 2; ++p)
        QVERIFY(m->GetPass(0, p)->getDiffuse() != Ogre::ColourValue::Red);
    QVERIFY(m->GetPass(0, 0)->getLightingEnabled());
    QCOMPARE(m->GetPass(0, 0)->getSourceBlendFactor(), Ogre::SBF_ONE);
    // The loop tried to set 1, which is no culling at all; Ogre's default of clockwise shows that
    // it did not arrive.
    QCOMPARE(m->GetPass(0, 0)->getCullingMode(), Ogre::CULL_CLOCKWISE);
    // No material at all.
    const AssetPtr empty = t_->Assets()->CreateNewAsset("OgreMaterial", "generated://empty.material");
    auto none = boost::dynamic_pointer_cast<OgreMaterialAsset>(empty);
    // An asset that was created but not loaded has no Ogre material behind it, and each access has
    // to cope with that.
    QVERIFY(none && !none->GetPass(0, 0));
    QCOMPARE(none->HardwareCullingMode(0, 0), -1);
    // There is nothing to compare afterwards: the test is that the call returns.
    none->SetDepthBias(0, 0, 1.f);
}

// The live material is written back with every edit, under the script's own
// name, its units naming their textures as the script or SetTexture gave
// them (no unit holds a texture on the windowless render system).
void TestOgreAssets::serializedMaterialKeepsEditsAndNames()
{
    const QByteArray script =
        "material \"My Ground\"\n{\n technique\n {\n  pass\n  {\n   diffuse 1 1 1 1\n"
        "   texture_unit\n   {\n    texture ../textures/checker.png\n    tex_address_mode clamp\n   }\n"
        "   texture_unit second\n   {\n    texture \"Ogre Media:Kernel Rotation.png\"\n   }\n"
        "   texture_unit\n   {\n    texture gone.png\n   }\n  }\n }\n}\n";
    const AssetPtr asset = t_->Assets()->CreateNewAsset("OgreMaterial", "generated://world/mats/ground.material");
    QVERIFY(asset && asset->LoadFromFileInMemory(reinterpret_cast<const u8*>(script.constData()), size_t(script.size()), false));
    auto m = boost::dynamic_pointer_cast<OgreMaterialAsset>(asset);
    // The name is given back exactly as the script has it, not resolved against the place of the
    // material.
    QCOMPARE(m->TextureName(0, 0, 0), QString("../textures/checker.png"));
    QCOMPARE(m->TextureName(0, 0, 1), QString("Ogre Media:Kernel Rotation.png"));

    m->SetDiffuseColor(0, 0, Color(0.25f, 0.5f, 0.75f, 1.f));
    // Takes out the last unit, the one of gone.png, so the unit created next gets the free index
    // 2.
    QVERIFY(m->RemoveTextureUnit(0, 0, 2));
    const int added = m->CreateTextureUnit(0, 0);
    QCOMPARE(added, 2);
    // Setting a name succeeds although the texture cannot be loaded here: the name is remembered
    // for saving, apart from what the unit shows.
    QVERIFY(m->SetTexture(0, 0, added, "new.png"));
    QCOMPARE(m->TextureName(0, 0, added), QString("new.png"));

    std::vector<u8> bytes;
    QVERIFY(m->SerializeTo(bytes));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    QVERIFY2(text.startsWith("material \"My Ground\""), qPrintable(text));
    QVERIFY2(text.contains("diffuse 0.25 0.5 0.75 1"), qPrintable(text));
    QVERIFY2(text.contains("texture ../textures/checker.png"), qPrintable(text));
    // A name with a blank has to be quoted, or it would be read back as two words.
    QVERIFY2(text.contains("texture \"Ogre Media:Kernel Rotation.png\""), qPrintable(text));
    QVERIFY2(text.contains("texture new.png") && !text.contains("gone.png"), qPrintable(text));
    QVERIFY2(text.contains("tex_address_mode clamp"), qPrintable(text));
    // Three at first, one removed and one added.
    QCOMPARE(text.count("texture_unit"), 3);

    // Read again: the same units, names and colour.
    const AssetPtr again = t_->Assets()->CreateNewAsset("OgreMaterial", "generated://world/mats/again.material");
    QVERIFY(again && again->LoadFromFileInMemory(bytes.data(), bytes.size(), false));
    auto m2 = boost::dynamic_pointer_cast<OgreMaterialAsset>(again);
    QCOMPARE(m2->GetNumTextureUnits(0, 0), 3);
    for (int u = 0; u < 3; ++u)
        QCOMPARE(m2->TextureName(0, 0, u), m->TextureName(0, 0, u));
    QCOMPARE(m2->GetPass(0, 0)->getDiffuse(), Ogre::ColourValue(0.25f, 0.5f, 0.75f, 1.f));
    // The name of a unit is written back as well, not just its texture.
    QCOMPARE(m2->GetTextureUnit(0, 0, 1)->getName(), std::string("second"));

    // A clone carries the edit.
    AssetPtr copy = m->Clone("generated://world/mats/copy.material");
    auto m3 = boost::dynamic_pointer_cast<OgreMaterialAsset>(copy);
    QVERIFY(m3);
    QCOMPARE(m3->GetPass(0, 0)->getDiffuse(), Ogre::ColourValue(0.25f, 0.5f, 0.75f, 1.f));
    QCOMPARE(m3->TextureName(0, 0, 2), QString("new.png"));

    // Renamed for saving only, and copied without fetching anything: the
    // copy writes the web name, which reads back whole.
    const QString web = "http://127.0.0.1:9/w-textures-1.zip#a.png";
    QVERIFY(m->SetTextureName(0, 0, 0, web));
    // There is no unit 7, and the call says so instead of adding one.
    QVERIFY(!m->SetTextureName(0, 0, 7, web));
    QCOMPARE(m->TextureName(0, 0, 0), web);
    // Counted before the copy and again after it: an equal number shows that the copy asked for
    // none of its textures.
    const size_t transfers = t_->Assets()->PendingTransfers().size();
    AssetPtr quiet = m->CloneWithoutTextureRequests("generated://world/mats/quiet.material");
    auto m4 = boost::dynamic_pointer_cast<OgreMaterialAsset>(quiet);
    QVERIFY(m4);
    QCOMPARE(t_->Assets()->PendingTransfers().size(), transfers);
    QCOMPARE(m4->DiskSourceType(), IAsset::Programmatic);
    // The name is taken by the copy just made, so a second one under it is refused.
    QVERIFY(!m->CloneWithoutTextureRequests("generated://world/mats/quiet.material"));
    QCOMPARE(m4->GetPass(0, 0)->getDiffuse(), Ogre::ColourValue(0.25f, 0.5f, 0.75f, 1.f));
    QCOMPARE(m4->TextureName(0, 0, 0), web);
    QCOMPARE(m4->TextureName(0, 0, 1), QString("Ogre Media:Kernel Rotation.png"));
    QVERIFY(m4->SerializeTo(bytes));
    QVERIFY(QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).startsWith("material \"My Ground\""));
    const AssetPtr read = t_->Assets()->CreateNewAsset("OgreMaterial", "generated://world/mats/read.material");
    QVERIFY(read && read->LoadFromFileInMemory(bytes.data(), bytes.size(), false));
    // The address holds // and #, and it must come back uncut, although // starts a comment
    // elsewhere in a script.
    QCOMPARE(boost::dynamic_pointer_cast<OgreMaterialAsset>(read)->TextureName(0, 0, 0), web);
    // An empty name removes the stored one.
    QVERIFY(m4->SetTextureName(0, 0, 0, ""));
    QVERIFY(m4->TextureName(0, 0, 0).isEmpty());
    t_->Assets()->ForgetAsset(read, false);
    t_->Assets()->ForgetAsset(quiet, false);

    // Emptied: the unit is blank and its name forgotten.
    QVERIFY(m->SetTexture(0, 0, 2, ""));
    QVERIFY(m->TextureName(0, 0, 2).isEmpty());
    QVERIFY(m->SerializeTo(bytes));
    QVERIFY(!QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).contains("new.png"));
}

void TestOgreAssets::textureUnitsAndProgramsEdited()
{
    auto m = TwoPassMaterial();
    QVERIFY(m);
    // Outside the material.
    QCOMPARE(m->CreateTextureUnit(0, 2), -1);
    QVERIFY(!m->RemoveTextureUnit(0, 0, 0));
    QVERIFY(!m->SetTexture(0, 0, 0, "a.png"));
    QVERIFY(!m->SetTextureAddressingMode(0, 0, 0, 1));
    // Setting an empty program fails when the pass does not exist; further down the same empty
    // name succeeds on a pass that does.
    QVERIFY(!m->SetVertexShader(0, 5, ""));
    QVERIFY(!m->SetPixelShaderParameter(0, 0, "x", {1.0}));

    QCOMPARE(m->CreateTextureUnit(0, 1), 0);
    QCOMPARE(m->CreateTextureUnit(0, 1), 1);
    QVERIFY(m->SetTextureAddressingMode(0, 1, 1, int(Ogre::TAM_CLAMP)));
    QCOMPARE(m->GetTextureUnit(0, 1, 1)->getTextureAddressingMode().v, Ogre::TAM_CLAMP);
    // 9 is none of Ogre's addressing modes, so it is refused.
    QVERIFY(!m->SetTextureAddressingMode(0, 1, 1, 9));
    QCOMPARE(m->GetNumTextureUnits(0, 0), 0);

    // An unknown program is refused and the pass keeps what it had.
    QVERIFY(!m->SetVertexShader(0, 1, "no/such/programVP"));
    QVERIFY(!m->SetPixelShader(0, 1, "no/such/programFP"));
    QVERIFY(!m->GetPass(0, 1)->hasVertexProgram() && !m->GetPass(0, 1)->hasFragmentProgram());
    // An empty name means no program, and setting it succeeds even if the pass had none.
    QVERIFY(m->SetVertexShader(0, 1, ""));
    // Without a program no parameter is written.
    QVERIFY(!m->SetVertexShaderParameter(0, 1, "worldMatrix", {1.0}));

    // A pass's state put back after changes.
    QVERIFY(m->SetTexture(0, 1, 0, "kept.png"));
    // The state holds two units at this point: unit 0 named kept.png and unit 1 with the clamp
    // mode.
    const OgreMaterialAsset::PassState before = m->TakePassState(0, 1);
    QVERIFY(before.valid);
    // Removing unit 0 moves the clamped one to index 0, and two new ones make three units.
    // Restoring therefore has to reduce the number of units and put names and modes back at their
    // old indices, not just add what is absent.
    QVERIFY(m->RemoveTextureUnit(0, 1, 0));
    m->CreateTextureUnit(0, 1);
    m->CreateTextureUnit(0, 1);
    QVERIFY(m->RestorePassState(0, 1, before));
    QCOMPARE(m->GetNumTextureUnits(0, 1), 2);
    QCOMPARE(m->TextureName(0, 1, 0), QString("kept.png"));
    QCOMPARE(m->GetTextureUnit(0, 1, 1)->getTextureAddressingMode().u, Ogre::TAM_CLAMP);
    // A state that was not taken from a pass is not valid, and restoring it is refused.
    QVERIFY(!m->RestorePassState(0, 1, OgreMaterialAsset::PassState()));
}

// Runs the tests on an application object without a user interface, which fits initTestCase()'s
// demand that there is no display.
QTEST_GUILESS_MAIN(TestOgreAssets)
#include "TestOgreAssets.moc"
