/*
 * Turns asset reference strings into loaded assets. RequestAsset makes or shares one running
 * transfer per resolved name and queues StartTransfer, which picks the source from the kind of
 * reference: memory, a local file, a zip entry, the disk cache or HTTP. Fetched bytes meet in
 * CompleteWithData, which finds or creates the asset, loads it and ends the transfer through
 * FinishSucceeded or FinishFailed, at once or when the asset reports later. The asset map, the
 * running transfers, the storage list and the size limits are shared state, and late callbacks
 * test a transfer's finished_ flag before they act.
 */
#include "AssetAPI.h"
#include "PositiveSetting.h"

#include "Application.h"
#include "AssetCache.h"
#include "AssetRefUtils.h"
#include "BinaryAsset.h"
#include "ZipBundle.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <QCryptographicHash>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace
{
    // Group 1 is the scheme without "://", and the end of the whole match is where the rest of the
    // address begins. "C:/a" has one slash and does not match, so drive paths are left to
    // ParseAssetRef's other branch.
    const QRegularExpression& SchemeRe()
    {
        static const QRegularExpression re(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*)://"));
        return re;
    }

    bool IsHttpScheme(const QString& scheme)
    {
        const QString s = scheme.toLower();
        return s == "http" || s == "https";
    }

    // Characters that never appear in a sanitised name, with their escape letters.
    struct Escape { QChar ch; QChar code; };
    // Each row is written as '$' plus its letter. The letters differ by case ('q' and 'Q'), so
    // comparisons must stay case sensitive, and a new row must not take 'd' or '$', which the code
    // uses for a dot and for the escape character itself.
    const Escape kEscapes[] = {
        {'/', 's'}, {'\\', 'b'}, {':', 'c'}, {'*', 'a'}, {'?', 'q'},
        {'"', 'Q'}, {'<', 'l'}, {'>', 'g'}, {'|', 'p'},
    };
    const QChar kEscapeChar('$');

    // Suffix table of the host's asset types (factories' own lists come first).
    const QMap<QString, QString>& SuffixTypes()
    {
        // Keys are lower case and include the dot, the form RefSuffix returns. Lookups are exact,
        // so a key in upper case would not be found.
        static const QMap<QString, QString> table = {
            {".png", "Texture"}, {".jpg", "Texture"}, {".jpeg", "Texture"}, {".bmp", "Texture"},
            {".gif", "Texture"}, {".dds", "Texture"}, {".tga", "Texture"}, {".crn", "Texture"},
            {".ktx", "Texture"}, {".tif", "Texture"}, {".tiff", "Texture"},
            {".material", "OgreMaterial"}, {".mesh", "OgreMesh"}, {".skeleton", "OgreSkeleton"},
            {".particle", "OgreParticle"},
            {".dae", "OgreMesh"}, {".obj", "OgreMesh"}, {".fbx", "OgreMesh"}, {".3ds", "OgreMesh"},
            {".ply", "OgreMesh"}, {".x", "OgreMesh"}, {".blend", "OgreMesh"}, {".gltf", "OgreMesh"},
            {".glb", "OgreMesh"},
            {".ogg", "Audio"}, {".wav", "Audio"}, {".mp3", "Audio"},
            {".js", "Script"}, {".webtravikjs", "Script"},
        };
        return table;
    }

}

static HostServiceRegistrar assetServiceRegistrar(
    200,
    [](Framework* fw) { fw->RegisterAssetAPI(new AssetAPI(fw)); },
    [](Framework* fw)
    {
        // The API is deleted before the framework's pointer is cleared, so it is still registered
        // while its destructor runs.
        delete fw->Asset();
        fw->RegisterAssetAPI(nullptr);
    });

const char* const AssetAPI::OgreMediaStorageName = "Ogre Media";

AssetAPI::AssetAPI(Framework* framework) : framework_(framework)
{
    // Qt needs these types registered by name before they can travel through queued connections.
    qRegisterMetaType<AssetPtr>("AssetPtr");
    qRegisterMetaType<AssetTransferPtr>("AssetTransferPtr");
    qRegisterMetaType<IAssetTransfer*>("IAssetTransfer*");
    qRegisterMetaType<IAsset*>("IAsset*");

    cache_ = new AssetCache(this, Application::UserDataDirectory() + "assetcache/");
    RegisterAssetTypeFactory(AssetTypeFactoryPtr(new GenericAssetFactory<BinaryAsset>("Binary")));
    // Typeless references assigned to attributes take their type from here.
    AssetReference::SetTypeResolver([this](const QString& ref) {
        // "Binary" is the answer both for a suffix registered to that type and for one nobody
        // knows. The second case is turned into an empty type: "a.png" resolves to "Texture",
        // while "a.xyz" without a factory for it leaves the reference typeless.
        const QString type = ResourceTypeForAssetRef(ref);
        return type == "Binary" && !HasKnownSuffix(ref) ? QString() : type;
    });
    AddOgreMediaStorage();
    ReadSizeLimits();
}

// Without a framework or a configuration, sizeLimits_ keeps the values it already holds.
void AssetAPI::ReadSizeLimits()
{
    ConfigAPI* config = framework_ ? framework_->Config() : nullptr;
    if (!config)
        return;
    const QString file = ConfigAPI::FILE_FRAMEWORK, section = "assets";
    ReadPositiveSetting(config, file, section, "max picture bytes", sizeLimits_.picture, "AssetAPI");
    ReadPositiveSetting(config, file, section, "max mesh bytes", sizeLimits_.mesh, "AssetAPI");
    ReadPositiveSetting(config, file, section, "max other bytes", sizeLimits_.other, "AssetAPI");
    ReadPositiveSetting(config, file, section, "max bundle entries", sizeLimits_.bundleEntries, "AssetAPI");
    ReadPositiveSetting(config, file, section, "max bundle entry bytes", sizeLimits_.bundleEntryBytes, "AssetAPI");
}

// A field of zero or less leaves that limit as it was, so a caller can set one and leave the rest
// at 0. HTTP transfers already running feel the change at their next check, because TransferLimit
// reads the limits anew; a queued bundle entry keeps those it was queued with.
void AssetAPI::SetSizeLimits(const TransferSizeLimits& limits)
{
    if (limits.picture > 0)
        sizeLimits_.picture = limits.picture;
    if (limits.mesh > 0)
        sizeLimits_.mesh = limits.mesh;
    if (limits.other > 0)
        sizeLimits_.other = limits.other;
    if (limits.bundleEntries > 0)
        sizeLimits_.bundleEntries = limits.bundleEntries;
    if (limits.bundleEntryBytes > 0)
        sizeLimits_.bundleEntryBytes = limits.bundleEntryBytes;
}

// The picture limit applies when either the type or the suffix says texture: "a.png" requested as
// "Binary" is still held to it. The mesh limit goes by the requested type alone.
qint64 AssetAPI::MaxTransferBytes(const QString& assetType, const QString& assetRef) const
{
    if (assetType == QLatin1String("Texture") ||
        (!assetRef.isEmpty() && ResourceTypeForAssetRef(assetRef) == QLatin1String("Texture")))
        return sizeLimits_.picture;
    if (assetType == QLatin1String("OgreMesh"))
        return sizeLimits_.mesh;
    return sizeLimits_.other;
}

// A transfer's own limit can lower the general one but not raise it. With a general limit of 1000,
// a sizeLimit_ of 500 gives 500, and 2000 gives 1000; zero or less means the transfer has none of
// its own.
qint64 AssetAPI::TransferLimit(const AssetTransferPtr& t) const
{
    const qint64 limit = MaxTransferBytes(t->assetType_, t->sourceUrl_);
    return t->sizeLimit_ > 0 && t->sizeLimit_ < limit ? t->sizeLimit_ : limit;
}

