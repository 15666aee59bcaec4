// A CPU-side copy of a mesh's triangles for ray casts (internal to the rendering module).
#pragma once

#include "MathTypes.h"

#include <OgreMesh.h>

#include <boost/shared_ptr.hpp>

#include <vector>

namespace OgreRenderer
{
    /// Every triangle of a mesh in its bind pose, by submesh, with the first
    /// texture coordinates of its corners. Made once, when a ray first
    /// reaches the mesh's box (the engine's hardware buffers may be
    /// write-only GL buffers, which are too slow to read per ray), and shared
    /// by every entity of the mesh.
    class MeshTriangles
    {
    public:
        /// Beyond this many triangles a mesh has no copy: it is picked by its box.
        static const size_t maxTriangles = 4000000;

        struct Submesh
        {
            /// Three corners per triangle.
            std::vector<float3> corners;
            /// Three (u, v) per triangle; empty without texture coordinates.
            std::vector<float2> uvs;
        };

        /// False (one warning) for a mesh of more than maxTriangles
        /// triangles (or none): it gets no copy. Counts, reads nothing.
        static bool WithinCap(const Ogre::MeshPtr& mesh, const QString& name);
        /// The copy of a mesh; null (one warning) when it has more than
        /// maxTriangles triangles, or when its buffers cannot be read.
        static boost::shared_ptr<const MeshTriangles> FromMesh(const Ogre::MeshPtr& mesh, const QString& name);

        size_t TriangleCount() const { return triangleCount_; }
        const std::vector<Submesh>& Submeshes() const { return submeshes_; }

        /// The nearest triangle the (local) ray meets at a distance >= 0:
        /// its submesh, distance along the ray (in the ray's units; dir need
        /// not be unit), barycentric weights and face normal (not unit).
        struct Hit
        {
            int submesh = -1;
            size_t triangle = 0;
            float t = 0, b1 = 0, b2 = 0;
            float3 normal;
        };
        bool Intersect(const float3& origin, const float3& dir, Hit& hit) const;
        /// The (u, v) of a hit; (0, 0) without texture coordinates.
        float2 UV(const Hit& hit) const;

    private:
        std::vector<Submesh> submeshes_;
        size_t triangleCount_ = 0;
    };

    typedef boost::shared_ptr<const MeshTriangles> MeshTrianglesPtr;

    /// Möller-Trumbore, both faces: true with t >= 0 and the weights of b and c.
    bool RayTriangle(const float3& o, const float3& d, const float3& a, const float3& b, const float3& c, float& t,
                     float& u, float& v);
}
