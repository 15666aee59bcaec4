// The kits drawn for real: Ogre's GL render system on the test's own Xvfb
// (Mesa), rendering into a render texture that is read back.
#include "HeadlessOgre.h"
#include "SilverLining.h"
#include "Triton.h"

#include <OgreCamera.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreLogManager.h>
#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgreMovablePlane.h>
#include <OgreRenderQueue.h>
#include <OgreRenderQueueListener.h>
#include <OgreRenderTexture.h>
#include <OgreRenderWindow.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>

#include <GL/gl.h>

#include <cstring>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace
{
    // Side of the square render texture in pixels. At() clamps to this value, so it expects
    // pictures of exactly size x size.
    const int size = 256;

    // Ogre indexes its matrices [row][column], and the kits take flat arrays with the columns one
    // after another. The x translation at m[0][3], for instance, lands in out[12].
    void ColumnMajor(const Ogre::Matrix4& m, double* out)
    {
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                out[column * 4 + row] = m[row][column];
    }

    /// What the environment plug-in's listeners do: sky in queue 5, ocean
    /// in queue 6 (not into the reflection).
    struct KitListener : Ogre::RenderQueueListener
    {
        // The pointers are borrowed: a test points them at its own locals. camera must be set
        // before the target is updated, since the callback reads it without a check. ocean and
        // environment go together, because the ocean branch uses environment unchecked. A null
        // atmosphere or ocean simply leaves that kit out of the picture.
        Ogre::Camera* camera = nullptr;
        SilverLining::Atmosphere* atmosphere = nullptr;
        Triton::Environment* environment = nullptr;
        Triton::Ocean* ocean = nullptr;
        // Set for the mirrored pass, so that the water does not get drawn into its own reflection
        // map.
        bool reflecting = false;
        // Ogre calls this before it draws a queue, so the kit's picture lies beneath what the
        // scene has in that queue. The skip flag is left untouched, and Ogre then goes on with the
        // queue's own objects.
        void renderQueueStarted(Ogre::uint8 queue, const Ogre::String& invocation, bool&) override
        {
            double projection[16], view[16];
            ColumnMajor(camera->getProjectionMatrix(), projection);
            ColumnMajor(camera->getViewMatrix(), view);
            if (queue == 5 && atmosphere)
            {
                // The matrices go in before the draw calls, and are taken afresh at each visit
                // because successive renders may use different cameras.
                atmosphere->SetProjectionMatrix(projection);
                atmosphere->SetCameraMatrix(view);
                atmosphere->DrawSky(true, false, 0.0, true, true, true);
                atmosphere->DrawObjects(true, false, false, 0.0f);
            }
            if (queue == 6 && ocean && !reflecting && invocation != "SHADOWS")
            {
                environment->SetProjectionMatrix(projection);
                environment->SetCameraMatrix(view);
                // The argument is the same constant in all renders, so two pictures of one sea
                // state do not differ by elapsed time.
                ocean->Draw(0.0);
            }
        }
    };

    /// Ogre's GL render system on the display of DISPLAY: a hidden window,
    /// a scene manager with the listener, a render texture read back.
    struct GLScene
    {
        std::unique_ptr<Ogre::LogManager> logManager;
        std::unique_ptr<Ogre::Root> root;
        Ogre::RenderWindow* window = nullptr;
        Ogre::SceneManager* sm = nullptr;
        Ogre::TexturePtr target;
        KitListener listener;

        // Brings up log, Root, render system, window, scene manager and target in that order, each
        // step building on the one before. False means the GL render system did not register;
        // Stop() copes with such a half-started scene.
        bool Start()
        {
            // Created before Root, which would otherwise set up a log manager of its own. The log
            // writes no file, and goes to the debugger output only if KITS_OGRE_LOG is set.
            logManager.reset(new Ogre::LogManager());
            logManager->createLog("kits-render.log", true, qEnvironmentVariableIsSet("KITS_OGRE_LOG"), true);
            root.reset(new Ogre::Root("", "", ""));
            root->loadPlugin(OgreRenderer::EnginePluginDirectory() + "/RenderSystem_GL");
            Ogre::RenderSystem* rs = root->getRenderSystemByName("OpenGL Rendering Subsystem");
            if (!rs)
                return false;
            root->setRenderSystem(rs);
            // False: Ogre opens no window by itself, so the hidden one can be created below with
            // its own parameters.
            root->initialise(false);
            Ogre::NameValuePairList params;
            params["hidden"] = "true";
            // The GL context comes with the first window, so the texture further down cannot be
            // created before this. Nothing is drawn into the window itself; the pictures go to
            // target.
            window = root->createRenderWindow("kits", 64, 64, false, &params);
            sm = root->createSceneManager();
            target = Ogre::TextureManager::getSingleton().createManual("KitsTarget", Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D,
                                                                        size, size, 0, Ogre::PF_BYTE_RGBA,
                                                                        Ogre::TU_RENDERTARGET);
            sm->addRenderQueueListener(&listener);
            // As the environment plug-in does: the ocean's queue must exist to be visited.
            sm->getRenderQueue()->getQueueGroup(6);
            return true;
        }
        // Tears down in reverse order. The listener is a member and is unhooked while the scene
        // manager still exists, the texture reference is dropped before Root takes the texture
        // manager away, and the log goes last because Root still logs while shutting down.
        void Stop()
        {
            // sm is null if Start() gave up early or Stop() has already run.
            if (sm)
                sm->removeRenderQueueListener(&listener);
            sm = nullptr;
            target.reset();
            root.reset();
            logManager.reset();
        }
        // Returns a camera owned by the scene manager; it stays there until Root is destroyed.
        // With a vertical field of 90 degrees and aspect 1, the picture's edge lies at tan 45 = 1:
        // a point 300 ahead and 50 below the axis appears 50/300, a sixth, of the half height
        // below the centre.
        Ogre::Camera* MakeCamera(const Ogre::Vector3& position, const Ogre::Vector3& lookAt)
        {
            // Ogre refuses two cameras of the same name in a scene manager, and the tests share
            // one, so the number keeps counting across them.
            static int n = 0;
            Ogre::Camera* camera = sm->createCamera("camera" + std::to_string(n++));
            Ogre::SceneNode* node = sm->getRootSceneNode()->createChildSceneNode();
            node->attachObject(camera);
            node->setPosition(position);
            node->lookAt(lookAt, Ogre::Node::TS_WORLD);
            camera->setNearClipDistance(0.5f);
            camera->setFarClipDistance(100000.0f);
            camera->setFOVy(Ogre::Degree(90));
            camera->setAspectRatio(1.0f);
            return camera;
        }
        // Draws one frame through the given camera and returns it as RGBA, row 0 at the top. The
        // listener receives the same camera, so the kits and Ogre's own objects share one view.
        // What else appears depends on the listener's pointers at the time of the call.
        QImage Render(Ogre::Camera* camera, const QString& dumpName)
        {
            Ogre::RenderTarget* rt = target->getBuffer()->getRenderTarget();
            // The target is reused between pictures; a viewport left from the previous one would
            // occupy the same Z-order as the new one.
            rt->removeAllViewports();
            Ogre::Viewport* vp = rt->addViewport(camera);
            vp->setBackgroundColour(Ogre::ColourValue::Black);
            vp->setOverlaysEnabled(false);
            listener.camera = camera;
            rt->update();
            QImage image(size, size, QImage::Format_RGBA8888);
            target->getBuffer()->blitToMemory(Ogre::PixelBox(size, size, 1, Ogre::PF_BYTE_RGBA, image.bits()));
            // For looking at the pictures by eye: the variable names an existing folder. A failed
            // save does not affect the test.
            if (qEnvironmentVariableIsSet("KITS_RENDER_DUMP"))
                image.save(qEnvironmentVariable("KITS_RENDER_DUMP") + "/" + dumpName + ".png");
            return image;
        }
    };

    // Puts the sun where the given hour has it on 21 June at 45 degrees north. Longitude 15 is the
    // meridian of time zone +1 (15 degrees per hour), so clock time stays close to sun time: the
    // callers pass 13 for a high sun and 1 for one below the horizon.
    void SetNoonOrMidnight(SilverLining::Atmosphere& atmosphere, int hour)
    {
        SilverLining::LocalTime t;
        t.SetYear(2024), t.SetMonth(6), t.SetDay(21), t.SetHour(hour), t.SetMinutes(0);
        t.SetTimeZone(1.0);
        SilverLining::Location place;
        place.SetLatitude(45.0);
        place.SetLongitude(15.0);
        atmosphere.GetConditions()->SetTime(t);
        atmosphere.GetConditions()->SetLocation(place);
    }

    /// The child process of sameSkyInEveryProcess: a day sky with the
    /// presets of "Partly Cloudy" (their seeds are saved in them) drawn
    /// once and written to out. 0 on success.
    int DrawCloudySky(const char* out)
    {
        GLScene scene;
        if (!scene.Start())
            return 2;
        // Inherited from the parent's environment, so both processes read the same presets.
        const QByteArray folder = qEnvironmentVariable("SILVERLINING_MEDIA_DIR").toLocal8Bit();
        int result = 0;
        {
            // The inner block ends the atmosphere's life before scene.Stop() below, while the GL
            // context it drew with still exists.
            SilverLining::Atmosphere atmosphere;
            if (atmosphere.Initialize(0, folder.constData(), false, nullptr) != 0)
                return 3;
            SetNoonOrMidnight(atmosphere, 13);
            for (const char* preset : {"fair", "partlycloudy"})
            {
                const QString path = QString("%1/Clouds/orvanite/%2.orvanitecloudlayer").arg(QString(folder), preset);
                QFile file(path);
                // The size check also guarantees that bytes.back() below has a byte to read.
                if (!file.open(QIODevice::ReadOnly) || file.size() < 1)
                    return 4;
                const QByteArray bytes = file.readAll();
                // The preset's last byte holds the cloud type, which must be known to create the
                // right kind of layer before Restore() fills it from the same file.
                SilverLining::CloudLayer* layer = SilverLining::CloudLayerFactory::Create(int(bytes.back()));
                if (!layer || !layer->Restore(atmosphere, path.toLocal8Bit().constData()))
                    return 5;
                atmosphere.GetConditions()->AddCloudLayer(layer);
            }
            scene.listener.atmosphere = &atmosphere;
            Ogre::Camera* camera = scene.MakeCamera(Ogre::Vector3(0, 2, 0), Ogre::Vector3(0, 60, -100));
            // Distinct codes tell the failures apart in the parent's message: 2 scene, 3
            // atmosphere, 4 preset missing or empty, 5 layer not created or restored, 6 picture
            // not written.
            if (!scene.Render(camera, "sky-cloudy").save(QString::fromLocal8Bit(out)))
                result = 6;
            scene.listener.atmosphere = nullptr;
        }
        scene.Stop();
        return result;
    }

    struct Rgb
    {
        double r, g, b;
        double Sum() const { return r + g + b; }
        // Smallest channel over largest: 1 for any grey, lower the stronger the tint. (0.2, 0.4,
        // 0.8) gives 0.25. The 1e-6 keeps black from dividing by zero; it yields 0, so black does
        // not count as white.
        double Whiteness() const { return std::min({r, g, b}) / std::max({r, g, b, 1e-6}); }
    };
}