void AssetAPI::AddOgreMediaStorage()
{
    // The installation's own media; never the default storage, never replaced by a peer.
    const QString folder = Application::InstallationDirectory() + "media/";
    if (!QFileInfo(folder).isDir())
    {
        LogDebug("AssetAPI: no \"" + QString(OgreMediaStorageName) + "\" storage: " + folder + " does not exist.");
        return;
    }
    // Pushed straight into the list, because AddAssetStorage would make the first storage it
    // receives the default.
    storages_.push_back(AssetStoragePtr(new LocalAssetStorage(OgreMediaStorageName, folder, folder)));
}

AssetAPI::~AssetAPI()
{
    // The resolver set in the constructor captured this, so it must be replaced before the object
    // goes.
    AssetReference::SetTypeResolver(std::function<QString(const QString&)>());
    // An entry being inflated ends first (its answer, posted to this, goes with this).
    entryQueue_.clear();
    // The reading thread's task uses this to post its answer, so it has to end while the object
    // still exists.
    if (entryThread_)
        entryThread_->waitForDone();
    for (const AssetTransferPtr& t : transferOrder_)
    {
        // Transfers end here without a Succeeded or Failed signal. A requester may still hold one,
        // and the flag marks it as over.
        t->finished_ = true;
        if (QNetworkReply* reply = qobject_cast<QNetworkReply*>(t->reply_.data()))
        {
            // abort() emits finished at once. Disconnecting first keeps that signal from running a
            // handler on an object that is being destroyed.
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }
    transfers_.clear();
    transferOrder_.clear();
    assets_.clear();
}

// References

AssetAPI::AssetRefType AssetAPI::ParseAssetRef(const QString& assetRef, QString* outProtocol, QString* outNamedStorage,
                                               QString* outProtocolPath, QString* outPathFilename, QString* outFilename,
                                               QString* outSubAssetName, QString* outFullRef,
                                               QString* outFullRefNoSubAssetName)
{
    QString* outputs[] = {outProtocol, outNamedStorage, outProtocolPath, outPathFilename,
                          outFilename, outSubAssetName, outFullRef, outFullRefNoSubAssetName};
    for (QString* o : outputs)
        if (o)
            o->clear();

    const QString ref = assetRef.trimmed();
    if (ref.isEmpty())
        return AssetRefInvalid;

    AssetRefType kind = AssetRefRelativePath;
    QString protocol, storage, prefix, body;
    static const QRegularExpression driveRe(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    const QRegularExpressionMatch m = SchemeRe().match(ref);
    if (m.hasMatch())
    {
        protocol = m.captured(1).toLower();
        kind = (protocol == "local" || protocol == "file") ? AssetRefLocalUrl : AssetRefExternalUrl;
        prefix = ref.left(m.capturedEnd(0));
        body = ref.mid(m.capturedEnd(0));
    }
    else
    {
        QString path = ref;
        path.replace('\\', '/');
        const int colon = path.indexOf(':');
        // Position of the first '/' or '#'. A colon after it belongs to the path or to the entry's
        // name: "Store:a/b" names the storage "Store", while "a/b:c" and "p.zip#x:y" are relative
        // paths.
        int stop = -1;
        for (int i = 0; i < path.size(); ++i)
            if (path[i] == QLatin1Char('/') || path[i] == QLatin1Char('#'))
            {
                stop = i;
                break;
            }
        if (driveRe.match(ref).hasMatch())
        {
            // "C:\\\\a" is the path "C:/a", never the address "C://a".
            int end = 3;
            while (end < path.size() && path[end] == QLatin1Char('/'))
                ++end;
            path = path.left(3) + path.mid(end);
        }
        // Drive paths are tested before storages, otherwise "C:/a" would read as the path "/a" in
        // a storage called "C". The expression demands a slash after the colon, so "C:a" does go
        // to the storage branch.
        if (driveRe.match(ref).hasMatch() || path.startsWith('/'))
        {
            kind = AssetRefLocalPath;
            body = path;
        }
        else if (colon > 0 && (stop < 0 || colon < stop))
        {
            kind = AssetRefNamedStorage;
            storage = path.left(colon);
            prefix = path.left(colon + 1);
            body = path.mid(colon + 1);
            // "Name:\\\\a" keeps one "/": "Name://a" would read as an address.
            int slashes = 0;
            while (slashes < body.size() && body[slashes] == QLatin1Char('/'))
                ++slashes;
            // For two slashes mid(1) drops one and the full reference becomes "Name:/a"; a single
            // slash is left alone.
            if (slashes > 1)
                body = body.mid(slashes - 1);
        }
        else
            body = path;
    }

    QString sub;
    QString bodyNoSub = body;
    // The first '#' splits, whatever the kind of reference, and later ones stay in the entry's
    // name: "z.zip#a#b" has the sub-asset "a#b". The fragment of an HTTP address is therefore read
    // as an entry name too.
    const int hash = body.indexOf('#');
    if (hash >= 0)
    {
        sub = body.mid(hash + 1);
        bodyNoSub = body.left(hash);
    }

    QString folder = AssetRefUtils::FolderOf(bodyNoSub);
    QString filename = bodyNoSub.mid(folder.size());
    if (kind == AssetRefExternalUrl && IsHttpScheme(protocol) && !bodyNoSub.contains('/'))
    {
        // "http://host": the host is not a file name.
        folder = bodyNoSub + '/';
        filename.clear();
    }

    if (outProtocol)
        *outProtocol = protocol;
    if (outNamedStorage)
        *outNamedStorage = storage;
    if (outProtocolPath)
        *outProtocolPath = folder.isEmpty() && prefix.isEmpty() ? QString() : prefix + folder;
    if (outPathFilename)
        *outPathFilename = bodyNoSub;
    if (outFilename)
        *outFilename = filename;
    if (outSubAssetName)
        *outSubAssetName = sub;
    if (outFullRef)
        *outFullRef = prefix + body;
    if (outFullRefNoSubAssetName)
        *outFullRefNoSubAssetName = prefix + bodyNoSub;
    return kind;
}

// A reference that is not relative comes back trimmed, whatever the context. A relative one is
// joined to the context's folder, or to the default storage when there is no context. Without
// either the result is still relative, and StartTransfer fails such a name.
QString AssetAPI::ResolveAssetRef(const QString& context, const QString& assetRef) const
{
    const QString ref = assetRef.trimmed();
    if (ref.isEmpty())
        return QString();
    if (ParseAssetRef(ref) != AssetRefRelativePath)
        return ref;

    QString ctx = context.trimmed();
    // "<zip>#<entry>": only the zip's part is a path. The entry is a name
    // inside the zip and stays as it is ("b.zip#../../x" must never become "x").
    const int hash = ref.indexOf('#');
    // A reference that starts with '#' has no zip part to resolve and goes on to the general code
    // below.
    if (hash > 0)
    {
        const QString zip = ref.left(hash), entry = ref.mid(hash);
        if (ctx.isEmpty())
            return (defaultStorage_ ? defaultStorage_->GetFullAssetURL(zip) : zip) + entry;
        // A relative context has no address of its own, so it is first placed in the default
        // storage.
        if (ParseAssetRef(ctx) == AssetRefRelativePath && defaultStorage_)
            ctx = defaultStorage_->GetFullAssetURL(ctx);
        QString folder;
        ParseAssetRef(ctx, nullptr, nullptr, &folder);
        return AssetRefUtils::JoinAndClean(folder, zip) + entry;
    }
    if (ctx.isEmpty())
        return defaultStorage_ ? defaultStorage_->GetFullAssetURL(ref) : ref;
    if (ParseAssetRef(ctx) == AssetRefRelativePath && defaultStorage_)
        ctx = defaultStorage_->GetFullAssetURL(ctx);

    QString protocolPath, sub, ctxNoSub;
    ParseAssetRef(ctx, nullptr, nullptr, &protocolPath, nullptr, nullptr, &sub, nullptr, &ctxNoSub);
    if (!sub.isEmpty() && !ref.contains('#'))
        return ctxNoSub + '#' + AssetRefUtils::CleanRelativePath(AssetRefUtils::FolderOf(sub) + ref);
    return AssetRefUtils::JoinAndClean(protocolPath, ref);
}

QString AssetAPI::SanitateAssetRef(const QString& assetRef)
{
    QString out;
    out.reserve(assetRef.size() + 8);
    for (int i = 0; i < assetRef.size(); ++i)
    {
        const QChar c = assetRef[i];
        // The escape character is doubled. Without this a literal "$s" in a name would come back
        // as "/"; written as "$$s" it decodes to "$s" again.
        if (c == kEscapeChar)
        {
            out += kEscapeChar;
            out += kEscapeChar;
            continue;
        }
        // A dot followed by a dot is escaped, so ".." never appears.
        if (c == '.' && i + 1 < assetRef.size() && assetRef[i + 1] == '.')
        {
            out += kEscapeChar;
            out += 'd';
            continue;
        }
        bool escaped = false;
        for (const Escape& e : kEscapes)
            if (c == e.ch)
            {
                out += kEscapeChar;
                out += e.code;
                escaped = true;
                break;
            }
        if (!escaped)
            out += c;
    }
    return out;
}

std::string AssetAPI::SanitateAssetRef(const std::string& assetRef)
{
    return SanitateAssetRef(QString::fromStdString(assetRef)).toStdString();
}

// Reads left to right and consumes an escape together with its code, so the second '$' of "$$s"
// cannot start another escape. A string that SanitateAssetRef did not make is accepted as well,
// and unknown escapes pass through.
QString AssetAPI::DesanitateAssetRef(const QString& sanitated)
{
    QString out;
    out.reserve(sanitated.size());
    for (int i = 0; i < sanitated.size(); ++i)
    {
        const QChar c = sanitated[i];
        // A '$' at the very end has no code after it and is kept as it is.
        if (c != kEscapeChar || i + 1 >= sanitated.size())
        {
            out += c;
            continue;
        }
        const QChar code = sanitated[i + 1];
        QChar decoded;
        if (code == kEscapeChar)
            decoded = kEscapeChar;
        else if (code == 'd')
            decoded = '.';
        else
            for (const Escape& e : kEscapes)
                if (code == e.code)
                    decoded = e.ch;
        // A null character means that no code matched. Just the '$' is written, and the next round
        // handles the character after it, so "$z" stays "$z".
        if (decoded.isNull())
            out += c; // Not one of ours: kept as written.
        else
        {
            out += decoded;
            ++i;
        }
    }
    return out;
}

std::string AssetAPI::DesanitateAssetRef(const std::string& sanitated)
{
    return DesanitateAssetRef(QString::fromStdString(sanitated)).toStdString();
}

namespace
{
    // ".png" for "http://h/a.PNG?v=1" and "p.zip#t.png"; empty without a suffix.
    QString RefSuffix(const QString& assetRef)
    {
        QString filename, sub;
        AssetAPI::ParseAssetRef(assetRef, nullptr, nullptr, nullptr, nullptr, &filename, &sub);
        QString name = sub.isEmpty() ? filename : sub.mid(sub.lastIndexOf('/') + 1);
        // The query goes before the last dot is looked for, otherwise "a.png?f=x.js" would count
        // as a script.
        const int query = name.indexOf('?');
        if (query >= 0)
            name = name.left(query);
        const int dot = name.lastIndexOf('.');
        return dot < 0 ? QString() : name.mid(dot).toLower();
    }
}

// Looks in the same two places as ResourceTypeForAssetRef and must keep doing so: the type
// resolver set in the constructor compares both answers to tell an unknown suffix from one
// registered as "Binary".
bool AssetAPI::HasKnownSuffix(const QString& assetRef) const
{
    const QString suffix = RefSuffix(assetRef);
    if (suffix.isEmpty())
        return false;
    for (const AssetTypeFactoryPtr& f : factories_)
        if (f->Extensions().contains(suffix, Qt::CaseInsensitive))
            return true;
    return SuffixTypes().contains(suffix);
}

// The factories are asked in order of registration and the first one that lists the suffix
// decides. For "p.zip#t.png" the entry's suffix counts, not the zip's.
QString AssetAPI::ResourceTypeForAssetRef(const QString& assetRef) const
{
    const QString suffix = RefSuffix(assetRef);
    if (suffix.isEmpty())
        return QStringLiteral("Binary");
    for (const AssetTypeFactoryPtr& f : factories_)
        if (f->Extensions().contains(suffix, Qt::CaseInsensitive))
            return f->Type();
    return SuffixTypes().value(suffix, QStringLiteral("Binary"));
}

// Picks a path that is free now but creates no file, so two calls with the same name return the
// same path until the caller has written the first file.
QString AssetAPI::GenerateTemporaryNonexistingAssetFilename(const QString& filename) const
{
    const QString dir = Application::UserDataDirectory() + "assettemp/";
    QDir().mkpath(dir);
    QString base = AssetRefUtils::ShortFileName(SanitateAssetRef(filename.trimmed()), 180);
    if (base.isEmpty() || base == ".")
        base = "asset";
    // A leading dot would hide the file on Unix and leave it without a base name: ".png" becomes
    // "_.png", and "_-1.png" if that is taken.
    if (base.startsWith('.'))
        base.prepend('_');
    QString path = dir + base;
    if (!QFileInfo::exists(path))
        return path;
    // The number goes before the last suffix, so the type can still be read from the name:
    // "a.tar.gz" becomes "a.tar-1.gz", then "a.tar-2.gz".
    const QFileInfo fi(base);
    const QString stem = fi.completeBaseName().isEmpty() ? base : fi.completeBaseName();
    const QString suffix = fi.completeBaseName().isEmpty() ? QString() : fi.suffix();
    for (int i = 1;; ++i)
    {
        path = dir + stem + "-" + QString::number(i) + (suffix.isEmpty() ? QString() : "." + suffix);
        if (!QFileInfo::exists(path))
            return path;
    }
}

// Storages

AssetStoragePtr AssetAPI::DeserializeAssetStorageFromString(const QString& description, bool fromNetwork)
{
    QMap<QString, QString> kv;
    for (const QString& part : description.split(';', Qt::SkipEmptyParts))
    {
        const int eq = part.indexOf('=');
        // Parts without '=' or with nothing before it are skipped without an error.
        if (eq <= 0)
            continue;
        kv[part.left(eq).trimmed().toLower()] = part.mid(eq + 1).trimmed();
    }
    const QString src = kv.value("src");
    if (src.isEmpty())
    {
        LogError("AssetAPI: asset storage description without src: \"" + description + "\"");
        return AssetStoragePtr();
    }
    const QString name = kv.value("name", src);
    const QString type = kv.value("type");
    // AddAssetStorage replaces a storage of the same name, so this test has to come before it. A
    // storage that was itself described by a peer may be replaced by a new description.
    if (fromNetwork)
    {
        const AssetStoragePtr existing = AssetStorageByName(name);
        if (name == OgreMediaStorageName || (existing && !existing->IsFromNetwork()))
        {
            LogError("AssetAPI: refusing the asset storage \"" + name + "\" described by a peer: the name belongs "
                     "to a storage of this process.");
            return AssetStoragePtr();
        }
    }

    AssetStoragePtr storage;
    const QRegularExpressionMatch m = SchemeRe().match(src);
    const QString scheme = m.hasMatch() ? m.captured(1).toLower() : QString();
    if (IsHttpScheme(scheme))
    {
        // The type is optional, since the address already decides the class. When it is given it
        // must agree, and a mismatch refuses the whole description.
        if (!type.isEmpty() && type != "HttpAssetStorage")
        {
            LogError("AssetAPI: asset storage \"" + name + "\": type " + type + " does not fit the address " + src);
            return AssetStoragePtr();
        }
        // The host is tested separately from validity, because an http storage without one has
        // nowhere to fetch from.
        if (!QUrl(src, QUrl::StrictMode).isValid() || QUrl(src).host().isEmpty())
        {
            LogError("AssetAPI: asset storage \"" + name + "\": invalid address " + src);
            return AssetStoragePtr();
        }
        storage.reset(new HttpAssetStorage(name, src));
    }
    else if (scheme.isEmpty() || scheme == "file" || scheme == "local")
    {
        if (!type.isEmpty() && type != "LocalAssetStorage")
        {
            LogError("AssetAPI: asset storage \"" + name + "\": type " + type + " does not fit the source " + src);
            return AssetStoragePtr();
        }
        // The local storages also decide which absolute paths IsLocalFileAllowed accepts, so
        // adding one from a peer would open that folder of this machine to requests.
        if (fromNetwork)
        {
            LogError("AssetAPI: refusing the local asset storage \"" + name + "\" (" + src + ") described by a peer.");
            return AssetStoragePtr();
        }
        QString folder;
        if (scheme == "local")
        {
            // A folder inside one of the local storages (the default first).
            const QString rel = src.mid(QStringLiteral("local://").size());
            AssetStorageVector order;
            if (defaultStorage_)
                order.push_back(defaultStorage_);
            // The default storage stands in the list twice; the second look at it finds nothing
            // new.
            order.insert(order.end(), storages_.begin(), storages_.end());
            for (const AssetStoragePtr& s : order)
                if (LocalAssetStorage* local = dynamic_cast<LocalAssetStorage*>(s.get()))
                {
                    const QString candidate = AssetRefUtils::CleanRelativePath(rel).isEmpty()
                                                  ? local->Folder()
                                                  : local->FilePathFor(rel);
                    if (!candidate.isEmpty() && QFileInfo(candidate).isDir())
                    {
                        folder = candidate;
                        break;
                    }
                }
        }
        else
            folder = scheme.isEmpty() ? src : QUrl(src).toLocalFile();
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
        {
            LogError("AssetAPI: asset storage \"" + name + "\": folder " + src + " does not exist.");
            return AssetStoragePtr();
        }
        storage.reset(new LocalAssetStorage(name, src, folder));
    }
    else
    {
        LogError("AssetAPI: asset storage \"" + name + "\": unsupported protocol " + scheme + " in " + src);
        return AssetStoragePtr();
    }
    // Set before the storage is listed, because the name check for later descriptions by peers
    // reads this mark.
    storage->fromNetwork_ = fromNetwork;
    AddAssetStorage(storage);
    const QString def = kv.value("default").toLower();
    if (def == "true" || def == "1")
        SetDefaultAssetStorage(storage);
    return storage;
}

// Keeps names unique in the list. A storage with a known name takes the old one's position and, if
// that was the default, its role as well. Otherwise it goes to the end and becomes the default
// when there is none. Running transfers keep the storage object they already hold.
void AssetAPI::AddAssetStorage(const AssetStoragePtr& storage)
{
    if (!storage)
        return;
    for (AssetStoragePtr& s : storages_)
        if (s->Name() == storage->Name())
        {
            if (s == storage)
                return;
            const bool wasDefault = (s == defaultStorage_);
            s = storage;
            if (wasDefault)
                defaultStorage_ = storage;
            return;
        }
    storages_.push_back(storage);
    if (!defaultStorage_)
        defaultStorage_ = storage;
}

AssetStoragePtr AssetAPI::AssetStorageByName(const QString& name) const
{
    for (const AssetStoragePtr& s : storages_)
        if (s->Name() == name)
            return s;
    return AssetStoragePtr();
}

bool AssetAPI::RemoveAssetStorage(const QString& name)
{
    for (auto it = storages_.begin(); it != storages_.end(); ++it)
    {
        if ((*it)->Name() != name)
            continue;
        // A copy, because the list may hold the last owner and the object is still compared after
        // the erase.
        const AssetStoragePtr removed = *it;
        storages_.erase(it);
        if (removed == defaultStorage_)
        {
            defaultStorage_.reset();
            // Goes back through earlier defaults, newest first, and skips names that are no longer
            // listed. With A, B and C made default in turn, removing B and then C takes "B" from
            // the history, finds nothing, and settles on A. When the history runs out there is no
            // default.
            while (!previousDefaults_.isEmpty())
                if (const AssetStoragePtr prev = AssetStorageByName(previousDefaults_.takeLast()))
                {
                    defaultStorage_ = prev;
                    break;
                }
        }
        return true;
    }
    return false;
}

// Null is accepted and leaves no default; the old one is still remembered for RemoveAssetStorage.
void AssetAPI::SetDefaultAssetStorage(const AssetStoragePtr& storage)
{
    if (storage == defaultStorage_)
        return;
    if (storage && std::find(storages_.begin(), storages_.end(), storage) == storages_.end())
        AddAssetStorage(storage);
    if (defaultStorage_)
    {
        // Removing the name before appending it keeps it in the history once, at the newest place.
        previousDefaults_.removeAll(defaultStorage_->Name());
        previousDefaults_.append(defaultStorage_->Name());
    }
    // The new default must not be in its own history. It can be: AddAssetStorage above may already
    // have made it the default, in which case its name was just appended.
    if (storage)
        previousDefaults_.removeAll(storage->Name());
    defaultStorage_ = storage;
}

// Asset types

void AssetAPI::RegisterAssetTypeFactory(const AssetTypeFactoryPtr& factory)
{
    if (!factory)
        return;
    for (AssetTypeFactoryPtr& f : factories_)
        if (f->Type() == factory->Type())
        {
            // Replaced in place, so the order in which factories are asked about a suffix does not
            // change.
            f = factory;
            return;
        }
    factories_.append(factory);
}

AssetTypeFactoryPtr AssetAPI::AssetTypeFactory(const QString& typeName) const
{
    for (const AssetTypeFactoryPtr& f : factories_)
        if (f->Type() == typeName)
            return f;
    return AssetTypeFactoryPtr();
}

// Assets

AssetPtr AssetAPI::FindAsset(const QString& assetRef) const
{
    return assets_.value(assetRef);
}

// The strict way to make an asset: the name must be free and the type must have a factory. The
// name is used exactly as given, neither trimmed nor resolved, so FindAsset needs the same
// spelling.
AssetPtr AssetAPI::CreateNewAsset(const QString& type, const QString& name)
{
    if (name.trimmed().isEmpty())
    {
        LogError("AssetAPI::CreateNewAsset: empty asset name (type " + type + ").");
        return AssetPtr();
    }
    if (assets_.contains(name))
    {
        LogError("AssetAPI::CreateNewAsset: an asset named \"" + name + "\" exists already.");
        return AssetPtr();
    }
    const AssetTypeFactoryPtr factory = AssetTypeFactory(type);
    if (!factory)
    {
        LogError("AssetAPI::CreateNewAsset: no factory for the asset type \"" + type + "\" (" + name + ").");
        return AssetPtr();
    }
    AssetPtr asset = factory->CreateEmptyAsset(this, name);
    if (!asset)
    {
        LogError("AssetAPI::CreateNewAsset: the factory of \"" + type + "\" made no asset for \"" + name + "\".");
        return AssetPtr();
    }
    asset->SetDiskSourceType(IAsset::Programmatic);
    // Entered in the map before the signal, so a slot that calls FindAsset gets the new asset.
    // WaitForGenerated listens to this signal.
    assets_[name] = asset;
    emit AssetCreated(asset);
    return asset;
}

// Does not register the asset; CompleteWithData does that once the disk source is set. A type
// without a factory falls back to a BinaryAsset that carries the requested type name, so the bytes
// still arrive.
AssetPtr AssetAPI::CreateAssetForTransfer(const QString& type, const QString& name)
{
    AssetPtr asset;
    if (type == QLatin1String(ZipBundleAsset::TypeName))
        return AssetPtr(new ZipBundleAsset(this, type, name));
    if (const AssetTypeFactoryPtr factory = AssetTypeFactory(type))
        asset = factory->CreateEmptyAsset(this, name);
    if (!asset)
        asset.reset(new BinaryAsset(this, type.isEmpty() ? QStringLiteral("Binary") : type, name));
    return asset;
}

// Returns before any work is done, so the caller has time to connect to the transfer's signals,
// even when the asset is already loaded. Null comes back for a blank reference alone; other
// failures arrive through Failed.
AssetTransferPtr AssetAPI::RequestAsset(const QString& assetRef, const QString& assetType, bool forceTransfer)
{
    QString name = assetRef.trimmed();
    if (name.isEmpty())
    {
        LogWarning("AssetAPI::RequestAsset: empty asset reference.");
        return AssetTransferPtr();
    }
    // The resolved name is the key of both maps, so "a.png" and its full address in the default
    // storage share one transfer and one asset.
    if (ParseAssetRef(name) == AssetRefRelativePath)
        name = ResolveAssetRef(QString(), name);

    // A second request joins the running transfer, and the type it asks for is not used.
    if (const AssetTransferPtr running = transfers_.value(name))
        if (!running->finished_)
        {
            // Not started yet: a forced request keeps it from answering from a copy.
            if (forceTransfer)
                running->forced_ = true;
            return running;
        }

    const QString type = assetType.isEmpty() ? ResourceTypeForAssetRef(name) : assetType;
    AssetTransferPtr transfer(new IAssetTransfer(name, type));
    transfer->forced_ = forceTransfer;
    transfers_[name] = transfer;
    transferOrder_.append(transfer);

    // The callbacks hold the transfer weakly. The timer is the transfer's child, so a strong
    // pointer in its connection would keep the transfer alive through itself.
    const AssetTransferWeakPtr weak = transfer;
    if (transferTimeoutMs_ > 0)
    {
        const int ms = transferTimeoutMs_;
        QTimer* timer = new QTimer(transfer.get());
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, weak, ms]() {
            if (AssetTransferPtr t = weak.lock())
            {
                if (t->finished_)
                    return;
                // Read before AbandonPendingAsset, which clears asset_ and with it the difference
                // between the two messages.
                const bool waitingForAsset = t->asset_ && t->asset_->IsLoadPending();
                AbandonPendingAsset(t);
                FinishFailed(t, (waitingForAsset ? "the asset did not finish loading within " : "no answer within ") +
                                    QString::number(ms) + " ms (transfer timed out)");
            }
        });
        // The time runs from the request, not from the start of the fetch, and covers redirects,
        // the wait for a bundle and late decoding together.
        timer->start(ms);
    }
    QMetaObject::invokeMethod(this, [this, weak]() {
        if (AssetTransferPtr t = weak.lock())
            StartTransfer(t);
    }, Qt::QueuedConnection);
    return transfer;
}

