// The head-mounted display output under Ogre's GL render system on the
// test's own Xvfb (Qt offscreen: the main view is read back): the stereo
// texture and its eye viewports, the warped frame, the key commands and the
// interface plane's pointer, head tracking, a display without sensor, and
// the output's life with its scene.
#include "RenderTestSupport.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_OrvaniteWater.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "EnvironmentTestSupport.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "OgreWorld.h"
#include "SceneAPI.h"
#include "TravikOculusManager.h"
#include "TravikSettings.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include "HmdKit.h"
#include "HmdSimulation.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayElement.h>
#include <Overlay/OgreOverlayManager.h>

#include <QApplication>
#include <QMenuBar>

#include <cmath>

namespace
{
    // Lives for the whole run: initTestCase starts it and borrows its framework, cleanupTestCase
    // stops it. Nothing in the tests may use Ogre or the framework outside that span.
    RenderTest::GLDisplay display;

    // Sets up the simulated kit for the manager made next. It has to run before Manager(), because
    // displayWithoutSensor expects a freshly made manager to know already whether there is a
    // sensor. rateY is in radians per second about +y; 0 keeps the head still.
    void Simulate(bool sensor, float rateY = 0)
    {
        OVR::Simulation::Setup setup;
        setup.display = true;
        setup.info = OVR::Simulation::TypicalDisplay();
        setup.sensor = sensor;
        OVR::Simulation::Turn turn;
        // One turn of an hour, far longer than a test runs, so the script does not end while
        // frames are still being drawn.
        turn.seconds = 3600;
        turn.rate.y = rateY;
        setup.script.push_back(turn);
        OVR::Simulation::Configure(setup);
    }

    // Copies a named constant out of the parameter buffer: the definition gives the index of its
    // first float, and count floats are read from there. count must not exceed what the program
    // declares for that name. The copy keeps its values when the buffer changes later.
    std::vector<float> Constant(const Ogre::GpuProgramParametersSharedPtr& params, const char* name, int count)
    {
        const Ogre::GpuConstantDefinition& def = params->getConstantDefinition(name);
        const float* p = params->getFloatPointer(def.physicalIndex);
        return std::vector<float>(p, p + count);
    }

    // Looked up anew on every call instead of being kept. The panel belongs to the renderer and is
    // shared by all tests, and building the output hides it, so a test that builds one leaves the
    // panel shown at its end.
    Ogre::OverlayElement* InterfacePanel()
    {
        return Ogre::OverlayManager::getSingleton().getOverlayElement(OgreRenderer::Renderer::InterfacePanelName);
    }

    /// The texture's pixels.
    QImage Read(const Ogre::TexturePtr& texture)
    {
        // Format_RGB32 and PF_X8R8G8B8 are the same 32-bit layout. At four bytes a pixel the
        // image's rows have no padding, so the tightly packed PixelBox can point straight into its
        // bits.
        QImage image(int(texture->getWidth()), int(texture->getHeight()), QImage::Format_RGB32);
        Ogre::PixelBox box(texture->getWidth(), texture->getHeight(), 1, Ogre::PF_X8R8G8B8, image.bits());
        texture->getBuffer()->blitToMemory(box);
        return image;
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The camera's own orientation relative to its node, not the one in the world. The head's turn
    // is thus read apart from the placeable's. Ogre marks the call deprecated, so the warning is
    // silenced for this line alone.
    Ogre::Quaternion Orientation(Ogre::Camera* camera) { return camera->getOrientation(); }
#pragma GCC diagnostic pop
}

// Tests of the output on one framework, one scene and one main camera, all set up in initTestCase.
// A test typically configures the simulated kit, makes its own manager, builds the output through
// a camera change, and then checks the manager's objects, the pixels or the recorded kit calls.
// Since the window, the panel and the active camera are shared, each test puts back what it
// changed before the next one starts.
class TestHmdGL : public QObject
{
    Q_OBJECT

    RenderTestFramework* t_ = nullptr;
    UiGraphicsView* view_ = nullptr;
    ScenePtr scene_;
    EntityPtr camera_;
    QTemporaryDir files_;
    // The settings folder of the run, so that the setting Manager() writes stays out of the user's
    // own configuration.
    QTemporaryDir config_;

