/*
 * Keeps the framework's scenes by name and the component factories by type name and type id, and
 * makes components and attributes from either kind of key. A registrar object at namespace scope
 * supplies the functions that make the service for a framework and take it down again.
 * Construction registers the Qt meta types and then the host's factories, so components can be
 * created as soon as the service exists. Creation by name or id passes through the GetFactory
 * look-ups, and an unknown type gives null instead of an error. The attribute functions are
 * separate from the factories: they work from a fixed table and a switch.
 */
#include "SceneAPI.h"

#include "Entity.h"
#include "Framework.h"
#include "HostComponents.h"
#include "LoggingFunctions.h"
#include "Scene.h"

namespace
{
// The scene service is made with every framework.
HostServiceRegistrar sceneServiceRegistrar(
    10, [](Framework* fw) { fw->RegisterSceneAPI(new SceneAPI(fw)); },
    [](Framework* fw) {
        // Fetched before the registration is cleared, since the pointer is still needed for the
        // delete.
        SceneAPI* api = fw->Scene();
        fw->RegisterSceneAPI(nullptr);
        delete api;
    });

struct AttributeTypeEntry
{
    u32 id;
    const char* name;
};
// Read in both directions, by name and by id. A type added here also needs a case in
// CreateAttribute, otherwise it is listed by AttributeTypes but cannot be made.
const AttributeTypeEntry attributeTypes[] = {
    {AttributeTypeId::String, "string"},
    {AttributeTypeId::Int, "int"},
    {AttributeTypeId::Real, "real"},
    {AttributeTypeId::Color, "Color"},
    {AttributeTypeId::Float2, "float2"},
    {AttributeTypeId::Float3, "float3"},
    {AttributeTypeId::Float4, "float4"},
    {AttributeTypeId::Bool, "bool"},
    {AttributeTypeId::UInt, "uint"},
    {AttributeTypeId::Quat, "Quat"},
    {AttributeTypeId::AssetReference, "AssetReference"},
    {AttributeTypeId::AssetReferenceList, "AssetReferenceList"},
    {AttributeTypeId::EntityReference, "EntityReference"},
    {AttributeTypeId::QVariant, "QVariant"},
    {AttributeTypeId::QVariantList, "QVariantList"},
    {AttributeTypeId::Transform, "Transform"},
    {AttributeTypeId::QPoint, "QPoint"},
};

// Qt finds these types by the registered string when a signal argument is queued or a method is
// invoked by name, so each string has to match the spelling used in the signatures.
void RegisterMetaTypes()
{
    qRegisterMetaType<AttributeChange::Type>("AttributeChange::Type");
    qRegisterMetaType<Entity*>("Entity*");
    qRegisterMetaType<IComponent*>("IComponent*");
    qRegisterMetaType<IAttribute*>("IAttribute*");
    qRegisterMetaType<Scene*>("Scene*");
    qRegisterMetaType<EntityPtr>("EntityPtr");
    qRegisterMetaType<ComponentPtr>("ComponentPtr");
    qRegisterMetaType<ScenePtr>("ScenePtr");
    qRegisterMetaType<entity_id_t>("entity_id_t");
    qRegisterMetaType<float2>("float2");
    qRegisterMetaType<float3>("float3");
    qRegisterMetaType<float4>("float4");
    qRegisterMetaType<Quat>("Quat");
    qRegisterMetaType<Transform>("Transform");
    qRegisterMetaType<Color>("Color");
    qRegisterMetaType<AssetReference>("AssetReference");
    qRegisterMetaType<AssetReferenceList>("AssetReferenceList");
    qRegisterMetaType<EntityReference>("EntityReference");
}
}

// Signals emitted while the factories register go out before the creator has a pointer to connect
// to; later listeners can read ComponentTypes instead.
SceneAPI::SceneAPI(Framework* framework) : framework_(framework)
{
    RegisterMetaTypes();
    RegisterHostComponents();
}

SceneAPI::~SceneAPI()
{
    // Scenes go first (their components may still ask for factories).
    while (!scenes_.isEmpty())
    {
        // A copy: the map's own key goes with the scene's entry.
        const QString name = scenes_.firstKey();
        // Disconnected leaves out SceneAboutToBeRemoved and the entity signals, but SceneRemoved
        // is still emitted. Each call takes one entry out of the map, which is what ends the loop.
        RemoveScene(name, AttributeChange::Disconnected);
    }
    factoriesByName_.clear();
    factoriesById_.clear();
}

