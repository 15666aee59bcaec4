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
#include <QVarLengthArray>
#include <QXmlStreamReader>

#include "IAttribute.h"
#include "IComponent.h"
#include "IComponentFactory.h"
#include "SceneAPI.h"
#include "SceneXml.h"

#include <cstring>
#include <memory>
#include <vector>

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
}

OrvaniteLayerProcessor::~OrvaniteLayerProcessor()
{
}

Scene* OrvaniteLayerProcessor::ActiveScene() const
{
    return OrvaniteHost::LayerScene(framework);
}

// Reading a layer ----------------------------------------------------------------

/// Builds a layer's scene content as its file is read, from either reader:
/// entities and their components in file order, each component made once
/// and each value read once into it.
class OrvaniteLayerProcessor::LayerReader
{
public:
    LayerReader(const OrvaniteLayerProcessor* processor_, Scene* scene_, const QString* base_) :
        processor(processor_),
        scene(scene_),
        api(processor_->framework ? processor_->framework->Scene() : nullptr)
    {
        if (base_)
        {
            rebase = true;
            ctx.base = *base_;
        }
    }

    /// An <entity> child of <scene>; false when it is left out (no id).
    bool BeginEntity(const QString& fileId)
    {
        if (fileId.isEmpty())
            return false;
        entity = EntityDesc();
        entity.id = fileId;
        entity.local = false;
        entity.temporary = true;
        // Room for the few components most entities have.
        entity.components.reserve(4);
        return true;
    }

    /// A <component> of the entity; false when its type is unknown (it is
    /// left out, its siblings remain).
    bool BeginComponent(const QStringRef& type, const QStringRef& typeIdText, const QStringRef& name,
                        const QStringRef& syncText)
    {
        const TypeEntry& t = Type(type, typeIdText);
        component = ComponentDesc();
        component.typeName = t.typeName;
        component.typeId = t.typeId;
        component.name = name.toString();
        // "1" and "0" as saved files write them, without the general reading.
        component.sync = syncText == QLatin1String("1")   ? true
                         : syncText == QLatin1String("0") ? false
                                                          : ParseBool(syncText.toString(), false);
        made.reset();
        if (!t.factory)
            return false;
        made = t.factory->Create(scene, component.name);
        if (!made)
            return false;
        readName = entity.name.isEmpty() && t.isName;
        placeable = t.isPlaceable;
        dynamic = made->SupportsDynamicAttributes();
        rebasedType = t.rebased;
        fileAttributes.clear();
        fromFile.assign(made->Attributes().size(), false);
        return true;
    }

    /// An <attribute> of the component.
    void Attribute(const QStringRef& id, const QStringRef& name, const QStringRef& type, const QStringRef& value)
    {
        if (dynamic)
        {
            AttributeDesc d;
            d.id = id.toString();
            d.name = name.toString();
            d.typeName = type.toString();
            d.value = value.toString();
            fileAttributes << d;
            return;
        }
        // Attributes a file names that the component does not have are ignored.
        IAttribute* a = made->AttributeNamedInFile(id, name);
        if (!a)
            return;
        if (size_t(a->Index()) < fromFile.size())
            fromFile[size_t(a->Index())] = true;
        const int mode = rebasedType ? processor->RebaseMode(component, a->TypeId(), a->Name()) : 0;
        if (mode == 0)
        {
            const QString text = value.toString();
            if (!a->FromString(text, AttributeChange::Disconnected))
                Unread(a, text);
            return;
        }
        // A layer names the same assets many times: the value a text gives
        // (read, rebased, read again) is kept per attribute and text.
        Cached& cache = rebasedValues[qMakePair(made->TypeId(), a->Index())];
        const QString text = value.toString();
        auto it = cache.constFind(text);
        if (it != cache.constEnd() && a->CopyValue(it->value.get(), AttributeChange::Disconnected))
        {
            ctx.count += it->count;
            return;
        }
        const int before = ctx.count;
        if (!a->FromString(text, AttributeChange::Disconnected))
        {
            // What is kept depends on the attribute's value before: not cached.
            Unread(a, text);
            Rebase(a, mode);
            return;
        }
        Rebase(a, mode);
        CachedValue v;
        v.value.reset(a->Clone(nullptr));
        v.count = ctx.count - before;
        cache.insert(text, v);
    }

