/*
 * Shows a texture of its own on one submesh of a target mesh and keeps it there as meshes and
 * attributes change. SetRunPermission is the gate: a grant starts the helper or shows a kept
 * notice again, and a withdrawal resets everything. InitRendering makes the texture and material,
 * ApplyMaterial puts that material or a placeholder on the submesh, and RemoveMaterial gives the
 * mesh its own back. The frame signal drives a half-second distance check that also scales the
 * texture. The derived class lends its attributes through BindAttributes and must call Reset(true)
 * before they go.
 */
#include "SubmeshSurface.h"

#include "AssetAPI.h"
#include "CoreStringUtils.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Renderer.h"
#include "Scene.h"
#include "SurfaceUpload.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <OgreEntity.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTextureUnitState.h>
#include <OgreResourceGroupManager.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

SubmeshSurface::SubmeshSurface(Scene* scene, const SurfaceKind& kind) : IComponent(scene), kind_(kind)
{
    // The entity is not known during construction, so everything that needs it waits for this
    // signal.
    connect(this, &IComponent::ParentEntitySet, this, &SubmeshSurface::OnParentEntitySet);
}

SubmeshSurface::~SubmeshSurface()
{
    // The derived class has reset already (its helper is its own) and its
    // attributes are gone: what is left of the engine objects goes here,
    // without them.
    if (!IsHeadless())
    {
        // RemoveMaterial reads the attributes through RenderTarget, so it must be skipped once
        // Reset(true) has set the pointers to null. ResetRendering reads none and does nothing
        // when the names are already empty.
        if (renderTargetAttr_)
            RemoveMaterial();
        ResetRendering();
    }
}

void SubmeshSurface::BindAttributes(Attribute<bool>* enabled, Attribute<EntityReference>* renderTarget,
                                    Attribute<uint>* renderSubmeshIndex, Attribute<bool>* illuminating)
{
    // The pointers are borrowed from the derived class, and null unbinds them. ApplyMaterial,
    // RenderTarget and SetRunPermission use them unchecked, so they must be bound before any of
    // these runs.
    enabledAttr_ = enabled;
    renderTargetAttr_ = renderTarget;
    submeshAttr_ = renderSubmeshIndex;
    illuminatingAttr_ = illuminating;
}

bool SubmeshSurface::IsHeadless() const
{
    // A missing framework or renderer counts as headless, so code past this check may use both
    // without testing them again.
    return !framework_ || framework_->IsHeadless() || !framework_->Renderer();
}

EntityPtr SubmeshSurface::RenderTarget()
{
    Scene* scene = ParentScene();
    if (!scene)
        return EntityPtr();
    const EntityReference& ref = renderTargetAttr_->Get();
    // A reference of blanks counts as unset and leads to the own entity. One that is set but finds
    // no entity, or an entity without a mesh, gives null and does not fall back to the own mesh.
    if (!ref.ref.isEmpty() && !ref.ref.trimmed().isEmpty() && !ref.IsEmpty())
    {
        EntityPtr target = ref.Lookup(scene);
        if (!target)
            return EntityPtr();
        if (target.get() != ParentEntity())
        {
            // Another entity's mesh coming and going is followed as the own one's.
            connect(target.get(), &Entity::ComponentAdded, this, &SubmeshSurface::OnComponentAdded, Qt::UniqueConnection);
            // The added signal is followed even before there is a mesh, so that one arriving later
            // is noticed; the removed signal matters only once there is a mesh to lose. This
            // method runs often, hence the unique connections.
            if (target->Component<EC_Mesh>())
                connect(target.get(), &Entity::ComponentRemoved, this, &SubmeshSurface::OnComponentRemoved,
                        Qt::UniqueConnection);
        }
        return target->Component<EC_Mesh>() ? target : EntityPtr();
    }
    Entity* own = ParentEntity();
    if (own && own->Component(EC_Mesh::TypeIdStatic()))
        return own->shared_from_this();
    return EntityPtr();
}

