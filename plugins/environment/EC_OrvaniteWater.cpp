/*
 * Puts a Triton ocean into the Ogre scene and keeps it in step with the component's attributes and
 * the wind of a sky in the same scene. Joining an entity connects the renderer, frame and scene
 * signals, picks a sky to follow and builds the ocean; a headless host gets none of this. The kit
 * objects sit in state_ beside the wind last applied, and Teardown frees them together with the
 * Ogre listeners. Water type, height queries and reflections are fixed at creation, so changing
 * them means a rebuild; other settings are pushed into the running ocean or environment.
 */
#include "EC_OrvaniteWater.h"

#include "EC_OrvaniteSky.h"
#include "OrvaniteWaterListeners.h"

#include "Application.h"
#include "EC_Camera.h"
#include "EC_Sky.h"
#include "EC_SkyX.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreRenderingModule.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Renderer.h"
#include "Scene.h"

#include "Triton.h"

#include <OgreRenderQueue.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>

#include <QDir>

#include <cmath>

namespace
{
    const char* const LogPrefix = "[EC_OrvaniteWater]: ";
    // Skies are looked up in the scene by these numbers, so they must stay equal to the type ids
    // of the two components.
    const u32 SkyBoxTypeId = 10;   // EC_Sky
    const u32 SkyXTypeId = 38;     // EC_SkyX

    struct WaterMetadata
    {
        AttributeMetadata simulationModel, beaufortScale, reflectionIntensity;
    };

    // Filled on the first call and then shared by all water components. The attributes keep
    // pointers into it, which stay valid because the object is static.
    WaterMetadata& Metadata()
    {
        static WaterMetadata m;
        static bool filled = false;
        if (filled)
            return m;
        filled = true;
        const char* models[] = {"Tessendorf", "Pierson-Moskowitz", "Jonswap"};
        for (int i = 0; i < 3; ++i)
            m.simulationModel.enums[i] = models[i];
        const char* scales[] = {"Calm", "Light air", "Light breeze", "Gentle breeze", "Moderate breeze",
                                "Fresh breeze", "Strong breeze", "Moderate gale", "Fresh gale", "Strong gale",
                                "Storm", "Violent storm", "Hurricane force"};
        for (int i = 0; i < 13; ++i)
            m.beaufortScale.enums[i] = scales[i];
        m.reflectionIntensity.minimum = "0.0";
        m.reflectionIntensity.maximum = "1.0";
        m.reflectionIntensity.step = "0.1";
        return m;
    }

    float Radians(float degrees) { return degrees * (3.14159265f / 180.f); }

    // Null once the framework instance is gone, so callers hand the result to ProfilerBlock
    // without a check of their own.
    Profiler* HostProfiler()
    {
        return Framework::instance ? Framework::instance->GetProfiler() : nullptr;
    }

    // Walks the loaded modules and takes the renderer of the first one that casts to the rendering
    // module. The result is empty without a framework or such a module.
    OgreRenderer::RendererPtr FindRenderer(Framework* fw)
    {
        if (!fw)
            return OgreRenderer::RendererPtr();
        for (IModule* module : fw->Modules())
            if (auto* rendering = qobject_cast<OgreRenderer::OgreRenderingModule*>(module))
                return rendering->GetRenderer();
        return OgreRenderer::RendererPtr();
    }

    // Asks for the singleton by pointer first, because Ogre's getSingleton may not be called when
    // no Root exists, as can happen during shutdown.
    Ogre::RenderSystem* OgreRenderSystem()
    {
        return Ogre::Root::getSingletonPtr() ? Ogre::Root::getSingleton().getRenderSystem() : nullptr;
    }
}

