// Layer registry and per-client layer visibility.
#include "OrvaniteLayers.h"
#include "OrvaniteHostAccess.h"
#include "OrvaniteLayerProcessor.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "UserConnection.h"

#include <QNetworkReply>

namespace
{
    // Reduces an address to the form used for comparing and logging. Two addresses that differ
    // only in their query, such as ?v=1 and ?v=2, give the same text.
    QString WithoutQuery(const QUrl& url)
    {
        return url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery);
    }
}

OrvaniteLayers::OrvaniteLayers(Framework* framework_) :
    LC("[OrvaniteLayers]: "),
    framework(framework_),
    processor(new OrvaniteLayerProcessor(framework_))
{
    // Registration by name lets queued signal connections and QVariant carry these types, which
    // the signals and slots of this class use as arguments.
    qRegisterMetaType<Orvanite::SceneLayer>("Orvanite::SceneLayer");
    qRegisterMetaType<Orvanite::SceneLayerList>("Orvanite::SceneLayerList");
    qRegisterMetaType<UserConnection*>("UserConnection*");
}

OrvaniteLayers::~OrvaniteLayers()
{
    // The registry owns the processor, so a pointer obtained from Processor() must not be used
    // after this object is gone.
    delete processor;
    processor = nullptr;
    layers.clear();
}

bool OrvaniteLayers::Exists(const Orvanite::SceneLayer& layer) const
{
    const QString address = WithoutQuery(layer.txmlUrl);
    for (const Orvanite::SceneLayer& registered : layers)
        if (WithoutQuery(registered.txmlUrl) == address)
        {
            LogWarning(LC + QString("Layer '%1' already has txml URL of %2. Skipping layer '%3'.")
                                .arg(registered.name, address, layer.name));
            return true;
        }
    return false;
}

bool OrvaniteLayers::Add(const Orvanite::SceneLayer& layer)
{
    if (Exists(layer))
        return false;
    layers << layer;
    return true;
}

bool OrvaniteLayers::Add(const QList<Orvanite::SceneLayer>& list)
{
    // A refused layer does not stop the loop. Each accepted layer is registered at once, so
    // duplicates inside the list are caught too: for A, B, A the first two are added and the
    // result is false.
    bool all = true;
    for (const Orvanite::SceneLayer& layer : list)
        if (!Add(layer))
            all = false;
    return all;
}

bool OrvaniteLayers::Remove(u32 id)
{
    for (int i = 0; i < layers.size(); ++i)
        if (layers[i].id == id)
        {
            // Erasing shifts the later indexes, which does no harm because the loop ends here. The
            // entry's weak entity pointers go with it, so a layer whose entities should leave the
            // scene has to be unloaded before it is removed.
            layers.removeAt(i);
            return true;
        }
    return false;
}

void OrvaniteLayers::RemoveAll()
{
    layers.clear();
}

Orvanite::SceneLayer OrvaniteLayers::Layer(uint id) const
{
    for (const Orvanite::SceneLayer& layer : layers)
        if (layer.id == id)
            return layer;
    // An unknown id gives a default layer rather than an error, so callers have to check what they
    // get, as UpdateClientLayerState does.
    return Orvanite::SceneLayer();
}

Orvanite::SceneLayer OrvaniteLayers::Layer(QString name) const
{
    for (const Orvanite::SceneLayer& layer : layers)
        if (layer.name == name)
            return layer;
    return Orvanite::SceneLayer();
}

bool OrvaniteLayers::AllDownloaded() const
{
    for (const Orvanite::SceneLayer& layer : layers)
        if (!layer.downloaded)
            return false;
    // An empty registry also counts as fully downloaded.
    return true;
}

bool OrvaniteLayers::AllLoaded() const
{
    for (const Orvanite::SceneLayer& layer : layers)
        if (!layer.loaded)
            return false;
    return true;
}

bool OrvaniteLayers::CheckLayerDownload(QNetworkReply* reply)
{
    if (!reply)
        return false;
    // Here the query takes part in the comparison, unlike in Exists: the reply must carry exactly
    // the address held in txmlUrl.
    const QString replyUrl = reply->url().toString(QUrl::FullyEncoded);
    for (Orvanite::SceneLayer& layer : layers)
    {
        if (layer.txmlUrl.toString(QUrl::FullyEncoded) != replyUrl)
            continue;
        // Set before the error check, so a failed download counts as finished and AllDownloaded
        // does not wait for it. Such a layer is left with empty sceneData.
        layer.downloaded = true;
        if (reply->error() != QNetworkReply::NoError)
        {
            layer.sceneData.clear();
            LogError(LC + QString("Failed to download scene layer %1 txml = %2")
                              .arg(layer.ToString(),
                                   layer.txmlUrl.toString(QUrl::FullyEncoded | QUrl::RemoveQuery |
                                                          QUrl::StripTrailingSlash)));
        }
        else
            layer.sceneData = reply->readAll();
        // True means that the reply belonged to a registered layer, whether or not the download
        // succeeded.
        return true;
    }
    return false;
}