void SubmeshSurface::ApplyMaterial(bool force)
{
    if (IsHeadless() || RendersNothing())
        return;
    EntityPtr target = RenderTarget();
    if (!target)
    {
        RemoveMaterial();
        return;
    }
    // Capped before the cast: 4294967295 becomes 2147483647 instead of -1, which stands for
    // "nothing applied" in appliedSubmeshIndex_.
    const int submesh = int(std::min<uint>(submeshAttr_->Get(), uint(INT32_MAX)));
    // Callers pass force when the mesh or the material changed under the same target and index,
    // which this comparison cannot see.
    if (!force && appliedTarget_.lock() == target && appliedSubmeshIndex_ == submesh)
        return;
    boost::shared_ptr<EC_Mesh> mesh = target->Component<EC_Mesh>();
    if (!mesh)
        return;
    Ogre::Entity* ogreEntity = mesh->OgreEntity();
    if (!ogreEntity)
    {
        // The mesh component is there but has no engine entity yet. MeshChanged brings the call
        // back through OnMeshAssetLoaded.
        connect(mesh.get(), &EC_Mesh::MeshChanged, this, &SubmeshSurface::OnMeshAssetLoaded, Qt::UniqueConnection);
        return;
    }
    // The old place must get its own material back before the new one is covered: when the index
    // moves from 0 to 2, submesh 0 would otherwise keep this surface's picture. It also drops the
    // mesh's signal connections, which are made again below.
    RemoveMaterial();
    if (submesh < int(ogreEntity->getNumSubEntities()) && ogreEntity->getSubEntity(submesh))
    {
        try
        {
            Ogre::SubEntity* sub = ogreEntity->getSubEntity(submesh);
            // A notice outranks the placeholder, but only while a material exists to show it;
            // after a Reset the name is empty and the placeholder is used even though the notice
            // is kept.
            if ((!notice_.isEmpty() && !renderMaterialName_.empty()) || ShowsOwnMaterial())
                sub->setMaterialName(AssetAPI::SanitateAssetRef(renderMaterialName_));
            else
            {
                auto placeholder = framework_->Asset()->FindAsset<OgreMaterialAsset>(kind_.placeholderRef);
                if (placeholder && placeholder->IsLoaded())
                    sub->setMaterialName(placeholder->OgreMaterialName());
                else
                {
                    // The retry can be unforced: RemoveMaterial has cleared appliedTarget_, so the
                    // early return above does not stop it.
                    AssetTransferPtr transfer = framework_->Asset()->RequestAsset(kind_.placeholderRef);
                    if (transfer)
                        connect(transfer.get(), &IAssetTransfer::Succeeded, this, [this](AssetPtr) { ApplyMaterial(false); });
                    return;
                }
            }
            connect(mesh.get(), &EC_Mesh::MeshChanged, this, &SubmeshSurface::OnMeshAssetLoaded, Qt::UniqueConnection);
            connect(mesh.get(), &EC_Mesh::MaterialChanged, this, &SubmeshSurface::OnMeshMaterialChanged,
                    Qt::UniqueConnection);
            // Recorded only after the material was set, so after an exception the next unforced
            // call tries again.
            appliedTarget_ = target;
            appliedSubmeshIndex_ = submesh;
        }
        catch (const Ogre::Exception& e)
        {
            LogError(kind_.logPrefix + "Failed to set material to target mesh '" +
                     QString::fromStdString(renderMaterialName_) + "': " + QString::fromStdString(e.getDescription()));
        }
    }
    else
        LogWarning(kind_.logPrefix + "Submesh index " + QString::number(submeshAttr_->Get()) +
                   " does not exist in the target mesh. (Entity id=" + QString::number(target->Id()) +
                   " name=" + target->Name() + ")");
}

void SubmeshSurface::RemoveMaterial()
{
    EC_Mesh* m1 = nullptr;
    // When the reference has moved from one entity to another, the first mesh is found through
    // appliedTarget_ and the second through RenderTarget. Both are restored, and a mesh that is
    // both is restored once.
    if (EntityPtr applied = appliedTarget_.lock())
    {
        m1 = applied->Component<EC_Mesh>().get();
        RestoreMaterials(m1);
    }
    if (EntityPtr target = RenderTarget())
    {
        EC_Mesh* m2 = target->Component<EC_Mesh>().get();
        if (m2 != m1)
            RestoreMaterials(m2);
    }
    // Cleared last, because RestoreMaterials still reads appliedSubmeshIndex_.
    appliedTarget_.reset();
    appliedSubmeshIndex_ = -1;
}

