// Attribute values: text forms per type, bad text, type ids, dynamic attributes.
#include "EC_DynamicComponent.h"
#include "EC_Placeable.h"
#include "SceneAPI.h"
#include "SceneTestSupport.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/NetException.h"

#include <QScriptEngine>
#include <QtTest>

namespace
{
/// A component class that declares a Qt property of one attribute's id.
class EC_DeclaresLabel : public IComponent
{
    Q_OBJECT
    Q_PROPERTY(QString label READ DeclaredLabel)
public:
    // Both size and sizeAgain carry the id "size", with defaults 2 and 7, so the value read
    // through the property tells which attribute answered. Members are built in the order they are
    // declared, not in the order of this list, and that order makes size the first of the two.
    explicit EC_DeclaresLabel(Scene* scene)
        : IComponent(scene), label(this, "label", "Label"), size(this, "size", "Size", 2), sizeAgain(this, "size", "Size again", 7)
    {
    }
    const QString& TypeName() const override
    {
        static const QString n("EC_DeclaresLabel");
        return n;
    }
    u32 TypeId() const override { return 601; }
    // The fixed text differs from the "attribute" that propertyTables writes to label, so a read
    // shows whether this getter or the attribute answered.
    QString DeclaredLabel() const { return "declared"; }
    Attribute<QString> label;
    Attribute<int> size;
    /// A second attribute of the same id: the first one has the property.
    Attribute<int> sizeAgain;
};

/// A component class built on another one, with an attribute of its own.
class EC_MorePlaceable : public EC_Placeable
{
    Q_OBJECT
public:
    // The base constructor runs first, so the attributes of EC_Placeable exist before extra is
    // built. The default 5 is what propertyTables expects to read through the property without any
    // write.
    explicit EC_MorePlaceable(Scene* scene) : EC_Placeable(scene), extra(this, "extra", "Extra", 5) {}
    Attribute<int> extra;
};
}

// QtTest runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row and fetches its columns by
// name and type. One framework serves the whole run, so a test that changes state in its scene
// service could affect those after it.
class TestSceneAttributes : public QObject
{
    Q_OBJECT
private slots:
    // Tests that call Scene() need this to have run. TestFramework points the user data folder at
    // a temporary directory before it builds the Framework.
    void initTestCase() { fw.reset(new TestFramework); }
    // Within TestFramework the Framework is declared after the temporary directory and so is
    // destroyed first, while its folder still exists.
    void cleanupTestCase() { fw.reset(); }

    void textRoundTrip_data();
    void textRoundTrip();
    void binaryBytes_data();
    void binaryBytes();
    void badTextKeepsValue_data();
    void badTextKeepsValue();
    void typeIds_data();
    void typeIds();
    void dynamicAttributes();
    void attributesAreProperties();
    void deferredProperties();
    void propertyTables();
    void propertiesFromScripts();
    void assetReferences();

private:
    // Set only between initTestCase and cleanupTestCase.
    std::unique_ptr<TestFramework> fw;
};

