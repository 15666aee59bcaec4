// The windowless render-system plug-in inside a real Ogre root, no display.
#include <OgreDefaultHardwareBufferManager.h>
#include <OgreException.h>
#include <OgreHardwareBufferManager.h>
#include <OgreLogManager.h>
#include <OgreManualObject.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreMaterialManager.h>
#include <OgreRenderSystem.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreTextureManager.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{
    // Loads the windowless plug-in into a real Ogre root and checks what it logs, what it refuses
    // and what it leaves alone. Each test function builds an Engine, which sets up the log first,
    // then the root, then picks the render system by the name below. The plug-in's log lines land
    // in the recorder, and the tests compare them to prove the order of construction and teardown.
    // Refusals are checked through the exception that reaches the caller. The engine's managers
    // are singletons, so one Engine must be gone before the next is built.
    const char* const renderSystemName = "Headless Rendering Subsystem";

    /// Keeps the lines the windowless plug-in writes, in order.
    struct LineRecorder : Ogre::LogListener
    {
        QStringList lines;
        void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel, bool, const Ogre::String&,
                           bool&) override
        {
            const QString line = QString::fromStdString(message);
            // The prefix keeps the plug-in's own lines, such as "HeadlessPlugin::install", and
            // drops the engine's chatter, so whole lists can be compared exactly.
            if (line.startsWith("Headless"))
                lines << line;
        }
    };

    /// An Ogre root that reads its plug-ins from a plugins.cfg naming only
    /// "RenderSystem_Windowless", with the log in a folder of its own.
    struct Engine
    {
        // Members are destroyed in reverse order: the root goes first, then the log manager, the
        // recorder and last the folder that holds the log file.
        QTemporaryDir dir;
        LineRecorder recorder;
        std::unique_ptr<Ogre::LogManager> logManager;
        std::unique_ptr<Ogre::Root> root;
        Ogre::RenderSystem* renderSystem = nullptr;

        Engine()
        {
            // Made before the root, which uses an existing log manager instead of creating its
            // own. That way the listener already hears the lines written while the plug-in loads.
            logManager.reset(new Ogre::LogManager());
            Ogre::Log* log = logManager->createLog(dir.filePath("ogre.log").toStdString(), true, false, false);
            // The texture manager logs its constructor line as LML_TRIVIAL; at normal detail the
            // log would drop it before any listener saw it.
            log->setLogDetail(Ogre::LL_BOREME);
            log->addListener(&recorder);
            const QString cfg = dir.filePath("plugins.cfg");
            QFile f(cfg);
            f.open(QIODevice::WriteOnly);
            f.write("PluginFolder=" WINDOWLESS_PLUGIN_DIR "\nPlugin=RenderSystem_Windowless\n");
            // Closing flushes the text to disk; the Root constructor on the next line reads this
            // file and loads the plug-in it names.
            f.close();
            root.reset(new Ogre::Root(cfg.toStdString(), "", ""));
            // Null when the plug-in did not load or registered another name, which is why tests
            // check renderSystem before using it.
            renderSystem = root->getRenderSystemByName(renderSystemName);
            if (renderSystem)
                root->setRenderSystem(renderSystem);
        }

        // May run twice: a test calls it to look at the teardown lines, and the destructor calls
        // it again, when resetting the empty root does nothing. The recorder and log manager stay
        // alive, so the lines can still be read afterwards.
        void Shutdown()
        {
            root.reset();
            renderSystem = nullptr;
        }

        ~Engine()
        {
            Shutdown();
            logManager->getDefaultLog()->removeListener(&recorder);
        }
    };

    typedef std::function<void(Engine&)> Action;
}
// Lets a test table column hold an Action. The macro specialises a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)

class TestWindowlessRenderSystem : public QObject
{
    Q_OBJECT
private slots:
    void startsAndStopsWithLogLinesInOrder();
    // Qt Test calls this slot by its _data suffix to fill the table, then runs refusesRendering()
    // once per row.
    void refusesRendering_data();
    void refusesRendering();
    void refusalOutlivesTheEngine();
    void reinitialiseRenewsManagers();
    void materialsCompile();
    void colourElementsGetAColourType();
    void settingsAndMatricesAreLeftAlone();
};

