// The ocean component and its listeners under the windowless render system
// (the kit's logic runs, nothing is drawn), and its inert form when headless.
#include "EnvironmentTestSupport.h"

#include "EC_EnvironmentLight.h"
#include "EC_OrvaniteWater.h"
#include "EC_Sky.h"
#include "FrameAPI.h"
#include "OgreWorld.h"
#include "EC_SkyX.h"
#include "OrvaniteWaterListeners.h"

#include "Triton.h"

#include <OgreCamera.h>
#include <OgreLight.h>
#include <OgreRoot.h>

#include <cmath>

// Drives the ocean component through attribute edits, hand-sent frame signals and direct listener
// calls, then reads the kit's ocean and environment to see what arrived. The rendering cases share
// one fixture, and init and cleanup give each a new scene named "Sea" with a camera ten units up.
// Skies and lights are added by the cases themselves, before or after Water(), because several of
// them check how that order affects the ocean. The headless case builds its own framework and
// leaves the shared scene alone.
class TestWater : public QObject
{
    Q_OBJECT

    std::unique_ptr<EnvironmentFixture> f_;
    // Shared ownership: cleanup has to let go of this before the scene is removed by name.
    ScenePtr scene_;

    // Makes the component without an entity, lets the callback set attributes on it, and only then
    // attaches it to a new entity. Values set in the callback are therefore in place for the first
    // making of the ocean, while values set on the returned pointer test a later change.
    boost::shared_ptr<EC_OrvaniteWater> Water(const std::function<void(EC_OrvaniteWater*)>& before = nullptr)
    {
        EntityPtr e = scene_->CreateEntity();
        auto w = boost::dynamic_pointer_cast<EC_OrvaniteWater>(
            f_->Fw()->Scene()->CreateComponentByName(scene_.get(), EC_OrvaniteWater::TypeNameStatic()));
        if (before)
            before(w.get());
        e->AddComponent(w);
        return w;
    }
    /// A marker in the live environment: a re-made ocean has none.
    static void Mark(EC_OrvaniteWater* w) { QVERIFY(w->AddSwell(120.f, 1.f, 0.f)); }
    // Exactly one swell, the one Mark added. The result is also false when there is no environment
    // at all, so a caller that wants to prove a re-making must check separately that an ocean
    // exists.
    static bool Marked(EC_OrvaniteWater* w)
    {
        return w->State().environment && w->State().environment->GetSwells().size() == 1;
    }

private slots:
    void initTestCase()
    {
        // Makes both types known to Qt by name, which queued connections and signal spies need to
        // copy such arguments.
        qRegisterMetaType<IAttribute*>("IAttribute*");
        qRegisterMetaType<AttributeChange::Type>("AttributeChange::Type");
        f_.reset(new EnvironmentFixture);
    }
    // Qt Test calls this before each test function and, for the data-driven ones, before each row,
    // so the nine rows of recreation each start from an untouched scene. skyTracking also calls it
    // by hand.
    void init()
    {
        scene_ = f_->NewScene("Sea");
        f_->Camera(scene_, float3(0, 10, 0));
    }
    // The camera and scene references are dropped before the removal; otherwise the test's own
    // pointers would keep those objects alive past RemoveScene.
    void cleanup()
    {
        f_->camera.reset();
        scene_.reset();
        f_->RemoveScene("Sea");
    }
    void cleanupTestCase() { f_.reset(); }

    void headlessWaterIsInert();
    void defaultsAndOcean();
    // A slot ending in _data is not a test: Qt Test calls it first to fill the table for the test
    // it is named after.
    void recreation_data();
    void recreation();
    void modelOutOfRangeClamped();
    void visibleFalseMakesNoOcean();
    void windFromTheSky();
    void skyTracking();
    void skyBoxFixIsLocal();
    void queueGates();
    void lightingPriority();
    void skyXStepTable_data();
    void skyXStepTable();
    void matricesAreOgresTransposed();
    void heightQueries();
};

