// The web surface's pixels under Ogre's GL render system, on an Xvfb of the
// test's own (Qt stays offscreen): what the program paints lands in the
// texture (read back from it), nothing while out of view, only whole pages
// while out of reach, partial rectangles at their scaled place, and a real
// page from an HTTP server on 127.0.0.1 through Qt WebEngine.
#include "WebBrowserTestSupport.h"

#include "ConfigAPI.h"
#include "HttpTestServer.h"
#include "InputAPI.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreTextureManager.h>

#include <QCryptographicHash>
#include <QSharedMemory>

#include <cstring>

class TestWebBrowserGL : public QObject
{
    Q_OBJECT
    RenderTest::GLDisplay display_;
    std::unique_ptr<ComponentsFixture> f_;

    QImage Texture(const boost::shared_ptr<EC_WebBrowser>& web)
    {
        Ogre::TexturePtr t =
            Ogre::TextureManager::getSingleton().getByName(web->RenderTextureName(), Ogre::RGN_AUTODETECT);
        if (!t)
            return QImage();
        QImage image(int(t->getWidth()), int(t->getHeight()), QImage::Format_ARGB32);
        Ogre::PixelBox box(t->getWidth(), t->getHeight(), 1, Ogre::PF_A8R8G8B8, image.bits());
        t->getBuffer()->blitToMemory(box);
        return image;
    }
    boost::shared_ptr<EC_WebBrowser> Surface(const QString& name, float distance, const QString& url)
    {
        ScenePtr scene = f_->NewScene(name);
        f_->Camera(scene);
        WebTest::MakeUvQuad(f_->files.filePath("quad.mesh"));
        EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -distance), "local://quad.mesh");
        if (!PumpFramesUntil(f_->Fw(), [&]() { return panel->Component<EC_Mesh>()->OgreEntity() != nullptr; }))
            return nullptr;
        auto web = ComponentsFixture::AddWeb(panel);
        web->size.Set(QPoint(256, 256));
        web->url.Set(url);
        QSignalSpy completed(web.get(), &EC_WebBrowser::LoadCompleted);
        f_->Pass();
        if (!PumpFramesUntil(f_->Fw(), [&]() { return completed.count() > 0 && web->IsInView(); }, 60000))
            return nullptr;
        // Let the reach check and its repaints settle.
        PumpFrames(f_->Fw(), 700);
        return web;
    }
    /// Writes a rectangle of one colour into the page's segment.
    static bool Fill(const boost::shared_ptr<EC_WebBrowser>& web, const QRect& r, QRgb colour)
    {
        QSharedMemory segment(web->Segment().Key());
        if (!segment.attach() || !segment.lock())
            return false;
        quint32* pixels = static_cast<quint32*>(segment.data());
        const int width = web->PageSize().width();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                pixels[y * width + x] = colour;
        segment.unlock();
        return true;
    }
    static QRgb EngineColour(const QString& url)
    {
        const QByteArray h = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1);
        return qRgb(quint8(h[0]), quint8(h[1]), quint8(h[2]));
    }

private slots:
    void initTestCase()
    {
        const QString why = display_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        display_.framework.reset();
        qputenv("TRAVIK_WEBBROWSER_TEST_ENGINE", "1");
        // One host for all cases: the GL render system is made once per process.
        f_.reset(new ComponentsFixture);
    }
    void cleanup()
    {
        if (!f_)
            return;
        f_->camera.reset();
        for (const QString& name : f_->scenes)
            f_->Fw()->Scene()->RemoveScene(name);
        f_->scenes.clear();
    }
    void cleanupTestCase()
    {
        f_.reset();
        display_.Stop();
    }
    void paintsLandInTheTexture();
    void outOfViewAndOutOfReach();
    void scaledRectanglesAtTheirPlace();
    void realPageThroughWebEngine();
    void pageOverItsMemoryShowsNotice();
};