// Qt Test runs the slots in the order declared, between initTestCase and cleanupTestCase. They
// share one display, one Ogre scene and one listener, so whatever a test attaches to these shows
// up in later pictures unless it is taken off again.
class TestKitsRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void skyByDayAndNight();
    void overcastWhitens();
    void oceanTintsAndMirrors();
    void sameSkyInEveryProcess();
    void strongerWindRougherPicture();

private:
    QImage Render(Ogre::Camera* camera, const QString& dumpName) { return gl_.Render(camera, dumpName); }
    Rgb At(const QImage& image, int x, int y) const;
    Ogre::Camera* MakeCamera(const Ogre::Vector3& position, const Ogre::Vector3& lookAt)
    {
        return gl_.MakeCamera(position, lookAt);
    }

    QProcess xvfb_;
    GLScene gl_;
    // Kept as members so that the pointers from constData() stay valid throughout the tests.
    QByteArray skyFolder_ = qEnvironmentVariable("SILVERLINING_MEDIA_DIR").toLocal8Bit();
    QByteArray seaFolder_ = qEnvironmentVariable("TRITON_MEDIA_DIR").toLocal8Bit();
};

void TestKitsRender::initTestCase()
{
    // A display of our own: Xvfb names the free display number it took.
    const QString program = QStandardPaths::findExecutable("Xvfb");
    QVERIFY2(!program.isEmpty(), "Xvfb is not installed");
    xvfb_.start(program, {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    QVERIFY(xvfb_.waitForStarted());
    QString number;
    QElapsedTimer wait;
    wait.start();
    // The output may arrive in pieces, so the newline, not the first bytes, marks the number as
    // complete. "99" and a newline become ":99" below.
    while (!number.contains('\n') && wait.elapsed() < 20000)
        if (xvfb_.waitForReadyRead(200))
            number += QString::fromLatin1(xvfb_.readAllStandardOutput());
    QVERIFY2(number.contains('\n'), "Xvfb named no display");
    // Must precede gl_.Start(), which opens the window on this display. The processes started by
    // sameSkyInEveryProcess inherit it too.
    qputenv("DISPLAY", (":" + number.trimmed()).toLatin1());

    QVERIFY(gl_.Start());
}

void TestKitsRender::cleanupTestCase()
{
    // The scene closes its window and context while the X server still runs; only then is the
    // server ended.
    gl_.Stop();
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(10000))
        xvfb_.kill();
}

// Mean of a 5 x 5 block, so a single odd pixel does not decide a test. Near the border the
// coordinates are clamped, and edge pixels count several times: at x = 0 the columns read are 0,
// 0, 0, 1, 2. The divisor is thus 25 in all cases.
Rgb TestKitsRender::At(const QImage& image, int x, int y) const
{
    // A few pixels around the point.
    Rgb c{0, 0, 0};
    int n = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
        {
            const int px = qBound(0, x + dx, size - 1), py = qBound(0, y + dy, size - 1);
            const QColor q = QColor::fromRgba(image.pixel(px, py));
            c.r += q.redF(), c.g += q.greenF(), c.b += q.blueF();
            ++n;
        }
    c.r /= n, c.g /= n, c.b /= n;
    return c;
}

void TestKitsRender::skyByDayAndNight()
{
    SilverLining::Atmosphere atmosphere;
    QCOMPARE(atmosphere.Initialize(0, skyFolder_.constData(), false, nullptr), 0);
    gl_.listener.atmosphere = &atmosphere;
    // Looks up by about 63 degrees (198 up over 100 ahead). Row 8, sampled below, lies some 43
    // degrees above the view axis, a little past the zenith and far from the paler horizon.
    Ogre::Camera* camera = MakeCamera(Ogre::Vector3(0, 2, 0), Ogre::Vector3(0, 200, -100));

    SetNoonOrMidnight(atmosphere, 13);
    const QImage noon = Render(camera, "sky-noon");
    SetNoonOrMidnight(atmosphere, 1);
    const QImage midnight = Render(camera, "sky-midnight");
    // The atmosphere is a local, and the listener lives on after this test.
    gl_.listener.atmosphere = nullptr;

    const Rgb day = At(noon, size / 2, 8), night = At(midnight, size / 2, 8);
    QVERIFY2(day.b > day.r * 1.3 && day.b > day.g, qPrintable(QString("%1 %2 %3").arg(day.r).arg(day.g).arg(day.b)));
    // A ratio rather than a fixed level, so the night may be anything from black to a third of the
    // day's brightness.
    QVERIFY2(day.Sum() > night.Sum() * 3.0, qPrintable(QString("%1 vs %2").arg(day.Sum()).arg(night.Sum())));
}

// Takes three pictures with the same camera and hour, so the cloud layer is the one thing that
// changes between them.
void TestKitsRender::overcastWhitens()
{
    SilverLining::Atmosphere atmosphere;
    QCOMPARE(atmosphere.Initialize(0, skyFolder_.constData(), false, nullptr), 0);
    SetNoonOrMidnight(atmosphere, 13);
    gl_.listener.atmosphere = &atmosphere;
    Ogre::Camera* camera = MakeCamera(Ogre::Vector3(0, 2, 0), Ogre::Vector3(0, 200, -100));
    const QImage clear = Render(camera, "sky-clear");

    const QByteArray preset = skyFolder_ + "/Clouds/orvanite/overcast.orvanitecloudlayer";
    SilverLining::CloudLayer* layer = SilverLining::CloudLayerFactory::Create(SilverLining::STRATUS);
    QVERIFY(layer->Restore(atmosphere, preset.constData()));
    // The id is the handle for taking this same layer out again below.
    const int id = atmosphere.GetConditions()->AddCloudLayer(layer);
    const QImage overcast = Render(camera, "sky-overcast");
    // The layer removed, the sky is clear again.
    QVERIFY(atmosphere.GetConditions()->RemoveCloudLayer(id));
    const QImage cleared = Render(camera, "sky-cleared");
    gl_.listener.atmosphere = nullptr;

    const Rgb blue = At(clear, size / 2, 8), grey = At(overcast, size / 2, 8), again = At(cleared, size / 2, 8);
    // Both a relative and an absolute bound: if the clear sky has whiteness 0.5, the overcast one
    // must exceed 0.7 and also 0.75.
    QVERIFY2(grey.Whiteness() > blue.Whiteness() + 0.2 && grey.Whiteness() > 0.75,
             qPrintable(QString("%1 vs %2").arg(grey.Whiteness()).arg(blue.Whiteness())));
    QVERIFY(std::abs(again.Whiteness() - blue.Whiteness()) < 0.02);
}

void TestKitsRender::oceanTintsAndMirrors()
{
    // Declared before env and ocean, since locals are destroyed in reverse: first the ocean, then
    // the environment, then the loader they were set up with.
    Triton::ResourceLoader loader(seaFolder_.constData(), false);
    Triton::Environment env;
    QCOMPARE(env.Initialize(5, 0, &loader, nullptr, false), 0);
    // Beaufort 0: a flat sea keeps the panel's mirror image where plane geometry puts it, which
    // the pixel computed further down relies on.
    env.SimulateSeaState(0, 0.0);
    env.SetDirectionalLight(Triton::Vector3(0, 1, 1), Triton::Vector3(0.8, 0.8, 0.8));
    env.SetAmbientLight(Triton::Vector3(0.2, 0.2, 0.25));
    std::unique_ptr<Triton::Ocean> ocean(Triton::Ocean::Create(&env, 2, false, false));
    QVERIFY(ocean);
    // No red at all, which is what the colour checks on the water below look for.
    ocean->SetRefractionColor(Triton::Vector3(0.0, 0.35, 0.5));
    gl_.listener.environment = &env;
    gl_.listener.ocean = ocean.get();

    // A bright panel above the water ahead of the camera.
    Ogre::MaterialPtr white = Ogre::MaterialManager::getSingleton().create("KitsWhite", Ogre::RGN_DEFAULT);
    // Unlit, the panel comes out bright without any light in the scene. With culling off as well,
    // its winding does not matter, in the direct view or the mirrored one.
    white->getTechnique(0)->getPass(0)->setLightingEnabled(false);
    white->getTechnique(0)->getPass(0)->setCullingMode(Ogre::CULL_NONE);
    Ogre::ManualObject* panel = gl_.sm->createManualObject("panel");
    panel->begin("KitsWhite");
    // From 10 up, the panel's edges at 20 and 60 rise 10/300 and 50/300 above the axis, about rows
    // 124 down to 107. Sideways 90/300 gives columns 90 to 166. The sky sample at (10, 10)
    // therefore misses it.
    panel->position(-90, 20, -300), panel->position(90, 20, -300), panel->position(90, 60, -300);
    panel->position(-90, 60, -300);
    panel->quad(0, 1, 2, 3);
    panel->end();
    gl_.sm->getRootSceneNode()->attachObject(panel);

    Ogre::Camera* camera = MakeCamera(Ogre::Vector3(0, 10, 0), Ogre::Vector3(0, 10, -100));
    const QImage plain = Render(camera, "ocean-plain");

    // Upper half: the black background and the panel; lower half: water.
    const Rgb sky = At(plain, 10, 10), water = At(plain, size / 2, size - 10);
    QVERIFY2(sky.Sum() < 0.05, qPrintable(QString::number(sky.Sum())));
    QVERIFY2(water.b > water.r + 0.1 && water.g > water.r, qPrintable(QString("%1 %2 %3").arg(water.r).arg(water.g).arg(water.b)));
    // Left, middle and right, to show that the water spans the full width.
    for (int x : {10, size / 2, size - 10})
        QVERIFY(At(plain, x, size * 3 / 4).Sum() > 0.2);

    // The reflection pass, as the environment plug-in makes it: a camera
    // mirrored at the sea, into a 1024 x 1024 texture, without the ocean;
    // then copied upside down into the map the kit samples.
    Ogre::TexturePtr reflection = Ogre::TextureManager::getSingleton().createManual(
        "KitsReflection", Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, 1024, 1024, 0, Ogre::PF_BYTE_RGBA,
        Ogre::TU_RENDERTARGET);
    Ogre::TexturePtr flipped = Ogre::TextureManager::getSingleton().createManual(
        "KitsFlipped", Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, 1024, 1024, 0, Ogre::PF_BYTE_RGBA, Ogre::TU_DYNAMIC);
    Ogre::Camera* mirror = MakeCamera(Ogre::Vector3(0, 10, 0), Ogre::Vector3(0, 10, -100));
    Ogre::MovablePlane plane("KitsMirror");
    plane.normal = Ogre::Vector3::UNIT_Y;
    // The plane y = 0, so the camera at height 10 sees the scene as if from -10.
    plane.d = 0;
    mirror->enableReflection(&plane);
    Ogre::RenderTarget* rt = reflection->getBuffer()->getRenderTarget();
    Ogre::Viewport* vp = rt->addViewport(mirror);
    vp->setBackgroundColour(Ogre::ColourValue::Black);
    vp->setOverlaysEnabled(false);
    // This pass does not go through Render(), so the listener's camera has to be set by hand. The
    // flag must be cleared right after the update, or the next picture would have no ocean.
    gl_.listener.reflecting = true;
    gl_.listener.camera = mirror;
    rt->update();
    gl_.listener.reflecting = false;

    std::vector<unsigned char> pixels(1024 * 1024 * 4);
    GLuint reflectionId = 0, flippedId = 0;
    // Ogre's GL textures hand out their GL names under this key; the raw GL calls below and the
    // kit need them.
    reflection->getCustomAttribute("GLID", &reflectionId);
    flipped->getCustomAttribute("GLID", &flippedId);
    QVERIFY(reflectionId && flippedId);
    glBindTexture(GL_TEXTURE_2D, reflectionId);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (qEnvironmentVariableIsSet("KITS_RENDER_DUMP"))
        QImage(pixels.data(), 1024, 1024, QImage::Format_RGBA8888)
            .save(qEnvironmentVariable("KITS_RENDER_DUMP") + "/ocean-reflection.png");
    glBindTexture(GL_TEXTURE_2D, flippedId);
    // Copied row by row because GL has no negative stride: row 0 goes to 1023 and row 1023 to 0.
    // One row is 1024 pixels of 4 bytes, hence the 4096.
    for (int row = 0; row < 1024; ++row)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 1023 - row, 1024, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels.data() + row * 4096);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (qEnvironmentVariableIsSet("KITS_RENDER_DUMP"))
    {
        QImage back(1024, 1024, QImage::Format_RGBA8888);
        flipped->getBuffer()->blitToMemory(Ogre::PixelBox(1024, 1024, 1, Ogre::PF_BYTE_RGBA, back.bits()));
        back.save(qEnvironmentVariable("KITS_RENDER_DUMP") + "/ocean-flipped.png");
    }

    Triton::Matrix4 mirrorMatrix;
    Triton::Matrix3 textureMatrix;
    // The camera matrices env last received are those of the plain picture, as the reflecting pass
    // skipped the ocean branch. The next picture uses that same camera, so the texture matrix fits
    // it.
    QVERIFY(ocean->ComputeReflectionMatrices(mirrorMatrix, textureMatrix));
    // env is given a bare GL name, so flipped has to stay alive as long as pictures use the map.
    env.SetPlanarReflectionMap(flippedId, textureMatrix, 0.125);
    ocean->SetPlanarReflectionBlend(1.0);
    const QImage mirrored = Render(camera, "ocean-mirrored");

    // Where the panel's mirror image lies (below the horizon), the water
    // turned bright; beside it, it did not (the mirrored background is dark).
    const Ogre::Vector3 image = camera->getProjectionMatrix() * (camera->getViewMatrix() * Ogre::Vector3(0, -40, -300));
    // Ogre divides by w when a Matrix4 multiplies a Vector3, so image is already in -1..1. The
    // panel's centre (0, 40, -300) mirrors to y = -40, 50 below the camera: image.y is -1/6 and py
    // = int(0.5833 * 256) = 149, px = 128.
    const int px = int((image.x * 0.5f + 0.5f) * size), py = int((0.5f - image.y * 0.5f) * size);
    // The camera looks level, which puts the horizon at the middle row; a reflection must lie
    // below it.
    QVERIFY(py > size / 2);
    // Column 8 at the panel's distance is about 280 to the left, well outside the panel's 90.
    const Rgb before = At(plain, px, py), after = At(mirrored, px, py), beside = At(mirrored, 8, py);
    QVERIFY2(after.Sum() > before.Sum() + 0.2 && after.Sum() > beside.Sum() + 0.4,
             qPrintable(QString("at (%1, %2): %3 before, %4 after, %5 beside")
                            .arg(px).arg(py).arg(before.Sum()).arg(after.Sum()).arg(beside.Sum())));
    // Guards against the map brightening the water as a whole instead of just where the panel is
    // mirrored.
    QVERIFY2(beside.Sum() <= At(plain, 8, py).Sum() + 0.05, qPrintable(QString::number(beside.Sum())));

    gl_.listener.environment = nullptr;
    gl_.listener.ocean = nullptr;
    rt->removeAllViewports();
    // Otherwise the panel would stand ahead of the cameras in later tests, which look the same
    // way.
    gl_.sm->getRootSceneNode()->detachObject(panel);
    gl_.sm->destroyManualObject(panel);
}

