// Build mode's block placer: the shape and materials of new blocks, the
// look of the placer block, the wrappers of storage files and the settings.
#include "TravikBlockPlacer.h"

#include "TravikBuildEditor.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "EC_Mesh.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteStorage.h"

#include <cmath>

namespace
{
const QString cBlockPlacerMaterialRef = "Ogre Media:BlockPlacer.material";
const QString cBlockRemoverMaterialRef = "Ogre Media:BlockRemover.material";
const QString cMaterialType = "OgreMaterial";
const QString cSettingsFile = "halvorsoft";
const QString cSettingsSection = "build mode";
// The three numeric settings carry a default that ReadNumber stores when the key is missing; the
// two 0 defaults stand for CreateBlock and SnapPlacement. The mesh and material settings have no
// default, so their loaders must cope with an absent value.
const ConfigData cBlockMaxDistSetting(cSettingsFile, cSettingsSection, "max block distance", QVariant(), 40.0f);
const ConfigData cBlockPlacerSetting(cSettingsFile, cSettingsSection, "placer mode", QVariant(), 0);
const ConfigData cBlockPlacementSetting(cSettingsFile, cSettingsSection, "placement mode", QVariant(), 0);
const ConfigData cBlockMeshSetting(cSettingsFile, cSettingsSection, "mesh");
const ConfigData cBlockMaterialSetting(cSettingsFile, cSettingsSection, "material");
// Holds the place of a slot without an asset in the saved material list, so that the slots after
// it keep their index. ResolveSavedRef compares against the same word, so changing it would turn
// the empty slots of existing settings into failed lookups with warnings.
const QString cEmptySlot = "empty";

/// The stored value of the setting, its default stored when the key is
/// missing; false with a warning when the stored text is no number in
/// [low, high] (the setting is then left as it is).
bool ReadNumber(ConfigAPI* config, const ConfigData& setting, double low, double high, double& out)
{
    if (!config->HasKey(setting))
    {
        out = config->DeclareSetting(setting).toDouble();
        return true;
    }
    const QVariant stored = config->Read(setting.file, setting.section, setting.key);
    bool ok = false;
    const double value = stored.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < low || value > high)
    {
        LogWarning(QString("[TravikBuildEditor]: Ignoring the stored \"%1\" value \"%2\".")
                       .arg(setting.key, stored.toString()));
        return false;
    }
    out = value;
    return true;
}
}  // namespace

// The loaders ask this first: saved references are looked up in the library, so resolving them
// before it has assets would only produce warnings.
bool TravikBlockPlacer::HasLibraryAssets() const
{
    return assetLibrary_ && assetLibrary_->HasAssets();
}

// The placer block's look

void TravikBlockPlacer::ApplyMaterial()
{
    auto mesh = placerMesh.lock();
    if (!mesh || !mesh->HasMesh() || mesh->NumMaterials() == 0)
        return;
    const QString material = placerMode == RemoveBlock ? cBlockRemoverMaterialRef : cBlockPlacerMaterialRef;
    // Works on a copy of the attribute's value. The copy is refilled with one reference per
    // material of the mesh and written back only when it differs, so repeated calls in the same
    // mode cause no attribute change.
    AssetReferenceList list = mesh->meshMaterial.Get();
    if (list.type.isEmpty())
        list.type = cMaterialType;
    list.Clear();
    for (uint i = 0; i < mesh->NumMaterials(); ++i)
        list.Append(AssetReference(material, cMaterialType));
    if (list != mesh->meshMaterial.Get())
        mesh->meshMaterial.Set(list, AttributeChange::Default);
}

void TravikBlockPlacer::AllocateMaterialSlots()
{
    auto mesh = placerMesh.lock();
    if (!mesh)
        return;
    // Only ever grows the list: with 2 slots and a mesh of 5 materials, three empty slots are
    // appended, while surplus slots from a richer mesh stay as they are.
    while (uint(materials.size()) < mesh->NumMaterials())
        materials.append(BlockMaterial());
}

void TravikBlockPlacer::GeneratePolyhderonForBlockPlacer()
{
}

// Shape and materials

