/*
 * Tracks the rigid bodies of a scene and draws their shapes as debug lines. The scene's signals
 * feed two members: bodies_ keeps weak references in order of arrival, while live_ tells which
 * components are in the scene now; Bodies() combines them. UpdateDebugGeometry() clears the
 * previous lines and passes each body that is to be shown to DrawBody(), which picks the outline
 * and its transform. ShapeDrawer then builds the outline in local space and adds it to lines_ in
 * world space.
 */
#include "PhysicsWorld.h"
#include "DebugLines.h"
#include "OgreWorld.h"

#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "Entity.h"
#include "Scene.h"

#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <algorithm>
#include <cmath>

namespace
{
    /// Segments of one circle of a round shape.
    const int cCircleSegments = 24;

    /// The lines of a shape in its body's frame (transform m), with whole
    /// extents size; the lines are the same count for every size.
    class ShapeDrawer
    {
    public:
        ShapeDrawer(OgreRenderer::DebugLines* lines, const float3x4& m, const Color& colour)
            : lines_(lines), m_(m), colour_(colour)
        {
        }
        // Both ends go through the transform here, so the shape methods work in local space and a
        // scaled or sheared transform deforms the outline with it.
        void Line(const float3& a, const float3& b)
        {
            lines_->AddLine(m_.TransformPos(a), m_.TransformPos(b), colour_);
        }
        void Box(const float3& half)
        {
            // Corners are numbered by three bits, and an edge joins two numbers that differ in one
            // bit. Skipping set bits takes each edge once, from its lower end: corner 0 gives
            // edges to 4, 2 and 1, corner 5 only the one to 7, and corner 7 none, 12 in all.
            for (int i = 0; i < 8; ++i)
                for (int axis = 0; axis < 3; ++axis)
                {
                    const int bit = 4 >> axis;  // bit 2: x, bit 1: y, bit 0: z
                    if (i & bit)
                        continue;
                    Line(Corner(i, half), Corner(i | bit, half));
                }
        }
        /// A circle of radius r about the y axis at height y.
        void CircleY(float r, float y)
        {
            // The last segment ends at index 24, a full turn, which closes the circle.
            for (int i = 0; i < cCircleSegments; ++i)
                Line(OnCircle(i, r, y), OnCircle(i + 1, r, y));
        }
        /// A circle through the y axis in the plane of the axis and the
        /// direction at angle (radians) about y; the centre at height y.
        void UprightCircle(float r, float angle, float y0)
        {
            // Angle 0 gives a circle in the xy plane, pi / 2 one in the yz plane.
            const float3 side(std::cos(angle), 0, std::sin(angle));
            for (int i = 0; i < cCircleSegments; ++i)
            {
                const float a0 = 2 * pi * float(i) / cCircleSegments, a1 = 2 * pi * float(i + 1) / cCircleSegments;
                Line(side * (r * std::cos(a0)) + float3(0, y0 + r * std::sin(a0), 0),
                     side * (r * std::cos(a1)) + float3(0, y0 + r * std::sin(a1), 0));
            }
        }
        void Sphere(float r)
        {
            CircleY(r, 0);
            UprightCircle(r, 0, 0);
            UprightCircle(r, pi / 2, 0);
        }
        /// Four lines up the side between heights y0 and y1, at radii r0 and r1.
        void Sides(float r0, float y0, float r1, float y1)
        {
            for (int i = 0; i < 4; ++i)
            {
                // With 24 segments the steps are 0, 6, 12 and 18, a quarter turn apart, so the
                // lines start on vertices of the circles. A radius of 0 at one end brings all four
                // together in a point, as the cone needs.
                const int step = i * cCircleSegments / 4;
                Line(OnCircle(step, r0, y0), OnCircle(step, r1, y1));
            }
        }

    private:
        static float3 Corner(int i, const float3& half)
        {
            return float3(i & 4 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 1 ? half.z : -half.z);
        }
        static float3 OnCircle(int i, float r, float y)
        {
            const float a = 2 * pi * float(i) / cCircleSegments;
            return float3(r * std::cos(a), y, r * std::sin(a));
        }
        OgreRenderer::DebugLines* lines_;
        float3x4 m_;
        Color colour_;
    };
}

