// A host frame of the engine under Ogre's GL render system on the test's own
// Xvfb: the interface overlay over the 3D picture, the render targets that
// update by themselves, the kept main viewport with its compositors, Ogre's
// frame time. Run twice: with Qt's xcb platform on that display (the view's
// window is Ogre's render window) and with Qt offscreen (the read-back path).
#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "OgreWorld.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"
#include "UiProxyWidget.h"

#include <OgreCamera.h>
#include <OgreCompositorManager.h>
#include <OgreCompositorChain.h>
#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreParticleSystem.h>
#include <OgreRenderTexture.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSubEntity.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>
#include <Overlay/OgreOverlayElement.h>
#include <Overlay/OgreOverlayManager.h>

#include "HeadlessOgre.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace
{
    bool xcbPlatform = false;
    /// "-refuse-window": the render window cannot be made (its name is
    /// taken), so the view on xcb is read back as well.
    bool refuseWindow = false;
    /// Ogre draws into the view's window.
    bool windowPath = false;
    /// On xcb it starts before the application, which holds it until its end.
    RenderTest::GLDisplay display;
}

class TestRenderFrame : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void interfaceOverThePicture();
    void interfaceUploadsOnlyAfterChanges();
    void renderTargetsOfTheirOwn();
    void compositorSurvivesFramesAndResize();
    void particlesAdvanceByFrameTime();
    void emptyViewDrawsNothing();
    void skyWithoutCamera();
    void nearerCoversFartherDrawnLater();
    void longParentChainDrawn();

private:
    /// One host frame, then what the view shows.
    QImage Frame()
    {
        t_->fw->ProcessOneFrame();
        return view_->WorldImage();
    }
    QString At(const QImage& image, int x, int y) const { return QString::number(image.pixel(x, y), 16); }
    /// An entity with a placeable and a box of the material.
    EntityPtr Box(entity_id_t id, const float3& pos, const float3& scale, const QString& material)
    {
        EntityPtr e = scene_->CreateEntity(id);
        e->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(pos, float3(), scale));
        auto mesh = e->GetOrCreateComponent<EC_Mesh>();
        QSignalSpy changed(mesh.get(), &EC_Mesh::MaterialChanged);
        mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {material}));
        mesh->meshRef.Set(AssetReference("box.mesh"));
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity() && changed.size() == 1, 10000); }();
        return e;
    }
    void SetViewSize(const QSize& size)
    {
        view_->setFixedSize(size);
        view_->SetFixedSceneSize(size);
    }

    RenderTestFramework* t_ = nullptr;
    UiGraphicsView* view_ = nullptr;
    ScenePtr scene_;
    boost::shared_ptr<EC_Camera> camera_;
    QTemporaryDir files_;
};

