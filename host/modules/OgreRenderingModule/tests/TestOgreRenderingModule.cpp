// The rendering module and the headless Ogre set-up, without a display.
#include "RenderTestSupport.h"
#include "Framework.h"
#include "HeadlessOgre.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "Renderer.h"

#include <OgreDefaultHardwareBufferManager.h>
#include <OgreHardwareBufferManager.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgreParticle.h>
#include <OgreParticleAffector.h>
#include <OgreParticleEmitter.h>
#include <OgreParticleSystem.h>
#include <OgrePass.h>
#include <OgreRenderSystem.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
    // Collects Ogre's log lines in the order they were logged. Ogre keeps only a pointer to the
    // listener, so a recorder has to outlive the Ogre set-up it is handed to.
    struct LineRecorder : Ogre::LogListener
    {
        QStringList lines;
        void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel, bool, const Ogre::String&,
                           bool&) override
        {
            lines << QString::fromStdString(message);
        }
        // Keeps the log order, so a comparison with a list checks the sequence as well as the
        // lines.
        QStringList Matching(const QString& prefix) const
        {
            QStringList out;
            for (const QString& l : lines)
                if (l.startsWith(prefix))
                    out << l;
            return out;
        }
    };

    // Builds a manual mesh of one submesh with its own vertices: positions holds three floats per
    // vertex, so 12 floats make 4 vertices, and indices holds three per triangle. The bounds are
    // fixed to the unit square, so other shapes need other bounds.
    Ogre::MeshPtr MakeQuad(const std::string& name, const std::vector<float>& positions,
                           const std::vector<Ogre::uint16>& indices)
    {
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual(name, Ogre::RGN_DEFAULT);
        Ogre::SubMesh* sub = mesh->createSubMesh();
        sub->useSharedVertices = false;
        // Owned by the submesh, which deletes it; the caller must not.
        sub->vertexData = new Ogre::VertexData();
        sub->vertexData->vertexCount = positions.size() / 3;
        // Source 0 here is the slot that setBinding(0, vb) fills below. The two numbers must
        // agree, or the positions have no buffer.
        sub->vertexData->vertexDeclaration->addElement(0, 0, Ogre::VET_FLOAT3, Ogre::VES_POSITION);
        Ogre::HardwareBufferManager& hbm = Ogre::HardwareBufferManager::getSingleton();
        Ogre::HardwareVertexBufferSharedPtr vb =
            hbm.createVertexBuffer(3 * sizeof(float), sub->vertexData->vertexCount,
                                   Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        vb->writeData(0, vb->getSizeInBytes(), positions.data());
        sub->vertexData->vertexBufferBinding->setBinding(0, vb);
        Ogre::HardwareIndexBufferSharedPtr ib = hbm.createIndexBuffer(
            Ogre::HardwareIndexBuffer::IT_16BIT, indices.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        ib->writeData(0, ib->getSizeInBytes(), indices.data());
        sub->indexData->indexBuffer = ib;
        sub->indexData->indexCount = indices.size();
        sub->setMaterialName("headless/red");
        // A manual mesh gets no bounds from its buffers, so they are set by hand, without padding,
        // to let the corner be compared exactly later. The radius of 1.5 covers the diagonal of
        // about 1.414.
        mesh->_setBounds(Ogre::AxisAlignedBox(0, 0, 0, 1, 1, 0), false);
        mesh->_setBoundingSphereRadius(1.5f);
        mesh->load();
        return mesh;
    }
}

// Checks the renderer where no window can open, at three levels: the headless Ogre set-up alone,
// the rendering module inside a Framework in this process, and the real host program as a child
// process. Ogre allows one root per process, so a test must have taken its own down before the
// next one starts.
class TestOgreRenderingModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void headlessOgreServesResources();
    void frameworkAlwaysHasRenderingModule_data();
    void frameworkAlwaysHasRenderingModule();
    void hostProgramPicksRenderSystem_data();
    void hostProgramPicksRenderSystem();
};

void TestOgreRenderingModule::initTestCase()
{
    // With DISPLAY set, the rows without --headless could pick a windowed render system, and their
    // expectations would not hold.
    QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display");
}

