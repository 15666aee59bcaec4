/*
 * Builds the absolute reference of one asset and answers questions about it from that text. The
 * library constructor joins the index file's folder and the record's relative reference, while the
 * wrapper constructors take theirs unchanged and leave source empty. Asset and IsStorageRef try
 * assetRef first and then its other S3 host form, so both spellings of a host count as the same
 * place.
 */
#include "OrvaniteAsset.h"

#include "AssetAPI.h"
#include "IAsset.h"
#include "OrvaniteStorage.h"

namespace
{
const QString cRegionalMarker = QStringLiteral(".s3-eu-west-1.");
const QString cGlobalMarker = QStringLiteral(".s3.");
}

OrvaniteAsset::OrvaniteAsset(const OrvaniteLibrarySource& source_, const QString& name_, const QString& assetRef_,
                             Type type_, QObject* parent)
    : QObject(parent), type(type_), name(name_), source(source_)
{
    // FolderUrl keeps its closing "/", so a leading one here would double it: "h/lib/index.json"
    // and "/m/a.mesh" give "h/lib/m/a.mesh".
    const QString ref = assetRef_.startsWith('/') ? assetRef_.mid(1) : assetRef_;
    assetRef = FolderUrl(source.second) + ref;
    fileName = FileNameOf(assetRef);
}

// fileName is declared before assetRef and so is initialised first; it must be taken from the
// parameter, not from the member.
OrvaniteAsset::OrvaniteAsset(const QString& name_, const QString& assetRef_, Type type_, QObject* parent)
    : QObject(parent), type(type_), name(name_), fileName(FileNameOf(assetRef_)), assetRef(assetRef_)
{
}

OrvaniteAsset::OrvaniteAsset(const QString& assetRef_, Type type_, QObject* parent)
    : OrvaniteAsset(QString(), assetRef_, type_, parent)
{
}

OrvaniteAsset::~OrvaniteAsset() = default;

QString OrvaniteAsset::FolderUrl(const QString& indexUrl)
{
    const int slash = indexUrl.lastIndexOf('/');
    return slash < 0 ? QString() : indexUrl.left(slash + 1);
}

QString OrvaniteAsset::FileNameOf(const QString& ref)
{
    const int slash = ref.lastIndexOf('/');
    return slash < 0 ? ref : ref.mid(slash + 1);
}

AssetPtr OrvaniteAsset::Asset(AssetAPI* assetApi) const
{
    if (!assetApi)
        return AssetPtr();
    AssetPtr asset = assetApi->FindAsset(assetRef);
    if (asset)
        return asset;
    const QString variation = S3RegionVariationURL();
    if (!variation.isEmpty())
        return assetApi->FindAsset(variation);
    return AssetPtr();
}

QString OrvaniteAsset::S3RegionVariationURL() const
{
    return S3RegionVariationURL(assetRef);
}

QString OrvaniteAsset::S3RegionVariationURL(const QString& url)
{
    // Only the first occurrence of one marker is exchanged, and the regional one wins when both
    // are present: "a.s3-eu-west-1.b" becomes "a.s3.b", and the other way round.
    const bool regional = url.contains(cRegionalMarker, Qt::CaseInsensitive);
    const QString& marker = regional ? cRegionalMarker : cGlobalMarker;
    const int at = url.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    QString result = url;
    result.replace(at, marker.size(), regional ? cGlobalMarker : cRegionalMarker);
    return result;
}

::AssetReference OrvaniteAsset::AssetReference() const
{
    return ::AssetReference(assetRef, ResourceType());
}

QString OrvaniteAsset::ResourceType() const
{
    // The suffix outranks the type: a Texture whose reference ends in ".material" is reported as
    // "OgreMaterial".
    if (assetRef.endsWith(".mesh", Qt::CaseInsensitive))
        return "OgreMesh";
    if (assetRef.endsWith(".material", Qt::CaseInsensitive))
        return "OgreMaterial";
    switch (type)
    {
        case Texture:
            return "Texture";
        case OgreMaterial:
            return "OgreMaterial";
        case OgreMesh:
            return "OgreMesh";
        default:
            return QString();
    }
}

bool OrvaniteAsset::IsLibraryRef() const
{
    return !source.second.trimmed().isEmpty();
}

bool OrvaniteAsset::IsStorageRef(OrvaniteStorage* storage) const
{
    if (!storage)
        return false;
    // Every text starts with the empty text, so an empty base would claim each asset.
    const QString base = storage->BaseUrl();
    if (base.isEmpty())
        return false;
    if (assetRef.startsWith(base, Qt::CaseInsensitive))
        return true;
    return S3RegionVariationURL().startsWith(base, Qt::CaseInsensitive);
}

bool OrvaniteAsset::ContainsTag(const QString& tag) const
{
    return tags.contains(tag, Qt::CaseInsensitive);
}
