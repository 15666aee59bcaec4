// Materials of imported models under the windowless render system, which
// refuses every texture (units stay empty): units, program names, colours,
// culling, addressing, the vertex colour material, texture paths, and models
// whose textures all fail. The shader set is a few dummy programs of the test.
#include "ModelImportTestSupport.h"

#include "HttpTestServer.h"
#include "OgreAssetSupport.h"
#include "OgreMaterialAsset.h"

#include <assimp/material.h>

#include <OgreGpuProgramManager.h>
#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <QImage>

namespace
{
// Hand-built Assimp materials, and a few whole models, go through the importer here, and the Ogre
// passes that come out are compared with tables. MakeMaterial turns text entries into material
// properties, Create hands them to CreateMaterial, and Pass0 picks the pass the checks read. A
// slot ending in _data fills the table over which Qt Test runs the slot of the same name, row by
// row. initTestCase has to run first, since it builds the fixture, the dummy programs, the images
// and the importer that the other slots share. cleanup then forgets the assets after each row.
const Ogre::String testLanguage = "orvanite-test";

/// A program that compiles nothing: enough for a pass to name it.
class DummyProgram : public Ogre::HighLevelGpuProgram
{
public:
    DummyProgram(Ogre::ResourceManager* creator, const Ogre::String& name, Ogre::ResourceHandle handle,
                 const Ogre::String& group, bool isManual, Ogre::ManualResourceLoader* loader)
        : HighLevelGpuProgram(creator, name, handle, group, isManual, loader)
    {
    }
    const Ogre::String& getLanguage() const override { return testLanguage; }

protected:
    // There is no source to compile and no render system program behind the name, so the loading
    // steps have nothing to do. A pass only needs the program to be found by its name.
    void loadFromSource() override {}
    void createLowLevelImpl() override {}
    void unloadHighLevelImpl() override {}
    // Makes the constant tables afresh (true replaces tables that exist already) and enters no
    // constant, so whoever asks for the program's parameters finds an empty table rather than
    // none.
    void buildConstantDefinitions() const override { createParameterMappingStructures(true); }
};

// Ogre's program manager finds a factory by its language string, so createProgram called with
// testLanguage ends up in create() below. Factory and program must therefore give the same string.
// The manager keeps a pointer to the factory and not a copy, which is why the test class holds it
// as a member.
class DummyProgramFactory : public Ogre::HighLevelGpuProgramFactory
{
public:
    const Ogre::String& getLanguage() const override { return testLanguage; }
    Ogre::GpuProgram* create(Ogre::ResourceManager* creator, const Ogre::String& name, Ogre::ResourceHandle handle,
                             const Ogre::String& group, bool isManual, Ogre::ManualResourceLoader* loader) override
    {
        return new DummyProgram(creator, name, handle, group, isManual, loader);
    }
};

/// A library material described by "type:path" texture entries and properties.
struct MaterialTextures
{
    // The text before the first colon picks the type. Entries of one type are numbered in the
    // order of the list.
    QStringList textures;  // "diffuse:tex/a.png", also normals, height, specular, lightmap, basecolor
    // Matched to textures by position. The modes are plain ints, so that a row can also give a
    // number outside Assimp's enumeration.
    QList<int> modes;      // mapping mode U of each texture (wrap when absent)
};

// A word that is not in the list gives aiTextureType_UNKNOWN. The row "unused types" uses this
// with the word "unknown", but a misspelt word ends up there as well and makes no noise.
aiTextureType TypeByWord(const QString& word)
{
    if (word == "diffuse") return aiTextureType_DIFFUSE;
    if (word == "normals") return aiTextureType_NORMALS;
    if (word == "height") return aiTextureType_HEIGHT;
    if (word == "specular") return aiTextureType_SPECULAR;
    if (word == "lightmap") return aiTextureType_LIGHTMAP;
    if (word == "basecolor") return aiTextureType_BASE_COLOR;
    return aiTextureType_UNKNOWN;
}

// Writes the two properties of each texture that matter here, the path and the mapping mode U,
// under the texture's type and its index within that type. No mode is written for V, so what a
// unit does along V and W has to come from U.
std::unique_ptr<aiMaterial> MakeMaterial(const MaterialTextures& wanted)
{
    std::unique_ptr<aiMaterial> m(new aiMaterial);
    QMap<aiTextureType, unsigned int> counts;
    for (int i = 0; i < wanted.textures.size(); ++i)
    {
        const QStringList parts = wanted.textures[i].split(':');
        const aiTextureType type = TypeByWord(parts[0]);
        // A type not seen before starts at 0 in the map, so each type counts on its own: diffuse,
        // normals, diffuse get the indices 0, 0 and 1. Assimp looks textures up by type and index,
        // so a shared counter would leave gaps.
        const unsigned int index = counts[type]++;
        aiString path(parts.mid(1).join(':').toStdString());
        m->AddProperty(&path, _AI_MATKEY_TEXTURE_BASE, type, index);
        const int mode = i < wanted.modes.size() ? wanted.modes[i] : int(aiTextureMapMode_Wrap);
        m->AddProperty(&mode, 1, _AI_MATKEY_MAPPINGMODE_U_BASE, type, index);
    }
    return m;
}
}

