// The physics world of a scene: its rigid bodies and their debug geometry.
#pragma once

#include "MathTypes.h"
#include "SceneFwd.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <boost/weak_ptr.hpp>

#include <vector>

class EC_RigidBody;
class Entity;
class IComponent;

namespace OgreRenderer
{
    class DebugLines;
    class OgreWorld;
}

/// Made by the rendering module's world (OgreRenderer::OgreWorld) for its
/// scene and set as the scene's subsystem (Scene::Subsystem<PhysicsWorld>());
/// it goes with that world. It simulates nothing: it keeps the scene's
/// EC_RigidBody components and draws their shapes for debugging.
///
/// Each frame, before the picture, UpdateDebugGeometry() redraws the lines
/// "PhysicsDebug" (depth-tested, attached to the world's root node): every
/// body whose drawDebug is set, or every body while the debug geometry is
/// on, is drawn by its shape type and size in the frame of its entity's
/// placeable (world position, orientation and scale; the world origin
/// without placeable). Sizes are whole extents: box w, h, d; sphere diameter
/// x; cylinder, capsule and cone diameter x and height y (along the body's
/// y axis). The mesh, convex-hull and height-field shapes are drawn as the
/// box of the entity's mesh bounds, nothing without a mesh.
class PhysicsWorld : public QObject
{
    Q_OBJECT
public:
    PhysicsWorld(OgreRenderer::OgreWorld* world, Scene* scene);
    ~PhysicsWorld() override;

    bool IsDebugGeometryEnabled() const { return debugGeometry_; }
    /// All bodies drawn (true), or only those whose drawDebug is set.
    void SetDebugGeometryEnabled(bool enabled);

    /// The scene's rigid bodies, in the order they were added.
    std::vector<EC_RigidBody*> Bodies() const;
    /// Redraws the debug lines from the bodies as they are now.
    void UpdateDebugGeometry();
    /// The drawer "PhysicsDebug"; null once the world's engine side is gone.
    OgreRenderer::DebugLines* DebugGeometry() const { return lines_; }
    /// The colour of a body's lines.
    static Color DebugColour();
    /// The number of lines one body's shape is drawn with (a box has 12).
    static int LineCountOfShape(int shapeType);

signals:
    void DebugGeometryEnabledChanged(bool enabled);

private:
    void OnComponentAdded(Entity* entity, IComponent* component);
    void OnComponentRemoved(Entity* entity, IComponent* component);
    void DrawBody(EC_RigidBody* body);

    QPointer<Scene> scene_;
    /// In the order added; removed ones stay until the next compaction
    /// (a removal is O(1), a scene of many bodies unloads in linear time).
    std::vector<boost::weak_ptr<IComponent>> bodies_;
    QSet<IComponent*> live_;
    OgreRenderer::DebugLines* lines_ = nullptr;
    bool debugGeometry_ = false;
};
