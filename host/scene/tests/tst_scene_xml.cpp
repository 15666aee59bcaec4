// Scene files: reading, writing, round trips and malformed files.
#include "EC_DynamicComponent.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "EC_Script.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneTestSupport.h"
#include "SceneXml.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// The data folder is found through an environment variable. If that is unset, the path becomes
// "/data/fixture.txml" and the exists check in initTestCase stops the run before any test.
QString Fixture() { return qEnvironmentVariable("TRAVIK_TEST_SOURCE_DIR") + "/data/fixture.txml"; }

// True only if the file opens and takes every byte, so a short write counts as failure. An
// existing file is replaced. The QFile closes on return, so the content can be read back by path
// straight away.
bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}
}

// QtTest runs init and cleanup around each test function, and around each data row, so every one
// starts with an empty scene. The framework and the temporary folder last for the whole run, so
// tests must not depend on a file name that another test also writes.
class TestSceneXml : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Must come before init, which passes fw->get() to each new Scene.
        fw.reset(new TestFramework);
        QVERIFY(dir.isValid());
        QVERIFY(QFile::exists(Fixture()));
    }
    void cleanupTestCase() { fw.reset(); }
    void init() { scene.reset(new Scene("XmlScene", fw->get(), false, true)); }
    void cleanup() { scene.reset(); }

    void loadFixture();
    void roundTrip();
    void temporaryAndLocalEntities();
    void descFromBytes();
    void assetMapOfAFile();
    void malformedFilesChangeNothing_data();
    void malformedFilesChangeNothing();
    void componentReaderKeepsDefaults();

private:
    // Declared before the scene, because members are destroyed in reverse order: a scene that is
    // still held goes before the framework it was built with.
    std::unique_ptr<TestFramework> fw;
    ScenePtr scene;
    // Removed from disk with its content when the test object is destroyed.
    QTemporaryDir dir;
};

void TestSceneXml::loadFixture()
{
    LogCatcher log;
    const QList<Entity*> created = scene->LoadSceneXML(Fixture(), true, true, AttributeChange::Default);
    QVERIFY(log.errors.isEmpty());
    // Four top-level entities plus one nested one. The list is in file order with the child
    // directly behind its parent, which is why the nested entity is looked up at index 2 below.
    QCOMPARE(created.size(), 5);
    QCOMPARE(created[0]->Id(), 1u);
    QCOMPARE(created[0]->Name(), QString("TravikEnvironment"));
    QCOMPARE(created[0]->Group(), QString("Env"));
    QCOMPARE(created[0]->Description(), QString("Sun & sky"));
    // The nested entity comes right after its parent, with a new id and the parent set.
    QCOMPARE(created[2]->Name(), QString("Nested"));
    QVERIFY(created[2]->Id() != 0 && !created[2]->IsLocal());
    // The nesting in the file becomes a parent reference, held as text: the parent's id "2".
    QCOMPARE(created[2]->Component<EC_Placeable>()->parentRef.Get().ref, QString("2"));

    EntityPtr block = scene->EntityByName("Block");
    QVERIFY(block);
    auto p = block->Component<EC_Placeable>();
    // The transform holds position, rotation and scale in that order. roundTrip looks for the same
    // nine numbers in the written file.
    QCOMPARE(p->transform.Get(), Transform(float3(1.5f, 0, -3), float3(0, 45, 0), float3(1, 2, 1)));
    QCOMPARE(p->parentRef.Get().Lookup(scene.get()), scene->EntityById(1));
    QCOMPARE(p->selectionLayer.Get(), 3);
    QVERIFY(p->visible.Get()); // not in the file: default
    auto mesh = block->Component<EC_Mesh>();
    QCOMPARE(mesh->meshMaterial.Get().Refs(), QStringList() << "models/a.material" << "models/b.material");
    QCOMPARE(mesh->meshMaterial.Get().type, QString("OgreMaterial"));
    // Dynamic components are looked up by type and by name. The cast gives null if nothing
    // matches, so the QVERIFY has to precede the attribute checks.
    auto dyn = boost::dynamic_pointer_cast<EC_DynamicComponent>(block->Component("EC_DynamicComponent", "HalvoAvatarData"));
    QVERIFY(dyn);
    QCOMPARE(dyn->AttributeIds(), QStringList() << "AvatarUrl" << "offset" << "params");
    QCOMPARE(dyn->AttributeById("offset")->TypeName(), QString("float3"));
    QCOMPARE(dyn->GetAttribute("params").toList().size(), 2);

    EntityPtr scripted = scene->EntityById(3);
    QCOMPARE(scripted->NumComponents(), 1); // the unknown component type is left out
    auto script = scripted->Component<EC_Script>();
    QVERIFY(!script->IsReplicated());
    QCOMPARE(script->runMode.Get(), 2);
    // 2147483650 is 2^31 + 2, too large for a signed 32-bit int, hence the u suffix. The id must
    // be read as unsigned to arrive unchanged.
    EntityPtr local = scene->EntityById(2147483650u);
    QVERIFY(local && local->IsLocal());
}

