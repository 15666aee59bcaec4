// The avatar editor's records: the objects of its own scene, its interaction
// state and the movement of one entity of that scene.
#pragma once

#include "CoreTypes.h"
#include "InputContext.h"
#include "SceneFwd.h"
#include "MathTypes.h"

#include <QGraphicsObject>
#include <QList>
#include <QPointer>
#include <QString>

class TravikAvatarWidget;

namespace Travik
{
    /// A running movement of one entity: position and scale from start to end.
    struct AvatarEditorEntityTransition
    {
        AvatarEditorEntityTransition(const EntityPtr& entity, bool removeWhenDone, const float3& startPos,
                                     const float3& endPos, const float3& startScale);

        EntityPtr entity;
        float3 startPos;
        float3 endPos;
        float3 startScale;
        float3 endScale;
        float t = 0.f;
        float speed = 1.f;
        bool removeWhenDone = false;

        void Update(float frametime);
        void SetFinished() { t = 10.f; }
        bool IsFinished() const { return t >= 1.f; }
        void Reset() { entity.reset(); }
        float3 CurrentPosFromInterpolation() const;
        float3 CurrentScaleFromInterpolation() const;
        float3 CurrentPosFromPlaceable() const;
    };

    /// The objects of an open editor's scene.
    struct AvatarEditorData
    {
        EntityPtr avatar;
        EntityPtr camera;
        EntityPtr previousCamera;
        ScenePtr scene;
        InputContextPtr inputContext;
        QList<EntityPtr> sceneEntities;
        QList<QPointer<QGraphicsObject>> hiddenItems;

        /// The editor counts as open exactly while this holds.
        bool IsValid() const { return avatar && camera && scene; }
        /// Removes the background entities from the scene and lets go of everything.
        void Reset();
    };

    /// The editor's interaction state.
    struct AvatarEditorState
    {
        /// The frame update runs once this much frame time gathered.
        static constexpr float cUpdateInterval = 0.016f;

        float animationTime = -1.f;
        float updateTime = 0.f;
        /// Kept from one opening to the next.
        float rotation = 0.f;
        float zoom = 0.f;
        int rotationVelocity = 0;
        int page = 0;
        bool dragging = false;
        QString animationName;
        QPointer<TravikAvatarWidget> selectedAvatar;
        QPointer<TravikAvatarWidget> selectedVariation;
        QList<AvatarEditorEntityTransition> transitions;

        void Reset();
        bool ShouldUpdate(float frametime);
    };
}
