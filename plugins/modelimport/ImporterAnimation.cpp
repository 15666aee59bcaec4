// Animations of a model: each library animation becomes one engine animation
// of the skeleton, or is cut into the clips the model's extras define; the
// animations of separate files are added by ImportAnimation.
#include "OrvaniteOpenAssetImporter.h"

#include "Framework.h"
#include "LoggingFunctions.h"
#include "Profiler.h"

#include <assimp/anim.h>
#include <assimp/scene.h>

#include <OgreAnimation.h>
#include <OgreAnimationTrack.h>
#include <OgreBone.h>
#include <OgreException.h>
#include <OgreKeyFrame.h>
#include <OgreMatrix4.h>

#include <algorithm>
#include <cmath>

namespace
{
/// The last key not after t and the one after it (wrapping); true, with the
/// factor between them, when they are apart in time (the duration wraps).
template <typename Key>
bool Bracket(const Key* keys, unsigned int n, double t, double duration, unsigned int& frame, unsigned int& next, float& factor)
{
    frame = 0;
    // Linear search from the first key. It needs at least one key, because n also divides below,
    // and keys in ascending time order. A t equal to a key's time picks that key, not the one
    // before it.
    while (frame + 1 < n && !(keys[frame + 1].mTime > t))
        ++frame;
    // The last key is followed by the first. With a duration of 10 and keys at 0, 4 and 8, t = 9
    // gives frame 2 and next 0, so diff is -8 + 10 = 2 and factor is (9 - 8) / 2 = 0.5.
    next = (frame + 1) % n;
    double diff = keys[next].mTime - keys[frame].mTime;
    if (diff < 0)
        diff += duration;
    // A single key ends here, since next is then frame itself, and so do two keys at the same
    // time. Testing the negated condition also catches NaN, which keeps the division below away
    // from a useless divisor. The caller then takes the value of frame unblended.
    if (!(diff > 0))
        return false;
    factor = float((t - keys[frame].mTime) / diff);
    return true;
}

/// The channel's position, rotation and scale at t (ticks).
void SampleChannel(const aiNodeAnim* channel, double t, double duration, aiVector3D& position, aiQuaternion& rotation,
                   aiVector3D& scaling)
{
    // Identity values, which stay in place for whichever kind of key the channel lacks.
    position = aiVector3D(0, 0, 0);
    rotation = aiQuaternion();
    scaling = aiVector3D(1, 1, 1);
    unsigned int frame = 0, next = 0;
    float factor = 0;
    if (channel->mNumPositionKeys > 0)
    {
        const aiVectorKey* keys = channel->mPositionKeys;
        if (Bracket(keys, channel->mNumPositionKeys, t, duration, frame, next, factor))
            position = keys[frame].mValue + (keys[next].mValue - keys[frame].mValue) * factor;
        else
            position = keys[frame].mValue;
    }
    if (channel->mNumRotationKeys > 0)
    {
        const aiQuatKey* keys = channel->mRotationKeys;
        // Rotations are blended with the library's spherical interpolation, because mixing the
        // four components separately would not keep a unit quaternion.
        if (Bracket(keys, channel->mNumRotationKeys, t, duration, frame, next, factor))
            aiQuaternion::Interpolate(rotation, keys[frame].mValue, keys[next].mValue, factor);
        else
            rotation = keys[frame].mValue;
    }
    if (channel->mNumScalingKeys > 0)
    {
        // Scale is stepped, not blended: Bracket serves only to find frame, and its result and
        // factor are ignored. A scale therefore holds until the next key's time is reached.
        Bracket(channel->mScalingKeys, channel->mNumScalingKeys, t, duration, frame, next, factor);
        scaling = channel->mScalingKeys[frame].mValue;
    }
}

/// A bone's initial transform, inverted once per track.
struct InitialPose
{
    Ogre::Vector3 position;
    Ogre::Quaternion inverseOrientation;
    float uniformScale = 1;  // 0 when the scale differs per axis
    Ogre::Affine3 inverse;
};

// Gathers what SetKeyFrame needs for both of its routes, so that the inversions are done once per
// track and not once per key.
InitialPose InitialPoseOf(const Ogre::Bone* bone)
{
    InitialPose pose;
    pose.position = bone->getPosition();
    pose.inverseOrientation = bone->getOrientation().Inverse();
    const Ogre::Vector3 s = bone->getScale();
    // Zero doubles as the mark for "no single factor", so a zero scale on x gives it too.
    // SetKeyFrame divides by uniformScale only when it is not zero. A scale of (2, 2, 2) gives 2,
    // and (2, 2, 1) gives 0. The comparison is exact, so tiny differences between the axes take
    // the matrix route.
    pose.uniformScale = s.x != 0 && s.x == s.y && s.x == s.z ? s.x : 0;
    pose.inverse.makeInverseTransform(bone->getPosition(), s, bone->getOrientation());
    return pose;
}

/// Each channel of the animation whose node is a bone of the skeleton, as a
/// new track of the engine animation, handed to fill with the bone's initial
/// pose.
template <typename Fill>
void ForEachBoneTrack(const aiAnimation* animation, int channels, Ogre::Skeleton* skeleton,
                      Ogre::Animation* engineAnimation, const Fill& fill)
{
    for (int c = 0; c < channels; ++c)
    {
        const aiNodeAnim* channel = animation->mChannels[c];
        if (!channel || !skeleton->hasBone(channel->mNodeName.C_Str()))
            continue;
        Ogre::Bone* bone = skeleton->getBone(channel->mNodeName.C_Str());
        // The channel's index serves as the track handle, which keeps handles distinct within one
        // animation. Skipped channels leave gaps in the numbering.
        fill(channel, engineAnimation->createNodeTrack(Ogre::ushort(c), bone), InitialPoseOf(bone));
    }
}

/// One key frame of a track: the sampled transform relative to the bone's
/// initial one (the initial transform's inverse times the sampled one).
void SetKeyFrame(Ogre::TransformKeyFrame* key, const InitialPose& initial, const aiVector3D& p, const aiQuaternion& q,
                 const aiVector3D& s)
{
    // Both quaternion types take w first in their constructors, so the parts are passed in that
    // order.
    const Ogre::Vector3 position(p.x, p.y, p.z), scale(s.x, s.y, s.z);
    const Ogre::Quaternion orientation(q.w, q.x, q.y, q.z);
    // Example: with an initial position of (0, 1, 0), no rotation and scale 2, a sample at (0, 5,
    // 0) with scale 2 becomes the translation (0, 4, 0) / 2 = (0, 2, 0) and the scale 1.
    if (initial.uniformScale != 0)
    {
        // With a uniform initial scale the product splits directly.
        key->setTranslate(initial.inverseOrientation * (position - initial.position) / initial.uniformScale);
        key->setRotation(initial.inverseOrientation * orientation);
        key->setScale(scale / initial.uniformScale);
        return;
    }
    // With different scales per axis, rotation and scale no longer separate, so the whole matrices
    // are multiplied and the product is split into the three parts a key frame stores.
    Ogre::Affine3 sampled;
    sampled.makeTransform(position, scale, orientation);
    Ogre::Vector3 translate, relativeScale;
    Ogre::Quaternion rotation;
    (initial.inverse * sampled).decomposition(translate, relativeScale, rotation);
    key->setTranslate(translate);
    key->setRotation(rotation);
    key->setScale(relativeScale);
}
}

