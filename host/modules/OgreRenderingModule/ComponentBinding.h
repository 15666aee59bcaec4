// The engine side of one component in a world (internal to the rendering module).
#pragma once

#include "SceneFwd.h"

#include <QObject>

#include <boost/weak_ptr.hpp>

namespace Ogre
{
    class SceneManager;
    class SceneNode;
}
class EC_Placeable;

namespace OgreRenderer
{
    class OgreWorld;

    /// Owns a scene node of its own that hangs under the placeable's node: the
    /// entity's EC_Placeable, or one given (SetGivenPlaceable). A placeable
    /// added later is adopted; while there is none, the node is out of the
    /// scene graph. Subclasses attach their engine objects to Node().
    class ComponentBinding : public QObject
    {
        Q_OBJECT
    public:
        ComponentBinding(OgreWorld* world, IComponent* component, const char* nodePrefix);
        ~ComponentBinding() override;

        IComponent* Component() const { return component_; }
        virtual void OnAttributeChanged(IAttribute* /*attribute*/) {}
        /// Once a frame, before the world is drawn (OgreWorld::UpdateView),
        /// for bindings whose WantsPreRender() is true.
        virtual void PreRender() {}
        virtual bool WantsPreRender() const { return false; }
        /// Hangs the node under the placeable's node when there is one now.
        void AdoptPlaceable();
        /// The placeable's node is about to go: the node leaves it.
        void DetachFrom(Ogre::SceneNode* placeableNode);
        void SetGivenPlaceable(const ComponentPtr& placeable);
        EC_Placeable* Placeable() const;
        /// Shows or hides the binding's engine objects (the placeable's visible).
        void SetVisible(bool visible);

    protected:
        Ogre::SceneNode* Node() const { return node_; }
        /// False: the node is the binding's own (scene-wide components); no placeable adopts it.
        void SetFollowsPlaceable(bool follows) { followsPlaceable_ = follows; }

        OgreWorld* world_;
        IComponent* component_;
        Ogre::SceneManager* sceneManager_;

    private:
        Ogre::SceneNode* node_ = nullptr;
        boost::weak_ptr<IComponent> givenPlaceable_;
        bool followsPlaceable_ = true;
    };
}
