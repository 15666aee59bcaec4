// Ray casts, view tracking and debug drawing of a world under the windowless render system.
#include "RenderTestSupport.h"

#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "DebugLines.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "MeshTriangles.h"
#include "OgreMeshAsset.h"
#include "SceneInteract.h"
#include "OgreWorld.h"
#include "SceneAPI.h"

#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <limits>

// Casts rays at flat square meshes and checks which entities come back, in what order, and with
// what distance, submesh, texture coordinates and normal. A SquareWorld starts a framework, writes
// the mesh to a temporary folder and serves it as the default storage; entities go in through
// Add() and the scene's OgreWorld is then asked directly. The table rows share one such world,
// while each other test builds its own, so nothing carries over between them. Tests that look
// through a view must first make a camera active. Enter and leave signals and the clearing of
// debug lines depend on the frame, so those checks follow a ProcessOneFrame().
class TestRaycast : public QObject
{
    Q_OBJECT
private slots:
    // A failure here makes Qt Test skip the test functions of the class, so a set DISPLAY ends the
    // run before a framework is built. An unset variable and an empty one both pass.
    void initTestCase() { QVERIFY2(qgetenv("DISPLAY").isEmpty(), "these tests run without a display"); }
    void raycastTable_data();
    void raycastTable();
    void raycastThroughPixel();
    void hugeMeshPickedByBox();
    void copyMadeAtTheFirstRay();
    void viewTracking();
    void debugDrawing();
    void mouseRaycast();

private:
    /// A world with a local storage holding "square.mesh".
    struct SquareWorld
    {
        // Members are built in this order and destroyed in reverse: the scene pointer goes first,
        // then the folder with the mesh file, and the framework last, so it outlives what was made
        // through it.
        RenderTestFramework t;
        QTemporaryDir files;
        ScenePtr scene;
        SquareWorld()
        {
            // The file is written before its folder becomes a storage. That storage is the default
            // one, so the bare name "square.mesh" is enough as a reference in Add().
            RenderTest::MakeSquare(files.filePath("square.mesh"));
            t.Assets()->DeserializeAssetStorageFromString("src=" + files.path() + ";name=files;default=true");
            scene = t.fw->Scene()->CreateScene("World", true, true);
        }
        // The pointer is borrowed: the shared pointer from Subsystem() is a temporary, so the
        // result is good only while the scene keeps its OgreWorld.
        OgreRenderer::OgreWorld* World() const { return scene->Subsystem<OgreRenderer::OgreWorld>().get(); }
        /// An entity with a placeable (and the square when withMesh); waits for the mesh.
        EntityPtr Add(entity_id_t id, const Transform& t, int layer = 1, bool withMesh = true)
        {
            // Inside this method t is the transform, which hides the framework member of the same
            // name.
            EntityPtr e = scene->CreateEntity(id);
            auto p = e->GetOrCreateComponent<EC_Placeable>();
            p->transform.Set(t);
            p->selectionLayer.Set(layer);
            if (withMesh)
            {
                auto mesh = e->GetOrCreateComponent<EC_Mesh>();
                mesh->meshRef.Set(AssetReference("square.mesh"));
                // Waits up to 10 seconds for the Ogre entity. A timeout only warns and the entity
                // is still returned, so a test that cannot do without the mesh has to check
                // OgreEntity() itself, as raycastTable() does for entity 5.
                if (!QTest::qWaitFor([&]() { return mesh->OgreEntity() != nullptr; }, 10000))
                    qWarning("the square did not load");
            }
            return e;
        }
    };
    static Transform At(float x, float y, float z) { return Transform(float3(x, y, z), float3(), float3(1, 1, 1)); }
};

