// Layer processor on small scene files, the registry, and per-client layer
// visibility with a real host server and two clients on loopback.
#include "CommonTestSupport.h"

#include <QtTest>

#include "OrvaniteLayerProcessor.h"
#include "OrvaniteLayers.h"

#include "Client.h"
#include "DariziLogicModule.h"
#include "Entity.h"
#include "IAttribute.h"
#include "IComponent.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "Server.h"
#include "UserConnection.h"

#include "EC_Script.h"
#include "JavascriptModule.h"
#include "HttpTestServer.h"

#include <QFile>
#include <QSignalSpy>

namespace
{
    // Reads a file from the data folder under the test source directory named by the environment.
    // A missing file ends the whole program through qFatal, as no later comparison would mean
    // anything without its input.
    QByteArray Fixture(const QString& name)
    {
        QFile f(QString::fromUtf8(qgetenv("TRAVIK_TEST_SOURCE_DIR")) + "/data/" + name);
        if (!f.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", qPrintable(name));
        return f.readAll();
    }

    // Returns the first entity with this name, or null. The pointer leads into desc, so it holds
    // only while desc lives and its entity list is unchanged. Callers that dereference the result
    // at once rely on the name being there.
    const EntityDesc* ByName(const SceneDesc& desc, const QString& name)
    {
        for (const EntityDesc& e : desc.entities)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    QString ParentOf(const EntityDesc* e)
    {
        for (const ComponentDesc& c : e->components)
            if (c.typeName == "EC_Placeable")
                for (const AttributeDesc& a : c.attributes)
                    if (a.name == "Parent entity ref")
                        return a.value;
        return "<none>";
    }

    // Builds a layer as it looks after a finished download: the content is set by hand and
    // downloaded is raised, so no request is needed before loading. The false argument is the
    // default visibility.
    Orvanite::SceneLayer MakeLayer(u32 id, const QString& name, const QString& url, const QByteArray& data)
    {
        Orvanite::SceneLayer layer(id, false, name, QString());
        layer.txmlUrl = QUrl(url);
        layer.sceneData = data;
        layer.downloaded = true;
        return layer;
    }

    // The transform text starts with the three position numbers, so fields 0 to 2 are enough:
    // "11,2,2,0,0,0,1,1,1" gives "11,2,2".
    QString PositionOf(const EntityPtr& e)
    {
        ComponentPtr p = e->Component("EC_Placeable");
        if (!p)
            return "<none>";
        const QString t = p->AttributeById("transform")->ToString();
        return t.section(',', 0, 2);
    }
}

// Each test function runs against a fresh headless server built by init() and dropped by
// cleanup(), so entities, ids and layers never carry over. The first tests call the processor
// directly on descriptions and single layers; the later ones go through the registry, which loads,
// unloads and hides layers in the same served scene. Results are read from the scene, from signals
// and from captured log lines, so the exact wording of the messages is part of what is checked.
class TestOrvaniteLayers : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHost> host;
    // Borrowed from the host's framework and valid only while host lives.
    Scene* scene = nullptr;

private slots:
    void init()
    {
        // The plug-ins are not loaded here, as the tests create their own processor and registry.
        // No fixed port is assumed; the client test asks the server for the one in use.
        host.reset(new TestHost(QStringList{"--server", "--port", "0"}, false));
        host->Start();
        // The processor is a temporary used only to look up the scene; the scene itself lives on
        // in the host.
        scene = OrvaniteLayerProcessor(host->framework.get()).ActiveScene();
        QVERIFY(scene);
    }

    void cleanup()
    {
        // Cleared before the host goes, so the pointer never refers to a destroyed scene.
        scene = nullptr;
        host.reset();
    }

    // Processor ----------------------------------------------------------------

    void serverSceneIsTheLayerScene()
    {
        // No renderer in a headless server: layers go into the scene it serves.
        auto* logic = host->framework->GetModule<DariziLogic::DariziLogicModule>();
        QVERIFY(logic && logic->GetServer());
        QCOMPARE(scene, logic->GetServer()->GetScene().get());
    }

    // Checks the renumbering of entities read from a file: every entity gets an id that is unused
    // in the scene, and parent references given as ids follow their entity to its new number.
    void freshIdsAndParents()
    {
        OrvaniteLayerProcessor processor(host->framework.get());
        LogCapture log;
        const SceneDesc desc = processor.CreateLayerDescription(Fixture("ids.txml"));
        // Taken before any comparison so that a complaint from the parser is shown with its text.
        QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join("\n")));

