// The media surface under Ogre's GL render system on the test's own Xvfb
// (Qt stays offscreen), with the real TravikMediaPlayer: the clip's colours
// in the texture read back from the engine, one upload per rendered frame,
// the scaled copy of a far surface, and the controls strip, the pause bars
// and the mouse on the surface.
#include "MediaTestSupport.h"

#include "ConfigAPI.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "OgreWorld.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreTextureManager.h>

#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

using namespace MediaPlayerProtocol;
using MediaPtr = boost::shared_ptr<EC_MediaBrowser>;

class TestMediaSurfaceGL : public QObject
{
    Q_OBJECT
    RenderTest::GLDisplay display_;
    std::unique_ptr<ComponentsFixture> f_;
    QTemporaryDir clips_;
    EntityPtr panel_;
    /// The latest surface's state changes.
    std::unique_ptr<QSignalSpy> states_;

    QString Clip(const QString& name) const { return clips_.filePath(name); }
    Framework* Fw() const { return f_->Fw(); }
    template <typename F> bool Frames(F condition, int ms = 30000) { return MediaTest::Frames(Fw(), condition, ms); }

    /// A scene with the camera and a square whose left half (submesh 0,
    /// u 0..1, v 0..1 from the top) faces it 3.5 units ahead, in the middle of the view.
    MediaPtr Surface(const QString& clip, MediaTest::Tap* tap = nullptr)
    {
        // A row that failed before its end left its scene behind.
        if (Fw()->Scene()->HasScene("Media"))
            Drop();
        ScenePtr s = f_->NewScene("Media");
        f_->Camera(s);
        panel_ = ComponentsFixture::Panel(s, float3(0.5f, 0, -3.5f), "local://square.mesh");
        auto media = boost::dynamic_pointer_cast<EC_MediaBrowser>(
            Fw()->Scene()->CreateComponentByName(s.get(), "EC_MediaBrowser"));
        media->sourceRef.Set(clip);
        media->playOnLoad.Set(true);
        media->looping.Set(true);
        if (tap)
            tap->Attach(media.get());
        panel_->AddComponent(media);
        states_.reset(new QSignalSpy(media.get(), &EC_MediaBrowser::StateChanged));
        [&]() { QVERIFY(Frames([&]() { return panel_->Component<EC_Mesh>()->OgreEntity() != nullptr; })); }();
        f_->Pass();
        return media;
    }
    /// Playing after the player's reload, and within reach of the camera.
    bool Settled(const MediaPtr& media)
    {
        if (MediaTest::SettledPlaying(Fw(), media.get(), *states_) && Frames([&]() { return media->IsInDistance(); }))
            return true;
        // What it was waiting in, for the failure's message.
        QStringList states;
        for (int i = 0; i < states_->size(); ++i)
            states << (*states_)[i][1].toString();
        qWarning().noquote() << QString("Not settled: video width %1, state %2, pausable %3, in distance %4, states [%5]")
                                    .arg(media->VideoWidth()).arg(int(media->PlaybackState())).arg(media->IsPausable())
                                    .arg(media->IsInDistance()).arg(states.join(", "));
        return false;
    }
    void Drop()
    {
        panel_.reset();
        Fw()->Scene()->RemoveScene("Media");
        f_->scenes.removeAll("Media");
    }
    /// The surface's texture read back: its pixels as an image.
    static QImage Texture(const EC_MediaBrowser* media)
    {
        Ogre::TexturePtr texture =
            Ogre::TextureManager::getSingleton().getByName(media->RenderTextureName(), Ogre::RGN_AUTODETECT);
        if (!texture)
            return QImage();
        QImage image(int(texture->getWidth()), int(texture->getHeight()), QImage::Format_RGB32);
        Ogre::PixelBox box(texture->getWidth(), texture->getHeight(), 1, Ogre::PF_X8R8G8B8, image.bits());
        texture->getBuffer()->blitToMemory(box);
        return image;
    }
    /// Uploads of the latest frame until the texture shows it (frame notices keep coming while playing).
    bool Uploaded(const EC_MediaBrowser* media, const std::function<bool(const QImage&)>& shows)
    {
        return Frames([&]() { return media->UploadCount() > 0 && shows(Texture(media)); });
    }
    /// The view pixel whose ray meets the surface at (u, v): found along the
    /// middle row and column (u grows with x, v with y).
    QPoint ScreenAt(float u, float v)
    {
        auto world = panel_->ParentScene()->Subsystem<OgreRenderer::OgreWorld>();
        QPoint best(-1, -1);
        float du = 2, dv = 2;
        const int w = Fw()->Renderer()->WindowWidth(), h = Fw()->Renderer()->WindowHeight();
        for (int x = 0; x < w; ++x)
        {
            OgreRenderer::RaycastResult* hit = world->Raycast(x, h / 2);
            if (hit->entity == panel_.get() && hit->submesh == 0 && std::fabs(hit->u - u) < du)
            {
                du = std::fabs(hit->u - u);
                best.setX(x);
            }
        }
        for (int y = 0; y < h; ++y)
        {
            OgreRenderer::RaycastResult* hit = world->Raycast(best.x(), y);
            if (hit->entity == panel_.get() && hit->submesh == 0 && std::fabs(hit->v - v) < dv)
            {
                dv = std::fabs(hit->v - v);
                best.setY(y);
            }
        }
        return best;
    }
    /// A mouse event at a view pixel as the view delivers it, on a frame of its own.
    bool Mouse(MouseEvent::EventType type, const QPoint& at, bool leftHeld)
    {
        Fw()->ProcessOneFrame();
        MouseEvent e;
        e.eventType = type;
        e.button = type == MouseEvent::MouseMove ? MouseEvent::NoButton : MouseEvent::LeftButton;
        e.otherButtons = leftHeld ? MouseEvent::LeftButton : 0;
        e.x = at.x();
        e.y = at.y();
        return Fw()->Input()->DeliverMouseEvent(&e);
    }
    /// A left click at frame pixel (x, y) of a video of width x height.
    void Click(const MediaPtr& media, int x, int y)
    {
        const QPoint at = ScreenAt((x + 0.5f) / media->VideoWidth(), (y + 0.5f) / media->VideoHeight());
        Mouse(MouseEvent::MouseMove, at, false);
        Mouse(MouseEvent::MousePressed, at, true);
        Mouse(MouseEvent::MouseReleased, at, false);
    }
    /// Where a child of the controls lies in the frame.
    static QPoint InFrame(const MediaPtr& media, QWidget* child, const QPoint& local)
    {
        const QPoint p = child->mapTo(media->Controls(), local);
        return QPoint(p.x(), p.y() + media->VideoHeight() - EC_MediaBrowser::ControlsHeight);
    }
    static bool Near(QRgb c, QRgb want) { return RenderTest::IsColour(c, qRed(want), qGreen(want), qBlue(want)); }

private slots:
    void initTestCase()
    {
        const QString why = display_.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        display_.framework.reset();
        QVERIFY(clips_.isValid());
        QVERIFY(MediaTest::MakeClip(Clip("big.mkv"), 320, 240, "red", "blue", 60));
        QVERIFY(MediaTest::MakeClip(Clip("small.mkv"), 200, 200, "red", "blue", 60));
        QVERIFY(MediaTest::MakeSound(Clip("sound.wav"), 60));
        // Larger than a surface's texture may be (2048 on its longer side).
        QVERIFY(MediaTest::MakeClip(Clip("wide.mkv"), 4096, 2048, "red", "blue", 10));
        f_.reset(new ComponentsFixture);
        RenderTest::MakeSquare(f_->files.filePath("square.mesh"));
    }
    void cleanupTestCase()
    {
        panel_.reset();
        f_.reset();
        display_.Stop();
    }
    void formatTime_data();
    void formatTime();
    void frameInTextureOncePerRenderedFrame();
    void controlsStripAndButtons();
    void pauseBars_data();
    void pauseBars();
    void clicksOnTheSurface();
    void sliderSeeks();
    void soundOnlyTogglesOnAnyClick();
    void controlsHideOffTheSurface();
    void bigVideoSharedAtTextureSize();
    void playerOverItsMemoryShowsNotice();
};

