/*
 * Keeps one Ogre entity in step with a mesh component. Separate listeners fetch the mesh, an
 * optional replacement skeleton and one material per submesh, and their answers may come in any
 * order. The mesh's arrival builds the entity, through MeshWithSkeleton(), and applies whatever
 * materials are there; later materials are set one by one, while a later skeleton makes the entity
 * anew. DestroyEntity() is the single way back and clears the entity, the held asset and the
 * skinned copy together, so each rebuild starts with it.
 */
#include "MeshBinding.h"
#include "OgreMaterialAsset.h"
#include "OgreAssetSupport.h"
#include "OgreMeshAsset.h"
#include "OgreSkeletonAsset.h"
#include "OgreWorld.h"
#include "Renderer.h"

#include "AssetAPI.h"
#include "AssetRefListener.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <OgreEntity.h>
#include <OgreMeshManager.h>
#include <OgreSkeleton.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>
#include <OgreSubMesh.h>

namespace OgreRenderer
{
    MeshBinding::MeshBinding(OgreWorld* world, EC_Mesh* mesh) :
        ComponentBinding(world, mesh, "EC_Mesh_adjustment"), mesh_(mesh), meshListener_(new AssetRefListener),
        skeletonListener_(new AssetRefListener)
    {
        // The listeners become children of the binding, so Qt deletes them with it.
        meshListener_->setParent(this);
        skeletonListener_->setParent(this);
        connect(meshListener_, &AssetRefListener::Loaded, this, &MeshBinding::OnMeshLoaded);
        connect(meshListener_, &AssetRefListener::TransferFailed, this, [this]() { OnMeshFailed(); });
        // The transfer's failure is the one warning; the mesh is drawn without the skeleton.
        connect(skeletonListener_, &AssetRefListener::Loaded, this, [this]() { OnSkeletonChanged(); });
        connect(skeletonListener_, &AssetRefListener::TransferFailed, this, [this]() { OnSkeletonChanged(); });
        mesh_->SetEngineSide(this);
        ApplyNodeTransformation();
        AdoptPlaceable();
        // The mesh is asked for last, so that the material listeners and the skeleton request are
        // in place by the time OnMeshLoaded() looks at them.
        RequestMaterials();
        RequestSkeleton();
        RequestMesh();
    }

    MeshBinding::~MeshBinding()
    {
        // The entity goes while the component still knows its engine side, since DestroyEntity()
        // reports the loss to it.
        DestroyEntity();
        mesh_->SetEngineSide(nullptr);
    }

    void MeshBinding::OnAttributeChanged(IAttribute* attribute)
    {
        if (attribute == &mesh_->meshRef)
            RequestMesh();
        else if (attribute == &mesh_->meshMaterial)
            RequestMaterials();
        else if (attribute == &mesh_->skeletonRef)
            RequestSkeleton();
        else if (attribute == &mesh_->nodeTransformation)
            ApplyNodeTransformation();
        else if (attribute == &mesh_->castShadows || attribute == &mesh_->drawDistance)
            ApplyDrawing();
    }

    void MeshBinding::SetPlaceable(const ComponentPtr& placeable)
    {
        SetGivenPlaceable(placeable);
    }

    // With a new reference the old entity stays in view until the answer comes, and OnMeshLoaded()
    // or OnMeshFailed() removes it. With an empty reference it goes at once.
    void MeshBinding::RequestMesh()
    {
        AssetAPI* assets = world_->Renderer()->GetFramework() ? world_->Renderer()->GetFramework()->Asset() : nullptr;
        const QString ref = mesh_->meshRef.Get().ref.trimmed();
        if (ref.isEmpty() || !assets)
        {
            meshListener_->HandleAssetRefChange(assets, QString(), "OgreMesh");
            DestroyEntity();
            return;
        }
        meshListener_->HandleAssetRefChange(assets, ref, "OgreMesh");
    }

    void MeshBinding::RequestSkeleton()
    {
        AssetAPI* assets = world_->Renderer()->GetFramework() ? world_->Renderer()->GetFramework()->Asset() : nullptr;
        const QString ref = mesh_->skeletonRef.Get().ref.trimmed();
        if (ref.isEmpty() || !assets)
        {
            skeletonListener_->HandleAssetRefChange(assets, QString(), "OgreSkeleton");
            // An empty reference has no transfer to wait for, so the return to the mesh's own
            // skeleton is started directly.
            OnSkeletonChanged();
            return;
        }
        skeletonListener_->HandleAssetRefChange(assets, ref, "OgreSkeleton");
    }

