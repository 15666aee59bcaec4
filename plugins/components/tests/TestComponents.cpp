// The components plug-in under the windowless render system (no display):
// factories, the components' attributes and their scene files, the ranking
// of surfaces, and the surface mechanics on real meshes.
#include "ComponentsTestSupport.h"

#include <QSharedMemory>

#include "ConfigAPI.h"
#include "CoreStringUtils.h"
#include "EC_Orvanite3DText.h"
#include "EC_OrvaniteAvatar.h"
#include "EC_OrvaniteTeleport.h"

#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>

#include <QUdpSocket>

// Qt Test calls init() before and cleanup() after each test function, and again for each data row,
// so each run has its own framework and scenes. A test usually builds a scene and a camera, adds
// surfaces to panels, then drives the module by hand with Pass(), Update() or whole frames and
// reads back permissions, material names and logged lines. What lives outside the fixture, such as
// a static of the renderer, is not reset here.
class TestComponents : public QObject
{
    Q_OBJECT
    std::unique_ptr<ComponentsFixture> f_;

    // Config values are written first and OnClientConnected is invoked afterwards, since that call
    // makes the module take the new limits. QVariant parameters let a test write something that is
    // no number. A failing QVERIFY here returns from this helper only: the test is marked failed,
    // but its body goes on.
    void SetLimits(const QVariant& web, const QVariant& media)
    {
        f_->Fw()->Config()->Write("halvorsoft", "clientplugin", "numprocessesweb", web);
        f_->Fw()->Config()->Write("halvorsoft", "clientplugin", "numprocessesmedia", media);
        QVERIFY(QMetaObject::invokeMethod(f_->Module(), "OnClientConnected"));
    }

private slots:
    // Qt finds meta types by the spelling used in a signature, so the typedef's own name has to be
    // registered.
    void initTestCase() { qRegisterMetaType<u32>("u32"); }
    // The new fixture is constructed before reset() deletes the old one. Only because cleanup()
    // has emptied the pointer do two fixtures never exist at once.
    void init() { f_.reset(new ComponentsFixture); }
    void cleanup() { f_.reset(); }

    void factoriesInEveryProcess_data();
    void factoriesInEveryProcess();
    void attributesAndSceneFiles_data();
    void attributesAndSceneFiles();
    void ranking_data();
    void ranking();
    void equalAndUnmeasurableDistances();
    void passRhythm();
    void entriesFollowEntitiesScenesAndSurfaces();
    void distanceBands_data();
    void distanceBands();
    void submeshOutOfRange();
    void submeshChangeRestoresMaterials();
    void targetGetsItsMeshLater();
    void restartAfterTargetMeshReturns();
    void viewFollowsTheCamera();
    void textureRefusalAndPlaceholder();
    void mediaOwnMaterialOnlyOnceItExists();
    void hostileAttributes_data();
    void hostileAttributes();
    void withoutRenderingWorld();
    void teleportRequestRelayed();
    void illumination();
};

void TestComponents::factoriesInEveryProcess_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("headless") << QStringList{"--headless"};
    // The bare --port comes last on purpose: the test appends the number as the next argument.
    QTest::newRow("server") << QStringList{"--server", "--headless", "--port"};
    QTest::newRow("client") << QStringList{};
}

// Starts a framework of its own from a command line, once for each kind of process, and compares
// the factories registered while the modules initialize.
void TestComponents::factoriesInEveryProcess()
{
    QFETCH(QStringList, args);
    // The fixture's framework has to go first, as this test builds its own in the same process.
    f_.reset();
    if (args.contains("--port"))
    {
        // Binding to port 0 lets the system choose a free port. The probe closes at the end of
        // this block, so the port is free again before the server starts.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), quint16(0)));
        args << QString::number(probe.localPort());
    }
    QTemporaryDir userData;
    // Set before the framework is constructed. The temporary directory is declared earlier than
    // the framework, so it is deleted after it.
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    // This vector owns the characters that argv points into, with the program name as first entry.
    // It must outlive the framework and stay unchanged once the pointers are taken.
    std::vector<QByteArray> bytes{"components-test"};
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    // The closing null follows the convention of main() and is not counted: with --headless alone
    // the count passed is 2 while argv holds 3 pointers.
    argv.push_back(nullptr);
    Framework fw(int(bytes.size()), argv.data());
    QVERIFY(fw.LoadPlugin(qEnvironmentVariable("TRAVIK_PLUGIN_DIR") + "/libOrvaniteComponents.so"));
    // The spy has to be connected before InitializeModules(), because the signals it counts are
    // sent during that call.
    QSignalSpy registered(fw.Scene(), &SceneAPI::ComponentFactoryRegistered);
    fw.InitializeModules();
    QStringList names;
    for (const QList<QVariant>& r : registered)
        names << r.at(0).toString();
    // The lists are compared as a whole, so a factory that is missing, registered twice or
    // registered in another order fails.
    QCOMPARE(names, (QStringList{"EC_OrvaniteAvatar", "EC_WebBrowser", "EC_MediaBrowser", "EC_OrvaniteTeleport",
                                 "EC_Orvanite3DText"}));
    // Creating by id works with a null scene as well; 509 is the type id of the text component.
    QCOMPARE(fw.Scene()->CreateComponentById(nullptr, 509)->TypeName(), QString("EC_Orvanite3DText"));
    QVERIFY(fw.ModuleByName("OrvaniteComponents"));
    fw.UninitializeModules();
}