// Without rendering the component must still accept edits and answer queries. Height queries are
// switched on after attaching, a change that makes the ocean again when there is rendering, and
// still no kit object may appear.
void TestWater::headlessWaterIsInert()
{
    RenderTestFramework t(true);
    QVERIFY(t.fw->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteEnvironmentPlugin.so"));
    ScenePtr scene = t.fw->Scene()->CreateScene("Headless", true, true);
    EntityPtr e = scene->CreateEntity();
    auto w = boost::dynamic_pointer_cast<EC_OrvaniteWater>(
        t.fw->Scene()->CreateComponentByName(scene.get(), EC_OrvaniteWater::TypeNameStatic()));
    QVERIFY(w);
    e->AddComponent(w);
    w->enableHeightQueries.Set(true);
    QVERIFY(!w->State().ocean && !w->State().environment && !w->State().loader);
    QCOMPARE(w->HeightAt(float3(0, 10, 0)), 0.f);
    // A height of 0 could also be a real answer, so only the NaN normal tells a caller that there
    // was no water to ask.
    QVERIFY(std::isnan(w->NormalAt(float3(0, 10, 0)).x));
    QVERIFY(!w->AddSwell(100, 1, 0));
    QVERIFY(!w->AddWind(5, 0));
    // Neither call returns anything; the check is that they get through with no environment to
    // clear.
    w->ClearSwells();
    w->ClearWinds();
    t.fw->Scene()->RemoveScene("Headless");
}

void TestWater::defaultsAndOcean()
{
    QCOMPARE(f_->Fw()->Scene()->ComponentTypeNameForTypeId(506), QString("EC_OrvaniteWater"));
    auto w = Water();
    // The lists are compared element by element, so reordering the attributes fails here just as
    // renaming one does.
    QCOMPARE(w->AttributeIds(), QStringList({"simulationModel", "beaufortScale", "waterColor", "sprayEnabled",
                                             "drawDebug", "enableHeightQueries", "waveChoppiness", "seaLevel",
                                             "reflectionIntensity", "visible", "reflectionsEnabled"}));
    QCOMPARE(w->beaufortScale.Get(), 4u);
    QCOMPARE(w->waveChoppiness.Get(), 2.f);
    QCOMPARE(w->reflectionIntensity.Get(), 0.6f);
    QCOMPARE(w->simulationModel.Metadata()->enums.value(1), QString("Pierson-Moskowitz"));
    QCOMPARE(w->beaufortScale.Metadata()->enums.value(12), QString("Hurricane force"));
    QCOMPARE(w->reflectionIntensity.Metadata()->maximum, QString("1.0"));
    QVERIFY(w->State().IsCreated());
    // The kit's model number is one above the attribute's: recreation sets 1 and reads 2, and
    // modelOutOfRangeClamped ends at 2 and reads 3. The 1 here therefore goes with attribute value
    // 0.
    QCOMPARE(w->State().ocean->GetModel(), 1);
    QCOMPARE(w->State().environment->GetBeaufort(), 4.0);
    QVERIFY(w->RenderQueueListener());
    // The target listener is present even with reflections off; IsSetUp tells whether it has
    // anything to render into.
    QVERIFY(w->RenderTargetListener());
    QVERIFY(!w->RenderTargetListener()->IsSetUp());  // no reflections asked for
    QCOMPARE(w->ActiveCamera(), f_->camera->Component<EC_Camera>().get());
    // Removal tears everything down.
    w->ParentEntity()->RemoveComponent(w);
    // The local pointer still keeps the component alive here, so the teardown comes from leaving
    // the entity and not from the destructor.
    QVERIFY(!w->State().ocean && !w->RenderQueueListener());
}

// Each row names an attribute, a new value and whether setting it must replace the kit's objects.
// A value has to differ from the default, or the checks would pass without any change: Beaufort
// goes from 4 to 7, choppiness from 2 to 1.5.
void TestWater::recreation_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("recreated");
    QTest::newRow("model") << "simulationModel" << QVariant(1u) << true;
    QTest::newRow("height queries") << "enableHeightQueries" << QVariant(true) << true;
    QTest::newRow("reflections while visible") << "reflectionsEnabled" << QVariant(true) << true;
    QTest::newRow("beaufort") << "beaufortScale" << QVariant(7u) << false;
    QTest::newRow("colour") << "waterColor" << QVariant::fromValue(Color(1, 0, 0, 1)) << false;
    QTest::newRow("spray") << "sprayEnabled" << QVariant(true) << false;
    QTest::newRow("wireframe") << "drawDebug" << QVariant(true) << false;
    QTest::newRow("choppiness") << "waveChoppiness" << QVariant(1.5f) << false;
    QTest::newRow("sea level") << "seaLevel" << QVariant(-3.f) << false;
}

