/*
 * Keeps one scene node per component binding and moves it between parents as the placeable that
 * should carry it changes. Placeable() decides which placeable counts, AdoptPlaceable() hangs the
 * node under that one's scene node, and DetachFrom() takes it off before the parent goes. For a
 * binding that does not follow placeables, adoption, visibility and a given placeable have no
 * effect.
 */
#include "ComponentBinding.h"
#include "OgreWorld.h"

#include "EC_Placeable.h"
#include "Entity.h"
#include "LoggingFunctions.h"

#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

namespace OgreRenderer
{
    ComponentBinding::ComponentBinding(OgreWorld* world, IComponent* component, const char* nodePrefix) :
        world_(world), component_(component), sceneManager_(world->OgreSceneManager())
    {
        node_ = sceneManager_->createSceneNode(world_->GenerateUniqueObjectName(nodePrefix));
    }

    ComponentBinding::~ComponentBinding()
    {
        if (node_->getParent())
            node_->getParent()->removeChild(node_);
        sceneManager_->destroySceneNode(node_);
    }

    EC_Placeable* ComponentBinding::Placeable() const
    {
        // The given placeable is held weakly: once it is gone the lock fails and the entity's own
        // placeable counts again.
        if (const ComponentPtr given = givenPlaceable_.lock())
            return dynamic_cast<EC_Placeable*>(given.get());
        Entity* entity = component_->ParentEntity();
        return entity ? entity->Component<EC_Placeable>().get() : nullptr;
    }

    void ComponentBinding::AdoptPlaceable()
    {
        if (!followsPlaceable_)
            return;
        EC_Placeable* placeable = Placeable();
        Ogre::SceneNode* parent = placeable ? placeable->GetSceneNode() : nullptr;
        if (!parent || node_->getParentSceneNode() == parent)
            return;
        // An Ogre node has one parent at a time, so it must leave the old one before addChild().
        if (node_->getParent())
            node_->getParent()->removeChild(node_);
        parent->addChild(node_);
        SetVisible(placeable->visible.Get());
    }

    void ComponentBinding::SetVisible(bool visible)
    {
        if (!followsPlaceable_)
            return;
        node_->setVisible(visible, true);
    }

    void ComponentBinding::DetachFrom(Ogre::SceneNode* placeableNode)
    {
        if (placeableNode && node_->getParentSceneNode() == placeableNode)
            placeableNode->removeChild(node_);
    }

    void ComponentBinding::SetGivenPlaceable(const ComponentPtr& placeable)
    {
        if (!followsPlaceable_)
            return;
        if (placeable && !dynamic_cast<EC_Placeable*>(placeable.get()))
        {
            LogWarning(component_->TypeName() + "::SetPlaceable: " + placeable->TypeName() + " is not a placeable.");
            return;
        }
        givenPlaceable_ = placeable;
        // Leaving the old parent here matters when the new choice has no scene node yet:
        // AdoptPlaceable() then returns early and the node stays out of the scene graph.
        if (node_->getParent())
            node_->getParent()->removeChild(node_);
        AdoptPlaceable();
    }
}
