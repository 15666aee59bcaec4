// The block placer on the host's renderer (windowless render system, real
// meshes whose copies the world's ray casts read): ghost blocks, placing
// distance, the per-frame placement and snap, the block visuals with the
// asset library's index served on 127.0.0.1, the settings, clones placed
// where the placer shows its block, and the placer's two materials.
#include "HttpTestServer.h"
#include "RenderTestSupport.h"
#include "TestSupport.h"
#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"

#include "ConfigAPI.h"
#include "EC_Avatar.h"
#include "EC_Camera.h"
#include "EC_Mesh.h"
#include "EC_Name.h"
#include "EC_OrvaniteAvatar.h"
#include "EC_Placeable.h"
#include "EC_RigidBody.h"
#include "EC_Script.h"
#include "DebugLines.h"
#include "Entity.h"
#include "IComponentFactory.h"
#include "InputAPI.h"
#include "OgreWorld.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteConstants.h"
#include "OrvaniteStorage.h"
#include "OrvaniteUser.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"
#include "UndoManager.h"

#include <OgreMaterialManager.h>

#include <QCursor>
#include <QDomDocument>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

// Tests the block placer by putting cubes in front of a camera, moving the mouse and calling
// Update() as a frame would, then reading where the placer stands and which block is active.
// initTestCase() prepares the box mesh and the local library server once; init() gives every test
// row an empty settings section, a new scene with a camera at z = 10 and an unloaded library;
// cleanup() takes them down. Tests that need the placer's own shape call WaitForLibrary(), then
// NewPlacer(), then WaitForPlacerMesh(), in that order. Settings pass between placers through the
// config file, so a test writes there before it makes the placer that should read them.
Q_DECLARE_METATYPE(EntityList)

namespace
{
// The config file and section where the placer keeps its settings. init() empties the section, and
// the settings tests write to it directly.
const QString cSettings = "halvorsoft";
const QString cSection = "build mode";

bool Near(const float3& a, const float3& b, float eps = 1e-3f)
{
    return a.Distance(b) <= eps;
}

QString Text(const float3& v)
{
    return QString("(%1, %2, %3)").arg(v.x).arg(v.y).arg(v.z);
}
}  // namespace

class TestBlockPlacer : public QObject
{
    Q_OBJECT

    QTemporaryDir files_;
    LoopbackHttpServer http_;
    ScenePtr scene_;
    EntityPtr camera_;
    // Declared before placer_, so it is destroyed after it: the placer works with a raw pointer to
    // the library. cleanup() keeps the same order.
    std::unique_ptr<OrvaniteAssetLibrary> library_;
    std::unique_ptr<TravikBlockPlacer> placer_;
    int scenes_ = 0;

    Framework* Fw() const { return Framework::instance; }
    ConfigAPI* Config() const { return Fw()->Config(); }
    OgreRenderer::OgreWorld* World() const { return scene_->Subsystem<OgreRenderer::OgreWorld>().get(); }
    // The full reference of a library file. The index names its files relative to itself, so an
    // asset listed as "wedge.mesh" is found and saved under Lib("wedge.mesh").
    QString Lib(const QString& file) const { return http_.Url("/asset-library/" + file); }