void TravikBlockPlacer::SetMeshAsset(OrvaniteAsset* asset)
{
    if (!asset)
        return;
    if (placerMode == EditBlock && buildEditor_)
        if (EntityPtr active = buildEditor_->ActiveEntity())
            if (auto mesh = active->Component<EC_Mesh>())
            {
                AssetReference ref = asset->AssetReference();
                // Keeps the type the entity's mesh reference already has; only the reference
                // itself is replaced.
                if (!mesh->meshRef.Get().type.isEmpty())
                    ref.type = mesh->meshRef.Get().type;
                mesh->meshRef.Set(ref, AttributeChange::Default);
            }
    OrvaniteAsset* previous = meshAsset;
    meshAsset = asset;
    // In edit mode the slots chosen for the former shape are dropped. In the other modes they are
    // kept and the preview is refreshed instead. Callers that set both must therefore set the
    // shape before the materials.
    if (placerMode == EditBlock)
        materials.clear();
    else
        Refresh();
    if (previous != asset)
        emit SettingsChanged();
}

void TravikBlockPlacer::SetMaterialAsset(unsigned index, OrvaniteAsset* asset)
{
    if (!asset)
        return;
    // Pads with empty slots up to the index: index 3 on an empty list gives four slots, the first
    // three without an asset.
    while (uint(materials.size()) <= index)
        materials.append(BlockMaterial());
    OrvaniteAsset* previous = materials[int(index)].asset;
    if (placerMode == EditBlock && buildEditor_)
        if (EntityPtr active = buildEditor_->ActiveEntity())
            if (auto mesh = active->Component<EC_Mesh>())
                if (mesh->NumSubMeshes() >= index)
                {
                    AssetReferenceList list = mesh->meshMaterial.Get();
                    // The entity may list fewer references than the index needs, so empty ones are
                    // added before the write below.
                    while (uint(list.Size()) <= index)
                        list.refs.append(AssetReference());
                    list.refs[int(index)] = asset->AssetReference();
                    if (list.type.isEmpty())
                        list.type = cMaterialType;
                    mesh->meshMaterial.Set(list, AttributeChange::Default);
                }
    materials[int(index)].asset = asset;
    if (placerMode != EditBlock)
        Refresh();
    if (previous != asset)
        emit SettingsChanged();
}

// The cache is keyed by ref alone: a later call with the same ref returns the first wrapper,
// whatever type or name it passes. The wrappers are children of the placer and are deleted with
// it, so callers must not delete them.
OrvaniteAsset* TravikBlockPlacer::GetOrCreateCachedStorageAsset(OrvaniteAsset::Type type, const QString& ref,
                                                                QString name)
{
    if (OrvaniteAsset* known = storageAssets.value(ref))
        return known;
    if (name.isEmpty())
    {
        const QStringList parts = ref.split('/', Qt::SkipEmptyParts);
        name = parts.isEmpty() ? ref : parts.last();
    }
    // Cuts at the first dot and makes a readable title: "shapes/stone-wall_big.mesh" gives "Stone
    // wall big". A name that starts with a dot leaves nothing, hence the check before the first
    // letter is raised.
    QString display = name.section('.', 0, 0);
    display.replace('-', ' ').replace('_', ' ');
    if (!display.isEmpty())
        display[0] = display[0].toUpper();
    auto* asset = new OrvaniteAsset(display, ref, type, this);
    storageAssets.insert(ref, asset);
    return asset;
}

OrvaniteAsset* TravikBlockPlacer::ResolveSavedRef(const QString& text, OrvaniteAsset::Type type)
{
    // Nothing saved and a deliberately empty slot are normal, so both return null without the
    // warning below.
    if (text.trimmed().isEmpty() || text == cEmptySlot)
        return nullptr;
    if (assetLibrary_)
        if (OrvaniteAsset* found = assetLibrary_->FindAsset(text))
            return found;
    const QString base = storage_ ? storage_->BaseUrl() : QString();
    // The base must not be empty, because every text starts with an empty string and any external
    // URL would then count as a storage file. A reference that matches only in its
    // S3RegionVariationURL form is accepted too, but the wrapper keeps the text as saved.
    if (AssetAPI::ParseAssetRef(text) == AssetAPI::AssetRefExternalUrl && !base.isEmpty() &&
        (text.startsWith(base, Qt::CaseInsensitive) ||
         OrvaniteAsset::S3RegionVariationURL(text).startsWith(base, Qt::CaseInsensitive)))
        return GetOrCreateCachedStorageAsset(type, text, "");
    LogWarning(QString("[TravikBuildEditor]: Failed to resolve asset for previously used %1: ")
                   .arg(type == OrvaniteAsset::OgreMesh ? "mesh" : "material") +
               text);
    return nullptr;
}

// Settings

void TravikBlockPlacer::LoadShapeFromConfig()
{
    if (!HasLibraryAssets() || !framework_ || !framework_->Config())
        return;
    const QString text = framework_->Config()->Read(cBlockMeshSetting).toString();
    if (OrvaniteAsset* asset = ResolveSavedRef(text, OrvaniteAsset::OgreMesh))
        SetMeshAsset(asset);
}