// Each row must stream its values in the order and with the exact types of these columns, hence
// suffixes such as 10.f and 1u. In rows with an empty hit list the last four values are fillers,
// as raycastTable() looks at them only when a hit is expected.
void TestRaycast::raycastTable_data()
{
    QTest::addColumn<float3>("origin");
    QTest::addColumn<float3>("dir");
    QTest::addColumn<float>("maxDistance");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<QList<uint>>("hits");  // entity ids, nearest first
    QTest::addColumn<float>("distance");
    QTest::addColumn<uint>("submesh");
    QTest::addColumn<float2>("uv");
    QTest::addColumn<float3>("normal");
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float3 down(0, 0, -1);
    // Squares: 1 at z 0 (layer 1), 2 and 3 both at z -2 (layers 2 and 4),
    // 4 a placeable without mesh at x 10, 5 at x 20 turned 90 degrees about
    // y and scaled 2 (layer 1).
    QTest::newRow("nearest first") << float3(0.5f, 0.5f, 10) << down << inf << 0xFFFFFFFFu << QList<uint>{1, 2, 3}
                                   << 10.f << 1u << float2(0.5f, 0.25f) << float3(0, 0, 1);
    // Together with the row above this fixes the texture layout: v is (1 - y) / 2, so y -0.5 gives
    // 0.75 and y 0.5 gives 0.25, and on the left submesh u is x + 1, so x -0.5 gives 0.5.
    QTest::newRow("left submesh") << float3(-0.5f, -0.5f, 10) << down << inf << 0xFFFFFFFFu << QList<uint>{1, 2, 3}
                                  << 10.f << 0u << float2(0.5f, 0.75f) << float3(0, 0, 1);
    // Seen from behind, from z -10 upwards: squares 2 and 3 tie at distance 8 and keep the order
    // 2, 3, while square 1 follows at 10. The normal stays (0, 0, 1), so back faces are hit and
    // the normal is not turned towards the ray.
    QTest::newRow("tie keeps host order") << float3(0.5f, 0.5f, -10) << float3(0, 0, 1) << inf << 0xFFFFFFFFu
                                          << QList<uint>{2, 3, 1} << 8.f << 1u << float2(0.5f, 0.25f) << float3(0, 0, 1);
    // The nearest square is 10 away, so a limit of 9 leaves nothing. The limit of 11 in the next
    // row lets in square 1 but not the pair at 12.
    QTest::newRow("max distance short") << float3(0.5f, 0.5f, 10) << down << 9.f << 0xFFFFFFFFu << QList<uint>{} << 0.f
                                        << 0u << float2() << float3();
    QTest::newRow("max distance between") << float3(0.5f, 0.5f, 10) << down << 11.f << 0xFFFFFFFFu << QList<uint>{1}
                                          << 10.f << 1u << float2(0.5f, 0.25f) << float3(0, 0, 1);
    // The mask is matched by bits against the selection layer: 2 picks only square 2, 4 only
    // square 3, and 8 shares no bit with a layer in use. The nearer square 1, on layer 1, does not
    // block the ray when it is masked out.
    QTest::newRow("layer mask 2") << float3(0.5f, 0.5f, 10) << down << inf << 2u << QList<uint>{2} << 12.f << 1u
                                  << float2(0.5f, 0.25f) << float3(0, 0, 1);
    QTest::newRow("layer mask 4") << float3(0.5f, 0.5f, 10) << down << inf << 4u << QList<uint>{3} << 12.f << 1u
                                  << float2(0.5f, 0.25f) << float3(0, 0, 1);
    QTest::newRow("layer mask 8") << float3(0.5f, 0.5f, 10) << down << inf << 8u << QList<uint>{} << 0.f << 0u
                                  << float2() << float3();
    QTest::newRow("miss") << float3(1.5f, 0.5f, 10) << down << inf << 0xFFFFFFFFu << QList<uint>{} << 0.f << 0u
                          << float2() << float3();
    QTest::newRow("placeable without mesh") << float3(10, 0, 10) << down << inf << 0xFFFFFFFFu << QList<uint>{} << 0.f
                                            << 0u << float2() << float3();
    // From here to the NaN limit the rows hold input that describes no usable ray or range. The
    // rule is an empty result, and raycastTable() also demands that no warning is logged for it.
    QTest::newRow("NaN origin") << float3(nan, 0.5f, 10) << down << inf << 0xFFFFFFFFu << QList<uint>{} << 0.f << 0u
                                << float2() << float3();
    QTest::newRow("infinite direction") << float3(0.5f, 0.5f, 10) << float3(0, 0, -inf) << inf << 0xFFFFFFFFu
                                        << QList<uint>{} << 0.f << 0u << float2() << float3();
    QTest::newRow("zero direction") << float3(0.5f, 0.5f, 10) << float3(0, 0, 0) << inf << 0xFFFFFFFFu << QList<uint>{}
                                    << 0.f << 0u << float2() << float3();
    QTest::newRow("negative max distance") << float3(0.5f, 0.5f, 10) << down << -1.f << 0xFFFFFFFFu << QList<uint>{}
                                           << 0.f << 0u << float2() << float3();
    QTest::newRow("NaN max distance") << float3(0.5f, 0.5f, 10) << down << nan << 0xFFFFFFFFu << QList<uint>{} << 0.f
                                      << 0u << float2() << float3();
    // World (20, 0.5, 0.25) is local (-0.125, 0.25): the left submesh.
    QTest::newRow("scaled and rotated") << float3(30, 0.5f, 0.25f) << float3(-1, 0, 0) << inf << 0xFFFFFFFFu
                                        << QList<uint>{5} << 10.f << 0u << float2(0.875f, 0.375f) << float3(1, 0, 0);
}

