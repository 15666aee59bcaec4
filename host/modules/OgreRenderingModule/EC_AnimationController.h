// EC_AnimationController (14): plays the skeletal animations of its entity's mesh.
#pragma once

#include "IComponent.h"

#include <QList>
#include <QStringList>

namespace Ogre { class Entity; }

/// Created by type name ("EC_AnimationController"; registered by the
/// rendering module in every process). It has no attributes: what it plays is
/// this process's own. It works on the Ogre entity of its entity's EC_Mesh
/// (the skeleton that mesh draws with, EC_Mesh::skeletonRef or the mesh's
/// own). In a process that is not headless it advances the active animations
/// by each frame's time (FrameAPI::Updated), under every render system; a
/// headless process, or an entity without a drawn skinned mesh, has no
/// animations to play and nothing happens.
///
/// Animations are named as the skeleton names them. Each active one has a
/// time position (seconds, kept by the controller, so it survives the mesh's
/// entity being made again), a blend weight that fades in and out at the
/// rates asked for, a loop flag and a priority: while a high-priority
/// animation is active, the bones it moves follow it alone, in proportion to
/// its weight. A non-looped animation stops at its end and stays there.
class EC_AnimationController : public IComponent
{
    Q_OBJECT
    COMPONENT_NAME(EC_AnimationController, 14)
public:
    explicit EC_AnimationController(Scene* scene);
    ~EC_AnimationController() override;

    /// The skeleton's animations in the skeleton's order; empty without one.
    Q_INVOKABLE QStringList AvailableAnimations() const;
    /// The active animations (fading out ones included), in the order they were enabled.
    Q_INVOKABLE QStringList ActiveAnimations() const;
    Q_INVOKABLE bool HasAnimation(const QString& name) const { return AvailableAnimations().contains(name); }
    Q_INVOKABLE bool IsAnimationActive(const QString& name) const { return Find(name) != nullptr; }

    /// Starts an available animation from its start (an active one keeps its
    /// time and weight and fades in from there). fadeIn in seconds (0: full
    /// weight at once). False when the skeleton has no such animation.
    Q_INVOKABLE bool EnableAnimation(const QString& name, bool looped = true, float fadeIn = 0.f,
                                     bool highPriority = false);
    /// Enables name and fades every other active animation out over fadeOut seconds.
    Q_INVOKABLE bool EnableExclusiveAnimation(const QString& name, bool looped, float fadeIn = 0.f,
                                              float fadeOut = 0.f, bool highPriority = false);
    /// Fades an active animation out over fadeOut seconds (0: at once). False when it is not active.
    Q_INVOKABLE bool DisableAnimation(const QString& name, float fadeOut = 0.f);
    Q_INVOKABLE void DisableAllAnimations(float fadeOut = 0.f);

    /// Length in seconds of an available animation; 0 otherwise.
    Q_INVOKABLE float AnimationLength(const QString& name) const;
    /// Time position in seconds of an active animation; 0 otherwise.
    Q_INVOKABLE float AnimationTimePosition(const QString& name) const;
    Q_INVOKABLE bool SetAnimationTimePosition(const QString& name, float seconds);
    /// Time position over length (0 .. 1) of an active animation; 0 otherwise.
    Q_INVOKABLE float AnimationRelativeTimePosition(const QString& name) const;
    /// Sets it (clamped to 0 .. 1; a value that is not finite is refused). False when not active.
    Q_INVOKABLE bool SetAnimationRelativeTimePosition(const QString& name, float relative);
    /// The blend weight now (0 .. 1) of an active animation; 0 otherwise.
    Q_INVOKABLE float AnimationWeight(const QString& name) const;
    /// Playback speed factor of an active animation (1 normal, 0 paused, negative backwards).
    Q_INVOKABLE bool SetAnimationSpeed(const QString& name, float factor);

    /// Advances the active animations by seconds and puts them on the mesh's
    /// entity (the frame does this; callable directly).
    void Update(float seconds);

private:
    struct Control
    {
        QString name;
        bool looped = true;
        bool highPriority = false;
        float weight = 0.f;
        /// Weight change per second: positive fading in, negative fading out.
        float fade = 0.f;
        float time = 0.f;
        float speed = 1.f;
    };
    Ogre::Entity* OgreEntity() const;
    const Control* Find(const QString& name) const;
    Control* Find(const QString& name);
    /// Writes the controls into the entity's animation states.
    void Apply(Ogre::Entity* entity);

    QList<Control> controls_;
};