        QStringList names;
        QSet<QString> ids;
        for (const EntityDesc& e : desc.entities)
        {
            names << e.name;
            ids.insert(e.id);
            QVERIFY(!e.local);
            QVERIFY(e.temporary);
            // An id already taken in the scene would collide when the description is turned into
            // entities.
            QVERIFY(!scene->EntityById(e.id.toUInt()));
        }
        // Compares the order too: entities must come out in the listed sequence.
        QCOMPARE(names, (QStringList{"Root", "Child", "ByName", "Zero", "Outside", "Dup A", "Dup B", "Of dup",
                                     "TravikEnvironment", "Typed by name"}));
        // The set drops repeated ids, so equal sizes prove that all ids differ.
        QCOMPARE(ids.size(), desc.entities.size());

        // Child points at the new id of Root. A reference by name, the value 0 and the unmatched
        // 99 stay as they are, since there is no new id to put in their place. With the two Dup
        // entities the reference resolves to Dup B, not Dup A.
        QCOMPARE(ParentOf(ByName(desc, "Child")), ByName(desc, "Root")->id);
        QCOMPARE(ParentOf(ByName(desc, "ByName")), QString("Root"));
        QCOMPARE(ParentOf(ByName(desc, "Zero")), QString("0"));
        QCOMPARE(ParentOf(ByName(desc, "Outside")), QString("99"));
        QCOMPARE(ParentOf(ByName(desc, "Of dup")), ByName(desc, "Dup B")->id);
        QCOMPARE(ParentOf(ByName(desc, "Typed by name")), ByName(desc, "TravikEnvironment")->id);

        // The unknown component is dropped, its siblings remain.
        QStringList types;
        for (const ComponentDesc& c : ByName(desc, "Typed by name")->components)
            types << c.typeName;
        QCOMPARE(types, (QStringList{"EC_Name", "EC_Placeable"}));

