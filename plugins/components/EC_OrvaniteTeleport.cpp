/*
 * Moves the user within the scene, or asks for a move to another scene, when a trigger entity is
 * clicked or approached. On a client, mouse and frame signals lead to TeleportNow, with a
 * confirmation dialog in between if one is wanted. TeleportNow sends a request for another scene,
 * moves a local target itself, or executes an entity action on the server. There ServerPostInit
 * has connected that action to ServerTeleportNow, which checks a user's request before it changes
 * the transform. disabledLocally_ keeps the triggers from acting on this client, and
 * requestPending_ holds back further scene requests while one is awaiting its answer.
 */
#include "EC_OrvaniteTeleport.h"

#include "ui_EC_OrvaniteTeleport.h"

#include "DariziLogicModule.h"
#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "EntityAction.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "OgreWorld.h"
#include "OrvaniteComponents.h"
#include "Renderer.h"
#include "Scene.h"
#include "SceneInteract.h"
#include "Server.h"
#include "TeleportText.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UserConnection.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QSet>

#include <cmath>

// The client executes this action and the server listens for it, so both sides have to use the
// same name.
const char* const EC_OrvaniteTeleport::ActionName = "EC_OrvaniteTeleport_Teleport";

namespace
{
const QString TELEPORT_ACTION = EC_OrvaniteTeleport::ActionName;

/// The placeable's parent entity's placeable, or null.
boost::shared_ptr<EC_Placeable> ParentPlaceable(const boost::shared_ptr<EC_Placeable>& placeable)
{
    return placeable ? placeable->ParentPlaceableComponent() : boost::shared_ptr<EC_Placeable>();
}
}

EC_OrvaniteTeleport::EC_OrvaniteTeleport(Scene* scene)
    : IComponent(scene),
    triggerEntity(this, "triggerEntity", "Trigger Entity", EntityReference()),
    destinationScene(this, "destinationScene", "Destination Scene", QString()),
    destinationPos(this, "destinationPos", "Destination Pos", float3::zero),
    destinationRot(this, "destinationRot", "Destination Rot", float3::zero),
    destinationName(this, "destinationName", "Destination Name", QString()),
    confirmTeleport(this, "confirmTeleport", "Confirm Teleportation", true),
    teleportOnLeftClick(this, "teleportOnLeftClick", "Teleport On Left Click", false),
    teleportOnProximity(this, "teleportOnProximity", "Teleport On Proximity", false),
    teleportProximity(this, "teleportProximity", "Teleport Proximity", 5)
{
    // If no answer arrives, this timer clears requestPending_, so an unanswered request does not
    // block later ones for good.
    requestWait_.setSingleShot(true);
    requestWait_.setInterval(DefaultRequestWaitMs);
    connect(&requestWait_, &QTimer::timeout, this, [this]() { requestPending_ = false; });
    // The parent entity is not known yet in the constructor, so connecting to its action waits for
    // this signal.
    connect(this, &IComponent::ParentEntitySet, this, &EC_OrvaniteTeleport::ServerPostInit);
}

EC_OrvaniteTeleport::~EC_OrvaniteTeleport()
{
    // CloseConfirmDialog would connect the triggers again on its way, so only the widgets are
    // taken down here.
    DestroyDialog();
}

bool EC_OrvaniteTeleport::IsHeadless() const
{
    // A missing framework counts as headless, so code that has passed this check may use
    // GetFramework() without testing it again.
    return !GetFramework() || GetFramework()->IsHeadless();
}

// Connections

void EC_OrvaniteTeleport::ConnectTriggers(bool leftClick, bool proximity)
{
    // Brings both connections to the wanted state whatever they were before: a unique connection
    // is not made twice, and disconnecting one that is absent does nothing. disabledLocally_ is
    // not consulted here; that is left to the callers.
    Framework* fw = GetFramework();
    if (InputAPI* input = fw ? fw->Input() : nullptr)
    {
        InputContext* top = input->TopLevelInputContext();
        if (leftClick)
            connect(top, &InputContext::MouseLeftPressed, this, &EC_OrvaniteTeleport::OnMouseLeftPressed,
                    Qt::UniqueConnection);
        else
            disconnect(top, &InputContext::MouseLeftPressed, this, &EC_OrvaniteTeleport::OnMouseLeftPressed);
    }
    if (FrameAPI* frame = fw ? fw->Frame() : nullptr)
    {
        if (proximity)
            connect(frame, &FrameAPI::Updated, this, &EC_OrvaniteTeleport::OnUpdate, Qt::UniqueConnection);
        else
            disconnect(frame, &FrameAPI::Updated, this, &EC_OrvaniteTeleport::OnUpdate);
    }
}

