// The engine side of one scene: its Ogre scene manager.
#pragma once

#include "OgreModuleFwd.h"
#include "MathTypes.h"

#include <QObject>
#include <QPointer>
#include <QHash>
#include <QMap>
#include <QSet>

#include <exception>
#include <functional>

#include "Scene.h"

#include <string>
#include <vector>



namespace Ogre
{
    class Camera;
    class Overlay;
    class Node;
    class SceneManager;
    class SceneNode;
}
class EC_Placeable;
class EC_Mesh;
class IComponent;
class IAttribute;
class Entity;
class PhysicsWorld;

namespace OgreRenderer
{
    class ComponentBinding;
    class DebugLines;
    class MeshBinding;

    /// One hit of a ray cast. entity is null when nothing was hit.
    struct RaycastResult
    {
        Entity* entity = nullptr;
        /// World position and unit normal (of the hit triangle's face, as wound).
        float3 pos;
        float3 normal;
        /// The submesh of the hit triangle.
        unsigned submesh = 0;
        /// The triangle's first texture coordinates at the hit; 0 without them.
        float u = 0, v = 0;
        /// World distance from the ray's origin.
        float distance = 0;
    };

    /// Made by the renderer for every scene whose ViewEnabled() is true, in a
    /// process that is not headless and has an Ogre root; set as the scene's
    /// subsystem (Scene::Subsystem<OgreWorld>()) and kept alive by the
    /// renderer until the scene is about to be removed.
    ///
    /// It makes the engine side of the scene's components, following the
    /// scene's signals: for EC_Placeable a scene node (transform, parent,
    /// visibility), for EC_Mesh an entity on an adjustment node under the
    /// placeable's node. An engine exception there is caught and logged once per
    /// entity; the rest goes on.
    class OgreWorld : public QObject, public Scene::AttributeObserver
    {
        Q_OBJECT
    public:
        /// The deepest a placeable's node hangs under other placeables' nodes.
        static const int MaxParentDepth = 10000;
        OgreWorld(OgreRenderer::Renderer* renderer, Scene* scene);
        ~OgreWorld() override;

        /// Null when gone.
        Ogre::SceneManager* OgreSceneManager() const { return sceneManager_; }
        /// Unique in the process: prefix + "_" + a number.
        std::string GenerateUniqueObjectName(const std::string& prefix);
        /// The world's particle budget: takes up to wanted particles of the
        /// worldLimit the world's particle systems share and returns how
        /// many it may have; ReturnParticles gives them back.
        size_t TakeParticles(size_t wanted, size_t worldLimit);
        void ReturnParticles(size_t count);
        /// The ambient light a new world starts with.
        static Color DefaultSceneAmbientLightColor();
        OgreRenderer::Renderer* Renderer() const { return renderer_; }
        Scene* ParentScene() const { return scene_; }

        /// Ray casts against the meshes of the world. Only entities with a
        /// loaded mesh on a shown placeable whose selectionLayer shares a bit
        /// with the mask are hit: a bounding-box pass, then the triangles of
        /// the mesh's CPU copy (both faces; skinned meshes in their bind pose);
        /// a mesh beyond MeshTriangles::maxTriangles is hit at its box. A ray
        /// with non-finite parts or no direction, or a negative maximum
        /// distance, hits nothing. The results are owned by the world and
        /// valid until its next ray cast.
        ///
        /// The nearest hit (the earlier in host order, by entity id then
        /// component, on a tie); its entity is null on a miss.
        RaycastResult* Raycast(const Ray& ray, unsigned layerMask = 0xFFFFFFFF);
        /// Through view pixel (x, y) of the main camera (when it is in this
        /// world's scene; else a miss).
        RaycastResult* Raycast(int x, int y);
        RaycastResult* Raycast(int x, int y, float maxDistance);
        /// Every hit, nearest first; equal distances keep host order.
        QList<RaycastResult*> RaycastAll(int x, int y);
        QList<RaycastResult*> RaycastAll(int x, int y, float maxDistance);
        /// The same for any ray (maxDistance < 0: none; infinity: no limit).
        QList<RaycastResult*> RaycastAll(const Ray& ray, float maxDistance, unsigned layerMask = 0xFFFFFFFF);

