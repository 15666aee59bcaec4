// Build mode's generated component forms and their remembered values.
#include "ITravikComponentWidget.h"
#include "TravikBuildWidget.h"

#include "ConfigAPI.h"
#include "Entity.h"
#include "Framework.h"
#include "IAttribute.h"
#include "IComponent.h"
#include "LoggingFunctions.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalMapper>
#include <QSpinBox>

#include <limits>

const char* const ITravikComponentWidget::cConfigFile = "travik-build-mode";

namespace
{
// Set by CreateUI on each row's field layout; UpdateValue finds the row of an attribute by it.
const char* const cAttributeIdProperty = "dariziAttributeId";

/// A prototype not yet in the scene changes silently; a component in an
/// entity as every edit does.
AttributeChange::Type ChangeTypeOf(IComponent* owner)
{
    return owner && owner->ParentEntity() ? AttributeChange::Default : AttributeChange::Disconnected;
}

QString SectionOf(IComponent* owner)
{
    return owner ? IComponent::EnsureTypeNameWithoutPrefix(owner->TypeName()) : QString();
}

QSpinBox* SpinBox(int minimum, int value)
{
    auto* box = new QSpinBox();
    // The range must come before the value: a new QSpinBox allows 0 to 99 and clamps, so 1920
    // would become 99.
    box->setRange(minimum, std::numeric_limits<int>::max());
    box->setValue(value);
    return box;
}
}  // namespace

ITravikComponentWidget::ITravikComponentWidget(Framework* framework, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), framework_(framework ? framework : Framework::instance), layout(nullptr),
      mapper(nullptr)
{
    // An explicit hide() keeps the form from appearing together with its parent.
    hide();
}

ITravikComponentWidget::~ITravikComponentWidget()
{
    // SaveConfig calls no virtual method of this class, so it still works here, after the derived
    // part is gone. If the component has already expired, nothing is saved.
    SaveConfig();
}

// The same component again keeps its rows, because CreateUI returns early when a layout exists. A
// null component takes the old rows down and leaves the form empty.
void ITravikComponentWidget::SetComponent(ComponentPtr newComponent)
{
    ComponentPtr current = component.lock();
    if (layout && current != newComponent)
    {
        // Rows belong to the component they were made for: a second
        // component gets its own rows and values.
        SaveConfig();
        // removeRow also deletes the row's editors; deleting the layout alone would leave them
        // behind as children of this widget. The rows move up, so the first one is removed each
        // time.
        while (layout->rowCount() > 0)
            layout->removeRow(0);
        // A widget accepts a new layout only when it has none, so the old one must be gone before
        // CreateUI runs.
        delete layout;
        layout = nullptr;
        delete mapper;
        mapper = nullptr;
    }
    component = newComponent;
    CreateUI();
}

void ITravikComponentWidget::ClearComponent()
{
    // Saving needs the component, so it comes before the reset. The rows stay, but OnChanged finds
    // no component and ignores edits in them.
    SaveConfig();
    component.reset();
}

u32 ITravikComponentWidget::ComponentTypeId() const
{
    ComponentPtr c = component.lock();
    return c ? c->TypeId() : 0;
}

void ITravikComponentWidget::CreateUI()
{
    ComponentPtr c = component.lock();
    if (layout || !c)
        return;
    // The mapper must exist before the loop, as CreateWidget registers each editor with it.
    mapper = new QSignalMapper(this);
    connect(mapper, &QSignalMapper::mappedString, this, &ITravikComponentWidget::OnChanged);
    layout = new QFormLayout(this);
    // Rows follow the component's attribute order, not that of attributeIds.
    for (IAttribute* attribute : c->Attributes())
    {
        if (!attribute || !attributeIds.contains(attribute->Id(), Qt::CaseInsensitive))
            continue;
        if (QHBoxLayout* field = CreateWidget(attribute))
        {
            field->setProperty(cAttributeIdProperty, attribute->Id());
            layout->addRow(attribute->Name(), field);
        }
    }
}

