/*
 * Drives a SilverLining atmosphere for one entity and mirrors its sun or moon into an Ogre
 * directional light. Joining an entity finds the world, renderer and camera, then builds the sky
 * and its clouds; after that, attribute changes go to the kit through AttributesChanged, while
 * OnUpdate refreshes the light and moves simulated time. Everything hangs on impl_->atmosphere,
 * which is null until CreateSky succeeds and again after Teardown, so code that uses the kit tests
 * it first, in the method or its caller. Clouds come from preset files or from cloud layer
 * components, which follow the signals sent by CreateClouds and ClearClouds.
 */
#include "EC_OrvaniteSky.h"

#include "CloudLayerFile.h"
#include "OrvaniteSkyListeners.h"

#include "Application.h"
#include "AssetAPI.h"
#include "AssetCache.h"
#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Renderer.h"
#include "Scene.h"

#include "SilverLining.h"

#include <OgreLight.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
    const char* const LogPrefix = "[EC_OrvaniteSky]: ";
    const char* const LightBaseName = "Orvanite_EC_OrvaniteSky_SilverLiningLight";
    const long RelightMilliseconds = 33;
    /// Simulated time moves on in steps of at least this much frame time.
    const float SimulatedTimeStep = 1.0f / 60.0f;

    /// The editor hints of the sky's attributes: one set per process, shared
    /// by every sky, so a designable switch shows on all of them at once.
    struct SkyMetadata
    {
        AttributeMetadata cloudCoverage, timeZone, timeMode, longitude, latitude, godRayIntensity,
            lightSourceBrightness, gamma, time, timeMultiplier, date;
    };

    // Filled on the first call; later calls return the same object. It has to be static because
    // the attributes of each sky are given pointers to its members.
    SkyMetadata& Metadata()
    {
        static SkyMetadata m;
        static bool filled = false;
        if (filled)
            return m;
        filled = true;
        const char* const coverages[] = {"Use Cloud Layer Components", "No Clouds", "Fair", "Partly Cloudy",
                                         "Mostly Cloudy", "Overcast", "Stormy Clouds"};
        // The index is the value the attribute stores, so the order must agree with the case
        // numbers in PresetFiles: 2 is Fair, 6 is Stormy Clouds. The loop bound repeats the
        // array's length and has to grow with it.
        for (int i = 0; i < 7; ++i)
            m.cloudCoverage.enums[i] = coverages[i];
        // UpdateTime decodes the index by arithmetic, so the order is fixed: 0 to 12 are hours
        // east of UTC, and 13 to 24 stand for 12 minus the index, so 13 gives -1 and 24 gives -12.
        // The last entry takes the zone from the longitude.
        const char* const zones[] = {
            "UTC+0 Greenwich Mean Time, UTC, Western European (WET)",
            "UTC+1 Central European",
            "UTC+2 Eastern European",
            "UTC+3 Baghdad Time",
            "UTC+4 Georgia Standard",
            "UTC+5 Pakistan Standard",
            "UTC+6 Bangladesh Standard",
            "UTC+7 Thailand Standard",
            "UTC+8 China Coast",
            "UTC+9 Japan Standard",
            "UTC+10 Guam Standard",
            "UTC+11 Solomon Island",
            "UTC+12 International Date Line East, NZST (New Zealand Standard)",
            "UTC-1 West Africa",
            "UTC-2 Azores",
            "UTC-3 Brasilia",
            "UTC-4 Atlantic Standard",
            "UTC-5 Eastern Standard",
            "UTC-6 Central Standard",
            "UTC-7 Mountain Standard",
            "UTC-8 Pacific Standard",
            "UTC-9 Yukon Standard",
            "UTC-10 Alaska-Hawaii Standard; Central Alaska (CAT), Hawaii Std (HST)",
            "UTC-11 Nome",
            "UTC-12 International Date Line West",
            "Detect Time Zone from Longitude"};
        for (int i = 0; i < 26; ++i)
            m.timeZone.enums[i] = zones[i];
        m.timeMode.enums[0] = "Real-time";
        m.timeMode.enums[1] = "Simulated time";
        auto range = [](AttributeMetadata& a, const char* min, const char* max, const char* step) {
            a.minimum = min;
            a.maximum = max;
            a.step = step;
        };
        // These limits are editor hints and hold nothing back by themselves. AttributesChanged
        // corrects latitude, longitude, time and multiplier, and OnUpdate clamps the light's
        // brightness.
        range(m.longitude, "-180.0", "180.0", "15.0");
        range(m.latitude, "-90.0", "90.0", "15.0");
        range(m.godRayIntensity, "0.0", "", "0.01");
        range(m.lightSourceBrightness, "0.0", "1.0", "0.1");
        range(m.gamma, "0.5", "50.0", "0.1");
        range(m.time, "0.0", "24.0", "0.1");
        range(m.timeMultiplier, "0.0", "", "0.1");
        return m;
    }

    /// The preset files of a coverage at a graphics level, in creation order.
    QStringList PresetFiles(int coverage, int level)
    {
        // A lower level means richer graphics: 1 and 2 are ultra, 3 high, 4 medium, 5 low. A level
        // outside 1 to 5 gets the same lists as 5.
        const bool rich = level >= 1 && level <= 3;
        const bool ultra = level == 1 || level == 2;
        switch (coverage)
        {
        case 2: return {"fair"};
        case 3: return {"fair", "partlycloudy"};
        case 4: return {"fair", rich ? "mostlycloudy" : "partlycloudy"};
        case 5: return {"fair", "overcast"};
        // Storms thin out as the level number rises: level 2 loads five files, level 3 drops
        // storm3, level 4 also swaps mostlycloudy for partlycloudy, and level 5 keeps storm1
        // alone.
        case 6:
            if (ultra)
                return {"fair", "mostlycloudy", "storm1", "storm2", "storm3"};
            if (rich)
                return {"fair", "mostlycloudy", "storm1", "storm2"};
            if (level == 4)
                return {"fair", "partlycloudy", "storm1", "storm2"};
            return {"fair", "partlycloudy", "storm1"};
        default: return {};
        }
    }

    QString KitFolder()
    {
        return QDir(Application::InstallationDirectory()).absoluteFilePath("media/orvanite/silverlining");
    }

    // The caller passes a path that is already canonical; only the root is resolved here. A root
    // that does not exist has an empty canonical path and so admits nothing.
    bool Inside(const QString& canonicalPath, const QString& root)
    {
        if (root.isEmpty())
            return false;
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        // The added slash makes the match end at a folder boundary: root /data/cache accepts
        // /data/cache/a but not /data/cache2/a. The root itself does not count as inside.
        return !canonicalRoot.isEmpty() && canonicalPath.startsWith(canonicalRoot + "/");
    }
}