void TestRenderFrame::initTestCase()
{
    const QString why = display.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = display.framework.get();
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    QCOMPARE(QGuiApplication::platformName(), QString(xcbPlatform ? "xcb" : "offscreen"));
    view_ = t_->fw->Ui()->GraphicsView();
    SetViewSize(QSize(400, 300));
    RenderTest::MakeBox(files_.filePath("box.mesh"));
    const char* const material = "material %1\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n"
                                 "   emissive %2 1\n  }\n }\n}\n";
    RenderTest::WriteFile(files_.filePath("red.material"), QString(material).arg("r", "1 0 0").toUtf8());
    RenderTest::WriteFile(files_.filePath("blue.material"), QString(material).arg("b", "0 0 1").toUtf8());
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
    // A compositor that paints the background yellow under the scene, and a particle system.
    QDir scripts(files_.filePath("scripts"));
    QVERIFY(scripts.mkpath("."));
    RenderTest::WriteFile(scripts.filePath("yellow.compositor"),
                          "compositor TestYellowBackground\n{\n technique\n {\n  target_output\n  {\n   input none\n"
                          "   pass clear\n   {\n    colour_value 1 1 0 1\n   }\n   pass render_scene\n   {\n   }\n"
                          "  }\n }\n}\n");
    RenderTest::WriteFile(scripts.filePath("fountain.particle"),
                          "particle_system TestFountain\n{\n material BaseWhite\n particle_width 0.1\n"
                          " particle_height 0.1\n quota 1000\n emitter Point\n {\n  emission_rate 100\n"
                          "  time_to_live 100\n  direction 0 1 0\n  velocity 0.01\n }\n}\n");
    Ogre::Root* root = t_->Renderer()->OgreRoot().get();
    root->loadPlugin(OgreRenderer::EnginePluginDirectory() + "/Plugin_ParticleFX");
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.createResourceGroup("RenderFrameTest");
    groups.addResourceLocation(scripts.path().toStdString(), "FileSystem", "RenderFrameTest");
    groups.initialiseResourceGroup("RenderFrameTest");

    scene_ = t_->fw->Scene()->CreateScene("Frame", true, true);
    EntityPtr camera = scene_->CreateEntity(1);
    camera->GetOrCreateComponent<EC_Placeable>();
    camera_ = camera->GetOrCreateComponent<EC_Camera>();
    Box(2, float3(0, 0, -3), float3(1, 1, 1), "red.material");
    camera_->SetActive();
    LogRecorder log;
    if (refuseWindow)
    {
        Ogre::NameValuePairList hidden{{"hidden", "true"}};
        root->createRenderWindow("DariziMainWindow", 1, 1, false, &hidden)->setAutoUpdated(false);
    }
    if (xcbPlatform)
    {
        t_->fw->ProcessOneFrame();  // the main window shows with the first frame
        QVERIFY(QTest::qWaitForWindowExposed(t_->fw->Ui()->MainWindow()));
    }
    QImage first = Frame();
    // The path each platform takes; a refused window: one warning, read back.
    QCOMPARE(t_->Renderer()->MainRenderWindow() != nullptr, windowPath);
    QCOMPARE(view_->IsNativeRendering(), windowPath);
    QCOMPARE(log.WarningsContaining("read back instead"), refuseWindow ? 1 : 0);
    QCOMPARE(log.warnings.size(), refuseWindow ? 1 : 0);
    QCOMPARE(first.size(), QSize(400, 300));
}

void TestRenderFrame::cleanupTestCase()
{
    camera_.reset();
    scene_.reset();
    if (t_)
        t_->fw->Scene()->RemoveScene("Frame");
    t_ = nullptr;
    display.framework.reset();
    if (!xcbPlatform)
        display.Stop();
}

