#include "FreeLookCameraControl.h"

#include "EC_Camera.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "InputAPI.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QApplication>
#include <QGraphicsScene>

#include <algorithm>
#include <cmath>

namespace DariziLogic
{

const char* const FreeLookCameraControl::ContextName = "FreeLookCamera";

namespace
{
    const char* const CameraName = "FreeLookCamera";

    /// The movement of a key: (right, forward), or (0, 0) for other keys.
    std::pair<int, int> MovementOf(int key)
    {
        switch (key)
        {
        case Qt::Key_W: case Qt::Key_Up: return {0, 1};
        case Qt::Key_S: case Qt::Key_Down: return {0, -1};
        case Qt::Key_A: case Qt::Key_Left: return {-1, 0};
        case Qt::Key_D: case Qt::Key_Right: return {1, 0};
        default: return {0, 0};
        }
    }
}

FreeLookCameraControl::FreeLookCameraControl(Framework* framework) : framework_(framework)
{
    InputAPI* input = framework_ ? framework_->Input() : nullptr;
    if (!input)
        return;
    context_ = input->RegisterInputContext(ContextName, ContextPriority);
    connect(context_.get(), &InputContext::KeyEventReceived, this, &FreeLookCameraControl::OnKey);
    connect(context_.get(), &InputContext::MouseEventReceived, this, &FreeLookCameraControl::OnMouse);
}

FreeLookCameraControl::~FreeLookCameraControl() = default;

void FreeLookCameraControl::OnKey(KeyEvent* e)
{
    // Auto-repeat comes as releases and presses of a key still held.
    if (MovementOf(e->keyCode) == std::make_pair(0, 0) || e->IsRepeat())
        return;
    if (e->eventType == KeyEvent::KeyReleased)
        held_.remove(e->keyCode);
    // With a modifier the key is a shortcut (Ctrl+S, Shift+S…), not a step.
    else if (e->eventType == KeyEvent::KeyPressed &&
             !(e->modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        held_.insert(e->keyCode);
}

void FreeLookCameraControl::OnMouse(MouseEvent* e)
{
    switch (e->eventType)
    {
    case MouseEvent::MousePressed:
        if (e->button == MouseEvent::RightButton && !turning_)
        {
            turning_ = true;
            // The drag and its release belong to the camera until the
            // button comes up, also where it passes over a panel.
            context_->SetTakeMouseEventsOverQt(true);
        }
        break;
    case MouseEvent::MouseReleased:
        if (e->button == MouseEvent::RightButton && turning_)
        {
            // A right click that turned nothing stays a click for the others.
            e->handled = turned_;
            StopTurning();
        }
        break;
    case MouseEvent::MouseMove:
        if (!turning_)
            break;
        // A release the view never saw (outside the window) ends it too.
        if (!e->IsButtonDown(MouseEvent::RightButton))
        {
            StopTurning();
            break;
        }
        yaw_ -= e->relativeX * TurnDegreesPerPixel;
        pitch_ -= e->relativeY * TurnDegreesPerPixel;
        turned_ = turned_ || e->relativeX != 0 || e->relativeY != 0;
        e->handled = true;
        break;
    case MouseEvent::MouseScroll:
        if (!e->itemUnderMouse)
            wheel_ += e->relativeZ / 120.f * WheelStep;
        break;
    default:
        break;
    }
}

void FreeLookCameraControl::StopTurning()
{
    turning_ = false;
    turned_ = false;
    if (context_)
        context_->SetTakeMouseEventsOverQt(false);
}

bool FreeLookCameraControl::KeyboardIsElsewhere() const
{
    UiAPI* ui = framework_->Ui();
    if (!ui || !ui->MainWindow())
        return true;
    // Another window (a dialog, a tool window, another program) or an
    // in-scene panel.
    return QApplication::activeWindow() != ui->MainWindow() ||
           (ui->GraphicsScene() && ui->GraphicsScene()->focusItem());
}

EntityPtr FreeLookCameraControl::ActiveFreeCamera()
{
    auto isActive = [](const EntityPtr& entity) {
        if (!entity || entity->Name() != CameraName || !entity->Component<EC_Placeable>())
            return false;
        const auto camera = entity->Component<EC_Camera>();
        return camera && camera->IsActive();
    };
    EntityPtr cached = camera_.lock();
    if (isActive(cached))
        return cached;
    camera_.reset();
    if (!framework_->Scene())
        return EntityPtr();
    for (const ScenePtr& scene : framework_->Scene()->Scenes())
        if (scene && scene->ViewEnabled())
        {
            EntityPtr entity = scene->EntityByName(CameraName);
            if (isActive(entity))
            {
                camera_ = entity;
                return entity;
            }
        }
    return EntityPtr();
}

void FreeLookCameraControl::Update(double frametime)
{
    if (!context_)
        return;
    // A key let go while a panel or another window had the keyboard never
    // reaches this context: whatever takes the keyboard ends every step.
    if (KeyboardIsElsewhere())
        held_.clear();
    int right = 0, forward = 0;
    for (int key : held_)
    {
        right += MovementOf(key).first;
        forward += MovementOf(key).second;
    }
    right = std::max(-1, std::min(1, right));
    forward = std::max(-1, std::min(1, forward));
    const bool steps = right != 0 || forward != 0;
    if (!steps && yaw_ == 0.f && pitch_ == 0.f && wheel_ == 0.f)
        return;
    const EntityPtr entity = ActiveFreeCamera();
    if (!entity)
    {
        yaw_ = pitch_ = wheel_ = 0.f;
        return;
    }
    const auto placeable = entity->Component<EC_Placeable>();
    Transform t = placeable->transform.Get();
    // Turning about the world's up axis and the camera's own side axis
    // (Euler Z * Y * X: yaw in y, pitch in x).
    t.rot.y = std::fmod(t.rot.y + yaw_, 360.f);
    t.rot.x = std::max(-MaxPitchDegrees, std::min(MaxPitchDegrees, t.rot.x + pitch_));
    // The keys walk level (along the view turned flat, so looking down
    // does not walk into the ground); the wheel goes where the camera looks.
    const Quat orientation = t.Orientation();
    const Quat level = Transform(float3::zero, float3(0, t.rot.y, 0), float3::one).Orientation();
    const float3 looking = orientation * float3(0, 0, -1);
    const float3 ahead = level * float3(0, 0, -1);
    const float3 side = level * float3(1, 0, 0);
    const float seconds = float(std::min(std::max(frametime, 0.0), MaxFrameSeconds));
    // As fast on a diagonal as straight ahead.
    const float perAxis = right != 0 && forward != 0 ? 0.70710678f : 1.f;
    t.pos = t.pos + (ahead * float(forward) + side * float(right)) * (MoveSpeed * seconds * perAxis) + looking * wheel_;
    yaw_ = pitch_ = wheel_ = 0.f;
    placeable->transform.Set(t, AttributeChange::LocalOnly);
}
}
