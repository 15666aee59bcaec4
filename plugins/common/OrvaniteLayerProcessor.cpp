// Layer scene files into scene content.
#include "OrvaniteLayerProcessor.h"
#include "OrvaniteHostAccess.h"
#include "OrvaniteSpaces.h"

#include "CoreStringUtils.h"
#include "DariziJson.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QTextCodec>

QString OrvaniteLayerProcessor::TravikEnvironmentEntityName = "TravikEnvironment";

namespace
{
    const u32 cNoTypeId = 0xFFFFFFFF;

    QString DecodeText(const QByteArray& data)
    {
        QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
        QTextCodec* codec = QTextCodec::codecForUtfText(data, utf8);
        return codec->toUnicode(data);
    }

    /// The parts of a ';' separated value, empty pieces kept.
    QStringList SplitParts(const QString& value)
    {
        if (!value.contains(';'))
            return QStringList() << value;
        return value.split(';', Qt::KeepEmptyParts);
    }

    QString JoinParts(const QStringList& parts)
    {
        return parts.size() == 1 ? parts.first() : parts.join(';');
    }
}

OrvaniteLayerProcessor::OrvaniteLayerProcessor(Framework* framework_) :
    framework(framework_),
    LC("[OrvaniteLayers]: ")
{
    rebaseComponentTypeNames << "EC_Mesh" << "EC_Material" << "EC_Sound" << "EC_Sky" << "EC_HoveringText"
                             << "EC_Billboard" << "EC_ParticleSystem" << "EC_Script" << "EC_RigidBody"
                             << "EC_Terrain" << "EC_WaterPlane" << "EC_SlideShow" << "EC_WidgetBillboard"
                             << "EC_Hydrax";
    rebaseComponentTypeIds << 17 << 31 << 6 << 10 << 29 << 2 << 27 << 5 << 23 << 11 << 12 << 41 << 42 << 39;
    rebaseAttributeTypeIds << 1 << 11 << 12 << 15;
}

OrvaniteLayerProcessor::~OrvaniteLayerProcessor()
{
}

Scene* OrvaniteLayerProcessor::ActiveScene() const
{
    return OrvaniteHost::LayerScene(framework);
}

SceneDesc OrvaniteLayerProcessor::CreateLayerDescription(const QByteArray& data) const
{
    SceneDesc desc;
    desc.filename = "";

    Scene* scene = ActiveScene();
    if (!scene)
    {
        LogError(LC + "No active scene, aborting.");
        return desc;
    }

    QDomDocument doc("Scene");
    QString errorMsg;
    int errorLine = 0, errorColumn = 0;
    if (!doc.setContent(DecodeText(data), false, &errorMsg, &errorLine, &errorColumn))
    {
        LogError(LC + QString("Parsing scene XML from %1 failed when loading Scene XML: %2 at line %3 column %4.")
                          .arg("data", errorMsg).arg(errorLine).arg(errorColumn));
        return desc;
    }

    QDomElement sceneElem = doc.firstChildElement("scene");
    if (sceneElem.isNull())
    {
        LogError(LC + "Could not find 'scene' element from XML.");
        return desc;
    }

    const bool hasEnvironment = OrvaniteHost::HasEntityNamed(scene, TravikEnvironmentEntityName);
    QHash<QString, QString> idMap;

    for (QDomElement entityElem = sceneElem.firstChildElement("entity"); !entityElem.isNull();
         entityElem = entityElem.nextSiblingElement("entity"))
    {
        const QString fileId = entityElem.attribute("id");
        if (fileId.isEmpty())
            continue;

        EntityDesc entity;
        entity.id = fileId;
        entity.local = false;
        entity.temporary = true;

        for (QDomElement compElem = entityElem.firstChildElement("component"); !compElem.isNull();
             compElem = compElem.nextSiblingElement("component"))
        {
            ComponentDesc comp;
            comp.typeName = compElem.attribute("type");
            bool ok = false;
            const uint typeId = compElem.attribute("typeId").toUInt(&ok, 10);
            comp.typeId = ok ? u32(typeId) : cNoTypeId;
            comp.name = compElem.attribute("name");
            comp.sync = ParseBool(compElem.attribute("sync"), false);

            QList<AttributeDesc> attributes;
            if (!OrvaniteHost::ReadDetachedComponent(framework, comp.typeId, comp.typeName, comp.name, compElem,
                                                      attributes, entity.name.isEmpty() && comp.typeName == "EC_Name",
                                                      entity.name, entity.group))
                continue;
            comp.attributes = attributes;
            entity.components << comp;
        }

        if (hasEnvironment && entity.name == TravikEnvironmentEntityName)
            continue;

        const QString newId = QString::number(OrvaniteHost::NextFreeId(scene));
        idMap[fileId] = newId;
        entity.id = newId;
        desc.entities << entity;
    }

    for (EntityDesc& entity : desc.entities)
        for (ComponentDesc& comp : entity.components)
        {
            if (comp.typeName != "EC_Placeable")
                continue;
            for (AttributeDesc& attr : comp.attributes)
            {
                if (attr.name != "Parent entity ref")
                    continue;
                const QString v = attr.value.trimmed();
                bool ok = false;
                const uint parentId = v.toUInt(&ok, 10);
                if (!v.isEmpty() && ok && parentId != 0 && idMap.contains(v))
                    attr.value = idMap.value(v);
            }
        }
    return desc;
}