// The canonical column is what ToString must write after reading text. It differs from text where
// several spellings are accepted but one is written, such as "1" and "true" for a bool.
void TestSceneAttributes::textRoundTrip_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("string with markup") << "string" << "a <b> & \"c\"; d" << "a <b> & \"c\"; d";
    QTest::newRow("string empty") << "string" << "" << "";
    // The lowest 32-bit int. Its magnitude, 2147483648, does not fit an int, so reading the digits
    // first and negating afterwards would fail here.
    QTest::newRow("int min") << "int" << "-2147483648" << "-2147483648";
    QTest::newRow("int blanks") << "int" << " 42 " << "42";
    QTest::newRow("uint max") << "uint" << "4294967295" << "4294967295";
    QTest::newRow("real tenth") << "real" << "0.1" << "0.1";
    QTest::newRow("real small") << "real" << "1e-07" << "1e-07";
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold; it rounds to 16777216.
    QTest::newRow("real needs 9 digits") << "real" << "16777217" << "16777216";
    // The nine digits given and the eight written name the same float. The writer must use as few
    // digits as still read back to the same value, not a fixed number.
    QTest::newRow("real precise") << "real" << "3.14159274" << "3.1415927";
    QTest::newRow("bool true") << "bool" << "true" << "true";
    QTest::newRow("bool one") << "bool" << "1" << "true";
    QTest::newRow("bool off") << "bool" << "OFF" << "false";
    QTest::newRow("QPoint") << "QPoint" << "-3 7" << "-3 7";
    QTest::newRow("float2") << "float2" << "0.5 -1" << "0.5 -1";
    QTest::newRow("float3 commas") << "float3" << "1,2.5, -3" << "1 2.5 -3";
    QTest::newRow("float4") << "float4" << "1 2 3 4" << "1 2 3 4";
    QTest::newRow("float3 mixed separators") << "float3" << " \t1 ,\n2,,3\r\n" << "1 2 3";
    // Separators at either end are skipped and do not count as empty numbers, so this is still
    // three values.
    QTest::newRow("float3 leading comma") << "float3" << ",1,2,3," << "1 2 3";
    QTest::newRow("float3 signs and exponents") << "float3" << "+1.5 -2e3 .25" << "1.5 -2000 0.25";
    QTest::newRow("float2 infinities") << "float2" << "INF -inf" << "inf -inf";
    QTest::newRow("float2 plus infinity") << "float2" << "+Inf 0" << "inf 0";
    QTest::newRow("Quat") << "Quat" << "0 0.707106769 0 0.707106769" << "0 0.70710677 0 0.70710677";
    QTest::newRow("Color") << "Color" << "0.25 0.5 0.75 1" << "0.25 0.5 0.75 1";
    // A missing alpha becomes 1. Three or four numbers are accepted; the "Color two" row of the
    // bad texts shows that two are not.
    QTest::newRow("Color without alpha") << "Color" << "1 0 0" << "1 0 0 1";
    // A Transform is written with commas where a float3 is written with blanks, though both kinds
    // of separator are read, as the next row shows.
    QTest::newRow("Transform") << "Transform" << "1,2,3,0,90,-45,1,1,2.5" << "1,2,3,0,90,-45,1,1,2.5";
    QTest::newRow("Transform blanks") << "Transform" << "1 2 3 0 0 0 1 1 1" << "1,2,3,0,0,0,1,1,1";
    QTest::newRow("EntityReference id") << "EntityReference" << "12" << "12";
    QTest::newRow("EntityReference name") << "EntityReference" << "Ground" << "Ground";
    QTest::newRow("AssetReference") << "AssetReference" << "local://a b.mesh" << "local://a b.mesh";
    QTest::newRow("AssetReferenceList") << "AssetReferenceList" << "a.material;b.material" << "a.material;b.material";
    // After C++ unescaping the text is a\;b.png;c\\d.png. The backslashes have to be written
    // again, or the next read would split the first item at its semicolon.
    QTest::newRow("AssetReferenceList escaped") << "AssetReferenceList" << "a\\;b.png;c\\\\d.png" << "a\\;b.png;c\\\\d.png";
    QTest::newRow("QVariant") << "QVariant" << "hello" << "hello";
    QTest::newRow("QVariantList") << "QVariantList" << "texture = x.png;emissive = 1 1 1 1" << "texture = x.png;emissive = 1 1 1 1";
    // The empty item between the two semicolons must survive as well as the escaped one.
    QTest::newRow("QVariantList escaped") << "QVariantList" << "a\\;b;;c" << "a\\;b;;c";
}

// Carries one value through text, variant and binary form, reading into a fresh attribute at each
// step so that nothing left from an earlier read can make a comparison pass. The attributes have
// no owning component, and the writes use Disconnected.
void TestSceneAttributes::textRoundTrip()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    std::unique_ptr<IAttribute> a(SceneAPI::CreateAttribute(type, "a"));
    QVERIFY(a);
    QCOMPARE(a->TypeName(), type);
    QVERIFY(a->FromString(text, AttributeChange::Disconnected));
    QCOMPARE(a->ToString(), canonical);
    // The written text reads back as the same value, through text and variant.
    std::unique_ptr<IAttribute> b(SceneAPI::CreateAttribute(type, "b"));
    QVERIFY(b->FromString(a->ToString(), AttributeChange::Disconnected));
    // Equals compares the values themselves; the text in the message only helps when the check
    // fails.
    QVERIFY2(b->Equals(a.get()), qPrintable(b->ToString()));
    std::unique_ptr<IAttribute> c(SceneAPI::CreateAttribute(type, "c"));
    QVERIFY(c->FromQVariant(a->ToQVariant(), AttributeChange::Disconnected));
    QVERIFY2(c->Equals(a.get()), qPrintable(c->ToString()));

    // The binary form reads back the same; a cut body throws and changes nothing.
    kNet::DataSerializer ds;
    a->ToBinary(ds);
    const QByteArray bytes(ds.GetData(), int(ds.BytesFilled()));
    // Has to come before the cut below: with no bytes, size - 1 would be -1, and as a size_t that
    // is a huge length.
    QVERIFY(!bytes.isEmpty());
    std::unique_ptr<IAttribute> d(SceneAPI::CreateAttribute(type, "d"));
    kNet::DataDeserializer full(bytes.constData(), size_t(bytes.size()));
    d->FromBinary(full, AttributeChange::Disconnected);
    QVERIFY2(d->Equals(a.get()), qPrintable(d->ToString()));
    // The reader must take exactly what the writer put, or a value following in the same stream
    // would be read from the wrong place.
    QCOMPARE(full.BytesLeft(), size_t(0));
    std::unique_ptr<IAttribute> e(SceneAPI::CreateAttribute(type, "e"));
    const QString before = e->ToString();
    // Only the last byte is missing, so for types of several numbers the earlier ones can still be
    // read. The attribute must not be changed until the whole body has been read.
    kNet::DataDeserializer cut(bytes.constData(), size_t(bytes.size() - 1));
    QVERIFY_EXCEPTION_THROWN(e->FromBinary(cut, AttributeChange::Disconnected), kNet::NetException);
    QCOMPARE(e->ToString(), before);
}

