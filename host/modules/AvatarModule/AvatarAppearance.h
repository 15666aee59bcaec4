// An avatar's appearance file (".avatar" or ".xml"): which mesh, skeleton
// and materials make the avatar, as the avatar module reads it.
#pragma once

#include "MathTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

/// One appearance file as read. The format (host/modules/AvatarModule/README.md):
///
///     <avatar>
///       <mesh ref="body.mesh"/>
///       <skeleton ref="body.skeleton"/>
///       <material ref="coat.material"/>
///       <material ref="skin.material"/>
///       <transform pos="0 0 0" rot="0 180 0" scale="1 1 1"/>
///     </avatar>
///
/// References are as written (relative ones are resolved against the file
/// by the module). Materials are in sub-mesh order; an empty "ref" keeps
/// that sub-mesh's own material.
struct AvatarAppearance
{
    QString mesh;
    QString skeleton;
    QStringList materials;
    /// The mesh's placement under the avatar's placeable.
    Transform transform;

    /// Files larger than this are refused.
    static const int MaxBytes = 64 * 1024;
    /// More material elements than this are refused.
    static const int MaxMaterials = 64;
    /// Longer references are refused.
    static const int MaxRefLength = 2048;

    /// Reads a file. Refused (false, the reason in *error, this at its reset
    /// values): larger than MaxBytes, not well-formed XML, a document type
    /// declaration, a root element other than "avatar", no "mesh" element or
    /// one with an empty "ref", more than one "mesh", "skeleton" or
    /// "transform", more than MaxMaterials materials, a reference longer
    /// than MaxRefLength, a "pos", "rot" or "scale" that is not three finite
    /// numbers. Other elements and attributes are ignored.
    bool Read(const QByteArray& bytes, QString* error);
};
