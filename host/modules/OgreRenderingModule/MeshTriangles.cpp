/*
 * Copies a mesh's triangle lists out of Ogre's vertex and index buffers into plain memory, then
 * answers ray casts from that copy alone. FromMesh first asks WithinCap, then reads the buffers
 * whole, resolves the indices and stores three corners per triangle, with one entry per submesh.
 * Intersect runs RayTriangle over these corners and keeps the nearest hit, which UV turns into
 * texture coordinates. A Hit holds positions within the copy, so it has meaning only for the
 * MeshTriangles that filled it.
 */
#include "MeshTriangles.h"

#include "LoggingFunctions.h"

#include <OgreHardwareBufferManager.h>
#include <OgreSubMesh.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace OgreRenderer
{
    namespace
    {
        /// Reads a whole buffer once (from its shadow copy when it has one).
        std::vector<unsigned char> ReadBuffer(Ogre::HardwareBuffer* buffer)
        {
            std::vector<unsigned char> bytes(buffer ? buffer->getSizeInBytes() : 0);
            if (!bytes.empty())
                buffer->readData(0, bytes.size(), bytes.data());
            return bytes;
        }

        // Both lists go by the vertex index: uvs is either empty or exactly as long as positions,
        // so an index checked against positions is good for both.
        struct Vertices
        {
            std::vector<float3> positions;
            std::vector<float2> uvs;
        };

        Vertices ReadVertices(const Ogre::VertexData* data)
        {
            Vertices out;
            if (!data || !data->vertexCount)
                return out;
            const Ogre::VertexElement* pos = data->vertexDeclaration->findElementBySemantic(Ogre::VES_POSITION);
            const Ogre::VertexElement* tex = data->vertexDeclaration->findElementBySemantic(Ogre::VES_TEXTURE_COORDINATES, 0);
            // Only positions of three floats are read. With another format the result stays empty,
            // and FromMesh then drops each triangle, because its indices lie past zero vertices.
            if (!pos || pos->getType() != Ogre::VET_FLOAT3)
                return out;
            // A third texture coordinate is accepted and ignored. Other formats count as having
            // none, so UV gives (0, 0) while the triangles can still be hit.
            if (tex && tex->getType() != Ogre::VET_FLOAT2 && tex->getType() != Ogre::VET_FLOAT3)
                tex = nullptr;
            const size_t n = data->vertexCount;
            auto read = [&](const Ogre::VertexElement* e, const std::function<void(const float*, size_t)>& put) {
                Ogre::HardwareVertexBufferSharedPtr vb = data->vertexBufferBinding->getBuffer(e->getSource());
                const std::vector<unsigned char> bytes = ReadBuffer(vb.get());
                const size_t stride = vb->getVertexSize();
                for (size_t i = 0; i < n; ++i)
                {
                    // With vertexStart 4, a stride of 32 and an offset of 12, vertex 0 is read at
                    // byte 4 * 32 + 12 = 140.
                    const size_t at = (data->vertexStart + i) * stride + e->getOffset();
                    // Later vertices lie further on, so the first one that does not fit ends the
                    // loop; the rest keep what resize gave them.
                    if (at + Ogre::VertexElement::getTypeSize(e->getType()) > bytes.size())
                        break;
                    float f[3] = {0, 0, 0};
                    std::memcpy(f, bytes.data() + at, Ogre::VertexElement::getTypeSize(e->getType()));
                    put(f, i);
                }
            };
            out.positions.resize(n);
            read(pos, [&](const float* f, size_t i) { out.positions[i] = float3(f[0], f[1], f[2]); });
            if (tex)
            {
                out.uvs.resize(n);
                read(tex, [&](const float* f, size_t i) { out.uvs[i] = float2(f[0], f[1]); });
            }
            return out;
        }
    }

    bool MeshTriangles::WithinCap(const Ogre::MeshPtr& mesh, const QString& name)
    {
        if (!mesh)
            return false;
        size_t total = 0;
        // Strips and fans are not counted because FromMesh copies none of them. The sum is an
        // upper bound, since FromMesh may still drop triangles with bad indices.
        for (const Ogre::SubMesh* sub : mesh->getSubMeshes())
            if (sub->operationType == Ogre::RenderOperation::OT_TRIANGLE_LIST && sub->indexData)
                total += sub->indexData->indexCount / 3;
        if (total <= maxTriangles)
            return true;
        LogWarning(QStringLiteral("OgreMeshAsset: %1 has %2 triangles (more than %3): ray casts pick it by its "
                                  "bounding box.")
                       .arg(name)
                       .arg(total)
                       .arg(maxTriangles));
        return false;
    }

    MeshTrianglesPtr MeshTriangles::FromMesh(const Ogre::MeshPtr& mesh, const QString& name)
    {
        if (!WithinCap(mesh, name))
            return MeshTrianglesPtr();
        try
        {
            boost::shared_ptr<MeshTriangles> copy(new MeshTriangles);
            const Vertices shared = ReadVertices(mesh->sharedVertexData);
            for (const Ogre::SubMesh* sub : mesh->getSubMeshes())
            {
                // The entry is added before a submesh can be skipped, so that Hit::submesh stays
                // the mesh's own submesh index; a skipped one just has no corners.
                copy->submeshes_.emplace_back();
                Submesh& out = copy->submeshes_.back();
                // Strips and fans are rare in the host's meshes: they take no part in ray casts.
                if (sub->operationType != Ogre::RenderOperation::OT_TRIANGLE_LIST || !sub->indexData ||
                    !sub->indexData->indexBuffer)
                    continue;
                const Vertices own = sub->useSharedVertices ? Vertices() : ReadVertices(sub->vertexData);
                const Vertices& v = sub->useSharedVertices ? shared : own;
                const Ogre::HardwareIndexBufferSharedPtr ib = sub->indexData->indexBuffer;
                const std::vector<unsigned char> bytes = ReadBuffer(ib.get());
                const bool wide = ib->getType() == Ogre::HardwareIndexBuffer::IT_32BIT;
                // Rounds down to whole triangles: 8 indices give 6, and the last two are ignored.
                const size_t count = sub->indexData->indexCount / 3 * 3;
                auto index = [&](size_t i) -> size_t {
                    const size_t at = (sub->indexData->indexStart + i) * (wide ? 4 : 2);
                    // An index beyond the buffer becomes the largest size_t, which fails the range
                    // test below like any other bad index.
                    if (at + (wide ? 4 : 2) > bytes.size())
                        return std::numeric_limits<size_t>::max();
                    if (wide)
                    {
                        Ogre::uint32 x;
                        std::memcpy(&x, bytes.data() + at, 4);
                        return x;
                    }
                    Ogre::uint16 x;
                    std::memcpy(&x, bytes.data() + at, 2);
                    return x;
                };
                for (size_t i = 0; i < count; i += 3)
                {
                    const size_t a = index(i), b = index(i + 1), c = index(i + 2);
                    // Indices past the vertices (a bad mesh) leave the triangle out.
                    if (a >= v.positions.size() || b >= v.positions.size() || c >= v.positions.size())
                        continue;
                    out.corners.insert(out.corners.end(), {v.positions[a], v.positions[b], v.positions[c]});
                    // Corners and uvs grow together, so triangle * 3 finds the same triangle in
                    // both lists.
                    if (!v.uvs.empty())
                        out.uvs.insert(out.uvs.end(), {v.uvs[a], v.uvs[b], v.uvs[c]});
                }
                copy->triangleCount_ += out.corners.size() / 3;
            }
            return copy;
        }
        catch (const std::exception& e)
        {
            // Buffer errors and failed allocations end here, and the half-filled copy is released
            // with its pointer.
            LogWarning("OgreMeshAsset: " + name + ": no copy for ray casts (picked by its bounding box): " + e.what());
            return MeshTrianglesPtr();
        }
    }

    // Example: a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0), o = (0.25, 0.5, 1) and d = (0, 0, -2)
    // give det 2, u 0.25, v 0.5 and t 0.5. After a false return t, u and v may be unset or half
    // computed, so callers must not use them.
    bool RayTriangle(const float3& o, const float3& d, const float3& a, const float3& b, const float3& c, float& t,
                     float& u, float& v)
    {
        const float3 e1 = b - a, e2 = c - a;
        const float3 p = d.Cross(e2);
        const float det = e1.Dot(p);
        // A determinant near zero means that the ray runs parallel to the triangle or that the
        // triangle has no area; dividing by it would give useless weights. The absolute value lets
        // both faces count.
        if (std::fabs(det) < 1e-12f)
            return false;
        const float inv = 1.f / det;
        const float3 s = o - a;
        u = s.Dot(p) * inv;
        if (u < 0.f || u > 1.f)
            return false;
        const float3 q = s.Cross(e1);
        v = d.Dot(q) * inv;
        if (v < 0.f || u + v > 1.f)
            return false;
        t = e2.Dot(q) * inv;
        return t >= 0.f;
    }

    bool MeshTriangles::Intersect(const float3& origin, const float3& dir, Hit& hit) const
    {
        bool found = false;
        for (size_t s = 0; s < submeshes_.size(); ++s)
        {
            const std::vector<float3>& c = submeshes_[s].corners;
            for (size_t i = 0; i + 2 < c.size(); i += 3)
            {
                float t, u, v;
                // hit.t is read only once something was found, so the caller's old values in hit
                // do not matter, and a miss leaves them as they were. At equal distance the
                // earlier triangle stays.
                if (RayTriangle(origin, dir, c[i], c[i + 1], c[i + 2], t, u, v) && (!found || t < hit.t))
                {
                    found = true;
                    hit.submesh = int(s);
                    hit.triangle = i / 3;
                    hit.t = t;
                    hit.b1 = u;
                    hit.b2 = v;
                    // The direction follows the order of the corners and is not turned towards the
                    // ray, even when the back face is hit.
                    hit.normal = (c[i + 1] - c[i]).Cross(c[i + 2] - c[i]);
                }
            }
        }
        return found;
    }

    float2 MeshTriangles::UV(const Hit& hit) const
    {
        if (hit.submesh < 0 || size_t(hit.submesh) >= submeshes_.size())
            return float2(0, 0);
        const std::vector<float2>& uv = submeshes_[size_t(hit.submesh)].uvs;
        const size_t i = hit.triangle * 3;
        // Also catches a submesh without texture coordinates, whose list is empty.
        if (i + 2 >= uv.size())
            return float2(0, 0);
        // The three weights add up to 1: b1 0.25 and b2 0.5 leave 0.25 for the first corner.
        const float w0 = 1.f - hit.b1 - hit.b2;
        return float2(uv[i].x * w0 + uv[i + 1].x * hit.b1 + uv[i + 2].x * hit.b2,
                      uv[i].y * w0 + uv[i + 1].y * hit.b1 + uv[i + 2].y * hit.b2);
    }
}