// Fixes the binary layout byte by byte, which a round trip cannot do: a writer and reader changed
// together would still agree with each other. Numbers are stored low byte first.
void TestSceneAttributes::binaryBytes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    auto hex = [](const char* h) { return QByteArray::fromHex(h); };
    QTest::newRow("bool") << "bool" << "true" << hex("01");
    // -2 is fffffffe as a 32-bit two's complement number, so the low byte fe comes first.
    QTest::newRow("int") << "int" << "-2" << hex("feffffff");
    // 258 is 0x0102: 02, then 01, then two zero bytes.
    QTest::newRow("uint") << "uint" << "258" << hex("02010000");
    QTest::newRow("real") << "real" << "1.5" << hex("0000c03f");
    // A two-byte length comes first, then the UTF-8 bytes, with no terminator.
    QTest::newRow("string") << "string" << "ab" << hex("02006162");
    // The length counts bytes, not characters: this single character gives a length of 2.
    QTest::newRow("string, two-byte character") << "string" << QString::fromUtf8("\xc3\xa9") << hex("0200c3a9");
    QTest::newRow("QPoint") << "QPoint" << "-3 7" << hex("fdffffff07000000");
    QTest::newRow("float3") << "float3" << "1 2 -3" << hex("0000803f00000040000040c0");
    // Four floats, although the text names three: the last one is the alpha that defaults to 1,
    // which is 0000803f.
    QTest::newRow("Color") << "Color" << "1 0 0" << hex("0000803f00000000000000000000803f");
    // Nine floats, 36 bytes: position, rotation, scale. The compiler joins the literal pieces
    // before fromHex sees them, so the break in the middle of the byte 80 has no effect.
    QTest::newRow("Transform") << "Transform" << "0,0,1,0,0,0,1,1,1"
                               << hex("000000000000000000008" "03f000000000000000000000000"
                                      "0000803f0000803f0000803f");
    QTest::newRow("AssetReference") << "AssetReference" << "a.png" << hex("0500612e706e67");
    // The item count takes one byte here (02); each item then has its own two-byte length, 0500
    // for "a.png" and 0100 for "b".
    QTest::newRow("AssetReferenceList") << "AssetReferenceList" << "a.png;b" << hex("020500612e706e67010062");
    // Counts of 128 and more take two bytes, of 16,384 and more four.
    QStringList items130, items16384;
    for (int i = 0; i < 130; ++i)
        items130 << "x";
    for (int i = 0; i < 16384; ++i)
        items16384 << "x";
    // 130 is 128 + 2. The first byte holds the low seven bits, 2, with the high bit set to say
    // that more follows (82); the second holds the rest, 1. Each item "x" is then 010078.
    QTest::newRow("QVariantList of 130") << "QVariantList" << items130.join(";") << hex("8201") + hex("010078").repeated(130);
    // 16384 is 2^14, so its low fourteen bits are zero: two bytes with only the continuation bit
    // set (80 80), then the remaining 1 as a 16-bit number, 0100.
    QTest::newRow("QVariantList of 16384") << "QVariantList" << items16384.join(";")
                                           << hex("80800100") + hex("010078").repeated(16384);
}