// Gives the sample times for an animation that is imported whole, in ascending order and starting
// at 0. The end of the animation gets no sample of its own: 50 ticks at 25 per second allow 50
// keys by tick and 60 by rate, so 50 are made, at ticks 0 to 49.
std::vector<double> OrvaniteOpenAssetImporter::WholeAnimationSampleTicks(double duration, double ticksPerSecond)
{
    std::vector<double> ticks;
    // Zero, negative, NaN and infinite lengths give one key at the start, so a pose without a
    // length still yields a key for each track.
    if (!(duration > 0) || !std::isfinite(duration))
    {
        ticks.push_back(0);
        return ticks;
    }
    if (!(ticksPerSecond > 0) || !std::isfinite(ticksPerSecond))
        ticksPerSecond = 1;
    // One key per tick, at most 30 per second and 300 in all, spread over the
    // whole length. (Durations a rounding error above a whole number count as it.)
    const double perTick = std::ceil(duration - 1e-4);
    // A long animation meets the fixed cap: 1000 ticks at 25 per second last 40 seconds, which
    // allows 1000 keys by tick and 1200 by rate, so 300 are made, about 3.33 ticks apart.
    const double perRate = std::ceil(duration / ticksPerSecond * 30.0 - 1e-4);
    const double wanted = std::min({300.0, perTick, perRate});
    // The tolerance above can round a very short duration down to zero keys, hence the lower bound
    // of one.
    const unsigned int count = unsigned(std::max(1.0, wanted));
    ticks.reserve(count);
    for (unsigned int i = 0; i < count; ++i)
        ticks.push_back(duration * double(i) / double(count));
    return ticks;
}

// Tries name0, name1 and so on, and returns the first that the skeleton does not have. A number is
// appended even if the bare name is free, so UniqueName tests the bare name first.
std::string OrvaniteOpenAssetImporter::FreeAnimationName(const Ogre::Skeleton* skeleton, const std::string& name)
{
    for (unsigned int i = 0;; ++i)
    {
        const std::string candidate = name + std::to_string(i);
        if (!skeleton->hasAnimation(candidate))
            return candidate;
    }
}

