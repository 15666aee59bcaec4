/*
 * Turns JSON and comma-separated text into plain structs, and slide names back into JSON, keeping
 * no state between calls. The JSON readers parse through DariziJson and read their fields by key;
 * the counts of slides are clamped by Bounded. Names and paths are judged by the Is… checks, and a
 * failure is blanked, replaced, flagged or counted instead of failing the whole read.
 * ReadPresentationMetadata and ReadSlideList keep one result per index, so a bad entry does not
 * shift the slides after it.
 */
#include "TravikMarluneFiles.h"

#include "DariziJson.h"

#include <QFile>
#include <QSet>
#include <QVariantList>

#include <algorithm>

namespace TravikMarluneFiles
{
namespace
{
    bool HasControl(const QString& text)
    {
        for (const QChar c : text)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return true;
        return false;
    }

    /// The common rule of presentation and environment folder names.
    bool IsFolderName(const QString& name)
    {
        return !name.isEmpty() && name.size() <= MaxNameLength && name == name.trimmed() && name != "." &&
               name != ".." && !name.contains('/') && !name.contains('\\') && !name.contains(';') &&
               !name.contains('=') && !HasControl(name);
    }

    /// An integer of a JSON value, bounded.
    int Bounded(const QVariant& value, int low, int high, int missing)
    {
        if (!value.isValid())
            return missing;
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok)
            return missing;
        // The limits are compared as doubles before the cast, because a double outside int's range
        // has no defined conversion. With high 1000, 1e12 gives 1000; 2.9 within the limits is
        // truncated to 2.
        if (number <= low)
            return low;
        if (number >= high)
            return high;
        return int(number);
    }

    /// The part of a slide entry after its last "/".
    QString LastPart(const QString& text)
    {
        const int slash = text.lastIndexOf('/');
        // Text ending in "/" gives an empty name, which the name checks refuse.
        return slash >= 0 ? text.mid(slash + 1) : text;
    }
}

bool IsPresentationName(const QString& name)
{
    return IsFolderName(name);
}

bool IsEnvironmentName(const QString& name)
{
    return IsFolderName(name);
}

bool IsPlainFileName(const QString& name)
{
    return !name.isEmpty() && name.size() <= MaxNameLength && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\\') && !HasControl(name);
}

bool IsSlideFileName(const QString& name)
{
    if (!IsPlainFileName(name) || name.startsWith('.'))
        return false;
    // Plain ASCII ranges, not QChar::isLetter, so accented and upper case letters fail;
    // ReadSlideList lowers the name before asking.
    for (const QChar c : name)
    {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.'))
            return false;
    }
    static const QStringList suffixes{".png", ".jpg", ".jpeg", ".bmp", ".gif"};
    for (const QString& suffix : suffixes)
        if (name.endsWith(suffix) && name.size() > suffix.size())
            return true;
    return false;
}

bool IsAssetPath(const QString& path)
{
    if (path.isEmpty() || path.size() > 1024 || path.contains('\\') || path.contains('?') || path.contains('#') ||
        HasControl(path))
        return false;
    // split keeps empty parts, so "/a", "a//b" and "a/" all fail here, which is what makes an
    // accepted path relative.
    for (const QString& part : path.split('/'))
        if (!IsPlainFileName(part))
            return false;
    return true;
}

PresentationMetadata ReadPresentationMetadata(const QByteArray& data)
{
    PresentationMetadata result;
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(data, &ok);
    if (!ok || parsed.type() != QVariant::Map)
    {
        result.error = ok ? "metadata is no JSON object" : "metadata is no JSON";
        return result;
    }
    const QVariantMap map = parsed.toMap();
    // From here on the result is ok: a bad count or name changes the values, not the outcome.
    result.ok = true;
    result.slideCount = Bounded(map.value("slidecount"), 0, MaxSlides, 0);
    for (int i = 0; i < result.slideCount; ++i)
    {
        // The second trim is for blanks behind the slash: "dir/ a.png" becomes " a.png", then
        // "a.png".
        const QString name = LastPart(map.value(QString::number(i)).toString().trimmed()).trimmed();
        result.files << (IsPlainFileName(name) ? name : QString());
    }
    return result;
}

PresentationMetadata ReadPresentationMetadataFile(const QString& path)
{
    PresentationMetadata result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        result.error = "cannot open " + path;
        return result;
    }
    if (file.size() > MaxMetadataBytes)
    {
        result.error = "metadata larger than " + QString::number(MaxMetadataBytes) + " bytes";
        return result;
    }
    // A file that grows after the size check is still cut at the limit.
    return ReadPresentationMetadata(file.read(MaxMetadataBytes + 1).left(int(MaxMetadataBytes)));
}