    /// A unit cube block at the transform; waits for its mesh.
    EntityPtr Block(const float3& pos, const float3& scale = float3(1, 1, 1), const QString& extra = QString())
    {
        // These three components are the base that clones() counts on; the extra type, when given,
        // makes a fourth.
        QStringList types{EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic(), EC_Name::TypeNameStatic()};
        if (!extra.isEmpty())
            types << extra;
        EntityPtr e = scene_->CreateEntity(0, types);
        e->Component<EC_Placeable>()->transform.Set(Transform(pos, float3(), scale));
        auto mesh = e->Component<EC_Mesh>();
        mesh->meshRef.Set(AssetReference("files:box.mesh"));
        // Ray casts can only meet the block once its mesh is there. A timeout after 10 seconds
        // merely warns and still returns the entity, so the checks of the calling test are what
        // fail.
        if (!QTest::qWaitFor([&]() { return mesh->HasMesh(); }, 10000))
            qWarning("the box did not load");
        return e;
    }
    void Camera(const float3& pos, const float3& direction = float3(0, 0, -1))
    {
        // Turns the camera's own -z towards the direction. A direction within about 8 degrees of
        // straight up or down is nearly parallel to the y axis, which then can't serve as the up
        // vector: (0, -1, 0) has |y| = 1 > 0.99 and takes z as up instead.
        const Quat q = Quat::LookAt(float3(0, 0, -1), direction.Normalized(), float3(0, 1, 0),
                                    std::fabs(direction.Normalized().y) > 0.99f ? float3(0, 0, 1) : float3(0, 1, 0));
        auto placeable = camera_->Component<EC_Placeable>();
        // Setting the transform also resets the rotation, so the orientation has to follow it.
        placeable->transform.Set(Transform(pos, float3(), float3(1, 1, 1)));
        placeable->SetOrientation(q);
    }
    // The pixel on the camera's line of sight: with the camera from init(), the ray through it
    // runs along -z from (0, 0, 10) and meets a unit cube at the origin at z = 0.5.
    QPoint Centre() const { return QPoint(Fw()->Renderer()->WindowWidth() / 2, Fw()->Renderer()->WindowHeight() / 2); }
    /// The mouse moves over the 3D view to the pixel.
    void MouseAt(const QPoint& p)
    {
        QWidget* viewport = Fw()->Ui()->GraphicsView()->viewport();
        // The event goes straight to the viewport, so the system's pointer stays where it is;
        // interfaceUnderTheMouseHides() moves that one separately. A failed comparison below marks
        // the test as failed but returns from this helper only.
        QMouseEvent move(QEvent::MouseMove, p, viewport->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QCOMPARE(Fw()->Input()->MousePos(), p);
    }
    /// A placer on the scene's world, shown, with the cube as its shape when
    /// the library has it.
    TravikBlockPlacer* NewPlacer(TravikBuildEditor* editor = nullptr, OrvaniteStorage* storage = nullptr)
    {
        // The new placer is constructed before reset() destroys the previous one. A test that
        // needs the old placer's settings written first must therefore reset placer_ itself.
        placer_.reset(new TravikBlockPlacer(Fw(), editor, library_.get(), storage));
        placer_->SetWorld(scene_->Subsystem<OgreRenderer::OgreWorld>());
        placer_->Show();
        // A loaded library is announced again, later: the first shape comes then.
        if (library_ && library_->HasAssets() && placer_->placerMode != TravikBlockPlacer::EditBlock)
            PumpFramesUntil(Fw(), [this]() { return placer_->meshAsset != nullptr; }, 20000);
        return placer_.get();
    }
    // False when the placer has no mesh component or the mesh hasn't loaded within 20 seconds.
    // Needed before checks of snapping against a face, where the size of the placer's own shape
    // decides how far it is pushed out.
    bool WaitForPlacerMesh()
    {
        auto mesh = placer_->placerMesh.lock();
        return mesh && PumpFramesUntil(Fw(), [&]() { return mesh->HasMesh(); }, 20000);
    }
    float3 PlacerPos() const { return placer_->placerPlaceable.lock()->WorldPosition(); }
    void WaitForLibrary()
    {
        // Has to run before NewPlacer(), which waits for a first shape only when the library
        // already has assets; otherwise the placer is returned without a mesh asset.
        library_->UpdateLibrary();
        QVERIFY(PumpFramesUntil(Fw(), [&]() { return library_->HasAssets(); }, 20000));
    }

private slots:
    void initTestCase()
    {
        // Known by name to the meta type system, an EntityList can travel through queued signals
        // and be recorded by signal spies.
        qRegisterMetaType<EntityList>("EntityList");
        QVERIFY(Fw()->Renderer());
        SceneAPI* scenes = Fw()->Scene();
        // Block() can create the world avatar component for avatarsAreNoBlocks() only if its type
        // has a factory. The check avoids registering it a second time.
        if (!scenes->IsComponentTypeRegistered(EC_OrvaniteAvatar::TypeNameStatic()))
            scenes->RegisterComponentFactory(boost::make_shared<GenericComponentFactory<EC_OrvaniteAvatar>>());
        // One box serves as the file mesh, the cube and the wedge. The shapes are identical, so
        // tests tell library assets apart by name, reference or pointer and never by geometry.
        const QByteArray box = RenderTest::MakeBox(files_.filePath("box.mesh"));
        QVERIFY(Fw()->Asset()->DeserializeAssetStorageFromString("src=" + files_.path() + ";name=files"));
        // The asset library's default index on the static file store, here.
        QVERIFY(http_.Start());
        // Written before init() makes the first library, so the index is fetched from the local
        // server. chopped(1) takes off the closing slash and leaves scheme, host and port.
        Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                        Orvanite::cStaticStoreOriginKey, http_.Url("/").chopped(1));
        http_.Serve("/asset-library/cube.mesh", box);
        http_.Serve("/asset-library/wedge.mesh", box);
        // Wedge stands before Cube on purpose for the reader of snapAndStack(): the first shape
        // expected there is Cube, not the first entry. The two materials are listed but have no
        // file on the server; the tests compare their names and references.
        http_.Serve("/asset-library/orvanite-library.json",
                    R"({"meshes": [{"name": "Wedge", "assetRef": "wedge.mesh", "tags": ["Building Block"]},
                                   {"name": "Cube", "assetRef": "cube.mesh", "tags": ["Building Block"]}],
                        "materials": [{"name": "Red", "assetRef": "red.material"},
                                      {"name": "Blue", "assetRef": "blue.material"}]})");
    }

    void init()
    {
        {
            // A placer writes its settings when it is destroyed, so the values of the previous
            // test are still in the file. The inner scope ends the QSettings object, which writes
            // the removal out before anything reads the section again.
            QSettings file(Config()->FilePath(cSettings), QSettings::IniFormat);
            file.remove(cSection);
        }
        scene_ = Fw()->Scene()->CreateScene(QString("Placer%1").arg(++scenes_), true, true);
        camera_ = scene_->CreateLocalEntity({EC_Placeable::TypeNameStatic(), EC_Camera::TypeNameStatic()});
        Fw()->Renderer()->SetMainCamera(camera_->Component<EC_Camera>().get());
        // The distances in the tests follow from this position: a unit cube at the origin shows
        // its +z face at z = 0.5, 9.5 ahead of the camera.
        Camera(float3(0, 0, 10));
        library_.reset(new OrvaniteAssetLibrary(Fw()));
    }

    void cleanup()
    {
        // The placer goes first, while the library, scene and camera it works with still exist.
        // The renderer gives up the camera before the entity is released, and the scene is removed
        // by name before its last pointer here is dropped.
        placer_.reset();
        library_.reset();
        Fw()->Renderer()->SetMainCamera(nullptr);
        camera_.reset();
        Fw()->Scene()->RemoveScene(scene_->Name());
        scene_.reset();
        // Carries out pending deleteLater() calls now, so no object of this test lives on into the
        // next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- Modes, ghost blocks and placement ----

    void maxDistance_data()
    {
        QTest::addColumn<float>("given");
        QTest::addColumn<float>("stored");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<bool>("sphere");
        // The stored distance is kept between 0 and 200: 250 becomes 200 and -3 becomes 0, for
        // which no sphere is shown.
        QTest::newRow("above the limit") << 250.f << 200.f << true << true;
        QTest::newRow("negative") << -3.f << 0.f << true << false;
        // 40.05 differs from the default 40 by 0.05, less than 0.1: the value is stored and the
        // sphere appears, but SettingsChanged stays silent.
        QTest::newRow("within 0.1 of 40") << 40.05f << 40.05f << false << true;
        QTest::newRow("ten") << 10.f << 10.f << true << true;
    }
    void maxDistance()
    {
        QFETCH(float, given);
        QFETCH(float, stored);
        QFETCH(bool, signalled);
        QFETCH(bool, sphere);
        TravikBlockPlacer placer(Fw(), nullptr, nullptr, nullptr);
        placer.SetWorld(scene_->Subsystem<OgreRenderer::OgreWorld>());
        QCOMPARE(placer.maxBlockDistance, 40.f);
        QSignalSpy changed(&placer, &TravikBlockPlacer::SettingsChanged);
        placer.SetMaxBlockDistance(given);
        QCOMPARE(placer.maxBlockDistance, stored);
        QCOMPARE(changed.count(), signalled ? 1 : 0);
        // A hidden sphere is one that isn't finite; there is no separate flag. The ghost blocks
        // use the same convention.
        QCOMPARE(placer.MaxDistanceSphere().IsFinite(), sphere);
        if (sphere)
        {
            // The sphere is centred on the main camera, which init() put at z = 10.
            QVERIFY(Near(placer.MaxDistanceSphere().pos, float3(0, 0, 10)));
            placer.ResetMaxBlockDistancePlane();  // the timer's timeout
            QVERIFY(!placer.MaxDistanceSphere().IsFinite());
        }
    }

    // Checks the six ghost boxes around an active block. Their order, -X, +X, -Y, +Y, -Z, +Z,
    // matters elsewhere, because ties between faces are settled by the lower index.
    void ghostGeometry()
    {
        EntityPtr block = Block(float3(1, 2, 3), float3(2, 4, 6));
        TravikBlockPlacer placer(Fw(), nullptr, nullptr, nullptr);
        for (int i = 0; i < 6; ++i)
            QVERIFY(!placer.GhostBlocks()[i].IsFinite());
        placer.SetActiveBlock(block);
        const float3 half(1, 2, 3);
        const float3 offsets[6] = {float3(-1, 0, 0), float3(1, 0, 0), float3(0, -1, 0),
                                   float3(0, 1, 0),  float3(0, 0, -1), float3(0, 0, 1)};
        for (int i = 0; i < 6; ++i)
        {
            const OBB& ghost = placer.GhostBlocks()[i];
            // Each ghost has the block's size and is shifted by 1.96125 half extents, slightly
            // less than the 2 at which it would just touch, so it overlaps the block a little.
            // Along +x the half extent is 1 and the centre 1 + 1.96125 = 2.96125; along +z it is 3
            // and the centre 3 + 5.88375 = 8.88375.
            const float3 expected = float3(1, 2, 3) + offsets[i] * (std::fabs(offsets[i].Dot(half)) * 1.96125f);
            QVERIFY2(Near(ghost.pos, expected), qPrintable(QString::number(i) + " " + Text(ghost.pos)));
            QVERIFY(Near(ghost.r, half));
        }
        // Without an active block the ghosts must stop being finite, or they would go on catching
        // the mouse ray.
        placer.SetActiveBlock(EntityPtr());
        QVERIFY(!placer.GhostBlocks()[0].IsFinite());
    }

    void visualHelp_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("placement");
        QTest::addColumn<bool>("sphere");
        QTest::addColumn<int>("ghostLines");
        // Six ghosts of twelve edges make 72 lines. They are expected for creating and cloning
        // with snap placement; free placement and removing draw none, whether or not a block is
        // active.
        QTest::newRow("create, snap") << int(TravikBlockPlacer::CreateBlock) << 0 << false << 72;
        QTest::newRow("clone, snap, sphere") << int(TravikBlockPlacer::CloneBlock) << 0 << true << 72;
        QTest::newRow("create, free") << int(TravikBlockPlacer::CreateBlock) << 1 << false << 0;
        QTest::newRow("remove, sphere") << int(TravikBlockPlacer::RemoveBlock) << 0 << true << 0;
    }
    void visualHelp()
    {
        QFETCH(int, mode);
        QFETCH(int, placement);
        QFETCH(bool, sphere);
        QFETCH(int, ghostLines);
        EntityPtr block = Block(float3(0, 0, 0));
        TravikBlockPlacer placer(Fw(), nullptr, nullptr, nullptr);
        placer.SetWorld(scene_->Subsystem<OgreRenderer::OgreWorld>());
        // The modes are set as plain fields before SetActiveBlock(), the call that lays out the
        // ghost boxes.
        placer.placerMode = TravikBlockPlacer::PlacerMode(mode);
        placer.placementMode = TravikBlockPlacer::PlacementMode(placement);
        placer.SetActiveBlock(block);
        if (sphere)
            placer.SetMaxBlockDistance(10);
        OgreRenderer::DebugLines* lines = World()->DebugDrawer(true);
        // Only the difference counts, so lines already in the drawer don't disturb the result.
        const int before = lines->LineCount();
        placer.DrawVisualHelp();
        // Twelve edges a ghost block; the sphere's three circles of 6480 / 3 segments.
        QCOMPARE(lines->LineCount() - before, ghostLines + (sphere ? 6480 : 0));
    }

    void nothingUnderTheMouse_data()
    {
        QTest::addColumn<float>("distance");
        QTest::addColumn<float3>("expected");
        // With nothing hit, the placer floats at the maximum distance along the mouse ray: from z
        // = 10, a distance of 7 gives z = 3, and 0 leaves it at the camera itself.
        QTest::newRow("distance 0: at the camera") << 0.f << float3(0, 0, 10);
        QTest::newRow("distance 7 ahead") << 7.f << float3(0, 0, 3);
    }
    void nothingUnderTheMouse()
    {
        QFETCH(float, distance);
        QFETCH(float3, expected);
        NewPlacer();
        placer_->SetMaxBlockDistance(distance);
        MouseAt(Centre());
        placer_->Update();
        QVERIFY2(Near(PlacerPos(), expected, 1e-2f), qPrintable(Text(PlacerPos())));
        // Empty space still shows the placer in create mode, although there is no active block;
        // remove mode hides it in the same case, see limitAndRemoveMode().
        QVERIFY(placer_->IsVisible());
        QVERIFY(!placer_->activeBlock.lock());
    }

    void snapAndStack()
    {
        WaitForLibrary();
        EntityPtr block = Block(float3(0, 0, 0));
        NewPlacer();
        QVERIFY(placer_->meshAsset);
        QCOMPARE(placer_->meshAsset->name, QString("Cube"));
        QVERIFY(WaitForPlacerMesh());
        MouseAt(Centre());
        // First frame: the block under the mouse becomes active and the
        // placer is pushed out of it against the face the ray met (+z).
        placer_->Update();
        QCOMPARE(placer_->activeBlock.lock(), block);
        // Two unit cubes stop overlapping when their centres are 1 apart. The placer is moved out
        // in steps of 0.001, so it ends just beyond 1 and not exactly on it.
        const float z = PlacerPos().z;
        QVERIFY2(z > 1.f && z < 1.01f && Near(PlacerPos(), float3(0, 0, z)), qPrintable(Text(PlacerPos())));
        // Next frame: the ghost block above is nearer than the hit: stacked.
        placer_->Update();
        // The ghost on +z is centred at 0.5 * 1.96125 = 0.980625 and its front face lies at
        // 1.480625, nearer to the camera than the block's face at 0.5. The placer takes over the
        // ghost's centre.
        QVERIFY2(Near(PlacerPos(), float3(0, 0, 0.980625f)), qPrintable(Text(PlacerPos())));
        QVERIFY(placer_->IsVisible());
        // Free placement puts the centre on the hit point; no ghost blocks.
        placer_->SetBlockPlacementMode(TravikBlockPlacer::FreePlacement);
        placer_->Update();
        placer_->Update();
        QVERIFY2(Near(PlacerPos(), float3(0, 0, 0.5f)), qPrintable(Text(PlacerPos())));
        QVERIFY(!placer_->GhostBlocks()[0].IsFinite());
    }

    void edgeHitSnapsAlongTheLowerFace()
    {
        WaitForLibrary();
        EntityPtr block = Block(float3(0, 0, 0));
        // Looking along (1, 1, 0) at the block's edge x = y = -0.5: faces -X
        // (0) and -Y (2) are equally near; the lower index decides.
        Camera(float3(-5, -5, 0), float3(1, 1, 0));
        NewPlacer();
        QVERIFY(WaitForPlacerMesh());
        MouseAt(Centre());
        placer_->Update();
        QCOMPARE(placer_->activeBlock.lock(), block);
        // Choosing -X leaves y at the block's centre and pushes x just beyond -1. Had -Y won, x
        // would be about 0 and y about -1.
        const float3 p = PlacerPos();
        QVERIFY2(p.x < -1.f && p.x > -1.01f && std::fabs(p.y) < 1e-3f, qPrintable(Text(p)));
    }

    void ghostTieTakesTheLowerFace()
    {
        EntityPtr block = Block(float3(0, 0, 0));
        Camera(float3(-5, -5, 0), float3(1, 1, 0));
        NewPlacer();
        // The active block is set by hand, because a hidden block can't be picked by the mouse and
        // there would be no ghosts to meet.
        placer_->SetActiveBlock(block);
        // The block itself is out of the ray casts: only its ghosts are met,
        // ghost -X (0) and ghost -Y (2) at one distance.
        block->Component<EC_Placeable>()->visible.Set(false, AttributeChange::Default);
        MouseAt(Centre());
        placer_->Update();
        // Ghosts -X and -Y are both entered at (-0.5, -0.5, 0), so the distance can't decide
        // between them. The result is the centre of ghost -X, 0.5 * 1.96125 from the block's
        // centre.
        QVERIFY2(Near(PlacerPos(), float3(-0.980625f, 0, 0)), qPrintable(Text(PlacerPos())));
    }

    void cameraInsideTheNearestGhost()
    {
        WaitForLibrary();
        EntityPtr block = Block(float3(0, 0, 0));
        // Ghost +z reaches from z = 0.480625 to 1.480625, so a camera at 0.9 is inside it, while
        // the block's own face at 0.5 still lies ahead.
        Camera(float3(0, 0, 0.9f));
        NewPlacer();
        QVERIFY(WaitForPlacerMesh());
        placer_->SetActiveBlock(block);
        MouseAt(Centre());
        placer_->Update();
        // Inside ghost +z the hit is used: snapped above the block, not put
        // at the ghost's centre.
        const float z = PlacerPos().z;
        QVERIFY2(z > 1.f && z < 1.01f, qPrintable(Text(PlacerPos())));
    }

    void limitAndRemoveMode()
    {
        EntityPtr far = Block(float3(0, 0, -10));  // 20 from the camera
        NewPlacer();
        // The face of the block at z = -9.5 is 19.5 away, beyond the limit of 5. The hit is
        // dropped and the placer stands in the air at z = 10 - 5 = 5.
        placer_->SetMaxBlockDistance(5);
        MouseAt(Centre());
        placer_->Update();
        QVERIFY(!placer_->activeBlock.lock());
        QVERIFY2(Near(PlacerPos(), float3(0, 0, 5), 1e-2f), qPrintable(Text(PlacerPos())));

        // Removing ignores the limit and lays the remover over the block.
        placer_->SetBlockPlacerMode(TravikBlockPlacer::RemoveBlock);
        placer_->Update();
        QCOMPARE(placer_->activeBlock.lock(), far);
        QVERIFY(placer_->IsVisible());
        QVERIFY(Near(PlacerPos(), float3(0, 0, -10)));
        auto placeable = placer_->placerPlaceable.lock();
        // The remover is the block's own mesh at 1.02 times its scale. On a unit cube it stands
        // out by 0.01 on every side, so its faces don't coincide with those of the block.
        QVERIFY(Near(placeable->transform.Get().scale, float3(1.02f, 1.02f, 1.02f)));
        auto mesh = placer_->placerMesh.lock();
        QCOMPARE(mesh->meshRef.Get().ref, QString("files:box.mesh"));
        QCOMPARE(mesh->meshMaterial.Get().Refs(), QStringList{"Ogre Media:BlockRemover.material"});
        // Nothing under the mouse: hidden, nothing active.
        far->Component<EC_Placeable>()->visible.Set(false, AttributeChange::Default);
        placer_->Update();
        QVERIFY(!placer_->IsVisible());
        QVERIFY(!placer_->activeBlock.lock());
    }

    void avatarsAreNoBlocks_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("mode");
        // Both avatar components have to be recognised, in modes that place blocks as well as in
        // the one that removes them.
        QTest::newRow("host avatar, create") << EC_Avatar::TypeNameStatic() << int(TravikBlockPlacer::CreateBlock);
        QTest::newRow("world avatar, create") << EC_OrvaniteAvatar::TypeNameStatic()
                                              << int(TravikBlockPlacer::CreateBlock);
        QTest::newRow("world avatar, clone") << EC_OrvaniteAvatar::TypeNameStatic()
                                             << int(TravikBlockPlacer::CloneBlock);
        QTest::newRow("host avatar, remove") << EC_Avatar::TypeNameStatic() << int(TravikBlockPlacer::RemoveBlock);
    }
    void avatarsAreNoBlocks()
    {
        QFETCH(QString, type);
        QFETCH(int, mode);
        // The avatar is the same cube in the same place that becomes the active block in
        // snapAndStack(). The added avatar component is the one difference, so it must be what
        // keeps the block from being picked.
        EntityPtr avatar = Block(float3(0, 0, 0), float3(1, 1, 1), type);
        QVERIFY(IsEntityAnAvatar(avatar.get()));
        QVERIFY(!IsEntityAnAvatar(nullptr));
        NewPlacer();
        placer_->SetBlockPlacerMode(TravikBlockPlacer::PlacerMode(mode));
        MouseAt(Centre());
        placer_->Update();
        QVERIFY(!placer_->activeBlock.lock());
    }

    void interfaceUnderTheMouseHides()
    {
        EntityPtr block = Block(float3(0, 0, 0));
        NewPlacer();
        MouseAt(Centre());
        placer_->Update();
        QCOMPARE(placer_->activeBlock.lock(), block);
        QVERIFY(placer_->IsVisible());
        // A panel of the interface under the mouse.
        auto* panel = new QGraphicsRectItem(Centre().x() - 20, Centre().y() - 20, 40, 40);
        Fw()->Ui()->GraphicsScene()->addItem(panel);
        placer_->Update();
        QVERIFY(!placer_->IsVisible());
        QVERIFY(!placer_->activeBlock.lock());
        QVERIFY(!placer_->GhostBlocks()[0].IsFinite());
        // Deleting the item takes it out of the graphics scene. The mouse isn't moved again: the
        // next Update() has to notice by itself that the view is free.
        delete panel;
        placer_->Update();
        QVERIFY(placer_->IsVisible());

        // The mouse over the main window's menu bar.
        UiMainWindow* window = Fw()->Ui()->MainWindow();
        // Without an entry the menu bar could be empty and have no area to point at.
        window->menuBar()->addMenu("Session");
        window->show();
        // From here on the system's pointer matters as well as the mouse position of the input. It
        // is placed inside the window, so that the menu bar alone explains the first time the
        // placer hides.
        QCursor::setPos(window->geometry().center());
        const QRect bar = window->menuBar()->geometry();
        QVERIFY(window->menuBar()->isVisible() && bar.isValid());
        MouseAt(Centre());
        placer_->Update();
        QVERIFY(placer_->IsVisible());
        MouseAt(bar.center());
        placer_->Update();
        QVERIFY(!placer_->IsVisible());
        // The pointer outside the window: hidden as well.
        MouseAt(Centre());
        QCursor::setPos(window->frameGeometry().bottomRight() + QPoint(50, 50));
        placer_->Update();
        QVERIFY(!placer_->IsVisible());
        // The pointer is still outside the window's frame, but with the window hidden that no
        // longer hides the placer.
        window->hide();
        placer_->Update();
        QVERIFY(placer_->IsVisible());
    }

    void kilometreBlockSnaps()
    {
        WaitForLibrary();
        EntityPtr huge = Block(float3(0, 0, 0), float3(1000, 1000, 1000));
        Camera(float3(0, 0, 1500));
        NewPlacer();
        QVERIFY(WaitForPlacerMesh());
        // The near face is 1000 away, out of reach of the default 40 and of the largest limit,
        // 200. For a block under the mouse 0 means no limit, while in empty space it puts the
        // placer at the camera.
        placer_->SetMaxBlockDistance(0);  // unlimited
        MouseAt(Centre());
        placer_->Update();
        QCOMPARE(placer_->activeBlock.lock(), huge);
        // Half of each block, 500 + 0.5, gives 500.5 between the centres, plus at most a small
        // step. Only one frame is run: a second one could stack the placer on the huge ghost.
        const float z = PlacerPos().z;
        QVERIFY2(z > 500.5f && z < 500.51f, qPrintable(Text(PlacerPos())));
    }

    void demoQuaySnapsUnderTheMouse()
    {
        // The demo world's quay as ./run.sh serves it (the scene the build
        // writes, over the one of data/demo): blocks snapped onto it land on
        // the spot the mouse points at, wherever on the quay that is.
        QString path = QString(TRAVIK_DEMO_MODELS_DIR) + "/harbour/harbour.txml";
        if (!QFile::exists(path))
            path = QString(TRAVIK_SOURCE_DIR) + "/data/demo/harbour/harbour.txml";
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QDomDocument doc;
        QVERIFY(doc.setContent(&file));
        QVERIFY(Fw()->Asset()->DeserializeAssetStorageFromString(
            "src=" + QString(TRAVIK_DEMO_MODELS_DIR) + "/harbour;name=harbour"));
        QList<boost::shared_ptr<EC_Mesh>> meshes;
        const QDomNodeList entities = doc.documentElement().elementsByTagName("entity");
        for (int i = 0; i < entities.size(); ++i)
        {
            QString meshRef, transform;
            const QDomNodeList attributes = entities.at(i).toElement().elementsByTagName("attribute");
            // An entity is rebuilt from two attributes of the scene file, its mesh reference and
            // its transform. The transform is nine numbers separated by commas: position, rotation
            // and scale, three each. Entities without a mesh or with another count are left out.
            for (int a = 0; a < attributes.size(); ++a)
            {
                const QDomElement attribute = attributes.at(a).toElement();
                if (attribute.attribute("id") == "meshRef")
                    meshRef = attribute.attribute("value");
                if (attribute.attribute("id") == "transform")
                    transform = attribute.attribute("value");
            }
            const QStringList t = transform.split(',');
            if (meshRef.isEmpty() || t.size() != 9)
                continue;
            EntityPtr e = scene_->CreateEntity(0, {EC_Placeable::TypeNameStatic(), EC_Mesh::TypeNameStatic()});
            e->Component<EC_Placeable>()->transform.Set(
                Transform(float3(t[0].toFloat(), t[1].toFloat(), t[2].toFloat()),
                          float3(t[3].toFloat(), t[4].toFloat(), t[5].toFloat()),
                          float3(t[6].toFloat(), t[7].toFloat(), t[8].toFloat())));
            meshes << e->Component<EC_Mesh>();
            meshes.last()->meshRef.Set(AssetReference("harbour:" + meshRef));
        }
        QVERIFY(!meshes.isEmpty());
        // All meshes must be loaded before the first ray, or a stone that is still missing would
        // let the ray through to something behind it.
        QVERIFY(PumpFramesUntil(Fw(), [&]() {
            for (const auto& m : meshes)
                if (!m->HasMesh())
                    return false;
            return true;
        }, 60000));
        WaitForLibrary();
        NewPlacer();
        QVERIFY(WaitForPlacerMesh());
        // A user standing on the ground looks down over the quay to the water.
        Camera(float3(4.3f, 6, 8.2f), float3(0.1f, -0.6f, 1));
        const int w = Fw()->Renderer()->WindowWidth(), h = Fw()->Renderer()->WindowHeight();
        int pointed = 0;
        // A grid of 7 by 5 pixels, at eighths of the width and sixths of the height, so no point
        // lies on the window's border.
        for (int i = 1; i < 8; ++i)
            for (int j = 1; j < 6; ++j)
        {
            const QPoint p(w * i / 8, h * j / 6);
            OgreRenderer::RaycastResult* hit = World()->Raycast(p.x(), p.y());
            // Keeps hits on upward faces only: a normal with y of at least 0.9 leans no more than
            // about 26 degrees from the vertical.
            if (!hit || !hit->entity || hit->normal.y < 0.9f)
                continue;
            // (Not within a hand's breadth of a stone's edge, where the
            // ghost blocks of the stone beside overlap it.)
            const float3 spot = hit->pos;
            // The part after the whole number is the place within a stone, as the stones meet at
            // whole coordinates. floor() makes this work below zero too: -0.3 gives 0.7. A spot at
            // x = 3.05 gives 0.05 and is skipped.
            const float fx = spot.x - std::floor(spot.x), fz = spot.z - std::floor(spot.z);
            if (fx < 0.1f || fx > 0.9f || fz < 0.1f || fz > 0.9f)
                continue;
            ++pointed;
            MouseAt(p);
            // The first frame makes the stone the active block and lays out its ghosts; the second
            // can then place the block on the ghost above it.
            placer_->Update();
            placer_->Update();
            const float3 at = PlacerPos();
            // On the stone under the mouse: within half a block of the spot.
            QVERIFY2(std::fabs(at.x - spot.x) <= 0.51f && std::fabs(at.z - spot.z) <= 0.51f && at.y > spot.y,
                     qPrintable("pointed at " + Text(spot) + ", placed at " + Text(at)));
        }
        // Points off the quay or near an edge are skipped silently, so a wrong camera or an empty
        // scene would otherwise pass without a single check.
        QVERIFY2(pointed >= 8, qPrintable(QString::number(pointed)));
        // Storages belong to the framework and outlast the scene, so cleanup() wouldn't take this
        // one away.
        Fw()->Asset()->RemoveAssetStorage("harbour");
    }

    void snapSeparation_data()
    {
        QTest::addColumn<float>("size");
        QTest::addColumn<float3>("direction");
        QTest::addColumn<float>("turn");  // of the moved box about z, degrees
        // The size is the edge of the fixed cube; the moved box has an edge of 1. Expected
        // separations are about 0.5 + 0.5 = 1 for the unit cubes and 500 + 0.5 = 500.5 for the
        // kilometre one.
        QTest::newRow("unit along +x") << 1.f << float3(1, 0, 0) << 0.f;
        QTest::newRow("unit along -z") << 1.f << float3(0, 0, -1) << 0.f;
        QTest::newRow("kilometre along +y") << 1000.f << float3(0, 1, 0) << 0.f;
        // Turned by 30 degrees, the moved box reaches 0.5 * (cos 30 + sin 30) = 0.683 along x, so
        // it comes free at about 1 + 0.683 = 1.683.
        QTest::newRow("turned 30 degrees") << 2.f << float3(1, 0, 0) << 30.f;
    }
    void snapSeparation()
    {
        // The computed separation is the march of 0.001 steps: the first
        // step count at which the boxes no longer overlap.
        QFETCH(float, size);
        QFETCH(float3, direction);
        QFETCH(float, turn);
        const OBB fixed(float3(0, 0, 0), float3(size, size, size) * 0.5f, float3::unitX, float3::unitY, float3::unitZ);
        OBB box(float3(0, 0, 0), float3(0.5f, 0.5f, 0.5f), float3::unitX, float3::unitY, float3::unitZ);
        const Quat q(float3::unitZ, turn * 3.14159265f / 180.f);
        // Turning the three axes turns the box about its own centre; position and half extents
        // stay the same.
        for (float3& a : box.axis)
            a = q * a;
        const float s = SnapSeparation(fixed, box, direction, 0.001f, 0.001f);
        OBB at = box, before = box;
        at.pos = direction * s;
        // One step back the boxes must still overlap. Together with no overlap at s, this shows
        // that s is the first free step and not merely a large enough distance.
        before.pos = direction * (s - 0.001f);
        QVERIFY(!fixed.Intersects(at, 0.001f));
        QVERIFY(fixed.Intersects(before, 0.001f));
        // Apart already: no move.
        OBB apart = box;
        // With the centres size + 5 apart there is a gap of more than 4 in every row, and the
        // result must be exactly 0.
        apart.pos = direction * (size + 5);
        QCOMPARE(SnapSeparation(fixed, apart, direction, 0.001f, 0.001f), 0.f);
    }

    // ---- Visuals and settings ----

    void materialSlotsRoundTrip()
    {
        WaitForLibrary();
        // The word "empty" stands for a slot without a material and keeps later slots at their
        // index. It is written before NewPlacer(), whose Show() reads the settings.
        Config()->Write(cSettings, cSection, "material", QStringList{"empty", Lib("red.material")});
        NewPlacer();
        QVERIFY(placer_->materials.size() >= 2);
        QVERIFY(!placer_->materials[0].asset);
        QVERIFY(placer_->materials[1].asset);
        QCOMPARE(placer_->materials[1].asset->name, QString("Red"));
        placer_->SaveVisualsToConfig();
        const QStringList saved = Config()->Read(cSettings, cSection, "material").toStringList();
        // Just the first two slots are compared, since the placer may hold more than were stored.
        QCOMPARE(saved.mid(0, 2), (QStringList{"empty", Lib("red.material")}));
        QCOMPARE(Config()->Read(cSettings, cSection, "mesh").toString(), Lib("cube.mesh"));

        // SetMaterialAsset(5) on three slots appends empty slots 3 and 4.
        while (placer_->materials.size() > 3)
            placer_->materials.removeLast();
        QSignalSpy changed(placer_.get(), &TravikBlockPlacer::SettingsChanged);
        placer_->SetMaterialAsset(5, library_->FindAsset(Lib("blue.material")));
        QCOMPARE(placer_->materials.size(), 6);
        QVERIFY(!placer_->materials[3].asset && !placer_->materials[4].asset);
        QCOMPARE(placer_->materials[5].asset->name, QString("Blue"));
        // Growing from three slots to six is one change and gives one signal. Setting the same
        // asset again gives none, and a null asset leaves the slots as they were.
        QCOMPARE(changed.count(), 1);
        placer_->SetMaterialAsset(5, library_->FindAsset(Lib("blue.material")));
        QCOMPARE(changed.count(), 1);
        placer_->SetMaterialAsset(2, nullptr);  // ignored
        QCOMPARE(placer_->materials.size(), 6);
    }

    void savedReferences_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("name");  // empty: nothing resolves
        const QString host = "https://travik-demo.s3.amazonaws.com";
        QTest::newRow("library mesh") << Lib("wedge.mesh") << "Wedge";
        // A storage file has no entry in the library, so its name is made from the file name: the
        // extension goes, "_" and "-" become spaces and the first letter is a capital, giving
        // "Stone wall 2".
        QTest::newRow("storage, global form") << host + "/worlds/w1/stone_wall-2.mesh" << "Stone wall 2";
        QTest::newRow("storage, regional form")
            << "https://travik-demo.s3-eu-west-1.amazonaws.com/worlds/w1/stone_wall-2.mesh" << "Stone wall 2";
        // A file is accepted only from the world whose scene the storage was given, w1 here; the
        // same host with another world's folder doesn't resolve.
        QTest::newRow("another world's storage") << host + "/worlds/w2/box.mesh" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("unknown named storage") << "nowhere:box.mesh" << "";
    }
    void savedReferences()
    {
        QFETCH(QString, saved);
        QFETCH(QString, name);
        WaitForLibrary();
        const QString host = "https://travik-demo.s3.amazonaws.com";
        OrvaniteStorage storage(Fw());
        storage.SetStorageInformation(host, host + "/worlds/w1/scene.txml");
        NewPlacer(nullptr, &storage);
        // In the edit mode (no active entity) the shape is only chosen,
        // nothing is shown or fetched.
        placer_->SetBlockPlacerMode(TravikBlockPlacer::EditBlock);
        // NewPlacer() came back with the library's first shape. The switch must have cleared it,
        // or the checks after loading could pass on the old asset.
        QVERIFY(!placer_->meshAsset);
        Config()->Write(cSettings, cSection, "mesh", saved);
        LogRecorder log;
        placer_->LoadShapeFromConfig();
        if (name.isEmpty())
        {
            QVERIFY(!placer_->meshAsset);
            // An unresolved reference is reported exactly once. An empty one just means that
            // nothing was saved, and no warning is asked for.
            if (!saved.isEmpty())
                QCOMPARE(log.WarningsContaining(
                             "[TravikBuildEditor]: Failed to resolve asset for previously used mesh: " + saved),
                         1);
            return;
        }
        QVERIFY(placer_->meshAsset);
        QCOMPARE(placer_->meshAsset->name, name);
        // The reference keeps the form in which it was saved, so the regional form isn't rewritten
        // into the global one.
        QCOMPARE(placer_->meshAsset->assetRef, saved);
        // The same storage file twice: one wrapper.
        if (!library_->FindAsset(saved))
            QCOMPARE(placer_->GetOrCreateCachedStorageAsset(OrvaniteAsset::OgreMesh, saved, ""), placer_->meshAsset);
    }

    void modeSwitchesKeepTheVisuals()
    {
        WaitForLibrary();
        NewPlacer();
        OrvaniteAsset* wedge = library_->FindAsset(Lib("wedge.mesh"));
        OrvaniteAsset* red = library_->FindAsset(Lib("red.material"));
        // Wedge differs from the shape the placer starts with, so finding it again later proves
        // that the choice was restored and not just reset.
        placer_->SetMeshAsset(wedge);
        placer_->SetMaterialAsset(0, red);
        // Cloning picks shapes of its own; back in create mode the choice
        // from before comes back.
        placer_->SetBlockPlacerMode(TravikBlockPlacer::CloneBlock);
        placer_->SetMeshAsset(library_->FindAsset(Lib("cube.mesh")));
        placer_->SetMaterialAsset(0, library_->FindAsset(Lib("blue.material")));
        placer_->SetBlockPlacerMode(TravikBlockPlacer::CreateBlock);
        QCOMPARE(placer_->meshAsset, wedge);
        QCOMPARE(placer_->materials[0].asset, red);
    }

    void modesComeBackFromTheFile()
    {
        WaitForLibrary();
        NewPlacer();
        placer_->SetBlockPlacerMode(TravikBlockPlacer::RemoveBlock);
        // Another page and back: Show reads the file, which has no mode yet.
        placer_->Hide();
        placer_->Show();
        QCOMPARE(placer_->placerMode, TravikBlockPlacer::CreateBlock);
        placer_->SetBlockPlacerMode(TravikBlockPlacer::RemoveBlock);
        placer_->SetBlockPlacementMode(TravikBlockPlacer::FreePlacement);
        placer_->SetMaxBlockDistance(12);
        placer_.reset();  // leaving build mode writes the settings
        // Remove is stored as the number 3, the last valid mode; badStoredSettingsAreIgnored()
        // uses 4 as the first invalid one. Renumbering the modes would change the meaning of files
        // already written.
        QCOMPARE(Config()->Read(cSettings, cSection, "placer mode").toInt(), 3);
        NewPlacer();
        QCOMPARE(placer_->placerMode, TravikBlockPlacer::RemoveBlock);
        QCOMPARE(placer_->placementMode, TravikBlockPlacer::FreePlacement);
        QCOMPARE(placer_->maxBlockDistance, 12.f);
    }

    void badStoredSettingsAreIgnored_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Each row spoils one key and leaves the others unset, so all three settings must come out
        // at their defaults. Both text that is no number and numbers outside the valid range are
        // covered.
        QTest::newRow("placer mode word") << "placer mode" << "remove";
        QTest::newRow("placer mode past the last") << "placer mode" << "4";
        QTest::newRow("placement mode negative") << "placement mode" << "-1";
        QTest::newRow("distance word") << "max block distance" << "far";
    }
    void badStoredSettingsAreIgnored()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Config()->Write(cSettings, cSection, key, value);
        // The recorder has to exist before NewPlacer(), because the warning is given while Show()
        // reads the settings.
        LogRecorder log;
        NewPlacer();
        QCOMPARE(placer_->placerMode, TravikBlockPlacer::CreateBlock);
        QCOMPARE(placer_->placementMode, TravikBlockPlacer::SnapPlacement);
        QCOMPARE(placer_->maxBlockDistance, 40.f);
        QVERIFY(log.warnings.join("\n").contains("Ignoring the stored \"" + key + "\""));
    }

    void editModeWritesTheActiveEntity()
    {
        WaitForLibrary();
        OrvaniteUser user;
        TravikBuildEditor editor(Fw(), nullptr, &user, nullptr, nullptr);
        editor.SetScene(scene_);
        EntityPtr block = Block(float3(0, 0, 0));
        // In edit mode the selected entity takes the place of the placer's block: the setters
        // below write to its mesh component, and the placer keeps no entity of its own.
        editor.SetSelection(block);
        NewPlacer(&editor);
        placer_->SetBlockPlacerMode(TravikBlockPlacer::EditBlock);
        QVERIFY(!placer_->placerEntity);
        auto mesh = block->Component<EC_Mesh>();
        // The box has one submesh: index 1 (= the count) is still written.
        placer_->SetMaterialAsset(1, library_->FindAsset(Lib("red.material")));
        // Writing index 1 makes the reference list two long, with slot 0 in front of it.
        QCOMPARE(mesh->meshMaterial.Get().Size(), 2);
        QCOMPARE(mesh->meshMaterial.Get()[1].ref, Lib("red.material"));
        placer_->SetMeshAsset(library_->FindAsset(Lib("wedge.mesh")));
        QCOMPARE(mesh->meshRef.Get().ref, Lib("wedge.mesh"));
        // A new mesh may have other submeshes, so the material slots chosen for the old one are
        // dropped.
        QVERIFY(placer_->materials.isEmpty());
        placer_->Update();  // inert
        QVERIFY(!placer_->placerEntity);
    }

    // ---- Clones stand where the placer shows its block ----

    void clones_data()
    {
        QTest::addColumn<bool>("physics");
        QTest::addColumn<bool>("functionality");
        QTest::newRow("plain") << false << false;
        QTest::newRow("physics") << true << false;
        QTest::newRow("functionality") << false << true;
        QTest::newRow("both") << true << true;
    }
    // Clones a block through the editor and checks that the copy takes its transform from the
    // placer and its components from the source. It uses the placer that the editor makes when the
    // build widget opens, not placer_.
    void clones()
    {
        QFETCH(bool, physics);
        QFETCH(bool, functionality);
        OrvaniteUser user;
        user.SetClientConnectionId(7);
        user.SetPermissionLevel(Orvanite::PermissionLevel(1), false);
        TravikBuildEditor editor(Fw(), nullptr, &user, nullptr, nullptr);
        editor.ShowBuildWidget(true);
        QVERIFY(editor.IsOpen());
        TravikBlockPlacer* placer = editor.BlockPlacer();
        QVERIFY(placer);
        placer->Show();
        EntityPtr source = Block(float3(4, 5, 6));
        // One component for each option: the rigid body is copied only with physics, the script
        // only with functionality.
        source->GetOrCreateComponent(EC_RigidBody::TypeNameStatic());
        source->GetOrCreateComponent(EC_Script::TypeNameStatic());
        auto shown = placer->placerPlaceable.lock();
        QVERIFY(shown);
        // Position, turn and scale all differ from the source at (4, 5, 6) with scale 1, so a
        // clone that kept any of the source's position or scale would show up below.
        shown->SetWorldTransform(float3x4::FromTRS(float3(10, 0, -3), Quat(float3::unitY, 0.5f), float3(2, 2, 2)));
        EntityPtr clone = editor.CloneBlock(source, physics, functionality);
        QVERIFY(clone);
        auto placeable = clone->Component<EC_Placeable>();
        QVERIFY2(Near(placeable->WorldPosition(), float3(10, 0, -3)), qPrintable(Text(placeable->WorldPosition())));
        QVERIFY(Near(placeable->WorldScale(), float3(2, 2, 2)));
        QVERIFY(!Near(placeable->WorldPosition(), float3(4, 5, 6)));
        QCOMPARE(bool(clone->Component<EC_RigidBody>()), physics);
        QCOMPARE(bool(clone->Component<EC_Script>()), functionality);
        // Placeable, mesh and name are copied in each row; with both options the count is 3 + 1 +
        // 1 = 5. The exact number also catches a component that shouldn't be there.
        QCOMPARE(clone->NumComponents(), 3 + int(physics) + int(functionality));
        // The clone becomes the placer's active block, which is how DeleteBlock() below knows what
        // to delete.
        QCOMPARE(placer->activeBlock.lock(), clone);
        // The source was made directly in the scene and left no undo step, so the clone with all
        // its components counts as one.
        QCOMPARE(editor.Undos()->Count(), 1);
        // Deleting the placer's block is one more step.
        editor.DeleteBlock();
        QVERIFY(!scene_->EntityById(clone->Id()));
        QCOMPARE(editor.Undos()->Count(), 2);
        editor.ShowBuildWidget(false);
        // Closing the widget leaves the placer to a deferred deletion. The editor's pointer is
        // null only after these events have been delivered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!editor.BlockPlacer());
    }

    // ---- The placer's materials ----

    void placerMaterialsLoad()
    {
        // The names serve twice, as file names in the storage and as the names of the materials
        // inside. The transfer shows that the file arrives; the lookup in the resource group shows
        // that Ogre knows the material by that name.
        for (const char* name : {"BlockPlacer", "BlockRemover"})
        {
            const AssetTransferPtr transfer =
                Fw()->Asset()->RequestAsset(QString("Ogre Media:%1.material").arg(name), "OgreMaterial");
            QVERIFY(transfer);
            QCOMPARE(RenderTest::WaitForTransfer(transfer), QString("ok"));
            QVERIFY2(Ogre::MaterialManager::getSingleton().resourceExists(name, "Ogre Media"), name);
        }
    }
};

// Sets the media folder before the call that starts the rendering module and runs the tests.
// placerMaterialsLoad() depends on it most directly, as it requests both material files from that
// storage.
int main(int argc, char** argv)
{
    // The installation's media (the "Ogre Media" storage and resource group).
    qputenv("DARIZI_INSTALL_DIR", qgetenv("TRAVIK_BIN_DIR"));
    return RunWithRenderingModule<TestBlockPlacer>(argc, argv);
}

#include "test_blockplacer.moc"
