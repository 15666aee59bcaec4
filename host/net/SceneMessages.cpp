/*
 * Converts scene changes between plain record structs and the byte bodies sent over the network.
 * Encoders append fields to a WireWriter and decoders read the same fields in the same order from
 * a WireReader, so both halves of a pair must change together. Records nest, entities holding
 * components and components holding attributes, and each list is preceded by its count. No state
 * is kept between calls; a table of names lives for one decode only. Decoding checks form alone:
 * whether a named entity or type exists is left to the caller.
 */
#include "SceneMessages.h"

#include <cstring>

namespace DariziLogic
{
namespace SceneMessages
{

namespace
{
    // Bounds a count before the caller reserves memory for it. With 200 bytes left and a minimum
    // of 5 per record, 40 passes and 41 throws, so a short body cannot ask for a huge allocation.
    u32 ReadCount(WireReader& r, size_t minRecordBytes)
    {
        const u32 n = r.ReadVLE();
        if (size_t(n) * minRecordBytes > r.BytesLeft())
            throw WireError("count " + std::to_string(n) + " cannot fit in the body");
        return n;
    }

    /// The names of a message (component types and names, attribute ids and
    /// types) recur in its records: each distinct one is decoded once and
    /// its text shared. Values are decoded one by one.
    class Names
    {
    public:
        QString Read(WireReader& r)
        {
            size_t n = 0;
            const char* bytes = r.ReadStringBytes(n);
            // Compares raw bytes, size first, so a hit needs no UTF-8 conversion. The scan is
            // linear but covers at most 16 entries.
            for (int i = 0; i < count_; ++i)
                if (entries_[i].size == n && memcmp(entries_[i].bytes, bytes, n) == 0)
                    return entries_[i].text;
            const QString text = QString::fromUtf8(bytes, int(n));
            // Once 16 names are stored, a 17th is still returned correctly but not kept, so its
            // repeats are converted again.
            if (count_ < MaxNames)
                entries_[count_++] = Entry{bytes, n, text};
            return text;
        }

    private:
        static const int MaxNames = 16;
        struct Entry
        {
            // Not a copy: the table must not outlive the body it was filled from.
            const char* bytes; // in the message body
            size_t size;
            QString text;
        };
        Entry entries_[MaxNames];
        int count_ = 0;
    };

    // Without withType, as in edits, no type name is on the wire and typeName stays empty.
    AttributeData ReadAttribute(WireReader& r, bool withType, Names& names)
    {
        AttributeData a;
        a.id = names.Read(r);
        if (withType)
            a.typeName = names.Read(r);
        a.value = r.ReadString();
        return a;
    }

    ComponentData ReadComponent(WireReader& r, Names& names)
    {
        ComponentData c;
        c.typeName = names.Read(r);
        if (c.typeName.isEmpty())
            throw WireError("component without a type name");
        c.name = names.Read(r);
        const u8 flags = r.ReadU8();
        c.temporary = flags & 1;
        c.dynamicAttributes = flags & 2;
        c.valuesOnly = flags & 4;
        // Values without ids can only be matched by position, which a set that varies per
        // component does not allow. Flags 5 (temporary, values only) pass; flags 6 throw.
        if (c.valuesOnly && c.dynamicAttributes)
            throw WireError("a dynamic attribute set needs attribute ids");
        // The minimum allows two bytes per string: one string for a bare value, three for id, type
        // and value.
        const u32 n = ReadCount(r, c.valuesOnly ? 2 : 6);
        c.attributes.reserve(int(n));
        for (u32 i = 0; i < n; ++i)
        {
            if (c.valuesOnly)
                c.attributes.append(AttributeData{QString(), QString(), r.ReadString()});
            else
                c.attributes.append(ReadAttribute(r, true, names));
        }
        return c;
    }

    EntityData ReadEntity(WireReader& r, Names& names)
    {
        EntityData e;
        e.id = r.ReadU32();
        e.temporary = r.ReadU8() & 1;
        const u32 n = ReadCount(r, 5);
        e.components.reserve(int(n));
        for (u32 i = 0; i < n; ++i)
            e.components.append(ReadComponent(r, names));
        return e;
    }
}

void ExpectEnd(const WireReader& r)
{
    if (!r.AtEnd())
        throw WireError(std::to_string(r.BytesLeft()) + " unexpected bytes after the message");
}

// Field order must match ReadComponent. The caller must not set valuesOnly together with
// dynamicAttributes, because the reader rejects that pair.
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

// Takes records already written by WriteEntity and joins them without separators, so one encoded
// entity can be reused in several messages. An empty list gives a count of 0, which the decoder
// refuses.
QByteArray EncodeCreateEntities(const QList<QByteArray>& encodedEntities)
{
    WireWriter w;
    w.AddVLE(u32(encodedEntities.size()));
    for (const QByteArray& e : encodedEntities)
        w.AddBytes(e);
    return w.Bytes();
}

EntityRecords DecodeCreateEntities(const char* data, size_t numBytes)
{
    WireReader r(data, numBytes);
    EntityRecords out;
    const u32 n = ReadCount(r, 3);
    if (n == 0)
        throw WireError("no entities");
    out.reserve(int(n));
    // Shared by all entities of the message, so a type name repeated across them is converted once
    // while the table has room.
    Names names;
    for (u32 i = 0; i < n; ++i)
        out.append(ReadEntity(r, names));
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

QByteArray EncodeCreateComponents(entity_id_t id, const ComponentRecords& components)
{
    WireWriter w;
    w.AddU32(id);
    w.AddVLE(u32(components.size()));
    for (const ComponentData& c : components)
        WriteComponent(w, c);
    return w.Bytes();
}

// Only id and components are filled: the message carries no temporary flag for the entity, so that
// field keeps its default of false.
EntityData DecodeCreateComponents(const char* data, size_t numBytes)
{
    WireReader r(data, numBytes);
    EntityData e;
    e.id = r.ReadU32();
    const u32 n = ReadCount(r, 5);
    if (n == 0)
        throw WireError("no components");
    e.components.reserve(int(n));
    Names names;
    for (u32 i = 0; i < n; ++i)
        e.components.append(ReadComponent(r, names));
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

// Leaves out each attribute's typeName; the receiver finds existing attributes by id.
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
    d.attributes.reserve(int(n));
    Names names;
    // The false must stay in step with EncodeEditAttributes, which writes two strings per
    // attribute; reading a type name here would take the value for it.
    for (u32 i = 0; i < n; ++i)
        d.attributes.append(ReadAttribute(r, false, names));
    ExpectEnd(r);
    return d;
}

// Both ids are plain 32-bit fields, so swapping their order on one side would not be detected by
// the decoder.
QByteArray EncodeEntityIdAssigned(entity_id_t provisional, entity_id_t assigned)
{
    WireWriter w;
    w.AddU32(provisional);
    w.AddU32(assigned);
    return w.Bytes();
}

// The outputs are written before the check for trailing bytes, so after a throw they may already
// have changed and must not be used.
void DecodeEntityIdAssigned(const char* data, size_t numBytes, entity_id_t& provisional, entity_id_t& assigned)
{
    WireReader r(data, numBytes);
    provisional = r.ReadU32();
    assigned = r.ReadU32();
    ExpectEnd(r);
}

}
}
