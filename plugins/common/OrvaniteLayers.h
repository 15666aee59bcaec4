// The world server's registry of scene layers: loads and unloads them, and
// shows or hides a layer for one client through that client's scene
// synchronisation state. Scripts reach it as "layers".
#pragma once

#include "OrvaniteCommon.h"
#include "OrvaniteCommonApi.h"

#include <QList>
#include <QObject>
#include <QString>

class Framework;
class OrvaniteLayerProcessor;
class UserConnection;
class QNetworkReply;

class ORVANITE_COMMON_API OrvaniteLayers : public QObject
{
    Q_OBJECT

public:
    explicit OrvaniteLayers(Framework* framework);
    ~OrvaniteLayers() override;

    /// Appends the layer unless Exists finds it.
    bool Add(const Orvanite::SceneLayer& layer);
    /// Appends each layer that Exists does not find; true when all were added.
    bool Add(const QList<Orvanite::SceneLayer>& layers);
    /// True (with a warning) when a registered layer has the same scene file
    /// address, query not counted.
    bool Exists(const Orvanite::SceneLayer& layer) const;
    /// Removes the first layer with the id from the list; nothing is unloaded.
    bool Remove(u32 id);
    void RemoveAll();
    bool CheckLayerDownload(QNetworkReply* reply);

    /// Loads every layer that is not loaded yet.
    void Load();
    bool Unload(const Orvanite::SceneLayer& layer);
    bool Unload(u32 id);
    bool UnloadAll();

    OrvaniteLayerProcessor* Processor() const { return processor; }

    // Slots take uint (the same type as u32) so that scripts can call them
    // with numbers.
public slots:
    const QList<Orvanite::SceneLayer>& Layers() const { return layers; }
    Orvanite::SceneLayer Layer(uint id) const;
    Orvanite::SceneLayer Layer(QString name) const;
    bool AllDownloaded() const;
    bool AllLoaded() const;
    bool UpdateClientLayerState(uint connectionId, uint layerId, bool visible);
    bool UpdateClientLayerState(UserConnection* connection, uint layerId, bool visible);

signals:
    void LayerLoaded(const Orvanite::SceneLayer& layer);
    void LayerVisibilityChanged(UserConnection* connection, const Orvanite::SceneLayer& layer, bool visible);
    void LayerRemoved(const Orvanite::SceneLayer& layer);
    void LayersLoaded();

private:
    QString LC;
    Framework* framework;
    OrvaniteLayerProcessor* processor;
    QList<Orvanite::SceneLayer> layers;
};
