// The import information a COLLADA file carries: the asset header's tool and
// up axis, and the system's own extras (a transform and named clips).
#include "OrvaniteOpenAssetImporter.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "Profiler.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QXmlStreamReader>

#include <limits>

namespace
{
// Fills info_ and clips_ with what a COLLADA file on disk says about itself: its authoring tool,
// up axis, a transform and named frame ranges. InitImportInfo resets info_ and then picks a
// reader: a document without the system's extras, or one nested too deeply, goes through the
// streaming ReadHeaderOnly, and the others are loaded as a tree. Bad values in the extras are
// logged and either replaced by a default or left out. InitImportInfo reports no failure to its
// caller.
QString At(const QDomNode& node)
{
    return QString("at line %1 column %2").arg(node.lineNumber()).arg(node.columnNumber());
}

/// Reads "x,y,z" of one attribute into value; reports and keeps fallback on a bad one.
void ReadVector(const QDomElement& element, const QString& attribute, float3& value, const float3& fallback)
{
    // A missing attribute is no error: value keeps what it held before the call.
    if (!element.hasAttribute(attribute))
        return;
    const QStringList parts = element.attribute(attribute).trimmed().split(",", Qt::SkipEmptyParts);
    // Parts after the third are ignored, so "1,2,3,4" reads as 1, 2, 3. Empty parts are dropped,
    // so "1,,2" counts as two and is refused; value then stays untouched.
    if (parts.size() < 3)
    {
        LogError(OrvaniteOpenAssetImporter::LogPrefix + "XML element \"orvanite_transform\" has invalid \"" + attribute +
                 "\" value. Valid format: \"x,y,z\" " + At(element));
        return;
    }
    bool ok[3];
    // All three parts are parsed before value changes, so one bad part cannot leave it half read:
    // a scale of "1,b,3" becomes float3::one.
    const float3 read(parts[0].trimmed().toFloat(&ok[0]), parts[1].trimmed().toFloat(&ok[1]), parts[2].trimmed().toFloat(&ok[2]));
    if (!ok[0] || !ok[1] || !ok[2])
    {
        value = fallback;
        LogError(OrvaniteOpenAssetImporter::LogPrefix + "XML element \"orvanite_transform\" has invalid double value(s) for \"" +
                 attribute + "\" " + At(element));
        return;
    }
    value = read;
}

/// The deepest element nesting of a document (as far as it reads).
int NestingDepth(const QByteArray& bytes)
{
    // The stream reader builds no tree, so measuring a deep document needs no recursion. A syntax
    // error also ends the loop, and the depth reached so far is returned.
    QXmlStreamReader xml(bytes);
    int depth = 0, deepest = 0;
    while (!xml.atEnd())
    {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // The root counts as 1, so a root with one childless child gives 2.
        if (token == QXmlStreamReader::StartElement)
            deepest = qMax(deepest, ++depth);
        else if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return deepest;
}

// Takes decimal digits only: "-1" and "1.5" fail. On failure out has still been overwritten, with
// 0, so a caller that needs a default must set it again.
bool ReadUInt(const QString& text, quint32& out)
{
    bool ok = false;
    out = text.trimmed().toUInt(&ok, 10);
    return ok;
}
}

// The reset comes before the early returns, so nothing from an earlier model stays in info_. For
// anything but a .dae file present on disk, only source is set.
void OrvaniteOpenAssetImporter::InitImportInfo(const QString& assetRef, const QString& diskSource)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_InitImportInfo");
    info_ = ImportInfo();
    info_.source = assetRef;
    if (!assetRef.endsWith(".dae", Qt::CaseInsensitive) || diskSource.isEmpty() || !QFileInfo::exists(diskSource))
        return;
    QFile file(diskSource);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The whole file is held because several passes run over the same bytes: the text search, the
    // depth count and one of the readers. The search looks at raw text, so a match inside an XML
    // comment merely leads to the fuller reading.
    const QByteArray bytes = file.readAll();
    // Without the system's extras only the header counts: read up to its end,
    // not the whole (often large) document.
    if (!bytes.contains("<orvanite"))
    {
        ReadHeaderOnly(bytes);
        return;
    }
    // The document reader holds the whole tree (and frees it by recursion):
    // a document nested deeper than any model needs is read for its header only.
    if (NestingDepth(bytes) > MaxExtrasDepth)
    {
        LogInfo(LogPrefix + "The extras of " + assetRef + " are not read: the document nests deeper than " +
                   QString::number(MaxExtrasDepth) + " elements");
        ReadHeaderOnly(bytes);
        return;
    }
    QTextStream stream(bytes);
    stream.setCodec("UTF-8");
    QDomDocument doc;
    // A document that does not parse leaves the header values unset as well, not only the extras.
    if (!doc.setContent(stream.readAll()))
        return;
    const QDomElement root = doc.firstChildElement("COLLADA");
    if (root.isNull())
        return;