/// Which time-related attributes changed in the AttributesChanged() at hand.
struct TimeChanges
{
    bool timeZone = false, timeMode = false, longitude = false, latitude = false, time = false,
         timeMultiplier = false, date = false;
};

struct EC_OrvaniteSky::Impl
{
    OgreRenderer::RendererPtr renderer;
    // Weak, so the sky does not keep its world alive. OgreSceneManager() locks it at each call and
    // returns null once the world is gone.
    OgreRenderer::OgreWorldWeakPtr world;
    // The camera is not owned here; QPointer turns null by itself when the camera is deleted.
    QPointer<EC_Camera> activeCamera;
    // The coverage whose clouds now stand, or -1 for none. CreateClouds returns early when asked
    // for this same value, so ClearClouds has to reset it before the same coverage can be built
    // again.
    int currentCoverage = -1;
    // Empty while there is no light. The light is looked up by this name each time and no pointer
    // to it is kept.
    std::string lightName;
    // Frame seconds not yet turned into simulated time.
    float simulatedAccumulator = 0.0f;
    int graphicsLevel = 5;
    std::unique_ptr<OrvaniteSkyRenderQueueListener> queueListener;
    std::unique_ptr<OrvaniteSkyRenderSystemListener> systemListener;
    /// Made and freed through the kit's allocator (its operator new and delete).
    SilverLining::Atmosphere* atmosphere = nullptr;
    // Kept between calls because simulated mode rewrites only the parts that changed; a new time
    // of day, for instance, joins the date and zone stored here earlier.
    SilverLining::LocalTime localTime;
    SilverLining::Location location;
    SilverLining::WindVolume wind;
    // Set only around the UpdateTime call in AttributesChanged and all false otherwise.
    TimeChanges changes;

    Impl()
    {
        // The altitude span is fixed once, which leaves only direction and speed for
        // UpdateWeatherConditions to set.
        wind.SetMinAltitude(0.0);
        wind.SetMaxAltitude(100000.0);
    }
};

EC_OrvaniteSky::EC_OrvaniteSky(Scene* scene)
    : IComponent(scene),
    cloudCoverage(this, "cloudCoverage", "Cloud Coverage", 0),
    timeZone(this, "timeZone", "Time Zone", 25),
    timeMode(this, "timeMode", "Time Mode", 0),
    longitude(this, "longitude", "Longitude", 0.0f),
    latitude(this, "latitude", "Latitude", 0.0f),
    godRayIntensity(this, "godRayIntensity", "God Ray Intensity", 0.7f),
    lightSourceBrightness(this, "lightSourceBrightness", "Light Source Intensity", 0.5f),
    gamma(this, "gamma", "Gamma", 1.8f),
    windDirection(this, "windDirection", "Wind Direction in Degrees", 0.0f),
    windSpeed(this, "windSpeed", "Wind Speed m/s", 0.0f),
    lensFlares(this, "lensFlares", "Lens Flares", false),
    time(this, "time", "Time", 14.0f),
    timeMultiplier(this, "timeMultiplier", "Time Multiplier", 1.0f),
    date(this, "date", "Date", QString()),
    impl_(new Impl)
{
    // SetDesignable logs an error for an attribute without metadata, so those that UpdateTime
    // switches (zone, longitude, time, multiplier and date) must be given theirs here, before any
    // sky is built.
    SkyMetadata& m = Metadata();
    cloudCoverage.SetMetadata(&m.cloudCoverage);
    timeZone.SetMetadata(&m.timeZone);
    timeMode.SetMetadata(&m.timeMode);
    longitude.SetMetadata(&m.longitude);
    latitude.SetMetadata(&m.latitude);
    godRayIntensity.SetMetadata(&m.godRayIntensity);
    lightSourceBrightness.SetMetadata(&m.lightSourceBrightness);
    gamma.SetMetadata(&m.gamma);
    time.SetMetadata(&m.time);
    timeMultiplier.SetMetadata(&m.timeMultiplier);
    date.SetMetadata(&m.date);
    // Construction makes no sky; the set-up of the kit and of Ogre waits for this signal.
    connect(this, &IComponent::ParentEntitySet, this, &EC_OrvaniteSky::OnParentEntitySet);
}

EC_OrvaniteSky::~EC_OrvaniteSky()
{
    DestroySky();
    // Reset only after DestroySky, which works through impl_ and emits AboutToDestroyClouds to
    // listeners that may call back. The accessors test impl_ and answer null, -1 or level 5 once
    // it is gone.
    impl_.reset();
}

void EC_OrvaniteSky::LogError(const QString& text) const
{
    ::LogError(LogPrefix + text);
}

void EC_OrvaniteSky::LogWarning(const QString& text) const
{
    ::LogWarning(LogPrefix + text);
}

SilverLining::Atmosphere* EC_OrvaniteSky::Atmosphere() const
{
    return impl_ ? impl_->atmosphere : nullptr;
}

EC_Camera* EC_OrvaniteSky::ActiveCamera() const
{
    return impl_ ? impl_->activeCamera.data() : nullptr;
}

Ogre::SceneManager* EC_OrvaniteSky::OgreSceneManager() const
{
    OgreRenderer::OgreWorldPtr world = impl_ ? impl_->world.lock() : OgreRenderer::OgreWorldPtr();
    return world ? world->OgreSceneManager() : nullptr;
}