void TestRenderFrame::interfaceOverThePicture()
{
    LogRecorder log;
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setAutoFillBackground(true);
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, QColor(0, 255, 0));
    palette.setColor(QPalette::Window, QColor(0, 255, 0));
    button->setPalette(palette);
    button->resize(100, 50);
    QSignalSpy clicked(button, &QPushButton::clicked);
    UiProxyWidget* proxy = t_->fw->Ui()->AddWidgetToScene(button, Qt::Widget);
    proxy->setPos(0, 0);
    proxy->show();

    QImage shot = Frame();
    QVERIFY2(RenderTest::IsColour(shot.pixel(50, 25), 0, 255, 0), qPrintable(At(shot, 50, 25)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 255, 0, 0), qPrintable(At(shot, 200, 150)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(390, 290), 0, 0, 0), qPrintable(At(shot, 390, 290)));
    // The camera's own picture never holds overlays.
    const QImage own = camera_->ToQImage(false);
    QVERIFY2(RenderTest::IsColour(own.pixel(50, 25), 0, 0, 0), qPrintable(At(own, 50, 25)));

    // The panel hidden: only the 3D picture, while the button still takes the click.
    Ogre::OverlayElement* panel = Ogre::OverlayManager::getSingleton().getOverlayElement("MainWindow Overlay Panel");
    QCOMPARE(panel, t_->Renderer()->InterfacePanel());
    panel->hide();
    const int uploads = t_->Renderer()->InterfaceUploads();
    button->setText("hidden");  // the texture follows while the panel is hidden
    shot = Frame();
    QCOMPARE(t_->Renderer()->InterfaceUploads(), uploads + 1);
    QVERIFY2(RenderTest::IsColour(shot.pixel(50, 25), 0, 0, 0), qPrintable(At(shot, 50, 25)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 255, 0, 0), qPrintable(At(shot, 200, 150)));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 25));
    QCOMPARE(clicked.size(), 1);
    panel->show();
    shot = Frame();
    QVERIFY2(RenderTest::IsColour(shot.pixel(50, 25), 0, 255, 0), qPrintable(At(shot, 50, 25)));
    // Resized: the interface keeps its pixels (not stretched) in the first frame.
    SetViewSize(QSize(600, 200));
    shot = Frame();
    QCOMPARE(shot.size(), QSize(600, 200));
    QVERIFY2(RenderTest::IsColour(shot.pixel(95, 45), 0, 255, 0), qPrintable(At(shot, 95, 45)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(105, 55), 0, 0, 0), qPrintable(At(shot, 105, 55)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(300, 100), 255, 0, 0), qPrintable(At(shot, 300, 100)));
    SetViewSize(QSize(400, 300));

    t_->fw->Ui()->RemoveWidgetFromScene(button);
    delete button;
    QVERIFY2(log.warnings.isEmpty() && log.errors.isEmpty(), qPrintable((log.warnings + log.errors).join('\n')));
}

void TestRenderFrame::interfaceUploadsOnlyAfterChanges()
{
    QLabel* label = new QLabel("idle");
    label->resize(120, 40);
    UiProxyWidget* proxy = t_->fw->Ui()->AddWidgetToScene(label, Qt::Widget);
    proxy->setPos(10, 200);
    proxy->show();
    for (int i = 0; i < 3; ++i)
        t_->fw->ProcessOneFrame();
    OgreRenderer::Renderer* renderer = t_->Renderer();
    const int before = renderer->InterfaceUploads();
    // Idle frames upload nothing and log nothing (not even on the debug channel).
    QStringList lines;
    const bool debug = IsLogChannelEnabled(LogChannel::Debug);
    SetLogChannelEnabled(LogChannel::Debug, true);
    SetLogSink([&lines](int, const QString& line) { lines << line; });
    for (int i = 0; i < 100; ++i)
        t_->fw->ProcessOneFrame();
    SetLogSink(LogSink());
    SetLogChannelEnabled(LogChannel::Debug, debug);
    QVERIFY2(lines.isEmpty(), qPrintable(lines.mid(0, 5).join('\n')));
    QCOMPARE(renderer->InterfaceUploads(), before);
    // Two changes before one frame: one upload.
    label->setText("changed");
    proxy->setPos(20, 200);
    t_->fw->ProcessOneFrame();
    QCOMPARE(renderer->InterfaceUploads(), before + 1);
    t_->fw->ProcessOneFrame();
    QCOMPARE(renderer->InterfaceUploads(), before + 1);
    // Moved out of the view (where it was is drawn again), then changed
    // there: nothing more to draw.
    proxy->setPos(-500, 200);
    t_->fw->ProcessOneFrame();
    QCOMPARE(renderer->InterfaceUploads(), before + 2);
    label->setText("away");
    t_->fw->ProcessOneFrame();
    t_->fw->ProcessOneFrame();
    QCOMPARE(renderer->InterfaceUploads(), before + 2);
    t_->fw->Ui()->RemoveWidgetFromScene(label);
    delete label;
}

