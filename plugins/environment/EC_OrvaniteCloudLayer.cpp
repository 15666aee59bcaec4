/*
 * Keeps one SilverLining cloud layer in step with the component's attributes, or with a
 * cloud-layer asset. The layer needs the atmosphere of an EC_OrvaniteSky on the same entity, so
 * creation starts when that sky is found, when its coverage switches to layer components, when an
 * attribute calls for it or when the asset arrives. CreateClouds builds the layer either from the
 * attributes or from the file; in the second case ReadBackLayer copies the result into the
 * attributes. layerId_, layer_ and fromAsset_ describe the held layer together, and DestroyClouds
 * resets all three. Serialize and SaveToFile write the layer out with its type byte.
 */
#include "EC_OrvaniteCloudLayer.h"

#include "CloudLayerFile.h"

#include "AssetAPI.h"
#include "AssetRefListener.h"
#include "Entity.h"
#include "Framework.h"
#include "IAsset.h"
#include "LoggingFunctions.h"
#include "Scene.h"

#include "SilverLining.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace
{
    const char* const LogPrefix = "[EC_OrvaniteCloudLayer]: ";

    /// The editor hints of the cloud layer's attributes, shared by every
    /// cloud layer component of the process.
    struct CloudLayerMetadata
    {
        AttributeMetadata cloudType, precipitationType, precipitationIntensity, size, thickness, share, position;
    };

    // Filled on the first call and returned as it is afterwards. The hints are static because the
    // attributes keep pointers to them, and a later component must not overwrite a designable flag
    // already set.
    CloudLayerMetadata& Metadata()
    {
        static CloudLayerMetadata m;
        static bool filled = false;
        if (filled)
            return m;
        filled = true;
        // The index in the list is the cloud type number, so the order must stay: 0 is
        // Cirrocumulus, 3 is Cumulus Mediocris, the component's default, and 6 is Stratocumulus.
        const char* const types[] = {"Cirrocumulus",      "Cirrus Fibratus",         "Stratus",      "Cumulus Mediocris",
                                     "Cumulus Congestus", "Cumulonumbus Cappilatus", "Stratocumulus"};
        for (int i = 0; i < 7; ++i)
            m.cloudType.enums[i] = types[i];
        const char* const precipitation[] = {"No Precipitation", "Rain", "Dry Snow", "Wet Snow", "Sleet"};
        for (int i = 0; i < 5; ++i)
            m.precipitationType.enums[i] = precipitation[i];
        auto range = [](AttributeMetadata& a, const char* min, const char* max, const char* step) {
            a.minimum = min;
            a.maximum = max;
            a.step = step;
        };
        range(m.precipitationIntensity, "1.0", "30.0", "1.0");
        range(m.size, "1.0", "200000.0", "500.0");
        // The empty maximum leaves thickness without an upper bound in the hints.
        range(m.thickness, "0.0", "", "100.0");
        range(m.share, "0.0", "1.0", "0.1");
        return m;
    }
}

EC_OrvaniteCloudLayer::EC_OrvaniteCloudLayer(Scene* scene)
    : IComponent(scene),
    cloudType(this, "cloudType", "Cloud Type", 3),
    precipitationType(this, "precipitationType", "Precipitation", 0),
    precipitationIntensity(this, "precipitationIntensity", "Precipitation Intensity", 1.0f),
    infinite(this, "infinite", "Infinite", true),
    fadeTowardEdges(this, "fadeTowardEdges", "Fade Toward Edges", true),
    cloudWrapping(this, "cloudWrapping", "Cloud Wrapping", true),
    altitude(this, "altitude", "Altitude", 3000.0f),
    length(this, "length", "Base Length", 3000.0f),
    width(this, "width", "Base Width", 3000.0f),
    thickness(this, "thickness", "Thickness", 100.0f),
    density(this, "density", "Density", 0.7f),
    alpha(this, "alpha", "Alpha", 1.0f),
    position(this, "position", "Position", float2(0.f, 0.f)),
    enabled(this, "enabled", "Enabled", true),
    cloudAsset(this, "cloudAsset", "Asset Ref", AssetReference(QString(), QStringLiteral("Binary"))),
    assetListener_(new AssetRefListener)
{
    CloudLayerMetadata& m = Metadata();
    cloudType.SetMetadata(&m.cloudType);
    precipitationType.SetMetadata(&m.precipitationType);
    precipitationIntensity.SetMetadata(&m.precipitationIntensity);
    altitude.SetMetadata(&m.size);
    length.SetMetadata(&m.size);
    width.SetMetadata(&m.size);
    thickness.SetMetadata(&m.thickness);
    density.SetMetadata(&m.share);
    alpha.SetMetadata(&m.share);
    position.SetMetadata(&m.position);
    connect(assetListener_.get(), &AssetRefListener::Loaded, this, &EC_OrvaniteCloudLayer::OnCloudLayerAssetLoaded);
    connect(assetListener_.get(), &AssetRefListener::TransferFailed, this,
            &EC_OrvaniteCloudLayer::OnCloudLayerAssetFailed);
    // The component has no entity yet while it is constructed, so the search for the sky waits for
    // this signal.
    connect(this, &IComponent::ParentEntitySet, this, &EC_OrvaniteCloudLayer::OnDetectSky);
}

