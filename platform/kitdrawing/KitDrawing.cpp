/*
 * Builds GLSL materials from files and draws geometry with them at once, through whatever scene
 * manager and viewport Ogre holds as current. GpuResources::Ready first asks WhyNoGlsl whether the
 * render system qualifies, and only then runs the caller's make function; its flags carry the
 * outcome from one draw to the next until Reset. MakeMaterial registers two programs and a
 * material under names derived from one base name, which lets DropMaterial find them again after a
 * failure halfway. TargetProjection and DrawNow depend on a current viewport, so they belong
 * inside the rendering of a scene.
 */
#include "KitDrawing.h"

#include <OgreGpuProgramManager.h>
#include <OgreHighLevelGpuProgram.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgreLogManager.h>
#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderSystem.h>
#include <OgreRenderTarget.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>
#include <OgreViewport.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KitDrawing
{
    void Log(const std::string& message, bool critical)
    {
        if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr())
            log->logMessage(message, critical ? Ogre::LML_CRITICAL : Ogre::LML_NORMAL);
    }

    void OnceLog::Refuse(const std::string& why)
    {
        // Counted before the early return, and Reset() leaves the total alone: three refusals, a
        // Reset() and one more refusal give a count of 4 and two log lines.
        ++refusals_;
        if (said_)
            return;
        said_ = true;
        Log(prefix_ + why, true);
    }

    bool GpuResources::Ready(const std::function<void()>& make, const std::function<void()>& drop)
    {
        // Tested before tried_, so a call between Lost() and Reset() neither runs make nor uses up
        // the one attempt.
        if (lost_)
            return false;
        if (tried_)
            return ready_;
        // Set before anything can fail. After a refusal, later calls return ready_ (false) at once
        // instead of reading and compiling the files again at every draw.
        tried_ = true;
        const std::string why = WhyNoGlsl();
        if (!why.empty())
        {
            // make has not run yet, so there is nothing for drop to remove.
            log_.Refuse(why);
            return false;
        }
        try
        {
            make();
            ready_ = true;
        }
        catch (const std::exception& e)
        {
            // make may have thrown halfway, so drop has to cope with resources that were never
            // created.
            log_.Refuse(e.what());
            drop();
        }
        return ready_;
    }

    void GpuResources::Lost()
    {
        lost_ = true;
        ready_ = false;
    }

    void GpuResources::Reset()
    {
        lost_ = false;
        tried_ = false;
        ready_ = false;
        log_.Reset();
    }

    std::string WhyNoGlsl()
    {
        Ogre::Root* root = Ogre::Root::getSingletonPtr();
        Ogre::RenderSystem* rs = root ? root->getRenderSystem() : nullptr;
        if (!rs)
            return "no render system";
        // The whole name must match, so Ogre's newer GL render systems, which carry other names,
        // are refused as well.
        if (rs->getName() != "OpenGL Rendering Subsystem")
            return "the render system \"" + rs->getName() + "\" runs no GLSL 1.20 programs";
        if (!Ogre::HighLevelGpuProgramManager::getSingletonPtr() ||
            !Ogre::HighLevelGpuProgramManager::getSingleton().isLanguageSupported("glsl"))
            return "the render system runs no GLSL programs";
        return std::string();
    }

    std::string ReadFile(const std::string& folder, const std::string& relativePath)
    {
        // Binary mode hands the bytes over unchanged, with no line-end translation.
        std::ifstream in(folder + "/" + relativePath, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + folder + "/" + relativePath);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    namespace
    {
        Ogre::HighLevelGpuProgramPtr MakeProgram(const std::string& name, const std::string& source,
                                                  Ogre::GpuProgramType type)
        {
            Ogre::HighLevelGpuProgramPtr program = Ogre::HighLevelGpuProgramManager::getSingleton().createProgram(
                name, Ogre::RGN_INTERNAL, "glsl", type);
            program->setSource(source);
            program->load();
            // A compile error shows up as a flag on the program, so it is turned into an exception
            // here. The program stays registered under its name until it is removed.
            if (program->hasCompileError() || !program->isSupported())
                throw std::runtime_error("the program " + name + " does not compile");
            return program;
        }
    }

    Ogre::MaterialPtr MakeMaterial(const std::string& name, const std::string& folder, const std::string& vertexFile,
                                   const std::string& fragmentFile)
    {
        // Both files are read before anything is created, so a missing file leaves no resource
        // behind.
        const std::string vertexSource = ReadFile(folder, vertexFile);
        const std::string fragmentSource = ReadFile(folder, fragmentFile);
        // The returned pointers can be let go: the manager keeps the programs, and the pass looks
        // them up by the same names below.
        MakeProgram(name + "/vp", vertexSource, Ogre::GPT_VERTEX_PROGRAM);
        MakeProgram(name + "/fp", fragmentSource, Ogre::GPT_FRAGMENT_PROGRAM);
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(name, Ogre::RGN_INTERNAL);
        Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
        pass->setVertexProgram(name + "/vp");
        pass->setFragmentProgram(name + "/fp");
        pass->setLightingEnabled(false);
        // A projection mirrored by TargetProjection reverses the winding of every triangle; with
        // culling on, faces would vanish in flipped targets.
        pass->setCullingMode(Ogre::CULL_NONE);
        pass->setDepthCheckEnabled(false);
        pass->setDepthWriteEnabled(false);
        // The first argument overrides the scene's fog for this pass, and FOG_NONE then leaves it
        // without any.
        pass->setFog(true, Ogre::FOG_NONE);
        material->load();
        return material;
    }

    void RemoveResource(Ogre::ResourceManager* manager, const std::string& name)
    {
        if (manager && manager->resourceExists(name, Ogre::RGN_INTERNAL))
            manager->remove(name, Ogre::RGN_INTERNAL);
    }

    void DropMaterial(const std::string& name, Ogre::MaterialPtr& material)
    {
        // The caller's reference goes first, so that it does not keep the material alive after the
        // manager has removed it.
        material.reset();
        RemoveResource(Ogre::MaterialManager::getSingletonPtr(), name);
        RemoveResource(Ogre::HighLevelGpuProgramManager::getSingletonPtr(), name + "/vp");
        RemoveResource(Ogre::HighLevelGpuProgramManager::getSingletonPtr(), name + "/fp");
    }

    Ogre::Matrix4 FromColumnMajor(const double* m)
    {
        Ogre::Matrix4 out;
        // Element (row 0, column 3), the x translation, comes from m[12]. Values are narrowed to
        // Ogre::Real.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                out[row][column] = Ogre::Real(m[column * 4 + row]);
        return out;
    }

    bool TargetFlipsY()
    {
        Ogre::SceneManager* sm = Ogre::Root::getSingletonPtr() ? Ogre::Root::getSingleton()._getCurrentSceneManager()
                                                               : nullptr;
        Ogre::Viewport* vp = sm ? sm->getCurrentViewport() : nullptr;
        return vp && vp->getTarget() && vp->getTarget()->requiresTextureFlipping();
    }

    Ogre::Matrix4 TargetProjection(const Ogre::Matrix4& projection)
    {
        Ogre::Matrix4 out = projection;
        // Row 1 yields clip-space y, so negating it mirrors the picture top to bottom: y = 0.5
        // becomes -0.5.
        if (TargetFlipsY())
            for (int column = 0; column < 4; ++column)
                out[1][column] = -out[1][column];
        return out;
    }

    bool DrawNow(Ogre::ManualObject* geometry, Ogre::Pass* pass, const Ogre::TexturePtr& rebindThrough)
    {
        Ogre::Root* root = Ogre::Root::getSingletonPtr();
        Ogre::SceneManager* sm = root ? root->_getCurrentSceneManager() : nullptr;
        Ogre::RenderSystem* rs = root ? root->getRenderSystem() : nullptr;
        // The check for sections also protects the front() call below, which is undefined on an
        // empty list.
        if (!sm || !rs || !sm->getCurrentViewport() || !geometry || geometry->getSections().empty())
            return false;
        Ogre::RenderOperation op;
        geometry->getSections().front()->getRenderOperation(op);
        sm->_setPass(pass, true, false);
        if (rebindThrough)
            for (unsigned short i = 0; i < pass->getNumTextureUnitStates(); ++i)
            {
                const Ogre::TexturePtr& texture = pass->getTextureUnitState(i)->_getTexturePtr();
                if (!texture)
                    continue;
                rs->_setTexture(i, true, rebindThrough);
                rs->_setTexture(i, true, texture);
            }
        // Parameters are sent after _setPass has bound the programs and before the draw that reads
        // them.
        if (pass->hasVertexProgram())
            rs->bindGpuProgramParameters(Ogre::GPT_VERTEX_PROGRAM, pass->getVertexProgramParameters(),
                                         Ogre::GPV_ALL);
        if (pass->hasFragmentProgram())
            rs->bindGpuProgramParameters(Ogre::GPT_FRAGMENT_PROGRAM, pass->getFragmentProgramParameters(),
                                         Ogre::GPV_ALL);
        rs->_render(op);
        return true;
    }

    std::string UniqueName(const std::string& base)
    {
        static std::atomic<unsigned> counter{0};
        // One counter serves all bases, so successive calls give "a/0", "b/1", "a/2". The atomic
        // increment keeps numbers distinct across threads.
        return base + "/" + std::to_string(counter++);
    }
}