void SubmeshSurface::RestoreMaterials(EC_Mesh* mesh)
{
    if (!mesh)
        return;
    // Disconnected before anything is restored, so that a change signal raised by the restoring
    // does not lead back into ApplyMaterial.
    disconnect(mesh, &EC_Mesh::MeshChanged, this, &SubmeshSurface::OnMeshAssetLoaded);
    disconnect(mesh, &EC_Mesh::MaterialChanged, this, &SubmeshSurface::OnMeshMaterialChanged);
    // The index in use wins over the attribute, which may have changed already: with submesh 0
    // covered and the attribute now 2, submesh 0 is restored.
    const int index = appliedSubmeshIndex_ >= 0 ? appliedSubmeshIndex_ : int(std::min<uint>(submeshAttr_->Get(), uint(INT32_MAX)));
    const AssetReferenceList& materials = mesh->meshMaterial.Get();
    // A mesh that names a material for this index applies its own list again. Without such a name
    // the submesh gets the default material, or base white in its place.
    if (index < materials.Size() && !materials[index].ref.trimmed().isEmpty())
    {
        mesh->ApplyMaterial();
        return;
    }
    Ogre::Entity* ogreEntity = mesh->OgreEntity();
    if (ogreEntity && int(ogreEntity->getNumSubEntities()) > index)
    {
        try
        {
            ogreEntity->getSubEntity(index)->setMaterialName(
                OgreRenderer::Renderer::MaterialOrBaseWhite(OgreRenderer::Renderer::DefaultMaterialName));
        }
        catch (const Ogre::Exception& e)
        {
            LogError(kind_.logPrefix + "Failed to set material to target mesh '" +
                     QString::fromStdString(renderMaterialName_) + "': " + QString::fromStdString(e.getDescription()));
        }
    }
}

void SubmeshSurface::InitRendering()
{
    if (IsHeadless() || RendersNothing())
        return;
    OgreRenderer::Renderer* renderer = framework_->Renderer();
    Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
    // Texture and material are each made only when missing, so repeated calls are harmless and a
    // surviving half is kept.
    if (renderTextureName_.empty() || !textures.resourceExists(renderTextureName_, Ogre::RGN_AUTODETECT))
    {
        // Zeros ask for the content size, scaled for the camera distance.
        const QSize size = ActualTextureSize(0, 0);
        renderTextureName_ = renderer->GenerateUniqueObjectName(kind_.texturePrefix);
        Ogre::TexturePtr texture;
        try
        {
            texture = textures.createManual(renderTextureName_, Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D,
                                            uint(std::max(1, size.width())), uint(std::max(1, size.height())), 1, 0,
                                            kind_.pixelFormat, Ogre::TU_DYNAMIC_WRITE_ONLY_DISCARDABLE);
        }
        catch (const Ogre::Exception&)
        {
            // A render system without textures (the windowless one) refuses them.
            texture.reset();
        }
        // After a refusal the name has no resource behind it, so each later call tries again under
        // a new name. The flag keeps those attempts from filling the log.
        if (!texture && !textureFailureLogged_)
        {
            textureFailureLogged_ = true;
            LogError(kind_.logPrefix + "Failed to create target texture: " + QString::fromStdString(renderTextureName_));
        }
    }
    Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
    if (!renderMaterialName_.empty() && materials.resourceExists(renderMaterialName_, Ogre::RGN_AUTODETECT))
        return;
    renderMaterialName_ = renderer->GenerateUniqueObjectName(kind_.materialPrefix);
    Ogre::MaterialPtr material;
    try
    {
        material = materials.create(renderMaterialName_, Ogre::RGN_DEFAULT);
    }
    catch (const Ogre::Exception&)
    {
        material.reset();
    }
    if (!material)
    {
        LogError(kind_.logPrefix + "Failed to create target material: " + QString::fromStdString(renderMaterialName_));
        return;
    }
    if (material->getNumTechniques() == 0)
        material->createTechnique();
    Ogre::Technique* technique = material->getTechnique(0);
    if (technique->getNumPasses() == 0)
        technique->createPass();
    Ogre::Pass* pass = technique->getPass(0);
    // Full self-illumination shows the picture at its own brightness whatever the scene's lights
    // do; at zero it depends on them.
    const float light = illuminatingAttr_->Get() ? 1.f : 0.f;
    pass->setSelfIllumination(Ogre::ColourValue(light, light, light, light));
    if (pass->getNumTextureUnitStates() == 0)
    {
        Ogre::TextureUnitState* unit = pass->createTextureUnitState();
        unit->setTextureCoordSet(0);
        try
        {
            unit->setTextureName(renderTextureName_);
        }
        catch (const Ogre::Exception&)
        {
            // No texture of that name (refused by the render system): the unit stays empty.
        }
    }
}