void AssetAPI::StartTransfer(const AssetTransferPtr& t)
{
    if (t->finished_)
        return;
    const QString name = t->sourceUrl_;
    // A loaded asset answers without any reading. A forced transfer goes on, and CompleteWithData
    // then loads the new bytes into this same object.
    if (AssetPtr existing = FindAsset(name))
        if (existing->IsLoaded() && !t->forced_)
        {
            FinishSucceeded(t, existing);
            return;
        }

    QString protocol, storageName, pathFilename, sub, noSub;
    const AssetRefType kind = ParseAssetRef(name, &protocol, &storageName, nullptr, &pathFilename, nullptr, &sub,
                                            nullptr, &noSub);
    // Tested before the kind, so an entry works the same for a zip in a storage, on disk or at an
    // address.
    if (!sub.isEmpty())
    {
        StartBundleEntry(t, noSub, sub);
        return;
    }
    switch (kind)
    {
    case AssetRefExternalUrl:
        if (protocol == "generated")
        {
            WaitForGenerated(t);
            return;
        }
        if (!IsHttpScheme(protocol))
        {
            FinishFailed(t, "unsupported protocol \"" + protocol + "\"");
            return;
        }
        // fetchUrl_ is where the bytes come from and the key in the disk cache; sourceUrl_ stays
        // the asset's name. They are equal here but differ for a named storage.
        t->fetchUrl_ = name;
        break;
    case AssetRefLocalUrl:
        if (protocol == "local")
        {
            // The default storage first, then the others in the order they were added.
            AssetStorageVector order;
            if (defaultStorage_)
                order.push_back(defaultStorage_);
            for (const AssetStoragePtr& s : storages_)
                if (s != defaultStorage_)
                    order.push_back(s);
            // The first storage that has the file wins, so a file in the default storage hides one
            // of the same path in the others.
            for (const AssetStoragePtr& s : order)
                if (LocalAssetStorage* local = dynamic_cast<LocalAssetStorage*>(s.get()))
                {
                    const QString path = local->FilePathFor(pathFilename);
                    if (!path.isEmpty() && QFileInfo(path).isFile())
                    {
                        t->storage_ = s;
                        ReadLocalFile(t, path);
                        return;
                    }
                }
            FinishFailed(t, "not found in any local asset storage");
            return;
        }
        else
        {
            const QString path = QUrl(noSub).toLocalFile();
            if (!IsLocalFileAllowed(path))
            {
                FinishFailed(t, "the file lies outside every local asset storage");
                return;
            }
            ReadLocalFile(t, path);
            return;
        }
    case AssetRefLocalPath:
        if (!IsLocalFileAllowed(noSub))
        {
            FinishFailed(t, "the file lies outside every local asset storage");
            return;
        }
        ReadLocalFile(t, noSub);
        return;
    case AssetRefNamedStorage:
    {
        const AssetStoragePtr storage = AssetStorageByName(storageName);
        if (!storage)
        {
            FinishFailed(t, "no asset storage named \"" + storageName + "\"");
            return;
        }
        t->storage_ = storage;
        if (LocalAssetStorage* local = dynamic_cast<LocalAssetStorage*>(storage.get()))
        {
            const QString path = local->FilePathFor(pathFilename);
            if (path.isEmpty())
            {
                FinishFailed(t, "the reference leads outside the storage \"" + storageName + "\"");
                return;
            }
            ReadLocalFile(t, path);
            return;
        }
        t->fetchUrl_ = storage->GetFullAssetURL(pathFilename);
        break;
    }
    case AssetRefRelativePath:
        // RequestAsset has already tried to resolve the name, so it is still relative only if
        // there was no default storage at that moment.
        FinishFailed(t, "a relative reference and no default asset storage");
        return;
    default:
        FinishFailed(t, "not an asset reference");
        return;
    }

    // HTTP: the disk cache answers unless the caller wants a fresh copy.
    if (!t->forced_ && cache_)
    {
        const QString cached = cache_->FindInCache(t->fetchUrl_);
        // A copy above the limit (cached before it was lowered) is fetched anew.
        if (!cached.isEmpty() && QFileInfo(cached).size() <= TransferLimit(t))
        {
            QFile f(cached);
            // A cached file that cannot be opened is no failure; the transfer goes on to fetch the
            // address.
            if (f.open(QIODevice::ReadOnly))
            {
                const QByteArray data = f.readAll();
                f.close();
                CompleteWithData(t, data, cached, IAsset::Cached);
                return;
            }
        }
    }
    const QUrl url(t->fetchUrl_);
    if (!url.isValid() || url.host().isEmpty())
    {
        FinishFailed(t, "invalid address " + t->fetchUrl_);
        return;
    }
    StartHttp(t, url);
}

