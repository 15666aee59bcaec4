// The storage panel's life: the taskbar entry and key binding that toggle it,
// opening into the sign-in, closing with the editors still open, its place
// beside the taskbar, and moving aside while the mouse works in the 3D view.
#include "OrvaniteStorage.h"

#include "Framework.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "LoggingFunctions.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "OrvaniteStorageEditors.h"
#include "OrvaniteUser.h"
#include "TravikStorageAuthDialog.h"
#include "TravikStorageInfoDialog.h"
#include "TravikStorageWidget.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"
#include "qs3client.h"

#include <QAction>
#include <QGraphicsScene>
#include <QTimer>
#include <QtMath>

using namespace TravikAnimations;

namespace
{
const QString cToggleBinding = "Travik.ToggleStorage";
const QKeySequence cToggleDefault(Qt::CTRL + Qt::Key_S);
}

// Gives null without a framework or without a UI; the callers test for that and then do without a
// scene.
static QGraphicsScene* OrvaniteStorageUiScene(Framework* framework)
{
    return framework && framework->Ui() ? framework->Ui()->GraphicsScene() : nullptr;
}

// Taskbar entry and key binding

void OrvaniteStorage::UpdateTaskbarEntry(TravikTaskbar* taskbar_)
{
    if (!framework || framework->IsHeadless())
        return;
    if (!taskbar_)
    {
        // The action was created without a parent, so it is deleted here. With the pointer null,
        // OnKeyEvent and UpdateTaskbarEntryContinue do nothing until a new taskbar brings a new
        // entry.
        delete taskbarAction;
        taskbarAction = nullptr;
        taskbar = nullptr;
        return;
    }
    // A repeated call with a taskbar keeps the existing entry, so its toggled signal is connected
    // only once.
    if (taskbarAction)
        return;
    taskbar = taskbar_;
    const QKeySequence binding =
        framework->Input() ? framework->Input()->KeyBinding(cToggleBinding, cToggleDefault) : cToggleDefault;
    taskbarAction = new QAction(QIcon(":/images/icon-update.png"), tr("Orvanite Storage"), nullptr);
    taskbarAction->setToolTip(
        QString("%1 (%2)").arg(taskbarAction->text(), binding.toString(QKeySequence::PortableText)));
    taskbarAction->setShortcut(binding);
    // The key arrives through OnKeyEvent, which toggles the action itself. A wider shortcut
    // context would let Qt trigger the action on the same press as well, and the two toggles would
    // cancel out.
    taskbarAction->setShortcutContext(Qt::WidgetShortcut);
    // Hidden and disabled until the authenticator reports a level above 0 to
    // UpdateTaskbarEntryContinue.
    taskbarAction->setVisible(false);
    taskbarAction->setEnabled(false);
    taskbarAction->setCheckable(true);
    taskbar_->AddAction(taskbarAction);
    // Both a click on the entry and the toggle() in OnKeyEvent end up here. The checked state is
    // not passed on: ToggleVisibility decides by the panel itself.
    connect(taskbarAction, &QAction::toggled, this, &OrvaniteStorage::ToggleVisibility);

    TravikUserAuthenticator* authenticator = user ? user->RequestAuthentication() : nullptr;
    if (!authenticator)
    {
        LogError(logPrefix + "Cannot add scene storage shortcut to taskbar, failed to request authenticatorInternal.");
        return;
    }
    // The entry can be rebuilt after a taskbar went away, which runs this connect again, perhaps
    // on the same authenticator; the unique connection keeps it to one call per answer.
    connect(authenticator, &TravikUserAuthenticator::Completed, this, &OrvaniteStorage::UpdateTaskbarEntryContinue,
            Qt::UniqueConnection);
}

void OrvaniteStorage::UpdateTaskbarEntryContinue(int level)
{
    // The answer may come after the taskbar and its entry have gone, so the action is tested
    // again.
    if (!framework || framework->IsHeadless() || !taskbarAction)
        return;
    taskbarAction->setVisible(level > 0);
    taskbarAction->setEnabled(level > 0);
}