void EC_OrvaniteTeleport::AttributesChanged()
{
    if (IsHeadless())
        return;
    Framework* fw = GetFramework();
    // A teleport switched off on this client stays off until EnableLocally().
    if (teleportOnLeftClick.ValueChanged() && fw->Input() && !disabledLocally_)
    {
        InputContext* top = fw->Input()->TopLevelInputContext();
        if (teleportOnLeftClick.Get())
            connect(top, &InputContext::MouseLeftPressed, this, &EC_OrvaniteTeleport::OnMouseLeftPressed,
                    Qt::UniqueConnection);
        else
            disconnect(top, &InputContext::MouseLeftPressed, this, &EC_OrvaniteTeleport::OnMouseLeftPressed);
    }
    if (teleportOnProximity.ValueChanged() && fw->Frame())
    {
        // The connection stays untouched while the teleport is switched off, but the range memory
        // below is still kept up to date.
        if (!disabledLocally_)
        {
            if (teleportOnProximity.Get())
                connect(fw->Frame(), &FrameAPI::Updated, this, &EC_OrvaniteTeleport::OnUpdate, Qt::UniqueConnection);
            else
                disconnect(fw->Frame(), &FrameAPI::Updated, this, &EC_OrvaniteTeleport::OnUpdate);
        }
        // Only a real switch clears the two flags. Writing the same value again leaves them set,
        // so a user standing in range is not asked or moved a second time.
        if (teleportOnProximity.Get() != lastTeleportOnProximity_)
        {
            lastTeleportOnProximity_ = teleportOnProximity.Get();
            ignoreProximity_ = false;
            proximityFired_ = false;
        }
    }
}

// Queries

bool EC_OrvaniteTeleport::IsShowingDialog() const
{
    return !dialog_.isNull();
}

bool EC_OrvaniteTeleport::IsTriggeredWithProximity() const
{
    // A proximity of 0 means off, in agreement with the check in OnUpdate.
    return teleportOnProximity.Get() && teleportProximity.Get() != 0;
}

bool EC_OrvaniteTeleport::IsParentSceneTeleport() const
{
    // An empty destination scene stands for the scene this component is in. TeleportNow makes the
    // same distinction.
    return destinationScene.Get().trimmed().isEmpty();
}

void EC_OrvaniteTeleport::IgnoreCurrentProximity()
{
    // Keeps the dialog from opening by proximity until OnUpdate finds the user out of range.
    // Teleports without confirmation do not look at this flag; they use proximityFired_.
    ignoreProximity_ = true;
}

Entity* EC_OrvaniteTeleport::TriggerEntity() const
{
    Scene* scene = ParentScene();
    if (!scene)
        return nullptr;
    const EntityReference& ref = triggerEntity.Get();
    // A reference that is set but finds no entity gives null and not the parent entity, so a wrong
    // reference makes the triggers do nothing.
    if (!ref.ref.trimmed().isEmpty() && !ref.IsEmpty())
        return ref.Lookup(scene).get();
    return ParentEntity();
}

// Finds the entity to move, starting at the main camera: a camera parented to an avatar gives the
// avatar, and a free camera gives itself. The result is null without a scene, a rendered world or
// a camera.
Entity* EC_OrvaniteTeleport::TargetEntity() const
{
    Scene* scene = ParentScene();
    Framework* fw = GetFramework();
    OgreRenderer::Renderer* renderer = fw ? fw->Renderer() : nullptr;
    if (!scene || !scene->Subsystem<OgreRenderer::OgreWorld>() || !renderer)
        return nullptr;
    Entity* camera = renderer->MainCamera();
    if (!camera)
        return nullptr;
    // Up the placeable parents to the top-most one (a loop of parents ends
    // at the first entity seen twice).
    Entity* top = camera;
    QSet<Entity*> seen{camera};
    auto placeable = camera->Component<EC_Placeable>();
    while (placeable)
    {
        EntityPtr parent = placeable->ParentPlaceableEntity();
        auto parentPlaceable = ParentPlaceable(placeable);
        // The climb goes on only through a parent that has a placeable, since the next step is
        // taken from that placeable.
        if (!parent || !parentPlaceable || seen.contains(parent.get()))
            break;
        seen.insert(parent.get());
        top = parent.get();
        placeable = parentPlaceable;
    }
    return top;
}

