/*
 * Plays and blends skeletal animations on the mesh of the same entity. A list of controls, looked
 * up by name, holds the time, speed, weight and fade of each active animation; the public methods
 * change it and Update() advances it every frame. Apply() carries the list over to Ogre's
 * animation states and bones and switches off states that have no control. The engine entity is
 * fetched anew at each use, so the controls are not tied to one particular mesh.
 */
#include "EC_AnimationController.h"

#include "EC_Mesh.h"
#include "Entity.h"
#include "FrameAPI.h"
#include "Framework.h"

#include <OgreAnimation.h>
#include <OgreAnimationState.h>
#include <OgreEntity.h>
#include <OgreSkeletonInstance.h>

#include <cmath>
#include <vector>

EC_AnimationController::EC_AnimationController(Scene* scene) : IComponent(scene)
{
    // Without a frame loop to connect to, as in a headless run, times and fades do not advance by
    // themselves.
    Framework* fw = GetFramework();
    if (fw && !fw->IsHeadless() && fw->Frame())
        connect(fw->Frame(), &FrameAPI::Updated, this, &EC_AnimationController::Update);
}

EC_AnimationController::~EC_AnimationController() = default;

// Returns an entity only if it has both a skeleton and animation states, so callers can use the
// two without testing them for null.
Ogre::Entity* EC_AnimationController::OgreEntity() const
{
    Entity* entity = ParentEntity();
    if (!entity)
        return nullptr;
    const boost::shared_ptr<EC_Mesh> mesh = entity->Component<EC_Mesh>();
    Ogre::Entity* ogre = mesh ? mesh->OgreEntity() : nullptr;
    return ogre && ogre->hasSkeleton() && ogre->getAllAnimationStates() ? ogre : nullptr;
}

QStringList EC_AnimationController::AvailableAnimations() const
{
    QStringList names;
    if (Ogre::Entity* entity = OgreEntity())
    {
        Ogre::SkeletonInstance* skeleton = entity->getSkeleton();
        for (unsigned short i = 0; i < skeleton->getNumAnimations(); ++i)
            names << QString::fromStdString(skeleton->getAnimation(i)->getName());
    }
    return names;
}

QStringList EC_AnimationController::ActiveAnimations() const
{
    QStringList names;
    for (const Control& c : controls_)
        names << c.name;
    return names;
}

const EC_AnimationController::Control* EC_AnimationController::Find(const QString& name) const
{
    for (const Control& c : controls_)
        if (c.name == name)
            return &c;
    return nullptr;
}

// The pointer leads into controls_ and is good only until an entry is added or removed.
EC_AnimationController::Control* EC_AnimationController::Find(const QString& name)
{
    for (Control& c : controls_)
        if (c.name == name)
            return &c;
    return nullptr;
}

namespace
{
    // The result is the change of weight per second: 0.5 s gives 2, or -2 for a fade-out. A rate
    // of 0 means no fade, which the callers take as a jump straight to the final state.
    float FadeRate(float seconds, float sign)
    {
        // Zero, negative or not finite: at once.
        return std::isfinite(seconds) && seconds > 0.f ? sign / seconds : 0.f;
    }
}

bool EC_AnimationController::EnableAnimation(const QString& name, bool looped, float fadeIn, bool highPriority)
{
    Ogre::Entity* entity = OgreEntity();
    if (!entity || !entity->getAllAnimationStates()->hasAnimationState(name.toStdString()))
        return false;
    // An animation that is already active keeps its control, so its time runs on, and a fade-out
    // in progress turns round from the weight it has reached.
    Control* c = Find(name);
    if (!c)
    {
        Control fresh;
        fresh.name = name;
        controls_.append(fresh);
        c = &controls_.last();
    }
    c->looped = looped;
    c->highPriority = highPriority;
    c->fade = FadeRate(fadeIn, 1.f);
    if (c->fade == 0.f)
        c->weight = 1.f;
    Apply(entity);
    return true;
}

