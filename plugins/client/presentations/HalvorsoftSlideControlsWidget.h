// Presentation mode's controls bar along the bottom edge of the 3D view
// while a presentation plays: slide counter, presentation time, previous and
// next buttons, the exit button and, before the first slide, a start button.
// TravikMarlune connects its buttons and drives its labels.
#pragma once

#include "TravikSceneWidget.h"

#include "ui_TravikMarluneControlsWidget.h"

#include <QString>

class Framework;

class HalvorsoftSlideControlsWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    explicit HalvorsoftSlideControlsWidget(Framework* framework);
    ~HalvorsoftSlideControlsWidget() override;

    Ui_TravikMarluneControlsWidget& Form() { return ui_; }

    /// Writes the text of one of the bar's labels (the slide counter, the
    /// duration). While the texts keep their sizes only that label is drawn
    /// again: the labels are held at the sizes the bar's layout gave them
    /// and laid out anew when a text needs another size, or when the labels
    /// were hidden, shown or resized meanwhile.
    void SetLabelText(QLabel* label, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui_TravikMarluneControlsWidget ui_;
    /// The labels are held at their sizes.
    bool held_ = false;
    /// Lets the labels follow their texts again; when they show, lays them
    /// out now and holds them at their new sizes.
    void LayOutLabels(bool hold);
};