// Without a world or its scene manager there are no lines, but the bodies are still tracked.
// Bodies already in the scene send no signal any more, so they are passed to the same handler by
// hand.
PhysicsWorld::PhysicsWorld(OgreRenderer::OgreWorld* world, Scene* scene) : scene_(scene)
{
    if (world && world->OgreSceneManager())
    {
        lines_ = new OgreRenderer::DebugLines("PhysicsDebug");
        world->OgreSceneManager()->getRootSceneNode()->attachObject(lines_);
    }
    if (!scene)
        return;
    connect(scene, &Scene::ComponentAdded, this,
            [this](Entity* e, IComponent* c, AttributeChange::Type) { OnComponentAdded(e, c); });
    connect(scene, &Scene::ComponentRemoved, this,
            [this](Entity* e, IComponent* c, AttributeChange::Type) { OnComponentRemoved(e, c); });
    for (const ComponentPtr& body : scene->Components(EC_RigidBody::TypeIdStatic()))
        OnComponentAdded(body->ParentEntity(), body.get());
}

PhysicsWorld::~PhysicsWorld()
{
    delete lines_;
}

// Only the flag changes here; the lines follow at the next UpdateDebugGeometry(). The signal is
// sent for real changes only.
void PhysicsWorld::SetDebugGeometryEnabled(bool enabled)
{
    if (enabled == debugGeometry_)
        return;
    debugGeometry_ = enabled;
    emit DebugGeometryEnabledChanged(enabled);
}

std::vector<EC_RigidBody*> PhysicsWorld::Bodies() const
{
    std::vector<EC_RigidBody*> out;
    // A body removed and added again is in the list twice: its first place counts.
    QSet<IComponent*> seen;
    // A weak reference that still locks is not enough: a component removed from the scene can be
    // kept alive by another owner, so live_ decides. The cast holds because OnComponentAdded()
    // lets in no other component type.
    for (const auto& weak : bodies_)
        if (const ComponentPtr c = weak.lock())
            if (live_.contains(c.get()) && !seen.contains(c.get()))
            {
                seen.insert(c.get());
                out.push_back(static_cast<EC_RigidBody*>(c.get()));
            }
    return out;
}

void PhysicsWorld::OnComponentAdded(Entity*, IComponent* component)
{
    // A component already in live_ is ignored, so a repeated signal adds no second entry.
    if (!component || component->TypeId() != EC_RigidBody::TypeIdStatic() || live_.contains(component))
        return;
    live_.insert(component);
    bodies_.push_back(component->shared_from_this());
}

void PhysicsWorld::OnComponentRemoved(Entity*, IComponent* component)
{
    // Other component types were never in live_, so they end here without a type check. The
    // removed body's entry stays in bodies_ for now, which spares a search on each removal: with
    // 10 bodies left, the list is swept once it holds more than 36 entries. The sweep keeps the
    // order.
    if (!component || !live_.remove(component))
        return;
    // Compacted once most of the list is gone.
    if (bodies_.size() > 2 * size_t(live_.size()) + 16)
        bodies_.erase(std::remove_if(bodies_.begin(), bodies_.end(),
                                     [this](const boost::weak_ptr<IComponent>& weak) {
                                         const ComponentPtr c = weak.lock();
                                         return !c || !live_.contains(c.get());
                                     }),
                      bodies_.end());
}

Color PhysicsWorld::DebugColour()
{
    return Color(0.f, 1.f, 1.f, 1.f);
}