// Checks the same bytes along each way of writing and reading: serializer, cursor and bit-shifted
// stream. The read-back values are compared by their text, against the attribute that was filled
// from text.
void TestSceneAttributes::binaryBytes()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    std::unique_ptr<IAttribute> a(SceneAPI::CreateAttribute(type, "a"));
    QVERIFY(a->FromString(text, AttributeChange::Disconnected));

    // The same bytes through a serializer and through a cursor.
    kNet::DataSerializer ds;
    a->ToBinary(ds);
    QCOMPARE(QByteArray(ds.GetData(), int(ds.BytesFilled())).toHex(), bytes.toHex());
    kNet::DataSerializer viaCursor;
    // The marker bytes around the value show that the cursor starts where the serializer stands
    // and that the value takes up exactly its own bytes.
    viaCursor.AddU8(0xAA);
    {
        // The cursor lives in its own block so that it is gone before the serializer's bytes are
        // counted and read below.
        kNet::WriteCursor w(viaCursor);
        a->ToBinary(w);
        w.AddU8(0x55);
    }
    QCOMPARE(QByteArray(viaCursor.GetData(), int(viaCursor.BytesFilled())).toHex(),
             (QByteArray(1, char(0xAA)) + bytes + QByteArray(1, char(0x55))).toHex());

    // Read back by both readers; a cut body throws, changes nothing and
    // leaves the position.
    std::unique_ptr<IAttribute> b(SceneAPI::CreateAttribute(type, "b"));
    kNet::DataDeserializer dd(bytes.constData(), size_t(bytes.size()));
    b->FromBinary(dd, AttributeChange::Disconnected);
    QCOMPARE(b->ToString(), a->ToString());
    QCOMPARE(dd.BytesLeft(), size_t(0));
    std::unique_ptr<IAttribute> c(SceneAPI::CreateAttribute(type, "c"));
    {
        kNet::DataDeserializer d2(bytes.constData(), size_t(bytes.size()));
        kNet::ReadCursor r(d2);
        c->FromBinary(r, AttributeChange::Disconnected);
        QCOMPARE(r.BytesLeft(), size_t(0));
    }
    QCOMPARE(c->ToString(), a->ToString());
    std::unique_ptr<IAttribute> e(SceneAPI::CreateAttribute(type, "e"));
    const QString before = e->ToString();
    // Tries no bytes at all, one byte, and all but the last. For a string, one byte ends inside
    // the length; all but the last ends inside the text.
    for (int cut : {0, 1, bytes.size() - 1})
    {
        // For the one-byte bool a cut at 1 would be the complete value, which must not throw.
        if (cut >= bytes.size())
            continue;
        kNet::DataDeserializer d3(bytes.constData(), size_t(cut));
        kNet::ReadCursor r(d3);
        QVERIFY_EXCEPTION_THROWN(e->FromBinary(r, AttributeChange::Disconnected), kNet::NetException);
        QCOMPARE(e->ToString(), before);
    }

    // Off a byte boundary the serializer's own calls write the same bits.
    kNet::DataSerializer shifted;
    // One leading bit makes the bytes that follow straddle byte boundaries in the buffer, so they
    // cannot be copied over whole.
    shifted.AppendBit(true);
    a->ToBinary(shifted);
    kNet::DataDeserializer ds2(shifted.GetData(), shifted.BytesFilled());
    // The lone bit has to be read first, to bring the reader to where the writer began the value.
    QVERIFY(ds2.ReadBit());
    std::unique_ptr<IAttribute> f(SceneAPI::CreateAttribute(type, "f"));
    f->FromBinary(ds2, AttributeChange::Disconnected);
    QCOMPARE(f->ToString(), a->ToString());
}

void TestSceneAttributes::badTextKeepsValue_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("good");
    QTest::addColumn<QString>("bad");
    QTest::newRow("int letters") << "int" << "5" << "12x";
    // One more than the largest int, 2147483647: it must be refused, not wrapped or clamped.
    QTest::newRow("int too large") << "int" << "5" << "2147483648";
    QTest::newRow("uint negative") << "uint" << "5" << "-1";
    // Empty text is a valid string, as textRoundTrip shows, but not a valid number.
    QTest::newRow("real empty") << "real" << "2" << "";
    QTest::newRow("real word") << "real" << "2" << "fast";
    QTest::newRow("bool other") << "bool" << "true" << "maybe";
    QTest::newRow("float3 short") << "float3" << "1 2 3" << "1 2";
    // A surplus number makes the whole text bad; the first three are not taken.
    QTest::newRow("float3 long") << "float3" << "1 2 3" << "1 2 3 4";
    QTest::newRow("float2 text") << "float2" << "1 2" << "x y";
    QTest::newRow("float3 trailing letter") << "float3" << "1 2 3" << "1 2 3x";
    QTest::newRow("float3 only separators") << "float3" << "1 2 3" << " , ,\t";
    QTest::newRow("float3 semicolons") << "float3" << "1 2 3" << "1;2;3";
    QTest::newRow("float3 group separator") << "float3" << "1 2 3" << "1 2 3'000";
    QTest::newRow("Transform ten") << "Transform" << "0,0,0,0,0,0,1,1,1" << "0,0,0,0,0,0,1,1,1,1";
    QTest::newRow("Quat three") << "Quat" << "0 0 0 1" << "0 0 1";
    QTest::newRow("Color two") << "Color" << "1 1 1 1" << "1 1";
    QTest::newRow("Transform eight") << "Transform" << "0,0,0,0,0,0,1,1,1" << "0,0,0,0,0,0,1,1";
    // QPoint holds whole numbers, so a fraction is refused, not rounded.
    QTest::newRow("QPoint fraction") << "QPoint" << "1 2" << "1.5 2";
}

