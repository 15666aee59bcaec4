// The engine side of one scene: its Ogre scene manager.
#pragma once

#include "OgreModuleFwd.h"
#include "MathTypes.h"

#include <QObject>
#include <QPointer>

#include "Scene.h"

#include <string>



namespace Ogre { class SceneManager; }

namespace OgreRenderer
{
    /// Made by the renderer for every scene whose ViewEnabled() is true, in a
    /// process that is not headless and has an Ogre root; set as the scene's
    /// subsystem (Scene::Subsystem<OgreWorld>()) and kept alive by the
    /// renderer until the scene is about to be removed.
    class OgreWorld : public QObject
    {
        Q_OBJECT
    public:
        OgreWorld(OgreRenderer::Renderer* renderer, Scene* scene);
        ~OgreWorld() override;

        /// Null when gone.
        Ogre::SceneManager* OgreSceneManager() const { return sceneManager_; }
        /// Unique in the process: prefix + "_" + a number.
        std::string GenerateUniqueObjectName(const std::string& prefix);
        /// The ambient light a new world starts with.
        static Color DefaultSceneAmbientLightColor();
        OgreRenderer::Renderer* Renderer() const { return renderer_; }
        Scene* ParentScene() const { return scene_; }

    private:
        OgreRenderer::Renderer* renderer_;
        QPointer<Scene> scene_;
        Ogre::SceneManager* sceneManager_ = nullptr;
    };
}