QList<Orvanite::SceneLayer> OrvaniteLayerProcessor::DeserializeFrom(const QByteArray& data) const
{
    QList<Orvanite::SceneLayer> layers;
    const QByteArray utf8 = DecodeText(data).toUtf8();
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(utf8, &ok);
    if (!ok)
    {
        LogError(LC + "Failed to deserialize layers list from JSON data");
        qDebug().noquote() << "RAW JSON DATA\n\"" + QString::fromUtf8(data) + "\"";
        return layers;
    }
    if (parsed.userType() != QMetaType::QVariantList)
        return layers;

    u32 counter = 1;
    for (const QVariant& element : parsed.toList())
    {
        const QVariantMap map = element.toMap();
        Orvanite::SceneLayer layer;
        if (counter > 0x3FFFFFFF)
            counter = 1;
        layer.id = counter;
        layer.name = map.value("Name").toString();
        layer.iconUrl = map.value("IconUrl").toString();
        layer.defaultVisible = map.value("DefaultVisible").toBool();
        layer.txmlUrl = QUrl::fromEncoded(map.value("Url").toString().toUtf8(), QUrl::StrictMode);

        if (layer.txmlUrl.toString().isEmpty())
            LogError(LC + "Found layer without txml URL, skipping layer: " + layer.ToString());
        else
        {
            if (!map.contains("Position"))
                LogError(LC + "Found layer description without 'Position': " + layer.ToString());
            else if (!Orvanite::JSON::DeserializeFloat3(map.value("Position"), layer.position))
                LogError(LC + QString("Found layer unsupported QVariant type as 'Position': %1")
                                  .arg(map.value("Position").userType()));
            layers << layer;
        }
        ++counter;
    }
    return layers;
}

// Loading ----------------------------------------------------------------------

bool OrvaniteLayerProcessor::LoadSceneLayer(Orvanite::SceneLayer& layer) const
{
    const double t0 = OrvaniteHost::NowMsecs();
    const QString fullAddress = layer.txmlUrl.toString(QUrl::FullyEncoded);

    if (layer.sceneData.isEmpty())
    {
        LogWarning(LC + "-- Scene layer content is empty: " + layer.ToString() + " txml = " + fullAddress);
        return false;
    }

    const QString address = layer.txmlUrl.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::StripTrailingSlash);
    Scene* scene = ActiveScene();
    if (!scene)
    {
        LogError(LC + "Failed to get active scene to load scene layer: " + address);
        return false;
    }

    const int slash = address.lastIndexOf('/');
    const QString base = slash >= 0 ? address.left(slash + 1) : QString();
    const QString file = address.mid(base.length());

    LogInfo(LC + QString("Loading %1 '%2'").arg(layer.id).arg(layer.name));
    LogInfo(LC + QString("  - Base %1").arg(base));
    LogInfo(LC + QString("  - File %1").arg(file));
    LogInfo(LC + QString("  - Default Visibility %1").arg(layer.defaultVisible ? 1 : 0));
    LogInfo(LC + QString("  - Offset %1").arg(Orvanite::Float3ToString(layer.position)));

    if (!fullAddress.toLower().contains(".txml"))
    {
        LogError(LC + "-- Format of layer load request asset is invalid, aborting: " + fullAddress);
        return false;
    }

    SceneDesc desc = CreateLayerDescription(layer.sceneData);
    if (desc.entities.isEmpty())
    {
        LogInfo(LC + "  * No Entities in scene data");
        return false;
    }

    const double tA = OrvaniteHost::NowMsecs();
    const int rebased = RebaseDescription(desc, base);
    const double tB = OrvaniteHost::NowMsecs();

    const QList<EntityPtr> created = OrvaniteHost::CreateContent(scene, desc);
    const bool applyOffset = !layer.position.IsZero(1e-6f);
    const QString groupText = "Orvanite Layer: " + layer.name;

    layer.entities.clear();
    int moved = 0;
    for (const EntityPtr& entity : created)
    {
        layer.entities << boost::weak_ptr<Entity>(entity);
        OrvaniteHost::LabelEntity(entity, groupText);
        if (applyOffset)
            moved += OrvaniteHost::OffsetRootPlaceables(entity, layer.position);
    }

    if (rebased > 0)
        LogInfo(LC + QString("  - Adjusted %1 relative layer refs with base url in %2 msecs.")
                         .arg(rebased).arg(tB - tA, 0, 'g', 6));
    if (applyOffset)
        LogInfo(LC + QString("  - Adjusted layer with position offset %1 for %2 non-parented Placeables.")
                         .arg(Orvanite::Float3ToString(layer.position)).arg(moved));
    LogInfo(LC + QString("  - Scene layer loaded with %1 temporary entities in %2 msecs.")
                     .arg(created.size()).arg(OrvaniteHost::NowMsecs() - t0, 0, 'g', 6));
    return true;
}