EC_OrvaniteCloudLayer::~EC_OrvaniteCloudLayer()
{
    // The layer goes while sky_ is still set: if the entity can no longer be reached,
    // ParentAtmosphere finds the atmosphere only through sky_.
    DestroyClouds();
    sky_.reset();
    assetListener_.reset();
}

void EC_OrvaniteCloudLayer::LogError(const QString& text) const
{
    ::LogError(LogPrefix + text);
}

void EC_OrvaniteCloudLayer::LogWarning(const QString& text) const
{
    ::LogWarning(LogPrefix + text);
}

template <typename T> void EC_OrvaniteCloudLayer::SetDesignable(Attribute<T>& attribute, bool designable)
{
    if (!SetAttributeDesignable(attribute, designable))
        LogError("Cannot set designable for attribute without metadata!");
}

// The sky

void EC_OrvaniteCloudLayer::OnDetectSky()
{
    Framework* fw = GetFramework();
    Scene* scene = ParentScene();
    // Headless there is nothing to draw, so no sky is remembered and no scene signal is connected.
    if (!fw || fw->IsHeadless() || !scene)
        return;
    if (Entity* entity = ParentEntity())
        if (boost::shared_ptr<EC_OrvaniteSky> sky = entity->Component<EC_OrvaniteSky>())
        {
            sky_ = sky;
            // OnDetectSky runs again for each sky added to the entity; the unique connections keep
            // a slot from running twice for one signal.
            connect(sky.get(), &EC_OrvaniteSky::CloudCoverageChanged, this,
                    &EC_OrvaniteCloudLayer::OnCloudCoverageChanged, Qt::UniqueConnection);
            connect(sky.get(), &EC_OrvaniteSky::AboutToDestroyClouds, this, &EC_OrvaniteCloudLayer::DestroyClouds,
                    Qt::UniqueConnection);
            CreateClouds(int(cloudType.Get()));
        }
    connect(scene, &Scene::ComponentAdded, this, &EC_OrvaniteCloudLayer::OnComponentAdded, Qt::UniqueConnection);
    connect(scene, &Scene::ComponentRemoved, this, &EC_OrvaniteCloudLayer::OnComponentRemoved, Qt::UniqueConnection);
}

// The scene signals additions for all its entities, so anything but a sky on this component's own
// entity is passed over.
void EC_OrvaniteCloudLayer::OnComponentAdded(Entity* entity, IComponent* component, AttributeChange::Type)
{
    if (entity && entity == ParentEntity() && component && component->TypeId() == EC_OrvaniteSky::TypeIdStatic())
        OnDetectSky();
}

void EC_OrvaniteCloudLayer::OnComponentRemoved(Entity* entity, IComponent* component, AttributeChange::Type)
{
    if (entity && entity == ParentEntity() && component && component->TypeId() == EC_OrvaniteSky::TypeIdStatic())
    {
        // Another sky of the entity going leaves this layer in its own sky.
        boost::shared_ptr<EC_OrvaniteSky> remembered = sky_.lock();
        if (remembered && remembered.get() != component)
            return;
        // The layer is removed before sky_ is dropped, since the departing sky may by now be
        // reachable only through sky_.
        DestroyClouds();
        sky_.reset();
    }
}