    void EndComponent()
    {
        if (dynamic)
            made->DeserializeFromAttributes(fileAttributes, AttributeChange::Disconnected);
        // The references not rebased as they were read are rebased now: those
        // the file does not give (usually blank) and a dynamic component's.
        if (rebasedType)
            for (IAttribute* a : made->Attributes())
                if (a && !(size_t(a->Index()) < fromFile.size() && fromFile[size_t(a->Index())]))
                    if (const int mode = processor->RebaseMode(component, a->TypeId(), a->Name()))
                        Rebase(a, mode);
        if (readName)
        {
            static const QString nameId("name"), groupId("group");
            if (IAttribute* a = made->AttributeById(nameId))
                entity.name = a->ToString();
            if (IAttribute* a = made->AttributeById(groupId))
                entity.group = a->ToString();
        }
        // The scene signals every attribute of a component it creates.
        for (IAttribute* a : made->Attributes())
            if (a)
                a->SetValueChanged(true);
        // Parent references that may name an entity of the file.
        if (placeable)
            for (IAttribute* a : made->Attributes())
                if (a && a->Name() == QLatin1String("Parent entity ref") && !a->ToString().trimmed().isEmpty())
                    parentRefs << qMakePair(entities.size(), a);
        // The Qt properties are written now, while the component is at hand.
        made->SyncProperties();
        component.component = made;
        entity.components << component;
        made.reset();
    }

    void EndEntity()
    {
        // Whether the scene has the environment entity already is asked
        // once, when the file names one (the scene does not change while
        // the file is read).
        if (entity.name == TravikEnvironmentEntityName && hasEnvironment < 0)
            hasEnvironment = OrvaniteHost::HasEntityNamed(scene, TravikEnvironmentEntityName) ? 1 : 0;
        if (hasEnvironment > 0 && entity.name == TravikEnvironmentEntityName)
        {
            // Its components go with it.
            while (!parentRefs.isEmpty() && parentRefs.last().first == entities.size())
                parentRefs.removeLast();
            return;
        }
        fileIds << entity.id;
        entities << entity;
    }

    /// Fresh ids from the scene, parents following them, and the warnings
    /// about values that did not read.
    void Finish(SceneDesc& desc)
    {
        // The map from the file's ids is needed only for parent references.
        QHash<QString, QString> idMap;
        if (!parentRefs.isEmpty())
            idMap.reserve(entities.size());
        for (int i = 0; i < entities.size(); ++i)
        {
            const QString newId = QString::number(OrvaniteHost::NextFreeId(scene));
            if (!parentRefs.isEmpty())
                idMap[fileIds[i]] = newId;
            entities[i].id = newId;
        }
        for (const auto& ref : parentRefs)
        {
            IAttribute* a = ref.second;
            const QString v = a->ToString().trimmed();
            bool ok = false;
            const uint parentId = v.toUInt(&ok, 10);
            if (!v.isEmpty() && ok && parentId != 0 && idMap.contains(v))
                a->FromString(idMap.value(v), AttributeChange::Disconnected);
        }
        for (const QString& w : warnings)
            LogWarning(w);
        desc.entities = entities;
    }

    int Rebased() const { return ctx.count; }

private:
    struct CachedValue
    {
        std::shared_ptr<IAttribute> value;
        int count = 0;
    };
    typedef QHash<QString, CachedValue> Cached;

    /// What a component's type (as the file writes it) stands for: its
    /// factory, as the scene service would pick it, and what reading it
    /// needs. A file names few types: they are kept, and found again by
    /// their text.
    struct TypeEntry
    {
        QString typeText;
        QString typeIdText;
        QString typeName;
        u32 typeId = cNoTypeId;
        ComponentFactoryPtr factory;
        bool rebased = false;
        bool isName = false;
        bool isPlaceable = false;
    };

