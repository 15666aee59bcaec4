// Presentation mode's slide show on real host scenes under the windowless
// render system: environments and presentations made by the test, the mode
// started on them and driven frame by frame with a fixed time step.
#include "PresentationsTestSupport.h"
#include "SlideShowTestSupport.h"

#include "AssetAPI.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TestSupport.h"
#include "TravikMarlune.h"
#include "TravikSplineCurve3D.h"

#include <QListWidget>
#include <QSignalSpy>

#include <cmath>
#include <memory>

// Runs the mode through its whole life with a home directory and mode of its own for each test:
// Start() opens the mode, writes an environment and a presentation to its directories, selects
// them and updates until the assets are there. From then on a test plays the host, calling the
// step methods and OnUpdate() itself, so time passes in steps of dt and not by the clock. The
// checks read the mode's internal state, the scene's components and the bar's labels. The first
// group of tests needs no mode and covers the helpers: sorting, spline, time text and angles.
class TestMarluneSlideShow : public QObject
{
    Q_OBJECT
    std::unique_ptr<FreshHome> home;
    // Declared after home, so it is also destroyed before it; cleanup() keeps the same order by
    // hand.
    std::unique_ptr<TravikMarlune> mode;
    // Counts the calls of the hide service, which the mode makes when it hands over from the start
    // view to the show. init() sets it back to 0.
    int hides = 0;
    /// The fixed frame step of the tests (s).
    const float dt = 0.05f;

    // Replaces any earlier mode, so pointers into the old one end here. Returns null when Open()
    // made no start view, which lets callers check the result with QVERIFY.
    TravikMarlune* Open()
    {
        TravikMarlune::Services services;
        // Capturing this is sound because the mode holding the callback is a member and cannot
        // outlive the test object.
        services.hide = [this]() { ++hides; };
        mode.reset(new TravikMarlune(Framework::instance, services));
        // Set between construction and Open(), so that no delay is left to wait for when the start
        // view is opened.
        mode->showStartDelayMs = 0;
        mode->Open();
        if (!mode->startView)
            return nullptr;
        return mode.get();
    }
    // Both directories come from the mode, so Open() must have run before either is asked for.
    QString ScenesDir() const { return mode->Dirs().scenes; }
    QString SlidesDir() const { return mode->Dirs().slides; }
    /// Entries of the two lists as the local lists make them, selected.
    void Select(const QString& presentation, const QString& environment, bool placeholder = false)
    {
        // Both lists are emptied first, so what was selected before never remains. A null name,
        // not merely an empty one, leaves its list without an entry and without a selection.
        Ui_TravikMarluneWidget& form = mode->startView->Form();
        form.PresentationList->clear();
        form.SceneList->clear();
        if (!presentation.isNull())
        {
            // The item's constructor adds it to the list, which then owns it; nothing has to be
            // deleted here.
            auto* item = new QListWidgetItem(presentation, form.PresentationList);
            // The tool tip text is the mark by which a placeholder entry differs from a real
            // presentation; its visible name stays the same.
            if (placeholder)
                item->setData(Qt::ToolTipRole, "helptip");
            form.PresentationList->setCurrentItem(item);
        }
        if (!environment.isNull())
            form.SceneList->setCurrentItem(new QListWidgetItem(environment, form.SceneList));
    }
    /// Frames until the environment's assets have arrived (and the hand-over ran).
    bool RunUntilLoaded()
    {
        // qWaitFor handles events between two calls of the lambda, which lets the transfers
        // progress. The number of updates therefore varies from run to run, and tests must not
        // count frames across this call. Returns false after 20 seconds.
        return QTest::qWaitFor([this]() {
            mode->OnUpdate(dt);
            return mode->data.loaded;
        }, 20000);
    }
    /// Frames as the host runs them: the events of each, then the update.
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // Without the events, timers, queued signals and arriving assets would stand still
            // while the mode's own time moved on.
            QCoreApplication::processEvents();
            mode->OnUpdate(dt);
        }
    }
    /// Frames of a whole flight (flightDuration) and one more.
    void Fly() { Frames(int(std::ceil(mode->settings.flightDuration / dt)) + 2); }
    /// Starts a presentation of n slides in an environment of the given kind.
    void Start(int slides, const SlideShowTest::Environment& env = SlideShowTest::Environment())
    {
        // Open() comes first because the directories written to below are read from the mode. The
        // files must be in place before the start, which reads them.
        QVERIFY(Open());
        SlideShowTest::WriteEnvironment(ScenesDir() + "/Hall", env);
        SlideShowTest::WritePresentation(SlidesDir() + "/Talk", SlideShowTest::Colours(slides));
        Select("Talk", "Hall");
        mode->OnStartPresentation();
        QVERIFY(mode->data.IsValid());
        QVERIFY(RunUntilLoaded());
    }
    // Reads through the placeable without a check, so it is for environments whose camera has one;
    // failures() also runs one without and tests the pointer itself.
    Transform CameraTransform() const { return mode->CameraPlaceable()->transform.Get(); }
    // The name of the material made for the screen's slide, or an empty string for a screen that
    // has been given no slide.
    QString ScreenOutput(int screen) const { return mode->presentation.slideMaterials[screen]->outputMat.Get(); }