void TestWindowlessRenderSystem::startsAndStopsWithLogLinesInOrder()
{
    QVERIFY(qgetenv("DISPLAY").isEmpty());
    Engine engine;
    QVERIFY(engine.renderSystem);
    QCOMPARE(engine.root->getRenderSystem(), engine.renderSystem);
    QVERIFY(Ogre::TextureManager::getSingletonPtr());
    QVERIFY(dynamic_cast<Ogre::DefaultHardwareBufferManager*>(Ogre::HardwareBufferManager::getSingletonPtr()));
    // The third line is only log text here: the constructor makes its managers without going
    // through reinitialise().
    QCOMPARE(engine.recorder.lines, QStringList({"HeadlessPlugin::install", "HeadlessRenderSystem ctor",
                                                 "HeadlessRenderSystem::reinitialise",
                                                 "HeadlessTextureManager ctor"}));

    // Drops the startup lines, so the next comparison sees the teardown alone.
    engine.recorder.lines.clear();
    engine.Shutdown();
    QCOMPARE(engine.recorder.lines, QStringList({"HeadlessRenderSystem dtor", "HeadlessRenderSystem::shutdown"}));
    QVERIFY(!Ogre::TextureManager::getSingletonPtr());
    QVERIFY(!Ogre::HardwareBufferManager::getSingletonPtr());
}

void TestWindowlessRenderSystem::refusesRendering_data()
{
    QTest::addColumn<Action>("action");
    // Source is the function name carried by the exception, unit the end of the file name it
    // records; both show which refusal was hit, not merely that one was.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("unit");

    const QString initialise = "HeadlessRenderSystem::_initialise";
    const QString window = "HeadlessRenderSystem::_createRenderWindow";
    const QString texture = "HeadlessTextureManager::createImpl";
    const QString rsUnit = "OgreHeadlessRenderSystem.cpp";
    const QString tmUnit = "OgreHeadlessTextureManager.cpp";

    QTest::newRow("root initialise, no window")
        << Action([](Engine& e) { e.root->initialise(false); }) << initialise << rsUnit;
    // Expects the same source as the row above: _initialise() refuses before the automatic window
    // is ever asked for.
    QTest::newRow("root initialise, automatic window")
        << Action([](Engine& e) { e.root->initialise(true, "window"); }) << initialise << rsUnit;
    QTest::newRow("render window")
        << Action([](Engine& e) { e.renderSystem->_createRenderWindow("window", 64, 64, false); }) << window
        << rsUnit;
    // HeadlessRenderSystem does not override the batch call, so the base class handles it and
    // arrives at the refusing _createRenderWindow().
    QTest::newRow("batch of windows")
        << Action([](Engine& e) {
               Ogre::RenderWindowDescriptionList descriptions(2);
               descriptions[0].name = "window";
               descriptions[1].name = "second";
               Ogre::RenderWindowList created;
               e.renderSystem->_createRenderWindows(descriptions, created);
           })
        << window << rsUnit;
    QTest::newRow("texture")
        << Action([](Engine&) {
               Ogre::TextureManager::getSingleton().createManual("texture", Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D,
                                                                 16, 16, 0, Ogre::PF_R8G8B8A8);
           })
        << texture << tmUnit;
    // The render target flag changes nothing, because createImpl() throws without looking at its
    // arguments.
    QTest::newRow("render texture")
        << Action([](Engine&) {
               Ogre::TextureManager::getSingleton().createManual("texture", Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D,
                                                                 16, 16, 0, Ogre::PF_R8G8B8A8,
                                                                 Ogre::TU_RENDERTARGET);
           })
        << texture << tmUnit;
    QTest::newRow("texture from an image in memory")
        << Action([](Engine&) {
               // 4 x 4 pixels of 4 bytes make 64 bytes. The image refers to this memory without
               // copying it, so the vector is declared first and outlives the image.
               std::vector<Ogre::uchar> pixels(4 * 4 * 4, 0x7F);
               Ogre::Image image;
               image.loadDynamicImage(pixels.data(), 4, 4, 1, Ogre::PF_R8G8B8A8);
               Ogre::TextureManager::getSingleton().loadImage("texture", Ogre::RGN_DEFAULT, image);
           })
        << texture << tmUnit;
}

