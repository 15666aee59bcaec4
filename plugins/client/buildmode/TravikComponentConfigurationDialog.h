// Build mode's small floating window for the main attributes of a block's
// web surface (501) or media player (502): a title bar with the component's
// name and a close button over the component's generated form. It stays on
// top and deletes itself when closed.
#pragma once

#include "CoreTypes.h"
#include "SceneFwd.h"
#include "ui_TravikComponentConfigurationDialog.h"

#include <QPoint>
#include <QWidget>

class Framework;
class ITravikComponentWidget;

class TravikComponentConfigurationDialog : public QWidget
{
    Q_OBJECT

public:
    /// The build panel passes no parent and Qt::SplashScreen.
    TravikComponentConfigurationDialog(Framework* framework, QWidget* parent = nullptr,
                                       Qt::WindowType flags = Qt::Widget);
    ~TravikComponentConfigurationDialog() override;

    ITravikComponentWidget* ConfigurationWidget() const { return widget; }
    QString UserFriendlyName() const { return userFriendlyName; }
    Ui_TravikComponentConfigurationDialog ui;

public slots:
    void SetComponentType(const QString& userFriendlyName, u32 componentTypeId);
    void SetComponent(ComponentPtr component);
    void ClearComponent();
    void Popup(const QPoint& globalScreenPos);

signals:
    void EnabledToggled(bool enabled, u32 componentTypeId);

private slots:
    void OnResize();
    void OnToggled(bool checked);

private:
    void RemoveConfigurationWidget();

    ITravikComponentWidget* widget;
    Framework* framework_;
    u32 componentTypeId;
    QString userFriendlyName;
};
