// Textured models under Ogre's GL render system on the test's own Xvfb (Qt
// stays offscreen): textures served from 127.0.0.1 bound to their units by
// engine name, the material loaded after its last texture, ImportDone after
// it, and the model drawn with its texture's colour. The shader set is two
// small GLSL programs of the test.
#include "ModelImportTestSupport.h"

#include "AssetCache.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "HttpTestServer.h"
#include "OgreMaterialAsset.h"
#include "SceneAPI.h"
#include "TextureAsset.h"

#include <OgreEntity.h>
#include <OgreGpuProgramParams.h>
#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderSystem.h>
#include <OgreSubEntity.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <QImage>

namespace
{
// Needs only position and first texture coordinate set from the mesh. The matrix uniform is filled
// by Ogre through the automatic constant set in initTestCase.
const char* const vertexSource = "#version 120\n"
                                 "uniform mat4 worldViewProj;\n"
                                 "varying vec2 uv;\n"
                                 "void main() { gl_Position = worldViewProj * gl_Vertex; uv = gl_MultiTexCoord0.xy; }\n";
// Returns the texture's colour without any lighting, so a drawn pixel can be compared directly
// with the colour of the source image.
const char* const fragmentSource = "#version 120\n"
                                   "uniform sampler2D diffuseMap;\n"
                                   "varying vec2 uv;\n"
                                   "void main() { gl_FragColor = texture2D(diffuseMap, uv); }\n";
}

// All tests share one X server, one renderer and one HTTP server, set up once in initTestCase. The
// same model is served below /a and /b, so the binding test and the drawing test work with
// different references and neither finds assets made for the other.
class TestModelImportGL : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void texturesBoundBeforeTheMaterialLoads();
    void texturedModelShowsItsColour();
    void demoBuoyShowsItsStripes();

private:
    QProcess xvfb_;
    std::unique_ptr<ModelImportFixture> f_;
    LoopbackHttpServer http_;
};