// One object serves the whole run, so the fixture, the registered programs and the name counter
// live from initTestCase to the end. Tests that make engine materials under a fixed name take them
// out again themselves.
class TestModelImportMaterials : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void textureUnitsAndPrograms_data();
    void textureUnitsAndPrograms();
    void colours_data();
    void colours();
    void twoSided_data();
    void twoSided();
    void addressing_data();
    void addressing();
    void enumerationNames_data();
    void enumerationNames();
    void dumpColorText();
    void vertexColourMaterial();
    void engineMaterialOfTheNameAlready();
    void texturePaths_data();
    void texturePaths();
    void modelWhoseTexturesAllFailCompletes();

private:
    // Without a name, each call counts up and gets a name of its own (mat-1, mat-2 and so on), so
    // a row never meets the material of an earlier row. The model path serves as the base for
    // relative texture paths: "tex/a.png" is looked for beside model.dae in the storage folder.
    Ogre::MaterialPtr Create(const aiMaterial* material, const QString& name = QString())
    {
        const QString ref = name.isEmpty() ? QString("generated://mat-%1.material").arg(++round_) : name;
        return importer_->CreateMaterial(ref, material, f_->files.filePath("model.dae"), "local://model.dae");
    }
    static Ogre::Pass* Pass0(const Ogre::MaterialPtr& m) { return m->getTechnique(0)->getPass(0); }

    // Declared before importer_, which is built on this fixture's asset API. Members are destroyed
    // in reverse order, so the importer goes first.
    std::unique_ptr<ModelImportFixture> f_;
    std::unique_ptr<OrvaniteOpenAssetImporter> importer_;
    DummyProgramFactory factory_;
    int round_ = 0;
};