void AssetAPI::StartBundleEntry(const AssetTransferPtr& t, const QString& bundleRef, const QString& entry)
{
    // Every entry of a bundle waits for the one transfer of the zip, which
    // goes through the zip's own storage (cache, HTTP or local folder).
    const AssetTransferPtr bundle = RequestAsset(bundleRef, QString::fromLatin1(ZipBundleAsset::TypeName), t->forced_);
    // RequestAsset returns null for a blank reference. "#a" without a default storage comes to
    // this: its entry is "a" and its bundle part is empty.
    if (!bundle)
    {
        FinishFailed(t, "no bundle reference in " + t->sourceUrl_);
        return;
    }
    // The connections belong to the entry's transfer and end with it. They are made in time,
    // because a newly requested bundle starts from the event loop and not inside RequestAsset.
    const AssetTransferWeakPtr weak = t;
    connect(bundle.get(), &IAssetTransfer::Succeeded, t.get(), [this, weak, entry](AssetPtr zip) {
        if (AssetTransferPtr transfer = weak.lock())
            if (!transfer->finished_)
                LoadBundleEntry(transfer, zip, entry);
    });
    connect(bundle.get(), &IAssetTransfer::Failed, t.get(), [this, weak, bundleRef](IAssetTransfer*, QString reason) {
        if (AssetTransferPtr transfer = weak.lock())
            FinishFailed(transfer, "the bundle " + bundleRef + " did not load: " + reason);
    });
}

