/*
 * Holds the text constants that the particle editor uses to match and write script parameters, and
 * a few helpers that go with them. The two name tests recognise numbered parameters by a stem from
 * the constants plus one digit, so numbered names need no constant of their own. The helpers in
 * TravikParticles send errors to the host's log and read the view direction of the main camera.
 * The constants are set up when the program starts, so an initializer of a global in another
 * source file must not read them: the order between source files is not defined.
 */
#include "TravikParticleAttributes.h"

#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "Renderer.h"
#include "Scene.h"

// Each text must match the parameter name that the engine object reports, character by character.
// A changed letter makes the default rule for that name stop matching, and the parameter is then
// written even at its default value.
const QString AttrQuota = QStringLiteral("quota");
const QString AttrMaterial = QStringLiteral("material");
const QString AttrParticleWidth = QStringLiteral("particle_width");
const QString AttrParticleHeight = QStringLiteral("particle_height");
const QString AttrCullEach = QStringLiteral("cull_each");
const QString AttrRenderer = QStringLiteral("renderer");
const QString AttrSorted = QStringLiteral("sorted");
const QString AttrLocalSpace = QStringLiteral("local_space");
const QString AttrBillboardType = QStringLiteral("billboard_type");
const QString AttrBillboardOrigin = QStringLiteral("billboard_origin");
const QString AttrBillboardRotationType = QStringLiteral("billboard_rotation_type");
const QString AttrCommonDirection = QStringLiteral("common_direction");
const QString AttrCommonUpVector = QStringLiteral("common_up_vector");
const QString AttrPointRendering = QStringLiteral("point_rendering");
const QString AttrAccurateFacing = QStringLiteral("accurate_facing");
const QString AttrIterationInterval = QStringLiteral("iteration_interval");
const QString AttrNonVisibleUpdateTimeout = QStringLiteral("nonvisible_update_timeout");
const QString AttrName = QStringLiteral("name");
const QString AttrAngle = QStringLiteral("angle");
const QString AttrColour = QStringLiteral("colour");
const QString AttrColourRangeStart = QStringLiteral("colour_range_start");
const QString AttrColourRangeEnd = QStringLiteral("colour_range_end");
const QString AttrDirection = QStringLiteral("direction");
const QString AttrDirectionReference = QStringLiteral("direction_position_reference");
const QString AttrEmitEmitter = QStringLiteral("emit_emitter");
const QString AttrEmitEmitterQuota = QStringLiteral("emit_emitter_quota");
const QString AttrEmissionRate = QStringLiteral("emission_rate");
const QString AttrPosition = QStringLiteral("position");
const QString AttrVelocity = QStringLiteral("velocity");
const QString AttrVelocityMin = QStringLiteral("velocity_min");
const QString AttrVelocityMax = QStringLiteral("velocity_max");
const QString AttrTimeToLive = QStringLiteral("time_to_live");
const QString AttrTimeToLiveMin = QStringLiteral("time_to_live_min");
const QString AttrTimeToLiveMax = QStringLiteral("time_to_live_max");
const QString AttrDuration = QStringLiteral("duration");
const QString AttrDurationMin = QStringLiteral("duration_min");
const QString AttrDurationMax = QStringLiteral("duration_max");
const QString AttrRepeatDelay = QStringLiteral("repeat_delay");
const QString AttrRepeatDelayMin = QStringLiteral("repeat_delay_min");
const QString AttrRepeatDelayMax = QStringLiteral("repeat_delay_max");
const QString AttrUp = QStringLiteral("up");
const QString AttrWidth = QStringLiteral("width");
const QString AttrHeight = QStringLiteral("height");
const QString AttrDepth = QStringLiteral("depth");
const QString AttrInnerWidth = QStringLiteral("inner_width");
const QString AttrInnerHeight = QStringLiteral("inner_height");
const QString AttrInnerDepth = QStringLiteral("inner_depth");
const QString AttrForceVector = QStringLiteral("force_vector");
const QString AttrForceApplication = QStringLiteral("force_application");
const QString AttrRed = QStringLiteral("red");
const QString AttrGreen = QStringLiteral("green");
const QString AttrBlue = QStringLiteral("blue");
const QString AttrAlpha = QStringLiteral("alpha");
const QString AttrStateChange = QStringLiteral("state_change");
const QString AttrRate = QStringLiteral("rate");
const QString AttrTime = QStringLiteral("time");
const QString AttrRotateRangeStart = QStringLiteral("rotation_range_start");
const QString AttrRotateRangeEnd = QStringLiteral("rotation_range_end");
const QString AttrRotateSpeedRangeStart = QStringLiteral("rotation_speed_range_start");
const QString AttrRotateSpeedRangeEnd = QStringLiteral("rotation_speed_range_end");
// These are compared as text and not as numbers, so they must be spelled as the engine prints
// them: with "100.0" in place of "100" an unchanged size would count as edited. Plain values such
// as "0", "1" and "100" serve several attributes, so changing one changes the rule for all of
// them.
const QString AttrDefaultMaterial = QStringLiteral("BaseWhite");
const QString AttrDefaultRenderer = QStringLiteral("billboard");
const QString AttrDefaultBillboardType = QStringLiteral("point");
const QString AttrDefaultBillboardOrigin = QStringLiteral("center");
const QString AttrDefaultBillboardRotationType = QStringLiteral("texcoord");
const QString AttrDefaultColor = QStringLiteral("1 1 1 1");
const QString AttrDefaultColorIterpolator1 = QStringLiteral("0.5 0.5 0.5 0.0");
const QString AttrDefaultColorIterpolator2 = QStringLiteral("0.5 0.5 0.5 0");
const QString AttrDefaultVector4Zero = QStringLiteral("0 0 0 0");
const QString AttrDefaultVectorZero = QStringLiteral("0 0 0");
const QString AttrDefaultVectorX = QStringLiteral("1 0 0");
const QString AttrDefaultVectorY = QStringLiteral("0 1 0");
const QString AttrDefaultVectorZ = QStringLiteral("0 0 1");
const QString AttrDefaultForceVector = QStringLiteral("0 -100 0");
const QString AttrDefaultForceApplication = QStringLiteral("add");
const QString AttrDefaultZero = QStringLiteral("0");
const QString AttrDefaultZeroPointFive = QStringLiteral("0.5");
const QString AttrDefaultOne = QStringLiteral("1");
const QString AttrDefaultFive = QStringLiteral("5");
const QString AttrDefaultTen = QStringLiteral("10");
const QString AttrDefaultHundred = QStringLiteral("100");
const QString AttrDefaultTrue = QStringLiteral("true");
const QString AttrDefaultFalse = QStringLiteral("false");
const QString AttrDefaultOn = QStringLiteral("on");
const QString AttrDefaultOff = QStringLiteral("off");

