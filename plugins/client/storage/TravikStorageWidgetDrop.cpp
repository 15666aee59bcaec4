// The panel's handling of drags over the 3D view: storage files previewed
// and dropped into the scene through the drop state, local files from
// outside uploaded into the shown folder.
#include "TravikStorageWidget.h"

#include "OrvaniteStorage.h"
#include "StorageItemDragAndDropState.h"
#include "TravikStorageListWidget.h"

#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "OgreWorld.h"
#include "Renderer.h"
#include "Scene.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QMimeData>

namespace
{
/// The drag comes from a storage list: its source is one, or it carries the
/// data of this panel's list's current drag.
bool FromStorageList(const QDropEvent* e, const TravikStorageListWidget* own)
{
    if (qobject_cast<TravikStorageListWidget*>(e->source()))
        return true;
    return own && own->CurrentDrag() && own->CurrentDrag()->mimeData() == e->mimeData();
}

int MouseX(Framework* fw, const QPoint& fallback)
{
    return fw && fw->Input() ? fw->Input()->MousePos().x() : fallback.x();
}
}

void TravikStorageWidget::HideTooltipWindow()
{
    if (tooltip)
        tooltip->hide();
}

void TravikStorageWidget::InitDropState(const QMimeData* data)
{
    const QStringList refs = OrvaniteStorage::ParseStorageSchemaReferences(data);
    if (refs.isEmpty() || !storage)
        return;
    // The key is the exact text after the scheme.
    QString key = refs.first();
    if (key.startsWith(OrvaniteStorage::Schema, Qt::CaseInsensitive))
        key = key.mid(OrvaniteStorage::Schema.size());
    const QString relativeRef = storage->RelativeRefForKey(key);
    const QString name = relativeRef.mid(relativeRef.lastIndexOf('/') + 1);
    const int dot = name.lastIndexOf('.');
    dropState->Init(relativeRef, dot < 0 ? QString() : name.mid(dot + 1).toLower());
}

void TravikStorageWidget::OnHandleDragEnterEvent(QDragEnterEvent* e, QGraphicsItem* /*widget*/)
{
    if (!e || !e->mimeData())
        return;
    dropState->Reset();
    if (InProtectedFolder())
    {
        e->ignore();
        return;
    }
    if (storage)
        storage->UpdateStorageWidgetAnimationsState(MouseX(Fw(), e->pos()), false);
    if (FromStorageList(e, listWidget))
    {
        InitDropState(e->mimeData());
        if (dropState->HasSupportedAsset())
        {
            ShowTooltip(dropState->TooltipMessage());
            e->accept();
        }
        return;
    }
    const QStringList files = OrvaniteStorage::ParseFileReferences(e->mimeData());
    if (!files.isEmpty())
    {
        ShowTooltip(QString(), files);
        e->accept();
    }
}

void TravikStorageWidget::OnHandleDragMoveEvent(QDragMoveEvent* e, QGraphicsItem* widget)
{
    if (!e)
        return;
    if (widget && widget != this)
    {
        dropState->ResetSceneModifications();
        HideTooltipWindow();
        e->ignore();
        return;
    }
    if (storage)
        storage->UpdateStorageWidgetAnimationsState(MouseX(Fw(), e->pos()), false);
    if (dropState->HasSupportedAsset() && !StorageDropInside3DScene(e))
        return;
    if (tooltip)
    {
        if (tooltip->isHidden())
            tooltip->show();
        tooltip->move(QCursor::pos() + QPoint(25, 15));
    }
    e->acceptProposedAction();
}

void TravikStorageWidget::OnHandleDragLeaveEvent(QDragLeaveEvent* e)
{
    dropState->Reset();
    HideTooltip();
    if (storage)
        storage->UpdateStorageWidgetAnimationsState(MouseX(Fw(), QPoint()), false);
    if (e)
        e->accept();
}

bool TravikStorageWidget::StorageDropInside3DScene(QDropEvent* e)
{
    if (!e || !dropState->HasSupportedAsset())
        return false;
    auto reject = [&]() {
        dropState->ResetSceneModifications();
        HideTooltipWindow();
        e->ignore();
        return false;
    };
    Scene* scene = Fw() && Fw()->Renderer() ? Fw()->Renderer()->MainCameraScene() : nullptr;
    auto world = scene ? scene->Subsystem<OgreRenderer::OgreWorld>() : boost::shared_ptr<OgreRenderer::OgreWorld>();
    if (!scene || !world)
        return reject();
    if (sceneBoundingRect().contains(e->pos()))
        return reject();
    OgreRenderer::RaycastResult* hit = nullptr;
    for (OgreRenderer::RaycastResult* r : world->RaycastAll(e->pos().x(), e->pos().y()))
        if (r && !dropState->ShouldIgnoreRaycastResult(r))
        {
            hit = r;
            break;
        }
    if (!hit)
        return reject();
    // Avatars and the editing gizmo never receive drops.
    if (hit->entity && (hit->entity->Component("EC_Avatar") || hit->entity->Component("EC_TransformGizmo")))
        return reject();
    dropState->UpdateFromRaycastResult(scene->shared_from_this(), hit);
    ShowTooltip(dropState->TooltipMessage());
    return true;
}

void TravikStorageWidget::OnHandleDropEvent(QDropEvent* e, QGraphicsItem* widget)
{
    dropState->Reset();
    HideTooltip();
    if (!e || !e->mimeData() || (widget && widget != this))
        return;
    // Nothing lands while the backup folder is shown.
    if (InProtectedFolder())
    {
        e->ignore();
        return;
    }
    if (!FromStorageList(e, listWidget))
    {
        // Local files from outside reach the storage by direct calls, and
        // only while the panel is shown: nothing of a hidden panel publishes
        // what is dropped on the view.
        e->acceptProposedAction();
        if (!storage || !isVisible())
            return;
        // A scene file (a dotscene one converted first) goes to the scene
        // import; otherwise the files upload.
        const QString scenePath = storage->ParseFirstSceneFile(e->mimeData());
        if (!scenePath.isEmpty())
        {
            storage->OnUploadSceneRequest(scenePath);
            return;
        }
        const QStringList files = OrvaniteStorage::ParseFileReferences(e->mimeData());
        if (!files.isEmpty())
            storage->UploadFiles(files, true);
        return;
    }
    InitDropState(e->mimeData());
    if (!dropState->HasSupportedAsset())
    {
        e->ignore();
        return;
    }
    if (!StorageDropInside3DScene(e))
        return;
    dropState->Apply();
    e->acceptProposedAction();
    HideTooltip();
}