void SubmeshSurface::ResetRendering()
{
    if (IsHeadless())
        return;
    // A texture the render system refused has a name but no resource.
    if (!renderMaterialName_.empty())
    {
        // The material goes before the texture because its texture unit refers to the texture by
        // name. With the names cleared, the next InitRendering makes new objects.
        Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
        if (materials.resourceExists(renderMaterialName_, Ogre::RGN_DEFAULT))
            materials.remove(renderMaterialName_, Ogre::RGN_DEFAULT);
        renderMaterialName_.clear();
    }
    if (!renderTextureName_.empty())
    {
        Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
        if (textures.resourceExists(renderTextureName_, Ogre::RGN_DEFAULT))
            textures.remove(renderTextureName_, Ogre::RGN_DEFAULT);
        renderTextureName_.clear();
    }
}

void SubmeshSurface::Reset(bool final)
{
    if (!IsHeadless())
    {
        // The material must be off the mesh before ResetRendering removes it, and RemoveMaterial
        // needs the attributes, so it comes before they are unbound. Neither notice_ nor
        // runPermission_ changes here: a kept notice is shown again at the next grant, and callers
        // set the permission themselves.
        RemoveMaterial();
        ResetRendering();
    }
    StopHelper();
    if (framework_ && framework_->Ui() && framework_->Ui()->MainWindow())
        disconnect(framework_->Ui()->MainWindow(), &UiMainWindow::WindowResizeEvent, this,
                   &SubmeshSurface::OnWindowResized);
    // The last reset comes from the derived class's destructor: its
    // attributes go right after, so nothing here may read them again.
    if (final)
        BindAttributes(nullptr, nullptr, nullptr, nullptr);
}

void SubmeshSurface::FailAndReset()
{
    Reset(false);
    // One run counts as one failure, however many signals report its end, because the first report
    // takes the permission away. Giving it up also makes the next accepted grant a change, which
    // starts the helper again.
    if (!runPermission_)
        return;
    runPermission_ = false;
    ++failureStreak_;
    // The wait doubles with each failure in a row: the first skips no grant, the second 1, the
    // third 3, the fourth 7. The shift stops growing at 5, and MaxRestartWaitPasses caps the
    // result.
    grantsToWaitOut_ = std::min(1 << std::min(failureStreak_ - 1, 5), int(MaxRestartWaitPasses)) - 1;
    grantsHeld_ = 0;
}

void SubmeshSurface::SetMaterialIllumination(bool illuminating)
{
    SetIllumination(illuminating);
}

void SubmeshSurface::SetIllumination(bool illuminating)
{
    // Without a material there is nothing to change; InitRendering reads the attribute itself when
    // it makes one.
    if (renderMaterialName_.empty() || IsHeadless())
        return;
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(renderMaterialName_, Ogre::RGN_AUTODETECT);
    if (!material)
        return;
    const float light = illuminating ? 1.f : 0.f;
    for (Ogre::Technique* technique : material->getTechniques())
        for (Ogre::Pass* pass : technique->getPasses())
            pass->setSelfIllumination(Ogre::ColourValue(light, light, light, light));
}

int SubmeshSurface::DistanceToCamera(Entity* entity)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, kind_.distanceBlock);
    // Holds the entity found by RenderTarget alive while the raw pointer to it is used.
    EntityPtr target;
    if (!entity)
    {
        target = RenderTarget();
        entity = target.get();
    }
    int result = -1;
    if (!IsHeadless() && entity)
    {
        Entity* camera = framework_->Renderer()->MainCamera();
        auto cameraPlaceable = camera ? camera->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
        auto placeable = entity->Component<EC_Placeable>();
        if (cameraPlaceable && placeable)
            result = RoundInt(cameraPlaceable->WorldPosition().Distance(placeable->WorldPosition()));
    }
    // Kept for ActualTextureScale, which takes its size band from the last distance measured. It
    // is -1 when headless or when the entity or camera has no position.
    cameraDistance_ = result;
    return result;
}

