// Build mode's component configuration window.
#include "TravikComponentConfigurationDialog.h"

#include "ITravikComponentWidget.h"

#include "Framework.h"
#include "IComponent.h"

#include <QTimer>

namespace
{
const u32 cWebBrowserTypeId = 501;
const u32 cMediaBrowserTypeId = 502;
}

// A null framework falls back to the global instance.
TravikComponentConfigurationDialog::TravikComponentConfigurationDialog(Framework* framework, QWidget* parent,
                                                                       Qt::WindowType flags)
    : QWidget(parent), widget(nullptr), framework_(framework ? framework : Framework::instance), componentTypeId(0)
{
    ui.setupUi(this);
    // Queued, so the button's click is finished before the close that leads to deletion.
    connect(ui.buttonClose, &QPushButton::clicked, this, &QWidget::close, Qt::QueuedConnection);
    setWindowFlags(Qt::WindowFlags(flags) | Qt::WindowStaysOnTopHint);
    // Closing deletes the window, so it must be made with new, and whoever keeps a pointer has to
    // notice its end.
    setAttribute(Qt::WA_DeleteOnClose);
}

TravikComponentConfigurationDialog::~TravikComponentConfigurationDialog()
{
    RemoveConfigurationWidget();
}

void TravikComponentConfigurationDialog::SetComponentType(const QString& name, u32 typeId)
{
    userFriendlyName = name;
    componentTypeId = typeId;
}

// The form is kept for another component of the same type and replaced for a different one. Null
// or a type without a form leaves the window empty.
void TravikComponentConfigurationDialog::SetComponent(ComponentPtr component)
{
    if (!component)
    {
        RemoveConfigurationWidget();
        return;
    }
    if (widget && widget->ComponentTypeId() != component->TypeId())
        RemoveConfigurationWidget();
    if (!widget)
    {
        if (component->TypeId() == cWebBrowserTypeId)
            widget = new EC_WebBrowserWidget(framework_, this);
        else if (component->TypeId() == cMediaBrowserTypeId)
            widget = new EC_MediaBrowserWidget(framework_, this);
        else
        {
            RemoveConfigurationWidget();
            return;
        }
    }
    // A second component of the type: the form makes rows of its own for it.
    widget->SetComponent(component);
    if (ui.contextWidgetLayout->indexOf(widget) < 0)
        ui.contextWidgetLayout->addWidget(widget);
    widget->show();
    // The name from SetComponentType, which therefore has to be called first.
    ui.labelTitle->setText(userFriendlyName);
}

void TravikComponentConfigurationDialog::ClearComponent()
{
    RemoveConfigurationWidget();
}

void TravikComponentConfigurationDialog::Popup(const QPoint& globalScreenPos)
{
    if (isHidden())
        show();
    move(globalScreenPos);
}

void TravikComponentConfigurationDialog::RemoveConfigurationWidget()
{
    // The form lets go of its component before it is deleted.
    if (widget)
        widget->ClearComponent();
    // A layout item does not own its widget, so both are deleted here.
    if (QLayoutItem* item = ui.contextWidgetLayout->takeAt(0))
    {
        delete item->widget();
        delete item;
    }
    widget = nullptr;
    // Delayed until the layout has taken in the change. With the window as context, the call is
    // dropped if the window is deleted first.
    QTimer::singleShot(1, this, &TravikComponentConfigurationDialog::OnResize);
}

void TravikComponentConfigurationDialog::OnResize()
{
    updateGeometry();
    // Qt raises a height of 1 to the layout's minimum, so the window shrinks to its content and
    // keeps its width.
    resize(width(), 1);
    updateGeometry();
}

void TravikComponentConfigurationDialog::OnToggled(bool checked)
{
    emit EnabledToggled(checked, componentTypeId);
}
