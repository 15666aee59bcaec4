// Checks of ".mesh" and ".skeleton" bytes before the engine's readers see them.
#pragma once

#include "CoreTypes.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace OgreRenderer
{
    /// What CheckMeshData found.
    struct MeshCheckResult
    {
        /// True when the bytes can be handed to Ogre::MeshSerializer.
        bool ok = false;
        /// Why not ("chunk 0x4000 at byte 118: index 9 is outside the 8 vertices").
        QString reason;
        /// True when parts were left out: then bytes, not the input, go to
        /// the reader (the input without those parts).
        bool rewritten = false;
        std::vector<u8> bytes;
        /// Parts left out that a viewer would miss ("level-of-detail levels",
        /// "poses", "vertex animations"); derived data that the engine builds
        /// again when it needs it (edge lists, extremes) is left out silently.
        QStringList leftOut;
        /// The skeleton the mesh names (left out of bytes: skeletons come
        /// through the asset system, never by a name looked up by the engine).
        QString skeletonName;
        int numSubMeshes = 0;
    };

    /// The engine's mesh reader trusts its input: it follows counts and
    /// indices without bounds. This walks the little-endian ".mesh" formats
    /// 1.30 to 1.100 as that reader does and accepts them only when every
    /// chunk, string and count lies inside the data, every vertex element and
    /// buffer agrees with its declaration, and every index, bone assignment and
    /// submesh name points at something that exists. Nothing else follows the
    /// mesh. Never throws.
    MeshCheckResult CheckMeshData(const u8* data, size_t size);

    /// What CheckSkeletonData found.
    struct SkeletonCheckResult
    {
        bool ok = false;
        QString reason;
        /// True when a link to another skeleton's animations was left out
        /// (the engine would look that name up itself): then bytes go to the reader.
        bool rewritten = false;
        std::vector<u8> bytes;
        int numBones = 0;
        int numAnimations = 0;
    };

    /// The engine's skeleton reader looks bones up by the handles the data
    /// gives without checking them. This walks the little-endian ".skeleton"
    /// formats 1.10 and 1.80 as that reader does and accepts them only when
    /// every chunk, string and field lies inside the data, bone handles run from 0
    /// without gaps, every handle a parent or animation track names is a bone
    /// defined before it, no bone
    /// gets two parents or becomes its own ancestor, and no chunk is unknown.
    /// Never throws.
    SkeletonCheckResult CheckSkeletonData(const u8* data, size_t size);
}
