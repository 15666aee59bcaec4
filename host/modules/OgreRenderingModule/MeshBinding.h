// The engine side of one EC_Mesh in a world (internal to the rendering module).
#pragma once

#include "AssetFwd.h"
#include "ComponentBinding.h"
#include "EC_Mesh.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <boost/weak_ptr.hpp>

#include <OgreMesh.h>

#include <string>

namespace Ogre
{
    class Entity;
    class SceneManager;
    class SceneNode;
}
class AssetRefListener;
class EC_Placeable;
class OgreMeshAsset;

namespace OgreRenderer
{
    class OgreWorld;
    class MeshTriangles;

    /// Requests meshRef as "OgreMesh", skeletonRef as "OgreSkeleton" and every
    /// meshMaterial entry as "OgreMaterial"; once the mesh is there, an Ogre
    /// entity hangs on an adjustment node (nodeTransformation) under the
    /// placeable's node, each arrived material on the sub-entity of its index
    /// (an empty entry keeps the mesh's own). A loaded skeleton other than the
    /// mesh's own is put on a copy of the mesh that the entity is made from
    /// (again when the skeleton arrives after the mesh); a skeleton that does
    /// not fit the mesh's bone assignments, or fails, leaves the mesh as it is.
    class MeshBinding : public ComponentBinding, public MeshEngineSide
    {
        Q_OBJECT
    public:
        MeshBinding(OgreWorld* world, EC_Mesh* mesh);
        ~MeshBinding() override;

        void OnAttributeChanged(IAttribute* attribute) override;

        void ApplyMaterial() override;
        void SetPlaceable(const ComponentPtr& placeable) override;
        AABB WorldAABB() const override;
        OBB WorldOBB() const override;

        /// The engine's entity; null until the mesh is there.
        Ogre::Entity* OgreEntity() const { return entity_; }
        /// The node the entity hangs on.
        Ogre::SceneNode* EntityNode() const { return Node(); }
        /// The loaded mesh's triangles; null without a mesh or beyond the cap.
        const MeshTriangles* Triangles() const;

    private:
        void RequestMesh();
        void RequestSkeleton();
        void RequestMaterials();
        void OnMeshLoaded(AssetPtr asset);
        void OnSkeletonChanged();
        /// The mesh to make the entity from: the asset's, or a copy with the
        /// loaded skeleton (kept in skinned_).
        Ogre::MeshPtr MeshWithSkeleton(OgreMeshAsset* meshAsset);
        void OnMeshFailed();
        void ApplyMaterialAt(int index, bool signal);
        void ApplyNodeTransformation();
        void ApplyDrawing();
        void DestroyEntity();
        EC_Mesh* mesh_;
        AssetRefListener* meshListener_;
        AssetRefListener* skeletonListener_;
        /// The copy of the mesh that carries the skeleton; null when none is used.
        Ogre::MeshPtr skinned_;
        /// The skeleton the entity was made with (empty: the mesh's own).
        std::string entitySkeleton_;
        /// Skeleton and mesh names of the last misfit warned about.
        QString warnedMisfit_;
        QList<AssetRefListener*> materialListeners_;
        AssetPtr meshAsset_;
        Ogre::Entity* entity_ = nullptr;
    };
}
