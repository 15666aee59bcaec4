/*
 * Feeds two lists of weak references, one for web and one for media surfaces, from the component
 * signals of each scene created after Initialize. Update hands both lists with the camera position
 * to RankSurfaces a little more than a second apart. The lists own nothing, so an entry can
 * outlive its entity or surface until it is pruned or the list is cleared. The two limits passed
 * along start at the default and are read again from the configuration each time the client
 * connects.
 */
#include "OrvaniteComponents.h"

#include "Client.h"
#include "Server.h"
#include "ConfigAPI.h"
#include "DariziLogicModule.h"
#include "EC_MediaBrowser.h"
#include "EC_Orvanite3DText.h"
#include "EC_OrvaniteAvatar.h"
#include "EC_OrvaniteTeleport.h"
#include "EC_Placeable.h"
#include "EC_WebBrowser.h"
#include "Framework.h"
#include "IComponentFactory.h"
#include "LoggingFunctions.h"
#include "Profiler.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace
{
    /// Drops the entries of a list whose entity is gone or matches.
    template <typename Pred> void Prune(std::vector<SurfaceEntry>& list, Pred drop)
    {
        // The lock keeps the entity alive while drop looks at it, so drop gets a non-null entity.
        // An entry whose surface alone has expired goes as well, whatever drop would say.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const SurfaceEntry& e) {
                       EntityPtr entity = e.entity.lock();
                       return !entity || e.surface.expired() || drop(entity.get(), e);
                   }),
                   list.end());
    }
}

OrvaniteComponents::OrvaniteComponents() : IModule("OrvaniteComponents")
{
}

OrvaniteComponents::~OrvaniteComponents()
{
    mediaEntities_.clear();
    webEntities_.clear();
}

void OrvaniteComponents::Load()
{
    SceneAPI* scenes = framework_->Scene();
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteAvatar>>());
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_WebBrowser>>());
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_MediaBrowser>>());
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteTeleport>>());
    scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_Orvanite3DText>>());
}

void OrvaniteComponents::Initialize()
{
    // A process with a window that was started as a server is left out too. With no signals
    // connected its lists stay empty, and Update has nothing to rank.
    if (framework_->IsHeadless() || framework_->HasCommandLineParameter("--server"))
        return;
    if (auto* logic = framework_->GetModule<DariziLogic::DariziLogicModule>())
        if (DariziLogic::Client* client = logic->GetClient())
        {
            connect(client, &DariziLogic::Client::Connected, this, &OrvaniteComponents::OnClientConnected);
            connect(client, &DariziLogic::Client::Disconnected, this, &OrvaniteComponents::OnClientDisconnected);
        }
    connect(framework_->Scene(), &SceneAPI::SceneCreated, this, &OrvaniteComponents::ConnectToScene);
    connect(framework_->Scene(), &SceneAPI::SceneAboutToBeRemoved, this, &OrvaniteComponents::DisconnectFromScene);
}

void OrvaniteComponents::Update(double frametime)
{
    if (framework_->IsHeadless())
        return;
    // The timer restarts from zero and carries no remainder over: frames of 0.6 s give a pass at
    // 1.2 s, and one frame of 5 s gives a single pass.
    priorityTimer_ += float(frametime);
    if (!(priorityTimer_ > 1.0f))
        return;
    priorityTimer_ = 0.f;
    ++passesRun_;
    ProfilerBlock block(framework_->GetProfiler(), "OrvaniteComponents_Order_Priority");
    OgreRenderer::Renderer* renderer = framework_->Renderer();
    Entity* camera = renderer ? renderer->MainCamera() : nullptr;
    auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    // Without a main camera that has a position nothing is ranked and the surfaces keep the
    // permissions they had. The pass has been counted already.
    if (!placeable)
        return;
    const float3 cameraPosition = placeable->WorldPosition();
    RankSurfaces<EC_WebBrowser>(webEntities_, cameraPosition, maxWebProcesses_);
    RankSurfaces<EC_MediaBrowser>(mediaEntities_, cameraPosition, maxMediaProcesses_);
}

