// Presentation mode's controls bar along the bottom edge of the 3D view
// while a presentation plays: slide counter, presentation time, previous and
// next buttons, the exit button and, before the first slide, a start button.
// TravikMarlune connects its buttons and drives its labels.
#pragma once

#include "TravikSceneWidget.h"

#include "ui_TravikMarluneControlsWidget.h"

class Framework;

class HalvorsoftSlideControlsWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    explicit HalvorsoftSlideControlsWidget(Framework* framework);
    ~HalvorsoftSlideControlsWidget() override;

    Ui_TravikMarluneControlsWidget& Form() { return ui_; }

private:
    Ui_TravikMarluneControlsWidget ui_;
};
