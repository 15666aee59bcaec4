// The generated shader programs for real: Ogre's GL render system on the
// test's own Xvfb compiles every variant for every graphics mode and shadow
// setting, and each program holds exactly the constants its keys list. The
// framework has "--outputshadervariants" (as the start-up configuration
// gives options), so every generation writes the variants file into the
// working folder, a temporary one.
#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "RenderTestSupport.h"
#include "TestSupport.h"
#include "TravikGPUProgramGenerator.h"
#include "TravikSettings.h"

#include <OgreGpuProgramParams.h>
#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreRenderSystem.h>
#include <OgreResourceGroupManager.h>

#include <QtTest>

namespace
{
    typedef TravikGPUProgramGenerator::DefineList DefineList;

    // Looks in the generator's own resource group, since that group is created outside the global
    // pool. The result is null when no program has that name, so callers check it before use.
    Ogre::HighLevelGpuProgramPtr Program(const std::string& name)
    {
        return Ogre::static_pointer_cast<Ogre::HighLevelGpuProgram>(
            Ogre::HighLevelGpuProgramManager::getSingleton().getResourceByName(name, TravikGPUProgramGenerator::ResourceGroup));
    }

    /// Removes every generated program, so the next run may create them again.
    void RemoveGenerated()
    {
        Ogre::HighLevelGpuProgramManager& manager = Ogre::HighLevelGpuProgramManager::getSingleton();
        // The names are collected first and removed in a second loop, because removing a program
        // while the iterator walks the manager's map would invalidate the iterator.
        std::vector<std::string> names;
        Ogre::ResourceManager::ResourceMapIterator it = manager.getResourceIterator();
        while (it.hasMoreElements())
        {
            const std::string name = it.getNext()->getName();
            // rfind with position 0 is a starts-with test. Both prefixes are needed:
            // "orvanite/WeightedDiffuseVP" does not begin with "orvanite/Diffuse".
            if (name.rfind("orvanite/Diffuse", 0) == 0 || name.rfind("orvanite/WeightedDiffuse", 0) == 0)
                names.push_back(name);
        }
        for (const std::string& name : names)
            manager.remove(name, TravikGPUProgramGenerator::ResourceGroup);
    }

    // Counts by the same two prefixes as RemoveGenerated, so the two must change together. Vertex
    // and fragment programs count separately: one variant adds 2.
    int GeneratedCount()
    {
        int n = 0;
        Ogre::ResourceManager::ResourceMapIterator it = Ogre::HighLevelGpuProgramManager::getSingleton().getResourceIterator();
        while (it.hasMoreElements())
        {
            const std::string name = it.getNext()->getName();
            if (name.rfind("orvanite/Diffuse", 0) == 0 || name.rfind("orvanite/WeightedDiffuse", 0) == 0)
                ++n;
        }
        return n;
    }
}

// Each test follows the same order: remove the old programs, write the modes into the
// configuration, then call CreateShaders and inspect Ogre's manager, the log or the written file.
// The manager, configuration and working folder are shared between tests, so a test that skips the
// first two steps would see what the one before it left.
class TestRenderingPrograms : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay display_;
    QTemporaryDir workingFolder_;
    QString previousFolder_;

    // Usable only once display_.Start() has succeeded, as it reads through display_.framework.
    Framework* Fw() const { return display_.framework->fw.get(); }
    // CreateShaders receives nothing but the framework, so the mode and the shadow quality reach
    // it through these two settings. They live in different configuration files and must be
    // written before the call.
    void SetModes(int mode, int shadowQuality)
    {
        Fw()->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, "graphicsmode", mode);
        Fw()->Config()->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", shadowQuality);
    }