    const TypeEntry& Type(const QStringRef& type, const QStringRef& typeIdText)
    {
        for (const TypeEntry& t : types)
            if (t.typeText == type && t.typeIdText == typeIdText)
                return t;
        // Any number of different texts may come: only the first ones are kept.
        if (types.size() >= 32)
            types.pop_back();
        types.emplace_back();
        TypeEntry& t = types.back();
        t.typeText = type.toString();
        t.typeIdText = typeIdText.toString();
        t.typeName = t.typeText;
        bool ok = false;
        const uint typeId = typeIdText.toUInt(&ok, 10);
        t.typeId = ok ? u32(typeId) : cNoTypeId;
        if (api)
            t.factory = t.typeId != cNoTypeId ? api->GetFactory(t.typeId) : api->GetFactory(t.typeName);
        t.isName = t.typeName == QLatin1String("EC_Name");
        t.isPlaceable = t.typeName == QLatin1String("EC_Placeable");
        ComponentDesc c;
        c.typeName = t.typeName;
        c.typeId = t.typeId;
        t.rebased = rebase && processor->IsRebasedComponent(c);
        return t;
    }

    void Unread(IAttribute* a, const QString& text)
    {
        warnings << IComponent::UnreadValueText(a, text);
    }

    /// The attribute's value in its text form, rebased, read back.
    void Rebase(IAttribute* a, int mode)
    {
        const QString text = a->ToString();
        const QString rebased = processor->ApplyRebase(mode, text, ctx);
        if (rebased != text)
            a->FromString(rebased, AttributeChange::Disconnected);
    }

    const OrvaniteLayerProcessor* processor;
    Scene* scene;
    SceneAPI* api;
    /// -1 while not asked.
    int hasEnvironment = -1;
    bool rebase = false;
    RebaseContext ctx;
    /// Nobody sees the components before the scene takes them: their Qt
    /// properties are written once, when each is full.
    DeferredComponentProperties deferred;

    EntityDesc entity;
    ComponentDesc component;
    ComponentPtr made;
    bool readName = false;
    bool placeable = false;
    bool dynamic = false;
    bool rebasedType = false;
    std::vector<bool> fromFile;
    QList<AttributeDesc> fileAttributes;

    QList<EntityDesc> entities;
    QStringList fileIds;
    /// (index of the entity, attribute).
    QList<QPair<int, IAttribute*>> parentRefs;
    QStringList warnings;
    QHash<QPair<u32, int>, Cached> rebasedValues;
    std::vector<TypeEntry> types;
};

namespace
{
    /// Skips the rest of the element the reader stands on (its start tag
    /// read); false on a read error.
    bool SkipElement(QXmlStreamReader& r)
    {
        r.skipCurrentElement();
        return !r.hasError();
    }

    /// Whether a name read is the given ASCII name.
    inline bool Is(const QStringRef& name, QLatin1String ascii)
    {
        const int n = name.size();
        if (n != ascii.size())
            return false;
        const QChar* a = name.unicode();
        const char* b = ascii.data();
        for (int i = 0; i < n; ++i)
            if (a[i].unicode() != ushort(uchar(b[i])))
                return false;
        return true;
    }

    /// The values of the given attributes of an element, in one walk over
    /// them; the first of a name counts (as QXmlStreamAttributes::value).
    template <int N>
    void ValuesOf(const QXmlStreamAttributes& attributes, const QLatin1String (&names)[N], QStringRef (&values)[N])
    {
        bool found[N] = {};
        for (const QXmlStreamAttribute& a : attributes)
        {
            const QStringRef name = a.qualifiedName();
            for (int i = 0; i < N; ++i)
                if (!found[i] && Is(name, names[i]))
                {
                    found[i] = true;
                    values[i] = a.value();
                    break;
                }
        }
    }


    /// A reader of scene files as saved files write them, over their UTF-8
    /// bytes: elements with attributes in quotes, the five named entities in
    /// values, text between elements; at the start an XML declaration of
    /// version 1.0 and a bare document type. It reads what it reads as the
    /// stream reader does, and gives up on everything else (comments,
    /// processing instructions, character references, names with ':' or
    /// beginning with "xml", characters beyond plain ones of the first
    /// plane, bytes that are not UTF-8, a fault of form): the stream reader
    /// then reads the file.
    class PlainXmlReader
    {
    public:
        enum Token
        {
            StartElement,
            EndElement,
            EndDocument,
            GiveUp
        };
        /// A name: ASCII bytes of the file.
        struct Name
        {
            const uchar* at = nullptr;
            int size = 0;
            bool operator==(const Name& o) const { return size == o.size && std::memcmp(at, o.at, size_t(size)) == 0; }
            bool operator!=(const Name& o) const { return !(*this == o); }
            bool Is(QLatin1String ascii) const
            {
                return size == ascii.size() && std::memcmp(at, ascii.data(), size_t(size)) == 0;
            }
        };

