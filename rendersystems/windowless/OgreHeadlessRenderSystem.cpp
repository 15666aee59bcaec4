/*
 * Gives the engine a render system that draws nothing, so that materials can be compiled without a
 * window. The constructor builds the texture, hardware buffer and program managers and then the
 * capabilities; the destructor releases them in the same order. recreateManagers() and shutdown()
 * handle the three managers as one set, created and cleared together. Asking for initialisation or
 * a window raises an exception, while state changes and draw calls are accepted and dropped.
 */
#include "OgreHeadlessRenderSystem.h"
#include "OgreHeadlessTextureManager.h"

#include <OgreDefaultHardwareBufferManager.h>
#include <OgreException.h>
#include <OgreGpuProgramManager.h>
#include <OgreLogManager.h>
#include <OgreRenderSystemCapabilities.h>

namespace Ogre
{
    namespace
    {
        // Needs a live LogManager. The trivial level keeps these lifecycle lines out of a log kept
        // at normal detail.
        void logLine(const char* text)
        {
            LogManager::getSingleton().logMessage(text, LML_TRIVIAL);
        }

        const char* const windowRefusal =
            "HeadlessRenderSystem cannot create rendering windows. This rendering plugin is for headless "
            "operation only.";
    }

    // The pointers must start as null because recreateManagers() begins with shutdown(), which
    // tests them. On a new object that call returns at once, so the log shows the ctor and
    // reinitialise lines but no shutdown line.
    HeadlessRenderSystem::HeadlessRenderSystem()
        : mTextureManager(0)
        , mGpuProgramManager(0)
        , mHardwareBufferManager(0)
    {
        logLine("HeadlessRenderSystem ctor");
        recreateManagers();
        // Compiling a material reads the render system's capabilities; the
        // engine sets them only in _initialise(), which refuses here.
        mRealCapabilities = createRenderSystemCapabilities();
        // Both pointers refer to one object, so it must be deleted through just one of them.
        mCurrentCapabilities = mRealCapabilities;
    }

    HeadlessRenderSystem::~HeadlessRenderSystem()
    {
        logLine("HeadlessRenderSystem dtor");
        // Does nothing if the managers were already released by an earlier shutdown().
        shutdown();
        OGRE_DELETE mRealCapabilities;
        // The base class destructor runs after this body and must not find pointers to the deleted
        // object.
        mRealCapabilities = 0;
        mCurrentCapabilities = 0;
    }

    // Replaces the whole set of managers; pointers to the old ones are invalid afterwards.
    void HeadlessRenderSystem::recreateManagers()
    {
        logLine("HeadlessRenderSystem::reinitialise");
        // The managers are engine singletons, so the old instances have to be gone before new ones
        // are constructed.
        shutdown();
        mTextureManager = OGRE_NEW HeadlessTextureManager();
        // Keeps vertex and index buffers in ordinary memory, so they work without a graphics API.
        mHardwareBufferManager = OGRE_NEW DefaultHardwareBufferManager();
        // Program scripts define shared parameter sets in the engine's program
        // manager; no program of this render system is ever compiled.
        mGpuProgramManager = OGRE_NEW GpuProgramManager();
    }

    const String& HeadlessRenderSystem::getName() const
    {
        // Static because the caller receives a reference, which must outlive this call.
        static const String name("Headless Rendering Subsystem");
        return name;
    }

    // Options are ignored, which leaves validateConfigOptions() nothing to check.
    void HeadlessRenderSystem::setConfigOption(const String&, const String&) {}

    HardwareOcclusionQuery* HeadlessRenderSystem::createHardwareOcclusionQuery() { return 0; }

    String HeadlessRenderSystem::validateConfigOptions() { return String(); }

    // Ends in an exception even when the managers were rebuilt. After the constructor they exist
    // and the call goes straight to the throw; after shutdown() they are null, so they are created
    // first and the object is usable again once the caller has caught the exception.
    void HeadlessRenderSystem::_initialise()
    {
        // RenderSystem::reinitialise() is shutdown() followed by this call.
        if (!mTextureManager && !mHardwareBufferManager)
            recreateManagers();
        OGRE_EXCEPT(Exception::ERR_RENDERINGAPI_ERROR,
                    "HeadlessRenderSystem cannot be initialized. This indicates Ogre::Root::initialize() was "
                    "called and you are about to create a rendering window. "
                    "This rendering plugin is for headless operation only.",
                    "HeadlessRenderSystem::_initialise");
    }

