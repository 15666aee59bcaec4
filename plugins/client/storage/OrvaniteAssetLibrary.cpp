/*
 * Loads the index files of the sources and answers queries over the assets read from them.
 * UpdateLibrary starts one transfer for each source; a completed one is parsed into assets_ and
 * lookup_, and SourceCompleted then takes the source off pendingSources_ and emits LibraryUpdated
 * once none is left. generation_ separates the transfers of the present load from those of a
 * replaced one. The assets have no parent and belong to the library, so the pointers handed out by
 * queries, signals and cards are valid only until ClearLibrary.
 */
#include "OrvaniteAssetLibrary.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "DariziJson.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OrvaniteAssetSelectionDialog.h"
#include "OrvaniteConstants.h"
#include "TravikLobbyPicture.h"

#include <QDebug>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

namespace
{
/// The dynamic property of an index transfer: the load it serves.
const char* const cGenerationProperty = "orvaniteLibraryGeneration";

struct Category
{
    const char* key;
    OrvaniteAsset::Type type;
};
// The order counts: records are read category by category, so at the record limit textures are the
// first to be left out and meshes the last.
const Category cCategories[] = {
    {"meshes", OrvaniteAsset::OgreMesh},
    {"materials", OrvaniteAsset::OgreMaterial},
    {"textures", OrvaniteAsset::Texture},
};
}

OrvaniteAssetLibrary::OrvaniteAssetLibrary(Framework* framework)
    : logPrefix_("[OrvaniteAssetLibrary]: "), framework_(framework ? framework : Framework::instance)
{
    // Registration by name lets Qt carry these types through queued connections and find them by
    // their type names.
    qRegisterMetaType<OrvaniteAsset*>("OrvaniteAsset*");
    qRegisterMetaType<OrvaniteAssetList>("OrvaniteAssetList");
    qRegisterMetaType<OrvaniteLibrarySource>("OrvaniteLibrarySource");
    qRegisterMetaType<OrvaniteLibrarySourceList>("OrvaniteLibrarySourceList");
    qRegisterMetaType<OrvaniteAsset::Type>("OrvaniteAsset::Type");
    qRegisterMetaType<QPushButton*>("QPushButton*");
    sources_ << DefaultSource();
}

OrvaniteAssetLibrary::~OrvaniteAssetLibrary()
{
    ClearLibrary();
    sources_.clear();
}

OrvaniteLibrarySource OrvaniteAssetLibrary::DefaultSource()
{
    return OrvaniteLibrarySource("OrvaniteAssetLibrary",
                                 Orvanite::StaticStoreOrigin() + "/asset-library/orvanite-library.json");
}

AssetAPI* OrvaniteAssetLibrary::AssetService() const
{
    // Can be null even after the constructor's fallback, as Framework::instance may itself have
    // been null then.
    return framework_ ? framework_->Asset() : nullptr;
}

void OrvaniteAssetLibrary::UpdateLibrary()
{
    // A filled library is not loaded again, only announced again. The timer delays the signal
    // until after this call returns, so a caller may connect after calling. A real reload needs
    // ClearLibrary first.
    if (!assets_.isEmpty())
    {
        QTimer::singleShot(1, this, &OrvaniteAssetLibrary::EmitUpdated);
        return;
    }
    // A load under way is left to finish; starting another would request every index twice.
    if (!pendingSources_.isEmpty())
        return;
    AssetAPI* assetApi = AssetService();
    if (!assetApi)
        return;
    // Raised before the requests, so that each transfer below carries the number of this load.
    const int generation = ++generation_;
    // The loop runs over a copy, so a change to sources_ during the requests cannot disturb it.
    const OrvaniteLibrarySourceList sources = sources_;
    for (const OrvaniteLibrarySource& source : sources)
    {
        // Always downloaded afresh: no copy of an index is reused.
        assetApi->ForgetAsset(source.second, true);
        // Without a transfer no completion would ever come. Such a source must stay out of
        // pendingSources_, or the list would never empty and block later updates.
        AssetTransferPtr transfer = assetApi->RequestAsset(source.second, "Binary", true);
        if (!transfer)
            continue;
        transfer->LimitSize(MaxIndexBytes);
        transfer->setProperty(cGenerationProperty, generation);
        connect(transfer.get(), &IAssetTransfer::Succeeded, this, &OrvaniteAssetLibrary::OnSourceCompleted,
                Qt::UniqueConnection);
        connect(transfer.get(), &IAssetTransfer::Failed, this, &OrvaniteAssetLibrary::OnSourceFailed,
                Qt::UniqueConnection);
        pendingSources_ << source;
    }
}