// The order matters: the fixture brings up the engine, the program manager must exist before
// programs are made, and the images must be on disk before a material names them. If a check fails
// here, Qt Test runs none of the test functions.
void TestModelImportMaterials::initTestCase()
{
    QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
    f_.reset(new ModelImportFixture);
    QVERIFY(OgreRenderer::IsWindowlessRenderSystem());
    // The installation media define the material imported submeshes start with.
    QVERIFY(Ogre::MaterialManager::getSingleton().getByName("LitTextured", "Ogre Media"));
    // The windowless render system brings no program manager: one of the test's
    // (left to the end of the process, as the engine's resource managers are).
    if (!Ogre::GpuProgramManager::getSingletonPtr())
        new Ogre::GpuProgramManager();
    // The shader set: every combination below but "SpecularMap" alone.
    Ogre::HighLevelGpuProgramManager::getSingleton().addFactory(&factory_);
    // Six word sets times two kinds make twelve programs, such as orvanite/DiffuseVP and
    // orvanite/DiffuseFP. The first letter of the kind decides between vertex and fragment
    // program. A new combination in the tables below needs its words here, or its row finds no
    // programs.
    for (const char* words : {"Diffuse", "DiffuseNormalMap", "DiffuseSpecularMap", "DiffuseLightMap",
                              "DiffuseNormalMapSpecularMapLightMap", "NormalMap"})
        for (const char* kind : {"VP", "FP"})
            Ogre::HighLevelGpuProgramManager::getSingleton().createProgram(
                std::string("orvanite/") + words + kind, Ogre::RGN_DEFAULT, testLanguage,
                kind[0] == 'V' ? Ogre::GPT_VERTEX_PROGRAM : Ogre::GPT_FRAGMENT_PROGRAM);
    // QImage::save does not create folders, so they have to be there before the loop below. The
    // folder sub belongs to the texture path row with a model in sub/.
    QDir(f_->files.path()).mkpath("tex");
    QDir(f_->files.path()).mkpath("sub");
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // No check reads the pixels; what counts is that the files exist. tex/none.png must stay out
    // of this list, because the row "texture file missing" relies on its absence.
    for (const char* name : {"tex/a.png", "tex/b.png", "tex/c.png", "tex/d.png", "tex/e.png", "up.png"})
        QVERIFY(image.save(f_->files.filePath(name)));
    importer_.reset(new OrvaniteOpenAssetImporter(f_->Assets()));
}

void TestModelImportMaterials::cleanup()
{
    // Runs after each row as well as after each plain test, so that no row finds the assets of the
    // one before it.
    f_->Assets()->ForgetAllAssets();
}

// The entries are given in mixed order on purpose of the table's rule: units come out as diffuse,
// normal, specular, light map, whatever the order in the material. The program name joins its
// words in that same order, so "all four" gives DiffuseNormalMapSpecularMapLightMap.
void TestModelImportMaterials::textureUnitsAndPrograms_data()
{
    QTest::addColumn<QStringList>("textures");
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QString>("programs");  // between "orvanite/" and "VP"/"FP"; empty: none
    QTest::addColumn<QString>("warning");
    QTest::newRow("none") << QStringList() << QStringList() << "" << "";
    QTest::newRow("diffuse") << QStringList{"diffuse:tex/a.png"} << QStringList{"diffuseMap"} << "Diffuse" << "";
    QTest::newRow("diffuse, normal") << QStringList{"normals:tex/b.png", "diffuse:tex/a.png"}
                                     << QStringList{"diffuseMap", "normalMap"} << "DiffuseNormalMap" << "";
    // A height texture stands in for a missing normal map. Its unit has a name of its own, while
    // the program name still says NormalMap.
    QTest::newRow("height for normal") << QStringList{"diffuse:tex/a.png", "height:tex/c.png"}
                                       << QStringList{"diffuseMap", "normalMapFromAssimpHeight"} << "DiffuseNormalMap" << "";
    QTest::newRow("height beside normal ignored") << QStringList{"diffuse:tex/a.png", "height:tex/c.png", "normals:tex/b.png"}
                                                  << QStringList{"diffuseMap", "normalMap"} << "DiffuseNormalMap" << "";
    QTest::newRow("base colour as diffuse") << QStringList{"basecolor:tex/a.png"} << QStringList{"diffuseMap"} << "Diffuse" << "";
    // The base colour comes first in the list and still loses, so the choice goes by type and not
    // by position.
    QTest::newRow("diffuse wins over base colour") << QStringList{"basecolor:tex/b.png", "diffuse:tex/a.png"}
                                                   << QStringList{"diffuseMap"} << "Diffuse" << "";
    QTest::newRow("diffuse, light map") << QStringList{"lightmap:tex/d.png", "diffuse:tex/a.png"}
                                        << QStringList{"diffuseMap", "lightMap"} << "DiffuseLightMap" << "";
    QTest::newRow("all four") << QStringList{"specular:tex/e.png", "lightmap:tex/d.png", "normals:tex/b.png", "diffuse:tex/a.png"}
                              << QStringList{"diffuseMap", "normalMap", "specularMap", "lightMap"}
                              << "DiffuseNormalMapSpecularMapLightMap" << "";
    QTest::newRow("normal only") << QStringList{"normals:tex/b.png"} << QStringList{"normalMap"} << "NormalMap" << "";
    // The unit is made even though no program pair fits it; only the program names of the pass are
    // left unset.
    QTest::newRow("program missing from the set") << QStringList{"specular:tex/e.png"} << QStringList{"specularMap"} << ""
                                                  << "The shader programs orvanite/SpecularMapVP and orvanite/SpecularMapFP do not exist";
    // A file that cannot be found gives no unit at all, unlike a texture that the render system
    // refuses, whose unit stays. The expected text stops before the path, since the storage folder
    // is not known to the table.
    QTest::newRow("texture file missing") << QStringList{"diffuse:tex/none.png"} << QStringList() << ""
                                          << "Failed to find texture from referenced disk path: ";
    // The single unit shows that only one of the two was used. Which one cannot be told here, as
    // the unit's texture name stays empty.
    QTest::newRow("two diffuse") << QStringList{"diffuse:tex/a.png", "diffuse:tex/b.png"} << QStringList{"diffuseMap"} << "Diffuse"
                                 << "Assimp material has more than one texture of type aiTextureType_DIFFUSE";
    QTest::newRow("unused types") << QStringList{"diffuse:tex/a.png", "unknown:tex/b.png"} << QStringList{"diffuseMap"} << "Diffuse" << "";
}

