/*
 * Turns the results of a mesh or animation import into one line of readable text.
 */
#include "ImportInfo.h"

QString ImportInfo::toString() const
{
    QString text = QString("source='%1' createdMesh='%2' createdSkeleton='%3' numMaterials=%4 exporter='%5'")
                       .arg(source, createdMesh, createdSkeleton)
                       .arg(materials.size())
                       .arg(exporter);
    if (upAxis.IsZero(1e-6f))
        text += " upAxis=none";
    else
        text += " upAxis=" + QString(upAxis);
    // Small rounding errors count as no transform: a scale of 1.0005 still prints "none", while
    // 1.01 prints position, rotation and scale.
    if (transform.pos.IsZero(1e-6f) && transform.rot.IsZero(1e-6f) && transform.scale.Equals(float3::one, 0.001f))
        text += " transform=none";
    else
        text += " transform=" + QString(transform);
    return text;
}

QString AnimationInfo::toString() const
{
    return QString("name=%1 framerate=%2 start frame=%3 end frame=%4").arg(name).arg(framerate).arg(startFrame).arg(endFrame);
}