// Loads the fixture, puts awkward text into entity 2, saves, and loads the result into a second
// scene. The two scenes are then compared as descriptions, as single strings and as bytes.
void TestSceneXml::roundTrip()
{
    QVERIFY(!scene->LoadSceneXML(Fixture(), true, true, AttributeChange::Default).isEmpty());
    // Line breaks, tabs, markup and non-ASCII text survive in attribute values.
    scene->EntityById(2)->SetDescription(" two\nlines\tand <tags> & \"quotes\" \u00e4\u20ac ");
    // So do characters XML cannot carry as they are (written as references).
    const QString controls = QString("a\x01" "b\x1f") + QChar(0xFFFE) + QChar(0xD800) + "c";
    // The literal is written in two pieces because a \x escape takes all hex digits that follow:
    // "\x01b" would be one character, not 0x01 and then b. 0xFFFE is a noncharacter and 0xD800 is
    // half of a surrogate pair with its partner missing.
    scene->EntityById(2)->SetGroup(controls);
    const QString saved = dir.filePath("saved.txml");
    // The fixture's local entity has to be written as well, or the count compared after the reload
    // would be one short.
    QVERIFY(scene->SaveSceneXML(saved, false, true));

    Scene again("Again", fw->get(), false, true);
    QCOMPARE(again.LoadSceneXML(saved, true, true, AttributeChange::Default).size(), scene->NumEntities());
    QVERIFY(again.ToSceneDesc(true, true) == scene->ToSceneDesc(true, true));
    // Already covered by the description comparison, but QCOMPARE prints both strings on a
    // mismatch where QVERIFY only reports false.
    QCOMPARE(again.EntityById(2)->Description(), scene->EntityById(2)->Description());
    QCOMPARE(again.EntityById(2)->Group(), controls);
    // Writing is stable: the same scene gives the same bytes.
    QCOMPARE(again.GetSceneXML(false, true), scene->GetSceneXML(false, true));

    // The written form: one element per attribute with value, name, id and type.
    QFile f(saved);
    // The raw text is checked too, since a writer and reader that changed together would still
    // pass the round trip while older files stopped loading.
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // These are plain substring searches, so the order of the XML attributes and the exact number
    // format are part of what is pinned here.
    QVERIFY(text.contains("<entity id=\"2\" sync=\"1\">"));
    QVERIFY(text.contains("<component type=\"EC_Placeable\" typeId=\"20\" name=\"\" sync=\"1\">"));
    QVERIFY(text.contains("<attribute value=\"1.5,0,-3,0,45,0,1,2,1\" name=\"Transform\" id=\"transform\" type=\"Transform\"/>"));
    QVERIFY(text.contains("name=\"Parent entity ref\" id=\"parentRef\" type=\"EntityReference\""));
}