void TestOgreRenderingModule::headlessOgreServesResources()
{
    QTemporaryDir dir;
    // Declared before ogre, like the directory that holds the log file, so that both are destroyed
    // after it: Ogre logs into them until it is gone.
    LineRecorder recorder;
    std::unique_ptr<OgreRenderer::HeadlessOgre> ogre(
        new OgreRenderer::HeadlessOgre(&recorder, dir.filePath("ogre.log").toStdString()));
    QCOMPARE(QString::fromStdString(ogre->RenderSystem()->getName()),
             QString(OgreRenderer::WindowlessRenderSystemName));
    ogre->LoadEnginePlugin("Plugin_ParticleFX");

    {
        // A material.
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create("headless/red", Ogre::RGN_DEFAULT);
        material->getTechnique(0)->getPass(0)->setDiffuse(Ogre::ColourValue::Red);
        material->load();
        QVERIFY(material->isLoaded());
        QVERIFY(material->getBestTechnique());

        // A mesh with vertex and index buffers in system memory, written to
        // a file and read back.
        const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        const std::vector<Ogre::uint16> indices = {0, 1, 2, 0, 2, 3};
        Ogre::MeshPtr mesh = MakeQuad("quad", positions, indices);
        // The cast succeeds only for Ogre's buffers in plain memory, which shows that no graphics
        // API stands behind them.
        QVERIFY(dynamic_cast<Ogre::DefaultHardwareVertexBuffer*>(
            mesh->getSubMesh(0)->vertexData->vertexBufferBinding->getBuffer(0).get()));
        Ogre::MeshSerializer().exportMesh(mesh.get(), dir.filePath("quad.mesh").toStdString());

        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(dir.path().toStdString(), "FileSystem",
                                                                       Ogre::RGN_DEFAULT);
        // Loaded as "quad.mesh", while the one in memory is "quad": the names differ, so the
        // manager reads the file instead of handing back the mesh it already has.
        Ogre::MeshPtr loaded = Ogre::MeshManager::getSingleton().load("quad.mesh", Ogre::RGN_DEFAULT);
        QCOMPARE(loaded->getNumSubMeshes(), size_t(1));
        Ogre::SubMesh* sub = loaded->getSubMesh(0);
        QCOMPARE(QString::fromStdString(sub->getMaterialName()), QString("headless/red"));
        std::vector<float> readPositions(positions.size());
        sub->vertexData->vertexBufferBinding->getBuffer(0)->readData(0, readPositions.size() * sizeof(float),
                                                                     readPositions.data());
        // Exact comparison of floats is sound here because 0 and 1 are stored without rounding.
        QCOMPARE(readPositions, positions);
        std::vector<Ogre::uint16> readIndices(indices.size());
        sub->indexData->indexBuffer->readData(0, readIndices.size() * sizeof(Ogre::uint16), readIndices.data());
        QCOMPARE(readIndices, indices);
        QCOMPARE(loaded->getBounds().getMaximum(), Ogre::Vector3(1, 1, 0));

        // A texture in memory is refused; the engine carries on.
        std::vector<Ogre::uchar> pixels(8 * 8 * 4, 0xFF);
        Ogre::Image image;
        image.loadDynamicImage(pixels.data(), 8, 8, 1, Ogre::PF_R8G8B8A8);
        // Expects this one exception type; the particle steps after it show that the engine still
        // works once it was thrown.
        QVERIFY_EXCEPTION_THROWN(Ogre::TextureManager::getSingleton().loadImage("image", Ogre::RGN_DEFAULT, image),
                                 Ogre::RenderingAPIException);

        // A particle system of ParticleFX's emitters and affectors, updated by hand.
        Ogre::SceneManager* scene = ogre->Root()->createSceneManager();
        Ogre::ParticleSystem* particles = scene->createParticleSystem("sparks", 200);
        particles->setMaterialName("headless/red");
        Ogre::ParticleEmitter* emitter = particles->addEmitter("Point");
        // Ten updates of 0.1 s at 100 particles a second make about 100, below the quota of 200,
        // and a life of 10 s lets none expire. With no starting velocity, a downward direction can
        // come only from the force.
        emitter->setEmissionRate(100);
        emitter->setTimeToLive(10);
        emitter->setParticleVelocity(0);
        Ogre::ParticleAffector* force = particles->addAffector("LinearForce");
        QVERIFY(force->setParameter("force_vector", "0 -10 0"));
        scene->getRootSceneNode()->createChildSceneNode()->attachObject(particles);
        for (int i = 0; i < 10; ++i)
            particles->_update(0.1f);
        QVERIFY(particles->getNumParticles() > 0);
        QVERIFY(particles->getParticle(0)->mDirection.y < 0);
        // Takes the node and the particle system with it, so particles must not be used after
        // this.
        ogre->Root()->destroySceneManager(scene);

        // The manager holds a reference of its own; without the removal the meshes would live on
        // past this scope.
        Ogre::MeshManager::getSingleton().remove(loaded);
        Ogre::MeshManager::getSingleton().remove(mesh);
    }

    // Leaves only the lines of the shutdown to compare. The destructor logs first and then
    // shutdown, so the order in the list is the order of the calls.
    recorder.lines.clear();
    ogre->Shutdown();
    QCOMPARE(recorder.Matching("Headless"),
             QStringList({"HeadlessRenderSystem dtor", "HeadlessRenderSystem::shutdown"}));
    // Destroying the object after an explicit Shutdown must work too.
    ogre.reset();
}