// Checks again because the library may have been cleared while the timer ran.
void OrvaniteAssetLibrary::EmitUpdated()
{
    if (!assets_.isEmpty())
        emit LibraryUpdated(assets_);
}

bool OrvaniteAssetLibrary::IsCurrentLoad(QObject* transfer) const
{
    // A completion not from a transfer (a direct call) counts.
    if (!transfer)
        return true;
    // A transfer without a number counts as current. One with another number belongs to a load
    // that AddSource has replaced: if load 1 is still running when load 2 starts, a late answer
    // stamped 1 is ignored, as its assets would otherwise be listed twice.
    const QVariant generation = transfer->property(cGenerationProperty);
    return !generation.isValid() || generation.toInt() == generation_;
}

void OrvaniteAssetLibrary::OnSourceCompleted(AssetPtr asset)
{
    // sender() is the transfer when the signal calls this slot and null in a direct call, which
    // IsCurrentLoad accepts.
    if (!IsCurrentLoad(sender()))
        return;
    if (!asset)
        return;
    // The bytes and the name are copied out first, because the asset is released and forgotten
    // below.
    const QByteArray data = asset->RawData(QString());
    const QString name = asset->Name();
    DeserializeAssetLibrary(name, data);
    // Runs whether or not the index could be parsed, so one broken index does not hold up the
    // others.
    SourceCompleted(name);
    // Drops this function's own reference before the host is told to forget the asset; from here
    // on only the copied name may be used.
    asset.reset();
    if (AssetAPI* assetApi = AssetService())
        assetApi->ForgetAsset(name, true);
}

// A failed source is finished like a loaded one: the assets of the remaining sources are still
// announced.
void OrvaniteAssetLibrary::OnSourceFailed(IAssetTransfer* transfer, const QString& /*reason*/)
{
    if (!transfer || !IsCurrentLoad(transfer))
        return;
    SourceCompleted(transfer->SourceUrl());
}

// The URL must equal the stored one exactly. The signal goes out whenever nothing is pending
// afterwards, even with an empty list, so listeners also learn of a load that brought nothing.
void OrvaniteAssetLibrary::SourceCompleted(const QString& sourceUrl)
{
    for (int i = 0; i < pendingSources_.size(); ++i)
        if (pendingSources_[i].second == sourceUrl)
        {
            LogDebug(logPrefix_ + "Library source update completed: " + sourceUrl);
            pendingSources_.removeAt(i);
            break;
        }
    if (pendingSources_.isEmpty())
        emit LibraryUpdated(assets_);
}

void OrvaniteAssetLibrary::DeserializeAssetLibrary(const QString& sourceUrl, const QByteArray& data)
{
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(data, &ok);
    if (!ok)
    {
        LogError(logPrefix_ + "Failed to parse asset library data from source: " + sourceUrl);
        return;
    }
    // Valid JSON that is not an object, such as a bare list, converts to an empty map and ends
    // here too.
    const QVariantMap index = parsed.toMap();
    if (index.isEmpty())
    {
        LogWarning(logPrefix_ + "Asset library data does not contain any items: " + sourceUrl);
        return;
    }
    // The source is looked up again by URL, so data whose URL is not registered adds nothing. The
    // pair found also gives each asset its source, which the filters compare.
    const OrvaniteLibrarySource source = Source(sourceUrl);
    if (source.second.isEmpty())
    {
        LogError(logPrefix_ + "Failed to parse find loaded source: " + sourceUrl);
        return;
    }
    const QString baseUrl = OrvaniteAsset::FolderUrl(source.second);
    int records = 0, leftOut = 0;
    for (const Category& category : cCategories)
    {
        const auto it = index.constFind(QString::fromLatin1(category.key));
        // A missing category, or one that is not a list, is passed over and the others are still
        // read.
        if (it == index.constEnd() || it->type() != QVariant::List)
            continue;
        const QVariantList list = it->toList();
        for (const QVariant& record : list)
        {
            // The limit covers the three categories together and counts refused records as well.
            // With 100000 meshes and 5 textures, no texture is read and leftOut ends at 5; beyond
            // the limit the loop runs on only to give the warning its number.
            if (records >= MaxIndexRecords)
            {
                ++leftOut;
                continue;
            }
            ++records;
            if (OrvaniteAsset* asset = DeserializeAsset(category.type, source, baseUrl, record))
            {
                assets_ << asset;
                // When two records share a reference, both stay in assets_, but the lookup finds
                // the later one.
                lookup_[asset->assetRef] = asset;
            }
        }
    }
    if (leftOut > 0)
        LogWarning(logPrefix_ + QString("The index %1 lists more than %2 records; %3 are left out.")
                                    .arg(sourceUrl)
                                    .arg(MaxIndexRecords)
                                    .arg(leftOut));
}