void TestMediaSurfaceGL::formatTime_data()
{
    QTest::addColumn<qint64>("msec");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0:00";
    QTest::newRow("1:05") << qint64(65000) << "1:05";
    QTest::newRow("3:20") << qint64(200999) << "3:20";
    QTest::newRow("hours without padded minutes") << qint64(3723000) << "1:2:03";
    QTest::newRow("negative") << qint64(-5) << "0:00";
}

void TestMediaSurfaceGL::formatTime()
{
    QFETCH(qint64, msec);
    QFETCH(QString, text);
    QCOMPARE(EC_MediaBrowser::FormatTime(msec), text);
}

void TestMediaSurfaceGL::frameInTextureOncePerRenderedFrame()
{
    MediaPtr media = Surface(Clip("big.mkv"));
    // Red on the left half, blue on the right, at the video's size.
    QVERIFY(Uploaded(media.get(), [](const QImage& t) {
        return t.width() == 320 && Near(t.pixel(80, 120), qRgb(255, 0, 0)) && Near(t.pixel(240, 120), qRgb(0, 0, 255));
    }));
    QCOMPARE(ComponentsFixture::SubMaterial(panel_, 0), ComponentsFixture::Own(media));
    // Many frame notices between two rendered frames: one upload.
    Message ready;
    ready.type = TypeFrameReady;
    Fw()->ProcessOneFrame();
    const int before = media->UploadCount();
    for (int i = 0; i < 20; ++i)
        media->HandleMessage(ready);
    QCOMPARE(media->UploadCount(), before + 1);
    Fw()->ProcessOneFrame();
    const int next = media->UploadCount();
    media->HandleMessage(ready);
    QCOMPARE(media->UploadCount(), next + 1);
    // 35 units away the texture is halved and gets a scaled copy.
    panel_->Component<EC_Placeable>()->transform.Set(Transform(float3(0.5f, 0, -35), float3::zero, float3(1, 1, 1)));
    QVERIFY(Uploaded(media.get(), [](const QImage& t) {
        return t.width() == 160 && t.height() == 120 && Near(t.pixel(40, 60), qRgb(255, 0, 0)) &&
               Near(t.pixel(120, 60), qRgb(0, 0, 255));
    }));
    Drop();
}