// The size is tested first, so the digit read afterwards exists. For "time2" the size is 4 + 1 and
// the character at 4 is '2', which gives true; "time" and "time12" fail on the size, "time3" on
// the digit.
bool IsAffectorTime(const QString& name)
{
    return name.size() == AttrTime.size() + 1 && name.startsWith(AttrTime) && name.at(AttrTime.size()) >= '0'
        && name.at(AttrTime.size()) <= '2';
}

// None of the four stems begins with another, so a name can match one stem at most. "green3"
// passes over red, matches green, has one character more than the stem, and '3' lies within 1 to
// 5. "red6" matches red, fails both size cases and ends in the final false.
bool IsAffectorColourChannel(const QString& name)
{
    for (const QString* stem : {&AttrRed, &AttrGreen, &AttrBlue, &AttrAlpha})
    {
        if (!name.startsWith(*stem))
            continue;
        if (name.size() == stem->size())
            return true;
        if (name.size() == stem->size() + 1 && name.at(stem->size()) >= '1' && name.at(stem->size()) <= '5')
            return true;
    }
    return false;
}

namespace TravikParticles
{
void LogError(const QString& text)
{
    PrintLogMessage(LogChannel::Error, text);
}

// The bytes are read as UTF-8, so a literal with other characters than ASCII must be stored in
// that encoding.
void LogError(const char* text)
{
    PrintLogMessage(LogChannel::Error, QString::fromUtf8(text));
}

// A null framework or renderer becomes a null scene and camera, so one test covers all of these
// cases. The result is assigned only after the last check.
bool MainCameraForward(Framework* framework, float3& dir)
{
    OgreRenderer::Renderer* renderer = framework ? framework->Renderer() : nullptr;
    Scene* scene = renderer ? renderer->MainCameraScene() : nullptr;
    Entity* camera = renderer ? renderer->MainCamera() : nullptr;
    if (!scene || !camera)
        return false;
    auto placeable = camera->Component<EC_Placeable>();
    if (!placeable)
        return false;
    // The orientation turns the scene's own forward axis into the world direction. If that axis is
    // (0, 0, -1), a camera turned by 90 degrees about Y gives (-1, 0, 0).
    dir = placeable->WorldOrientation() * scene->ForwardVector();
    return true;
}
}
