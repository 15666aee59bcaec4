// The multi-screen output drawing: Ogre's GL render system on the test's own
// Xvfb (Qt offscreen: the main view is read back), a real host renderer and
// a main camera in a ring of differently coloured cubes. Connecting with the
// feature on shows the menu entry and builds the settings window; a camera
// change builds the views, each showing the cube it faces in its slot of the
// main view while the main camera draws nothing; removing the scene tears
// them down; "views" outside 2-4 builds none.
#include "RenderTestSupport.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_OrvaniteWater.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "EnvironmentTestSupport.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "TravikCaveAdvancedWidget.h"
#include "TravikCaveManager.h"
#include "TravikMenu.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderSystem.h>
#include <OgreSceneNode.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayElement.h>
#include <Overlay/OgreOverlayManager.h>

#include <QAction>
#include <QImage>
#include <QMenu>

#include <cmath>

namespace
{
    // Copies the texture from the graphics card into a picture. PF_A8R8G8B8 and Format_ARGB32 lay
    // out a pixel alike, and 32-bit rows have no padding, so Ogre can write straight into the
    // image's own memory.
    QImage TextureImage(const Ogre::TexturePtr& texture)
    {
        QImage image(int(texture->getWidth()), int(texture->getHeight()), QImage::Format_ARGB32);
        Ogre::PixelBox box(texture->getWidth(), texture->getHeight(), 1, Ogre::PF_A8R8G8B8, image.bits());
        texture->getBuffer()->blitToMemory(box);
        return image;
    }
    QString Hex(QRgb c)
    {
        // The mask drops the alpha byte. Leading zeros are not printed: pure green shows as ff00
        // and pure blue as ff.
        return QString::number(c & 0xffffff, 16);
    }
    /// Mean difference of the colour channels (0 to 255) between two columns
    /// of pictures over rows top to bottom.
    double ColumnDifference(const QImage& a, int ax, const QImage& b, int bx, int top, int bottom)
    {
        double sum = 0;
        for (int y = top; y <= bottom; ++y)
        {
            const QRgb p = a.pixel(ax, y), q = b.pixel(bx, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
        // Three channels in each row, both end rows counted: rows 0 to 29 divide the sum by 90.
        return sum / (3.0 * (bottom - top + 1));
    }
    /// The row of a view's picture where the horizon straight ahead of its
    /// screen lies (far away at the eye's height).
    double HorizonRow(Ogre::Camera* camera, int height)
    {
        // Takes world coordinates to clip space. Its w row grows with the distance in front of the
        // screen, so the x and z entries of that row point into the screen; y is set to 0 to keep
        // the direction level.
        const Ogre::Matrix4 m = camera->getProjectionMatrix() * camera->getViewMatrix();
        // Into the view's screen: along its picture's w row, level.
        Ogre::Vector3 ahead(m[3][0], 0, m[3][2]);
        ahead.normalise();
        const Ogre::Vector3 eye = camera->getDerivedPosition();
        // A point 100000 units ahead at the eye's own height stands in for the horizon; at that
        // distance the eye's position hardly matters.
        const Ogre::Vector4 clip = m * Ogre::Vector4(eye.x + ahead.x * 1e5f, eye.y, eye.z + ahead.z * 1e5f, 1);
        // Clip y over w runs from 1 at the top to -1 at the bottom, while rows count downwards: in
        // a picture 100 rows high, 0 gives row 50 and 0.3 gives row 35.
        return (1.0 - clip.y / clip.w) * 0.5 * height;
    }
}

// Qt Test runs the private slots in the order they are declared, and these depend on it: the
// manager, the active scene and the stored settings carry over from one test to the next. A test
// that changes them has to leave what the following ones expect, and moving one changes the start
// of those after it.
class TestRenderingCaveGL : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay display_;
    // Borrowed from display_, which owns the framework; null until initTestCase has started the
    // display.
    RenderTestFramework* t_ = nullptr;
    UiGraphicsView* view_ = nullptr;
    // Declared before manager_, which is given a plain pointer to it, so the menu outlives the
    // manager in destruction too.
    std::unique_ptr<TravikMenu> menu_;
    std::unique_ptr<TravikCaveManager> manager_;
    // The scene the current test works in. It shares ownership, so it is released or pointed
    // elsewhere before that scene is removed.
    ScenePtr scene_;
    QTemporaryDir files_;

    Framework* Fw() const { return t_->fw.get(); }
    void WriteCave(const QString& key, const QVariant& value, const QString& section = "main")
    {
        Fw()->Config()->Write("travikcave", section, key, value);
    }
    /// A scene with a camera at the origin and a cube four units away in
    /// the direction of each view of three (60 degrees each): red on the
    /// left, green ahead, blue on the right, and yellow behind.
    boost::shared_ptr<EC_Camera> MakeScene(const QString& name)
    {
        scene_ = Fw()->Scene()->CreateScene(name, true, true);
        EntityPtr camera = scene_->CreateEntity(1);
        camera->GetOrCreateComponent<EC_Placeable>();
        auto component = camera->GetOrCreateComponent<EC_Camera>();
        // Yaw 0 looks along -z and positive yaw turns right. With x = 4 sin a and z = -4 cos a,
        // red at -60 degrees stands at about (-3.46, 0, -2), green at (0, 0, -4), blue at (3.46,
        // 0, -2) and yellow at (0, 0, 4).
        const struct { float yaw; const char* material; } cubes[] = {
            {-60, "red.material"}, {0, "green.material"}, {60, "blue.material"}, {180, "yellow.material"}};
        // The camera has id 1, so the cubes get 2 to 5.
        entity_id_t id = 2;
        for (const auto& c : cubes)
        {
            const float a = c.yaw * float(M_PI) / 180.f;
            EntityPtr e = scene_->CreateEntity(id++);
            e->GetOrCreateComponent<EC_Placeable>()->transform.Set(
                Transform(float3(4 * std::sin(a), 0, -4 * std::cos(a)), float3(), float3(1.5f, 1.5f, 1.5f)));
            auto mesh = e->GetOrCreateComponent<EC_Mesh>();
            // The spy is in place before the material is set, so the signal counts even if it
            // comes during the call.
            QSignalSpy changed(mesh.get(), &EC_Mesh::MaterialChanged);
            mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {c.material}));
            mesh->meshRef.Set(AssetReference("box.mesh"));
            // On failure QTRY_VERIFY leaves its function with a plain return, which does not
            // compile in a function that returns a value; hence the void lambda. A timeout marks
            // the test as failed, but only the lambda is left and MakeScene carries on.
            [&]() { QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity() && changed.size() == 1, 10000); }();
        }
        return component;
    }
    // Runs one whole framework frame, then reads the main view back with whatever overlays are
    // showing.
    QImage Frame()
    {
        Fw()->ProcessOneFrame();
        return view_->WorldImage();
    }
    // Only writes the settings: square views of 100 pixels and a desktop as wide as all of them,
    // 300 for three and 400 for four. The tests follow it with a new manager or Reconnect before
    // they expect views built from it.
    void Configure(int views)
    {
        WriteCave("enabled", true);
        WriteCave("views", views);
        WriteCave("viewport size", QSize(100, 100));
        WriteCave("desktop size", QSize(100 * views, 100));
        WriteCave("horizontal fov", 60.0);
    }
    // Goes through a disconnection first, so that the manager sees a new connection and not a
    // repeated one.
    void Reconnect()
    {
        manager_->OnConnectionStateChanged(false);
        manager_->OnConnectionStateChanged(true);
    }