int PhysicsWorld::LineCountOfShape(int shapeType)
{
    // These counts have to match what DrawBody() draws for each shape. With 24 segments they are
    // 72 for a sphere, 52 for a cylinder, 148 for a capsule, 28 for a cone and 12 for a box, which
    // also stands for the mesh shapes.
    switch (shapeType)
    {
    case EC_RigidBody::Shape_Sphere:
        return 3 * cCircleSegments;
    case EC_RigidBody::Shape_Cylinder:
        return 2 * cCircleSegments + 4;
    case EC_RigidBody::Shape_Capsule:
        return 2 * cCircleSegments + 4 + 4 * cCircleSegments;
    case EC_RigidBody::Shape_Cone:
        return cCircleSegments + 4;
    default:
        return 12;
    }
}

void PhysicsWorld::UpdateDebugGeometry()
{
    if (!lines_)
        return;
    if (lines_->LineCount())
        lines_->Clear();
    // The world's flag shows every body; drawDebug shows a single one while that flag is off.
    for (EC_RigidBody* body : Bodies())
        if (debugGeometry_ || body->drawDebug.Get())
            DrawBody(body);
}

void PhysicsWorld::DrawBody(EC_RigidBody* body)
{
    Entity* entity = body->ParentEntity();
    const int shape = body->shapeType.Get();
    if (!body->IsPrimitiveShape())
    {
        // The mesh shapes follow the mesh: its bounds stand for them.
        const boost::shared_ptr<EC_Mesh> mesh = entity ? entity->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
        const AABB bounds = mesh ? mesh->WorldAABB() : AABB();
        if (!mesh || !bounds.IsFinite() || bounds.IsDegenerate())
            return;
        // The bounds are already in world space, so the transform only moves the box to their
        // centre; applying the placeable's transform would count it twice.
        ShapeDrawer(lines_, float3x4(float3x3::identity, bounds.CenterPoint()), DebugColour()).Box(bounds.HalfSize());
        return;
    }
    const boost::shared_ptr<EC_Placeable> placeable =
        entity ? entity->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    // A body without a placeable is drawn at the world origin, unrotated and unscaled.
    const float3x4 m = placeable ? placeable->LocalToWorld() : float3x4::identity;
    const float3 size = body->size.Get();
    if (!m.IsFinite() || !size.IsFinite())
        return;
    ShapeDrawer draw(lines_, m, DebugColour());
    // The size holds whole extents, so x is the diameter of the round shapes and y their height; z
    // matters to the box alone. A negative extent draws like its positive value.
    const float r = std::fabs(size.x) * 0.5f, h = std::fabs(size.y);
    switch (shape)
    {
    case EC_RigidBody::Shape_Box:
        draw.Box(float3(std::fabs(size.x), std::fabs(size.y), std::fabs(size.z)) * 0.5f);
        break;
    case EC_RigidBody::Shape_Sphere:
        draw.Sphere(r);
        break;
    case EC_RigidBody::Shape_Cylinder:
        draw.CircleY(r, -h / 2);
        draw.CircleY(r, h / 2);
        draw.Sides(r, -h / 2, r, h / 2);
        break;
    case EC_RigidBody::Shape_Capsule:
    {
        // The height is the whole capsule's; the caps' centres lie r inside it.
        const float half = std::max(h / 2 - r, 0.f);
        // With a diameter of 1 and a height of 3, half is 1: the rings lie at -1 and 1 and the
        // caps reach to -1.5 and 1.5. A height below the diameter gives half 0, and the outline
        // becomes a sphere of radius r.
        draw.CircleY(r, -half);
        draw.CircleY(r, half);
        draw.Sides(r, -half, r, half);
        for (float y : {-half, half})
        {
            // Each cap is drawn as two whole circles, so their inner halves show inside the
            // capsule; these are the 4 * cCircleSegments in LineCountOfShape().
            draw.UprightCircle(r, 0, y);
            draw.UprightCircle(r, pi / 2, y);
        }
        break;
    }
    case EC_RigidBody::Shape_Cone:
        // The base lies at -h / 2 and the tip at h / 2, so the body's origin is halfway up the
        // cone.
        draw.CircleY(r, -h / 2);
        draw.Sides(r, -h / 2, 0, h / 2);
        break;
    default:
        draw.Box(float3(std::fabs(size.x), std::fabs(size.y), std::fabs(size.z)) * 0.5f);
        break;
    }
}
