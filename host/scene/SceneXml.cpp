#include "SceneXml.h"

#include "CoreStringUtils.h"
#include "IComponent.h"
#include "SceneAPI.h"

#include <QDomDocument>
#include <QDomElement>
#include <QMap>

namespace
{
struct Reader
{
    QString source;
    SceneAPI* api = nullptr;
    QString error;
    /// One detached component per type, for checking attribute values.
    QMap<QString, ComponentPtr> probes;

    bool Fail(const QDomNode& node, const QString& what)
    {
        error = QString("Scene file %1: %2 at line %3 column %4")
                    .arg(source, what)
                    .arg(node.lineNumber())
                    .arg(node.columnNumber());
        return false;
    }

    ComponentPtr Probe(const ComponentDesc& c)
    {
        if (!api)
            return ComponentPtr();
        QString key = c.typeId != 0xFFFFFFFFu ? QString::number(c.typeId) : c.typeName;
        if (probes.contains(key))
            return probes.value(key);
        ComponentPtr p;
        if (c.typeId != 0xFFFFFFFFu)
            p = api->CreateComponentById(nullptr, c.typeId);
        if (!p && !c.typeName.isEmpty())
            p = api->CreateComponentByName(nullptr, c.typeName);
        probes.insert(key, p);
        return p;
    }

    bool CheckValue(const QDomElement& e, const ComponentPtr& probe, const AttributeDesc& a)
    {
        IAttribute* target = nullptr;
        if (probe)
        {
            target = a.id.isEmpty() ? nullptr : probe->AttributeById(a.id);
            if (!target && !a.name.isEmpty())
                target = probe->AttributeByName(a.name);
        }
        if (target)
        {
            if (!target->IsValidText(a.value))
                return Fail(e, QString("value \"%1\" of attribute \"%2\" does not read as %3")
                                   .arg(a.value, a.id.isEmpty() ? a.name : a.id, target->TypeName()));
            return true;
        }
        const bool dynamic = probe && probe->SupportsDynamicAttributes();
        if (!a.typeName.isEmpty() || dynamic)
        {
            IAttribute* tmp = SceneAPI::CreateAttribute(a.typeName, "check");
            if (!tmp)
            {
                if (dynamic)
                    return Fail(e, QString("unknown attribute type \"%1\"").arg(a.typeName));
                return true; // An attribute this component does not have: ignored when created.
            }
            bool ok = tmp->IsValidText(a.value);
            delete tmp;
            if (!ok)
                return Fail(e, QString("value \"%1\" of attribute \"%2\" does not read as %3")
                                   .arg(a.value, a.id.isEmpty() ? a.name : a.id, a.typeName));
        }
        return true;
    }

    bool ReadComponent(const QDomElement& ce, ComponentDesc& c)
    {
        c.typeName = ce.attribute("type");
        const QString typeIdText = ce.attribute("typeId").trimmed();
        bool ok = false;
        u32 id = typeIdText.toUInt(&ok);
        c.typeId = ok ? id : 0xFFFFFFFFu;
        if (c.typeName.isEmpty() && c.typeId == 0xFFFFFFFFu)
            return Fail(ce, "component without type");
        if (!c.typeName.isEmpty())
            c.typeName = IComponent::EnsureTypeNameWithPrefix(c.typeName);
        c.name = ce.attribute("name");
        c.sync = ParseBool(ce.attribute("sync"), true);
        c.temporary = ParseBool(ce.attribute("temporary"), false);
        ComponentPtr probe = Probe(c);
        for (QDomElement ae = ce.firstChildElement(); !ae.isNull(); ae = ae.nextSiblingElement())
        {
            if (ae.tagName() != "attribute")
                continue;
            AttributeDesc a;
            a.value = ae.attribute("value");
            a.name = ae.attribute("name");
            a.id = ae.attribute("id");
            a.typeName = ae.attribute("type");
            if (a.id.isEmpty() && a.name.isEmpty())
                return Fail(ae, "attribute without id and name");
            if (!ae.hasAttribute("value"))
                return Fail(ae, QString("attribute \"%1\" without value").arg(a.id.isEmpty() ? a.name : a.id));
            if (!CheckValue(ae, probe, a))
                return false;
            c.attributes << a;
        }
        return true;
    }