void TestComponents::attributesAndSceneFiles_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<uint>("typeId");
    // Per attribute: "id|display name|default as text|another value as text".
    QTest::addColumn<QStringList>("attributes");
    QTest::newRow("avatar") << "EC_OrvaniteAvatar" << 500u
                            << QStringList{"appearanceRef|Appearance ref||local://a.orvaniteavatar"};
    QTest::newRow("web") << "EC_WebBrowser" << 501u
                         << QStringList{"enabled|Enabled|true|false", "url|URL||http://127.0.0.1/x",
                                        "size|Size|1024 1024|640 480", "renderTarget|Target Entity||Screen",
                                        "renderSubmeshIndex|Target Submesh|0|2", "illuminating|Illuminating|true|false",
                                        "mouseInput|3D Mouse Input|true|false",
                                        "keyboardInput|3D Keyboard Input|true|false",
                                        "synchronizedClient|Synchronized Client|-1|7"};
    QTest::newRow("media") << "EC_MediaBrowser" << 502u
                           << QStringList{"enabled|Enabled|true|false", "audioOnly|Audio Only|false|true",
                                          "playOnLoad|Play On Load|false|true", "spatialRadius|Spatial Radius|0|12.5",
                                          "sourceRef|Source Media||file:///v.mp4", "renderTarget|Target Entity||9",
                                          "renderSubmeshIndex|Target Submesh|0|1",
                                          "illuminating|Illuminating|true|false",
                                          "mouseInput|3D Mouse Input|true|false",
                                          "looping|Loop Media Playback|false|true"};
    QTest::newRow("teleport") << "EC_OrvaniteTeleport" << 503u
                              << QStringList{"triggerEntity|Trigger Entity||Door",
                                             "destinationScene|Destination Scene||harbour",
                                             "destinationPos|Destination Pos|0 0 0|1 2 3",
                                             "destinationRot|Destination Rot|0 0 0|0 90 0",
                                             "destinationName|Destination Name||Harbour",
                                             "confirmTeleport|Confirm Teleportation|true|false",
                                             "teleportOnLeftClick|Teleport On Left Click|false|true",
                                             "teleportOnProximity|Teleport On Proximity|false|true",
                                             "teleportProximity|Teleport Proximity|5|0"};
    QTest::newRow("3d text") << "EC_Orvanite3DText" << 509u
                             << QStringList{"font|Font||Serif", "pointSize|Point size|20|36", "style|Style|0|3",
                                            "color|Color|1 1 1 1|1 0 0 1",
                                            "materialRef|Material ref||local://t.material",
                                            "text|Text||Hello there", "fontRefs|Font refs||local://a.ttf;local://b.ttf",
                                            "webFontRefs|Web font refs||http://127.0.0.1/f.woff"};
}

// Checks names and defaults on a new component, then gives each attribute its other value, saves
// the scene, loads it into a second one and compares the texts.
void TestComponents::attributesAndSceneFiles()
{
    QFETCH(QString, type);
    QFETCH(uint, typeId);
    QFETCH(QStringList, attributes);
    SceneAPI* scenes = f_->Fw()->Scene();
    ScenePtr scene = f_->NewScene("Files");
    ComponentPtr c = scenes->CreateComponentByName(scene.get(), type);
    QVERIFY(c);
    QCOMPARE(c->TypeName(), type);
    QCOMPARE(c->TypeId(), typeId);
    QCOMPARE(scenes->CreateComponentById(scene.get(), typeId)->TypeName(), type);
    // The count is checked before the loop, which takes both lists by the same index; a failed
    // QCOMPARE leaves the test before a wrong index is used.
    QCOMPARE(c->NumAttributes(), attributes.size());
    for (int i = 0; i < attributes.size(); ++i)
    {
        const QStringList p = attributes[i].split('|');
        // Matching by position makes a changed attribute order fail, not just a changed name.
        IAttribute* a = c->Attributes()[size_t(i)];
        QCOMPARE(a->Id(), p[0]);
        QCOMPARE(a->Name(), p[1]);
        QCOMPARE(a->ToString(), p[2]);
        // property() gives an invalid QVariant for an unknown name, so this proves that the
        // attribute can also be reached as a Qt property under its id.
        QVERIFY2(c->property(p[0].toLatin1()).isValid(), qPrintable(p[0]));
    }
    // The asset type of the reference does not show in its text form, so the row above cannot
    // cover it.
    if (type == "EC_Orvanite3DText")
        QCOMPARE(boost::dynamic_pointer_cast<EC_Orvanite3DText>(c)->materialRef.Get().type, QString("OgreMaterial"));

    // Other values, through a scene file and back.
    EntityPtr e = scene->CreateEntity();
    // The scene file is written from the scene's entities, so the component has to belong to one
    // before saving.
    e->AddComponent(c);
    for (const QString& row : attributes)
    {
        const QStringList p = row.split('|');
        QVERIFY2(c->GetAttribute(p[0])->FromString(p[3], AttributeChange::Default), qPrintable(p[0]));
    }
    const QString path = f_->files.filePath("components.txml");
    QVERIFY(scene->SaveSceneXML(path, false, false));
    ScenePtr loaded = f_->NewScene("Loaded");
    // One entity comes back, and the lookup that follows relies on it having kept its id from the
    // file.
    QCOMPARE(loaded->LoadSceneXML(path, true, true, AttributeChange::Default).size(), 1);
    ComponentPtr back = loaded->EntityById(e->Id())->GetComponent(type);
    QVERIFY(back);
    for (const QString& row : attributes)
    {
        const QStringList p = row.split('|');
        // The loaded text is compared with the text of the original component, not with p[3], so
        // an attribute may write a value in a different form than the row gives.
        QCOMPARE(back->GetAttribute(p[0])->ToString(), c->GetAttribute(p[0])->ToString());
        // Guards against an empty proof: if neither side had taken the new value, both would still
        // show the default and the comparison before would pass. A row whose two values are equal
        // is exempt.
        QVERIFY(back->GetAttribute(p[0])->ToString() != p[2] || p[2] == p[3]);
    }
}

