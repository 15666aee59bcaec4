// Fuzz target: ".mesh" bytes through the mesh check and, when it accepts
// them, through Ogre's mesh reader under the windowless render system, as
// OgreMeshAsset loads them. Engine exceptions are fine; crashes, reads out of
// bounds and hangs are not. Link with OgreRenderingModule; the windowless
// render-system plug-in must be findable (see WindowlessPluginPath).
#include "HeadlessOgre.h"
#include "MeshCheck.h"

#include <OgreDataStream.h>
#include <OgreMesh.h>
#include <OgreMeshManager.h>
#include <OgreMeshSerializer.h>
#include <OgreSubMesh.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
    OgreRenderer::HeadlessOgre& Engine()
    {
        // One engine for the whole run; it is never shut down (the process ends).
        static OgreRenderer::HeadlessOgre* ogre = new OgreRenderer::HeadlessOgre;
        return *ogre;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Engine();
    OgreRenderer::MeshCheckResult check = OgreRenderer::CheckMeshData(data, size);
    if (!check.ok)
        return 0;
    std::vector<u8> bytes = check.rewritten ? check.bytes : std::vector<u8>(data, data + size);
    Ogre::MeshPtr mesh;
    try
    {
        mesh = Ogre::MeshManager::getSingleton().createManual("fuzz-mesh", Ogre::RGN_DEFAULT);
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(bytes.data(), bytes.size(), false, true));
        Ogre::MeshSerializer().importMesh(stream, mesh.get());
        mesh->load();
        // What a viewer touches first: every submesh's index and vertex data.
        if (int(mesh->getNumSubMeshes()) != check.numSubMeshes)
            std::abort();
        for (Ogre::SubMesh* sub : mesh->getSubMeshes())
        {
            Ogre::VertexData* vertices = sub->useSharedVertices ? mesh->sharedVertexData : sub->vertexData;
            if (!vertices)
                std::abort();
            if (sub->indexData->indexCount > 0)
            {
                const Ogre::HardwareIndexBufferSharedPtr& ib = sub->indexData->indexBuffer;
                std::vector<u8> indices(ib->getSizeInBytes());
                ib->readData(0, indices.size(), indices.data());
            }
        }
    }
    catch (const std::exception&)
    {
    }
    if (mesh)
        Ogre::MeshManager::getSingleton().remove(mesh);
    return 0;
}