// Does more than build the editor: a remembered value is first written into the attribute, and the
// editor is then filled from the attribute. Returns null for an attribute without an owner or of a
// type that has no editor, and CreateUI then adds no row.
QHBoxLayout* ITravikComponentWidget::CreateWidget(IAttribute* attribute)
{
    if (!attribute || !attribute->Owner())
        return nullptr;
    const u32 type = attribute->TypeId();
    if (type != AttributeTypeId::String && type != AttributeTypeId::Int && type != AttributeTypeId::Bool &&
        type != AttributeTypeId::UInt && type != AttributeTypeId::QPoint)
        return nullptr;
    const AttributeChange::Type change = ChangeTypeOf(attribute->Owner());
    QString remembered = ReadConfig(attribute);
    // A remembered value passes the same RefusedValue test as a typed one before it can reach the
    // attribute.
    if (!remembered.isEmpty() && !RefusedValue(attribute, remembered).isEmpty())
    {
        LogWarning(QString("Build mode: ignoring the remembered value \"%1\" of %2 %3: %4")
                       .arg(remembered, SectionOf(attribute->Owner()), attribute->Id(), RefusedValue(attribute, remembered)));
        remembered.clear();
    }
    if (!remembered.isEmpty() && !attribute->FromString(remembered, change))
        LogWarning(QString("TravikBuildEditor: ignoring the remembered value \"%1\" of %2 %3.")
                       .arg(remembered, SectionOf(attribute->Owner()), attribute->Id()));

    auto* field = new QHBoxLayout();
    const QString id = attribute->Id();
    const QVariant value = attribute->ToQVariant();
    // valueChanged also fires while digits are typed, so each step of an edit goes through
    // OnChanged. The value was set before this connection, so filling the box triggers nothing.
    auto mapSpin = [&](QSpinBox* box) {
        mapper->setMapping(box, id);
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), mapper, QOverload<>::of(&QSignalMapper::map));
        field->addWidget(box);
    };
    switch (type)
    {
    case AttributeTypeId::String:
    {
        auto* edit = new QLineEdit(value.toString());
        mapper->setMapping(edit, id);
        // editingFinished comes with Return or loss of focus, not with each key, so a half-typed
        // address is not judged.
        connect(edit, &QLineEdit::editingFinished, mapper, QOverload<>::of(&QSignalMapper::map));
        field->addWidget(edit);
        break;
    }
    case AttributeTypeId::Int:
        mapSpin(SpinBox(std::numeric_limits<int>::min(), value.toInt()));
        break;
    case AttributeTypeId::UInt:
        // The box holds an int, so a larger unsigned value is shown clamped: 4000000000 appears as
        // 2147483647.
        mapSpin(SpinBox(0, int(std::min<uint>(value.toUInt(), uint(std::numeric_limits<int>::max())))));
        break;
    case AttributeTypeId::Bool:
    {
        auto* box = new QCheckBox();
        box->setChecked(value.toBool());
        mapper->setMapping(box, id);
        connect(box, &QCheckBox::clicked, mapper, QOverload<>::of(&QSignalMapper::map));
        field->addWidget(box);
        break;
    }
    case AttributeTypeId::QPoint:
    {
        const QPoint p = value.toPoint();
        mapSpin(SpinBox(std::numeric_limits<int>::min(), p.x()));
        // The label takes position 1 in the field, which is why UpdateValue reads y from position
        // 2. Both boxes carry the same attribute id, so a change in either writes the whole point.
        field->addWidget(new QLabel("x"));
        mapSpin(SpinBox(std::numeric_limits<int>::min(), p.y()));
        break;
    }
    }
    return field;
}

// An empty result means there is nothing to apply. A prototype outside a scene takes the
// remembered value even when it already has one of its own.
QString ITravikComponentWidget::ReadConfig(IAttribute* attribute) const
{
    IComponent* owner = attribute ? attribute->Owner() : nullptr;
    if (!owner || !framework_ || !framework_->Config())
        return QString();
    // A value already set on a component in the scene is never replaced.
    if (owner->ParentEntity() && !attribute->ToString().isEmpty())
        return QString();
    return framework_->Config()->Read(cConfigFile, SectionOf(owner), attribute->Id(), QString("")).toString();
}