    void MeshBinding::OnSkeletonChanged()
    {
        // The entity is made again when the skeleton it would have differs from the one it has.
        auto* meshAsset = dynamic_cast<OgreMeshAsset*>(meshListener_->Asset().get());
        // Without an entity there is nothing to remake: the skeleton is picked up when the mesh
        // arrives.
        if (!entity_ || !meshAsset || !meshAsset->ogreMesh)
            return;
        auto* skeleton = dynamic_cast<OgreSkeletonAsset*>(skeletonListener_->Asset().get());
        // A skeleton that the mesh already has is not counted as a replacement, as in
        // MeshWithSkeleton(), which then makes no copy.
        const bool wanted = skeleton && skeleton->ogreSkeleton && !mesh_->skeletonRef.Get().ref.trimmed().isEmpty() &&
                            meshAsset->ogreMesh->getSkeleton() != skeleton->ogreSkeleton;
        const std::string name = wanted ? skeleton->ogreSkeleton->getName() : std::string();
        // An empty entitySkeleton_ stands for the mesh as it came. Going from none to a skeleton,
        // from one to another or back to none changes the name and rebuilds; a repeated answer for
        // the skeleton in use does not.
        if (name != entitySkeleton_)
            OnMeshLoaded(meshListener_->Asset());
    }

    // Returns the asset's own mesh, or a clone bound to the replacement skeleton. In the second
    // case it sets skinned_ and entitySkeleton_, so DestroyEntity() has to have cleared the former
    // ones.
    Ogre::MeshPtr MeshBinding::MeshWithSkeleton(OgreMeshAsset* meshAsset)
    {
        Ogre::MeshPtr mesh = meshAsset->ogreMesh;
        auto* skeletonAsset = dynamic_cast<OgreSkeletonAsset*>(skeletonListener_->Asset().get());
        if (!skeletonAsset || !skeletonAsset->ogreSkeleton || mesh_->skeletonRef.Get().ref.trimmed().isEmpty())
            return mesh;
        Ogre::SkeletonPtr skeleton = skeletonAsset->ogreSkeleton;
        if (mesh->getSkeleton() == skeleton)
            return mesh;
        // Every bone a vertex names must be in the skeleton (skinning indexes its bones by them).
        const size_t bones = skeleton->getNumBones();
        // The flag any tells a mesh that names bone 0 from one that names no bone at all; the
        // latter passes the check with whatever skeleton.
        size_t highest = 0;
        bool any = false;
        // Bones are named in two places, the vertex assignments and the maps from blend index to
        // bone index, so both are searched.
        auto note = [&](const Ogre::Mesh::VertexBoneAssignmentList& list, const Ogre::Mesh::IndexMap& map) {
            for (const auto& a : list)
            {
                highest = std::max(highest, size_t(a.second.boneIndex));
                any = true;
            }
            for (Ogre::ushort b : map)
            {
                highest = std::max(highest, size_t(b));
                any = true;
            }
        };
        // Vertices shared by the submeshes keep their bones on the mesh, the others on their
        // submesh.
        note(mesh->getBoneAssignments(), mesh->sharedBlendIndexToBoneIndexMap);
        for (unsigned short i = 0; i < mesh->getNumSubMeshes(); ++i)
            note(mesh->getSubMesh(i)->getBoneAssignments(), mesh->getSubMesh(i)->blendIndexToBoneIndexMap);
        // Indexes start at 0: with 24 bones a highest index of 23 fits and 24 is refused.
        if (any && highest >= bones)
        {
            const QString misfit = skeletonAsset->Name() + "|" + meshAsset->Name();
            // The check runs each time the entity is made, so the pair warned of last is
            // remembered to keep the log to one line for it.
            if (warnedMisfit_ != misfit)
            {
                warnedMisfit_ = misfit;
                LogWarning(QStringLiteral("EC_Mesh: the skeleton %1 does not fit the mesh %2 (a vertex names bone %3, "
                                          "the skeleton has %4); the mesh is drawn without it.")
                               .arg(skeletonAsset->Name(), meshAsset->Name())
                               .arg(highest)
                               .arg(bones));
            }
            return mesh;
        }
        // The asset's mesh may be shared by other entities, so the skeleton is put on a clone and
        // the original keeps its own.
        skinned_ = mesh->clone(world_->GenerateUniqueObjectName("EC_Mesh_skinned"));
        skinned_->_notifySkeleton(skeleton);
        entitySkeleton_ = skeleton->getName();
        return skinned_;
    }