// Triggers

void EC_OrvaniteTeleport::OnMouseLeftPressed(MouseEvent* mouseEvent)
{
    if (!mouseEvent || IsShowingDialog() || disabledLocally_)
        return;
    Framework* fw = GetFramework();
    Entity* trigger = TriggerEntity();
    Scene* scene = ParentScene();
    auto world = scene ? scene->Subsystem<OgreRenderer::OgreWorld>() : OgreRenderer::OgreWorldPtr();
    OgreRenderer::Renderer* renderer = fw ? fw->Renderer() : nullptr;
    EC_Camera* camera = renderer ? renderer->MainCameraComponent() : nullptr;
    if (!trigger || !world || !camera)
        return;
    // A visible interface item under the pointer takes the click, so pressing a button in front of
    // the trigger does not teleport.
    if (fw->Ui() && fw->Ui()->GraphicsView() && fw->Ui()->GraphicsView()->VisibleItemAtCoords(mouseEvent->x, mouseEvent->y))
        return;
    // The size is divided by below, so a window without an area ends here.
    const int width = renderer->WindowWidth(), height = renderer->WindowHeight();
    if (width <= 0 || height <= 0)
        return;
    // The camera takes positions as fractions of the window: x 400 in a window 800 wide gives 0.5.
    const Ray ray = camera->ViewportPointToRay(float(mouseEvent->x) / float(width), float(mouseEvent->y) / float(height));
    OgreRenderer::RaycastResult* hit = nullptr;
    // The interaction module already has a raycast result for the current mouse position, so the
    // ray is cast here only when that module is absent.
    if (auto* interact = fw->GetModule<OgreRenderer::SceneInteract>())
        hit = interact->CurrentMouseRaycastResult();
    else
        hit = world->Raycast(ray, 0xFFFFFFFF);
    if (!hit || hit->entity != trigger)
        return;
    if (!confirmTeleport.Get())
        TeleportNow();
    else if (!IsHeadless() && !disabledLocally_)
        ShowConfirmDialog();
    // Reached only when the click hit the trigger entity; other clicks go on to their usual
    // receivers.
    mouseEvent->Suppress();
}

void EC_OrvaniteTeleport::OnUpdate(float frametime)
{
    // The range is tested only when the summed frame times reach 0.5, not in each frame. The sum
    // then starts again from 0, so what went beyond 0.5 is not carried over.
    proximityTimer_ += frametime;
    if (proximityTimer_ < 0.5f)
        return;
    proximityTimer_ = 0.f;
    if (teleportProximity.Get() == 0 || !teleportOnProximity.Get() || disabledLocally_)
        return;
    Framework* fw = GetFramework();
    Entity* trigger = TriggerEntity();
    Scene* scene = ParentScene();
    OgreRenderer::Renderer* renderer = fw ? fw->Renderer() : nullptr;
    Entity* camera = renderer ? renderer->MainCamera() : nullptr;
    if (!trigger || !scene || !scene->Subsystem<OgreRenderer::OgreWorld>() || !camera)
        return;
    auto triggerPlaceable = trigger->Component<EC_Placeable>();
    auto cameraPlaceable = camera->Component<EC_Placeable>();
    if (!triggerPlaceable || !cameraPlaceable)
        return;
    // The distance is taken from the camera's direct parent if it has one, so the camera's own
    // offset does not count. This goes up one level only, unlike TargetEntity, which climbs to the
    // top.
    if (auto parent = ParentPlaceable(cameraPlaceable))
        cameraPlaceable = parent;
    // The range is one unit wider than the attribute: with the default of 5 a distance of 5.9 is
    // inside and 6.0 is outside.
    const float distance = triggerPlaceable->WorldPosition().Distance(cameraPlaceable->WorldPosition());
    // A distance that is not a number is never in range.
    const bool inRange = std::isfinite(distance) && distance >= 0.f &&
                         double(distance) < double(teleportProximity.Get()) + 1.0;
    if (!inRange)
    {
        // Leaving the range arms both ways again, so the next approach can ask or teleport.
        ignoreProximity_ = false;
        proximityFired_ = false;
        return;
    }
    if (!confirmTeleport.Get())
    {
        // Once per entry into the range: a destination inside the range
        // does not teleport the user again and again.
        if (proximityFired_)
            return;
        proximityFired_ = true;
        TeleportNow();
        return;
    }
    // Set after the dialog has been shown once, so a user who answered No and stays in range is
    // not asked every time the range is tested.
    if (ignoreProximity_)
        return;
    if (!IsHeadless() && !disabledLocally_)
        ShowConfirmDialog();
    // Set only if the dialog really opened. If the dialog of another teleport stood in the way,
    // the next test tries again.
    if (IsShowingDialog())
        ignoreProximity_ = true;
}