void TestModelImportMaterials::textureUnitsAndPrograms()
{
    QFETCH(QStringList, textures);
    QFETCH(QStringList, units);
    QFETCH(QString, programs);
    QFETCH(QString, warning);
    // Has to exist before Create, or the warnings of the import would be missed.
    LogRecorder log;
    const auto material = MakeMaterial({textures, {}});
    Ogre::MaterialPtr m = Create(material.get());
    QVERIFY(m);
    Ogre::Pass* pass = Pass0(m);
    QStringList made;
    for (unsigned short i = 0; i < pass->getNumTextureUnitStates(); ++i)
    {
        made << QString::fromStdString(pass->getTextureUnitState(i)->getName());
        // The windowless render system has no textures: the unit stays empty.
        QVERIFY(pass->getTextureUnitState(i)->getTextureName().empty());
    }
    // Compares names and order together; a unit too many, one too few or two swapped all fail
    // here.
    QCOMPARE(made, units);
    QCOMPARE(QString::fromStdString(pass->getVertexProgramName()), programs.isEmpty() ? QString() : "orvanite/" + programs + "VP");
    QCOMPARE(QString::fromStdString(pass->getFragmentProgramName()), programs.isEmpty() ? QString() : "orvanite/" + programs + "FP");
    // Nothing waits for a texture: the material is loaded.
    QVERIFY(m->isLoaded());
    // The warning must come exactly once. Rows without a warning text leave the log unchecked.
    if (!warning.isEmpty())
        QCOMPARE(log.WarningsContaining(warning), 1);
}

void TestModelImportMaterials::colours_data()
{
    QTest::addColumn<QVector<float>>("ambient");
    QTest::addColumn<QVector<float>>("expected");
    QTest::newRow("black becomes white") << QVector<float>{0, 0, 0, 1} << QVector<float>{1, 1, 1, 1};
    // With only a clamp from below, 0.00005 would become 0.5. The row expects full white with
    // alpha 1 instead, so a colour this close to zero counts as black.
    QTest::newRow("nearly black too") << QVector<float>{0.00005f, 0, 0, 0} << QVector<float>{1, 1, 1, 1};
    QTest::newRow("0.2 to 0.5") << QVector<float>{0.2f, 0.2f, 0.2f, 1} << QVector<float>{0.5f, 0.5f, 0.5f, 1};
    // Alpha is held to the same range of 0.5 to 1 as the colours, while 0.7, 0.8 and 0.9 already
    // lie inside it and stay.
    QTest::newRow("alpha 0 to 0.5") << QVector<float>{0.7f, 0.8f, 0.9f, 0} << QVector<float>{0.7f, 0.8f, 0.9f, 0.5f};
    QTest::newRow("above 1 to 1") << QVector<float>{2, 0.6f, 0.6f, 1} << QVector<float>{1, 0.6f, 0.6f, 1};
}

