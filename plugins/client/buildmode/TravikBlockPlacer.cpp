// Build mode's block placer: modes, ghost blocks and the per-frame placement.
// The visuals and the settings are in TravikBlockPlacerVisuals.cpp.
#include "TravikBlockPlacer.h"

#include "TravikBuildEditor.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "OgreWorld.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteStorage.h"
#include "Profiler.h"
#include "Renderer.h"
#include "Scene.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QCursor>
#include <QMenuBar>

#include <cmath>
#include <limits>

namespace
{
const float cFaceTolerance = 1e-6f;
// Start value for the searches for the nearest box or face. The ghost search compares it with
// squared distances, where it stands for about 31623 units.
const float cNoHitDistance = 1e9f;
const float cSnapOverlap = 0.001f;
const float cDistanceTolerance = 0.1f;
const u32 cHostAvatar = 1;
const u32 cWorldAvatar = 500;

// A box that fails IsFinite(), used throughout as the mark for "no box".
OBB NegativeInfinityBox()
{
    OBB box;
    box.SetNegativeInfinity();
    return box;
}
}  // namespace

bool IsEntityAnAvatar(Entity* entity)
{
    if (!entity)
        return false;
    return entity->Component(cHostAvatar) || entity->Component(cWorldAvatar);
}

float SnapSeparation(const OBB& fixed, const OBB& box, const float3& direction, float step, float eps)
{
    // Written as !(step > 0) so that a NaN step is turned away too, before anything is divided by
    // it.
    if (!(step > 0.f) || !fixed.IsFinite() || !box.IsFinite() || !direction.IsFinite() || !fixed.Intersects(box, eps))
        return 0.f;
    // OBB::Intersects tests fifteen axes, each |f(tw)| <= R with f linear in
    // the centre difference tw. Moving the box by s along the direction adds
    // s * f(direction): each axis keeps the boxes touching on an interval of
    // s, and they part at the smallest upper end of those intervals.
    const OBB& a = fixed;
    const OBB& b = box;
    float R[3][3], AbsR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // R expresses the box's axes in the frame of the fixed one. The small addition to AbsR
            // matters for nearly parallel edges, whose cross product is almost zero: rounding
            // could otherwise make such an axis seem to separate the boxes.
            R[i][j] = a.axis[i].Dot(b.axis[j]);
            AbsR[i][j] = std::fabs(R[i][j]) + 1e-6f;
        }
    const float3 tw = b.pos - a.pos;
    const float t[3] = {tw.Dot(a.axis[0]), tw.Dot(a.axis[1]), tw.Dot(a.axis[2])};
    const float n[3] = {direction.Dot(a.axis[0]), direction.Dot(a.axis[1]), direction.Dot(a.axis[2])};
    const float3 ra3 = a.r + float3(eps, eps, eps), rb3 = b.r + float3(eps, eps, eps);
    double upper = std::numeric_limits<double>::infinity();
    // Along one axis the boxes touch while |value + s * slope| <= reach; this finds the largest
    // such s. With value 0.2, slope -1 and reach 1 the end is 1.2, where 0.2 - 1.2 = -1. An axis
    // with almost no slope never parts the boxes however far they move, so it sets no limit.
    auto axis = [&](double value, double slope, double reach) {
        if (std::fabs(slope) < 1e-12)
            return;
        const double end = (reach - value * (slope > 0 ? 1.0 : -1.0)) / std::fabs(slope);
        upper = std::min(upper, end);
    };
    // The three face axes of the fixed box; the next loop takes those of the moving box.
    for (int i = 0; i < 3; ++i)
        axis(t[i], n[i], ra3[i] + rb3[0] * AbsR[i][0] + rb3[1] * AbsR[i][1] + rb3[2] * AbsR[i][2]);
    for (int j = 0; j < 3; ++j)
        axis(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j], n[0] * R[0][j] + n[1] * R[1][j] + n[2] * R[2][j],
             ra3[0] * AbsR[0][j] + ra3[1] * AbsR[1][j] + ra3[2] * AbsR[2][j] + rb3[j]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // The remaining nine axes are cross products of one edge from each box. The indices
            // after i and j, taken round modulo 3, pick the two other axes: i = 2 gives i1 = 0 and
            // i2 = 1.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            axis(t[i2] * R[i1][j] - t[i1] * R[i2][j], n[i2] * R[i1][j] - n[i1] * R[i2][j],
                 ra3[i1] * AbsR[i2][j] + ra3[i2] * AbsR[i1][j] + rb3[j1] * AbsR[i][j2] + rb3[j2] * AbsR[i][j1]);
        }
    // Infinity is left when no axis has a slope, as with a zero direction: no movement could part
    // the boxes.
    if (!std::isfinite(upper) || upper < 0)
        return 0.f;
    // Whole steps past the end; rounding is settled by a few real tests.
    double steps = std::floor(upper / step) + 1.0;
    auto overlaps = [&](double k) {
        OBB moved = box;
        moved.pos = box.pos + direction * float(k * step);
        return fixed.Intersects(moved, eps);
    };
    // First outwards while the boxes still touch, then back while one step less is already free.
    // Both loops are capped, and the result never drops below one step.
    for (int guard = 0; guard < TravikBlockPlacer::cSnapStepCap && overlaps(steps); ++guard)
        steps += 1.0;
    for (int guard = 0; guard < TravikBlockPlacer::cSnapStepCap && steps > 1.0 && !overlaps(steps - 1.0); ++guard)
        steps -= 1.0;
    return float(steps * step);
}

