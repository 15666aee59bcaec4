/*
 * Turns scene XML into a SceneDesc and a SceneDesc back into XML. Bytes go first to a stream
 * reader, but only when the encoding test and a scan of the markup show that it would read them as
 * the document reader does. If the scan refuses, or the stream reader meets something unexpected,
 * the QDomDocument reader starts again from the same bytes and supplies the error text. Both
 * readers pass what they find through the same checks in Reader, so they accept the same values
 * and fill the same descriptions. Results are built in a local SceneDesc and assigned to the
 * caller's on success only. Writing walks the entity tree through Writer, which produces the whole
 * text in memory.
 */
#include "SceneXml.h"

#include "CoreStringUtils.h"
#include "IComponent.h"
#include "SceneAPI.h"

#include <QDomDocument>
#include <QDomElement>
#include <QMap>
#include <QXmlStreamReader>

namespace
{
// State of one reading attempt. The checks hand their complaint back in a "what" string: the
// document reader adds a position through Fail, while the stream reader drops it and just returns
// false.
struct Reader
{
    QString source;
    // May be null. There are then no probes, and values are checked only against the type named in
    // the file.
    SceneAPI* api = nullptr;
    // Set by Fail alone, so it stays empty after a failed stream read.
    QString error;
    /// One detached component per type, for checking attribute values.
    QMap<QString, ComponentPtr> probes;

    // Returns false in every case, so a caller can report and leave in one statement. The position
    // is that of the node passed in, which is why callers hand over the innermost element at
    // fault.
    bool Fail(const QDomNode& node, const QString& what)
    {
        error = QString("Scene file %1: %2 at line %3 column %4")
                    .arg(source, what)
                    .arg(node.lineNumber())
                    .arg(node.columnNumber());
        return false;
    }

    // Call after BeginComponent, which settles the type id and the prefixed name used as key. A
    // known id wins: id 26 is kept under "26", whatever name stands beside it. A null result is
    // stored too, so an unknown type is looked up once per reading.
    ComponentPtr Probe(const ComponentDesc& c)
    {
        if (!api)
            return ComponentPtr();
        QString key = c.typeId != 0xFFFFFFFFu ? QString::number(c.typeId) : c.typeName;
        if (probes.contains(key))
            return probes.value(key);
        ComponentPtr p = SceneXml::ProbeComponent(api, c);
        probes.insert(key, p);
        return p;
    }