    // The extras must be a direct child of the root. Below them the transform is found at any
    // depth, while the animations element must again be a direct child.
    const QDomElement extras = root.firstChildElement("orvanite");
    if (!extras.isNull())
    {
        const QDomNodeList transforms = extras.elementsByTagName("orvanite_transform");
        if (!transforms.isEmpty())
        {
            if (transforms.size() > 1)
                LogWarning(LogPrefix + "More than one \"orvanite_transform\" XML elements found, using first.");
            const QDomElement t = transforms.at(0).toElement();
            // The attributes stand alone: a bad rotation does not discard the position or scale.
            // The fallback for scale is one, since zero would collapse the model to a point.
            ReadVector(t, "position", info_.transform.pos, float3::zero);
            ReadVector(t, "rotation", info_.transform.rot, float3::zero);
            ReadVector(t, "scale", info_.transform.scale, float3::one);
        }

        const QDomElement animations = extras.firstChildElement("orvanite_animations");
        if (!animations.isNull())
        {
            // One rate serves all the clips of the file.
            quint32 framerate = 24;
            if (animations.hasAttribute("framerate"))
            {
                const QString value = animations.attribute("framerate").trimmed();
                if (!ReadUInt(value, framerate))
                {
                    // ReadUInt has overwritten the default by now, so it is set again.
                    framerate = 24;
                    LogError(LogPrefix + "XML elements \"orvanite_animations\" attribute \"framerate\" cannot be converted to a number. "
                                         "Defaulting to 24. Found value: \"" + value + "\".");
                }
                else if (framerate == 0)
                {
                    // Clips divide their frames by the rate.
                    framerate = 24;
                    LogWarning(LogPrefix + "XML element \"orvanite_animations\" attribute \"framerate\" is 0. Defaulting to 24.");
                }
            }
            else
                LogWarning(LogPrefix + "XML element \"orvanite_animations\" does not define attribute \"framerate\". Defaulting to 24.");

            const QDomNodeList clips = animations.elementsByTagName("orvanite_animation");
            for (int i = 0; i < clips.size(); ++i)
            {
                const QDomElement e = clips.at(i).toElement();
                // Either "end" or "length" is enough; with both present, "end" is used and
                // "length" is not read. A clip that fails this or a later check is left out alone,
                // and the loop goes on with the next.
                if (!e.hasAttribute("name") || !e.hasAttribute("start") || (!e.hasAttribute("end") && !e.hasAttribute("length")))
                {
                    LogWarning(LogPrefix + "XML element \"orvanite_animation\" is missing one of the needed attributes: \"name\", "
                                           "\"start\" and \"end\" or \"length\" " + At(e));
                    continue;
                }
                AnimationInfo clip;
                clip.name = e.attribute("name").trimmed();
                clip.framerate = framerate;
                if (clip.name.isEmpty())
                {
                    LogError(LogPrefix + "XML element \"orvanite_animation\" has empty string value for \"name\", name must be defined, " + At(e));
                    continue;
                }
                if (!ReadUInt(e.attribute("start"), clip.startFrame))
                {
                    LogError(LogPrefix + "XML element \"orvanite_animation\" has invalid uint value for \"start\" " + At(e));
                    continue;
                }
                if (e.hasAttribute("end"))
                {
                    if (!ReadUInt(e.attribute("end"), clip.endFrame))
                    {
                        LogError(LogPrefix + "XML element \"orvanite_animation\" has invalid uint value for \"end\" " + At(e));
                        continue;
                    }
                    // A clip must span at least one frame: start 10 with end 10 is refused, end 11
                    // is taken.
                    if (clip.endFrame <= clip.startFrame)
                    {
                        LogError(LogPrefix + "Animation end frame was detected to be smaller or the same than the start frame, "
                                             "invalid definition, " + At(e));
                        continue;
                    }
                }
                else
                {
                    quint32 length = 0;
                    if (!ReadUInt(e.attribute("length"), length))
                    {
                        LogError(LogPrefix + "XML element \"orvanite_animation\" has invalid uint value for \"length\" " + At(e));
                        continue;
                    }
                    if (length == 0)
                    {
                        LogError(LogPrefix + "Animation length in frames was detected to be negative or zero, " + At(e));
                        continue;
                    }
                    // Subtracting keeps the test itself from overflowing. A start of 4294967290
                    // leaves room for 5 frames: length 5 ends at 4294967295, length 6 is refused.
                    if (length > std::numeric_limits<quint32>::max() - clip.startFrame)
                    {
                        // The end frame would wrap round to before the start.
                        LogError(LogPrefix + "XML element \"orvanite_animation\" has invalid uint value for \"length\" " + At(e));
                        continue;
                    }
                    // The length counts from the start frame: start 10 and length 5 end at 15.
                    clip.endFrame = clip.startFrame + length;
                }
                if (debug_)
                    LogDebug(LogPrefix + "Found collada file Darizi animation information: " + clip.toString());
                clips_.append(clip);
            }
        }
    }