/// One entry to read: what the main thread keeps (the transfer, the zip) and
/// what the reading thread gets (a reader sharing the open archive, or the
/// bytes of a zip loaded as another type, the name and the limits).
struct AssetAPI::BundleEntryRead
{
    // Weak, so a waiting entry does not prolong its transfer; ReadNextBundleEntry drops it once
    // the transfer has gone or finished.
    AssetTransferWeakPtr transfer;
    AssetPtr zip;
    ZipBundleReader reader;
    // Filled when the zip has no open reader to share, and empty otherwise.
    QByteArray raw;
    QString entry;
    qint64 maxBytes = 0;
    qint64 maxEntries = 0;
};

void AssetAPI::LoadBundleEntry(const AssetTransferPtr& t, const AssetPtr& zip, const QString& entry)
{
    auto read = std::make_shared<BundleEntryRead>();
    read->transfer = t;
    read->zip = zip;
    read->entry = entry;
    // The stricter limit counts: a texture entry with a picture limit of 100 bytes and an entry
    // limit of 80 may inflate to 80.
    read->maxBytes = std::min(TransferLimit(t), sizeLimits_.bundleEntryBytes);
    read->maxEntries = sizeLimits_.bundleEntries;
    // Normally the zip is a bundle asset; a zip loaded earlier as another
    // type (e.g. "Binary") is read from its bytes.
    if (const ZipBundleAsset* asset = dynamic_cast<const ZipBundleAsset*>(zip.get()); asset && asset->IsLoaded())
        read->reader = asset->Reader();
    else
    {
        if (zip)
            read->raw = zip->RawData();
        if (read->raw.isEmpty())
        {
            FinishFailed(t, "the bundle " + (zip ? zip->Name() : QString()) + ": it holds no content");
            return;
        }
    }
    entryQueue_.push_back(read);
    ReadNextBundleEntry();
}

