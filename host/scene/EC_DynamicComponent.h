// EC_DynamicComponent (25): attributes added and removed at run time.
#pragma once

#include "IComponent.h"

class EC_DynamicComponent : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_DynamicComponent, 25)
public:
    explicit EC_DynamicComponent(Scene* scene);
    ~EC_DynamicComponent() override;

    bool SupportsDynamicAttributes() const override { return true; }

    /// A new attribute of the type (see SceneAPI::AttributeTypes); null when
    /// the type is unknown or the id is taken.
    IAttribute* CreateAttribute(const QString& typeName, const QString& id,
                                AttributeChange::Type change = AttributeChange::Default);
    /// Takes ownership of an attribute made elsewhere (e.g. a clone); false
    /// (and deleted) when the id is taken.
    bool AddAttribute(IAttribute* attribute, AttributeChange::Type change = AttributeChange::Default);
    void RemoveAttribute(const QString& id, AttributeChange::Type change = AttributeChange::Default);
    void RemoveAllAttributes(AttributeChange::Type change = AttributeChange::Default);
    bool ContainsAttribute(const QString& id) const { return AttributeById(id) != nullptr; }
    /// The value of an attribute as a variant; null when absent.
    QVariant GetAttribute(const QString& id) const;
    /// Writes an existing attribute; false when absent or not convertible.
    bool SetAttribute(const QString& id, const QVariant& value, AttributeChange::Type change = AttributeChange::Default);

    /// Replaces the attribute set with the one of the element: attributes
    /// are created from their "type" (elements without a known type are
    /// reported and skipped).
    void DeserializeFromAttributes(const QList<AttributeDesc>& fileAttributes, AttributeChange::Type change) override;
};
