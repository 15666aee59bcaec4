/*
 * Answers what the mouse points at by casting a ray only when asked. Mouse moves just store a
 * position and mark it as new; CurrentMouseRaycastResult turns that mark into at most one cast per
 * frame, keeps the result, and checks on each call that the hit entity still exists.
 */
#include "SceneInteract.h"
#include "Renderer.h"

#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "InputAPI.h"
#include "InputEvents.h"
#include "Scene.h"

namespace OgreRenderer
{
    SceneInteract::SceneInteract(Framework* framework) : IModule("SceneInteract"), fw_(framework)
    {
        if (InputAPI* input = framework->Input())
            connect(input->TopLevelInputContext(), &InputContext::MouseMove, this, &SceneInteract::OnMouseMove);
    }

    SceneInteract::~SceneInteract() = default;

    void SceneInteract::OnMouseMove(MouseEvent* e)
    {
        if (e->x == x_ && e->y == y_ && cast_)
            return;
        x_ = e->x;
        y_ = e->y;
        moved_ = true;
    }

    RaycastResult* SceneInteract::CurrentMouseRaycastResult()
    {
        const quint64 frame = fw_->Frame() ? fw_->Frame()->FrameNumber() : 0;
        // A move that comes after this frame's cast leaves moved_ set, so the first call in a
        // later frame casts again; until then callers get the earlier hit.
        if (moved_ && (!cast_ || frame != castFrame_))
        {
            moved_ = false;
            cast_ = true;
            castFrame_ = frame;
            ++casts_;
            result_ = RaycastResult();
            resultScene_.clear();
            Renderer* renderer = fw_->Renderer();
            if (const OgreWorldPtr world = renderer ? renderer->ActiveOgreWorld() : OgreWorldPtr())
            {
                result_ = *world->Raycast(x_, y_);
                if (result_.entity)
                {
                    // Scene and id allow the later check to compare addresses without
                    // dereferencing an entity that may be gone.
                    resultScene_ = result_.entity->ParentScene();
                    resultId_ = result_.entity->Id();
                }
            }
        }
        // The hit entity may have gone since.
        if (result_.entity && (!resultScene_ || resultScene_->EntityById(resultId_).get() != result_.entity))
            result_.entity = nullptr;
        return &result_;
    }
}
