// Forward declarations and pointer types of the rendering module.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace Ogre
{
    class Root;
    class RenderSystem;
    class Log;
    class LogListener;
}

namespace OgreRenderer
{
    class OgreRenderingModule;
    class Renderer;
    class HeadlessOgre;
    class OgreWorld;

    // The smart pointers work with the declarations alone; creating or dereferencing an object
    // needs its full header. A RendererWeakPtr does not keep the renderer alive, so lock it and
    // test the result before use.
    typedef boost::shared_ptr<Renderer> RendererPtr;
    typedef boost::weak_ptr<Renderer> RendererWeakPtr;
    typedef boost::shared_ptr<Ogre::Root> OgreRootPtr;
    typedef boost::shared_ptr<OgreWorld> OgreWorldPtr;
    typedef boost::weak_ptr<OgreWorld> OgreWorldWeakPtr;
}

typedef OgreRenderer::RendererPtr RendererPtr;