void OrvaniteStorage::OnKeyEvent(KeyEvent* e)
{
    // The key does nothing without a taskbar entry or a server connection, and the event is then
    // left unhandled for others.
    if (!e || !taskbarAction || !IsConnectedToServer())
        return;
    // One toggle per press: releases and auto-repeats do nothing.
    if (e->eventType != KeyEvent::KeyPressed || e->keyPressCount > 1)
        return;
    // Read at each press instead of being kept, so a binding changed meanwhile counts at once,
    // although the tooltip still shows the one from when the entry was made.
    const QKeySequence binding =
        framework->Input() ? framework->Input()->KeyBinding(cToggleBinding, cToggleDefault) : cToggleDefault;
    if (e->sequence != binding)
        return;
    taskbarAction->toggle();
    e->handled = true;
}

// Opening and closing

void OrvaniteStorage::ToggleVisibility()
{
    if (!framework || framework->IsHeadless())
        return;
    // No panel means open. A hidden panel is shown again only while its S3 client exists; without
    // a client it goes to Close, which tears it down. A visible panel is closed.
    if (!storageWidget || (s3Client && !storageWidget->isVisible()))
        Open();
    else
        Close();
}

// Takes one of two ways: an existing hidden panel is only placed and shown again, while without a
// panel all old state is dropped and the sign-in starts anew.
void OrvaniteStorage::Open()
{
    if (!framework || framework->IsHeadless())
        return;
    if (storageWidget)
    {
        if (storageWidget->isVisible())
            return;
        // Must come before UpdateInterface, which returns at once while closed is set.
        state.closed = false;
        QGraphicsScene* scene = OrvaniteStorageUiScene(framework);
        UpdateInterface(scene ? scene->sceneRect() : QRectF());
        return;
    }
    // Leftovers go before the checks, so a refused opening also ends with no client, tree or
    // editors from an earlier session.
    state.operationRunning = false;
    DropS3Client();
    ResetUi();
    QString error;
    if (!IsConnectedToServer())
        error = "Cannot open scene storage, not connected to a server.";
    else if (state.baseFolder.isEmpty() || state.bucket.isEmpty() || state.txmlKey.isEmpty())
        error = "Cannot open scene storage, you don't have the needed information to proceed.";
    if (!error.isEmpty())
    {
        ShowSplash(error);
        LogError(logPrefix + error);
        return;
    }
    state.closed = false;
    Authenticate();
}

// True only when the storage has been torn down. False means that a running operation refused it
// or that editors are asking about unsaved changes; in the second case OnEditorCloseRequest calls
// this again after the last editor has gone.
bool OrvaniteStorage::Close()
{
    FinishMonitor(1);
    // The credential dialog of a running sign-in goes with it; its answer
    // is no longer awaited.
    if (TravikStorageAuthDialog* dialog = authDialog)
    {
        // Pointer and connections go before reject(), so whatever the dialog emits while closing
        // does not come back here as the answer to a sign-in.
        authDialog = nullptr;
        disconnect(dialog, nullptr, this, nullptr);
        dialog->reject();
    }
    if (state.operationRunning)
    {
        ShowOperationRunningSplash("Cannot close storage view");
        return false;
    }
    // Editors without unsaved changes close at once; the others ask their
    // question one after another.
    for (int i = 0; i < state.editors.size(); ++i)
    {
        ITravikAssetEditor* editor = state.editors[i];
        if (editor && !OrvaniteStorageEditors::HasUnsavedChanges(editor))
        {
            // The slot is nulled, not removed, so the indexes of this loop stay valid;
            // OnEditorCloseRequest skips null entries when it looks for editors still open.
            state.editors[i] = nullptr;
            ReleaseEditor(editor);
        }
    }
    bool asking = false;
    for (int i = 0; i < state.editors.size(); ++i)
    {
        // Guarded, because the window may be destroyed before its timer fires. The delays follow
        // the index: editors at 0 and 2 are asked after 1 ms and 3 ms.
        QPointer<QWidget> window = OrvaniteStorageEditors::Window(state.editors[i]);
        if (!window)
            continue;
        asking = true;
        // Each asks its question; the close waits for the answers. A user
        // who keeps an editor open (CloseCanceled) keeps the storage open: a
        // later close of that editor does not shut the storage.
        QTimer::singleShot(i + 1, this, [window]() {
            if (window)
                window->close();
        });
    }
    if (asking)
    {
        // Makes OnEditorCloseRequest finish the close once no editor is left;
        // OnEditorCloseCanceled takes it back.
        state.closePending = true;
        return false;
    }
    state.operationRunning = false;
    DropS3Client();
    ResetUi();
    state.closed = true;
    SetSceneStructureAssetDragAndDrop(true);
    return true;
}

