// The particle script's vocabulary: the attribute names of Ogre's particle
// systems, billboard renderer, emitters and affectors, and the values that
// count as their defaults (compared as text by the script writer). Shared by
// the particle editor, its emitter and affector tabs and the script writer.
#pragma once

#include "MathTypes.h"

#include <QString>

class Framework;

// Attribute names.
extern const QString AttrQuota;
extern const QString AttrMaterial;
extern const QString AttrParticleWidth;
extern const QString AttrParticleHeight;
extern const QString AttrCullEach;
extern const QString AttrRenderer;
extern const QString AttrSorted;
extern const QString AttrLocalSpace;
extern const QString AttrBillboardType;
extern const QString AttrBillboardOrigin;
extern const QString AttrBillboardRotationType;
extern const QString AttrCommonDirection;
extern const QString AttrCommonUpVector;
extern const QString AttrPointRendering;
extern const QString AttrAccurateFacing;
extern const QString AttrIterationInterval;
extern const QString AttrNonVisibleUpdateTimeout;
extern const QString AttrName;
extern const QString AttrAngle;
extern const QString AttrColour;
extern const QString AttrColourRangeStart;
extern const QString AttrColourRangeEnd;
extern const QString AttrDirection;
extern const QString AttrDirectionReference;
extern const QString AttrEmitEmitter;
extern const QString AttrEmitEmitterQuota;
extern const QString AttrEmissionRate;
extern const QString AttrPosition;
extern const QString AttrVelocity;
extern const QString AttrVelocityMin;
extern const QString AttrVelocityMax;
extern const QString AttrTimeToLive;
extern const QString AttrTimeToLiveMin;
extern const QString AttrTimeToLiveMax;
extern const QString AttrDuration;
extern const QString AttrDurationMin;
extern const QString AttrDurationMax;
extern const QString AttrRepeatDelay;
extern const QString AttrRepeatDelayMin;
extern const QString AttrRepeatDelayMax;
extern const QString AttrUp;
extern const QString AttrWidth;
extern const QString AttrHeight;
extern const QString AttrDepth;
extern const QString AttrInnerWidth;
extern const QString AttrInnerHeight;
extern const QString AttrInnerDepth;
extern const QString AttrForceVector;
extern const QString AttrForceApplication;
extern const QString AttrRed;
extern const QString AttrGreen;
extern const QString AttrBlue;
extern const QString AttrAlpha;
extern const QString AttrStateChange;
extern const QString AttrRate;
/// A stem: the colour interpolator's stage times are "time" + digit.
extern const QString AttrTime;
extern const QString AttrRotateRangeStart;
extern const QString AttrRotateRangeEnd;
extern const QString AttrRotateSpeedRangeStart;
extern const QString AttrRotateSpeedRangeEnd;

// Default values, as the engine writes them.
extern const QString AttrDefaultMaterial;
extern const QString AttrDefaultRenderer;
extern const QString AttrDefaultBillboardType;
extern const QString AttrDefaultBillboardOrigin;
extern const QString AttrDefaultBillboardRotationType;
extern const QString AttrDefaultColor;
/// The same colour written two ways ("0.0" and "0" last): two constants.
extern const QString AttrDefaultColorIterpolator1;
extern const QString AttrDefaultColorIterpolator2;
extern const QString AttrDefaultVector4Zero;
extern const QString AttrDefaultVectorZero;
extern const QString AttrDefaultVectorX;
extern const QString AttrDefaultVectorY;
extern const QString AttrDefaultVectorZ;
extern const QString AttrDefaultForceVector;
extern const QString AttrDefaultForceApplication;
extern const QString AttrDefaultZero;
extern const QString AttrDefaultZeroPointFive;
extern const QString AttrDefaultOne;
extern const QString AttrDefaultFive;
extern const QString AttrDefaultTen;
extern const QString AttrDefaultHundred;
extern const QString AttrDefaultTrue;
extern const QString AttrDefaultFalse;
extern const QString AttrDefaultOn;
extern const QString AttrDefaultOff;

/// True exactly for "time0", "time1" and "time2" (the interpolator's later
/// stages take the plain real-number rule).
bool IsAffectorTime(const QString& name);
/// True for "red", "green", "blue", "alpha" and each followed by one digit 1 to 5.
bool IsAffectorColourChannel(const QString& name);

namespace TravikParticles
{
/// "Error: " + text on the host's error channel when it is enabled.
void LogError(const QString& text);
void LogError(const char* text);
/// The main camera's forward direction in the world (its placeable's world
/// orientation applied to the scene's forward vector); false, and dir
/// untouched, without renderer, main camera scene, camera or placeable.
bool MainCameraForward(Framework* framework, float3& dir);
}