// Sets up an ordinary entity, a temporary one and a local one, then writes the scene with both
// flags off and with both on.
void TestSceneXml::temporaryAndLocalEntities()
{
    EntityPtr keep = scene->CreateEntity(0, QStringList() << "Name");
    keep->SetName("Kept");
    EntityPtr temp = scene->CreateEntity(0, QStringList() << "Name", AttributeChange::Default, true, true, true);
    temp->SetName("Temporary");
    // A temporary component on an entity that is kept: the plain output must drop the component
    // and still contain "Kept".
    keep->CreateComponent("EC_Sound", "tempSound")->SetTemporary(true);
    EntityPtr local = scene->CreateLocalEntity(QStringList() << "Name");
    local->SetName("Local");

    // The searches are case-sensitive, so "Local" and "Temporary" match the entity names and not
    // lower-case markup or the component name "tempSound".
    const QString plain = QString::fromUtf8(scene->GetSceneXML(false, false));
    QVERIFY(plain.contains("Kept"));
    QVERIFY(!plain.contains("Temporary"));
    QVERIFY(!plain.contains("EC_Sound"));
    QVERIFY(!plain.contains("Local"));
    const QString all = QString::fromUtf8(scene->GetSceneXML(true, true));
    QVERIFY(all.contains("Temporary"));
    QVERIFY(all.contains("EC_Sound"));
    QVERIFY(all.contains("Local"));

    // The flags survive a save and load.
    const QString path = dir.filePath("temporary.txml");
    QVERIFY(scene->SaveSceneXML(path, true, true));
    Scene again("Again", fw->get(), false, true);
    again.LoadSceneXML(path, false, true, AttributeChange::Default);
    QVERIFY(again.EntityByName("Temporary")->IsTemporary());
    QVERIFY(again.EntityByName("Kept")->Component("EC_Sound")->IsTemporary());
    QVERIFY(again.EntityByName("Local")->IsLocal());
    // A file that cannot be written is reported, and an existing one is left whole.
    LogCatcher log;
    // QFile does not create missing folders, so opening the target fails. The save must return
    // false and log exactly one error.
    QVERIFY(!scene->SaveSceneXML(dir.filePath("no-such-folder/x.txml"), true, true));
    QCOMPARE(log.errors.size(), 1);
}

