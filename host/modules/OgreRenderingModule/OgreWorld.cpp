#include "OgreWorld.h"
#include "Renderer.h"

#include "LoggingFunctions.h"
#include "Scene.h"

#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneManagerEnumerator.h>
#include <Overlay/OgreOverlaySystem.h>

namespace OgreRenderer
{
    OgreWorld::OgreWorld(OgreRenderer::Renderer* renderer, Scene* scene) : renderer_(renderer), scene_(scene)
    {
        Ogre::Root* root = renderer->OgreRoot().get();
        sceneManager_ = root->createSceneManager(Ogre::DefaultSceneManagerFactory::FACTORY_TYPE_NAME,
                                                 renderer->GenerateUniqueObjectName("SceneManager"));
        const Color ambient = DefaultSceneAmbientLightColor();
        sceneManager_->setAmbientLight(Ogre::ColourValue(ambient.r, ambient.g, ambient.b, ambient.a));
        if (Ogre::OverlaySystem* overlays = renderer->OverlaySystem())
            sceneManager_->addRenderQueueListener(overlays);
    }

    OgreWorld::~OgreWorld()
    {
        if (!sceneManager_)
            return;
        if (Ogre::OverlaySystem* overlays = renderer_->OverlaySystem())
            sceneManager_->removeRenderQueueListener(overlays);
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr())
            root->destroySceneManager(sceneManager_);
        sceneManager_ = nullptr;
    }

    std::string OgreWorld::GenerateUniqueObjectName(const std::string& prefix)
    {
        return renderer_->GenerateUniqueObjectName(prefix);
    }

    Color OgreWorld::DefaultSceneAmbientLightColor()
    {
        return Color(0.364f, 0.364f, 0.364f, 1.f);
    }
}