        /// View tracking, computed once per frame (UpdateView, run by the
        /// renderer before it draws) from the main camera's frustum against
        /// each entity's world bounds: its meshes' WorldAABB(), else its
        /// placeable's world position. No main camera in this world's scene:
        /// nothing is in view. The answers are those of the last frame.
        bool IsEntityVisible(Entity* entity) const;
        QList<Entity*> VisibleEntities() const;
        /// EntityEnterView/EntityLeaveView follow the entity from the next frame.
        void StartViewTracking(Entity* entity);
        void StopViewTracking(Entity* entity);
        /// Recomputes what is in view and signals the tracked entities' changes.
        void UpdateView();

        /// Debug drawing for one frame: the world's own drawers (depth-tested,
        /// and one over everything on render queue 100) are cleared after
        /// each rendered frame (FrameRendered). Non-finite input draws nothing.
        /// The 12 edges of the box.
        void DebugDrawOBB(const OBB& obb, const Color& colour, bool depthTest = true);
        /// Three great circles (xy, yz, zx) of vertices / 3 segments each (at least 3).
        void DebugDrawSphere(const float3& centre, float radius, int vertices, const Color& colour,
                             bool depthTest = true);
        /// A light at the transform, pointing along its -Z: type 0 (point) a
        /// sphere of the range; 1 (spot) a cone of the range and outerAngle
        /// (degrees, full angle); 2 (directional) five parallel lines of the
        /// range (1 when not positive).
        void DebugDrawLight(const float3x4& transform, int type, float range, float outerAngle, const Color& colour,
                            bool depthTest = true);
        /// The world's drawer (attached to the root node).
        DebugLines* DebugDrawer(bool depthTest) const { return depthTest ? debugLines_ : debugLinesOverlay_; }
        /// A frame was drawn: the one-frame lines go.
        void FrameRendered();
        /// The scene's physics world (also its subsystem), made with this world.
        PhysicsWorld* Physics() const { return physics_.get(); }
        /// The shadow debug panels: one overlay panel per shadow texture of
        /// the scene manager along the view's right edge. A view setting (no
        /// attribute, nothing replicated); nothing without an overlay system.
        bool IsShadowDebugOverlaysVisible() const { return shadowDebugVisible_; }
        void SetShadowDebugOverlays(bool show);
        /// The engine side made for a component of this world's scene; null when it has none.
        ComponentBinding* BindingOf(IComponent* component) const { return bindings_.value(component); }

    signals:
        /// The world is going (its destructor starts): the scene manager still lives.
        void AboutToBeDestroyed(Ogre::SceneManager* sceneManager);
        void EntityEnterView(Entity* entity);
        void EntityLeaveView(Entity* entity);

    private:
        size_t particlesTaken_ = 0;
        /// Whether the entity's bounds meet the camera's frustum.
        bool InView(Ogre::Camera* camera, Entity* entity) const;
        /// The entity went: it leaves the view sets without a signal, and its
        /// logged failure is forgotten.
        void ForgetEntity(Entity* entity);
        /// Brings every node's world transform up to date after a component
        /// or attribute changed (nodes moved by other code follow when drawn).
        void UpdateNodes();
        /// The main camera's ray through a view pixel; false without one here.
        bool PixelRay(int x, int y, Ray& ray) const;
        void OnComponentAdded(Entity* entity, IComponent* component);
        void OnComponentRemoved(Entity* entity, IComponent* component);
        void OnAttributeChanged(IComponent* component, IAttribute* attribute);
        void SceneAttributeChanged(IComponent* component, IAttribute* attribute, AttributeChange::Type change) override;