void TestComponents::ranking_data()
{
    QTest::addColumn<QVariant>("limit");
    QTest::addColumn<int>("granted");
    QTest::addColumn<int>("warnings");
    QTest::newRow("5 of 7") << QVariant(5) << 5 << 0;
    QTest::newRow("0") << QVariant(0) << 0 << 0;
    // Limits below 0 become 0 and are logged once, so no surface is granted.
    QTest::newRow("negative") << QVariant(-2) << 0 << 1;
    QTest::newRow("more than the surfaces") << QVariant(20) << 7 << 0;
    // The limit is cut to 32 with a warning, yet only seven surfaces exist to be granted.
    QTest::newRow("above 32") << QVariant(1000) << 7 << 1;
    // Text that does not convert counts as 0, which lies in the permitted range and so gives no
    // warning.
    QTest::newRow("not a number") << QVariant("many") << 0 << 0;
}

// Places seven surfaces at distances 10 to 70 and checks that exactly the nearest ones, as many as
// the limit allows, have permission to run.
void TestComponents::ranking()
{
    QFETCH(QVariant, limit);
    QFETCH(int, granted);
    QFETCH(int, warnings);
    ScenePtr scene = f_->NewScene("Ranking");
    f_->Camera(scene);
    // Added far to near: the pass sorts them.
    std::vector<boost::shared_ptr<EC_WebBrowser>> surfaces;
    // Index 0 lands at z -70 and index 6 at z -10, so the nearest surface is the last one added.
    for (int i = 0; i < 7; ++i)
        surfaces.push_back(ComponentsFixture::AddWeb(ComponentsFixture::Panel(scene, float3(0, 0, -70.f + 10 * i), nullptr)));
    // An EC_Mesh without a mesh reference is enough for a grant; nothing has to load in this test.
    for (auto& s : surfaces)
        s->ParentEntity()->GetOrCreateComponent<EC_Mesh>();
    // Recording starts before the limits are set, because the warning is logged while the module
    // takes them.
    LogRecorder log;
    SetLimits(limit, 5);
    QCOMPARE(log.WarningsContaining("numprocessesweb"), warnings);
    QVERIFY(f_->Module()->MaxWebProcesses() >= 0 && f_->Module()->MaxWebProcesses() <= 32);
    // The second pass must leave the result as it was: surfaces that run keep their permission and
    // the others do not get one.
    for (int pass = 0; pass < 2; ++pass)
    {
        f_->Pass();
        // Here i is the rank by nearness, turned back into the order of adding. With limit 5,
        // ranks 0 to 4 are indices 6 to 2 at distances 10 to 50; indices 1 and 0 at 60 and 70 get
        // nothing.
        for (int i = 0; i < 7; ++i)
            QVERIFY2(surfaces[size_t(6 - i)]->HasRunPermission() == (i < granted), qPrintable(QString::number(i)));
    }
    // The media list is its own.
    QVERIFY(f_->Module()->MediaSurfaces().empty());
    // Surfaces without permission stay listed, so that a later pass can choose them.
    QCOMPARE(int(f_->Module()->WebSurfaces().size()), 7);
}