        explicit PlainXmlReader(const QByteArray& data) :
            tables(Table()), begin(reinterpret_cast<const uchar*>(data.constData())), p(begin), end(begin + data.size())
        {
        }

        /// The next element's start or end; an empty element gives both.
        Token Next()
        {
            if (pendingEnd)
            {
                pendingEnd = false;
                return End();
            }
            if (!started)
            {
                started = true;
                if (!Prolog())
                    return GiveUp;
            }
            // Text up to the next tag: outside the root element only blanks.
            const uchar* t = p;
            while (p < end && *p != '<')
            {
                const uchar c = *p;
                if (Blank(c))
                {
                    ++p;
                    continue;
                }
                if (open.empty() || c == '&')
                    return GiveUp;
                // "]]>" may not stand in text.
                if (c == '>' && p - t >= 2 && p[-1] == ']' && p[-2] == ']')
                    return GiveUp;
                if (!SkipChar())
                    return GiveUp;
            }
            if (p == end)
                return open.empty() && rootDone ? EndDocument : GiveUp;
            ++p;
            if (p < end && *p == '/')
            {
                ++p;
                Name n;
                if (open.empty() || !ReadName(n) || n != open.back())
                    return GiveUp;
                SkipBlanks();
                if (p == end || *p != '>')
                    return GiveUp;
                ++p;
                return End();
            }
            if (rootDone)
                return GiveUp; // A second root, or markup after it.
            return Start();
        }

        /// The element started last: its name and attributes.
        Name name;

        bool Is(QLatin1String ascii) const { return name.Is(ascii); }

        /// The value of an attribute of the element started last (valid
        /// until the next element).
        QStringRef Value(QLatin1String attributeName) const
        {
            for (int i = 0; i < count; ++i)
                if (names[i].Is(attributeName))
                    return QStringRef(&values[i]);
            return QStringRef();
        }
        /// The values of the given attributes, in one walk over them (an
        /// element has no name twice).
        template <int N> void Values(const QLatin1String (&attributeNames)[N], QStringRef (&out)[N]) const
        {
            for (int i = 0; i < count; ++i)
                for (int k = 0; k < N; ++k)
                    if (names[i].Is(attributeNames[k]))
                    {
                        out[k] = QStringRef(&values[i]);
                        break;
                    }
        }

        /// Skips the rest of the element just started; false on giving up.
        bool SkipElement()
        {
            for (int depth = 1; depth > 0;)
            {
                const Token t = Next();
                if (t == StartElement)
                    ++depth;
                else if (t == EndElement)
                    --depth;
                else
                    return false;
            }
            return true;
        }

    private:
        /// What a byte is to the reader.
        enum Kind : uchar
        {
            Plain,     ///< ASCII that stands for itself in a value
            Ampersand, ///< a named entity follows
            Stop,      ///< not in a value: '<', controls, DEL
            Wide       ///< a byte of a character beyond ASCII
        };
        struct Tables
        {
            Kind kind[256];
            bool nameStart[256] = {};
            bool nameChar[256] = {};
            Tables()
            {
                for (int c = 0; c < 256; ++c)
                {
                    kind[c] = c >= 0x80 ? Wide : c < 0x20 || c == 0x7F || c == '<' ? Stop : c == '&' ? Ampersand : Plain;
                    nameStart[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
                    nameChar[c] = nameStart[c] || (c >= '0' && c <= '9') || c == '.' || c == '-';
                }
            }
        };
        static const Tables& Table()
        {
            static const Tables tables;
            return tables;
        }