void TestWindowlessRenderSystem::refusesRendering()
{
    QFETCH(Action, action);
    QFETCH(QString, source);
    QFETCH(QString, unit);

    Engine engine;
    QVERIFY(engine.renderSystem);
    try
    {
        action(engine);
        QFAIL("no exception");
    }
    catch (const Ogre::RenderingAPIException& e)
    {
        // The engine's exception macro made it from ERR_RENDERINGAPI_ERROR.
        const QString full = QString::fromStdString(e.getFullDescription());
        QVERIFY2(full.startsWith("RenderingAPIException: "), qPrintable(full));
        QCOMPARE(QString::fromStdString(e.getSource()), source);
        // Only the ending is compared, since the recorded path may include directories that depend
        // on the build.
        QVERIFY2(QString::fromStdString(e.getFile()).endsWith(unit), e.getFile());
        if (source.endsWith("_initialise"))
            QCOMPARE(QString::fromStdString(e.getDescription()),
                     QString("HeadlessRenderSystem cannot be initialized. This indicates Ogre::Root::initialize() "
                             "was called and you are about to create a rendering window. This rendering plugin "
                             "is for headless operation only."));
        else if (source.endsWith("_createRenderWindow"))
            QCOMPARE(QString::fromStdString(e.getDescription()),
                     QString("HeadlessRenderSystem cannot create rendering windows. This rendering plugin is for "
                             "headless operation only."));
        else
            QCOMPARE(QString::fromStdString(e.getDescription()),
                     QString("HeadlessTextureManager cannot create resources. HeadlessRenderSystem is intended "
                             "for headless operation which does not require textures."));
    }
    // Nothing was made, and the engine goes on.
    QVERIFY(!engine.root->isInitialised());
    // "window" and "texture" are the names the rows above ask for, so a half-made object left
    // registered after the throw would be found here.
    QVERIFY(!engine.renderSystem->getRenderTarget("window"));
    QVERIFY(!Ogre::TextureManager::getSingleton().getByName("texture", Ogre::RGN_DEFAULT));
    QVERIFY(Ogre::TextureManager::getSingletonPtr());
    QVERIFY(Ogre::HardwareBufferManager::getSingletonPtr());
    // Done by hand because the root's own initialise, which would normally set up the default
    // materials, never gets that far.
    Ogre::MaterialManager::getSingleton().initialise();
    QVERIFY(Ogre::MaterialManager::getSingleton().create("after", Ogre::RGN_DEFAULT));
    engine.Shutdown();
    // On a list, endsWith() compares the whole last element, so shutdown must be the very last
    // line recorded.
    QVERIFY(engine.recorder.lines.endsWith("HeadlessRenderSystem::shutdown"));
}

void TestWindowlessRenderSystem::refusalOutlivesTheEngine()
{
    // The exception names its source file; the text must stay readable when
    // the root, and with it the plug-in library, is gone before the handler runs.
    std::string full;
    try
    {
        // Declared inside the try block, so unwinding destroys it before the handler runs.
        Engine engine;
        engine.renderSystem->_createRenderWindow("window", 64, 64, false);
    }
    catch (const Ogre::Exception& e)
    {
        full = e.getFullDescription();
    }
    // Also fails if nothing was thrown, because full is then still empty.
    QVERIFY2(QString::fromStdString(full).contains("OgreHeadlessRenderSystem.cpp"), full.c_str());
}

void TestWindowlessRenderSystem::reinitialiseRenewsManagers()
{
    Engine engine;
    QVERIFY(engine.renderSystem);
    // The second round shows that a refused restart leaves a system that can be restarted again.
    for (int i = 0; i < 2; ++i)
    {
        engine.recorder.lines.clear();
        // The engine's reinitialise() is shutdown() and then _initialise(),
        // which refuses; the managers are made anew before the refusal.
        QVERIFY_EXCEPTION_THROWN(engine.renderSystem->reinitialise(), Ogre::RenderingAPIException);
        QCOMPARE(engine.recorder.lines,
                 QStringList({"HeadlessRenderSystem::shutdown", "HeadlessRenderSystem::reinitialise",
                              "HeadlessTextureManager ctor"}));
        Ogre::TextureManager* textures = Ogre::TextureManager::getSingletonPtr();
        QVERIFY(textures);
        // The resource group manager reaches the new texture manager, not a deleted one.
        QCOMPARE(Ogre::ResourceGroupManager::getSingleton()._getResourceManager("Texture"),
                 static_cast<Ogre::ResourceManager*>(textures));
        // Three vertices of 12 bytes, 36 in all, prove the new buffer manager works. The pointer
        // is local to the round, so the buffer is released before the next restart replaces its
        // manager.
        Ogre::HardwareVertexBufferSharedPtr buffer = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
            12, 3, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        QVERIFY(buffer);
    }
}

