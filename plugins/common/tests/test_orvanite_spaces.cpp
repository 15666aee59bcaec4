// Space description readers, space and layer records, vector and colour
// readers, and the scene layer value.
#include "OrvaniteCommon.h"
#include "OrvaniteSpaces.h"

#include "DariziJson.h"
#include "OrvaniteCommonPlugin.h"
#include "LoggingFunctions.h"
#include "TestSupport.h"

#include <QScriptEngine>
#include <QtTest>

using namespace Orvanite;


namespace
{
    /// JSON written with single quotes, for readable tables.
    inline QByteArray Q(const char* text)
    {
        // Swaps each single quote for a double one, so the table texts cannot hold an apostrophe
        // as data.
        return QByteArray(text).replace('\'', '"');
    }
}

namespace
{
    // Six significant digits hide the float rounding: 0.1f widens to about 0.10000000149 as a
    // double yet prints as 0.1, so the expected texts can be written by hand.
    QString Num(float f)
    {
        return QString::number(double(f), 'g', 6);
    }

    /// "S <id> <name> <layer count>" per space, then "L <id> <name> <x>,<y>,<z> <defaultVisible>" per layer.
    QStringList Summary(const SpaceList& spaces)
    {
        QStringList out;
        for (Space* s : spaces)
        {
            out << QString("S %1 %2 %3").arg(s->Id(), s->Name()).arg(s->NumLayers());
            for (Layer* l : s->Layers())
                out << QString("L %1 %2 %3,%4,%5 %6")
                           .arg(l->Id())
                           .arg(l->Name(), Num(l->Position().x), Num(l->Position().y), Num(l->Position().z))
                           .arg(l->IsDefaultVisible() ? "dv" : "-");
        }
        return out;
    }
}

// Each _data slot fills a table that Qt Test feeds row by row to the slot of the same name without
// the suffix; the other slots run once. Every slot builds its own records, so none depends on
// another having run. The readers hand out plain Space pointers, which the asking test deletes
// with qDeleteAll; the layers are not deleted separately.
class TestOrvaniteSpaces : public QObject
{
    Q_OBJECT

private slots:
    // Scene layer value ------------------------------------------------------

    void sceneLayerValue()
    {
        SceneLayer def;
        QVERIFY(!def.IsValid());
        QCOMPARE(def.ToString(), QString("name =  id = 0"));
        QCOMPARE(def.toString(), def.ToString());

        SceneLayer layer(7, true, "Trees", "icon.png");
        QVERIFY(layer.IsValid());
        QCOMPARE(layer.ToString(), QString("name = Trees id = 7"));
        QVERIFY(!layer.defaultVisible);
        QVERIFY(layer.txmlUrl.isEmpty());

        // A copy shares no state; both lists point to the same entities.
        layer.entities << boost::weak_ptr<Entity>();
        SceneLayer copy = layer;
        copy.visible = false;
        QVERIFY(layer.visible);
        QCOMPARE(copy.entities.size(), 1);

        // The flags, the data and the position are set first, so that Reset has something to
        // clear. visible ends up false although this layer began visible.
        layer.downloaded = layer.loaded = true;
        layer.sceneData = "<scene/>";
        layer.position = float3(1.f, 2.f, 3.f);
        layer.Reset();
        QVERIFY(layer.entities.isEmpty());
        QVERIFY(!layer.downloaded && !layer.loaded && !layer.visible);
        QVERIFY(layer.sceneData.isEmpty() && layer.name.isEmpty() && layer.id == 0);
        QVERIFY(layer.position.IsZero(1e-6f));
    }

    void userPermissions()
    {
        UserPermissions p(5, "anna", "hash");
        QCOMPARE(p.connectionId, u32(5));
        QCOMPARE(p.permissionLevel, int(Basic));
        p.permissionLevel = Admin;
        p.Reset();
        QCOMPARE(p.connectionId, u32(0));
        QVERIFY(p.username.isEmpty() && p.userHash.isEmpty());
        QCOMPARE(p.permissionLevel, 0);
        QCOMPARE(int(DenyModifyEntity), 2);
        QCOMPARE(int(SuperAdmin), 3);
    }

    // Space description ------------------------------------------------------