Ogre::Light* EC_OrvaniteSky::OgreLight() const
{
    Ogre::SceneManager* sm = OgreSceneManager();
    // sm is null whenever impl_ is, so testing it first also guards the reads of impl_ that
    // follow.
    if (!sm || impl_->lightName.empty() || !sm->hasLight(impl_->lightName))
        return nullptr;
    return sm->getLight(impl_->lightName);
}

float EC_OrvaniteSky::GodRayIntensity() const
{
    // Levels 4 and 5 get 0 whatever the attribute says.
    return HasUltraGraphics() || HasHighGraphics() ? godRayIntensity.Get() : 0.0f;
}

bool EC_OrvaniteSky::IsCloudLayerComponentsEnabled() const
{
    // Reads the coverage in force, not the attribute, so it stays false until CreateClouds has
    // run. It already tells the new state when CloudCoverageChanged is emitted.
    return impl_ && impl_->currentCoverage == UseCloudLayerComponents;
}

int EC_OrvaniteSky::CurrentCloudCoverage() const
{
    return impl_ ? impl_->currentCoverage : -1;
}

int EC_OrvaniteSky::GraphicsLevel() const
{
    return impl_ ? impl_->graphicsLevel : 5;
}

bool EC_OrvaniteSky::HasUltraGraphics() const
{
    return GraphicsLevel() == 1 || GraphicsLevel() == 2;
}

bool EC_OrvaniteSky::HasHighGraphics() const
{
    return GraphicsLevel() == 3;
}

bool EC_OrvaniteSky::HasMediumGraphics() const
{
    return GraphicsLevel() == 4;
}

bool EC_OrvaniteSky::HasLowGraphics() const
{
    return GraphicsLevel() == 5;
}

void EC_OrvaniteSky::DeviceLost()
{
    if (impl_->atmosphere)
        impl_->atmosphere->D3D9DeviceLost();
}

void EC_OrvaniteSky::DeviceRestored()
{
    if (impl_->atmosphere)
        impl_->atmosphere->D3D9DeviceReset();
}

template <typename T> void EC_OrvaniteSky::SetDesignable(Attribute<T>& attribute, bool designable)
{
    if (!SetAttributeDesignable(attribute, designable))
        LogError("Cannot set designable for attribute without metadata!");
}

// Set-up and teardown

void EC_OrvaniteSky::OnParentEntitySet()
{
    Framework* fw = GetFramework();
    // A headless run never gets an atmosphere, so the methods that test for one do nothing there.
    if (!fw || fw->IsHeadless())
        return;
    // Read only when the parent entity is set; a later change of the setting does not reach this
    // sky until that happens again.
    impl_->graphicsLevel = fw->Config()->Read("halvorsoft", "clientplugin", "graphicsmode", 5).toInt();
    Scene* scene = ParentScene();
    impl_->world = scene ? scene->Subsystem<OgreRenderer::OgreWorld>() : OgreRenderer::OgreWorldPtr();
    // The sky goes with its world, while the world's scene manager lives.
    if (OgreRenderer::OgreWorldPtr world = impl_->world.lock())
        connect(world.get(), &OgreRenderer::OgreWorld::AboutToBeDestroyed, this, &EC_OrvaniteSky::Teardown,
                Qt::UniqueConnection);
    // Dropped first so that a search without result leaves null, not the renderer of an earlier
    // parent.
    impl_->renderer.reset();
    for (IModule* module : fw->Modules())
        if (auto* rendering = qobject_cast<OgreRenderer::OgreRenderingModule*>(module))
        {
            impl_->renderer = rendering->GetRenderer();
            break;
        }
    if (!impl_->renderer)
        return;
    OgreRenderer::Renderer* renderer = impl_->renderer.get();
    // The connections are unique because ParentEntitySet may arrive more than once. A doubled
    // OnUpdate, for one, would add each frame's time twice and run simulated time at double speed.
    connect(renderer, &OgreRenderer::Renderer::DeviceCreated, this, &EC_OrvaniteSky::RecreateSkyAndClouds,
            Qt::UniqueConnection);
    connect(renderer, &OgreRenderer::Renderer::MainCameraChanged, this, &EC_OrvaniteSky::OnActiveCameraChanged,
            Qt::UniqueConnection);
    connect(fw->Frame(), &FrameAPI::Updated, this, &EC_OrvaniteSky::OnUpdate, Qt::UniqueConnection);
    // MainCameraChanged reports only later changes, so a camera that is already active is fetched
    // here.
    if (Entity* cameraEntity = renderer->MainCamera())
        if (auto camera = cameraEntity->Component<EC_Camera>())
            impl_->activeCamera = camera.get();
    // Must come before CreateClouds, which returns at once without an atmosphere.
    CreateSky();
    // A sky that joins after the rendering device was made (a scene loaded
    // or joined later) gets its clouds now rather than at the next
    // coverage change.
    CreateClouds(CloudCoverage(cloudCoverage.Get()));
}

void EC_OrvaniteSky::OnActiveCameraChanged(Entity* cameraEntity)
{
    // A null entity, or one without a camera component, leaves the last camera in use.
    if (!cameraEntity)
        return;
    if (auto camera = cameraEntity->Component<EC_Camera>())
        impl_->activeCamera = camera.get();
}

void EC_OrvaniteSky::RecreateSkyAndClouds()
{
    // Tearing down also sets the current coverage back to -1. Without that, CreateClouds below
    // would see an unchanged coverage and leave the new atmosphere without clouds.
    DestroySky();
    CreateSky();
    CreateClouds(CloudCoverage(cloudCoverage.Get()));
}