void TestOgreRenderingModule::frameworkAlwaysHasRenderingModule_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ogreTaken");

    QTest::newRow("headless option") << QStringList({"--headless"}) << false;
    QTest::newRow("no display") << QStringList() << false;
    QTest::newRow("Ogre cannot start") << QStringList({"--headless"}) << true;
}

void TestOgreRenderingModule::frameworkAlwaysHasRenderingModule()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ogreTaken);

    // One root per process: a root made before keeps the renderer's from starting.
    std::unique_ptr<OgreRenderer::HeadlessOgre> other;
    if (ogreTaken)
        other.reset(new OgreRenderer::HeadlessOgre);

    // Owns the characters that argv points to. It must not change once the pointers are taken, as
    // a reallocation or detach would leave them dangling.
    QList<QByteArray> storage;
    storage << "TestOgreRenderingModule";
    for (const QString& a : args)
        storage << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    // The array ends with a null pointer as main's does, which is not counted: with "--headless"
    // it has three entries and the count passed is 2.
    argv.push_back(nullptr);

    QStringList errors;
    // Set before the framework is made, so that errors during its start are caught. The sink
    // refers to a local list and is therefore replaced before this function returns normally.
    SetLogSink([&errors](int channel, const QString& line) {
        if (channel == LogChannel::Error)
            errors << line;
    });
    {
        Framework fw(int(argv.size() - 1), argv.data());
        // Without the option the choice rests on DISPLAY alone.
        QCOMPARE(fw.IsHeadless(), args.contains("--headless"));
        // As run() does it; the library lies beside the programs.
        QVERIFY(fw.LoadPlugin(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/libOgreRenderingModule.so"));
        auto* module = fw.GetModule<OgreRenderer::OgreRenderingModule>();
        QVERIFY(module);
        OgreRenderer::RendererPtr renderer = module->GetRenderer();
        QVERIFY(renderer);
        QCOMPARE(fw.Renderer(), renderer.get());
        // A failed start still leaves a renderer object, with no root and no render system.
        // Callers have to check OgreRoot, not only the renderer pointer.
        if (ogreTaken)
        {
            QVERIFY(!renderer->OgreRoot());
            QVERIFY(!renderer->RenderSystem());
            QVERIFY(!errors.isEmpty());
            QVERIFY2(errors.first().startsWith("Error: OgreRenderer: Ogre cannot start, rendering is off: "),
                     qPrintable(errors.first()));
        }
        else
        {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            QVERIFY(renderer->OgreRoot());
            QCOMPARE(Ogre::Root::getSingletonPtr(), renderer->OgreRoot().get());
            QVERIFY(renderer->RenderSystem());
            QCOMPARE(QString::fromStdString(renderer->RenderSystem()->getName()),
                     QString(OgreRenderer::WindowlessRenderSystemName));
            QCOMPARE(renderer->OgreRoot()->getRenderSystem(), renderer->RenderSystem());
        }
        // This reference has to go first, or the renderer would outlive the module that is taken
        // down on the next line.
        renderer.reset();
        fw.UninitializeModules();
        QVERIFY(!fw.Renderer());
    }
    SetLogSink(LogSink());
    // In the row with the root taken, the singleton is still the one of other, so only the
    // remaining rows can expect none.
    if (!ogreTaken)
        QVERIFY(!Ogre::Root::getSingletonPtr());
}

void TestOgreRenderingModule::hostProgramPicksRenderSystem_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QString>("renderSystem");

    // The rows with and without the option expect the same render system: a missing display alone
    // is enough to choose the windowless one.
    QTest::newRow("headless server") << QStringList({"--headless"}) << false
                                     << QString(OgreRenderer::WindowlessRenderSystemName);
    QTest::newRow("no display") << QStringList() << false << QString(OgreRenderer::WindowlessRenderSystemName);
    QTest::newRow("display") << QStringList() << true << QString("OpenGL Rendering Subsystem");
}