void TestMediaSurfaceGL::controlsStripAndButtons()
{
    MediaPtr media = Surface(Clip("big.mkv"));
    QVERIFY(Settled(media));
    QVERIFY(media->Controls());
    QVERIFY(!media->ControlsShown());
    QVERIFY(Frames([&]() { return media->IsInDistance(); }));
    // The mouse on the picture shows the strip over the bottom 32 rows.
    Mouse(MouseEvent::MouseMove, ScreenAt(0.5f, 0.3f), false);
    QVERIFY(media->ControlsShown());
    QCOMPARE(media->Controls()->size(), QSize(320, 32));
    QVERIFY(Uploaded(media.get(), [](const QImage& t) {
        for (int y = 0; y < 240; ++y)
        {
            const bool clip = Near(t.pixel(160 + 30, y), qRgb(0, 0, 255));
            if (clip != (y < 240 - 32))
                return false;
        }
        return true;
    }));
    const Ui_MediaPlayer& ui = media->ControlsForm();
    // The position and the clip's length (a minute, give or take a frame).
    QVERIFY2(QRegularExpression("^0:\\d\\d / (1:00|0:59)$").match(ui.timeLabel->text()).hasMatch(),
             qPrintable(ui.timeLabel->text()));
    const QString total = ui.timeLabel->text().mid(ui.timeLabel->text().indexOf(" / "));
    // Button states follow each status.
    struct Row
    {
        PlaybackState state;
        bool play, pause, stop, slider;
    };
    const Row rows[] = {{Playing, false, true, true, true},
                        {Paused, true, false, true, true},
                        {Buffering, true, false, true, true}, // other states leave the buttons
                        {Stopped, true, false, false, false},
                        {Playing, false, true, true, true}};
    for (const Row& r : rows)
    {
        media->HandleMessage(MediaTest::Status(r.state, 65000, 200000));
        const QString what = PlaybackStateToString(r.state);
        QVERIFY2(ui.playButton->isHidden() != r.play, qPrintable(what));
        QVERIFY2(ui.pauseButton->isHidden() != r.pause, qPrintable(what));
        QVERIFY2(ui.stopButton->isHidden() != r.stop, qPrintable(what));
        QVERIFY2(ui.timeSlider->isEnabled() == r.slider, qPrintable(what));
        QCOMPARE(ui.timeLabel->text(), (r.state == Stopped ? "0:00" : "1:05") + total);
    }
    Drop();
}