void OrvaniteLayers::Load()
{
    if (layers.isEmpty())
        return;
    LogInfo(" ");
    for (int i = 0; i < layers.size(); ++i)
    {
        if (layers[i].loaded)
            continue;
        // The flag is set before the attempt and stays set when nothing was created, so later
        // calls do not try the layer again. LoadSceneLayer gets the registry's own entry, not a
        // copy, and can fill it in place.
        layers[i].loaded = true;
        if (processor->LoadSceneLayer(layers[i]))
            emit LayerLoaded(layers[i]);
    }
    LogInfo(" ");
    // Emitted once per call with a non-empty registry, even when no layer was loaded this time.
    emit LayersLoaded();
}

// Works only on the layer passed in. The registry entry is not touched; taking it off the list is
// left to Remove and RemoveAll.
bool OrvaniteLayers::Unload(const Orvanite::SceneLayer& layer)
{
    Scene* scene = processor->ActiveScene();
    if (!scene)
    {
        LogError(LC + "Cannot unload layers, scene is null.");
        return false;
    }
    LogInfo(LC + QString("  %1 with %2 entities").arg(layer.name).arg(layer.entities.size()));
    for (const boost::weak_ptr<Entity>& weak : layer.entities)
    {
        // The layer holds its entities weakly, so one that was deleted in the meantime is skipped.
        // The locked pointer keeps the entity alive during its removal.
        const EntityPtr entity = weak.lock();
        if (entity)
            OrvaniteHost::RemoveLayerEntity(framework, scene, entity);
    }
    emit LayerRemoved(layer);
    return true;
}

bool OrvaniteLayers::Unload(u32 id)
{
    if (id == 0)
        return false;
    for (const Orvanite::SceneLayer& layer : layers)
        if (layer.id == id)
        {
            // The copy keeps the layer intact while LayerRemoved is emitted, even if a connected
            // slot changes the registry and with it the element that the loop refers to.
            const Orvanite::SceneLayer copy = layer;
            LogInfo(LC + QString("Unloading layer with id %1").arg(id));
            Unload(copy);
            return true;
        }
    return false;
}

bool OrvaniteLayers::UnloadAll()
{
    LogInfo(LC + QString("Unloading %1 scene layers").arg(layers.size()));
    // Iterating over a copy lets slots of LayerRemoved remove entries without disturbing this
    // loop.
    const QList<Orvanite::SceneLayer> copy = layers;
    for (const Orvanite::SceneLayer& layer : copy)
        Unload(layer);
    return true;
}

bool OrvaniteLayers::UpdateClientLayerState(UserConnection* connection, uint layerId, bool visible)
{
    if (!connection)
    {
        LogError(LC + "UpdateClientLayerState: Target UserConnection is null");
        return false;
    }
    const Orvanite::SceneLayer layer = Layer(layerId);
    // Layer() answers a missing id with a default layer; both tests together keep such a
    // placeholder from being used.
    if (!layer.IsValid() || layer.id != layerId)
    {
        LogError(LC + QString("UpdateClientLayerState: Layer with id %1 does not exist").arg(layerId));
        return false;
    }
    if (!OrvaniteHost::HasSyncState(connection))
    {
        LogError(LC + QString("UpdateClientLayerState: Client SceneSyncState is null for connection id %1")
                          .arg(OrvaniteHost::ConnectionId(connection)));
        return false;
    }
    for (const boost::weak_ptr<Entity>& weak : layer.entities)
    {
        // Only entities that still exist are marked for the client. The scene itself does not
        // change, so other clients keep their view of the layer.
        const EntityPtr entity = weak.lock();
        if (entity)
            OrvaniteHost::MarkEntityForClient(connection, entity, visible);
    }
    emit LayerVisibilityChanged(connection, layer, visible);
    return true;
}

bool OrvaniteLayers::UpdateClientLayerState(uint connectionId, uint layerId, bool visible)
{
    bool isServer = false;
    const boost::shared_ptr<UserConnection> connection =
        OrvaniteHost::FindUserConnection(framework, connectionId, isServer);
    // Tested before the null check, so a process that has the logic module but is not a server
    // returns quietly instead of logging a missing connection.
    if (OrvaniteHost::HasLogicModule(framework) && !isServer)
        return false;
    if (!connection)
    {
        LogError(LC + QString("UpdateClientLayerState: Failed to find user connection %1").arg(connectionId));
        return false;
    }
    UpdateClientLayerState(connection.get(), layerId, visible);
    return true;
}