void TestRaycast::raycastTable()
{
    QFETCH(float3, origin);
    QFETCH(float3, dir);
    QFETCH(float, maxDistance);
    QFETCH(uint, mask);
    QFETCH(QList<uint>, hits);
    QFETCH(float, distance);
    QFETCH(uint, submesh);
    QFETCH(float2, uv);
    QFETCH(float3, normal);
    // Qt Test calls this function once per row, so the world is kept in a static pointer and built
    // only when that is null. Rows must leave the world unchanged, since later ones cast into the
    // same squares.
    static SquareWorld* w = nullptr;  // one world for every row
    if (!w)
    {
        w = new SquareWorld;
        w->Add(1, At(0, 0, 0), 1);
        w->Add(2, At(0, 0, -2), 2);
        w->Add(3, At(0, 0, -2), 4);
        w->Add(4, At(10, 0, 0), 1, false);
        w->Add(5, Transform(float3(20, 0, 0), float3(0, 90, 0), float3(2, 2, 2)), 1);
        QVERIFY(w->scene->EntityById(5)->Component<EC_Mesh>()->OgreEntity());
    }
    // Started after the world is built, so it records only what this row's casts log.
    LogRecorder log;
    Ray ray;
    ray.pos = origin;
    ray.dir = dir;
    const QList<OgreRenderer::RaycastResult*> all = w->World()->RaycastAll(ray, maxDistance, mask);
    QList<uint> ids;
    for (const OgreRenderer::RaycastResult* r : all)
        ids << (r->entity ? r->entity->Id() : 0u);
    QCOMPARE(ids, hits);
    if (!hits.isEmpty())
    {
        // The lists are already known to be equal here, so a non-empty expectation means that
        // there is a first result to read.
        const OgreRenderer::RaycastResult first = *all.first();
        QVERIFY2(std::fabs(first.distance - distance) < 1e-4f, qPrintable(QString::number(first.distance)));
        // The hit point is rebuilt from the expected distance along the normalized direction, so
        // distance and position must agree with each other as well as with the row.
        QVERIFY2(first.pos.Equals(ray.pos + ray.dir.Normalized() * distance, 1e-4f), qPrintable(first.pos.ToString()));
        QCOMPARE(first.submesh, submesh);
        QVERIFY2(std::fabs(first.u - uv.x) < 1e-4f && std::fabs(first.v - uv.y) < 1e-4f,
                 qPrintable(QString("%1 %2").arg(first.u).arg(first.v)));
        QVERIFY2(first.normal.Equals(normal, 1e-4f), qPrintable(first.normal.ToString()));
    }
    // The single cast (no distance limit) agrees with the first of all.
    if (std::isinf(maxDistance))
    {
        // A miss comes back as a result whose entity is null, not as a null pointer, so it can be
        // read without a check. Rows with a finite or NaN limit are left out, because this
        // overload takes no limit and could find squares beyond theirs.
        const OgreRenderer::RaycastResult* one = w->World()->Raycast(ray, mask);
        QCOMPARE(one->entity ? one->entity->Id() : 0u, hits.isEmpty() ? 0u : hits.first());
    }
    QVERIFY2(log.warnings.isEmpty(), qPrintable(log.warnings.join("\n")));
    // The last row frees the shared world by its tag. If this row is renamed or rows are added
    // after it, the check has to move along; otherwise the world is never freed, or it is built a
    // second time.
    if (QByteArray(QTest::currentDataTag()) == "scaled and rotated")
    {
        delete w;
        w = nullptr;
    }
}