// Other coverage values need nothing here: the sky's AboutToDestroyClouds signal is connected to
// DestroyClouds.
void EC_OrvaniteCloudLayer::OnCloudCoverageChanged(EC_OrvaniteSky::CloudCoverage coverage)
{
    if (coverage == EC_OrvaniteSky::UseCloudLayerComponents)
        CreateClouds(int(cloudType.Get()));
}

// Prefers the sky now on the entity and falls back to the remembered one, so that a layer can
// still be removed after the entity or its sky component is out of reach. Null when neither
// exists. sky_ is filled in here only when it has expired.
SilverLining::Atmosphere* EC_OrvaniteCloudLayer::ParentAtmosphere()
{
    Entity* entity = ParentEntity();
    if (boost::shared_ptr<EC_OrvaniteSky> sky = entity ? entity->Component<EC_OrvaniteSky>()
                                                       : boost::shared_ptr<EC_OrvaniteSky>())
    {
        if (sky_.expired())
            sky_ = sky;
        return sky->Atmosphere();
    }
    boost::shared_ptr<EC_OrvaniteSky> remembered = sky_.lock();
    return remembered ? remembered->Atmosphere() : nullptr;
}

// Asks only the entity's present sky, unlike ParentAtmosphere: a remembered sky is enough to
// remove a layer, but not to create one.
bool EC_OrvaniteCloudLayer::IsCloudLayerComponentsEnabled() const
{
    Entity* entity = ParentEntity();
    boost::shared_ptr<EC_OrvaniteSky> sky = entity ? entity->Component<EC_OrvaniteSky>()
                                                   : boost::shared_ptr<EC_OrvaniteSky>();
    return sky && sky->IsCloudLayerComponentsEnabled();
}

// The layer

void EC_OrvaniteCloudLayer::CreateClouds(int type)
{
    // One layer per component: a held one goes first (a second sky added to
    // the entity, for one, would otherwise leave it behind in the kit).
    if (layerId_ != -1)
        DestroyClouds();
    fromAsset_ = false;
    SilverLining::Atmosphere* atmosphere = ParentAtmosphere();
    if (!atmosphere || !IsCloudLayerComponentsEnabled())
        return;
    SilverLining::AtmosphericConditions* conditions = atmosphere->GetConditions();
    // Without an asset reference the attributes describe the layer. With one, the type passed in
    // is ignored and the file decides.
    if (cloudAsset.Get().ref.trimmed().isEmpty())
    {
        SilverLining::CloudLayer* layer = SilverLining::CloudLayerFactory::Create(type);
        if (!layer)
            return;
        // The id is what RemoveCloudLayer needs later, the pointer is what the setters use; both
        // are kept or dropped together.
        layerId_ = conditions->AddCloudLayer(layer);
        layer_ = layer;
        layer->SetIsInfinite(infinite.Get());
        layer->SetFadeTowardEdges(fadeTowardEdges.Get());
        layer->SetCloudWrapping(cloudWrapping.Get());
        layer->SetBaseAltitude(altitude.Get(), true);
        layer->SetThickness(thickness.Get());
        layer->SetBaseLength(length.Get());
        layer->SetBaseWidth(width.Get());
        layer->SetDensity(density.Get());
        layer->SetAlpha(alpha.Get());
        layer->SetLayerPosition(position.Get().x, position.Get().y);
        // A fade of 0: a new layer takes its state at once, while a later change of enabled fades
        // over fadeMsecs_.
        layer->SetEnabled(enabled.Get(), 0);
        ApplyPrecipitation();
        // Seeded last, once type, size, thickness and density are set, because the clouds are
        // generated from them. AttributesChanged seeds again after a geometry change for the same
        // reason.
        layer->SeedClouds(*atmosphere);
        return;
    }

    AssetPtr asset = assetListener_->Asset();
    if (!asset)
        return; // OnCloudLayerAssetLoaded comes back once it is there.
    const QString path = QDir::toNativeSeparators(asset->DiskSource());
    if (path.isEmpty())
    {
        LogError("Cloud asset disk source doees s  noot exist after download, aborting load!");
        return;
    }
    // The type is read ahead of the kit because the factory needs it to make the layer object that
    // Restore then fills.
    int signedType = -1;
    QString error;
    if (!OrvaniteCloudLayerFile::ReadTypeOfFile(path, &signedType, &error))
    {
        LogError(error);
        return;
    }
    // Read unsigned: a negative byte is out of range too.
    const uint fileType = uint(uchar(signedType));
    if (fileType >= SilverLining::NUM_CLOUD_TYPES)
    {
        LogError("Found cloud type from cloud asset that is out of range, aborting creation!");
        return;
    }
    // Set before cloudType is written: the AttributesChanged call that write brings about stops at
    // its fromAsset_ test instead of building a layer from the attributes.
    fromAsset_ = true;
    cloudType.Set(fileType, AttributeChange::LocalOnly);
    SilverLining::CloudLayer* layer = SilverLining::CloudLayerFactory::Create(int(fileType));
    if (!layer)
        return;
    // Id and pointer are stored before Restore, so that on failure DestroyClouds can take the
    // half-made layer out of the atmosphere again.
    layerId_ = conditions->AddCloudLayer(layer);
    layer_ = layer;
    if (!layer->Restore(*atmosphere, QFile::encodeName(path).constData()))
    {
        LogError("Failed to load cloud layer from source asset data!");
        DestroyClouds();
        return;
    }
    ReadBackLayer();
}