    Framework* Fw() const { return t_->fw.get(); }
    // Draws one frame and returns the main view as it then stands, 640 x 400. Pixel positions in
    // the tests refer to this picture, not to the 1280 x 800 window.
    QImage Frame()
    {
        Fw()->ProcessOneFrame();
        return view_->WorldImage();
    }
    // Only makes the entity. The caller decides when SetActive() is called, since that is the
    // camera change which builds or takes down a manager's output.
    EntityPtr Camera(Scene* scene, entity_id_t id)
    {
        EntityPtr e = scene->CreateEntity(id);
        e->GetOrCreateComponent<EC_Placeable>();
        e->GetOrCreateComponent<EC_Camera>();
        return e;
    }
    // Adds a box and waits until both of its assets are in use, so that later pixel checks do not
    // race the loading. BaseWhite is Ogre's default material; once the sub-entity has another
    // name, the given material has been applied.
    void Box(Scene* scene, entity_id_t id, const float3& pos, const float3& scale, const QString& material)
    {
        EntityPtr e = scene->CreateEntity(id);
        e->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(pos, float3(), scale));
        auto mesh = e->GetOrCreateComponent<EC_Mesh>();
        mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {material}));
        mesh->meshRef.Set(AssetReference("box.mesh"));
        QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity() && mesh->OgreEntity()->getSubEntity(0)->getMaterialName() != "BaseWhite",
                                 10000);
    }
    /// A manager of the simulated display, the setting as given.
    std::unique_ptr<TravikOculusManager> Manager(bool enabled)
    {
        // Written before the manager is made: the tests that pass true never call SetEnabled() and
        // still expect the next camera change to build the output.
        Fw()->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, "oculusEnabled", enabled);
        TravikOculusManager::Timing timing;
        // An hour instead of the default second, so the availability notice does not fall due
        // during a test.
        timing.availableNoticeDelayMsecs = 3600000;
        return std::unique_ptr<TravikOculusManager>(new TravikOculusManager(Fw(), nullptr, timing));
    }
    // Sends a key press through the top-level input context, the way real keys arrive, so the
    // manager's own connection to it is tested too. A count of 1 is a first press, 2 an automatic
    // repeat.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::ShiftModifier, int count = 1)
    {
        KeyEvent e;
        e.eventType = KeyEvent::KeyPressed;
        e.keyCode = key;
        e.modifiers = modifiers;
        e.keyPressCount = count;
        Fw()->Input()->TopLevelInputContext()->TriggerKeyEvent(&e);
    }
    // The scene manager of the shared scene only; objects built in the extra scenes of later tests
    // are not found through it.
    Ogre::SceneManager* SceneManager() const
    {
        return t_->Renderer()->WorldOf(scene_.get())->OgreSceneManager();
    }

