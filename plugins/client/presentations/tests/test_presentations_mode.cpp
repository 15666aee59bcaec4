// Presentation mode's frame on its own: the menu entry, opening and closing,
// the folders, the placement of the two views, the keys and the stepping
// buttons, the progress frame and the service settings. The core's views are
// recorded functions.
#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "OrvaniteConstants.h"
#include "PresentationsTestSupport.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "TravikMarlune.h"
#include "TravikMenu.h"
#include "TravikPromotionWidget.h"

#include "ConfigAPI.h"

#include <QAction>
#include <QFile>
#include <QGraphicsScene>
#include <QMenu>
#include <QMovie>
#include <QSignalSpy>

#include <memory>

// Each test builds a fresh mode with Make(), whose services are small functions that write into
// calls or read connected. The tests then check both the mode's own state and the order in which
// it called the core. The menu is built once and serves all tests, while the mode is dropped after
// each one.
class TestTravikMarlune : public QObject
{
    Q_OBJECT
    std::unique_ptr<TravikMenu> menu;
    // Replaced by each Make() and reset in cleanup(), so it is gone before the menu it was given.
    std::unique_ptr<TravikMarlune> mode;
    // The core functions called so far, in order. Flags appear as numbers: 'show 1 1' is an
    // animated show with a delay of 1 ms.
    QStringList calls;
    // Read at the moment the mode asks, not when the services are built, so a test can change it
    // after Make().
    bool connected = false;

    TravikMarlune* Make()
    {
        TravikMarlune::Services services;
        services.menu = menu.get();
        services.show = [this](bool animate, uint msecDelay) { calls << QString("show %1 %2").arg(animate).arg(msecDelay); };
        services.hide = [this]() { calls << "hide"; };
        services.hideCenterContent = [this]() { calls << "hideCenterContent"; };
        services.isConnectedToServer = [this]() { return connected; };
        mode.reset(new TravikMarlune(Framework::instance, services));
        return mode.get();
    }
    /// Opens the mode and waits for the start view to come in.
    void OpenAndShow()
    {
        // Open() creates the start view hidden and shows it later from the event loop, hence the
        // waiting. Finishing the animation then gives the view its final geometry.
        mode->Open();
        QVERIFY(mode->startView);
        QTRY_VERIFY(mode->IsVisible());
        FinishAnimations(mode->startView);
    }
    static QRectF SceneRect() { return Framework::instance->Ui()->GraphicsScene()->sceneRect(); }

private slots:
    void initTestCase()
    {
        SetSceneSize(QSize(1180, 700));
        menu.reset(new TravikMenu(Framework::instance));
    }
    void init()
    {
        calls.clear();
        connected = false;
        // placement() changes the scene size, so each test starts again from the same one.
        SetSceneSize(QSize(1180, 700));
    }
    void cleanup() { mode.reset(); }
    void cleanupTestCase() { menu.reset(); }

    void menuEntryToggles()
    {
        FreshHome home;
        Make();
        // The entry exists as soon as the mode is constructed; the views come with Open().
        QAction* action = mode->MenuAction();
        QCOMPARE(action->text(), QString("Orvanite Marlune"));
        QVERIFY(!action->icon().isNull());
        // In the session menu under "Utilities".
        const QList<QAction*> entries = menu->SessionMenu()->actions();
        QAction* title = menu->TitleAction("Utilities");
        QVERIFY(title);
        // Titles and entries share one list of actions, so belonging to 'Utilities' shows as a
        // position after that title.
        QVERIFY(entries.indexOf(title) >= 0 && entries.indexOf(title) < entries.indexOf(action));
        QVERIFY(!mode->StartView() && !mode->ControlsBar());

        // The same action opens and closes the mode, and its text names what the next choice will
        // do.
        action->trigger();
        QVERIFY(mode->StartView() && mode->ControlsBar());
        QCOMPARE(action->text(), QString("Close Marlune"));
        QCOMPARE(calls, QStringList{"hideCenterContent"});
        // Both views are in the scene at once but still hidden. The lobby's content is told to
        // hide first, and the start view follows later.
        QVERIFY(!mode->StartView()->isVisible() && !mode->ControlsBar()->isVisible());
        QGraphicsScene* scene = Framework::instance->Ui()->GraphicsScene();
        QCOMPARE(mode->StartView()->scene(), scene);
        QCOMPARE(mode->ControlsBar()->scene(), scene);
        Ui_TravikMarluneWidget& form = mode->StartView()->Form();
        QVERIFY(form.frameStatus->isHidden());
        QVERIFY(!form.buttonRename->isEnabled() && !form.buttonRemove->isEnabled());
        QTRY_VERIFY(mode->IsVisible());

        // The second choice closes the mode, and the lobby comes back.
        action->trigger();
        QVERIFY(!mode->StartView() && !mode->ControlsBar());
        QCOMPARE(action->text(), QString("Orvanite Marlune"));
        QCOMPARE(calls, (QStringList{"hideCenterContent", "show 1 1"}));
        QVERIFY(!mode->IsVisible());
    }

