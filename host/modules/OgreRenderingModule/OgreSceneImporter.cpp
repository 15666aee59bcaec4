/*
 * Turns dotscene XML into a flat list of entity descriptions by walking the node tree and folding
 * the parent's position, rotation and scale into its children, so that the result needs no
 * hierarchy. CreateSceneDescFromScene opens the file and supplies a callback that reads material
 * files from the scene's folder; ReadDotScene parses the text, drives the walk and then cuts the
 * listed material scripts into one in-memory asset per block. A scene that is too large or
 * malformed fails as a whole, while nodes beyond the limits and unreadable material files only add
 * warnings. Mesh entities and material assets meet by name: both get theirs from MaterialFileName.
 */
#include "OgreSceneImporter.h"

#include "MathTypes.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

namespace
{
// A missing, unparsable or non-finite attribute gives the fallback. A null element has no
// attributes, so a node without a position element takes the same path and ends up at 0, 0, 0.
float Num(const QDomElement& e, const char* name, float fallback)
{
    bool ok = false;
    const float v = e.attribute(name).toFloat(&ok);
    return ok && IsFiniteNumber(v) ? v : fallback;
}

// Nine significant digits bring a float back unchanged from its text; with six, 0.1234567 would
// return as 0.123457.
QString Text(float v) { return QString::number(double(v), 'g', 9); }

AttributeDesc Attr(const QString& typeName, const QString& id, const QString& value)
{
    AttributeDesc a;
    a.typeName = typeName;
    a.id = id;
    a.value = value;
    return a;
}

ComponentDesc Component(const QString& typeName, const QList<AttributeDesc>& attributes)
{
    ComponentDesc c;
    c.typeName = typeName;
    c.attributes = attributes;
    return c;
}

/// A material name as the reference of the file it is written to; list
/// separators cannot stand in a reference list entry.
QString MaterialFileName(QString name)
{
    // The entity's material list is joined with ';', so a name "a;b" becomes "a_b.material" and
    // stays one entry instead of shifting the slots after it.
    name.replace(';', '_');
    return name + ".material";
}

// State of one walk. ReadDotScene uses a single Reader for the whole file, so the node count runs
// across all top-level nodes.
struct Reader
{
    SceneDesc& desc;
    QStringList* warnings;
    int nodes = 0;
    int entities = 0;

    // Keeps at most 100 warnings, so a file full of bad references cannot grow the list without
    // bound. A null list drops them.
    void Warn(const QString& text)
    {
        if (warnings && warnings->size() < 100)
            *warnings << text;
    }