    // Read whether or not the extras element was found. The first match of each tag counts, as in
    // ReadHeaderOnly.
    const QDomElement header = root.firstChildElement("asset");
    if (!header.isNull())
    {
        const QDomNodeList tools = header.elementsByTagName("authoring_tool");
        if (!tools.isEmpty())
            info_.exporter = tools.at(0).toElement().text();
        const QDomNodeList axes = header.elementsByTagName("up_axis");
        if (!axes.isEmpty())
            SetUpAxis(axes.at(0).toElement().text());
    }
}

// Letter case does not matter, so "Z_UP" gives (0, 0, 1). An unknown text leaves upAxis as it was.
void OrvaniteOpenAssetImporter::SetUpAxis(const QString& text)
{
    const QString axis = text.toLower();
    if (axis == "z_up")
        info_.upAxis = float3(0, 0, 1);
    else if (axis == "y_up")
        info_.upAxis = float3(0, 1, 0);
    else if (axis == "x_up")
        info_.upAxis = float3(1, 0, 0);
}

// Stops at the end of the header, so the geometry after it is not parsed. The values wait in
// locals until the header has been read without an error, so info_ is not left half filled.
void OrvaniteOpenAssetImporter::ReadHeaderOnly(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    // The document's root must be COLLADA; its first child "asset" is the header.
    if (!xml.readNextStartElement() || xml.qualifiedName() != QLatin1String("COLLADA"))
        return;
    while (xml.readNextStartElement())
    {
        if (xml.qualifiedName() != QLatin1String("asset"))
        {
            // Without this the next readNextStartElement would step into the element's children,
            // and an "asset" nested in a library could pass for the document's header.
            xml.skipCurrentElement();
            continue;
        }
        QString tool, axis;
        bool haveTool = false, haveAxis = false;
        // The header itself is level 1, so the loop ends when its own end tag brings the depth to
        // 0.
        int depth = 1;
        while (depth > 0 && !xml.atEnd())
        {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement)
                --depth;
            else if (token == QXmlStreamReader::StartElement)
            {
                if (!haveTool && xml.qualifiedName() == QLatin1String("authoring_tool"))
                {
                    // This also consumes the element's end tag, which is why depth is not raised
                    // here. IncludeChildElements gathers nested text where the reader would
                    // otherwise report an error.
                    tool = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                    haveTool = true;
                }
                else if (!haveAxis && xml.qualifiedName() == QLatin1String("up_axis"))
                {
                    axis = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                    haveAxis = true;
                }
                else
                    ++depth;
            }
        }
        // A header that does not parse counts as none, as a document that does not.
        if (xml.hasError())
            return;
        // The flag tells an empty element from a missing one: an empty one clears the exporter, a
        // missing one leaves it alone.
        if (haveTool)
            info_.exporter = tool;
        if (haveAxis)
            SetUpAxis(axis);
        return;
    }
}
