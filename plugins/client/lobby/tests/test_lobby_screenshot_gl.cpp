// A world's screenshot stored for real: a client with Ogre's GL render
// system (on the test's own Xvfb) joins a real world server on 127.0.0.1
// whose scene holds an orange box, looks at it through its active camera,
// and StoreScreenShot writes the picture the lobby later shows.
#include "RenderTestSupport.h"

#include "Client.h"
#include "DariziLogicModule.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "OrvaniteTypes.h"
#include "Renderer.h"
#include "Scene.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The test drives a child server process and an in-process client through one sequence: write a
// scene file, start the server on it, read its port from its output, log in, wait for the mesh,
// then take the picture. The same world entry is asked for a screenshot before and after the
// connection, so both the refusal and the stored image are checked. The framework held by gl_
// supplies client and renderer, so it has to start first, and the client advances through the
// frames that the waits process.
class TestLobbyScreenshotGL : public QObject
{
    Q_OBJECT

    RenderTest::GLDisplay gl_;
    // Deleted with the test object, so the scene file outlasts the server that reads it.
    QTemporaryDir files_;

private slots:
    void initTestCase()
    {
        const QString why = gl_.Start();
        // A non-empty string is the reason GL could not start; skipping here keeps the test slot
        // from running without a framework.
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }
    void cleanupTestCase() { gl_.Stop(); }

    void storesWhatTheCameraSees()
    {
        Framework* fw = gl_.framework->fw.get();
        // The server's scene: one box of the installation's media before the camera.
        QFile scene(files_.filePath("box.txml"));
        QVERIFY(scene.open(QIODevice::WriteOnly));
        scene.write("<scene><entity id=\"1\">"
                    "<component type=\"EC_Placeable\" sync=\"1\">"
                    "<attribute value=\"0,0,-4,0,0,0,1,1,1\" name=\"Transform\" id=\"transform\"/></component>"
                    "<component type=\"EC_Mesh\" sync=\"1\">"
                    "<attribute value=\"Ogre Media:DemoBox.mesh\" name=\"Mesh ref\" id=\"meshRef\"/>"
                    "<attribute value=\"Ogre Media:DemoBox.material\" name=\"Mesh materials\" id=\"meshMaterial\"/>"
                    "</component></entity></scene>");
        // Closing flushes the buffered text, which the server process could otherwise miss.
        scene.close();
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/Darizi",
                     {"--server", "--headless", "--port", "0", "--file", scene.fileName()});
        QString port;
        const QRegularExpression started("Server started on UDP port (\\d+)");
        QByteArray output;
        QVERIFY2(QTest::qWaitFor([&]() {
                     // Output is accumulated because one read may end in the middle of the
                     // message.
                     output += server.readAll();
                     port = started.match(QString::fromUtf8(output)).captured(1);
                     return !port.isEmpty();
                 }, 20000),
                 output.constData());

        Orvanite::Server world;
        world.name = "Screenshot World";
        world.company = "Test Company";
        const QString path = world.GetPictureFilePath();
        QVERIFY(!path.isEmpty());
        // A picture left by an earlier run would fail the absence check below.
        QFile::remove(path);
        // Not connected: nothing is written.
        world.StoreScreenShot(fw);
        QVERIFY(!QFile::exists(path));

        fw->InitializeModules(); // the host's client comes with its module's start
        auto* logic = fw->GetModule<DariziLogic::DariziLogicModule>();
        QVERIFY(logic && logic->GetClient());
        DariziLogic::Client* client = logic->GetClient();
        client->Login("127.0.0.1", quint16(port.toUInt()), "shooter", QString(), "udp");
        QVERIFY(QTest::qWaitFor([&]() {
            fw->ProcessOneFrame();
            // Each test guards the next pointer, since connection, scene, entity and mesh may
            // arrive in different frames.
            return client->IsConnected() && client->GetScene() && client->GetScene()->GetEntity(1) &&
                   client->GetScene()->GetEntity(1)->Component<EC_Mesh>() &&
                   client->GetScene()->GetEntity(1)->Component<EC_Mesh>()->HasMesh();
        }, 20000));
        ScenePtr clientScene = client->GetScene();
        // The camera is created local only, so it stays out of the server's scene.
        EntityPtr camera = clientScene->CreateLocalEntity(QStringList(), AttributeChange::LocalOnly);
        camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(), AttributeChange::LocalOnly);
        auto cam = camera->GetOrCreateComponent<EC_Camera>();
        cam->SetActive();
        QVERIFY(QTest::qWaitFor([&]() {
            fw->ProcessOneFrame();
            return fw->Renderer()->MainCamera() == camera.get();
        }, 5000));

        world.StoreScreenShot(fw);
        QVERIFY(QFile::exists(path));
        const QImage picture(path, "PNG");
        QVERIFY(!picture.isNull());
        // The box fills the middle: the material's orange, not the black sky.
        const QRgb middle = picture.pixel(picture.width() / 2, picture.height() / 2);
        // Red must also beat blue by more than 50, so white fails: 255 is not above 305.
        QVERIFY2(qRed(middle) > 100 && qRed(middle) > qBlue(middle) + 50,
                 qPrintable(QString::number(middle, 16)));
        // A dark corner shows that the picture is not one uniform colour.
        const QRgb corner = picture.pixel(2, 2);
        QVERIFY2(qRed(corner) < 40 && qGreen(corner) < 40 && qBlue(corner) < 40,
                 qPrintable(QString::number(corner, 16)));

        client->Logout();
        QFile::remove(path);
        server.terminate();
        // Waiting lets the server exit by itself; destroying a running QProcess kills it.
        server.waitForFinished(10000);
    }
};

QTEST_MAIN(TestLobbyScreenshotGL)
#include "test_lobby_screenshot_gl.moc"