namespace
{
std::string UniqueName(const Ogre::Skeleton* skeleton, const std::string& name)
{
    if (!skeleton->hasAnimation(name))
        return name;
    const std::string final = OrvaniteOpenAssetImporter::FreeAnimationName(skeleton, name);
    LogWarning(QString::fromStdString("Skeleton already has animation " + name +
                                      ". Adding index to the name, final name: " + final));
    return final;
}
}

// Adds one library animation to skeleton_. If clips_ is empty, the whole length becomes one engine
// animation, sampled at the ticks from WholeAnimationSampleTicks. Otherwise each usable clip
// becomes an engine animation of its own, and each walks all the channels again. Ogre exceptions
// pass through to the caller.
void OrvaniteOpenAssetImporter::ParseAnimation(const aiScene* /*scene*/, int index, const aiAnimation* animation)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_ParseAnimation");
    if (!skeleton_)
    {
        LogError(LogPrefix + "ParseAnimation called when no skeleton has been loaded yet.");
        return;
    }
    if (!animation)
        return;
    // A name set through animationName_ wins over the one in the model. The first animation gets
    // it unchanged and later ones get their index appended: "Run", "Run1", "Run2".
    std::string name;
    if (animationName_.empty())
        name = animation->mName.C_Str();
    else
        name = index > 0 ? animationName_ + std::to_string(index) : animationName_;
    if (name.empty())
        name = "animation" + std::to_string(index);
    // The library's times are ticks; the engine's are seconds.
    const double ticksPerSecond = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 1.0;
    const double duration = animation->mDuration;
    const int channels = int(animation->mNumChannels);
    if (clips_.isEmpty())
    {
        // Creating an animation under a name the skeleton already has makes the engine throw, so
        // the name is settled first.
        name = UniqueName(skeleton_.get(), name);
        if (debug_)
        {
            LogDebug(LogPrefix + "Animation \"" + QString::fromStdString(name) + "\"");
            LogDebug(LogPrefix + "  Duration = " + QString::number(duration, 'g', 6));
            LogDebug(LogPrefix + "  Tick/sec = " + QString::number(animation->mTicksPerSecond, 'g', 6));
            LogDebug(LogPrefix + "  Channels = " + QString::number(channels));
        }
        const std::vector<double> ticks = WholeAnimationSampleTicks(duration, ticksPerSecond);
        const double seconds = duration > 0 && std::isfinite(duration) ? duration / ticksPerSecond : 0.0;
        Ogre::Animation* engineAnimation = skeleton_->createAnimation(name, Ogre::Real(seconds));
        ForEachBoneTrack(animation, channels, skeleton_.get(), engineAnimation,
                         [&](const aiNodeAnim* channel, Ogre::NodeAnimationTrack* track, const InitialPose& initial) {
                             // One block per track: a block per sample would cost as much as the sampling.
                             ProfilerBlock sampleBlock(framework_ ? framework_->GetProfiler() : nullptr,
                                                       "OrvaniteOpenAssetImport_UpdateAnimationFunc");
                             for (double t : ticks)
                             {
                                 aiVector3D p, s;
                                 aiQuaternion q;
                                 SampleChannel(channel, t, duration, p, q, s);
                                 SetKeyFrame(track->createNodeKeyFrame(Ogre::Real(t / ticksPerSecond)), initial, p, q,
                                             s);
                             }
                         });
    }
    else
    {
        if (skeleton_->hasAnimation(name))
            UniqueName(skeleton_.get(), name);
        if (debug_)
        {
            LogDebug(LogPrefix + "Splitting main animation:");
            LogDebug(LogPrefix + "  Duration = " + QString::number(duration, 'g', 6));
            LogDebug(LogPrefix + "  Tick/sec = " + QString::number(animation->mTicksPerSecond, 'g', 6));
            LogDebug(LogPrefix + "  Channels = " + QString::number(channels));
        }
        // QList shares its data, so the copy is cheap, and looping over a const list does not make
        // the member detach.
        const QList<AnimationInfo> clips = clips_;
        for (const AnimationInfo& clip : clips)
        {
            // Guards the divisions by the frame rate and the unsigned subtraction below, which
            // would wrap if the end came before the start. Clips of zero length are skipped as
            // well.
            if (clip.framerate == 0 || clip.endFrame <= clip.startFrame)
                continue;
            const float f = float(clip.framerate);
            // Frames 48 to 96 at 24 per second give a start of 2 s, an end of 4 s and a length of
            // 2 s.
            const float startSeconds = float(clip.startFrame) / f;
            const float endSeconds = float(clip.endFrame) / f;
            const float length = float(quint32(clip.endFrame - clip.startFrame)) / f;
            if (debug_)
                LogDebug(LogPrefix + "Creating Ogre animation: " + clip.toString() +
                         QString(" start seconds=%1 end seconds=%2 duration seconds=%3")
                             .arg(double(startSeconds))
                             .arg(double(endSeconds))
                             .arg(double(length)));
            const std::string clipName = UniqueName(skeleton_.get(), clip.name.toStdString());
            Ogre::Animation* engineAnimation = skeleton_->createAnimation(clipName, length);
            ForEachBoneTrack(
                animation, channels, skeleton_.get(), engineAnimation,
                [&](const aiNodeAnim* channel, Ogre::NodeAnimationTrack* track, const InitialPose& initial) {
                    ProfilerBlock sampleBlock(framework_ ? framework_->GetProfiler() : nullptr,
                                              "OrvaniteOpenAssetImport_UpdateAnimationFuncWithTime");
                    for (int i = 1; i <= 100; ++i)
                    {
                        // The keys are spread evenly from a hundredth of the length up to its end.
                        // For a clip from 2 s to 4 s, i = 1 samples the model at 2.02 s and i = 50
                        // at 3 s. The last key takes endSeconds itself, so rounding in the steps
                        // cannot move it off the end.
                        const float t = i < 100 ? startSeconds + (length / 100.f) * float(i) : endSeconds;
                        aiVector3D p, s;
                        aiQuaternion q;
                        // Clip times are seconds, the library's keys ticks.
                        SampleChannel(channel, double(t) * ticksPerSecond, duration, p, q, s);
                        // Key times count from the clip's own start, while the sample above is
                        // taken at the time within the whole animation.
                        Ogre::TransformKeyFrame* key = track->createNodeKeyFrame(t - startSeconds);
                        if (!key)
                        {
                            LogError(LogPrefix + "Failed to create keyframe " + QString::number(i));
                            // Ends this track only, with the keys made so far. The clip's
                            // remaining channels are still handled.
                            break;
                        }
                        SetKeyFrame(key, initial, p, q, s);
                    }
                });
        }
    }
    // The engine drops repeated keys and identity tracks: once, when the
    // skeleton's animations are all in.
    if (!buildingSkeleton_)
        skeleton_->optimiseAllAnimations(false);
}