// Only the ambient colour varies from row to row. Diffuse, emissive and shininess are the same in
// each, which shows that the ambient rule does not reach over to them: diffuse 0.1 stays 0.1 and
// is not raised to 0.5.
void TestModelImportMaterials::colours()
{
    QFETCH(QVector<float>, ambient);
    QFETCH(QVector<float>, expected);
    aiMaterial material;
    const aiColor4D a(ambient[0], ambient[1], ambient[2], ambient[3]);
    material.AddProperty(&a, 1, AI_MATKEY_COLOR_AMBIENT);
    const aiColor4D diffuse(0.1f, 0.2f, 0.3f, 0.4f);
    material.AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
    const aiColor4D emissive(0.5f, 0, 0, 1);
    material.AddProperty(&emissive, 1, AI_MATKEY_COLOR_EMISSIVE);
    const float shininess = 12.5f;
    material.AddProperty(&shininess, 1, AI_MATKEY_SHININESS);
    Ogre::MaterialPtr m = Create(&material);
    Ogre::Pass* pass = Pass0(m);
    QCOMPARE(pass->getAmbient(), Ogre::ColourValue(expected[0], expected[1], expected[2], expected[3]));
    // Diffuse as read, alpha included, and still no blending.
    QCOMPARE(pass->getDiffuse(), Ogre::ColourValue(0.1f, 0.2f, 0.3f, 0.4f));
    QVERIFY(!pass->isTransparent());
    QCOMPARE(pass->getSelfIllumination(), Ogre::ColourValue(0.5f, 0, 0, 1));
    QCOMPARE(pass->getShininess(), 12.5f);
    // The specular colour the material lacks keeps the engine's default.
    QCOMPARE(pass->getSpecular(), Ogre::ColourValue::Black);
}

void TestModelImportMaterials::twoSided_data()
{
    QTest::addColumn<int>("twoSided");  // -1: no key
    // Enumerations travel through the tables as int, since a column needs a type that Qt's
    // meta-type system knows.
    QTest::addColumn<int>("culling");
    QTest::newRow("two-sided") << 1 << int(Ogre::CULL_NONE);
    QTest::newRow("one-sided") << 0 << int(Ogre::CULL_CLOCKWISE);
    QTest::newRow("no key") << -1 << int(Ogre::CULL_CLOCKWISE);
}

void TestModelImportMaterials::twoSided()
{
    QFETCH(int, twoSided);
    QFETCH(int, culling);
    aiMaterial material;
    // A material without the key and one with the key set to 0 are different inputs, though both
    // are expected to cull clockwise.
    if (twoSided >= 0)
        material.AddProperty(&twoSided, 1, AI_MATKEY_TWOSIDED);
    Ogre::MaterialPtr m = Create(&material);
    QCOMPARE(int(Pass0(m)->getCullingMode()), culling);
}

void TestModelImportMaterials::addressing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("expected");
    QTest::newRow("wrap") << int(aiTextureMapMode_Wrap) << int(Ogre::TAM_WRAP);
    QTest::newRow("clamp") << int(aiTextureMapMode_Clamp) << int(Ogre::TAM_CLAMP);
    QTest::newRow("mirror") << int(aiTextureMapMode_Mirror) << int(Ogre::TAM_MIRROR);
    QTest::newRow("decal") << int(aiTextureMapMode_Decal) << int(Ogre::TAM_BORDER);
    // 7 is none of Assimp's mapping modes; such a number falls back to wrap.
    QTest::newRow("other") << 7 << int(Ogre::TAM_WRAP);
}