void SceneAPI::RegisterHostComponents() { RegisterHostComponentFactories(this); }

ScenePtr SceneAPI::CreateScene(const QString& name, bool viewEnabled, bool authority, AttributeChange::Type change)
{
    if (name.isEmpty() || scenes_.contains(name))
    {
        // Both arguments go into one arg call, so a scene name that itself contains "%2" is not
        // substituted again.
        LogError(QString("SceneAPI: cannot create scene \"%1\": %2").arg(name, name.isEmpty() ? "empty name" : "name taken"));
        return ScenePtr();
    }
    ScenePtr scene(new Scene(name, framework_, viewEnabled, authority));
    // Inserted before the signals, so a slot can already find the scene with GetScene.
    // SceneCreated depends on the change type; SceneAdded is emitted for every successful
    // creation.
    scenes_.insert(name, scene);
    if (change != AttributeChange::Disconnected)
        emit SceneCreated(scene.get(), change);
    emit SceneAdded(name);
    return scene;
}

ScenePtr SceneAPI::GetScene(const QString& name) const { return scenes_.value(name); }

bool SceneAPI::RemoveScene(const QString& name, AttributeChange::Type change)
{
    // This shared pointer keeps the scene alive after its map entry is gone, through the emptying
    // and the last signal. When the function returns, the scene lives on only if someone else
    // holds it.
    ScenePtr scene = scenes_.value(name);
    if (!scene)
        return false;
    if (change != AttributeChange::Disconnected)
        emit SceneAboutToBeRemoved(scene.get(), change);
    // The main camera scene is a raw pointer and would dangle once the scene is destroyed. Slots
    // of SceneAboutToBeRemoved run before this and still see it set.
    if (mainCameraScene_ == scene.get())
        mainCameraScene_ = nullptr;
    // Taken out of the map before it is emptied, so slots that run during entity removal no longer
    // find the scene by name.
    scenes_.remove(name);
    scene->RemoveAllEntities(change != AttributeChange::Disconnected, change);
    emit SceneRemoved(name);
    return true;
}

// Stored without ownership; null is accepted, and RemoveScene resets it when that scene goes.
void SceneAPI::SetMainCameraScene(Scene* scene) { mainCameraScene_ = scene; }

void SceneAPI::RegisterComponentFactory(const ComponentFactoryPtr& factory)
{
    if (!factory)
        return;
    // The prefixed form is the key in factoriesByName_, and GetFactory normalises its argument the
    // same way, so a name is found with or without the prefix.
    const QString name = IComponent::EnsureTypeNameWithPrefix(factory->TypeName());
    const u32 id = factory->TypeId();
    if (factoriesByName_.contains(name) || factoriesById_.contains(id))
        LogDebug(QString("SceneAPI: component factory for %1 (%2) replaces an earlier one").arg(name).arg(id));
    // A replaced factory of another name must not stay reachable by its id (or vice versa).
    if (ComponentFactoryPtr old = factoriesById_.value(id))
        factoriesByName_.remove(IComponent::EnsureTypeNameWithPrefix(old->TypeName()));
    // Example: A is registered with id 1 and B with id 2, then a new factory comes with name A and
    // id 2. The step above drops the name B, this one drops id 1, and the inserts below leave only
    // A and 2, both leading to the new factory.
    if (ComponentFactoryPtr old = factoriesByName_.value(name))
        factoriesById_.remove(old->TypeId());
    factoriesByName_.insert(name, factory);
    factoriesById_.insert(id, factory);
    emit ComponentFactoryRegistered(name, id);
}

ComponentFactoryPtr SceneAPI::GetFactory(const QString& typeName) const
{
    // Surrounding blanks are ignored, and an unregistered name gives a null pointer.
    return factoriesByName_.value(IComponent::EnsureTypeNameWithPrefix(typeName.trimmed()));
}

ComponentFactoryPtr SceneAPI::GetFactory(u32 typeId) const { return factoriesById_.value(typeId); }

ComponentPtr SceneAPI::CreateComponentByName(Scene* scene, const QString& typeName, const QString& newComponentName) const
{
    ComponentFactoryPtr f = GetFactory(typeName);
    return f ? f->Create(scene, newComponentName) : ComponentPtr();
}

ComponentPtr SceneAPI::CreateComponentById(Scene* scene, u32 typeId, const QString& newComponentName) const
{
    ComponentFactoryPtr f = GetFactory(typeId);
    return f ? f->Create(scene, newComponentName) : ComponentPtr();
}