void TestRaycast::raycastThroughPixel()
{
    SquareWorld w;
    w.Add(1, At(0, 0, 0));
    // Without a main camera the view casts nothing.
    QVERIFY(!w.World()->Raycast(400, 300)->entity);
    EntityPtr camera = w.scene->CreateEntity(9);
    // Set off by 0.5 in x and y, the centre ray meets the square at (0.5, 0.5), well inside one
    // submesh, and the square at z 0 is exactly 10 away.
    camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(At(0.5f, 0.5f, 10));
    camera->GetOrCreateComponent<EC_Camera>()->SetActive();
    QCOMPARE(w.t.Renderer()->MainCamera(), camera.get());
    // The view's centre looks straight down -z.
    const int x = w.t.Renderer()->WindowWidth() / 2, y = w.t.Renderer()->WindowHeight() / 2;
    const OgreRenderer::RaycastResult* hit = w.World()->Raycast(x, y);
    QCOMPARE(hit->entity, w.scene->EntityById(1).get());
    QVERIFY(std::fabs(hit->distance - 10) < 1e-3f);
    QCOMPARE(w.t.Renderer()->Raycast(x, y), w.scene->EntityById(1).get());
    // The pixel casts obey the distance limit like the ray casts: 9 falls short of the square at
    // 10, and 11 reaches it once.
    QVERIFY(!w.World()->Raycast(x, y, 9.f)->entity);
    QCOMPARE(w.World()->RaycastAll(x, y, 11.f).size(), 1);
    // Far to the side of the view: the square is not there.
    QVERIFY(!w.World()->Raycast(0, 0)->entity);
    // A pixel outside the window is accepted and simply finds no entity.
    QVERIFY(!w.t.Renderer()->Raycast(-5, y));
    // A mesh that loads after the last cast is hit at once.
    w.Add(2, At(0, 0, 2));
    QCOMPARE(w.World()->Raycast(x, y)->entity, w.scene->EntityById(2).get());
    QVERIFY(w.scene->RemoveEntity(2));
    // Moved away and back: the cast follows the node at once.
    auto square = w.scene->EntityById(1)->Component<EC_Placeable>();
    // Centred on x 5 the square reaches from 4 to 6 and leaves the ray at x 0.5 free. No frame is
    // run between a move and its cast, so the cast cannot rely on the frame to bring node
    // positions up to date.
    square->transform.Set(At(5, 0, 0));
    QVERIFY(!w.World()->Raycast(x, y)->entity);
    square->transform.Set(At(0, 0, 1));
    QVERIFY(std::fabs(w.World()->Raycast(x, y)->distance - 9) < 1e-3f);
    // A hidden placeable is not hit.
    w.scene->EntityById(1)->Component<EC_Placeable>()->visible.Set(false);
    QVERIFY(!w.World()->Raycast(x, y)->entity);
}

