// The scene components plug-in's module: registers the five components'
// factories in every process; on a client it follows every web and media
// surface and, about once a second, lets only the nearest few of each kind
// run a helper program; it carries a teleport component's request to go to
// another world to the client core as TeleportRequest.
#pragma once

#include "IModule.h"
#include "SurfaceRanking.h"

#include <QString>

#include <vector>

class IComponent;
class Scene;

class OrvaniteComponents : public IModule
{
    Q_OBJECT
public:
    /// The most surfaces of one kind that may run a helper at once.
    static const int MaxProcessLimit = 32;
    static const int DefaultProcessLimit = 5;

    OrvaniteComponents();
    ~OrvaniteComponents() override;

    void Load() override;
    void Initialize() override;
    void Update(double frametime) override;

    /// Emits TeleportRequest with the arguments unchanged.
    void EmitTeleportRequest(const QString& sceneId, const QString& pos, const QString& rot);

    int MaxWebProcesses() const { return maxWebProcesses_; }
    int MaxMediaProcesses() const { return maxMediaProcesses_; }
    const std::vector<SurfaceEntry>& WebSurfaces() const { return webEntities_; }
    const std::vector<SurfaceEntry>& MediaSurfaces() const { return mediaEntities_; }
    /// Priority passes run so far (each about a second apart).
    int PassesRun() const { return passesRun_; }
    /// A configured limit clamped to 0..MaxProcessLimit (a warning naming the key when outside).
    static int ClampLimit(int value, const QString& key);

signals:
    void TeleportRequest(const QString& sceneId, const QString& pos, const QString& rot);

private slots:
    void OnClientConnected();
    void OnClientDisconnected();
    void ConnectToScene(Scene* scene);
    void DisconnectFromScene(Scene* scene);
    void OnComponentAdded(Entity* entity, IComponent* component);
    void OnComponentRemoved(Entity* entity, IComponent* component);

private:
    /// The list of the component's kind; null for other components.
    std::vector<SurfaceEntry>* ListFor(IComponent* component);

    float priorityTimer_ = 0.f;
    int maxWebProcesses_ = DefaultProcessLimit;
    int maxMediaProcesses_ = DefaultProcessLimit;
    std::vector<SurfaceEntry> webEntities_;
    std::vector<SurfaceEntry> mediaEntities_;
    int passesRun_ = 0;
};
