// A render system that draws nothing, for processes without a display.
//
// Hardware buffers live in system memory (DefaultHardwareBufferManager); the
// texture manager refuses every texture. Initialising for rendering and
// creating windows throw RenderingAPIException. Everything else does nothing
// and leaves its arguments and output parameters untouched.
#pragma once

#include <OgreRenderSystem.h>

namespace Ogre
{
    class HeadlessTextureManager;
    class DefaultHardwareBufferManager;

    class HeadlessRenderSystem : public RenderSystem
    {
    public:
        /// Creates both managers. Does not go through reinitialise(): in this
        /// engine version that calls _initialise(), which refuses.
        HeadlessRenderSystem();
        ~HeadlessRenderSystem() override;

        const String& getName() const override;
        void setConfigOption(const String& name, const String& value) override;
        HardwareOcclusionQuery* createHardwareOcclusionQuery() override;
        String validateConfigOptions() override;
        /// Always throws. When the managers are missing (reinitialise() has
        /// just shut the system down) new ones are made first, so a restart
        /// never leaves the system without managers.
        void _initialise() override;
        /// A new record of what materials may use: fixed-function passes and
        /// the engine's full number of texture layers. The constructor keeps
        /// one as the current capabilities.
        RenderSystemCapabilities* createRenderSystemCapabilities() const override;
        void shutdown() override;

        void applyFixedFunctionParams(const GpuProgramParametersPtr& params, uint16 variabilityMask) override;
        void setShadingType(ShadeOptions so) override;
        void setLightingEnabled(bool enabled) override;
        RenderWindow* _createRenderWindow(const String& name, unsigned int width, unsigned int height,
                                          bool fullScreen, const NameValuePairList* miscParams = 0) override;
        MultiRenderTarget* createMultiRenderTarget(const String& name) override;
        void _useLights(unsigned short limit) override;
        void _setSampler(size_t texUnit, Sampler& s) override;
        void _setPointSpritesEnabled(bool enabled) override;
        void _setPointParameters(bool attenuationEnabled, Real minSize, Real maxSize) override;
        void _setTexture(size_t unit, bool enabled, const TexturePtr& texPtr) override;
        void _setTextureCoordSet(size_t unit, size_t index) override;
        void _setTextureCoordCalculation(size_t unit, TexCoordCalcMethod m, const Frustum* frustum = 0) override;
        void _setTextureBlendMode(size_t unit, const LayerBlendModeEx& bm) override;
        void _setTextureUnitFiltering(size_t unit, FilterType ftype, FilterOptions filter) override;
        void _setTextureUnitFiltering(size_t unit, FilterOptions minFilter, FilterOptions magFilter,
                                      FilterOptions mipFilter) override;
        void _setTextureAddressingMode(size_t unit, const Sampler::UVWAddressingMode& uvw) override;
        void _setTextureMatrix(size_t unit, const Matrix4& xform) override;
        void setColourBlendState(const ColourBlendState& state) override;
        void _setAlphaRejectSettings(CompareFunction func, unsigned char value, bool alphaToCoverage) override;
        DepthBuffer* _createDepthBufferFor(RenderTarget* renderTarget) override;
        void _beginFrame() override;
        void _endFrame() override;
        void _setViewport(Viewport* vp) override;
        void _setCullingMode(CullingMode mode) override;
        void _setDepthBufferParams(bool depthTest = true, bool depthWrite = true,
                                   CompareFunction depthFunction = CMPF_LESS_EQUAL) override;
        void _setDepthBufferCheckEnabled(bool enabled = true) override;
        void _setDepthBufferWriteEnabled(bool enabled = true) override;
        void _setDepthBufferFunction(CompareFunction func = CMPF_LESS_EQUAL) override;
        void _setDepthBias(float constantBias, float slopeScaleBias = 0.0f) override;
        /// A colour type: the engine turns VET_COLOUR elements into this type.
        VertexElementType getColourVertexElementType() const override;
        void _convertProjectionMatrix(const Matrix4& matrix, Matrix4& dest, bool forGpuProgram = false) override;
        void _setPolygonMode(PolygonMode level) override;
        void setStencilCheckEnabled(bool enabled) override;
        void setStencilBufferParams(CompareFunction func = CMPF_ALWAYS_PASS, uint32 refValue = 0,
                                    uint32 compareMask = 0xFFFFFFFF, uint32 writeMask = 0xFFFFFFFF,
                                    StencilOperation stencilFailOp = SOP_KEEP,
                                    StencilOperation depthFailOp = SOP_KEEP, StencilOperation passOp = SOP_KEEP,
                                    bool twoSidedOperation = false, bool readBackAsTexture = false) override;
        void setNormaliseNormals(bool normalise) override;
        void _render(const RenderOperation& op) override;
        void bindGpuProgram(GpuProgram* prg) override;
        void bindGpuProgramParameters(GpuProgramType gptype, const GpuProgramParametersPtr& params,
                                      uint16 variabilityMask) override;
        void bindGpuProgramPassIterationParameters(GpuProgramType gptype) override;
        void unbindGpuProgram(GpuProgramType gptype) override;
        void setScissorTest(bool enabled, const Rect& rect = Rect()) override;
        void clearFrameBuffer(unsigned int buffers, const ColourValue& colour = ColourValue::Black,
                              Real depth = 1.0f, unsigned short stencil = 0) override;
        Real getHorizontalTexelOffset() override;
        Real getVerticalTexelOffset() override;
        Real getMinimumDepthInputValue() override;
        Real getMaximumDepthInputValue() override;
        void _setRenderTarget(RenderTarget* target) override;
        void preExtraThreadsStarted() override;
        void postExtraThreadsStarted() override;
        void registerThread() override;
        void unregisterThread() override;
        unsigned int getDisplayMonitorCount() const override;
        void beginProfileEvent(const String& eventName) override;
        void endProfileEvent() override;
        void markProfileEvent(const String& event) override;
        void getCustomAttribute(const String& name, void* pData) override;

    protected:
        void setClipPlanesImpl(const PlaneList& clipPlanes) override;
        void initialiseFromRenderSystemCapabilities(RenderSystemCapabilities* caps, RenderTarget* primary) override;

    private:
        /// What the restart does: logs, shuts down, makes new managers.
        void recreateManagers();

        HeadlessTextureManager* mTextureManager;
        GpuProgramManager* mGpuProgramManager;
        DefaultHardwareBufferManager* mHardwareBufferManager;
    };
}