// No ocean is made here: that waits for OnParentEntitySet. World and renderer are held weakly, so
// this component does not keep them alive, and either may still be missing at this point.
EC_OrvaniteWater::EC_OrvaniteWater(Scene* scene)
    : IComponent(scene),
    simulationModel(this, "simulationModel", "Water Type", 0),
    beaufortScale(this, "beaufortScale", "Beaufort Scale", 4),
    waterColor(this, "waterColor", "Water Color", Color(0.f, 0.2f, 0.3f, 1.f)),
    sprayEnabled(this, "sprayEnabled", "Spray Enabled", false),
    drawDebug(this, "drawDebug", "Draw Debug", false),
    enableHeightQueries(this, "enableHeightQueries", "Enable Height Queries", false),
    waveChoppiness(this, "waveChoppiness", "Wave Choppiness", 2.0f),
    seaLevel(this, "seaLevel", "Sea Level", 0.0f),
    reflectionIntensity(this, "reflectionIntensity", "Reflection Intensity", 0.6f),
    visible(this, "visible", "Visible", true),
    reflectionsEnabled(this, "reflectionsEnabled", "Reflections Enabled", false)
{
    WaterMetadata& m = Metadata();
    simulationModel.SetMetadata(&m.simulationModel);
    beaufortScale.SetMetadata(&m.beaufortScale);
    reflectionIntensity.SetMetadata(&m.reflectionIntensity);
    connect(this, &IComponent::ParentEntitySet, this, &EC_OrvaniteWater::OnParentEntitySet);
    if (scene)
        world_ = scene->Subsystem<OgreRenderer::OgreWorld>();
    renderer_ = FindRenderer(GetFramework());
    WatchWorld();
}

EC_OrvaniteWater::~EC_OrvaniteWater()
{
    // Must come before world_ is reset, since DestroyOcean reaches the scene manager through it to
    // unregister the queue listener.
    DestroyOcean();
    renderer_.reset();
    world_.reset();
    trackedSky_.reset();
}

void EC_OrvaniteWater::LogError(const QString& text) const
{
    ::LogError(LogPrefix + text);
}

void EC_OrvaniteWater::LogWarning(const QString& text) const
{
    ::LogWarning(LogPrefix + text);
}

// A missing framework counts as headless, so callers that get false may rely on having one.
bool EC_OrvaniteWater::Headless() const
{
    Framework* fw = GetFramework();
    return !fw || fw->IsHeadless();
}

EC_Camera* EC_OrvaniteWater::ActiveCamera() const
{
    return activeCamera_.data();
}

OgreRenderer::RendererPtr EC_OrvaniteWater::Renderer() const
{
    return renderer_.lock();
}

Ogre::SceneManager* EC_OrvaniteWater::OgreSceneManager() const
{
    OgreRenderer::OgreWorldPtr world = world_.lock();
    return world ? world->OgreSceneManager() : nullptr;
}

void EC_OrvaniteWater::DeviceLost()
{
    if (state_.ocean)
        state_.ocean->D3D9DeviceLost();
}

void EC_OrvaniteWater::DeviceRestored()
{
    if (!state_.ocean)
        return;
    // The ocean is reset first; the queue listener then sets its reflection map again on the
    // restored ocean.
    state_.ocean->D3D9DeviceReset();
    if (queueListener_)
        queueListener_->SetReflectionMap();
}

// Slots of scripts

bool EC_OrvaniteWater::AddSwell(float waveLength, float waveHeight, float direction)
{
    // Swells live in the Triton environment, which is deleted on a rebuild, on hiding and on
    // teardown, so a script has to add them again afterwards. The direction is in degrees: 90 is
    // passed on as about 1.571 radians.
    if (Headless() || !state_.environment)
        return false;
    state_.environment->AddSwell(waveLength, waveHeight, Radians(direction));
    return true;
}

// The added wind lasts until the next UpdateWeatherConditions, which clears all wind fetches. A
// change of the sky's wind or of the Beaufort scale is enough to trigger that.
bool EC_OrvaniteWater::AddWind(float speed, float direction)
{
    if (Headless() || !state_.environment)
        return false;
    Triton::WindFetch fetch;
    fetch.SetWind(speed, Radians(direction));
    state_.environment->AddWindFetch(fetch);
    return true;
}

void EC_OrvaniteWater::ClearSwells()
{
    if (!Headless() && state_.environment)
        state_.environment->ClearSwells();
}

void EC_OrvaniteWater::ClearWinds()
{
    if (!Headless() && state_.environment)
        state_.environment->ClearWindFetches();
}

// Shared by the height and normal getters. It returns false when headless, without an ocean, or
// when Triton finds no height; normal is written only on success.
bool EC_OrvaniteWater::Query(const float3& point, const float3& direction, float& height, float3& normal)
{
    if (Headless() || !state_.ocean)
        return false;
    Triton::Vector3 n;
    if (!state_.ocean->GetHeight(Triton::Vector3(point.x, point.y, point.z),
                                 Triton::Vector3(direction.x, direction.y, direction.z), height, n, true, true, true,
                                 true))
        return false;
    normal = float3(float(n.x), float(n.y), float(n.z));
    return true;
}

