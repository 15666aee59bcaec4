// The common plug-in's parsers. The first byte picks one, the rest is its
// input:
//  0-4  messages 400-404: a body that decodes, encoded and decoded again,
//       is equal, and encodes to the same bytes again;
//  5    space descriptions (JSON): every space and layer read is valid, the
//       layer ids of a space are distinct, and the spaces written back as a
//       description read back to the same spaces;
//  6    vector and colour readers (JSON): colour channels end in 0..1, and a
//       vector or colour read, written back as an object, reads the same;
//  7    layer lists (JSON): every layer has a scene file address, ids rise,
//       and the list written back reads as the same layers;
//  8    rebasing (a byte picks the base, the rest is a scene file): a second
//       rebase changes nothing, every value keeps its entities,
//       components, attributes and ';' parts, and no reference of a mesh
//       is relative any more;
//  9    layer scene files: the layer processor's plain or stream reader
//       gives the description its document reader gives (fresh ids aside).
#include "FuzzSupport.h"

#include "AssetAPI.h"
#include "DariziJson.h"
#include "OrvaniteLayerProcessor.h"
#include "OrvaniteNetworkMessages.h"
#include "OrvaniteSpaces.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "SceneXml.h"

#include "kNet/NetException.h"

#include <cmath>
#include <memory>

using namespace Orvanite;
using namespace Orvanite::Network;

namespace
{
bool Same(const MsgAssetReload& a, const MsgAssetReload& b) { return a.assetReferences == b.assetReferences; }
bool Same(const MsgUserPermissions& a, const MsgUserPermissions& b)
{
    return a.connectionId == b.connectionId && a.permissionLevel == b.permissionLevel;
}
bool Same(const MsgLayerUpdate& a, const MsgLayerUpdate& b)
{
    // Both flags travel as 0 or 1; any other byte reads as set.
    return (a.layerExists != 0) == (b.layerExists != 0) && (a.visible != 0) == (b.visible != 0) &&
           a.layerId == b.layerId && a.name == b.name &&
           a.iconUrl == b.iconUrl;
}
bool Same(const MsgPermissionDenied& a, const MsgPermissionDenied& b)
{
    return a.entityId == b.entityId && a.reason == b.reason;
}
bool Same(const MsgStorageInformation& a, const MsgStorageInformation& b)
{
    return a.txmlUrl == b.txmlUrl && a.storageUrl == b.storageUrl;
}

template <typename Msg> void MessageRoundTrip(const QByteArray& body)
{
    std::unique_ptr<Msg> first;
    try
    {
        first.reset(new Msg(body.constData(), size_t(body.size())));
    }
    catch (const kNet::NetException&)
    {
        return;
    }
    const std::string id = std::to_string(int(Msg::messageID));
    QString error;
    FUZZ_CHECK(first->Validate(&error), id + ": a decoded message does not validate: " + error.toStdString());
    QByteArray once;
    FUZZ_CHECK(Encode(*first, once, &error), id + ": a decoded message does not encode: " + error.toStdString());
    Msg second;
    FUZZ_CHECK(TryDecode(once.constData(), size_t(once.size()), second), id + ": its encoding does not decode");
    FUZZ_CHECK(Same(*first, second), id + ": decode, encode, decode changed the message");
    QByteArray twice;
    FUZZ_CHECK(Encode(second, twice) && twice == once, id + ": encoding again gives other bytes");
}

bool Finite(const float* f, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(f[i]))
            return false;
    return true;
}

QVariantMap Xyz(const float3& p)
{
    QVariantMap m;
    m["x"] = double(p.x);
    m["y"] = double(p.y);
    m["z"] = double(p.z);
    return m;
}

/// JSON text of a value that went through Serialize and Parse, as a file would.
QVariant ThroughText(const QVariant& v, bool& ok)
{
    const QByteArray text = DariziJson::Serialize(v, 0, &ok);
    return ok ? DariziJson::Parse(text, &ok) : QVariant();
}

/// A space and its layers, the layer ids left out: they count the layer
/// entries of the description, invalid ones included, which are not
/// written back.
QString Describe(const Space* s)
{
    QString out = s->toString();
    for (const Layer* l : s->Layers())
        out += QString("\n  %1|%2|%3|%4|%5|%6")
                   .arg(l->Name(), l->IconUrl(), l->Url(), l->StorageBaseUrl(), Float3ToString(l->Position()))
                   .arg(l->IsDefaultVisible());
    return out;
}