// Uses an attribute owned by a component, because the signal to watch is the component's. No scene
// is needed for that.
void TestSceneAttributes::badTextKeepsValue()
{
    QFETCH(QString, type);
    QFETCH(QString, good);
    QFETCH(QString, bad);
    EC_DynamicComponent comp(nullptr);
    IAttribute* a = comp.CreateAttribute(type, "value", AttributeChange::Disconnected);
    QVERIFY(a);
    QVERIFY(a->FromString(good, AttributeChange::Disconnected));
    const QString before = a->ToString();
    QSignalSpy changed(&comp, SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
    // The check without writing must agree with what FromString does on the same text.
    QVERIFY(!a->IsValidText(bad));
    // Default is the change type that signals. With Disconnected the count of 0 below would prove
    // nothing.
    QVERIFY(!a->FromString(bad, AttributeChange::Default));
    QCOMPARE(a->ToString(), before);
    QCOMPARE(changed.count(), 0);
}

// A type's id is its place in this list plus one, from 1 for string to 17 for QPoint. Inserting a
// name before the end would shift the ids after it, so a new type goes last and the loop bound
// grows with it.
void TestSceneAttributes::typeIds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("id");
    const char* names[] = {"string", "int", "real", "Color", "float2", "float3", "float4", "bool", "uint",
                           "Quat", "AssetReference", "AssetReferenceList", "EntityReference", "QVariant",
                           "QVariantList", "Transform", "QPoint"};
    for (uint i = 0; i < 17; ++i)
        QTest::newRow(names[i]) << QString(names[i]) << i + 1;
}

void TestSceneAttributes::typeIds()
{
    QFETCH(QString, name);
    QFETCH(uint, id);
    QCOMPARE(SceneAPI::AttributeTypeIdForTypeName(name), id);
    // Lookup by name ignores case, while the lookup by id returns the one proper spelling.
    QCOMPARE(SceneAPI::AttributeTypeIdForTypeName(name.toUpper()), id);
    QCOMPARE(SceneAPI::AttributeTypeNameForTypeId(id), name);
    QCOMPARE(fw->get()->Scene()->AttributeTypeIdForTypeName(name), id);
    std::unique_ptr<IAttribute> a(SceneAPI::CreateAttribute(id, "x"));
    QVERIFY(a);
    QCOMPARE(a->TypeId(), id);
    QCOMPARE(a->TypeName(), name);
    // An unknown name gives 0, which is why the ids start at 1.
    QCOMPARE(SceneAPI::AttributeTypeIdForTypeName("float5"), 0u);
    QCOMPARE(cAttributeAssetReferenceTypeName, QString("AssetReference"));
    QCOMPARE(cAttributeAssetReferenceListTypeName, QString("AssetReferenceList"));
}

void TestSceneAttributes::dynamicAttributes()
{
    // The type name is given without its "EC_" prefix here; other tests pass the full class name.
    // Both must find the class.
    ComponentPtr c = fw->get()->Scene()->CreateComponentByName(nullptr, "DynamicComponent", "HalvoAvatarData");
    auto dc = boost::dynamic_pointer_cast<EC_DynamicComponent>(c);
    QVERIFY(dc);
    QVERIFY(dc->SupportsDynamicAttributes());
    QSignalSpy added(dc.get(), SIGNAL(AttributeAdded(IAttribute*)));
    QVERIFY(dc->CreateAttribute("string", "AvatarUrl"));
    QVERIFY(dc->CreateAttribute("float3", "offset"));
    QVERIFY(!dc->CreateAttribute("string", "AvatarUrl")); // id taken
    QVERIFY(!dc->CreateAttribute("nosuchtype", "x"));
    // The two refused calls must not have signalled.
    QCOMPARE(added.count(), 2);
    QVERIFY(dc->SetAttribute("AvatarUrl", QString("http://a/b.avatar")));
    QVERIFY(dc->SetAttribute("offset", QVariant::fromValue(float3(1, 2, 3))));
    QCOMPARE(dc->GetAttribute("AvatarUrl").toString(), QString("http://a/b.avatar"));
    QCOMPARE(dc->GetAttribute("offset").value<float3>(), float3(1, 2, 3));
    // Removal leaves the other attribute where it was.
    dc->RemoveAttribute("AvatarUrl");
    QCOMPARE(dc->AttributeIds(), QStringList() << "offset");
    // AvatarUrl had slot 0 and offset slot 1. Removal leaves a null in slot 0 and does not move
    // offset down, so an index stays valid, and code walking Attributes() of such a component has
    // to expect nulls.
    QCOMPARE(dc->AttributeById("offset")->Index(), 1);
    QVERIFY(dc->Attributes()[0] == nullptr);
    QVERIFY(dc->CreateAttribute("bool", "flag"));
    // The new attribute fills the free slot 0 instead of being appended as slot 2.
    QCOMPARE(dc->AttributeById("flag")->Index(), 0);
}