// Dialog

QString EC_OrvaniteTeleport::DestinationSuffix() const
{
    // The result begins with a space, so it can follow the words directly: the name "Plaza" gives
    // " to Plaza", and an empty name leaves the sentence without a gap.
    const QString name = destinationName.Get().trimmed();
    return name.isEmpty() ? QString() : " to " + name;
}

bool EC_OrvaniteTeleport::OtherDialogOpen() const
{
    Scene* scene = ParentScene();
    if (!scene)
        return false;
    // Looks through the whole scene so that only one teleport asks at a time. The comparison of
    // type ids is what makes the static_cast valid.
    for (const EntityPtr& entity : scene->Entities())
        for (const ComponentPtr& component : entity->Components())
            if (component.get() != this && component->TypeId() == TypeIdStatic())
                if (static_cast<EC_OrvaniteTeleport*>(component.get())->IsShowingDialog())
                    return true;
    return false;
}

void EC_OrvaniteTeleport::PlaceDialog(const QRectF& rect)
{
    if (!dialog_ || !proxy_ || !proxy_->scene())
        return;
    // Centres the dialog horizontally at the top edge: a scene rectangle from 0 with width 1000
    // and a dialog 300 wide give x = 0 + 500 - 150 = 350.
    proxy_->setPos(rect.x() + 0.5 * rect.width() - 0.5 * dialog_->width(), 0);
}

void EC_OrvaniteTeleport::TeleportNowWithConfirmation()
{
    if (IsHeadless() || disabledLocally_)
        return;
    ShowConfirmDialog();
}

void EC_OrvaniteTeleport::ShowConfirmDialog()
{
    Framework* fw = GetFramework();
    // A second trigger while the dialog is open ends here, so the members below are not
    // overwritten while they hold a live dialog.
    if (IsHeadless() || disabledLocally_ || !ParentScene() || IsShowingDialog())
        return;
    QGraphicsScene* uiScene = fw->Ui() ? fw->Ui()->GraphicsScene() : nullptr;
    if (!uiScene || OtherDialogOpen())
        return;

    // The widget has no parent; DestroyDialog takes it out of its proxy and deletes it.
    dialog_ = new QWidget();
    ui_.reset(new Ui_EC_OrvaniteTeleport);
    ui_->setupUi(dialog_);
    // Names and texts from the scene or the client core are shown as they
    // are, never as markup.
    ui_->labelMessage->setTextFormat(Qt::PlainText);
    ui_->labelMessage->setText(QString("Do you want to launch teleport%1?").arg(DestinationSuffix(), 0, QChar(' ')));

    // Queued, because both slots can destroy the dialog, and with it the button whose click is
    // still being handled.
    connect(ui_->buttonYes, &QPushButton::clicked, this, &EC_OrvaniteTeleport::TeleportNow, Qt::QueuedConnection);
    connect(ui_->buttonNo, &QPushButton::clicked, this, &EC_OrvaniteTeleport::CloseConfirmDialog, Qt::QueuedConnection);
    // Not queued, since this slot destroys nothing: it stores the choice and enables or disables
    // the Yes button.
    connect(ui_->checkBoxAskAgain, &QCheckBox::toggled, this, &EC_OrvaniteTeleport::SetDisableLocally);

    // The proxy has to be in the graphics scene before the dialog is placed, because PlaceDialog
    // does nothing without it.
    proxy_ = uiScene->addWidget(dialog_);
    PlaceDialog(uiScene->sceneRect());
    proxy_->setZValue(1000);
    proxy_->setVisible(true);

    connect(uiScene, &QGraphicsScene::sceneRectChanged, this, &EC_OrvaniteTeleport::OnSceneRectChanged,
            Qt::UniqueConnection);
    if (InputAPI* input = fw->Input())
    {
        connect(input->TopLevelInputContext(), &InputContext::KeyPressed, this, &EC_OrvaniteTeleport::OnKeyPressed,
                Qt::UniqueConnection);
        // Keys and buttons held down at this moment are released, so an action begun before the
        // dialog opened does not go on behind it.
        input->TopLevelInputContext()->ReleaseAllKeys();
        input->SceneReleaseAllKeys();
        input->SceneReleaseMouseButtons();
        input->SetMouseCursorVisible(true);
    }
}