void EC_OrvaniteSky::CreateSky()
{
    DestroySky();
    Ogre::SceneManager* sm = OgreSceneManager();
    if (!sm)
    {
        LogError("Cannot create sky, Ogre scene manager is null!");
        return;
    }
    impl_->atmosphere = new SilverLining::Atmosphere();
    const QString folder = QDir::toNativeSeparators(QFileInfo(KitFolder()).absoluteFilePath());
    if (impl_->atmosphere->Initialize(0, folder.toLocal8Bit().constData(), false, nullptr) != 0)
    {
        LogError("Initialization of SilverLining failed.");
        // No later call may reach an atmosphere the kit did not set up.
        delete impl_->atmosphere;
        impl_->atmosphere = nullptr;
        return;
    }
    Scene* scene = ParentScene();
    // Without a scene the axes fall back to Y up and X right.
    const float3 up = scene ? scene->UpVector() : float3::unitY;
    const float3 right = scene ? scene->RightVector() : float3::unitX;
    impl_->atmosphere->SetUpVector(up.x, up.y, up.z);
    impl_->atmosphere->SetRightVector(right.x, right.y, right.z);

    // The unique_ptrs own the listeners while Ogre gets plain pointers, so Teardown has to
    // unregister them before they are reset.
    impl_->queueListener.reset(new OrvaniteSkyRenderQueueListener(this));
    impl_->systemListener.reset(new OrvaniteSkyRenderSystemListener(this));
    sm->addRenderQueueListener(impl_->queueListener.get());
    if (Ogre::Root::getSingletonPtr())
        if (Ogre::RenderSystem* rs = Ogre::Root::getSingleton().getRenderSystem())
            rs->addListener(impl_->systemListener.get());
    CreateOgreLight();
    // A new atmosphere knows none of the attributes, so all of them are pushed now and not only
    // those that change later.
    Update();
}

void EC_OrvaniteSky::DestroySky()
{
    // The ordinary way into Teardown, with the scene manager found through the weak world pointer.
    // The world's AboutToBeDestroyed signal goes to Teardown directly and brings its own.
    Teardown(OgreSceneManager());
}

void EC_OrvaniteSky::Teardown(Ogre::SceneManager* sm)
{
    // Makes repeated calls harmless: after the world's signal has torn the sky down, the
    // destructor's call finds no atmosphere and returns.
    if (!impl_ || !impl_->atmosphere)
        return;
    // Has to precede the delete below, since ClearClouds works on the atmosphere's conditions
    // without testing the pointer.
    ClearClouds();
    DestroyOgreLight(sm);
    try
    {
        if (sm)
        {
            if (impl_->queueListener)
                sm->removeRenderQueueListener(impl_->queueListener.get());
        }
        else
            LogWarning("Failed to uninitialize SilverLining library cleanly from Ogre, rendering scene not available!");
        if (impl_->systemListener && Ogre::Root::getSingletonPtr())
            if (Ogre::RenderSystem* rs = Ogre::Root::getSingleton().getRenderSystem())
                rs->removeListener(impl_->systemListener.get());
    }
    catch (const Ogre::Exception& e)
    {
        LogError(QString::fromStdString(e.getDescription()));
    }
    impl_->queueListener.reset();
    impl_->systemListener.reset();
    delete impl_->atmosphere;
    impl_->atmosphere = nullptr;
}

void EC_OrvaniteSky::CreateOgreLight()
{
    OgreRenderer::OgreWorldPtr world = impl_->world.lock();
    Ogre::SceneManager* sm = world ? world->OgreSceneManager() : nullptr;
    if (!sm)
        return;
    // Removes an earlier light while its name is still known; the next line overwrites that name.
    DestroyOgreLight();
    // Several skies may share one scene manager, where light names must be unique.
    impl_->lightName = world->GenerateUniqueObjectName(LightBaseName);
    Ogre::Light* light = nullptr;
    try
    {
        light = sm->createLight(impl_->lightName);
    }
    catch (const Ogre::Exception& e)
    {
        LogError(QString::fromStdString(e.getDescription()));
    }
    if (!light)
    {
        // Keeps the rule that an empty name means no light.
        impl_->lightName.clear();
        return;
    }
    light->setType(Ogre::Light::LT_DIRECTIONAL);
    // Black only until the first OnUpdate, which sets half the diffuse colour.
    light->setSpecularColour(Ogre::ColourValue(0, 0, 0));
    light->setCastShadows(true);
    // The light shines along its node's -Z; the node turns with the sun.
    sm->getRootSceneNode()->createChildSceneNode()->attachObject(light);
}

void EC_OrvaniteSky::DestroyOgreLight()
{
    DestroyOgreLight(OgreSceneManager());
}

void EC_OrvaniteSky::DestroyOgreLight(Ogre::SceneManager* sm)
{
    if (sm && !impl_->lightName.empty() && sm->hasLight(impl_->lightName))
    {
        Ogre::Light* light = sm->getLight(impl_->lightName);
        // Fetched before the light is destroyed, as the light is the only way to reach the node.
        // CreateOgreLight made that node for this light alone, so it goes too.
        Ogre::SceneNode* node = light->getParentSceneNode();
        sm->destroyLight(impl_->lightName);
        if (node)
            sm->destroySceneNode(node);
    }
    // Cleared even without a scene manager, so no later lookup uses the old name.
    impl_->lightName.clear();
}

// Attributes

