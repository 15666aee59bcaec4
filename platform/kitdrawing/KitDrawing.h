// Drawing helpers shared by the sky kit and the ocean kit: GLSL materials read
// from a kit's resource folder, immediate drawing inside a render-queue
// callback of the current scene manager, and a log that says a refusal once.
#pragma once

#include <OgreMatrix4.h>
#include <OgrePrerequisites.h>
#include <OgreTexture.h>

#include <functional>
#include <string>

namespace KitDrawing
{
    /// Writes one kit message to the Ogre log, when there is one.
    void Log(const std::string& message, bool critical);

    /// Says a drawing refusal once: the first Refuse() logs, later ones only
    /// count until Reset() (a device reset tries again).
    class OnceLog
    {
    public:
        explicit OnceLog(std::string prefix) : prefix_(std::move(prefix)) {}
        void Refuse(const std::string& why);
        void Reset() { said_ = false; }
        bool Said() const { return said_; }
        int Refusals() const { return refusals_; }

    private:
        std::string prefix_;
        bool said_ = false;
        int refusals_ = 0;
    };

    /// GPU resources made at the first draw: tried once, a refusal logged
    /// once; a lost device drops them until the device is reset.
    class GpuResources
    {
    public:
        explicit GpuResources(std::string refusalPrefix) : log_(std::move(refusalPrefix)) {}
        /// True when the resources exist. At the first call (and the first
        /// after Reset) runs make, which throws when it cannot; then drop
        /// runs and the reason is logged.
        bool Ready(const std::function<void()>& make, const std::function<void()>& drop);
        /// The device went away (the caller drops the resources).
        void Lost();
        /// A device is back: the next Ready tries again.
        void Reset();

    private:
        OnceLog log_;
        bool tried_ = false, ready_ = false, lost_ = false;
    };

    /// Empty when the current render system can run the kits' GLSL 1.20
    /// programs (Ogre's GL render system); otherwise why not.
    std::string WhyNoGlsl();

    /// The contents of a file under a folder; throws std::runtime_error.
    std::string ReadFile(const std::string& folder, const std::string& relativePath);

    /// A material of one pass running the vertex and fragment programs read
    /// from folder/vertexFile and folder/fragmentFile (GLSL 1.20). Throws
    /// Ogre::Exception or std::runtime_error when they cannot be made.
    Ogre::MaterialPtr MakeMaterial(const std::string& name, const std::string& folder, const std::string& vertexFile,
                                   const std::string& fragmentFile);
    /// Removes a material made above (by name: also when it was made only
    /// in part) and its programs.
    void DropMaterial(const std::string& name, Ogre::MaterialPtr& material);
    /// Removes a resource of the kits' group when it exists.
    void RemoveResource(Ogre::ResourceManager* manager, const std::string& name);

    /// Ogre's row-major matrix from 16 column-major doubles.
    Ogre::Matrix4 FromColumnMajor(const double* m);
    /// The projection as the current render target wants it: render
    /// textures of the GL render system are drawn upside down.
    Ogre::Matrix4 TargetProjection(const Ogre::Matrix4& projection);
    /// Whether the current render target is drawn upside down.
    bool TargetFlipsY();

    /// Draws one section of a manual object with the first pass of a
    /// material, now, through the current scene manager and its current
    /// viewport (inside a render-queue callback). False when there is no
    /// scene manager or viewport. With a texture to rebind through, the
    /// pass's textures are bound again by way of it: OpenGL calls made
    /// outside Ogre (a reflection copy) leave Ogre believing a texture is
    /// bound when it is not.
    bool DrawNow(Ogre::ManualObject* geometry, Ogre::Pass* pass,
                 const Ogre::TexturePtr& rebindThrough = Ogre::TexturePtr());

    /// Name unique in the process for GPU resources of a kit.
    std::string UniqueName(const std::string& base);
}