// Closes an editor window without hearing from it again.
void OrvaniteStorage::ReleaseEditor(ITravikAssetEditor* editor)
{
    QWidget* window = OrvaniteStorageEditors::Window(editor);
    if (!window)
        return;
    // Disconnected first, so that closing does not run this class's slots for an editor already
    // taken off the list.
    disconnect(window, nullptr, this, nullptr);
    // A window that does not delete itself on close is deleted here. deleteLater waits for the
    // event loop, so the close() below still works on a live window.
    if (!window->testAttribute(Qt::WA_DeleteOnClose))
        window->deleteLater();
    window->close();
}

void OrvaniteStorage::OnEditorCloseCanceled(ITravikAssetEditor* editor)
{
    if (editor && state.editors.contains(editor))
        state.closePending = false;
}

void OrvaniteStorage::OnEditorCloseRequest(ITravikAssetEditor* editor)
{
    if (!editor || !state.editors.contains(editor))
        return;
    // Off the list before the release, so the search below sees only the other editors.
    state.editors.removeAll(editor);
    ReleaseEditor(editor);
    if (!state.closePending)
        return;
    for (ITravikAssetEditor* other : state.editors)
        if (other)
            return;
    // With no editor left to ask, this second pass can get through to the teardown.
    Close();
}

// Drops the client and the running flag but leaves panel, tree and editors alone; those are the
// work of ResetUi.
void OrvaniteStorage::Reset()
{
    state.operationRunning = false;
    DropS3Client();
}

void OrvaniteStorage::ResetUi()
{
    // The tree and the editors go whether or not there is a UI; the panel
    // and its dialog exist only with one.
    const QList<ITravikAssetEditor*> editors = state.editors;
    // The list is emptied before the first release and the loop runs over a copy, so a slot called
    // meanwhile finds no editor and cannot change what is being walked.
    state.editors.clear();
    for (ITravikAssetEditor* editor : editors)
        ReleaseEditor(editor);
    state.closePending = false;

    QGraphicsScene* scene = OrvaniteStorageUiScene(framework);
    if (scene)
        disconnect(scene, &QGraphicsScene::sceneRectChanged, this, &OrvaniteStorage::OnWindowResized);
    // Comes before the deletes below, because the nodes are themselves the QListWidgetItem entries
    // of the list.
    ClearFolderView();
    // Takes the whole subtree along, as a folder node owns its children. The ".." entry is deleted
    // separately, and currentFolder, which owns nothing, is only cleared.
    delete state.rootFolder;
    state.rootFolder = nullptr;
    delete state.parentFolderItem;
    state.parentFolderItem = nullptr;
    state.currentFolder = nullptr;

    CloseInfoDialog();

    if (storageWidget)
    {
        TravikStorageWidget* panel = storageWidget;
        // Cleared before the panel is taken apart, so a resize or mouse move handled meanwhile
        // finds no panel. removeItem hands the ownership back to the caller, hence the delete.
        storageWidget = nullptr;
        if (panel->scene())
            panel->scene()->removeItem(panel);
        delete panel;
    }
    state.panelState = 0;
}

// Placing the panel