// With a limit of 1, the one surface that runs shows which was ranked first, so each step here
// tests one rule of the order.
void TestComponents::equalAndUnmeasurableDistances()
{
    ScenePtr scene = f_->NewScene("Equal");
    f_->Camera(scene);
    SetLimits(1, 5);
    // Unmeasurable (its target does not exist) though added first.
    auto lost = ComponentsFixture::AddWeb(ComponentsFixture::Panel(scene, float3(0, 0, -1)));
    // Its own panel is the nearest at distance 1, but the distance is that of the render target,
    // and a name that no entity bears gives none.
    lost->renderTarget.Set(EntityReference(QString("nobody")));
    auto a = ComponentsFixture::AddWeb(ComponentsFixture::Panel(scene, float3(0, 0, -10)));
    auto b = ComponentsFixture::AddWeb(ComponentsFixture::Panel(scene, float3(10, 0, 0)));
    // a and b are both 10 away, so the tie goes to a, which was added earlier.
    f_->Pass();
    QVERIFY(a->HasRunPermission());
    QVERIFY(!b->HasRunPermission());
    QVERIFY(!lost->HasRunPermission());
    // b comes nearer, then back to a's distance: it keeps its place.
    b->ParentEntity()->Component<EC_Placeable>()->transform.Set(Transform(float3(5, 0, 0), float3::zero, float3(1, 1, 1)));
    f_->Pass();
    QVERIFY(b->HasRunPermission());
    QVERIFY(!a->HasRunPermission());
    // Ties are broken by the order the previous pass left, not by the order of adding: b led at
    // distance 5, so at 10 against 10 it stays ahead of a. This spares two equal surfaces from
    // taking turns at starting and stopping.
    b->ParentEntity()->Component<EC_Placeable>()->transform.Set(Transform(float3(10, 0, 0), float3::zero, float3(1, 1, 1)));
    f_->Pass();
    QVERIFY(b->HasRunPermission());
    QVERIFY(!a->HasRunPermission());
    // With room for all, the unmeasurable one runs too.
    SetLimits(3, 5);
    f_->Pass();
    QVERIFY(lost->HasRunPermission() && a->HasRunPermission() && b->HasRunPermission());

    // A position another user made NaN ranks as the farthest, never the nearest.
    SetLimits(1, 5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each ordered comparison with NaN is false, so an unhandled one would give the sort no
    // consistent order.
    a->ParentEntity()->Component<EC_Placeable>()->transform.Set(Transform(float3(nan, 0, 0), float3::zero, float3(1, 1, 1)));
    f_->Pass();
    QVERIFY(b->HasRunPermission());
    QVERIFY(!a->HasRunPermission() && !lost->HasRunPermission());
}

// Feeds Update() with fixed time steps and notes the frames in which the pass counter moves.
void TestComponents::passRhythm()
{
    ScenePtr scene = f_->NewScene("Rhythm");
    f_->Camera(scene);
    OrvaniteComponents* m = f_->Module();
    QList<int> passFrames;
    const int start = m->PassesRun();
    for (int frame = 1; frame <= 9; ++frame)
    {
        const int before = m->PassesRun();
        m->Update(0.4);
        if (m->PassesRun() != before)
            passFrames << frame;
    }
    // Three steps of 0.4 make 1.2, the first sum above one second. The gathered time then starts
    // again from zero; if the 0.2 left over were kept, the third pass would come before frame 9.
    QCOMPARE(passFrames, (QList<int>{3, 6, 9}));
    // Exactly one second gathered is not more than one: the pass waits a frame.
    for (int frame = 0; frame < 4; ++frame)
        m->Update(0.25);
    // 0.25 is exact in binary, so four steps make exactly 1.0 with no rounding to tip the
    // comparison. The pass of frame 9 had emptied the sum.
    QCOMPARE(m->PassesRun(), start + 3);
    m->Update(0.25);
    QCOMPARE(m->PassesRun(), start + 4);
}

// Follows the module's lists through added and removed components, entities and scenes, and a
// disconnect.
void TestComponents::entriesFollowEntitiesScenesAndSurfaces()
{
    OrvaniteComponents* m = f_->Module();
    ScenePtr one = f_->NewScene("One");
    ScenePtr two = f_->NewScene("Two");
    f_->Camera(one);
    SetLimits(1, 5);
    // Entity 50 in both scenes: the far one (scene two) is added first.
    auto far = ComponentsFixture::AddWeb(ComponentsFixture::Panel(two, float3(0, 0, -50), "local://three.mesh", "Far", 50));
    // Entity ids are unique only within a scene, so a list that told surfaces apart by id alone
    // would mix up these two.
    auto near = ComponentsFixture::AddWeb(ComponentsFixture::Panel(one, float3(0, 0, -10), "local://three.mesh", "Near", 50));
    f_->Pass();
    QVERIFY(near->HasRunPermission());
    QVERIFY(!far->HasRunPermission());

    // Two surfaces on one entity: both listed, both can run; one removed leaves the other.
    SetLimits(3, 5);
    EntityPtr both = ComponentsFixture::Panel(one, float3(0, 0, -20));
    auto first = ComponentsFixture::AddWeb(both);
    auto second = ComponentsFixture::AddWeb(both);
    // The four are far, near, first and second: a surface is listed when it is added, before a
    // pass runs.
    QCOMPARE(int(m->WebSurfaces().size()), 4);
    f_->Pass();
    QVERIFY(first->HasRunPermission() && second->HasRunPermission());
    both->RemoveComponent(first);
    QCOMPARE(int(m->WebSurfaces().size()), 3);
    f_->Pass();
    QVERIFY(second->HasRunPermission());

    // A destroyed entity's entry goes, and the removal of a scene drops its entries.
    QVERIFY(one->RemoveEntity(both->Id()));
    // The entry is gone although this test still holds a pointer to the second surface, so the
    // list follows the scene and not the lifetime of the object.
    QCOMPARE(int(m->WebSurfaces().size()), 2);
    auto media = ComponentsFixture::AddMedia(ComponentsFixture::Panel(two, float3(0, 0, -5)));
    QCOMPARE(int(m->MediaSurfaces().size()), 1);
    QVERIFY(f_->Fw()->Scene()->RemoveScene("Two"));
    // The fixture keeps the names of its scenes; this one is already removed, so its name must go
    // too.
    f_->scenes.removeAll("Two");
    QCOMPARE(int(m->WebSurfaces().size()), 1);
    QVERIFY(m->MediaSurfaces().empty());
    f_->Pass();
    QVERIFY(near->HasRunPermission());
    // Scene One and its surface still exist here, so the disconnect itself empties the list.
    QVERIFY(QMetaObject::invokeMethod(m, "OnClientDisconnected"));
    QVERIFY(m->WebSurfaces().empty());
}

// The bands are: up to 20 full size, up to 40 a half, up to 60 a quarter, beyond that an eighth.
// The rows lie on both sides of each border.
void TestComponents::distanceBands_data()
{
    QTest::addColumn<float>("distance");
    QTest::addColumn<QPoint>("size");
    QTest::addColumn<float>("factor");
    QTest::addColumn<QSize>("texture");
    QTest::newRow("20") << 20.f << QPoint(1024, 768) << 1.f << QSize(1024, 768);
    QTest::newRow("21") << 21.f << QPoint(1024, 768) << 0.5f << QSize(512, 384);
    QTest::newRow("35") << 35.f << QPoint(1024, 768) << 0.5f << QSize(512, 384);
    QTest::newRow("40") << 40.f << QPoint(1024, 768) << 0.5f << QSize(512, 384);
    QTest::newRow("41") << 41.f << QPoint(1024, 768) << 0.25f << QSize(256, 192);
    QTest::newRow("60") << 60.f << QPoint(1024, 768) << 0.25f << QSize(256, 192);
    QTest::newRow("61") << 61.f << QPoint(1024, 768) << 0.125f << QSize(128, 96);
    // The distance is rounded to a whole number before the band is chosen, otherwise 20.4 would
    // already fall into the half band.
    QTest::newRow("20.4 rounds to 20") << 20.4f << QPoint(1024, 768) << 1.f << QSize(1024, 768);
    // 1023 and 767 halved are 511.5 and 383.5, which round up to 512 and 384.
    QTest::newRow("odd width, halves up") << 30.f << QPoint(1023, 767) << 0.5f << QSize(512, 384);
    // A negative distance in the table stands for one that cannot be measured; the surface then
    // keeps its full size.
    QTest::newRow("unknown") << -1.f << QPoint(1024, 768) << 1.f << QSize(1024, 768);
}

void TestComponents::distanceBands()
{
    QFETCH(float, distance);
    QFETCH(QPoint, size);
    QFETCH(float, factor);
    QFETCH(QSize, texture);
    ScenePtr scene = f_->NewScene("Bands");
    f_->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -std::max(distance, 0.f)));
    // Without a placeable the panel has no position, which makes DistanceToCamera() return -1.
    if (distance < 0)
        panel->RemoveComponent(panel->Component<EC_Placeable>());
    auto web = ComponentsFixture::AddWeb(panel);
    web->size.Set(size);
    QCOMPARE(web->DistanceToCamera(), distance < 0 ? -1 : RoundInt(distance));
    QCOMPARE(web->ActualTextureScale(0, 0), factor);
    // Zero for width and height stands for the surface's own size, so the next check with that
    // size spelled out must give the same texture.
    QCOMPARE(web->ActualTextureSize(0, 0), texture);
    QCOMPARE(web->ActualTextureSize(size.x(), size.y()), texture);
    // The reach of each kind: 30 for the web, 100 for the media surface.
    QCOMPARE(SubmeshSurface::BandFactor(web->CameraDistance()), factor);
}