void EC_OrvaniteSky::AttributesChanged()
{
    Framework* fw = GetFramework();
    if (!fw || fw->IsHeadless())
        return;
    // This call's flags, taken now (a write below, such as the date in use,
    // runs its own AttributesChanged with its own flag).
    auto take = TakeChanged;
    const bool coverageChanged = take(cloudCoverage);
    TimeChanges c;
    c.timeZone = take(timeZone);
    c.timeMode = take(timeMode);
    c.longitude = take(longitude);
    c.latitude = take(latitude);
    c.time = take(time);
    c.timeMultiplier = take(timeMultiplier);
    c.date = take(date);
    const bool flaresChanged = take(lensFlares);
    const bool gammaChanged = take(gamma);
    // The single | is deliberate: || would skip the second call when the direction changed,
    // leaving the speed's flag raised for a later call.
    const bool windChanged = take(windDirection) | take(windSpeed);

    if (coverageChanged)
        CreateClouds(CloudCoverage(cloudCoverage.Get()));

    if (c.timeZone || c.timeMode || c.longitude || c.latitude || c.time || c.timeMultiplier || c.date)
    {
        // Silent corrections (no signal, no replication); values that are not
        // numbers count as out of range.
        auto outside = [](float v, float low, float high) { return !std::isfinite(v) || v < low || v > high; };
        // Values out of range become 0, not the nearest limit: a latitude of 95 turns into 0, not
        // 90.
        if (c.latitude && outside(latitude.Get(), -90.f, 90.f))
            latitude.Set(0.f, AttributeChange::Disconnected);
        if (c.longitude && outside(longitude.Get(), -180.f, 180.f))
            longitude.Set(0.f, AttributeChange::Disconnected);
        // This also turns the simulated clock over at midnight: when OnUpdate moves the time past
        // 24, it restarts at 0.
        if (c.time && outside(time.Get(), 0.f, 24.f))
            time.Set(0.f, AttributeChange::Disconnected);
        if (c.timeMultiplier && (!std::isfinite(timeMultiplier.Get()) || timeMultiplier.Get() < 0.f))
            timeMultiplier.Set(0.f, AttributeChange::Disconnected);
        // Lowers the changed flags once the corrections are done, so that a later call does not
        // take them for new edits.
        for (IAttribute* a : std::initializer_list<IAttribute*>{&latitude, &longitude, &time, &timeMultiplier})
            a->SetValueChanged(false);
        // UpdateTime reads the flags from here; they are cleared right after it so that they
        // cannot leak into a forced update.
        impl_->changes = c;
        UpdateTime(false);
        impl_->changes = TimeChanges();
    }
    if (flaresChanged && impl_->atmosphere)
        impl_->atmosphere->EnableLensFlare(lensFlares.Get());
    if (gammaChanged && impl_->atmosphere)
        impl_->atmosphere->SetGamma(gamma.Get());
    if (windChanged)
        UpdateWeatherConditions();
}

void EC_OrvaniteSky::Update()
{
    if (!impl_->atmosphere)
        return;
    // Forced, because no change flags are set at this point and an unforced call in simulated mode
    // would send nothing.
    UpdateTime(true);
    UpdateWeatherConditions();
    impl_->atmosphere->EnableLensFlare(lensFlares.Get());
    impl_->atmosphere->SetGamma(gamma.Get());
}

void EC_OrvaniteSky::UpdateWeatherConditions()
{
    if (!impl_->atmosphere)
        return;
    impl_->wind.SetDirection(windDirection.Get());
    impl_->wind.SetWindSpeed(windSpeed.Get());
    SilverLining::AtmosphericConditions* conditions = impl_->atmosphere->GetConditions();
    // The old volumes go first, so that the new wind replaces the earlier one and does not add to
    // it.
    conditions->ClearWindVolumes();
    conditions->SetWind(impl_->wind);
}

// Time, date and place

void EC_OrvaniteSky::UpdateTime(bool forced)
{
    // A forced call hands everything to the kit; otherwise the flags in impl_->changes choose.
    // Real-time mode works out clock and place afresh on each call and returns early, while
    // simulated mode below touches only what changed.
    SilverLining::Atmosphere* atmosphere = impl_->atmosphere;
    if (!atmosphere)
        return;
    SilverLining::AtmosphericConditions* conditions = atmosphere->GetConditions();
    // A copy, not a reference: writing the date at the end runs AttributesChanged again, which
    // overwrites and then clears impl_->changes.
    const TimeChanges c = impl_->changes;
    const uint zone = timeZone.Get();
    const uint mode = timeMode.Get();
    SilverLining::LocalTime& lt = impl_->localTime;
    SilverLining::Location& location = impl_->location;

    // With passage on the kit runs the clock; otherwise this component does
    // (OnUpdate) or the time stands still. A new multiplier decides it anew.
    if (forced || c.timeMode || c.timeMultiplier)
        conditions->EnableTimePassage(mode == RealTime || timeMultiplier.Get() == 1.0f, RelightMilliseconds);
    if (forced || c.timeMode)
    {
        // In real time the user picks a zone and the clock supplies time and date; in simulated
        // time it is the reverse, with the zone derived from the longitude. The longitude is
        // therefore editable in simulated time, and in real time only when the zone comes from it.
        SetDesignable(timeZone, mode == RealTime);
        SetDesignable(time, mode != RealTime);
        SetDesignable(timeMultiplier, mode != RealTime);
        SetDesignable(date, mode != RealTime);
    }
    if (forced || c.timeZone || c.timeMode)
        SetDesignable(longitude, mode != RealTime || zone == ZoneFromLongitude);

    if (mode == RealTime)
    {
        lt.SetFromSystemTime();
        // The kit's zones are hours east of UTC; the instant stays the true
        // one, shown in the target zone, calendar and all.
        const double systemZone = lt.GetTimeZone();
        // One zone spans 15 degrees, rounded down: longitude 24.9 gives 1 and -20 gives -2. Listed
        // zones decode as 3 to +3 and 18 to -6.
        int target = 0;
        if (zone == ZoneFromLongitude)
            target = int(std::floor(longitude.Get() / 15.0f));
        else if (zone <= 12)
            target = int(zone);
        else
            target = 12 - int(zone);
        // Catches stored zone values beyond the list: 40 would give -28 and ends as -12.
        target = std::clamp(target, -12, 12);
        if (double(target) != systemZone)
        {
            // Going through QDateTime carries the shift into day, month and year. With the system
            // at +1 and a target of -5, 03:30 moves back six hours to 21:30 on the previous day.
            // UTC is used only as a calendar without daylight-saving jumps, and the rounding to
            // seconds keeps zones such as 5.5 exact.
            const QDateTime shown = QDateTime(QDate(lt.GetYear(), lt.GetMonth(), lt.GetDay()),
                                              QTime(lt.GetHour(), lt.GetMinutes()), Qt::UTC)
                                        .addSecs(qint64(std::llround((target - systemZone) * 3600.0)));
            lt.SetYear(shown.date().year());
            lt.SetMonth(shown.date().month());
            lt.SetDay(shown.date().day());
            lt.SetHour(shown.time().hour());
            lt.SetMinutes(shown.time().minute());
        }
        lt.SetTimeZone(target);
        location.SetAltitude(0.0);
        location.SetLatitude(latitude.Get());
        // A zone picked from the list has no longitude of its own, so its central meridian is
        // used: -5 gives -75 degrees.
        location.SetLongitude(zone == ZoneFromLongitude ? double(longitude.Get()) : target * 15.0);
        conditions->SetLocation(location);
        conditions->SetTime(lt);
        return;
    }
    if (mode != SimulatedTime)
    {
        LogWarning(QString("Unknown time mode attribute value %1, cannot set time.").arg(mode));
        return;
    }

    // A switch into simulated time hands over all of it: the kit still shows
    // the real time otherwise.
    const bool all = forced || c.timeMode;
    bool applies = false;
    if (all || c.longitude)
    {
        // Simulated time is local time at the longitude, with the same rounding as above, so a
        // move in longitude changes the zone as well as the location.
        lt.SetTimeZone(std::floor(longitude.Get() / 15.0f));
        applies = true;
    }
    QString dateInUse;
    if (all || c.date)
    {
        // An unusable date ends the update before SetLocation and SetTime, so the kit keeps its
        // former time and place.
        if (!ReadDate(&dateInUse))
            return;
        applies = true;
    }
    if (all || c.time)
    {
        ReadTimeOfDay();
        applies = true;
    }
    if (all || c.latitude || c.longitude)
    {
        location.SetAltitude(0.0);
        location.SetLatitude(latitude.Get());
        location.SetLongitude(longitude.Get());
        conditions->SetLocation(location);
    }
    // A change of latitude alone moves the location but leaves the clock as it is.
    if (applies)
        conditions->SetTime(lt);
    // Comes last because this write runs AttributesChanged and UpdateTime again. That pass finds a
    // date that is no longer empty, so dateInUse stays empty and the recursion ends.
    if (!dateInUse.isEmpty())
        date.Set(dateInUse, AttributeChange::LocalOnly);
}

