// Spaces and layers of a space description, and the JSON value readers.
#include "OrvaniteSpaces.h"

#include "DariziJson.h"
#include "LoggingFunctions.h"

#include <QDebug>
#include <QUrl>

#include <cmath>

namespace Orvanite
{

namespace
{
    const char* const cJsonLC = "[Orvanite::JSON]: ";
    const u32 cMaxLayerId = 0x3FFFFFFF;

    QString BoolText(bool b)
    {
        return b ? QStringLiteral("true") : QStringLiteral("false");
    }

    bool IsObject(const QVariant& v)
    {
        const int t = v.userType();
        return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash;
    }

    // Copies a hash into a map, so the readers deal with one type. A value that is no object gives
    // an empty map, which DeserializeSpaces and DeserializeLayers skip.
    QVariantMap ToMap(const QVariant& v)
    {
        if (v.userType() == QMetaType::QVariantHash)
        {
            QVariantMap m;
            const QVariantHash h = v.toHash();
            for (auto it = h.begin(); it != h.end(); ++it)
                m.insert(it.key(), it.value());
            return m;
        }
        return v.toMap();
    }

    // Goes by the stored type, not by convertibility: the string "1.5" and booleans are no numbers
    // here.
    bool IsNumber(const QVariant& v)
    {
        switch (v.userType())
        {
        case QMetaType::Double:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
            return true;
        default:
            return false;
        }
    }

    bool IsInteger(const QVariant& v)
    {
        return IsNumber(v) && v.userType() != QMetaType::Double;
    }
}

// Address derivation ---------------------------------------------------------

StorageAddress::StorageAddress(const QString& text)
{
    // StrictMode expects text that is already percent-encoded; malformed text gives an invalid
    // QUrl and three empty fields. "a/b/scene.txml?k=1" gives that same text as presignedUrl,
    // "a/b/scene.txml" as url and "a/b/" as storageBaseUrl.
    const QUrl parsed = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    presignedUrl = parsed.toString(QUrl::FullyEncoded);
    url = parsed.toString(QUrl::FullyEncoded | QUrl::RemoveQuery);
    // The query has to go before the search, as it may hold a "/" itself. A trailing slash is
    // stripped first, so "a/b/" gives the parent folder "a/".
    const QString folder = parsed.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::StripTrailingSlash);
    const int slash = folder.lastIndexOf('/');
    storageBaseUrl = slash >= 0 ? folder.left(slash + 1) : QString();
}

// Removes one leading slash, because base ends in "/" unless it is empty: "a/b/" and "/c.png" give
// "a/b/c.png".
static QString StorageRefOf(const QString& base, QString path)
{
    if (path.startsWith('/'))
        path = path.mid(1);
    return base + path;
}

// Layer ------------------------------------------------------------------------

Layer::Layer() :
    id_(0),
    visible_(false),
    defaultVisible_(false),
    position_(0.f, 0.f, 0.f)
{
}

Layer::~Layer()
{
}

void Layer::Set(u32 id, const QString& name, const QString& iconUrl, const QString& url, bool defaultVisible,
                float3 position)
{
    id_ = id;
    name_ = name;
    iconUrl_ = iconUrl;
    const StorageAddress address(url);
    url_ = address.url;
    presignedUrl_ = address.presignedUrl;
    storageBaseUrl_ = address.storageBaseUrl;
    defaultVisible_ = defaultVisible;
    position_ = position;
}

void Layer::SetId(u32 id)
{
    id_ = id;
}

void Layer::SetPosition(float3 position)
{
    position_ = position;
}

void Layer::SetSceneData(const QByteArray& data)
{
    sceneData_ = data;
}

SceneLayer Layer::ToSceneLayer(u32 id) const
{
    SceneLayer layer;
    layer.id = id;
    layer.name = name_;
    layer.iconUrl = iconUrl_;
    layer.visible = visible_;
    layer.defaultVisible = defaultVisible_;
    layer.txmlUrl = QUrl(presignedUrl_, QUrl::TolerantMode);
    layer.sceneData = sceneData_;
    layer.position = position_;
    // Set without a check: the loader converts layers after all downloads have ended, and a failed
    // one shows by its empty sceneData.
    layer.downloaded = true;
    layer.loaded = false;
    return layer;
}

QString Layer::StorageRef(QString path) const
{
    return StorageRefOf(storageBaseUrl_, path);
}

// The address is not looked at: a layer without a usable url is still valid. 0 is the id of a
// layer not yet set.
bool Layer::IsValid() const
{
    return id_ != 0 && !name_.isEmpty();
}

QString Layer::toString() const
{
    // The arg overload with several strings fills all places in one pass, so a "%20" in an address
    // is not taken for a place marker. url_ is printed, not presignedUrl_, which leaves the query
    // out of the text.
    return QString("id: %1 name: %2 iconUrl: %3 url: %4 storage: %5 visible: %6 defaultVisible: %7 position: %8 "
                   "valid: %9")
        .arg(QString::number(id_), name_, iconUrl_, url_, storageBaseUrl_, BoolText(visible_),
             BoolText(defaultVisible_), Float3ToString(position_), BoolText(IsValid()));
}