// Construction

TravikBlockPlacer::TravikBlockPlacer(Framework* framework, TravikBuildEditor* buildEditor,
                                     OrvaniteAssetLibrary* assetLibrary, OrvaniteStorage* storage)
    : placerMode(CreateBlock), placementMode(SnapPlacement), maxBlockDistance(40.f), meshAsset(nullptr),
      framework_(framework ? framework : Framework::instance), buildEditor_(buildEditor),
      assetLibrary_(assetLibrary), storage_(storage)
{
    // A sphere that is not finite is not drawn, so none shows until SetMaxBlockDistance makes one.
    const float inf = std::numeric_limits<float>::infinity();
    maxDistanceSphere = Sphere(float3(inf, inf, inf), inf);
    ResetGhostBlocks();
    // The timer repeats, but each timeout only hides the sphere again; SetMaxBlockDistance
    // restarts it to give the sphere its full time.
    maxDistanceTimer.setInterval(cSphereMs);
    maxDistanceTimer.setSingleShot(false);
    connect(&maxDistanceTimer, &QTimer::timeout, this, &TravikBlockPlacer::ResetMaxBlockDistancePlane);
    if (assetLibrary_)
    {
        // Connected before the update is asked for, so that a signal sent during the call is not
        // missed.
        connect(assetLibrary_, &OrvaniteAssetLibrary::LibraryUpdated, this,
                &TravikBlockPlacer::InitializeAssetSelection);
        assetLibrary_->UpdateLibrary();
    }
}

TravikBlockPlacer::~TravikBlockPlacer()
{
    ResetGhostBlocks();
    maxDistanceTimer.stop();
    SaveSettingsToConfig();
    Remove();
}

// Helpers

Entity* TravikBlockPlacer::MainCameraEntity() const
{
    return framework_ && framework_->Renderer() ? framework_->Renderer()->MainCamera() : nullptr;
}

ScenePtr TravikBlockPlacer::PlacerScene() const
{
    auto w = world.lock();
    Scene* scene = w ? w->ParentScene() : nullptr;
    return scene ? scene->shared_from_this() : ScenePtr();
}

// Life of the placer entity

void TravikBlockPlacer::Show()
{
    Create();
    LoadSettingsFromConfig();
    Refresh();
}