// entryRunning_ is the gate that keeps entries to one at a time. It is set here and cleared by the
// last step of BundleEntryDone, which calls this again. Calls in between just leave their entry in
// the queue.
void AssetAPI::ReadNextBundleEntry()
{
    if (entryRunning_)
        return;
    // Entries whose transfers ended meanwhile (timed out, or the API went) are not read.
    while (!entryQueue_.empty())
    {
        const AssetTransferPtr t = entryQueue_.front()->transfer.lock();
        if (t && !t->finished_)
            break;
        entryQueue_.pop_front();
    }
    if (entryQueue_.empty())
        return;
    entryRunning_ = entryQueue_.front();
    entryQueue_.pop_front();
    if (!entryThread_)
    {
        // A pool of its own lets the destructor wait for bundle reads and nothing else. With one
        // thread entries are read in queue order, and the expiry of -1 keeps that thread between
        // them.
        entryThread_ = new QThreadPool(this);
        entryThread_->setMaxThreadCount(1);
        entryThread_->setExpiryTimeout(-1);
    }
    // The task works on these copies, because entryRunning_ is changed on the main thread.
    ZipBundleReader reader = entryRunning_->reader;
    const QByteArray raw = entryRunning_->raw;
    const QString entry = entryRunning_->entry, zipName = entryRunning_->zip ? entryRunning_->zip->Name() : QString();
    const qint64 maxBytes = entryRunning_->maxBytes, maxEntries = entryRunning_->maxEntries;
    entryThread_->start([this, reader, raw, entry, zipName, maxBytes, maxEntries]() mutable {
        QByteArray bytes;
        QString error;
        bool ok = false;
        // A reader taken from a bundle asset is already open. Raw bytes are opened here, on the
        // reading thread, with the limit on the number of entries applied at that point.
        if (!reader.IsOpen() && !reader.Open(raw, maxEntries))
            error = "the bundle " + zipName + ": " + reader.Error();
        else
            ok = reader.ReadEntry(entry, maxBytes, bytes, error);
        // The reader's share of the archive goes here, not on the main thread's time.
        reader.Close();
        QMetaObject::invokeMethod(this, [this, ok, bytes, error]() { BundleEntryDone(ok, bytes, error); },
                                  Qt::QueuedConnection);
    });
}

void AssetAPI::BundleEntryDone(bool ok, const QByteArray& bytes, const QString& error)
{
    // Still the running one until its bytes are gone (below).
    const std::shared_ptr<BundleEntryRead> read = entryRunning_;
    const AssetTransferPtr t = read ? read->transfer.lock() : AssetTransferPtr();
    if (t && !t->finished_)
    {
        // The zip must still be the asset registered under its name. Otherwise an entry read
        // during ForgetBundle would be registered after its bundle had gone.
        if (!read->zip || FindAsset(read->zip->Name()) != read->zip)
            FinishFailed(t, "the bundle " + (read->zip ? read->zip->Name() : QString()) +
                                " was forgotten while the entry was read");
        else if (!ok)
            FinishFailed(t, error);
        else
        {
            t->bytesReceived_ = bytes.size();
            // One debug line per entry loaded out of a zip, naming its whole
            // reference, when its asset has loaded (now or later).
            if (IsLogChannelEnabled(LogChannel::Debug))
            {
                const QString line = "AssetAPI: loaded the bundle entry " + t->sourceUrl_ + " (" +
                                     QString::number(bytes.size()) + " bytes)";
                // Connected before CompleteWithData, which may emit Succeeded before it returns.
                connect(t.get(), &IAssetTransfer::Succeeded, t.get(), [line]() { LogDebug(line); });
            }
            // No disk source of its own: forgetting an entry never removes the zip.
            CompleteWithData(t, bytes, QString(), read->zip->DiskSourceType());
        }
    }
    // The next one once these bytes are gone: one entry's bytes in flight at a time.
    QMetaObject::invokeMethod(this, [this]() {
        // Cleared first, since ReadNextBundleEntry returns at once while it is set. This step also
        // runs when the transfer had already ended, otherwise the queue would stand still.
        entryRunning_.reset();
        ReadNextBundleEntry();
    }, Qt::QueuedConnection);
}

// Callers must have matched the path to a local storage already, through FilePathFor or
// IsLocalFileAllowed; it is not checked here. The whole file is read before this returns.
void AssetAPI::ReadLocalFile(const AssetTransferPtr& t, const QString& path)
{
    QFile f(path);
    if (!QFileInfo(path).isFile())
    {
        FinishFailed(t, "file not found: " + path);
        return;
    }
    if (!f.open(QIODevice::ReadOnly))
    {
        FinishFailed(t, "cannot read " + path + ": " + f.errorString());
        return;
    }
    const QByteArray data = f.readAll();
    f.close();
    CompleteWithData(t, data, QFileInfo(path).absoluteFilePath(), IAsset::Original);
}

