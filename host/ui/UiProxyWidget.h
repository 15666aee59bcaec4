// The proxy that UiAPI::AddWidgetToScene puts into the UI graphics scene.
#pragma once

#include <QGraphicsProxyWidget>

class UiProxyWidget : public QGraphicsProxyWidget
{
    Q_OBJECT
public:
    UiProxyWidget(QWidget* widget, Qt::WindowFlags flags = Qt::WindowFlags());
    ~UiProxyWidget() override;

signals:
    /// After every change of the item's visibility, with the new visibility.
    void Visible(bool visible);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
};
