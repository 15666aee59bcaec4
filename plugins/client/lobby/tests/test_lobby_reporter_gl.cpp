// The texture rows of the scene complexity report and the system block's
// graphics lines with Ogre's GL render system on the test's own Xvfb (the
// windowless render system refuses every texture): textures made in memory,
// one of them on a scene entity's material.
#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SystemInfo.h"
#include "TestSupport.h"
#include "TravikReporter.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderSystem.h>
#include <OgreRenderSystemCapabilities.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>

#include <QtTest>

namespace
{
    // The order matters: SizeRows returns its results in this order, and the expected differences
    // in the test are indexed the same way. The trailing space belongs to each label, because the
    // report pads label and space together.
    const char* const cClasses[5] = {"> 2048 px ", "1025 - 2048 px ", "513 - 1024 px ", "257 - 512 px ", "<= 256 px "};

    /// (scene, other) of each size row, largest class first.
    QList<QPair<int, int>> SizeRows(const QString& report)
    {
        // Each label is padded to 44 characters behind four spaces, and the rest of that line must
        // have the shape "(n scene) + (m other)" with nothing after it. A missing or differently
        // written row gives (-1, -1), so the list has five entries in any case and the caller can
        // test for that pair.
        QList<QPair<int, int>> out;
        for (const char* label : cClasses)
        {
            const QString row = QString("    %1").arg(QString(label), -44);
            const QString rest = report.section(row, 1).section('\n', 0, 0);
            const QRegularExpressionMatch m = QRegularExpression("^\\((\\d+) scene\\) \\+ \\((\\d+) other\\)$").match(rest);
            out << (m.hasMatch() ? qMakePair(m.captured(1).toInt(), m.captured(2).toInt()) : qMakePair(-1, -1));
        }
        return out;
    }
    QString RowValue(const QString& report, const QString& label)
    {
        // Takes the text from behind the padded label to the end of the line. A label that is not
        // in the report gives an empty string, which toInt() turns into 0.
        return report.section(QString("  %1").arg(label, -45), 1).section('\n', 0, 0);
    }
}

class TestReporterGL : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay gl_;
    // Borrowed from gl_, which owns the framework. It is set once the display has started and
    // cleared before gl_ stops.
    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;

