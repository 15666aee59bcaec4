// Space loader: space description, scene files, hand-over to the registry.
#include "OrvaniteSpaceLoader.h"
#include "OrvaniteLayers.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteHttpClient.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteHttpRequest.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

namespace
{
    const u32 cMaxLayerId = 0x3FFFFFFF;

    OrvaniteHttpClientPtr HttpClient(Framework* framework)
    {
        OrvaniteHttpPlugin* plugin = framework ? framework->GetModule<OrvaniteHttpPlugin>() : nullptr;
        return plugin ? plugin->Client() : OrvaniteHttpClientPtr();
    }

    // A property that was not set reads as an invalid QVariant and so as false: records count as
    // outstanding until their slot marks them.
    bool TxmlDownloaded(const QObject* record)
    {
        return record->property("txmlDownloaded").toBool();
    }
}

OrvaniteSpaceLoader::OrvaniteSpaceLoader(Framework* framework_, const QString& url) :
    framework(framework_),
    LC("[OrvaniteSpaceLoader]: "),
    queryUrl(url),
    registry(new OrvaniteLayers(framework_))
{
    const QStringList timeout = framework ? framework->CommandLineParameters("--orvaniteDownloadTimeout") : QStringList();
    if (!timeout.isEmpty())
    {
        bool ok = false;
        const double seconds = timeout.first().toDouble(&ok);
        // NaN fails both comparisons and ends in the warning. The upper bound keeps the product at
        // 86400000 ms, well inside int, and qMax lifts values that truncate to 0: 0.0005 s gives
        // int(0.5) = 0 and so 1 ms.
        if (ok && seconds > 0 && seconds <= 24 * 3600)
            downloadTimeoutMs = qMax(1, int(seconds * 1000));
        else
            LogWarning(LC + QString("Ignoring --orvaniteDownloadTimeout \"%1\": not a number of seconds; using %2 s")
                                .arg(timeout.first()).arg(downloadTimeoutMs / 1000));
    }
    OrvaniteHttpClientPtr client = HttpClient(framework);
    if (!client)
        return;
    OrvaniteHttpRequestPtr request = client->Get(queryUrl);
    if (request)
        Watch(request, &OrvaniteSpaceLoader::SpacesQueryFinished);
}

