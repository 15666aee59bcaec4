// The generated programs drawing: Ogre's GL render system on the test's own
// Xvfb, the variants generated as the client's rendering preparation makes
// them (group "Orvanite", graphics mode Low), the model import plug-in
// loaded. A cube with a normal-mapped material and one point light is lit
// on the light's side, and its normal map changes the picture; the demo's
// COLLADA buoy with its striped texture gets "orvanite/Diffuse" from the
// importer and draws its stripes lit.
#include "ModelImportTestSupport.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Light.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "OgreMaterialAsset.h"
#include "OgreWorld.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "TravikGPUProgramGenerator.h"
#include "TravikSettings.h"

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderSystem.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneManager.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <QColor>
#include <QImage>

namespace
{
    QByteArray Png(const QImage& image)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }

    /// A material script of the normal-mapped variant over two textures.
    QByteArray NormalMappedMaterial(const QString& name, const QString& normalMap)
    {
        return QString("material %1\n{\n technique\n {\n  pass\n  {\n"
                       "   vertex_program_ref orvanite/DiffuseNormalMapVP\n   {\n   }\n"
                       "   fragment_program_ref orvanite/DiffuseNormalMapFP\n   {\n   }\n"
                       "   texture_unit diffuseMap\n   {\n    texture white.png\n   }\n"
                       "   texture_unit normalMap\n   {\n    texture %2\n   }\n"
                       "  }\n }\n}\n")
            .arg(name, normalMap)
            .toUtf8();
    }

    /// The mean brightness (0-255) of a square of pixels around (x, y).
    double Brightness(const QImage& image, int x, int y)
    {
        double sum = 0;
        int n = 0;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx)
            {
                const QRgb c = image.pixel(x + dx, y + dy);
                sum += (qRed(c) + qGreen(c) + qBlue(c)) / 3.0;
                ++n;
            }
        return sum / n;
    }
}

class TestRenderingDraw : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay display_;
    std::unique_ptr<ModelImportFixture> f_;

    Framework* Fw() const { return f_->t->fw.get(); }

    /// A point light at pos of the given brightness, reaching 100 units
    /// without falling off.
    static void AddPointLight(Scene* scene, const float3& pos, float brightness)
    {
        EntityPtr lamp = scene->CreateEntity(0, QStringList() << "EC_Placeable");
        lamp->Component<EC_Placeable>()->transform.Set(Transform(pos, float3::zero, float3(1, 1, 1)));
        auto light = lamp->GetOrCreateComponent<EC_Light>();
        light->type.Set(EC_Light::PointLight);
        light->diffColor.Set(Color(brightness, brightness, brightness));
        light->range.Set(100);
        light->constAtten.Set(1);
        light->linearAtten.Set(0);
        light->quadraAtten.Set(0);
    }

    /// A camera 4 units before the flat-mapped cube, turned a quarter about
    /// y (the -x face on the left of the picture, the +z face on the right,
    /// towards the point light).
    static void LitCube(Scene* scene, boost::shared_ptr<EC_Camera>& cam, boost::shared_ptr<EC_Mesh>& mesh)
    {
        EntityPtr camera = scene->CreateEntity(0, QStringList() << "EC_Placeable");
        camera->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 4), float3::zero, float3(1, 1, 1)));
        cam = camera->GetOrCreateComponent<EC_Camera>();
        EntityPtr cube = scene->CreateEntity(0, QStringList() << "EC_Placeable" << "EC_Mesh");
        cube->Component<EC_Placeable>()->transform.Set(Transform(float3::zero, float3(0, 45, 0), float3(2, 2, 2)));
        AddPointLight(scene, float3(5, 0, 2), 0.6f);
        mesh = cube->Component<EC_Mesh>();
        mesh->meshRef.Set(AssetReference("local://cube.mesh"));
        mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", QStringList() << "local://flat.material"));
    }

    /// Waits until the mesh draws with the material asset ref, loaded with
    /// all its textures.
    bool WaitForMaterial(const boost::shared_ptr<EC_Mesh>& mesh, const QString& ref)
    {
        return QTest::qWaitFor([&]() {
            auto material = f_->Assets()->FindAsset<OgreMaterialAsset>(ref);
            return material && material->IsLoaded() && material->ogreMaterial && mesh->OgreEntity() &&
                   mesh->OgreEntity()->getSubEntity(0)->getMaterialName() == material->ogreMaterial->getName();
        }, 30000);
    }

