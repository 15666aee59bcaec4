// The host's rendering module: always present, even when Ogre is not.
#pragma once

#include "IModule.h"
#include "OgreModuleFwd.h"

class Entity;
class Framework;
class QMenu;

namespace OgreRenderer
{
    /// Owns the renderer. The host registers this module in every process
    /// (see DariziPluginMain in OgreRenderingModule.cpp); the renderer's root
    /// may be null where Ogre cannot start.
    class OgreRenderingModule : public IModule
    {
        Q_OBJECT
    public:
        /// Creates the renderer at once, so that plug-ins find it from their
        /// entry on.
        explicit OgreRenderingModule(Framework* framework);
        ~OgreRenderingModule() override;

        RendererPtr GetRenderer() const { return renderer_; }
        void Initialize() override;

        /// Moves the main camera to look at the entity from a distance at
        /// which its bounds (its meshes' world boxes, else a unit sphere
        /// about its placeable) fill the camera's vertical view: along the
        /// line from the camera to the entity, keeping the camera's world
        /// up. Refused (false, nothing moved) without a main camera with a
        /// placeable, for an avatar's camera (its entity, or one up its
        /// placeable's parent chain, has an EC_Avatar or a name containing
        /// "Avatar"), and for an entity without placeable or mesh.
        bool LocateEntity(Entity* entity);
        /// Whether the camera entity is an avatar's (as above).
        static bool IsAvatarCamera(Entity* camera);

    private:
        /// A context menu for exactly one entity gets "Locate" (LocateEntity).
        void OnContextMenuAboutToOpen(QMenu* menu, QList<QObject*> targets);

        RendererPtr renderer_;
        Framework* framework_;
    };
}
