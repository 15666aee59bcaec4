// The scene service: the scenes of the process by name, the component
// factories and the attribute types.
#pragma once

#include "AttributeChange.h"
#include "IComponentFactory.h"
#include "Scene.h"
#include "SceneFwd.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class SceneAPI : public QObject
{
    Q_OBJECT
public:
    typedef QMap<QString, ScenePtr> SceneMap;

    /// Registers the host's own component types.
    explicit SceneAPI(Framework* framework);
    ~SceneAPI() override;

    Framework* GetFramework() const { return framework_; }

    // Scenes
    /// A new scene in the scene list; null (with an error) when the name is taken.
    ScenePtr CreateScene(const QString& name, bool viewEnabled, bool authority,
                         AttributeChange::Type change = AttributeChange::Default);
    ScenePtr GetScene(const QString& name) const;
    ScenePtr SceneByName(const QString& name) const { return GetScene(name); }
    bool HasScene(const QString& name) const { return scenes_.contains(name); }
    /// False when there is no scene of that name.
    bool RemoveScene(const QString& name, AttributeChange::Type change = AttributeChange::Default);
    const SceneMap& Scenes() const { return scenes_; }
    /// The scene the renderer's main camera is in; null when no world is
    /// shown. Set by the renderer.
    Scene* MainCameraScene() const { return mainCameraScene_.data(); }
    void SetMainCameraScene(Scene* scene);

    // Component types
    /// Keeps the factory. A factory for a type name or id that already has
    /// one replaces it.
    void RegisterComponentFactory(const ComponentFactoryPtr& factory);
    ComponentFactoryPtr GetFactory(const QString& typeName) const;
    ComponentFactoryPtr GetFactory(u32 typeId) const;
    bool IsComponentTypeRegistered(const QString& typeName) const { return bool(GetFactory(typeName)); }
    /// Detached components (no entity); scene may be null. Null for an
    /// unknown type. Type names work with or without "EC_".
    ComponentPtr CreateComponentByName(Scene* scene, const QString& typeName, const QString& newComponentName = "") const;
    ComponentPtr CreateComponentById(Scene* scene, u32 typeId, const QString& newComponentName = "") const;
    template <typename T>
    boost::shared_ptr<T> CreateComponent(Scene* scene = nullptr, const QString& newComponentName = "") const
    {
        return boost::dynamic_pointer_cast<T>(CreateComponentByName(scene, T::TypeNameStatic(), newComponentName));
    }
    /// A detached copy of a component with a new name.
    ComponentPtr CloneComponent(const ComponentPtr& component, const QString& newComponentName) const;
    /// Registered type names ("EC_..."), sorted.
    QStringList ComponentTypes() const;
    /// 0xFFFFFFFF for an unknown name.
    u32 ComponentTypeIdForTypeName(const QString& typeName) const;
    /// "" for an unknown id.
    QString ComponentTypeNameForTypeId(u32 typeId) const;

    // Attribute types (fixed table; usable without an instance)
    /// 0 for an unknown name; names compare ignoring case.
    static u32 AttributeTypeIdForTypeName(const QString& typeName);
    /// "" for an unknown id.
    static QString AttributeTypeNameForTypeId(u32 typeId);
    static QStringList AttributeTypes();
    /// A new unowned attribute of the type (for dynamic components); null
    /// for an unknown type.
    static IAttribute* CreateAttribute(const QString& typeName, const QString& id, const QString& name = "");
    static IAttribute* CreateAttribute(u32 typeId, const QString& id, const QString& name = "");

signals:
    void SceneAdded(const QString& name);
    void SceneRemoved(const QString& name);
    void SceneCreated(Scene* scene, AttributeChange::Type change);
    void SceneAboutToBeRemoved(Scene* scene, AttributeChange::Type change);
    void ComponentFactoryRegistered(const QString& typeName, u32 typeId);

private:
    void RegisterHostComponents();

    Framework* framework_ = nullptr;
    SceneMap scenes_;
    QMap<QString, ComponentFactoryPtr> factoriesByName_;
    QMap<u32, ComponentFactoryPtr> factoriesById_;
    QPointer<Scene> mainCameraScene_;
};