void OrvaniteComponents::EmitTeleportRequest(const QString& sceneId, const QString& pos, const QString& rot)
{
    emit TeleportRequest(sceneId, pos, rot);
}

int OrvaniteComponents::ClampLimit(int value, const QString& key)
{
    // 40 becomes 32 and -3 becomes 0, each with a warning; 0 itself is in range and is taken
    // silently.
    const int clamped = std::clamp(value, 0, int(MaxProcessLimit));
    if (clamped != value)
        LogWarning(QString("OrvaniteComponents: \"%1\" is %2, outside 0..%3; using %4.")
                   .arg(key).arg(value).arg(int(MaxProcessLimit)).arg(clamped));
    return clamped;
}

void OrvaniteComponents::OnClientConnected()
{
    ConfigAPI* config = framework_->Config();
    const int web = config->Read("halvorsoft", "clientplugin", "numprocessesweb", DefaultProcessLimit).toInt();
    const int media = config->Read("halvorsoft", "clientplugin", "numprocessesmedia", DefaultProcessLimit).toInt();
    // Until the first connection both limits are DefaultProcessLimit; a changed setting takes
    // effect at the next connection.
    maxWebProcesses_ = ClampLimit(web, "numprocessesweb");
    maxMediaProcesses_ = ClampLimit(media, "numprocessesmedia");
}

void OrvaniteComponents::OnClientDisconnected()
{
    webEntities_.clear();
    mediaEntities_.clear();
}

void OrvaniteComponents::ConnectToScene(Scene* scene)
{
    if (!scene)
        return;
    // The unique connection matters because OnComponentAdded does not look for duplicates: with a
    // second connection to the same scene each surface would be listed twice.
    connect(scene, &Scene::ComponentAdded, this, &OrvaniteComponents::OnComponentAdded, Qt::UniqueConnection);
    connect(scene, &Scene::ComponentRemoved, this, &OrvaniteComponents::OnComponentRemoved, Qt::UniqueConnection);
}

void OrvaniteComponents::DisconnectFromScene(Scene* scene)
{
    if (!scene)
        return;
    disconnect(scene, &Scene::ComponentAdded, this, &OrvaniteComponents::OnComponentAdded);
    disconnect(scene, &Scene::ComponentRemoved, this, &OrvaniteComponents::OnComponentRemoved);
    // Entries of other scenes stay, since both lists are shared by all the scenes followed.
    auto inScene = [scene](Entity* entity, const SurfaceEntry&) { return entity->ParentScene() == scene; };
    Prune(webEntities_, inScene);
    Prune(mediaEntities_, inScene);
}

std::vector<SurfaceEntry>* OrvaniteComponents::ListFor(IComponent* component)
{
    if (!component)
        return nullptr;
    // The type ids must match exactly. The result points at the member list itself, so callers
    // change it in place.
    if (component->TypeId() == EC_WebBrowser::TypeIdStatic())
        return &webEntities_;
    if (component->TypeId() == EC_MediaBrowser::TypeIdStatic())
        return &mediaEntities_;
    return nullptr;
}

void OrvaniteComponents::OnComponentAdded(Entity* entity, IComponent* component)
{
    std::vector<SurfaceEntry>* list = ListFor(component);
    if (!entity || !list)
        return;
    list->push_back(SurfaceEntry{entity->shared_from_this(), component->shared_from_this()});
}

void OrvaniteComponents::OnComponentRemoved(Entity* entity, IComponent* component)
{
    std::vector<SurfaceEntry>* list = ListFor(component);
    if (!entity || !list)
        return;
    // Only this surface's own entry goes (and any whose entity is gone).
    Prune(*list, [component](Entity*, const SurfaceEntry& e) { return e.surface.lock().get() == component; });
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* framework)
{
    // Set before the module is built, so that code run by its construction or registration can
    // already reach the framework.
    Framework::instance = framework;
    framework->RegisterModule(new OrvaniteComponents());
}