// Gives null for a record that cannot be used, which the caller skips. A new asset has no parent
// and must be put in assets_, or nothing would delete it.
OrvaniteAsset* OrvaniteAssetLibrary::DeserializeAsset(OrvaniteAsset::Type type, const OrvaniteLibrarySource& source,
                                                      const QString& baseUrl, const QVariant& data)
{
    if (data.isNull() || data.type() != QVariant::Map)
        return nullptr;
    const QVariantMap record = data.toMap();
    if (record.isEmpty())
        return nullptr;
    if (!record.contains("assetRef") || !record.contains("name"))
    {
        LogWarning(logPrefix_ + "Library asset is missing 'assetRef' and/or 'name', skipping...");
        return nullptr;
    }
    OrvaniteAsset* asset =
        new OrvaniteAsset(source, record.value("name").toString(), record.value("assetRef").toString(), type, nullptr);
    if (record.contains("description"))
        asset->description = record.value("description").toString();
    if (record.contains("preview"))
    {
        const QString preview = record.value("preview").toString();
        // baseUrl ends in "/", so the two are simply joined. An empty preview is left out because
        // the folder URL alone would pass for a picture.
        if (!preview.isEmpty())
            asset->previewUrl = baseUrl + preview;
    }
    if (record.contains("tags"))
        asset->tags = record.value("tags").toStringList();
    if (record.contains("metadata"))
    {
        asset->metadata = record.value("metadata").toMap();
        if (type == OrvaniteAsset::OgreMesh && asset->metadata.contains("submeshes"))
        {
            bool whole = false;
            // The flag turns false when the value cannot be converted to a number, such as the
            // text "abc". A value of 3 adds the tag "3 submesh"; zero and negative numbers add
            // none.
            const qlonglong submeshes = asset->metadata.value("submeshes").toLongLong(&whole);
            if (whole && submeshes > 0)
                asset->tags << QString("%1 submesh").arg(submeshes);
        }
    }
    return asset;
}

void OrvaniteAssetLibrary::ClearLibrary()
{
    // assets_ is emptied before the deletion, so code that runs while an asset is destroyed does
    // not find it in the list. The deletion must come before the loop below, since the QPointers
    // in lookup_ turn null only then. Transfers under way are not cancelled here.
    const OrvaniteAssetList assets = assets_;
    assets_.clear();
    qDeleteAll(assets);
    // Entries of deleted assets read as none; they are dropped, so the table
    // does not grow with every reload.
    for (auto it = lookup_.begin(); it != lookup_.end();)
        it = it.value() ? std::next(it) : lookup_.erase(it);
}

bool OrvaniteAssetLibrary::HasSource(const QString& sourceUrl) const
{
    return !Source(sourceUrl).second.isEmpty();
}

bool OrvaniteAssetLibrary::AddSource(const QString& sourceName, const QString& sourceUrl)
{
    return AddSource(OrvaniteLibrarySource(sourceName, sourceUrl));
}

bool OrvaniteAssetLibrary::AddSource(const OrvaniteLibrarySource& source)
{
    if (source.second.isEmpty())
    {
        LogWarning(logPrefix_ + "Library source for your '" + source.first + "' is an empty url.");
        return false;
    }
    // Sources are told apart by URL alone; two may carry the same name, and SourceByName then
    // returns the first.
    const OrvaniteLibrarySource existing = Source(source.second);
    if (!existing.second.isEmpty())
    {
        LogWarning(logPrefix_ + "Library source '" + source.second + "' already exists as '" + existing.first + "'");
        return false;
    }
    sources_ << source;
    // Both lists must be empty before UpdateLibrary, which returns early if assets exist or
    // sources are pending. All sources are loaded again, not just the new one, and the new
    // generation shuts out answers to the old requests.
    pendingSources_.clear();
    ClearLibrary();
    UpdateLibrary();
    return true;
}

QStringList OrvaniteAssetLibrary::AvailableAssetTags(const OrvaniteLibrarySource& source) const
{
    QStringList result;
    for (const OrvaniteAsset* asset : assets_)
    {
        if (asset->tags.isEmpty())
            continue;
        if (!source.second.isEmpty() && asset->source.second != source.second)
            continue;
        for (const QString& tag : asset->tags)
        {
            // Tags are merged after trimming and lowering, so " Wood" and "wood" give a single
            // "wood", placed where it was first met.
            const QString t = tag.trimmed().toLower();
            if (!result.contains(t, Qt::CaseInsensitive))
                result << t;
        }
    }
    return result;
}