// The conversion is checked alone first and then through a whole material, so a failure tells
// which of the two is at fault.
void TestModelImportMaterials::addressing()
{
    QFETCH(int, mode);
    QFETCH(int, expected);
    QCOMPARE(int(ToOgreTextureAddressingMode(aiTextureMapMode(mode))), expected);
    const auto material = MakeMaterial({{"diffuse:tex/a.png"}, {mode}});
    Ogre::MaterialPtr m = Create(material.get());
    // Only mode U was given to the material, yet u, v and w must all follow it.
    const Ogre::Sampler::UVWAddressingMode uvw = Pass0(m)->getTextureUnitState(0)->getTextureAddressingMode();
    QCOMPARE(int(uvw.u), expected);
    QCOMPARE(int(uvw.v), expected);
    QCOMPARE(int(uvw.w), expected);
}

// The column "kind" picks the function under test. The values are written as numbers and not as
// enumerators, so a library that numbers its types differently fails here.
void TestModelImportMaterials::enumerationNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("diffuse") << "type" << 1 << "aiTextureType_DIFFUSE";
    QTest::newRow("reflection") << "type" << 11 << "aiTextureType_REFLECTION";
    QTest::newRow("12 is base colour") << "type" << 12 << "aiTextureType_BASE_COLOR";
    QTest::newRow("18 is unknown") << "type" << 18 << "aiTextureType_UNKNOWN";
    // A number past the enumeration is spelt out in the name. That keeps it apart from 18, which
    // is a real enumerator and happens to be called unknown.
    QTest::newRow("past the types") << "type" << 99 << "Unknown_aiTextureType_99";
    QTest::newRow("signed add") << "op" << 5 << "aiTextureOp_SignedAdd";
    QTest::newRow("past the ops") << "op" << 6 << "Unknown_aiTextureOp_6";
    QTest::newRow("decal") << "mode" << 3 << "aiTextureMapMode_Decal";
    QTest::newRow("past the modes") << "mode" << 4 << "Unknown_aiTextureMapMode_4";
    QTest::newRow("unit of specular") << "unit" << 2 << "specularMap";
    QTest::newRow("unit of height") << "unit" << 5 << "normalMapFromAssimpHeight";
    QTest::newRow("no unit for opacity") << "unit" << 8 << "";
}

void TestModelImportMaterials::enumerationNames()
{
    QFETCH(QString, kind);
    QFETCH(int, value);
    QFETCH(QString, name);
    if (kind == "type")
        QCOMPARE(AssimpTextureTypeToString(aiTextureType(value)), name);
    else if (kind == "op")
        QCOMPARE(AssimpTextureOpToString(aiTextureOp(value)), name);
    else if (kind == "mode")
        QCOMPARE(AssimpTextureMapModeToString(aiTextureMapMode(value)), name);
    else
        QCOMPARE(AssimpTextureTypeTextureUnitName(aiTextureType(value)), name);
}

// The values line up because the name is padded: "Ambient" is followed by four blanks and
// "Emissive" by three, so the numbers begin eleven characters after the start of the name.
void TestModelImportMaterials::dumpColorText()
{
    QCOMPARE(DumpColorText("Ambient", Ogre::ColourValue(1, 0.5f, 0.25f, 1)),
             QString("[OrvaniteOpenAssetImport]:   - Ambient    1.0000 0.5000 0.2500 1.0000"));
    QCOMPARE(DumpColorText("Emissive", Ogre::ColourValue(0, 0, 0, 0)),
             QString("[OrvaniteOpenAssetImport]:   - Emissive   0.0000 0.0000 0.0000 0.0000"));
    Ogre::ColourValue c(0.1f, 0.6f, 1.2f, -1);
    // Works in place and on all four channels: 0.1 rises to 0.5, 0.6 stays, 1.2 drops to 1.0 and
    // the alpha of -1 rises to 0.5.
    ClampOgreColor(c, 0.5f, 1.0f);
    QCOMPARE(c, Ogre::ColourValue(0.5f, 0.6f, 1.0f, 0.5f));
}

