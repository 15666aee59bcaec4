// Loading a 100,000-triangle ".mesh" through OgreMeshAsset (the byte check
// included) beside Ogre's MeshSerializer::importMesh of the same bytes into a
// fresh mesh, under the windowless render system. Aim: within 1.3x. The
// triangles' copy for ray casts is made at the first cast, not at load: the
// load with the copy (as every load was), the copy and a cast alone, and the
// first cast (copy and cast) beside them. Aim: the first cast within 1.5x of
// a cast plus the copy.
#include "HeadlessOgre.h"
#include "MeshCheck.h"
#include "MeshTriangles.h"
#include "OgreMeshAsset.h"

#include <OgreDataStream.h>
#include <OgreHardwareBufferManager.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgreRoot.h>
#include <OgreSubMesh.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    std::unique_ptr<OgreRenderer::HeadlessOgre> ogre;
    std::vector<u8> meshBytes;

    /// A grid of 224 x 224 quads (100,352 triangles) with positions, normals
    /// and texture coordinates, written by MeshSerializer.
    std::vector<u8> MakeGridMesh()
    {
        const int quads = 224, side = quads + 1;
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("bench-grid", Ogre::RGN_DEFAULT);
        Ogre::SubMesh* sub = mesh->createSubMesh();
        sub->useSharedVertices = false;
        sub->vertexData = new Ogre::VertexData();
        sub->vertexData->vertexCount = size_t(side) * side;
        Ogre::VertexDeclaration* decl = sub->vertexData->vertexDeclaration;
        size_t offset = 0;
        offset += decl->addElement(0, offset, Ogre::VET_FLOAT3, Ogre::VES_POSITION).getSize();
        offset += decl->addElement(0, offset, Ogre::VET_FLOAT3, Ogre::VES_NORMAL).getSize();
        offset += decl->addElement(0, offset, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES).getSize();
        std::vector<float> vertices;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                vertices.insert(vertices.end(), {float(x), 0.f, float(y), 0.f, 1.f, 0.f, x / float(quads), y / float(quads)});
        Ogre::HardwareVertexBufferSharedPtr vb = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
            offset, sub->vertexData->vertexCount, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        vb->writeData(0, vb->getSizeInBytes(), vertices.data());
        sub->vertexData->vertexBufferBinding->setBinding(0, vb);
        std::vector<Ogre::uint16> indices;
        for (int y = 0; y < quads; ++y)
            for (int x = 0; x < quads; ++x)
            {
                const Ogre::uint16 a = Ogre::uint16(y * side + x), b = Ogre::uint16(a + 1),
                                   c = Ogre::uint16(a + side), d = Ogre::uint16(c + 1);
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        Ogre::HardwareIndexBufferSharedPtr ib = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
            Ogre::HardwareIndexBuffer::IT_16BIT, indices.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        ib->writeData(0, ib->getSizeInBytes(), indices.data());
        sub->indexData->indexBuffer = ib;
        sub->indexData->indexCount = indices.size();
        mesh->_setBounds(Ogre::AxisAlignedBox(0, 0, 0, quads, 0, quads), false);
        mesh->_setBoundingSphereRadius(quads * 1.5f);

        QTemporaryDir dir;
        const QString path = dir.filePath("grid.mesh");
        Ogre::MeshSerializer().exportMesh(mesh.get(), path.toStdString());
        Ogre::MeshManager::getSingleton().remove(mesh);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        return std::vector<u8>(bytes.begin(), bytes.end());
    }
}

static void BM_ImportMesh(benchmark::State& state)
{
    for (auto _ : state)
    {
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("bench-import", Ogre::RGN_DEFAULT);
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(meshBytes.data(), meshBytes.size(), false, true));
        Ogre::MeshSerializer().importMesh(stream, mesh.get());
        mesh->load();
        benchmark::DoNotOptimize(mesh->getNumSubMeshes());
        Ogre::MeshManager::getSingleton().remove(mesh);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(meshBytes.size()));
}
BENCHMARK(BM_ImportMesh)->Unit(benchmark::kMillisecond);

