// The sea surface: waves from the environment's sea state, height queries
// and drawing through Ogre.
#pragma once

#include "Environment.h"

#include <memory>
#include <vector>

namespace Triton
{
    class OceanDrawer;

    /// How the wind sea's energy spreads over wave lengths and directions.
    enum WaterModel
    {
        PHILLIPS_SPECTRUM = 1,
        PIERSON_MOSKOWITZ_SPECTRUM = 2,
        JONSWAP_SPECTRUM = 3
    };

    /// One wave of the sum: travel direction (x, z), wave number,
    /// amplitude, angular frequency, phase, and whether it is a swell.
    struct Wave
    {
        double dirX = 0.0, dirZ = 0.0, k = 0.0, amplitude = 0.0, omega = 0.0, phase = 0.0;
        bool swell = false;
    };

    class Ocean
    {
    public:
        /// Null without an initialised environment or for a model outside
        /// 1-3. heightQueries makes GetHeight answer; lowDetail draws a
        /// coarser grid.
        static Ocean* Create(Environment* environment, int model, bool heightQueries, bool lowDetail);
        virtual ~Ocean();
        Ocean(const Ocean&) = delete;
        Ocean& operator=(const Ocean&) = delete;

        /// Spray whitens the crests more.
        void EnableSpray(bool enabled) { spray_ = enabled; }
        void EnableWireframe(bool enabled) { wireframe_ = enabled; }
        /// Horizontal sharpening of the crests, 0 for none.
        void SetChoppiness(double choppiness);
        /// Colour of the water seen into, 0 to 1 each.
        void SetRefractionColor(const Vector3& colour) { refraction_ = colour; }
        /// Share of the planar reflection map in what the surface mirrors, 0 to 1.
        void SetPlanarReflectionBlend(double blend);

        bool GetSprayEnabled() const { return spray_; }
        bool GetWireframeEnabled() const { return wireframe_; }
        double GetChoppiness() const { return choppiness_; }
        const Vector3& GetRefractionColor() const { return refraction_; }
        double GetPlanarReflectionBlend() const { return reflectionBlend_; }
        int GetModel() const { return model_; }

        /// Where the ray from point along direction first meets the surface:
        /// height above the sea level and the surface normal there. False
        /// when it misses or height queries are off. The flags leave swells,
        /// the wind sea or the crests' horizontal shift out, or skip the
        /// refinement of the hit.
        bool GetHeight(const Vector3& point, const Vector3& direction, float& height, Vector3& normal,
                       bool includeSwell = true, bool includeWindSea = true, bool includeChop = true,
                       bool refine = true);

        /// The mirror at the sea level, and the matrix from normalised device
        /// coordinates to the reflection map's texture coordinates.
        bool ComputeReflectionMatrices(Matrix4& reflection, Matrix3& textureMatrix) const;

        /// Inside a render-queue callback: the surface at the given time
        /// (seconds) with the environment's camera and light. True when
        /// something was drawn; the time is taken over in any case.
        bool Draw(double time, bool depthWrites = true, bool drawWater = true, bool drawSpray = true);
        void SetTime(double seconds) { time_ = seconds; }
        double GetTime() const { return time_; }

        void D3D9DeviceLost();
        void D3D9DeviceReset();

        /// The waves of the sum now in force (at most MaxWaves).
        const std::vector<Wave>& GetWaves();
        /// Height above the sea level of the plain wave sum at a point (no
        /// crest shift), with its normal when asked.
        double WaveSum(double x, double z, Vector3* normal = nullptr);
        /// The horizontal crest shift in force (choppiness, limited so that
        /// the surface never folds).
        double GetChopScale();

        static const int MaxWaves = 64;

    private:
        Ocean(Environment* environment, int model, bool heightQueries, bool lowDetail);
        void Rebuild();
        double HeightAt(double x, double z, bool swell, bool windSea, bool chop, Vector3* normal) const;
        double Sum(double x, double z, bool swell, bool windSea, double* dx, double* dz, double* gx,
                   double* gz) const;

        Environment* environment_;
        int model_;
        bool heightQueries_, lowDetail_;
        bool spray_ = false, wireframe_ = false;
        double choppiness_ = 0.0, reflectionBlend_ = 1.0, time_ = 0.0;
        Vector3 refraction_{0.0, 0.2, 0.3};
        std::vector<Wave> waves_;
        unsigned builtFor_ = ~0u;
        double chopScale_ = 0.0, amplitudeSum_ = 0.0, shortest_ = 1.0;
        std::unique_ptr<OceanDrawer> drawer_;
    };
}
