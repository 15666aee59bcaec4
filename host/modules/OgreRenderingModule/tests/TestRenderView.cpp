// The rendered 3D view behind the in-scene panels: Ogre's GL render system
// on the test's own Xvfb, Qt's widgets offscreen.
#include "RenderTestSupport.h"

#include "DariziLogicModule.h"
#include "Client.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiProxyWidget.h"

#include <OgreEntity.h>
#include <OgreRenderSystem.h>
#include <OgreSubEntity.h>

#include <QImage>
#include <QWidget>

// Checks that the main camera's picture appears in the graphics view, first with a local scene and
// then with one received from a server process. Setup starts the GL display, requires a UI with a
// graphics view and writes a box mesh and a red material. Both tests fix the view's size, make a
// camera active and run framework frames, since the view's world image is refreshed by a frame and
// not by the change itself. The view and the framework are shared, so the first test takes its
// panel and scene away again.
class TestRenderView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void viewShowsWorldBehindPanels();
    void clientShowsServerBox();

private:
    RenderTest::GLDisplay gl_;
    RenderTestFramework* t_ = nullptr;
    QTemporaryDir files_;
};

void TestRenderView::initTestCase()
{
    // An empty string means that the display is running; any other text is the reason for
    // skipping.
    const QString why = gl_.Start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    t_ = gl_.framework.get();
    // The tests draw into this view, so a framework started without a UI must stop the run here.
    QVERIFY(t_->fw->Ui() && t_->fw->Ui()->GraphicsView());
    QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
    RenderTest::MakeBox(files_.filePath("box.mesh"));
    RenderTest::WriteFile(files_.filePath("red.material"),
                          "material r\n{\n technique\n {\n  pass\n  {\n   ambient 0 0 0\n   diffuse 0 0 0\n"
                          "   emissive 1 0 0 1\n  }\n }\n}\n");
    QVERIFY(t_->Assets()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files;default=true"));
}

void TestRenderView::cleanupTestCase()
{
    t_ = nullptr;
    gl_.Stop();
}

void TestRenderView::viewShowsWorldBehindPanels()
{
    UiGraphicsView* view = t_->fw->Ui()->GraphicsView();
    // The widget and its scene get the same size, so scene positions and pixels of the grabbed
    // picture coincide.
    view->setFixedSize(400, 300);
    view->SetFixedSceneSize(QSize(400, 300));
    QWidget* panel = new QWidget;
    // Without auto fill the panel would not paint its green Window colour, which marks its area in
    // the grabbed picture.
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(0, 255, 0));
    panel->setPalette(palette);
    panel->resize(100, 50);
    UiProxyWidget* proxy = t_->fw->Ui()->AddWidgetToScene(panel, Qt::Widget);
    proxy->setPos(0, 0);
    proxy->show();

    ScenePtr scene = t_->fw->Scene()->CreateScene("View", true, true);
    EntityPtr camera = scene->CreateEntity(1);
    camera->GetOrCreateComponent<EC_Placeable>();
    auto cam = camera->GetOrCreateComponent<EC_Camera>();
    EntityPtr box = scene->CreateEntity(2);
    box->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(float3(0, 0, -3), float3(), float3(1, 1, 1)));
    auto mesh = box->GetOrCreateComponent<EC_Mesh>();
    // The spy is connected before the references are set, so the signal cannot be missed even if
    // the material is applied at once.
    QSignalSpy material(mesh.get(), &EC_Mesh::MaterialChanged);
    mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", {"red.material"}));
    mesh->meshRef.Set(AssetReference("box.mesh"));
    // The entity and its material become ready separately; the picture is only red once both are
    // there.
    QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity() && material.size() == 1, 10000);

    // No main camera yet: the plain sky.
    t_->fw->ProcessOneFrame();
    QVERIFY(view->WorldImage().isNull());

    cam->SetActive();
    t_->fw->ProcessOneFrame();
    QCOMPARE(view->WorldImage().size(), QSize(400, 300));
    // grab paints the whole view, panels included, while WorldImage holds only the rendered world.
    const QImage shot = view->grab().toImage();
    // The panel covers 100 x 50 pixels from the top left corner, so (50, 25) is its middle. The
    // view's centre shows the box, and the far corner shows the black background beside it.
    QVERIFY2(RenderTest::IsColour(shot.pixel(50, 25), 0, 255, 0), qPrintable(QString::number(shot.pixel(50, 25), 16)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(200, 150), 255, 0, 0), qPrintable(QString::number(shot.pixel(200, 150), 16)));
    QVERIFY2(RenderTest::IsColour(shot.pixel(390, 290), 0, 0, 0), qPrintable(QString::number(shot.pixel(390, 290), 16)));

    // Resized: the next frame's picture has the new size.
    view->setFixedSize(500, 300);
    view->SetFixedSceneSize(QSize(500, 300));
    // The sizes set above reach the world image only with this frame.
    t_->fw->ProcessOneFrame();
    QCOMPARE(view->WorldImage().size(), QSize(500, 300));
    const QImage wider = view->grab().toImage();
    QVERIFY(RenderTest::IsColour(wider.pixel(250, 150), 255, 0, 0));

    // The camera goes: the sky again.
    QVERIFY(scene->RemoveEntity(1));
    t_->fw->ProcessOneFrame();
    QVERIFY(view->WorldImage().isNull());
    // The panel leaves the scene before the test deletes it, so the scene does not keep a deleted
    // widget.
    t_->fw->Ui()->RemoveWidgetFromScene(panel);
    delete panel;
    QVERIFY(t_->fw->Scene()->RemoveScene("View"));
}