    // Returns a new object that the caller owns. The constructor stores it and the destructor
    // deletes it.
    RenderSystemCapabilities* HeadlessRenderSystem::createRenderSystemCapabilities() const
    {
        // Enough for materials to compile: fixed-function passes with the
        // engine's full number of texture layers. Nothing is drawn with them.
        RenderSystemCapabilities* caps = OGRE_NEW RenderSystemCapabilities();
        caps->setRenderSystemName(getName());
        caps->setNumTextureUnits(OGRE_MAX_TEXTURE_LAYERS);
        caps->setCapability(RSC_FIXED_FUNCTION);
        return caps;
    }

    void HeadlessRenderSystem::shutdown()
    {
        // Testing two of the three pointers is enough, since the program manager is created after
        // them and deleted in the same call. The early return makes repeated calls harmless, for
        // example an explicit shutdown() followed by the destructor.
        if (!mTextureManager && !mHardwareBufferManager)
            return;
        logLine("HeadlessRenderSystem::shutdown");
        OGRE_DELETE mTextureManager;
        // The null value is what the guard above and _initialise() use to tell that the managers
        // are gone.
        mTextureManager = 0;
        OGRE_DELETE mHardwareBufferManager;
        mHardwareBufferManager = 0;
        OGRE_DELETE mGpuProgramManager;
        mGpuProgramManager = 0;
    }

    // Throws instead of returning null, so a caller that expects a window stops here with a clear
    // message.
    RenderWindow* HeadlessRenderSystem::_createRenderWindow(const String&, unsigned int, unsigned int, bool,
                                                            const NameValuePairList*)
    {
        OGRE_EXCEPT(Exception::ERR_RENDERINGAPI_ERROR, windowRefusal, "HeadlessRenderSystem::_createRenderWindow");
    }

    // Render targets and depth buffers are answered with null, not with an exception as for
    // windows.
    MultiRenderTarget* HeadlessRenderSystem::createMultiRenderTarget(const String&) { return 0; }
    DepthBuffer* HeadlessRenderSystem::_createDepthBufferFor(RenderTarget*) { return 0; }

    VertexElementType HeadlessRenderSystem::getColourVertexElementType() const
    {
        // VertexDeclaration::addElement replaces VET_COLOUR by this answer, so
        // it must be a packed colour type; GL's byte order.
        return VET_COLOUR_ABGR;
    }

    unsigned int HeadlessRenderSystem::getDisplayMonitorCount() const { return 1; }
    // Zero offsets mean that texels and pixels line up without a shift, as in GL.
    Real HeadlessRenderSystem::getHorizontalTexelOffset() { return 0.0f; }
    Real HeadlessRenderSystem::getVerticalTexelOffset() { return 0.0f; }
    Real HeadlessRenderSystem::getMinimumDepthInputValue() { return 0.0f; }
    Real HeadlessRenderSystem::getMaximumDepthInputValue() { return 0.0f; }