// Plants a swell in the environment, changes one attribute, and takes the swell's survival as
// proof that the same environment is still in use. The branches then check that the value reached
// the kit, whichever way it got there.
void TestWater::recreation()
{
    QFETCH(QString, attribute);
    QFETCH(QVariant, value);
    QFETCH(bool, recreated);
    auto w = Water();
    Mark(w.get());
    QVERIFY(w->AttributeById(attribute)->FromQVariant(value, AttributeChange::Default));
    // Has to come before the marker check, because a missing environment also counts as unmarked
    // and would pass for a re-made one.
    QVERIFY(w->State().IsCreated());
    QCOMPARE(!Marked(w.get()), recreated);
    // Fetched after the change, since a pointer taken earlier would be stale in the rows that make
    // the ocean again.
    Triton::Ocean* ocean = w->State().ocean;
    // The height query row has no branch here; its effect on queries is checked in heightQueries.
    if (attribute == "simulationModel")
        QCOMPARE(ocean->GetModel(), 2);
    else if (attribute == "beaufortScale")
        QCOMPARE(w->State().environment->GetBeaufort(), 7.0);
    else if (attribute == "waterColor")
        QCOMPARE(ocean->GetRefractionColor().x, 1.0);
    else if (attribute == "sprayEnabled")
        QVERIFY(ocean->GetSprayEnabled());
    else if (attribute == "drawDebug")
        QVERIFY(ocean->GetWireframeEnabled());
    else if (attribute == "waveChoppiness")
        QCOMPARE(ocean->GetChoppiness(), 1.5);
    else if (attribute == "seaLevel")
        QCOMPARE(w->State().environment->GetSeaLevel(), -3.0);
    else if (attribute == "reflectionsEnabled")
        QVERIFY(w->RenderTargetListener()->IsSetUp());
    // Reflections switched while hidden wait for the ocean's next making.
    w->visible.Set(false);
    QVERIFY(!w->State().ocean && !w->RenderTargetListener());
}

// Follows 7 through the clamp: the attribute is written back as 2, the kit gets 3, and
// State().model holds the attribute's number, not the kit's. Writing the value back must not warn
// again, hence exactly one message.
void TestWater::modelOutOfRangeClamped()
{
    auto w = Water();
    LogRecorder log;
    w->simulationModel.Set(7);
    QCOMPARE(log.WarningsContaining("EC_OrvaniteWater: Water type 7 is out of range with. Clamping to closest 'Jonswap'."), 1);
    QCOMPARE(w->simulationModel.Get(), 2u);
    QCOMPARE(w->State().ocean->GetModel(), 3);
    QCOMPARE(w->State().model, 2u);
}

void TestWater::visibleFalseMakesNoOcean()
{
    // Hidden before attaching, so this checks that joining an entity does not make an ocean by
    // itself. The later switches cover showing and hiding a component already in place.
    auto w = Water([](EC_OrvaniteWater* w) { w->visible.Set(false); });
    QVERIFY(!w->State().ocean && !w->State().environment && !w->RenderQueueListener());
    w->visible.Set(true);
    QVERIFY(w->State().IsCreated() && w->RenderQueueListener());
    w->visible.Set(false);
    QVERIFY(!w->State().ocean && !w->State().environment && !w->RenderQueueListener() && !w->RenderTargetListener());
}