private slots:
    void initTestCase()
    {
        // Start() answers with an empty string on success and with the reason otherwise. Without a
        // GL display the test is skipped, not failed.
        const QString why = gl_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_ = gl_.framework.get();
        QVERIFY(t_->Renderer()->OgreRoot());
        // The mesh file is written before its folder becomes the default storage, since the test
        // later refers to it by the bare name "box.mesh".
        RenderTest::MakeBox(files_.filePath("box.mesh"));
        QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
    }
    void cleanupTestCase()
    {
        t_ = nullptr;
        gl_.Stop();
    }

    void textureRowsAndGraphicsLines()
    {
        // The report is taken before and after five textures are added and the rows are compared
        // by difference, so textures that Ogre and the renderer already hold do not disturb the
        // counts.
        Framework* fw = t_->fw.get();
        ScenePtr scene = fw->Scene()->CreateScene("Report", true, true);
        EntityPtr camera = scene->CreateEntity(1);
        camera->GetOrCreateComponent<EC_Placeable>();
        camera->GetOrCreateComponent<EC_Camera>()->SetActive();
        EntityPtr box = scene->CreateEntity(2);
        box->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 0, -5), float3(), float3(1, 1, 1)));
        auto mesh = box->GetOrCreateComponent<EC_Mesh>();
        mesh->meshRef.Set(AssetReference("box.mesh"));
        // The mesh loads asynchronously, and the material is later set on this Ogre entity, so
        // nothing can go on until it exists.
        QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fw->Scene()->MainCameraScene() == scene.get(), 10000);

        TravikReporter reporter(fw, TravikReporter::Services());
        const QString before = reporter.DumpOgreSceneComplexity();
        const QList<QPair<int, int>> rowsBefore = SizeRows(before);
        // A row that could not be read would make the later differences meaningless, so the shape
        // of all five rows is checked first.
        QVERIFY2(!rowsBefore.contains(qMakePair(-1, -1)), qPrintable(before));

        // Textures in memory: one on the box's material, four elsewhere.
        auto make = [](const char* name, int w, int h) {
            // No mipmaps and four bytes a pixel, so the size of a texture is exactly width x
            // height x 4 bytes.
            Ogre::TexturePtr t = Ogre::TextureManager::getSingleton().createManual(
                name, Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, Ogre::uint(w), Ogre::uint(h), 0, Ogre::PF_BYTE_RGBA);
            t->load();   // a manual texture without a loader counts as loaded once asked
            return t;
        };
        // The sizes sit on the class borders: 2048 still belongs to "1025 - 2048 px" while 2049 is
        // the first in "> 2048 px", whatever its height of 16. 256 is the last in the smallest
        // class.
        Ogre::TexturePtr onBox = make("report-2048", 2048, 2048);
        QList<Ogre::TexturePtr> others = {make("report-2049x16", 2049, 16), make("report-600x10", 600, 10),
                                          make("report-300x200", 300, 200), make("report-256", 256, 256)};
        QVERIFY(onBox->isLoaded());
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create("report-material", Ogre::RGN_DEFAULT);
        // The pass finds the texture by its name, so this must be the name given to make() above.
        // This link is what makes the texture count as "scene".
        material->getTechnique(0)->getPass(0)->createTextureUnitState("report-2048");
        material->load();
        mesh->OgreEntity()->setMaterial(material);

        const QString after = reporter.DumpOgreSceneComplexity();
        const QList<QPair<int, int>> rows = SizeRows(after);
        // Row by row: 2049x16 other, 2048 in the scene, then 600x10, 300x200 and 256x256 other.
        const QList<QPair<int, int>> added = {{0, 1}, {1, 0}, {0, 1}, {0, 1}, {0, 1}};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(qMakePair(rows[i].first - rowsBefore[i].first, rows[i].second - rowsBefore[i].second), added[i]);
        // 2048 x 2048 x 4 = 16777216 bytes, which is 16384 KBytes. The exact figure also shows
        // that no other texture was counted as part of the scene.
        QCOMPARE(RowValue(after, "Texture data size in scene "), QString("16384 KBytes"));
        QVERIFY2(RowValue(after, "Average. bytes/pixel ").startsWith("(4 scene) / ("), qPrintable(after));
        QCOMPARE(RowValue(after, "# of loaded textures ").toInt() - RowValue(before, "# of loaded textures ").toInt(), 5);
        QCOMPARE(RowValue(after, "# of unique meshes in scene "), QString("1"));

        // The graphics lines of the system block.
        QByteArray data;
        QTextStream s(&data);
        reporter.DumpSystemInfo(s);
        // The stream buffers its text, so data may be incomplete until it is flushed.
        s.flush();
        const QString system = QString::fromUtf8(data);
        const Ogre::RenderSystemCapabilities* caps = t_->Renderer()->RenderSystem()->getCapabilities();
        QVERIFY(caps);
        // One string for all four lines, so it also checks their order and that nothing stands
        // between them. The memory is given in units of 1048576 bytes.
        QVERIFY2(system.contains("\nGPU model                 : " + QString::fromStdString(caps->getDeviceName()) +
                                 "\nGPU vendor                : " +
                                 QString::fromStdString(Ogre::RenderSystemCapabilities::vendorToString(caps->getVendor())) +
                                 "\nGPU driver                : " +
                                 QString::fromStdString(caps->getDriverVersion().toString()) +
                                 "\nGPU memory                : " + QString::number(TotalVideoMemory() / 1048576) +
                                 " MB\n"),
                 qPrintable(system));
        // Mesa answers GLX_MESA_query_renderer for the current context.
        QVERIFY(TotalVideoMemory() > 0);
        qInfo() << "video memory as the GL driver reports it:" << TotalVideoMemory() / 1048576 << "MB";

        // The frame rate is the 3D view's, whose frames the renderer draws
        // into its view texture (Ogre averages over whole seconds); the
        // hidden context window draws none.
        if (UiGraphicsView* view = fw->Ui() ? fw->Ui()->GraphicsView() : nullptr)
            view->resize(320, 240);
        // Takes the first word behind the label. If the row is missing the text is empty and
        // counts as 0, so the wait below simply goes on until it times out.
        auto averageFps = [&reporter]() {
            return reporter.DumpOgreSceneComplexity().section("Average FPS ", 1).section(' ', 0, 0).section('\n', 0, 0)
                .toDouble();
        };
        QVERIFY(PumpFramesUntil(fw, [&averageFps]() { return averageFps() > 0; }, 20000));

        // The material and the textures are registered with Ogre's own managers and would outlive
        // the local pointers, so they are removed by name and by pointer here.
        material.reset();
        Ogre::MaterialManager::getSingleton().remove("report-material", Ogre::RGN_DEFAULT);
        for (const Ogre::TexturePtr& t : others + QList<Ogre::TexturePtr>{onBox})
            Ogre::TextureManager::getSingleton().remove(t);
        QVERIFY(fw->Scene()->RemoveScene("Report"));
    }
};

QTEST_MAIN(TestReporterGL)
#include "test_lobby_reporter_gl.moc"
