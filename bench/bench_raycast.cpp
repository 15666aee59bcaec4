// OgreWorld::RaycastAll into 10,000 blocks (12 triangles each) beside Ogre's
// RaySceneQuery plus a bare triangle test of the candidates it gives, in the
// same run, windowless. Aim: RaycastAll within 1.5x of the bound.
#include "WindowlessBenchMain.h"

#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "MeshTriangles.h"
#include "OgreMeshAsset.h"
#include "OgreWorld.h"
#include "SceneAPI.h"

#include <OgreEntity.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreSceneQuery.h>

#include <benchmark/benchmark.h>

namespace
{
    const int kBlocks = 10000;
    RenderTestFramework* framework = nullptr;
    // Holds box.mesh for the asset storage, so it is deleted last, after the scene is gone.
    QTemporaryDir* files = nullptr;
    ScenePtr scene;
    // Not owned: valid only as long as the scene keeps its world.
    OgreRenderer::OgreWorld* world = nullptr;
    OgreRenderer::MeshTrianglesPtr box;
    // 64 starting points in an 8 x 8 grid, shared by both benchmarks so that their hits per ray
    // can be compared. The directions are not of unit length: ray 10 starts at (50.3, 20, 25.2)
    // and reaches height 0 at (56.3, 0, 29.2).
    std::vector<Ray> rays;

    bool MakeBlocks()
    {
        files = new QTemporaryDir;
        RenderTest::MakeBox(files->filePath("box.mesh"));
        framework->Assets()->DeserializeAssetStorageFromString("src=" + files->path() + ";name=files;default=true");
        scene = framework->fw->Scene()->CreateScene("Blocks", true, true);
        world = scene->Subsystem<OgreRenderer::OgreWorld>().get();
        std::vector<boost::shared_ptr<EC_Mesh>> meshes;
        // A 100 x 100 floor of unit blocks, 2 apart, every other one raised.
        for (int i = 0; i < kBlocks; ++i)
        {
            EntityPtr e = scene->CreateEntity(entity_id_t(i + 1));
            // Block 205 goes to (10, 1, 4): column 5, odd, row 2. As a row has an even number of
            // blocks, the raised ones form stripes along z and not a checkerboard.
            e->GetOrCreateComponent<EC_Placeable>()->transform.Set(
                Transform(float3(float(i % 100) * 2, float(i % 2), float(i / 100) * 2), float3(), float3::one));
            auto mesh = e->GetOrCreateComponent<EC_Mesh>();
            mesh->meshRef.Set(AssetReference("box.mesh"));
            meshes.push_back(mesh);
        }
        QElapsedTimer wait;
        wait.start();
        int ready = 0;
        // Meshes arrive through the event loop, so it is pumped until each block has its Ogre
        // entity, counted afresh on every pass, or until 60 seconds are over.
        while (ready < kBlocks && wait.elapsed() < 60000)
        {
            QCoreApplication::processEvents();
            ready = 0;
            for (const auto& m : meshes)
                ready += m->OgreEntity() ? 1 : 0;
        }
        // The last mesh asset in the list wins. That is enough with one mesh in use; a second one
        // would make the choice depend on the list's order.
        boost::shared_ptr<OgreMeshAsset> asset;
        for (const AssetPtr& a : framework->Assets()->Assets())
            if (auto m = boost::dynamic_pointer_cast<OgreMeshAsset>(a))
                asset = m;
        if (ready < kBlocks || !asset || !asset->Triangles())
        {
            fprintf(stderr, "%d of %d blocks loaded\n", ready, kBlocks);
            return false;
        }
        box = asset->Triangles();
        // Slanted rays from above across the floor: each meets a few blocks.
        for (int i = 0; i < 64; ++i)
            rays.push_back(Ray(float3(float(i % 8) * 25 + 0.3f, 20, float(i / 8) * 25 + 0.2f), float3(0.3f, -1, 0.2f)));
        return true;
    }
}

static void BM_RaycastAll(benchmark::State& state)
{
    size_t hits = 0;
    for (auto _ : state)
        for (const Ray& r : rays)
            hits += size_t(world->RaycastAll(r, std::numeric_limits<float>::infinity()).size());
    benchmark::DoNotOptimize(hits);
    // A mean over all passes: 1,920 hits in 10 passes of 64 rays give 3. A clear difference from
    // the other benchmark's value would mean the two do not do the same work.
    state.counters["hits/ray"] = double(hits) / double(state.iterations() * rays.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.size()));
}
BENCHMARK(BM_RaycastAll)->Unit(benchmark::kMicrosecond);

static void BM_RaySceneQueryAndTriangles(benchmark::State& state)
{
    Ogre::SceneManager* manager = world->OgreSceneManager();
    // Made once and given a new ray each time, so creating it is not measured.
    Ogre::RaySceneQuery* query = manager->createRayQuery(Ogre::Ray());
    query->setSortByDistance(true);
    size_t hits = 0;
    for (auto _ : state)
        for (const Ray& r : rays)
        {
            query->setRay(Ogre::Ray(Ogre::Vector3(r.pos.x, r.pos.y, r.pos.z), Ogre::Vector3(r.dir.x, r.dir.y, r.dir.z)));
            for (const Ogre::RaySceneQueryResultEntry& entry : query->execute())
            {
                // The query can also return movables that are not entities; those have no box to
                // test.
                auto* entity = dynamic_cast<Ogre::Entity*>(entry.movable);
                if (!entity)
                    continue;
                // The triangles are in the mesh's own space, so the ray is brought there, and one
                // triangle set serves every block.
                const Ogre::Affine3 toLocal = entity->getParentNode()->_getFullTransform().inverse();
                const Ogre::Vector3 o = toLocal * Ogre::Vector3(r.pos.x, r.pos.y, r.pos.z);
                // The direction takes the linear part only. For a block shifted by (10, 1, 4) the
                // start (50.3, 20, 25.2) becomes (40.3, 19, 21.2), while the direction must not
                // shift.
                const Ogre::Vector3 d = toLocal.linear() * Ogre::Vector3(r.dir.x, r.dir.y, r.dir.z);
                OgreRenderer::MeshTriangles::Hit hit;
                // Counts at most one hit per candidate, however many triangles the ray crosses.
                hits += box->Intersect(float3(o.x, o.y, o.z), float3(d.x, d.y, d.z), hit) ? 1 : 0;
            }
        }
    manager->destroyQuery(query);
    benchmark::DoNotOptimize(hits);
    state.counters["hits/ray"] = double(hits) / double(state.iterations() * rays.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.size()));
}
BENCHMARK(BM_RaySceneQueryAndTriangles)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return RunWindowlessBenchmarks(
        argc, argv, framework,
        []() {
            if (MakeBlocks())
                return true;
            fprintf(stderr, "the blocks did not load\n");
            return false;
        },
        []() {
            // These are globals, so without the resets they would hold the triangles and the scene
            // until the process ends, past the removal of the scene.
            box.reset();
            scene.reset();
            framework->fw->Scene()->RemoveScene("Blocks");
            delete files;
        });
}