        // With an environment entity in the scene, the file's one is left out.
        EntityPtr env = scene->CreateEntity(0, QStringList() << "EC_Name", AttributeChange::Replicate, true, true, false);
        // The name is what makes this entity count as the scene's environment, so it must be set
        // before the file is read again.
        env->SetName(OrvaniteLayerProcessor::TravikEnvironmentEntityName);
        const SceneDesc again = processor.CreateLayerDescription(Fixture("ids.txml"));
        QCOMPARE(again.entities.size(), desc.entities.size() - 1);
        QVERIFY(!ByName(again, "TravikEnvironment"));
        // The environment entity is no longer part of the description, so the reference has no new
        // id to follow and reads 19, in the same way as 99 above.
        QCOMPARE(ParentOf(ByName(again, "Typed by name")), QString("19"));
    }

    // Each row gives unusable content and the start of the one log line it must cause. An empty
    // error means that nothing may be logged.
    void unreadableFiles_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");

        // Only the start of the message is given, because the parser's own text follows it.
        QTest::newRow("not XML") << QByteArray("<scene><entity") << "Error: [OrvaniteLayers]: Parsing scene XML from data failed when loading Scene XML: ";
        QTest::newRow("no scene element") << QByteArray("<world/>") << "Error: [OrvaniteLayers]: Could not find 'scene' element from XML.";
        // A missing id and an empty id are treated alike: the entities are skipped without a
        // message.
        QTest::newRow("entities without ids") << QByteArray("<scene><entity/><entity id=''/></scene>") << QString();
    }

    void unreadableFiles()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        LogCapture log;
        // In all rows the failure shows as an empty description, so callers can test for entities
        // alone.
        QVERIFY(OrvaniteLayerProcessor(host->framework.get()).CreateLayerDescription(data).entities.isEmpty());
        QCOMPARE(log.lines.size(), error.isEmpty() ? 0 : 1);
        if (!error.isEmpty())
            QVERIFY2(log.lines.first().startsWith(error), qPrintable(log.lines.first()));
    }

    void rebasedReferences_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<uint>("typeId");
        QTest::addColumn<QString>("attrType");
        QTest::addColumn<QString>("attrName");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("count");

        // Used for components that carry no type id, where the type name alone must decide.
        const uint none = 0xFFFFFFFF;
        const QString b = "http://h/w/";
        QTest::newRow("relative mesh") << "EC_Mesh" << 17u << "AssetReference" << "Mesh ref" << "m.mesh" << b + "m.mesh" << 1;
        QTest::newRow("relative path with folder") << "EC_Mesh" << 17u << "AssetReference" << "Mesh ref" << "models/m.mesh" << b + "models/m.mesh" << 1;
        QTest::newRow("absolute http") << "EC_Mesh" << 17u << "AssetReference" << "Mesh ref" << "http://x/m.mesh" << "http://x/m.mesh" << 0;
        QTest::newRow("local url") << "EC_Mesh" << 17u << "AssetReference" << "Mesh ref" << "local://m.mesh" << "local://m.mesh" << 0;
        QTest::newRow("named storage") << "EC_Mesh" << 17u << "AssetReference" << "Mesh ref" << "Ogre Media:m.mesh" << "Ogre Media:m.mesh" << 0;
        QTest::newRow("blank") << "EC_Mesh" << 17u << "AssetReference" << "Mesh ref" << "  " << "  " << 0;
        // Only the first piece is relative, so the count is 1. The absolute piece and the closing
        // semicolon must survive the split and join.
        QTest::newRow("list keeps pieces and trailing ;")
            << "EC_Mesh" << 17u << "AssetReferenceList" << "Mesh materials" << "a.material;http://x/b.material;"
            << b + "a.material;http://x/b.material;" << 1;
        QTest::newRow("list of one") << "EC_Mesh" << 17u << "AssetReferenceList" << "Mesh materials" << "a.material" << b + "a.material" << 1;
        // For plain strings the attribute's name decides: "Input Material" is rebased, while
        // "Output Material" with the same value is left alone.
        QTest::newRow("input material relative") << "EC_Material" << 31u << "string" << "Input Material" << "m.material" << b + "m.material" << 1;
        QTest::newRow("input material absolute") << "EC_Material" << 31u << "string" << "Input Material" << "https://x/m.material" << "https://x/m.material" << 0;
        QTest::newRow("other string untouched") << "EC_Material" << 31u << "string" << "Output Material" << "m.material" << "m.material" << 0;
        // Of the parameter list only the texture entry holds a reference; the other entries pass
        // through unchanged.
        QTest::newRow("parameters texture")
            << "EC_Material" << 31u << "QVariantList" << "Parameters" << "emissive = 1 1 1 1;texture = t.png"
            << "emissive = 1 1 1 1;texture = " + b + "t.png" << 1;
        QTest::newRow("parameters without texture") << "EC_Material" << 31u << "QVariantList" << "Parameters" << "emissive = 1 1 1 1" << "emissive = 1 1 1 1" << 0;
        QTest::newRow("parameters absolute texture") << "EC_Material" << 31u << "QVariantList" << "Parameters" << "Texture = http://x/t.png" << "Texture = http://x/t.png" << 0;
        QTest::newRow("parameters texture without blank") << "EC_Material" << 31u << "QVariantList" << "Parameters" << "texture =t.png" << "texture = " + b + "t.png" << 1;
        // Counts references, not attributes: one attribute with two relative pieces gives 2.
        QTest::newRow("slide show list") << "EC_SlideShow" << 41u << "QVariantList" << "Slides" << "a.png;b.png" << b + "a.png;" + b + "b.png" << 2;
        // An asset reference alone is not enough; the component type has to be one that is
        // rebased.
        QTest::newRow("component not rebased") << "EC_Placeable" << 20u << "AssetReference" << "Ref" << "x.png" << "x.png" << 0;
        QTest::newRow("attribute type not rebased") << "EC_Mesh" << 17u << "Transform" << "Node" << "x.png" << "x.png" << 0;
        QTest::newRow("name without prefix, no type id") << "Mesh" << none << "AssetReference" << "Mesh ref" << "m.mesh" << b + "m.mesh" << 1;
        // Without the EC_ prefix and a type id, the Parameters of a material are not looked into,
        // unlike in the EC_Material rows above.
        QTest::newRow("unprefixed material keeps parameters") << "material" << none << "QVariantList" << "Parameters" << "texture = t.png" << "texture = t.png" << 0;
        QTest::newRow("name compared without case") << "ec_sound" << none << "AssetReference" << "Sound ref" << "s.ogg" << b + "s.ogg" << 1;
    }

    void rebasedReferences()
    {
        QFETCH(QString, component);
        QFETCH(uint, typeId);
        QFETCH(QString, attrType);
        QFETCH(QString, attrName);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QFETCH(int, count);

        // Builds the smallest description that can be rebased. The parts are added by value, so
        // each one must be filled before it goes into its parent.
        SceneDesc desc;
        EntityDesc e;
        e.id = "1";
        ComponentDesc c;
        c.typeId = typeId;
        c.typeName = component;
        AttributeDesc a;
        a.typeName = attrType;
        a.name = attrName;
        a.value = value;
        c.attributes << a;
        e.components << c;
        desc.entities << e;

        OrvaniteLayerProcessor processor(host->framework.get());
        // Changes desc in place and returns the number of rewritten references.
        QCOMPARE(processor.RebaseDescription(desc, "http://h/w/"), count);
        QCOMPARE(desc.entities.first().components.first().attributes.first().value, expected);
    }

    // Loads one layer twice, first with an offset and then without, and checks positions, labels,
    // log lines and the replaced entity list.
    void loadAppliesOffsetAndLabels()
    {
        OrvaniteLayerProcessor processor(host->framework.get());
        Orvanite::SceneLayer layer = MakeLayer(3, "Boats", "http://h/w/boats.txml?sig=x", Fixture("offset.txml"));
        layer.position = float3(10.f, 0.f, -1.f);

        LogCapture log;
        QVERIFY(processor.LoadSceneLayer(layer));
        QCOMPARE(layer.entities.size(), 3);
        QMap<QString, EntityPtr> byName;
        for (const auto& w : layer.entities)
        {
            // The layer holds weak pointers only; the lock succeeds because the scene keeps the
            // entities alive.
            EntityPtr e = w.lock();
            QVERIFY(e);
            QVERIFY(e->IsTemporary());
            QVERIFY(!e->IsLocal());
            byName[e->Name()] = e;
        }
        // The offset (10,0,-1) is added to the root: 11,2,2 comes from 1,2,3. The child has a
        // parent and its position is relative to it, so it must stay at 5,5,5; adding the offset
        // there would move it twice.
        QCOMPARE(PositionOf(byName["Root"]), QString("11,2,2"));
        QCOMPARE(PositionOf(byName["Child"]), QString("5,5,5"));
        // The layer's label appears on Root, while Child keeps the group and description of its
        // own.
        QCOMPARE(byName["Root"]->Group(), QString("Orvanite Layer: Boats"));
        QCOMPARE(byName["Root"]->Description(), QString("Orvanite Layer: Boats"));
        QCOMPARE(byName["Child"]->Group(), QString("Own group"));
        QCOMPARE(byName["Child"]->Description(), QString("Own description"));

        QVERIFY(log.Has("[OrvaniteLayers]: Loading 3 'Boats'"));
        QVERIFY(log.Has("[OrvaniteLayers]:   - Base http://h/w/"));
        QVERIFY(log.Has("[OrvaniteLayers]:   - File boats.txml"));
        QVERIFY(log.Has("[OrvaniteLayers]:   - Default Visibility 0"));
        QVERIFY(log.Has("[OrvaniteLayers]:   - Offset float3(10,0,-1)"));
        QVERIFY(log.Has("[OrvaniteLayers]:   - Adjusted layer with position offset float3(10,0,-1) for 1 non-parented Placeables."));
        QVERIFY(log.Has("[OrvaniteLayers]:   - Scene layer loaded with 3 temporary entities in "));

        // A second load forgets the first entities.
        const QList<boost::weak_ptr<Entity>> first = layer.entities;
        layer.position = float3(0.f, 0.f, 0.f);
        // A capture of its own, so that the adjustment line of the first load cannot be mistaken
        // for one of the second.
        LogCapture log2;
        QVERIFY(processor.LoadSceneLayer(layer));
        QCOMPARE(layer.entities.size(), 3);
        // Every pair must differ. This also holds if an old entity is gone, since its lock gives
        // null while the new one is alive.
        for (const auto& w : layer.entities)
            for (const auto& f : first)
                QVERIFY(w.lock() != f.lock());
        QVERIFY(!log2.Has("[OrvaniteLayers]:   - Adjusted layer with position offset"));
    }

    // Each row gives an address and content, whether loading succeeds, and one line that must
    // appear in the log.
    void loadRefuses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("line");

        const QByteArray scene = Txml::Boxes("B", 1);
        QTest::newRow("empty content") << "http://h/a.txml" << QByteArray() << false
                                       << "Warning: [OrvaniteLayers]: -- Scene layer content is empty: name = L id = 4 txml = http://h/a.txml";
        // The content is valid here, so the refusal comes from the address alone.
        QTest::newRow("not a txml address") << "http://h/a.xml?sig=1" << scene << false
                                            << "Error: [OrvaniteLayers]: -- Format of layer load request asset is invalid, aborting: http://h/a.xml?sig=1";
        // The check for .txml ignores case and also accepts the query, while the file name comes
        // from the path, which leaves "get".
        QTest::newRow(".txml only in the query") << "http://h/get?f=a.TXML" << scene << true
                                                 << "[OrvaniteLayers]:   - File get";
        // The address passes the format check and the file name is the last folder, "layer".
        // Loading still fails, because the scene holds no entities.
        QTest::newRow("trailing slash") << "http://h/w/layer/" << Txml::Scene("") << false
                                        << "[OrvaniteLayers]:   - File layer";
        QTest::newRow("no entities") << "http://h/w/a.txml" << Txml::Scene("") << false << "[OrvaniteLayers]:   * No Entities in scene data";
    }

    void loadRefuses()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, data);
        QFETCH(bool, ok);
        QFETCH(QString, line);
        OrvaniteLayerProcessor processor(host->framework.get());
        Orvanite::SceneLayer layer = MakeLayer(4, "L", url, data);
        LogCapture log;
        QCOMPARE(processor.LoadSceneLayer(layer), ok);
        QVERIFY2(log.Has(line), qPrintable(log.lines.join("\n")));
        // A refused layer must be left without entities, and an accepted one must have some.
        QCOMPARE(layer.entities.isEmpty(), !ok);
    }

    // Expected layers are written as id, name, address, position and default visibility, in the
    // format the test builds below.
    void jsonLayerList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("layers");
        QTest::addColumn<QStringList>("errors");

        const QString lc = "Error: [OrvaniteLayers]: ";
        // Ids count the entries of the list from 1, skipped ones included: A uses up 1, so B gets
        // 2. A missing position is reported but the layer is kept at the origin.
        QTest::newRow("entry without url skipped, its id used")
            << QByteArray("[{\"Name\":\"A\"},{\"Name\":\"B\",\"Url\":\"http://h/b.txml\"}]")
            << QStringList{"2 B http://h/b.txml float3(0,0,0) 0"}
            << QStringList{lc + "Found layer without txml URL, skipping layer: name = A id = 1",
                           lc + "Found layer description without 'Position': name = B id = 2"};
        // Keys of either case are accepted and a missing z counts as 0, so {x:1, Y:2} gives
        // (1,2,0). A text as position is refused with its QVariant type number, 10 for a QString,
        // and the origin is used.
        QTest::newRow("position forms and default visibility")
            << QByteArray("[{\"Name\":\"A\",\"Url\":\"a.txml\",\"DefaultVisible\":true,\"Position\":{\"x\":1,\"Y\":2}},"
                          "{\"Name\":\"B\",\"Url\":\"b.txml\",\"Position\":\"up\"}]")
            << QStringList{"1 A a.txml float3(1,2,0) 1", "2 B b.txml float3(0,0,0) 0"}
            << QStringList{lc + "Found layer unsupported QVariant type as 'Position': 10"};
        // Valid JSON of the wrong shape gives no layers and, unlike invalid JSON, no message.
        QTest::newRow("object, not a list") << QByteArray("{\"Name\":\"A\"}") << QStringList() << QStringList();
        QTest::newRow("invalid JSON") << QByteArray("[{") << QStringList()
                                      << QStringList{lc + "Failed to deserialize layers list from JSON data"};
    }

    void jsonLayerList()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, layers);
        QFETCH(QStringList, errors);
        LogCapture log;
        QStringList got;
        // The three texts go in with a single arg() call, so a percent sign in the name cannot be
        // taken for the place of the address or position. The visibility ends up as 0 or 1.
        for (const Orvanite::SceneLayer& l : OrvaniteLayerProcessor(host->framework.get()).DeserializeFrom(json))
            got << QString("%1 %2 %3 %4 %5").arg(l.id).arg(l.name, l.txmlUrl.toString(),
                                                         Orvanite::Float3ToString(l.position)).arg(l.defaultVisible);
        QCOMPARE(got, layers);
        QCOMPARE(log.lines, errors);
    }

    void withoutAScene()
    {
        // A process that neither shows nor serves a scene.
        host.reset();
        // Started without --server, so there is no served scene. The member scene went away with
        // the host above and must not be used in this test.
        TestHost plain(QStringList(), false);
        plain.Start();
        OrvaniteLayerProcessor processor(plain.framework.get());
        OrvaniteLayers registry(plain.framework.get());
        Orvanite::SceneLayer layer = MakeLayer(1, "A", "http://h/w/a.txml?s=1", Txml::Boxes("A", 1));
        LogCapture log;
        QVERIFY(processor.CreateLayerDescription(layer.sceneData).entities.isEmpty());
        QVERIFY(!processor.LoadSceneLayer(layer));
        QVERIFY(!registry.Unload(layer));
        // Fails without a log line: the list below holds only the messages of the three calls
        // before it.
        QVERIFY(!registry.UpdateClientLayerState(uint(1), 1, true));
        // The whole log is compared, so an additional message would fail the test. The layer's
        // address is reported without its query.
        QCOMPARE(log.lines, (QStringList{"Error: [OrvaniteLayers]: No active scene, aborting.",
                                         "Error: [OrvaniteLayers]: Failed to get active scene to load scene layer: "
                                         "http://h/w/a.txml",
                                         "Error: [OrvaniteLayers]: Cannot unload layers, scene is null."}));
    }

    // Registry -----------------------------------------------------------------

    void registryBookkeeping()
    {
        OrvaniteLayers registry(host->framework.get());
        // With no layers nothing is outstanding, so both questions are answered with true.
        QVERIFY(registry.AllLoaded() && registry.AllDownloaded());
        QSignalSpy loaded(&registry, SIGNAL(LayerLoaded(const Orvanite::SceneLayer&)));
        QSignalSpy done(&registry, SIGNAL(LayersLoaded()));
        registry.Load();
        // Loading an empty registry must not announce finished layers.
        QCOMPARE(done.count(), 0);

        LogCapture log;
        QVERIFY(registry.Add(MakeLayer(1, "A", "http://h/a.txml?sig=1", Txml::Boxes("A", 2))));
        // Addresses are compared without their query, so sig=2 is the same file as sig=1. One
        // refused layer makes the whole call return false, yet B from the same list is still
        // added, as the size of 2 shows.
        QVERIFY(!registry.Add(QList<Orvanite::SceneLayer>{MakeLayer(2, "B", "http://h/b.txml", QByteArray()),
                                                           MakeLayer(3, "A2", "http://h/a.txml?sig=2", QByteArray())}));
        QCOMPARE(log.lines, QStringList{"Warning: [OrvaniteLayers]: Layer 'A' already has txml URL of http://h/a.txml. "
                                        "Skipping layer 'A2'."});
        QCOMPARE(registry.Layers().size(), 2);
        QCOMPARE(registry.Layer(QString("B")).id, u32(2));
        // A failed lookup returns a layer with id 0 rather than an error, so 0 means not found.
        QCOMPARE(registry.Layer(QString("nope")).id, u32(0));
        QCOMPARE(registry.Layer(9).id, u32(0));

        registry.Load();
        QCOMPARE(loaded.count(), 1);  // B has no content: no signal, still marked loaded
        QCOMPARE(done.count(), 1);
        QVERIFY(registry.AllLoaded());
        QCOMPARE(registry.Layer(1).entities.size(), 2);
        // Layer 1 is not loaded again, so its signal count stays at 1, but the closing signal is
        // sent for every call on a filled registry.
        registry.Load();
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(done.count(), 2);

        // Unloading removes the entities but keeps the entry.
        QSignalSpy removed(&registry, SIGNAL(LayerRemoved(const Orvanite::SceneLayer&)));
        // Read while the entity still exists; after unloading, the weak pointer gives nothing to
        // ask.
        const entity_id_t id = registry.Layer(1).entities.first().lock()->Id();
        LogCapture log2;
        QVERIFY(registry.Unload(1));
        QVERIFY(!scene->EntityById(id));
        QCOMPARE(removed.count(), 1);
        QVERIFY(log2.Has("[OrvaniteLayers]: Unloading layer with id 1"));
        QVERIFY(log2.Has("[OrvaniteLayers]:   A with 2 entities"));
        QVERIFY(registry.Unload(1));  // entities already gone: still counted and signalled
        QCOMPARE(removed.count(), 2);
        QVERIFY(!registry.Unload(7));
        QVERIFY(registry.Layer(1).loaded);

        // Scripts of a layer are stopped before their entity goes.
        registry.Add(MakeLayer(4, "Scripted", "http://h/s.txml",
                               Txml::Scene(Txml::Entity("1", Txml::Name("Runner") +
                                                                 Txml::Component("EC_Script", Txml::Attr("scriptRef", "run.js"))))));
        registry.Load();
        // value(0) gives an empty pointer for an empty list, so a failed load ends in the check
        // below instead of an invalid access.
        EntityPtr runner = registry.Layer(4).entities.value(0).lock();
        QVERIFY(runner);
        // runner and script are held by shared pointers, so both can still be asked after the
        // scene has dropped the entity.
        boost::shared_ptr<EC_Script> script = runner->GetComponent<EC_Script>();
        QVERIFY(script);
        QCOMPARE(script->scriptRef.Get().refs.value(0).ref, QString("http://h/run.js"));
        QSignalSpy unloadRequested(script.get(), SIGNAL(UnloadRequested(const QString&)));
        QVERIFY(registry.Unload(4));
        QCOMPARE(unloadRequested.count(), 1);
        QVERIFY(!scene->EntityById(runner->Id()));

        // Remove() drops the entry itself, so the second call finds nothing and returns false.
        QVERIFY(registry.Remove(2));
        QVERIFY(!registry.Remove(2));
        registry.RemoveAll();
        QVERIFY(registry.Layers().isEmpty());
    }

    // Runs a real script from a layer and proves that it ends with the layer, both by the count of
    // running scripts and by the silence of its signal handler.
    void unloadingALayerStopsItsRunningScripts()
    {
        LoopbackHttpServer http;
        QVERIFY(http.Start());
        // The handler prints a line for each entity created, so a script that is still connected
        // gives itself away in the log.
        http.Serve("/run.js", "print('layer script started');\n"
                              "scene.EntityCreated.connect(function () { print('layer script still running'); });\n");
        auto* scripts = host->framework->GetModule<JavascriptModule>();
        QVERIFY(scripts);
        OrvaniteLayers registry(host->framework.get());
        registry.Add(MakeLayer(5, "Scripted", "http://h/s.txml",
                               Txml::Scene(Txml::Entity("1", Txml::Name("Runner") +
                                                                 Txml::Component("EC_Script", Txml::Attr("scriptRef", http.Url("/run.js")) +
                                                                                                  Txml::Attr("runOnLoad", "true"))))));
        // Must exist before Load() so that the script's first line is caught.
        LogCapture log;
        registry.Load();
        // The script arrives over HTTP, so frames have to run before it can start.
        QVERIFY(host->PumpUntil([&] { return scripts->NumRunningScripts() == 1; }));
        QVERIFY(log.Has("[Script " + http.Url("/run.js") + "]: layer script started"));
        // Sets off the handler once, which proves that it was connected before the layer is
        // unloaded.
        scene->CreateEntity(0, QStringList() << "EC_Name");
        QCOMPARE(log.Count("[Script " + http.Url("/run.js") + "]: layer script still running"), 1);

        QVERIFY(registry.Unload(5));
        // No frame runs between Unload() and this check: the script has to be stopped by the time
        // the call returns.
        QCOMPARE(scripts->NumRunningScripts(), 0);
        scene->CreateEntity(0, QStringList() << "EC_Name");
        // Still 1 after another entity was created, so the handler is no longer called.
        QCOMPARE(log.Count("[Script " + http.Url("/run.js") + "]: layer script still running"), 1);
        QCOMPARE(scripts->NumRunningScripts(), 0);
    }

    void clientStateErrors()
    {
        OrvaniteLayers registry(host->framework.get());
        LogCapture log;
        // The cast names the overload that takes a connection; u32(77) below picks the one that
        // looks a connection up by its id. Both failures return false and log one line each.
        QVERIFY(!registry.UpdateClientLayerState(static_cast<UserConnection*>(nullptr), 1, true));
        QVERIFY(!registry.UpdateClientLayerState(u32(77), 1, false));
        QCOMPARE(log.lines, (QStringList{"Error: [OrvaniteLayers]: UpdateClientLayerState: Target UserConnection is null",
                                         "Error: [OrvaniteLayers]: UpdateClientLayerState: Failed to find user connection 77"}));
    }

    // Hides a layer from one of two connected clients and shows it again, checking that the other
    // client and the other layer are not affected.
    void visibilityPerClient()
    {
        auto* logic = host->framework->GetModule<DariziLogic::DariziLogicModule>();
        DariziLogic::Server* server = logic->GetServer();
        QVERIFY(server->IsRunning());

        OrvaniteLayers registry(host->framework.get());
        registry.Add(MakeLayer(1, "Base", "http://h/base.txml", Txml::Boxes("Base", 2)));
        registry.Add(MakeLayer(2, "Boats", "http://h/boats.txml", Txml::Boxes("Boat", 3)));
        registry.Load();
        // Replicated entities have the same id on the server and in the client scenes, so plain
        // ids are enough to look for them everywhere.
        QVector<entity_id_t> boats;
        for (const auto& w : registry.Layer(2).entities)
            boats << w.lock()->Id();
        QCOMPARE(boats.size(), 3);

        // Two clients, each with a scene of its own.
        boost::shared_ptr<Scene> sceneA(new Scene("ClientA", host->framework.get(), false, false));
        boost::shared_ptr<Scene> sceneB(new Scene("ClientB", host->framework.get(), false, false));
        DariziLogic::Client a(host->framework.get()), b(host->framework.get());
        a.SetScene(sceneA);
        b.SetScene(sceneB);
        // Login() only begins the connection, so the test waits for IsConnected() below.
        a.Login("127.0.0.1", server->Port(), "a", "", "udp");
        b.Login("127.0.0.1", server->Port(), "b", "", "udp");
        auto has = [](const boost::shared_ptr<Scene>& s, const QVector<entity_id_t>& ids) {
            for (entity_id_t id : ids)
                if (!s->EntityById(id))
                    return false;
            return true;
        };
        // Not the opposite of has(): with only some of the entities present both return false, so
        // a half finished change satisfies neither wait.
        auto none = [](const boost::shared_ptr<Scene>& s, const QVector<entity_id_t>& ids) {
            for (entity_id_t id : ids)
                if (s->EntityById(id))
                    return false;
            return true;
        };
        QVERIFY(host->PumpUntil([&]() { return a.IsConnected() && b.IsConnected(); }));
        // The layers were made with a default visibility of false, yet loading alone hides
        // nothing: both clients receive the boats until a state is set for one of them.
        QVERIFY(host->PumpUntil([&]() { return has(sceneA, boats) && has(sceneB, boats); }));

        // One of the layer's entities is deleted meanwhile: the others are still marked.
        const entity_id_t gone = boats.takeLast();
        scene->RemoveEntity(gone, AttributeChange::Replicate);
        QVERIFY(host->PumpUntil([&]() { return !sceneA->EntityById(gone) && !sceneB->EntityById(gone); }));

        QSignalSpy changed(&registry, SIGNAL(LayerVisibilityChanged(UserConnection*, const Orvanite::SceneLayer&, bool)));
        // The client's connection id is the one under which the server knows it, which is how the
        // registry finds the user.
        QVERIFY(registry.UpdateClientLayerState(a.ConnectionId(), 2, false));
        QCOMPARE(changed.count(), 1);
        // Argument 2 is the new visibility, after the connection and the layer.
        QCOMPARE(changed.first().at(2).toBool(), false);
        QVERIFY(host->PumpUntil([&]() { return none(sceneA, boats); }));
        // That nothing happens cannot be waited for, so a fixed time is given in which a wrong
        // removal would reach client B.
        host->Pump(200);
        QVERIFY(has(sceneB, boats));
        // Hiding layer 2 must leave the entities of layer 1 in place.
        QVERIFY(sceneA->EntityByName("Base1"));

        // A change to a hidden entity does not reach the client that hides it.
        EntityPtr boat = scene->EntityById(boats.first());
        boat->SetName("Renamed");
        host->Pump(200);
        QVERIFY(none(sceneA, boats));
        // Client B gets the new name, which shows that the change really was sent while A saw
        // nothing of it.
        QVERIFY(host->PumpUntil([&]() { return sceneB->EntityById(boats.first())->Name() == "Renamed"; }));

        QVERIFY(registry.UpdateClientLayerState(a.ConnectionId(), 2, true));
        QVERIFY(host->PumpUntil([&]() { return has(sceneA, boats); }));
        // Showing the layer again sends the current state, so A now has the name that was set
        // while the layer was hidden from it.
        QCOMPARE(sceneA->EntityById(boats.first())->Name(), QString("Renamed"));
        QVERIFY(has(sceneB, boats));

        // A known connection and an unknown layer: the layer error, still true.
        LogCapture log;
        QVERIFY(registry.UpdateClientLayerState(a.ConnectionId(), 42, true));
        QCOMPARE(log.lines, QStringList{"Error: [OrvaniteLayers]: UpdateClientLayerState: Layer with id 42 does not exist"});

        // Both clients are locals built on the host's framework, so they end before cleanup()
        // drops the host.
        a.Logout();
        b.Logout();
    }
};

// Runs the tests on a core application without any GUI, which suits the headless host. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestOrvaniteLayers)
#include "test_orvanite_layers.moc"