// An index outside the mesh must be logged and must leave the material of each submesh as the mesh
// set it.
void TestComponents::submeshOutOfRange()
{
    ScenePtr scene = f_->NewScene("Submesh");
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -5), "local://three.mesh", "Screen");
    // The mesh loads asynchronously, and until its Ogre entity exists there is no submesh material
    // to read.
    QTRY_VERIFY_WITH_TIMEOUT(panel->Component<EC_Mesh>()->OgreEntity(), 10000);
    // Read before the surface is added, because the surface puts its own material on submesh 0.
    const QString own = ComponentsFixture::SubMaterial(panel, 0);
    auto web = ComponentsFixture::AddWeb(panel);
    LogRecorder log;
    web->renderSubmeshIndex.Set(3);
    QCOMPARE(log.WarningsContaining(QString("[EC_WebBrowser]: Submesh index 3 does not exist in the target mesh. "
                                            "(Entity id=%1 name=Screen)").arg(panel->Id())),
             1);
    for (unsigned i = 0; i < 3; ++i)
        QCOMPARE(ComponentsFixture::SubMaterial(panel, i), own);
    // A huge index (uint) is just as harmless.
    web->renderSubmeshIndex.Set(0xFFFFFFFFu);
    // Converted to a signed int, this index would be -1 and slip past a check against the upper
    // bound only.
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), own);
}