void TestModelImportMaterials::vertexColourMaterial()
{
    LogRecorder log;
    Ogre::MaterialPtr m = importer_->CreateVertexColorMaterial("generated://vc.material");
    QVERIFY(m);
    QCOMPARE(m->getName(), AssetAPI::SanitateAssetRef(std::string("generated://vc.material")));
    QCOMPARE(int(Pass0(m)->getCullingMode()), int(Ogre::CULL_NONE));
    QCOMPARE(int(Pass0(m)->getVertexColourTracking()), int(Ogre::TVC_AMBIENT | Ogre::TVC_DIFFUSE | Ogre::TVC_SPECULAR));
    QCOMPARE(int(Pass0(m)->getNumTextureUnitStates()), 0);
    // The message carries the reference as it was passed in, while the material itself is
    // registered under the sanitated form checked above.
    QCOMPARE(log.WarningsContaining("Created vertex color material generated://vc.material. Currently this will not render "
                                    "correctly in Orvanite Travik"), 1);
    // The name is fixed and not drawn from round_, so the material is taken out of the manager by
    // hand.
    Ogre::MaterialManager::getSingleton().remove(m);
}

// A name clash costs only the material concerned. Submesh 0 keeps LitTextured, the material it
// started with, submesh 1 gets its own imported material, and the transfer still ends with "ok".
void TestModelImportMaterials::engineMaterialOfTheNameAlready()
{
    // An engine material without asset holds the name of the model's first material.
    f_->CopyData("quad.obj", "held.obj");
    f_->CopyData("quad.mtl");
    // The name is put together from the model's file name and the material's name. It has to match
    // the importer's own naming exactly, or there would be no clash to test.
    const std::string held = AssetAPI::SanitateAssetRef(std::string("generated://held.obj.Red_Paint.material"));
    Ogre::MaterialManager::getSingleton().create(held, Ogre::RGN_DEFAULT);
    LogRecorder log;
    AssetTransferPtr transfer = f_->Assets()->RequestAsset("local://held.obj");
    QCOMPARE(RenderTest::WaitForTransfer(transfer), QString("ok"));
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(transfer->Asset());
    QCOMPARE(log.WarningsContaining("An engine material named " + QString::fromStdString(held) + " exists already"), 1);
    QCOMPARE(mesh->ogreMesh->getSubMesh(0)->getMaterialName(), std::string("LitTextured"));
    QCOMPARE(mesh->ogreMesh->getSubMesh(1)->getMaterialName(),
             AssetAPI::SanitateAssetRef(std::string("generated://held.obj.Blue.material")));
    // The refused name must not leave an asset behind either.
    QVERIFY(!f_->Assets()->FindAsset("generated://held.obj.Red_Paint.material"));
    Ogre::MaterialManager::getSingleton().remove(held, Ogre::RGN_DEFAULT);
}

void TestModelImportMaterials::texturePaths_data()
{
    // %D: the storage folder.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("prepared");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("./") << "local://model.dae" << "%D/model.dae" << "./tex/a.png" << "tex/a.png" << "%D/tex/a.png";
    QTest::newRow("/") << "local://model.dae" << "%D/model.dae" << "/tex/a.png" << "tex/a.png" << "%D/tex/a.png";
    QTest::newRow("blanks") << "local://model.dae" << "%D/model.dae" << "  tex/a.png " << "tex/a.png" << "%D/tex/a.png";
    // PrepareTexturePath keeps the "../", and only resolving folds it: from the folder sub,
    // "../up.png" leads to up.png in the storage folder itself.
    QTest::newRow("../ in the parent folder") << "local://sub/model.dae" << "%D/sub/model.dae" << "../up.png" << "../up.png"
                                               << "%D/up.png";
    // For a model from the web the texture is resolved against its URL; the path in the cache does
    // not show up in the result.
    QTest::newRow("http model") << "http://h/models/m.dae" << "/cache/m" << "tex/a.png" << "tex/a.png"
                                << "http://h/models/tex/a.png";
    QTest::newRow("http model, /") << "http://h/models/m.dae" << "/cache/m" << "/tex/a.png" << "tex/a.png"
                                   << "http://h/models/tex/a.png";
    QTest::newRow("http model, ../") << "http://h/models/m.dae" << "/cache/m" << "../a.png" << "../a.png" << "http://h/a.png";
    // The scheme is recognised in capitals too, and the address is passed on without a change of
    // case.
    QTest::newRow("HTTPS texture unchanged") << "local://model.dae" << "%D/model.dae" << "HTTPS://cdn/x.png"
                                             << "HTTPS://cdn/x.png" << "HTTPS://cdn/x.png";
    QTest::newRow("https model, local url refused") << "https://h/m.dae" << "/cache/m" << "local://tex/a.png"
                                                    << "local://tex/a.png" << "";
}