// Runs from editor to attribute to configuration: finds the attribute's row, reads the value by
// type, lets RefusedValue judge it and only then writes. It stops after the first matching row.
void ITravikComponentWidget::UpdateValue(IAttribute* attribute)
{
    IComponent* owner = attribute ? attribute->Owner() : nullptr;
    if (!layout || !owner)
        return;
    for (int row = 0; row < layout->rowCount(); ++row)
    {
        QLayoutItem* item = layout->itemAt(row, QFormLayout::FieldRole);
        QLayout* field = item ? item->layout() : nullptr;
        // compare() returns 0 for equal ids, so a nonzero result skips the row.
        if (!field || field->property(cAttributeIdProperty).toString().compare(attribute->Id(), Qt::CaseInsensitive))
            continue;
        auto widgetAt = [field](int i) { return field->itemAt(i) ? field->itemAt(i)->widget() : nullptr; };
        QVariant value;
        switch (attribute->TypeId())
        {
        case AttributeTypeId::String:
            if (auto* edit = qobject_cast<QLineEdit*>(widgetAt(0)))
                value = edit->text();
            break;
        case AttributeTypeId::Int:
            if (auto* box = qobject_cast<QSpinBox*>(widgetAt(0)))
                value = box->value();
            break;
        case AttributeTypeId::UInt:
            if (auto* box = qobject_cast<QSpinBox*>(widgetAt(0)))
                value = uint(box->value());
            break;
        case AttributeTypeId::Bool:
            if (auto* box = qobject_cast<QCheckBox*>(widgetAt(0)))
                value = box->isChecked();
            break;
        case AttributeTypeId::QPoint:
        {
            auto* x = qobject_cast<QSpinBox*>(widgetAt(0));
            auto* y = qobject_cast<QSpinBox*>(widgetAt(2));
            value = QPoint(x ? x->value() : 0, y ? y->value() : 0);
            break;
        }
        default:
            return;
        }
        const QString refused = value.isValid() ? RefusedValue(attribute, value.toString()) : QString();
        if (!refused.isEmpty())
        {
            // Nothing is written: the field shows the attribute's value again.
            if (auto* edit = qobject_cast<QLineEdit*>(widgetAt(0)))
                edit->setText(attribute->ToString());
            // The field was reset first because the message box takes the focus, which can end the
            // line edit's editing again; by then it holds the attribute's own value.
            if (inform)
                inform(tr("Invalid URL"), refused);
            else
                QMessageBox::information(this, tr("Invalid URL"), refused, QMessageBox::Ok);
            return;
        }
        if (!value.isValid() || !attribute->FromQVariant(value, ChangeTypeOf(owner)))
            return;
        // Written only after the attribute took the value, and as the attribute's own text, which
        // CreateWidget later hands back to FromString.
        if (framework_ && framework_->Config())
            framework_->Config()->Write(cConfigFile, SectionOf(owner), attribute->Id(), attribute->ToString());
        return;
    }
}

void ITravikComponentWidget::SaveConfig()
{
    ComponentPtr c = component.lock();
    if (!c || !framework_ || !framework_->Config())
        return;
    for (const QString& id : attributeIds)
        if (IAttribute* attribute = c->AttributeById(id))
        {
            const QString text = attribute->ToString();
            // An empty attribute leaves the remembered value alone here, whereas an edit in
            // UpdateValue is written without this test.
            if (!text.isEmpty())
                framework_->Config()->Write(cConfigFile, SectionOf(c.get()), attribute->Id(), text);
        }
}

void ITravikComponentWidget::OnChanged(const QString& attributeId)
{
    // The rows can outlive the component, which is held weakly; edits made then are dropped.
    ComponentPtr c = component.lock();
    if (!c)
        return;
    UpdateValue(c->AttributeById(attributeId));
}

QString ITravikComponentWidget::RefusedValue(const IAttribute*, const QString&) const
{
    // Without an override every value is accepted.
    return QString();
}

QString EC_WebBrowserWidget::RefusedValue(const IAttribute* attribute, const QString& text) const
{
    // Other attributes pass unchecked, and so does blank text, which lets the user clear the
    // address. The attribute must not be null.
    if (attribute->Id() != "url" || text.trimmed().isEmpty() || TravikBuildWidget::IsAcceptedWebUrl(text))
        return QString();
    return tr("A web page must be an http or https address.");
}

QString EC_MediaBrowserWidget::RefusedValue(const IAttribute* attribute, const QString& text) const
{
    if (attribute->Id() != "sourceRef" || text.trimmed().isEmpty() || TravikBuildWidget::IsAcceptedMediaUrl(text))
        return QString();
    return tr("A media source must be an http, https, rtsp or rtmp address.");
}

EC_WebBrowserWidget::EC_WebBrowserWidget(Framework* framework, QWidget* parent, Qt::WindowFlags flags)
    : ITravikComponentWidget(framework, parent, flags)
{
    // The ids must be in place before SetComponent, since CreateUI makes rows only for attributes
    // listed here.
    attributeIds << "url" << "size" << "renderSubmeshIndex";
}

EC_MediaBrowserWidget::EC_MediaBrowserWidget(Framework* framework, QWidget* parent, Qt::WindowFlags flags)
    : ITravikComponentWidget(framework, parent, flags)
{
    attributeIds << "audioOnly" << "playOnLoad" << "sourceRef" << "renderSubmeshIndex" << "looping";
}