void OrvaniteStorage::UpdateInterface(QRectF sceneRect)
{
    if (state.panelState != 1 || state.closed || !storageWidget)
        return;
    // An empty rectangle stands for "ask the scene"; Open passes one when it has no scene.
    if (sceneRect.width() == 0 && sceneRect.height() == 0)
    {
        QGraphicsScene* scene = OrvaniteStorageUiScene(framework);
        if (scene)
            sceneRect = scene->sceneRect();
    }
    const bool topAnchored = taskbar && taskbar->IsTopAnchored();
    const qreal taskbarHeight = taskbar ? taskbar->Height() : 0.0;

    // Two fifths of the scene, kept between 545 and 600: a width of 1280 gives 512 and so 545,
    // 1450 gives 580, 1920 gives 768 and so 600.
    const qreal w = qBound(545.0, sceneRect.width() / 5.0 * 2.0, 600.0);
    const qreal x = sceneRect.width() - w;
    // The taskbar's height is taken off in both cases, but only a top taskbar pushes the panel
    // down. In a scene 1080 high with a taskbar of 40, h is 1040 and y is 40 or 0.
    const qreal y = topAnchored ? taskbarHeight : 0.0;
    const qreal h = sceneRect.height() - taskbarHeight;

    TravikAnimationEngine* animations = storageWidget->Animations();
    if (animations && animations->Value<int>("state") == 1 && !storageWidget->IsPinned())
    {
        // Moved aside: it stays aside at the new edge, and returns to the new
        // place.
        animations->StoreValue("pos", QPointF(x, y));
        animations->StoreValue("opacity", storageWidget->ShowOpacity());
        storageWidget->Animate(QSizeF(w, h), QPointF(sceneRect.width() - 150, y), 0.5, sceneRect, AnimateLeft);
        return;
    }
    // Only a panel not yet visible slides in; a visible one is placed without that effect.
    storageWidget->Animate(QSizeF(w, h), QPointF(x, y), -1, sceneRect,
                           storageWidget->isVisible() ? NoAnimation : AnimateLeft);
}

void OrvaniteStorage::OnWindowResized(const QRectF& rect)
{
    UpdateInterface(rect);
}

// Moving aside

void OrvaniteStorage::UpdateStorageWidgetAnimationsState(int mouseX, bool force)
{
    TravikStorageWidget* panel = storageWidget;
    if (!panel || panel->IsPinned() || panel->IsHiddenOrHiding() || panel->IsClosing())
        return;
    TravikAnimationEngine* animations = panel->Animations();
    if (!animations || !animations->IsInitialized())
        return;
    // A running animation is left to finish. OnStorageWidgetAnimationsCompleted then looks at the
    // mouse again, so a move made meanwhile is not lost.
    if (animations->IsRunning() && !force)
        return;
    const QPointF p = panel->pos();
    const int s = animations->Value<int>("state");
    // The limit moves with the panel, which prevents flicker. In a scene 1920 wide with the panel
    // at 1320, a mouse left of 1250 sends it to 1770; from there it returns only when the mouse
    // reaches 1700.
    if (!force && mouseX < int(p.x() - 70))
    {
        if (s == 1)
            return;
        QGraphicsScene* scene = panel->scene() ? panel->scene() : OrvaniteStorageUiScene(framework);
        const qreal sceneWidth = scene ? scene->sceneRect().width() : p.x() + panel->size().width();
        // State, place and opacity are stored before the animation changes them, as they are what
        // the way back uses.
        animations->StoreValue("state", 1);
        animations->StoreValue("pos", p);
        animations->StoreValue("opacity", double(panel->opacity()));
        panel->Animate(panel->size(), QPointF(sceneWidth - 150, p.y()), 0.5, QRectF(), NoAnimation);
        return;
    }
    // Reached when the mouse is near the panel or when forced; a panel already in place (state 0)
    // is not animated again.
    if (s != 0)
    {
        animations->StoreValue("state", 0);
        panel->Animate(panel->size(), animations->Value<QPointF>("pos"), animations->Value<double>("opacity"),
                       QRectF(), NoAnimation);
    }
}

void OrvaniteStorage::OnMouseMove(MouseEvent* e)
{
    // Dragging in the 3D view leaves the panel where it is.
    if (!e || (e->otherButtons & (MouseEvent::LeftButton | MouseEvent::RightButton | MouseEvent::MiddleButton)))
        return;
    UpdateStorageWidgetAnimationsState(e->x, false);
}

void OrvaniteStorage::OnStorageWidgetAnimationsCompleted()
{
    if (framework && framework->Input())
        UpdateStorageWidgetAnimationsState(framework->Input()->MousePos().x(), false);
}