// The sky's wind reaches the kit on the frame signal, not when the sky's attributes change.
// Direction 90 arrives as 270, which the kit holds in radians (about 4.712), and speed 10.6 loses
// its fraction and arrives as 10.
void TestWater::windFromTheSky()
{
    auto sky = EnvironmentFixture::Sky(scene_);
    sky->windDirection.Set(90);
    sky->windSpeed.Set(10.6f);
    auto w = Water();
    QCOMPARE(w->TrackedSky(), static_cast<IComponent*>(sky.get()));
    // A fresh ocean: the Beaufort sea and no fetch until a frame brings the wind.
    QVERIFY(w->State().environment->GetWindFetches().empty());
    // Sending the signal by hand runs the per-frame handlers without processing a whole frame.
    emit f_->Fw()->Frame()->Updated(0.016f);
    QCOMPARE(w->State().windDirection, 270.f);
    QCOMPARE(w->State().windSpeed, 10.f);
    const std::vector<Triton::WindFetch>& fetches = w->State().environment->GetWindFetches();
    QCOMPARE(int(fetches.size()), 1);
    QCOMPARE(fetches[0].GetSpeed(), 10.0);
    QVERIFY(std::abs(fetches[0].GetDirection() - 270.0 * M_PI / 180.0) < 1e-5);
    // 10.9 is still 10 whole metres a second: the kit is not driven again.
    QVERIFY(w->AddWind(3, 0));
    // The extra wind serves as a marker. Driving the kit leaves a single fetch, so two fetches
    // after this frame mean that the component left the kit alone.
    sky->windSpeed.Set(10.9f);
    emit f_->Fw()->Frame()->Updated(0.016f);
    QCOMPARE(int(w->State().environment->GetWindFetches().size()), 2);
    // 12 differs from the 10 in force, so the wind is replaced and the marker goes with it: the
    // count falls from two to one.
    sky->windSpeed.Set(12.f);
    emit f_->Fw()->Frame()->Updated(0.016f);
    QCOMPARE(int(w->State().environment->GetWindFetches().size()), 1);
    // Removing the tracked sky leaves the last wind.
    sky->ParentEntity()->RemoveComponent(sky);
    // The component must forget the removed sky, or the next frame would read from an object no
    // longer in the scene.
    QVERIFY(!w->TrackedSky());
    emit f_->Fw()->Frame()->Updated(0.016f);
    QCOMPARE(w->State().windSpeed, 12.f);
}

// An EC_SkyX is tracked until an EC_OrvaniteSky appears, and a further EC_SkyX does not win the
// place back. The first half adds the skies one after another around a living water, the second
// has both in place beforehand.
void TestWater::skyTracking()
{
    {
        EntityPtr e = scene_->CreateEntity();
        auto skyX = e->GetOrCreateComponent<EC_SkyX>();
        auto w = Water();
        QCOMPARE(w->TrackedSky(), static_cast<IComponent*>(skyX.get()));
        auto sky = EnvironmentFixture::Sky(scene_);
        QCOMPARE(w->TrackedSky(), static_cast<IComponent*>(sky.get()));
        // A second dynamic sky does not take over from the sky component.
        scene_->CreateEntity()->GetOrCreateComponent<EC_SkyX>();
        QCOMPARE(w->TrackedSky(), static_cast<IComponent*>(sky.get()));
        w->ParentEntity()->RemoveComponent(w);
        sky->ParentEntity()->RemoveComponent(sky);
    }
    // Gives the second half an empty scene. The block above has ended by now, so none of its
    // pointers still hold components of the old one.
    cleanup();
    init();
    auto sky = EnvironmentFixture::Sky(scene_);
    scene_->CreateEntity()->GetOrCreateComponent<EC_SkyX>();
    // Both skies exist already, so the choice is made while the water is being attached and not in
    // answer to a component being added.
    auto w = Water();
    QCOMPARE(w->TrackedSky(), static_cast<IComponent*>(sky.get()));
}

// Reflections pull the distance of a sky box from 50 to 1, for boxes already in the scene and for
// those added later. The recorded list shows that the existing box changed exactly once and with
// the LocalOnly type.
void TestWater::skyBoxFixIsLocal()
{
    EntityPtr e = scene_->CreateEntity();
    auto box = e->GetOrCreateComponent<EC_Sky>();
    QCOMPARE(box->distance.Get(), 50.f);
    auto w = Water();
    QCOMPARE(box->distance.Get(), 50.f);  // no reflections: left alone
    QList<AttributeChange::Type> changes;
    // Context object for the connection. It is declared after the list, so it is destroyed first
    // and the lambda cannot write to a list that is gone.
    QObject guard;
    connect(scene_.get(), &Scene::AttributeChanged, &guard,
            [&](IComponent* c, IAttribute* a, AttributeChange::Type t) {
                if (c == box.get() && a == &box->distance)
                    changes << t;
            });
    LogRecorder log;
    w->reflectionsEnabled.Set(true);
    QCOMPARE(box->distance.Get(), 1.f);
    QCOMPARE(changes, QList<AttributeChange::Type>({AttributeChange::LocalOnly}));
    auto later = scene_->CreateEntity()->GetOrCreateComponent<EC_Sky>();
    QCOMPARE(later->distance.Get(), 1.f);
    // One warning for each of the two boxes.
    QCOMPARE(log.WarningsContaining("EC_Sky cannot be rendered into EC_OrvaniteWater reflections, disabling sky "
                                    "artifacts locally."), 2);
}