// The placer entity stays and Update can show it again. The active block is dropped as well, so
// placement starts afresh afterwards.
void TravikBlockPlacer::Hide()
{
    if (auto placeable = placerPlaceable.lock())
        if (placeable->visible.Get())
            placeable->visible.Set(false, AttributeChange::Default);
    if (activeBlock.lock())
        SetActiveBlock(EntityPtr());
    ResetGhostBlocks();
}

void TravikBlockPlacer::Remove()
{
    // Hide() comes first, while the weak reference to the placeable can still be locked.
    Hide();
    if (placerEntity)
    {
        if (Scene* scene = placerEntity->ParentScene())
            scene->RemoveEntity(placerEntity->Id(), AttributeChange::Default);
        placerEntity.reset();
    }
    placerPlaceable.reset();
    placerMesh.reset();
}

bool TravikBlockPlacer::IsVisible() const
{
    auto placeable = placerPlaceable.lock();
    return placeable && placeable->visible.Get();
}

void TravikBlockPlacer::Create()
{
    ScenePtr scene = PlacerScene();
    // Repeated calls are harmless: an existing placer is kept, and without a world there is no
    // scene to create one in.
    if (!scene || placerEntity)
        return;
    placerEntity = scene->CreateLocalEntity(QStringList(), AttributeChange::Default, false, true);
    if (!placerEntity)
        return;
    placerEntity->SetName("TravikBlockPlacer");
    auto placeable = boost::dynamic_pointer_cast<EC_Placeable>(
        placerEntity->GetOrCreateComponent(EC_Placeable::TypeNameStatic(), "", AttributeChange::Default, true));
    auto mesh = boost::dynamic_pointer_cast<EC_Mesh>(
        placerEntity->GetOrCreateComponent(EC_Mesh::TypeNameStatic(), "", AttributeChange::Default, true));
    if (placeable)
        placeable->selectionLayer.Set(0, AttributeChange::Default);
    placerPlaceable = placeable;
    placerMesh = mesh;
    if (mesh)
    {
        // Qt runs slots in the order they were connected. These two are connected before Refresh
        // adds ApplyMaterial, so the material slots are allocated before materials are applied.
        connect(mesh.get(), &EC_Mesh::MeshChanged, this, &TravikBlockPlacer::GeneratePolyhderonForBlockPlacer,
                Qt::UniqueConnection);
        connect(mesh.get(), &EC_Mesh::MeshChanged, this, &TravikBlockPlacer::AllocateMaterialSlots,
                Qt::UniqueConnection);
    }
}

// Brings the placer in line with the current mode and shape, creating it when needed. The mode
// setters store their value first and then call this.
void TravikBlockPlacer::Refresh()
{
    // Edit mode has no placer block at all, so the entity goes and Update returns early.
    if (placerMode == EditBlock)
    {
        meshAsset = nullptr;
        SetActiveBlock(EntityPtr());
        Remove();
        return;
    }
    if (!placerEntity)
        Create();
    auto placeable = placerPlaceable.lock();
    auto mesh = placerMesh.lock();
    if (!placerEntity || !placeable || !mesh)
        return;
    // A new shape clears the materials of the old one and leaves the new ones to ApplyMaterial on
    // MeshChanged. If the shape is the same and loaded, that signal need not come again, so the
    // materials are applied directly.
    if (placerMode == CreateBlock && meshAsset && meshAsset->assetRef != mesh->meshRef.Get().ref)
    {
        AssetReferenceList list = mesh->meshMaterial.Get();
        list.Clear();
        if (list.type.isEmpty())
            list.type = "OgreMaterial";
        mesh->meshMaterial.Set(list, AttributeChange::Default);
        mesh->meshRef.Set(meshAsset->AssetReference(), AttributeChange::Default);
    }
    else if (mesh->HasMesh())
        ApplyMaterial();
    connect(mesh.get(), &EC_Mesh::MeshChanged, this, &TravikBlockPlacer::ApplyMaterial, Qt::UniqueConnection);
    Transform t = placeable->transform.Get();
    // Clone and remove copy the scale of the block under the mouse onto the placer; this undoes
    // it.
    t.scale = float3(1, 1, 1);
    t.pos = ComputePositionInFrontOfCamera(MainCameraEntity(), maxBlockDistance);
    placeable->transform.Set(t, AttributeChange::Default);
    SetActiveBlock(EntityPtr());
}