void TestModelImportMaterials::texturePaths()
{
    QFETCH(QString, model);
    QFETCH(QString, disk);
    QFETCH(QString, path);
    QFETCH(QString, prepared);
    QFETCH(QString, resolved);
    // Takes its text by value, because replace() changes the string in place.
    auto fill = [&](QString s) { return QDir::toNativeSeparators(s.replace("%D", f_->files.path())); };
    QCOMPARE(OrvaniteOpenAssetImporter::PrepareTexturePath(path), prepared);
    // Starts from the expected prepared path in the table, so the resolving step is tested on its
    // own input and not on the output of the line before.
    QCOMPARE(importer_->ResolveTextureRef(model, fill(disk), prepared), fill(resolved));
}

// The whole way over HTTP: the model, its material library and one of its two textures are served,
// and missing.png is not. The import has to end in "ok" and leave a loaded material behind all the
// same.
void TestModelImportMaterials::modelWhoseTexturesAllFailCompletes()
{
    // A model on a server: its textures are refused by the render system or missing.
    LoopbackHttpServer http;
    QVERIFY(http.Start());
    http.Serve("/m/tex.obj", "mtllib tex.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl T\nf 1/1 2/2 3/3\n");
    // map_Kd becomes the diffuse texture and map_Ks the specular one, which leads to the program
    // words DiffuseSpecularMap below.
    http.Serve("/m/tex.mtl", "newmtl T\nKd 1 1 1\nmap_Kd tex/a.png\nmap_Ks missing.png\n");
    QFile png(f_->files.filePath("tex/a.png"));
    QVERIFY(png.open(QIODevice::ReadOnly));
    http.Serve("/m/tex/a.png", png.readAll(), 200, "image/png");
    AssetTransferPtr transfer = f_->Assets()->RequestAsset(http.Url("/m/tex.obj"));
    QCOMPARE(RenderTest::WaitForTransfer(transfer), QString("ok"));
    // Runs the event loop until the request is seen or the time limit of the macro is over, since
    // requests are answered while events are handled.
    QTRY_VERIFY(http.RequestedPaths().contains("/m/tex/a.png"));
    QVERIFY(http.RequestedPaths().contains("/m/missing.png"));
    auto mesh = boost::dynamic_pointer_cast<OgreMeshAsset>(transfer->Asset());
    const std::string materialName = mesh->ogreMesh->getSubMesh(0)->getMaterialName();
    Ogre::MaterialPtr m = Ogre::MaterialManager::getSingleton().getByName(materialName, Ogre::RGN_AUTODETECT);
    QVERIFY(m);
    QCOMPARE(materialName, AssetAPI::SanitateAssetRef("generated://" + http.Url("/m/tex.obj").mid(7).toStdString() + ".T.material"));
    // Both units are there, empty, and the material loaded without them.
    QCOMPARE(int(Pass0(m)->getNumTextureUnitStates()), 2);
    QCOMPARE(Pass0(m)->getTextureUnitState(0)->getName(), std::string("diffuseMap"));
    QCOMPARE(Pass0(m)->getTextureUnitState(1)->getName(), std::string("specularMap"));
    QVERIFY(Pass0(m)->getTextureUnitState(0)->getTextureName().empty());
    QVERIFY(m->isLoaded());
    // The programs follow from the textures the material names, not from those that could be
    // loaded.
    QCOMPARE(Pass0(m)->getVertexProgramName(), std::string("orvanite/DiffuseSpecularMapVP"));
}

QTEST_GUILESS_MAIN(TestModelImportMaterials)
#include "TestModelImportMaterials.moc"