        static bool Blank(uchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
        bool NameStart(uchar c) const { return tables.nameStart[c]; }
        bool NameChar(uchar c) const { return tables.nameChar[c]; }

        /// Steps over one character that is not a blank: a plain one (no
        /// control, no surrogate, below U+FFFD) in well-formed UTF-8; false
        /// on anything else.
        bool SkipChar()
        {
            const uchar c = *p;
            if (c < 0x80)
            {
                if (c < 0x20 || c == 0x7F)
                    return false;
                ++p;
                return true;
            }
            auto follows = [this](int i, uchar low, uchar high) {
                return p + i < end && p[i] >= low && p[i] <= high;
            };
            if (c >= 0xC2 && c <= 0xDF)
            {
                // U+0080 to U+009F are controls.
                if (!follows(1, c == 0xC2 ? 0xA0 : 0x80, 0xBF))
                    return false;
                p += 2;
                return true;
            }
            if (c >= 0xE0 && c <= 0xEF)
            {
                const uchar low = c == 0xE0 ? 0xA0 : 0x80;
                const uchar high = c == 0xED ? 0x9F : 0xBF; // no surrogates
                if (!follows(1, low, high) || !follows(2, 0x80, 0xBF))
                    return false;
                // U+FFFD to U+FFFF.
                if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBD)
                    return false;
                p += 3;
                return true;
            }
            return false;
        }

        void SkipBlanks()
        {
            while (p < end && Blank(*p))
                ++p;
        }

        bool ReadName(Name& out)
        {
            const uchar* s = p;
            if (p == end || !NameStart(*p))
                return false;
            while (p < end && NameChar(*p))
                ++p;
            if (p < end && *p == ':')
                return false;
            out.at = s;
            out.size = int(p - s);
            // Names beginning with "xml" are the standard's own.
            return !(out.size >= 3 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'm' && (s[2] | 0x20) == 'l');
        }

        bool At(const char* what) const
        {
            const uchar* q = p;
            for (; *what; ++what, ++q)
                if (q >= end || *q != uchar(*what))
                    return false;
            return true;
        }

        /// The declaration and the document type before the root element.
        bool Prolog()
        {
            static const char* const declarations[] = {
                "<?xml version=\"1.0\"?>",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
                "<?xml version='1.0'?>",
                "<?xml version='1.0' encoding='UTF-8'?>",
                "<?xml version='1.0' encoding='utf-8'?>",
            };
            for (const char* d : declarations)
                if (At(d))
                {
                    p += std::strlen(d);
                    break;
                }
            SkipBlanks();
            if (At("<!DOCTYPE"))
            {
                p += 9;
                if (p == end || !Blank(*p))
                    return false;
                SkipBlanks();
                Name n;
                if (!ReadName(n))
                    return false;
                SkipBlanks();
                if (p == end || *p != '>')
                    return false;
                ++p;
            }
            // Anything else of markup but elements is the stream reader's.
            for (const uchar* q = p; q < end && *q != '<'; ++q)
                if (!Blank(*q))
                    return false;
            return true;
        }

        Token Start()
        {
            count = 0;
            if (!ReadName(name))
                return GiveUp;
            for (;;)
            {
                const uchar* before = p;
                SkipBlanks();
                if (p == end)
                    return GiveUp;
                const uchar c = *p;
                if (c == '>' || c == '/')
                {
                    if (c == '/')
                    {
                        ++p;
                        if (p == end || *p != '>')
                            return GiveUp;
                        pendingEnd = true;
                    }
                    ++p;
                    open.push_back(name);
                    return StartElement;
                }
                // Attributes stand apart; a few of them.
                if (p == before || count == cMaxAttributes)
                    return GiveUp;
                Name n;
                if (!ReadName(n))
                    return GiveUp;
                for (int i = 0; i < count; ++i)
                    if (names[i] == n)
                        return GiveUp;
                SkipBlanks();
                if (p == end || *p != '=')
                    return GiveUp;
                ++p;
                SkipBlanks();
                if (p == end || (*p != '"' && *p != '\''))
                    return GiveUp;
                if (!ReadValue(values[count]))
                    return GiveUp;
                names[count++] = n;
            }
        }