private slots:
    void initTestCase()
    {
        // An empty string means the display started; anything else is the reason, which becomes
        // the skip message. A skip here keeps the test functions from running at all.
        const QString why = display_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(display_.framework->Renderer()->OgreRoot());
        Fw()->AddCommandLineDefaults({"--outputshadervariants"});
        QVERIFY(Fw()->HasCommandLineParameter("--outputshadervariants"));
        // The working folder belongs to the whole process, so the old one is kept for
        // cleanupTestCase to put back.
        previousFolder_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workingFolder_.path()));
        QCOMPARE(QString::fromStdString(display_.framework->Renderer()->RenderSystem()->getName()),
                 QString("OpenGL Rendering Subsystem"));
        // The client's programs folder, as the rendering preparation adds it.
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        // The false keeps the group out of Ogre's global pool, so its resources are found only
        // when the group is named.
        groups.createResourceGroup(TravikGPUProgramGenerator::ResourceGroup, false);
        groups.addResourceLocation(TRAVIK_MEDIA_DIR "/orvanite/programs", "FileSystem",
                                   TravikGPUProgramGenerator::ResourceGroup);
        // Initialising parses the scripts in the folder, which defines the shared parameter sets
        // the shaders take. It has to follow addResourceLocation and come before the first
        // CreateShaders.
        groups.initialiseResourceGroup(TravikGPUProgramGenerator::ResourceGroup);
    }

    void cleanupTestCase()
    {
        display_.Stop();
        // Done before workingFolder_ is destroyed and deletes its folder, so the process is not
        // left standing in a removed directory.
        QDir::setCurrent(previousFolder_);
    }

    // Five modes with two shadow qualities give ten rows, such as "mode 3, shadow quality 2".
    // GraphicsNone is not among them, as every row expects a full set of programs; it has its own
    // test.
    void compileEveryVariant_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("shadowQuality");
        for (int mode = 1; mode <= 5; ++mode)
            for (int quality : {0, 2})
                QTest::addRow("mode %d, shadow quality %d", mode, quality) << mode << quality;
    }
    void compileEveryVariant()
    {
        QFETCH(int, mode);
        QFETCH(int, shadowQuality);
        RemoveGenerated();
        SetModes(mode, shadowQuality);
        // Captures from here on, so the counts below cover this row's generation alone.
        LogCapture log;
        TravikGPUProgramGenerator::CreateShaders(Fw());
        QCOMPARE(log.CountStartingWith("Warning:"), 0);
        QCOMPARE(log.CountStartingWith("Error:"), 0);
        // 36 variants, each with a vertex and a fragment program, make 72 in every mode; the mode
        // changes their contents, not their number.
        QCOMPARE(GeneratedCount(), 72);

        // A second generator with the same mode and quality supplies the expected names, keys and
        // tables. It must be given the values written by SetModes, or the light counts and defines
        // would not match the programs.
        TravikGPUProgramGenerator generator(mode, shadowQuality);
        const int lights = generator.MaximumLightCount();
        for (const DefineList& defines : generator.Variants())
        {
            const std::string name = generator.VariantName(defines);
            const QList<std::string> keys = generator.ConstantKeys(defines);
            for (bool fragment : {false, true})
            {
                // The variant "orvanite/Diffuse" becomes "orvanite/DiffuseVP" and
                // "orvanite/DiffuseFP".
                const std::string programName = name + (fragment ? "FP" : "VP");
                Ogre::HighLevelGpuProgramPtr program = Program(programName);
                QVERIFY2(program, programName.c_str());
                // A program can exist in the manager without having compiled, so being found is
                // not enough.
                QVERIFY2(program->isLoaded() && !program->hasCompileError(), programName.c_str());
                QCOMPARE(program->getLanguage(), std::string("glsl"));
                const std::string expectedDefines = TravikGPUProgramGenerator::PreprocessorDefines(
                    defines, lights, keys.contains("CSM_SHADOWS"));
                QCOMPARE(program->getPreprocessorDefines(), expectedDefines);

                // Exactly the auto constants the keys list, with their extra info.
                const Ogre::GpuProgramParametersSharedPtr params = program->getDefaultParameters();
                // Each stage has its own table. A key missing from this stage's table adds nothing
                // here and is skipped below.
                const auto& table = fragment ? generator.FragmentConstants() : generator.VertexConstants();
                QStringList expectedAuto, actualAuto;
                for (const std::string& key : keys)
                {
                    auto entry = table.find(key);
                    if (entry == table.end())
                        continue;
                    for (ITravikGPUProgramConstant* c : entry->second)
                    {
                        // An excluded constant must be absent from the program, not merely
                        // unbound. Exclusion depends on the whole key list, so the same constant
                        // may be present in another variant.
                        if (generator.IsConstantExluded(c->Name(), keys))
                        {
                            QVERIFY2(!params->_findNamedConstantDefinition(c->Name()), c->Name().c_str());
                            continue;
                        }
                        QVERIFY2(params->_findNamedConstantDefinition(c->Name()), (programName + " " + c->Name()).c_str());
                        // The cast gives null for constants of other kinds; those need only exist
                        // in the program and have no automatic binding to compare.
                        if (auto a = dynamic_cast<TravikGPUProgramAutoConstant*>(c))
                        {
                            expectedAuto << QString::fromStdString(c->Name());
                            const auto* bound = params->findAutoConstantEntry(c->Name());
                            QVERIFY2(bound, c->Name().c_str());
                            QCOMPARE(bound->paramType, a->Type());
                            QCOMPARE(int(bound->data), a->ExtraInfo());
                        }
                    }
                }
                // The check in the other direction: collecting what is really bound also catches
                // an automatic constant that no key asked for.
                for (const auto& def : params->getConstantDefinitions().map)
                    if (params->findAutoConstantEntry(def.first))
                        actualAuto << QString::fromStdString(def.first);
                // The lists are gathered in different orders, by key and by the program's own map,
                // so both are sorted. Sorting keeps duplicates: a constant reached through two
                // keys would appear twice in the expected list and fail the comparison.
                expectedAuto.sort();
                actualAuto.sort();
                QCOMPARE(actualAuto, expectedAuto);
            }
            // The samplers on the material editor's units.
            const Ogre::GpuProgramParametersSharedPtr fp = Program(name + "FP")->getDefaultParameters();
            for (const auto& sampler : TravikGPUProgramGenerator::SamplerUnits(defines))
            {
                const Ogre::GpuConstantDefinition* def = fp->_findNamedConstantDefinition(sampler.first);
                QVERIFY2(def, (name + " " + sampler.first).c_str());
                // A GLSL sampler is an integer uniform holding its texture unit, so the unit is
                // read from the integer buffer at the sampler's physical index.
                QCOMPARE(*fp->getIntPointer(def->physicalIndex), sampler.second);
            }
        }
    }

    /// Generated with a low light count and Ultra's lights: the arrays follow.
    void lightArraysFollowTheMode()
    {
        RemoveGenerated();
        SetModes(ClientSettings::GraphicsMedium, 0);
        TravikGPUProgramGenerator::CreateShaders(Fw());
        const Ogre::GpuConstantDefinition* def =
            Program("orvanite/DiffuseFP")->getDefaultParameters()->_findNamedConstantDefinition("lightDirections");
        QVERIFY(def);
        // Medium without shadow quality gives four lights, and the array declared in the compiled
        // program must have that size.
        QCOMPARE(def->arraySize, size_t(4));
    }

    /// The file asked for: written into the working folder, its full path
    /// logged, the same bytes as the golden file of the tables' test.
    void variantsFileWrittenOnRequest()
    {
        RemoveGenerated();
        // Earlier generations write the same file, so it is deleted to make sure the one read
        // below comes from this run.
        QFile::remove(TravikGPUProgramGenerator::VariantsFileName);
        SetModes(ClientSettings::GraphicsHigh, 0);
        LogCapture log;
        TravikGPUProgramGenerator::CreateShaders(Fw());
        const QString path = QDir(workingFolder_.path()).absoluteFilePath("orvaniteShaderVariants.json");
        QVERIFY2(log.Contains("Shader variants written to " + path), qPrintable(log.lines.join("\n")));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Both files are opened without text mode, so line endings count too. A change to the
        // variants or to the file's layout needs a new golden file.
        QFile golden(TRAVIK_RENDERING_FIXTURES "/orvaniteShaderVariants.json");
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), golden.readAll());
        QCOMPARE(GeneratedCount(), 72);
    }

    void modeNoneCreatesNothing()
    {
        RemoveGenerated();
        // Without this, a file left by an earlier test would make the last check fail.
        QFile::remove(TravikGPUProgramGenerator::VariantsFileName);
        SetModes(ClientSettings::GraphicsNone, 2);
        LogCapture log;
        TravikGPUProgramGenerator::CreateShaders(Fw());
        QCOMPARE(GeneratedCount(), 0);
        QVERIFY(log.Has("Error: [TravikGPUProgramGenerator]: Graphics is set to GraphicsNone mode."));
        QVERIFY(!QFile::exists(TravikGPUProgramGenerator::VariantsFileName));
    }

    /// A second run finds every name taken: each program fails with its
    /// error and one line counts them.
    void secondRunReportsTheFailures()
    {
        RemoveGenerated();
        SetModes(ClientSettings::GraphicsLow, 0);
        TravikGPUProgramGenerator::CreateShaders(Fw());
        // Created after the first run, so only the second run's errors are counted: 36 vertex and
        // 36 fragment failures, together the 72 in the summary line.
        LogCapture log;
        TravikGPUProgramGenerator::CreateShaders(Fw());
        QCOMPARE(log.CountStartingWith("Error: [TravikGPUProgramGenerator]: Exception while creating GPU vertex shader: "), 36);
        QCOMPARE(log.CountStartingWith("Error: [TravikGPUProgramGenerator]: Exception while creating GPU fragment shader: "), 36);
        QVERIFY(log.Has("Error: [TravikGPUProgramGenerator]: 72 of 72 shader programs failed"));
    }
};

QTEST_MAIN(TestRenderingPrograms)

#include "test_rendering_gl.moc"