void TestModelImportGL::initTestCase()
{
    QString why;
    const QString display = RenderTest::StartXvfb(xvfb_, why);
    // A skip here skips the whole test class. It happens before f_ is created, which the cleanup
    // slots have to allow for.
    if (display.isEmpty())
        QSKIP(qPrintable(why));
    // Has to come before the fixture is built, because the GL render system takes its display from
    // the environment.
    qputenv("DISPLAY", display.toLocal8Bit());
    f_.reset(new ModelImportFixture);
    QVERIFY(f_->t->Renderer()->OgreRoot());
    // Without this check, a fixture running on another render system would only show up later as
    // puzzling failures of the drawing tests.
    QCOMPARE(QString::fromStdString(f_->t->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    // The installation media define the material imported submeshes start with.
    QVERIFY(Ogre::MaterialManager::getSingleton().getByName("LitTextured", "Ogre Media"));
    // The shader set: the texture's colour, unlit.
    for (const char* words : {"Diffuse", "DiffuseNormalMap"})
    {
        // Registers the names "orvanite/DiffuseVP" and "orvanite/DiffuseNormalMapVP", with
        // matching FP names below. Both sets share the same sources, so a normal map changes the
        // program's name but not the drawn colour.
        Ogre::HighLevelGpuProgramPtr vp = Ogre::HighLevelGpuProgramManager::getSingleton().createProgram(
            std::string("orvanite/") + words + "VP", Ogre::RGN_DEFAULT, "glsl", Ogre::GPT_VERTEX_PROGRAM);
        vp->setSource(vertexSource);
        vp->getDefaultParameters()->setNamedAutoConstant("worldViewProj", Ogre::GpuProgramParameters::ACT_WORLDVIEWPROJ_MATRIX);
        Ogre::HighLevelGpuProgramPtr fp = Ogre::HighLevelGpuProgramManager::getSingleton().createProgram(
            std::string("orvanite/") + words + "FP", Ogre::RGN_DEFAULT, "glsl", Ogre::GPT_FRAGMENT_PROGRAM);
        fp->setSource(fragmentSource);
        // Binds the sampler to texture unit 0, so the diffuse texture has to be the first unit of
        // the pass.
        fp->getDefaultParameters()->setNamedConstant("diffuseMap", 0);
    }
    QVERIFY(http_.Start());
    QFile model(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/textured.dae");
    QVERIFY(model.open(QIODevice::ReadOnly));
    const QByteArray bytes = model.readAll();
    http_.Serve("/a/board.dae", bytes);
    http_.Serve("/b/board.dae", bytes);
    QImage image(8, 8, QImage::Format_RGB32);
    for (const char* folder : {"/a", "/b"})
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The colour texturedModelShowsItsColour looks for in the middle of its picture.
        image.fill(QColor(30, 200, 60));
        QVERIFY(image.save(&buffer, "PNG"));
        http_.Serve(QString(folder) + "/tex/diffuse.png", png, 200, "image/png");
        // Rewinds before the array is emptied. Otherwise the second PNG would be written from the
        // end position of the first and would not start at byte 0.
        buffer.seek(0);
        png.clear();
        // The usual encoding of a flat normal map, pointing straight out of the surface.
        image.fill(QColor(128, 128, 255));
        QVERIFY(image.save(&buffer, "PNG"));
        http_.Serve(QString(folder) + "/tex/normal.png", png, 200, "image/png");
    }
}

void TestModelImportGL::cleanupTestCase()
{
    // The renderer goes before the X server it draws on is stopped.
    f_.reset();
    if (xvfb_.state() != QProcess::NotRunning)
    {
        xvfb_.terminate();
        // Gives the server ten seconds to end by itself before it is killed.
        if (!xvfb_.waitForFinished(10000))
            xvfb_.kill();
    }
}

void TestModelImportGL::cleanup()
{
    // f_ is empty if initTestCase skipped for lack of a display.
    if (f_)
        f_->Assets()->ForgetAllAssets();
}

void TestModelImportGL::texturesBoundBeforeTheMaterialLoads()
{
    // The model's bytes are in the cache, as after its own transfer.
    const QString url = http_.Url("/a/board.dae");
    QFile model(qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/textured.dae");
    QVERIFY(model.open(QIODevice::ReadOnly));
    const QByteArray bytes = model.readAll();
    const QString disk = f_->Assets()->GetAssetCache()->StoreAsset(url, bytes);
    QVERIFY(!disk.isEmpty());
    auto mesh = f_->Assets()->CreateNewAsset("OgreMesh", url);
    OrvaniteOpenAssetImporter importer(f_->Assets());
    int done = 0;
    bool success = false;
    ImportInfo info;
    // Connected before Import is called, so that a signal sent during the call would be counted
    // too.
    connect(&importer, &OrvaniteOpenAssetImporter::ImportDone, this, [&](OrvaniteOpenAssetImporter*, bool ok, const ImportInfo& i) {
        ++done;
        success = ok;
        info = i;
    });
    // A true result means only that the import was started successfully; completion is reported by
    // ImportDone once the event loop has delivered the textures.
    QVERIFY(importer.Import(reinterpret_cast<const u8*>(bytes.constData()), size_t(bytes.size()), url, disk, mesh, AssetPtr()));
    // Both textures are on their way: nothing is done, and the material waits.
    QCOMPARE(done, 0);
    const QString materialRef = "generated://" + url.mid(7) + ".Paint.material";
    auto material = f_->Assets()->FindAsset<OgreMaterialAsset>(materialRef);
    QVERIFY(material && material->ogreMaterial);
    // The material exists already but must stay unloaded until its last texture has arrived.
    QVERIFY(!material->ogreMaterial->isLoaded());
    // What each arrival finds, after the importer has taken it.
    QStringList arrivals;
    for (const QString name : {"diffuse.png", "normal.png"})
    {
        // Asks for the same URLs the importer is already fetching. Qt calls slots in the order of
        // their connection, so this handler runs after the importer's own and sees the state it
        // left behind.
        AssetTransferPtr transfer = f_->Assets()->RequestAsset(http_.Url("/a/tex/" + name), "Texture");
        connect(transfer.get(), &IAssetTransfer::Succeeded, this, [&, name](AssetPtr) {
            arrivals << QString("%1 loaded=%2 done=%3").arg(name).arg(material->ogreMaterial->isLoaded()).arg(done);
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(done, 1, 10000);
    QVERIFY(success);
    QCOMPARE(arrivals.size(), 2);
    // Checked by order of arrival and not by name, since either texture may come first. After the
    // first nothing has happened; after the second the material is loaded and the import done.
    QVERIFY2(arrivals[0].endsWith("loaded=0 done=0") && arrivals[1].endsWith("loaded=1 done=1"), qPrintable(arrivals.join("; ")));
    QCOMPARE(info.materials.value(0), materialRef);
    // Each unit holds its texture by the texture's engine name.
    Ogre::Pass* pass = material->ogreMaterial->getTechnique(0)->getPass(0);
    for (const QString name : {"diffuse", "normal"})
    {
        auto texture = f_->Assets()->FindAsset<TextureAsset>(http_.Url("/a/tex/" + name + ".png"));
        QVERIFY(texture && texture->ogreTexture);
        // The units are named after their role, "diffuseMap" and "normalMap".
        Ogre::TextureUnitState* unit = pass->getTextureUnitState((name + "Map").toStdString());
        QVERIFY(unit);
        QCOMPARE(QString::fromStdString(unit->getTextureName()), texture->NameInternal());
    }
    // The presence of a normal texture selects this program instead of the plain
    // "orvanite/DiffuseFP".
    QCOMPARE(pass->getFragmentProgramName(), std::string("orvanite/DiffuseNormalMapFP"));
}

void TestModelImportGL::texturedModelShowsItsColour()
{
    ScenePtr scene = f_->t->fw->Scene()->CreateScene("Board", true, true);
    EntityPtr camera = scene->CreateEntity(1);
    // An identity transform puts the camera at the origin, looking along negative z, where the
    // board is placed at -5.
    camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform());
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    EntityPtr board = scene->CreateEntity(2);
    board->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 0, -5), float3(), float3(1, 1, 1)));
    auto mesh = board->GetOrCreateComponent<EC_Mesh>();
    mesh->meshRef.Set(AssetReference(http_.Url("/b/board.dae")));
    // The mesh can appear before its final material does, so the two are awaited separately.
    QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity(), 10000);
    // The model's own material with its texture, once the import is done.
    const std::string material = AssetAPI::SanitateAssetRef(("generated://" + http_.Url("/b/board.dae").mid(7) + ".Paint.material").toStdString());
    // The material name is fetched anew on each attempt, because it changes from the placeholder
    // to the model's own once the import is done.
    QTRY_COMPARE_WITH_TIMEOUT(mesh->OgreEntity()->getSubEntity(0)->getMaterialName(), material, 10000);
    cam->SetActive();
    const QImage image = cam->ToQImage(false);
    QVERIFY(!image.isNull());
    const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    // On failure the message shows the pixel that was found, in hexadecimal.
    QVERIFY2(RenderTest::IsColour(centre, 30, 200, 60), qPrintable(QString::number(centre, 16)));
    // Takes the camera and the board away, so that the next drawing test has only its own scene.
    QVERIFY(f_->t->fw->Scene()->RemoveScene("Board"));
}

void TestModelImportGL::demoBuoyShowsItsStripes()
{
    // The buoy of the demo's "Boats" layer and its texture, from the storage folder.
    const QString demo = QString(TRAVIK_SOURCE_DIR) + "/data/demo/harbour/models/";
    for (const char* name : {"buoy.dae", "buoy-stripes.png"})
    {
        // QFile::copy does not overwrite, so a file left over under that name would make it fail.
        QFile::remove(f_->files.filePath(name));
        QVERIFY(QFile::copy(demo + name, f_->files.filePath(name)));
    }
    ScenePtr scene = f_->t->fw->Scene()->CreateScene("Buoy", true, true);
    EntityPtr camera = scene->CreateEntity(1);
    camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform());
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    EntityPtr buoy = scene->CreateEntity(2);
    // One unit down and four ahead of the camera, so that the middle column of the picture runs
    // along the buoy.
    buoy->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, -1, -4), float3(), float3(1, 1, 1)));
    auto mesh = buoy->GetOrCreateComponent<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("local://buoy.dae"));
    QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(mesh->OgreEntity()->getSubEntity(0)->getMaterialName(),
                              AssetAPI::SanitateAssetRef(std::string("generated://buoy.dae.Buoy_Red.material")), 10000);
    cam->SetActive();
    const QImage image = cam->ToQImage(false);
    // Red and white bands up the middle.
    int red = 0, white = 0;
    // Samples every fourth row of the middle column; a picture 480 rows high would give 120
    // samples.
    for (int y = 0; y < image.height(); y += 4)
    {
        const QRgb c = image.pixel(image.width() / 2, y);
        // A pixel of any other colour counts for neither total, so background and blended edges do
        // no harm.
        red += RenderTest::IsColour(c, 230, 30, 30) ? 1 : 0;
        white += RenderTest::IsColour(c, 245, 245, 245) ? 1 : 0;
    }
    // Needs at least six samples of each colour, so a plain red or an untextured buoy fails.
    QVERIFY2(red > 5 && white > 5, qPrintable(QString("%1 red, %2 white").arg(red).arg(white)));
    QVERIFY(f_->t->fw->Scene()->RemoveScene("Buoy"));
}

// Creates only a core application, so Qt itself opens no display and the X server serves Ogre
// alone.
QTEST_GUILESS_MAIN(TestModelImportGL)
#include "TestModelImportGL.moc"