void TestOgreRenderingModule::hostProgramPicksRenderSystem()
{
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(QString, renderSystem);

    QTemporaryDir userData;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed even in the display row, which then gets only the name of its own Xvfb. A display of
    // the desktop running the tests thus cannot affect the choice.
    env.remove("DISPLAY");
    env.remove("DARIZI_PLUGIN_DIR");
    env.remove("DARIZI_INSTALL_DIR");
    env.insert("DARIZI_USER_DATA_DIR", userData.path());

    // A display of our own: Xvfb names the free display number it took.
    QProcess xvfb;
    if (display)
    {
        QString why;
        const QString name = RenderTest::StartXvfb(xvfb, why);
        if (name.isEmpty())
            QSKIP(qPrintable(why));
        // Must be in env before it is handed to the host process below, which takes the
        // environment as it is then.
        env.insert("DISPLAY", name);
    }

    // The host program links nothing of Ogre: run() loads the module. The
    // probe plug-in tells when the frame loop (and the signal handling) runs.
    const QString config = userData.filePath("probe.json");
    QFile cfg(config);
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("{\"plugins\": [\"" + qgetenv("FRAME_PROBE_PLUGIN") + "\"]}");
    // Closing flushes the text to disk before the host, a separate process, reads it.
    cfg.close();
    QProcess host;
    host.setProcessEnvironment(env);
    // Both output streams arrive as one text, so log lines can be searched without knowing which
    // stream carried them.
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/Darizi",
               args + QStringList({"--loglevel", "debug", "--config", config}));
    QVERIFY2(host.waitForStarted(), qPrintable(host.errorString()));

    QString output;
    const QString chosen = "Debug: OgreRenderer: render system \"" + renderSystem + "\".";
    // The rendering module comes ahead of every plug-in module.
    const QString running = "[FrameProbe] frame loop runs; modules: ";
    QElapsedTimer timer;
    timer.start();
    // Ends when the frame loop reports itself, when the host exits early or after 30 s. The short
    // wait inside keeps all three conditions checked. Whichever ends it, the checks come later, so
    // that both processes are stopped first.
    while (!output.contains(running) && host.state() == QProcess::Running && timer.elapsed() < 30000)
    {
        host.waitForReadyRead(200);
        output += QString::fromLocal8Bit(host.readAll());
    }
    // On Unix this sends SIGTERM. Sent before the frame loop runs, it could end the process before
    // its signal handling is in place, and there would be no orderly exit to check.
    host.terminate();
    const bool finished = host.waitForFinished(30000);
    if (!finished)
        host.kill();
    // Picks up what was written during the shutdown, where the destructor lines searched for at
    // the end appear.
    output += QString::fromLocal8Bit(host.readAll());
    if (display)
    {
        // Stopped only after the host, which is a client of this display and would lose its
        // connection.
        xvfb.terminate();
        if (!xvfb.waitForFinished(10000))
            xvfb.kill();
    }

    QVERIFY2(output.contains(running), qPrintable(output));
    // The marker holds brackets, which a pattern would read as a character class, hence the
    // escape. The multiline option lets $ match at the end of that line, so the capture is just
    // the module list: "A, B, FrameProbe" splits into three names.
    const QRegularExpression modulesLine(QRegularExpression::escape(running) + "(.*)$",
                                         QRegularExpression::MultilineOption);
    const QStringList modules = modulesLine.match(output).captured(1).trimmed().split(", ");
    QVERIFY2(modules.contains("OgreRenderingModule") && modules.last() == "FrameProbe"
                 && modules.indexOf("OgreRenderingModule") < modules.indexOf("FrameProbe"),
             qPrintable(output));
    QVERIFY2(output.contains(chosen), qPrintable(output));
    QVERIFY(finished);
    // An orderly end by SIGTERM counts as success: the host must leave by itself with code 0, not
    // be ended by the signal.
    QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, qPrintable(output));
    QVERIFY2(!output.contains("Error: "), qPrintable(output));
    if (!display)
    {
        // The render system went down with the module.
        const int dtor = output.indexOf("Debug: Ogre: HeadlessRenderSystem dtor");
        QVERIFY2(dtor > 0, qPrintable(output));
        // The search starts at the destructor's line, so a shutdown logged earlier does not count;
        // a missing one gives -1 and fails.
        QVERIFY(output.indexOf("Debug: Ogre: HeadlessRenderSystem::shutdown", dtor) > dtor);
    }
}

QTEST_GUILESS_MAIN(TestOgreRenderingModule)
#include "TestOgreRenderingModule.moc"