void TestRenderFrame::renderTargetsOfTheirOwn()
{
    // Two render textures with a camera of their own looking at a blue box:
    // one updates by itself each frame (overlays left on), the other is left
    // to its owner. A panel over the whole view is in the main view only.
    QWidget* cover = new QWidget;
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, QColor(0, 255, 0));
    cover->setPalette(palette);
    cover->resize(400, 300);
    t_->fw->Ui()->AddWidgetToScene(cover, Qt::Widget)->show();
    Box(10, float3(0, 50, -3), float3(1, 1, 1), "blue.material");
    Ogre::SceneManager* sm = scene_->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager();
    Ogre::Camera* eye = sm->createCamera("RenderFrameTestEye");
    Ogre::SceneNode* node = sm->getRootSceneNode()->createChildSceneNode(Ogre::Vector3(0, 50, 0));
    node->attachObject(eye);
    eye->setNearClipDistance(0.1f);
    eye->setAspectRatio(1);
    Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
    Ogre::RenderTexture* targets[2];
    Ogre::TexturePtr texture[2];
    const QImage pattern = [] {
        QImage image(64, 64, QImage::Format_RGBA8888);
        image.fill(QColor(0, 200, 200));
        return image;
    }();
    for (int i = 0; i < 2; ++i)
    {
        texture[i] = textures.createManual("RenderFrameTest RTT " + std::to_string(i), Ogre::RGN_INTERNAL,
                                           Ogre::TEX_TYPE_2D, 64, 64, 0, Ogre::PF_BYTE_RGBA, Ogre::TU_RENDERTARGET);
        targets[i] = texture[i]->getBuffer()->getRenderTarget();
        targets[i]->setAutoUpdated(i == 0);
        targets[i]->addViewport(eye);
        texture[i]->getBuffer()->blitFromMemory(
            Ogre::PixelBox(64, 64, 1, Ogre::PF_BYTE_RGBA, const_cast<uchar*>(pattern.bits())));
    }
    t_->fw->ProcessOneFrame();
    auto read = [&](int i) {
        QImage image(64, 64, QImage::Format_RGBA8888);
        targets[i]->copyContentsToMemory(Ogre::Box(0, 0, 64, 64),
                                         Ogre::PixelBox(64, 64, 1, Ogre::PF_BYTE_RGBA, image.bits()));
        return image;
    };
    const QImage drawn = read(0), untouched = read(1);
    QVERIFY2(RenderTest::IsColour(drawn.pixel(32, 32), 0, 0, 255), qPrintable(At(drawn, 32, 32)));
    QVERIFY2(RenderTest::IsColour(untouched.pixel(32, 32), 0, 200, 200), qPrintable(At(untouched, 32, 32)));
    QVERIFY2(RenderTest::IsColour(drawn.pixel(2, 2), 0, 0, 0), qPrintable(At(drawn, 2, 2)));
    const QImage shot = view_->WorldImage();
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 0, 255, 0), qPrintable(At(shot, 200, 150)));
    t_->fw->Ui()->RemoveWidgetFromScene(cover);
    delete cover;
    for (int i = 0; i < 2; ++i)
    {
        targets[i]->removeAllViewports();
        textures.remove(texture[i]);
    }
    sm->destroyCamera(eye);
    QVERIFY(scene_->RemoveEntity(10));
}