    void readSpaces_data()
    {
        // Each row gives the JSON, the Summary lines expected from it and the start of each log
        // line. An empty log list means that nothing may be logged, since readSpaces compares the
        // counts too.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("logs");

        // Only the beginnings of the messages: readSpaces matches with startsWith, so the text
        // after them is free. The rows add the QVariant type number to badPos.
        const QString noPos = "Warning: [Orvanite::JSON]: Found layer description without 'Position': ";
        const QString badPos = "Error: [Orvanite::JSON]: Found layer with unsupported QVariant type as 'Position': ";

        QTest::newRow("empty array") << QByteArray("[]") << QStringList() << QStringList();
        QTest::newRow("object instead of array") << QByteArray(Q("{'Id':'a','Name':'b'}")) << QStringList()
                                                 << QStringList();
        QTest::newRow("invalid json") << QByteArray("[{") << QStringList() << QStringList();
        // Both Id and Name are required. The first entry lacks an Id and takes its layer with it,
        // the second lacks a Name, and only s remains.
        QTest::newRow("space without Id or Name dropped with its layers")
            << QByteArray(Q("[{'Name':'n','Layers':[{'Name':'l','Position':{}}]},{'Id':'i'},{'Id':'s','Name':'ok'}]"))
            << QStringList{"S s ok 0"} << QStringList{};
        QTest::newRow("number id in its text form, Layers missing")
            << QByteArray(Q("[{'Id':5,'Name':'five'}]")) << QStringList{"S 5 five 0"} << QStringList();
        // Ids count from 1, and a nameless layer uses one up although it is dropped: a gets 1, the
        // layer with only a Url takes 2, c gets 3. The space then holds 2 layers, so an id cannot
        // be turned into an index by subtracting 1.
        QTest::newRow("layer without Name still counts")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':[{'Name':'a','Position':{}},{'Url':'u','Position':{}},\n"
            "                           {'Name':'c','Position':{},'DefaultVisible':true}]}]"))
            << QStringList{"S s S 2", "L 1 a 0,0,0 -", "L 3 c 0,0,0 dv"} << QStringList();
        // Here a text, a number, an empty object and null are skipped without using up an id, so a
        // is 1 rather than 5.
        QTest::newRow("non-object and empty elements take no id")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':['x',5,{},null,{'Name':'a','Position':{'x':1}}]}]"))
            << QStringList{"S s S 1", "L 1 a 1,0,0 -"} << QStringList();
        // For each component the lower-case key wins: x is 1 and not the 9 of X, while Y is taken
        // because there is no y.
        QTest::newRow("position object, lower case first")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':[{'Name':'a','Position':{'x':1,'Y':2,'z':3,'X':9}}]}]"))
            << QStringList{"S s S 1", "L 1 a 1,2,3 -"} << QStringList();
        QTest::newRow("position object, text component ignored")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':[{'Name':'a','Position':{'x':'4','y':true,'z':-2.5}}]}]"))
            << QStringList{"S s S 1", "L 1 a 0,0,-2.5 -"} << QStringList();
        // The component name in a pair is trimmed and matched without regard to case, so ' X '
        // sets x to 1.5. The unknown q and the bare 3 are skipped, and y stays 0.
        QTest::newRow("position pairs")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':[{'Name':'a','Position':\n"
            "                           [{'Key':' X ','Value':1.5},{'key':'z','value':2},{'Key':'q','Value':7},3]}]}]"))
            << QStringList{"S s S 1", "L 1 a 1.5,0,2 -"} << QStringList();
        // Unlike the object form above, where text and bool components are passed over, pairs
        // convert their values: '2.5' gives 2.5, true gives 1 and the unreadable 'abc' gives 0.
        QTest::newRow("position pairs, text and bool values")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':[{'Name':'a','Position':\n"
            "                           [{'Key':'x','Value':'2.5'},{'Key':'y','Value':true},{'Key':'z','Value':'abc'}]}]}]"))
            << QStringList{"S s S 1", "L 1 a 2.5,1,0 -"} << QStringList();
        // An unsupported type keeps the layer, at the origin, and logs an error. The 10 is Qt's
        // type number for QString; the 2 in the next row is the one for int, so a whole number is
        // parsed as an int.
        QTest::newRow("position as text")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':[{'Name':'a','Position':'1,2,3'}]}]"))
            << QStringList{"S s S 1", "L 1 a 0,0,0 -"} << QStringList{badPos + "10"};
        QTest::newRow("position as number")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':[{'Name':'a','Position':4}]}]"))
            << QStringList{"S s S 1", "L 1 a 0,0,0 -"} << QStringList{badPos + "2"};
        QTest::newRow("position missing or null")
            << QByteArray(Q("[{'Id':'s','Name':'S','Layers':[{'Name':'a'},{'Name':'b','Position':null}]}]"))
            << QStringList{"S s S 2", "L 1 a 0,0,0 -", "L 2 b 0,0,0 -"}
            << QStringList{noPos + "id: 1 name: a ", noPos + "id: 2 name: b "};
        QTest::newRow("keys are case-sensitive")
            << QByteArray(Q("[{'id':'s','Name':'S'},{'Id':'t','Name':'T','layers':[{'Name':'a'}]}]"))
            << QStringList{"S t T 0"} << QStringList();
    }

    void readSpaces()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, logs);

        LogCapture log;
        const SpaceList spaces = JSON::DeserializeSpaces(DariziJson::Parse(json));
        QCOMPARE(Summary(spaces), expected);
        QCOMPARE(log.lines.size(), logs.size());
        for (int i = 0; i < logs.size(); ++i)
            QVERIFY2(log.lines[i].startsWith(logs[i]), qPrintable(log.lines[i]));
        qDeleteAll(spaces);
    }

    void invalidVariantGivesNothing()
    {
        QVERIFY(JSON::DeserializeSpaces(QVariant()).isEmpty());
        QVERIFY(JSON::DeserializeLayers(QVariant()).isEmpty());
    }

    void addresses_data()
    {
        // The input goes into Set; presigned must come back unchanged, url has lost its query, and
        // base is the url cut after a slash so that file names can be appended.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("presigned");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("base");

        QTest::newRow("signed storage address")
            << "https://b.s3.example/scenes/world/layer1.txml?X-Sig=ab%2Fcd&e=1"
            << "https://b.s3.example/scenes/world/layer1.txml?X-Sig=ab%2Fcd&e=1"
            << "https://b.s3.example/scenes/world/layer1.txml" << "https://b.s3.example/scenes/world/";
        QTest::newRow("trailing slash loses the last segment")
            << "http://h/a/b/" << "http://h/a/b/" << "http://h/a/b/" << "http://h/a/";
        QTest::newRow("no slash") << "layer.txml" << "layer.txml" << "layer.txml" << "";
        QTest::newRow("empty") << "" << "" << "" << "";
    }

    void addresses()
    {
        QFETCH(QString, input);
        QFETCH(QString, presigned);
        QFETCH(QString, url);
        QFETCH(QString, base);

        Layer layer;
        layer.Set(2, "L", "", input, false, float3(0.f, 0.f, 0.f));
        QCOMPARE(layer.PresignedUrl(), presigned);
        QCOMPARE(layer.Url(), url);
        QCOMPARE(layer.StorageBaseUrl(), base);

        Space space;
        space.Set("s", "S", "", input, LayerList());
        QCOMPARE(space.PresignedUrl(), presigned);
        QCOMPARE(space.Url(), url);
        QCOMPARE(space.StorageBaseUrl(), base);
        // A leading slash in the reference makes no difference, as a base that is not empty
        // already ends with one.
        QCOMPARE(space.StorageRef("/tex/a.png"), space.StorageRef("tex/a.png"));
        QCOMPARE(layer.StorageRef("/tex/a.png"), base + "tex/a.png");
    }

    void recordsAndSceneLayers()
    {
        // The sig queries tell two kinds of address apart below: Url and toString leave them out,
        // ToSceneLayer keeps them in txmlUrl.
        const QByteArray json = Q("[{'Id':'s1','Name':'World','IconUrl':'i.png','Url':'http://h/w/world.txml?sig=1',\n"
            "            'Layers':[{'Name':'A','Url':'http://h/w/a.txml','Position':{'x':1,'y':2,'z':3}},\n"
            "                      {'Name':'B','Url':'http://h/w/b.txml?sig=2','DefaultVisible':true,'Position':{}}]}]");
        const SpaceList spaces = JSON::DeserializeSpaces(DariziJson::Parse(json));
        QCOMPARE(spaces.size(), 1);
        Space* s = spaces.first();
        QVERIFY(s->IsValid());
        // An index outside 0 to NumLayers - 1 gives null. Ids start at 1, so LayerById(2) is the
        // layer at index 1.
        QCOMPARE(s->LayerByIndex(-1), (Layer*)nullptr);
        QCOMPARE(s->LayerByIndex(s->NumLayers()), (Layer*)nullptr);
        QCOMPARE(s->LayerById(2)->Name(), QString("B"));
        QCOMPARE(s->LayerByName("A")->Id(), u32(1));
        QCOMPARE(s->LayerByName("a"), (Layer*)nullptr);
        QCOMPARE(s->toString(), QString("id: s1 name: World iconUrl: i.png url: http://h/w/world.txml storage: "
                                        "http://h/w/ layers: 2 valid: true"));
        QCOMPARE(s->LayerById(1)->toString(),
                 QString("id: 1 name: A iconUrl:  url: http://h/w/a.txml storage: http://h/w/ visible: false "
                         "defaultVisible: false position: float3(1,2,3) valid: true"));

        s->LayerById(2)->SetSceneData("<scene/>");
        // The argument becomes the id of the scene layer, 7 in place of the record's 2. With scene
        // data set it counts as downloaded, but not yet as loaded or visible.
        const SceneLayer b = s->LayerById(2)->ToSceneLayer(7);
        QCOMPARE(b.id, u32(7));
        QVERIFY(b.downloaded && !b.loaded && !b.visible && b.defaultVisible);
        QCOMPARE(b.txmlUrl.toString(QUrl::FullyEncoded), QString("http://h/w/b.txml?sig=2"));
        QCOMPARE(b.sceneData, QByteArray("<scene/>"));

        const SceneLayer a = s->LayerById(1)->ToSceneLayer(3);
        QCOMPARE(Float3ToString(a.position), QString("float3(1,2,3)"));

        // A space turned into a scene layer is visible and counts as downloaded although no scene
        // data was set on it, and it sits at the origin.
        const SceneLayer w = s->ToSceneLayer(1);
        QVERIFY(w.visible && w.defaultVisible && w.downloaded && !w.loaded);
        QVERIFY(w.position.IsZero(1e-6f));
        QCOMPARE(w.name, QString("World"));
        QCOMPARE(w.iconUrl, QString("i.png"));
        qDeleteAll(spaces);
    }

    void scriptView()
    {
        const SpaceList spaces = JSON::DeserializeSpaces(DariziJson::Parse(Q(
            "[{'Id':'s','Name':'S','Url':'http://h/w/s.txml','Layers':[{'Name':'A','Url':'http://h/w/a.txml?x=1',"
            "'Position':{'z':4}},{'Name':'B','Position':{}}]}]")));
        QScriptEngine engine;
        RegisterOrvaniteCommonMetaTypes(&engine);
        // newQObject leaves the ownership with C++ by default, so the qDeleteAll at the end is the
        // one delete.
        engine.globalObject().setProperty("space", engine.newQObject(spaces.first()));
        SceneLayer value = spaces.first()->LayerById(1)->ToSceneLayer(6);
        engine.globalObject().setProperty("value", engine.toScriptValue(value));
        // join turns the null of LayerByIndex(5) into an empty text, which is the gap between two
        // bars in the expected line. The layer's url comes without its query, txmlUrl with it.
        const QScriptValue v = engine.evaluate(
            "[space.Name(), space.NumLayers(), space.layers.length, space.LayerByIndex(1).name, "
            "space.LayerById(1).url, space.LayerByName('A').StorageRef('/t.png'), space.LayerByIndex(5), "
            "value.id, value.toString(), value.position.z, value.txmlUrl].join('|')");
        QVERIFY2(!engine.hasUncaughtException(), qPrintable(v.toString()));
        QCOMPARE(v.toString(), QString("S|2|2|B|http://h/w/a.txml|http://h/w/t.png||6|name = A id = 6|4|http://h/w/a.txml?x=1"));
        QCOMPARE(engine.fromScriptValue<SceneLayer>(engine.globalObject().property("value")).ToString(), value.ToString());
        qDeleteAll(spaces);
    }

    void colours_data()
    {
        // Integers are read on a scale of 0 to 255 and doubles on 0 to 1, and the result is
        // clamped to 0 to 1. So 255 gives 1, 0.5 stays and 2.0 is cut to 1. An absent channel
        // keeps its start value, such as 0.4 for a in the first row.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("rgba");

        // Start colour is (0.1, 0.2, 0.3, 0.4).
        QTest::newRow("integer 255, double 0.5, double 2.0")
            << QByteArray(Q("{'r':255,'g':0.5,'b':2.0}")) << true << "1 0.5 1 0.4";
        // 128 becomes 128 / 255, about 0.502, but the integer 1 is full strength and not 1 / 255.
        // The -3 is cut to 0.
        QTest::newRow("integer 128 scaled, integer 1 stays full")
            << QByteArray(Q("{'r':128,'g':1,'b':0,'a':-3}")) << true << Num(128.f / 255.f) + " 1 0 0";
        QTest::newRow("upper-case channels") << QByteArray(Q("{'R':0.25,'A':0.75}")) << true << "0.25 0.2 0.3 0.75";
        QTest::newRow("text channel set to 0") << QByteArray(Q("{'g':'0.7'}")) << true << "0.1 0 0.3 0.4";
        // The value does not fit in 32 bits; it has to be clamped to 1, not wrapped round first.
        QTest::newRow("large 64-bit integer") << QByteArray(Q("{'b':10000000000}")) << true << "0.1 0.2 1 0.4";
        QTest::newRow("array is no colour") << QByteArray("[1,2,3]") << false << "0.1 0.2 0.3 0.4";
        QTest::newRow("text is no colour") << QByteArray("\"red\"") << false << "0.1 0.2 0.3 0.4";
    }

    void colours()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, rgba);
        Color c;
        c.r = 0.1f;
        c.g = 0.2f;
        c.b = 0.3f;
        c.a = 0.4f;
        QCOMPARE(JSON::DeserializeColor(DariziJson::Parse(json), c), ok);
        QCOMPARE(QString("%1 %2 %3 %4").arg(Num(c.r), Num(c.g), Num(c.b), Num(c.a)), rgba);
    }

    void vectors()
    {
        // DeserializeFloat3 clears its target on failure: the 5s are gone even though it returns
        // false.
        float3 v3(5.f, 5.f, 5.f);
        QVERIFY(!JSON::DeserializeFloat3(QVariant("text"), v3));
        QVERIFY(v3.IsZero(1e-6f));

        float2 v2(5.f, 5.f);
        QVERIFY(JSON::DeserializeFloat2(DariziJson::Parse(Q("{'x':1,'y':2,'z':3}")), v2));
        QCOMPARE(v2.x, 1.f);
        QCOMPARE(v2.y, 2.f);

        // DeserializeFloat4 writes only the components it finds, so x keeps the 9 it came with
        // while w becomes 4.
        float4 v4(9.f, 9.f, 9.f, 9.f);
        QVERIFY(JSON::DeserializeFloat4(DariziJson::Parse(Q("{'w':4}")), v4));
        QCOMPARE(v4.x, 9.f);
        QCOMPARE(v4.w, 4.f);
        QVERIFY(!JSON::DeserializeFloat4(QVariant(true), v4));
        QVERIFY(!JSON::DeserializeFloat4(QVariant(), v4));

        QVariantHash hash;
        hash["y"] = 6.0;
        QVERIFY(JSON::DeserializeFloat4(hash, v4));
        QCOMPARE(v4.y, 6.f);

        float f = 3.f;
        // A missing key is reported by an invalid QVariant, and the float keeps its value.
        QVERIFY(!JSON::DeserializeFloatFromMap(QVariantMap(), "x", f).isValid());
        QCOMPARE(f, 3.f);
    }
};

// Runs under a QCoreApplication, so the tests need no display; a slot that creates widgets would
// not work here.
QTEST_GUILESS_MAIN(TestOrvaniteSpaces)
#include "test_orvanite_spaces.moc"