// Each reference in the file resolves in a different way. In meshMaterial, seven slots hold one
// empty entry and m.material twice, which leaves five assets. With the other four references that
// makes nine; the "string" attribute with value "not.png" adds none.
void TestSceneXml::assetMapOfAFile()
{
    // The scene file sits one level down so that "../up.mesh" resolves to the temporary folder
    // itself.
    QVERIFY(QDir(dir.path()).mkpath("w"));
    const QString path = dir.filePath("w/scene.txml");
    QVERIFY(WriteFile(path,
                      "<scene>\n"
                      " <entity id=\"1\"><component type=\"EC_Mesh\">"
                      "<attribute id=\"meshRef\" name=\"Mesh ref\" type=\"AssetReference\" value=\" meshes/box.mesh \"/>"
                      "<attribute id=\"meshMaterial\" value=\"m.material;;/abs/x.material;http://web/a/t.material;"
                      "Store:named.material;sub.material#inner;m.material\"/></component></entity>\n"
                      " <entity id=\"2\"><component type=\"EC_Sky\">"
                      "<attribute id=\"materialRef\" value=\"sky.material\"/></component>\n"
                      "  <entity id=\"3\"><component type=\"EC_Mesh\">"
                      "<attribute id=\"meshRef\" value=\"../up.mesh\"/></component></entity>\n"
                      " </entity>\n"
                      " <entity id=\"4\"><component type=\"EC_DynamicComponent\" name=\"d\">"
                      "<attribute id=\"x\" name=\"Own ref\" type=\"assetreference\" value=\"file://" +
                          dir.filePath("w/own.png").toUtf8() +
                          "\"/><attribute id=\"y\" name=\"Text\" type=\"string\" value=\"not.png\"/></component></entity>\n"
                      "</scene>\n"));
    const SceneDesc desc = scene->CreateSceneDescFromXml(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // What the description creates is that of the bytes.
    QVERIFY(desc.entities == scene->CreateSceneDescFromXmlData(f.readAll(), path).entities);

    const QString w = dir.filePath("w");
    // The source is the resolved reference and the subname is the part after '#'. The typeName is
    // the attribute's display name, not its data type, and the destination is the last part of the
    // source.
    struct Expected
    {
        QString source, subname, typeName, destination;
    };
    const QList<Expected> expected = {
        {w + "/meshes/box.mesh", "", "Mesh ref", "box.mesh"},
        {w + "/m.material", "", "Mesh materials", "m.material"},
        {"/abs/x.material", "", "Mesh materials", "x.material"},
        {"http://web/a/t.material", "", "Mesh materials", "t.material"},
        {"Store:named.material", "", "Mesh materials", "named.material"},
        {w + "/sub.material", "inner", "Mesh materials", "sub.material"},
        {w + "/sky.material", "", "Material", "sky.material"},
        {dir.path() + "/up.mesh", "", "Mesh ref", "up.mesh"},
        {w + "/own.png", "", "Own ref", "own.png"},
    };
    // The loop below only looks for expected entries, so an extra one would be noticed here alone.
    QCOMPARE(desc.assets.size(), expected.size());
    for (const Expected& e : expected)
    {
        // Source and subname together form the key, so two parts of one file would be separate
        // entries.
        const auto key = qMakePair(e.source, e.subname);
        QVERIFY2(desc.assets.contains(key), qPrintable(e.source));
        const AssetDesc& a = desc.assets[key];
        QCOMPARE(a.source, e.source);
        QCOMPARE(a.subname, e.subname);
        QCOMPARE(a.typeName, e.typeName);
        QCOMPARE(a.destinationName, e.destination);
        // The test creates none of the asset files: the map is built from the reference text and
        // holds no content.
        QVERIFY(!a.dataInMemory && a.data.isEmpty());
    }
    // A refused file: nothing, and the error with line and column.
    QVERIFY(WriteFile(dir.filePath("w/bad.txml"), "<scene>\n<entity id=\"x\"/></scene>"));
    QString error;
    LogCatcher log;
    QVERIFY(scene->CreateSceneDescFromXml(dir.filePath("w/bad.txml"), &error).IsEmpty());
    QVERIFY2(error.contains("line 2"), qPrintable(error));
    QCOMPARE(log.errors.size(), 1);
}

void TestSceneXml::descFromBytes()
{
    QFile f(Fixture());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const SceneDesc desc = scene->CreateSceneDescFromXmlData(f.readAll());
    // The list holds top-level entities only, while NumEntities also counts the nested one: 4 + 1
    // = 5.
    QCOMPARE(desc.entities.size(), 4);
    QCOMPARE(desc.NumEntities(), 5);
    QCOMPARE(desc.entities[0].id, QString("1"));
    QCOMPARE(desc.entities[0].name, QString("TravikEnvironment"));
    QCOMPARE(desc.entities[0].group, QString("Env"));
    QCOMPARE(desc.entities[1].children.size(), 1);
    QVERIFY(desc.entities[3].local);
    const ComponentDesc& script = desc.entities[2].components[0];
    QCOMPARE(script.typeId, 5u);
    QCOMPARE(script.typeName, QString("EC_Script"));
    QVERIFY(!script.sync);
    QCOMPARE(script.attributes[0].name, QString("Script ref"));
    QCOMPARE(script.attributes[0].typeName, QString("AssetReferenceList"));
    // The same from a file path, and nothing (with an error) from a missing one.
    QVERIFY(scene->CreateSceneDescFromXml(Fixture()).entities == desc.entities);
    QCOMPARE(scene->CreateSceneDescFromXml(Fixture()).filename, Fixture());
    LogCatcher log;
    QVERIFY(scene->CreateSceneDescFromXml(dir.filePath("missing.txml")).IsEmpty());
    QCOMPARE(log.errors.size(), 1);
    // A scene made from the description with fresh ids.
    QCOMPARE(scene->CreateContentFromSceneDesc(desc, false, AttributeChange::Replicate).size(), 5);
}

// Each row pairs file content with the line its error must name.
void TestSceneXml::malformedFilesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");
    const QByteArray head = "<scene>\n <entity id=\"5\">\n";
    const QByteArray tail = " </entity>\n</scene>\n";
    QTest::newRow("empty") << QByteArray() << 1;
    QTest::newRow("not xml") << QByteArray("this is not a scene") << 1;
    QTest::newRow("truncated") << QByteArray("<scene>\n <entity id=\"5\">\n  <component type=\"EC_Name\"") << 3;
    QTest::newRow("unclosed element") << QByteArray("<scene>\n <entity id=\"5\">\n</scene>\n") << 3;
    QTest::newRow("other root") << QByteArray("<world>\n</world>\n") << 1;
    QTest::newRow("entity id not a number")
        << QByteArray("<scene>\n\n <entity id=\"five\"/>\n</scene>\n") << 3;
    QTest::newRow("component without type") << head + "  <component name=\"x\"/>\n" + tail << 3;
    QTest::newRow("float3 value")
        << head + "  <component type=\"EC_EnvironmentLight\">\n   <attribute id=\"sunDirection\" value=\"1 2\"/>\n  </component>\n" + tail << 4;
    QTest::newRow("transform value")
        << head + "  <component type=\"EC_Placeable\" typeId=\"20\">\n\n   <attribute value=\"1,2,3\" name=\"Transform\" id=\"transform\" type=\"Transform\"/>\n  </component>\n" + tail << 5;
    QTest::newRow("dynamic attribute type")
        << head + "  <component type=\"EC_DynamicComponent\">\n   <attribute id=\"a\" value=\"1\" type=\"float7\"/>\n  </component>\n" + tail << 4;
    QTest::newRow("attribute without value")
        << head + "  <component type=\"EC_Name\">\n   <attribute id=\"name\"/>\n  </component>\n" + tail << 4;
    // loadFixture shows that unknown component types are left out. Their typed values are checked
    // all the same, so this file is refused.
    QTest::newRow("bool of unknown component")
        << head + "  <component type=\"EC_Unknown\">\n   <attribute id=\"on\" value=\"perhaps\" type=\"bool\"/>\n  </component>\n" + tail << 4;
}