// Moves a surface across the submeshes of one mesh; each submesh it leaves must show again what
// the mesh gave it, whether that was a listed material or the default.
void TestComponents::submeshChangeRestoresMaterials()
{
    // The name is static and so shared with the tests that run later; it is remembered here and
    // put back at the end.
    const std::string defaultBefore = OgreRenderer::Renderer::DefaultMaterialName;
    // Set before the mesh is created, so that submeshes without a listed material take this
    // default.
    OgreRenderer::Renderer::DefaultMaterialName = "OrvaniteEmptyMaterial";
    ScenePtr scene = f_->NewScene("Restore");
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -5));
    auto mesh = panel->Component<EC_Mesh>();
    // Submesh 0 has a listed material; 1 and 2 have none.
    mesh->meshMaterial.Set(AssetReferenceList("OgreMaterial", QStringList{"Ogre Media:DemoBox.material"}));
    // The loaded material bears the sanitized reference as its name, so the comparison needs that
    // form.
    const QString listed = AssetAPI::SanitateAssetRef(QString("Ogre Media:DemoBox.material"));
    QTRY_COMPARE_WITH_TIMEOUT(ComponentsFixture::SubMaterial(panel, 0), listed, 10000);
    auto web = ComponentsFixture::AddWeb(panel);
    // The first showing of the placeholder has to be waited for. Later moves are checked without
    // waiting, as it is loaded by then.
    QTRY_COMPARE_WITH_TIMEOUT(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Placeholder(), 10000);
    web->renderSubmeshIndex.Set(1);
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), listed);
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 1), ComponentsFixture::Placeholder());
    web->renderSubmeshIndex.Set(2);
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 1), QString("OrvaniteEmptyMaterial"));
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 2), ComponentsFixture::Placeholder());
    // The mesh putting its own material back is answered at once.
    mesh->ApplyMaterial();
    // No pass or frame runs in between, so the surface must react to the mesh's change itself.
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 2), ComponentsFixture::Placeholder());
    // The surface goes: the mesh has its own again.
    panel->RemoveComponent(web);
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 2), QString("OrvaniteEmptyMaterial"));
    OgreRenderer::Renderer::DefaultMaterialName = defaultBefore;
}

void TestComponents::targetGetsItsMeshLater()
{
    ScenePtr scene = f_->NewScene("Later");
    EntityPtr screen = ComponentsFixture::Panel(scene, float3(0, 0, -5), nullptr, "Screen");
    EntityPtr holder = ComponentsFixture::Panel(scene, float3(0, 0, -5), nullptr, "Holder");
    auto web = ComponentsFixture::AddWeb(holder);
    web->renderTarget.Set(EntityReference(QString("Screen")));
    // The entity named Screen exists, but without a mesh component it does not count as a target.
    QVERIFY(!web->RenderTarget());
    screen->GetOrCreateComponent<EC_Mesh>()->meshRef.Set(AssetReference("local://three.mesh"));
    // The target is found as soon as the mesh component is there; only the material has to wait
    // for the mesh to load.
    QCOMPARE(web->RenderTarget(), screen);
    QTRY_COMPARE_WITH_TIMEOUT(ComponentsFixture::SubMaterial(screen, 0), ComponentsFixture::Placeholder(), 10000);
}

// Tells a failure, which delays the next grant, from a withdrawal or a switch-off, which does not.
void TestComponents::restartAfterTargetMeshReturns()
{
    ScenePtr scene = f_->NewScene("Restart");
    f_->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -5));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Component<EC_Mesh>()->OgreEntity(), 10000);
    auto web = ComponentsFixture::AddWeb(panel);
    f_->Pass();
    QVERIFY(web->HasRunPermission());
    QVERIFY(!web->RenderMaterialName().empty());
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Own(web));

    // Each loss of the mesh is a failure: the permission goes, and the next
    // grant comes after 1, 2, then 4 passes.
    for (int waits : {1, 2, 4})
    {
        panel->RemoveComponent(panel->Component<EC_Mesh>());
        // Checked before a pass runs: losing the mesh takes the permission and the surface's own
        // material at once.
        QVERIFY(!web->HasRunPermission());
        QVERIFY(web->RenderMaterialName().empty());
        int passes = 0;
        // The mesh is still missing during these passes, so the grant depends on the waiting time
        // alone. The bound of 40 ends the loop if no grant comes.
        while (!web->HasRunPermission() && passes < 40)
        {
            f_->Pass();
            ++passes;
        }
        QCOMPARE(passes, waits);
        // The mesh has to return in each round, so that the next round has one to lose.
        panel->GetOrCreateComponent<EC_Mesh>()->meshRef.Set(AssetReference("local://three.mesh"));
        QTRY_COMPARE_WITH_TIMEOUT(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Own(web), 10000);
    }
    // A withdrawal is no failure: the placeholder comes, and the next grant is at once.
    SetLimits(0, 5);
    f_->Pass();
    QVERIFY(!web->HasRunPermission());
    QTRY_COMPARE_WITH_TIMEOUT(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Placeholder(), 10000);
    // Switched off, a surface takes no grant.
    SetLimits(5, 5);
    web->enabled.Set(false);
    f_->Pass();
    QVERIFY(!web->HasRunPermission());
    web->enabled.Set(true);
    // One pass is enough. Had the withdrawal or the switch-off counted as a failure, the wait
    // after the three losses would have been longer than this.
    f_->Pass();
    QVERIFY(web->HasRunPermission());
}

