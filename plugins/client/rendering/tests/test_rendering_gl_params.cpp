// A shared parameter set the shadow variants take is missing (the shadow
// settings script without its first set): each shadow-mapping vertex program
// fails with its error, while their fragment programs and every later
// variant still load, and one line counts the failures. Its own program, as
// Ogre keeps shared sets for the life of the process.
#include "ConfigAPI.h"
#include "Framework.h"
#include "RenderTestSupport.h"
#include "TestSupport.h"
#include "TravikGPUProgramGenerator.h"
#include "TravikSettings.h"

#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreResourceGroupManager.h>

#include <QtTest>

namespace
{
    // Null when the manager holds no such program, an outcome the test accepts for the shadow
    // variants' vertex programs.
    Ogre::HighLevelGpuProgramPtr Program(const std::string& name)
    {
        return Ogre::static_pointer_cast<Ogre::HighLevelGpuProgram>(
            Ogre::HighLevelGpuProgramManager::getSingleton().getResourceByName(name, TravikGPUProgramGenerator::ResourceGroup));
    }
}

// The set-up builds a private programs folder with one parameter set cut out, and the single test
// generates from it and compares each variant with whether it uses SHADOW_MAPPING.
class TestRenderingMissingParams : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay display_;
    // Holds copies, so the script can be altered without touching the shipped one. The resource
    // group reads from this folder.
    QTemporaryDir programs_;

private slots:
    void initTestCase()
    {
        const QString why = display_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        // The shipped sources, and the shadow settings without the vertex
        // programs' set.
        const QDir shipped(TRAVIK_MEDIA_DIR "/orvanite/programs");
        for (const char* name : {"OrvaniteShader.vert", "OrvaniteShader.frag"})
            QVERIFY(QFile::copy(shipped.filePath(name), programs_.filePath(name)));
        QFile script(shipped.filePath("OrvaniteShadowParams.program"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(script.readAll());
        const int first = text.indexOf("shared_params params_shadowTextureMatrix");
        // Searching from first + 1 steps past the block just found. The cut runs up to the next
        // block: with first at 100 and next at 400, characters 100 to 399 go.
        const int next = text.indexOf("shared_params", first + 1);
        // indexOf gives -1 when nothing is found. The set must exist and have another after it,
        // otherwise the removal would have no valid end and the test no missing set.
        QVERIFY(first >= 0 && next > first);
        text.remove(first, next - first);
        RenderTest::WriteFile(programs_.filePath("OrvaniteShadowParams.program"), text.toUtf8());

        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.createResourceGroup(TravikGPUProgramGenerator::ResourceGroup, false);
        groups.addResourceLocation(programs_.path().toStdString(), "FileSystem", TravikGPUProgramGenerator::ResourceGroup);
        // Must come after the altered script is written, as this call parses it.
        groups.initialiseResourceGroup(TravikGPUProgramGenerator::ResourceGroup);
    }

    void cleanupTestCase() { display_.Stop(); }

    void shadowVertexProgramsFailTheRestLoad()
    {
        Framework* fw = display_.framework->fw.get();
        fw->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, "graphicsmode",
                            int(ClientSettings::GraphicsLow));
        fw->Config()->Write(ConfigAPI::FILE_FRAMEWORK, ConfigAPI::SECTION_RENDERING, "shadow quality", 0);
        LogCapture log;
        TravikGPUProgramGenerator::CreateShaders(fw);

        // Built with the same mode and shadow quality as the configuration above, so its variant
        // names match the programs just created.
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsLow, 0);
        int shadowVariants = 0;
        // afterFailure turns true once a shadow variant has been passed; laterLoaded turns true
        // when a plain variant's vertex program is loaded after that. Together they show that a
        // failure does not end the run.
        bool afterFailure = false, laterLoaded = false;
        for (const TravikGPUProgramGenerator::DefineList& defines : generator.Variants())
        {
            const std::string name = generator.VariantName(defines);
            const bool shadow = defines.contains("SHADOW_MAPPING");
            shadowVariants += shadow ? 1 : 0;
            Ogre::HighLevelGpuProgramPtr vp = Program(name + "VP"), fp = Program(name + "FP");
            QVERIFY2(fp && fp->isLoaded() && !fp->hasCompileError(), name.c_str());
            // Either outcome counts as failed: no program under the name, or one that exists but
            // did not load.
            if (shadow)
                QVERIFY2(!vp || !vp->isLoaded(), name.c_str());
            else
            {
                QVERIFY2(vp && vp->isLoaded() && !vp->hasCompileError(), name.c_str());
                laterLoaded = laterLoaded || afterFailure;
            }
            afterFailure = afterFailure || shadow;
        }
        // Half of the 36 variants map shadows. The fixed number also keeps the comparisons below
        // from passing with zero failures on both sides.
        QCOMPARE(shadowVariants, 18);
        QVERIFY(laterLoaded);
        const QString vertexError = "Error: [TravikGPUProgramGenerator]: Exception while creating GPU vertex shader: ";
        QCOMPARE(log.CountStartingWith(vertexError), shadowVariants);
        // The fixed prefix is escaped because its square brackets would otherwise form a character
        // class. Each of the 18 errors must name the missing set on the same line, so a failure
        // for another reason does not pass.
        QCOMPARE(log.lines.filter(QRegularExpression("^" + QRegularExpression::escape(vertexError) +
                                                     ".*params_shadowTextureMatrix")).size(),
                 shadowVariants);
        QCOMPARE(log.CountStartingWith("Error: [TravikGPUProgramGenerator]: Exception while creating GPU fragment shader"), 0);
        // Only vertex programs fail, so the summary reads "18 of 72 shader programs failed".
        QVERIFY(log.Has(QString("Error: [TravikGPUProgramGenerator]: %1 of 72 shader programs failed").arg(shadowVariants)));
    }
};

QTEST_MAIN(TestRenderingMissingParams)

#include "test_rendering_gl_params.moc"