void TestRaycast::hugeMeshPickedByBox()
{
    SquareWorld w;
    {
        // One triangle more than the copy takes (all the same triangle).
        Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual("raycast-huge", Ogre::RGN_DEFAULT);
        Ogre::SubMesh* sub = mesh->createSubMesh();
        sub->useSharedVertices = false;
        sub->vertexData = RenderTest::MakeVertices({-1, -1, 0, 1, -1, 0, 1, 1, 0});
        // One more than the limit is the smallest count that goes over it. The indices repeat 0,
        // 1, 2, so three vertices are enough for the whole buffer.
        const size_t count = (OgreRenderer::MeshTriangles::maxTriangles + 1) * 3;
        std::vector<Ogre::uint32> idx(count);
        for (size_t i = 0; i < count; ++i)
            idx[i] = Ogre::uint32(i % 3);
        Ogre::HardwareIndexBufferSharedPtr ib = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
            Ogre::HardwareIndexBuffer::IT_32BIT, count, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        ib->writeData(0, ib->getSizeInBytes(), idx.data());
        sub->indexData->indexBuffer = ib;
        sub->indexData->indexCount = count;
        sub->setMaterialName("BaseWhite");
        // The box is deeper than the flat triangle, so a hit at z 0.5 can be told from one at z 0.
        // Passing false keeps Ogre from padding the bounds, which would move the hit away from
        // 9.5. The radius below reaches the box corners: the root of 1 + 1 + 0.25 is 1.5.
        mesh->_setBounds(Ogre::AxisAlignedBox(-1, -1, -0.5f, 1, 1, 0.5f), false);
        mesh->_setBoundingSphereRadius(1.5f);
        Ogre::MeshSerializer().exportMesh(mesh.get(), w.files.filePath("huge.mesh").toStdString());
        // Only the exported file is needed from here on, so the hand-made mesh leaves the manager
        // and the entity below gets its mesh through the asset system.
        Ogre::MeshManager::getSingleton().remove(mesh);
    }
    // Recording starts before the mesh is referenced, because the one expected warning comes by
    // the time the mesh has loaded, ahead of any cast.
    LogRecorder log;
    EntityPtr e = w.scene->CreateEntity(1);
    e->GetOrCreateComponent<EC_Placeable>();
    auto mesh = e->GetOrCreateComponent<EC_Mesh>();
    mesh->meshRef.Set(AssetReference("huge.mesh"));
    QTRY_VERIFY_WITH_TIMEOUT(mesh->OgreEntity(), 30000);
    QCOMPARE(log.WarningsContaining("ray casts pick it by its bounding box"), 1);
    // Hit at its box (z 0.5), even where the triangle is not (x -0.9, y 0.9).
    Ray ray;
    // The triangle covers the half where y is at most x, and here y 0.9 is above x -0.9, so only
    // the box can be hit. From z 10 down to its top at 0.5 is 9.5, with the normal of that top
    // face.
    ray.pos = float3(-0.9f, 0.9f, 10);
    ray.dir = float3(0, 0, -1);
    const OgreRenderer::RaycastResult* hit = w.World()->Raycast(ray);
    QCOMPARE(hit->entity, e.get());
    QVERIFY(std::fabs(hit->distance - 9.5f) < 1e-4f);
    QVERIFY(hit->normal.Equals(float3(0, 0, 1), 1e-5f));
    ray.pos = float3(1.5f, 0, 10);
    QVERIFY(!w.World()->Raycast(ray)->entity);
}