// Modes and distance

void TravikBlockPlacer::ApplyPlacerMode(PlacerMode mode)
{
    const PlacerMode old = placerMode;
    // The visuals of create mode are saved before the mode changes and before LoadShapeFromConfig
    // and LoadMaterialsFromConfig run.
    if (old == CreateBlock && meshAsset)
        SaveVisualsToConfig();
    placerMode = mode;
    if (mode == CreateBlock)
    {
        LoadShapeFromConfig();
        LoadMaterialsFromConfig();
    }
    Refresh();
    if (old != mode)
        emit SettingsChanged();
}

void TravikBlockPlacer::SetBlockPlacerMode(PlacerMode mode)
{
    ApplyPlacerMode(mode);
}

void TravikBlockPlacer::SetBlockPlacementMode(PlacementMode mode)
{
    const PlacementMode old = placementMode;
    placementMode = mode;
    // Runs even when the mode stays the same; only the signal depends on a real change.
    Refresh();
    if (old != mode)
        emit SettingsChanged();
}

void TravikBlockPlacer::SetMaxBlockDistance(float distance)
{
    if (!std::isfinite(distance))
        return;
    // The tolerance holds back only the signal. Going from 40 to 40.05 still stores the new
    // distance.
    const bool unchanged = std::fabs(maxBlockDistance - distance) <= cDistanceTolerance;
    if (distance > cMaxDistanceLimit)
        maxBlockDistance = cMaxDistanceLimit;
    else if (distance < 0.f)
        maxBlockDistance = 0.f;
    else
        maxBlockDistance = distance;
    // Zero means no limit in Update, so there is no sphere to show.
    if (maxBlockDistance == 0.f)
        maxDistanceSphere.SetDegenerate();
    else if (world.lock())
    {
        // Restarting gives the full display time after each change, for instance while a slider is
        // dragged.
        maxDistanceTimer.stop();
        maxDistanceTimer.start(cSphereMs);
        auto camera = MainCameraEntity();
        auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        maxDistanceSphere = Sphere(placeable ? placeable->WorldPosition() : float3::zero, maxBlockDistance);
    }
    else
        maxDistanceSphere.SetDegenerate();
    if (!unchanged)
        emit SettingsChanged();
}

void TravikBlockPlacer::ResetMaxBlockDistancePlane()
{
    maxDistanceSphere.SetDegenerate();
}

// Active block and ghost blocks

void TravikBlockPlacer::SetActiveBlock(const EntityPtr& block)
{
    // Keeps only a weak reference and derives the ghost blocks from the block's mesh. A mesh that
    // is not loaded yet has no usable box, so the work then waits for MeshChanged.
    activeBlock = block;
    auto mesh = block ? block->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
    if (mesh)
    {
        if (mesh->HasMesh())
            GenerateGhostBlocks(mesh->WorldOBB());
        else
            connect(mesh.get(), &EC_Mesh::MeshChanged, this, &TravikBlockPlacer::GenerateGhostBlocksForCurrentBlock,
                    Qt::UniqueConnection);
    }
    else
        ResetGhostBlocks();
}

void TravikBlockPlacer::GenerateGhostBlocksForCurrentBlock()
{
    // Reads the active block when the signal arrives, so a late signal from an earlier block
    // builds the ghosts of the current one.
    EntityPtr block = activeBlock.lock();
    auto mesh = block ? block->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
    if (mesh)
        GenerateGhostBlocks(mesh->WorldOBB());
}