// Rebasing ---------------------------------------------------------------------

bool OrvaniteLayerProcessor::IsRebasedComponent(const ComponentDesc& component) const
{
    if (component.typeId == cNoTypeId)
    {
        const QString name = OrvaniteHost::EnsureTypeNameWithPrefix(component.typeName);
        return rebaseComponentTypeNames.contains(name, Qt::CaseInsensitive);
    }
    return rebaseComponentTypeIds.contains(component.typeId);
}

QString OrvaniteLayerProcessor::Rebased(const QString& ref, RebaseContext& ctx) const
{
    auto it = ctx.seen.constFind(ref);
    if (it != ctx.seen.constEnd())
        return *it;
    const QString rebased = OrvaniteHost::IsRelativeAssetRef(framework, ref)
                                ? OrvaniteHost::ResolveAssetRef(framework, ctx.base, ref)
                                : QString();
    ctx.seen.insert(ref, rebased);
    return rebased;
}

QString OrvaniteLayerProcessor::RebaseReference(const QString& ref, RebaseContext& ctx) const
{
    if (ref.trimmed().isEmpty())
        return ref;
    const QString rebased = Rebased(ref, ctx);
    if (rebased.isNull())
        return ref;
    ++ctx.count;
    return rebased;
}

QString OrvaniteLayerProcessor::RebaseReferenceList(const QString& value, RebaseContext& ctx) const
{
    if (value.trimmed().isEmpty())
        return value;
    QStringList parts = SplitParts(value);
    for (QString& part : parts)
        part = RebaseReference(part, ctx);
    return JoinParts(parts);
}

QString OrvaniteLayerProcessor::RebaseMaterialParameters(const QString& value, RebaseContext& ctx) const
{
    if (value.isEmpty() || !value.contains("texture", Qt::CaseInsensitive))
        return value;
    QStringList parts = SplitParts(value);
    for (QString& part : parts)
    {
        const QString trimmed = part.trimmed();
        if (!trimmed.startsWith("texture =", Qt::CaseInsensitive))
            continue;
        // The reference follows the last "= "; a part written "texture =ref"
        // has no blank after the equals sign, so the text after the first "="
        // is taken then.
        const int at = part.lastIndexOf("= ");
        const QString ref = (at >= 0 ? part.mid(at + 2) : part.mid(part.indexOf('=') + 1)).trimmed();
        if (ref.isEmpty())
            continue;
        const QString rebased = Rebased(ref, ctx);
        if (rebased.isNull())
            continue;
        ++ctx.count;
        part = "texture = " + rebased;
    }
    return JoinParts(parts);
}

int OrvaniteLayerProcessor::RebaseDescription(SceneDesc& desc, const QString& base) const
{
    RebaseContext ctx;
    ctx.base = base;
    QHash<QString, u32> attributeTypeIds;
    for (EntityDesc& entity : desc.entities)
        for (ComponentDesc& comp : entity.components)
        {
            if (!IsRebasedComponent(comp))
                continue;
            for (AttributeDesc& attr : comp.attributes)
            {
                auto known = attributeTypeIds.constFind(attr.typeName);
                const u32 typeId = known != attributeTypeIds.constEnd()
                                       ? *known
                                       : *attributeTypeIds.insert(attr.typeName, OrvaniteHost::AttributeTypeIdForTypeName(
                                                                                     framework, attr.typeName));
                if (!rebaseAttributeTypeIds.contains(typeId))
                    continue;
                switch (typeId)
                {
                case 1:
                    if (comp.typeName == "EC_Material" && attr.name == "Input Material")
                        attr.value = RebaseReference(attr.value, ctx);
                    break;
                case 11:
                    attr.value = RebaseReference(attr.value, ctx);
                    break;
                case 12:
                    attr.value = RebaseReferenceList(attr.value, ctx);
                    break;
                case 15:
                    if (comp.typeName == "EC_Material" && attr.name == "Parameters")
                        attr.value = RebaseMaterialParameters(attr.value, ctx);
                    else if (comp.typeName == "EC_SlideShow")
                        attr.value = RebaseReferenceList(attr.value, ctx);
                    break;
                default:
                    break;
                }
            }
        }
    return ctx.count;
}
