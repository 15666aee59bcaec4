/*
 * Draws a list of coloured line segments as an Ogre manual object whose geometry is rebuilt
 * lazily. Changes to the list or to the depth test just mark it dirty. _notifyCurrentCamera(),
 * which Ogre calls while it gathers what a camera sees, then runs Build() before the object is
 * queued, so many changes between two drawings cost one rebuild.
 */
#include "DebugLines.h"

#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>

namespace OgreRenderer
{
    namespace
    {
        /// The unlit vertex-colour material, with or without depth test.
        std::string LineMaterial(bool depthTest)
        {
            const std::string name = depthTest ? "DebugLines/Depth" : "DebugLines/NoDepth";
            Ogre::MaterialManager& materials = Ogre::MaterialManager::getSingleton();
            // Each of the two materials is made on first use and then shared by name, so a change
            // to its pass shows in every object that uses it.
            if (!materials.getByName(name, Ogre::RGN_INTERNAL))
            {
                Ogre::MaterialPtr m = materials.create(name, Ogre::RGN_INTERNAL);
                Ogre::Pass* pass = m->getTechnique(0)->getPass(0);
                pass->setLightingEnabled(false);
                pass->setVertexColourTracking(Ogre::TVC_AMBIENT | Ogre::TVC_DIFFUSE);
                pass->setDepthCheckEnabled(depthTest);
                pass->setDepthWriteEnabled(depthTest);
            }
            return name;
        }
    }

    DebugLines::DebugLines(const std::string& name) : Ogre::ManualObject(name)
    {
        setQueryFlags(0);
        setCastShadows(false);
        setDynamic(true);
        // An object without geometry has empty bounds and could be culled; Ogre would then not
        // reach _notifyCurrentCamera(), and newly added lines would stay unbuilt.
        setBoundingBox(Ogre::AxisAlignedBox::BOX_INFINITE);
    }

    DebugLines::~DebugLines()
    {
        detachFromParent();
    }

    void DebugLines::AddLine(const float3& start, const float3& end, const Color& colour)
    {
        if (!start.IsFinite() || !end.IsFinite())
            return;
        lines_.push_back(Line{start, end, colour});
        dirty_ = true;
    }

    void DebugLines::Clear()
    {
        if (lines_.empty())
            return;
        lines_.clear();
        dirty_ = true;
    }

    void DebugLines::SetDepthTest(bool enabled)
    {
        if (enabled != depthTest_)
            dirty_ = true;
        depthTest_ = enabled;
    }

    void DebugLines::_notifyCurrentCamera(Ogre::Camera* camera)
    {
        if (dirty_)
            Build();
        Ogre::ManualObject::_notifyCurrentCamera(camera);
    }

    void DebugLines::Build()
    {
        dirty_ = false;
        clear();
        if (!lines_.empty())
        {
            begin(LineMaterial(depthTest_), Ogre::RenderOperation::OT_LINE_LIST, Ogre::RGN_INTERNAL);
            for (const Line& l : lines_)
            {
                const Ogre::ColourValue c(l.colour.r, l.colour.g, l.colour.b, l.colour.a);
                position(l.start.x, l.start.y, l.start.z);
                colour(c);
                position(l.end.x, l.end.y, l.end.z);
                colour(c);
            }
            end();
        }
        // clear() resets the bounds and position() grows them around the vertices, so the infinite
        // box has to be set again after each build.
        setBoundingBox(Ogre::AxisAlignedBox::BOX_INFINITE);
    }
}
