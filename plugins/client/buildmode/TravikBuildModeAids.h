// The editing aids the build panel draws into the 3D view once a frame,
// through the world's one-frame debug drawers: the active light's shape, the
// active teleport's trigger sphere and destination box, and the bounds of
// the selected meshes.
#pragma once

#include <boost/weak_ptr.hpp>

#include <vector>

class EC_Light;
class EC_Mesh;
class EC_OrvaniteTeleport;
class EC_Placeable;
namespace OgreRenderer
{
class OgreWorld;
}

/// The light's shape at the placeable's world transform, depth-tested.
void DrawLightAid(OgreRenderer::OgreWorld* world, const EC_Light& light, const EC_Placeable& placeable);
/// A green sphere of the proximity (when proximity teleporting is on and the
/// proximity is not 0) and, for a destination in this space, a magenta box
/// at the destination.
void DrawTeleportAids(OgreRenderer::OgreWorld* world, const EC_OrvaniteTeleport& teleport,
                      const EC_Placeable& placeable);
/// A red box around each live mesh that has its engine entity; dead entries
/// leave the list.
void DrawMeshBounds(OgreRenderer::OgreWorld* world, std::vector<boost::weak_ptr<EC_Mesh>>& meshes);