void EC_OrvaniteTeleport::OnSceneRectChanged(QRectF rect)
{
    PlaceDialog(rect);
}

void EC_OrvaniteTeleport::OnKeyPressed(KeyEvent* keyEvent)
{
    if (!keyEvent || !IsShowingDialog() || keyEvent->KeyCode() != Qt::Key_Escape)
        return;
    // Escape does the same as the No button, and the key press is then kept from other receivers.
    CloseConfirmDialog();
    keyEvent->Suppress();
}

// Stores the choice at once, but the trigger connections change only when the dialog closes. Until
// then the checkbox can be cleared again, which also brings back the Yes button.
void EC_OrvaniteTeleport::SetDisableLocally(bool disabled)
{
    disabledLocally_ = disabled;
    if (IsShowingDialog() && ui_)
        ui_->buttonYes->setEnabled(!disabled);
}

void EC_OrvaniteTeleport::CloseConfirmDialog()
{
    // With no dialog open nothing changes, so a request sent without a dialog stays pending until
    // it fails or its time runs out.
    if (!dialog_)
        return;
    Framework* fw = GetFramework();
    if (fw && fw->Ui() && fw->Ui()->GraphicsScene())
        disconnect(fw->Ui()->GraphicsScene(), &QGraphicsScene::sceneRectChanged, this,
                   &EC_OrvaniteTeleport::OnSceneRectChanged);
    if (fw && fw->Input())
        disconnect(fw->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                   &EC_OrvaniteTeleport::OnKeyPressed);
    // The checkbox takes effect here: if ticked, both triggers are disconnected, otherwise they
    // are set again from the attributes.
    if (disabledLocally_)
        ConnectTriggers(false, false);
    else
        EnableLocally();
    // The user has dismissed the wait: a new request may go out.
    requestPending_ = false;
    requestWait_.stop();
    DestroyDialog();
}

void EC_OrvaniteTeleport::DestroyDialog()
{
    // The members are cleared before anything is deleted, so code that runs during the deletions
    // sees no open dialog.
    QWidget* widget = dialog_;
    dialog_ = nullptr;
    if (proxy_)
    {
        QGraphicsProxyWidget* proxy = proxy_;
        proxy_ = nullptr;
        // An item removed from its scene belongs to the caller, which is why the proxy is deleted
        // here.
        if (proxy->scene())
            proxy->scene()->removeItem(proxy);
        // A proxy deletes the widget it embeds. Taking the widget out first leaves its deletion to
        // the single delete below.
        proxy->setWidget(nullptr);
        delete proxy;
    }
    delete widget;
    ui_.reset();
}

void EC_OrvaniteTeleport::DisableLocally()
{
    // Both triggers are disconnected, and the flag also stops direct calls such as TeleportNow. A
    // dialog that is open stays open.
    ConnectTriggers(false, false);
    disabledLocally_ = true;
}

void EC_OrvaniteTeleport::EnableLocally()
{
    if (!IsHeadless())
        ConnectTriggers(teleportOnLeftClick.Get(), teleportOnProximity.Get());
    // While proximity is on the flags are kept, so that closing the dialog inside the range does
    // not open it again at the next test.
    if (!teleportOnProximity.Get())
    {
        ignoreProximity_ = false;
        proximityFired_ = false;
    }
    disabledLocally_ = false;
}