        /// A quoted value into out; the named entities replaced.
        bool ReadValue(QString& out)
        {
            const uchar quote = *p;
            ++p;
            const uchar* s = p;
            bool ascii = true, entities = false;
            while (p < end && *p != quote)
            {
                switch (tables.kind[*p])
                {
                case Plain:
                    ++p;
                    break;
                case Ampersand:
                    entities = true;
                    ++p;
                    break;
                case Stop:
                    return false;
                case Wide:
                    ascii = false;
                    if (!SkipChar())
                        return false;
                    break;
                }
            }
            if (p == end)
                return false;
            const uchar* e = p;
            ++p;
            const int n = int(e - s);
            // The text in place of the last one (its room kept where nobody
            // holds it).
            if (ascii && out.isDetached())
            {
                out.resize(n);
                ushort* d = reinterpret_cast<ushort*>(out.data());
                for (int i = 0; i < n; ++i)
                    d[i] = s[i];
            }
            else if (ascii)
                out = QString::fromLatin1(reinterpret_cast<const char*>(s), n);
            else
                out = QString::fromUtf8(reinterpret_cast<const char*>(s), n);
            return !entities || ReplaceEntities(out);
        }

        static bool ReplaceEntities(QString& v)
        {
            static const struct
            {
                QLatin1String name;
                QChar c;
            } named[] = {{QLatin1String("&amp;"), QLatin1Char('&')},
                         {QLatin1String("&lt;"), QLatin1Char('<')},
                         {QLatin1String("&gt;"), QLatin1Char('>')},
                         {QLatin1String("&quot;"), QLatin1Char('"')},
                         {QLatin1String("&apos;"), QLatin1Char('\'')}};
            QString out;
            out.reserve(v.size());
            const QChar* q = v.constData();
            const QChar* const e = q + v.size();
            while (q < e)
            {
                if (q->unicode() != '&')
                {
                    out += *q++;
                    continue;
                }
                bool found = false;
                for (const auto& n : named)
                    if (e - q >= n.name.size() && QStringView(q, n.name.size()) == n.name)
                    {
                        out += n.c;
                        q += n.name.size();
                        found = true;
                        break;
                    }
                if (!found)
                    return false;
            }
            v = out;
            return true;
        }

        Token End()
        {
            open.pop_back();
            if (open.empty())
                rootDone = true;
            return EndElement;
        }

        static const int cMaxAttributes = 16;

        const Tables& tables;
        const uchar* const begin;
        const uchar* p;
        const uchar* const end;
        std::vector<Name> open;
        bool started = false;
        bool pendingEnd = false;
        bool rootDone = false;
        Name names[cMaxAttributes];
        QString values[cMaxAttributes];
        int count = 0;
    };

    const QLatin1String cComponentAttributes[] = {QLatin1String("type"), QLatin1String("typeId"),
                                                  QLatin1String("name"), QLatin1String("sync")};
    const QLatin1String cAttributeAttributes[] = {QLatin1String("id"), QLatin1String("name"), QLatin1String("type"),
                                                  QLatin1String("value")};

    /// The start of the next child of the element being read; false at the
    /// element's end, or with ok false on giving up.
    bool NextChild(PlainXmlReader& r, bool& ok)
    {
        const PlainXmlReader::Token t = r.Next();
        ok = t == PlainXmlReader::StartElement || t == PlainXmlReader::EndElement;
        return t == PlainXmlReader::StartElement;
    }

