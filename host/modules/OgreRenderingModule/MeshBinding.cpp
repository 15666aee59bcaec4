#include "MeshBinding.h"
#include "OgreMaterialAsset.h"
#include "OgreMeshAsset.h"
#include "OgreWorld.h"
#include "Renderer.h"

#include "AssetAPI.h"
#include "AssetRefListener.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <OgreEntity.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>

namespace OgreRenderer
{
    MeshBinding::MeshBinding(OgreWorld* world, EC_Mesh* mesh) :
        ComponentBinding(world, mesh, "EC_Mesh_adjustment"), mesh_(mesh), meshListener_(new AssetRefListener)
    {
        meshListener_->setParent(this);
        connect(meshListener_, &AssetRefListener::Loaded, this, &MeshBinding::OnMeshLoaded);
        connect(meshListener_, &AssetRefListener::TransferFailed, this, [this]() { OnMeshFailed(); });
        mesh_->SetEngineSide(this);
        ApplyNodeTransformation();
        AdoptPlaceable();
        RequestMaterials();
        RequestMesh();
    }

    MeshBinding::~MeshBinding()
    {
        DestroyEntity();
        mesh_->SetEngineSide(nullptr);
    }

    void MeshBinding::OnAttributeChanged(IAttribute* attribute)
    {
        if (attribute == &mesh_->meshRef)
            RequestMesh();
        else if (attribute == &mesh_->meshMaterial)
            RequestMaterials();
        else if (attribute == &mesh_->nodeTransformation)
            ApplyNodeTransformation();
        else if (attribute == &mesh_->castShadows || attribute == &mesh_->drawDistance)
            ApplyDrawing();
    }

    void MeshBinding::SetPlaceable(const ComponentPtr& placeable)
    {
        SetGivenPlaceable(placeable);
    }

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

    void MeshBinding::RequestMaterials()
    {
        qDeleteAll(materialListeners_);
        materialListeners_.clear();
        AssetAPI* assets = world_->Renderer()->GetFramework() ? world_->Renderer()->GetFramework()->Asset() : nullptr;
        const AssetReferenceList& list = mesh_->meshMaterial.Get();
        for (int i = 0; i < list.Size(); ++i)
        {
            AssetRefListener* listener = new AssetRefListener;
            listener->setParent(this);
            materialListeners_.append(listener);
            const QString ref = list[i].ref.trimmed();
            if (ref.isEmpty() || !assets)
                continue;
            connect(listener, &AssetRefListener::Loaded, this, [this, i]() { ApplyMaterialAt(i, true); });
            listener->HandleAssetRefChange(assets, ref, "OgreMaterial");
        }
    }

    void MeshBinding::OnMeshLoaded(AssetPtr asset)
    {
        auto* meshAsset = dynamic_cast<OgreMeshAsset*>(asset.get());
        if (!meshAsset || !meshAsset->ogreMesh)
        {
            OnMeshFailed();
            return;
        }
        world_->Guarded(mesh_->ParentEntity(), "its mesh", [&]() {
            DestroyEntity();
            entity_ = sceneManager_->createEntity(world_->GenerateUniqueObjectName("EC_Mesh_entity"), meshAsset->ogreMesh);
            meshAsset_ = asset;
            Node()->attachObject(entity_);
            world_->nodesDirty_ = true;  // its world bounds come with the next node update
            mesh_->SetOgreEntity(entity_, int(entity_->getNumSubEntities()));
            ApplyDrawing();
            mesh_->EmitMeshChanged();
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
        if (!entity_ || index < 0 || index >= materialListeners_.size() ||
            index >= int(entity_->getNumSubEntities()))
            return;
        auto* material = dynamic_cast<OgreMaterialAsset*>(materialListeners_[index]->Asset().get());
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
        if (!t.pos.IsFinite() || !q.IsFinite() || !t.scale.IsFinite())
            return;
        Node()->setPosition(t.pos.x, t.pos.y, t.pos.z);
        Node()->setOrientation(Ogre::Quaternion(q.w, q.x, q.y, q.z));
        Node()->setScale(t.scale.x, t.scale.y, t.scale.z);
    }

    void MeshBinding::ApplyDrawing()
    {
        if (!entity_)
            return;
        entity_->setCastShadows(mesh_->castShadows.Get());
        const float distance = mesh_->drawDistance.Get();
        entity_->setRenderingDistance(std::isfinite(distance) && distance > 0 ? distance : 0);
    }

    void MeshBinding::DestroyEntity()
    {
        if (!entity_)
            return;
        Ogre::Entity* entity = entity_;
        entity_ = nullptr;
        mesh_->SetOgreEntity(nullptr, 0);
        entity->detachFromParent();
        sceneManager_->destroyEntity(entity);
        meshAsset_.reset();
    }

    const MeshTriangles* MeshBinding::Triangles() const
    {
        auto* asset = dynamic_cast<OgreMeshAsset*>(meshAsset_.get());
        return asset && entity_ ? asset->Triangles().get() : nullptr;
    }

    AABB MeshBinding::WorldAABB() const
    {
        AABB box;
        box.SetNegativeInfinity();
        if (!entity_ || !Node()->getParentSceneNode())
            return box;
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
        const Ogre::AxisAlignedBox local = entity_->getBoundingBox();
        if (local.isNull())
            return box;
        const Ogre::Vector3 centre = Node()->_getFullTransform() * local.getCenter();
        const Ogre::Vector3 half = local.getHalfSize() * Node()->_getDerivedScale();
        const Ogre::Quaternion q = Node()->_getDerivedOrientation();
        const Ogre::Vector3 x = q * Ogre::Vector3::UNIT_X, y = q * Ogre::Vector3::UNIT_Y, z = q * Ogre::Vector3::UNIT_Z;
        return OBB(float3(centre.x, centre.y, centre.z), float3(std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)),
                   float3(x.x, x.y, x.z), float3(y.x, y.y, y.z), float3(z.x, z.y, z.z));
    }
}