// An unknown URL gives the empty pair, so callers test second to see whether a source was found.
OrvaniteLibrarySource OrvaniteAssetLibrary::Source(const QString& sourceUrl) const
{
    for (const OrvaniteLibrarySource& s : sources_)
        if (s.second == sourceUrl)
            return s;
    return OrvaniteLibrarySource();
}

OrvaniteLibrarySource OrvaniteAssetLibrary::SourceByName(const QString& sourceName) const
{
    for (const OrvaniteLibrarySource& s : sources_)
        if (s.first == sourceName)
            return s;
    return OrvaniteLibrarySource();
}

OrvaniteAssetList OrvaniteAssetLibrary::Assets(OrvaniteAsset::Type type, const OrvaniteLibrarySource& source) const
{
    OrvaniteAssetList result;
    for (OrvaniteAsset* asset : assets_)
    {
        if (type != OrvaniteAsset::All && asset->type != type)
            continue;
        if (!source.second.isEmpty() && asset->source.second != source.second)
            continue;
        result << asset;
    }
    return result;
}

OrvaniteAsset* OrvaniteAssetLibrary::FindAsset(const QString& ref) const
{
    if (ref.trimmed().isEmpty())
        return nullptr;
    // The reference must match in full, including case, and the other S3 host form is not tried.
    // An unknown reference gives a null QPointer and thus a null result.
    return lookup_.value(ref).data();
}

OrvaniteAssetSelectionDialog* OrvaniteAssetLibrary::ShowSelectionDialog(OrvaniteAsset::Type type,
                                                                        const OrvaniteLibrarySource& source,
                                                                        const QString& forcedTag, QWidget* parent)
{
    // Tested here before the list is gathered, and again in the overload below, which can be
    // called directly. picker_ is a QPointer, so it turns null when the dialog is deleted and a
    // new one may then open.
    if (picker_)
    {
        LogWarning(logPrefix_ + "Already showing a asset selection dialog!");
        return nullptr;
    }
    return ShowSelectionDialog(Assets(type, source), forcedTag, parent);
}

OrvaniteAssetSelectionDialog* OrvaniteAssetLibrary::ShowSelectionDialog(const OrvaniteAssetList& assets,
                                                                        const QString& forcedTag, QWidget* parent)
{
    if (picker_)
    {
        LogWarning(logPrefix_ + "Already showing a asset selection dialog!");
        return nullptr;
    }
    picker_ = new OrvaniteAssetSelectionDialog(framework_, notifications_, assets, forcedTag, parent);
    return picker_;
}

void OrvaniteAssetLibrary::DumpAssetInformation() const
{
    qDebug().noquote() << logPrefix_ + QString("Dumping %1 assets to console").arg(assets_.size());
    for (const OrvaniteAsset* asset : assets_)
    {
        qDebug().noquote() << asset->name + " - " + asset->ResourceType();
        qDebug().noquote() << "  Desc :" << asset->description;
        qDebug().noquote() << "  Ref  :" << asset->assetRef;
        qDebug().noquote() << "  Img  :" << asset->previewUrl;
        if (!asset->metadata.isEmpty())
        {
            qDebug().noquote() << "  Metadata";
            for (auto it = asset->metadata.constBegin(); it != asset->metadata.constEnd(); ++it)
                qDebug().noquote() << "    " + it.key() + "=" + it.value().toString();
        }
        if (!asset->tags.isEmpty())
        {
            qDebug().noquote() << "  Tags";
            for (const QString& tag : asset->tags)
                qDebug().noquote() << "    " + tag;
        }
    }
}

bool OrvaniteAssetLibrary::IsDecodablePicture(const QString& path)
{
    return TravikLobbyPicture::CanDecode(path);
}

// These characters could end or alter the quoted text of the url: in "it's.png" the apostrophe
// would close it early.
bool OrvaniteAssetLibrary::IsStyleSheetSafePath(const QString& path)
{
    for (const QChar c : path)
        if (c == '\'' || c == '\\' || c == '"' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

QString OrvaniteAssetLibrary::ShortDescription(const QString& description)
{
    // The result is at most 35 characters: a text of 35 stays whole, and one of 36 becomes 32
    // characters plus three dots.
    return description.size() > 35 ? description.left(32) + "..." : description;
}
