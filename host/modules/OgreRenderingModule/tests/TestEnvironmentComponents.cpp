// The engine side of the host's environment components under the windowless
// render system, and their attribute-only form in a headless process.
#include "RenderTestSupport.h"

#include "EC_EnvironmentLight.h"
#include "EC_Fog.h"
#include "EC_OgreCompositor.h"
#include "EC_Placeable.h"
#include "EC_SceneShadowSetup.h"
#include "EC_Sky.h"
#include "EC_SkyX.h"
#include "EC_WaterPlane.h"
#include "EnvironmentBindings.h"
#include "Entity.h"
#include "OgreWorld.h"
#include "SceneAPI.h"

#include <OgreCompositionPass.h>
#include <OgreCompositionTargetPass.h>
#include <OgreCompositionTechnique.h>
#include <OgreCompositor.h>
#include <OgreCompositorManager.h>
#include <OgreEntity.h>
#include <OgreGpuProgramManager.h>
#include <OgreLight.h>
#include <OgreShadowCameraSetupPSSM.h>
#include <OgreSceneManager.h>
#include <Overlay/OgreOverlay.h>
#include <Overlay/OgreOverlayManager.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>

#include <cmath>

// Sets attributes on environment components and reads the outcome back from Ogre's scene manager,
// light, nodes and shared shader parameters. Apart from the headless test, each test builds a
// World, a fresh framework with one scene, so engine state does not carry over from one test to
// the next. An attribute set on a component is applied by its binding at once, and the checks
// follow directly; loading a material file has to be waited for, and node positions and directions
// need an _update() of the scene graph first. The refusal tests share one rule: a bad value gives
// a warning and the engine keeps its last good state.
class TestEnvironmentComponents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    void headlessAttributeOnly();
    void fogModes_data();
    void fogModes();
    void fogRefusesBadValues_data();
    void fogRefusesBadValues();
    void environmentLight();
    void shadowSetup();
    void skyBoxFromMaterial();
    void waterPlane();
    void compositorRefusals();
    void skyXOverADay_data();
    void skyXOverADay();
    void shadowDebugOverlays();

private:
    // The member order matters: members are destroyed in reverse, so the scene pointer is released
    // before the folder and the framework.
    struct World
    {
        RenderTestFramework t;
        QTemporaryDir files;
        ScenePtr scene;
        World()
        {
            // The file is written before the folder becomes a storage. Tests refer to it by its
            // file name, "sky.material", not by the material name inside.
            RenderTest::WriteFile(files.filePath("sky.material"),
                                  "material skyBoxTest\n{\n technique\n {\n  pass\n  {\n   lighting off\n   depth_write off\n  }\n }\n}\n");
            t.Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true");
            scene = t.fw->Scene()->CreateScene("World", true, true);
        }
        // Needs a scene with a rendering world; in a headless process there is no OgreWorld to
        // ask.
        Ogre::SceneManager* Manager() const { return scene->Subsystem<OgreRenderer::OgreWorld>()->OgreSceneManager(); }
        // Reuses the entity with this id or creates it, so several components can be put on one
        // entity by repeating the id.
        template <typename T> boost::shared_ptr<T> Add(entity_id_t id)
        {
            EntityPtr e = scene->EntityById(id);
            if (!e)
                e = scene->CreateEntity(id);
            return e->GetOrCreateComponent<T>();
        }
        // Gives null when the component's binding is of another type, so callers check the result
        // before using it.
        template <typename B> B* Binding(IComponent* c) const
        {
            return dynamic_cast<B*>(scene->Subsystem<OgreRenderer::OgreWorld>()->BindingOf(c));
        }
    };
};