void EC_OrvaniteCloudLayer::ReadBackLayer()
{
    if (!layer_)
        return;
    // Disconnected writes raise no change signal. Otherwise each value copied from the layer would
    // come back through AttributesChanged and be applied to the layer it came from.
    const AttributeChange::Type silent = AttributeChange::Disconnected;
    double east = 0.0, north = 0.0;
    layer_->GetLayerPosition(east, north);
    position.Set(float2(float(east), float(north)), silent);
    infinite.Set(layer_->GetIsInfinite(), silent);
    fadeTowardEdges.Set(layer_->GetFadeTowardEdges(), silent);
    cloudWrapping.Set(layer_->GetCloudWrapping(), silent);
    altitude.Set(float(layer_->GetBaseAltitude()), silent);
    thickness.Set(float(layer_->GetThickness()), silent);
    length.Set(float(layer_->GetBaseLength()), silent);
    width.Set(float(layer_->GetBaseWidth()), silent);
    density.Set(float(layer_->GetDensity()), silent);
    alpha.Set(float(layer_->GetAlpha()), silent);
    enabled.Set(layer_->GetEnabled(), silent);
    const std::map<int, SilverLining::Precipitation>& precipitation = layer_->GetPrecipitation();
    // The attributes hold one kind of precipitation, so only the first entry of the kit's map is
    // mirrored; with an empty map both attributes keep their values.
    if (!precipitation.empty())
    {
        precipitationType.Set(uint(precipitation.begin()->second.type), silent);
        precipitationIntensity.Set(float(precipitation.begin()->second.intensity), silent);
    }
    // Mirrored values are no edits of this client's.
    for (IAttribute* a : Attributes())
        if (a && a != &cloudAsset)
            a->SetValueChanged(false);
}

void EC_OrvaniteCloudLayer::ApplyPrecipitation()
{
    if (!layer_)
        return;
    // The kit holds precipitation as a map that can have several entries, so type 0, No
    // Precipitation, goes in ahead of the chosen type. The intensity is raised to at least 1.0,
    // the hint's minimum: 0.25 becomes 1.0.
    layer_->SetPrecipitation(0, 0.0, -1.0, -1.0, false);
    layer_->SetPrecipitation(int(precipitationType.Get()), std::max(double(precipitationIntensity.Get()), 1.0), -1.0,
                             -1.0, false);
}

void EC_OrvaniteCloudLayer::RecreateClouds(int type)
{
    DestroyClouds();
    CreateClouds(type);
}

// Generates the clouds of the held layer anew from its present settings; without a layer or an
// atmosphere it does nothing.
void EC_OrvaniteCloudLayer::ReseedClouds()
{
    SilverLining::Atmosphere* atmosphere = ParentAtmosphere();
    if (layer_ && atmosphere)
        layer_->SeedClouds(*atmosphere);
}