// Reads a model held in memory and adds its animations to the skeleton that is already loaded.
// Channels are matched to bones by name, so those for bones the skeleton lacks are dropped.
bool OrvaniteOpenAssetImporter::ImportAnimation(const u8* data, size_t numBytes, const QString& assetRef,
                                                const QString& diskSource, QString name)
{
    ProfilerBlock block(framework_ ? framework_->GetProfiler() : nullptr, "OrvaniteOpenAssetImport_ImportAnimation");
    if (!skeleton_)
    {
        LogError(LogPrefix + "ImportAnimation called when no skeleton has been loaded yet. Use the Import functions first on " +
                 assetRef);
        return false;
    }
    // The outcome owns the scene, so it has to stay alive until AddAnimations returns.
    const ImporterChild::Outcome read = ReadWithoutFileAccess(data, numBytes, assetRef, diskSource, 0);
    if (!read.scene)
    {
        if (read.kind != ImporterChild::Outcome::ChildFailed)
            LogError(LogPrefix + "Conversion failed, importer unable to load data from file:" + diskSource);
        return false;
    }
    return AddAnimations(read.scene.get(), assetRef, name);
}

// Runs ParseAnimation for each animation of the scene. An empty name lets the animations keep
// their own names. A scene without animations counts as a success, with a warning. If one is
// refused, the result is false, but the animations added before it stay on the skeleton.
bool OrvaniteOpenAssetImporter::AddAnimations(const aiScene* scene, const QString& assetRef, const QString& name)
{
    try
    {
        // ParseAnimation takes the name from this member, so it must be set before the loop.
        animationName_ = name.toStdString();
        if (scene->mNumAnimations == 0)
        {
            LogWarning(LogPrefix + "ImportAnimation could not find any animations from " + assetRef);
            return true;
        }
        for (unsigned int i = 0; i < scene->mNumAnimations; ++i)
            ParseAnimation(scene, int(i), scene->mAnimations[i]);
        return true;
    }
    catch (const Ogre::Exception& e)
    {
        // Ogre's exception derives from std::exception, so its handler has to come first for
        // getDescription to be used.
        LogError(LogPrefix + "The animations of " + assetRef + " were refused: " + QString::fromStdString(e.getDescription()));
    }
    catch (const std::exception& e)
    {
        LogError(LogPrefix + "The animations of " + assetRef + " were refused: " + QString::fromUtf8(e.what()));
    }
    return false;
}
