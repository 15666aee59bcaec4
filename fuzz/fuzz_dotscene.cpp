// Fuzz target: an Ogre dotscene file through the host's reader
// (OgreSceneImporter::ReadDotScene). The first two bytes (big-endian) give
// the length of the dotscene text that follows; the rest is the material
// file every <externals> entry reads. Checks: a refused file leaves an empty
// description and an error; an accepted one has no entity without a mesh
// reference, and every material it carries is held in memory, typed
// "OgreMaterial" and named "<name>.material".
#include "OgreSceneImporter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t split = 2 + std::min(size - 2, (size_t(data[0]) << 8) | size_t(data[1]));
    const QByteArray xml(reinterpret_cast<const char*>(data + 2), int(split - 2));
    const QByteArray material(reinterpret_cast<const char*>(data + split), int(size - split));
    SceneDesc desc;
    QString error;
    const bool ok = OgreSceneImporter::ReadDotScene(xml, desc, &error, [&](const QString&) { return material; });
    if (!ok)
    {
        if (error.isEmpty() || !desc.IsEmpty())
            std::abort();
        return 0;
    }
    for (const EntityDesc& e : desc.entities)
    {
        bool mesh = false;
        for (const ComponentDesc& c : e.components)
            for (const AttributeDesc& a : c.attributes)
                if (a.id == "meshRef" && !a.value.isEmpty())
                    mesh = true;
        if (!mesh)
            std::abort();
    }
    for (const AssetDesc& a : desc.assets)
        if (!a.dataInMemory || a.typeName != "OgreMaterial" || !a.destinationName.endsWith(".material") ||
            a.subname.isEmpty())
            std::abort();
    return 0;
}