// Space ------------------------------------------------------------------------

Space::Space()
{
}

Space::~Space()
{
    qDeleteAll(layers_);
    layers_.clear();
}

void Space::Set(const QString& id, const QString& name, const QString& iconUrl, const QString& url, LayerList layers)
{
    id_ = id;
    name_ = name;
    iconUrl_ = iconUrl;
    const StorageAddress address(url);
    url_ = address.url;
    presignedUrl_ = address.presignedUrl;
    storageBaseUrl_ = address.storageBaseUrl;
    // Layers in both lists survive: with A and B held and B and C passed, A is deleted. Pointers
    // to A from an earlier Layers() call dangle from here on.
    for (Layer* old : layers_)
        if (!layers.contains(old))
            delete old;
    layers_ = layers;
}

void Space::SetSceneData(const QByteArray& data)
{
    sceneData_ = data;
}

SceneLayer Space::ToSceneLayer(u32 id) const
{
    SceneLayer layer;
    layer.id = id;
    layer.name = name_;
    layer.iconUrl = iconUrl_;
    layer.visible = true;
    layer.defaultVisible = true;
    layer.txmlUrl = QUrl(presignedUrl_, QUrl::TolerantMode);
    layer.sceneData = sceneData_;
    layer.position = float3(0.f, 0.f, 0.f);
    layer.downloaded = true;
    layer.loaded = false;
    return layer;
}

QString Space::StorageRef(QString path) const
{
    return StorageRefOf(storageBaseUrl_, path);
}

// Ids come from DeserializeLayers and start at 1 in each space, so an id needs its space to tell
// which layer is meant.
Layer* Space::LayerById(uint id) const
{
    for (Layer* l : layers_)
        if (l->Id() == id)
            return l;
    return nullptr;
}

Layer* Space::LayerByName(const QString& name) const
{
    for (Layer* l : layers_)
        if (l->Name() == name)
            return l;
    return nullptr;
}

Layer* Space::LayerByIndex(int index) const
{
    if (index < 0 || index >= layers_.size())
        return nullptr;
    return layers_.at(index);
}

bool Space::IsValid() const
{
    return !id_.isEmpty() && !name_.isEmpty();
}

QString Space::toString() const
{
    return QString("id: %1 name: %2 iconUrl: %3 url: %4 storage: %5 layers: %6 valid: %7")
        .arg(id_, name_, iconUrl_, url_, storageBaseUrl_, QString::number(layers_.size()), BoolText(IsValid()));
}

// Readers ----------------------------------------------------------------------