    bool ReadEntity(const QDomElement& ee, EntityDesc& d)
    {
        d.id = ee.attribute("id").trimmed();
        if (!d.id.isEmpty())
        {
            bool ok = false;
            u32 id = d.id.toUInt(&ok);
            if (!ok || id == 0)
                return Fail(ee, QString("entity id \"%1\" is not a positive number").arg(ee.attribute("id")));
            d.id = QString::number(id);
        }
        d.local = !ParseBool(ee.attribute("sync"), true);
        d.temporary = ParseBool(ee.attribute("temporary"), false);
        // The entity's name and group are those of its first EC_Name, as
        // for the entity made from the description.
        bool named = false;
        for (QDomElement ce = ee.firstChildElement(); !ce.isNull(); ce = ce.nextSiblingElement())
        {
            if (ce.tagName() == "component")
            {
                ComponentDesc c;
                if (!ReadComponent(ce, c))
                    return false;
                if ((c.typeName == "EC_Name" || c.typeId == 26) && !named)
                {
                    named = true;
                    for (const AttributeDesc& a : c.attributes)
                    {
                        if (a.id == "name" || (a.id.isEmpty() && a.name == "Name"))
                            d.name = a.value;
                        else if (a.id == "group" || (a.id.isEmpty() && a.name == "Group"))
                            d.group = a.value;
                    }
                }
                d.components << c;
            }
            else if (ce.tagName() == "entity")
            {
                EntityDesc child;
                if (!ReadEntity(ce, child))
                    return false;
                d.children << child;
            }
        }
        return true;
    }
};

/// An attribute value as XML attribute text. Characters XML cannot carry
/// as they are (control characters, U+FFFE, U+FFFF, unpaired surrogates)
/// become numeric character references, which the reader turns back into
/// the same characters: saving never changes a value.
void AppendEscaped(QString& out, const QString& text)
{
    const int n = text.size();
    for (int i = 0; i < n; ++i)
    {
        const ushort c = text.at(i).unicode();
        switch (c)
        {
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '&': out += QLatin1String("&amp;"); continue;
        case '"': out += QLatin1String("&quot;"); continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode()))
        {
            out += text.at(i);
            out += text.at(++i);
            continue;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || QChar::isSurrogate(c))
        {
            out += QLatin1String("&#") + QString::number(c) + QLatin1Char(';');
            continue;
        }
        out += text.at(i);
    }
}

/// Writes elements one per line, indented by one blank per level; an
/// element without children is closed in its start tag.
class Writer
{
public:
    void Start(const char* tag)
    {
        CloseStartTag();
        Indent();
        text_ += QLatin1Char('<') + QLatin1String(tag);
        open_ << tag;
        startOpen_ = true;
    }
    /// An attribute of the element just started.
    void Attribute(const char* name, const QString& value)
    {
        text_ += QLatin1Char(' ') + QLatin1String(name) + QLatin1String("=\"");
        AppendEscaped(text_, value);
        text_ += QLatin1Char('"');
    }
    void End()
    {
        const char* tag = open_.takeLast();
        if (startOpen_)
            text_ += QLatin1String("/>\n");
        else
        {
            Indent();
            text_ += QLatin1String("</") + QLatin1String(tag) + QLatin1String(">\n");
        }
        startOpen_ = false;
    }
    QByteArray Bytes() const { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text_.toUtf8(); }

private:
    void CloseStartTag()
    {
        if (startOpen_)
            text_ += QLatin1String(">\n");
        startOpen_ = false;
    }
    void Indent() { text_ += QString(open_.size(), QLatin1Char(' ')); }

    QString text_;
    QList<const char*> open_;
    bool startOpen_ = false;
};

void WriteEntity(Writer& w, const EntityDesc& e)
{
    w.Start("entity");
    if (!e.id.isEmpty())
        w.Attribute("id", e.id);
    w.Attribute("sync", e.local ? "0" : "1");
    if (e.temporary)
        w.Attribute("temporary", "1");
    for (const ComponentDesc& c : e.components)
    {
        w.Start("component");
        w.Attribute("type", c.typeName);
        if (c.typeId != 0xFFFFFFFFu)
            w.Attribute("typeId", QString::number(c.typeId));
        w.Attribute("name", c.name);
        w.Attribute("sync", c.sync ? "1" : "0");
        if (c.temporary)
            w.Attribute("temporary", "1");
        for (const AttributeDesc& a : c.attributes)
        {
            w.Start("attribute");
            w.Attribute("value", a.value);
            w.Attribute("name", a.name);
            w.Attribute("id", a.id);
            w.Attribute("type", a.typeName);
            w.End();
        }
        w.End();
    }
    for (const EntityDesc& child : e.children)
        WriteEntity(w, child);
    w.End();
}
}

namespace SceneXml
{
bool ReadSceneDesc(const QByteArray& data, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error)
{
    QDomDocument doc("Scene");
    QString msg;
    int line = 0, column = 0;
    if (!doc.setContent(data, false, &msg, &line, &column))
    {
        error = QString("Scene file %1: %2 at line %3 column %4").arg(sourceName, msg).arg(line).arg(column);
        return false;
    }
    return ReadSceneDesc(doc, sourceName, api, desc, error);
}

bool ReadSceneDesc(const QDomDocument& doc, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error)
{
    Reader r;
    r.source = sourceName;
    r.api = api;
    QDomElement root = doc.documentElement();
    if (root.isNull() || root.tagName() != "scene")
    {
        if (root.isNull())
            error = QString("Scene file %1: no <scene> element at line 1 column 1").arg(sourceName);
        else
            r.Fail(root, QString("first element is <%1>, not <scene>").arg(root.tagName()));
        if (!root.isNull())
            error = r.error;
        return false;
    }
    SceneDesc out;
    out.filename = sourceName;
    for (QDomElement ee = root.firstChildElement(); !ee.isNull(); ee = ee.nextSiblingElement())
    {
        if (ee.tagName() != "entity")
            continue;
        EntityDesc d;
        if (!r.ReadEntity(ee, d))
        {
            error = r.error;
            return false;
        }
        out.entities << d;
    }
    desc = out;
    return true;
}

QByteArray WriteSceneDesc(const SceneDesc& desc)
{
    Writer w;
    w.Start("scene");
    for (const EntityDesc& e : desc.entities)
        WriteEntity(w, e);
    w.End();
    return w.Bytes();
}
}