void TestKitsRender::sameSkyInEveryProcess()
{
    // The same sky, clouds and camera drawn in fresh processes. Each fills
    // the memory it allocates with a byte of its own (glibc's
    // MALLOC_PERTURB_; none for the first): a value read before it was set
    // would show as a difference.
    QTemporaryDir dir;
    const QStringList fills = {"", "176", "128", "190", "64", "1"};
    QImage first;
    for (int i = 0; i < fills.size(); ++i)
    {
        const QString out = dir.filePath(QString("sky%1.png").arg(i));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A value inherited from the caller would otherwise reach the first process too, which is
        // meant to run without one.
        env.remove("MALLOC_PERTURB_");
        if (!fills[i].isEmpty())
            env.insert("MALLOC_PERTURB_", fills[i]);
        child.setProcessEnvironment(env);
        // The child's messages appear in this test's output, next to the exit code that failed.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--draw-cloudy-sky", out});
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(child.exitCode(), 0);
        // Brought to one format so that pixels compare like for like. A file that cannot be read
        // gives a null image, which the size check below catches.
        const QImage picture = QImage(out).convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(picture.size(), QSize(size, size));
        if (i == 0)
        {
            first = picture;
            continue;
        }
        int differing = 0;
        // Compared exactly, with no tolerance: one pixel off by one step counts.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                differing += picture.pixel(x, y) != first.pixel(x, y) ? 1 : 0;
        if (differing && qEnvironmentVariableIsSet("KITS_RENDER_DUMP"))
        {
            first.save(qEnvironmentVariable("KITS_RENDER_DUMP") + "/sky-process-0.png");
            picture.save(qEnvironmentVariable("KITS_RENDER_DUMP") + QString("/sky-process-%1.png").arg(i));
        }
        QVERIFY2(differing == 0, qPrintable(QString("MALLOC_PERTURB_=%1: %2 of %3 pixels differ from the first "
                                                    "process's picture")
                                                .arg(fills[i]).arg(differing).arg(size * size)));
    }
    // The picture shows clouds: whiter pixels beside the blue sky.
    int white = 0, blue = 0;
    // The child's camera looks up by about 30 degrees, which puts the horizon near row 202, so the
    // upper half holds nothing but sky.
    for (int y = 0; y < size / 2; ++y)
        for (int x = 0; x < size; ++x)
        {
            const Rgb c = At(first, x, y);
            // No pixel counts twice: whiteness above 0.8 means blue is less than 1.25 times red,
            // short of the 1.3 the blue test asks for. Black counts as neither.
            white += c.Whiteness() > 0.8 ? 1 : 0;
            blue += c.b > c.r * 1.3 ? 1 : 0;
        }
    QVERIFY2(white > 0 && blue > 0, qPrintable(QString("%1 white, %2 blue").arg(white).arg(blue)));
}

