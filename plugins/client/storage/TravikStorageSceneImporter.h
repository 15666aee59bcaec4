// The scene import dialog: what of a local scene file enters the world. The
// scene upload hands it one row per entity and per local file; it rewrites
// the references of its copy of the description to point into the storage
// folder the panel shows, sorts and shows the rows, and on the action button
// emits ImportScene with the files to upload and the entities to create.
// It knows nothing of the storage.
#pragma once

#include "SceneDesc.h"
#include "ui_TravikStorageSceneImportWidget.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QMenu;
class TravikNotifications;

/// One entity row.
struct TravikStorageImportEntityItem
{
    /// The row of the entities table showing it.
    int row = -1;
    /// An entity of the same non-blank name is in the live scene.
    bool existsInScene = false;
    /// As read from the scene file (references not rewritten).
    EntityDesc desc;
};

/// One asset row.
struct TravikStorageImportAssetItem
{
    int row = -1;
    /// Absolute local path of the file.
    QString filePath;
    /// The "Disk Source" text: the path relative to the scene's folder, or a
    /// file name or absolute path.
    QString diskSource;
    /// A file with the destination key is in the listed storage tree.
    bool existsStorage = false;
    /// The local file exists.
    bool existsDisk = false;
    /// The file lies outside the scene's folder: listed unchecked and marked.
    bool outsideSceneFolder = false;
    /// The disk source of an earlier row with the same destination, or "":
    /// this row is listed unchecked and marked.
    QString sameNameAs;
    /// Its destinationName is the storage name relative to the base folder.
    AssetDesc desc;
};

typedef std::vector<TravikStorageImportEntityItem> TravikStorageImportEntityItemList;
typedef std::vector<TravikStorageImportAssetItem> TravikStorageImportAssetItemList;

/// Entity rows with new names first.
bool ImportEntityItemCompare(const TravikStorageImportEntityItem& a, const TravikStorageImportEntityItem& b);
/// Asset rows on disk and not in storage first, then on disk and in
/// storage, then missing on disk.
bool ImportAssetItemCompare(const TravikStorageImportAssetItem& a, const TravikStorageImportAssetItem& b);

class TravikStorageSceneImporter : public QDialog
{
    Q_OBJECT
public:
    /// Builds, fills and shows the dialog. notifications (may be null) dim
    /// the 3D view while it is open.
    TravikStorageSceneImporter(QWidget* parent, TravikNotifications* notifications, const QString& folderPrefix,
                               const SceneDesc& sceneDesc, const TravikStorageImportEntityItemList& entities,
                               const TravikStorageImportAssetItemList& assets);
    ~TravikStorageSceneImporter() override;

    /// The references of a description rewritten into the folder of prefix:
    /// web references and "DariziSkyBox" kept, any other part becomes the
    /// destination of the asset row of the same file (matched by the part's
    /// own text, resolved against the scene's folder) or prefix + its file
    /// name, with its sub-asset kept. Nested entities are not visited.
    static void RewriteReferences(SceneDesc& desc, const QString& folderPrefix,
                                  const TravikStorageImportAssetItemList& assets);

    /// The sorted rows, as the tables show them.
    const TravikStorageImportEntityItemList& EntityItems() const { return entityItems; }
    const TravikStorageImportAssetItemList& AssetItems() const { return assetItems; }
    /// The description as it stands (rewritten).
    const SceneDesc& Description() const { return sceneDesc; }
    /// The asset context menu, null until the first one.
    QMenu* Menu() const { return menu; }

    Ui_TravikStorageSceneImportWidget ui;

signals:
    /// The absolute local paths to upload, in table order, and the entities
    /// to create.
    void ImportScene(const QStringList& uploadFiles, const SceneDesc& sceneDesc);

public slots:
    void OnUploadClicked();
    void OnAssetWidgetClicked(int row, int column);
    void OnToggleSize(bool checked);
    void OnToggleFileTypes();
    void OnToggleOverwriteFiles();
    void OnToggleEntSelection();
    void OnToggleAssetSelection();
    void UpdateActionButton();

private:
    void FillEntities(bool& anyExists, bool& environmentExists);
    void FillAssets();
    /// Whether a toggle may check the row's box (the file exists and the row
    /// is not marked); only the box itself checks a marked row.
    bool Selectable(int row) const;
    /// The asset boxes of matching rows on disk set (a marked one only
    /// cleared), then the action button.
    void SetAssetBoxes(const std::function<bool(const TravikStorageImportAssetItem&)>& matches, bool check);

    SceneDesc sceneDesc;
    TravikStorageImportEntityItemList entityItems;
    TravikStorageImportAssetItemList assetItems;
    QString folderPrefix;
    QPointer<TravikNotifications> notifications;
    QMenu* menu;
    QRect restoreGeometry;
};
