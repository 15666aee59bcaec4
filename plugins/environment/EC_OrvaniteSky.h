// EC_OrvaniteSky (507): an atmospheric sky over the SilverLining kit. It owns
// one kit atmosphere, a directional light following the sun or moon, the
// scene's ambient light and the two listeners that draw the sky inside the
// host's render pass; time, date, place, wind and cloud cover are attributes.
#pragma once

#include "AssetFwd.h"
#include "IComponent.h"
#include "float2.h"

#include <QByteArray>
#include <QString>

#include <memory>

class EC_Camera;
class IAttribute;
namespace SilverLining
{
    class Atmosphere;
    class CloudLayer;
}
namespace Ogre
{
    class Light;
    class SceneManager;
}

class EC_OrvaniteSky : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_OrvaniteSky, 507)
public:
    explicit EC_OrvaniteSky(Scene* scene);
    ~EC_OrvaniteSky() override;

    enum CloudCoverage
    {
        UseCloudLayerComponents = 0,
        NoClouds = 1,
        Fair = 2,
        PartlyCloudy = 3,
        MostlyCloudy = 4,
        Overcast = 5,
        StormyClouds = 6
    };
    Q_ENUM(CloudCoverage)

    /// 0 to 12: UTC+0 to UTC+12; 13 to 24: UTC-1 to UTC-12; 25: from the longitude.
    enum TimeZone
    {
        UtcPlus0 = 0, UtcPlus1, UtcPlus2, UtcPlus3, UtcPlus4, UtcPlus5, UtcPlus6, UtcPlus7, UtcPlus8, UtcPlus9,
        UtcPlus10, UtcPlus11, UtcPlus12,
        UtcMinus1 = 13, UtcMinus2, UtcMinus3, UtcMinus4, UtcMinus5, UtcMinus6, UtcMinus7, UtcMinus8, UtcMinus9,
        UtcMinus10, UtcMinus11, UtcMinus12,
        ZoneFromLongitude = 25
    };
    Q_ENUM(TimeZone)

    enum TimeMode
    {
        RealTime = 0,
        SimulatedTime = 1
    };
    Q_ENUM(TimeMode)

    Attribute<uint> cloudCoverage;
    Attribute<uint> timeZone;
    Attribute<uint> timeMode;
    Attribute<float> longitude;
    Attribute<float> latitude;
    Attribute<float> godRayIntensity;
    Attribute<float> lightSourceBrightness;
    Attribute<float> gamma;
    Attribute<float> windDirection;
    Attribute<float> windSpeed;
    Attribute<bool> lensFlares;
    Attribute<float> time;
    Attribute<float> timeMultiplier;
    Attribute<QString> date;

    void AttributesChanged() override;

    /// The kit atmosphere, null when there is none.
    SilverLining::Atmosphere* Atmosphere() const;
    /// The main camera's EC_Camera, null when there is none.
    EC_Camera* ActiveCamera() const;
    /// The scene manager of the world while it lives, else null.
    Ogre::SceneManager* OgreSceneManager() const;
    /// The sky's light, null when there is none.
    Ogre::Light* OgreLight() const;
    /// godRayIntensity at graphics levels 1 to 3, else 0.
    float GodRayIntensity() const;
    /// The current cloud coverage is "Use Cloud Layer Components".
    bool IsCloudLayerComponentsEnabled() const;
    /// The current cloud coverage made (-1 when none).
    int CurrentCloudCoverage() const;
    /// The graphics level read when the component joined its entity.
    int GraphicsLevel() const;
    bool HasUltraGraphics() const;
    bool HasHighGraphics() const;
    bool HasMediumGraphics() const;
    bool HasLowGraphics() const;

    /// The rendering device went away or came back (render system listener).
    void DeviceLost();
    void DeviceRestored();

    /// Applies the parameters to a layer; false without layer or atmosphere.
    bool SetCloudLayerAttributes(SilverLining::CloudLayer* layer, double altitude, double thickness,
                                 double baseWidth, double baseLength, double density, double alpha,
                                 float2 position, bool infinite);

    /// Where a script may name a cloud-layer file: inside the asset cache,
    /// the user data folder, the temporary folder or (reading only) the
    /// kit's resource folder. The canonical path, or empty when refused.
    static QString AllowedCloudLayerPath(const QString& path, bool forReading);

public slots:
    /// One kit cloud layer from a cloud-layer file; the layer id or -1.
    int CreateCloudLayer(AssetPtr asset);
    int CreateCloudLayer(QString diskSource);
    /// The bytes of a cloud-layer file, or what EC_OrvaniteCloudLayer::Serialize gives.
    int CreateCloudLayer(QByteArray data);
    int CreateCloudLayer(uint type, double altitude = 5000.0, double thickness = 100.0, double baseWidth = 3000.0,
                         double baseLength = 3000.0, double density = 1.0, double alpha = 0.8,
                         float2 position = float2::zero, bool infinite = true);

signals:
    void CloudCoverageChanged(EC_OrvaniteSky::CloudCoverage coverage);
    void AboutToDestroyClouds();
    void CloudsCreated();

private slots:
    void OnParentEntitySet();
    void OnUpdate(float frametime);
    void RecreateSkyAndClouds();
    void CreateSky();
    void DestroySky();
    void CreateClouds(EC_OrvaniteSky::CloudCoverage coverage);
    void DestroyClouds();
    void CreateOgreLight();
    void DestroyOgreLight();
    void OnActiveCameraChanged(Entity* cameraEntity);
    void Update();
    void UpdateTime(bool forced = false);
    void UpdateWeatherConditions();

private:
    struct Impl;
    /// The teardown with the scene manager the listener and the light were
    /// added to (null: gone).
    void Teardown(Ogre::SceneManager* sceneManager);
    /// The light out of the scene manager it was made in (null: gone).
    void DestroyOgreLight(Ogre::SceneManager* sceneManager);
    /// The file loader behind the cloud-layer overloads (no path check).
    int LoadCloudLayerFile(const QString& path);
    /// AboutToDestroyClouds, then every kit cloud layer and wind volume goes.
    void ClearClouds();
    /// The date attribute into the local time; false (logged) when refused.
    /// text gets the date in use when the attribute is empty.
    bool ReadDate(QString* text);
    void ReadTimeOfDay();
    template <typename T> void SetDesignable(Attribute<T>& attribute, bool designable);
    void LogError(const QString& text) const;
    void LogWarning(const QString& text) const;

    std::unique_ptr<Impl> impl_;
};