bool EC_OrvaniteSky::ReadDate(QString* text)
{
    // Puts day, month and year into the shared local time and leaves the time of day alone. The
    // text is written only for an empty attribute, which tells the caller that today's date was
    // used. On false, nothing has been changed.
    SilverLining::LocalTime& lt = impl_->localTime;
    const QString d = date.Get().trimmed();
    if (d.isEmpty())
    {
        // A separate object, since SetFromSystemTime on the shared one would also overwrite its
        // simulated time of day and zone.
        SilverLining::LocalTime today;
        today.SetFromSystemTime();
        lt.SetDay(today.GetDay());
        lt.SetMonth(today.GetMonth());
        lt.SetYear(today.GetYear());
        *text = QString("%1.%2.%3").arg(today.GetDay()).arg(today.GetMonth()).arg(today.GetYear());
        return true;
    }
    if (!d.contains('.') && !d.contains('/'))
    {
        LogError(QString("Date attribute '%1' format invalid. Use 'DD.MM.YYYY' or 'DD/MM/YYYY'. Skipping setting time "
                         "and date.").arg(d));
        return false;
    }
    // A dot wins when both separators occur. Empty parts are skipped, so doubled separators do no
    // harm, and parts after the third are ignored.
    const QStringList parts = d.split(d.contains('.') ? '.' : '/', Qt::SkipEmptyParts);
    if (parts.size() < 3)
    {
        LogError(QString("Date attribute '%1' does not contain all needed parts. Use 'DD.MM.YYYY' or 'DD/MM/YYYY'. "
                         "Skipping setting time and date.").arg(d));
        return false;
    }
    // A part that is not a number or out of its range takes its default.
    auto part = [&](int index, const char* name, int low, int high, int fallback) {
        bool ok = false;
        const int value = parts[index].toInt(&ok, 10);
        // The order matters: the value is compared with the range only when the conversion
        // succeeded. Day 32 and day 5a both end as 1, each with its own warning.
        const char* fault = !ok ? "is not a number" : (value < low || value > high) ? "is out of range" : nullptr;
        if (!fault)
            return value;
        LogWarning(QString("Date attributes '%1' %2 part %3. Defaulting to %4.").arg(d, name, fault).arg(fallback));
        return fallback;
    };
    const int day = part(0, "day", 1, 31, 1);
    const int month = part(1, "month", 1, 12, 1);
    // The year has no range of its own (the kit refuses years up to 1581).
    const int year = part(2, "year", INT_MIN, INT_MAX, 2013);
    lt.SetDay(day);
    lt.SetMonth(month);
    lt.SetYear(year);
    return true;
}

void EC_OrvaniteSky::ReadTimeOfDay()
{
    SilverLining::LocalTime& lt = impl_->localTime;
    // Expects 0 to 24, which AttributesChanged enforces for changed values. 14.51 gives hour 14;
    // the rest, 0.51, is 30.6 minutes, hence minute 30 and 36 seconds.
    const double t = time.Get();
    const double h = std::floor(t);
    // 24.0 is a permitted value and means midnight: the hour becomes 0, and the remainder is 0
    // too.
    lt.SetHour(h < 24.0 ? int(h) : 0);
    const double f = h == 0.0 ? t : t - h;
    const double m = f * 60.0;
    const double minutes = std::floor(m);
    lt.SetMinutes(int(minutes));
    lt.SetSeconds((minutes == 0.0 ? m : m - minutes) * 60.0);
}

// Per frame