// Two paths lead to the slot, the request's Finished signal and the timer; whichever comes first
// takes the entry out of watched through Unwatch.
void OrvaniteSpaceLoader::Watch(const OrvaniteHttpRequestPtr& request, FinishedSlot slot)
{
    OrvaniteHttpRequest* raw = request.get();
    connect(raw, &OrvaniteHttpRequest::Finished, this, slot);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    QPointer<OrvaniteHttpRequest> guard(raw);
    connect(timer, &QTimer::timeout, this, [this, guard, slot]() {
        if (!guard)
            return;
        // The request may still end later: its answer is not waited for.
        disconnect(guard, nullptr, this, nullptr);
        (this->*slot)(guard, 0, QString("no answer from %1 within %2 s")
                                     .arg(guard->Url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
                                     .arg(downloadTimeoutMs / 1000.0));
    });
    watched.insert(raw, timer);
    timer->start(downloadTimeoutMs);
}

// The slots call this first. take() removes the entry, so a second end of the same request, or a
// call with a request that was not watched, finds no timer and gives false.
bool OrvaniteSpaceLoader::Unwatch(OrvaniteHttpRequest* request)
{
    QTimer* timer = watched.take(request);
    if (!timer)
        return false;
    timer->stop();
    // Not a plain delete: on a time-out this runs inside the timer's own timeout signal.
    timer->deleteLater();
    return !IsStopped();
}

// The requests stay connected; with watched empty, Unwatch turns their later answers away. The
// spaces are kept until Clear or the destructor.
void OrvaniteSpaceLoader::Stop()
{
    stopped = true;
    for (QTimer* timer : watched)
    {
        timer->stop();
        timer->deleteLater();
    }
    watched.clear();
}

bool OrvaniteSpaceLoader::IsStopped() const
{
    return stopped || (framework && framework->IsExiting());
}

OrvaniteSpaceLoader::~OrvaniteSpaceLoader()
{
    Clear();
    delete registry;
    registry = nullptr;
}

// Also ends a running load: CheckCompleted returns at once on an empty list, and scene files that
// arrive later no longer find their space.
void OrvaniteSpaceLoader::Clear()
{
    qDeleteAll(spaces);
    spaces.clear();
}

Orvanite::Space* OrvaniteSpaceLoader::SpaceById(const QString& id) const
{
    for (Orvanite::Space* space : spaces)
        if (space->Id() == id)
            return space;
    return nullptr;
}

void OrvaniteSpaceLoader::SpacesQueryFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error)
{
    if (!Unwatch(request))
        return;
    Clear();
    if (statusCode != 200)
    {
        LogError(LC + QString("Failed to query layers from %1: %2").arg(queryUrl, error));
        return;
    }
    const QVariant document = request ? request->ResponseJSON() : QVariant();
    if (!document.isValid() || document.isNull())
    {
        LogError(LC + "Layer query response JSON is invalid: " + queryUrl);
        return;
    }
    if (document.userType() != QMetaType::QVariantList)
    {
        LogError(LC + "Space description " + queryUrl + " is not a list of spaces");
        return;
    }
    // Fetched before the spaces are read: from there on this method owns raw pointers, which an
    // early return would leak.
    OrvaniteHttpClientPtr client = HttpClient(framework);
    if (!client)
        return;

    // Completion finds spaces by id, so a second space with a taken id
    // could never be marked: it is refused.
    const Orvanite::SpaceList all = Orvanite::JSON::DeserializeSpaces(document);
    QSet<QString> ids;
    for (Orvanite::Space* space : all)
    {
        if (ids.contains(space->Id()))
        {
            LogError(LC + QString("Skipping Space '%1' (%2): its id is already used by an earlier space")
                              .arg(space->Id(), space->Name()));
            delete space;
            continue;
        }
        ids.insert(space->Id());
        spaces << space;
    }

    // A separate pass, so the list is complete before the first scene file is requested and
    // CheckCompleted cannot finish on part of it.
    for (Orvanite::Space* space : spaces)
    {
        OrvaniteHttpRequestPtr spaceRequest = client->Get(space->PresignedUrl());
        if (spaceRequest)
        {
            // Finished hands over just the request, so the ids travel on it. The slots look the
            // records up again instead of holding pointers, because Clear may have deleted them in
            // the meantime.
            spaceRequest->setProperty("spaceId", space->Id());
            Watch(spaceRequest, &OrvaniteSpaceLoader::SpaceTxmlFinished);
        }
        LogInfo(QString("Requested Space %1 %2").arg(space->Id(), space->Name()));

        for (Orvanite::Layer* layer : space->Layers())
        {
            OrvaniteHttpRequestPtr layerRequest = client->Get(layer->PresignedUrl());
            if (layerRequest)
            {
                layerRequest->setProperty("spaceId", space->Id());
                layerRequest->setProperty("layerId", uint(layer->Id()));
                Watch(layerRequest, &OrvaniteSpaceLoader::SpaceLayerTxmlFinished);
            }
            LogInfo(QString("    Requested Layer %1 %2").arg(layer->Id()).arg(layer->Name()));
        }
    }
}

void OrvaniteSpaceLoader::SpaceTxmlFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error)
{
    if (!Unwatch(request))
        return;
    const QString spaceId = request ? request->property("spaceId").toString() : QString();
    Orvanite::Space* space = SpaceById(spaceId);
    if (!space)
    {
        LogError(LC + QString("Failed to find Space '%1' after txml download").arg(spaceId));
        return;
    }
    // Set on failure as well, time-outs included: one lost file must not hold back the rest. Its
    // scene data stays empty, and CheckCompleted counts it as failed.
    space->setProperty("txmlDownloaded", true);
    if (statusCode == 200)
    {
        LogInfo(LC + QString("Loaded Space '%1'").arg(space->Name()));
        space->SetSceneData(request->ResponseBodyBytes());
    }
    else
        LogError(LC + QString("Failed to fetch Space txml: %1").arg(error));
    CheckCompleted();
}

