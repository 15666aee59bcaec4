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
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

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
    /// A PDF of one full-page colour per page, converted by the stand-in
    /// conversion service (started here on 127.0.0.1) into the slides and
    /// "metadata.json" of folder, as a presentation's creation leaves them.
    /// Empty on success, else what failed.
    static QString ConvertPdf(const QList<QColor>& pages, const QString& folder)
    {
        QTemporaryDir work;
        const QString pdf = work.filePath("deck.pdf");
        {
            QPdfWriter writer(pdf);
            writer.setPageSize(QPageSize(QPageSize::A5));
            writer.setPageOrientation(QPageLayout::Landscape);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter painter(&writer);
            for (int i = 0; i < pages.size(); ++i)
            {
                if (i > 0)
                    writer.newPage();
                painter.fillRect(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), pages[i]);
            }
        }
        QProcess service;
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(qEnvironmentVariable("TRAVIK_BIN_DIR") + "/conversion-service",
                      {"--listen", "127.0.0.1:0", "--work-dir", work.filePath("service"), "--accept-hashes",
                       qEnvironmentVariable("TRAVIK_SOURCE_ROOT") + "/data/webservice/accounts.json"});
        QByteArray out;
        QString origin;
        if (!QTest::qWaitFor([&]() {
                out += service.readAll();
                const int at = out.indexOf("listening on ");
                if (at >= 0 && out.indexOf('\n', at) > at)
                    origin = QString::fromUtf8(out.mid(at + 13, out.indexOf('\n', at) - at - 13)).trimmed();
                return !origin.isEmpty() || service.state() == QProcess::NotRunning;
            }, 20000) || origin.isEmpty())
            return "the conversion service did not start: " + QString::fromUtf8(out);
        QNetworkAccessManager network;
        auto call = [&](const QString& op, const QString& path, const QByteArray& body, int& status) {
            QNetworkRequest request(QUrl(origin + path));
            QNetworkReply* reply = op == "PUT" ? network.put(request, body) : network.get(request);
            QTest::qWaitFor([reply]() { return reply->isFinished(); }, 30000);
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray data = reply->readAll();
            reply->deleteLater();
            return data;
        };
        QFile file(pdf);
        file.open(QIODevice::ReadOnly);
        const QString id = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
        int status = 0;
        call("PUT", "/upload/" + id + ".pdf?userhash=A1ice-Session-7f3e9c", file.readAll(), status);
        if (status != 200)
            return "upload answered " + QString::number(status);
        QVariantMap state;
        if (!QTest::qWaitFor([&]() {
                state = DariziJson::Parse(call("GET", "/?status=" + id, QByteArray(), status)).toMap();
                return state.value("slidecount").toInt() > 0 && !state.value("uploading").toBool() &&
                       !state.value("converting").toBool() && !state.value("processingimages").toBool();
            }, 60000))
            return "the conversion did not finish";
        const QStringList urls = QString::fromUtf8(call("GET", "/?id=" + id + "/", QByteArray(), status)).split(',');
        QDir().mkpath(folder);
        QVariantMap metadata;
        for (int i = 0; i < urls.size(); ++i)
        {
            const QByteArray png = call("GET", QUrl(urls[i].trimmed()).path(), QByteArray(), status);
            const QString name = QString("slide%1.png").arg(i + 1);
            QFile slide(QDir(folder).filePath(name));
            if (status != 200 || !slide.open(QIODevice::WriteOnly) || slide.write(png) != png.size())
                return "slide " + QString::number(i + 1) + " not fetched";
            metadata.insert(QString::number(i), name);
        }
        metadata.insert("slidecount", urls.size());
        SlideShowTest::Write(QDir(folder).filePath("metadata.json"), DariziJson::Serialize(metadata));
        service.terminate();
        service.waitForFinished(10000);
        return QString();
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
    // downloads install it, with a presentation of a three-page PDF made by
    // the conversion service: the first slide fills the middle of the picture.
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
        // A three-page PDF through the conversion service, as a dropped document.
        const QString why = ConvertPdf({QColor(230, 40, 40), QColor(40, 200, 60), QColor(40, 60, 220)},
                                       mode->Dirs().slides + "/Talk");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QImage shot = FirstSlide("Talk", "Lecture Hall");
        QVERIFY(!shot.isNull());
        QCOMPARE(mode->presentation.slideRefs.size(), 3);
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