void TestRenderFrame::compositorSurvivesFramesAndResize()
{
    OgreRenderer::Renderer* renderer = t_->Renderer();
    LogRecorder log;
    // One that no script defines: one warning, the viewport as it was.
    Ogre::Viewport* viewport = renderer->MainViewport();
    QVERIFY(viewport);
    QVERIFY(!renderer->AddCompositor("NoSuchCompositor"));
    QCOMPARE(log.WarningsContaining("NoSuchCompositor"), 1);
    QVERIFY(!Ogre::CompositorManager::getSingleton().hasCompositorChain(viewport));

    QVERIFY(renderer->AddCompositor("TestYellowBackground"));
    QImage shot = Frame();
    QVERIFY2(RenderTest::IsColour(shot.pixel(390, 290), 255, 255, 0), qPrintable(At(shot, 390, 290)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 255, 0, 0), qPrintable(At(shot, 200, 150)));
    for (int i = 0; i < 10; ++i)
        shot = Frame();
    QCOMPARE(renderer->MainViewport(), viewport);
    QVERIFY2(RenderTest::IsColour(shot.pixel(390, 290), 255, 255, 0), qPrintable(At(shot, 390, 290)));

    // A camera change keeps the viewport and its compositor.
    EntityPtr other = scene_->CreateEntity(20);
    other->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 0, 0.5f), float3(), float3::one));
    auto otherCamera = other->GetOrCreateComponent<EC_Camera>();
    otherCamera->SetActive();
    shot = Frame();
    QCOMPARE(renderer->MainViewport(), viewport);
    QCOMPARE(viewport->getCamera(), otherCamera->OgreCamera());
    QVERIFY2(RenderTest::IsColour(shot.pixel(390, 290), 255, 255, 0), qPrintable(At(shot, 390, 290)));
    camera_->SetActive();

    // Resized: the picture of the new size, the compositor still on.
    SetViewSize(QSize(500, 300));
    shot = Frame();
    QCOMPARE(shot.size(), QSize(500, 300));
    QVERIFY2(RenderTest::IsColour(shot.pixel(490, 290), 255, 255, 0), qPrintable(At(shot, 490, 290)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(250, 150), 255, 0, 0), qPrintable(At(shot, 250, 150)));
    QVERIFY(Ogre::CompositorManager::getSingleton().hasCompositorChain(renderer->MainViewport()));
    // A window's viewport follows the window (the read-back texture's moved).
    if (windowPath)
        QCOMPARE(renderer->MainViewport(), viewport);

    renderer->RemoveCompositor("TestYellowBackground");
    SetViewSize(QSize(400, 300));
    shot = Frame();
    QVERIFY2(RenderTest::IsColour(shot.pixel(390, 290), 0, 0, 0), qPrintable(At(shot, 390, 290)));
    QVERIFY(scene_->RemoveEntity(20));
    QCOMPARE(log.warnings.size(), 1);
}

void TestRenderFrame::particlesAdvanceByFrameTime()
{
    Ogre::SceneManager* sm = scene_->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager();
    Ogre::ParticleSystem* fountain = sm->createParticleSystem("RenderFrameTestFountain", "TestFountain");
    sm->getRootSceneNode()->createChildSceneNode(Ogre::Vector3(0.5f, 0, -2))->attachObject(fountain);
    OgreRenderer::Renderer* renderer = t_->Renderer();
    // The emission follows the frame time the host gives, not the wall clock.
    renderer->RenderFrame(0.f);
    const size_t start = fountain->getNumParticles();
    renderer->RenderFrame(0.f);
    QCOMPARE(fountain->getNumParticles(), start);
    renderer->RenderFrame(0.5f);
    const size_t later = fountain->getNumParticles();
    QVERIFY2(later >= start + 40 && later <= start + 60, qPrintable(QString("%1 %2").arg(start).arg(later)));
    // Through a host frame as well.
    t_->fw->ProcessOneFrame();
    QVERIFY(fountain->getNumParticles() >= later);
    sm->destroyParticleSystem(fountain);
}

void TestRenderFrame::emptyViewDrawsNothing()
{
    LogRecorder log;
    SetViewSize(QSize(0, 0));
    for (int i = 0; i < 3; ++i)
        t_->fw->ProcessOneFrame();
    SetViewSize(QSize(400, 300));
    const QImage shot = Frame();
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 255, 0, 0), qPrintable(At(shot, 200, 150)));
    QVERIFY2(log.warnings.isEmpty() && log.errors.isEmpty(), qPrintable((log.warnings + log.errors).join('\n')));
}