QByteArray PresentationMetadataJson(const QStringList& slideFiles, bool* ok)
{
    QVariantMap map;
    map["slidecount"] = slideFiles.size();
    // QVariantMap sorts its keys as text, "10" before "2"; ReadPresentationMetadata looks each
    // index up by key, so that order does not matter.
    for (int i = 0; i < slideFiles.size(); ++i)
        map[QString::number(i)] = LastPart(slideFiles[i].trimmed()).trimmed();
    return DariziJson::Serialize(map, 4, ok);
}

ConversionStatus ReadConversionStatus(const QByteArray& data)
{
    ConversionStatus status;
    const QVariant parsed = DariziJson::Parse(data, &status.ok);
    if (!status.ok)
        return status;
    const QVariantMap map = parsed.toMap();
    status.running = map.value("uploading").toBool() || map.value("converting").toBool() ||
                     map.value("processingimages").toBool();
    status.slideCount = Bounded(map.value("slidecount"), 0, 1000000, 0);
    status.processed = Bounded(map.value("processedimagecount"), 0, 1000000, 0);
    return status;
}

int ProgressPercent(int done, int total)
{
    if (total <= 0)
        return 0;
    // 2 of 3 gives 66. There is no upper limit: 5 of 4 gives 125.
    return int(float(done) / float(total) * 100.0f);
}

QList<Slide> ReadSlideList(const QByteArray& data, const QUrl& service, int* dropped)
{
    const int zero = data.indexOf('\0');
    const QString text = QString::fromLatin1(zero >= 0 ? data.left(zero) : data);
    // Splitting an empty reply still gives one empty part, so the result is one slide with a
    // problem, not an empty list.
    const QStringList parts = text.split(',');
    if (dropped)
        *dropped = std::max(0, parts.size() - MaxSlides);
    const QString serviceHost = service.host().toLower();
    const int servicePort = service.port(service.scheme() == "https" ? 443 : 80);

    QList<Slide> slides;
    QSet<QString> used;
    for (int i = 0; i < parts.size() && i < MaxSlides; ++i)
    {
        Slide slide;
        slide.url = parts[i].trimmed();
        const QUrl url(slide.url, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (slide.url.isEmpty())
            slide.problem = "empty slide address";
        else if (!url.isValid() || (scheme != "http" && scheme != "https"))
            slide.problem = "not an http or https address";
        else if (!url.userInfo().isEmpty())
            slide.problem = "an address with user information";
        else if (url.host().toLower() != serviceHost || url.port(scheme == "https" ? 443 : 80) != servicePort)
            slide.problem = "not on the conversion service's host and port";
        else
            slide.fetch = true;

        // The name is taken whether or not the address may be fetched. An address ending in
        // "a.png?x=1" fails the check because of "?" and gets a numbered name.
        const QString name = LastPart(slide.url).toLower();
        if (IsSlideFileName(name) && !used.contains(name))
            slide.file = name;
        else
        {
            // A third entry repeating "a.png" becomes "slide3.png", or "slide3-2.png" when an
            // earlier entry took that name. The loop ends because the set of used names is finite.
            slide.file = QString("slide%1.png").arg(i + 1);
            for (int k = 2; used.contains(slide.file); ++k)
                slide.file = QString("slide%1-%2.png").arg(i + 1).arg(k);
        }
        used.insert(slide.file);
        slides << slide;
    }
    return slides;
}

QList<Environment> ReadEnvironmentList(const QByteArray& data, bool* ok)
{
    bool parsedOk = false;
    const QVariant parsed = DariziJson::Parse(data, &parsedOk);
    if (ok)
        *ok = parsedOk;
    QList<Environment> environments;
    if (!parsedOk || parsed.type() != QVariant::List)
        return environments;
    const QVariantList list = parsed.toList();
    for (int i = 0; i < list.size() && i < MaxEnvironments; ++i)
    {
        Environment e;
        e.element = list[i].toMap();
        e.name = e.element.value("name").toString();
        // A missing version reads as 1, but one that is present and no number reads as 0.
        e.version = e.element.contains("version") ? e.element.value("version").toInt() : 1;
        // An element with an unusable name stays in the list; the caller has to look at usable.
        e.usable = IsEnvironmentName(e.name);
        e.hasAssets = e.element.contains("assets");
        const QVariantList assets = e.element.value("assets").toList();
        for (const QVariant& asset : assets)
        {
            const QString path = asset.toString();
            if (e.assets.size() < MaxAssets && IsAssetPath(path))
                e.assets << path;
            else
                ++e.skippedAssets;
        }
        environments << e;
    }
    return environments;
}

int ReadInstalledVersion(const QByteArray& data, bool* ok)
{
    bool parsedOk = false;
    const QVariant parsed = DariziJson::Parse(data, &parsedOk);
    if (ok)
        *ok = parsedOk;
    // Text that is no JSON and a missing version both give 0; *ok tells them apart. This default
    // lies below the 1 that ReadEnvironmentList gives a listed environment without a version.
    return parsedOk ? parsed.toMap().value("version").toInt() : 0;
}
}