void TestMediaSurfaceGL::pauseBars_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<bool>("bars");
    QTest::newRow("320 x 240") << "big.mkv" << true;
    QTest::newRow("200 x 200") << "small.mkv" << false;
}

void TestMediaSurfaceGL::pauseBars()
{
    QFETCH(QString, clip);
    QFETCH(bool, bars);
    MediaPtr media = Surface(Clip(clip));
    QVERIFY(Settled(media));
    // A frame of the clip first: paused before the renewed player drew one,
    // the segment would hold none (on a loaded machine that happens).
    QVERIFY(Uploaded(media.get(), [](const QImage& t) { return Near(t.pixel(40, 140), qRgb(255, 0, 0)); }));
    QVERIFY(media->Pause());
    QVERIFY(Frames([&]() { return media->PlaybackState() == Paused; }));
    // No frame notices while paused: an upload of the last frame.
    Fw()->ProcessOneFrame();
    Message ready;
    ready.type = TypeFrameReady;
    media->HandleMessage(ready);
    const QImage t = Texture(media.get());
    // Two 40 x 110 bars at (20, 20) and (88, 20), 28 pixels apart.
    QCOMPARE(Near(t.pixel(40, 75), qRgb(235, 235, 235)), bars);
    QCOMPARE(Near(t.pixel(108, 75), qRgb(235, 235, 235)), bars);
    QVERIFY(Near(t.pixel(74, 75), qRgb(255, 0, 0)));
    QVERIFY(Near(t.pixel(40, 140), qRgb(255, 0, 0)));
    Drop();
}

void TestMediaSurfaceGL::clicksOnTheSurface()
{
    MediaTest::Tap tap;
    MediaPtr media = Surface(Clip("big.mkv"), &tap);
    QVERIFY(Settled(media));
    // Above the strip: play and pause toggle.
    Click(media, 160, 100);
    QCOMPARE(tap.Count(TypeTogglePlay), 1);
    QVERIFY(Frames([&]() { return media->PlaybackState() == Paused; }));
    Click(media, 160, 100);
    QCOMPARE(tap.Count(TypeTogglePlay), 2);
    QVERIFY(Frames([&]() { return media->PlaybackState() == Playing; }));
    // In the strip the buttons take the click: pause (the play button is hidden while playing).
    const Ui_MediaPlayer& ui = media->ControlsForm();
    QVERIFY(ui.playButton->isHidden());
    const QPoint pause = InFrame(media, ui.pauseButton, ui.pauseButton->rect().center());
    QVERIFY(pause.y() >= 240 - 32);
    Click(media, pause.x(), pause.y());
    QCOMPARE(tap.Count(TypePause), 1);
    QCOMPARE(tap.Count(TypeTogglePlay), 2);
    QVERIFY(Frames([&]() { return media->PlaybackState() == Paused; }));
    // Paused: the play button where the layout puts it now.
    QVERIFY(!ui.playButton->isHidden());
    QCoreApplication::sendPostedEvents();
    const QPoint play = InFrame(media, ui.playButton, ui.playButton->rect().center());
    Click(media, play.x(), play.y());
    QCOMPARE(tap.Count(TypePlay), 2); // playOnLoad, then the button
    QVERIFY(Frames([&]() { return media->PlaybackState() == Playing; }));
    Drop();
}