void TravikBlockPlacer::ResetGhostBlocks()
{
    // All six boxes are set and reset together, which is why testing ghostBlocks[0] elsewhere is
    // enough.
    for (OBB& box : ghostBlocks)
        box.SetNegativeInfinity();
}

void TravikBlockPlacer::GenerateGhostBlocks(OBB hitObb)
{
    Plane faces[6];
    hitObb.GetFacePlanes(faces);
    for (int i = 0; i < 6; ++i)
    {
        OBB ghost = hitObb;
        const float3 n = faces[i].normal;
        // Finds the box axis parallel to the face normal, as r[k] is the half size in that
        // direction. With r[k] = 0.5 the ghost's centre moves by half of cGhostOffset; a shift of
        // 2 * r[k] would set it flush against the block.
        for (int k = 0; k < 3; ++k)
            if (n.Cross(hitObb.axis[k]).IsZero(cFaceTolerance))
            {
                ghost.pos = hitObb.pos + n * (cGhostOffset * hitObb.r[k]);
                break;
            }
        ghostBlocks[i] = ghost;
    }
}

// Drawing

void TravikBlockPlacer::DrawVisualHelp()
{
    auto w = world.lock();
    if (!w)
        return;
    if (activeBlock.lock() && (placerMode == CreateBlock || placerMode == CloneBlock) &&
        placementMode == SnapPlacement && ghostBlocks[0].IsFinite())
        for (const OBB& box : ghostBlocks)
            w->DebugDrawOBB(box, Color::Green, true);
    if (maxDistanceSphere.IsFinite())
    {
        Entity* camera = MainCameraEntity();
        auto placeable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        // The sphere follows the camera for as long as it is shown.
        if (placeable)
            maxDistanceSphere.pos = placeable->WorldPosition();
        w->DebugDrawSphere(maxDistanceSphere.pos, maxDistanceSphere.r, cSphereVertices, Color::White, true);
    }
}

// The per-frame placement

