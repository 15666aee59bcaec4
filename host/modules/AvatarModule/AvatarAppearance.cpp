/*
 * Parses an appearance file in one forward pass over its XML tokens and fills the struct as
 * elements turn up. Depth decides what counts: the root must be "avatar", and only its direct
 * children are interpreted. Each refusal goes through one lambda that resets the struct and sets
 * the reason, so a caller sees either a complete appearance or the reset values. The flags for
 * elements already seen catch duplicates during the pass and a missing mesh after it.
 */
#include "AvatarAppearance.h"

#include <QXmlStreamReader>

#include <cmath>

namespace
{
    /// Three finite numbers apart by blanks; false otherwise.
    bool ReadVector(const QString& text, float3& out)
    {
        const QStringList parts = text.simplified().split(' ', Qt::SkipEmptyParts);
        if (parts.size() != 3)
            return false;
        float v[3];
        for (int i = 0; i < 3; ++i)
        {
            bool ok = false;
            const double d = parts[i].toDouble(&ok);
            // The bound keeps the narrowing to float finite: 1e39 is a finite double but exceeds
            // the float range, so it is refused here.
            if (!ok || !std::isfinite(d) || std::fabs(d) > 1e30)
                return false;
            v[i] = float(d);
        }
        // Written only once all three parts have parsed, so a refused text leaves the target as it
        // was.
        out = float3(v[0], v[1], v[2]);
        return true;
    }
}

bool AvatarAppearance::Read(const QByteArray& bytes, QString* errorOut)
{
    *this = AvatarAppearance();
    QString ignored;
    QString& error = errorOut ? *errorOut : ignored;
    error.clear();
    // Fields are filled while reading, so a refusal late in the file has to drop what earlier
    // elements stored.
    auto refuse = [this, &error](const QString& why) {
        *this = AvatarAppearance();
        error = why;
        return false;
    };
    if (bytes.size() > MaxBytes)
        return refuse("the file is larger than " + QString::number(MaxBytes) + " bytes");

    QXmlStreamReader xml(bytes);
    int depth = 0;
    bool rootSeen = false, meshSeen = false, skeletonSeen = false, transformSeen = false;
    while (!xml.atEnd())
    {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return refuse("a document type declaration is not allowed");
        if (token == QXmlStreamReader::EndElement)
        {
            // A self-closing element also yields an end token, so depth falls back to 1 after each
            // child of the root.
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const QStringRef name = xml.name();
        if (depth == 1)
        {
            if (name != QLatin1String("avatar"))
                return refuse("the root element is \"" + name.toString() + "\", not \"avatar\"");
            rootSeen = true;
            continue;
        }
        // A "mesh" nested inside some other element is skipped here and neither fills the field
        // nor counts as a duplicate.
        if (depth > 2)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QString ref = attributes.value("ref").toString().trimmed();
        if ((name == QLatin1String("mesh") || name == QLatin1String("skeleton") || name == QLatin1String("material")) &&
            ref.size() > MaxRefLength)
            return refuse("a reference is longer than " + QString::number(MaxRefLength) + " characters");
        if (name == QLatin1String("mesh"))
        {
            if (meshSeen)
                return refuse("more than one \"mesh\"");
            if (ref.isEmpty())
                return refuse("\"mesh\" has no \"ref\"");
            meshSeen = true;
            mesh = ref;
        }
        else if (name == QLatin1String("skeleton"))
        {
            if (skeletonSeen)
                return refuse("more than one \"skeleton\"");
            skeletonSeen = true;
            skeleton = ref;
        }
        else if (name == QLatin1String("material"))
        {
            // Tested before appending: the 64th material is taken, the 65th refused. Empty
            // references are appended and counted too, since the position in the list selects the
            // sub-mesh.
            if (materials.size() >= MaxMaterials)
                return refuse("more than " + QString::number(MaxMaterials) + " materials");
            materials << ref;
        }
        else if (name == QLatin1String("transform"))
        {
            if (transformSeen)
                return refuse("more than one \"transform\"");
            transformSeen = true;
            const char* keys[3] = {"pos", "rot", "scale"};
            float3* targets[3] = {&transform.pos, &transform.rot, &transform.scale};
            // An absent attribute keeps the default from the reset; one that is present but
            // malformed refuses the whole file.
            for (int i = 0; i < 3; ++i)
                if (attributes.hasAttribute(keys[i]) && !ReadVector(attributes.value(keys[i]).toString(), *targets[i]))
                    return refuse("\"" + QString(keys[i]) + "\" of \"transform\" is not three finite numbers");
        }
    }
    // The loop also ends on a parse error, so this check must come before the fields are accepted.
    if (xml.hasError())
        return refuse("not well-formed XML (line " + QString::number(xml.lineNumber()) + ": " + xml.errorString() + ")");
    if (!rootSeen)
        return refuse("no \"avatar\" element");
    if (!meshSeen)
        return refuse("no \"mesh\"");
    return true;
}
