/*
 * Edits three screen corners in nine number boxes and reports changes through a signal. A change
 * in a box runs UpdateVectors, which rebuilds the three vectors and then emits ViewUpdated, so a
 * listener finds them current. Loading a text goes the same way, because it sets the boxes. The
 * widget lives in the interface scene through a proxy when the framework offers one.
 */
#include "TravikCaveAdvancedEditViewWidget.h"

#include "Framework.h"
#include "UiAPI.h"
#include "UiProxyWidget.h"

#include <QGraphicsProxyWidget>

TravikCaveAdvancedEditViewWidget::TravikCaveAdvancedEditViewWidget(Framework* framework) : framework_(framework)
{
    ui.setupUi(this);
    // The form's gradient is painted on the widget itself.
    setAttribute(Qt::WA_StyledBackground);
    for (QDoubleSpinBox* box : Boxes())
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &TravikCaveAdvancedEditViewWidget::UpdateVectors);
    if (framework_ && framework_->Ui() && framework_->Ui()->GraphicsScene())
    {
        proxy_ = framework_->Ui()->AddWidgetToScene(this, Qt::Dialog);
        if (proxy_)
            proxy_->setPos(100, 100);
    }
    hide();
}

TravikCaveAdvancedEditViewWidget::~TravikCaveAdvancedEditViewWidget()
{
    // Takes the proxy out of the scene and deletes it without this widget.
    if (proxy_ && framework_ && framework_->Ui())
        framework_->Ui()->RemoveWidgetFromScene(this);
}

QList<QDoubleSpinBox*> TravikCaveAdvancedEditViewWidget::Boxes() const
{
    // ViewFromQString assigns the numbers of its text by position in this list, so the order is
    // part of the text format.
    return {ui.topLeftX,    ui.topLeftY,     ui.topLeftZ,     ui.bottomLeftX, ui.bottomLeftY,
            ui.bottomLeftZ, ui.bottomRightX, ui.bottomRightY, ui.bottomRightZ};
}

void TravikCaveAdvancedEditViewWidget::Show()
{
    if (isHidden())
        show();
}

void TravikCaveAdvancedEditViewWidget::ViewFromQString(QString view)
{
    const QStringList parts = view.split(' ');
    const QList<QDoubleSpinBox*> boxes = Boxes();
    // A box signals only when its value changes, so loading can emit ViewUpdated up to nine times
    // with partly loaded corners, or not at all if the boxes already hold the numbers.
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setValue(parts.size() == boxes.size() ? parts[i].toDouble() : 0.0);
}

void TravikCaveAdvancedEditViewWidget::UpdateVectors(double)
{
    topLeft = QVector3D(float(ui.topLeftX->value()), float(ui.topLeftY->value()), float(ui.topLeftZ->value()));
    bottomLeft = QVector3D(float(ui.bottomLeftX->value()), float(ui.bottomLeftY->value()),
                           float(ui.bottomLeftZ->value()));
    bottomRight = QVector3D(float(ui.bottomRightX->value()), float(ui.bottomRightY->value()),
                            float(ui.bottomRightZ->value()));
    emit ViewUpdated();
}
