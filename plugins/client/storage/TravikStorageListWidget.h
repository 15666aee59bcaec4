// The list of the storage panel's current folder: the context menu of each
// kind of item (with the "New" submenu for new files and folders), the
// shortcuts of the menu while it is closed, and a preview of image files
// beside the cursor. Every action ends in a signal or a slot of the item, of
// the list or of the panel; the storage does the work.
#pragma once

#include "AssetFwd.h"
#include "OrvaniteStorageItemWidget.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "TravikLobbyPicture.h"

#include <QDrag>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <QMap>

#include <boost/weak_ptr.hpp>

#include <functional>

class Framework;
class OrvaniteStorageOperationMonitor;
class QDrag;
class QS3GetObjectResponse;
class QLabel;
class QMenu;
class TravikStorageWidget;

class TravikStorageListWidget : public QListWidget
{
    Q_OBJECT
public:
    /// Images whose header announces more pixels than this on a side are
    /// never decoded for the preview.
    static const int MaxPreviewSourceSide = TravikLobbyPicture::cMaxPictureSide;
    /// The preview fits into this square.
    static const int PreviewSide = 256;

    /// framework null: Framework::instance.
    TravikStorageListWidget(QWidget* parent, Framework* framework, TravikStorageWidget* storageWidget);
    ~TravikStorageListWidget() override;

    /// The context menu for a right press at pos (list coordinates); true
    /// when the press belonged to the list (also when no menu opens).
    bool ShowContextMenu(const QPoint& pos);
    void SetPreviewFileOnMouse(bool preview);
    bool PreviewFileOnMouse() const;

    /// The last context menu; null before the first or once deleted.
    QMenu* ContextMenu() const { return contextMenu; }
    /// The preview window while one is shown.
    QLabel* PreviewWindow() const { return previewWindow; }
    /// Closes the preview and forgets its pending transfer: a menu, chooser
    /// or dialog that opens must not lie under it.
    void ClosePreview() { ResetPreview(); }
    /// The preview transfer still waited for, or null.
    AssetTransferPtr PendingPreviewTransfer() const { return previewTransfer.lock(); }

    /// A picture file for the preview: its header is read first, and a file
    /// that is not a supported image, announces more than
    /// MaxPreviewSourceSide pixels on a side or more pixels than the lobby's
    /// picture reader takes, or does not decode gives a null image. The
    /// picture is decoded at its shown size, within PreviewSide x
    /// PreviewSide.
    static QImage LoadPreviewImage(const QString& path);

    /// The folder of the files a drag hands out (below the user data
    /// folder, "/" separators).
    static QString DragFolder();
    /// The temporary path of a dragged key inside the drag folder; "" for a
    /// key with an empty, "." or ".." segment.
    static QString DragTempPath(const QString& key);
    /// Where the cursor is during a drag (global); default QCursor::pos.
    void SetCursorSource(const std::function<QPoint()>& source) { cursorSource = source; }
    QDrag* CurrentDrag() const { return currentDrag; }
    OrvaniteStorageOperationMonitor* DragDownloadBatch() const { return dragDownload; }
    QMap<QString, QString> PendingDownloads() const { return pendingDownloads; }

    /// The drag data of items (see README "Dragging files"); null for none.
    QMimeData* mimeData(const QList<QListWidgetItem*> items) const override;

    /// The storage panel is being destroyed: the list no longer reaches it.
    void ForgetStorageWidget() { storageWidget = nullptr; }

public slots:
    void DragStart(QDrag* drag);
    void DragUpdate(float frametime);
    void DragStop();
    void DragTempFileCleanup();
    void OnDragDownloadOperationProgress(QS3GetObjectResponse* response, qint64 complete, qint64 total);
    void OnDragOperationFinished(OrvaniteStorageOperationMonitor* monitor);

signals:
    void CreateFolderRequest();
    void UploadFilesRequest();
    void DownloadRequest();
    void DownloadAsZipRequest();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private slots:
    void CreateNewFileSubMenu(QMenu* menu);
    void OnCreateNewItem();
    void ShowPreview(AssetPtr asset);
    void ShowPreview(const QString& diskSource);
    void ResetPreview();
    void OnPreviewAssetLoaded(AssetPtr asset);
    void OnMouseEntered(const QModelIndex& index);

private:
    /// A new menu in place of the previous one.
    QMenu* NewContextMenu();
    void BuildItemMenu(QMenu* menu, OrvaniteStorageItemWidget* item);
    void BuildMultiSelectionMenu(QMenu* menu, const OrvaniteStorageItemWidgetList& selection);
    static OrvaniteStorageItemWidget* StorageItem(QListWidgetItem* item);

    Framework* framework;
    TravikStorageWidget* storageWidget;
    QPointer<QMenu> contextMenu;
    QPointer<QLabel> previewWindow;
    boost::weak_ptr<IAssetTransfer> previewTransfer;

    QPointer<QDrag> currentDrag;
    QPointer<OrvaniteStorageOperationMonitor> dragDownload;
    QMap<QString, QString> pendingDownloads;
    std::function<QPoint()> cursorSource;
};
