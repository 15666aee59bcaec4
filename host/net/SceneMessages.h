// Bodies of the scene replication messages (110-116) as plain values, with
// their encoders and strict decoders. Decoding throws WireError on a short
// body, on counts that cannot fit in the body, and on trailing bytes.
#pragma once

#include "CoreTypes.h"
#include "WireFormat.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

namespace DariziLogic
{

struct AttributeData
{
    QString id;
    QString typeName; ///< empty in edits
    QString value;    ///< the attribute's text form
};
typedef QVector<AttributeData> AttributeRecords;

struct ComponentData
{
    QString typeName;
    QString name;
    bool temporary = false;
    /// Set on components whose attribute set is dynamic: the receiver makes
    /// its set exactly the listed attributes.
    bool dynamicAttributes = false;
    /// The attributes are the component's own, in declaration order, with
    /// their values only (ids and type names left out).
    bool valuesOnly = false;
    AttributeRecords attributes;
};
typedef QVector<ComponentData> ComponentRecords;

struct EntityData
{
    entity_id_t id = 0;
    bool temporary = false;
    ComponentRecords components;
};
typedef QVector<EntityData> EntityRecords;

struct EditAttributesData
{
    entity_id_t entityId = 0;
    QString typeName;
    QString name;
    AttributeRecords attributes; ///< id and value
};

struct RemoveComponentData
{
    entity_id_t entityId = 0;
    QString typeName;
    QString name;
};

namespace SceneMessages
{
void WriteEntity(WireWriter& w, const EntityData& e);
void WriteComponent(WireWriter& w, const ComponentData& c);

QByteArray EncodeCreateEntities(const QList<QByteArray>& encodedEntities);
EntityRecords DecodeCreateEntities(const char* data, size_t numBytes);

QByteArray EncodeRemoveEntity(entity_id_t id);
entity_id_t DecodeRemoveEntity(const char* data, size_t numBytes);

QByteArray EncodeCreateComponents(entity_id_t id, const ComponentRecords& components);
EntityData DecodeCreateComponents(const char* data, size_t numBytes);

QByteArray EncodeRemoveComponent(const RemoveComponentData& d);
RemoveComponentData DecodeRemoveComponent(const char* data, size_t numBytes);

QByteArray EncodeEditAttributes(const EditAttributesData& d);
EditAttributesData DecodeEditAttributes(const char* data, size_t numBytes);

QByteArray EncodeEntityIdAssigned(entity_id_t provisional, entity_id_t assigned);
void DecodeEntityIdAssigned(const char* data, size_t numBytes, entity_id_t& provisional, entity_id_t& assigned);

/// Throws unless the reader is at the end.
void ExpectEnd(const WireReader& r);
}
}

Q_DECLARE_TYPEINFO(DariziLogic::AttributeData, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(DariziLogic::ComponentData, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(DariziLogic::EntityData, Q_MOVABLE_TYPE);