    // The lobby is shown again only if Close() really removed views and was asked to restore.
    // Closing a mode that is not open calls nothing, even with true.
    void closeBringsTheLobbyBackOnlyForRemovedViews_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("restore");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("open, Close(true)") << true << true << QStringList{"hideCenterContent", "show 1 1"};
        QTest::newRow("open, Close(false)") << true << false << QStringList{"hideCenterContent"};
        QTest::newRow("closed, Close(true)") << false << true << QStringList();
    }
    void closeBringsTheLobbyBackOnlyForRemovedViews()
    {
        QFETCH(bool, open);
        QFETCH(bool, restore);
        QFETCH(QStringList, expected);
        FreshHome home;
        Make();
        if (open)
            mode->Open();
        mode->Close(restore);
        QCOMPARE(calls, expected);
        QVERIFY(!mode->StartView() && !mode->ControlsBar());
        // The exit buttons close it later, queued.
        if (open)
        {
            // The same mode object is opened a second time, so closing must leave it fit for
            // another opening.
            calls.clear();
            mode->Open();
            mode->StartView()->Form().ExitButton->click();
            // The button belongs to the view that closing removes. Closing inside its own click
            // would destroy it while it is still being handled, so the view must survive the click
            // and go later.
            QVERIFY(mode->StartView());
            QTRY_VERIFY(!mode->StartView());
            QCOMPARE(calls, (QStringList{"hideCenterContent", "show 1 1"}));
        }
    }

    // The card finds the entry in the given menu by its text, so actionText has to equal the text
    // the entry has while the mode is closed.
    void actionPromotionOpensIt()
    {
        FreshHome home;
        Make();
        Orvanite::PromotedServer promotion;
        promotion.type = "action";
        promotion.actionText = "Orvanite Marlune";
        TravikPromotionWidget card(Framework::instance, promotion);
        QVERIFY(card.TriggerAction(menu->SessionMenu()));
        QVERIFY(mode->StartView());
    }

    void refusedWhileConnected()
    {
        FreshHome home;
        Make();
        // Set after Make() on purpose: the connection is asked about when the mode opens.
        connected = true;
        mode->Open();
        QCOMPARE(mode->lastSplash_, QString("Cannot start Marlune while connected to a online world, disconnect first."));
        QVERIFY(!mode->StartView() && !mode->ControlsBar());
        QVERIFY(calls.isEmpty());
        // The refusal comes before the folders are created, and constructing the mode does not
        // create them either.
        QVERIFY(!QDir(home.Path()).exists("Documents/Orvanite Marlune"));
        QCOMPARE(mode->MenuAction()->text(), QString("Orvanite Marlune"));
    }

    // The root lies in the Documents folder if there is one, otherwise directly in the home
    // folder.
    void folders_data()
    {
        QTest::addColumn<bool>("documents");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("root");
        QTest::newRow("documents folder") << true << false << "Documents/Orvanite Marlune";
        QTest::newRow("no documents folder") << false << false << "Orvanite Marlune";
        QTest::newRow("existing folder reused") << true << true << "Documents/Orvanite Marlune";
    }
    void folders()
    {
        QFETCH(bool, documents);
        QFETCH(bool, existing);
        QFETCH(QString, root);
        FreshHome home(documents);
        const QString rootPath = home.Path() + "/" + root;
        if (existing)
        {
            // Created before the mode, so that Open() meets an existing root with a presentation
            // in it but without a Scenes folder. It has to add what is missing and keep the rest.
            QVERIFY(QDir().mkpath(rootPath + "/Slides/Talk"));
            QFile meta(rootPath + "/Slides/Talk/metadata.json");
            QVERIFY(meta.open(QIODevice::WriteOnly));
            meta.write("{}");
        }
        Make();
        mode->Open();
        QCOMPARE(mode->Dirs().root, rootPath);
        QCOMPARE(mode->Dirs().slides, rootPath + "/Slides");
        QCOMPARE(mode->Dirs().scenes, rootPath + "/Scenes");
        QVERIFY(QDir(mode->Dirs().slides).exists() && QDir(mode->Dirs().scenes).exists());
        if (existing)
            QVERIFY(QFile::exists(rootPath + "/Slides/Talk/metadata.json"));
        // A missing Documents folder is not created just to hold the root.
        if (!documents)
            QVERIFY(!QDir(home.Path()).exists("Documents"));
    }

    // The two wide rows keep 960 and centre the surplus over 1180: (1400 - 1180) / 2 = 110. The
    // narrower rows start at 9 and get the scene width less 238: 1000 gives 762 and 900 gives 662.
    // For 200 that would be negative, so the width stops at 0.
    void placement_data()
    {
        QTest::addColumn<int>("sceneWidth");
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("width");
        QTest::newRow("1180") << 1180 << qreal(0) << qreal(960);
        QTest::newRow("1400") << 1400 << qreal(110) << qreal(960);
        QTest::newRow("1000") << 1000 << qreal(9) << qreal(762);
        QTest::newRow("900") << 900 << qreal(9) << qreal(662);
        QTest::newRow("200, never below 0 wide") << 200 << qreal(9) << qreal(0);
    }
    void placement()
    {
        QFETCH(int, sceneWidth);
        QFETCH(qreal, x);
        QFETCH(qreal, width);
        // The calculation is static and needs no open mode, so it is checked first and for all
        // widths, the one of 0 included.
        QCOMPARE(TravikMarlune::StartViewGeometry(QRectF(0, 0, sceneWidth, 700)), QRectF(x, 0, width, 700));
        if (width <= 0)
            return;
        FreshHome home;
        // The scene gets its size before Open(), so the view enters with the geometry under test.
        SetSceneSize(QSize(sceneWidth, 700));
        Make();
        mode->Open();
        QTRY_VERIFY(mode->IsVisible());
        // It enters from below the scene.
        QVERIFY(mode->startView->pos().y() > 700);
        FinishAnimations(mode->startView);
        QCOMPARE(mode->startView->geometry(), QRectF(x, 0, width, 700));
    }

    // Calls the resize slot with made-up rectangles while the real scene stays at 1180 x 700. A
    // view takes part only while it is visible.
    void resizingRelaysBothViews()
    {
        FreshHome home;
        Make();
        OpenAndShow();
        // Nothing comes of the controls bar while it is hidden.
        mode->OnSceneResized(QRectF(0, 0, 1300.6, 650));
        // The x comes from (1300.6 - 1180) / 2 = 60.3; fractions are kept for the start view.
        QCOMPARE(mode->startView->geometry(), QRectF(60.3, 0, 960, 650));
        QVERIFY(!mode->controlsBar->isVisible());
        mode->ShowStart();
        QVERIFY(mode->controlsBar->isVisible());
        FinishAnimations(mode->controlsBar);
        const qreal barHeight = mode->controlsBar->size().height();
        QVERIFY(barHeight >= 43);
        // ShowStart() places the bar by the real scene, at the bottom of 1180 x 700, and not by
        // the rectangle passed to the slot before.
        QCOMPARE(mode->controlsBar->geometry(), QRectF(0, 700 - barHeight, 1180, barHeight));
        // Before the start the bar offers just its start button; the stepping content and the exit
        // button come later.
        QVERIFY(mode->controlsBar->Form().startButton->isVisible());
        QVERIFY(!mode->controlsBar->Form().content->isVisible() && !mode->controlsBar->Form().exitButton->isVisible());
        mode->OnSceneResized(QRectF(0, 0, 1300.6, 650.4));
        // Width and height of the bar lose their fractions, 1300.6 becoming 1300, while its y
        // keeps them. The start view below keeps its height of 650.4.
        QCOMPARE(mode->controlsBar->geometry(), QRectF(0, 650.4 - barHeight, 1300, int(barHeight)));
        QCOMPARE(mode->startView->geometry(), QRectF(60.3, 0, 960, 650.4));
        mode->startView->hide();
        mode->OnSceneResized(QRectF(0, 0, 900, 600));
        // A hidden start view ignores the new size and keeps its last geometry.
        QCOMPARE(mode->startView->geometry(), QRectF(60.3, 0, 960, 650.4));
    }

    void progressOnlyWhileTheStartViewShows()
    {
        FreshHome home;
        Make();
        mode->Open();
        Ui_TravikMarluneWidget& form = mode->startView->Form();
        // Hidden (before its entry): nothing.
        mode->SetProgress("Loading");
        // The loader movie is created with the first progress that is really shown, so a call that
        // comes too early leaves none behind.
        QVERIFY(form.frameStatus->isHidden() && !mode->loaderMovie);
        QTRY_VERIFY(mode->IsVisible());
        mode->SetProgress("Loading environment");
        QVERIFY(!form.frameStatus->isHidden());
        // The progress frame takes the place of the start and exit buttons; StopProgress() brings
        // them back.
        QVERIFY(form.StartButton->isHidden() && form.ExitButton->isHidden());
        QCOMPARE(form.labelStatus->text(), QString("Loading environment"));
        QVERIFY(mode->loaderMovie);
        // The label owns the movie, so it goes with the start view when the mode closes.
        QCOMPARE(mode->loaderMovie->parent(), form.labelStatusAnimation);
        QCOMPARE(form.labelStatusAnimation->movie(), mode->loaderMovie);
        QCOMPARE(mode->loaderMovie->state(), QMovie::Running);
        QCOMPARE(mode->loaderMovie->scaledSize(), QSize(42, 42));
        mode->StopProgress();
        QVERIFY(form.frameStatus->isHidden());
        QVERIFY(!form.StartButton->isHidden() && !form.ExitButton->isHidden());
        // Stopping only halts the movie. The object remains until the mode closes.
        QCOMPARE(mode->loaderMovie->state(), QMovie::NotRunning);
        mode->Close(false);
        QVERIFY(!mode->loaderMovie);
    }

    // Only the first press of Left or Right brings up the stepping controls. A held key that
    // repeats, a release and other keys leave the bar with its start button.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("pressCount");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("showsControls");
        QTest::newRow("Right") << int(Qt::Key_Right) << 1 << int(KeyEvent::KeyPressed) << true;
        QTest::newRow("Left") << int(Qt::Key_Left) << 1 << int(KeyEvent::KeyPressed) << true;
        QTest::newRow("Right repeated") << int(Qt::Key_Right) << 2 << int(KeyEvent::KeyPressed) << false;
        QTest::newRow("Right released") << int(Qt::Key_Right) << 1 << int(KeyEvent::KeyReleased) << false;
        QTest::newRow("Up") << int(Qt::Key_Up) << 1 << int(KeyEvent::KeyPressed) << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << 1 << int(KeyEvent::KeyPressed) << false;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, pressCount);
        QFETCH(int, type);
        QFETCH(bool, showsControls);
        FreshHome home;
        Make();
        mode->Open();
        // Makes the bar visible with its start button, the state in which a key can switch it
        // over.
        mode->ShowStart();
        Ui_TravikMarluneControlsWidget& bar = mode->controlsBar->Form();
        QVERIFY(bar.startButton->isVisible());
        KeyEvent e;
        e.keyCode = key;
        e.keyPressCount = pressCount;
        e.eventType = KeyEvent::EventType(type);
        // Through the host's top-level input context, as the keyboard gives it.
        emit Framework::instance->Input()->TopLevelInputContext()->KeyPressed(&e);
        QCOMPARE(bar.startButton->isVisible(), !showsControls);
        QCOMPARE(bar.content->isVisible(), showsControls);
        QCOMPARE(bar.exitButton->isVisible(), showsControls);
        // The event stays unhandled even when the mode reacts to it, so others listening for the
        // key still receive it.
        QVERIFY(!e.handled);
        mode->OnKeyPress(nullptr);
        // Closed, the keys go nowhere.
        mode->Close(false);
        // Called directly, since the point is that the slot copes with both views being gone.
        mode->OnKeyPress(&e);
        QVERIFY(!e.handled);
    }

    // Stepping with and without screens and slides.
    void stepping_data()
    {
        // A screen of -1 means that no screen is being shown, the state after opening. Rows that
        // lack screens or slides must stay there with an empty label.
        QTest::addColumn<int>("screens");
        QTest::addColumn<int>("slides");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("screen");
        QTest::addColumn<QString>("label");
        QTest::newRow("no screens, next") << 0 << 3 << true << -1 << "";
        QTest::newRow("no screens, previous") << 0 << 3 << false << -1 << "";
        QTest::newRow("no slides, next") << 2 << 0 << true << -1 << "";
        QTest::newRow("no slides, previous") << 2 << 0 << false << -1 << "";
        QTest::newRow("from the overview, next") << 2 << 3 << true << 0 << "1 of 3";
        // Back from the overview: the last screen is marked as showing no
        // slide, the step lands on the screen before it, numbered as the
        // slide count.
        QTest::newRow("from the overview, previous: the last slide") << 2 << 3 << false << 0 << "3 of 3";
    }
    void stepping()
    {
        QFETCH(int, screens);
        QFETCH(int, slides);
        QFETCH(bool, forward);
        QFETCH(int, screen);
        QFETCH(QString, label);
        FreshHome home;
        Make();
        mode->Open();
        // Without a scene and a camera nothing steps.
        mode->OnNextSlide();
        mode->OnPrevSlide();
        // A step needs both a scene and a camera; until they exist the calls return without
        // changing the state.
        QCOMPARE(mode->presentation.currentScreen, -1);

        ScenePtr scene = Framework::instance->Scene()->CreateScene(mode->sceneName, false, true);
        QVERIFY(scene);
        // Stands in for a loaded environment. It carries the mode's own scene name, so Close() can
        // find and remove it.
        mode->data.scene = scene;
        mode->data.camera = scene->CreateEntity(0, {}, AttributeChange::LocalOnly, true, true);
        QVERIFY(mode->data.IsValid());
        TravikMarlune::Presentation& p = mode->presentation;
        for (int i = 0; i < screens; ++i)
        {
            // The mesh pointers are null, so stepping has to work from the number of screens and
            // get along without a mesh. Each pair ties screen i to slide i.
            p.slideMeshes << boost::shared_ptr<EC_Mesh>();
            p.screenSlides << qMakePair(i, i);
        }
        for (int i = 0; i < slides; ++i)
            p.slideRefs << QString("local://slide%1.png").arg(i);
        if (forward)
            mode->ControlsBar()->Form().nextButton->click();
        else
            mode->ControlsBar()->Form().prevButton->click();
        QCOMPARE(p.currentScreen, screen);
        QCOMPARE(mode->ControlsBar()->Form().labelSlide->text(), label);
        QCOMPARE(p.flying, screen >= 0);
        // The direction becomes 1 just for a step back that really happens. It stays 0 for a step
        // forward and in the rows where nothing moves.
        QCOMPARE(p.direction, screen >= 0 && !forward ? 1 : 0);
        // Closing removes the environment scene.
        mode->Close(false);
        QVERIFY(!Framework::instance->Scene()->HasScene(mode->sceneName));
        QVERIFY(!mode->data.scene && !mode->data.camera);
        // The reference is still valid here, because Close() empties the presentation but the mode
        // itself lives until cleanup().
        QVERIFY(p.slideMeshes.isEmpty());
    }

    // An origin is scheme, host and optional port; a lone trailing slash is dropped. A path or
    // user info makes the value unusable, and the default replaces it with a warning. An unset
    // value gives the default silently.
    void serviceSettings_data()
    {
        QTest::addColumn<QVariant>("configured");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("warned");
        const QString fallback = Orvanite::cDefaultConversionServiceOrigin;
        QTest::newRow("unset") << QVariant() << fallback << false;
        QTest::newRow("http with a port") << QVariant("http://127.0.0.1:8091") << "http://127.0.0.1:8091" << false;
        QTest::newRow("https") << QVariant("https://convert.example.com/") << "https://convert.example.com" << false;
        QTest::newRow("a path") << QVariant("http://127.0.0.1:8091/convert") << fallback << true;
        QTest::newRow("user info") << QVariant("http://me:pw@127.0.0.1:8091") << fallback << true;
    }
    void serviceSettings()
    {
        QFETCH(QVariant, configured);
        QFETCH(QString, origin);
        QFETCH(bool, warned);
        ConfigAPI* config = Framework::instance->Config();
        QTemporaryDir folder;
        // A fresh folder for each row, so that a value written by one row cannot reach the next.
        config->SetConfigFolder(folder.path());
        if (configured.isValid())
            config->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                          Orvanite::cConversionServiceOriginKey, configured);
        LogCapture log;
        // Calls the reading function directly. ConversionServiceOrigin() reads the setting at
        // first use, so it could not follow the rows.
        QCOMPARE(Orvanite::Detail::ReadOrigin(Orvanite::cConversionServiceOriginKey,
                                              Orvanite::cDefaultConversionServiceOrigin),
                 origin);
        QCOMPARE(log.Contains("[Travik]: Ignoring the configured conversion service origin"), warned);
        if (!warned)
            QVERIFY(!log.Contains("[Travik]: Ignoring"));
    }

    void serviceAddresses()
    {
        // The records take the origins read at first use (the defaults here).
        const TravikMarlune::ProcessingState state;
        QCOMPARE(state.origin, Orvanite::ConversionServiceOrigin());
        // authority() includes a port if there is one, which host() would drop.
        QCOMPARE(state.host, QUrl(Orvanite::ConversionServiceOrigin()).authority());
        QCOMPARE(state.environmentListUrl, Orvanite::StaticStoreOrigin() + "/scenes/presentations/scenes.json");
        QCOMPARE(state.environmentBaseUrl, Orvanite::StaticStoreOrigin() + "/scenes/presentations/");
        QVERIFY(!state.processing && state.slideCount == 0 && state.id.isNull());
        const TravikMarlune::PresentationSettings timing;
        QCOMPARE(timing.flightDuration, 5.0f);
        QCOMPARE(timing.slideDuration, 3.0f);
        QCOMPARE(timing.overviewDuration, 5.0f);
        QVERIFY(!timing.autoAdvance && !timing.autoStart);
        // The contact address stands in a link only as a plain mail address.
        QCOMPARE(Orvanite::Detail::PlainMailAddress(" talks@example.com "), QString("talks@example.com"));
        for (const char* bad : {"talks@example", "\"><script>@example.com", "talks@exa mple.com", "mailto:a@b.com", ""})
            QVERIFY2(Orvanite::Detail::PlainMailAddress(bad).isEmpty(), bad);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestTravikMarlune>(argc, argv);
}

#include "test_presentations_mode.moc"