// renderQueueStarted is called directly, as Ogre would call it while rendering. Only group 6 with
// an empty invocation name draws; the same group in the "SHADOWS" invocation must not.
void TestWater::queueGates()
{
    auto w = Water();
    OrvaniteWaterRenderQueueListener* l = w->RenderQueueListener();
    bool skip = false;
    const int before = l->Draws();
    for (Ogre::uint8 group : {Ogre::uint8(0), Ogre::uint8(5), Ogre::uint8(50), Ogre::uint8(100)})
        l->renderQueueStarted(group, "", skip);
    l->renderQueueStarted(6, "SHADOWS", skip);
    QCOMPARE(l->Draws(), before);
    l->renderQueueStarted(6, "", skip);
    QCOMPARE(l->Draws(), before + 1);
    // Ogre leaves out a queue group when a listener sets this flag, so drawing the ocean must not
    // touch it.
    QVERIFY(!skip);
    // Without a main camera nothing is drawn.
    emit f_->t->Renderer()->MainCameraChanged(nullptr);
    l->renderQueueStarted(6, "", skip);
    QCOMPARE(l->Draws(), before + 1);
}

// Adds light sources from the weakest claim to the strongest and recomputes after each: defaults,
// environment light, EC_SkyX with a body up, then EC_OrvaniteSky. Nothing here runs frames, so
// each UpdateSceneLighting call is what makes the listener look again.
void TestWater::lightingPriority()
{
    auto w = Water();
    OrvaniteWaterRenderQueueListener* l = w->RenderQueueListener();
    // Nothing lights the scene: defaults.
    l->UpdateSceneLighting();
    QCOMPARE(l->LightDirection().y, 1.0);
    QCOMPARE(l->LightColour().x, 1.0);
    QVERIFY(std::abs(l->AmbientColour().x - OgreRenderer::OgreWorld::DefaultSceneAmbientLightColor().r) < 1e-6);
    // The environment light, its direction negated.
    auto env = scene_->CreateEntity()->GetOrCreateComponent<EC_EnvironmentLight>();
    env->sunDirection.Set(float3(0, -1, 0));
    env->sunColor.Set(Color(0.5f, 0.25f, 0.125f, 1));
    l->UpdateSceneLighting();
    QCOMPARE(l->LightDirection().y, 1.0);
    // The direction is the same as the default one, so it is the colour that proves the
    // environment light was used. 0.25 is exact in both float and double, which allows a direct
    // comparison.
    QCOMPARE(l->LightColour().y, 0.25);
    // A dynamic sky with neither body up falls through to it.
    auto skyX = scene_->CreateEntity()->GetOrCreateComponent<EC_SkyX>();
    skyX->time.Set(21.f);
    l->UpdateSceneLighting();
    QCOMPARE(l->LightColour().y, 0.25);
    // With the sun up the dynamic sky decides.
    skyX->time.Set(14.f);
    l->UpdateSceneLighting();
    QCOMPARE(float(l->LightColour().x), skyX->sunlightDiffuseColor.Get().r);
    QVERIFY(l->LightDirection().y > 0.99);
    // The sky component's light wins over both.
    auto sky = EnvironmentFixture::Sky(scene_);
    Ogre::Light* light = sky->OgreLight();
    QVERIFY(light);
    l->UpdateSceneLighting();
    const Ogre::ColourValue d = light->getDiffuseColour();
    QCOMPARE(float(l->LightColour().x), d.r);
    // Ogre's direction runs from the light into the scene, while the listener keeps the one
    // towards the light, hence the minus.
    const Ogre::Vector3 dir = -light->getDerivedDirection();
    QVERIFY(std::abs(l->LightDirection().y - dir.y) < 1e-6);
    // SetLighting hands the result to the kit.
    l->SetLighting();
    QCOMPARE(w->State().environment->GetLightColor().x, l->LightColour().x);
}