void EC_OrvaniteTeleport::TeleportationFailed(const QString& message)
{
    // Done before the test for a dialog, because a teleport without confirmation also sends
    // requests and has no dialog to update.
    requestPending_ = false;
    requestWait_.stop();
    if (!dialog_ || !ui_)
        return;
    ui_->labelMessage->setText(message);
    ui_->frameContent->setStyleSheet(QString());
    ui_->buttonNo->setText("Close");
    ui_->buttonYes->hide();
    // If the box was ticked, clearing it emits toggled, and SetDisableLocally then switches the
    // teleport on again.
    ui_->checkBoxAskAgain->setChecked(false);
    ui_->checkBoxAskAgain->hide();
    ui_->frameButtons->show();
    bool ok = false;
    // TeleportNow stored the full height before it hid the buttons. If nothing was stored, the
    // property does not convert and the height of the buttons is added to the current one instead.
    const int oldHeight = dialog_->property("oldheight").toInt(&ok);
    dialog_->setFixedHeight(ok && oldHeight >= 1 ? oldHeight : dialog_->height() + ui_->frameButtons->height());
}

// Teleporting

void EC_OrvaniteTeleport::TeleportNow()
{
    Framework* fw = GetFramework();
    if (IsHeadless() || !ParentEntity() || disabledLocally_)
        return;
    const QString sceneId = destinationScene.Get().trimmed();
    if (!sceneId.isEmpty())
    {
        auto* module = fw->GetModule<OrvaniteComponents>();
        // Without the module nobody can pass the request on, so the dialog is closed and does not
        // stay waiting.
        if (!module)
        {
            CloseConfirmDialog();
            return;
        }
        // Hidden buttons mean that the dialog already shows the waiting text. Without this test a
        // repeated call would shrink it again and overwrite the stored height.
        if (dialog_ && ui_ && !ui_->frameButtons->isHidden())
        {
            ui_->labelMessage->setText(
                QString("Processing teleportation%1, please wait...").arg(DestinationSuffix(), 0, QChar(' ')));
            const int buttonsHeight = ui_->frameButtons->height();
            ui_->frameButtons->hide();
            ui_->frameContent->setStyleSheet(
                "QFrame#frameContent { border-bottom-right-radius: 3px; border-bottom-left-radius: 3px; }");
            // With a dialog 200 high and buttons 40 high, 200 is stored and the dialog shrinks to
            // 160. TeleportationFailed brings back the 200.
            dialog_->setProperty("oldheight", dialog_->height());
            dialog_->setFixedHeight(dialog_->height() - buttonsHeight);
        }
        // One request at a time: a trigger that fires again while the
        // answer is awaited sends nothing.
        if (requestPending_)
            return;
        // Cleared by a failure message, by closing the dialog or by the timer started next.
        requestPending_ = true;
        requestWait_.start();
        module->EmitTeleportRequest(sceneId, TeleportText::VectorOrEmpty(destinationPos.Get()),
                                    TeleportText::VectorOrEmpty(destinationRot.Get()));
        return;
    }

    CloseConfirmDialog();
    Entity* target = TargetEntity();
    if (!target)
        return;
    // An entity with this bit exists on this client only, so the server could not find it by its
    // id, and the transform is changed here.
    if (target->Id() & LocalEntityIdBit)
    {
        if (auto placeable = target->Component<EC_Placeable>())
        {
            // Starts from the current transform, so the scale is kept and only position and
            // rotation change.
            Transform t = placeable->transform.Get();
            t.pos = destinationPos.Get();
            t.rot = destinationRot.Get();
            placeable->transform.Set(t, AttributeChange::Default);
        }
        return;
    }
    // The target's id, the position and the rotation travel as text in this order, which
    // ServerTeleportNow expects in its parameters.
    ParentEntity()->Exec(EntityAction::Server, TELEPORT_ACTION, QString::number(target->Id()),
                         TeleportText::Vector(destinationPos.Get()), TeleportText::Vector(destinationRot.Get()));
}

// Server side