void TestWindowlessRenderSystem::materialsCompile()
{
    Engine engine;
    QVERIFY(engine.renderSystem);
    Ogre::MaterialManager::getSingleton().initialise();
    // Compiling reads the render system's capabilities, which the engine
    // would only set in the refused _initialise().
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create("plain", Ogre::RGN_DEFAULT);
    // A new material copies the default settings, which is where technique 0 and pass 0 come from;
    // without initialise() above they would be missing.
    Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
    pass->setDiffuse(Ogre::ColourValue::Green);
    // Naming a texture asks for it, which this render system refuses; the
    // material still loads.
    QVERIFY_EXCEPTION_THROWN(pass->createTextureUnitState("image.png"), Ogre::RenderingAPIException);
    material->load();
    QVERIFY(material->isLoaded());
    QCOMPARE(pass->getDiffuse(), Ogre::ColourValue::Green);
    // The only technique being chosen as best means that compiling found it supported by the
    // reported capabilities.
    QCOMPARE(material->getBestTechnique(), material->getTechnique(0));
    material.reset();
    Ogre::MaterialManager::getSingleton().removeAll();
}

void TestWindowlessRenderSystem::colourElementsGetAColourType()
{
    Engine engine;
    QVERIFY(engine.renderSystem);
    // Creates "BaseWhite", the material named by the object below.
    Ogre::MaterialManager::getSingleton().initialise();

    // A vertex colour written by the engine must come back as that colour.
    const Ogre::ColourValue colour(1.0f, 0.5f, 0.0f, 1.0f);
    {
        Ogre::ManualObject object("coloured");
        object.begin("BaseWhite", Ogre::RenderOperation::OT_POINT_LIST);
        object.position(1, 2, 3);
        object.colour(colour);
        // Ends the pending vertex and moves the collected data into a hardware buffer; before this
        // there is no section to inspect.
        object.end();
        Ogre::VertexData* data = object.getSection(0)->getRenderOperation()->vertexData;
        const Ogre::VertexElement* element = data->vertexDeclaration->findElementBySemantic(Ogre::VES_DIFFUSE);
        QVERIFY(element);
        QCOMPARE(int(element->getType()), int(Ogre::VET_COLOUR_ABGR));
        Ogre::HardwareVertexBufferSharedPtr buffer = data->vertexBufferBinding->getBuffer(element->getSource());
        // Declared after buffer, so it unlocks while the buffer is still held.
        Ogre::HardwareBufferLockGuard lock(buffer, Ogre::HardwareBuffer::HBL_READ_ONLY);
        Ogre::uint32 packed = 0;
        // With a single vertex no stride is needed: buffer start plus element offset is enough.
        // The position takes three floats, so the colour sits at byte 12.
        memcpy(&packed, static_cast<const char*>(lock.pData) + element->getOffset(), sizeof(packed));
        // ABGR keeps red in the lowest byte, here 0xFF, and blue in the third, here 0x00. A swap
        // of the two channels would therefore change the value.
        QCOMPARE(packed, colour.getAsABGR());
    }
}

void TestWindowlessRenderSystem::settingsAndMatricesAreLeftAlone()
{
    Engine engine;
    QVERIFY(engine.renderSystem);
    engine.renderSystem->setConfigOption("Full Screen", "Yes");
    engine.renderSystem->setConfigOption("no such option", "x");
    QVERIFY(engine.renderSystem->getConfigOptions().empty());
    QCOMPARE(QString::fromStdString(engine.renderSystem->validateConfigOptions()), QString());

    // Sixteen different values, so a copied identity, a transpose or a single changed cell would
    // show in the comparison.
    const Ogre::Matrix4 given(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    Ogre::Matrix4 dest = given;
    engine.renderSystem->_convertProjectionMatrix(Ogre::Matrix4::IDENTITY, dest, true);
    QCOMPARE(dest, given);
}

// Runs the tests under QCoreApplication, which needs no display, in keeping with the DISPLAY check
// in the first test.
QTEST_GUILESS_MAIN(TestWindowlessRenderSystem)
#include "TestWindowlessRenderSystem.moc"
