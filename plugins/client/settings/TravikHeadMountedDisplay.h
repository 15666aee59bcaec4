// What the settings page needs of the head-mounted display output: whether a
// device is there, and the switch of its rendering. The display manager of
// the rendering extensions implements it; until it is plugged in, the page
// uses TravikNoHeadMountedDisplay.
#pragma once

class ITravikHeadMountedDisplay
{
public:
    virtual ~ITravikHeadMountedDisplay() {}
    /// True when a head-mounted display is available.
    virtual bool HasDevice() const = 0;
    /// Switches head-mounted display rendering on or off at once.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
};

/// No device: never present; the switch is only remembered.
class TravikNoHeadMountedDisplay : public ITravikHeadMountedDisplay
{
public:
    bool HasDevice() const override { return false; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool IsEnabled() const override { return enabled_; }

private:
    bool enabled_ = false;
};