// May be called at any time, also twice in a row: with layerId_ at -1 nothing is removed. The
// fields are reset even if there is no atmosphere or the removal fails, so layer_ is not used
// afterwards.
void EC_OrvaniteCloudLayer::DestroyClouds()
{
    SilverLining::Atmosphere* atmosphere = ParentAtmosphere();
    if (atmosphere && layerId_ != -1 && !atmosphere->GetConditions()->RemoveCloudLayer(layerId_))
        LogError("Failed to remove cloud layer with id " + QString::number(layerId_));
    layerId_ = -1;
    layer_ = nullptr;
    fromAsset_ = false;
}

// Attributes

void EC_OrvaniteCloudLayer::AttributesChanged()
{
    Framework* fw = GetFramework();
    if (!fw || fw->IsHeadless())
        return;
    // This call's flags, taken now (a write below, such as the date in use,
    // runs its own AttributesChanged with its own flag).
    auto take = TakeChanged;
    const bool assetChanged = take(cloudAsset);
    const bool typeChanged = take(cloudType);
    // The single | is deliberate: || would skip the second call when the first flag is set and
    // leave that flag for a later call.
    const bool precipitationChanged = take(precipitationType) | take(precipitationIntensity);
    const bool infiniteChanged = take(infinite), fadeChanged = take(fadeTowardEdges), wrapChanged = take(cloudWrapping);
    const bool altitudeChanged = take(altitude), lengthChanged = take(length), widthChanged = take(width);
    const bool thicknessChanged = take(thickness), densityChanged = take(density), alphaChanged = take(alpha);
    const bool positionChanged = take(position), enabledChanged = take(enabled);

    if (assetChanged)
    {
        const QString ref = cloudAsset.Get().ref.trimmed();
        if (!ref.isEmpty())
        {
            // DestroyClouds clears fromAsset_, so it has to run before the flag is set for the new
            // asset.
            DestroyClouds();
            if (ref.endsWith(QString(".") + cloudLayerAssetSuffix, Qt::CaseInsensitive))
            {
                // Set before the request, so that attribute changes made while the asset is on its
                // way do not build a layer from the attributes. OnCloudLayerAssetLoaded carries on
                // from here.
                fromAsset_ = true;
                assetListener_->HandleAssetRefChange(fw->Asset(), ref, "Binary");
            }
            else
                LogError(QString("Asset reference suffix .") + cloudLayerAssetSuffix + " expected, got instead: " + ref);
            return;
        }
        if (fromAsset_)
            DestroyClouds();
    }
    // A layer from an asset is defined by its file, so edits of the other attributes are not
    // applied to it. Their flags were already taken above.
    if (fromAsset_)
        return;

    const uint t = cloudType.Get();
    if (typeChanged)
    {
        if (t > 6)
        {
            LogWarning("Cloud type out of range. Restoring into range with CIRROCUMULUS.");
            // Written without a signal and with the flag cleared, so the correction does not start
            // another round: a type of 9 becomes 0 and the code below carries on with 0.
            cloudType.Set(0, AttributeChange::Disconnected);
            cloudType.SetValueChanged(false);
        }
        SetDesignable(position, t > 1);
        SetDesignable(thickness, t != 5);
        // A layer's type is fixed when the factory makes it, so a different type needs a new
        // layer. CreateClouds applies the current attributes itself, which is why the remaining
        // changes of this call can be left out. A missing layer is also tried again here.
        if (!layer_ || uint(layer_->GetType()) != cloudType.Get())
        {
            RecreateClouds(int(cloudType.Get()));
            return;
        }
    }
    if (!layer_)
        return;
    const bool geometry =
        altitudeChanged || lengthChanged || widthChanged || thicknessChanged || densityChanged || positionChanged;
    const uint current = cloudType.Get();
    // Types 0 and 1, the two cirrus kinds, are rebuilt for any geometry change; the others are
    // adjusted in place and seeded again at the end.
    if (geometry && (current == 0 || current == 1))
    {
        RecreateClouds(int(current));
        return;
    }
    if (infiniteChanged)
        layer_->SetIsInfinite(infinite.Get());
    if (fadeChanged)
        layer_->SetFadeTowardEdges(fadeTowardEdges.Get());
    if (wrapChanged)
        layer_->SetCloudWrapping(cloudWrapping.Get());
    if (altitudeChanged)
        layer_->SetBaseAltitude(altitude.Get(), true);
    if (lengthChanged)
        layer_->SetBaseLength(length.Get());
    if (widthChanged)
        layer_->SetBaseWidth(width.Get());
    if (thicknessChanged)
        layer_->SetThickness(thickness.Get());
    if (densityChanged)
        layer_->SetDensity(density.Get());
    if (alphaChanged)
        layer_->SetAlpha(alpha.Get());
    if (positionChanged)
        layer_->SetLayerPosition(position.Get().x, position.Get().y);
    if (enabledChanged)
    {
        layer_->SetEnabled(enabled.Get(), fadeMsecs_);
        // A fade time from SetEnabledLocal serves one change only; the next one uses the default
        // again.
        fadeMsecs_ = DefaultFadeMsecs;
    }
    if (precipitationChanged)
        ApplyPrecipitation();
    // One seeding after all setters, however many geometry values changed in this call.
    if (geometry)
        ReseedClouds();
}