float EC_OrvaniteWater::HeightAt(const float3& point, const float3& direction)
{
    float height = 0;
    float3 normal;
    // The sea level is added to Triton's height: a height of 0.5 at sea level 10 gives 10.5. A
    // failed query gives plain 0 without the sea level, so callers cannot tell it from a real
    // height of 0.
    return Query(point, direction, height, normal) ? height + seaLevel.Get() : 0.f;
}

float EC_OrvaniteWater::HeightAt(const float3& point)
{
    // Looks straight down; the environment is initialised with Y as the up axis.
    return HeightAt(point, float3(0, -1, 0));
}

float3 EC_OrvaniteWater::NormalAt(const float3& point, const float3& direction)
{
    float height = 0;
    float3 normal;
    // Failure gives a NaN vector, which compares unequal even to itself, so callers need a NaN
    // test rather than ==.
    return Query(point, direction, height, normal) ? normal : float3::nan;
}

float3 EC_OrvaniteWater::NormalAt(const float3& point)
{
    return NormalAt(point, float3(0, -1, 0));
}

// Set-up and teardown

void EC_OrvaniteWater::OnParentEntitySet()
{
    Framework* fw = GetFramework();
    if (!fw || fw->IsHeadless())
        return;
    OgreRenderer::RendererPtr renderer = renderer_.lock();
    // The constructor may have run before the rendering module was available, so the renderer is
    // looked up a second time here.
    if (!renderer)
    {
        renderer = FindRenderer(fw);
        renderer_ = renderer;
    }
    if (!renderer)
        return;
    Scene* scene = ParentScene();
    if (world_.expired() && scene)
        world_ = scene->Subsystem<OgreRenderer::OgreWorld>();
    WatchWorld();
    // The unique connections keep the slots from running twice per signal if the component is
    // given a parent entity again.
    connect(renderer.get(), &OgreRenderer::Renderer::DeviceCreated, this, &EC_OrvaniteWater::RecreateOcean,
            Qt::UniqueConnection);
    connect(renderer.get(), &OgreRenderer::Renderer::MainCameraChanged, this, &EC_OrvaniteWater::OnActiveCameraChanged,
            Qt::UniqueConnection);
    connect(fw->Frame(), &FrameAPI::Updated, this, &EC_OrvaniteWater::OnUpdate, Qt::UniqueConnection);
    Entity* cameraEntity = renderer->MainCamera();
    activeCamera_ = cameraEntity ? cameraEntity->Component<EC_Camera>().get() : nullptr;
    if (scene)
    {
        // Skies already in the scene go through the same handler as later ones. EC_OrvaniteSky is
        // tried first, and SkyX is searched only when none was found.
        for (const EntityPtr& e : scene->EntitiesWithComponent(EC_OrvaniteSky::TypeIdStatic()))
            OnComponentAdded(nullptr, e->Component(EC_OrvaniteSky::TypeIdStatic()).get(), AttributeChange::Default);
        if (trackedSky_.expired())
            for (const EntityPtr& e : scene->EntitiesWithComponent(SkyXTypeId))
                OnComponentAdded(nullptr, e->Component(SkyXTypeId).get(), AttributeChange::Default);
        connect(scene, &Scene::ComponentAdded, this, &EC_OrvaniteWater::OnComponentAdded, Qt::UniqueConnection);
        connect(scene, &Scene::ComponentRemoved, this, &EC_OrvaniteWater::OnComponentRemoved, Qt::UniqueConnection);
    }
    CreateOcean();
}

