/*
 * Holds the checked inputs that Ocean and OceanDrawer read back through getters. Calls that change
 * swells, wind fetches or the sea state raise seaVersion_, which tells Ocean::Rebuild that its
 * waves are stale. Sea level, matrices, light and reflection leave the version alone, because they
 * are read afresh at each query or draw. Initialize has to succeed before Ocean::Create accepts
 * the environment.
 */
#include "Environment.h"

#include <algorithm>
#include <cmath>

namespace Triton
{
    namespace
    {
        const char* const programs[] = {"Shaders/Ocean.vert", "Shaders/Ocean.frag"};
    }

    void WindFetch::SetWind(double speed, double direction)
    {
        if (std::isfinite(speed) && std::isfinite(direction))
        {
            speed_ = std::max(0.0, speed);
            direction_ = direction;
        }
    }

    void WindFetch::SetFetchLength(double metres)
    {
        if (std::isfinite(metres))
            fetch_ = std::max(0.0, metres);
    }

    int Environment::Initialize(int coordinateSystem, int renderer, ResourceLoader* loader, void* device, bool hdr)
    {
        // Cleared first, so that a failed second call also leaves the environment uninitialised.
        initialized_ = false;
        if (coordinateSystem != PLANE_Y_UP)
            return UNSUPPORTED_COORDINATE_SYSTEM;
        if (renderer != OPENGL_THROUGH_OGRE)
            return UNSUPPORTED_RENDERER;
        if (device || hdr)
            return UNSUPPORTED_OPTION;
        std::string text;
        if (!loader)
            return RESOURCES_NOT_FOUND;
        // A trial load: the text is thrown away, but a missing program is reported here and not at
        // the first draw.
        for (const char* program : programs)
            if (!loader->LoadResource(program, text))
                return RESOURCES_NOT_FOUND;
        // The pointer is kept and never deleted here, so the loader must outlive the environment.
        loader_ = loader;
        initialized_ = true;
        return SUCCEEDED;
    }

    void Environment::AddSwell(double waveLength, double waveHeight, double direction)
    {
        // A rejected swell leaves the version unchanged. For an accepted one 70 m long and 20 m
        // high, the height becomes min(20, 70 / 7) = 10 m.
        if (!std::isfinite(waveLength) || !std::isfinite(waveHeight) || !std::isfinite(direction) ||
            waveLength <= 0.0 || waveHeight <= 0.0)
            return;
        // A wave steeper than 1:7 breaks: the height is held below that.
        swells_.push_back({std::min(waveLength, 1.0e5), std::min(waveHeight, waveLength / 7.0), direction});
        ++seaVersion_;
    }

    void Environment::ClearSwells()
    {
        swells_.clear();
        ++seaVersion_;
    }

    void Environment::AddWindFetch(const WindFetch& fetch)
    {
        fetches_.push_back(fetch);
        ++seaVersion_;
    }

    void Environment::ClearWindFetches()
    {
        fetches_.clear();
        ++seaVersion_;
    }

    void Environment::SimulateSeaState(double beaufort, double windDirection)
    {
        if (!std::isfinite(beaufort) || !std::isfinite(windDirection))
            return;
        beaufort_ = std::max(0.0, std::min(12.0, beaufort));
        seaStateDirection_ = windDirection;
        ++seaVersion_;
    }

    void Environment::SetSeaLevel(double metres)
    {
        if (std::isfinite(metres))
            seaLevel_ = metres;
    }

    void Environment::SetProjectionMatrix(const double* m)
    {
        if (m)
            std::copy(m, m + 16, projection_);
    }

    void Environment::SetCameraMatrix(const double* m)
    {
        if (m)
            std::copy(m, m + 16, camera_);
    }

    void Environment::SetDirectionalLight(const Vector3& direction, const Vector3& colour)
    {
        // The direction is stored at unit length: (0, 3, 4) has l = 5 and becomes (0, 0.6, 0.8). A
        // zero direction keeps the previous one, while the colour is still taken.
        const double l = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        if (l > 0.0 && std::isfinite(l))
            lightDirection_ = Vector3(direction.x / l, direction.y / l, direction.z / l);
        lightColour_ = colour;
    }

    void Environment::SetAmbientLight(const Vector3& colour)
    {
        ambient_ = colour;
    }

    void Environment::SetPlanarReflectionMap(unsigned int glTexture, const Matrix3& textureMatrix, double scale)
    {
        reflectionMap_ = glTexture;
        reflectionMatrix_ = textureMatrix;
        reflectionScale_ = std::isfinite(scale) ? scale : 0.0;
    }
}