void TestKitsRender::strongerWindRougherPicture()
{
    // The sea at Beaufort 3, 6 and 10 seen from 3 m and from 30 m: the
    // picture's grain (how much the water's brightness varies along each
    // row below the horizon) grows with the wind.
    Triton::ResourceLoader loader(seaFolder_.constData(), false);
    Triton::Environment env;
    QCOMPARE(env.Initialize(5, 0, &loader, nullptr, false), 0);
    // The sun behind the camera: no glint, the grain is the sea's own.
    env.SetDirectionalLight(Triton::Vector3(0.3, 0.7, 0.6), Triton::Vector3(0.9, 0.85, 0.8));
    env.SetAmbientLight(Triton::Vector3(0.25, 0.3, 0.4));
    std::unique_ptr<Triton::Ocean> ocean(Triton::Ocean::Create(&env, 2, false, false));
    QVERIFY(ocean);
    ocean->SetChoppiness(2.0);
    gl_.listener.environment = &env;
    gl_.listener.ocean = ocean.get();
    for (double height : {3.0, 30.0})
    {
        // Looking 12 degrees down: the horizon a sixth of the picture below its top.
        Ogre::Camera* camera = MakeCamera(Ogre::Vector3(0, Ogre::Real(height), 0),
                                          Ogre::Vector3(0, Ogre::Real(height - 100 * std::tan(12 * M_PI / 180)), -100));
        // Starts anew for each height, as grain seen from 3 m and from 30 m is not comparable. At
        // Beaufort 3 any grain above zero passes.
        double last = 0.0;
        for (int beaufort : {3, 6, 10})
        {
            env.SimulateSeaState(beaufort, 0.0);
            const QImage picture = Render(camera, QString("sea-%1m-beaufort-%2").arg(height).arg(beaufort));
            double grain = 0.0;
            int rows = 0;
            // Rows 85 to 255, 171 in all. Taking the spread within single rows leaves out the
            // change in brightness from the distance to the foreground.
            for (int y = size / 3; y < size; ++y, ++rows)
            {
                double sum = 0.0, sum2 = 0.0;
                for (int x = 0; x < size; ++x)
                {
                    const QColor c = QColor::fromRgba(picture.pixel(x, y));
                    const double l = c.redF() + c.greenF() + c.blueF();
                    sum += l, sum2 += l * l;
                }
                // Standard deviation as the root of mean square minus squared mean. Half a row at
                // 1 and half at 2 gives 2.5 - 2.25 = 0.25, so 0.5. In an even row rounding can
                // push the difference just below zero, and the max keeps sqrt from returning NaN.
                grain += std::sqrt(std::max(0.0, sum2 / size - (sum / size) * (sum / size)));
            }
            grain /= rows;
            // At least a fifth more at each step: after 0.10, the next sea must exceed 0.12.
            QVERIFY2(grain > last * 1.2, qPrintable(QString("from %1 m, Beaufort %2: grain %3 after %4")
                                                        .arg(height).arg(beaufort).arg(grain).arg(last)));
            last = grain;
        }
    }
    gl_.listener.environment = nullptr;
    gl_.listener.ocean = nullptr;
}

int main(int argc, char** argv)
{
    // The child of sameSkyInEveryProcess: on the parent's display.
    if (argc == 3 && std::strcmp(argv[1], "--draw-cloudy-sky") == 0)
    {
        QCoreApplication app(argc, argv);
        // The result becomes the exit code the parent checks. The branch returns before
        // QTest::qExec, which does not know this argument.
        return DrawCloudySky(argv[2]);
    }
    QCoreApplication app(argc, argv);
    TestKitsRender test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_kits_render.moc"
