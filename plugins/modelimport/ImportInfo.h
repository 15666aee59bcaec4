// What one model import produced and what the model file asks of its users.
#pragma once

#include "MathTypes.h"

#include <QHash>
#include <QString>

namespace Ogre { class Animation; }

/// The outcome of one import: the names of what it made, the material asset
/// of each submesh, and the header and extras read from the model file.
struct ImportInfo
{
    QString source;
    QString createdMesh;
    QString createdSkeleton;
    QHash<uint, QString> materials;
    QString exporter;
    float3 upAxis = float3::zero;
    Transform transform;

    QString toString() const;
};

/// One named clip of a model's animation, by frame range.
struct AnimationInfo
{
    QString name;
    quint32 framerate = 24;
    quint32 startFrame = 0;
    quint32 endFrame = 0;
    /// The engine animation made for the clip; null until the clip's tracks are built.
    Ogre::Animation* animation = nullptr;

    QString toString() const;
};

Q_DECLARE_METATYPE(ImportInfo)
