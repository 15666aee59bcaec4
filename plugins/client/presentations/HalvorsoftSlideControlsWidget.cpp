#include "HalvorsoftSlideControlsWidget.h"

HalvorsoftSlideControlsWidget::HalvorsoftSlideControlsWidget(Framework* framework) :
    TravikSceneWidget(framework, true)
{
    ui_.setupUi(contentWidget_);
    // The form's placeholders never show.
    ui_.labelSlide->setText(QString());
    ui_.labelDuration->setText(QString());
}

HalvorsoftSlideControlsWidget::~HalvorsoftSlideControlsWidget()
{
}