void Spaces(const QByteArray& text)
{
    bool ok = false;
    const QVariant doc = DariziJson::Parse(text, &ok);
    if (!ok)
        return;
    SpaceList spaces = JSON::DeserializeSpaces(doc);
    QVariantList written;
    bool finite = true;
    for (const Space* s : spaces)
    {
        FUZZ_CHECK(s->IsValid(), "an invalid space was read");
        QList<uint> ids;
        QVariantList layers;
        for (const Layer* l : s->Layers())
        {
            FUZZ_CHECK(l->IsValid(), "an invalid layer was read");
            FUZZ_CHECK(!ids.contains(l->Id()), "two layers of a space share an id");
            ids << l->Id();
            const float3 p = l->Position();
            finite = finite && Finite(p.ptr(), 3);
            QVariantMap m;
            m["Name"] = l->Name();
            m["IconUrl"] = l->IconUrl();
            m["Url"] = l->Url();
            m["DefaultVisible"] = l->IsDefaultVisible();
            m["Position"] = Xyz(p);
            layers << m;
        }
        QVariantMap m;
        m["Id"] = s->Id();
        m["Name"] = s->Name();
        m["IconUrl"] = s->IconUrl();
        m["Url"] = s->Url();
        m["Layers"] = layers;
        written << m;
    }
    if (finite)
    {
        bool textOk = false;
        const QVariant again = ThroughText(written, textOk);
        FUZZ_CHECK(textOk, "spaces written back are not JSON");
        SpaceList back = JSON::DeserializeSpaces(again);
        FUZZ_CHECK(back.size() == spaces.size(), "spaces written back read as another number of spaces");
        for (int i = 0; i < spaces.size(); ++i)
            FUZZ_CHECK(Describe(back[i]) == Describe(spaces[i]),
                       "a space written back reads differently:\n" + Describe(spaces[i]).toStdString() + "\n" +
                           Describe(back[i]).toStdString());
        qDeleteAll(back);
    }
    qDeleteAll(spaces);
}

void Readers(const QByteArray& text)
{
    bool ok = false;
    const QVariant v = DariziJson::Parse(text, &ok);
    if (!ok)
        return;
    float4 f(7.f, 7.f, 7.f, 7.f);
    if (JSON::DeserializeFloat4(v, f) && Finite(f.ptr(), 4))
    {
        QVariantMap m = Xyz(float3(f.x, f.y, f.z));
        m["w"] = double(f.w);
        bool textOk = false;
        float4 g(0.f, 0.f, 0.f, 0.f);
        FUZZ_CHECK(JSON::DeserializeFloat4(ThroughText(m, textOk), g) && textOk, "a vector written back does not read");
        FUZZ_CHECK(f.x == g.x && f.y == g.y && f.z == g.z && f.w == g.w, "a vector written back reads differently");
    }
    Color c(0.25f, 0.5f, 0.75f, 1.f);
    if (JSON::DeserializeColor(v, c))
    {
        for (float ch : {c.r, c.g, c.b, c.a})
            FUZZ_CHECK(ch >= 0.f && ch <= 1.f, "a colour channel outside 0..1: " + std::to_string(ch));
        QVariantMap m;
        m["r"] = double(c.r);
        m["g"] = double(c.g);
        m["b"] = double(c.b);
        m["a"] = double(c.a);
        bool textOk = false;
        Color d(0.f, 0.f, 0.f, 0.f);
        FUZZ_CHECK(JSON::DeserializeColor(ThroughText(m, textOk), d) && textOk, "a colour written back does not read");
        FUZZ_CHECK(c.r == d.r && c.g == d.g && c.b == d.b && c.a == d.a, "a colour written back reads differently");
    }
}

OrvaniteLayerProcessor* Processor()
{
    static OrvaniteLayerProcessor* p = new OrvaniteLayerProcessor(Fuzz::SharedFramework());
    return p;
}

QString Describe(const SceneLayer& l)
{
    return QString("%1|%2|%3|%4|%5 %6 %7")
        .arg(l.name, l.iconUrl, l.txmlUrl.toString(QUrl::FullyEncoded))
        .arg(l.defaultVisible)
        .arg(double(l.position.x))
        .arg(double(l.position.y))
        .arg(double(l.position.z));
}

void LayerListReader(const QByteArray& text)
{
    const QList<SceneLayer> layers = Processor()->DeserializeFrom(text);
    QVariantList written;
    u32 previous = 0;
    bool finite = true;
    for (const SceneLayer& l : layers)
    {
        FUZZ_CHECK(!l.txmlUrl.toString().isEmpty(), "a layer without a scene file address was read");
        FUZZ_CHECK(l.id > previous, "layer ids do not rise");
        previous = l.id;
        finite = finite && Finite(l.position.ptr(), 3);
        QVariantMap m;
        m["Name"] = l.name;
        m["IconUrl"] = l.iconUrl;
        m["DefaultVisible"] = l.defaultVisible;
        m["Url"] = QString::fromUtf8(l.txmlUrl.toEncoded());
        m["Position"] = Xyz(l.position);
        written << m;
    }
    if (!finite)
        return;
    bool ok = false;
    const QByteArray again = DariziJson::Serialize(written, 0, &ok);
    FUZZ_CHECK(ok, "layers written back are not JSON");
    const QList<SceneLayer> back = Processor()->DeserializeFrom(again);
    FUZZ_CHECK(back.size() == layers.size(), "layers written back read as another number of layers");
    for (int i = 0; i < layers.size(); ++i)
        FUZZ_CHECK(Describe(back[i]) == Describe(layers[i]), "a layer written back reads differently:\n" +
                                                                 Describe(layers[i]).toStdString() + "\n" +
                                                                 Describe(back[i]).toStdString());
}

