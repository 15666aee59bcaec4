// Build mode's block placer: the local preview block that follows the mouse
// and shows where a new block, a clone or a removal would act, the six ghost
// blocks around the last block the mouse used (stacking into empty space),
// the placing distance with its sphere, and the block visuals: the shape and
// the material per submesh of new blocks, the wrappers of storage files and
// the settings in "halvorsoft", section "build mode".
#pragma once

#include "MathTypes.h"
#include "OrvaniteAsset.h"
#include "SceneFwd.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <boost/weak_ptr.hpp>

class EC_Mesh;
class EC_Placeable;
class Framework;
class OrvaniteAssetLibrary;
class OrvaniteStorage;
class TravikBuildEditor;

namespace OgreRenderer
{
class OgreWorld;
}

/// True for an entity with a component of type 1 (the host's avatar) or 500
/// (the world's avatar); false for null. Avatars are never blocks.
bool IsEntityAnAvatar(Entity* entity);

/// One material slot of a new block: null for an empty slot.
struct BlockMaterial
{
    OrvaniteAsset* asset = nullptr;
};

class TravikBlockPlacer : public QObject
{
    Q_OBJECT

public:
    /// Stored in the settings as numbers: keep the values.
    enum PlacerMode
    {
        CreateBlock = 0,
        CloneBlock = 1,
        EditBlock = 2,
        RemoveBlock = 3,
        NumPlacerModes = 4
    };
    enum PlacementMode
    {
        SnapPlacement = 0,
        FreePlacement = 1,
        NumPlacementModes = 2
    };

    /// The ghost blocks stand this many half extents beyond each face.
    static constexpr float cGhostOffset = 1.96125f;
    static constexpr float cRemoverScale = 1.02f;
    static constexpr float cSnapStep = 0.001f;
    static constexpr float cMaxDistanceLimit = 200.f;
    static constexpr int cSphereMs = 2000;
    static constexpr int cSphereVertices = 6480;
    /// The most overlap tests of one snap: the separation is computed from
    /// the boxes, so only rounding is left to step over.
    static constexpr int cSnapStepCap = 64;

    /// Any service may be null: what needs it then does nothing (the build
    /// editor gives the active entity of the edit mode, the library the
    /// shapes and materials, the storage its base URL).
    TravikBlockPlacer(Framework* framework, TravikBuildEditor* buildEditor, OrvaniteAssetLibrary* assetLibrary,
                      OrvaniteStorage* storage);
    ~TravikBlockPlacer() override;

    void Show();
    void Hide();
    void Remove();
    void Refresh();
    bool IsVisible() const;
    void Create();
    /// Once a frame while the blocks page is open.
    void Update();
    void DrawVisualHelp();

    void SetBlockPlacerMode(PlacerMode mode);
    void SetBlockPlacementMode(PlacementMode mode);
    void SetMaxBlockDistance(float distance);
    void SetActiveBlock(const EntityPtr& block);
    void SetWorld(const boost::weak_ptr<OgreRenderer::OgreWorld>& w) { world = w; }

    void SetMeshAsset(OrvaniteAsset* asset);
    void SetMaterialAsset(unsigned index, OrvaniteAsset* asset);
    OrvaniteAsset* GetOrCreateCachedStorageAsset(OrvaniteAsset::Type type, const QString& ref, QString name);

    void SaveSettingsToConfig();
    void LoadSettingsFromConfig();
    void SaveVisualsToConfig();
    void LoadVisualsFromConfig();
    void LoadShapeFromConfig();
    void LoadMaterialsFromConfig();

    /// The six ghost blocks (face order of OBB::GetFacePlanes) and the sphere.
    const OBB* GhostBlocks() const { return ghostBlocks; }
    Sphere MaxDistanceSphere() const { return maxDistanceSphere; }

    EntityWeakPtr activeBlock;
    EntityPtr placerEntity;
    boost::weak_ptr<EC_Placeable> placerPlaceable;
    boost::weak_ptr<EC_Mesh> placerMesh;
    boost::weak_ptr<OgreRenderer::OgreWorld> world;
    PlacerMode placerMode;
    PlacementMode placementMode;
    float maxBlockDistance;
    OrvaniteAsset* meshAsset;
    QList<BlockMaterial> materials;

public slots:
    void GenerateGhostBlocksForCurrentBlock();
    void ResetMaxBlockDistancePlane();
    void ApplyMaterial();
    void AllocateMaterialSlots();
    void GeneratePolyhderonForBlockPlacer();

signals:
    void SettingsChanged();

private slots:
    void ResetGhostBlocks();
    void GenerateGhostBlocks(OBB hitObb);
    void InitializeAssetSelection();
    void SetDefaultBlockMesh(OrvaniteAssetList assets);

private:
    /// The saved reference as a library asset or a storage wrapper; null
    /// (with the warning for its kind) when it names nothing known.
    OrvaniteAsset* ResolveSavedRef(const QString& text, OrvaniteAsset::Type type);
    /// Sets the mode as SetBlockPlacerMode does.
    void ApplyPlacerMode(PlacerMode mode);
    Entity* MainCameraEntity() const;
    bool HasLibraryAssets() const;
    ScenePtr PlacerScene() const;

    Framework* framework_;
    QPointer<TravikBuildEditor> buildEditor_;
    QPointer<OrvaniteAssetLibrary> assetLibrary_;
    QPointer<OrvaniteStorage> storage_;
    OBB ghostBlocks[6];
    Sphere maxDistanceSphere;
    QTimer maxDistanceTimer;
    QHash<QString, OrvaniteAsset*> storageAssets;
};

/// The smallest move t >= 0 of box along the unit direction after which box
/// no longer intersects fixed (OBB::Intersects with eps), in whole steps;
/// 0 when they do not intersect. The separation comes from the boxes' axes,
/// so its cost does not grow with their size.
float SnapSeparation(const OBB& fixed, const OBB& box, const float3& direction, float step, float eps);