    // Reads one node from the world placement of its parent: first its own mesh entities, then its
    // child nodes, so a parent's entities come before those of its children in the description.
    void ReadNode(const QDomElement& node, const float3& parentPos, const Quat& parentRot, const float3& parentScale,
                  int depth)
    {
        // Tested before the node is counted. Top-level nodes have depth 0, so with a limit of 64 a
        // node at depth 65 is dropped together with everything below it.
        if (depth > OgreSceneImporter::MaxNodeDepth)
        {
            Warn("nodes deeper than " + QString::number(OgreSceneImporter::MaxNodeDepth) + " levels left out");
            return;
        }
        // The count goes on rising past the limit, so the warning is given once, at exactly
        // MaxNodes + 1, and later nodes return silently.
        if (++nodes > OgreSceneImporter::MaxNodes)
        {
            if (nodes == OgreSceneImporter::MaxNodes + 1)
                Warn("nodes beyond " + QString::number(OgreSceneImporter::MaxNodes) + " left out");
            return;
        }
        const QDomElement p = node.firstChildElement("position");
        const QDomElement r = node.firstChildElement("rotation");
        const QDomElement s = node.firstChildElement("scale");
        const float3 localPos(Num(p, "x", 0), Num(p, "y", 0), Num(p, "z", 0));
        Quat localRot(Num(r, "qx", 0), Num(r, "qy", 0), Num(r, "qz", 0), Num(r, "qw", 1));
        // Written as a negation so that a NaN length is caught too; it would slip through a plain
        // "<=" test. A length near zero cannot be normalized.
        if (!(localRot.Length() > 1e-6f))
            localRot = Quat();
        localRot = localRot.Normalized();
        const float3 localScale(Num(s, "x", 1), Num(s, "y", 1), Num(s, "z", 1));

        // The offset is scaled, then rotated, then moved, as scale acts along the parent's own
        // axes. With the parent at x = 10, scale 2 and no rotation, a local x of 3 lands at 10 + 3
        // * 2 = 16.
        const float3 pos = parentPos + parentRot.Transform(
                                           float3(localPos.x * parentScale.x, localPos.y * parentScale.y,
                                                  localPos.z * parentScale.z));
        // Normalized at each level, so that rounding errors do not add up down a deep chain.
        const Quat rot = (parentRot * localRot).Normalized();
        const float3 scale(parentScale.x * localScale.x, parentScale.y * localScale.y, parentScale.z * localScale.z);

        // A node with two mesh entities gives two scene entities at the same placement. One
        // without any gives none, but its placement still reaches its children.
        for (QDomElement e = node.firstChildElement("entity"); !e.isNull(); e = e.nextSiblingElement("entity"))
        {
            const QString mesh = e.attribute("meshFile");
            if (mesh.isEmpty())
                continue;
            QString name = e.attribute("name");
            if (name.isEmpty())
                name = node.attribute("name");
            // Submesh materials by index; an entity-wide material fills
            // slot 0 when no subentity names one.
            QStringList materials;
            for (QDomElement sub = e.firstChildElement("subentities").firstChildElement("subentity"); !sub.isNull();
                 sub = sub.nextSiblingElement("subentity"))
            {
                // The upper bound keeps one huge index from making the loop below fill the list
                // with that many empty strings.
                bool ok = false;
                const int index = sub.attribute("index").toInt(&ok);
                const QString material = sub.attribute("materialName");
                if (!ok || index < 0 || index >= 1024 || material.isEmpty())
                    continue;
                // Slots that no subentity names stay empty but keep their place: index 2 alone
                // gives ";;x.material" once joined.
                while (materials.size() <= index)
                    materials << QString();
                materials[index] = MaterialFileName(material);
            }
            if (materials.isEmpty() && !e.attribute("materialName").isEmpty())
                materials << MaterialFileName(e.attribute("materialName"));

            // Transform turns the quaternion into the rotation angles that the attribute's text
            // carries between position and scale.
            Transform t;
            t.pos = pos;
            t.SetOrientation(rot);
            t.scale = scale;
            EntityDesc entity;
            entity.name = name;
            entity.components << Component("EC_Name", {Attr("string", "name", name)});
            entity.components << Component(
                "EC_Placeable",
                {Attr("Transform", "transform",
                      QStringList{Text(t.pos.x), Text(t.pos.y), Text(t.pos.z), Text(t.rot.x), Text(t.rot.y),
                                  Text(t.rot.z), Text(t.scale.x), Text(t.scale.y), Text(t.scale.z)}
                          .join(','))});
            QString meshRef = mesh;
            meshRef.replace(';', '_');
            entity.components << Component("EC_Mesh", {Attr("AssetReference", "meshRef", meshRef),
                                                       Attr("AssetReferenceList", "meshMaterial", materials.join(';'))});
            desc.entities << entity;
            ++entities;
        }
        for (QDomElement child = node.firstChildElement("node"); !child.isNull(); child = child.nextSiblingElement("node"))
            ReadNode(child, pos, rot, scale, depth + 1);
    }
};
}

OgreSceneImporter::OgreSceneImporter(Scene* scene_) : scene(scene_) {}

// Scans the script once and cuts out each top-level block from the word "material" to its closing
// brace, leaving out the text between blocks. A block still open at the end of the script ends the
// scan; the blocks before it are kept.
QList<QPair<QString, QByteArray>> OgreSceneImporter::SplitMaterials(const QByteArray& script)
{
    QList<QPair<QString, QByteArray>> blocks;
    const int n = script.size();
    int i = 0;
    int depth = 0;
    while (i < n)
    {
        const char c = script[i];
        // Between blocks a line comment is skipped whole, so "// material Old {" neither starts a
        // block nor changes the depth. i stops on the newline, which then serves as the space
        // before a keyword.
        if (c == '/' && i + 1 < n && script[i + 1] == '/')
        {
            while (i < n && script[i] != '\n')
                ++i;
            continue;
        }
        // Counts the braces of other constructs, so that the word "material" inside them starts no
        // block. A stray closing brace leaves the depth at 0; at -1 no later material would be
        // found.
        if (c == '{')
            ++depth;
        else if (c == '}')
            depth = qMax(0, depth - 1);
        else if (depth == 0 && script.mid(i, 8) == "material" && (i == 0 || QChar(script[i - 1]).isSpace()) &&
                 i + 8 < n && QChar(script[i + 8]).isSpace())
        {
            const int start = i;
            int open = script.indexOf('{', i);
            if (open < 0)
                break;
            // "material Name" or "material Name : Parent"
            QByteArray header = script.mid(i + 8, open - i - 8).trimmed();
            // "material Wood : Base" gives the name "Wood"; the parent remains in the block's
            // text.
            const int colon = header.indexOf(':');
            if (colon >= 0)
                header = header.left(colon).trimmed();
            // d is 1 after the opening brace and returns to 0 at the brace that closes the
            // material, past those of its techniques and passes.
            int d = 0;
            int end = open;
            for (; end < n; ++end)
            {
                if (script[end] == '{')
                    ++d;
                else if (script[end] == '}' && --d == 0)
                    break;
            }
            if (end >= n)
                break;
            QString name = QString::fromUtf8(header);
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
                name = name.mid(1, name.size() - 2);
            if (!name.isEmpty())
                blocks << qMakePair(name, script.mid(start, end + 1 - start) + "\n");
            // Goes on behind the closing brace with depth still 0, since the block's own braces
            // were counted in d.
            i = end + 1;
            continue;
        }
        ++i;
    }
    return blocks;
}

