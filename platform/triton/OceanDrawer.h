// Draws the ocean surface through Ogre (internal).
#pragma once

#include "Environment.h"
#include "KitDrawing.h"
#include "Ocean.h"

#include <OgreMaterial.h>
#include <OgreTexture.h>

#include <vector>

namespace Triton
{
    class OceanDrawer
    {
    public:
        struct Params
        {
            double time = 0.0, chopScale = 0.0, amplitudeSum = 0.0, reflectionBlend = 1.0;
            bool spray = false, wireframe = false, depthWrites = true;
            Vector3 refraction;
        };

        OceanDrawer(const ResourceLoader* loader, bool lowDetail);
        ~OceanDrawer();
        bool Draw(const Environment& environment, const std::vector<Wave>& waves, const Params& params);
        void Lost();
        void Reset();

    private:
        bool Ready();
        void Make();
        void Drop();

        const ResourceLoader* loader_;
        bool lowDetail_;
        // Members are destroyed in reverse order, so name_, material_ and rebind_ let go of what
        // they hold before gpu_ is destroyed. Moving gpu_ below them would turn that round.
        KitDrawing::GpuResources gpu_{"Triton: cannot make GPU resources, the ocean is not drawn: "};
        std::string name_;
        Ogre::MaterialPtr material_;
        Ogre::TexturePtr rebind_;
        // Null until a grid is set. Unlike the two Ogre smart pointers above, this raw pointer
        // releases nothing by itself when the drawer is destroyed.
        Ogre::ManualObject* grid_ = nullptr;
        unsigned int boundMap_ = 0;
    };
}