void TestRenderView::clientShowsServerBox()
{
    // A real world server on 127.0.0.1 with the box scene and a plug-in that
    // moves an entity when asked.
    QTemporaryDir serverDir;
    const QString config = serverDir.filePath("mover.json");
    RenderTest::WriteFile(config, "{\"plugins\": [\"" + qgetenv("BOX_MOVER_PLUGIN") + "\"]}");
    // Declared after serverDir and therefore destroyed before it. If a check below returns early,
    // QProcess's destructor kills the server while its directory still exists.
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The server inherits the environment; without DISPLAY it cannot connect to the X display that
    // this process renders on.
    env.remove("DISPLAY");
    env.insert("DARIZI_USER_DATA_DIR", serverDir.path());
    server.setProcessEnvironment(env);
    // Standard error is merged in, so the start message is found on either stream, and a failed
    // start prints both.
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port, so the real number has to be read from the
    // server's output.
    server.start(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/Darizi",
                 {"--server", "--headless", "--port", "0", "--config", config, "--file",
                  qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/box.txml"});
    QVERIFY(server.waitForStarted());
    QString output;
    const QRegularExpression started("Server started on UDP port (\\d+)");
    QElapsedTimer timer;
    timer.start();
    // Ends when the port line appears, when the server exits or after 30 seconds. The text is
    // accumulated, so a line that arrives in two pieces still matches.
    while (!started.match(output).hasMatch() && server.state() == QProcess::Running && timer.elapsed() < 30000)
        if (server.waitForReadyRead(200))
            output += QString::fromLocal8Bit(server.readAll());
    const QRegularExpressionMatch port = started.match(output);
    QVERIFY2(port.hasMatch(), qPrintable(output));

    // This process is the client, with a display: it renders what arrives.
    UiGraphicsView* view = t_->fw->Ui()->GraphicsView();
    view->setFixedSize(400, 300);
    view->SetFixedSceneSize(QSize(400, 300));
    t_->fw->InitializeModules();  // the network module makes its client here
    auto* logic = t_->fw->GetModule<DariziLogic::DariziLogicModule>();
    QVERIFY(logic && logic->GetClient());
    logic->GetClient()->Login("127.0.0.1", port.captured(1).toUShort(), "viewer", "", "udp");
    // Runs frames until the condition holds or 20 seconds have passed. The short wait lets Qt
    // handle its events between frames, and the final call to done gives the result even when the
    // time ran out.
    auto frames = [&](const std::function<bool()>& done) {
        QElapsedTimer wait;
        wait.start();
        while (!done() && wait.elapsed() < 20000)
        {
            t_->fw->ProcessOneFrame();
            QTest::qWait(5);
        }
        return done();
    };
    ScenePtr scene;
    boost::shared_ptr<EC_Mesh> mesh;
    // Scene, entity, mesh and material arrive at different times, so each pass looks them up
    // afresh and accepts null on the way. Both results are kept in the outer variables.
    QVERIFY(frames([&]() {
        scene = t_->fw->Scene()->GetScene("DariziServer");
        EntityPtr box = scene ? scene->EntityByName("Box") : EntityPtr();
        mesh = box ? box->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
        // The Ogre entity can exist while it still has the default BaseWhite material, which would
        // not render red.
        return mesh && mesh->OgreEntity() &&
               mesh->OgreEntity()->getSubEntity(0)->getMaterialName() != "BaseWhite";
    }));
    // A camera of the client's own at the origin.
    EntityPtr camera = scene->CreateLocalEntity();
    camera->GetOrCreateComponent<EC_Placeable>();
    camera->GetOrCreateComponent<EC_Camera>()->SetActive();
    t_->fw->ProcessOneFrame();
    QVERIFY(RenderTest::IsColour(view->WorldImage().pixel(200, 150), 255, 0, 0));

    // The server moves it: the red area moves with it.
    EntityPtr box = scene->EntityByName("Box");
    // The action is executed on the server, where the plug-in handles it; the new position comes
    // back over the network, so the test has to run frames until it arrives.
    box->Exec(EntityAction::Server, "Move");
    QVERIFY(frames([&]() { return box->Component<EC_Placeable>()->Position().x > 1; }));
    t_->fw->ProcessOneFrame();
    const QImage moved = view->WorldImage();
    QVERIFY(!RenderTest::IsColour(moved.pixel(200, 150), 255, 0, 0));
    // At distance 5 half the visible width is 5 * tan(22.5°) * 400 / 300 = 2.76, so 1.5 units are
    // 0.543 of 200 pixels, or 108, and x is 308.
    const int x = 200 + int(1.5f / (5 * std::tan(DegToRad(22.5f)) * 400.f / 300.f) * 200.f);
    QVERIFY2(RenderTest::IsColour(moved.pixel(x, 150), 255, 0, 0), qPrintable(QString::number(moved.pixel(x, 150), 16)));

    // The client logs out while the server is still running; the server then gets 10 seconds to
    // end by itself before it is killed.
    logic->GetClient()->Logout();
    server.terminate();
    if (!server.waitForFinished(10000))
        server.kill();
}

// Widgets need a QApplication, which this macro creates, unlike the guiless variant.
QTEST_MAIN(TestRenderView)
#include "TestRenderView.moc"