int Parts(const QString& v) { return v.count(';'); }

void Rebase(Fuzz::Bytes& in)
{
    static const char* bases[] = {"http://host/layers/", "https://h:81/a/b/", "local://x/", "Storage:dir/"};
    const QString base = QString::fromLatin1(bases[in.U8() % 4]);
    SceneDesc desc;
    QString error;
    if (!SceneXml::ReadSceneDesc(in.Rest(), "fuzz", nullptr, desc, error) || desc.NumEntities() > 64)
        return;
    SceneDesc rebased = desc;
    Processor()->RebaseDescription(rebased, base);
    SceneDesc twice = rebased;
    const int again = Processor()->RebaseDescription(twice, base);
    FUZZ_CHECK(again == 0 && twice == rebased, "a second rebase against " + base.toStdString() + " changed " +
                                                   std::to_string(again) + " references");
    FUZZ_CHECK(rebased.entities.size() == desc.entities.size(), "rebasing changed the entities");
    for (int e = 0; e < desc.entities.size(); ++e)
    {
        const EntityDesc& a = desc.entities[e];
        const EntityDesc& b = rebased.entities[e];
        FUZZ_CHECK(a.components.size() == b.components.size(), "rebasing changed the components");
        for (int c = 0; c < a.components.size(); ++c)
        {
            FUZZ_CHECK(a.components[c].attributes.size() == b.components[c].attributes.size(),
                       "rebasing changed the attributes");
            for (int i = 0; i < a.components[c].attributes.size(); ++i)
            {
                const QString& before = a.components[c].attributes[i].value;
                const QString& after = b.components[c].attributes[i].value;
                FUZZ_CHECK(Parts(before) == Parts(after), "rebasing \"" + before.toStdString() + "\" gave \"" +
                                                              after.toStdString() + "\" with other parts");
                // References of a mesh are rebased: none is relative any more.
                const AttributeDesc& attr = b.components[c].attributes[i];
                if (b.components[c].typeName == "EC_Mesh" &&
                    (attr.typeName == "AssetReference" || attr.typeName == "AssetReferenceList"))
                    for (const QString& part :
                         attr.typeName == "AssetReference" ? QStringList(after) : after.split(';'))
                        FUZZ_CHECK(part.trimmed().isEmpty() ||
                                       AssetAPI::ParseAssetRef(part) != AssetAPI::AssetRefRelativePath,
                                   "\"" + part.toStdString() + "\" of a mesh is still relative after rebasing");
            }
        }
    }
}
}

/// The description with its entities' fresh ids replaced by their places,
/// also where a parent reference names one.
SceneDesc ByPlace(SceneDesc desc)
{
    QHash<QString, QString> place;
    for (int i = 0; i < desc.entities.size(); ++i)
        place.insert(desc.entities[i].id, QString("#%1").arg(i));
    for (EntityDesc& e : desc.entities)
    {
        e.id = place.value(e.id);
        for (ComponentDesc& c : e.components)
            for (AttributeDesc& a : c.attributes)
                if (a.name == "Parent entity ref" && place.contains(a.value))
                    a.value = place.value(a.value);
    }
    return desc;
}

std::string Text(const SceneDesc& desc)
{
    return SceneXml::WriteSceneDesc(desc).toStdString();
}

void LayerReaders(const QByteArray& text)
{
    // Layers go to the scene a headless server serves.
    SceneAPI* api = Fuzz::SharedFramework()->Scene();
    if (!api->GetScene("DariziServer"))
        api->CreateScene("DariziServer", false, true, AttributeChange::Disconnected);
    const SceneDesc streamed = ByPlace(Processor()->CreateLayerDescription(text));
    const SceneDesc read = ByPlace(Processor()->CreateLayerDescriptionWithDocumentReader(text));
    FUZZ_CHECK(streamed == read, "the stream reader reads a layer otherwise than the document reader:\n" +
                                     Text(streamed) + "\n---\n" + Text(read));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Bytes in(data, size);
    const int pick = in.U8() % 10;
    switch (pick)
    {
    case 0: MessageRoundTrip<MsgAssetReload>(in.Rest()); break;
    case 1: MessageRoundTrip<MsgUserPermissions>(in.Rest()); break;
    case 2: MessageRoundTrip<MsgLayerUpdate>(in.Rest()); break;
    case 3: MessageRoundTrip<MsgPermissionDenied>(in.Rest()); break;
    case 4: MessageRoundTrip<MsgStorageInformation>(in.Rest()); break;
    case 5: Spaces(in.Rest()); break;
    case 6: Readers(in.Rest()); break;
    case 7: LayerListReader(in.Rest()); break;
    case 8: Rebase(in); break;
    case 9: LayerReaders(in.Rest()); break;
    }
    return 0;
}
