// Lines drawn in a world for debugging and guides.
#pragma once

#include "MathTypes.h"

#include <OgreManualObject.h>

#include <string>
#include <vector>

namespace OgreRenderer
{
    /// Lines (start, end, colour) drawn each frame until Clear(). Attach it
    /// to a scene node (node->attachObject) and delete it when done; it
    /// detaches itself. Depth-tested by default; SetDepthTest(false) draws it
    /// over everything (with setRenderQueueGroup(100) for an overlay). Its
    /// bounds are infinite, so it is never culled; the engine geometry is
    /// made again when it is drawn after lines changed.
    class DebugLines : public Ogre::ManualObject
    {
    public:
        explicit DebugLines(const std::string& name);
        ~DebugLines() override;

        struct Line
        {
            float3 start, end;
            Color colour;
        };
        /// A line with a non-finite end is left out.
        void AddLine(const float3& start, const float3& end, const Color& colour);
        void Clear();
        int LineCount() const { return int(lines_.size()); }
        const std::vector<Line>& Lines() const { return lines_; }
        void SetDepthTest(bool enabled);
        bool DepthTest() const { return depthTest_; }

        /// Builds the geometry when the lines changed (before the engine draws it).
        void _notifyCurrentCamera(Ogre::Camera* camera) override;
        /// Builds the geometry now (normally done when drawn).
        void Build();

    private:
        std::vector<Line> lines_;
        bool depthTest_ = true;
        bool dirty_ = true;
    };
}
