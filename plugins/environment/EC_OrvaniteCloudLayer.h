// EC_OrvaniteCloudLayer (508): one cloud layer in the sky of the
// EC_OrvaniteSky on the same entity, from its attributes or from a saved
// cloud-layer asset, while that sky's coverage is "Use Cloud Layer
// Components". The layer can be saved as a cloud-layer file.
#pragma once

#include "AssetFwd.h"
#include "AssetReference.h"
#include "IComponent.h"
#include "float2.h"

#include "EC_OrvaniteSky.h"

#include <QByteArray>
#include <QString>

#include <boost/weak_ptr.hpp>

class AssetRefListener;
class IAssetTransfer;
namespace SilverLining
{
    class Atmosphere;
    class CloudLayer;
}

class EC_OrvaniteCloudLayer : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_OrvaniteCloudLayer, 508)
public:
    explicit EC_OrvaniteCloudLayer(Scene* scene);
    ~EC_OrvaniteCloudLayer() override;

    /// The fade of an enable switch unless SetEnabledLocal gives another.
    static const uint DefaultFadeMsecs = 350;

    Attribute<uint> cloudType;
    Attribute<uint> precipitationType;
    Attribute<float> precipitationIntensity;
    Attribute<bool> infinite;
    Attribute<bool> fadeTowardEdges;
    Attribute<bool> cloudWrapping;
    Attribute<float> altitude;
    Attribute<float> length;
    Attribute<float> width;
    Attribute<float> thickness;
    Attribute<float> density;
    Attribute<float> alpha;
    Attribute<float2> position;
    Attribute<bool> enabled;
    Attribute<AssetReference> cloudAsset;

    void AttributesChanged() override;

    /// The sky's atmosphere on the parent entity (or the sky remembered while it lives); null otherwise.
    SilverLining::Atmosphere* ParentAtmosphere();
    /// The sky on the parent entity makes its clouds from cloud layer components.
    bool IsCloudLayerComponentsEnabled() const;

    /// The kit's layer (null when none) and its id (-1 when none).
    SilverLining::CloudLayer* Layer() const { return layer_; }
    int LayerId() const { return layerId_; }
    /// The fade of the next enable switch, in milliseconds.
    uint FadeMsecs() const { return fadeMsecs_; }
    /// The layer follows the cloud asset.
    bool IsFromAsset() const { return fromAsset_; }

public slots:
    /// Sets enabled on this client only, fading over fadeMsecs.
    void SetEnabledLocal(bool enabled, uint fadeMsecs = DefaultFadeMsecs);
    /// The layer as bytes (EC_OrvaniteSky::CreateCloudLayer(QByteArray) takes
    /// them back); empty without layer or on failure.
    QByteArray Serialize();
    /// Writes the cloud-layer file. Scripts reach this slot: only paths
    /// inside the asset cache, the user data folder or the temporary folder
    /// are written.
    bool SaveToFile(QString file);

private slots:
    void CreateClouds(int type);
    void RecreateClouds(int type);
    void ReseedClouds();
    void DestroyClouds();
    void OnDetectSky();
    void OnCloudCoverageChanged(EC_OrvaniteSky::CloudCoverage coverage);
    void OnComponentAdded(Entity* entity, IComponent* component, AttributeChange::Type change);
    void OnComponentRemoved(Entity* entity, IComponent* component, AttributeChange::Type change);
    void OnCloudLayerAssetLoaded(AssetPtr asset);
    void OnCloudLayerAssetFailed(IAssetTransfer* transfer, QString reason);

private:
    void ApplyPrecipitation();
    /// The values of the layer into the attributes, silently.
    void ReadBackLayer();
    template <typename T> void SetDesignable(Attribute<T>& attribute, bool designable);
    void LogError(const QString& text) const;
    void LogWarning(const QString& text) const;

    bool fromAsset_ = false;
    boost::shared_ptr<AssetRefListener> assetListener_;
    int layerId_ = -1;
    uint fadeMsecs_ = DefaultFadeMsecs;
    SilverLining::CloudLayer* layer_ = nullptr;
    boost::weak_ptr<EC_OrvaniteSky> sky_;
};