static void BM_OgreMeshAsset(benchmark::State& state)
{
    // Owned as the asset service owns it (Loaded hands out a shared pointer).
    boost::shared_ptr<OgreMeshAsset> owned(new OgreMeshAsset(nullptr, "OgreMesh", "bench/grid.mesh"));
    OgreMeshAsset& asset = *owned;
    for (auto _ : state)
    {
        if (!asset.LoadFromFileInMemory(meshBytes.data(), meshBytes.size()))
        {
            state.SkipWithError(qPrintable(asset.LoadError()));
            break;
        }
        benchmark::DoNotOptimize(asset.NumSubmeshes());
        asset.Unload();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(meshBytes.size()));
}
BENCHMARK(BM_OgreMeshAsset)->Unit(benchmark::kMillisecond);

/// What a load cost while every load copied the triangles for ray casts at once.
static void BM_OgreMeshAssetWithCopy(benchmark::State& state)
{
    boost::shared_ptr<OgreMeshAsset> owned(new OgreMeshAsset(nullptr, "OgreMesh", "bench/grid.mesh"));
    OgreMeshAsset& asset = *owned;
    for (auto _ : state)
    {
        if (!asset.LoadFromFileInMemory(meshBytes.data(), meshBytes.size()) || !asset.Triangles())
        {
            state.SkipWithError("no mesh or no copy");
            break;
        }
        asset.Unload();
    }
}
BENCHMARK(BM_OgreMeshAssetWithCopy)->Unit(benchmark::kMillisecond);

namespace
{
    /// A ray straight down onto the grid's middle.
    bool CastDown(const OgreRenderer::MeshTriangles& triangles)
    {
        OgreRenderer::MeshTriangles::Hit hit;
        return triangles.Intersect(float3(112.3f, 10.f, 112.6f), float3(0, -1, 0), hit);
    }
}

/// A cast against the copy once it is made, and the copy alone.
static void BM_CastMadeCopy(benchmark::State& state)
{
    boost::shared_ptr<OgreMeshAsset> owned(new OgreMeshAsset(nullptr, "OgreMesh", "bench/grid.mesh"));
    if (!owned->LoadFromFileInMemory(meshBytes.data(), meshBytes.size()) || !owned->Triangles())
    {
        state.SkipWithError("no mesh or no copy");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(CastDown(*owned->Triangles()));
}
BENCHMARK(BM_CastMadeCopy)->Unit(benchmark::kMillisecond);

static void BM_CopyOnly(benchmark::State& state)
{
    boost::shared_ptr<OgreMeshAsset> owned(new OgreMeshAsset(nullptr, "OgreMesh", "bench/grid.mesh"));
    if (!owned->LoadFromFileInMemory(meshBytes.data(), meshBytes.size()))
    {
        state.SkipWithError("no mesh");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(OgreRenderer::MeshTriangles::FromMesh(owned->ogreMesh, owned->Name()));
}
BENCHMARK(BM_CopyOnly)->Unit(benchmark::kMillisecond);

/// The first cast against a freshly loaded mesh: the copy made there, then the cast
/// (the load itself is not timed). Aim: within 1.5x of a cast plus the copy.
static void BM_FirstCast(benchmark::State& state)
{
    boost::shared_ptr<OgreMeshAsset> owned(new OgreMeshAsset(nullptr, "OgreMesh", "bench/grid.mesh"));
    OgreMeshAsset& asset = *owned;
    for (auto _ : state)
    {
        state.PauseTiming();
        asset.Unload();
        const bool loaded = asset.LoadFromFileInMemory(meshBytes.data(), meshBytes.size());
        state.ResumeTiming();
        OgreRenderer::MeshTrianglesPtr triangles = asset.Triangles();
        if (!loaded || !triangles || !CastDown(*triangles))
        {
            state.SkipWithError("no mesh, no copy or no hit");
            break;
        }
    }
}
BENCHMARK(BM_FirstCast)->Unit(benchmark::kMillisecond);

static void BM_MeshCheckOnly(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OgreRenderer::CheckMeshData(meshBytes.data(), meshBytes.size()).ok);
}
BENCHMARK(BM_MeshCheckOnly)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ogre.reset(new OgreRenderer::HeadlessOgre);
    meshBytes = MakeGridMesh();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ogre.reset();
    return 0;
}