    void MeshBinding::RequestMaterials()
    {
        // Deleting the listeners also ends their connections, whose captured indexes belong to the
        // old list.
        qDeleteAll(materialListeners_);
        materialListeners_.clear();
        AssetAPI* assets = world_->Renderer()->GetFramework() ? world_->Renderer()->GetFramework()->Asset() : nullptr;
        const AssetReferenceList& list = mesh_->meshMaterial.Get();
        for (int i = 0; i < list.Size(); ++i)
        {
            AssetRefListener* listener = new AssetRefListener;
            listener->setParent(this);
            // A listener is added for an empty reference too, because its position is the submesh
            // index: in the list "a", "", "c" the third material has to stay at 2. It is added
            // before the request, so that ApplyMaterialAt() can find it.
            materialListeners_.append(listener);
            const QString ref = list[i].ref.trimmed();
            if (ref.isEmpty() || !assets)
                continue;
            connect(listener, &AssetRefListener::Loaded, this, [this, i]() { ApplyMaterialAt(i, true); });
            listener->HandleAssetRefChange(assets, ref, "OgreMaterial");
        }
    }

    // Runs for a mesh that has arrived and also from OnSkeletonChanged(), with the same asset, to
    // build the entity again.
    void MeshBinding::OnMeshLoaded(AssetPtr asset)
    {
        auto* meshAsset = dynamic_cast<OgreMeshAsset*>(asset.get());
        if (!meshAsset || !meshAsset->ogreMesh)
        {
            OnMeshFailed();
            return;
        }
        world_->Guarded(mesh_->ParentEntity(), "its mesh", [&]() {
            // This has to come before MeshWithSkeleton(), whose new skinned copy it would
            // otherwise remove.
            DestroyEntity();
            entity_ = sceneManager_->createEntity(world_->GenerateUniqueObjectName("EC_Mesh_entity"),
                                                  MeshWithSkeleton(meshAsset));
            // Holding the asset keeps it alive for Triangles() as long as the entity is shown.
            meshAsset_ = asset;
            Node()->attachObject(entity_);
            world_->nodesDirty_ = true;  // its world bounds come with the next node update
            // The component gets the entity before the signals go out, so that a handler of the
            // mesh change already finds it.
            mesh_->SetOgreEntity(entity_, int(entity_->getNumSubEntities()));
            ApplyDrawing();
            mesh_->EmitMeshChanged();
            // Materials that arrived before the mesh had no entity to go to and are applied now;
            // the others follow through their Loaded signal.
            for (int i = 0; i < materialListeners_.size(); ++i)
                ApplyMaterialAt(i, true);
        });
    }

    void MeshBinding::OnMeshFailed()
    {
        // The transfer's failure is the one warning.
        DestroyEntity();
    }

    void MeshBinding::ApplyMaterial()
    {
        for (int i = 0; i < materialListeners_.size(); ++i)
            ApplyMaterialAt(i, true);
    }

    void MeshBinding::ApplyMaterialAt(int index, bool signal)
    {
        // The list and the submeshes may differ in number: with three references and two
        // submeshes, index 2 is ignored.
        if (!entity_ || index < 0 || index >= materialListeners_.size() ||
            index >= int(entity_->getNumSubEntities()))
            return;
        auto* material = dynamic_cast<OgreMaterialAsset*>(materialListeners_[index]->Asset().get());
        // A material not loaded yet, or of another type, leaves the submesh with the one it has.
        if (!material || !material->ogreMaterial)
            return;
        world_->Guarded(mesh_->ParentEntity(), "its material", [&]() {
            entity_->getSubEntity(size_t(index))->setMaterial(material->ogreMaterial);
            if (signal)
                mesh_->EmitMaterialChanged(uint(index), material->Name());
        });
    }

