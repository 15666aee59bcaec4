// The engine side of one EC_Mesh in a world (internal to the rendering module).
#pragma once

#include "AssetFwd.h"
#include "ComponentBinding.h"
#include "EC_Mesh.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <boost/weak_ptr.hpp>

namespace Ogre
{
    class Entity;
    class SceneManager;
    class SceneNode;
}
class AssetRefListener;
class EC_Placeable;

namespace OgreRenderer
{
    class OgreWorld;
    class MeshTriangles;

    /// Requests meshRef as "OgreMesh" and every meshMaterial entry as
    /// "OgreMaterial"; once the mesh is there, an Ogre entity hangs on an
    /// adjustment node (nodeTransformation) under the placeable's node, each
    /// arrived material on the sub-entity of its index (an empty entry keeps
    /// the mesh's own).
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
        void RequestMaterials();
        void OnMeshLoaded(AssetPtr asset);
        void OnMeshFailed();
        void ApplyMaterialAt(int index, bool signal);
        void ApplyNodeTransformation();
        void ApplyDrawing();
        void DestroyEntity();
        EC_Mesh* mesh_;
        AssetRefListener* meshListener_;
        QList<AssetRefListener*> materialListeners_;
        AssetPtr meshAsset_;
        Ogre::Entity* entity_ = nullptr;
    };
}
