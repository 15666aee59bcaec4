/*
 * Computes the movements of scene entities and clears the editor's records. A transition changes
 * no entity itself: its caller feeds frame time to Update, reads the interpolated position and
 * scale and applies them. The two Reset methods are independent, so letting go of the scene's
 * objects leaves the interaction state as it was.
 */
#include "TravikAvatarEditorData.h"

#include "EC_Placeable.h"
#include "Entity.h"
#include "Scene.h"

#include <algorithm>

namespace Travik
{

// The end scale follows from removeWhenDone: an entity due for removal shrinks to nothing, any
// other ends at full size.
AvatarEditorEntityTransition::AvatarEditorEntityTransition(const EntityPtr& entity_, bool removeWhenDone_,
                                                           const float3& startPos_, const float3& endPos_,
                                                           const float3& startScale_) :
    entity(entity_),
    startPos(startPos_),
    endPos(endPos_),
    startScale(startScale_),
    endScale(removeWhenDone_ ? float3(0, 0, 0) : float3(1, 1, 1)),
    removeWhenDone(removeWhenDone_)
{
}

void AvatarEditorEntityTransition::Update(float frametime)
{
    t = std::min(1.f, t + frametime * speed);
}

float3 AvatarEditorEntityTransition::CurrentPosFromInterpolation() const
{
    // SetFinished sets t to 10, so without this clamp Lerp would run far past the end position.
    return startPos.Lerp(endPos, std::min(1.f, t));
}

float3 AvatarEditorEntityTransition::CurrentScaleFromInterpolation() const
{
    return startScale.Lerp(endScale, std::min(1.f, t));
}

float3 AvatarEditorEntityTransition::CurrentPosFromPlaceable() const
{
    if (!entity)
        return float3(0, 0, 0);
    boost::shared_ptr<EC_Placeable> placeable = entity->GetComponent<EC_Placeable>();
    return placeable ? placeable->transform.Get().pos : float3(0, 0, 0);
}

void AvatarEditorData::Reset()
{
    // The lookup skips entities that have already left the scene.
    if (scene)
        for (const EntityPtr& e : sceneEntities)
            if (e && scene->EntityById(e->Id()))
                scene->RemoveEntity(e->Id(), AttributeChange::LocalOnly);
    sceneEntities.clear();
    inputContext.reset();
    hiddenItems.clear();
    avatar.reset();
    camera.reset();
    previousCamera.reset();
    scene.reset();
}

void AvatarEditorState::Reset()
{
    animationTime = -1.f;
    updateTime = 0.f;
    zoom = 0.f;
    rotationVelocity = 0;
    page = 0;
    dragging = false;
    animationName.clear();
    selectedAvatar.clear();
    selectedVariation.clear();
    transitions.clear();
}

bool AvatarEditorState::ShouldUpdate(float frametime)
{
    updateTime += frametime;
    if (updateTime < cUpdateInterval)
        return false;
    // The surplus is dropped: two frames of 0.010 s gather 0.020, give true and start again from
    // 0.
    updateTime = 0.f;
    return true;
}

}