float SubmeshSurface::BandFactor(int distance)
{
    // The bounds are inclusive: 20 gives full size and 21 half. An unknown distance of -1 falls in
    // this band too and gives full size.
    if (distance <= 20)
        return 1.f;
    if (distance <= 40)
        return 0.5f;
    if (distance <= 60)
        return 0.25f;
    return 0.125f;
}

float SubmeshSurface::ActualTextureScale(int, int) const
{
    if (IsHeadless() || !ParentEntity())
        return 1.f;
    return BandFactor(cameraDistance_);
}

QSize SubmeshSurface::ContentSize() const
{
    const QSize size = DefaultTextureSize();
    // A notice needs a texture to be drawn on even when the content has no size of its own.
    if (!notice_.isEmpty() && (size.width() < 1 || size.height() < 1))
        return NoticeTextureSize();
    return size;
}

QSize SubmeshSurface::ActualTextureSize(int width, int height) const
{
    // Each missing side is filled in by itself. With a content size of 1024x512, a request for
    // 0x300 becomes 1024x300, and at distance 30 the factor 0.5 makes it 512x150. Very small sides
    // can round to 0 (3 at 0.125), so callers that create textures raise them to 1.
    const QSize fallback = ContentSize();
    if (width < 1)
        width = fallback.width();
    if (height < 1)
        height = fallback.height();
    const float factor = ActualTextureScale(width, height);
    if (factor == 1.f)
        return QSize(width, height);
    return QSize(int(std::floor(width * factor + 0.5f)), int(std::floor(height * factor + 0.5f)));
}

void SubmeshSurface::ResizeTexture(int width, int height, bool repaint)
{
    if (IsHeadless() || RendersNothing() || renderTextureName_.empty())
        return;
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().getByName(renderTextureName_, Ogre::RGN_AUTODETECT);
    if (!texture)
        return;
    // The arguments are the size before scaling; the distance factor is applied here, so callers
    // must not scale first.
    const QSize target = ActualTextureSize(std::max(1, width), std::max(1, height));
    // ReachCheck calls this twice a second while in view, and a texture that already fits must not
    // be rebuilt and lose its picture.
    if (int(texture->getWidth()) == target.width() && int(texture->getHeight()) == target.height())
        return;
    try
    {
        // Ogre uses a new size only when the internal resources are created, so they are freed
        // first and made again after. The old picture is lost with them, which is why the notice
        // or the content is drawn again below.
        texture->freeInternalResources();
        texture->setWidth(uint(std::max(1, target.width())));
        texture->setHeight(uint(std::max(1, target.height())));
        texture->createInternalResources();
    }
    catch (const Ogre::Exception& e)
    {
        LogError(kind_.logPrefix + "Failed to resize target texture " + QString::fromStdString(renderTextureName_) +
                 ": " + QString::fromStdString(e.getDescription()));
        return;
    }
    if (!notice_.isEmpty())
        DrawNotice();
    else
        TextureResized(repaint);
}

void SubmeshSurface::StopWithNotice(const QString& text)
{
    StopHelper();
    // Set before the calls below, which depend on it: ContentSize may fall back to the notice's
    // size, and ApplyMaterial chooses this surface's material because of it. A headless process
    // keeps the text too.
    notice_ = text;
    if (IsHeadless())
        return;
    InitRendering();
    const QSize size = ContentSize();
    ResizeTexture(size.width(), size.height(), false);
    // ResizeTexture draws the notice only when the size changed; this call covers a texture that
    // already fitted.
    DrawNotice();
    ApplyMaterial(true);
}

bool SubmeshSurface::ClearNotice()
{
    if (notice_.isEmpty())
        return false;
    // Only the text goes. The picture stays on the texture until something else is drawn or the
    // texture is reset.
    notice_.clear();
    return true;
}