QNetworkAccessManager* AssetAPI::Network()
{
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    return network_;
}

// Runs for the first address and again for each redirect, so the scheme check covers both.
void AssetAPI::StartHttp(const AssetTransferPtr& t, const QUrl& url)
{
    if (!IsHttpScheme(url.scheme()))
    {
        FinishFailed(t, "only http and https addresses are fetched, not " + url.toString());
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, Application::FullIdentifier());
    // Redirects are followed here, so that every hop is checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = Network()->get(request);
    // Names the reply that counts now. The handlers compare theirs with it, so a signal from the
    // reply of an earlier hop is ignored.
    t->reply_ = reply;
    IAssetTransfer* raw = t.get();
    // The transfer is the context object, so the connection ends with it and the plain pointer is
    // not used afterwards.
    connect(reply, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64) { raw->bytesReceived_ = received; });
    const AssetTransferWeakPtr weak = t;
    // The size is checked on the announced length and on every piece that
    // arrives, so a chunked reply or one without or with a lying length
    // stops at the limit too.
    auto check = [this, weak, reply]() {
        if (AssetTransferPtr transfer = weak.lock())
            if (!transfer->finished_ && transfer->reply_ == reply)
                FailWhenTooLarge(transfer, reply);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, check);
    connect(reply, &QNetworkReply::readyRead, this, check);
    connect(reply, &QNetworkReply::finished, this, [this, weak, reply]() {
        // Asked for before the checks, so the reply is released even when its transfer has gone or
        // moved on.
        reply->deleteLater();
        AssetTransferPtr transfer = weak.lock();
        if (!transfer || transfer->finished_ || transfer->reply_ != reply)
            return;
        OnHttpFinished(transfer, reply);
    });
}

// Returns true when it has ended the transfer, and the caller must then stop. Nothing is read from
// the reply until it has finished, so bytesAvailable() is the total received so far. With a limit
// of 1000, 1000 bytes pass and 1001 fail.
bool AssetAPI::FailWhenTooLarge(const AssetTransferPtr& t, QNetworkReply* reply)
{
    const qint64 limit = TransferLimit(t);
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    QString size;
    if (announced.isValid() && announced.toLongLong() > limit)
        size = "announces " + QString::number(announced.toLongLong()) + " bytes";
    else if (reply->bytesAvailable() > limit)
        size = "brought " + QString::number(reply->bytesAvailable()) + " bytes so far";
    if (size.isEmpty())
        return false;
    // The reply is let go before anything of it is stored, and aborted from
    // the event loop, outside its own signal.
    reply->disconnect(this);
    // Cleared before FinishFailed, because EndTransfer would otherwise abort the reply right here,
    // inside its own signal.
    t->reply_ = nullptr;
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    reply->deleteLater();
    FinishFailed(t, "the reply from " + reply->url().toString(QUrl::RemoveUserInfo) + " " + size +
                        ", more than the limit of " + QString::number(limit) + " bytes for this asset");
    return true;
}

void AssetAPI::OnHttpFinished(const AssetTransferPtr& t, QNetworkReply* reply)
{
    // The last piece may have taken the reply over the limit, so it is checked once more before
    // anything is read or stored.
    if (FailWhenTooLarge(t, reply))
        return;
    // The reply has finished, so EndTransfer has nothing left to abort.
    t->reply_ = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
    {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isValid() || target.isEmpty())
        {
            FinishFailed(t, "HTTP " + QString::number(status) + " without a valid Location from " + reply->url().toString());
            return;
        }
        const QUrl next = reply->url().resolved(target);
        // Counted before it is compared, so a maximum of 5, say, allows five hops and fails on the
        // sixth.
        if (++t->redirects_ > MaxHttpRedirects)
        {
            FinishFailed(t, "more than " + QString::number(MaxHttpRedirects) + " redirects");
            return;
        }
        if (!IsHttpScheme(next.scheme()))
        {
            FinishFailed(t, "refused a redirect to " + next.toString() + " (only http and https)");
            return;
        }
        // fetchUrl_ keeps the first address, so the content is cached under the address
        // StartTransfer will look up next time, not under the redirect's target.
        StartHttp(t, next);
        return;
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
    {
        QString reason;
        // The status is 0 when no HTTP answer came at all, for example when the connection failed;
        // Qt's own error text is used then.
        if (status > 0)
            reason = "HTTP " + QString::number(status) + " " +
                     reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        else
            reason = reply->errorString();
        FinishFailed(t, reason.trimmed());
        return;
    }
    const QByteArray data = reply->readAll();
    t->bytesReceived_ = data.size();
    // Without a cached file the path is empty, and the asset is marked as having no source on
    // disk.
    const QString path = cache_ ? cache_->StoreAsset(t->fetchUrl_, data) : QString();
    CompleteWithData(t, data, path, path.isEmpty() ? IAsset::Programmatic : IAsset::Cached);
}

void AssetAPI::CompleteWithData(const AssetTransferPtr& t, const QByteArray& data, const QString& diskSource,
                                IAsset::SourceType sourceType)
{
    // An asset already registered is loaded again in place, so whoever holds it sees the new
    // content. The disk source is set before AssetCreated and before loading, so slots and the
    // loader find it filled in.
    const QString name = t->sourceUrl_;
    AssetPtr asset = FindAsset(name);
    const bool created = !asset;
    if (created)
        asset = CreateAssetForTransfer(t->assetType_, name);
    asset->SetDiskSource(diskSource);
    asset->SetDiskSourceType(sourceType);
    t->asset_ = asset;
    if (created)
    {
        assets_[name] = asset;
        emit AssetCreated(asset);
    }
    // A slot of AssetCreated may have ended this transfer, and then nothing is loaded.
    if (t->finished_)
        return;
    // A transfer waits for an asset that finishes later (e.g. a texture
    // decoded on a worker thread).
    if (!asset->LoadFromFileInMemory(data, true))
    {
        // An asset made for this transfer is taken out again so that the name is free for another
        // try. One that existed before stays registered.
        if (created && assets_.value(name) == asset)
            assets_.remove(name);
        t->asset_.reset();
        // The asset's own reason when it gives one.
        FinishFailed(t, asset->LoadError().isEmpty() ? "the content is not a valid asset of type " + asset->Type()
                                                     : asset->LoadError());
        return;
    }
    if (!asset->IsLoadPending())
    {
        FinishSucceeded(t, asset);
        return;
    }
    // The asset finishes later: the transfer ends with it (or with its timeout).
    t->createdAsset_ = created;
    const AssetTransferWeakPtr weak = t;
    t->assetLoaded_ = connect(asset.get(), &IAsset::Loaded, this, [this, weak](AssetPtr loaded) {
        if (AssetTransferPtr transfer = weak.lock())
            FinishSucceeded(transfer, loaded ? loaded : transfer->asset_);
    });
    t->assetFailed_ = connect(asset.get(), &IAsset::LoadFailed, this, [this, weak](IAsset* failed, QString reason) {
        AssetTransferPtr transfer = weak.lock();
        if (!transfer || transfer->finished_)
            return;
        // The pointer is compared as well as the name, because another asset may have taken the
        // name in the meantime.
        if (transfer->createdAsset_ && assets_.value(failed->Name()).get() == failed)
        {
            emit AssetAboutToBeRemoved(assets_.value(failed->Name()));
            assets_.remove(failed->Name());
        }
        transfer->asset_.reset();
        FinishFailed(transfer, reason);
    });
}