// desc is reset first, so a failed read leaves nothing of an earlier one in it. Once the root
// element is accepted the result is true, even when no entity was found.
bool OgreSceneImporter::ReadDotScene(const QByteArray& xml, SceneDesc& desc, QString* error,
                                     const std::function<QByteArray(const QString&)>& readFile, QStringList* warnings)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    desc = SceneDesc();
    if (xml.size() > MaxSceneFileSize)
        return fail(QString("the file is larger than %1 bytes").arg(MaxSceneFileSize));
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(xml, false, &message, &line, &column))
        return fail(QString("not well-formed XML at line %1, column %2: %3").arg(line).arg(column).arg(message));
    const QDomElement root = doc.documentElement();
    if (root.tagName() != "scene")
        return fail("the first element is not \"scene\"");

    Reader reader{desc, warnings};
    for (QDomElement node = root.firstChildElement("nodes").firstChildElement("node"); !node.isNull();
         node = node.nextSiblingElement("node"))
        reader.ReadNode(node, float3::zero, Quat(), float3(1, 1, 1), 0);

    for (QDomElement item = root.firstChildElement("externals").firstChildElement("item"); !item.isNull();
         item = item.nextSiblingElement("item"))
    {
        if (item.attribute("type") != "material")
            continue;
        const QString file = item.firstChildElement("file").attribute("name");
        if (file.isEmpty())
            continue;
        const QByteArray script = readFile ? readFile(file) : QByteArray();
        // An empty file counts as unread too, as the callback has no other way to report a
        // failure.
        if (script.isEmpty())
        {
            reader.Warn("material file " + file + " not read");
            continue;
        }
        for (const auto& block : SplitMaterials(script))
        {
            AssetDesc asset;
            asset.source = file;
            asset.subname = block.first;
            asset.typeName = "OgreMaterial";
            asset.data = block.second;
            asset.dataInMemory = true;
            asset.destinationName = MaterialFileName(block.first);
            // The key pairs file and material name, so equal names from two files stay two assets.
            desc.assets.insert(qMakePair(asset.source, asset.subname), asset);
        }
    }
    return true;
}

SceneDesc OgreSceneImporter::CreateSceneDescFromScene(const QString& path)
{
    lastError.clear();
    warnings.clear();
    SceneDesc desc;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        lastError = "cannot open " + path;
        return desc;
    }
    if (file.size() > MaxSceneFileSize)
    {
        lastError = QString("the file is larger than %1 bytes").arg(MaxSceneFileSize);
        return desc;
    }
    // Reads up to one byte past the limit: should the file grow after the size test, ReadDotScene
    // sees too many bytes and refuses it.
    const QByteArray xml = file.read(MaxSceneFileSize + 1);
    const QDir folder = QFileInfo(path).absoluteDir();
    const QString root = QDir::cleanPath(folder.absolutePath());
    // Material files only from the scene's folder and below it.
    auto readFile = [&](const QString& name) -> QByteArray {
        if (name.contains('\\') || name.contains(':') || QDir::isAbsolutePath(name))
            return QByteArray();
        // cleanPath resolves ".." first, so "../other/x.material" seen from /a/scene becomes
        // /a/other/x.material and fails the prefix test. The slash after root keeps /a/scene2 from
        // passing as /a/scene.
        const QString target = QDir::cleanPath(folder.absoluteFilePath(name));
        if (!target.startsWith(root + "/"))
            return QByteArray();
        QFile material(target);
        if (!material.open(QIODevice::ReadOnly) || material.size() > MaxMaterialFileSize)
            return QByteArray();
        return material.readAll();
    };
    if (!ReadDotScene(xml, desc, &lastError, readFile, &warnings))
        return SceneDesc();
    desc.filename = path;
    return desc;
}