void SubmeshSurface::DrawNotice()
{
    if (notice_.isEmpty() || renderTextureName_.empty() || IsHeadless())
        return;
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().getByName(renderTextureName_, Ogre::RGN_AUTODETECT);
    if (!texture)
        return;
    const QSize size(int(texture->getWidth()), int(texture->getHeight()));
    QImage picture(size, QImage::Format_ARGB32);
    // Light text on a plain dark grey, centred and wrapped.
    picture.fill(QColor(48, 48, 48));
    // Text needs the fonts of a GUI application (every client has one).
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    {
        // The painter ends with this block, so drawing is finished before the picture's bits are
        // read for the upload.
        QPainter painter(&picture);
        QFont font = painter.font();
        // The smaller of the two limits wins, with 8 pixels as the least: a 1024x512 texture gives
        // min(56, 128) = 56, and a margin of 64 on each side.
        font.setPixelSize(std::max(8, std::min(size.width() / 18, size.height() / 4)));
        painter.setFont(font);
        painter.setPen(QColor(235, 235, 235));
        const int margin = size.width() / 16;
        painter.drawText(QRect(margin, 0, size.width() - 2 * margin, size.height()),
                         Qt::AlignCenter | Qt::TextWordWrap, notice_);
    }
    QString error;
    // A failure that comes without a message is not logged.
    if (!SurfaceUpload::UploadFrame(texture.get(), picture.constBits(), size, 1.f, kind_.pixelFormat, &error) &&
        !error.isEmpty())
        LogError(kind_.logPrefix + "Failed to show the notice: " + error);
}

void SubmeshSurface::OnParentEntitySet()
{
    if (IsHeadless())
        return;
    connect(framework_->Frame(), &FrameAPI::Updated, this, &SubmeshSurface::OnUpdate, Qt::UniqueConnection);
    Entity* parent = ParentEntity();
    if (!parent)
        return;
    connect(parent, &Entity::ComponentAdded, this, &SubmeshSurface::OnComponentAdded, Qt::UniqueConnection);
    connect(parent, &Entity::ComponentRemoved, this, &SubmeshSurface::OnComponentRemoved, Qt::UniqueConnection);
    Scene* scene = ParentScene();
    if (!scene)
        return;
    if (auto world = scene->Subsystem<OgreRenderer::OgreWorld>())
    {
        // Asked once for the starting state; from here on the two view slots keep it up to date.
        inView_ = world->IsEntityVisible(parent);
        world->StartViewTracking(parent);
        connect(world.get(), &OgreRenderer::OgreWorld::EntityEnterView, this, &SubmeshSurface::OnEntityEnterView,
                Qt::UniqueConnection);
        connect(world.get(), &OgreRenderer::OgreWorld::EntityLeaveView, this, &SubmeshSurface::OnEntityLeaveView,
                Qt::UniqueConnection);
    }
    else if (kind_.inViewWithoutWorld)
    {
        // Such a kind counts as in view from now on. For other kinds inView_ stays as it was, and
        // while it is false ReachCheck does nothing.
        LogError(kind_.logPrefix + "Rendering world is null, cannot start view tracking. Setting in view to true.");
        inView_ = true;
    }
    // The placeholder from the start, also for a surface added with its defaults.
    ApplyMaterial(false);
}

void SubmeshSurface::OnUpdate(float frametime)
{
    // Runs first, so that FrameUpdate already works with this frame's reach and texture size.
    ReachCheck(frametime);
    FrameUpdate(frametime);
}

void SubmeshSurface::ReachCheck(float frametime)
{
    // Out of view the timer stands still, and the last distance, reach and texture size are kept.
    if (!inView_)
        return;
    distanceTimer_ += frametime;
    if (distanceTimer_ < 0.5f)
        return;
    distanceTimer_ = 0.f;
    const int d = DistanceToCamera();
    // An unknown distance (-1) is out of reach.
    const bool reach = (d >= 0 && d <= kind_.reach) || AlwaysInReach();
    if (reach != inDistance_)
    {
        // Only coming into reach refreshes the content; going out of reach just changes the flag.
        inDistance_ = reach;
        if (reach)
            RefreshContent();
    }
    // Done at every check, because the camera may have crossed a size band while staying in reach:
    // from 38 to 42 the factor drops from 0.5 to 0.25.
    const QSize size = ContentSize();
    ResizeTexture(size.width(), size.height(), true);
}