void TravikBlockPlacer::Update()
{
    ProfilerBlock profile(framework_ ? framework_->GetProfiler() : nullptr, "TravikBlockPlacer_Update");
    auto w = world.lock();
    auto placeable = placerPlaceable.lock();
    if (placerMode == EditBlock || !w || !placeable || !framework_)
        return;

    // 2. The mouse over the interface: the placer hides.
    InputAPI* input = framework_->Input();
    const QPoint mouse = input ? input->MousePos() : QPoint();
    const int x = mouse.x(), y = mouse.y();
    bool overInterface = input && input->ItemAtCoords(x, y);
    if (UiMainWindow* window = framework_->Ui() ? framework_->Ui()->MainWindow() : nullptr)
    {
        // A window that is not shown has no cursor over it to compare with.
        if (window->isVisible() && !window->frameGeometry().contains(QCursor::pos()))
            overInterface = true;
        if (window->menuBar() && window->menuBar()->isVisible() && window->menuBar()->geometry().contains(x, y))
            overInterface = true;
    }
    if (overInterface)
    {
        // Only a visible placer is hidden, so Hide() does not run in every frame the mouse spends
        // over the interface.
        if (IsVisible())
            Hide();
        return;
    }

    // 3-4. Limits, ray and camera.
    const float maxSq = maxBlockDistance * maxBlockDistance;
    // Removing works at any distance, and so does a limit of zero.
    const bool unlimited = placerMode == RemoveBlock || maxSq <= 0.f;
    Entity* cameraEntity = MainCameraEntity();
    auto camera = cameraEntity ? cameraEntity->Component<EC_Camera>() : boost::shared_ptr<EC_Camera>();
    auto cameraPlaceable = cameraEntity ? cameraEntity->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    if (!camera || !cameraPlaceable)
        return;
    // Negative mouse positions are raised to 0, since -1 as an unsigned number would be
    // 4294967295.
    const Ray ray = camera->ScreenPointToRay(uint(std::max(0, x)), uint(std::max(0, y)));
    const float3 camPos = cameraPlaceable->WorldPosition();
    // A strong reference keeps the active block alive through the steps below.
    EntityPtr active = activeBlock.lock();

    // 5. The nearest ghost block the ray meets.
    OBB chosen = NegativeInfinityBox();
    if (placementMode == SnapPlacement && placerMode != RemoveBlock && active && ghostBlocks[0].IsFinite())
    {
        float best = cNoHitDistance;
        for (const OBB& ghost : ghostBlocks)
        {
            if (!ray.Intersects(ghost))
                continue;
            const float d = ghost.pos.DistanceSq(camPos);
            // Both sides are squared: with a limit of 40, a ghost centre at 39 passes (1521 <
            // 1600) and one at 41 does not (1681).
            if (d < best && (unlimited || d < maxSq))
            {
                chosen = ghost;
                best = d;
            }
        }
    }
    else if (ghostBlocks[0].IsFinite())
        ResetGhostBlocks();

    // 6. The block under the mouse.
    OgreRenderer::RaycastResult* result = unlimited ? w->Raycast(x, y) : w->Raycast(x, y, maxBlockDistance);
    Entity* hit = nullptr;
    boost::shared_ptr<EC_Mesh> hitMesh;
    if (result && result->entity)
    {
        hitMesh = result->entity->Component<EC_Mesh>();
        // Avatars are never built upon, cloned or removed. The hit must also lie within the limit
        // measured from the camera.
        if (hitMesh && !IsEntityAnAvatar(result->entity) && (unlimited || result->pos.DistanceSq(camPos) < maxSq))
            hit = result->entity;
    }
    // Keeps hit and hitMesh in step, so that later tests of hitMesh alone are enough.
    if (!hit)
        hitMesh.reset();

    // 7. A ghost block wins when its centre is nearer than the hit.
    bool useHit = true;
    // A ghost that contains the start of the ray does not compete, because the viewer is standing
    // inside it.
    if (placerMode != RemoveBlock && chosen.IsFinite() && !chosen.Contains(ray.pos))
    {
        if (!hit)
            useHit = false;
        else
            useHit = result->pos.DistanceSq(camPos) < chosen.pos.DistanceSq(camPos);
    }

    // 8. The block under the mouse becomes the active block.
    if (hit && useHit && hit != active.get())
    {
        // This rebuilds the ghost blocks, so the chosen one may belong to the previous block. That
        // does no harm: with a hit in use, step 11 does not read it.
        SetActiveBlock(hit->shared_from_this());
        active = activeBlock.lock();
    }

    // 9. Clone and remove show the block under the mouse.
    auto mesh = placerMesh.lock();
    if (placerMode == CloneBlock || placerMode == RemoveBlock)
    {
        if (mesh && hitMesh && useHit)
        {
            // Copied only when the reference differs, so the mesh and its materials are not set
            // again in every frame.
            if (hitMesh->meshRef.Get().ref != mesh->meshRef.Get().ref)
            {
                AssetReference ref = hitMesh->meshRef.Get();
                if (!mesh->meshRef.Get().type.isEmpty())
                    ref.type = mesh->meshRef.Get().type;
                mesh->meshRef.Set(ref, AttributeChange::LocalOnly);
                const QString material =
                    placerMode == RemoveBlock ? "Ogre Media:BlockRemover.material" : "Ogre Media:BlockPlacer.material";
                AssetReferenceList list("OgreMaterial");
                // One entry per material of the block, so each part of the copied mesh gets the
                // placer's look.
                for (uint i = 0; i < hitMesh->NumMaterials(); ++i)
                    list.Append(AssetReference(material, "OgreMaterial"));
                mesh->meshMaterial.Set(list, AttributeChange::LocalOnly);
            }
            mesh->nodeTransformation.Set(hitMesh->nodeTransformation.Get(), AttributeChange::LocalOnly);
            auto hitPlaceable = hit->Component<EC_Placeable>();
            if (hitPlaceable)
            {
                // World values are used so that a block with a parent is matched where it is seen.
                placeable->SetWorldTransform(float3x4::FromTRS(
                    hitPlaceable->WorldPosition(), hitPlaceable->WorldOrientation(), hitPlaceable->WorldScale()));
                if (placerMode == RemoveBlock)
                {
                    // Must follow SetWorldTransform, which would overwrite the scale set here.
                    Transform t = placeable->transform.Get();
                    t.scale = hitPlaceable->WorldScale() * cRemoverScale;
                    placeable->transform.Set(t, AttributeChange::Default);
                }
            }
        }
        else if (placerMode == RemoveBlock)
        {
            // With nothing under the mouse there is nothing to remove. Clearing the local
            // reference too makes step 10 skip the orientation.
            if (placeable->visible.Get())
                placeable->visible.Set(false, AttributeChange::LocalOnly);
            if (activeBlock.lock())
                SetActiveBlock(EntityPtr());
            active.reset();
        }
    }

    // 10. Snapped blocks take the active block's orientation.
    if (placementMode == SnapPlacement && active)
        if (auto activePlaceable = active->Component<EC_Placeable>())
            placeable->SetOrientation(activePlaceable->WorldOrientation());

    // 11. Where the placer block goes.
    if (!hit || !useHit)
    {
        // Without a ghost the block floats on the mouse ray at the greatest distance, 40 units out
        // for a limit of 40.
        placeable->SetPosition(chosen.IsFinite() ? chosen.pos : camPos + ray.dir * maxBlockDistance);
        if ((placerMode == RemoveBlock || (placerMode == CloneBlock && !chosen.IsFinite())) && placeable->visible.Get())
            placeable->visible.Set(false, AttributeChange::Default);
        // Away from every block the placer turns upright again and forgets the one it was snapped
        // to.
        if (!chosen.IsFinite() && activeBlock.lock())
        {
            placeable->SetOrientation(Quat::identity);
            SetActiveBlock(EntityPtr());
        }
    }
    else if (hitMesh && mesh && hitMesh->HasMesh() && mesh->HasMesh() &&
             (placerMode == CreateBlock || placerMode == CloneBlock))
    {
        if (placementMode == SnapPlacement)
        {
            const OBB hitBox = hitMesh->WorldOBB();
            // Measured after step 10 has turned the placer, so this box already has the active
            // block's orientation.
            OBB box = mesh->WorldOBB();
            // Starting from the centre of the hit block makes the final place depend only on the
            // face, not on the exact point hit.
            box.pos = hitBox.pos;
            Plane faces[6];
            hitBox.GetFacePlanes(faces);
            int face = 0;
            // The face whose plane lies nearest to the hit point is taken as the one pointed at;
            // on a tie the lower index stays.
            float nearest = std::min(faces[0].Distance(result->pos), cNoHitDistance);
            for (int i = 1; i < 6; ++i)
            {
                const float d = faces[i].Distance(result->pos);
                if (d < nearest)
                {
                    nearest = d;
                    face = i;
                }
            }
            const float3 n = faces[face].normal;
            // Pushes the box out along the face normal until the two just part, which also works
            // for blocks of different sizes.
            box.pos = box.pos + n * SnapSeparation(hitBox, box, n, cSnapStep, cSnapOverlap);
            placeable->SetPosition(box.pos);
        }
        else
            placeable->SetPosition(result->pos);
    }

    // 12. Shown again once there is something to show.
    if (!placeable->visible.Get() && (hit || placerMode == CreateBlock))
        placeable->visible.Set(true, AttributeChange::Default);
}
