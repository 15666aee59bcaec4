// The environment tests' fixture: a non-headless host (Qt offscreen) with the
// rendering module and the environment plug-in loaded and initialised, the
// kit's clock fixed by the test, a scene with a world, and helpers that make
// camera, sky and cloud layer entities.
#pragma once

#include "RenderTestSupport.h"

#include "ConfigAPI.h"
#include "EC_Camera.h"
#include "EC_Name.h"
#include "EC_OrvaniteCloudLayer.h"
#include "EC_OrvaniteSky.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Scene.h"
#include "SceneAPI.h"

#include "SilverLining.h"

#include <QDateTime>

/// The kit's clock at a moment the test sets, in a computer zone it sets.
class FixedClock : public SilverLining::Clock
{
public:
    double utc = 1450000000.0;
    double zone = 0.0;
    double UtcSeconds() const override { return utc; }
    double ZoneHours(double) const override { return zone; }
    /// "yyyy-MM-dd hh:mm" in UTC.
    void SetUtc(const QString& text)
    {
        QDateTime d = QDateTime::fromString(text, "yyyy-MM-dd hh:mm");
        d.setTimeSpec(Qt::UTC);
        utc = double(d.toSecsSinceEpoch());
    }
    void Advance(double seconds) { utc += seconds; }
};

class EnvironmentFixture
{
public:
    explicit EnvironmentFixture(int graphicsMode = 3)
    {
        SilverLining::Clock::Set(&clock);
        t.reset(new RenderTestFramework);
        if (!t->fw->LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteEnvironmentPlugin.so"))
            qFatal("the environment plug-in does not load");
        t->fw->InitializeModules();
        // The renderer's DeviceCreated comes once the events run: before any sky.
        QCoreApplication::processEvents();
        SetGraphicsMode(graphicsMode);
    }
    ~EnvironmentFixture()
    {
        camera.reset();
        for (const QString& name : scenes)
            t->fw->Scene()->RemoveScene(name);
        t.reset();
        SilverLining::Clock::Set(nullptr);
    }
    Framework* Fw() const { return t->fw.get(); }
    void SetGraphicsMode(int mode) { Fw()->Config()->Write("halvorsoft", "clientplugin", "graphicsmode", mode); }

    ScenePtr NewScene(const QString& name)
    {
        scenes << name;
        return t->fw->Scene()->CreateScene(name, true, true);
    }
    void RemoveScene(const QString& name)
    {
        scenes.removeAll(name);
        t->fw->Scene()->RemoveScene(name);
    }
    /// The active camera at pos, turned by rot (degrees; it looks along its -Z).
    EntityPtr Camera(const ScenePtr& scene, const float3& pos = float3::zero, const float3& rot = float3::zero)
    {
        camera = scene->CreateEntity();
        camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(Transform(pos, rot, float3(1, 1, 1)));
        camera->GetOrCreateComponent<EC_Camera>()->SetActive();
        return camera;
    }
    template <typename T> static boost::shared_ptr<T> Add(const EntityPtr& e)
    {
        auto c = boost::dynamic_pointer_cast<T>(
            e->ParentScene()->GetFramework()->Scene()->CreateComponentByName(e->ParentScene(), T::TypeNameStatic()));
        e->AddComponent(c);
        return c;
    }
    /// A new entity with a sky; before is applied to the sky before it joins the entity.
    static boost::shared_ptr<EC_OrvaniteSky> Sky(const ScenePtr& scene,
                                                 const std::function<void(EC_OrvaniteSky*)>& before = nullptr)
    {
        EntityPtr e = scene->CreateEntity();
        auto c = boost::dynamic_pointer_cast<EC_OrvaniteSky>(
            scene->GetFramework()->Scene()->CreateComponentByName(scene.get(), EC_OrvaniteSky::TypeNameStatic()));
        if (before)
            before(c.get());
        e->AddComponent(c);
        return c;
    }
    /// Noon of 21 June 2016 at latitude 45, in simulated time standing
    /// still, with the clouds of the coverage.
    static void StillNoon(EC_OrvaniteSky* sky, uint coverage)
    {
        sky->timeMode.Set(1);
        sky->timeMultiplier.Set(0.f);
        sky->date.Set("21.6.2016");
        sky->latitude.Set(45.f);
        sky->time.Set(12.f);
        sky->cloudCoverage.Set(coverage);
    }
    static size_t Layers(EC_OrvaniteSky* sky)
    {
        return sky->Atmosphere() ? sky->Atmosphere()->GetConditions()->GetCloudLayers().size() : 0;
    }
    /// A slot of the component that is private (reached through the meta-object).
    template <typename... Args> static void Invoke(QObject* o, const char* slot, Args... args)
    {
        if (!QMetaObject::invokeMethod(o, slot, Qt::DirectConnection, args...))
            qFatal("no slot %s", slot);
    }

    FixedClock clock;
    std::unique_ptr<RenderTestFramework> t;
    QStringList scenes;
    EntityPtr camera;
};
