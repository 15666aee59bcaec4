// EC_OrvaniteWater (506): an ocean over the Triton kit. It owns the kit's
// environment, ocean and resource loader and the three Ogre listeners that
// draw the ocean inside the host's render pass, render its planar reflection
// and forward device events; its sea state follows the wind of the world's
// sky (EC_OrvaniteSky, else the host's EC_SkyX).
#pragma once

#include "IComponent.h"
#include "Color.h"

#include <boost/weak_ptr.hpp>

#include <QPointer>

#include <memory>

class EC_Camera;
namespace Ogre
{
    class SceneManager;
}
namespace Triton
{
    class Environment;
    class Ocean;
    class ResourceLoader;
}
namespace OgreRenderer
{
    class OgreWorld;
    class Renderer;
}
class OrvaniteWaterRenderQueueListener;
class OrvaniteWaterRenderSystemListener;
class OrvaniteWaterRenderTargetListener;

class EC_OrvaniteWater : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_OrvaniteWater, 506)
public:
    explicit EC_OrvaniteWater(Scene* scene);
    ~EC_OrvaniteWater() override;

    enum SimulationModel
    {
        Tessendorf = 0,
        PiersonMoskowitz = 1,
        Jonswap = 2
    };

    /// What the live ocean was made with.
    struct WaterState
    {
        uint model = 0;
        bool reflections = false;
        bool heightQueries = false;
        Triton::Ocean* ocean = nullptr;
        Triton::Environment* environment = nullptr;
        Triton::ResourceLoader* loader = nullptr;
        float windDirection = 0.f;
        float windSpeed = 0.f;

        bool Setup(Triton::Ocean* o, uint m, bool r, bool h)
        {
            ocean = o;
            model = m;
            reflections = r;
            heightQueries = h;
            return ocean != nullptr;
        }
        void Reset() { *this = WaterState(); }
        bool IsCreated() const { return ocean && environment && loader; }
        bool Matches(uint m, bool r, bool h) const
        {
            return IsCreated() && model == m && reflections == r && heightQueries == h;
        }
    };

    Attribute<uint> simulationModel;
    Attribute<uint> beaufortScale;
    Attribute<Color> waterColor;
    Attribute<bool> sprayEnabled;
    Attribute<bool> drawDebug;
    Attribute<bool> enableHeightQueries;
    Attribute<float> waveChoppiness;
    Attribute<float> seaLevel;
    Attribute<float> reflectionIntensity;
    Attribute<bool> visible;
    Attribute<bool> reflectionsEnabled;

    void AttributesChanged() override;

    const WaterState& State() const { return state_; }
    /// The main camera's EC_Camera, null when there is none.
    EC_Camera* ActiveCamera() const;
    /// The host renderer while it lives.
    boost::shared_ptr<OgreRenderer::Renderer> Renderer() const;
    /// The scene manager of the world while it lives, else null.
    Ogre::SceneManager* OgreSceneManager() const;
    OrvaniteWaterRenderQueueListener* RenderQueueListener() const { return queueListener_.get(); }
    OrvaniteWaterRenderTargetListener* RenderTargetListener() const { return targetListener_.get(); }
    /// The component whose wind drives the sea state; null when none is tracked.
    IComponent* TrackedSky() const { return trackedSky_.lock().get(); }

    /// The rendering device went away or came back (render system listener).
    void DeviceLost();
    void DeviceRestored();

public slots:
    /// A swell (direction in degrees); false when headless or without an environment.
    bool AddSwell(float waveLength, float waveHeight, float direction);
    /// A wind fetch (direction in degrees); false when headless or without an environment.
    bool AddWind(float speed, float direction);
    void ClearSwells();
    void ClearWinds();
    /// The water height where the ray meets the surface (plus seaLevel); 0 without an answer.
    float HeightAt(const float3& point, const float3& direction);
    float HeightAt(const float3& point);
    /// The surface normal there; float3::nan without an answer.
    float3 NormalAt(const float3& point, const float3& direction);
    float3 NormalAt(const float3& point);

private slots:
    void OnParentEntitySet();
    void OnComponentAdded(Entity* entity, IComponent* component, AttributeChange::Type change);
    void OnComponentRemoved(Entity* entity, IComponent* component, AttributeChange::Type change);
    void RemoveSkyReflectionArtifacts(IComponent* component = nullptr);
    void OnUpdate(float elapsedTime);
    void OnActiveCameraChanged(Entity* newMainWindowCamera);
    void CreateOcean();
    void DestroyOcean();
    void RecreateOcean();
    void SetVisible(bool visible);
    void UpdateWeatherConditions();

private:
    /// The teardown with the scene manager the listeners were added to (null: gone).
    void Teardown(Ogre::SceneManager* sceneManager);
    /// Follows the world's end: the ocean goes while its scene manager lives.
    void WatchWorld();
    bool Headless() const;
    bool Query(const float3& point, const float3& direction, float& height, float3& normal);
    void LogError(const QString& text) const;
    void LogWarning(const QString& text) const;

    bool lastVisible_ = true;
    WaterState state_;
    std::unique_ptr<OrvaniteWaterRenderQueueListener> queueListener_;
    std::unique_ptr<OrvaniteWaterRenderSystemListener> systemListener_;
    std::unique_ptr<OrvaniteWaterRenderTargetListener> targetListener_;
    boost::weak_ptr<IComponent> trackedSky_;
    boost::weak_ptr<OgreRenderer::OgreWorld> world_;
    boost::weak_ptr<OgreRenderer::Renderer> renderer_;
    QPointer<EC_Camera> activeCamera_;  // guarded: a camera removed first leaves no dangling pointer
};
