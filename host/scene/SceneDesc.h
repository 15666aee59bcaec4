// Scene descriptions: plain copyable values describing scene content, read
// from scene files and turned into entities by Scene::CreateContentFromSceneDesc.
#pragma once

#include "CoreTypes.h"
#include "SceneFwd.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

struct AttributeDesc
{
    /// Attribute type name ("float3", "AssetReference"...).
    QString typeName;
    /// Human-readable name ("Parent entity ref").
    QString name;
    /// The value in the attribute's text form.
    QString value;
    /// Identifier ("parentRef").
    QString id;

    bool operator==(const AttributeDesc& o) const
    {
        return typeName == o.typeName && name == o.name && value == o.value && id == o.id;
    }
    bool operator!=(const AttributeDesc& o) const { return !(*this == o); }
};

struct ComponentDesc
{
    /// 0xFFFFFFFF when not known.
    u32 typeId = 0xFFFFFFFFu;
    QString typeName;
    QString name;
    bool sync = true;
    bool temporary = false;
    QList<AttributeDesc> attributes;
    /// A component already made and filled by a reader that converts values
    /// straight into it (attributes then lists nothing). Content creation
    /// takes it as it is, once: a description used again gets a copy.
    ComponentPtr component;

    bool operator==(const ComponentDesc& o) const
    {
        return typeId == o.typeId && typeName == o.typeName && name == o.name && sync == o.sync &&
               temporary == o.temporary && attributes == o.attributes && component == o.component;
    }
    bool operator!=(const ComponentDesc& o) const { return !(*this == o); }
};

struct EntityDesc
{
    /// Entity id in decimal; empty for "give it a new id".
    QString id;
    QString name;
    QString group;
    bool local = false;
    bool temporary = false;
    QList<ComponentDesc> components;
    /// Entities nested inside this one in the file (created after it, with
    /// their EC_Placeable parent set to it when they have one without a parent).
    QList<EntityDesc> children;

    bool operator==(const EntityDesc& o) const
    {
        return id == o.id && name == o.name && group == o.group && local == o.local && temporary == o.temporary &&
               components == o.components && children == o.children;
    }
    bool operator!=(const EntityDesc& o) const { return !(*this == o); }
};

struct AssetDesc
{
    /// Where the asset comes from (a file or a reference).
    QString source;
    /// The asset's bytes when dataInMemory is set.
    QByteArray data;
    bool dataInMemory = false;
    /// Sub-asset name inside the source, e.g. a material inside a material file.
    QString subname;
    /// Asset type name ("OgreMaterial"...).
    QString typeName;
    /// Name the asset gets where it is stored.
    QString destinationName;

    bool operator==(const AssetDesc& o) const
    {
        return source == o.source && data == o.data && dataInMemory == o.dataInMemory && subname == o.subname &&
               typeName == o.typeName && destinationName == o.destinationName;
    }
};

struct SceneDesc
{
    /// (source, sub-asset name) → asset.
    typedef QMap<QPair<QString, QString>, AssetDesc> AssetMap;

    QString filename;
    QList<EntityDesc> entities;
    AssetMap assets;

    bool IsEmpty() const { return entities.isEmpty() && assets.isEmpty(); }
    /// Number of entities including nested ones.
    int NumEntities() const;
    bool operator==(const SceneDesc& o) const
    {
        return filename == o.filename && entities == o.entities && assets == o.assets;
    }
};
