// EC_OrvaniteTeleport (503): moves the user to a place in this world or to
// another world, on a left click on its trigger entity, when the user comes
// near it, or when build mode or a script calls TeleportNow(); optionally
// after a confirmation dialog at the top of the 3D view.
//
// Within the scene the server moves the user's avatar (the entity action
// "EC_OrvaniteTeleport_Teleport" run on the server's copy, which moves only
// the sending user's own avatar); a local entity (the free camera) is moved
// here. Another world is asked for through the components module's
// TeleportRequest, which the client core answers; a failed start comes back
// through TeleportationFailed().
#pragma once

#include "IComponent.h"

#include <QGraphicsProxyWidget>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <memory>

class Ui_EC_OrvaniteTeleport;
class KeyEvent;
class MouseEvent;
class UserConnection;

class EC_OrvaniteTeleport : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_OrvaniteTeleport, 503)
public:
    explicit EC_OrvaniteTeleport(Scene* scene);
    ~EC_OrvaniteTeleport() override;

    /// Empty: the component's own entity.
    Attribute<EntityReference> triggerEntity;
    /// Empty (after trimming): this scene.
    Attribute<QString> destinationScene;
    Attribute<float3> destinationPos;
    Attribute<float3> destinationRot;
    Attribute<QString> destinationName;
    Attribute<bool> confirmTeleport;
    Attribute<bool> teleportOnLeftClick;
    Attribute<bool> teleportOnProximity;
    /// Whole scene units; 0 switches the proximity trigger off.
    Attribute<uint> teleportProximity;

    /// The entity action the server's copy performs.
    static const char* const ActionName;
    /// How long a request for another world blocks a new one when no
    /// answer comes back (the dialog's Close or a failure ends it sooner).
    static const int DefaultRequestWaitMs = 30000;

    void AttributesChanged() override;

    /// The dialog's widget while it is open (tests, build mode); else null.
    QWidget* DialogWidget() const { return dialog_; }
    QGraphicsProxyWidget* DialogProxy() const { return proxy_; }
    /// Whether a request for another world is waiting for its answer.
    bool IsRequestPending() const { return requestPending_; }
    void SetRequestWaitMs(int ms) { requestWait_.setInterval(ms); }

public slots:
    /// Teleports without confirmation.
    void TeleportNow();
    /// The dialog, unless headless or disabled locally.
    void TeleportNowWithConfirmation();
    bool IsShowingDialog() const;
    /// The same answer, under the name the client core asks for.
    bool IsDialogOpen() const { return IsShowingDialog(); }
    void DisableLocally();
    void EnableLocally();
    bool IsDisabledLocally() const { return disabledLocally_; }
    bool IsTriggeredWithProximity() const;
    /// Whether the destination is this scene (destinationScene empty after trimming).
    bool IsParentSceneTeleport() const;
    /// The user stands in range now (build mode has just put a teleport
    /// next to them): no dialog until they have left the range.
    void IgnoreCurrentProximity();
    void ServerPostInit();
    void ServerTeleportNow(QString targetEntId, QString posStr, QString rotStr, QStringList ignore);
    void ShowConfirmDialog();
    void CloseConfirmDialog();
    void SetDisableLocally(bool disabled);
    Entity* TriggerEntity() const;
    Entity* TargetEntity() const;
    /// Called by the client core when the destination world did not start:
    /// an open dialog shows the message (as plain text) and "Close".
    void TeleportationFailed(const QString& message);

    void OnUpdate(float frametime);
    void OnMouseLeftPressed(MouseEvent* mouseEvent);
    void OnKeyPressed(KeyEvent* keyEvent);
    void OnSceneRectChanged(QRectF rect);

private:
    bool IsHeadless() const;
    /// Makes the mouse and frame connections match the attributes.
    void ConnectTriggers(bool leftClick, bool proximity);
    /// " to <name>" for a destination name, else empty.
    QString DestinationSuffix() const;
    void PlaceDialog(const QRectF& rect);
    /// Takes the dialog's proxy out of the interface scene and destroys
    /// the widget at once.
    void DestroyDialog();
    /// Whether another teleport of the scene has its dialog open.
    bool OtherDialogOpen() const;
    /// The sender of the action being handled on the server may move only
    /// its own avatar, and only through a teleport of this scene; false
    /// (with one warning about the sender) otherwise.
    bool SenderMayMove(UserConnection* sender, const QString& targetText, Entity* target);

    QPointer<QWidget> dialog_;
    QPointer<QGraphicsProxyWidget> proxy_;
    std::unique_ptr<Ui_EC_OrvaniteTeleport> ui_;
    float proximityTimer_ = 0.f;
    bool lastTeleportOnProximity_ = false;
    bool ignoreProximity_ = false;
    bool disabledLocally_ = false;
    /// Without confirmation the proximity trigger has fired for the current
    /// stay in range (cleared when the user leaves it).
    bool proximityFired_ = false;
    bool requestPending_ = false;
    QTimer requestWait_;
    bool serverConnected_ = false;
};