    // Nothing is drawn: the remaining operations do nothing.
    void HeadlessRenderSystem::applyFixedFunctionParams(const GpuProgramParametersPtr&, uint16) {}
    void HeadlessRenderSystem::setShadingType(ShadeOptions) {}
    void HeadlessRenderSystem::setLightingEnabled(bool) {}
    void HeadlessRenderSystem::_useLights(unsigned short) {}
    void HeadlessRenderSystem::_setSampler(size_t, Sampler&) {}
    void HeadlessRenderSystem::_setPointSpritesEnabled(bool) {}
    void HeadlessRenderSystem::_setPointParameters(bool, Real, Real) {}
    void HeadlessRenderSystem::_setTexture(size_t, bool, const TexturePtr&) {}
    void HeadlessRenderSystem::_setTextureCoordSet(size_t, size_t) {}
    void HeadlessRenderSystem::_setTextureCoordCalculation(size_t, TexCoordCalcMethod, const Frustum*) {}
    void HeadlessRenderSystem::_setTextureBlendMode(size_t, const LayerBlendModeEx&) {}
    void HeadlessRenderSystem::_setTextureUnitFiltering(size_t, FilterType, FilterOptions) {}
    void HeadlessRenderSystem::_setTextureUnitFiltering(size_t, FilterOptions, FilterOptions, FilterOptions) {}
    void HeadlessRenderSystem::_setTextureAddressingMode(size_t, const Sampler::UVWAddressingMode&) {}
    void HeadlessRenderSystem::_setTextureMatrix(size_t, const Matrix4&) {}
    void HeadlessRenderSystem::setColourBlendState(const ColourBlendState&) {}
    void HeadlessRenderSystem::_setAlphaRejectSettings(CompareFunction, unsigned char, bool) {}
    void HeadlessRenderSystem::_beginFrame() {}
    void HeadlessRenderSystem::_endFrame() {}
    void HeadlessRenderSystem::_setViewport(Viewport*) {}
    void HeadlessRenderSystem::_setCullingMode(CullingMode) {}
    void HeadlessRenderSystem::_setDepthBufferParams(bool, bool, CompareFunction) {}
    void HeadlessRenderSystem::_setDepthBufferCheckEnabled(bool) {}
    void HeadlessRenderSystem::_setDepthBufferWriteEnabled(bool) {}
    void HeadlessRenderSystem::_setDepthBufferFunction(CompareFunction) {}
    void HeadlessRenderSystem::_setDepthBias(float, float) {}
    void HeadlessRenderSystem::_convertProjectionMatrix(const Matrix4&, Matrix4&, bool) {}
    void HeadlessRenderSystem::_setPolygonMode(PolygonMode) {}
    void HeadlessRenderSystem::setStencilCheckEnabled(bool) {}
    void HeadlessRenderSystem::setStencilBufferParams(CompareFunction, uint32, uint32, uint32, StencilOperation,
                                                      StencilOperation, StencilOperation, bool, bool)
    {
    }
    void HeadlessRenderSystem::setNormaliseNormals(bool) {}
    // The base class version is not called, so its face and batch counts do not grow.
    void HeadlessRenderSystem::_render(const RenderOperation&) {}
    void HeadlessRenderSystem::bindGpuProgram(GpuProgram*) {}
    void HeadlessRenderSystem::bindGpuProgramParameters(GpuProgramType, const GpuProgramParametersPtr&, uint16) {}
    void HeadlessRenderSystem::bindGpuProgramPassIterationParameters(GpuProgramType) {}
    void HeadlessRenderSystem::unbindGpuProgram(GpuProgramType) {}
    void HeadlessRenderSystem::setScissorTest(bool, const Rect&) {}
    void HeadlessRenderSystem::clearFrameBuffer(unsigned int, const ColourValue&, Real, unsigned short) {}
    void HeadlessRenderSystem::_setRenderTarget(RenderTarget*) {}
    // There is no graphics context to share between threads, so the four thread hooks have nothing
    // to prepare or release.
    void HeadlessRenderSystem::preExtraThreadsStarted() {}
    void HeadlessRenderSystem::postExtraThreadsStarted() {}
    void HeadlessRenderSystem::registerThread() {}
    void HeadlessRenderSystem::unregisterThread() {}
    void HeadlessRenderSystem::beginProfileEvent(const String&) {}
    void HeadlessRenderSystem::endProfileEvent() {}
    void HeadlessRenderSystem::markProfileEvent(const String&) {}
    void HeadlessRenderSystem::getCustomAttribute(const String&, void*) {}
    void HeadlessRenderSystem::setClipPlanesImpl(const PlaneList&) {}
    // The constructor has already put the capabilities in place, so nothing is taken from the
    // arguments.
    void HeadlessRenderSystem::initialiseFromRenderSystemCapabilities(RenderSystemCapabilities*, RenderTarget*) {}
}