    void MeshBinding::ApplyNodeTransformation()
    {
        const Transform& t = mesh_->nodeTransformation.Get();
        const Quat q = t.Orientation();
        // One value that is not finite refuses the whole transform, and the node keeps its last
        // one; a NaN here would spread into the bounds and the children.
        if (!t.pos.IsFinite() || !q.IsFinite() || !t.scale.IsFinite())
            return;
        Node()->setPosition(t.pos.x, t.pos.y, t.pos.z);
        // Ogre's constructor takes w first.
        Node()->setOrientation(Ogre::Quaternion(q.w, q.x, q.y, q.z));
        Node()->setScale(t.scale.x, t.scale.y, t.scale.z);
    }

    void MeshBinding::ApplyDrawing()
    {
        // Without an entity the values are not lost, since OnMeshLoaded() calls this again.
        if (!entity_)
            return;
        entity_->setCastShadows(mesh_->castShadows.Get());
        const float distance = mesh_->drawDistance.Get();
        // Ogre takes 0 as no limit, so a distance of -5 or NaN draws the mesh however far away it
        // is, while 50 hides it beyond 50.
        entity_->setRenderingDistance(std::isfinite(distance) && distance > 0 ? distance : 0);
    }

    void MeshBinding::DestroyEntity()
    {
        if (entity_)
        {
            Ogre::Entity* entity = entity_;
            // The member and the component let go of the entity before it is destroyed, so that
            // neither points to a dead one.
            entity_ = nullptr;
            mesh_->SetOgreEntity(nullptr, 0);
            entity->detachFromParent();
            sceneManager_->destroyEntity(entity);
            meshAsset_.reset();
        }
        // This part runs without an entity too: when createEntity() threw after MeshWithSkeleton()
        // had made its copy, the copy is still there to be removed.
        entitySkeleton_.clear();
        if (skinned_)
        {
            // The copy leaves the mesh manager only after the entity that used it is gone; the
            // local pointer keeps it alive for the removal.
            Ogre::MeshPtr copy = skinned_;
            skinned_.reset();
            RemoveQuietly(Ogre::MeshManager::getSingletonPtr(), copy);
        }
    }

    // Null without an entity. The caller gets a plain pointer that owns nothing, so it should not
    // be kept beyond a change of the mesh.
    const MeshTriangles* MeshBinding::Triangles() const
    {
        auto* asset = dynamic_cast<OgreMeshAsset*>(meshAsset_.get());
        return asset && entity_ ? asset->Triangles().get() : nullptr;
    }

    AABB MeshBinding::WorldAABB() const
    {
        AABB box;
        // The negative infinite box is the answer for "nothing there": no entity, a node outside
        // the scene, or empty bounds.
        box.SetNegativeInfinity();
        if (!entity_ || !Node()->getParentSceneNode())
            return box;
        // The argument makes Ogre derive the box anew from the node's transform instead of
        // returning the one stored at the last update.
        const Ogre::AxisAlignedBox b = entity_->getWorldBoundingBox(true);
        if (b.isNull())
            return box;
        return AABB(float3(b.getMinimum().x, b.getMinimum().y, b.getMinimum().z),
                    float3(b.getMaximum().x, b.getMaximum().y, b.getMaximum().z));
    }

    OBB MeshBinding::WorldOBB() const
    {
        OBB box;
        box.SetNegativeInfinity();
        if (!entity_ || !Node()->getParentSceneNode())
            return box;
        // The box is taken in the entity's own space and then placed by the node, which keeps it
        // tight under rotation; WorldAABB() grows instead.
        const Ogre::AxisAlignedBox local = entity_->getBoundingBox();
        if (local.isNull())
            return box;
        const Ogre::Vector3 centre = Node()->_getFullTransform() * local.getCenter();
        // A mirroring scale makes a half size negative: (1, 2, 3) scaled by (-2, 1, 1) is (-2, 2,
        // 3), which fabs below turns into (2, 2, 3). The box is symmetric about its centre, so the
        // axes need no flip.
        const Ogre::Vector3 half = local.getHalfSize() * Node()->_getDerivedScale();
        const Ogre::Quaternion q = Node()->_getDerivedOrientation();
        // The axes come from the rotation alone and stay of unit length, as the scale is already
        // in the half sizes.
        const Ogre::Vector3 x = q * Ogre::Vector3::UNIT_X, y = q * Ogre::Vector3::UNIT_Y, z = q * Ogre::Vector3::UNIT_Z;
        return OBB(float3(centre.x, centre.y, centre.z), float3(std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)),
                   float3(x.x, x.y, x.z), float3(y.x, y.y, y.z), float3(z.x, z.y, z.z));
    }
}
