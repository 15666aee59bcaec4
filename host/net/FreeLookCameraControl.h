// Moves the host's free camera (the local entity "FreeLookCamera" that
// DariziLogicModule::EnsureFreeLookCamera gives a joined or loaded scene)
// from the 3D view's keyboard and mouse, through the input context
// "FreeLookCamera": W/A/S/D or the arrow keys walk it level, the right mouse
// button held turns it, the wheel moves it forward and back where it looks.
// Keys count only while no in-scene panel (nor another window) has the
// keyboard, the mouse only over the bare 3D view (the input service's rules
// for a context that takes nothing over Qt).
#pragma once

#include "InputContext.h"
#include "SceneFwd.h"

#include <QObject>
#include <QSet>

class Framework;
class KeyEvent;
class MouseEvent;

namespace DariziLogic
{
class FreeLookCameraControl : public QObject
{
    Q_OBJECT
public:
    /// Registers the input context when the process has an input service.
    explicit FreeLookCameraControl(Framework* framework);
    ~FreeLookCameraControl() override;

    /// Applies what was pressed, turned and scrolled since the last frame
    /// to the free camera, when it is the active camera.
    void Update(double frametime);

    /// The context's name and priority: below every plug-in's context, so
    /// an editor or panel that handles a key first keeps it.
    static const char* const ContextName;
    static const int ContextPriority = 50;
    /// Units per second while a movement key is held.
    static constexpr float MoveSpeed = 8.f;
    /// Units per wheel notch (120 steps of the wheel).
    static constexpr float WheelStep = 1.f;
    /// Degrees per pixel of mouse movement while the right button is held.
    static constexpr float TurnDegreesPerPixel = 0.25f;
    /// Up and down turning stops short of straight up and down.
    static constexpr float MaxPitchDegrees = 89.f;
    /// A longer frame (a stall) moves the camera as far as this one would.
    static constexpr double MaxFrameSeconds = 0.1;

    InputContext* Context() const { return context_.get(); }
    /// True while the right button turns the camera.
    bool IsTurning() const { return turning_; }

private:
    void OnKey(KeyEvent* e);
    void OnMouse(MouseEvent* e);
    void StopTurning();
    /// True while an in-scene widget has the keyboard focus, or another
    /// window than the main window is active.
    bool KeyboardIsElsewhere() const;
    /// The entity "FreeLookCamera" whose camera is active, in any scene.
    EntityPtr ActiveFreeCamera();

    Framework* framework_;
    InputContextPtr context_;
    EntityWeakPtr camera_;
    /// Movement keys held (Qt key codes), pressed without modifiers.
    QSet<int> held_;
    bool turning_ = false;
    /// The mouse moved during this turn (its release is then the camera's).
    bool turned_ = false;
    float yaw_ = 0.f, pitch_ = 0.f, wheel_ = 0.f;
};
}
