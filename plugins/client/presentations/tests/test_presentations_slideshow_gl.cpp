// The slide show's picture: under the test's own Xvfb with Ogre's GL render
// system (Qt offscreen), a presentation started in an environment shows its
// slide on the screen the camera flies to; the environment's own picture of
// the same file name never shows, and a second presentation shows its own.
#include "PresentationsTestSupport.h"
#include "SlideShowTestSupport.h"

#include "DariziJson.h"
#include "EC_Placeable.h"
#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "Renderer.h"
#include "TravikMarlune.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <OgreRenderSystem.h>

#include <QListWidget>

#include <memory>

namespace
{
    RenderTest::GLDisplay display;
}

class TestMarluneSlideShowGL : public QObject
{
    Q_OBJECT
    std::unique_ptr<FreshHome> home;
    std::unique_ptr<TravikMarlune> mode;
    RenderTestFramework* t = nullptr;

    QImage Frame()
    {
        t->fw->ProcessOneFrame();
        return t->fw->Ui()->GraphicsView()->WorldImage();
    }
    void Select(const QString& presentation, const QString& environment)
    {
        Ui_TravikMarluneWidget& form = mode->startView->Form();
        form.PresentationList->clear();
        form.SceneList->clear();
        form.PresentationList->setCurrentItem(new QListWidgetItem(presentation, form.PresentationList));
        form.SceneList->setCurrentItem(new QListWidgetItem(environment, form.SceneList));
    }
    /// Starts the presentation, steps to its first slide and waits for the
    /// camera to arrive; then the picture.
    QImage FirstSlide(const QString& presentation, const QString& environment = "Hall")
    {
        Select(presentation, environment);
        mode->OnStartPresentation();
        if (!QTest::qWaitFor([this]() {
                Frame();
                return mode->data.loaded;
            }, 30000))
            return QImage();
        // The controls bar comes in its start state; its start button makes the first step.
        if (!QTest::qWaitFor([this]() {
                Frame();
                return mode->controlsBar->isVisible() && !mode->controlsBar->Form().startButton->isHidden();
            }, 10000))
            return QImage();
        mode->controlsBar->Form().startButton->click();
        QImage shot;
        if (!QTest::qWaitFor([&]() {
                shot = Frame();
                return !mode->presentation.flying && mode->presentation.showingSlides;
            }, 30000))
            return QImage();
        // The material follows its texture within a frame or two.
        for (int i = 0; i < 3; ++i)
            shot = Frame();
        return shot;
    }
    static bool Near(QRgb c, int r, int g, int b)
    {
        return std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 && std::abs(qBlue(c) - b) < 40;
    }

private slots:
    void initTestCase()
    {
        const QString why = display.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t = display.framework.get();
        QCOMPARE(QString::fromStdString(t->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
        t->fw->Ui()->GraphicsView()->setFixedSize(QSize(480, 320));
        t->fw->Ui()->GraphicsView()->SetFixedSceneSize(QSize(480, 320));
        home.reset(new FreshHome());
    }
    void cleanupTestCase()
    {
        mode.reset();
        home.reset();
        t = nullptr;
        // The framework goes while the application still runs.
        display.Stop();
    }

    void slideShowsOnTheScreen()
    {
        TravikMarlune::Services services;
        mode.reset(new TravikMarlune(t->fw.get(), services));
        mode->showStartDelayMs = 0;
        mode->settings.flightDuration = 0.5f;
        mode->Open();
        QVERIFY(mode->startView);
        // As a user: the start view has come in before Start is pressed.
        QVERIFY(QTest::qWaitFor([this]() {
            Frame();
            return mode->IsVisible();
        }, 10000));
        SlideShowTest::Environment env;
        env.ownPicture = QColor(255, 0, 0);  // the environment's own a.png: red
        SlideShowTest::WriteEnvironment(mode->Dirs().scenes + "/Hall", env);
        SlideShowTest::WritePresentation(mode->Dirs().slides + "/Blue", {QColor(0, 0, 255), QColor(0, 255, 255)});
        SlideShowTest::WritePresentation(mode->Dirs().slides + "/Green", {QColor(0, 255, 0)});

        QImage shot = FirstSlide("Blue");
        QVERIFY(!shot.isNull());
        const QPoint middle(shot.width() / 2, shot.height() / 2);
        QVERIFY2(Near(shot.pixel(middle), 0, 0, 255), qPrintable(QString::number(shot.pixel(middle), 16)));
        if (!qEnvironmentVariableIsEmpty("SLIDESHOW_SHOT"))
            shot.save(qEnvironmentVariable("SLIDESHOW_SHOT"));

        // Another presentation with a slide of the same name: its own.
        shot = FirstSlide("Green");
        QVERIFY(!shot.isNull());
        QVERIFY2(Near(shot.pixel(middle), 0, 255, 0), qPrintable(QString::number(shot.pixel(middle), 16)));
        mode->Close(false);
    }

    // The demo environment of the stand-in's file store, installed as its
    // downloads install it: the first slide fills the middle of the picture,
    // which the screenshot command writes as a PNG.
    void demoEnvironment()
    {
        const QString store = qEnvironmentVariable("TRAVIK_SOURCE_ROOT") + "/data/webservice/static/scenes/presentations/";
        QFile list(store + "scenes.json");
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QVariantMap entry = DariziJson::Parse(list.readAll()).toList().value(0).toMap();
        QCOMPARE(entry.value("name").toString(), QString("Lecture Hall"));
        TravikMarlune::Services services;
        mode.reset(new TravikMarlune(t->fw.get(), services));
        mode->showStartDelayMs = 0;
        mode->settings.flightDuration = 0.5f;
        mode->Open();
        QVERIFY(QTest::qWaitFor([this]() {
            Frame();
            return mode->IsVisible();
        }, 10000));
        const QString folder = mode->Dirs().scenes + "/Lecture Hall/";
        for (const QVariant& asset : entry.value("assets").toList())
        {
            QDir().mkpath(QFileInfo(folder + asset.toString()).absolutePath());
            QVERIFY2(QFile::copy(store + asset.toString(), folder + asset.toString()), qPrintable(asset.toString()));
        }
        SlideShowTest::WritePresentation(mode->Dirs().slides + "/Talk",
                                         {QColor(230, 40, 40), QColor(40, 200, 60), QColor(40, 60, 220)});
        QImage shot = FirstSlide("Talk", "Lecture Hall");
        QVERIFY(!shot.isNull());
        QCOMPARE(mode->presentation.slideEntities.size(), 4);
        QCOMPARE(mode->presentation.previewPlaceables.size(), 3);
        const QPoint middle(shot.width() / 2, shot.height() / 2);
        QVERIFY2(Near(shot.pixel(middle), 230, 40, 40), qPrintable(QString::number(shot.pixel(middle), 16)));
        const QString out = qEnvironmentVariable("SLIDESHOW_DEMO_SHOT");
        if (!out.isEmpty())
            QVERIFY(shot.save(out, "PNG"));
        mode->Close(false);
    }
};

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    return RenderTest::RunOnDisplay<TestMarluneSlideShowGL>(display, false, args);
}

#include "test_presentations_slideshow_gl.moc"