bool EC_AnimationController::EnableExclusiveAnimation(const QString& name, bool looped, float fadeIn, float fadeOut,
                                                      bool highPriority)
{
    // Tested first, so that an unknown name leaves the running animations untouched.
    if (!HasAnimation(name))
        return false;
    // Goes backwards because DisableAnimation() may remove the entry: the indices still to be
    // visited do not shift.
    for (int i = controls_.size() - 1; i >= 0; --i)
        if (controls_[i].name != name)
            DisableAnimation(controls_[i].name, fadeOut);
    return EnableAnimation(name, looped, fadeIn, highPriority);
}

bool EC_AnimationController::DisableAnimation(const QString& name, float fadeOut)
{
    Control* c = Find(name);
    if (!c)
        return false;
    // The rate is meant for a full weight: with fadeOut 0.5 a control at weight 0.6 falls by 2 per
    // second and is gone after 0.3 s.
    c->fade = FadeRate(fadeOut, -1.f);
    if (c->fade == 0.f || c->weight <= 0.f)
        for (int i = 0; i < controls_.size(); ++i)
            if (controls_[i].name == name)
            {
                // The name may be a reference to this very control's name, as
                // EnableExclusiveAnimation() passes it, so neither name nor c may be used after
                // the removal.
                controls_.removeAt(i);
                break;
            }
    if (Ogre::Entity* entity = OgreEntity())
        Apply(entity);
    return true;
}

void EC_AnimationController::DisableAllAnimations(float fadeOut)
{
    // ActiveAnimations() returns a list of its own, so removals from controls_ do not disturb the
    // loop.
    for (const QString& name : ActiveAnimations())
        DisableAnimation(name, fadeOut);
}

float EC_AnimationController::AnimationLength(const QString& name) const
{
    Ogre::Entity* entity = OgreEntity();
    // Ogre's getAnimationState() throws for an unknown name, hence the test before it.
    if (!entity || !entity->getAllAnimationStates()->hasAnimationState(name.toStdString()))
        return 0.f;
    return entity->getAnimationState(name.toStdString())->getLength();
}

float EC_AnimationController::AnimationTimePosition(const QString& name) const
{
    const Control* c = Find(name);
    return c ? c->time : 0.f;
}

bool EC_AnimationController::SetAnimationTimePosition(const QString& name, float seconds)
{
    Control* c = Find(name);
    if (!c || !std::isfinite(seconds))
        return false;
    const float length = AnimationLength(name);
    // Clamped rather than wrapped, for looped animations too: 5 s in a 2 s animation becomes 2 s,
    // not 1 s.
    c->time = qBound(0.f, seconds, length);
    if (Ogre::Entity* entity = OgreEntity())
        Apply(entity);
    return true;
}

float EC_AnimationController::AnimationRelativeTimePosition(const QString& name) const
{
    const Control* c = Find(name);
    const float length = AnimationLength(name);
    return c && length > 0.f ? qBound(0.f, c->time / length, 1.f) : 0.f;
}

bool EC_AnimationController::SetAnimationRelativeTimePosition(const QString& name, float relative)
{
    if (!Find(name) || !std::isfinite(relative))
        return false;
    return SetAnimationTimePosition(name, qBound(0.f, relative, 1.f) * AnimationLength(name));
}

float EC_AnimationController::AnimationWeight(const QString& name) const
{
    const Control* c = Find(name);
    return c ? c->weight : 0.f;
}

bool EC_AnimationController::SetAnimationSpeed(const QString& name, float factor)
{
    Control* c = Find(name);
    if (!c || !std::isfinite(factor))
        return false;
    c->speed = factor;
    return true;
}