void EC_OrvaniteWater::CreateOcean()
{
    // Does nothing while hidden or while an ocean exists, so anyone wanting a rebuild must call
    // DestroyOcean first.
    if (!visible.Get() || state_.ocean)
        return;
    OgreRenderer::OgreWorldPtr world = world_.lock();
    Ogre::SceneManager* sm = world ? world->OgreSceneManager() : nullptr;
    if (!sm)
    {
        LogError("Failed to initialize Triton library, renderer not available!");
        return;
    }
    if (renderer_.expired())
        return;
    // A failed start earlier left its environment and loader: they go first.
    DestroyOcean();
    state_.environment = new Triton::Environment();
    const QString folder =
        QDir::toNativeSeparators(QDir(Application::InstallationDirectory()).absoluteFilePath("media/orvanite/triton"));
    state_.loader = new Triton::ResourceLoader(folder.toLatin1().constData(), false);
    // Zero means success. On failure the environment and loader stay in state_ without an ocean,
    // until the next creation or teardown frees them.
    if (state_.environment->Initialize(Triton::PLANE_Y_UP, Triton::OPENGL_THROUGH_OGRE, state_.loader, nullptr,
                                       false) != 0)
    {
        LogError("Error while initializing Triton.");
        return;
    }
    const uint model = simulationModel.Get();
    // The attribute counts water types from 0 and the kit from 1: Tessendorf is 0 here and 1
    // there, Jonswap 2 and 3.
    Triton::Ocean* ocean = Triton::Ocean::Create(state_.environment, int(model) + 1, enableHeightQueries.Get(), false);
    // Setup receives the same three settings that AttributesChanged later passes to Matches to
    // decide whether a rebuild is needed.
    if (!state_.Setup(ocean, model, reflectionsEnabled.Get(), enableHeightQueries.Get()))
    {
        LogError("Failed to create Triton ocean!");
        DestroyOcean();
        return;
    }
    // AttributesChanged pushes only values that changed, so a new ocean has to be given all
    // current ones here.
    ocean->EnableSpray(sprayEnabled.Get());
    ocean->EnableWireframe(drawDebug.Get());
    ocean->SetChoppiness(waveChoppiness.Get());
    const Color c = waterColor.Get();
    ocean->SetRefractionColor(Triton::Vector3(c.r, c.g, c.b));
    state_.environment->SetSeaLevel(seaLevel.Get());
    UpdateWeatherConditions();

    // Made only after the ocean has been set up, so a failed start leaves no listener registered
    // with Ogre.
    queueListener_.reset(new OrvaniteWaterRenderQueueListener(this));
    systemListener_.reset(new OrvaniteWaterRenderSystemListener(this));
    targetListener_.reset(new OrvaniteWaterRenderTargetListener(this));
    sm->addRenderQueueListener(queueListener_.get());
    // The result is dropped on purpose: Ogre creates a queue group when it is first asked for, and
    // this makes sure the water's group exists.
    sm->getRenderQueue()->getQueueGroup(OrvaniteWaterRenderQueueListener::renderQueueId);
    if (Ogre::RenderSystem* rs = OgreRenderSystem())
        rs->addListener(systemListener_.get());
}

void EC_OrvaniteWater::DestroyOcean()
{
    Teardown(OgreSceneManager());
}

// The signal hands the scene manager straight to Teardown, so unregistering does not depend on
// world_ still being lockable while the world closes. Called from the constructor and again from
// OnParentEntitySet, as the world may turn up late; the unique connection makes the repeat
// harmless.
void EC_OrvaniteWater::WatchWorld()
{
    if (OgreRenderer::OgreWorldPtr world = world_.lock())
        connect(world.get(), &OgreRenderer::OgreWorld::AboutToBeDestroyed, this, &EC_OrvaniteWater::Teardown,
                Qt::UniqueConnection);
}

// Can be called repeatedly: with nothing left it returns before the warning about a missing scene.
// A null scene manager skips the removal of the queue listener, but the listeners and kit objects
// are still freed.
void EC_OrvaniteWater::Teardown(Ogre::SceneManager* sm)
{
    if (!queueListener_ && !systemListener_ && !targetListener_ && !state_.environment && !state_.ocean &&
        !state_.loader)
        return;
    // Ogre holds plain pointers to the listeners, so they are unregistered before being deleted.
    // An exception is logged and not passed on, so the kit objects below are still released.
    try
    {
        if (sm)
        {
            if (queueListener_)
                sm->removeRenderQueueListener(queueListener_.get());
        }
        else
            LogWarning("Failed to uninitialize Triton library cleanly from Ogre, rendering scene not available!");
        if (systemListener_)
            if (Ogre::RenderSystem* rs = OgreRenderSystem())
                rs->removeListener(systemListener_.get());
    }
    catch (const std::exception& e)
    {
        LogError(e.what());
    }
    queueListener_.reset();
    systemListener_.reset();
    targetListener_.reset();
    // The ocean goes before the environment it was made from, then the loader.
    delete state_.ocean;
    delete state_.environment;
    delete state_.loader;
    // The deleted pointers must not remain in state_: the early return above, CreateOcean and the
    // script slots all test them.
    state_.Reset();
}

// Runs when the renderer reports a newly created device. The environment is replaced too, so
// swells and winds added by scripts are lost.
void EC_OrvaniteWater::RecreateOcean()
{
    DestroyOcean();
    CreateOcean();
}