void TestWebBrowserGL::paintsLandInTheTexture()
{
    const QString url = "http://127.0.0.1/colour";
    auto web = Surface("Paint", 3, url);
    QVERIFY(web);
    QImage image = Texture(web);
    QCOMPARE(image.size(), QSize(256, 256));
    QCOMPARE(QColor(image.pixel(10, 200)), QColor(EngineColour(url)));
    // A press on the page's middle: the program draws a 4 x 4 mark there, and only that rectangle comes.
    MouseEvent press;
    press.eventType = MouseEvent::MousePressed;
    press.button = MouseEvent::LeftButton;
    const QSize view = f_->camera->Component<EC_Camera>()->ViewSize();
    press.x = view.width() / 2;
    press.y = view.height() / 2;
    QVERIFY(f_->Fw()->Input()->DeliverMouseEvent(&press));
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return QColor(Texture(web).pixel(128, 128)) == QColor(Qt::black); }));
    image = Texture(web);
    QCOMPARE(QColor(image.pixel(126, 126)), QColor(Qt::black));
    QCOMPARE(QColor(image.pixel(131, 131)), QColor(EngineColour(url)));
    // A rectangle written into the segment and announced lands at its place, pixel for pixel.
    QVERIFY(Fill(web, QRect(20, 30, 8, 4), qRgb(1, 2, 3)));
    web->OnIpcPaint({QRect(20, 30, 8, 4)});
    image = Texture(web);
    QCOMPARE(QColor(image.pixel(20, 30)), QColor(1, 2, 3));
    QCOMPARE(QColor(image.pixel(27, 33)), QColor(1, 2, 3));
    QCOMPARE(QColor(image.pixel(28, 33)), QColor(EngineColour(url)));
    QCOMPARE(QColor(image.pixel(27, 34)), QColor(EngineColour(url)));
}

void TestWebBrowserGL::outOfViewAndOutOfReach()
{
    const QString url = "http://127.0.0.1/reach";
    auto web = Surface("Reach", 35, url);
    QVERIFY(web);
    QVERIFY(!web->IsInDistance());
    // Out of reach, scaled to a half: a partial paint is ignored, a whole page is taken.
    QCOMPARE(Texture(web).size(), QSize(128, 128));
    QVERIFY(Fill(web, QRect(0, 0, 256, 256), qRgb(200, 0, 0)));
    web->OnIpcPaint({QRect(0, 0, 16, 16)});
    QCOMPARE(QColor(Texture(web).pixel(2, 2)), QColor(EngineColour(url)));
    web->OnIpcPaint({QRect(0, 0, 256, 256)});
    QCOMPARE(QColor(Texture(web).pixel(2, 2)), QColor(200, 0, 0));
    QCOMPARE(QColor(Texture(web).pixel(127, 127)), QColor(200, 0, 0));
    // Out of view: nothing at all.
    f_->MoveCamera(float3::zero, float3(0, 180, 0));
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return !web->IsInView(); }));
    QVERIFY(Fill(web, QRect(0, 0, 256, 256), qRgb(0, 200, 0)));
    web->OnIpcPaint({QRect(0, 0, 256, 256)});
    QCOMPARE(QColor(Texture(web).pixel(2, 2)), QColor(200, 0, 0));
}

void TestWebBrowserGL::scaledRectanglesAtTheirPlace()
{
    const QString url = "http://127.0.0.1/scaled";
    auto web = Surface("Scaled", 25, url);
    QVERIFY(web);
    QVERIFY(web->IsInDistance());
    QCOMPARE(Texture(web).size(), QSize(128, 128));
    // Within reach with a texture of half the page: a partial rectangle at half its place.
    QVERIFY(Fill(web, QRect(128, 64, 32, 32), qRgb(0, 0, 250)));
    web->OnIpcPaint({QRect(128, 64, 32, 32)});
    const QImage image = Texture(web);
    QCOMPARE(QColor(image.pixel(64, 32)), QColor(0, 0, 250));
    QCOMPARE(QColor(image.pixel(79, 47)), QColor(0, 0, 250));
    QCOMPARE(QColor(image.pixel(80, 48)), QColor(EngineColour(url)));
    QCOMPARE(QColor(image.pixel(0, 0)), QColor(EngineColour(url)));
}

