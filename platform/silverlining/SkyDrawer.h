// Draws the sky dome, clouds and glow of an atmosphere through Ogre (internal).
#pragma once

#include "KitDrawing.h"

#include <OgreMaterial.h>
#include <OgreMatrix4.h>
#include <OgreTexture.h>
#include <OgreVector.h>

#include <map>
#include <string>

namespace SilverLining
{
    class AtmosphericConditions;
    class CloudLayer;

    /// What one draw call sees: matrices, frame and the colours of the moment
    /// (gamma applied).
    struct SkyView
    {
        Ogre::Matrix4 view, projection;
        Ogre::Vector3 camera, up, east, north;
        Ogre::Vector3 sunDir, moonDir;
        Ogre::Vector3 zenith, horizon, sunColour, moonColour, ambient;
        float sunVisible = 0.0f, moonVisible = 0.0f, starBrightness = 0.0f, moonIllumination = 0.0f;
        double seconds = 0.0;
    };

    class SkyDrawer
    {
    public:
        explicit SkyDrawer(std::string folder);
        ~SkyDrawer();

        bool DrawSky(const SkyView& view, bool singleColour, double radius, bool stars, bool sun, bool moon);
        bool DrawObjects(const SkyView& view, const AtmosphericConditions& conditions, bool clouds,
                         bool depthTest, float glow, bool lensFlare);
        void Lost();
        void Reset();

    private:
        bool Ready();
        void Make();
        void Drop();
        Ogre::TexturePtr CoverageTexture(int id, const CloudLayer& layer);

        std::string folder_;
        KitDrawing::GpuResources gpu_{"SilverLining: cannot make GPU resources, the sky is not drawn: "};
        std::string name_;
        Ogre::MaterialPtr skyMaterial_, cloudMaterial_, glowMaterial_;
        Ogre::ManualObject* dome_ = nullptr;
        Ogre::ManualObject* quad_ = nullptr;
        struct CloudSlot
        {
            Ogre::TexturePtr texture;
            unsigned version = ~0u;
            const CloudLayer* layer = nullptr;
        };
        std::map<int, CloudSlot> cloudTextures_;
        void DropSlot(CloudSlot& slot);
        double lastSeconds_ = -1.0;
        std::map<int, Ogre::Vector2> drift_;
    };
}