void TestEnvironmentComponents::headlessAttributeOnly()
{
    // The flag makes the framework headless: the scene is created with the same arguments as in
    // World, yet gets no OgreWorld.
    RenderTestFramework t(true);
    ScenePtr scene = t.fw->Scene()->CreateScene("World", true, true);
    QVERIFY(!scene->Subsystem<OgreRenderer::OgreWorld>());
    EntityPtr e = scene->CreateEntity(1);
    auto fog = e->GetOrCreateComponent<EC_Fog>();
    auto light = e->GetOrCreateComponent<EC_EnvironmentLight>();
    auto skyX = e->GetOrCreateComponent<EC_SkyX>();
    e->GetOrCreateComponent<EC_Sky>();
    e->GetOrCreateComponent<EC_WaterPlane>();
    e->GetOrCreateComponent<EC_SceneShadowSetup>();
    auto compositor = e->GetOrCreateComponent<EC_OgreCompositor>();
    // With no binding there is nothing to refuse a value: mode 7 and the unknown compositor are
    // stored as they are, while fogRefusesBadValues() shows the same mode rejected under a render
    // system.
    fog->mode.Set(7);
    compositor->compositorref.Set("NoSuchCompositor");
    QCOMPARE(fog->mode.Get(), 7);
    // The default is kept as written, not normalized.
    QCOMPARE(light->sunDirection.Get(), float3(-1, -1, -1));
    // The sun and moon model needs no engine.
    skyX->time.Set(14);  // halfway between sunrise and sunset: the sun is highest
    QVERIFY(skyX->IsSunVisible());
    QVERIFY(skyX->SunDirection().y > 0.999f);
}

void TestEnvironmentComponents::fogModes_data()
{
    // The modes travel as plain ints, which QFETCH handles without registering Ogre's enum as a
    // metatype.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("ogreMode");
    QTest::newRow("none") << 0 << int(Ogre::FOG_NONE);
    QTest::newRow("exp") << 1 << int(Ogre::FOG_EXP);
    QTest::newRow("exp2") << 2 << int(Ogre::FOG_EXP2);
    QTest::newRow("linear") << 3 << int(Ogre::FOG_LINEAR);
}

void TestEnvironmentComponents::fogModes()
{
    QFETCH(int, mode);
    QFETCH(int, ogreMode);
    World w;
    auto fog = w.Add<EC_Fog>(1);
    // Each Set is applied on its own, so the states in between must be valid too: start 10 is
    // checked against the default end of 2000, then end 300 against start 10.
    fog->mode.Set(mode);
    fog->color.Set(Color(0.25f, 0.5f, 0.75f, 1));
    fog->startDistance.Set(10);
    fog->endDistance.Set(300);
    fog->expDensity.Set(0.02f);
    Ogre::SceneManager* m = w.Manager();
    QCOMPARE(int(m->getFogMode()), ogreMode);
    // Colour, distances and density are passed on in every mode, also where the mode makes no use
    // of them.
    QCOMPARE(m->getFogColour(), Ogre::ColourValue(0.25f, 0.5f, 0.75f, 1));
    QCOMPARE(m->getFogStart(), 10.f);
    QCOMPARE(m->getFogEnd(), 300.f);
    QCOMPARE(m->getFogDensity(), 0.02f);
    // Removing the component must switch the fog off, not leave the last settings behind.
    w.scene->EntityById(1)->RemoveComponent(fog);
    QCOMPARE(m->getFogMode(), Ogre::FOG_NONE);
}

void TestEnvironmentComponents::fogRefusesBadValues_data()
{
    // One attribute made bad at a time; the defaults are linear, 100 to 2000, 0.001.
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("unknown mode") << "mode" << QVariant(7);
    QTest::newRow("negative start") << "startDistance" << QVariant(-1.f);
    // The default start is 100, so an end of 50 lies before it.
    QTest::newRow("end before start") << "endDistance" << QVariant(50.f);
    QTest::newRow("nan density") << "expDensity" << QVariant(std::nanf(""));
    QTest::newRow("negative density") << "expDensity" << QVariant(-0.5f);
}

void TestEnvironmentComponents::fogRefusesBadValues()
{
    QFETCH(QString, attribute);
    QFETCH(QVariant, value);
    World w;
    auto fog = w.Add<EC_Fog>(1);
    Ogre::SceneManager* m = w.Manager();
    // Adding the component already applies its defaults, which gives the good state that must
    // survive below.
    QCOMPARE(m->getFogMode(), Ogre::FOG_LINEAR);
    // Created after the component, so that it counts just what the bad value causes.
    LogRecorder log;
    IAttribute* a = fog->AttributeById(attribute);
    QVERIFY(a);
    // Goes through the generic QVariant path, so one test body serves attributes of different
    // types; the change type makes the binding react as to a normal Set.
    a->FromQVariant(value, AttributeChange::Default);
    QCOMPARE(log.WarningsContaining("EC_Fog:"), 1);
    // The bad value is not applied in part: an end of 50, for example, leaves the engine at 100 to
    // 2000.
    QCOMPARE(m->getFogMode(), Ogre::FOG_LINEAR);
    QCOMPARE(m->getFogStart(), 100.f);
    QCOMPARE(m->getFogEnd(), 2000.f);
    QCOMPARE(m->getFogDensity(), 0.001f);
}