private slots:
    void initTestCase()
    {
        // Without a display the whole run is skipped, not failed. t_ is then still null, which
        // cleanupTestCase has to allow for.
        const QString why = display.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_ = display.framework.get();
        QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
        Fw()->Config()->SetConfigFolder(config_.path());
        view_ = Fw()->Ui()->GraphicsView();
        // The view keeps its own fixed size, half the window's in each direction. The stereo
        // texture and the warp's constants are computed from the window, so the two sizes must not
        // be mixed up in the checks.
        view_->setFixedSize(640, 400);
        view_->SetFixedSceneSize(QSize(640, 400));
        Fw()->Ui()->MainWindow()->resize(1280, 800);
        QCOMPARE(Fw()->Ui()->MainWindow()->size(), QSize(1280, 800));

        // The client's media of the output, as its resource group holds them.
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.createResourceGroup("HmdTest", false);
        groups.addResourceLocation(TRAVIK_MEDIA_DIR "/orvanite/programs", "FileSystem", "HmdTest");
        groups.addResourceLocation(TRAVIK_MEDIA_DIR "/orvanite/materials", "FileSystem", "HmdTest");
        groups.addResourceLocation(TRAVIK_BIN_DIR_MEDIA "/orvanite/meshes", "FileSystem", "HmdTest");
        // Initialising parses the scripts found in the group's locations, so all three have to be
        // added before this.
        groups.initialiseResourceGroup("HmdTest");

        RenderTest::MakeBox(files_.filePath("box.mesh"));
        // Black ambient and diffuse with only an emissive colour: the surface shows the same
        // colour under whatever light, so pixels can be compared with fixed values.
        const char* const material = "material %1\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n"
                                     "   emissive %2 1\n  }\n }\n}\n";
        RenderTest::WriteFile(files_.filePath("red.material"), QString(material).arg("hmdred", "1 0 0").toUtf8());
        RenderTest::WriteFile(files_.filePath("blue.material"), QString(material).arg("hmdblue", "0 0 1").toUtf8());
        // 0.8 and 0.4 of 255 are 204 and 102, the ground colour expected in
        // skyOceanAndGroundAgreeInEachEye.
        RenderTest::WriteFile(files_.filePath("ground.material"), QString(material).arg("hmdground", "0.8 0.4 0").toUtf8());
        // Made the default storage so that the bare file names used in Box() are found. The files
        // are written first.
        QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));

        // A blue wall behind a red box, seen by the main camera.
        scene_ = Fw()->Scene()->CreateScene("Hmd", true, true);
        camera_ = Camera(scene_.get(), 1);
        camera_->Component<EC_Camera>()->SetActive();
        // The wall reaches 200 m to each side at a distance of about 30 m, more than 80 degrees
        // off the axis, so it fills the view to its corners and any undrawn area stands out.
        Box(scene_.get(), 2, float3(0, 0, -30), float3(400, 400, 1), "blue.material");
        Box(scene_.get(), 3, float3(0, 0, -5), float3(1, 1, 1), "red.material");
        Frame();
        QVERIFY(Ogre::OverlayManager::getSingleton().hasOverlayElement(OgreRenderer::Renderer::InterfacePanelName));
    }

    // The kit's record of calls would otherwise run on from test to test, and
    // keysBeforeTheOutputDoNothing counts its entries.
    void init() { OVR::Simulation::ClearCalls(); }

    void cleanupTestCase()
    {
        // The fixture's own references go before the scene is removed, and the display stops last,
        // since the framework that owns everything else goes with it.
        camera_.reset();
        scene_.reset();
        if (t_)
            Fw()->Scene()->RemoveScene("Hmd");
        OVR::Simulation::ClearConfiguration();
        display.Stop();
    }

    /// The switch alone builds nothing; the next camera change builds the
    /// output on that camera, a camera change while off takes it down.
    void buildsOnTheNextCameraChange()
    {
        Simulate(true);
        auto manager = Manager(false);
        // Makes sure the current camera was announced while the setting was off. Enabling
        // afterwards must not make up for that, not even once a frame has been drawn.
        camera_->Component<EC_Camera>()->SetActive();
        manager->SetEnabled(true);
        Frame();
        QVERIFY(!SceneManager()->hasCamera(TravikOculusManager::LeftEyeName));
        QVERIFY(!manager->StereoTexture() && !manager->DistortionOverlay());

        EntityPtr other = Camera(scene_.get(), 10);
        other->Component<EC_Camera>()->SetActive();
        QVERIFY(manager->LeftEye() && manager->RightEye());
        QCOMPARE(manager->LeftEye()->getParentSceneNode(), other->Component<EC_Placeable>()->GetSceneNode());
        QVERIFY(manager->DistortionOverlay());
        Frame();

        manager->SetEnabled(false);
        camera_->Component<EC_Camera>()->SetActive();
        QVERIFY(!manager->LeftEye() && !manager->DistortionOverlay() && !manager->StereoTexture());
        QVERIFY(!SceneManager()->hasCamera(TravikOculusManager::LeftEyeName));
        // Building had hidden the panel; taking the output down has to bring it back by itself,
        // otherwise the user is left without any interface.
        QVERIFY(InterfacePanel()->isVisible());
        scene_->RemoveEntity(10);
        Frame();
    }

    void stereoTextureAndEyes()
    {
        Simulate(true);
        auto manager = Manager(true);
        // The slot is called directly because camera_ is already the active camera, and the test
        // should not depend on SetActive() reporting a change in that case.
        manager->OnActiveCameraChanged(camera_.get());
        // 1280 x 800 gives 1920 x 1200.
        Ogre::TexturePtr texture = manager->StereoTexture();
        QVERIFY(texture);
        // Each side is 1.5 times the window's: 1280 * 1.5 = 1920 and 800 * 1.5 = 1200.
        QCOMPARE(QSize(int(texture->getWidth()), int(texture->getHeight())), QSize(1920, 1200));
        QCOMPARE(texture->getName(), std::string(TravikOculusManager::TextureName));
        QVERIFY(texture->getUsage() & Ogre::TU_RENDERTARGET);
        QCOMPARE(texture->getNumMipmaps(), 0u);

        Ogre::RenderTarget* target = manager->StereoTarget();
        QCOMPARE(target->getNumViewports(), 2u);
        // Ogre redraws an auto-updated target with every frame, so the eyes' picture stays current
        // without an explicit update.
        QVERIFY(target->isAutoUpdated());
        struct Expected
        {
            // Viewport positions are fractions of the target. The right eye starts at 0.5, which
            // is pixel 960 of 1920.
            Ogre::Camera* camera;
            float left;
        } eyes[2] = {{manager->LeftEye(), 0.f}, {manager->RightEye(), 0.5f}};
        for (int i = 0; i < 2; ++i)
        {
            Ogre::Viewport* vp = target->getViewport(i);
            QCOMPARE(vp->getCamera(), eyes[i].camera);
            QCOMPARE(vp->getZOrder(), i);
            QCOMPARE(QRectF(vp->getLeft(), vp->getTop(), vp->getWidth(), vp->getHeight()), QRectF(eyes[i].left, 0, 0.5, 1));
            // Overlays must stay off in the eyes: the warp is itself an overlay that reads this
            // texture, and it would otherwise be drawn into its own source.
            QVERIFY(!vp->getOverlaysEnabled() && vp->getSkiesEnabled() && !vp->getShadowsEnabled());
            QVERIFY(vp->getClearEveryFrame());
        }
        QCOMPARE(manager->LeftEye()->getName(), std::string("OculusRiftLeftEye"));
        QCOMPARE(manager->RightEye()->getName(), std::string("OculusRightRightEye"));

        // Both eyes at the placeable's node, projections shifted apart.
        Ogre::SceneNode* node = camera_->Component<EC_Placeable>()->GetSceneNode();
        const auto projections = TravikOculusManager::MakeEyeProjections(OVR::Simulation::TypicalDisplay());
        for (Ogre::Camera* eye : {manager->LeftEye(), manager->RightEye()})
        {
            QCOMPARE(eye->getParentSceneNode(), node);
            QVERIFY(eye->isCustomProjectionMatrixEnabled());
        }
        QVERIFY(manager->LeftEye()->getProjectionMatrix() == projections.left);
        QVERIFY(manager->RightEye()->getProjectionMatrix() == projections.right);

        // The interface plane in front, the panel hidden.
        QCOMPARE(manager->UiNode()->getParentSceneNode(), node);
        QVERIFY(manager->UiNode()->getOrientation().equals(Ogre::Quaternion(Ogre::Degree(-90), Ogre::Vector3::UNIT_Y),
                                                           Ogre::Degree(0.01f)));
        QVERIFY(manager->UiEntity()->isVisible() && !manager->UiEntity()->getCastShadows());
        QCOMPARE(manager->UiEntity()->getName(), std::string("OculusRiftUiPlaneEntity"));
        QVERIFY(!InterfacePanel()->isVisible());

        // The warp's constants for the window, left eye first; a resize
        // changes them, not the texture.
        auto expected = TravikOculusManager::MakeDistortionParameters(OVR::Simulation::TypicalDisplay(), 1280, 800);
        QVERIFY(manager->DistortionOverlay()->isVisible());
        // Kept across the resize below, so the new constants must arrive in this same parameter
        // object and not in a replacement.
        const auto params = manager->OverlayParameters();
        QCOMPARE(Constant(params, "LensCenter", 4), std::vector<float>(expected.lensCenter.begin(), expected.lensCenter.end()));
        QCOMPARE(Constant(params, "ScaleIn", 4), std::vector<float>(expected.scaleIn.begin(), expected.scaleIn.end()));
        QCOMPARE(Constant(params, "HmdWarpParam", 4),
                 std::vector<float>(expected.hmdWarpParam.begin(), expected.hmdWarpParam.end()));
        // One pixel wider is enough to change the scale. The resize may reach the manager through
        // the event loop, hence the comparison that retries.
        Fw()->Ui()->MainWindow()->resize(1281, 800);
        expected = TravikOculusManager::MakeDistortionParameters(OVR::Simulation::TypicalDisplay(), 1281, 800);
        QTRY_COMPARE(Constant(params, "Scale", 4), std::vector<float>(expected.scale.begin(), expected.scale.end()));
        QCOMPARE(QSize(int(texture->getWidth()), int(texture->getHeight())), QSize(1920, 1200));
        // Later tests count on 1280 x 800, for example when pointer() divides by those numbers.
        Fw()->Ui()->MainWindow()->resize(1280, 800);

        // Gone with the manager.
        manager.reset();
        // Cameras, overlays and textures are registered with Ogre by name. The next test's manager
        // uses the same names, so a leftover would collide with it.
        QVERIFY(!SceneManager()->hasCamera(TravikOculusManager::LeftEyeName));
        QVERIFY(!Ogre::OverlayManager::getSingleton().getByName(TravikOculusManager::OverlayName));
        QVERIFY(!Ogre::TextureManager::getSingleton().resourceExists(TravikOculusManager::TextureName,
                                                                      Ogre::RGN_DEFAULT));
        InterfacePanel()->show();
    }

    void warpedFrame()
    {
        Simulate(true);
        auto manager = Manager(true);
        manager->OnActiveCameraChanged(camera_.get());
        const QImage warped = Frame();
        // Read after Frame(), so the texture holds the picture from which the warped frame was
        // made.
        const QImage stereo = Read(manager->StereoTexture());
        // The stereo picture: the wall to its corners, the box in each half.
        QVERIFY2(RenderTest::IsColour(stereo.pixel(4, 4), 0, 0, 255), qPrintable(QString::number(stereo.pixel(4, 4), 16)));
        // This point lies in the right half and the one before in the left, so together they show
        // that both eyes were drawn.
        QVERIFY(RenderTest::IsColour(stereo.pixel(1915, 1195), 0, 0, 255));
        // The main view covered by the warp: no scene drawn under it.
        QCOMPARE(t_->Renderer()->MainViewport()->getVisibilityMask(), 0u);
        // Warped: black beyond the lenses at the edges, the scene inside.
        for (QPoint p : {QPoint(2, 2), QPoint(637, 2), QPoint(2, 397), QPoint(637, 397)})
            QVERIFY2(RenderTest::IsColour(warped.pixel(p), 0, 0, 0), qPrintable(QString::number(warped.pixel(p), 16)));
        // The middle of the left half of the view, as (480, 200) is of the right. Box or wall may
        // appear there, depending on the eye's shift; either proves that the scene comes through
        // the warp.
        QVERIFY(RenderTest::IsColour(warped.pixel(160, 200), 255, 0, 0) ||
                RenderTest::IsColour(warped.pixel(160, 200), 0, 0, 255));
        QVERIFY(RenderTest::IsColour(warped.pixel(480, 200), 255, 0, 0) ||
                RenderTest::IsColour(warped.pixel(480, 200), 0, 0, 255));

        // Shift+O: the plain view comes back, the wall to the corners.
        Key(Qt::Key_O);
        QVERIFY(!manager->DistortionOverlay()->isVisible());
        const QImage plain = Frame();
        QVERIFY(RenderTest::IsColour(plain.pixel(2, 2), 0, 0, 255));
        // The mask saved when the view was covered has to be restored with the overlay's hiding,
        // or the plain view would stay empty.
        QVERIFY(t_->Renderer()->MainViewport()->getVisibilityMask() != 0u);
        Key(Qt::Key_O);
        QVERIFY(manager->DistortionOverlay()->isVisible());
        QVERIFY(RenderTest::IsColour(Frame().pixel(2, 2), 0, 0, 0));
        manager.reset();
        InterfacePanel()->show();
    }

    void keysBeforeTheOutputDoNothing()
    {
        Simulate(true);
        auto manager = Manager(true);
        InterfacePanel()->show();
        for (int key : {Qt::Key_U, Qt::Key_O, Qt::Key_C})
            Key(key);
        QVERIFY(InterfacePanel()->isVisible());
        // init() cleared the record, so it covers making the manager as well as the three keys:
        // neither may reset the sensor.
        const auto calls = OVR::Simulation::Calls();
        QVERIFY(std::find(calls.begin(), calls.end(), "SensorFusion::Reset") == calls.end());

        // Built: a repeat, another modifier or a release are no command.
        manager->OnActiveCameraChanged(camera_.get());
        Key(Qt::Key_O, Qt::ShiftModifier, 2);
        Key(Qt::Key_O, Qt::ShiftModifier | Qt::ControlModifier);
        Key(Qt::Key_O, Qt::NoModifier);
        KeyEvent release;
        release.eventType = KeyEvent::KeyReleased;
        release.keyCode = Qt::Key_O;
        release.modifiers = Qt::ShiftModifier;
        // Handed straight to the slot, since Key() only produces presses.
        manager->OnKeyPress(&release);
        QVERIFY(manager->DistortionOverlay()->isVisible());
        Key(Qt::Key_C);
        const auto after = OVR::Simulation::Calls();
        // std::count returns a signed long here, and QCOMPARE wants both sides of one type, hence
        // 1L.
        QCOMPARE(std::count(after.begin(), after.end(), "SensorFusion::Reset"), 1L);
        manager.reset();
        InterfacePanel()->show();
    }

    // The key steps through panel, plane, nothing and back to the panel. Each row gives what is
    // visible before and after one press.
    void interfaceToggle_data()
    {
        QTest::addColumn<bool>("panelBefore");
        QTest::addColumn<bool>("planeBefore");
        QTest::addColumn<bool>("panelAfter");
        QTest::addColumn<bool>("planeAfter");
        QTest::newRow("panel -> plane") << true << false << false << true;
        QTest::newRow("plane -> none") << false << true << false << false;
        QTest::newRow("none -> panel") << false << false << true << false;
        // With both visible the panel decides: it is hidden and the plane shown, as in the first
        // row.
        QTest::newRow("both -> plane") << true << true << false << true;
    }

    void interfaceToggle()
    {
        QFETCH(bool, panelBefore);
        QFETCH(bool, planeBefore);
        QFETCH(bool, panelAfter);
        QFETCH(bool, planeAfter);
        Simulate(true);
        auto manager = Manager(true);
        manager->OnActiveCameraChanged(camera_.get());
        // Building leaves the panel hidden and the plane visible, so the row's starting state is
        // set only after it.
        if (panelBefore)
            InterfacePanel()->show();
        else
            InterfacePanel()->hide();
        manager->UiEntity()->setVisible(planeBefore);
        Key(Qt::Key_U);
        QCOMPARE(InterfacePanel()->isVisible(), panelAfter);
        QCOMPARE(manager->UiEntity()->isVisible(), planeAfter);
        manager.reset();
        InterfacePanel()->show();
    }

    void pointer_data()
    {
        QTest::addColumn<bool>("cursor");
        QTest::addColumn<bool>("menuBar");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("cursor, no menu bar") << true << false << QPoint(320, 200);
        QTest::newRow("cursor, menu bar") << true << true << QPoint(640, 300);
        QTest::newRow("cursor hidden") << false << false << QPoint(320, 200);
    }

    void pointer()
    {
        QFETCH(bool, cursor);
        QFETCH(bool, menuBar);
        QFETCH(QPoint, at);
        Simulate(true);
        auto manager = Manager(true);
        manager->OnActiveCameraChanged(camera_.get());
        UiMainWindow* window = Fw()->Ui()->MainWindow();
        window->menuBar()->setVisible(menuBar);
        Fw()->Input()->SetMouseCursorVisible(cursor);
        MouseEvent e;
        e.eventType = MouseEvent::MouseMove;
        e.x = at.x();
        e.y = at.y();
        Fw()->Input()->TopLevelInputContext()->TriggerMouseEvent(&e);
        const int m = menuBar ? window->menuBar()->height() : 0;
        // A bar without height would make the menu bar row test the same as the others.
        QVERIFY(!menuBar || m > 0);
        // The position is a fraction of the window below the menu bar: (320, 200) gives 0.25 and
        // 0.25. With a bar of 20 pixels, (640, 300) would give 0.5 and 300 / 780 = 0.385; the
        // height comes off the divisor, not off y. A hidden cursor gives -1, outside the 0 to 1 of
        // the plane.
        const std::vector<float> expected =
            cursor ? std::vector<float>{at.x() / 1280.f, at.y() / float(800 - m)} : std::vector<float>{-1, -1};
        QCOMPARE(Constant(manager->UiParameters(), "MousePosition", 2), expected);
        Fw()->Input()->SetMouseCursorVisible(true);
        window->menuBar()->setVisible(false);
        manager.reset();
        InterfacePanel()->show();
    }

    void headTracking()
    {
        // Turning about +y at 0.5 rad/s (a whole turn takes 12 s).
        Simulate(true, 0.5f);
        auto manager = Manager(true);
        manager->OnActiveCameraChanged(camera_.get());
        // Progress is measured in sensor samples, 1000 to a simulated second, so the length of the
        // turn does not depend on how fast frames are drawn.
        const long long start = OVR::Simulation::SensorSamples();
        int frames = 0;
        Ogre::Quaternion last;
        // Two seconds of the sensor's samples, frame after frame.
        while (OVR::Simulation::SensorSamples() < start + 2000)
        {
            Frame();
            ++frames;
            // Both eyes must carry the same reading, or the two pictures would diverge. The order
            // of components matters as well: after a turn of 1 rad the kit holds about (0, 0.48,
            // 0, 0.88), and copied unchanged into Ogre's order it would put 0.48 into x.
            const Ogre::Quaternion l = Orientation(manager->LeftEye()), r = Orientation(manager->RightEye());
            QVERIFY(l == r);
            QVERIFY2(std::fabs(l.Norm() - 1) < 1e-5f, qPrintable(QString::number(l.Norm(), 'g', 9)));
            // The kit's (x, y, z, w) as Ogre's (w, x, y, z): about y only.
            QVERIFY(std::fabs(l.x) < 1e-5f && std::fabs(l.z) < 1e-5f);
            last = l;
        }
        QVERIFY(frames > 1);
        // A quaternion's y is the sine of half the angle. Two seconds at 0.5 rad/s make 1 rad, so
        // about 0.48; the limit of 0.05 is passed after only 0.1 rad.
        QVERIFY(std::fabs(last.y) > 0.05f);
        QCOMPARE(OVR::Simulation::UnlockedOrientationReads(), 0);
        // Shift+C: from identity again.
        Key(Qt::Key_C);
        // The eyes take the reset orientation with the next frame. The simulated head keeps
        // turning meanwhile, so the check asks for a smaller turn than before and not for
        // identity.
        Frame();
        QVERIFY(std::fabs(Orientation(manager->LeftEye()).y) < std::fabs(last.y));
        manager.reset();
        InterfacePanel()->show();
    }

    void displayWithoutSensor()
    {
        Simulate(false);
        auto manager = Manager(true);
        QVERIFY(!manager->HasSensorFusion());
        manager->OnActiveCameraChanged(camera_.get());
        QVERIFY(manager->LeftEye() && manager->DistortionOverlay());
        for (int i = 0; i < 3; ++i)
            Frame();
        // A display alone is enough to build the output. With no sensor to read, the frames must
        // leave the eyes unturned and still draw them.
        QVERIFY(Orientation(manager->LeftEye()) == Ogre::Quaternion::IDENTITY);
        QVERIFY(RenderTest::IsColour(Read(manager->StereoTexture()).pixel(4, 4), 0, 0, 255));
        manager.reset();
        InterfacePanel()->show();
    }

    void skyOceanAndGroundAgreeInEachEye()
    {
        // A clear noon sky over the ocean and a stretch of orange ground 1 m
        // high reaching 30 m ahead; the head 20 m above the sea, looking 10
        // degrees down. Each eye draws sky and ocean with its own camera:
        // above the eye's horizon the sky, then the ocean down to the
        // ground's far edge, then the ground.
        QVERIFY(Fw()->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteEnvironmentPlugin.so"));
        // Without a sensor the eyes add no turn of their own, so the pitch comes from the head's
        // placeable alone.
        Simulate(false);
        auto manager = Manager(true);
        ScenePtr sea = Fw()->Scene()->CreateScene("HmdSea", true, true);
        // Height 1 around y = 0.5 puts the top at 1 m; length 200 around z = 70 runs from 170
        // behind the head to -30 ahead of it.
        Box(sea.get(), 2, float3(0, 0.5f, 70), float3(400, 1, 200), "ground.material");
        EntityPtr environment = sea->CreateEntity(3);
        auto sky = environment->GetOrCreateComponent<EC_OrvaniteSky>();
        EnvironmentFixture::StillNoon(sky.get(), 1);
        auto water = environment->GetOrCreateComponent<EC_OrvaniteWater>();
        water->beaufortScale.Set(2);
        EntityPtr head = Camera(sea.get(), 1);
        head->Component<EC_Placeable>()->transform.Set(Transform(float3(0, 20, 0), float3(-10, 0, 0), float3(1, 1, 1)));
        head->Component<EC_Camera>()->SetActive();
        QVERIFY(manager->LeftEye() && sky->Atmosphere() && water->State().ocean);
        for (int i = 0; i < 3; ++i)
            Frame();
        const QImage stereo = Read(manager->StereoTexture());
        // For looking at the picture by hand: set HMD_DUMP to an existing directory. The checks do
        // not use the file.
        if (qEnvironmentVariableIsSet("HMD_DUMP"))
            stereo.save(qEnvironmentVariable("HMD_DUMP") + "/hmd-sea.png");
        const int width = stereo.width() / 2, height = stereo.height();
        int eyeIndex = 0;
        for (Ogre::Camera* eye : {manager->LeftEye(), manager->RightEye()})
        {
            const Ogre::Matrix4 m = eye->getProjectionMatrix() * eye->getViewMatrix();
            // Projects a world point to a pixel of the stereo picture: divide by w, map -1..1 to
            // the eye's half, and turn y over because image rows run downwards. The centre of
            // projection space lands at x = 480 for the left eye and 1440 for the right, at y =
            // 600.
            auto at = [&](const Ogre::Vector3& p) {
                const Ogre::Vector4 c = m * Ogre::Vector4(p.x, p.y, p.z, 1);
                return QPointF((c.x / c.w + 1) * 0.5 * width + eyeIndex * width, (1 - c.y / c.w) * 0.5 * height);
            };
            // A point at eye height 100 km ahead stands for the horizon. The ground's top front
            // edge is 19 m lower at 30 m, about 32 degrees down.
            const QPointF horizon = at(Ogre::Vector3(0, 20, -1e5f)), edge = at(Ogre::Vector3(0, 1, -30));
            // The samples below are taken a few rows from these two lines, so there must be room
            // above the horizon and a wide strip of sea between them.
            QVERIFY2(edge.y() > horizon.y() + 100 && horizon.y() > 20,
                     qPrintable(QString("horizon %1, edge %2").arg(horizon.y()).arg(edge.y())));
            const int x = int(horizon.x());
            const QString where = QString("eye %1, column %2, horizon %3, ground edge %4: ")
                                      .arg(eyeIndex).arg(x).arg(horizon.y()).arg(edge.y());
            // Eight rows off the line, clear of the blend at the horizon. The ocean sample is 20 /
            // tan(15 degrees), about 75 m ahead, beyond the ground's edge and so on open sea.
            const QColor skyColour = stereo.pixelColor(x, int(horizon.y()) - 8);
            // Where the sea is seen 15 degrees down: water more than mirror.
            const QColor oceanColour = stereo.pixelColor(x, int(at(Ogre::Vector3(0, 0, -20 / std::tan(15 * M_PI / 180))).y()));
            const QColor groundColour = stereo.pixelColor(x, int(edge.y()) + 8);
            // Sky and sea meet in the brightest row of the column (the haze of
            // the sky's horizon and the sea mirroring it at a glance): at
            // the eye's horizon.
            int brightest = 0, brightness = -1;
            // Stops 20 rows above the edge to keep the ground out of the search. On equal
            // brightness the upper row wins.
            for (int y = 0; y < int(edge.y()) - 20; ++y)
            {
                const QRgb c = stereo.pixel(x, y);
                if (qRed(c) + qGreen(c) + qBlue(c) > brightness)
                    brightness = qRed(c) + qGreen(c) + qBlue(c), brightest = y;
            }
            QVERIFY2(std::abs(brightest - horizon.y()) <= 8, qPrintable(where + "the brightest row " + QString::number(brightest)));
            QVERIFY2(skyColour.blue() > skyColour.red() && skyColour.lightness() > 120,
                     qPrintable(where + "sky " + skyColour.name()));
            QVERIFY2(RenderTest::IsColour(groundColour.rgb(), 204, 102, 0), qPrintable(where + "ground " + groundColour.name()));
            // Rules out that ground is seen where the sea belongs, and asks for the water to be
            // more than 20 steps of lightness darker than the sky.
            QVERIFY2(!RenderTest::IsColour(oceanColour.rgb(), 204, 102, 0) && oceanColour.lightness() + 20 < skyColour.lightness(),
                     qPrintable(where + "ocean " + oceanColour.name() + " under the sky's " + skyColour.name()));
            ++eyeIndex;
        }
        // The output goes first, then every reference into the scene, component before entity
        // before scene, so that nothing here still holds it when it is removed.
        manager.reset();
        sky.reset();
        water.reset();
        environment.reset();
        head.reset();
        sea.reset();
        QVERIFY(Fw()->Scene()->RemoveScene("HmdSea"));
        // The active camera went with the removed scene, so the shared one takes over again for
        // the next test.
        camera_->Component<EC_Camera>()->SetActive();
        InterfacePanel()->show();
    }

    void sceneRemovedThenNewCamera()
    {
        Simulate(true);
        auto manager = Manager(true);
        ScenePtr other = Fw()->Scene()->CreateScene("HmdOther", true, true);
        EntityPtr camera = Camera(other.get(), 1);
        camera->Component<EC_Camera>()->SetActive();
        QVERIFY(manager->LeftEye());
        Frame();
        camera.reset();
        other.reset();
        // The scene goes while the manager lives and its output is built in it. The eyes and the
        // plane belong to that scene's manager, so the pointers must be dropped by then and not at
        // the next camera change.
        QVERIFY(Fw()->Scene()->RemoveScene("HmdOther"));
        QVERIFY(!manager->LeftEye() && !manager->UiNode() && !manager->StereoTexture() && !manager->DistortionOverlay());
        QVERIFY(InterfacePanel()->isVisible());
        // A new camera in the remaining scene: built there, drawn.
        camera_->Component<EC_Camera>()->SetActive();
        QVERIFY(manager->LeftEye());
        // The output has to move to the scene of the new camera; one still tied to the removed
        // scene's manager would point at destroyed objects.
        QCOMPARE(manager->LeftEye()->getSceneManager(), SceneManager());
        Frame();
        manager.reset();
        InterfacePanel()->show();
    }
};

int main(int argc, char** argv)
{
    // The display first: Qt stays offscreen, Ogre's GL render system uses it.
    QApplication app(argc, argv);
    // Declared after the application and so destroyed before it, which lets the fixture's members
    // go while Qt is still up.
    TestHmdGL test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hmd_gl.moc"