private slots:
    void init()
    {
        // Qt Test calls init() before each test function and again before each data row, so rows
        // do not see each other's files or counts.
        home.reset(new FreshHome());
        hides = 0;
        SetSceneSize(QSize(1180, 700));
    }
    void cleanup()
    {
        // The mode goes first, while the home directory with its environments and slides still
        // exists.
        mode.reset();
        home.reset();
    }

    void sortSlideById_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("sorted");
        // As text, "Slide10" would come before "Slide2"; by number the order is 1, 2, 10.
        QTest::newRow("numbers, not text") << QStringList{"Slide10", "Slide2", "Slide1"}
                                           << QStringList{"Slide1", "Slide2", "Slide10"};
        QTest::newRow("preview positions") << QStringList{"PreviewPosition10", "PreviewPosition9"}
                                           << QStringList{"PreviewPosition9", "PreviewPosition10"};
        // "SlideA" has no number to compare, so the names decide: the character 2 sorts before A.
        QTest::newRow("no number: by name") << QStringList{"SlideA", "Slide2"} << QStringList{"Slide2", "SlideA"};
        QTest::newRow("letter case of the prefix") << QStringList{"slide3", "SLIDE1", "Slide2"}
                                                   << QStringList{"SLIDE1", "Slide2", "slide3"};
    }
    void sortSlideById()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, sorted);
        // Entities are made through a scene, so the test uses a small one of its own and removes
        // it by name at the end, because the framework lives on for the next tests.
        ScenePtr scene = Framework::instance->Scene()->CreateScene("SortTest", false, true);
        EntityList entities;
        for (const QString& name : names)
        {
            EntityPtr e = scene->CreateEntity();
            e->SetName(name);
            entities << e;
        }
        // The comparison function must be a strict ordering for the standard sort. The stable
        // variant keeps entities that compare equal in the order they were made.
        std::stable_sort(entities.begin(), entities.end(), SortSlideById);
        QStringList out;
        for (const EntityPtr& e : entities)
            out << e->Name();
        QCOMPARE(out, sorted);
        Framework::instance->Scene()->RemoveScene("SortTest");
    }

    void spline()
    {
        TravikSplineCurve3D curve;
        for (int i = 0; i < 4; ++i)
            curve.AddPoint(float3(float(i), 0, 0));
        // Four evenly spaced points on a line: parameter 0.5 lies halfway between the second and
        // third, at x = 1.5.
        QVERIFY(curve.GetPoint(0.5f).Equals(float3(1.5f, 0, 0), 1e-5f));
        QCOMPARE(curve.GetPoint(0.0f), float3(0, 0, 0));
        QCOMPARE(curve.GetPoint(1.0f), float3(3, 0, 0));
        // Through every control point of a bent curve.
        curve.Clear();
        QVERIFY(curve.points.isEmpty());
        const QList<float3> bent = {float3(0, 0, 0), float3(1, 2, 0), float3(3, 2, 1), float3(4, 0, 1)};
        for (const float3& p : bent)
            curve.AddPoint(p);
        // The parameter spreads evenly over the points, not over the length: with four points,
        // point i lies at i / 3, so 1/3 must give (1, 2, 0).
        for (int i = 0; i < 4; ++i)
            QVERIFY(curve.GetPoint(i / 3.0f).Equals(bent[i], 1e-4f));
        // Outside 0..1 and NaN: the ends.
        QCOMPARE(curve.GetPoint(-1.0f), bent.first());
        QCOMPARE(curve.GetPoint(2.0f), bent.last());
        // Comparisons with NaN are false, so a range check can let it through; the curve has to
        // answer it with its first point.
        QCOMPARE(curve.GetPoint(std::nanf("")), bent.first());
    }

    void timeLabel_data()
    {
        QTest::addColumn<float>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("7 s") << 7.0f << "00:07";
        // Seconds are cut, not rounded: 59.9 stays at 59 and does not become a minute.
        QTest::newRow("59.9 s") << 59.9f << "00:59";
        QTest::newRow("60 s") << 60.0f << "01:00";
        QTest::newRow("65.5 s") << 65.5f << "01:05";
        // Minutes are not carried into hours: 7380 seconds give 123 minutes and 0 seconds.
        QTest::newRow("123 min") << 123 * 60.0f << "123:00";
        QTest::newRow("negative") << -3.0f << "00:00";
    }
    void timeLabel()
    {
        QFETCH(float, seconds);
        QFETCH(QString, text);
        QCOMPARE(TravikSlideShow::ElapsedTimeText(seconds), text);
    }

    void heading_data()
    {
        QTest::addColumn<float3>("direction");
        QTest::addColumn<float>("heading");
        // Angles are in degrees about the up axis, measured from forward (-z) and positive to the
        // left.
        QTest::newRow("forward") << float3(0, 0, -1) << 0.0f;
        QTest::newRow("left") << float3(-1, 0, 0) << 90.0f;
        QTest::newRow("right") << float3(1, 0, 0) << -90.0f;
        // The downward part does not count: (-1, -0.5, -1) is seen as (-1, 0, -1), which is 45
        // degrees to the left.
        QTest::newRow("half left, downward") << float3(-1, -0.5f, -1) << 45.0f;
        // A zero vector has no direction to normalize; the answer must be 0 and not NaN.
        QTest::newRow("zero vector") << float3(0, 0, 0) << 0.0f;
    }
    void heading()
    {
        QFETCH(float3, direction);
        QFETCH(float, heading);
        const float h = TravikSlideShow::HeadingTowards(direction, float3(0, 0, -1), float3::unitY);
        QVERIFY2(std::fabs(h - heading) < 0.01f, qPrintable(QString::number(h)));
        // Backward: +-180.
        QVERIFY(std::fabs(std::fabs(TravikSlideShow::HeadingTowards(float3(0, 0, 1), float3(0, 0, -1), float3::unitY)) -
                          180.0f) < 0.01f);
    }

    // The short way round: 170 to -170 turns 20 degrees, and ends exact.
    void headingTurnsTheShortWay()
    {
        const float3 a(0, 170, 0), b(0, -170, 0);
        // The plain difference is -340 degrees, taken as +20 instead: half of it gives 170 + 10 =
        // 180, a quarter gives 175.
        QVERIFY(TravikSlideShow::LerpAngles(a, b, 0.5f).Equals(float3(0, 180, 0), 1e-4f));
        QVERIFY(TravikSlideShow::LerpAngles(a, b, 0.25f).Equals(float3(0, 175, 0), 1e-4f));
        // At the end the result is the target as written, -170, and not the equal angle 190 that
        // adding 20 to 170 would give.
        QCOMPARE(TravikSlideShow::LerpAngles(a, b, 1.0f), b);
        // Each axis turns by itself: x from 10 to -10 passes 0, y from 20 to 40 passes 30, and z
        // stays at 30.
        QVERIFY(TravikSlideShow::LerpAngles(float3(10, 20, 30), float3(-10, 40, 30), 0.5f).Equals(float3(0, 30, 30), 1e-4f));
    }

    // 4 screens, 10 slides: the slides move round the ring, the eleventh step
    // returns to the overview, and Left from there lands on the last slide.
    void ringOfScreens()
    {
        Start(10);
        TravikMarlune::Presentation& p = mode->presentation;
        QCOMPARE(p.slideEntities.size(), 4);
        QCOMPARE(p.slideRefs.size(), 10);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(ScreenOutput(i), QString("generated://slide%1.material").arg(i));
        // The hand-over came once, after the assets arrived.
        QCOMPARE(hides, 1);
        QVERIFY(!mode->startView->isVisible());
        QTRY_VERIFY(mode->controlsBar->isVisible());
        QVERIFY(!mode->controlsBar->Form().startButton->isHidden());

        // The first step goes to slide 0, not slide 1, because the show begins at the overview.
        // Slide number step lands on screen step % 4: step 5, for example, shows slide 5 on screen
        // 1.
        for (int step = 0; step < 10; ++step)
        {
            mode->OnNextSlide();
            QCOMPARE(mode->controlsBar->Form().labelSlide->text(), QString("%1 of 10").arg(step + 1));
            // The flight is finished before the next step, so the camera can be compared with its
            // target at rest.
            Fly();
            QCOMPARE(p.currentScreen, step % 4);
            QCOMPARE(p.screenSlides[p.currentScreen].second, step);
            QCOMPARE(ScreenOutput(p.currentScreen), QString("generated://slide%1.material").arg(step));
            QVERIFY(!p.flying);
            QVERIFY(CameraTransform().pos.Equals(p.cameraTarget.pos, 0.001f));
        }
        QCOMPARE(hides, 1);
        mode->OnNextSlide();
        QCOMPARE(mode->controlsBar->Form().labelSlide->text(), QString("Overview"));
        QVERIFY(p.returningToPreview);
        Fly();
        Frames(1);
        QVERIFY(!p.returningToPreview);
        // The last slides stepped to on the four screens were 8, 9, 6 and 7. Back at the overview
        // each screen must show the slide of its own index again.
        for (int i = 0; i < 4; ++i)
        {
            QCOMPARE(p.screenSlides[i].second, i);
            QCOMPARE(ScreenOutput(i), QString("generated://slide%1.material").arg(i));
        }
        QVERIFY(std::isfinite(CameraTransform().pos.x));

        // Stepping back from the overview wraps round to the end: index 9, shown to the user as 10
        // of 10.
        mode->OnPrevSlide();
        QCOMPARE(mode->controlsBar->Form().labelSlide->text(), QString("10 of 10"));
        Fly();
        QCOMPARE(p.screenSlides[p.currentScreen].second, 9);
        QVERIFY(mode->controlsBar->Form().labelDuration->text().contains(':'));
    }

    // The bar's labels say what is shown at every frame: the counter from the
    // step on, the duration from the first step's time, written as each
    // second begins (also on the flight back to the overview); the next
    // start from the overview counts from 0 again.
    void barTextsFrameByFrame()
    {
        Start(3);
        QLabel* slide = mode->controlsBar->Form().labelSlide;
        QLabel* duration = mode->controlsBar->Form().labelDuration;
        // Takes the show to its first slide without a call of OnNextSlide(): the counter reads 1
        // of 3 right after it, and the next step leads to 2 of 3.
        mode->ShowControls();
        TravikMarlune::Presentation& p = mode->presentation;
        // Compares both labels after each single frame, so a text that is written one frame late
        // fails even if it is right at the end.
        auto follow = [&](int frames, const QString& counter) {
            for (int i = 0; i < frames; ++i)
            {
                Frames(1);
                QCOMPARE(slide->text(), counter);
                QCOMPARE(duration->text(), TravikSlideShow::ElapsedTimeText(p.elapsedTime));
            }
        };
        // 130 frames of 0.05 s are 6.5 s, shown as 00:06. The half second to either side keeps
        // rounding in the summed time from changing the text.
        follow(130, "1 of 3");
        QCOMPARE(duration->text(), QString("00:06"));
        mode->OnNextSlide();
        QCOMPARE(slide->text(), QString("2 of 3"));
        follow(30, "2 of 3");
        mode->OnNextSlide();
        follow(110, "3 of 3");
        mode->OnNextSlide();
        QCOMPARE(slide->text(), QString("Overview"));
        follow(60, "Overview");
        // Gives the return flight enough frames to end, whatever flightDuration is set to.
        Fly();
        QVERIFY(!p.returningToPreview);
        mode->OnNextSlide();
        QCOMPARE(slide->text(), QString("1 of 3"));
        // The time began again at the step from the overview: 25 frames are 1.25 s. Had it run on
        // from before, it would be far beyond 00:01.
        follow(25, "1 of 3");
        QCOMPARE(duration->text(), QString("00:01"));
    }

    // 6 screens, 3 slides: screens 3 to 5 keep the environment's material.
    void fewerSlidesThanScreens()
    {
        SlideShowTest::Environment env;
        env.screens = 6;
        Start(3, env);
        for (int i = 0; i < 6; ++i)
        {
            // The mesh's first material reference decides what the screen shows. It is the
            // generated material for screens with a slide and the environment's own for the rest.
            const AssetReferenceList list = mode->presentation.slideMeshes[i]->meshMaterial.Get();
            if (i < 3)
            {
                QCOMPARE(ScreenOutput(i), QString("generated://slide%1.material").arg(i));
                QCOMPARE(list[0].ref, ScreenOutput(i));
            }
            else
            {
                QVERIFY(ScreenOutput(i).isEmpty());
                QCOMPARE(list[0].ref, QString("screen.material"));
            }
        }
        // The slides, from the slides storage, in order.
        QCOMPARE(mode->presentation.slideRefs,
                 QStringList({"TravikMarluneSlides:a.png", "TravikMarluneSlides:b.png", "TravikMarluneSlides:c.png"}));
    }

    // ShowSlide's writes, in order and with their change types.
    void showSlideWrites()
    {
        Start(6);
        struct Write
        {
            QString attribute;
            AttributeChange::Type change;
        };
        QList<Write> writes;
        // Connected after Start(), so the writes made while loading are not in the list.
        connect(mode->data.scene.get(), &Scene::AttributeChanged, this,
                [&writes](IComponent*, IAttribute* a, AttributeChange::Type change) { writes << Write{a->Id(), change}; });
        // The material gets its output name and contents before the mesh refers to it. The mesh
        // change is local only, so it is not sent to the network.
        mode->ShowSlide(5, 1);
        QCOMPARE(writes.size(), 3);
        QCOMPARE(writes[0].attribute, QString("outputMat"));
        QCOMPARE(writes[0].change, AttributeChange::Default);
        QCOMPARE(writes[1].attribute, QString("parameters"));
        QCOMPARE(writes[1].change, AttributeChange::Default);
        QCOMPARE(writes[2].attribute, QString("meshMaterial"));
        QCOMPARE(writes[2].change, AttributeChange::LocalOnly);
        const auto material = mode->presentation.slideMaterials[1];
        QCOMPARE(material->outputMat.Get(), QString("generated://slide5.material"));
        // The slide is named through its storage and not by a file path; index 5 is the sixth
        // file, f.png.
        QCOMPARE(material->parameters.Get(),
                 QVariantList({"texture = TravikMarluneSlides:f.png", "emissive = 1 1 1 1"}));
        QCOMPARE(mode->presentation.slideMeshes[1]->meshMaterial.Get()[0].ref, QString("generated://slide5.material"));
        // Out of range: nothing.
        writes.clear();
        // Valid slides are 0 to 5 and valid screens 0 to 3, so these calls lie just outside at
        // both ends.
        mode->ShowSlide(6, 0);
        mode->ShowSlide(0, 4);
        mode->ShowSlide(-1, 0);
        QVERIFY(writes.isEmpty());
        // The material is made and the mesh binds it.
        QTRY_VERIFY(Framework::instance->Asset()->FindAsset("generated://slide5.material"));
    }

    // Flights: straight or along the spline, as the positions decide; the
    // flight ends at the target after flightDuration, whatever its length.
    void flights_data()
    {
        QTest::addColumn<float3>("camera");
        QTest::addColumn<float3>("previous");  // the previous screen
        QTest::addColumn<bool>("spline");
        // Points b and a are the second and third of the spline, between the camera and T. In the
        // first row the camera is 11.7 from the target screen and the previous screen is 10 from
        // it, so b is the previous screen raised by h, (0, 3, 10), and a is the target screen
        // raised by h, (0, 3, 0).
        QTest::addColumn<float3>("b");
        QTest::addColumn<float3>("a");
        // The target screen stands at the origin facing +x: T = (6, 0, 0); h = 3.
        QTest::newRow("farther than the previous screen: over it, then over the target")
            << float3(6, 0, 10) << float3(0, 0, 10) << true << float3(0, 3, 10) << float3(0, 3, 0);
        // The camera is 14.0 from the screen, the previous one 8. That one stands 2 from T, so a
        // is not over the target but halfway from b (8, 3, 0) to T (6, 0, 0): (7, 1.5, 0).
        QTest::newRow("farther, previous near the target point: the midpoint")
            << float3(14, 0, 1) << float3(8, 0, 0) << true << float3(8, 3, 0) << float3(7, 1.5f, 0);
        // The camera is 1 from the screen and T is 6 from it, so the way leads over the screen: a
        // is (0, 3, 0), and b is halfway from the camera (-1, 0, 0) to a.
        QTest::newRow("nearer the screen than its point: over the screen")
            << float3(-1, 0, 0) << float3(0, 0, -2) << true << float3(-0.5f, 1.5f, 0) << float3(0, 3, 0);
        // The camera is 6.08 from the screen: less than the previous screen's 10 and more than T's
        // 6, so neither reason for a spline holds.
        QTest::newRow("straight") << float3(6, 0, 1) << float3(0, 0, 10) << false << float3() << float3();
    }
    void flights()
    {
        QFETCH(float3, camera);
        QFETCH(float3, previous);
        QFETCH(bool, spline);
        QFETCH(float3, b);
        QFETCH(float3, a);
        SlideShowTest::Environment env;
        env.screens = 2;
        Start(2, env);
        TravikMarlune::Presentation& p = mode->presentation;
        p.slidePlaceables[0]->transform.Set(Transform(float3(0, 0, 0), float3(0, 0, 0), float3(0.2f, 3, 4)));
        p.slidePlaceables[1]->transform.Set(Transform(previous, float3(0, 0, 0), float3(0.2f, 3, 4)));
        // The new height may reach the mesh's world bounds only after some events; the flight is
        // calculated once they show it.
        QTRY_VERIFY(std::fabs(p.slideMeshes[0]->WorldAABB().Size().y - 3) < 1e-3f);
        // The camera starts turned by 30 degrees, so reaching 90 at the end proves that the flight
        // turns it as well.
        mode->SetCameraTransform(Transform(camera, float3(0, 30, 0), float3(1, 1, 1)));
        // Stands in for an earlier step: the calculation takes this as the previous screen and
        // then replaces it with the target, as checked below.
        p.currentSlidePlaceable = p.slidePlaceables[1];
        mode->CalcCameraTransform(0);
        QCOMPARE(p.followSpline, spline);
        QVERIFY(p.cameraTarget.pos.Equals(float3(6, 0, 0), 1e-4f));
        QVERIFY(std::fabs(p.cameraTarget.rot.y - 90) < 0.01f);  // toward -x: the screen
        if (spline)
        {
            QCOMPARE(mode->cameraSpline.points.size(), 4);
            QVERIFY(mode->cameraSpline.points[0].Equals(camera, 1e-4f));
            QVERIFY2(mode->cameraSpline.points[1].Equals(b, 1e-3f), qPrintable(mode->cameraSpline.points[1].ToString()));
            QVERIFY2(mode->cameraSpline.points[2].Equals(a, 1e-3f), qPrintable(mode->cameraSpline.points[2].ToString()));
            QVERIFY(mode->cameraSpline.points[3].Equals(float3(6, 0, 0), 1e-4f));
        }
        QCOMPARE(p.currentSlidePlaceable, p.slidePlaceables[0]);
        // Fly it as a step does.
        p.showingSlides = p.flying = true;
        p.texturesUpdated = false;
        p.currentScreen = 0;
        // flightDuration of steps, and the frame that writes the last one.
        Frames(int(std::ceil(mode->settings.flightDuration / dt)) + 1);
        QVERIFY2(CameraTransform().pos.Equals(float3(6, 0, 0), 0.001f), qPrintable(CameraTransform().pos.ToString()));
        Frames(1);
        QVERIFY(!p.flying);
        QVERIFY(std::fabs(CameraTransform().rot.y - 90) < 0.01f);
    }

    // The hand-over waits for the transfers and happens once.
    void handOverOnce()
    {
        QVERIFY(Open());
        SlideShowTest::WriteEnvironment(ScenesDir() + "/Hall");
        SlideShowTest::WritePresentation(SlidesDir() + "/Talk", SlideShowTest::Colours(4));
        Select("Talk", "Hall");
        mode->OnStartPresentation();
        // Checked before any event is handled. With nothing pending, the update below would not
        // show that the hand-over waits.
        QVERIFY(Framework::instance->Asset()->NumCurrentTransfers() > 0);
        mode->OnUpdate(dt);
        QCOMPARE(hides, 0);
        QCOMPARE(mode->presentation.elapsedTime, 0.0f);
        QVERIFY(RunUntilLoaded());
        // None of this environment's transfers remain (one of an earlier
        // test's scene may still run: it is not waited for).
        for (const AssetTransferPtr& t : Framework::instance->Asset()->PendingTransfers())
            QVERIFY2(!t->SourceUrl().contains("Hall") && !t->SourceUrl().startsWith("TravikMarluneScenes"),
                     qPrintable(t->SourceUrl()));
        Frames(10);
        QCOMPARE(hides, 1);
        QTRY_VERIFY(mode->controlsBar->isVisible());
        QVERIFY(!mode->controlsBar->Form().startButton->isHidden());
        QVERIFY(mode->controlsBar->Form().content->isHidden());
    }

    // A second presentation finds none of the first one's slides.
    void secondPresentationStartsClean()
    {
        Start(3);
        // The file names differ from the first presentation's, so a slide left over from it can be
        // told apart by name.
        SlideShowTest::WritePresentation(SlidesDir() + "/Other", SlideShowTest::Colours(2), {"x.png", "y.png"});
        Select("Other", "Hall");
        mode->OnStartPresentation();
        QVERIFY(RunUntilLoaded());
        QCOMPARE(mode->presentation.slideRefs, QStringList({"TravikMarluneSlides:x.png", "TravikMarluneSlides:y.png"}));
        AssetStoragePtr slides = Framework::instance->Asset()->AssetStorageByName("TravikMarluneSlides");
        QVERIFY(slides);
        QCOMPARE(slides->BaseURL(), QDir(SlidesDir() + "/Other").absolutePath() + "/");
        // The environment's storage stays the default one; slides are found because their
        // references name their own storage.
        QCOMPARE(Framework::instance->Asset()->DefaultAssetStorage(),
                 Framework::instance->Asset()->AssetStorageByName("TravikMarluneScenes"));
        for (const QString& name : Framework::instance->Asset()->Assets().keys())
            QVERIFY2(!name.startsWith("TravikMarluneSlides:a.png"), qPrintable(name));
        // Closing removes the scene and both storages.
        mode->Close(false);
        QVERIFY(!Framework::instance->Scene()->HasScene("TravikMarlune"));
        QVERIFY(!Framework::instance->Asset()->AssetStorageByName("TravikMarluneSlides"));
        QVERIFY(!Framework::instance->Asset()->AssetStorageByName("TravikMarluneScenes"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("splash");
        // Also decides how far failures() goes: without a camera it ends early, with one it runs
        // the whole show.
        QTest::addColumn<bool>("camera");  // the scene has a usable camera afterwards
        QTest::addColumn<QString>("log");  // a log line expected
        QTest::newRow("nothing selected") << "none" << "You need to select a presentation and an environment. Create a new presentation to get started." << false << "";
        QTest::newRow("placeholder") << "placeholder" << "" << false << "";
        QTest::newRow("no scene file") << "no scene" << "Failed to initialize presentation environment" << false << "Failed to load scene";
        QTest::newRow("no camera") << "no camera" << "Failed to initialize presentation environment" << false << "";
        // The metadata is read after the scene was loaded, so the camera is there although the
        // slides are not.
        QTest::newRow("no metadata") << "no metadata" << "Failed to process presentation metadata" << true << "Failed to open presentation metadata file, aborting.";
        QTest::newRow("bad metadata") << "bad metadata" << "Failed to process presentation metadata" << true << "Failed to read presentation metadata JSON data, aborting.";
        QTest::newRow("no screens") << "no screens" << "" << true << "";
        QTest::newRow("one preview position") << "one preview" << "" << true << "";
        QTest::newRow("no preview positions") << "no previews" << "" << true << "";
        QTest::newRow("screen 0 without a mesh") << "screen0 mesh" << "" << true << "";
        QTest::newRow("camera without placeable") << "camera placeable" << "" << true << "";
        QTest::newRow("script component") << "script" << "" << true << "script component(s); they are not loaded.";
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, splash);
        QFETCH(bool, camera);
        QFETCH(QString, log);
        // Made before the mode is opened, so the log lines of the whole run are counted.
        LogCapture capture;
        QVERIFY(Open());
        SlideShowTest::Environment env;
        // Each kind takes away or adds one thing and leaves the rest complete, so the outcome can
        // be put down to that one thing.
        env.sceneFile = kind != "no scene";
        env.camera = kind != "no camera";
        env.screens = kind == "no screens" ? 0 : 4;
        env.previews = kind == "one preview" ? 1 : kind == "no previews" ? 0 : 3;
        env.screen0Mesh = kind != "screen0 mesh";
        env.cameraPlaceable = kind != "camera placeable";
        env.script = kind == "script";
        SlideShowTest::WriteEnvironment(ScenesDir() + "/Hall", env);
        SlideShowTest::WritePresentation(SlidesDir() + "/Talk", SlideShowTest::Colours(5));
        if (kind == "no metadata")
            QFile::remove(SlidesDir() + "/Talk/metadata.json");
        if (kind == "bad metadata")
            SlideShowTest::Write(SlidesDir() + "/Talk/metadata.json", "{\"slidecount\": 3, ");
        if (kind == "none")
            Select(QString(), "Hall");
        else
            Select("Talk", "Hall", kind == "placeholder");
        // An empty splash in a row means that the start showed none, so an earlier text must not
        // remain.
        mode->lastSplash_.clear();
        mode->OnStartPresentation();
        QCOMPARE(mode->lastSplash_, splash);
        if (!log.isEmpty())
            QVERIFY2(capture.Count(log) == 1, qPrintable(capture.lines.join('\n')));
        QCOMPARE(bool(mode->data.camera), camera);
        if (kind == "none" || kind == "placeholder")
            QVERIFY(!mode->data.scene || kind == "placeholder");
        if (kind == "placeholder")
            QVERIFY(!Framework::instance->Scene()->HasScene("TravikMarlune"));
        // Without a camera nothing loads: updates and steps must do no harm, and the start view is
        // never handed over.
        if (!camera)
        {
            Frames(3);
            mode->OnNextSlide();
            QCOMPARE(hides, 0);
            return;
        }
        // Whatever is missing: it loads, hands over, steps and flies with
        // finite transforms, and never crashes.
        QVERIFY(RunUntilLoaded());
        QCOMPARE(hides, 1);
        // Seven steps pass the end of five slides: where all is present, five slides, the overview
        // and the first slide again.
        for (int i = 0; i < 7; ++i)
        {
            mode->OnNextSlide();
            Fly();
            // The camera may have no placeable; then the steps still run and there is no transform
            // to check.
            if (const auto placeable = mode->CameraPlaceable())
            {
                const Transform t = placeable->transform.Get();
                QVERIFY(t.pos.IsFinite() && t.rot.IsFinite() && t.scale.IsFinite());
            }
        }
        mode->OnPrevSlide();
        // A frame of no length and one of NaN length, right after a step, must not stop the flight
        // code from going on.
        mode->OnUpdate(0.0f);
        mode->OnUpdate(std::nanf(""));
        Fly();
        // With no screens or no slides there is nothing to step to, so the seven steps leave the
        // screen at -1.
        if (kind == "no screens" || kind.endsWith("metadata"))
            QCOMPARE(mode->presentation.currentScreen, -1);
        if (kind == "one preview")
        {
            // The overview keeps the camera at the one stop.
            mode->GoToPreviewPosition();
            Fly();
            // One more second at the overview: with a single stop there is no other to move on to,
            // so the position must not drift.
            Frames(20);
            QVERIFY(CameraTransform().pos.Equals(float3(20, 4, 0), 1e-4f));
        }
        if (kind == "no previews")
            QVERIFY(mode->presentation.previewPlaceables.isEmpty());
        if (kind == "camera placeable")
            QVERIFY(!mode->CameraPlaceable());
        if (kind == "script")
        {
            // The script is left out when the scene is loaded, not stopped later: its output never
            // appears, and the camera entity has just its three other components.
            QVERIFY(!capture.Contains("the environment ran its script"));
            QVERIFY(mode->data.camera->Components().size() == 3);  // name, placeable, camera
        }
    }
};

int main(int argc, char** argv)
{
    // The tests use Framework::instance and real scene components, so they run under this runner,
    // which brings up the rendering module.
    return RunWithRenderingModule<TestMarluneSlideShow>(argc, argv);
}

#include "test_presentations_slideshow.moc"
