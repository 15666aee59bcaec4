#include "SceneMessages.h"

namespace DariziLogic
{
namespace SceneMessages
{

namespace
{
    u32 ReadCount(WireReader& r, size_t minRecordBytes)
    {
        const u32 n = r.ReadVLE();
        if (size_t(n) * minRecordBytes > r.BytesLeft())
            throw WireError("count " + std::to_string(n) + " cannot fit in the body");
        return n;
    }

    AttributeData ReadAttribute(WireReader& r, bool withType)
    {
        AttributeData a;
        a.id = r.ReadString();
        if (withType)
            a.typeName = r.ReadString();
        a.value = r.ReadString();
        return a;
    }

    ComponentData ReadComponent(WireReader& r)
    {
        ComponentData c;
        c.typeName = r.ReadString();
        if (c.typeName.isEmpty())
            throw WireError("component without a type name");
        c.name = r.ReadString();
        const u8 flags = r.ReadU8();
        c.temporary = flags & 1;
        c.dynamicAttributes = flags & 2;
        c.valuesOnly = flags & 4;
        if (c.valuesOnly && c.dynamicAttributes)
            throw WireError("a dynamic attribute set needs attribute ids");
        const u32 n = ReadCount(r, c.valuesOnly ? 2 : 6);
        for (u32 i = 0; i < n; ++i)
        {
            if (c.valuesOnly)
                c.attributes << AttributeData{QString(), QString(), r.ReadString()};
            else
                c.attributes << ReadAttribute(r, true);
        }
        return c;
    }

    EntityData ReadEntity(WireReader& r)
    {
        EntityData e;
        e.id = r.ReadU32();
        e.temporary = r.ReadU8() & 1;
        const u32 n = ReadCount(r, 5);
        for (u32 i = 0; i < n; ++i)
            e.components << ReadComponent(r);
        return e;
    }
}

void ExpectEnd(const WireReader& r)
{
    if (!r.AtEnd())
        throw WireError(std::to_string(r.BytesLeft()) + " unexpected bytes after the message");
}

void WriteComponent(WireWriter& w, const ComponentData& c)
{
    w.AddString(c.typeName);
    w.AddString(c.name);
    w.AddU8(u8((c.temporary ? 1 : 0) | (c.dynamicAttributes ? 2 : 0) | (c.valuesOnly ? 4 : 0)));
    w.AddVLE(u32(c.attributes.size()));
    for (const AttributeData& a : c.attributes)
    {
        if (!c.valuesOnly)
        {
            w.AddString(a.id);
            w.AddString(a.typeName);
        }
        w.AddString(a.value);
    }
}

void WriteEntity(WireWriter& w, const EntityData& e)
{
    w.AddU32(e.id);
    w.AddU8(e.temporary ? 1 : 0);
    w.AddVLE(u32(e.components.size()));
    for (const ComponentData& c : e.components)
        WriteComponent(w, c);
}

QByteArray EncodeCreateEntities(const QList<QByteArray>& encodedEntities)
{
    WireWriter w;
    w.AddVLE(u32(encodedEntities.size()));
    for (const QByteArray& e : encodedEntities)
        w.AddBytes(e);
    return w.Bytes();
}

QList<EntityData> DecodeCreateEntities(const char* data, size_t numBytes)
{
    WireReader r(data, numBytes);
    QList<EntityData> out;
    const u32 n = ReadCount(r, 3);
    if (n == 0)
        throw WireError("no entities");
    for (u32 i = 0; i < n; ++i)
        out << ReadEntity(r);
    ExpectEnd(r);
    return out;
}

QByteArray EncodeRemoveEntity(entity_id_t id)
{
    WireWriter w;
    w.AddU32(id);
    return w.Bytes();
}

entity_id_t DecodeRemoveEntity(const char* data, size_t numBytes)
{
    WireReader r(data, numBytes);
    const entity_id_t id = r.ReadU32();
    ExpectEnd(r);
    return id;
}

QByteArray EncodeCreateComponents(entity_id_t id, const QList<ComponentData>& components)
{
    WireWriter w;
    w.AddU32(id);
    w.AddVLE(u32(components.size()));
    for (const ComponentData& c : components)
        WriteComponent(w, c);
    return w.Bytes();
}

EntityData DecodeCreateComponents(const char* data, size_t numBytes)
{
    WireReader r(data, numBytes);
    EntityData e;
    e.id = r.ReadU32();
    const u32 n = ReadCount(r, 5);
    if (n == 0)
        throw WireError("no components");
    for (u32 i = 0; i < n; ++i)
        e.components << ReadComponent(r);
    ExpectEnd(r);
    return e;
}

QByteArray EncodeRemoveComponent(const RemoveComponentData& d)
{
    WireWriter w;
    w.AddU32(d.entityId);
    w.AddString(d.typeName);
    w.AddString(d.name);
    return w.Bytes();
}

RemoveComponentData DecodeRemoveComponent(const char* data, size_t numBytes)
{
    WireReader r(data, numBytes);
    RemoveComponentData d;
    d.entityId = r.ReadU32();
    d.typeName = r.ReadString();
    d.name = r.ReadString();
    ExpectEnd(r);
    return d;
}

QByteArray EncodeEditAttributes(const EditAttributesData& d)
{
    WireWriter w;
    w.AddU32(d.entityId);
    w.AddString(d.typeName);
    w.AddString(d.name);
    w.AddVLE(u32(d.attributes.size()));
    for (const AttributeData& a : d.attributes)
    {
        w.AddString(a.id);
        w.AddString(a.value);
    }
    return w.Bytes();
}

EditAttributesData DecodeEditAttributes(const char* data, size_t numBytes)
{
    WireReader r(data, numBytes);
    EditAttributesData d;
    d.entityId = r.ReadU32();
    d.typeName = r.ReadString();
    d.name = r.ReadString();
    const u32 n = ReadCount(r, 4);
    if (n == 0)
        throw WireError("no attributes");
    for (u32 i = 0; i < n; ++i)
        d.attributes << ReadAttribute(r, false);
    ExpectEnd(r);
    return d;
}

QByteArray EncodeEntityIdAssigned(entity_id_t provisional, entity_id_t assigned)
{
    WireWriter w;
    w.AddU32(provisional);
    w.AddU32(assigned);
    return w.Bytes();
}

void DecodeEntityIdAssigned(const char* data, size_t numBytes, entity_id_t& provisional, entity_id_t& assigned)
{
    WireReader r(data, numBytes);
    provisional = r.ReadU32();
    assigned = r.ReadU32();
    ExpectEnd(r);
}

}
}