private slots:
    void initTestCase()
    {
        const QString why = display_.StartDisplay();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        f_.reset(new ModelImportFixture);
        QVERIFY(f_->t->Renderer()->OgreRoot());
        QCOMPARE(QString::fromStdString(f_->t->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));

        // The client's variants, as its rendering preparation makes them.
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.createResourceGroup(TravikGPUProgramGenerator::ResourceGroup, false);
        groups.addResourceLocation(TRAVIK_MEDIA_DIR "/orvanite/programs", "FileSystem", TravikGPUProgramGenerator::ResourceGroup);
        groups.initialiseResourceGroup(TravikGPUProgramGenerator::ResourceGroup);
        Fw()->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, "graphicsmode",
                              int(ClientSettings::GraphicsLow));
        Fw()->Config()->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", 0);
        LogCapture log;
        TravikGPUProgramGenerator::CreateShaders(Fw());
        QVERIFY2(!log.Has("Error:") && !log.Has("Warning:"), qPrintable(log.lines.join("\n")));

        // The cube, its textures and two materials: a flat normal map and
        // one whose normals lean left and right in squares.
        RenderTest::MakeBox(f_->files.filePath("cube.mesh"), "BaseWhite", true);
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor(230, 230, 230));
        f_->Write("white.png", Png(image));
        image.fill(QColor(128, 128, 255));
        f_->Write("flat.png", Png(image));
        for (int x = 0; x < 64; ++x)
            for (int y = 0; y < 64; ++y)
                image.setPixel(x, y, (x / 8 + y / 8) % 2 ? qRgb(230, 128, 170) : qRgb(26, 128, 170));
        f_->Write("bands.png", Png(image));
        f_->Write("flat.material", NormalMappedMaterial("DrawTest/Flat", "flat.png"));
        f_->Write("bands.material", NormalMappedMaterial("DrawTest/Bands", "bands.png"));
    }

    void cleanupTestCase()
    {
        f_.reset();
        display_.Stop();
    }

    void normalMappedCubeIsLitAndMapped()
    {
        ScenePtr scene = Fw()->Scene()->CreateScene("Cube", true, true);
        boost::shared_ptr<EC_Camera> cam;
        boost::shared_ptr<EC_Mesh> mesh;
        LitCube(scene.get(), cam, mesh);
        QVERIFY(WaitForMaterial(mesh, "local://flat.material"));
        const Ogre::Pass* pass = mesh->OgreEntity()->getSubEntity(0)->getMaterial()->getBestTechnique()->getPass(0);
        QCOMPARE(pass->getVertexProgramName(), std::string("orvanite/DiffuseNormalMapVP"));
        QCOMPARE(pass->getFragmentProgramName(), std::string("orvanite/DiffuseNormalMapFP"));
        cam->SetActive();

        const QImage flat = cam->ToQImage(false);
        QVERIFY(!flat.isNull());
        const int y = flat.height() / 2, left = flat.width() * 2 / 5, right = flat.width() * 3 / 5;
        const double far = Brightness(flat, left, y), lit = Brightness(flat, right, y);
        QVERIFY2(lit > far + 60, qPrintable(QString("lit %1, far %2").arg(lit).arg(far)));

        // The checked normal map: the lit face shows its squares.
        mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", QStringList() << "local://bands.material"));
        QVERIFY(WaitForMaterial(mesh, "local://bands.material"));
        const QImage bands = cam->ToQImage(false);
        int changed = 0, samples = 0;
        double lowest = 255, highest = 0;
        for (int x = flat.width() / 2 + 8; x < flat.width() * 7 / 10; x += 2)
            for (int row = flat.height() * 2 / 5; row < flat.height() * 3 / 5; row += 3, ++samples)
            {
                const QRgb c = bands.pixel(x, row);
                const double b = (qRed(c) + qGreen(c) + qBlue(c)) / 3.0;
                lowest = qMin(lowest, b);
                highest = qMax(highest, b);
                const QRgb before = flat.pixel(x, row);
                changed += qAbs(b - (qRed(before) + qGreen(before) + qBlue(before)) / 3.0) > 12 ? 1 : 0;
            }
        QVERIFY2(changed > samples / 4, qPrintable(QString("%1 of %2 changed").arg(changed).arg(samples)));
        QVERIFY2(highest - lowest > 30, qPrintable(QString("%1 to %2").arg(lowest).arg(highest)));
        QVERIFY(Fw()->Scene()->RemoveScene("Cube"));
    }

    /// The pass's colours reach the variant as they reach a pass without
    /// programs: a red diffuse colour reddens the lit face, a green
    /// emissive one greens the face away from the light, a red ambient one
    /// reddens the face lit by the scene's ambient light only; the default
    /// colours (white ambient and diffuse, black specular and emissive)
    /// draw the picture the variant drew before.
    void passColoursTintTheVariant_data()
    {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QColor>("value");
        QTest::addColumn<bool>("litFace");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("diffuse") << "diffuse" << QColor(255, 0, 0) << true << QColor(255, 0, 0);
        QTest::newRow("emissive") << "emissive" << QColor(0, 255, 0) << false << QColor(0, 255, 0);
        QTest::newRow("ambient") << "ambient" << QColor(255, 0, 0) << false << QColor(255, 0, 0);
    }
    void passColoursTintTheVariant()
    {
        QFETCH(QString, colour);
        QFETCH(QColor, value);
        QFETCH(bool, litFace);
        QFETCH(QColor, expected);
        ScenePtr scene = Fw()->Scene()->CreateScene("Colours", true, true);
        scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager()->setAmbientLight(
            Ogre::ColourValue(0.4f, 0.4f, 0.4f));
        boost::shared_ptr<EC_Camera> cam;
        boost::shared_ptr<EC_Mesh> mesh;
        LitCube(scene.get(), cam, mesh);
        QVERIFY(WaitForMaterial(mesh, "local://flat.material"));
        Ogre::Pass* pass = mesh->OgreEntity()->getSubEntity(0)->getMaterial()->getBestTechnique()->getPass(0);
        QVERIFY(pass->hasFragmentProgram());
        cam->SetActive();
        const QImage before = cam->ToQImage(false);
        const int y = before.height() / 2;
        const int x = litFace ? before.width() * 3 / 5 : before.width() * 2 / 5;

        const Ogre::ColourValue c(float(value.redF()), float(value.greenF()), float(value.blueF()), 1.f);
        if (colour == "diffuse")
            pass->setDiffuse(c);
        else if (colour == "ambient")
            pass->setAmbient(c);
        else
            pass->setSelfIllumination(c);
        const QImage tinted = cam->ToQImage(false);
        const QRgb was = before.pixel(x, y), now = tinted.pixel(x, y);
        const QString seen = QString("%1 -> %2").arg(was, 0, 16).arg(now, 0, 16);
        // The channels the colour keeps stay; the others fall (or, emissive, rise).
        for (int channel = 0; channel < 3; ++channel)
        {
            const int b = channel == 0 ? qRed(was) : channel == 1 ? qGreen(was) : qBlue(was);
            const int a = channel == 0 ? qRed(now) : channel == 1 ? qGreen(now) : qBlue(now);
            const int want = channel == 0 ? expected.red() : channel == 1 ? expected.green() : expected.blue();
            if (colour == "emissive")
                QVERIFY2(want ? a > b + 60 : qAbs(a - b) <= 2, qPrintable(seen));
            else
                QVERIFY2(want ? qAbs(a - b) <= 2 : a + 20 < b, qPrintable(seen));
        }

        // Back to the default colours: the picture as before, pixel for pixel.
        pass->setAmbient(Ogre::ColourValue::White);
        pass->setDiffuse(Ogre::ColourValue::White);
        pass->setSelfIllumination(Ogre::ColourValue::Black);
        QCOMPARE(cam->ToQImage(false), before);
        QVERIFY(Fw()->Scene()->RemoveScene("Colours"));
    }

    /// The demo's quay stone (data/demo/harbour/materials/stone.material and
    /// the textures the build draws for it) names the normal-mapped
    /// variant and loads with both textures.
    void demoStoneIsNormalMapped()
    {
        QFile::remove(f_->files.filePath("stone.material"));
        QVERIFY(QFile::copy(QString(TRAVIK_SOURCE_DIR) + "/data/demo/harbour/materials/stone.material",
                            f_->files.filePath("stone.material")));
        for (const char* name : {"stone-diffuse.png", "stone-normal.png"})
        {
            QFile::remove(f_->files.filePath(name));
            QVERIFY2(QFile::copy(QString(TRAVIK_DEMO_MODELS_DIR) + "/harbour/materials/" + name, f_->files.filePath(name)),
                     name);
        }
        LogRecorder log;
        ScenePtr scene = Fw()->Scene()->CreateScene("Stone", true, true);
        EntityPtr camera = scene->CreateEntity(0, QStringList() << "EC_Placeable");
        camera->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 3), float3::zero, float3(1, 1, 1)));
        auto cam = camera->GetOrCreateComponent<EC_Camera>();
        AddPointLight(scene.get(), float3(1, 2, 3), 0.8f);
        EntityPtr block = scene->CreateEntity(0, QStringList() << "EC_Placeable" << "EC_Mesh");
        block->Component<EC_Placeable>()->transform.Set(Transform(float3::zero, float3::zero, float3(2, 2, 2)));
        auto mesh = block->Component<EC_Mesh>();
        mesh->meshRef.Set(AssetReference("local://cube.mesh"));
        mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", QStringList() << "local://stone.material"));
        QVERIFY(WaitForMaterial(mesh, "local://stone.material"));
        const Ogre::Pass* pass = mesh->OgreEntity()->getSubEntity(0)->getMaterial()->getBestTechnique()->getPass(0);
        QCOMPARE(pass->getVertexProgramName(), std::string("orvanite/DiffuseNormalMapVP"));
        QCOMPARE(pass->getFragmentProgramName(), std::string("orvanite/DiffuseNormalMapFP"));
        for (const char* unit : {"diffuseMap", "normalMap"})
        {
            const Ogre::TextureUnitState* state = pass->getTextureUnitState(unit);
            QVERIFY2(state && state->_getTexturePtr(), unit);
        }
        QVERIFY2(log.errors.isEmpty() && log.warnings.isEmpty(), qPrintable((log.errors + log.warnings).join("\n")));

        // Its face lit, neither dark nor washed out.
        cam->SetActive();
        const QImage image = cam->ToQImage(false);
        QVERIFY(!image.isNull());
        // (Over the middle of the face, blocks and joints together.)
        double face = 0;
        int samples = 0;
        for (int y = image.height() * 3 / 10; y < image.height() * 7 / 10; ++y)
            for (int x = image.width() * 3 / 10; x < image.width() * 7 / 10; ++x, ++samples)
                face += qGray(image.pixel(x, y));
        face /= std::max(1, samples);
        QVERIFY2(face > 40 && face < 245, qPrintable(QString::number(face)));
        // The stone's blocks show on a one-metre face (the quay is built of
        // such stones): a line across the middle of the face crosses mortar
        // joints far darker than the blocks beside them, not one flat tone.
        int darkest = 255, lightest = 0;
        for (int x = image.width() * 3 / 10; x < image.width() * 7 / 10; ++x)
        {
            const int grey = qGray(image.pixel(x, image.height() / 2));
            darkest = std::min(darkest, grey);
            lightest = std::max(lightest, grey);
        }
        QVERIFY2(lightest - darkest > 30, qPrintable(QString("from %1 to %2").arg(darkest).arg(lightest)));
        QVERIFY(Fw()->Scene()->RemoveScene("Stone"));
    }

    void colladaBuoyGetsTheDiffuseVariant()
    {
        const QString demo = QString(TRAVIK_SOURCE_DIR) + "/data/demo/harbour/models/";
        for (const char* name : {"buoy.dae", "buoy-stripes.png"})
        {
            QFile::remove(f_->files.filePath(name));
            QVERIFY(QFile::copy(demo + name, f_->files.filePath(name)));
        }
        LogRecorder log;
        ScenePtr scene = Fw()->Scene()->CreateScene("Buoy", true, true);
        EntityPtr camera = scene->CreateEntity(0, QStringList() << "EC_Placeable");
        camera->Component<EC_Placeable>()->transform.Set(Transform());
        auto cam = camera->GetOrCreateComponent<EC_Camera>();
        AddPointLight(scene.get(), float3(0, 1, 0), 1.f);
        EntityPtr buoy = scene->CreateEntity(0, QStringList() << "EC_Placeable" << "EC_Mesh");
        buoy->Component<EC_Placeable>()->transform.Set(Transform(float3(0, -1, -4), float3(), float3(1, 1, 1)));
        auto mesh = buoy->Component<EC_Mesh>();
        mesh->meshRef.Set(AssetReference("local://buoy.dae"));
        const std::string material = AssetAPI::SanitateAssetRef(std::string("generated://buoy.dae.Buoy_Red.material"));
        QVERIFY(QTest::qWaitFor([&]() {
            return mesh->OgreEntity() && mesh->OgreEntity()->getSubEntity(0)->getMaterialName() == material;
        }, 30000));
        const Ogre::Pass* pass = mesh->OgreEntity()->getSubEntity(0)->getMaterial()->getTechnique(0)->getPass(0);
        QCOMPARE(pass->getVertexProgramName(), std::string("orvanite/DiffuseVP"));
        QCOMPARE(pass->getFragmentProgramName(), std::string("orvanite/DiffuseFP"));
        QCOMPARE(log.WarningsContaining("do not exist"), 0);
        QVERIFY2(log.errors.isEmpty(), qPrintable(log.errors.join("\n")));

        cam->SetActive();
        const QImage image = cam->ToQImage(false);
        QVERIFY(!image.isNull());
        // Red and light bands up the middle, lit by the lamp above.
        int red = 0, pale = 0;
        for (int y = 0; y < image.height(); y += 4)
        {
            const QRgb c = image.pixel(image.width() / 2, y);
            red += qRed(c) > 90 && qRed(c) > 2 * qGreen(c) ? 1 : 0;
            pale += qMin(qRed(c), qMin(qGreen(c), qBlue(c))) > 90 ? 1 : 0;
        }
        QVERIFY2(red > 5 && pale > 5, qPrintable(QString("%1 red, %2 pale").arg(red).arg(pale)));
        QVERIFY(Fw()->Scene()->RemoveScene("Buoy"));
    }
};

QTEST_GUILESS_MAIN(TestRenderingDraw)
#include "test_rendering_draw.moc"