ComponentPtr SceneAPI::CloneComponent(const ComponentPtr& component, const QString& newComponentName) const
{
    if (!component)
        return ComponentPtr();
    // Looked up by the component's type id, so a component whose type has no registered factory
    // cannot be cloned and gives null.
    ComponentFactoryPtr f = GetFactory(component->TypeId());
    return f ? f->Clone(component.get(), newComponentName) : ComponentPtr();
}

QStringList SceneAPI::ComponentTypes() const { return factoriesByName_.keys(); }

u32 SceneAPI::ComponentTypeIdForTypeName(const QString& typeName) const
{
    ComponentFactoryPtr f = GetFactory(typeName);
    // Unknown types give 0xFFFFFFFF here, whereas AttributeTypeIdForTypeName reports them as 0.
    return f ? f->TypeId() : 0xFFFFFFFFu;
}

QString SceneAPI::ComponentTypeNameForTypeId(u32 typeId) const
{
    ComponentFactoryPtr f = GetFactory(typeId);
    return f ? IComponent::EnsureTypeNameWithPrefix(f->TypeName()) : QString();
}

// Ignores case and surrounding blanks: " FLOAT3 " gives the id of float3. The 0 for an unknown
// name requires that no entry of the table has the id 0.
u32 SceneAPI::AttributeTypeIdForTypeName(const QString& typeName)
{
    const QString t = typeName.trimmed();
    for (const AttributeTypeEntry& e : attributeTypes)
        if (t.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0)
            return e.id;
    return 0;
}

QString SceneAPI::AttributeTypeNameForTypeId(u32 typeId)
{
    for (const AttributeTypeEntry& e : attributeTypes)
        if (e.id == typeId)
            return QString::fromLatin1(e.name);
    return QString();
}

QStringList SceneAPI::AttributeTypes()
{
    QStringList l;
    for (const AttributeTypeEntry& e : attributeTypes)
        l << QString::fromLatin1(e.name);
    return l;
}

IAttribute* SceneAPI::CreateAttribute(const QString& typeName, const QString& id, const QString& name)
{
    // An unknown name becomes type id 0, which ends in the default case of the other overload and
    // gives null.
    return CreateAttribute(AttributeTypeIdForTypeName(typeName), id, name);
}

// Nothing here keeps the new attribute, so the caller has to take ownership of it.
IAttribute* SceneAPI::CreateAttribute(u32 typeId, const QString& id, const QString& name)
{
    // Without a display name the id serves as one.
    const QString n = name.isEmpty() ? id : name;
    IAttribute* a = nullptr;
    switch (typeId)
    {
    case AttributeTypeId::String: a = new Attribute<QString>(nullptr, id, n); break;
    case AttributeTypeId::Int: a = new Attribute<int>(nullptr, id, n); break;
    case AttributeTypeId::Real: a = new Attribute<float>(nullptr, id, n); break;
    case AttributeTypeId::Color: a = new Attribute<Color>(nullptr, id, n); break;
    case AttributeTypeId::Float2: a = new Attribute<float2>(nullptr, id, n); break;
    case AttributeTypeId::Float3: a = new Attribute<float3>(nullptr, id, n); break;
    case AttributeTypeId::Float4: a = new Attribute<float4>(nullptr, id, n); break;
    case AttributeTypeId::Bool: a = new Attribute<bool>(nullptr, id, n); break;
    case AttributeTypeId::UInt: a = new Attribute<uint>(nullptr, id, n); break;
    case AttributeTypeId::Quat: a = new Attribute<Quat>(nullptr, id, n); break;
    case AttributeTypeId::AssetReference: a = new Attribute<AssetReference>(nullptr, id, n); break;
    case AttributeTypeId::AssetReferenceList: a = new Attribute<AssetReferenceList>(nullptr, id, n); break;
    case AttributeTypeId::EntityReference: a = new Attribute<EntityReference>(nullptr, id, n); break;
    case AttributeTypeId::QVariant: a = new Attribute<QVariant>(nullptr, id, n); break;
    case AttributeTypeId::QVariantList: a = new Attribute<QVariantList>(nullptr, id, n); break;
    case AttributeTypeId::Transform: a = new Attribute<Transform>(nullptr, id, n); break;
    case AttributeTypeId::QPoint: a = new Attribute<QPoint>(nullptr, id, n); break;
    default: return nullptr;
    }
    // Reached only with a created attribute, as the default case has already returned. Every
    // attribute made here is marked dynamic, whatever its type.
    a->SetDynamic(true);
    return a;
}
