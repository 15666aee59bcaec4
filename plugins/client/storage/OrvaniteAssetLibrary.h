// The client's catalogue of ready-made assets: index files (library sources)
// on a public file store, each a JSON document listing meshes, materials and
// textures that lie beside it, turned into OrvaniteAssets. Lists by type and
// source, a lookup by reference, the tags in use, the library picker and
// asset cards.
//
// Index file (one per source):
//   { "meshes": [record...], "materials": [record...], "textures": [record...] }
// A record: "name" and "assetRef" (both required; the reference is relative
// to the index's folder, one leading "/" dropped), optional "description",
// "preview" (relative picture path), "tags" (texts) and "metadata" (object;
// "submeshes" of a mesh adds the tag "<n> submesh", "rgba" is a card colour).
#pragma once

#include "AssetFwd.h"
#include "OrvaniteAsset.h"

#include <QColor>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

class Framework;
class IAssetTransfer;
class OrvaniteAssetSelectionDialog;
class QPushButton;
class QWidget;
#include "TravikNotifications.h"

class OrvaniteAssetLibrary : public QObject
{
    Q_OBJECT

public:
    /// The framework gives the asset service (null: Framework::instance).
    /// Downloads nothing yet; the default source is the first source.
    explicit OrvaniteAssetLibrary(Framework* framework);
    ~OrvaniteAssetLibrary() override;

    /// The notifications that dim the 3D view behind a parentless picker
    /// (none: no dimming).
    void SetNotifications(TravikNotifications* notifications) { notifications_ = notifications; }

    /// The default source: "OrvaniteAssetLibrary" at
    /// "/asset-library/orvanite-library.json" of the static file store.
    static OrvaniteLibrarySource DefaultSource();

    /// The largest index file downloaded (bytes).
    static constexpr qint64 MaxIndexBytes = 16 * 1024 * 1024;
    /// The most records read from one index file; the rest are left out.
    static constexpr int MaxIndexRecords = 100000;
    /// The largest preview picture downloaded (bytes).
    static constexpr qint64 MaxPreviewBytes = 8 * 1024 * 1024;
    /// Whether the picture at path may be decoded: its header names a size
    /// within the limits of the lobby's pictures (TravikLobbyPicture).
    static bool IsDecodablePicture(const QString& path);
    /// Whether path can stand inside a style sheet's url('...').
    static bool IsStyleSheetSafePath(const QString& path);
    /// A text cut to its first 32 characters and "..." when longer than 35.
    static QString ShortDescription(const QString& description);
    /// The colour swatch of metadata "rgba" (3 or 4 numbers) of the size in
    /// the asset cache, made when missing; "" without a usable "rgba" or
    /// when it cannot be saved.
    static QString ColourSwatch(AssetAPI* assetApi, const QVariant& rgba, const QSize& size);
    /// Where a picture scaled to size is kept: beside it, its file name's
    /// last suffix replaced by "_<w>x<h>.png"; resource pictures in the asset
    /// cache as "asset-library-no-preview_<w>x<h>.png".
    static QString ScaledPicturePath(const QString& cacheDirectory, const QString& path, const QSize& size);
    /// The picture at path as a card of size shows it: path itself when the
    /// picture has that size, else its copy at ScaledPicturePath, decoded
    /// straight to the size that covers the card (kept aspect) and made once.
    /// "" when the picture may not be decoded (IsDecodablePicture), does not
    /// decode or its copy cannot be saved: such a picture is never shown.
    static QString ScaledPicture(const QString& cacheDirectory, const QString& path, const QSize& size);
    /// The style rule of a card's footer frame "assetFrame" + id.
    static QString FooterStyle(const QString& id);

    /// Debugging aid: every asset with its texts, metadata and tags on the
    /// debug output.
    void DumpAssetInformation() const;

signals:
    void LibraryUpdated(const OrvaniteAssetList& assets);

public slots:
    void UpdateLibrary();
    void ClearLibrary();
    bool HasAssets() const { return !assets_.isEmpty(); }
    bool HasSource(const QString& sourceUrl) const;
    bool AddSource(const QString& sourceName, const QString& sourceUrl);
    bool AddSource(const OrvaniteLibrarySource& source);
    QStringList AvailableAssetTags(const OrvaniteLibrarySource& source = OrvaniteLibrarySource()) const;
    OrvaniteLibrarySourceList Sources() const { return sources_; }
    OrvaniteLibrarySource Source(const QString& sourceUrl) const;
    OrvaniteLibrarySource SourceByName(const QString& sourceName) const;
    OrvaniteAssetList Assets() const { return assets_; }
    OrvaniteAssetList Assets(OrvaniteAsset::Type type,
                             const OrvaniteLibrarySource& source = OrvaniteLibrarySource()) const;
    OrvaniteAsset* FindAsset(const QString& ref) const;

    OrvaniteAssetSelectionDialog* ShowSelectionDialog(OrvaniteAsset::Type type = OrvaniteAsset::All,
                                                      const OrvaniteLibrarySource& source = OrvaniteLibrarySource(),
                                                      const QString& forcedTag = QString(), QWidget* parent = nullptr);
    OrvaniteAssetSelectionDialog* ShowSelectionDialog(const OrvaniteAssetList& assets,
                                                      const QString& forcedTag = QString(), QWidget* parent = nullptr);

    /// A new checkable card of the asset (may be none) of the size, returned
    /// checked and without a parent: its picture (cached preview, "rgba"
    /// swatch or placeholder, scaled into the asset cache) and a footer with
    /// the name label "nameLabel" and the description label "descLabel".
    QPushButton* CreateAssetWidget(OrvaniteAsset* asset = nullptr, const QSize& size = QSize(200, 200),
                                   bool createName = true, bool createDescription = true,
                                   const QString& tooltip = QString(), const QString& nameOverride = QString(),
                                   const QString& descriptionOverride = QString(),
                                   QColor backgroundColor = QColor(), int fixedNameContainerHeight = -1);

private slots:
    void DeserializeAssetLibrary(const QString& sourceUrl, const QByteArray& data);
    OrvaniteAsset* DeserializeAsset(OrvaniteAsset::Type type, const OrvaniteLibrarySource& source,
                                    const QString& baseUrl, const QVariant& data);
    void SourceCompleted(const QString& sourceUrl);
    void OnSourceCompleted(AssetPtr asset);
    void OnSourceFailed(IAssetTransfer* transfer, const QString& reason);
    void EmitUpdated();

private:
    friend class TestOrvaniteAssetLibrary;

    AssetAPI* AssetService() const;
    /// Whether a completion belongs to the load under way (its transfer
    /// carries the generation of the load that started it).
    bool IsCurrentLoad(QObject* transfer) const;

    QString logPrefix_;
    Framework* framework_;
    QPointer<TravikNotifications> notifications_;
    OrvaniteAssetList assets_;
    QMap<QString, QPointer<OrvaniteAsset>> lookup_;
    OrvaniteLibrarySourceList sources_;
    OrvaniteLibrarySourceList pendingSources_;
    QPointer<OrvaniteAssetSelectionDialog> picker_;
    /// Counts the loads started; a transfer remembers the one it serves.
    int generation_ = 0;
};