void EC_OrvaniteWater::SetVisible(bool show)
{
    // lastVisible_ filters out repeats, so setting the same visibility again does not touch the
    // ocean.
    if (show == lastVisible_)
        return;
    lastVisible_ = show;
    if (!OgreSceneManager())
        return;
    if (show)
        CreateOcean();
    else
        DestroyOcean();
}

void EC_OrvaniteWater::AttributesChanged()
{
    if (Headless())
        return;
    // Visibility goes first. An ocean created here already has the current settings, and after
    // hiding, state_.ocean is null and the block below is skipped.
    if (visible.ValueChanged())
        SetVisible(visible.Get());
    if (Triton::Ocean* ocean = state_.ocean)
    {
        if (sprayEnabled.ValueChanged())
            ocean->EnableSpray(sprayEnabled.Get());
        if (drawDebug.ValueChanged())
            ocean->EnableWireframe(drawDebug.Get());
        if (waveChoppiness.ValueChanged())
            ocean->SetChoppiness(waveChoppiness.Get());
        if (waterColor.ValueChanged())
        {
            const Color c = waterColor.Get();
            ocean->SetRefractionColor(Triton::Vector3(c.r, c.g, c.b));
        }
    }
    if (state_.environment)
    {
        if (seaLevel.ValueChanged())
        {
            // The reflection plane depends on the sea level, so it has to follow the change along
            // with the environment.
            if (targetListener_)
                targetListener_->UpdateReflectionPlane();
            state_.environment->SetSeaLevel(seaLevel.Get());
        }
        if (beaufortScale.ValueChanged())
            UpdateWeatherConditions();
    }
    // The value is unsigned, so only the upper end needs a check: 7, for example, becomes Jonswap.
    if (simulationModel.ValueChanged() && simulationModel.Get() > Jonswap)
    {
        ::LogWarning(QString("EC_OrvaniteWater: Water type %1 is out of range with. Clamping to closest 'Jonswap'.")
                         .arg(simulationModel.Get()));
        // Kept here, not sent on (the host's change type 1).
        simulationModel.Set(Jonswap, AttributeChange::Disconnected);
        // Marked as changed by hand so that the rebuild test below sees the clamped value,
        // whatever Set did to the flag.
        simulationModel.SetValueChanged(true);
    }
    if (simulationModel.ValueChanged() || enableHeightQueries.ValueChanged() ||
        (visible.Get() && reflectionsEnabled.ValueChanged()))
    {
        // Avoids a second build when the ocean already has these settings, for instance because
        // the same change made the water visible and created it above.
        if (!state_.Matches(simulationModel.Get(), reflectionsEnabled.Get(), enableHeightQueries.Get()))
        {
            DestroyOcean();
            CreateOcean();
        }
    }
    if (reflectionsEnabled.ValueChanged() && reflectionsEnabled.Get())
        RemoveSkyReflectionArtifacts();
}

// Skies

void EC_OrvaniteWater::OnComponentAdded(Entity* /*entity*/, IComponent* component, AttributeChange::Type /*change*/)
{
    // Handled before the tracking rules, because an EC_Sky is never followed for wind yet must be
    // adjusted whichever sky is tracked.
    if (component && component->TypeId() == SkyBoxTypeId)
        RemoveSkyReflectionArtifacts(component);
    if (ComponentPtr tracked = trackedSky_.lock())
    {
        if (!component)
            return;
        // The first sky found is kept, with one exception: an EC_OrvaniteSky replaces a tracked
        // SkyX. A SkyX added after an EC_OrvaniteSky is ignored, as is a second sky of the same
        // type.
        if (tracked->TypeId() == SkyXTypeId && component->TypeId() == EC_OrvaniteSky::TypeIdStatic())
            trackedSky_.reset();
        else
            return;
    }
    if (component && (component->TypeId() == EC_OrvaniteSky::TypeIdStatic() || component->TypeId() == SkyXTypeId))
        trackedSky_ = component->shared_from_this();
}

// The scene sends this for its components in general, hence the comparison with this object and
// the tracked sky. When the tracked sky goes, no other is searched for; the next suitable one
// added is taken up.
void EC_OrvaniteWater::OnComponentRemoved(Entity* /*entity*/, IComponent* component, AttributeChange::Type /*change*/)
{
    // Taken off its entity: the ocean goes with it (another water's drawing stays).
    if (component == this)
    {
        DestroyOcean();
        return;
    }
    // The wind last applied stays in force.
    if (component && trackedSky_.lock().get() == component)
        trackedSky_.reset();
}

