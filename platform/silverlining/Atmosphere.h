// The sky: sun and moon of the conditions' time and place, the colours that
// follow from them, and drawing through Ogre.
#pragma once

#include "AtmosphericConditions.h"

#include <memory>
#include <string>

namespace SilverLining
{
    class SkyDrawer;
    struct SkyView;

    /// Results of Atmosphere::Initialize.
    enum InitializeResult
    {
        E_NOERROR = 0,
        E_UNKNOWN_RENDERER = 1,
        E_RESOURCES_NOT_FOUND = 2
    };

    class Atmosphere : public MemObject
    {
    public:
        Atmosphere();
        ~Atmosphere();
        Atmosphere(const Atmosphere&) = delete;
        Atmosphere& operator=(const Atmosphere&) = delete;

        /// renderer 0 (Ogre's GL render system, the only one) over a
        /// resource folder holding the kit's programs: 0; otherwise an
        /// InitializeResult. rightHanded picks the frame in which north lies
        /// (README); environment is unused and may be null.
        int Initialize(int renderer, const char* resourceDirectory, bool rightHanded, void* environment);
        bool IsInitialized() const { return initialized_; }
        const std::string& GetResourceDirectory() const { return resourceDirectory_; }

        /// The scene's up direction and its east.
        void SetUpVector(double x, double y, double z);
        void SetRightVector(double x, double y, double z);

        AtmosphericConditions* GetConditions() { return &conditions_; }
        const AtmosphericConditions* GetConditions() const { return &conditions_; }

        /// Display gamma of every colour the kit gives and draws (1.8 at start).
        void SetGamma(double gamma);
        double GetGamma() const { return gamma_; }
        /// Lens flare around the sun in DrawObjects.
        void EnableLensFlare(bool enabled) { lensFlare_ = enabled; }
        bool GetLensFlareEnabled() const { return lensFlare_; }

        /// 16 doubles each, column-major (element [column * 4 + row]).
        void SetProjectionMatrix(const double* m);
        void SetCameraMatrix(const double* m);
        const double* GetProjectionMatrix() const { return projection_; }
        const double* GetCameraMatrix() const { return camera_; }

        /// The light of the sun while it is up (from 2 degrees below the
        /// horizon), else of the moon: colour, and the unit vector toward it.
        void GetSunOrMoonColor(float* r, float* g, float* b);
        void GetSunOrMoonPosition(float* x, float* y, float* z);
        /// Light from the whole sky.
        void GetAmbientColor(float* r, float* g, float* b);
        /// Unit vectors toward the sun and moon in the scene's frame.
        void GetSunPosition(float* x, float* y, float* z);
        void GetMoonPosition(float* x, float* y, float* z);
        /// Altitude above the horizon and azimuth (from north through east),
        /// degrees, without refraction.
        void GetSunHorizon(double* altitude, double* azimuth);
        void GetMoonHorizon(double* altitude, double* azimuth);
        /// Colours of the sky straight up and at the horizon.
        void GetZenithColor(float* r, float* g, float* b);
        void GetHorizonColor(float* r, float* g, float* b);

        /// Inside a render-queue callback: the dome with its gradient (or one
        /// colour), stars, sun and moon. domeRadius 0 uses 1000 metres.
        /// True when something was drawn.
        bool DrawSky(bool drawSky, bool singleColor, double domeRadius, bool drawStars, bool drawSun,
                     bool drawMoon);
        /// Inside a render-queue callback: the cloud layers (and, with the
        /// lens flare on, the flare), and a glow of the given strength around
        /// the sun. depthTest lets the scene hide clouds; precipitation is
        /// kept by the layers but not drawn. True when something was drawn.
        bool DrawObjects(bool drawClouds, bool drawPrecipitation, bool depthTest, float godRayIntensity);

        /// The rendering device went away: drop every GPU resource.
        void D3D9DeviceLost();
        /// A device is back: GPU resources are made again at the next draw.
        void D3D9DeviceReset();

        /// What reached the drawing calls since the atmosphere was made (for
        /// tests and tools: also counted where nothing can be drawn).
        struct DrawRecord
        {
            unsigned skyCalls = 0, objectCalls = 0, deviceLosses = 0, deviceResets = 0;
            /// Arguments of the last DrawObjects call.
            bool lastDrawClouds = false, lastDepthTest = false;
            float lastGodRayIntensity = 0.0f;
        };
        const DrawRecord& GetDrawRecord() const { return record_; }

        /// A new cloud seed for each call.
        uint32_t NextSeed() const;
        /// The scene frame: up, east and north unit vectors.
        void GetFrame(double up[3], double east[3], double north[3]) const;

    private:
        struct Lighting;
        void Relight();
        const Lighting& Light();
        SkyView View();

        AtmosphericConditions conditions_;
        bool initialized_ = false;
        bool rightHanded_ = false;
        std::string resourceDirectory_;
        double up_[3] = {0, 1, 0}, right_[3] = {1, 0, 0};
        double gamma_ = 1.8;
        bool lensFlare_ = false;
        double projection_[16];
        double camera_[16];
        mutable uint32_t seedState_ = 0x9e3779b9u;
        std::unique_ptr<Lighting> lighting_;
        std::unique_ptr<SkyDrawer> drawer_;
        DrawRecord record_;
    };
}