// Turns and moves the camera and checks that view state, distance and reach follow in real frames.
void TestComponents::viewFollowsTheCamera()
{
    ScenePtr scene = f_->NewScene("View");
    f_->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -10));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Component<EC_Mesh>()->OgreEntity(), 10000);
    auto web = ComponentsFixture::AddWeb(panel);
    // Runs whole frames until the condition holds or 20 seconds have passed. The condition is
    // evaluated once more for the result, so a timeout returns false.
    auto frames = [this](const std::function<bool()>& until) {
        QElapsedTimer waited;
        waited.start();
        while (!until() && waited.elapsed() < 20000)
            f_->Fw()->ProcessOneFrame();
        return until();
    };
    QVERIFY(frames([&]() { return web->IsInView(); }));
    // Entering view measured the distance at once: within the web reach of 30.
    QCOMPARE(web->CameraDistance(), 10);
    QVERIFY(web->IsInDistance());
    // Half a turn around the vertical axis puts the panel behind the camera.
    f_->MoveCamera(float3::zero, float3(0, 180, 0));
    QVERIFY(frames([&]() { return !web->IsInView(); }));
    // From z 25 to the panel at z -10 makes 35: in view, but beyond the web reach of 30.
    f_->MoveCamera(float3(0, 0, 25));
    QVERIFY(frames([&]() { return web->IsInView() && web->CameraDistance() == 35; }));
    QVERIFY(!web->IsInDistance());
    // The media reach is 100.
    auto media = ComponentsFixture::AddMedia(panel);
    // From z 80 to z -10 makes 90, which is still within the media reach.
    f_->MoveCamera(float3(0, 0, 80));
    QVERIFY(frames([&]() { return media->IsInView() && media->CameraDistance() == 90; }));
    QVERIFY(frames([&]() { return media->IsInDistance(); }));
}

// A texture that cannot be created must not stop the surface: it keeps its permission and shows
// its own material.
void TestComponents::textureRefusalAndPlaceholder()
{
    ScenePtr scene = f_->NewScene("Refusal");
    f_->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -5));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Component<EC_Mesh>()->OgreEntity(), 10000);
    LogRecorder log;
    auto web = ComponentsFixture::AddWeb(panel);
    QTRY_COMPARE_WITH_TIMEOUT(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Placeholder(), 10000);
    // Granted, withdrawn, granted: the windowless render system refuses the texture each time, logged once.
    f_->Pass();
    // Taking the permission away and giving it back makes the surface try its texture a second
    // time, which would show a repeated log line.
    SetLimits(0, 5);
    f_->Pass();
    SetLimits(5, 5);
    f_->Pass();
    QVERIFY(web->HasRunPermission());
    // Just the fixed start of the message is matched, since the rest of the texture name differs
    // from surface to surface.
    int refusals = 0;
    for (const QString& e : log.errors)
        refusals += e.contains("[EC_WebBrowser]: Failed to create target texture: EC_WebBrowser_texture_") ? 1 : 0;
    QCOMPARE(refusals, 1);
    // The material is made all the same, and shown.
    QVERIFY(!web->RenderMaterialName().empty());
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Own(web));
    panel->RemoveComponent(web);
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), QString("BaseWhite"));
}

// A media surface with permission keeps the placeholder until a video size arrives, since there is
// no picture to show before that.
void TestComponents::mediaOwnMaterialOnlyOnceItExists()
{
    ScenePtr scene = f_->NewScene("Media");
    f_->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -5));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Component<EC_Mesh>()->OgreEntity(), 10000);
    auto media = ComponentsFixture::AddMedia(panel);
    const QString placeholder = ComponentsFixture::Placeholder("EC_MediaBrowser");
    QTRY_COMPARE_WITH_TIMEOUT(ComponentsFixture::SubMaterial(panel, 0), placeholder, 10000);
    f_->Pass();
    QVERIFY(media->HasRunPermission());
    // Playing before the first video size: no material of its own yet.
    MediaPlayerProtocol::Message status;
    // Messages are handed straight to the component, so the test needs no answer from a player
    // process.
    status.type = MediaPlayerProtocol::TypeStatus;
    status.status.state = MediaPlayerProtocol::Playing;
    media->HandleMessage(status);
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), placeholder);
    // The video size names a segment that holds the frame.
    QSharedMemory segment("TestComponents_media_" + QString::number(QCoreApplication::applicationPid()));
    // Four bytes for each of 640 by 360 pixels make 921600 bytes. The segment must exist before
    // the size message names it. The process id in its key keeps parallel test runs apart.
    QVERIFY(segment.create(640 * 360 * 4));
    MediaPlayerProtocol::Message size;
    size.type = MediaPlayerProtocol::TypeVideoSize;
    size.width = 640;
    size.height = 360;
    size.memoryKey = segment.key();
    media->HandleMessage(size);
    QVERIFY(!media->RenderMaterialName().empty());
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), ComponentsFixture::Own(media));
    // Audio only: nothing of its own any more, the mesh's material back.
    media->audioOnly.Set(true);
    // The change takes effect without a pass, and the placeholder does not come back either.
    QVERIFY(media->RenderMaterialName().empty());
    QCOMPARE(ComponentsFixture::SubMaterial(panel, 0), QString("BaseWhite"));
}