        void AddPlaceable(EC_Placeable* placeable);
        void RemovePlaceable(EC_Placeable* placeable);
        void ApplyTransform(EC_Placeable* placeable);
        void ApplyVisible(EC_Placeable* placeable);
        /// Hangs the node under its parent's node, or under the root when
        /// there is none (yet), when the parent chain would come back to it,
        /// or when it would hang more than MaxParentDepth placeables deep (the
        /// engine walks such chains recursively: a deeper one would overflow
        /// the stack).
        void ApplyParent(EC_Placeable* placeable);
        /// ApplyParent for the placeable after its reference changed, and for
        /// what the change can reach: the placeables of a cycle it closes,
        /// and those a cycle through it or a missing parent kept at the root.
        void ApplyParentTree(EC_Placeable* placeable);
        /// Placeables whose parent may have arrived: those waiting for the
        /// entity's name or id, or, without an entity, every waiting one.
        void RetryWaitingParents(Entity* arrived = nullptr);
        /// Waiting placeables are kept by the reference they wait for, so
        /// that an arriving entity retries only its own children.
        void Wait(EC_Placeable* placeable);
        /// The placeables waiting for the entity, by its id or its name.
        QSet<EC_Placeable*> WaitingFor(Entity* entity) const;
        void StopWaiting(EC_Placeable* placeable);
        /// The placeable whose scene node this is; null for other nodes.
        EC_Placeable* PlaceableOfNode(Ogre::Node* node) const
        {
            const auto it = nodePlaceables_.constFind(node);
            return it == nodePlaceables_.constEnd() ? nullptr : it->placeable;
        }
        /// How many placeable nodes hang above a placeable's node (0 at the
        /// root, or for another node).
        int DepthOf(Ogre::Node* node) const
        {
            const auto it = nodePlaceables_.constFind(node);
            return it == nodePlaceables_.constEnd() ? 0 : it->depth;
        }
        struct PlaceableNode
        {
            EC_Placeable* placeable = nullptr;
            int depth = 0;
        };
        /// The placeable nodes from the node down, each with its level below
        /// it (the node's own is 0); returns the deepest level.
        int CollectSubtree(Ogre::Node* node, std::vector<std::pair<PlaceableNode*, int>>& out);
        /// Puts the node at that depth, and what hangs below it one deeper.
        void SetSubtreeDepth(Ogre::Node* node, int depth);
        /// The engine side of a mesh, camera, light or environment component; null for other components.
        ComponentBinding* MakeBinding(IComponent* component);
        friend class MeshBinding;
        friend class CameraBinding;
        friend class LightBinding;

        /// Runs an engine update of an entity's component; an exception is logged once per entity.
        void Guarded(Entity* entity, const char* what, const std::function<void()>& update);
        void LogFailureOnce(Entity* entity, const char* what, const std::exception& e);

        OgreRenderer::Renderer* renderer_;
        QPointer<Scene> scene_;
        Ogre::SceneManager* sceneManager_ = nullptr;
        QSet<EC_Placeable*> placeables_;
        QHash<Ogre::Node*, PlaceableNode> nodePlaceables_;
        /// The depths are kept only once there are more placeables than
        /// MaxParentDepth: with fewer no chain can be too deep.
        bool depthsKept_ = false;
        QSet<EC_Placeable*> warnedDepth_;
        /// parentRef set, parent not found: placeable -> the keys it waits
        /// under in waitingByRef_ (the reference, and its id in plain digits).
        QHash<EC_Placeable*, QStringList> waitingForParent_;
        QHash<QString, QSet<EC_Placeable*>> waitingByRef_;
        QSet<EC_Placeable*> warnedCycle_, warnedTransform_;
        QSet<quint32> warnedEntities_;
        QMap<IComponent*, ComponentBinding*> bindings_;
        std::vector<MeshBinding*> meshBindings_;  // the mesh bindings among them
        std::vector<ComponentBinding*> frameBindings_;  // those that want PreRender() each frame
        DebugLines* debugLines_ = nullptr;
        DebugLines* debugLinesOverlay_ = nullptr;
        boost::shared_ptr<PhysicsWorld> physics_;
        void DestroyShadowDebugOverlays();
        Ogre::Overlay* shadowDebugOverlay_ = nullptr;
        std::vector<std::string> shadowDebugMaterials_;
        bool shadowDebugVisible_ = false;
        QSet<entity_id_t> visible_;
        QMap<entity_id_t, bool> tracked_;  // tracked entity -> in view last frame
        bool nodesDirty_ = true;
        RaycastResult result_;
        QList<RaycastResult> hits_;
        QList<RaycastResult*> hitPointers_;
    };
}