// The rows fit a tenth of the multiplier held between 0.005 and 0.01: 1 would give 0.1 and is cut
// to 0.01, 0.07 gives 0.007, and 0.01 and -0.5 are raised to 0.005.
void TestWater::skyXStepTable_data()
{
    QTest::addColumn<float>("multiplier");
    QTest::addColumn<float>("step");
    QTest::newRow("1") << 1.f << 0.01f;
    QTest::newRow("0.07") << 0.07f << 0.007f;
    QTest::newRow("0.01") << 0.01f << 0.005f;
    QTest::newRow("negative") << -0.5f << 0.005f;
}

// Each lighting update moves the transition by one step, up while sun and moon are both up and
// down when only the sun is. For multiplier 1 the values run 0.0101, 0.0201 and back to 0.0101.
void TestWater::skyXStepTable()
{
    QFETCH(float, multiplier);
    QFETCH(float, step);
    auto w = Water();
    OrvaniteWaterRenderQueueListener* l = w->RenderQueueListener();
    auto skyX = scene_->CreateEntity()->GetOrCreateComponent<EC_SkyX>();
    skyX->time.Set(8.f);  // sun and moon both up
    skyX->timeMultiplier.Set(multiplier);
    l->UpdateSceneLighting();  // 0 becomes 0.0001, then one step up
    QVERIFY(std::abs(l->LightTransition() - (0.0001f + step)) < 1e-6f);
    l->UpdateSceneLighting();
    QVERIFY(std::abs(l->LightTransition() - (0.0001f + 2 * step)) < 1e-6f);
    // Only the sun: one step back down.
    skyX->time.Set(14.f);
    l->UpdateSceneLighting();
    QVERIFY(std::abs(l->LightTransition() - (0.0001f + step)) < 1e-6f);
}

// Ogre's matrices are indexed by row and column, while the kit's 16 doubles run column after
// column. The element at row 2, column 3 is therefore found at index 3 * 4 + 2 = 14.
void TestWater::matricesAreOgresTransposed()
{
    auto w = Water();
    // Must come first: it is what copies the camera's matrices into the environment read below.
    QVERIFY(w->RenderQueueListener()->SetMatrices());
    Ogre::Camera* camera = f_->camera->Component<EC_Camera>()->OgreCamera();
    const Ogre::Matrix4 p = camera->getProjectionMatrix(), v = camera->getViewMatrix();
    const double* kp = w->State().environment->GetProjectionMatrix();
    const double* kv = w->State().environment->GetCameraMatrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            // Widening a float to double loses nothing, so the two sides can be compared without a
            // tolerance of their own.
            QCOMPARE(kp[c * 4 + r], double(p[r][c]));
            QCOMPARE(kv[c * 4 + r], double(v[r][c]));
        }
}

void TestWater::heightQueries()
{
    auto w = Water([](EC_OrvaniteWater* w) {
        w->enableHeightQueries.Set(true);
        w->seaLevel.Set(-2.f);
    });
    // The answer is the height of the surface, not the distance to it: from y = 50 it lies near
    // the sea level of -2, with 3 units allowed for waves.
    const float h = w->HeightAt(float3(0, 50, 0));
    QVERIFY2(std::abs(h - -2.f) < 3.f, qPrintable(QString::number(h)));
    const float3 n = w->NormalAt(float3(0, 50, 0));
    // A NaN fails this comparison too, so it also shows that the query met water.
    QVERIFY(n.y > 0.5f);
    // A ray away from the water meets nothing.
    QCOMPARE(w->HeightAt(float3(0, 50, 0), float3(0, 1, 0)), 0.f);
    // A miss gives the same pair of answers as a headless water, 0 and NaN, although this sea lies
    // at -2.
    QVERIFY(std::isnan(w->NormalAt(float3(0, 50, 0), float3(0, 1, 0)).x));
}

QTEST_MAIN(TestWater)
#include "TestWater.moc"