void TestSceneAttributes::attributesAreProperties()
{
    auto p = fw->get()->Scene()->CreateComponent<EC_Placeable>();
    QVERIFY(p);
    QCOMPARE(p->AttributeIds(), QStringList() << "transform" << "parentRef" << "visible" << "selectionLayer"
                                              << "drawDebug" << "parentBone");
    // The name is a label for people and may differ from the id, which is what the lookup and the
    // property use.
    QCOMPARE(p->AttributeById("parentRef")->Name(), QString("Parent entity ref"));
    QCOMPARE(p->property("selectionLayer").toInt(), 1); // the default, before any write
    QCOMPARE(p->property("transform").value<Transform>(), Transform());
    // Disconnected suppresses the signal, not the effect: the property must show 4 all the same.
    p->selectionLayer.Set(4, AttributeChange::Disconnected);
    QCOMPARE(p->property("selectionLayer").toInt(), 4);
    QSignalSpy changed(p.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
    // Goes through Qt's own property interface, and must both write the attribute and signal once.
    // The spy was made after the write above.
    p->setProperty("selectionLayer", 7);
    QCOMPARE(p->selectionLayer.Get(), 7);
    QCOMPARE(changed.count(), 1);
    // A value that does not convert leaves the attribute and puts the property back.
    p->setProperty("visible", QVariant::fromValue(float3(1, 2, 3)));
    QCOMPARE(p->visible.Get(), true);
    QCOMPARE(p->property("visible").toBool(), true);
}

namespace
{
/// Whether every attribute of c is a Qt property of its id holding its value.
bool PropertiesMatch(const ComponentPtr& c)
{
    // The component must have no removed attributes: those leave null entries in Attributes(), and
    // the loop uses each entry directly.
    for (IAttribute* a : c->Attributes())
    {
        const QVariant v = c->property(a->Id().toUtf8().constData());
        std::unique_ptr<IAttribute> copy(a->Clone(nullptr));
        // The clone starts out with the value being checked. Without the reset, a conversion that
        // reported success but wrote nothing would still compare equal.
        copy->ResetToDefault(AttributeChange::Disconnected);
        if (!v.isValid() || !copy->FromQVariant(v, AttributeChange::Disconnected) || !copy->Equals(a))
            return false;
    }
    return true;
}
}

// While a DeferredComponentProperties object lives, components made through the factory or with
// new hold their properties back. They catch up on SyncProperties or on a signalled write. The
// component plain is made outside such a scope and serves as the comparison.
void TestSceneAttributes::deferredProperties()
{
    SceneAPI* api = fw->get()->Scene();
    ComponentPtr plain = api->CreateComponentByName(nullptr, "EC_Placeable", "");
    ComponentPtr late;
    {
        DeferredComponentProperties deferred;
        QVERIFY(DeferredComponentProperties::Active());
        late = api->CreateComponentByName(nullptr, "EC_Placeable", "");
        QVERIFY(late->AttributeById("selectionLayer")->FromString("3", AttributeChange::Disconnected));
        // Components made before are not held back.
        QVERIFY(plain->AttributeById("selectionLayer")->FromString("3", AttributeChange::Disconnected));
        QCOMPARE(plain->property("selectionLayer").toInt(), 3);
    }
    QVERIFY(!DeferredComponentProperties::Active());
    // The end of the scope does not fill the properties in: late was made inside it and keeps
    // waiting until it is synced.
    QVERIFY(late->dynamicPropertyNames().isEmpty());
    QVERIFY(late->AttributeById("transform")->FromString("1,2,3,0,0,0,1,1,1", AttributeChange::Disconnected));
    QVERIFY(plain->AttributeById("transform")->FromString("1,2,3,0,0,0,1,1,1", AttributeChange::Disconnected));
    QVERIFY(late->dynamicPropertyNames().isEmpty());
    late->SyncProperties();
    // For EC_Placeable both lists are expected to be empty, as propertyTables checks, so
    // PropertiesMatch on the next line is what shows that the values arrived.
    QCOMPARE(late->dynamicPropertyNames(), plain->dynamicPropertyNames());
    QVERIFY(PropertiesMatch(late));
    QCOMPARE(late->property("selectionLayer").toInt(), 3);
    // From then on writes show at once.
    late->AttributeById("visible")->FromString("false", AttributeChange::Disconnected);
    QCOMPARE(late->property("visible").toBool(), false);

    // A signalled write shows every waiting property to the handlers.
    ComponentPtr signalled;
    {
        DeferredComponentProperties deferred;
        signalled = api->CreateComponentByName(nullptr, "EC_Placeable", "");
    }
    // A Disconnected write, so the properties go on waiting. The handler below must still find
    // this 5.
    signalled->AttributeById("selectionLayer")->FromString("5", AttributeChange::Disconnected);
    bool seen = false;
    // Runs inside the FromString call below and reports through the captured seen. It looks at the
    // silently written selectionLayer as well as at visible, so syncing only the attribute that
    // was signalled would fail.
    QObject::connect(signalled.get(), &IComponent::AttributeChanged, [&](IAttribute*, AttributeChange::Type) {
        seen = PropertiesMatch(signalled) && signalled->property("selectionLayer").toInt() == 5 &&
               !signalled->property("visible").toBool();
    });
    signalled->AttributeById("visible")->FromString("false", AttributeChange::Default);
    QVERIFY(seen);

    // A dynamic attribute removed before the sync leaves no property behind.
    std::unique_ptr<EC_DynamicComponent> dc;
    {
        DeferredComponentProperties deferred;
        dc.reset(new EC_DynamicComponent(nullptr));
    }
    QVERIFY(dc->CreateAttribute("int", "gone", AttributeChange::Disconnected));
    QVERIFY(dc->CreateAttribute("string", "kept", AttributeChange::Disconnected));
    dc->RemoveAttribute("gone", AttributeChange::Disconnected);
    // The sync has to work from the attributes that exist now, not from a record of what was
    // created: "gone" must not come back.
    dc->SyncProperties();
    QCOMPARE(dc->dynamicPropertyNames(), QList<QByteArray>() << "kept");
}

// Attributes the class itself has are served from a property table made per class, not from a copy
// per object. That is why the lists of dynamic property names stay empty here, except for
// attributes created at run time or written before the table was in place.
void TestSceneAttributes::propertyTables()
{
    SceneAPI* api = fw->get()->Scene();
    ComponentPtr a = api->CreateComponentByName(nullptr, "EC_Placeable", "");
    ComponentPtr b = api->CreateComponentByName(nullptr, "EC_Placeable", "");
    ComponentPtr name = api->CreateComponentByName(nullptr, "EC_Name", "");
    // The class stays what it is to Qt; one table per class.
    QCOMPARE(QByteArray(a->metaObject()->className()), QByteArray("EC_Placeable"));
    // qobject_cast follows the chain of metaObject(), so the table has to lead back to the class's
    // own meta object.
    QVERIFY(qobject_cast<EC_Placeable*>(a.get()));
    QVERIFY(a->inherits("IComponent"));
    QVERIFY(!qobject_cast<EC_Placeable*>(name.get()));
    // Compares pointers: two components of one class share a single table.
    QCOMPARE(a->metaObject(), b->metaObject());
    QVERIFY(a->metaObject() != name->metaObject());
    QVERIFY(a->metaObject()->indexOfProperty("transform") >= 0);
    QVERIFY(a->metaObject()->indexOfSignal("AttributeChanged(IAttribute*,AttributeChange::Type)") >= 0);
    QVERIFY(a->dynamicPropertyNames().isEmpty());
    // Each instance reads its own attributes, at the moment of reading.
    static_cast<EC_Placeable*>(a.get())->selectionLayer.Set(8, AttributeChange::Disconnected);
    QCOMPARE(a->property("selectionLayer").toInt(), 8);
    QCOMPARE(b->property("selectionLayer").toInt(), 1);
    QSignalSpy changed(b.get(), SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
    // Qt's setProperty returns true only for a property of the meta object. For a dynamic property
    // it returns false, so the result tells the two kinds apart.
    QVERIFY(b->setProperty("selectionLayer", 6));
    QCOMPARE(static_cast<EC_Placeable*>(b.get())->selectionLayer.Get(), 6);
    QCOMPARE(changed.count(), 1);
    // The value it has already: no write, no signal.
    b->setProperty("selectionLayer", 6);
    QCOMPARE(changed.count(), 1);

    // A class built on another has its own table: its attributes and its parent's.
    std::unique_ptr<EC_MorePlaceable> derived(new EC_MorePlaceable(nullptr));
    // The object was made with new, so no factory has put its table in place; this call does it.
    derived->UpdateProperties();
    QVERIFY(qobject_cast<EC_MorePlaceable*>(derived.get()));
    QCOMPARE(QByteArray(derived->metaObject()->className()), QByteArray("EC_MorePlaceable"));
    QCOMPARE(derived->property("extra").toInt(), 5);
    QCOMPARE(derived->property("selectionLayer").toInt(), 1);
    QVERIFY(derived->metaObject() != a->metaObject());

    // A property the class declares stays the class's.
    std::unique_ptr<EC_DeclaresLabel> declares(new EC_DeclaresLabel(nullptr));
    declares->label.Set("attribute", AttributeChange::Disconnected);
    declares->UpdateProperties();
    QCOMPARE(declares->property("label").toString(), QString("declared"));
    QCOMPARE(declares->property("size").toInt(), 2);
    // 9 written to the second "size" must reach neither the first attribute nor the property,
    // which both keep 2.
    declares->sizeAgain.Set(9, AttributeChange::Default);
    QCOMPARE(declares->size.Get(), 2);
    QCOMPARE(declares->property("size").toInt(), 2);
    QVERIFY(declares->dynamicPropertyNames().isEmpty());

    // Written before it was complete (no factory): the copy goes once the
    // table is in place, and the property follows the attribute from then on.
    std::unique_ptr<EC_Placeable> early(new EC_Placeable(nullptr));
    // With no table yet, the value can only be shown as a dynamic property, a copy stored on the
    // object.
    early->visible.Set(false, AttributeChange::Default);
    QCOMPARE(early->property("visible").toBool(), false);
    early->UpdateProperties();
    QVERIFY(early->dynamicPropertyNames().isEmpty());
    // A leftover copy would still say false here, because this write sends no signal that could
    // refresh it.
    early->visible.Set(true, AttributeChange::Disconnected);
    QCOMPARE(early->property("visible").toBool(), true);

    // Dynamic attributes stay dynamic properties beside the table.
    ComponentPtr dc = api->CreateComponentByName(nullptr, "EC_DynamicComponent", "");
    auto* dyn = static_cast<EC_DynamicComponent*>(dc.get());
    QVERIFY(dyn->CreateAttribute("int", "count", AttributeChange::Disconnected));
    dyn->AttributeById("count")->FromString("4", AttributeChange::Disconnected);
    QCOMPARE(dc->property("count").toInt(), 4);
    QCOMPARE(dc->dynamicPropertyNames(), QList<QByteArray>() << "count");
}

void TestSceneAttributes::propertiesFromScripts()
{
    ComponentPtr c = fw->get()->Scene()->CreateComponentByName(nullptr, "EC_Placeable", "");
    auto* p = static_cast<EC_Placeable*>(c.get());
    QScriptEngine engine;
    // newQObject leaves ownership with C++ by default, so c has to keep the component alive while
    // the engine can reach it.
    engine.globalObject().setProperty("placeable", engine.newQObject(p));
    p->selectionLayer.Set(3, AttributeChange::Disconnected);
    QCOMPARE(engine.evaluate("placeable.selectionLayer").toInt32(), 3);
    QSignalSpy changed(p, SIGNAL(AttributeChanged(IAttribute*, AttributeChange::Type)));
    // Both values differ from the current ones, 3 and true, so two signals are expected below;
    // writing an equal value would send none.
    engine.evaluate("placeable.selectionLayer = 9; placeable.visible = false;");
    QVERIFY(!engine.hasUncaughtException());
    QCOMPARE(p->selectionLayer.Get(), 9);
    QCOMPARE(p->visible.Get(), false);
    QCOMPARE(changed.count(), 2);
    // A script sees the attribute's signal too.
    engine.evaluate("var seen = 0; placeable.AttributeChanged.connect(function() { ++seen; });");
    // Needs Default and a value other than the current 9, or the script's handler would not be
    // called.
    p->selectionLayer.Set(10, AttributeChange::Default);
    QCOMPARE(engine.evaluate("seen").toInt32(), 1);
}

void TestSceneAttributes::assetReferences()
{
    AssetReference r;
    // Assigning plain text also sets the type from the file ending, but only while the type is
    // empty: a later ".png" leaves OgreMesh in place.
    r = QString("rocks.mesh");
    QCOMPARE(r.ref, QString("rocks.mesh"));
    QCOMPARE(r.type, QString("OgreMesh"));
    r = QString("rocks.png"); // the type stays once set
    QCOMPARE(r.type, QString("OgreMesh"));
    AssetReference typed("a.bin", "Binary");
    QCOMPARE(typed.type, QString("Binary"));

    AssetReferenceList list("OgreMaterial");
    QVERIFY(list.IsEmpty());
    list.Append("a.material");
    list.Append(AssetReference("b.material", "OgreMaterial"));
    // Set replaces the item at the index and does not insert, so the length stays 2.
    list.Set(0, AssetReference("c.material", "OgreMaterial"));
    QCOMPARE(list.Length(), 2);
    QCOMPARE(list[0].ref, QString("c.material"));
    // Reading text keeps the list's type.
    Attribute<AssetReferenceList> attr(nullptr, "materials", "Materials", AssetReferenceList("OgreMaterial"));
    // The text holds only the references. The type comes from the list given as the default value,
    // and is handed on to the items read.
    QVERIFY(attr.FromString("x.material;y.material", AttributeChange::Disconnected));
    QCOMPARE(attr.Get().type, QString("OgreMaterial"));
    QCOMPARE(attr.Get()[1].type, QString("OgreMaterial"));
}

// Makes a QCoreApplication without a GUI. The moc file has to be included after the classes, since
// they declare Q_OBJECT in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSceneAttributes)
#include "tst_scene_attributes.moc"
