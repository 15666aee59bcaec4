// The engine side of one EC_Mesh in a world (internal to the rendering module).
#pragma once

#include "AssetFwd.h"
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

    /// Requests meshRef as "OgreMesh" and every meshMaterial entry as
    /// "OgreMaterial"; once the mesh is there, an Ogre entity hangs on an
    /// adjustment node (nodeTransformation) under the placeable's node, each
    /// arrived material on the sub-entity of its index (an empty entry keeps
    /// the mesh's own).
    class MeshBinding : public QObject, public MeshEngineSide
    {
        Q_OBJECT
    public:
        MeshBinding(OgreWorld* world, EC_Mesh* mesh);
        ~MeshBinding() override;

        EC_Mesh* Mesh() const { return mesh_; }
        /// Follows one of the component's attributes.
        void OnAttributeChanged(IAttribute* attribute);
        /// The placeable's node is about to go: the mesh leaves it.
        void DetachFrom(Ogre::SceneNode* placeableNode);
        /// A placeable was added to the entity (or its node came back).
        void AdoptPlaceable();

        void ApplyMaterial() override;
        void SetPlaceable(const ComponentPtr& placeable) override;
        AABB WorldAABB() const override;
        OBB WorldOBB() const override;

    private:
        void RequestMesh();
        void RequestMaterials();
        void OnMeshLoaded(AssetPtr asset);
        void OnMeshFailed();
        void ApplyMaterialAt(int index, bool signal);
        void ApplyNodeTransformation();
        void ApplyDrawing();
        void DestroyEntity();
        /// The placeable the mesh hangs under: the one given, else the entity's.
        EC_Placeable* Placeable() const;

        OgreWorld* world_;
        EC_Mesh* mesh_;
        Ogre::SceneManager* sceneManager_;
        AssetRefListener* meshListener_;
        QList<AssetRefListener*> materialListeners_;
        AssetPtr meshAsset_;
        Ogre::SceneNode* adjustment_ = nullptr;
        Ogre::Entity* entity_ = nullptr;
        boost::weak_ptr<IComponent> givenPlaceable_;
    };
}