// Switches the layer on this client alone, with a fade time of the caller's choice. The time must
// be stored before the write, because the write leads to AttributesChanged, which uses it. An
// unchanged value returns first, so its fade time is not left over for a later change.
void EC_OrvaniteCloudLayer::SetEnabledLocal(bool enable, uint fadeMsecs)
{
    if (enable == enabled.Get())
        return;
    fadeMsecs_ = fadeMsecs;
    enabled.Set(enable, AttributeChange::LocalOnly);
}

// Asset

void EC_OrvaniteCloudLayer::OnCloudLayerAssetLoaded(AssetPtr)
{
    // The layer is built from the file now that the listener has the asset. The type passed on
    // does not matter, as CreateClouds replaces it with the one in the file.
    DestroyClouds();
    CreateClouds(int(cloudType.Get()));
}

void EC_OrvaniteCloudLayer::OnCloudLayerAssetFailed(IAssetTransfer*, QString)
{
    LogWarning("Failed to load cloud layer from asset.");
}

// Saving

QByteArray EC_OrvaniteCloudLayer::Serialize()
{
    // An empty result means failure or no layer. The kit saves to a path, so the bytes take a
    // detour through a temporary file, which is removed on the error paths as well.
    if (!layer_ || !GetFramework() || !GetFramework()->Asset())
        return QByteArray();
    const QString path =
        GetFramework()->Asset()->GenerateTemporaryNonexistingAssetFilename(QString("cloudlayer.") + cloudLayerAssetSuffix);
    if (path.isEmpty() || !layer_->Save(QFile::encodeName(path).constData()))
    {
        LogError("Cannot serialize cloud layer.");
        QFile::remove(path);
        return QByteArray();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        LogError(QString("Failed to open %1 for reading.").arg(path));
        QFile::remove(path);
        return QByteArray();
    }
    const QByteArray saved = file.readAll();
    file.close();
    file.remove();
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    // QDataStream puts a 32-bit big-endian length before the byte array, and the type follows as
    // one byte: 100 saved bytes give 105. OrvaniteCloudLayerFile::FileBytesOf relies on this
    // layout.
    stream << saved << qint8(cloudType.Get());
    return out;
}

bool EC_OrvaniteCloudLayer::SaveToFile(QString file)
{
    if (!layer_)
        return false;
    // The kit writes to the path returned by the check, not to the one passed in; an empty result
    // means refused.
    const QString allowed = EC_OrvaniteSky::AllowedCloudLayerPath(file, false);
    if (allowed.isEmpty())
    {
        LogError("Cloud layer file path refused, it is not inside the asset cache, the user data folder or the "
                 "temporary folder: " + file);
        return false;
    }
    if (!file.endsWith(QString(".") + cloudLayerAssetSuffix, Qt::CaseInsensitive))
        LogWarning(QString("Saving cloud layer to file that does not have .") + cloudLayerAssetSuffix + " suffix.");
    if (!layer_->Save(QFile::encodeName(allowed).constData()))
    {
        LogError(QString("Failed to save cloud layer to file %1").arg(file));
        return false;
    }
    QFile out(allowed);
    // Append is needed: WriteOnly alone would empty the file the kit has just written. The type
    // has to be the very last byte, where ReadTypeOfFile looks for it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const char type = char(qint8(cloudType.Get()));
    return out.write(&type, 1) == 1;
}