// With a null component it visits every EC_Sky in the scene and calls itself once for each, so the
// recursion is one level deep. It does nothing while reflections are off, which is why switching
// them on calls it again.
void EC_OrvaniteWater::RemoveSkyReflectionArtifacts(IComponent* component)
{
    if (!reflectionsEnabled.Get())
        return;
    if (!component)
    {
        if (Scene* scene = ParentScene())
            for (const EntityPtr& e : scene->EntitiesWithComponent(SkyBoxTypeId))
                if (ComponentPtr sky = e->Component(SkyBoxTypeId))
                    RemoveSkyReflectionArtifacts(sky.get());
        return;
    }
    auto* sky = component->TypeId() == SkyBoxTypeId ? dynamic_cast<EC_Sky*>(component) : nullptr;
    if (!sky)
        return;
    LogWarning("EC_Sky cannot be rendered into EC_OrvaniteWater reflections, disabling sky artifacts locally.");
    // LocalOnly keeps the changed distance on this machine, so other participants' skies are
    // unaffected.
    sky->distance.Set(1.0f, AttributeChange::LocalOnly);
}

void EC_OrvaniteWater::OnActiveCameraChanged(Entity* newMainWindowCamera)
{
    if (Headless())
        return;
    // A null entity, or one without an EC_Camera, clears the active camera.
    activeCamera_ = newMainWindowCamera ? newMainWindowCamera->Component<EC_Camera>().get() : nullptr;
}

// Weather

void EC_OrvaniteWater::OnUpdate(float /*elapsedTime*/)
{
    // Runs every frame, so it leaves early unless there is a visible, complete ocean. Without a
    // tracked sky the last wind also stays as it was.
    if (!visible.Get() || !ParentScene() || !state_.environment || !state_.ocean)
        return;
    ProfilerBlock block(HostProfiler(), "EC_OrvaniteWater_Update");
    ComponentPtr sky = trackedSky_.lock();
    if (!sky)
        return;
    float direction = 0, speed = 0;
    if (auto* orvanite = dynamic_cast<EC_OrvaniteSky*>(sky.get()))
    {
        // Turns the sky's direction by half a circle and drops the fraction: 270 becomes 450, then
        // 90. Whole numbers keep a slowly drifting attribute from rebuilding the weather each
        // frame. Speed is cut likewise, so 0.9 counts as no wind.
        direction = std::floor(std::fmod(orvanite->windDirection.Get() + 180.f, 360.f));
        speed = std::floor(orvanite->windSpeed.Get());
    }
    else if (auto* skyX = dynamic_cast<EC_SkyX*>(sky.get()))
    {
        // SkyX angles are mirrored around 90 degrees: 30 becomes 60. fmod keeps the sign, so 135.5
        // gives -46, which is still a valid angle once converted to radians. The speed is not
        // rounded here, so any change in it counts.
        direction = std::fmod(std::floor(90.f - skyX->windDirection.Get()), 360.f);
        speed = skyX->windSpeed.Get();
    }
    else
        return;
    // Only a real change goes further, because the update discards and rebuilds the wind fetches,
    // including those added by AddWind.
    if (speed != state_.windSpeed || direction != std::floor(state_.windDirection))
    {
        state_.windSpeed = speed;
        state_.windDirection = direction;
        UpdateWeatherConditions();
    }
}

// Shared by creation, Beaufort changes and sky wind changes; it works from the wind stored in
// state_, so OnUpdate stores the new values before calling.
void EC_OrvaniteWater::UpdateWeatherConditions()
{
    if (!state_.environment)
        return;
    ProfilerBlock block(HostProfiler(), "EC_OrvaniteWater_UpdateWeatherConditions");
    // Old fetches go first; otherwise each update would add another wind on top of the earlier
    // ones.
    state_.environment->ClearWindFetches();
    state_.environment->SimulateSeaState(beaufortScale.Get(), Radians(std::fmod(state_.windDirection, 360.f)));
    // At speed 0 no fetch is added, and the sea state from the Beaufort scale stands without the
    // sky's wind.
    if (state_.windSpeed != 0 && !Headless())
    {
        Triton::WindFetch fetch;
        fetch.SetWind(state_.windSpeed, Radians(state_.windDirection));
        state_.environment->AddWindFetch(fetch);
    }
}
