// The ocean's world: sea state, sea level, camera, light and reflection.
#pragma once

#include "ResourceLoader.h"
#include "TritonMath.h"
#include "WindFetch.h"

#include <string>
#include <vector>

namespace Triton
{
    /// Coordinate systems; the kit draws PLANE_Y_UP only (a flat sea, Y up).
    enum CoordinateSystem
    {
        GLOBE_Z_UP = 0,
        GLOBE_Y_UP = 1,
        ROUND_Z_UP = 2,
        ROUND_Y_UP = 3,
        PLANE_Z_UP = 4,
        PLANE_Y_UP = 5
    };

    /// Renderers; 0 is OpenGL through Ogre's GL render system.
    enum Renderer
    {
        OPENGL_THROUGH_OGRE = 0
    };

    enum EnvironmentError
    {
        SUCCEEDED = 0,
        UNSUPPORTED_COORDINATE_SYSTEM = 1,
        UNSUPPORTED_RENDERER = 2,
        RESOURCES_NOT_FOUND = 3,
        UNSUPPORTED_OPTION = 4
    };

    /// A long wave from far away.
    struct Swell
    {
        double waveLength = 0.0, waveHeight = 0.0, direction = 0.0;
    };

    class Environment
    {
    public:
        Environment() = default;
        virtual ~Environment() = default;

        /// 0 for coordinate system 5, renderer 0, a loader over a folder with
        /// the kit's programs, no device and no high dynamic range; an
        /// EnvironmentError otherwise.
        int Initialize(int coordinateSystem, int renderer, ResourceLoader* loader, void* device, bool hdr);
        bool IsInitialized() const { return initialized_; }
        const ResourceLoader* GetResourceLoader() const { return loader_; }

        /// A swell of the given length and height (metres, crest to trough),
        /// travelling toward direction (radians clockwise from north).
        void AddSwell(double waveLength, double waveHeight, double direction);
        void ClearSwells();
        const std::vector<Swell>& GetSwells() const { return swells_; }
        void AddWindFetch(const WindFetch& fetch);
        void ClearWindFetches();
        const std::vector<WindFetch>& GetWindFetches() const { return fetches_; }
        /// The fully developed sea of a Beaufort number (0 to 12) whose waves
        /// travel toward windDirection (radians clockwise from north).
        void SimulateSeaState(double beaufort, double windDirection);
        double GetBeaufort() const { return beaufort_; }
        double GetSeaStateDirection() const { return seaStateDirection_; }

        void SetSeaLevel(double metres);
        double GetSeaLevel() const { return seaLevel_; }

        /// 16 doubles each, column-major (element [column * 4 + row]).
        void SetProjectionMatrix(const double* m);
        void SetCameraMatrix(const double* m);
        const double* GetProjectionMatrix() const { return projection_; }
        const double* GetCameraMatrix() const { return camera_; }

        /// Direction toward the light, and its colour.
        void SetDirectionalLight(const Vector3& direction, const Vector3& colour);
        void SetAmbientLight(const Vector3& colour);
        const Vector3& GetLightDirection() const { return lightDirection_; }
        const Vector3& GetLightColor() const { return lightColour_; }
        const Vector3& GetAmbientLight() const { return ambient_; }

        /// The planar reflection: an OpenGL texture name (0: none), the
        /// matrix from the camera's normalised device coordinates (x, y, 1)
        /// to texture coordinates, and how far waves bend the reflection.
        void SetPlanarReflectionMap(unsigned int glTexture, const Matrix3& textureMatrix, double scale);
        unsigned int GetPlanarReflectionMap() const { return reflectionMap_; }
        const Matrix3& GetPlanarReflectionMatrix() const { return reflectionMatrix_; }
        double GetPlanarReflectionScale() const { return reflectionScale_; }

        /// Changes whenever swells, wind fetches or the sea state change.
        unsigned GetSeaVersion() const { return seaVersion_; }

    private:
        bool initialized_ = false;
        ResourceLoader* loader_ = nullptr;
        std::vector<Swell> swells_;
        std::vector<WindFetch> fetches_;
        double beaufort_ = 0.0, seaStateDirection_ = 0.0, seaLevel_ = 0.0;
        double projection_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        double camera_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Vector3 lightDirection_{0, 1, 0}, lightColour_{1, 1, 1}, ambient_{0.2, 0.2, 0.2};
        unsigned int reflectionMap_ = 0;
        Matrix3 reflectionMatrix_;
        double reflectionScale_ = 0.0;
        unsigned seaVersion_ = 0;
    };
}