void TestRaycast::copyMadeAtTheFirstRay()
{
    SquareWorld w;
    w.Add(1, At(0, 0, 0));
    w.Add(2, At(0, 0, -2));
    auto asset = w.t.Assets()->FindAsset<OgreMeshAsset>(w.t.Assets()->ResolveAssetRef("", "square.mesh"));
    QVERIFY(asset && asset->IsLoaded());
    // Loading and a ray that passes by the boxes leave the copy unmade.
    QVERIFY(!asset->TrianglesCopied());
    Ray ray;
    ray.pos = float3(5, 5, 10);
    ray.dir = float3(0, 0, -1);
    QVERIFY(!w.World()->Raycast(ray)->entity);
    QVERIFY(!asset->TrianglesCopied());
    // The first ray into a box makes it and hits as a copy made at load did.
    ray.pos = float3(0.5f, 0.5f, 10);
    const QList<OgreRenderer::RaycastResult*> all = w.World()->RaycastAll(ray, std::numeric_limits<float>::infinity(), 0xFFFFFFFFu);
    QVERIFY(asset->TrianglesCopied());
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0]->entity, w.scene->EntityById(1).get());
    QCOMPARE(all[1]->entity, w.scene->EntityById(2).get());
    QVERIFY2(std::fabs(all[0]->distance - 10) < 1e-4f && std::fabs(all[1]->distance - 12) < 1e-4f,
             qPrintable(QString("%1 %2").arg(all[0]->distance).arg(all[1]->distance)));
    QCOMPARE(all[0]->submesh, 1u);
    QVERIFY2(std::fabs(all[0]->u - 0.5f) < 1e-4f && std::fabs(all[0]->v - 0.25f) < 1e-4f,
             qPrintable(QString("%1 %2").arg(all[0]->u).arg(all[0]->v)));
    // One copy for both entities, kept for the next rays.
    const OgreRenderer::MeshTriangles* copy = asset->Triangles().get();
    QVERIFY(copy && copy->TriangleCount() > 0);
    QVERIFY(w.World()->Raycast(ray)->entity);
    QCOMPARE(asset->Triangles().get(), copy);
    // Loaded again: a new copy, again only when a ray reaches it.
    QVERIFY(asset->LoadFromFile(w.files.filePath("square.mesh")));
    QTRY_VERIFY_WITH_TIMEOUT(w.scene->EntityById(1)->Component<EC_Mesh>()->OgreEntity(), 10000);
    QVERIFY(!asset->TrianglesCopied());
    QCOMPARE(w.World()->Raycast(ray)->entity, w.scene->EntityById(1).get());
    QVERIFY(asset->TrianglesCopied());
}

void TestRaycast::viewTracking()
{
    SquareWorld w;
    OgreRenderer::OgreWorld* world = w.World();
    EntityPtr box = w.Add(1, At(0, 0, -5));
    EntityPtr marker = w.Add(2, At(0.5f, 0, -8), 1, false);  // no mesh: its position counts
    EntityPtr behind = w.Add(3, At(0, 0, 5));
    EntityPtr camera = w.scene->CreateEntity(9);
    auto place = camera->GetOrCreateComponent<EC_Placeable>();
    camera->GetOrCreateComponent<EC_Camera>();
    // The spies are connected before tracking starts, so the counts below run over the whole test:
    // each step adds to them and nothing resets them.
    QSignalSpy enter(world, &OgreRenderer::OgreWorld::EntityEnterView);
    QSignalSpy leave(world, &OgreRenderer::OgreWorld::EntityLeaveView);
    world->StartViewTracking(box.get());
    world->StartViewTracking(behind.get());
    // No main camera: nothing is in view.
    w.t.fw->ProcessOneFrame();
    QVERIFY(world->VisibleEntities().isEmpty());
    QVERIFY(enter.isEmpty());

    camera->Component<EC_Camera>()->SetActive();
    w.t.fw->ProcessOneFrame();
    // The list compare is strict about order, box before marker. The marker is in view without
    // being tracked, which is why the enter count below is 1 and not 2: VisibleEntities() covers
    // untracked entities, the signals do not.
    QCOMPARE(world->VisibleEntities(), (QList<Entity*>{box.get(), marker.get()}));
    QVERIFY(world->IsEntityVisible(box.get()) && !world->IsEntityVisible(behind.get()));
    QCOMPARE(enter.size(), 1);
    QCOMPARE(enter.first().first().value<Entity*>(), box.get());
    w.t.fw->ProcessOneFrame();
    QCOMPARE(enter.size(), 1);  // once per change, not per frame

    // Turned round: the box leaves, the one behind enters.
    place->transform.Set(Transform(float3(), float3(0, 180, 0), float3(1, 1, 1)));
    w.t.fw->ProcessOneFrame();
    QCOMPARE(leave.size(), 1);
    QCOMPARE(leave.first().first().value<Entity*>(), box.get());
    QCOMPARE(enter.size(), 2);
    QCOMPARE(enter.last().first().value<Entity*>(), behind.get());
    QCOMPARE(world->VisibleEntities(), QList<Entity*>{behind.get()});

    // No longer tracked: no signal for it.
    world->StopViewTracking(behind.get());
    place->transform.Set(At(0, 0, 0));
    w.t.fw->ProcessOneFrame();
    // Turning back brings the box in again, the third enter signal. The entity behind goes out of
    // view in the same frame, but the leave count stays at 1 because its tracking has stopped.
    QCOMPARE(enter.size(), 3);
    QCOMPARE(leave.size(), 1);

    // Removed while tracked and in view: it drops out without a signal.
    Entity* gone = box.get();
    // The test's own shared pointer has to go first, or it would keep the entity alive after the
    // scene removes it. No frame runs before the next checks, so the removal itself must take the
    // entity off the list.
    box.reset();
    QVERIFY(w.scene->RemoveEntity(1));
    QVERIFY(!world->VisibleEntities().contains(gone)); // gone is freed: compared, never used
    QCOMPARE(world->VisibleEntities(), QList<Entity*>{marker.get()});
    place->transform.Set(Transform(float3(), float3(0, 180, 0), float3(1, 1, 1)));
    w.t.fw->ProcessOneFrame();
    QCOMPARE(leave.size(), 1);
    QCOMPARE(enter.size(), 3);
}