// The timeout calls this just before FinishFailed. It does nothing unless the transfer's asset is
// still loading.
void AssetAPI::AbandonPendingAsset(const AssetTransferPtr& t)
{
    // A local owner, because the transfer and the map both let go of the asset before Unload is
    // called on it.
    const AssetPtr asset = t->asset_;
    if (!asset || !asset->IsLoadPending())
        return;
    // Disconnected first, so signals the asset still sends no longer reach this transfer.
    QObject::disconnect(t->assetLoaded_);
    QObject::disconnect(t->assetFailed_);
    if (t->createdAsset_ && assets_.value(asset->Name()) == asset)
    {
        emit AssetAboutToBeRemoved(asset);
        assets_.remove(asset->Name());
    }
    t->asset_.reset();
    asset->Unload();
}

// The cleanup shared by success and failure; it emits nothing. Afterwards the name is free, so a
// slot of Succeeded or Failed that requests it again gets a new transfer.
void AssetAPI::EndTransfer(const AssetTransferPtr& t)
{
    // Set before the reply is aborted, so callbacks set off by the abort find the transfer over.
    t->finished_ = true;
    QObject::disconnect(t->assetLoaded_);
    QObject::disconnect(t->assetFailed_);
    if (QNetworkReply* reply = qobject_cast<QNetworkReply*>(t->reply_.data()))
    {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    t->reply_ = nullptr;
    // Removed only if the entry is this very transfer and not a later one of the same name.
    if (transfers_.value(t->sourceUrl_) == t)
        transfers_.remove(t->sourceUrl_);
    transferOrder_.removeAll(t);
    // The last owner may be this list: release it outside of any signal of the
    // transfer or of its timer.
    AssetTransferPtr keep = t;
    QMetaObject::invokeMethod(this, [keep]() {}, Qt::QueuedConnection);
}

void AssetAPI::WaitForGenerated(const AssetTransferPtr& t)
{
    // An asset made in memory (e.g. a material component's output) is only
    // named here: the transfer succeeds once an asset of that name has been
    // created and has loaded, and fails on the transfer timeout as any other.
    const AssetTransferWeakPtr weak = t;
    // Turns the wait for a name into a wait for one asset: it drops the old connections, succeeds
    // at once if the asset is ready, and otherwise listens to its Loaded and LoadFailed. asset_
    // stays empty meanwhile, so a timeout leaves the generated asset to its maker.
    auto follow = [this, weak](const AssetPtr& asset) {
        AssetTransferPtr t = weak.lock();
        if (!t || t->finished_)
            return;
        QObject::disconnect(t->assetLoaded_);
        QObject::disconnect(t->assetFailed_);
        if (asset->IsLoaded() && !asset->IsLoadPending())
        {
            FinishSucceeded(t, asset);
            return;
        }
        t->assetLoaded_ = connect(asset.get(), &IAsset::Loaded, t.get(), [this, weak](AssetPtr loaded) {
            if (AssetTransferPtr t = weak.lock())
                FinishSucceeded(t, loaded);
        });
        t->assetFailed_ = connect(asset.get(), &IAsset::LoadFailed, t.get(), [this, weak](IAsset*, QString reason) {
            if (AssetTransferPtr t = weak.lock())
                FinishFailed(t, "the generated asset failed to load: " + reason);
        });
    };
    if (AssetPtr existing = FindAsset(t->sourceUrl_))
    {
        follow(existing);
        return;
    }
    const QString name = t->sourceUrl_;
    // The watch for the new asset sits in assetLoaded_, so follow() drops it when the asset
    // appears and EndTransfer drops it on a timeout.
    t->assetLoaded_ = connect(this, &AssetAPI::AssetCreated, t.get(), [name, follow](AssetPtr created) {
        if (created && created->Name() == name)
            follow(created);
    });
}

void AssetAPI::FinishSucceeded(const AssetTransferPtr& t, const AssetPtr& asset)
{
    if (t->finished_)
        return;
    // The transfer is ended before the signal, so slots see it finished and out of the running
    // list. The check above makes a second call do nothing, so Succeeded and Failed cannot both be
    // sent.
    EndTransfer(t);
    t->asset_ = asset;
    emit t->Succeeded(asset);
}

void AssetAPI::FinishFailed(const AssetTransferPtr& t, const QString& reason)
{
    if (t->finished_)
        return;
    EndTransfer(t);
    // The flag and the reason are filled in before Failed is emitted, so a slot can read them from
    // the transfer.
    t->failed_ = true;
    t->failureReason_ = reason;
    // A requester that names the failure in its own words (the script
    // module: with the entity) sets "failureLoggedByRequester".
    if (!t->property("failureLoggedByRequester").toBool())
        LogWarning("AssetAPI: transfer of \"" + t->sourceUrl_ + "\" failed: " + reason);
    emit t->Failed(t.get(), reason);
}

// Relative paths are refused. The path is cleaned before it is compared, so "/media/../x" is
// judged as "/x" and not by how it begins.
bool AssetAPI::IsLocalFileAllowed(const QString& path) const
{
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    for (const AssetStoragePtr& s : storages_)
        if (LocalAssetStorage* local = dynamic_cast<LocalAssetStorage*>(s.get()))
            if (local->ContainsPath(QDir::cleanPath(path)))
                return true;
    return false;
}

// The name must be the full one, as it is not resolved here. When no such asset is loaded, a copy
// in the disk cache can still be deleted.
void AssetAPI::ForgetAsset(const QString& assetRef, bool removeDiskSource)
{
    if (AssetPtr asset = FindAsset(assetRef))
    {
        ForgetAsset(asset, removeDiskSource);
        return;
    }
    if (removeDiskSource && cache_)
        cache_->DeleteAsset(assetRef);
}

// Taken by value, so the asset lives to the end of this method although the map lets go of it.
void AssetAPI::ForgetAsset(AssetPtr asset, bool removeDiskSource)
{
    if (!asset)
        return;
    const QString name = asset->Name();
    // An asset that is no longer registered, or whose name now belongs to another, is left
    // untouched.
    if (assets_.value(name) != asset)
        return;
    // Emitted while the asset is still in the map and loaded, so slots can look it up and let go
    // of it.
    emit AssetAboutToBeRemoved(asset);
    assets_.remove(name);
    // Noted before Unload, so the deletion below does not depend on what Unload leaves in the
    // asset.
    const QString disk = asset->DiskSource();
    asset->Unload();
    if (removeDiskSource && !disk.isEmpty())
    {
        if (cache_ && cache_->IsInsideCache(disk))
        {
            if (!QFile::remove(disk))
                LogWarning("AssetAPI: cannot remove the cached file \"" + disk + "\" of " + name);
        }
        else
            LogDebug("AssetAPI: forgot " + name + "; its disk source \"" + disk +
                     "\" lies outside the asset cache and is kept.");
    }
}

void AssetAPI::ForgetBundle(const QString& bundleRefIn, bool removeDiskSource)
{
    QString bundleRef = bundleRefIn.trimmed();
    if (ParseAssetRef(bundleRef) == AssetRefRelativePath)
        bundleRef = ResolveAssetRef(QString(), bundleRef);
    // The '#' is part of the prefix, so forgetting "p.zip" does not touch the entries of "p.zip2".
    const QString prefix = bundleRef + '#';
    // A copy of the names, because ForgetAsset removes from the map during the loop.
    const QStringList names = assets_.keys();
    for (const QString& n : names)
        if (n.startsWith(prefix))
            ForgetAsset(n, removeDiskSource);
    ForgetAsset(bundleRef, removeDiskSource);
}

void AssetAPI::ForgetAllAssets()
{
    // A slot may forget further assets along the way; their names then find nothing and are passed
    // over. Files in the disk cache stay.
    const QStringList names = assets_.keys();
    for (const QString& n : names)
        ForgetAsset(n, false);
}

// A snapshot in the order of the requests, including transfers that have not started. The caller
// may let transfers finish while going through it, since the copy does not change.
std::vector<AssetTransferPtr> AssetAPI::PendingTransfers() const
{
    return std::vector<AssetTransferPtr>(transferOrder_.begin(), transferOrder_.end());
}