bool SubmeshSurface::IsRenderTargetMesh(IComponent* component) const
{
    if (!component || component->TypeId() != EC_Mesh::TypeIdStatic())
        return false;
    // The cast is needed because RenderTarget may connect signals. Comparing with the current
    // target also filters out signals from an earlier target, whose connections are not undone.
    EntityPtr target = const_cast<SubmeshSurface*>(this)->RenderTarget();
    return target && component->ParentEntity() == target.get();
}

void SubmeshSurface::OnComponentAdded(IComponent* component, AttributeChange::Type)
{
    if (IsRenderTargetMesh(component))
        ApplyMaterial(true);
}

void SubmeshSurface::OnComponentRemoved(IComponent* component, AttributeChange::Type)
{
    // The surface's own removal is no failure and adds no waiting time. A lost target mesh counts
    // as one. It is recognised only while it is still on its entity, since RenderTarget gives null
    // for an entity without a mesh.
    if (component == this)
        Reset(false);
    else if (IsRenderTargetMesh(component))
        FailAndReset();
}

void SubmeshSurface::OnMeshAssetLoaded()
{
    ApplyMaterial(true);
}

void SubmeshSurface::OnMeshMaterialChanged(uint index, const QString&)
{
    // Something else has put a material on the covered submesh, so this surface's goes back on.
    // Changes to other submeshes are ignored.
    if (index == submeshAttr_->Get())
        ApplyMaterial(true);
}

void SubmeshSurface::OnEntityEnterView(Entity* ent)
{
    if (ent != ParentEntity() || inView_)
        return;
    inView_ = true;
    RefreshContent();
    // One second is above the half-second threshold, so reach and texture size are checked at once
    // instead of at a later frame.
    OnUpdate(1.0f);
}

void SubmeshSurface::OnEntityLeaveView(Entity* ent)
{
    // The helper is not stopped here; that is left to the run permission.
    if (ent == ParentEntity())
        inView_ = false;
}

void SubmeshSurface::OnWindowResized(int, int)
{
    WindowResized();
}

void SubmeshSurface::SetRunPermission(bool permitted)
{
    if (permitted == runPermission_)
    {
        // A grant held through MaxRestartWaitPasses passes ends a run of failures.
        if (permitted && ++grantsHeld_ >= MaxRestartWaitPasses)
            failureStreak_ = 0;
        return;
    }
    if (permitted)
    {
        // A refused grant leaves runPermission_ false, so the next grant is looked at afresh and a
        // surface switched on in the meantime can take it.
        if (!enabledAttr_->Get())
            return;
        if (grantsToWaitOut_ > 0)
        {
            // Each refused grant uses up one pass of the wait: with 3 to wait out, the fourth
            // grant is taken.
            --grantsToWaitOut_;
            return;
        }
    }
    // Set before the helper starts, because FailAndReset ignores failures without the permission;
    // one that happens during the start is then counted.
    runPermission_ = permitted;
    grantsHeld_ = 0;
    if (!permitted)
        Reset(false);
    else if (!IsHeadless())
    {
        // A surface stopped for its memory shows its notice again, and
        // starts nothing until its content changes.
        if (!notice_.isEmpty())
            StopWithNotice(notice_);
        else
            StartHelper();
        // Window resizes are followed only while running; Reset disconnects them again.
        if (framework_->Ui() && framework_->Ui()->MainWindow())
            connect(framework_->Ui()->MainWindow(), &UiMainWindow::WindowResizeEvent, this,
                    &SubmeshSurface::OnWindowResized, Qt::UniqueConnection);
    }
    // Needed after a withdrawal as well: Reset has uncovered the submesh, and this puts the
    // placeholder on it unless the surface shows its own material.
    ApplyMaterial(true);
}

bool SubmeshSurface::CommonAttributesChanged()
{
    // False tells the caller to do nothing more with the change, either because nothing is
    // rendered or because the surface is switched off.
    if (IsHeadless())
        return false;
    if (!enabledAttr_->Get())
    {
        // Switched off: everything stops, and no grant is taken until it is
        // on again (and then it starts afresh, without a notice).
        Reset(false);
        runPermission_ = false;
        notice_.clear();
        return false;
    }
    if (illuminatingAttr_->ValueChanged())
        SetMaterialIllumination(illuminatingAttr_->Get());
    return true;
}