void TestRenderFrame::skyWithoutCamera()
{
    // No main camera: the plain sky (painted by the view, or into the
    // interface over the window), then the world again.
    t_->Renderer()->SetMainCamera(nullptr);
    t_->fw->ProcessOneFrame();
    QImage shot = windowPath ? view_->WorldImage() : view_->grab().toImage();
    QVERIFY(windowPath || view_->WorldImage().isNull());
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 2), 70, 120, 170), qPrintable(At(shot, 200, 2)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 298), 58, 74, 50), qPrintable(At(shot, 200, 298)));
    camera_->SetActive();
    shot = Frame();
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 255, 0, 0), qPrintable(At(shot, 200, 150)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 2), 0, 0, 0), qPrintable(At(shot, 200, 2)));
}

void TestRenderFrame::nearerCoversFartherDrawnLater()
{
    // A small blue box in front of the red one, which is drawn after it (a
    // later render queue): the depth test keeps the blue one in front.
    EntityPtr nearBox = Box(20, float3(0, 0, -1.5f), float3(0.3f, 0.3f, 0.3f), "blue.material");
    Ogre::Entity* far = scene_->EntityById(2)->Component<EC_Mesh>()->OgreEntity();
    const Ogre::uint8 queue = far->getRenderQueueGroup();
    far->setRenderQueueGroup(Ogre::RENDER_QUEUE_6);
    nearBox->Component<EC_Mesh>()->OgreEntity()->setRenderQueueGroup(Ogre::RENDER_QUEUE_MAIN);
    const QImage shot = Frame();
    far->setRenderQueueGroup(queue);
    QVERIFY(scene_->RemoveEntity(20));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 0, 0, 255), qPrintable(At(shot, 200, 150)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(255, 150), 255, 0, 0), qPrintable(At(shot, 255, 150)));
}

void TestRenderFrame::longParentChainDrawn()
{
    // A box at the end of a chain of a thousand placeables, each naming the
    // one before it, is drawn where the chain puts it (in front of the red
    // box), and the frame comes: no walk over the scene per link.
    const int n = 1000;
    for (int i = 0; i < n; ++i)
    {
        EntityPtr e = scene_->CreateEntity(entity_id_t(100 + i));
        e->SetName(QString("link %1").arg(i));
        auto p = e->GetOrCreateComponent<EC_Placeable>();
        p->transform.Set(i == 0 ? Transform(float3(0, 0, -1.5f), float3(), float3(0.3f, 0.3f, 0.3f)) : Transform());
        if (i > 0)
            p->parentRef.Set(EntityReference(QString("link %1").arg(i - 1)));
    }
    EntityPtr last = scene_->EntityById(entity_id_t(100 + n - 1));
    auto mesh = last->GetOrCreateComponent<EC_Mesh>();
    QSignalSpy changed(mesh.get(), &EC_Mesh::MaterialChanged);
    mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {"blue.material"}));
    mesh->meshRef.Set(AssetReference("box.mesh"));
    QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity() && changed.size() == 1, 10000);
    const QImage shot = Frame();
    for (int i = n - 1; i >= 0; --i)
        QVERIFY(scene_->RemoveEntity(entity_id_t(100 + i)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 0, 0, 255), qPrintable(At(shot, 200, 150)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(255, 150), 255, 0, 0), qPrintable(At(shot, 255, 150)));
}

int main(int argc, char** argv)
{
    // "-xcb": Qt on the test's own X display, where the view has a native window.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        if (QByteArray(argv[i]) == "-xcb")
            xcbPlatform = true;
        else if (QByteArray(argv[i]) == "-refuse-window")
            refuseWindow = true;
        else
            args.push_back(argv[i]);
    }
    windowPath = xcbPlatform && !refuseWindow;
    return RenderTest::RunOnDisplay<TestRenderFrame>(display, xcbPlatform, args);
}

#include "TestRenderFrame.moc"