void TravikBlockPlacer::LoadMaterialsFromConfig()
{
    if (!HasLibraryAssets() || !framework_ || !framework_->Config())
        return;
    const QVariant value = framework_->Config()->Read(cBlockMaterialSetting);
    if (!value.isValid())
        return;
    const QStringList refs = value.toStringList();
    // The position in the list is the slot index. An entry that resolves to null is skipped, not
    // cleared: for "empty" followed by a known reference, only slot 1 is assigned and slot 0 keeps
    // what it had.
    for (int i = 0; i < refs.size(); ++i)
        if (OrvaniteAsset* asset = ResolveSavedRef(refs[i], OrvaniteAsset::OgreMaterial))
            SetMaterialAsset(uint(i), asset);
}

void TravikBlockPlacer::LoadVisualsFromConfig()
{
    // The shape must come first: in edit mode SetMeshAsset clears the material slots and would
    // discard materials loaded before it.
    LoadShapeFromConfig();
    LoadMaterialsFromConfig();
}

void TravikBlockPlacer::SaveVisualsToConfig()
{
    if (!framework_ || !framework_->Config())
        return;
    ConfigAPI* config = framework_->Config();
    // Without a shape an empty text is stored, which ResolveSavedRef later reads as nothing saved.
    config->Write(cBlockMeshSetting, cBlockMeshSetting.key, meshAsset ? meshAsset->assetRef : QString(""));
    QStringList refs;
    for (const BlockMaterial& slot : materials)
        refs << (slot.asset ? slot.asset->assetRef : cEmptySlot);
    config->Write(cBlockMaterialSetting, cBlockMaterialSetting.key, refs);
}

void TravikBlockPlacer::SaveSettingsToConfig()
{
    if (!framework_ || !framework_->Config())
        return;
    ConfigAPI* config = framework_->Config();
    config->Write(cBlockPlacementSetting, cBlockPlacementSetting.key, int(placementMode));
    config->Write(cBlockMaxDistSetting, cBlockMaxDistSetting.key, double(maxBlockDistance));
    config->Write(cBlockPlacerSetting, cBlockPlacerSetting.key, int(placerMode));
    // Shapes and materials picked in the other modes do not overwrite the saved look of new
    // blocks.
    if (placerMode == CreateBlock)
        SaveVisualsToConfig();
}

void TravikBlockPlacer::LoadSettingsFromConfig()
{
    if (!framework_ || !framework_->Config())
        return;
    ConfigAPI* config = framework_->Config();
    double value = 0;
    if (ReadNumber(config, cBlockMaxDistSetting, -1e9, 1e9, value))
        SetMaxBlockDistance(float(value));
    // A stored 1.5 lies within the range but names no mode, and the cast would turn it into 1; the
    // floor test skips it and the current mode stays. The value is read only after ReadNumber
    // succeeds, since a failed read leaves the previous setting's number in it.
    if (ReadNumber(config, cBlockPlacerSetting, 0, NumPlacerModes - 1, value) && value == std::floor(value))
        ApplyPlacerMode(PlacerMode(int(value)));
    if (ReadNumber(config, cBlockPlacementSetting, 0, NumPlacementModes - 1, value) && value == std::floor(value))
        SetBlockPlacementMode(PlacementMode(int(value)));
    LoadShapeFromConfig();
    LoadMaterialsFromConfig();
}

// The first shape

void TravikBlockPlacer::InitializeAssetSelection()
{
    // In edit mode SetMeshAsset also writes to the active entity, so choosing a first shape here
    // would change an existing block.
    if (placerMode == EditBlock)
        return;
    // The shape already set wins, then the saved one, then the library's default; the error is
    // logged only when all three fail.
    if (!meshAsset)
        LoadShapeFromConfig();
    if (!meshAsset && assetLibrary_)
        SetDefaultBlockMesh(assetLibrary_->Assets(OrvaniteAsset::OgreMesh));
    if (!meshAsset)
    {
        LogError("TravikBuildWidget::InitializeAssetSelection: could not find mesh asset for block building.");
        return;
    }
    LoadMaterialsFromConfig();
}

void TravikBlockPlacer::SetDefaultBlockMesh(OrvaniteAssetList assets)
{
    // The first match in the library's order is taken. Without a match meshAsset stays null, which
    // InitializeAssetSelection then reports.
    for (OrvaniteAsset* asset : assets)
        if (asset && asset->ContainsTag("building block") && asset->name.contains("cube", Qt::CaseInsensitive))
        {
            SetMeshAsset(asset);
            return;
        }
}