void TestComponents::hostileAttributes_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QSize>("page");
    QTest::addColumn<int>("warnings");
    // Each side is held between 10 and 8192 on its own, so "-5 300" becomes 10 by 300 with the
    // second side untouched. One assignment gives one warning, even if both sides are out of
    // range.
    QTest::newRow("size 0") << "size" << "0 0" << QSize(10, 10) << 1;
    QTest::newRow("size 100000") << "size" << "100000 100000" << QSize(8192, 8192) << 1;
    QTest::newRow("negative size") << "size" << "-5 300" << QSize(10, 300) << 1;
    // This row and the two after it leave the size alone, so the page keeps its default of 1024 by
    // 1024 and no size warning may appear.
    QTest::newRow("unknown target") << "renderTarget" << "no such entity" << QSize(1024, 1024) << 0;
    QTest::newRow("target by a big id") << "renderTarget" << "4294967295" << QSize(1024, 1024) << 0;
    QTest::newRow("submesh far out") << "renderSubmeshIndex" << "4000000000" << QSize(1024, 1024) << 0;
}

// Gives a surface extreme attribute values, as a scene could carry them, and checks what it makes
// of them.
void TestComponents::hostileAttributes()
{
    QFETCH(QString, attribute);
    QFETCH(QString, value);
    QFETCH(QSize, page);
    QFETCH(int, warnings);
    ScenePtr scene = f_->NewScene("Hostile");
    f_->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -5));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Component<EC_Mesh>()->OgreEntity(), 10000);
    auto web = ComponentsFixture::AddWeb(panel);
    // The surface already has its permission when the value arrives, so the change meets a running
    // surface and not a new one.
    f_->Pass();
    LogRecorder log;
    QVERIFY(web->GetAttribute(attribute)->FromString(value, AttributeChange::Default));
    // Again: still one warning.
    QVERIFY(web->GetAttribute(attribute)->FromString(value, AttributeChange::Default));
    QCOMPARE(web->PageSize(), page);
    QCOMPARE(log.WarningsContaining("[EC_WebBrowser]: Size "), warnings);
    f_->Pass();
    // The value also has to pass through a ranking pass and some whole frames, where target,
    // submesh and texture are used.
    for (int i = 0; i < 5; ++i)
        f_->Fw()->ProcessOneFrame();
    // At distance 5 the texture is not reduced by its band, so a page of 8192 really tests this
    // bound.
    QCOMPARE(web->ActualTextureSize(0, 0).width() <= SubmeshSurface::MaxTextureSide, true);
}

void TestComponents::withoutRenderingWorld()
{
    // A scene without view has no rendering world: the web surface says so
    // and counts itself in view, the media surface stays out of view.
    f_->scenes << "NoView";
    // Created directly and not through NewScene(), hence the name is added to the fixture's list
    // by hand.
    ScenePtr scene = f_->Fw()->Scene()->CreateScene("NoView", false, true);
    LogRecorder log;
    auto web = ComponentsFixture::AddWeb(ComponentsFixture::Panel(scene, float3(0, 0, -5), nullptr));
    auto media = ComponentsFixture::AddMedia(ComponentsFixture::Panel(scene, float3(0, 0, -5), nullptr));
    QCOMPARE(log.errors.filter("[EC_WebBrowser]: Rendering world is null, cannot start view tracking. "
                               "Setting in view to true.").size(), 1);
    QVERIFY(web->IsInView());
    QVERIFY(!media->IsInView());
    QVERIFY(log.errors.filter("[EC_MediaBrowser]").isEmpty());
}

void TestComponents::teleportRequestRelayed()
{
    // The client plug-in connects by this signature.
    QSignalSpy spy(f_->Module(), SIGNAL(TeleportRequest(QString, QString, QString)));
    // A signature given as text is looked up at run time. If the signal's parameters change, this
    // line fails where the compiler would stay silent.
    QVERIFY(spy.isValid());
    f_->Module()->EmitTeleportRequest("harbour", "1,2,3", "");
    QCOMPARE(spy.count(), 1);
    // The three texts must arrive unchanged and in order, including the empty last one.
    QCOMPARE(spy.first(), (QList<QVariant>{"harbour", "1,2,3", ""}));
}

void TestComponents::illumination()
{
    ScenePtr scene = f_->NewScene("Light");
    f_->Camera(scene);
    EntityPtr panel = ComponentsFixture::Panel(scene, float3(0, 0, -5));
    auto web = ComponentsFixture::AddWeb(panel);
    // The surface's own material is made when it gets its permission, so a pass has to come first.
    f_->Pass();
    QVERIFY(!web->RenderMaterialName().empty());
    // The material is looked up by name at each call. If it is missing, the result is -1 in each
    // channel, which equals neither of the colours expected here, so the check fails without
    // touching a null pointer.
    auto selfLight = [&]() {
        Ogre::MaterialPtr m = Ogre::MaterialManager::getSingleton().getByName(web->RenderMaterialName());
        return m ? m->getTechnique(0)->getPass(0)->getSelfIllumination() : Ogre::ColourValue(-1, -1, -1, -1);
    };
    QVERIFY(selfLight() == Ogre::ColourValue(1, 1, 1, 1));
    // The existing material is changed at once, without a new pass or grant.
    web->illuminating.Set(false);
    QVERIFY(selfLight() == Ogre::ColourValue(0, 0, 0, 0));
    web->illuminating.Set(true);
    QVERIFY(selfLight() == Ogre::ColourValue(1, 1, 1, 1));
}

// Makes a main() with a QCoreApplication, which needs no display. The moc file has to be included
// below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestComponents)
#include "TestComponents.moc"
