// Downloads a space description and the scene files of its spaces and
// layers through the shared HTTP client, then hands them to the layer
// registry, loads them and registers the registry as "layers".
#pragma once

#include "OrvaniteCommonApi.h"
#include "OrvaniteHttpFwd.h"
#include "OrvaniteSpaces.h"

#include <QHash>
#include <QObject>
#include <QString>

class Framework;
class OrvaniteLayers;
class QTimer;

class ORVANITE_COMMON_API OrvaniteSpaceLoader : public QObject
{
    Q_OBJECT

public:
    OrvaniteSpaceLoader(Framework* framework, const QString& url);
    ~OrvaniteSpaceLoader() override;

    /// Hands the layers over once every scene file has been downloaded.
    void CheckCompleted();
    /// Destroys every held space with its layers.
    void Clear();
    Orvanite::Space* SpaceById(const QString& id) const;

    OrvaniteLayers* Registry() const { return registry; }

    /// The time a download (the description, a space or a layer scene file)
    /// may take before it counts as failed: "--orvaniteDownloadTimeout
    /// <seconds>", 30 s without it.
    int DownloadTimeoutMs() const { return downloadTimeoutMs; }
    /// Ends the loader's work, at shutdown: downloads that end later (the
    /// HTTP client ends its requests with errors) load and register nothing.
    void Stop();
    bool IsStopped() const;

public slots:
    void SpacesQueryFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error);
    void SpaceTxmlFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error);
    void SpaceLayerTxmlFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error);

private:
    /// Connects the request's Finished to the slot and fails the download
    /// (the slot with status 0) once the time-out has passed.
    typedef void (OrvaniteSpaceLoader::*FinishedSlot)(OrvaniteHttpRequest*, int, const QString&);
    void Watch(const OrvaniteHttpRequestPtr& request, FinishedSlot slot);
    /// Leaves the request's time-out; false when it passed (or the loader
    /// stopped) already, so the answer is not used.
    bool Unwatch(OrvaniteHttpRequest* request);

    Framework* framework;
    QString LC;
    QString queryUrl;
    OrvaniteLayers* registry;
    Orvanite::SpaceList spaces;
    int downloadTimeoutMs = 30000;
    bool stopped = false;
    QHash<OrvaniteHttpRequest*, QTimer*> watched;
};