void TestWebBrowserGL::realPageThroughWebEngine()
{
    LoopbackHttpServer http;
    QVERIFY(http.Start());
    http.Serve("/red.html", "<html><body style=\"margin:0;background:#e01010\"></body></html>", 200,
               "text/html; charset=utf-8");
    qunsetenv("TRAVIK_WEBBROWSER_TEST_ENGINE");
    auto web = Surface("WebEngine", 3, http.Url("/red.html"));
    qputenv("TRAVIK_WEBBROWSER_TEST_ENGINE", "1");
    QVERIFY(web);
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() {
        const QColor c = Texture(web).pixel(128, 128);
        return std::abs(c.red() - 0xe0) < 8 && c.green() < 24 && c.blue() < 24;
    }, 60000));
}

void TestWebBrowserGL::pageOverItsMemoryShowsNotice()
{
    // A page that keeps taking memory (in the engine's own processes, 16 MiB
    // at a time, at most 1.5 GiB) goes over a small limit: the program and
    // the engine's processes are ended, the surface shows the notice, the
    // client goes on, and another address loads afresh.
    LoopbackHttpServer http;
    QVERIFY(http.Start());
    http.Serve("/hungry.html",
               "<html><body style=\"margin:0;background:#10e010\"><script>var kept = [];"
               "function grow() { for (var i = 0; i < 4; ++i) { var a = new Uint8Array(16 << 20); a.fill(1);"
               " kept.push(a); } if (kept.length < 96) setTimeout(grow, 10); } grow();</script></body></html>",
               200, "text/html; charset=utf-8");
    http.Serve("/red.html", "<html><body style=\"margin:0;background:#e01010\"></body></html>", 200,
               "text/html; charset=utf-8");
    f_->Fw()->Config()->Write("darizi", "surface limits", "browser memory limit", 640);
    qunsetenv("TRAVIK_WEBBROWSER_TEST_ENGINE");
    LogRecorder log;
    ScenePtr scene = f_->NewScene("Hungry");
    f_->Camera(scene);
    WebTest::MakeUvQuad(f_->files.filePath("quad.mesh"));
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -3), "local://quad.mesh");
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return panel->Component<EC_Mesh>()->OgreEntity() != nullptr; }));
    auto web = ComponentsFixture::AddWeb(panel);
    web->size.Set(QPoint(256, 256));
    web->url.Set(http.Url("/hungry.html"));
    QSignalSpy closed(web.get(), &EC_WebBrowser::BrowserClosed);
    f_->Pass();
    QVERIFY(web->Link().HasProcess());
    const qint64 pid = web->Link().Process()->processId();
    const bool stopped = PumpFramesUntil(f_->Fw(), [&]() { return !web->Notice().isEmpty(); }, 120000);
    f_->Fw()->Config()->Write("darizi", "surface limits", "browser memory limit", 2048);
    qputenv("TRAVIK_WEBBROWSER_TEST_ENGINE", "1");
    QVERIFY(stopped);
    QCOMPARE(web->Notice(), EC_WebBrowser::MemoryNotice());
    QCOMPARE(log.WarningsContaining("more than its limit of 640 MiB; the page was stopped."), 1);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!web->Link().HasProcess());
    // The program and every engine process are gone.
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() { return HelperLink::ResidentKiBOfTree(pid) < 0; }));
    // The notice in the texture: light text on dark grey.
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Own(web));
    const QImage t = Texture(web);
    QCOMPARE(QColor(t.pixel(2, 2)), QColor(48, 48, 48));
    int light = 0;
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x)
            light += qGray(t.pixel(x, y)) > 160 ? 1 : 0;
    QVERIFY2(light > 20, qPrintable(QString::number(light)));
    // Later grants start nothing; another address loads afresh.
    f_->Pass();
    QVERIFY(!web->Link().HasProcess());
    qunsetenv("TRAVIK_WEBBROWSER_TEST_ENGINE");
    web->url.Set(http.Url("/red.html"));
    qputenv("TRAVIK_WEBBROWSER_TEST_ENGINE", "1");
    QVERIFY(web->Notice().isEmpty());
    QVERIFY(web->Link().HasProcess());
    QVERIFY(PumpFramesUntil(f_->Fw(), [&]() {
        const QColor c = Texture(web).pixel(128, 128);
        return std::abs(c.red() - 0xe0) < 8 && c.green() < 24 && c.blue() < 24;
    }, 60000));
}

QTEST_MAIN(TestWebBrowserGL)
#include "TestWebBrowserGL.moc"