void EC_OrvaniteTeleport::ServerPostInit()
{
    Framework* fw = GetFramework();
    auto* logic = fw ? fw->GetModule<DariziLogic::DariziLogicModule>() : nullptr;
    // The flag keeps the action from being connected twice if the parent entity signal comes
    // again; a second connection would run each teleport twice.
    if (!logic || !logic->IsServer() || !ParentEntity() || serverConnected_)
        return;
    serverConnected_ = true;
    connect(ParentEntity()->Action(TELEPORT_ACTION), &EntityAction::Triggered, this,
            &EC_OrvaniteTeleport::ServerTeleportNow);
}

// Decides whether a connected user may move the target, and reports the first rule that is broken.
// The teleport has to stay in this scene, and the target has to be the sender's own avatar,
// recognised by its name: connection 7 may move only "Avatar7". That the target exists is tested
// before its name is read.
bool EC_OrvaniteTeleport::SenderMayMove(UserConnection* sender, const QString& targetText, Entity* target)
{
    QString problem;
    if (!IsParentSceneTeleport())
        problem = "the teleport leads to another world";
    else if (!target)
        problem = "no entity " + targetText.left(32);
    else if (target->Name() != QString("Avatar%1").arg(sender->ConnectionId()))
        problem = QString("entity %1 is not its own avatar").arg(target->Id());
    else if (!target->Component<EC_Placeable>())
        problem = QString("its avatar %1 has no placeable").arg(target->Id());
    if (problem.isEmpty())
        return true;
    // Without a server object no warning can be given, but the answer is still false.
    auto* logic = GetFramework()->GetModule<DariziLogic::DariziLogicModule>();
    DariziLogic::Server* server = logic ? logic->GetServer() : nullptr;
    const QString text = QString("EC_OrvaniteTeleport: refused the teleport of %1 by %2: %3.")
                             .arg(ParentEntity() ? ParentEntity()->Id() : 0)
                             .arg(server ? server->Describe(sender) : QString::number(sender->ConnectionId()))
                             .arg(problem);
    if (server)
        server->WarnAbout(sender, text);
    return false;
}

void EC_OrvaniteTeleport::ServerTeleportNow(QString targetEntId, QString posStr, QString rotStr, QStringList ignore)
{
    Q_UNUSED(ignore);
    Scene* scene = ParentScene();
    if (!scene)
        return;
    Framework* fw = GetFramework();
    auto* logic = fw ? fw->GetModule<DariziLogic::DariziLogicModule>() : nullptr;
    DariziLogic::Server* server = logic ? logic->GetServer() : nullptr;
    // A user's action: only that user's own avatar moves. The server's own
    // (no sending connection) moves what it names.
    UserConnection* sender = server ? server->ActionSender() : nullptr;
    // An id that cannot be read leads to a null target. For a user SenderMayMove then reports it,
    // and without a sender the method ends quietly at the test for a placeable.
    entity_id_t id = 0;
    const bool parsed = TeleportText::ReadEntityId(targetEntId, id);
    EntityPtr target = parsed ? scene->EntityById(id) : EntityPtr();
    if (sender && !SenderMayMove(sender, targetEntId, target.get()))
        return;
    auto placeable = target ? target->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
    if (!placeable)
        return;
    // The scale comes from the current transform, because the action carries only position and
    // rotation.
    Transform t = placeable->transform.Get();
    TeleportText::ReadVector(posStr, t.pos);
    TeleportText::ReadVector(rotStr, t.rot);
    // A user's teleport goes where a user's own move may go: within the
    // largest coordinate the server takes from clients.
    if (sender && server)
    {
        // The same bound holds for all six values, rotation included. One value out of bounds
        // refuses the whole teleport; nothing is clamped, and the transform has not been changed
        // yet.
        const double bound = server->Limits().maxCoordinate;
        for (float f : {t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z})
            if (!std::isfinite(f) || std::fabs(double(f)) > bound)
            {
                server->WarnAbout(sender, QString("EC_OrvaniteTeleport: refused the teleport of %1 by %2: the destination "
                                                  "is not finite or beyond %3.")
                                              .arg(ParentEntity() ? ParentEntity()->Id() : 0)
                                              .arg(server->Describe(sender))
                                              .arg(bound));
                return;
            }
    }
    // The only place where the server's handler changes the target, reached after the checks for a
    // user or directly for an action of the server's own.
    placeable->transform.Set(t, AttributeChange::Default);
}
