// Component factories: SceneAPI creates components by type name or id.
#pragma once

#include "IComponent.h"

#include <boost/make_shared.hpp>
#include <type_traits>

class IComponentFactory
{
public:
    virtual ~IComponentFactory() {}
    virtual const QString& TypeName() const = 0;
    virtual u32 TypeId() const = 0;
    /// A new component of the type for scene (may be null) with the given name.
    virtual ComponentPtr Create(Scene* scene, const QString& newComponentName) const = 0;
    /// A copy of an existing component of this type (values, replicated and
    /// temporary flags) with a new name.
    virtual ComponentPtr Clone(IComponent* existing, const QString& newComponentName) const;
};

namespace ComponentFactoryDetail
{
    template <typename T, typename = void> struct HasStaticTypeId : std::false_type {};
    template <typename T>
    struct HasStaticTypeId<T, decltype(void(T::TypeIdStatic()))> : std::true_type {};

    template <typename T> u32 TypeIdOf(std::true_type) { return T::TypeIdStatic(); }
    template <typename T> u32 TypeIdOf(std::false_type)
    {
        // The class has no static id: ask a detached instance once.
        T probe(nullptr);
        return probe.TypeId();
    }
}

template <typename T>
class GenericComponentFactory : public IComponentFactory
{
public:
    GenericComponentFactory()
        : typeName_(T::TypeNameStatic()), typeId_(ComponentFactoryDetail::TypeIdOf<T>(ComponentFactoryDetail::HasStaticTypeId<T>())) {}
    const QString& TypeName() const override { return typeName_; }
    u32 TypeId() const override { return typeId_; }
    ComponentPtr Create(Scene* scene, const QString& newComponentName) const override
    {
        // The component and its count in one allocation.
        ComponentPtr c = boost::make_shared<T>(scene);
        c->SetName(newComponentName);
        c->UpdateProperties();
        return c;
    }

private:
    QString typeName_;
    u32 typeId_;
};