// Starts from a filled scene, so that a load which cleared or added anything before finding the
// error would show.
void TestSceneXml::malformedFilesChangeNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QVERIFY(!scene->LoadSceneXML(Fixture(), true, true, AttributeChange::Default).isEmpty());
    const QByteArray before = scene->GetSceneXML(true, true);
    // The row name goes into the file name with spaces replaced, for example "bad-not-xml.txml",
    // so rows do not share a file.
    const QString path = dir.filePath(QString("bad-%1.txml").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(WriteFile(path, content));
    // Created after the fixture is loaded, so the spies count only what the refused loads do. The
    // signature text must match the signal's declaration: a spy that fails to connect would stay
    // at zero.
    QSignalSpy removed(scene.get(), SIGNAL(EntityRemoved(Entity*, AttributeChange::Type)));
    QSignalSpy created(scene.get(), SIGNAL(EntityCreated(Entity*, AttributeChange::Type)));
    // With clear set, the old content may only go once the whole file has been accepted. Without
    // it, no entity from the part before the error may remain.
    for (bool clear : {true, false})
    {
        LogCatcher log;
        QVERIFY(scene->LoadSceneXML(path, clear, true, AttributeChange::Default).isEmpty());
        QCOMPARE(log.errors.size(), 1);
        const QString error = log.errors.first();
        QVERIFY2(error.contains(path), qPrintable(error));
        const QRegularExpressionMatch m = QRegularExpression("line (\\d+) column (\\d+)").match(error);
        QVERIFY2(m.hasMatch(), qPrintable(error));
        QCOMPARE(m.captured(1).toInt(), line);
    }
    // Equal bytes alone would not reveal entities that were removed and created again, so the
    // signals must be silent too.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(created.count(), 0);
    QCOMPARE(scene->GetSceneXML(true, true), before);
    // The description reader refuses it the same way.
    LogCatcher log;
    QVERIFY(scene->CreateSceneDescFromXml(path).IsEmpty());
    QCOMPARE(log.errors.size(), 1);
}

// Unlike a scene load, which refuses a whole file for one bad value, this reader skips the bad
// attribute and carries on with the rest.
void TestSceneXml::componentReaderKeepsDefaults()
{
    // A component's own reader (used on detached components) keeps the
    // defaults of attributes the element does not set, or sets wrongly.
    QDomDocument doc;
    // One valid value, one that is not a bool, and one attribute given by display name without an
    // id. The transform is absent altogether.
    QVERIFY(doc.setContent(QByteArray("<component type=\"EC_Placeable\">"
                                      "<attribute id=\"selectionLayer\" value=\"4\"/>"
                                      "<attribute id=\"visible\" value=\"sometimes\"/>"
                                      "<attribute name=\"Parent entity ref\" value=\"12\"/>"
                                      "</component>")));
    auto p = fw->get()->Scene()->CreateComponent<EC_Placeable>();
    QDomElement e = doc.documentElement();
    QSignalSpy changed(p.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
    {
        LogCatcher log;
        p->DeserializeFrom(e, AttributeChange::Disconnected);
        QCOMPARE(log.lines.size(), 1); // the unreadable "visible"
    }
    // The Disconnected change type sets values without emitting AttributeChanged, even for the two
    // attributes that did change.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(p->selectionLayer.Get(), 4);
    // Found by its display name "Parent entity ref", since the element carries no id.
    QCOMPARE(p->parentRef.Get().ref, QString("12"));
    QVERIFY(p->visible.Get());
    QCOMPARE(p->transform.Get(), Transform());
}

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSceneXml)
#include "tst_scene_xml.moc"