void EC_AnimationController::Update(float seconds)
{
    if (controls_.isEmpty())
        return;
    // A bad step counts as no time at all; a NaN would otherwise stay in the times and weights for
    // good.
    if (!std::isfinite(seconds) || seconds < 0.f)
        seconds = 0.f;
    Ogre::Entity* entity = OgreEntity();
    for (int i = 0; i < controls_.size();)
    {
        Control& c = controls_[i];
        const float length = entity && entity->getAllAnimationStates()->hasAnimationState(c.name.toStdString())
                                 ? entity->getAnimationState(c.name.toStdString())->getLength()
                                 : 0.f;
        c.time += seconds * c.speed;
        // A length of 0 also stands for a missing mesh or animation. The position then rests at 0
        // while the fade below goes on, so a control that is fading out still goes away. An
        // animation that is not looped stops at its end and stays active, holding that pose until
        // it is disabled.
        if (length <= 0.f)
            c.time = 0.f;
        else if (c.looped)
        {
            // fmod() keeps the sign, which matters when the speed is negative: -0.5 s in a 2 s
            // animation becomes 1.5 s.
            c.time = std::fmod(c.time, length);
            if (c.time < 0.f)
                c.time += length;
        }
        else
            c.time = qBound(0.f, c.time, length);
        c.weight += c.fade * seconds;
        if (c.fade > 0.f && c.weight >= 1.f)
        {
            c.weight = 1.f;
            c.fade = 0.f;
        }
        if (c.fade < 0.f && c.weight <= 0.f)
        {
            // The next control moves down to index i, so i is not advanced, and c must not be used
            // any more.
            controls_.removeAt(i);
            continue;
        }
        ++i;
    }
    // Needed even if the last control has just been removed, since this is what disables its
    // engine state.
    if (entity)
        Apply(entity);
}

void EC_AnimationController::Apply(Ogre::Entity* entity)
{
    Ogre::AnimationStateSet* states = entity->getAllAnimationStates();
    Ogre::SkeletonInstance* skeleton = entity->getSkeleton();
    // Weights add up (each priority's sum taken down to 1 when above), so a
    // cross-fade moves from one pose to the other and a fade-in from the bind pose.
    skeleton->setBlendMode(Ogre::ANIMBLEND_CUMULATIVE);
    const size_t bones = skeleton->getNumBones();
    float sums[2] = {0.f, 0.f};
    // Weights of 1 and 0.5 in one priority add up to 1.5, so they are scaled to about 0.67 and
    // 0.33. A sum of 0.4 is left as it is, and the bind pose makes up the rest.
    for (const Control& c : controls_)
        sums[c.highPriority ? 1 : 0] += qBound(0.f, c.weight, 1.f);
    const float factor[2] = {sums[0] > 1.f ? 1.f / sums[0] : 1.f, sums[1] > 1.f ? 1.f / sums[1] : 1.f};
    // The share of each bone that high-priority animations take.
    std::vector<float> taken(bones, 0.f);
    bool anyHigh = false;
    for (const Control& c : controls_)
    {
        if (!c.highPriority || !skeleton->hasAnimation(c.name.toStdString()))
            continue;
        anyHigh = true;
        const Ogre::Animation* animation = skeleton->getAnimation(c.name.toStdString());
        // Only bones that the animation has a track for are claimed, so a high-priority arm
        // movement leaves the legs to the others. The index serves as Ogre's bone handle.
        for (size_t b = 0; b < bones; ++b)
            if (animation->hasNodeTrack(Ogre::ushort(b)))
                taken[b] = std::min(1.f, taken[b] + qBound(0.f, c.weight, 1.f) * factor[1]);
    }
    for (const auto& entry : states->getAnimationStates())
    {
        Ogre::AnimationState* state = entry.second;
        const Control* c = Find(QString::fromStdString(entry.first));
        if (!c)
        {
            if (state->getEnabled())
                state->setEnabled(false);
            continue;
        }
        // The loop flag goes before the time, because Ogre wraps the time of a looping state:
        // under an old flag, a finished animation at its full length would jump back to 0.
        state->setLoop(c->looped);
        state->setTimePosition(c->time);
        state->setWeight(qBound(0.f, c->weight, 1.f) * factor[c->highPriority ? 1 : 0]);
        if (anyHigh && !c->highPriority)
        {
            if (!state->hasBlendMask())
                state->createBlendMask(bones, 1.f);
            // A bone of which high-priority animations take 0.75 keeps 0.25 of each other
            // animation's weight. The entries are written again on every call, as the shares
            // change during fades.
            for (size_t b = 0; b < bones; ++b)
                state->setBlendMaskEntry(b, 1.f - taken[b]);
        }
        else if (state->hasBlendMask())
            state->destroyBlendMask();
        state->setEnabled(true);
    }
    // The bones follow at once (nothing may draw this entity, e.g. under the
    // windowless render system); drawing skins the mesh from them.
    skeleton->setAnimationState(*states);
}
