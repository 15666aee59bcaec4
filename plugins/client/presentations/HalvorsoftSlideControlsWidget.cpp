#include "HalvorsoftSlideControlsWidget.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

HalvorsoftSlideControlsWidget::HalvorsoftSlideControlsWidget(Framework* framework) :
    TravikSceneWidget(framework, true)
{
    ui_.setupUi(contentWidget_);
    // The form's placeholders never show.
    ui_.labelSlide->setText(QString());
    ui_.labelDuration->setText(QString());
    ui_.content->installEventFilter(this);
}

HalvorsoftSlideControlsWidget::~HalvorsoftSlideControlsWidget()
{
}

void HalvorsoftSlideControlsWidget::SetLabelText(QLabel* label, const QString& text)
{
    if (!label || label->text() == text)
        return;
    // A held label's size hints are its held size: whether the new text
    // needs another size is told by the texts' own widths (one line each).
    const QFontMetrics metrics = label->fontMetrics();
    const bool sameSize = label->text().isEmpty() == text.isEmpty() &&
                          metrics.horizontalAdvance(label->text()) == metrics.horizontalAdvance(text);
    // Held, a new text lays nothing out (a widget of a fixed size does not
    // ask its layout again); only the label is drawn again.
    label->setText(text);
    if (held_ && sameSize)
        return;
    LayOutLabels(true);
}

void HalvorsoftSlideControlsWidget::LayOutLabels(bool hold)
{
    QLabel* const labels[] = {ui_.labelSlide, ui_.labelDuration};
    if (held_)
        for (QLabel* label : labels)
        {
            label->setMinimumSize(0, 0);
            label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
    held_ = false;
    // Hidden labels are laid out when they show.
    if (!hold || !ui_.content->isVisible())
        return;
    // Inside out: the labels in their frame, then the frame in the bar (which
    // lays the labels out again when the frame's size changes).
    ui_.contentLayout->activate();
    ui_.mainLayout->activate();
    for (QLabel* label : labels)
        label->setFixedSize(label->size());
    held_ = true;
}

bool HalvorsoftSlideControlsWidget::eventFilter(QObject* watched, QEvent* event)
{
    // held_ first: the base class filters its own children's events while
    // the form is being set up, before ui_ holds any widget.
    if (held_ && watched == ui_.content &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Hide))
        LayOutLabels(false);
    return TravikSceneWidget::eventFilter(watched, event);
}