namespace JSON
{

SpaceList DeserializeSpaces(const QVariant& document)
{
    SpaceList spaces;
    if (!document.isValid() || document.userType() != QMetaType::QVariantList)
        return spaces;
    for (const QVariant& element : document.toList())
    {
        const QVariantMap map = ToMap(element);
        if (map.isEmpty())
            continue;
        Space* space = new Space();
        // Set takes the layers over before the validity check, so deleting a refused space frees
        // them as well.
        space->Set(map.value("Id").toString(), map.value("Name").toString(), map.value("IconUrl").toString(),
                   map.value("Url").toString(), DeserializeLayers(map.value("Layers")));
        if (space->IsValid())
            spaces << space;
        else
            delete space;
    }
    return spaces;
}

LayerList DeserializeLayers(const QVariant& list)
{
    LayerList layers;
    if (!list.isValid() || list.userType() != QMetaType::QVariantList)
        return layers;
    u32 counter = 0;
    for (const QVariant& element : list.toList())
    {
        const QVariantMap map = ToMap(element);
        if (map.isEmpty())
            continue;
        // Counted before the validity check, so a refused layer uses up an id: of three layers
        // with the second unnamed, ids 1 and 3 remain. Elements that are empty or no objects do
        // not count.
        counter = counter + 1 > cMaxLayerId ? 1 : counter + 1;

        Layer* layer = new Layer();
        layer->Set(counter, map.value("Name").toString(), map.value("IconUrl").toString(),
                   map.value("Url").toString(), map.value("DefaultVisible").toBool(), float3(0.f, 0.f, 0.f));

        // The origin set above stays when Position is missing, null or of an unsupported type;
        // none of these cases makes the layer invalid.
        const QVariant position = map.value("Position");
        if (map.contains("Position") && position.isValid() && !position.isNull())
        {
            float4 p(0.f, 0.f, 0.f, 0.f);
            if (DeserializeFloat4(position, p))
                layer->SetPosition(float3(p.x, p.y, p.z));
            else
                LogError(QString(cJsonLC) +
                         QString("Found layer with unsupported QVariant type as 'Position': %1").arg(position.userType()));
        }
        else
            LogWarning(QString(cJsonLC) + "Found layer description without 'Position': " + layer->toString());

        if (layer->IsValid())
            layers << layer;
        else
            delete layer;
    }
    return layers;
}

// Reads an object such as {"x": 1, "y": 2} or a list of key and value pairs. True means that the
// form was recognised, not that every component was found: those missing keep what out held, so
// callers set it beforehand.
bool DeserializeFloat4(const QVariant& value, float4& out)
{
    if (!value.isValid())
        return false;
    if (IsObject(value))
    {
        const QVariantMap map = ToMap(value);
        DeserializeFloatFromMap(map, "x", out.x);
        DeserializeFloatFromMap(map, "y", out.y);
        DeserializeFloatFromMap(map, "z", out.z);
        DeserializeFloatFromMap(map, "w", out.w);
        return true;
    }
    if (value.userType() == QMetaType::QVariantList)
    {
        for (const QVariant& element : value.toList())
        {
            if (!IsObject(element))
                continue;
            const QVariantMap pair = ToMap(element);
            const QString name = (pair.contains("Key") ? pair.value("Key") : pair.value("key"))
                                     .toString().trimmed().toLower();
            // toFloat converts numeric strings too, so "1.5" gives 1.5 here, while the object form
            // leaves such a component unchanged; unreadable text gives 0.
            const float v = (pair.contains("Value") ? pair.value("Value") : pair.value("value")).toFloat();
            if (name == "x")
                out.x = v;
            else if (name == "y")
                out.y = v;
            else if (name == "z")
                out.z = v;
            else if (name == "w")
                out.w = v;
        }
        return true;
    }
    return false;
}

// Unlike DeserializeFloat4, writes out on failure as well: a value of an unsupported type sets it
// to zero. DeserializeFloat2 does the same.
bool DeserializeFloat3(const QVariant& value, float3& out)
{
    float4 v(0.f, 0.f, 0.f, 0.f);
    const bool ok = DeserializeFloat4(value, v);
    out = float3(v.x, v.y, v.z);
    return ok;
}

bool DeserializeFloat2(const QVariant& value, float2& out)
{
    float4 v(0.f, 0.f, 0.f, 0.f);
    const bool ok = DeserializeFloat4(value, v);
    out = float2(v.x, v.y);
    return ok;
}

// The exact key wins over its upper-case form. out is written for numbers alone, yet the value is
// returned whatever its type, which lets DeserializeColorChannel tell a missing channel from one
// of the wrong type.
QVariant DeserializeFloatFromMap(const QMap<QString, QVariant>& map, QString key, float& out)
{
    QVariant value;
    if (map.contains(key))
        value = map.value(key);
    else if (map.contains(key.toUpper()))
        value = map.value(key.toUpper());
    else
        return QVariant();

    if (IsNumber(value))
    {
        bool ok = false;
        const float f = value.toFloat(&ok);
        if (ok)
            out = f;
        else
        {
            out = 0.f;
            qDebug() << "JSON::DeserializeFloatFromMap: Failed to read variant" << value << "for key" << key;
        }
    }
    return value;
}

bool DeserializeColorChannel(const QMap<QString, QVariant>& map, QString key, float& out)
{
    const QVariant value = DeserializeFloatFromMap(map, key, out);
    if (!value.isValid())
        return false;
    float v = 0.f;
    if (value.userType() == QMetaType::Double)
        v = float(value.toDouble());
    else if (IsInteger(value))
    {
        const double d = value.toDouble();
        // Integers above 1 count as 0 to 255, so 128 gives about 0.502, while the integer 1 is
        // full intensity rather than 1/255. A double is not scaled: 128.0 is cut to 1 below.
        v = d > 1.0 ? float(d / 255.0) : float(d);
    }
    else
    {
        out = 0.f;
        return false;
    }
    // NaN fails both range comparisons and would pass through, so it is tested by itself and
    // becomes 1.
    if (std::isnan(v) || v > 1.f)
        v = 1.f;
    else if (v < 0.f)
        v = 0.f;
    out = v;
    return true;
}

// The channel results are not used: true means that the value was an object. A channel that is
// absent keeps what out held, one of a wrong type becomes 0.
bool DeserializeColor(const QVariant& value, Color& out)
{
    if (!value.isValid() || !IsObject(value))
        return false;
    const QVariantMap map = ToMap(value);
    DeserializeColorChannel(map, "r", out.r);
    DeserializeColorChannel(map, "g", out.g);
    DeserializeColorChannel(map, "b", out.b);
    DeserializeColorChannel(map, "a", out.a);
    return true;
}

void PrettyPrint(const QVariant& value)
{
    bool ok = false;
    const QByteArray text = DariziJson::Serialize(value, 4, &ok);
    if (ok)
        qDebug() << QString::fromUtf8(text);
}

// Bytes that do not parse print nothing.
void PrettyPrint(const QByteArray& data)
{
    bool ok = false;
    const QVariant value = DariziJson::Parse(data, &ok);
    if (ok)
        PrettyPrint(value);
}

}
}
