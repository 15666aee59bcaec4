// Forward declarations and the shared-pointer names of the host's scene,
// asset, input, network and renderer objects.
#pragma once

#include "AssetFwd.h"  // AssetPtr, AssetTransferPtr, AssetStoragePtr...
#include "CoreTypes.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <boost/enable_shared_from_this.hpp>

#include <QList>

class Framework;
class SceneAPI;
class Scene;
class Entity;
class EntityAction;
class IComponent;
class IAttribute;
class IComponentFactory;
struct AttributeMetadata;
struct SceneDesc;
struct EntityDesc;
struct ComponentDesc;
struct AttributeDesc;
struct AssetDesc;
class IAsset;
class IAssetTransfer;
class AssetStorage;
class InputContext;
class UserConnection;
namespace OgreRenderer { class Renderer; }

typedef boost::shared_ptr<Scene> ScenePtr;
typedef boost::weak_ptr<Scene> SceneWeakPtr;
typedef boost::shared_ptr<Entity> EntityPtr;
typedef boost::weak_ptr<Entity> EntityWeakPtr;
typedef boost::shared_ptr<IComponent> ComponentPtr;
typedef boost::weak_ptr<IComponent> ComponentWeakPtr;
typedef boost::shared_ptr<IComponentFactory> ComponentFactoryPtr;
typedef boost::shared_ptr<InputContext> InputContextPtr;
typedef boost::shared_ptr<UserConnection> UserConnectionPtr;
typedef boost::shared_ptr<OgreRenderer::Renderer> RendererPtr;
typedef boost::weak_ptr<OgreRenderer::Renderer> RendererWeakPtr;

typedef QList<EntityPtr> EntityList;
typedef QList<ComponentPtr> ComponentList;

/// An attribute together with a weak reference to its owner component, so
/// that "component gone" can be detected before the attribute is touched.
struct AttributeWeakPtr
{
    AttributeWeakPtr() = default;
    AttributeWeakPtr(const ComponentPtr& owner_, IAttribute* attribute_) : owner(owner_), attribute(attribute_) {}
    /// The attribute, or null once its component is gone.
    IAttribute* Get() const { return owner.expired() ? nullptr : attribute; }
    bool Expired() const { return owner.expired() || !attribute; }
    bool operator==(const AttributeWeakPtr& o) const { return attribute == o.attribute && !(owner < o.owner) && !(o.owner < owner); }

    ComponentWeakPtr owner;
    IAttribute* attribute = nullptr;
};
