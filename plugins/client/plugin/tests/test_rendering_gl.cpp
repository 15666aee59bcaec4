// The instancing variants of the client's vertex programs under Ogre's GL
// render system on the test's own Xvfb: which programs are cloned, what the
// clones are compiled with and what their constants are bound to.
#include "RenderingTestSupport.h"
#include "TestSupport.h"

#include <OgreGpuProgramParams.h>
#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreRenderSystem.h>

using namespace RenderingTest;

namespace
{
    // Each program probes a rule of the instancing step: names that must not be cloned, a name
    // differing from the excluded one only in case, a program whose clone cannot compile, and a
    // fragment program. fixture/PlainVP also brings a define and a constant, so that the clone's
    // copies of them can be checked.
    const char* const fixturePrograms = R"(
vertex_program fixture/PlainVP glsl
{
    source orvanite_basic.vert
    preprocessor_defines FIXTURE=1
    default_params
    {
        param_named tint float4 0.25 0.5 0.75 1
    }
}
vertex_program orvanite/MultiDiffShadowVP glsl
{
    source orvanite_basic.vert
}
vertex_program Orvanite/MultiDiffShadowVP glsl
{
    source orvanite_basic.vert
}
vertex_program fixture/SkinInstancedVP glsl
{
    source orvanite_basic.vert
}
vertex_program fixture/GrassINSTANCINGVP glsl
{
    source orvanite_basic.vert
}
vertex_program fixture/Tree/Instanced glsl
{
    source orvanite_basic.vert
}
vertex_program fixture/BrokenVP glsl
{
    source fixture_broken.vert
}
fragment_program fixture/PlainFP glsl
{
    source fixture.frag
}
)";
    // Valid as it stands and broken only when INSTANCING is defined, so the program itself is fine
    // and just its clone fails to compile.
    const char* const brokenVertex = R"(#version 120
attribute vec4 vertex;
uniform mat4 worldViewProj;
void main()
{
#ifdef INSTANCING
    this is no program;
#endif
    gl_Position = worldViewProj * vertex;
}
)";
    const char* const fragment = R"(#version 120
void main() { gl_FragColor = vec4(1.0); }
)";

    // Returns a null pointer for an unknown name, which the tests use to show that no clone was
    // made.
    Ogre::HighLevelGpuProgramPtr Program(const std::string& name, const std::string& group = "Orvanite")
    {
        return Ogre::static_pointer_cast<Ogre::HighLevelGpuProgram>(
            Ogre::HighLevelGpuProgramManager::getSingleton().getResourceByName(name, group));
    }
}

size_t ProgramCount()
{
    size_t n = 0;
    Ogre::ResourceManager::ResourceMapIterator it = Ogre::HighLevelGpuProgramManager::getSingleton().getResourceIterator();
    for (; it.hasMoreElements(); it.moveNext())
        ++n;
    return n;
}

// The tests share one run of InitializeRendering, done in initTestCase, and read its results from
// Ogre's program manager and from log_. Only secondRunClonesNothingNew runs the step again; Qt
// Test keeps the order of declaration, so it comes last and does not affect the others.
class TestRenderingPreparation : public QObject
{
    Q_OBJECT

    std::unique_ptr<Installation> install_;
    RenderTest::GLDisplay display_;
    std::unique_ptr<TravikPlugin> plugin_;
    QStringList log_;

private slots:
    void initTestCase()
    {
        install_.reset(new Installation);
        install_->Write("orvanite/programs/fixture.program", fixturePrograms);
        install_->Write("orvanite/programs/fixture_broken.vert", brokenVertex);
        install_->Write("orvanite/programs/fixture.frag", fragment);
        // Start returns the reason when the display cannot be used and an empty string otherwise.
        // A skip in initTestCase skips all the tests of the class.
        const QString why = display_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(display_.framework->Renderer()->OgreRoot());
        QCOMPARE(QString::fromStdString(display_.framework->Renderer()->RenderSystem()->getName()),
                 QString("OpenGL Rendering Subsystem"));

        // A plain vertex program of another group.
        Ogre::HighLevelGpuProgramPtr other = Ogre::HighLevelGpuProgramManager::getSingleton().createProgram(
            "other/PlainVP", Ogre::RGN_DEFAULT, "glsl", Ogre::GPT_VERTEX_PROGRAM);
        other->setSource(brokenVertex);

        plugin_.reset(new TravikPlugin);
        plugin_->framework_ = display_.framework->fw.get();
        SetLogChannelEnabled(LogChannel::Debug, true);
        LogCapture log;
        plugin_->InitializeRendering();
        log_ = log.lines;
    }