void TestRaycast::debugDrawing()
{
    SquareWorld w;
    OgreRenderer::OgreWorld* world = w.World();
    OgreRenderer::DebugLines* depth = world->DebugDrawer(true);
    OgreRenderer::DebugLines* overlay = world->DebugDrawer(false);
    QVERIFY(depth->DepthTest() && !overlay->DepthTest());
    QCOMPARE(int(overlay->getRenderQueueGroup()), 100);

    const OBB box(AABB(float3(-1, -2, -3), float3(1, 2, 3)));
    // The last argument picks the drawer: true adds to the depth-tested one, false to the overlay.
    // Counting both shows that a shape lands in one only.
    world->DebugDrawOBB(box, Color::Red, true);
    QCOMPARE(depth->LineCount(), 12);
    QCOMPARE(overlay->LineCount(), 0);
    // Every edge joins two corners of the box, one axis apart.
    for (const OgreRenderer::DebugLines::Line& l : depth->Lines())
    {
        QVERIFY(box.Contains(l.start) && box.Contains(l.end));
        QCOMPARE(l.colour, Color::Red);
        const float3 d = l.end - l.start;
        // Counts the axes along which the two ends differ. Exactly one means a true edge, while a
        // face diagonal would give 2 and a space diagonal 3.
        QCOMPARE((std::fabs(d.x) > 0) + (std::fabs(d.y) > 0) + (std::fabs(d.z) > 0), 1);
    }
    world->DebugDrawSphere(float3(1, 1, 1), 2, 30, Color::Green, false);
    QCOMPARE(overlay->LineCount(), 30);
    for (const OgreRenderer::DebugLines::Line& l : overlay->Lines())
        QVERIFY(std::fabs(l.start.Distance(float3(1, 1, 1)) - 2) < 1e-4f);
    world->DebugDrawLight(float3x4::identity, 1, 5, 90, Color::Yellow, false);
    // Lines add up within a frame: the sphere's 30 are still there and the light brings 20 more,
    // 50 in all.
    QCOMPARE(overlay->LineCount(), 30 + 16 + 4);
    // The cone opens along -z: its rim is at z -5, radius 5.
    QVERIFY(std::fabs(overlay->Lines().back().end.z + 5) < 1e-4f);
    // Non-finite input draws nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    world->DebugDrawOBB(OBB(AABB(float3(nan, 0, 0), float3(1, 1, 1))), Color::Red, true);
    world->DebugDrawSphere(float3(), nan, 30, Color::Red, true);
    // The radius is finite here, but zero segments are asked for, and that adds no line either.
    world->DebugDrawSphere(float3(), 1, 0, Color::Red, true);
    QCOMPARE(depth->LineCount(), 12);

    // One frame: gone the next.
    w.t.fw->ProcessOneFrame();
    QCOMPARE(depth->LineCount(), 0);
    QCOMPARE(overlay->LineCount(), 0);

    // A drawer of one's own keeps its lines until Clear().
    Ogre::SceneNode* root = world->OgreSceneManager()->getRootSceneNode();
    // Made with plain new and only attached to the node, which does not take ownership, so the
    // test deletes it at the end.
    OgreRenderer::DebugLines* own = new OgreRenderer::DebugLines("PhysicsDebugNoDepth");
    own->SetDepthTest(false);
    own->setRenderQueueGroup(100);
    root->attachObject(own);
    own->AddLine(float3(0, 0, 0), float3(1, 0, 0), Color::Blue);
    own->AddLine(float3(0, 0, 0), float3(nan, 0, 0), Color::Blue);  // left out
    own->AddLine(float3(0, 0, 0), float3(0, 1, 0), Color::Blue);
    for (int i = 0; i < 3; ++i)
        w.t.fw->ProcessOneFrame();
    QCOMPARE(own->LineCount(), 2);
    // Build() turns the stored lines into Ogre sections, so the section count is read only after
    // it: one section for the two lines, none once Clear() has emptied the list.
    own->Build();
    QCOMPARE(int(own->getNumSections()), 1);
    own->Clear();
    QCOMPARE(own->LineCount(), 0);
    own->Build();
    QCOMPARE(int(own->getNumSections()), 0);
    // Deleted: it leaves its node.
    const int attached = int(root->numAttachedObjects());
    delete own;
    QCOMPARE(int(root->numAttachedObjects()), attached - 1);
}