void TestEnvironmentComponents::environmentLight()
{
    World w;
    Ogre::SceneManager* m = w.Manager();
    auto light = w.Add<EC_EnvironmentLight>(1);
    light->sunColor.Set(Color(1, 0.5f, 0.25f, 1));
    light->brightness.Set(2);
    light->ambientColor.Set(Color(0.1f, 0.2f, 0.3f, 1));
    // Deliberately not of unit length: (0, -2, 0) has to reach the engine as (0, -1, 0).
    light->sunDirection.Set(float3(0, -2, 0));
    light->sunCastShadows.Set(false);
    auto* binding = w.Binding<OgreRenderer::EnvironmentLightBinding>(light.get());
    QVERIFY(binding);
    // The binding owns this light, so the pointer is good until the component is removed.
    Ogre::Light* ogre = binding->OgreLight();
    QCOMPARE(ogre->getType(), Ogre::Light::LT_DIRECTIONAL);
    // Brightness multiplies the colour, (1, 0.5, 0.25) * 2 = (2, 1, 0.5), but not the alpha, which
    // stays 1.
    QCOMPARE(ogre->getDiffuseColour(), Ogre::ColourValue(2, 1, 0.5f));
    QVERIFY(!ogre->getCastShadows());
    QCOMPARE(m->getAmbientLight(), Ogre::ColourValue(0.1f, 0.2f, 0.3f, 1));
    // The derived direction comes from the light's node, which is brought up to date here because
    // no frame is rendered.
    m->getRootSceneNode()->_update(true, false);
    QVERIFY(ogre->getDerivedDirection().positionEquals(Ogre::Vector3(0, -1, 0), 1e-4f));
    light->sunDirection.Set(float3(1, 0, 0));
    m->getRootSceneNode()->_update(true, false);
    QVERIFY(ogre->getDerivedDirection().positionEquals(Ogre::Vector3(1, 0, 0), 1e-4f));
    {
        LogRecorder log;
        // A zero vector has no direction and cannot be normalized, so the previous (1, 0, 0) stays
        // in force.
        light->sunDirection.Set(float3(0, 0, 0));
        QCOMPARE(log.WarningsContaining("EC_EnvironmentLight: the sun direction"), 1);
        m->getRootSceneNode()->_update(true, false);
        QVERIFY(ogre->getDerivedDirection().positionEquals(Ogre::Vector3(1, 0, 0), 1e-4f));
    }
    // A placeable on the same entity does not carry the light off.
    w.scene->EntityById(1)->GetOrCreateComponent<EC_Placeable>()->transform.Set(
        Transform(float3(5, 5, 5), float3(0, 90, 0), float3(1, 1, 1)));
    // If the light hung on the placeable's node, the 90 degrees about y would swing its direction
    // from the x axis onto the z axis.
    m->getRootSceneNode()->_update(true, false);
    QVERIFY(ogre->getDerivedDirection().positionEquals(Ogre::Vector3(1, 0, 0), 1e-4f));
    // Removal restores the world's default ambient light and destroys the Ogre light, so the
    // pointer fetched above must not be used any more.
    w.scene->EntityById(1)->RemoveComponent(light);
    const Color a = OgreRenderer::OgreWorld::DefaultSceneAmbientLightColor();
    QCOMPARE(m->getAmbientLight(), Ogre::ColourValue(a.r, a.g, a.b, a.a));
    QVERIFY(m->getMovableObjects("Light").empty());
}

