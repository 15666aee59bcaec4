/*
 * Turns Qt's notice of a changed visibility into a signal, once the base class has handled the
 * change, and returns the base's result.
 */
#include "UiProxyWidget.h"

UiProxyWidget::UiProxyWidget(QWidget* widget, Qt::WindowFlags flags) : QGraphicsProxyWidget(nullptr, flags)
{
    if (widget)
        setWidget(widget);
}

UiProxyWidget::~UiProxyWidget() = default;

QVariant UiProxyWidget::itemChange(GraphicsItemChange change, const QVariant& value)
{
    const QVariant result = QGraphicsProxyWidget::itemChange(change, value);
    if (change == ItemVisibleHasChanged)
        emit Visible(value.toBool());
    return result;
}