void EC_OrvaniteSky::OnUpdate(float frametime)
{
    SilverLining::Atmosphere* atmosphere = impl_->atmosphere;
    if (!atmosphere)
        return;
    Profiler* profiler = GetFramework() ? GetFramework()->GetProfiler() : nullptr;
    ProfilerBlock block(profiler, "EC_OrvaniteSky_Update");
    if (Ogre::Light* light = OgreLight())
    {
        ProfilerBlock lights(profiler, "EC_OrvaniteSky_Lights");
        float r = 1.f, g = 1.f, b = 1.f;
        atmosphere->GetSunOrMoonColor(&r, &g, &b);
        float k = lightSourceBrightness.Get();
        // The floor of 0.001 keeps the light from going fully black. NaN is handled apart because
        // std::clamp would let it through.
        k = std::isnan(k) ? 0.001f : std::clamp(k, 0.001f, 1.0f);
        const Ogre::ColourValue diffuse(r * k, g * k, b * k, 1.0f);
        light->setDiffuseColour(diffuse);
        light->setSpecularColour(diffuse * 0.5f);
        float x = 0.f, y = 0.f, z = 0.f;
        atmosphere->GetSunOrMoonPosition(&x, &y, &z);
        // The kit gives where the sun or moon stands, and the light travels the opposite way: a
        // sun at (0, 1, 0) shines along (0, -1, 0).
        const Ogre::Vector3 direction(-x, -y, -z);
        if (Ogre::SceneNode* node = light->getParentSceneNode())
            if (direction.squaredLength() > 0.0f)
                node->setDirection(direction, Ogre::Node::TS_WORLD, Ogre::Vector3::NEGATIVE_UNIT_Z);
        if (Ogre::SceneManager* sm = OgreSceneManager())
        {
            Ogre::ColourValue ambient(1.f, 1.f, 1.f, 1.f);
            atmosphere->GetAmbientColor(&ambient.r, &ambient.g, &ambient.b);
            sm->setAmbientLight(ambient);
        }
    }
    // In other modes the component moves no clock of its own; the light above is refreshed all the
    // same.
    if (timeMode.Get() != SimulatedTime)
        return;
    // Short frames are gathered until a step is full. At 144 frames per second each adds about 6.9
    // ms, so the third one reaches the 16.7 ms step and time moves on by all 20.8 ms.
    impl_->simulatedAccumulator += frametime;
    if (impl_->simulatedAccumulator < SimulatedTimeStep)
        return;
    const float multiplier = timeMultiplier.Get();
    // A multiplier of 1 is the kit's own passage; 0 stands still.
    if (multiplier > 0.0f && multiplier != 1.0f)
    {
        ProfilerBlock simulated(profiler, "EC_OrvaniteSky_SimulatedTime");
        // The time is in hours, hence the division: multiplier 60 over 0.02 s adds 1.2 simulated
        // seconds, about 0.00033 hours. The write reaches the kit through AttributesChanged and
        // UpdateTime, and LocalOnly keeps it on this client.
        time.Set(time.Get() + multiplier * impl_->simulatedAccumulator / 3600.0f, AttributeChange::LocalOnly);
    }
    // Emptied even when the multiplier is 0 or 1; otherwise the idle time would pile up and make
    // the clock jump when the multiplier changes.
    impl_->simulatedAccumulator = 0.0f;
}

// Clouds

void EC_OrvaniteSky::CreateClouds(CloudCoverage coverage)
{
    const int cc = int(coverage);
    // Returning for an unchanged coverage keeps the standing clouds. A value outside the enum is
    // ignored and leaves them as well.
    if (!impl_->atmosphere || cc == impl_->currentCoverage || cc < 0 || cc > StormyClouds)
        return;
    ClearClouds();
    // Stored before the signal, so that slots asking IsCloudLayerComponentsEnabled get the new
    // answer.
    impl_->currentCoverage = cc;
    emit CloudCoverageChanged(coverage);
    if (cc >= Fair)
    {
        const QDir presets(KitFolder() + "/Clouds/orvanite");
        // The names are fixed, so the path check made for scripts is not needed here. A file that
        // fails to load is logged and the rest still follow.
        for (const QString& name : PresetFiles(cc, impl_->graphicsLevel))
            LoadCloudLayerFile(presets.absoluteFilePath(name + "." + cloudLayerAssetSuffix));
    }
    // Sent even when no file was loaded, as with No Clouds.
    emit CloudsCreated();
}

void EC_OrvaniteSky::DestroyClouds()
{
    // ClearClouds uses the atmosphere without testing it, so the test is made here.
    if (impl_->atmosphere)
        ClearClouds();
}

void EC_OrvaniteSky::ClearClouds()
{
    // The cloud layer components drop their layers first.
    emit AboutToDestroyClouds();
    // Components keep plain pointers to their layers, which is why the signal has to go out before
    // the layers are removed.
    impl_->atmosphere->GetConditions()->RemoveAllCloudLayers();
    impl_->atmosphere->GetConditions()->ClearWindVolumes();
    impl_->currentCoverage = -1;
}

QString EC_OrvaniteSky::AllowedCloudLayerPath(const QString& path, bool forReading)
{
    // Returns the canonical path when it lies inside a permitted root, and an empty string
    // otherwise. Callers must go on with the returned path, whose links and dot segments are
    // resolved, and not with the one they passed in.
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    QString canonical;
    // Reading needs an existing file, because canonicalFilePath is empty for a missing one.
    if (forReading)
        canonical = info.canonicalFilePath();
    else
    {
        // A file to be written may not exist yet, so only its folder is resolved, and that folder
        // must exist. The name is added back afterwards, with . and .. refused because they name
        // folders.
        const QString folder = info.absoluteDir().canonicalPath();
        if (!folder.isEmpty() && !info.fileName().isEmpty() && info.fileName() != "." && info.fileName() != "..")
            canonical = folder + "/" + info.fileName();
        // An existing file may be a link to somewhere else.
        if (info.exists() && info.canonicalFilePath() != canonical)
            canonical.clear();
    }
    if (canonical.isEmpty())
        return QString();
    QStringList roots{Application::UserDataDirectory(), QDir::tempPath()};
    if (Framework::instance && Framework::instance->Asset() && Framework::instance->Asset()->GetAssetCache())
        roots << Framework::instance->Asset()->GetAssetCache()->CacheDirectory();
    // The kit's folder is open for reading only; nothing may be written there through this check.
    if (forReading)
        roots << KitFolder();
    for (const QString& root : roots)
        if (Inside(canonical, root))
            return canonical;
    return QString();
}