void TestMediaSurfaceGL::sliderSeeks()
{
    MediaTest::Tap tap;
    MediaPtr media = Surface(Clip("big.mkv"), &tap);
    QVERIFY(Settled(media));
    Mouse(MouseEvent::MouseMove, ScreenAt(0.5f, 0.3f), false);
    QVERIFY(media->ControlsShown());
    QCoreApplication::sendPostedEvents();
    const Ui_MediaPlayer& ui = media->ControlsForm();
    QSlider* slider = ui.timeSlider;
    QCOMPARE(slider->maximum(), int(media->LastStatus().length));
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QPoint from = InFrame(media, slider, handle.center());
    const QPoint to = InFrame(media, slider, QPoint(slider->width() * 3 / 4, handle.center().y()));
    auto screen = [&](const QPoint& p) {
        return ScreenAt((p.x() + 0.5f) / media->VideoWidth(), (p.y() + 0.5f) / media->VideoHeight());
    };
    Mouse(MouseEvent::MouseMove, screen(from), false);
    Mouse(MouseEvent::MousePressed, screen(from), true);
    QVERIFY(slider->isSliderDown());
    Mouse(MouseEvent::MouseMove, screen(to), true);
    const int held = slider->value();
    // Statuses do not move a held slider.
    media->HandleMessage(MediaTest::Status(Playing, 1000, media->LastStatus().length));
    QCOMPARE(slider->value(), held);
    Mouse(MouseEvent::MouseReleased, screen(to), false);
    QCOMPARE(tap.Count(TypeSeek), 1);
    const qint64 seek = tap.sent.last().seekMsec;
    QVERIFY2(seek > slider->maximum() / 2 && seek <= slider->maximum(), qPrintable(QString::number(seek)));
    Drop();
}

void TestMediaSurfaceGL::soundOnlyTogglesOnAnyClick()
{
    MediaTest::Tap tap;
    MediaPtr media = Surface(Clip("sound.wav"), &tap);
    QVERIFY(Frames([&]() { return media->PlaybackState() == Playing && media->IsInDistance(); }));
    for (const QPointF& uv : {QPointF(0.5, 0.2), QPointF(0.5, 0.95)})
    {
        const QPoint at = ScreenAt(float(uv.x()), float(uv.y()));
        Mouse(MouseEvent::MouseMove, at, false);
        QVERIFY(Mouse(MouseEvent::MousePressed, at, true));
        Mouse(MouseEvent::MouseReleased, at, false);
    }
    QCOMPARE(tap.Count(TypeTogglePlay), 2);
    QVERIFY(!media->Controls());
    Drop();
}

void TestMediaSurfaceGL::controlsHideOffTheSurface()
{
    MediaPtr media = Surface(Clip("big.mkv"));
    QVERIFY(Settled(media));
    const QPoint on = ScreenAt(0.5f, 0.3f);
    Mouse(MouseEvent::MouseMove, on, false);
    QVERIFY(media->ControlsShown());
    // Off the mesh, then on the other submesh of the same mesh.
    Mouse(MouseEvent::MouseMove, QPoint(2, 2), false);
    QVERIFY(!media->ControlsShown());
    Mouse(MouseEvent::MouseMove, on, false);
    QVERIFY(media->ControlsShown());
    Mouse(MouseEvent::MouseMove, QPoint(on.x() + (ScreenAt(0.9f, 0.3f).x() - on.x()) * 3, on.y()), false);
    QVERIFY(!media->ControlsShown());
    // Out of reach (beyond 100 units).
    Mouse(MouseEvent::MouseMove, on, false);
    QVERIFY(media->ControlsShown());
    panel_->Component<EC_Placeable>()->transform.Set(Transform(float3(0.5f, 0, -150), float3::zero, float3(1, 1, 1)));
    QVERIFY(Frames([&]() { return !media->IsInDistance(); }));
    Mouse(MouseEvent::MouseMove, on, false);
    QVERIFY(!media->ControlsShown());
    Drop();
}