    // Looks for the attribute on the probe by id, then by name. If it is found, the probe's own
    // attribute decides and the type named in the file is not consulted. Otherwise the value is
    // tried on a temporary attribute of the named type. With no match, no type name and no dynamic
    // component, the value passes unchecked.
    bool CheckValue(const ComponentPtr& probe, const AttributeDesc& a, QString& what)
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
            {
                what = QString("value \"%1\" of attribute \"%2\" does not read as %3")
                           .arg(a.value, a.id.isEmpty() ? a.name : a.id, target->TypeName());
                return false;
            }
            return true;
        }
        const bool dynamic = probe && probe->SupportsDynamicAttributes();
        if (!a.typeName.isEmpty() || dynamic)
        {
            IAttribute* tmp = SceneAPI::CreateAttribute(a.typeName, "check");
            // An unknown type is an error only for a component with dynamic attributes, which
            // would have to create the attribute from that type name.
            if (!tmp)
            {
                if (dynamic)
                {
                    what = QString("unknown attribute type \"%1\"").arg(a.typeName);
                    return false;
                }
                return true; // An attribute this component does not have: ignored when created.
            }
            bool ok = tmp->IsValidText(a.value);
            // The attribute has no owner, so it is freed here, before the result is tested, and
            // both outcomes release it.
            delete tmp;
            if (!ok)
            {
                what = QString("value \"%1\" of attribute \"%2\" does not read as %3")
                           .arg(a.value, a.id.isEmpty() ? a.name : a.id, a.typeName);
                return false;
            }
        }
        return true;
    }

    // The checks of both readers. Each returns false with what is wrong.

    bool BeginComponent(const QString& type, const QString& typeIdText, const QString& name, const QString& sync,
                        const QString& temporary, ComponentDesc& c, QString& what)
    {
        c.typeName = type;
        // The id must be a plain decimal number: " 26 " gives 26, while a missing or unreadable
        // one gives 0xFFFFFFFF, "not known". That is no error as long as there is a type name.
        bool ok = false;
        u32 id = typeIdText.trimmed().toUInt(&ok);
        c.typeId = ok ? id : 0xFFFFFFFFu;
        if (c.typeName.isEmpty() && c.typeId == 0xFFFFFFFFu)
        {
            what = "component without type";
            return false;
        }
        // An empty name stays empty rather than becoming a bare prefix, because ProbeComponent
        // takes a non-empty name as something to look up.
        if (!c.typeName.isEmpty())
            c.typeName = IComponent::EnsureTypeNameWithPrefix(c.typeName);
        c.name = name;
        // The second arguments match the initial values of sync and temporary in ComponentDesc.
        c.sync = ParseBool(sync, true);
        c.temporary = ParseBool(temporary, false);
        return true;
    }

    // Appends the attribute only once every check has passed. hasValue is separate from a.value
    // because an absent value and value="" both arrive as an empty string: the first is refused
    // here, the second goes on to CheckValue.
    bool AddAttribute(ComponentDesc& c, const ComponentPtr& probe, const AttributeDesc& a, bool hasValue, QString& what)
    {
        if (a.id.isEmpty() && a.name.isEmpty())
        {
            what = "attribute without id and name";
            return false;
        }
        if (!hasValue)
        {
            what = QString("attribute \"%1\" without value").arg(a.id.isEmpty() ? a.name : a.id);
            return false;
        }
        if (!CheckValue(probe, a, what))
            return false;
        c.attributes << a;
        return true;
    }

    bool BeginEntity(const QString& idText, const QString& sync, const QString& temporary, EntityDesc& d, QString& what)
    {
        // An empty id is kept and asks for a new one. Any other must fit an unsigned 32-bit number
        // and not be 0: "-5", "0" and "4294967296" are refused. Rewriting the number gives one
        // spelling per id, so " 007 " becomes "7".
        d.id = idText.trimmed();
        if (!d.id.isEmpty())
        {
            bool ok = false;
            u32 id = d.id.toUInt(&ok);
            if (!ok || id == 0)
            {
                what = QString("entity id \"%1\" is not a positive number").arg(idText);
                return false;
            }
            d.id = QString::number(id);
        }
        // The file says whether an entity is synced, the description whether it is local, so the
        // value is inverted: sync="0" gives local = true. WriteEntity inverts it back.
        d.local = !ParseBool(sync, true);
        d.temporary = ParseBool(temporary, false);
        return true;
    }

    /// The entity's name and group are those of its first EC_Name, as for
    /// the entity made from the description.
    static void AddComponent(EntityDesc& d, const ComponentDesc& c, bool& named)
    {
        // The id is tested as well because a component given only by typeId has an empty type
        // name. "named" belongs to the caller's entity, so a nested entity starts with its own.
        // The attributes must already be read when this runs.
        if ((c.typeName == "EC_Name" || c.typeId == 26) && !named)
        {
            named = true;
            for (const AttributeDesc& a : c.attributes)
            {
                // The readable name counts only when the attribute has no id; an id that is
                // present decides alone.
                if (a.id == "name" || (a.id.isEmpty() && a.name == "Name"))
                    d.name = a.value;
                else if (a.id == "group" || (a.id.isEmpty() && a.name == "Group"))
                    d.group = a.value;
            }
        }
        // The name component stays in the list like the others, and that is how name and group get
        // back into a written file.
        d.components << c;
    }

    // The document reader.

    bool ReadComponent(const QDomElement& ce, ComponentDesc& c)
    {
        QString what;
        if (!BeginComponent(ce.attribute("type"), ce.attribute("typeId"), ce.attribute("name"), ce.attribute("sync"),
                            ce.attribute("temporary"), c, what))
            return Fail(ce, what);
        // The probe is fetched once here and serves all attributes of the component.
        ComponentPtr probe = Probe(c);
        for (QDomElement ae = ce.firstChildElement(); !ae.isNull(); ae = ae.nextSiblingElement())
        {
            // Elements with other tags are passed over without an error, as the stream reader
            // does.
            if (ae.tagName() != "attribute")
                continue;
            AttributeDesc a;
            a.value = ae.attribute("value");
            a.name = ae.attribute("name");
            a.id = ae.attribute("id");
            a.typeName = ae.attribute("type");
            // attribute() returns an empty string for a missing attribute as well, so presence has
            // to be asked for separately.
            if (!AddAttribute(c, probe, a, ae.hasAttribute("value"), what))
                return Fail(ae, what);
        }
        return true;
    }

    // Calls itself for nested entities, to the depth of the file. When a component or child fails,
    // the error already holds the inner position, so false is passed up without calling Fail
    // again.
    bool ReadEntity(const QDomElement& ee, EntityDesc& d)
    {
        QString what;
        if (!BeginEntity(ee.attribute("id"), ee.attribute("sync"), ee.attribute("temporary"), d, what))
            return Fail(ee, what);
        bool named = false;
        for (QDomElement ce = ee.firstChildElement(); !ce.isNull(); ce = ce.nextSiblingElement())
        {
            if (ce.tagName() == "component")
            {
                ComponentDesc c;
                if (!ReadComponent(ce, c))
                    return false;
                AddComponent(d, c, named);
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

    // The stream reader: false whenever anything is not as expected (the
    // document reader then reads the file and tells what is wrong).

    static QString Value(const QXmlStreamAttributes& attributes, const char* name)
    {
        // A missing attribute comes back as an empty string, the same as QDomElement::attribute()
        // gives, so the shared checks see equal input from both readers.
        return attributes.value(QLatin1String(name)).toString();
    }

    // Expects the reader to stand on the component's start tag and, on success, leaves it on the
    // matching end tag. StreamEntity keeps the same contract, which is what lets the loops nest.
    bool StreamComponent(QXmlStreamReader& r, ComponentDesc& c)
    {
        QString what;
        const QXmlStreamAttributes ca = r.attributes();
        if (!BeginComponent(Value(ca, "type"), Value(ca, "typeId"), Value(ca, "name"), Value(ca, "sync"),
                            Value(ca, "temporary"), c, what))
            return false;
        ComponentPtr probe = Probe(c);
        while (r.readNextStartElement())
        {
            if (r.qualifiedName() == QLatin1String("attribute"))
            {
                const QXmlStreamAttributes aa = r.attributes();
                AttributeDesc a;
                a.value = Value(aa, "value");
                a.name = Value(aa, "name");
                a.id = Value(aa, "id");
                a.typeName = Value(aa, "type");
                if (!AddAttribute(c, probe, a, aa.hasAttribute(QLatin1String("value")), what))
                    return false;
            }
            // Runs for attributes and for unknown elements alike. readNextStartElement() stops at
            // the next end tag, so without this the attribute's own end tag would end the loop and
            // the remaining attributes would be lost.
            r.skipCurrentElement();
        }
        // The loop also ends on malformed XML, so only the error state tells a finished component
        // from a broken one.
        return !r.hasError();
    }

    bool StreamEntity(QXmlStreamReader& r, EntityDesc& d)
    {
        QString what;
        const QXmlStreamAttributes ea = r.attributes();
        if (!BeginEntity(Value(ea, "id"), Value(ea, "sync"), Value(ea, "temporary"), d, what))
            return false;
        bool named = false;
        while (r.readNextStartElement())
        {
            if (r.qualifiedName() == QLatin1String("component"))
            {
                ComponentDesc c;
                if (!StreamComponent(r, c))
                    return false;
                AddComponent(d, c, named);
            }
            else if (r.qualifiedName() == QLatin1String("entity"))
            {
                EntityDesc child;
                // The nested call has already consumed the child up to its end tag. Skipping here
                // as well would swallow part of the parent, so only the last branch skips.
                if (!StreamEntity(r, child))
                    return false;
                d.children << child;
            }
            else
                r.skipCurrentElement();
        }
        return !r.hasError();
    }

    // Adds entities to "out" as it goes, so after a false return "out" may hold part of the scene
    // and must be thrown away.
    bool StreamScene(const QByteArray& data, SceneDesc& out)
    {
        QXmlStreamReader r(data);
        // Prefixed names are then taken as written, matching the false passed to setContent() in
        // ReadDocument. The two settings must stay alike.
        r.setNamespaceProcessing(false);
        if (!r.readNextStartElement() || r.qualifiedName() != QLatin1String("scene"))
            return false;
        while (r.readNextStartElement())
        {
            if (r.qualifiedName() != QLatin1String("entity"))
            {
                r.skipCurrentElement();
                continue;
            }
            EntityDesc d;
            if (!StreamEntity(r, d))
                return false;
            out.entities << d;
        }
        if (r.hasError())
            return false;
        // Nothing may follow but the end of the document.
        while (!r.atEnd())
            if (r.readNext() == QXmlStreamReader::StartElement)
                return false;
        return !r.hasError();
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
        // Each "continue" goes on with the next character of the for loop. The ampersand has to be
        // escaped too, or a value that literally contains "&lt;" would be read back as "<"; it is
        // written as "&amp;lt;".
        switch (c)
        {
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '&': out += QLatin1String("&amp;"); continue;
        case '"': out += QLatin1String("&quot;"); continue;
        }
        // A proper pair is one character beyond U+FFFF and is copied as two units. The increment
        // steps over the second half, which would otherwise be taken for an unpaired surrogate
        // below.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode()))
        {
            out += text.at(i);
            out += text.at(++i);
            continue;
        }
        // Tabs and line breaks fall under this as well: a line feed is written as "&#10;". Written
        // raw, XML attribute normalisation would turn it into a blank.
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
    // The parent's start tag is still open when its first child begins, so it is closed first. The
    // indent is taken before the tag is pushed: "scene" gets no blanks, an entity in it one, a
    // component two.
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
        // Valid only between Start and the next Start or End, while the tag still lacks its
        // closing bracket; nothing checks this.
        text_ += QLatin1Char(' ') + QLatin1String(name) + QLatin1String("=\"");
        AppendEscaped(text_, value);
        text_ += QLatin1Char('"');
    }
    // Needs a matching Start, since takeLast() must not be called on an empty list. The tag is
    // popped before indenting so that the end tag lines up with its start tag.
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
        // Also tells the parent that its start tag is finished, so its own End writes a separate
        // end tag.
        startOpen_ = false;
    }
    // The text is a complete document only after every Start has had its End. The declared
    // encoding must agree with toUtf8() here.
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
    // Keeps the pointers, not copies, so tags must outlive the writer's use of them; the callers
    // pass string literals.
    QList<const char*> open_;
    bool startOpen_ = false;
};

// Writes components first and nested entities after them, at the same level. The entity's name and
// group are not written separately: they travel in the attributes of its name component. Values
// come from the attribute lists.
void WriteEntity(Writer& w, const EntityDesc& e)
{
    w.Start("entity");
    if (!e.id.isEmpty())
        w.Attribute("id", e.id);
    w.Attribute("sync", e.local ? "0" : "1");
    // Written only when set, since BeginEntity passes false for a missing one.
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

namespace
{
/// Whether the text has no XML declaration, or one without an encoding or
/// with UTF-8.
bool DeclaresUtf8(const QByteArray& data)
{
    // No UTF-16 or UTF-32 text (with or without a byte order mark).
    if (data.size() >= 2 && (data[0] == '\0' || data[1] == '\0' || uchar(data[0]) >= 0xFE))
        return false;
    if (!data.startsWith("<?xml"))
        return true;
    const int end = data.indexOf("?>");
    if (end < 0)
        return false;
    // The search is limited to the declaration, so the word "encoding" further down in the scene
    // has no effect.
    const QByteArray decl = data.left(end);
    const int at = decl.indexOf("encoding");
    if (at < 0)
        return true;
    // Skips the eight letters of "encoding" and allows blanks around the equals sign. From
    // encoding = "UTF-8" this leaves = "UTF-8", and the value compared below is "utf-8" with its
    // quotes.
    const QByteArray rest = decl.mid(at + 8).trimmed();
    if (!rest.startsWith('='))
        return false;
    const QByteArray value = rest.mid(1).trimmed().toLower();
    return value.startsWith("\"utf-8\"") || value.startsWith("'utf-8'");
}

inline bool NameChar(ushort c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '.' || c == '-';
}

inline bool Blank(ushort c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Whether an ASCII character may stand in a tag outside quotes: in names,
/// as blank, '=' or '/'.
inline bool TagChar(ushort c)
{
    // Built on the first call and then shared. It has 0x80 entries, so the caller must make sure
    // that c is below 0x80 before asking.
    struct Table
    {
        bool ok[0x80] = {};
        Table()
        {
            for (ushort i = 0; i < 0x80; ++i)
                ok[i] = NameChar(i) || Blank(i) || i == '=' || i == '/';
        }
    };
    static const Table table;
    return table.ok[c];
}

/// See StreamReadsAsDocument; on characters (UTF-16) or UTF-8 bytes, the
/// markup being ASCII in both.
template <typename C>
bool Scan(const C* p, const C* const end)
{
    // Compares without reading past the end. The uchar cast keeps both sides unsigned, whichever
    // character type is scanned.
    auto at = [](const C* q, const C* e, const char* what) {
        for (; *what; ++what, ++q)
            if (q >= e || ushort(*q) != ushort(uchar(*what)))
                return false;
        return true;
    };
    auto find = [&](const C* q, const char* what) {
        for (; q < end; ++q)
            if (at(q, end, what))
                return q;
        return end;
    };
    // Three states: inside quotes, inside a tag, or in text when neither is set. For <a b="1"> the
    // text loop stops at "<", the tag loop runs to the first quote, the value to the second, and
    // ">" returns to text. Each pass leaves p on the last character used, and the for loop steps
    // beyond it.
    bool inTag = false;
    ushort quote = 0;
    for (; p < end; ++p)
    {
        ushort c = ushort(*p);
        if (quote)
        {
            // A quoted value up to its quote: no tab or line break (the
            // readers normalise them differently), nor a character XML
            // does not allow.
            while (c != quote)
            {
                if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
                    return false;
                // Input that ends inside a value, tag or text gives true. This function only tells
                // whether the readers agree; the stream reader then fails on the cut-off file and
                // the document reader reports it.
                if (++p == end)
                    return true;
                c = ushort(*p);
            }
            quote = 0;
            continue;
        }
        if (inTag)
        {
            // Names of ASCII letters, digits and "_:.-" only (the readers
            // differ on others); this leaves out the characters XML does
            // not allow, too.
            while (c < 0x80 && TagChar(c))
            {
                if (++p == end)
                    return true;
                c = ushort(*p);
            }
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                inTag = false;
            else
                return false;
            continue;
        }
        // Text up to the next markup, without characters XML does not
        // allow (the two readers differ on some).
        while (c != '<')
        {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
                return false;
            if (++p == end)
                return true;
            c = ushort(*p);
        }
        // The longer openings must be tested before the plain "<!" further down, which would
        // refuse comments and the DOCTYPE as well.
        if (at(p, end, "<!--"))
        {
            // The search starts behind the opening, so its two dashes cannot count as part of the
            // closing. Adding 2 afterwards puts p on the final ">".
            p = find(p + 4, "-->");
            if (p == end)
                return false;
            p += 2;
        }
        else if (at(p, end, "<?"))
        {
            p = find(p + 2, "?>");
            if (p == end)
                return false;
            p += 1;
        }
        else if (at(p, end, "<!DOCTYPE"))
        {
            // A bare "<!DOCTYPE Scene>" as saved files start; anything more
            // (an internal subset, an external id) is the document reader's.
            const C* q = p + 9;
            // Starts behind the nine characters of "<!DOCTYPE". A bracket or a quote stops the
            // loop before ">" and so leads to the refusal.
            while (q < end && ushort(*q) != '>' && (NameChar(ushort(*q)) || Blank(ushort(*q))))
                ++q;
            if (q == end || ushort(*q) != '>')
                return false;
            p = q;
        }
        else if (at(p, end, "<!"))
            return false; // CDATA
        else
            inTag = true;
    }
    return true;
}

// Declared ahead because the byte version of ReadSceneDesc falls back to it, while its body in
// turn calls the QDomDocument version.
bool ReadDocument(const QByteArray& data, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error);
}

namespace SceneXml
{
// True means that both readers would treat the bytes alike, not that they are well-formed. Empty
// input gives true.
bool StreamReadsAsDocument(const QByteArray& utf8)
{
    const uchar* p = reinterpret_cast<const uchar*>(utf8.constData());
    const uchar* const end = p + utf8.size();
    // Bytes that end inside a character: the stream reader leaves them out,
    // the document reader refuses the file.
    const uchar* lead = end;
    int following = 0;
    while (lead > p && following < 4 && (lead[-1] & 0xC0) == 0x80)
    {
        --lead;
        ++following;
    }
    if (lead > p && lead[-1] >= 0xC0)
    {
        const uchar c = lead[-1];
        // Number of bytes that must follow the lead byte. Data ending in E2 82 has one where E2
        // needs two, so it is refused; E2 82 AC is complete.
        const int needs = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        if (following < needs)
            return false;
    }
    return Scan(p, end);
}

bool StreamReadsAsDocument(const QString& text)
{
    const ushort* p = text.utf16();
    return Scan(p, p + text.size());
}

bool ReadsAsUtf8(const QByteArray& data)
{
    // Data that starts with a UTF-8 byte order mark is left to the document reader.
    return !data.startsWith("\xEF\xBB\xBF") && DeclaresUtf8(data);
}

// The caller's error string is written only by the fallback, so a stream attempt that failed
// leaves no trace in it.
bool ReadSceneDesc(const QByteArray& data, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error)
{
    // The stream reader where it reads the file as the document reader
    // would.
    if (ReadsAsUtf8(data) && StreamReadsAsDocument(data))
    {
        Reader r;
        r.source = sourceName;
        r.api = api;
        SceneDesc out;
        out.filename = sourceName;
        if (r.StreamScene(data, out))
        {
            desc = out;
            return true;
        }
    }
    return ReadDocument(data, sourceName, api, desc, error);
}
}

namespace
{
bool ReadDocument(const QByteArray& data, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error)
{
    // The false turns namespace processing off. Malformed XML is reported here with the parser's
    // own message and position; faults in the scene's content are reported by the call below.
    QDomDocument doc("Scene");
    QString msg;
    int line = 0, column = 0;
    if (!doc.setContent(data, false, &msg, &line, &column))
    {
        error = QString("Scene file %1: %2 at line %3 column %4").arg(sourceName, msg).arg(line).arg(column);
        return false;
    }
    return SceneXml::ReadSceneDesc(doc, sourceName, api, desc, error);
}
}

namespace SceneXml
{
bool ReadSceneDesc(const QDomDocument& doc, const QString& sourceName, SceneAPI* api, SceneDesc& desc, QString& error)
{
    Reader r;
    r.source = sourceName;
    r.api = api;
    QDomElement root = doc.documentElement();
    // A document without a root element has no node to take a position from, so that message is
    // made by hand; otherwise Fail supplies the root's position.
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
        // The first fault ends the reading. Entities read before it are dropped with "out", and
        // the caller's description keeps its old content.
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

// Tries the type id first and the name only when the id is unknown or yields nothing. The
// component is made without a scene, and the result is null when neither is known.
ComponentPtr ProbeComponent(SceneAPI* api, const ComponentDesc& c)
{
    if (!api)
        return ComponentPtr();
    ComponentPtr p;
    if (c.typeId != 0xFFFFFFFFu)
        p = api->CreateComponentById(nullptr, c.typeId);
    if (!p && !c.typeName.isEmpty())
        p = api->CreateComponentByName(nullptr, c.typeName);
    return p;
}

// Writes the entities only; the description's filename and assets do not go into the XML. A
// description without entities gives a single empty scene element.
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