void OrvaniteSpaceLoader::SpaceLayerTxmlFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error)
{
    if (!Unwatch(request))
        return;
    const QString spaceId = request ? request->property("spaceId").toString() : QString();
    Orvanite::Space* space = SpaceById(spaceId);
    if (!space)
    {
        LogError(LC + QString("Failed to find Space '%1' after txml download").arg(spaceId));
        return;
    }
    // request is not null here: a null one gives an empty space id, which matches no held space
    // because DeserializeSpaces drops spaces without an id.
    const u32 layerId = request->property("layerId").toUInt();
    Orvanite::Layer* layer = space->LayerById(layerId);
    if (!layer)
    {
        LogError(LC + QString("Failed to find Layer '%1' for Space '%2' after txml download").arg(layerId).arg(spaceId));
        return;
    }
    layer->setProperty("txmlDownloaded", true);
    if (statusCode == 200)
    {
        LogInfo(LC + QString("Loaded Layer '%1' Space '%2'").arg(layer->Name(), space->Name()));
        layer->SetSceneData(request->ResponseBodyBytes());
    }
    else
        LogError(LC + QString("Failed to fetch Layer txml: %1").arg(error));
    CheckCompleted();
}

// Runs after each marked scene file and gets past the loop once the last one is in. Clear then
// empties the list, so a further call does nothing.
void OrvaniteSpaceLoader::CheckCompleted()
{
    if (spaces.isEmpty() || IsStopped())
        return;
    for (Orvanite::Space* space : spaces)
    {
        if (!TxmlDownloaded(space))
            return;
        for (Orvanite::Layer* layer : space->Layers())
            if (!TxmlDownloaded(layer))
                return;
    }

    QList<Orvanite::SceneLayer> sceneLayers;
    // One count for all spaces, because the layers' own ids start at 1 in each space and would
    // repeat. A space with two layers gets 1 and its layers 2 and 3; the next space goes on with
    // 4.
    u32 counter = 0;
    auto next = [&counter]() {
        counter = counter + 1 > cMaxLayerId ? 1 : counter + 1;
        return counter;
    };
    for (Orvanite::Space* space : spaces)
    {
        sceneLayers << space->ToSceneLayer(next());
        for (int i = 0; i < space->NumLayers(); ++i)
            sceneLayers << space->LayerByIndex(i)->ToSceneLayer(next());
    }

    registry->Add(sceneLayers);
    registry->Load();
    // The SceneLayer values were filled with the spaces' data, not with pointers to them, so the
    // spaces can go now.
    Clear();
    // framework is set here: without one HttpClient gives no client and the list of spaces stays
    // empty. Registering comes after Load, so scripts do not find "layers" before loading was
    // started.
    framework->RegisterDynamicObject("layers", registry);
    // Failed: not downloaded (or empty), not loaded, or refused by the registry.
    int loaded = 0;
    for (const Orvanite::SceneLayer& layer : registry->Layers())
        if (layer.loaded && !layer.sceneData.isEmpty())
            ++loaded;
    // With 5 layers handed over, one without data and one refused, loaded is 3 and failed is 2.
    const int failed = sceneLayers.size() - loaded;
    if (loaded == 0)
        LogError(LC + QString("No scene layer could be loaded (%1 failed); script object \"layers\" registered")
                          .arg(failed));
    else
        LogInfo(LC + QString("Scene layers ready: %1 loaded, %2 failed, script object \"layers\" registered")
                         .arg(loaded)
                         .arg(failed));
}