    void cleanupTestCase()
    {
        // The plug-in holds a plain pointer to the framework that display_ owns, so it has to go
        // before the display is stopped.
        plugin_.reset();
        display_.Stop();
    }

    void clonesPlainVertexPrograms_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("cloned");
        QTest::newRow("plain") << "fixture/PlainVP" << "Orvanite" << true;
        QTest::newRow("client's own") << "orvanite/BasicVP" << "Orvanite" << true;
        QTest::newRow("excluded") << "orvanite/MultiDiffShadowVP" << "Orvanite" << false;
        // The exclusion compares the name exactly: a capital O is enough to make it another
        // program, which is cloned.
        QTest::newRow("excluded name in other case") << "Orvanite/MultiDiffShadowVP" << "Orvanite" << true;
        QTest::newRow("instanced") << "fixture/SkinInstancedVP" << "Orvanite" << false;
        QTest::newRow("INSTANCING") << "fixture/GrassINSTANCINGVP" << "Orvanite" << false;
        QTest::newRow("already a variant") << "fixture/Tree/Instanced" << "Orvanite" << false;
        QTest::newRow("fragment program") << "fixture/PlainFP" << "Orvanite" << false;
        // Its name breaks no rule, so only its group keeps it from being cloned.
        QTest::newRow("other group") << "other/PlainVP" << QString(Ogre::RGN_DEFAULT) << false;
    }
    void clonesPlainVertexPrograms()
    {
        QFETCH(QString, program);
        QFETCH(QString, group);
        QFETCH(bool, cloned);
        // Proves that the program exists; otherwise a row expecting no clone would pass simply
        // because its script was not parsed.
        QVERIFY(Program(program.toStdString(), group.toStdString()));
        const std::string cloneName = program.toStdString() + "/Instanced";
        QCOMPARE(bool(Program(cloneName, group.toStdString())), cloned);
        QVERIFY(!Ogre::HighLevelGpuProgramManager::getSingleton().resourceExists(cloneName + "/Instanced"));
        if (!cloned)
            return;

        const Ogre::HighLevelGpuProgramPtr clone = Program(cloneName);
        QCOMPARE(clone->getLanguage(), std::string("glsl"));
        QCOMPARE(clone->getType(), Ogre::GPT_VERTEX_PROGRAM);
        QCOMPARE(clone->getSourceFile(), Program(program.toStdString())->getSourceFile());
        // The step loads the clones itself, so a compile error shows during preparation and not at
        // first use.
        QVERIFY(clone->isLoaded());
        QVERIFY(!clone->hasCompileError());
        QVERIFY(clone->getPreprocessorDefines().find("INSTANCING") != std::string::npos);

        // Compiled with INSTANCING: the instancing constants instead of worldViewProj.
        const Ogre::GpuProgramParametersSharedPtr params = clone->getDefaultParameters();
        QVERIFY(!params->_findNamedConstantDefinition("worldViewProj"));
        QVERIFY(Program(program.toStdString())->getDefaultParameters()->_findNamedConstantDefinition("worldViewProj"));
        const Ogre::GpuProgramParameters::AutoConstantEntry* viewProj = params->findAutoConstantEntry("viewProjMatrix");
        QVERIFY(viewProj);
        QCOMPARE(viewProj->paramType, Ogre::GpuProgramParameters::ACT_VIEWPROJ_MATRIX);
        QCOMPARE(viewProj->data, size_t(0));
        for (size_t i = 0; i < 3; ++i)
        {
            // The extra data selects the texture projector: lightViewProj0 is bound with 0,
            // lightViewProj1 with 1 and lightViewProj2 with 2. The same number for all three would
            // give them the same matrix.
            const auto* light = params->findAutoConstantEntry("lightViewProj" + std::to_string(i));
            QVERIFY(light);
            QCOMPARE(light->paramType, Ogre::GpuProgramParameters::ACT_TEXTURE_VIEWPROJ_MATRIX);
            QCOMPARE(light->data, i);
        }
    }

    void cloneKeepsDefinesAndConstants()
    {
        const Ogre::HighLevelGpuProgramPtr clone = Program("fixture/PlainVP/Instanced");
        QVERIFY(clone);
        // INSTANCING is appended to the program's own defines after a comma. With none to keep it
        // stands alone, without a leading comma, as the BasicVP check shows.
        QCOMPARE(clone->getPreprocessorDefines(), std::string("FIXTURE=1,INSTANCING"));
        QCOMPARE(Program("orvanite/BasicVP/Instanced")->getPreprocessorDefines(), std::string("INSTANCING"));
        // The program's own named constants are copied.
        const float* tint = clone->getDefaultParameters()->getFloatPointer(
            clone->getDefaultParameters()->_findNamedConstantDefinition("tint")->physicalIndex);
        QCOMPARE(tint[0], 0.25f);
        QCOMPARE(tint[1], 0.5f);
        QCOMPARE(tint[2], 0.75f);
        QCOMPARE(tint[3], 1.0f);
    }

    void failedCloneIsReportedAndTheOthersGoOn()
    {
        QCOMPARE(log_.filter("Error: [Travik]: Could not clone vertex program fixture/BrokenVP for instancing").size(), 1);
        // The broken fixture is the one program that may fail, so a second such line would mean
        // that another vertex program does not compile with INSTANCING.
        QCOMPARE(log_.filter("Could not clone vertex program").size(), 1);
        QVERIFY(Program("fixture/PlainVP/Instanced"));
    }

    /// The generated variants come before the instancing step: each vertex
    /// program has its compiled clone, with the variant's defines.
    void generatedVariantsAreCloned()
    {
        QCOMPARE(log_.filter("Error: [TravikGPUProgramGenerator]").size(), 0);
        int clones = 0;
        Ogre::ResourceManager::ResourceMapIterator it =
            Ogre::HighLevelGpuProgramManager::getSingleton().getResourceIterator();
        while (it.hasMoreElements())
        {
            const QString name = QString::fromStdString(it.getNext()->getName());
            // Clones end in /Instanced and not in VP, so this keeps the generated originals only,
            // and no clone is expected to have a clone.
            if (!(name.startsWith("orvanite/Diffuse") || name.startsWith("orvanite/WeightedDiffuse")) || !name.endsWith("VP"))
                continue;
            const Ogre::HighLevelGpuProgramPtr clone = Program(name.toStdString() + "/Instanced");
            QVERIFY2(clone && clone->isLoaded() && !clone->hasCompileError(), qPrintable(name));
            // The comma is expected in each case, so a generated program without defines of its
            // own would fail here.
            QCOMPARE(clone->getPreprocessorDefines(), Program(name.toStdString())->getPreprocessorDefines() + ",INSTANCING");
            QVERIFY2(clone->getDefaultParameters()->findAutoConstantEntry("viewProjMatrix"), qPrintable(name));
            ++clones;
        }
        // The exact number keeps the test from passing when the loop matched nothing, and it has
        // to be changed along with the set of generated vertex programs.
        QCOMPARE(clones, 36);
    }

    void secondRunClonesNothingNew()
    {
        // Counts the programs of all groups, so an added clone in any of them, or one made of a
        // clone, would change the number.
        const size_t before = ProgramCount();
        LogCapture log;
        plugin_->InitializeRendering();
        QCOMPARE(ProgramCount(), before);
        QVERIFY(!log.Contains("Could not clone"));
    }
};

QTEST_MAIN(TestRenderingPreparation)
#include "test_rendering_gl.moc"