void TestEnvironmentComponents::shadowSetup()
{
    World w;
    Ogre::SceneManager* m = w.Manager();
    auto setup = w.Add<EC_SceneShadowSetup>(1);
    setup->splitLambda.Set(0.5f);
    setup->firstSplitDist.Set(20);
    setup->farDist.Set(400);
    setup->fadeDist.Set(100);
    setup->depthBias1.Set(0.001f);
    setup->depthBias4.Set(0.004f);
    // The component installs its own camera setup in the scene manager; the cast tells it from the
    // kind in place without the component.
    auto* pssm = dynamic_cast<Ogre::PSSMShadowCameraSetup*>(m->getShadowCameraSetup().get());
    QVERIFY(pssm);
    const Ogre::PSSMShadowCameraSetup::SplitPointList& splits = pssm->getSplitPoints();
    // Four points bound three splits; the first is firstSplitDist and the last farDist.
    QCOMPARE(int(splits.size()), 4);
    QCOMPARE(splits.front(), 20.f);
    QCOMPARE(splits.back(), 400.f);
    // Lambda 0.5: halfway between the uniform and the logarithmic split.
    const float uniform = 20 + (400 - 20) / 3.f, logarithmic = 20 * std::pow(400.f / 20.f, 1 / 3.f);
    // In numbers: uniform 20 + 380 / 3 = 146.67, logarithmic 20 * 2.714 = 54.29, so the point lies
    // at about 100.48.
    QVERIFY(std::abs(splits[1] - (0.5f * logarithmic + 0.5f * uniform)) < 0.01f);
    QCOMPARE(m->getShadowFarDistance(), 400.f);
    // The biases reach the shaders through a shared parameter set, looked up here by the name the
    // binding publishes.
    Ogre::GpuSharedParametersPtr shared = Ogre::GpuProgramManager::getSingleton().getSharedParameters(
        OgreRenderer::SceneShadowSetupBinding::sharedParametersName);
    // physicalIndex is the array's offset in the set's float buffer; depthBias1 to depthBias4 sit
    // at 0 to 3 from there.
    const float* biases = shared->getFloatPointer(shared->getConstantDefinition("depthBiases").physicalIndex);
    QCOMPARE(biases[0], 0.001f);
    QCOMPARE(biases[3], 0.004f);
    // Bad values: one warning each, the last good set-up stays.
    LogRecorder log;
    // depthBias2 is still NaN when farDist turns bad, so the second refusal has two bad values
    // behind it and still adds one warning.
    setup->depthBias2.Set(std::nanf(""));
    setup->farDist.Set(-5);
    QCOMPARE(log.WarningsContaining("EC_SceneShadowSetup:"), 2);
    // Fetched afresh instead of through pssm, so the check holds even if the binding had installed
    // a new setup object.
    QCOMPARE(dynamic_cast<Ogre::PSSMShadowCameraSetup*>(m->getShadowCameraSetup().get())->getSplitPoints().back(), 400.f);
    QCOMPARE(m->getShadowFarDistance(), 400.f);
    w.scene->EntityById(1)->RemoveComponent(setup);
    // The scene manager must not keep the split setup once its component is gone.
    QVERIFY(!dynamic_cast<Ogre::PSSMShadowCameraSetup*>(m->getShadowCameraSetup().get()));
}

void TestEnvironmentComponents::skyBoxFromMaterial()
{
    World w;
    Ogre::SceneManager* m = w.Manager();
    auto sky = w.Add<EC_Sky>(1);
    QVERIFY(!m->isSkyBoxEnabled());  // no material yet
    sky->materialRef.Set(AssetReference("sky.material"));
    // Valid until the component is removed at the end of the test.
    auto* binding = w.Binding<OgreRenderer::SkyBinding>(sky.get());
    // The material is an asset loaded from the folder, so the sky box appears some time after the
    // reference is set.
    QTRY_VERIFY(m->isSkyBoxEnabled());
    // The engine name is derived from the full asset reference, so just the file name part is
    // looked for.
    QVERIFY(QString::fromStdString(binding->MaterialName()).contains("sky.material"));
    // 50 is the component's default distance, as none was set.
    QCOMPARE(m->getSkyBoxGenParameters().skyBoxDistance, 50.f);
    sky->distance.Set(1.f);
    QCOMPARE(m->getSkyBoxGenParameters().skyBoxDistance, 1.f);
    {
        LogRecorder log;
        sky->distance.Set(-3.f);
        QCOMPARE(log.WarningsContaining("EC_Sky: distance"), 1);
        // The refused -3 leaves the 1 from before.
        QCOMPARE(m->getSkyBoxGenParameters().skyBoxDistance, 1.f);
    }
    sky->enabled.Set(false);
    QVERIFY(!m->isSkyBoxEnabled());
    sky->enabled.Set(true);
    // No retry is needed here: the material is still loaded, so enabling shows the box straight
    // away.
    QVERIFY(m->isSkyBoxEnabled());
    w.scene->EntityById(1)->RemoveComponent(sky);
    QVERIFY(!m->isSkyBoxEnabled());
}

