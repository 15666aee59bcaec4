// Comparison and re-encoding of the host's message bodies, shared by the
// message and server intake targets.
#pragma once

#include "FuzzSupport.h"

#include "DariziJson.h"
#include "MsgEntityAction.h"
#include "NetMessageIds.h"
#include "SceneMessages.h"
#include "WireFormat.h"

#include "kNet/DataDeserializer.h"
#include "kNet/DataSerializer.h"
#include "kNet/Utf8String.h"

#include <QList>
#include <QVector>
#include <QVariantMap>

namespace Fuzz
{
using namespace DariziLogic;

// Exact equality on every field, with no tolerance for the value.
inline bool Same(const AttributeData& a, const AttributeData& b)
{
    return a.id == b.id && a.typeName == b.typeName && a.value == b.value;
}
// Declared ahead for the template below: a plain call in a template finds only the overloads
// declared above it, plus those in the namespaces of the argument types. An overload added for
// another element type has to stand above the template too.
inline bool Same(const ComponentData& a, const ComponentData& b);
inline bool Same(const EntityData& a, const EntityData& b);
template <typename T> bool Same(const QVector<T>& a, const QVector<T>& b)
{
    // Equal sizes are checked first because the loop indexes b with a's range. Order counts: the
    // same elements in another order are not the same, and two empty vectors are.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}
inline bool Same(const ComponentData& a, const ComponentData& b)
{
    return a.typeName == b.typeName && a.name == b.name && a.temporary == b.temporary &&
           a.dynamicAttributes == b.dynamicAttributes && a.valuesOnly == b.valuesOnly && Same(a.attributes, b.attributes);
}
inline bool Same(const EntityData& a, const EntityData& b)
{
    return a.id == b.id && a.temporary == b.temporary && Same(a.components, b.components);
}
inline bool Same(const EditAttributesData& a, const EditAttributesData& b)
{
    return a.entityId == b.entityId && a.typeName == b.typeName && a.name == b.name &&
           Same(a.attributes, b.attributes);
}
inline bool Same(const RemoveComponentData& a, const RemoveComponentData& b)
{
    return a.entityId == b.entityId && a.typeName == b.typeName && a.name == b.name;
}
inline bool Same(const MsgEntityAction& a, const MsgEntityAction& b)
{
    return a.entityId == b.entityId && a.name == b.name && a.executionType == b.executionType &&
           a.parameters == b.parameters;
}

// Writes each entity with a writer of its own, then has the message encoder join the finished
// pieces in the same order.
inline QByteArray Encode(const EntityRecords& entities)
{
    QList<QByteArray> encoded;
    for (const EntityData& e : entities)
    {
        WireWriter w;
        SceneMessages::WriteEntity(w, e);
        encoded << w.Bytes();
    }
    return SceneMessages::EncodeCreateEntities(encoded);
}
inline QByteArray Encode(const MsgEntityAction& m)
{
    // The buffer is sized by the message itself, but only the bytes really written are returned.
    // QByteArray copies them, so the result outlives the serializer.
    kNet::DataSerializer ds(m.Size());
    m.SerializeTo(ds);
    return QByteArray(ds.GetData(), int(ds.BytesFilled()));
}

/// 115 read strictly: the fields and nothing after them.
inline MsgEntityAction DecodeEntityActionStrict(const char* data, size_t numBytes)
{
    // The constructor does the decoding; the steps after it only check that the fields fill the
    // input exactly, first for too few bytes, then for too many.
    const MsgEntityAction m(data, numBytes);
    // If the decoded fields need more bytes than came in, some were read past the end. This is
    // ruled out before the second pass walks the same bytes.
    if (size_t(Encode(m).size()) > numBytes)
        throw WireError("entity action shorter than its fields");
    // Reads the fields again only to find where they end: a 32-bit number, a string, a byte, a
    // count byte and that many strings.
    kNet::DataDeserializer src(data, numBytes);
    src.ReadU32();
    ReadUtf8String(src);
    src.ReadU8();
    const u8 count = src.ReadU8();
    // The counter cannot wrap round: the count is at most 255, and the loop stops when i reaches
    // it.
    for (u8 i = 0; i < count; ++i)
        ReadUtf8String(src);
    if (src.BytesLeft() != 0)
        throw WireError(std::to_string(src.BytesLeft()) + " unexpected bytes after the entity action");
    return m;
}

/// The login body (100) as the server reads it: a JSON object text and an
/// optional protocol version.
struct LoginBody
{
    QVariantMap members;
    // Keeps this default when the body ends right after the text.
    u32 version = DefaultProtocolVersion;
};
inline LoginBody DecodeLogin(const char* data, size_t numBytes)
{
    WireReader r(data, numBytes);
    LoginBody l;
    const QString json = r.ReadString();
    // The version is read only if bytes remain after the text; whatever follows it is then refused
    // by ExpectEnd.
    if (!r.AtEnd())
        l.version = r.ReadVLE();
    SceneMessages::ExpectEnd(r);
    // Parsing without error is not enough: a text such as [1] is valid JSON but gives a list, not
    // a map, and is refused like broken text, with the same exception type.
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(json.toUtf8(), &ok);
    if (!ok || parsed.type() != QVariant::Map)
        throw WireError("login text is not a JSON object");
    l.members = parsed.toMap();
    return l;
}
inline bool Same(const LoginBody& a, const LoginBody& b)
{
    // Members are compared by their serialized text, so values that serialize alike count as the
    // same even if their variants differ in type.
    return a.version == b.version && DariziJson::Serialize(a.members) == DariziJson::Serialize(b.members);
}
inline bool Same(entity_id_t a, entity_id_t b) { return a == b; }
inline bool Same(const QPair<entity_id_t, entity_id_t>& a, const QPair<entity_id_t, entity_id_t>& b) { return a == b; }
inline QByteArray Encode(const LoginBody& l)
{
    WireWriter w;
    w.AddString(QString::fromUtf8(DariziJson::Serialize(l.members)));
    // The version is written even if the decoded body had none, so encoding again can give a
    // longer body than the input. Compare decoded values, not bytes, with the original.
    w.AddVLE(l.version);
    return w.Bytes();
}

/// Decodes one host message body with the strict decoders; throws on a
/// malformed one. Returns the body encoded again from what was decoded.
inline QByteArray DecodeAndEncode(u32 id, const char* data, size_t n)
{
    // Each case either returns or throws, so the throw after the switch is reached only by ids
    // without a case.
    switch (id)
    {
    case Msg::Login: return Encode(DecodeLogin(data, n));
    case Msg::ClientJoined:
    {
        // Reader and writer move in step, field by field. The end check comes before the return,
        // so a body with extra bytes throws instead of being cut short.
        WireReader r(data, n);
        WireWriter w;
        w.AddVLE(r.ReadVLE());
        w.AddString(r.ReadString());
        SceneMessages::ExpectEnd(r);
        return w.Bytes();
    }
    case Msg::ClientLeft:
    {
        WireReader r(data, n);
        WireWriter w;
        w.AddVLE(r.ReadVLE());
        SceneMessages::ExpectEnd(r);
        return w.Bytes();
    }
    case Msg::CreateEntities: return Encode(SceneMessages::DecodeCreateEntities(data, n));
    case Msg::RemoveEntity: return SceneMessages::EncodeRemoveEntity(SceneMessages::DecodeRemoveEntity(data, n));
    case Msg::CreateComponents:
    {
        // Decoding yields a whole EntityData, but only its id and components go back into the
        // message.
        const EntityData e = SceneMessages::DecodeCreateComponents(data, n);
        return SceneMessages::EncodeCreateComponents(e.id, e.components);
    }
    case Msg::RemoveComponent: return SceneMessages::EncodeRemoveComponent(SceneMessages::DecodeRemoveComponent(data, n));
    case Msg::EditAttributes: return SceneMessages::EncodeEditAttributes(SceneMessages::DecodeEditAttributes(data, n));
    // Uses the strict decoder above, which also refuses bytes left after the fields.
    case Msg::EntityAction: return Encode(DecodeEntityActionStrict(data, n));
    case Msg::EntityIdAssigned:
    {
        entity_id_t a = 0, b = 0;
        SceneMessages::DecodeEntityIdAssigned(data, n, a, b);
        return SceneMessages::EncodeEntityIdAssigned(a, b);
    }
    }
    throw WireError("not a host message id: " + std::to_string(id));
}
}
