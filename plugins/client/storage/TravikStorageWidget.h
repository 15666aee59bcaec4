// The storage panel inside the 3D view: a header with the pin, the current
// path and the panel menu, a search field, the list of the current folder and
// a progress row. It holds no storage logic: what the user does becomes a
// signal for the storage, and the storage reports progress and fills the list
// through the public slots and members.
#pragma once

#include "OrvaniteStorageItemWidget.h"
#include "TravikSceneWidget.h"
#include "ui_TravikStorageWidget.h"

#include "ConfigAPI.h"

#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

class Framework;
class MouseEvent;
class OrvaniteStorage;
class QLabel;
class QListWidget;
class QMimeData;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QGraphicsItem;
class QListWidgetItem;
class StorageItemDragAndDropState;
class QMenu;
class QTimer;
class TravikStorageListWidget;
class TravikStorageSearchWidget;

class TravikStorageWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    /// Settings file "travik-storage", section "storage".
    static const ConfigData PinnedSetting;          ///< "pinned", false
    static const ConfigData PreviewOnHoverSetting;  ///< "preview-on-hover", true

    /// framework null: Framework::instance. storage gives the references and
    /// the current folder; hostUrl is the storage's host URL.
    TravikStorageWidget(Framework* framework, OrvaniteStorage* storage, const QString& hostUrl);
    ~TravikStorageWidget() override;

    /// The form; the storage writes labelPath and labelProgressTitle directly.
    Ui_TravikStorageWidget ui;

    /// The item list (the storage fills and clears it); null once it is gone.
    QListWidget* ListView() const;
    TravikStorageListWidget* List() const { return listWidget; }
    TravikStorageSearchWidget* Search() const { return searchWidget; }
    /// The search field's text; "" without the field.
    QString SearchTerm() const;
    /// Puts the term into the search field and filters the list at once.
    void ApplySearchTerm(const QString& term);

    /// The reference relative to the base folder; "" for a null item.
    QString RelativeReference(const OrvaniteStorageItemWidget* item) const;
    QString RelativeReference(const QString& key) const;

    /// The storage item under a point of the UI graphics scene (or of the
    /// screen), when this panel is the top-most item there; else null.
    OrvaniteStorageItemWidget* StorageListItemAt(const QPoint& scenePos) const;
    OrvaniteStorageItemWidget* StorageListItemAtGlobal(const QPoint& globalPos) const;

    /// The opacity of the shown panel.
    qreal ShowOpacity() const { return showOpacity_; }
    /// The panel menu of the last press of the menu button; null before.
    QMenu* PanelMenu() const { return panelMenu; }
    /// How long "Done" stays before the progress row hides (3000 ms).
    void SetProgressHoldTime(int msec);
    int ProgressHoldTime() const { return progressHoldMsec; }
    QTimer* ProgressTimer() const { return progressTimer; }
    /// The drag tooltip's window; null while none is shown.
    QWidget* TooltipWindow() const { return tooltip; }
    /// What a drag from the list over the 3D view holds.
    StorageItemDragAndDropState* DropState() const { return dropState; }

public slots:
    void SetProgress(qint64 completed, qint64 total);
    void SetProgressMessage(const QString& message);
    void HideProgress();
    void HideProgressBar();
    bool IsPinned() const;
    /// The folder shown lies in the backup area.
    bool InProtectedFolder() const;

    /// The drag tooltip beside the cursor. An empty message is made from the
    /// files (a scene to import, one file or the count per suffix); the
    /// file names are shown as plain text.
    void ShowTooltip(QString message, const QStringList& files = QStringList());
    void UpdateTooltip();
    void HideTooltip();

    /// Opens the context menu for a right press at a point of the UI
    /// graphics scene (what the host's right press leads to); true when the
    /// press belonged to the list.
    bool HandleRightPress(const QPoint& scenePos);

    /// Drags over the 3D view (the host graphics view's drag signals; widget
    /// is the in-scene item under the mouse, null over the bare scene).
    void OnHandleDragEnterEvent(QDragEnterEvent* e, QGraphicsItem* widget);
    void OnHandleDragMoveEvent(QDragMoveEvent* e, QGraphicsItem* widget);
    void OnHandleDragLeaveEvent(QDragLeaveEvent* e);
    void OnHandleDropEvent(QDropEvent* e, QGraphicsItem* widget);
    /// The drop position is over a usable point of the 3D scene; updates the
    /// drop state and the drag tooltip, and ignores the event when not.
    bool StorageDropInside3DScene(QDropEvent* e);

signals:
    void FileClicked(OrvaniteStorageItemWidget* item);
    void FolderClicked(OrvaniteStorageItemWidget* item);
    void DownloadRequest(OrvaniteStorageItemWidgetList items, bool zip);
    void DeleteRequest(OrvaniteStorageItemWidgetList items);
    void UploadSceneRequest(const QString& filepath);
    void UploadRequest(bool confirmOverwrite);
    void UploadRequest(const QStringList& files, bool confirmOverwrite);
    void CreateFolderRequest();
    void UploadFilesRequest();
    void CreateNewFileRequest(const QString& suffix);
    void RefreshRequest();
    void CloseRequest();
    void LogoutAndCloseRequest();

private slots:
    void OnMouseRightPressed(MouseEvent* e);
    void OnItemClicked(QListWidgetItem* item);
    void OnItemDoubleClicked(QListWidgetItem* item);
    void OnDownloadClicked();
    void OnDownloadAsZipClicked();
    void OnDeleteClicked();
    void OnShowMenu();
    void OnSearchLineEdited(const QString& newText);
    void SetPinned(bool pinned);
    void SetPreviewFileOnMouse(bool preview);

private:
    friend class TravikStorageListWidget;
    /// The panel at a scene point is this panel: the point in the list.
    bool ListPointAt(const QPoint& scenePos, QPoint& listPos) const;
    ConfigAPI* Config() const;
    /// Hides the drag tooltip without deleting it.
    void HideTooltipWindow();
    /// Starts the drop state from the first storage reference of a drag.
    void InitDropState(const QMimeData* data);
    /// The selected storage items in selection order.
    OrvaniteStorageItemWidgetList SelectedItems() const;

    OrvaniteStorage* storage;
    QString hostUrl;
    TravikStorageListWidget* listWidget;
    TravikStorageSearchWidget* searchWidget;
    QTimer* progressTimer;
    int progressHoldMsec;
    QPointer<QWidget> tooltip;
    QPointer<QMenu> panelMenu;
    StorageItemDragAndDropState* dropState;
};