private slots:
    void initTestCase()
    {
        const QString why = display_.Start();
        // A skip here skips all the tests, but Qt still calls cleanupTestCase, which then finds t_
        // null.
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_ = display_.framework.get();
        QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
        view_ = Fw()->Ui()->GraphicsView();
        // Three slots of 100 by 100 pixels side by side, so the middle of slot i is at x = 50 +
        // 100 * i, y = 50. The pixel positions in the tests rest on this size.
        view_->setFixedSize(300, 100);
        view_->SetFixedSceneSize(QSize(300, 100));
        RenderTest::MakeBox(files_.filePath("box.mesh"));
        // Ambient and diffuse are black and only the emissive colour is set, so a cube shows its
        // exact colour without any lamp in the scene.
        const char* const material = "material %1\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n"
                                     "   emissive %2 1\n  }\n }\n}\n";
        const QStringList colours = {"red", "1 0 0", "green", "0 1 0", "blue", "0 0 1", "yellow", "1 1 0"};
        // The list holds pairs of a name and its colour, so i steps by two; "red" gives
        // red.material with emissive 1 0 0.
        for (int i = 0; i < colours.size(); i += 2)
            RenderTest::WriteFile(files_.filePath(colours[i] + ".material"),
                                  QString(material).arg(colours[i], colours[i + 1]).toUtf8());
        // As the default storage it resolves bare names such as "box.mesh" and "red.material" in
        // MakeScene.
        QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
        Configure(3);
        menu_.reset(new TravikMenu(Fw()));
        manager_.reset(new TravikCaveManager(Fw(), menu_.get()));
        QVERIFY(manager_->SettingsAction());
    }

    void cleanupTestCase()
    {
        // The manager goes before the menu it points to, and the test's hold on the scene before
        // the scenes are removed. The display stops last, as it owns the framework used until
        // then.
        manager_.reset();
        menu_.reset();
        scene_.reset();
        // t_ is null if initTestCase skipped. "Cave" and "CaveSea" are removed by their own tests
        // as well; they are listed for the case that such a test stopped early.
        if (t_)
            for (const char* name : {"Cave", "Cave2", "Cave3", "CaveSea"})
                Fw()->Scene()->RemoveScene(name);
        t_ = nullptr;
        display_.Stop();
    }

    void connectingBuildsTheWindowAndCameraChangeTheViews()
    {
        QVERIFY(!manager_->SettingsAction()->isVisible());
        auto camera = MakeScene("Cave");
        manager_->OnConnectionStateChanged(true);
        QVERIFY(manager_->Enabled());
        QVERIFY(manager_->SettingsAction()->isVisible());
        QVERIFY(manager_->AdvancedWidget());
        QVERIFY(menu_->SessionMenu() && menu_->SessionMenu()->actions().contains(manager_->SettingsAction()));
        // The scene has a camera by now, but it is not active yet, so connecting alone builds no
        // view.
        QCOMPARE(manager_->Windows().size(), 0);

        camera->SetActive();
        QCOMPARE(manager_->Windows().size(), 3);
        for (int i = 0; i < 3; ++i)
        {
            const TravikCaveManager::CAVEWindow* w = manager_->Windows()[i];
            // With three views the place in the list and the index agree; with four they do not,
            // see fourViewsOrderAndSlots.
            QCOMPARE(w->index, i);
            QVERIFY(w->ready && w->camera && w->renderTarget);
            // The view cameras share one root node, which hangs on the main camera's own node
            // (checked below), so moving the main camera carries them along.
            QCOMPARE(w->camera->getParentSceneNode(), TravikCaveManager::Scene().cameraRoot);
            QVERIFY(w->camera->isCustomProjectionMatrixEnabled());
            QCOMPARE(int(w->texture->getWidth()), 100);
        }
        QCOMPARE(TravikCaveManager::Scene().cameraRoot->getParentSceneNode(), camera->OgreCamera()->getParentSceneNode());
        QCOMPARE(camera->OgreCamera()->getCullingFrustum(), manager_->CullingFrustum());
        // The comparison before would also hold if both were null, so the frustum itself is
        // checked too.
        QVERIFY(manager_->CullingFrustum());
    }

    void eachViewShowsTheCubeItFaces()
    {
        QImage shot;
        for (int i = 0; i < 3; ++i)
            shot = Frame();
        // One row per view from left to right, in the cube colours at yaw -60, 0 and 60.
        const int expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        for (int i = 0; i < 3; ++i)
        {
            // The view's own texture is checked before its slot in the main view, which tells a
            // view drawn wrongly from a panel showing it wrongly.
            const QImage texture = TextureImage(manager_->Windows()[i]->texture);
            const QRgb c = texture.pixel(50, 50);
            QVERIFY2(RenderTest::IsColour(c, expected[i][0], expected[i][1], expected[i][2]),
                     qPrintable(QString("view %1: %2").arg(i).arg(Hex(c))));
            // The main view shows the view in its slot.
            const QRgb s = shot.pixel(50 + 100 * i, 50);
            QVERIFY2(RenderTest::IsColour(s, expected[i][0], expected[i][1], expected[i][2]),
                     qPrintable(QString("slot %1: %2").arg(i).arg(Hex(s))));
        }
        // Without the panels the main camera's own picture is black: it
        // culls everything, the green cube ahead included.
        Ogre::Overlay* overlay = Ogre::OverlayManager::getSingleton().getByName("caveOverlay");
        QVERIFY(overlay);
        overlay->hide();
        const QImage bare = Frame();
        // Shown again before the checks, so that a failure below does not leave the panels hidden
        // for the later tests.
        overlay->show();
        // A grid of 15 by 5 points. It includes (150, 50), where the green cube appears when the
        // main camera does draw.
        for (int x = 10; x < 300; x += 20)
            for (int y = 10; y < 100; y += 20)
                QVERIFY2(RenderTest::IsColour(bare.pixel(x, y), 0, 0, 0), qPrintable(Hex(bare.pixel(x, y))));
    }

    void eyeAndCornerChangesReachTheViews()
    {
        TravikCaveManager::CAVEWindow* centre = manager_->Windows()[1];
        // A copy, not a reference, so it keeps the old values when the camera changes.
        const Ogre::Matrix4 before = centre->camera->getProjectionMatrix();
        manager_->OnUpdateEyePosition(QVector3D(0.3f, 0, 0));
        QVERIFY(centre->camera->getProjectionMatrix() != before);
        QCOMPARE(centre->eye.x, 0.3f);
        // The corners come as top left, bottom left and bottom right. They make a screen 2 units
        // wide and high at z = -2, for the view with index 1.
        manager_->OnUpdateViewDimensions(1, QVector3D(-1, 1, -2), QVector3D(-1, -1, -2), QVector3D(1, -1, -2));
        QVERIFY(centre->custom);
        // Moving the eye recomputes the views, but has to leave the custom corners of this one in
        // place.
        manager_->OnUpdateEyePosition(QVector3D(0, 0, 0));
        QVERIFY(centre->custom);
        QCOMPARE(centre->topLeft.z, -2.f);
        manager_->OnUseDefaultViews();
        QVERIFY(!centre->custom);
        // The default screen for a 60 degree view has a half width of 1, so it stands 1 / tan(30
        // degrees) = 1.7321 in front of the origin. The eye is back at the origin here.
        QVERIFY(qAbs(centre->topLeft.x + 1) < 1e-4f && qAbs(centre->topLeft.z + 1.7321f) < 1e-4f);
    }

    void shiftTOnAFirstPressOnly()
    {
        TravikCaveAdvancedWidget* window = manager_->AdvancedWidget();
        QVERIFY(window->isHidden());
        KeyEvent e;
        e.eventType = KeyEvent::KeyPressed;
        e.keyCode = Qt::Key_T;
        e.modifiers = Qt::ShiftModifier;
        e.sequence = QKeySequence(Qt::SHIFT | Qt::Key_T);
        // A count above 1 is a key held down and repeating; it must not open the window even
        // though the sequence matches.
        e.keyPressCount = 2;
        Fw()->Input()->TopLevelInputContext()->TriggerKeyEvent(&e);
        QVERIFY(window->isHidden());
        e.keyPressCount = 1;
        // The modifiers still say Shift here, so this press differs from the one that opens the
        // window in its sequence alone.
        e.sequence = QKeySequence(Qt::Key_T);
        Fw()->Input()->TopLevelInputContext()->TriggerKeyEvent(&e);
        QVERIFY(window->isHidden());
        e.sequence = QKeySequence(Qt::SHIFT | Qt::Key_T);
        Fw()->Input()->TopLevelInputContext()->TriggerKeyEvent(&e);
        QVERIFY(window->isVisible());
        window->hide();
        // The menu entry opens the same window as the shortcut.
        manager_->SettingsAction()->trigger();
        QVERIFY(window->isVisible());
        window->hide();
    }

    void disconnectRestoresCulling()
    {
        Ogre::Camera* main = t_->Renderer()->MainCameraComponent()->OgreCamera();
        manager_->OnConnectionStateChanged(false);
        QVERIFY(!manager_->SettingsAction()->isVisible());
        QVERIFY(!manager_->AdvancedWidget());
        // Null means that the main camera culls with its own frustum again and so draws the scene.
        QVERIFY(main->getCullingFrustum() == nullptr);
        // The views stay until the scene goes.
        QCOMPARE(manager_->Windows().size(), 3);
        // Connected again, because the next test expects a camera change to build views.
        manager_->OnConnectionStateChanged(true);
    }

    void removedSceneThenNewCamera()
    {
        // Checked to be set first, so that the null checks after the removal mean something.
        QVERIFY(TravikCaveManager::Scene().cameraRoot);
        // The test's own reference would otherwise keep the scene alive past its removal.
        scene_.reset();
        QVERIFY(Fw()->Scene()->RemoveScene("Cave"));
        QCOMPARE(manager_->Windows().size(), 0);
        QVERIFY(!TravikCaveManager::Scene().cameraRoot);
        QVERIFY(!TravikCaveManager::Scene().cameraEntity);
        QVERIFY(!manager_->CullingFrustum());
        QVERIFY(!Ogre::OverlayManager::getSingleton().getByName("caveOverlay"));
        // A frame with the views gone, which would trip over anything still drawing with the
        // destroyed cameras or textures.
        Frame();

        auto camera = MakeScene("Cave2");
        camera->SetActive();
        QCOMPARE(manager_->Windows().size(), 3);
        QCOMPARE(camera->OgreCamera()->getCullingFrustum(), manager_->CullingFrustum());
        const QImage shot = Frame();
        // The middle of the centre slot, where the view facing the green cube is shown.
        QVERIFY2(RenderTest::IsColour(shot.pixel(150, 50), 0, 255, 0), qPrintable(Hex(shot.pixel(150, 50))));
    }

    void fourViewsOrderAndSlots()
    {
        Configure(4);
        Reconnect();
        // Read before the camera change, since each new view texture takes the next number.
        const int counter = TravikCaveManager::Settings().renderTextureCounter;
        auto camera = MakeScene("Cave3");
        camera->SetActive();
        QCOMPARE(manager_->Windows().size(), 4);
        // The view with index 3 comes first in the list. Texture numbers follow the place in the
        // list, not the index: view 3 gets the number counter, view 0 gets counter + 1.
        const int indices[4] = {3, 0, 1, 2};
        for (int i = 0; i < 4; ++i)
        {
            QCOMPARE(manager_->Windows()[i]->index, indices[i]);
            QCOMPARE(QString::fromStdString(manager_->Windows()[i]->texture->getName()),
                     "CAVERtt" + QString::number(counter + i));
        }
        Ogre::OverlayElement* panel = Ogre::OverlayManager::getSingleton().getOverlayElement("CAVETexPanel3");
        // Places are fractions of the screen's width: with four views panel 3 starts at 3/4 and is
        // 1/4 wide.
        QCOMPARE(panel->getLeft(), 0.75f);
        QCOMPARE(panel->getWidth(), 0.25f);
        Frame();
    }

    void storedCustomViewsInEffectAfterConnecting()
    {
        WriteCave("custom", true);
        // Nine numbers, three for each of the top left, bottom left and bottom right corners:
        // (-0.5, 0.5, -3), (-0.5, -0.5, -3) and (0.5, -0.5, -3). The key counts views from 1, so
        // view2 is the window with index 1.
        WriteCave("view2", "-0.5 0.5 -3 -0.5 -0.5 -3 0.5 -0.5 -3", "advanced");
        Configure(3);
        Reconnect();
        auto camera = t_->Renderer()->MainCameraComponent();
        // A camera change rebuilds the views; the stored custom view 2 is on.
        t_->Renderer()->SetMainCamera(nullptr);
        // This camera was the main one already; going through null just before is what makes it a
        // change.
        camera->SetActive();
        QCOMPARE(manager_->Windows().size(), 3);
        const TravikCaveManager::CAVEWindow* second = manager_->Windows()[1];
        QVERIFY(second->custom);
        QCOMPARE(second->topLeft.z, -3.f);
        QCOMPARE(second->bottomRight.x, 0.5f);
        // The switch goes off again so that the later tests get the default screens; the stored
        // corners of view 2 stay in the settings.
        WriteCave("custom", false);
        Reconnect();
    }

    void viewsOutsideTwoToFourBuildNothing_data()
    {
        QTest::addColumn<int>("views");
        // The nearest values on either side of the permitted 2 to 4.
        QTest::newRow("1") << 1;
        QTest::newRow("5") << 5;
    }
    void viewsOutsideTwoToFourBuildNothing()
    {
        QFETCH(int, views);
        Configure(views);
        Reconnect();
        auto camera = t_->Renderer()->MainCameraComponent();
        // Clearing the main camera first makes setting the same one again a camera change, the
        // moment at which views would be built.
        t_->Renderer()->SetMainCamera(nullptr);
        camera->SetActive();
        QCOMPARE(manager_->Windows().size(), 0);
        QVERIFY(camera->OgreCamera()->getCullingFrustum() == nullptr);
        QVERIFY(!manager_->CullingFrustum());
        // The main camera draws the scene again: the green cube ahead.
        LogRecorder log;
        const QImage shot = Frame();
        QVERIFY2(log.warnings.isEmpty() && log.errors.isEmpty(), qPrintable((log.warnings + log.errors).join("\n")));
        QVERIFY2(RenderTest::IsColour(shot.pixel(150, 50), 0, 255, 0), qPrintable(Hex(shot.pixel(150, 50))));
    }

    void skyAndOceanThroughEachView()
    {
        // A partly cloudy noon sky over the ocean, the camera 3 m above the
        // sea and looking 10 degrees down: every view draws sky and ocean
        // with its own camera, so the three walls continue one sky and each
        // has its horizon where its screen sees it.
        QVERIFY(Fw()->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteEnvironmentPlugin.so"));
        // The test before left "views" at 5, which builds none.
        Configure(3);
        Reconnect();
        // Kept to make it the main camera again at the end. The pointer does not own the
        // component; its scene stays in place meanwhile.
        EC_Camera* previousCamera = t_->Renderer()->MainCameraComponent();
        const ScenePtr previousScene = scene_;
        scene_ = Fw()->Scene()->CreateScene("CaveSea", true, true);
        EntityPtr camera = scene_->CreateEntity(1);
        camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(
            Transform(float3(0, 3, 0), float3(-10, 0, 0), float3(1, 1, 1)));
        auto component = camera->GetOrCreateComponent<EC_Camera>();
        EntityPtr environment = scene_->CreateEntity(2);
        auto sky = environment->GetOrCreateComponent<EC_OrvaniteSky>();
        EnvironmentFixture::StillNoon(sky.get(), 3);
        auto water = environment->GetOrCreateComponent<EC_OrvaniteWater>();
        component->SetActive();
        QCOMPARE(manager_->Windows().size(), 3);
        QVERIFY(sky->Atmosphere() && water->State().ocean);
        for (int i = 0; i < 3; ++i)
            Frame();
        QImage walls[3];
        for (int i = 0; i < 3; ++i)
        {
            walls[i] = TextureImage(manager_->Windows()[i]->texture);
            // With CAVE_DUMP set to a folder, the three pictures are saved there for a look by
            // eye; the checks do not depend on it.
            if (qEnvironmentVariableIsSet("CAVE_DUMP"))
                walls[i].save(qEnvironmentVariable("CAVE_DUMP") + QString("/cave-sea-%1.png").arg(i));
        }
        for (int i = 0; i < 3; ++i)
        {
            Ogre::Camera* view = manager_->Windows()[i]->camera;
            const int horizon = int(std::lround(HorizonRow(view, 100)));
            // These bounds also keep the rows sampled below inside the picture: a horizon between
            // 11 and 59 gives rows 6 to 54 above it and 36 to 84 below.
            QVERIFY2(horizon > 10 && horizon < 60, qPrintable(QString::number(horizon)));
            // Sky above the horizon, ocean below it (darker once it no longer
            // mirrors the sky at a glance), neither the background's black.
            for (int x : {10, 50, 90})
            {
                const QColor above = walls[i].pixelColor(x, horizon - 5), below = walls[i].pixelColor(x, horizon + 25);
                QVERIFY2(above.blue() > 100 && below.blue() + below.green() > 40 &&
                             above.lightness() > below.lightness() + 20,
                         qPrintable(QString("view %1 at %2: %3 above, %4 below the horizon (row %5)")
                                        .arg(i).arg(x).arg(Hex(above.rgb()), Hex(below.rgb())).arg(horizon)));
            }
        }
        // One sky over the walls: across each seam the sky goes on (the
        // neighbouring columns nearly agree), where a wall's own two edges
        // do not.
        const int skyRows = int(HorizonRow(manager_->Windows()[1]->camera, 100)) - 6;
        for (int i = 0; i < 2; ++i)
        {
            // Column 99 is the right edge of one wall and column 0 the left edge of the next,
            // which meet in the room.
            const double seam = ColumnDifference(walls[i], 99, walls[i + 1], 0, 0, skyRows);
            const double edges = ColumnDifference(walls[i], 99, walls[i], 0, 0, skyRows);
            // Below 4 of 255 on average, and less than a third of the difference between the
            // wall's own edges: a seam of 3 needs edges above 9. The second condition keeps a
            // flat, even sky from passing.
            QVERIFY2(seam < 4.0 && seam * 3 < edges,
                     qPrintable(QString("seam %1|%2: %3, the wall's own edges %4").arg(i).arg(i + 1).arg(seam).arg(edges)));
        }
        QVERIFY(walls[0] != walls[1] && walls[1] != walls[2]);
        // All these pointers share ownership of parts of the scene, so they are let go before it
        // is removed.
        sky.reset();
        water.reset();
        component.reset();
        camera.reset();
        environment.reset();
        scene_ = previousScene;
        QVERIFY(Fw()->Scene()->RemoveScene("CaveSea"));
        // The next test needs a main camera that is set before its manager exists.
        if (previousCamera)
            previousCamera->SetActive();
    }

    void cameraBeforeTheConnection()
    {
        // A world whose camera is set before the connection is announced
        // gets its views on the connection.
        Configure(3);
        manager_.reset();
        QVERIFY(t_->Renderer()->MainCameraComponent());
        manager_.reset(new TravikCaveManager(Fw(), menu_.get()));
        // The new manager finds the camera already active but is not connected yet, so it has
        // built nothing.
        QCOMPARE(manager_->Windows().size(), 0);
        manager_->OnConnectionStateChanged(true);
        QCOMPARE(manager_->Windows().size(), 3);
        QCOMPARE(t_->Renderer()->MainCameraComponent()->OgreCamera()->getCullingFrustum(), manager_->CullingFrustum());
        // The manager going gives the main camera its own culling back.
        manager_.reset();
        QVERIFY(t_->Renderer()->MainCameraComponent()->OgreCamera()->getCullingFrustum() == nullptr);
        QVERIFY(!Ogre::OverlayManager::getSingleton().getByName("caveOverlay"));
        // Draws once more without a manager. manager_ stays null from here, so a test added after
        // this one has to create its own.
        Frame();
    }
};

QTEST_MAIN(TestRenderingCaveGL)
#include "test_rendering_cave_gl.moc"
