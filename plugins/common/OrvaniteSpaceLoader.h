// Downloads a space description and the scene files of its spaces and
// layers through the shared HTTP client, then hands them to the layer
// registry, loads them and registers the registry as "layers".
#pragma once

#include "OrvaniteCommonApi.h"
#include "OrvaniteSpaces.h"

#include <QObject>
#include <QString>

class Framework;
class OrvaniteLayers;
class OrvaniteHttpRequest;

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

public slots:
    void SpacesQueryFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error);
    void SpaceTxmlFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error);
    void SpaceLayerTxmlFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error);

private:
    Framework* framework;
    QString LC;
    QString queryUrl;
    OrvaniteLayers* registry;
    Orvanite::SpaceList spaces;
};