    /// What the stream reader below reads, read by the plain reader; false
    /// when it gives up.
    template <typename Reader> bool ReadPlainLayer(PlainXmlReader& r, Reader& reader)
    {
        if (r.Next() != PlainXmlReader::StartElement || !r.Is(QLatin1String("scene")))
            return false;
        bool ok = true;
        while (NextChild(r, ok))
        {
            if (!r.Is(QLatin1String("entity")) || !reader.BeginEntity(r.Value(QLatin1String("id")).toString()))
            {
                if (!r.SkipElement())
                    return false;
                continue;
            }
            while (NextChild(r, ok))
            {
                QStringRef cv[4];
                if (r.Is(QLatin1String("component")))
                    r.Values(cComponentAttributes, cv);
                if (!r.Is(QLatin1String("component")) || !reader.BeginComponent(cv[0], cv[1], cv[2], cv[3]))
                {
                    if (!r.SkipElement())
                        return false;
                    continue;
                }
                while (NextChild(r, ok))
                {
                    if (r.Is(QLatin1String("attribute")))
                    {
                        QStringRef av[4];
                        r.Values(cAttributeAttributes, av);
                        reader.Attribute(av[0], av[1], av[2], av[3]);
                    }
                    if (!r.SkipElement())
                        return false;
                }
                if (!ok)
                    return false;
                reader.EndComponent();
            }
            if (!ok)
                return false;
            reader.EndEntity();
        }
        return ok && r.Next() == PlainXmlReader::EndDocument;
    }

}

bool OrvaniteLayerProcessor::ReadLayer(const QByteArray& data, Scene* scene, const QString* base, SceneDesc& desc,
                                       int& rebased, bool streamReader) const
{
    desc = SceneDesc();
    desc.filename = "";
    rebased = 0;
    // The stream reader first; the document reader decides whatever the
    // stream reader does not read as it would. UTF-8 bytes (as the
    // document reader sees them too) go to the stream reader as they are.
    const bool utf8 = SceneXml::ReadsAsUtf8(data);
    const QString text = utf8 ? QString() : DecodeText(data);
    // Files as saved files are written need no general reader. What the
    // plain reader reads, the check below passes too (it is stricter on
    // every point), so it comes first.
    if (streamReader && utf8)
    {
        PlainXmlReader plain(data);
        LayerReader reader(this, scene, base);
        if (ReadPlainLayer(plain, reader))
        {
            reader.Finish(desc);
            rebased = reader.Rebased();
            return true;
        }
    }
    if (streamReader && (utf8 ? SceneXml::StreamReadsAsDocument(data) : SceneXml::StreamReadsAsDocument(text)))
    {
        LayerReader reader(this, scene, base);
        // Handed the whole text at construction: its end is the document's.
        const std::unique_ptr<QXmlStreamReader> stream(utf8 ? new QXmlStreamReader(data) : new QXmlStreamReader(text));
        QXmlStreamReader& r = *stream;
        r.setNamespaceProcessing(false);
        bool ok = false;
        while (r.readNextStartElement())
        {
            if (!Is(r.qualifiedName(), QLatin1String("scene")))
                break;
            ok = true;
            while (ok && r.readNextStartElement())
            {
                if (!Is(r.qualifiedName(), QLatin1String("entity")))
                {
                    ok = SkipElement(r);
                    continue;
                }
                if (!reader.BeginEntity(r.attributes().value(QLatin1String("id")).toString()))
                {
                    ok = SkipElement(r);
                    continue;
                }
                while (ok && r.readNextStartElement())
                {
                    if (!Is(r.qualifiedName(), QLatin1String("component")))
                    {
                        ok = SkipElement(r);
                        continue;
                    }
                    const QXmlStreamAttributes ca = r.attributes();
                    QStringRef cv[4];
                    ValuesOf(ca, cComponentAttributes, cv);
                    if (!reader.BeginComponent(cv[0], cv[1], cv[2], cv[3]))
                    {
                        ok = SkipElement(r);
                        continue;
                    }
                    while (ok && r.readNextStartElement())
                    {
                        if (Is(r.qualifiedName(), QLatin1String("attribute")))
                        {
                            const QXmlStreamAttributes aa = r.attributes();
                            QStringRef av[4];
                            ValuesOf(aa, cAttributeAttributes, av);
                            reader.Attribute(av[0], av[1], av[2], av[3]);
                        }
                        ok = SkipElement(r);
                    }
                    ok = ok && !r.hasError();
                    reader.EndComponent();
                }
                ok = ok && !r.hasError();
                reader.EndEntity();
            }
            ok = ok && !r.hasError();
            // Nothing may follow but the end of the document.
            while (ok && !r.atEnd())
                if (r.readNext() == QXmlStreamReader::StartElement)
                    ok = false;
            ok = ok && !r.hasError();
            break;
        }
        if (ok)
        {
            reader.Finish(desc);
            rebased = reader.Rebased();
            return true;
        }
    }

    QDomDocument doc("Scene");
    QString errorMsg;
    int errorLine = 0, errorColumn = 0;
    if (!doc.setContent(utf8 ? DecodeText(data) : text, false, &errorMsg, &errorLine, &errorColumn))
    {
        LogError(LC + QString("Parsing scene XML from %1 failed when loading Scene XML: %2 at line %3 column %4.")
                          .arg("data", errorMsg).arg(errorLine).arg(errorColumn));
        return false;
    }

    QDomElement sceneElem = doc.firstChildElement("scene");
    if (sceneElem.isNull())
    {
        LogError(LC + "Could not find 'scene' element from XML.");
        return false;
    }

    LayerReader reader(this, scene, base);
    for (QDomElement entityElem = sceneElem.firstChildElement("entity"); !entityElem.isNull();
         entityElem = entityElem.nextSiblingElement("entity"))
    {
        if (!reader.BeginEntity(entityElem.attribute("id")))
            continue;
        for (QDomElement compElem = entityElem.firstChildElement("component"); !compElem.isNull();
             compElem = compElem.nextSiblingElement("component"))
        {
            const QString type = compElem.attribute("type"), typeId = compElem.attribute("typeId"),
                          name = compElem.attribute("name"), sync = compElem.attribute("sync");
            if (!reader.BeginComponent(QStringRef(&type), QStringRef(&typeId), QStringRef(&name), QStringRef(&sync)))
                continue;
            for (const AttributeDesc& a : IComponent::AttributesOfElement(compElem))
                reader.Attribute(QStringRef(&a.id), QStringRef(&a.name), QStringRef(&a.typeName), QStringRef(&a.value));
            reader.EndComponent();
        }
        reader.EndEntity();
    }
    reader.Finish(desc);
    rebased = reader.Rebased();
    return true;
}

SceneDesc OrvaniteLayerProcessor::CreateLayerDescription(const QByteArray& data) const
{
    return LayerDescription(data, true);
}

SceneDesc OrvaniteLayerProcessor::CreateLayerDescriptionWithDocumentReader(const QByteArray& data) const
{
    return LayerDescription(data, false);
}

SceneDesc OrvaniteLayerProcessor::LayerDescription(const QByteArray& data, bool streamReader) const
{
    SceneDesc desc;
    desc.filename = "";
    Scene* scene = ActiveScene();
    if (!scene)
    {
        LogError(LC + "No active scene, aborting.");
        return desc;
    }
    int rebased = 0;
    if (!ReadLayer(data, scene, nullptr, desc, rebased, streamReader))
        return desc;
    // The components as text: every attribute, in the component's order.
    for (EntityDesc& entity : desc.entities)
        for (ComponentDesc& comp : entity.components)
        {
            for (IAttribute* attr : comp.component->Attributes())
            {
                if (!attr)
                    continue;
                AttributeDesc a;
                a.typeName = attr->TypeName();
                a.name = attr->Name();
                a.value = attr->ToString();
                a.id = attr->Id();
                comp.attributes << a;
            }
            comp.component.reset();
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

    // Read, rebased and with fresh ids in one pass.
    const double tA = OrvaniteHost::NowMsecs();
    SceneDesc desc;
    int rebased = 0;
    ReadLayer(layer.sceneData, scene, &base, desc, rebased);
    const double tB = OrvaniteHost::NowMsecs();
    if (desc.entities.isEmpty())
    {
        LogInfo(LC + "  * No Entities in scene data");
        return false;
    }

    const QList<EntityPtr> created = OrvaniteHost::CreateContent(scene, desc);
    const bool applyOffset = !layer.position.IsZero(1e-6f);
    const QString groupText = "Orvanite Layer: " + layer.name;

    layer.entities.clear();
    layer.entities.reserve(created.size());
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

int OrvaniteLayerProcessor::RebaseMode(const ComponentDesc& comp, u32 typeId, const QString& attrName) const
{
    switch (typeId)
    {
    case 1:
        return comp.typeName == QLatin1String("EC_Material") && attrName == QLatin1String("Input Material") ? 1 : 0;
    case 11:
        return 1;
    case 12:
        return 2;
    case 15:
        if (comp.typeName == QLatin1String("EC_Material") && attrName == QLatin1String("Parameters"))
            return 3;
        return comp.typeName == QLatin1String("EC_SlideShow") ? 2 : 0;
    default:
        return 0;
    }
}

QString OrvaniteLayerProcessor::ApplyRebase(int mode, const QString& value, RebaseContext& ctx) const
{
    switch (mode)
    {
    case 1:
        return RebaseReference(value, ctx);
    case 2:
        return RebaseReferenceList(value, ctx);
    case 3:
        return RebaseMaterialParameters(value, ctx);
    default:
        return value;
    }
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
                if (const int mode = RebaseMode(comp, typeId, attr.name))
                    attr.value = ApplyRebase(mode, attr.value, ctx);
            }
        }
    return ctx.count;
}