void TestMediaSurfaceGL::bigVideoSharedAtTextureSize()
{
    // A 4096 x 2048 video is scaled down in the player to the surface's
    // texture (2048 on its longer side, its shape kept): only frames of the
    // texture's size are shared, and uploaded as they are.
    MediaPtr media = Surface(Clip("wide.mkv"));
    QVERIFY(Uploaded(media.get(), [](const QImage& t) {
        return t.width() == 2048 && t.height() == 1024 && Near(t.pixel(512, 400), qRgb(255, 0, 0)) &&
               Near(t.pixel(1536, 400), qRgb(0, 0, 255));
    }));
    QCOMPARE(media->VideoWidth(), 2048);
    QCOMPARE(media->VideoHeight(), 1024);
    QCOMPARE(qint64(media->Segment().Size()), qint64(2048) * 1024 * 4);
    Drop();
}

void TestMediaSurfaceGL::playerOverItsMemoryShowsNotice()
{
    // A player whose memory (a big video's decoding) goes over a small
    // limit is ended; the surface shows the notice, the client goes on, and
    // another source plays again.
    Fw()->Config()->Write("darizi", "surface limits", "player memory limit", 150);
    LogRecorder log;
    MediaPtr media = Surface(Clip("wide.mkv"));
    QVERIFY(media->PlayerProcess());
    const qint64 pid = media->PlayerProcess()->processId();
    QSignalSpy closed(media.get(), &EC_MediaBrowser::PlayerClosed);
    const bool stopped = Frames([&]() { return !media->Notice().isEmpty(); }, 120000);
    Fw()->Config()->Write("darizi", "surface limits", "player memory limit", 2048);
    QVERIFY(stopped);
    QCOMPARE(media->Notice(), EC_MediaBrowser::MemoryNotice());
    QCOMPARE(log.warnings.filter("TravikMediaPlayer used ").size(), 1);
    QVERIFY(log.warnings.filter("more than its limit of 150 MiB; the video was stopped.").size() == 1);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!media->PlayerProcess());
    QVERIFY(Frames([&]() { return HelperLink::ResidentKiBOfTree(pid) < 0; }));
    // The notice on the surface's own material: light text on dark grey.
    QCOMPARE(ComponentsFixture::SubMaterial(panel_, 0), ComponentsFixture::Own(media));
    const QImage t = Texture(media.get());
    QVERIFY(Near(t.pixel(2, 2), qRgb(48, 48, 48)));
    int light = 0;
    for (int y = 0; y < t.height(); y += 2)
        for (int x = 0; x < t.width(); x += 2)
            light += qGray(t.pixel(x, y)) > 160 ? 1 : 0;
    QVERIFY2(light > 20, qPrintable(QString::number(light)));
    // Grants go on showing the notice and start nothing.
    PumpFrames(Fw(), 1500);
    f_->Pass();
    QVERIFY(!media->PlayerProcess());
    // Another source is played afresh.
    states_->clear();
    media->sourceRef.Set(Clip("big.mkv"));
    QVERIFY(media->Notice().isEmpty());
    QVERIFY(Uploaded(media.get(), [](const QImage& t) {
        return t.width() == 320 && Near(t.pixel(80, 120), qRgb(255, 0, 0)) && Near(t.pixel(240, 120), qRgb(0, 0, 255));
    }));
    Drop();
}

QTEST_MAIN(TestMediaSurfaceGL)
#include "TestMediaSurfaceGL.moc"