void TestEnvironmentComponents::waterPlane()
{
    World w;
    Ogre::SceneManager* m = w.Manager();
    auto water = w.Add<EC_WaterPlane>(1);
    // A material built into Ogre, so there is no asset to wait for.
    water->materialName.Set("BaseWhiteNoLighting");
    water->position.Set(float3(0, -4, 0));
    auto* binding = w.Binding<OgreRenderer::WaterPlaneBinding>(water.get());
    QVERIFY(binding && binding->OgreEntity());
    QCOMPARE(QString::fromStdString(binding->OgreEntity()->getSubEntity(0)->getMaterialName()),
             QString("BaseWhiteNoLighting"));
    // Derived positions are stale until the scene graph is updated.
    m->getRootSceneNode()->_update(true, false);
    QCOMPARE(binding->PlaneNode()->_getDerivedPosition(), Ogre::Vector3(0, -4, 0));
    const Ogre::AxisAlignedBox box = binding->OgreEntity()->getWorldBoundingBox(true);
    // The default plane is 5000 by 5000 and flat; the slack allows for the padding Ogre adds to
    // mesh bounds.
    QVERIFY2(std::abs(box.getSize().x - 5000) < 150 && std::abs(box.getSize().z - 5000) < 150 && box.getSize().y < 100,
             qPrintable(QString("%1 %2 %3").arg(box.getSize().x).arg(box.getSize().y).arg(box.getSize().z)));
    // A placeable on the entity does not move it; its position does.
    w.scene->EntityById(1)->GetOrCreateComponent<EC_Placeable>()->transform.Set(
        Transform(float3(100, 100, 100), float3(0, 0, 0), float3(1, 1, 1)));
    // Had the plane followed the placeable, it would now be found around (100, 100, 100).
    water->position.Set(float3(1, 2, 3));
    m->getRootSceneNode()->_update(true, false);
    QCOMPARE(binding->PlaneNode()->_getDerivedPosition(), Ogre::Vector3(1, 2, 3));
    QVERIFY(binding->OgreEntity()->isVisible());
    {
        LogRecorder log;
        water->materialName.Set("NoSuchWaterMaterial");
        // An unknown material hides the plane but keeps the entity, so a good name brings it back
        // without rebuilding what the test holds.
        QCOMPARE(log.WarningsContaining("EC_WaterPlane: no material \"NoSuchWaterMaterial\""), 1);
        QVERIFY(!binding->OgreEntity()->isVisible());
        water->materialName.Set("BaseWhiteNoLighting");
        QVERIFY(binding->OgreEntity()->isVisible());
    }
    // A new recorder, so that the material warning above is not in its list.
    LogRecorder log;
    // A plane without extent is refused, and the entity built from the last good size stays.
    water->xSize.Set(0);
    QCOMPARE(log.WarningsContaining("EC_WaterPlane: size"), 1);
    QVERIFY(binding->OgreEntity());
    w.scene->EntityById(1)->RemoveComponent(water);
    // No Ogre entity may be left in the scene manager after removal.
    QVERIFY(m->getMovableObjects("Entity").empty());
}