int EC_OrvaniteSky::LoadCloudLayerFile(const QString& path)
{
    // Gives the id of the new layer, or -1 on failure. The path is taken as it comes, so whoever
    // passes one on from a script must check it first, as CreateCloudLayer(QString) does.
    SilverLining::Atmosphere* atmosphere = impl_->atmosphere;
    if (!atmosphere)
        return -1;
    if (!QFileInfo::exists(path))
    {
        LogError("Cloud layer source file does not exist: " + path);
        return -1;
    }
    int type = -1;
    QString error;
    // The type is read ahead of the restore because the factory has to make a layer of the right
    // kind before Restore can fill it.
    if (!OrvaniteCloudLayerFile::ReadTypeOfFile(path, &type, &error))
    {
        LogError(error);
        return -1;
    }
    SilverLining::CloudLayer* layer = SilverLining::CloudLayerFactory::Create(type);
    if (!layer)
        return -1;
    if (!layer->Restore(*atmosphere, QFile::encodeName(path).constData()))
    {
        LogError("Creating cloud layer from source file failed.");
        // The layer has not been added to the conditions yet, so it is still this method's to
        // free.
        delete layer;
        return -1;
    }
    return atmosphere->GetConditions()->AddCloudLayer(layer);
}

int EC_OrvaniteSky::CreateCloudLayer(QString diskSource)
{
    if (!impl_->atmosphere)
        return -1;
    // Scripts reach this slot: only files of the host's own folders (and the kit's).
    const QString allowed = AllowedCloudLayerPath(diskSource, true);
    if (allowed.isEmpty())
    {
        if (!QFileInfo::exists(diskSource))
            LogError("Cloud layer source file does not exist: " + diskSource);
        else
            LogError("Cloud layer source file refused, it is not inside the asset cache, the user data folder, the "
                     "temporary folder or the sky kit's folder: " + diskSource);
        return -1;
    }
    return LoadCloudLayerFile(allowed);
}

int EC_OrvaniteSky::CreateCloudLayer(AssetPtr asset)
{
    if (!asset)
        return -1;
    if (!asset->DiskSource().isEmpty())
    {
        // The file on disk is tried first. An asset without one, or whose file does not load,
        // falls back to its bytes in memory.
        const int id = LoadCloudLayerFile(asset->DiskSource());
        if (id != -1)
            return id;
    }
    return CreateCloudLayer(asset->RawData());
}

int EC_OrvaniteSky::CreateCloudLayer(QByteArray data)
{
    if (!impl_->atmosphere)
        return -1;
    QByteArray file;
    int type = -1;
    QString error;
    // Read supplies the bytes to be written in file, which is what goes to disk below, not data.
    // The type it finds is not used further, as LoadCloudLayerFile reads it again from the file.
    if (!OrvaniteCloudLayerFile::Read(data, &file, &type, &error))
    {
        LogError(error);
        return -1;
    }
    AssetAPI* assets = GetFramework() ? GetFramework()->Asset() : nullptr;
    if (!assets)
        return -1;
    // The kit restores layers from files: the bytes go through a temporary one.
    const QString path = assets->GenerateTemporaryNonexistingAssetFilename(QString("cloudlayer.") + cloudLayerAssetSuffix);
    QFile temporary(path);
    // The path is tested before open is tried, and a short write counts as failure. What was
    // written so far is then removed.
    if (path.isEmpty() || !temporary.open(QIODevice::WriteOnly) || temporary.write(file) != file.size())
    {
        LogError("Cannot write a temporary cloud layer file: " + path);
        temporary.remove();
        return -1;
    }
    // Closing flushes the bytes, so the load below, which opens the file by name, sees all of
    // them.
    temporary.close();
    const int id = LoadCloudLayerFile(path);
    // Removed whether or not the load worked; the layer was restored during the call and the file
    // has served its purpose.
    temporary.remove();
    return id;
}

int EC_OrvaniteSky::CreateCloudLayer(uint type, double altitude, double thickness, double baseWidth,
                                     double baseLength, double density, double alpha, float2 position,
                                     bool infinite)
{
    if (!impl_->atmosphere)
        return -1;
    // Types above 6 are passed as -1, so a huge unsigned value cannot wrap into some other int. A
    // null layer from the factory ends the call with -1.
    SilverLining::CloudLayer* layer = SilverLining::CloudLayerFactory::Create(type > 6 ? -1 : int(type));
    if (!layer)
        return -1;
    // Set and seeded before the layer joins the sky, so it is complete when added.
    SetCloudLayerAttributes(layer, altitude, thickness, baseWidth, baseLength, density, alpha, position, infinite);
    return impl_->atmosphere->GetConditions()->AddCloudLayer(layer);
}

bool EC_OrvaniteSky::SetCloudLayerAttributes(SilverLining::CloudLayer* layer, double altitude, double thickness,
                                             double baseWidth, double baseLength, double density, double alpha,
                                             float2 position, bool infinite)
{
    // The atmosphere is required as well as the layer, because seeding needs it.
    if (!layer || !impl_->atmosphere)
        return false;
    layer->SetBaseAltitude(altitude, true);
    layer->SetThickness(thickness);
    layer->SetBaseWidth(baseWidth);
    layer->SetBaseLength(baseLength);
    layer->SetDensity(density);
    layer->SetAlpha(alpha);
    layer->SetLayerPosition(position.x, position.y);
    layer->SetIsInfinite(infinite);
    // Not a parameter: layers set up through this method fade toward their edges in every case.
    layer->SetFadeTowardEdges(true);
    // Seeding comes last because it generates the clouds from the size, density and other values
    // set above; values set after it would not shape these clouds.
    layer->SeedClouds(*impl_->atmosphere);
    return true;
}