void TestRaycast::mouseRaycast()
{
    SquareWorld w;
    auto* interact = w.t.fw->GetModule<OgreRenderer::SceneInteract>();
    QVERIFY(interact);
    w.Add(1, At(0, 0, 0));
    EntityPtr camera = w.scene->CreateEntity(9);
    camera->GetOrCreateComponent<EC_Placeable>()->transform.Set(At(0.5f, 0.5f, 10));
    camera->GetOrCreateComponent<EC_Camera>()->SetActive();
    // Hands a move event straight to the input system, so no real mouse or window is involved.
    auto move = [&](int x, int y) {
        MouseEvent e;
        e.eventType = MouseEvent::MouseMove;
        e.x = x;
        e.y = y;
        w.t.fw->Input()->DeliverMouseEvent(&e);
    };
    const int cx = w.t.Renderer()->WindowWidth() / 2, cy = w.t.Renderer()->WindowHeight() / 2;
    // No move yet: nothing cast.
    QVERIFY(!interact->CurrentMouseRaycastResult()->entity);
    QCOMPARE(interact->CastCount(), 0);

    move(cx, cy);
    // The result is asked for twice and the count still ends at 1, so the second call reuses the
    // first cast.
    QCOMPARE(interact->CurrentMouseRaycastResult()->entity, w.scene->EntityById(1).get());
    QVERIFY(std::fabs(interact->CurrentMouseRaycastResult()->distance - 10) < 1e-3f);
    QCOMPARE(interact->CastCount(), 1);
    // Moved again in the same frame: the cast waits for the next frame.
    move(0, 0);
    // Until the next frame the answer stays that of the earlier position, even though (0, 0) shows
    // no square. This bounds the work to one cast per frame however many moves arrive.
    QCOMPARE(interact->CurrentMouseRaycastResult()->entity, w.scene->EntityById(1).get());
    QCOMPARE(interact->CastCount(), 1);
    w.t.fw->ProcessOneFrame();
    QVERIFY(!interact->CurrentMouseRaycastResult()->entity);
    QCOMPARE(interact->CastCount(), 2);
    // Frames without a move cast nothing.
    w.t.fw->ProcessOneFrame();
    interact->CurrentMouseRaycastResult();
    QCOMPARE(interact->CastCount(), 2);

    // The hit entity goes: the result no longer names it.
    move(w.t.Renderer()->WindowWidth() / 2, w.t.Renderer()->WindowHeight() / 2);
    QVERIFY(interact->CurrentMouseRaycastResult()->entity);
    // Neither a move nor a frame follows the removal, so the stored result must drop its entity
    // pointer by itself rather than leave it dangling.
    QVERIFY(w.scene->RemoveEntity(1));
    QVERIFY(!interact->CurrentMouseRaycastResult()->entity);
}

QTEST_MAIN(TestRaycast)
#include "TestRaycast.moc"