void TestEnvironmentComponents::compositorRefusals()
{
    // Comes first because Ogre's manager singletons used below exist once the framework is up.
    World w;
    // A compositor of one quad pass whose material has no programs.
    Ogre::CompositorPtr c = Ogre::CompositorManager::getSingleton().create(
        "TestPlainCompositor", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    // A minimal usable compositor: one technique whose output target draws a single full-screen
    // quad.
    Ogre::CompositionTechnique* t = c->createTechnique();
    Ogre::CompositionPass* quad = t->getOutputTargetPass()->createPass(Ogre::CompositionPass::PT_RENDERQUAD);
    quad->setMaterialName("BaseWhiteNoLighting");
    auto comp = w.Add<EC_OgreCompositor>(1);
    auto* binding = w.Binding<OgreRenderer::CompositorBinding>(comp.get());
    QVERIFY(binding);
    {
        LogRecorder log;
        comp->compositorref.Set("NoSuchCompositor");
        QCOMPARE(log.WarningsContaining("no compositor \"NoSuchCompositor\""), 1);
        // Changing another attribute makes the binding try again with the same unknown name.
        comp->priority.Set(3);  // the same refusal is not told twice
        QCOMPARE(log.WarningsContaining("no compositor"), 1);
        // An empty name means that no compositor was added.
        QVERIFY(binding->Added().empty());
    }
    {
        LogRecorder log;
        // The parameters are set before the reference, so the compositor is judged together with
        // them when its name arrives.
        comp->parameters.Set(QVariantList{"gain=2"}, AttributeChange::Default);
        comp->compositorref.Set("TestPlainCompositor");
        // The quad's material has no programs, so no parameter name can be found; the compositor
        // as a whole is refused, not just the parameter.
        QCOMPARE(log.WarningsContaining("\"gain=2\" of \"TestPlainCompositor\" is in none of its programs"), 1);
        QVERIFY(binding->Added().empty());
        // Without "=" and numbers the entry fails on its form, which has a warning of its own,
        // different from the one for an unknown name.
        comp->parameters.Set(QVariantList{"gain"}, AttributeChange::Default);
        QCOMPARE(log.WarningsContaining("is not \"Name=1 to 4 numbers\""), 1);
        QVERIFY(binding->Added().empty());
    }
    // With the parameters gone nothing stands in the way, and the compositor named earlier is
    // added without setting the reference again.
    comp->parameters.Set(QVariantList(), AttributeChange::Default);
    QCOMPARE(binding->Added(), std::string("TestPlainCompositor"));
    w.scene->EntityById(1)->RemoveComponent(comp);
}

void TestEnvironmentComponents::skyXOverADay_data()
{
    QTest::addColumn<float>("time");
    QTest::addColumn<bool>("sun");
    QTest::addColumn<bool>("moon");
    // Sunrise 7.5, sunset 20.5 (the defaults).
    QTest::newRow("just after sunrise: both") << 8.f << true << true;
    QTest::newRow("noon: sun") << 12.f << true << false;
    QTest::newRow("evening: sun") << 19.f << true << false;
    // The one row with neither body up, so the light is expected to be hidden.
    QTest::newRow("just after sunset: neither") << 21.f << false << false;
    QTest::newRow("night: moon") << 2.f << false << true;
    // 24 is the same moment as 0, so it must count as night rather than fall past the end of the
    // day.
    QTest::newRow("midnight wraps: moon") << 24.f << false << true;
}

void TestEnvironmentComponents::skyXOverADay()
{
    QFETCH(float, time);
    QFETCH(bool, sun);
    QFETCH(bool, moon);
    World w;
    Ogre::SceneManager* m = w.Manager();
    auto skyX = w.Add<EC_SkyX>(1);
    skyX->ambientLightColor.Set(Color(0.2f, 0.3f, 0.4f, 1));
    skyX->time.Set(time);
    QCOMPARE(skyX->IsSunVisible(), sun);
    QCOMPARE(skyX->IsMoonVisible(), moon);
    // The direction points from the ground towards the body, so a positive y means above the
    // horizon and has to agree with the visibility flag.
    QCOMPARE(skyX->SunDirection().y > 0, sun);
    QCOMPARE(skyX->MoonDirection().y > 0, moon);
    QVERIFY(std::abs(skyX->SunDirection().Length() - 1) < 1e-5f);
    auto* binding = w.Binding<OgreRenderer::SkyXBinding>(skyX.get());
    QVERIFY(binding);
    // The ambient colour applies at any of these times, also when neither body is up.
    QCOMPARE(m->getAmbientLight(), Ogre::ColourValue(0.2f, 0.3f, 0.4f, 1));
    Ogre::Light* light = binding->OgreLight();
    // One Ogre light serves both bodies, shown while at least one of them is up.
    QCOMPARE(light->getVisible(), sun || moon);
    // When both are up, as at 8, the sun's colour wins.
    const Color c = sun ? skyX->sunlightDiffuseColor.Get() : skyX->moonlightDiffuseColor.Get();
    if (sun || moon)
    {
        QCOMPARE(light->getDiffuseColour(), Ogre::ColourValue(c.r, c.g, c.b));
        m->getRootSceneNode()->_update(true, false);
        // Light travels away from the body, so its direction is opposite to SunDirection() or
        // MoonDirection() and y is negative.
        QVERIFY(light->getDerivedDirection().y < 0);  // shining down from the body
    }
    // The background is day blue while the sun is up, dark at night.
    QCOMPARE(binding->BackgroundColour()[2] > 0.5f, sun && time < 20.f);
}

namespace
{
/// The shadow debug overlays in Ogre's overlay manager: their panels' count
/// per overlay, shown or not.
QList<QPair<int, bool>> ShadowDebugOverlays()
{
    // Hidden overlays are listed too, so an empty result means they were destroyed and not merely
    // hidden.
    QList<QPair<int, bool>> found;
    auto it = Ogre::OverlayManager::getSingleton().getOverlayIterator();
    while (it.hasMoreElements())
    {
        Ogre::Overlay* o = it.getNext();
        // The overlay manager is shared by the whole Ogre instance, so others' overlays are
        // filtered out by the name prefix.
        if (QString::fromStdString(o->getName()).startsWith("DariziShadowDebugOverlay"))
            found << qMakePair(int(o->get2DElements().size()), o->isVisible());
    }
    return found;
}
}

void TestEnvironmentComponents::shadowDebugOverlays()
{
    World w;
    // A raw pointer without ownership; it must not be used after the scene is released at the end.
    auto* world = w.scene->Subsystem<OgreRenderer::OgreWorld>().get();
    QVERIFY(!world->IsShadowDebugOverlaysVisible());
    // Without texture shadows: an overlay without panels.
    world->SetShadowDebugOverlays(true);
    QVERIFY(world->IsShadowDebugOverlaysVisible());
    QCOMPARE(ShadowDebugOverlays(), (QList<QPair<int, bool>>{qMakePair(0, true)}));
    // Switching on twice must not make a second overlay.
    world->SetShadowDebugOverlays(true);
    QCOMPARE(ShadowDebugOverlays().size(), 1);
    world->SetShadowDebugOverlays(false);
    QVERIFY(!world->IsShadowDebugOverlaysVisible());
    // Switching off destroys the overlay.
    QVERIFY(ShadowDebugOverlays().isEmpty());
    // The windowless render system makes no shadow textures: one warning,
    // nothing shown and nothing left behind (the GL test shows the panels).
    w.Manager()->setShadowTechnique(Ogre::SHADOWTYPE_TEXTURE_MODULATIVE);
    // With a texture technique and three textures there is something to show, so the call now has
    // to look for shadow textures.
    w.Manager()->setShadowTextureCount(3);
    {
        LogRecorder log;
        world->SetShadowDebugOverlays(true);
        QCOMPARE(log.WarningsContaining("the shadow debug panels cannot be shown"), 1);
    }
    // The flag tells what is really shown, not what was asked for.
    QVERIFY(!world->IsShadowDebugOverlaysVisible());
    QVERIFY(ShadowDebugOverlays().isEmpty());
    // A world that goes takes its overlay along.
    w.Manager()->setShadowTechnique(Ogre::SHADOWTYPE_NONE);
    // Works again because the technique was set back; with texture shadows on it would be refused
    // as above.
    world->SetShadowDebugOverlays(true);
    QCOMPARE(ShadowDebugOverlays().size(), 1);
    // Both references have to go, the framework's and the test's own, before the world is
    // destroyed. Ogre itself lives on in w.t, so the overlay manager can still be asked
    // afterwards.
    w.t.fw->Scene()->RemoveScene("World");
    w.scene.reset();
    QVERIFY(ShadowDebugOverlays().isEmpty());
}

QTEST_GUILESS_MAIN(TestEnvironmentComponents)
#include "TestEnvironmentComponents.moc"
