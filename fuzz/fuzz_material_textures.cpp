// Fuzz target: the texture names of a material script, as the scene import
// lists the files a local material names
// (OgreRenderer::ProcessMaterialForTextures). Checks: every name is
// non-empty, names come once each and within the cap, none holds a line
// break or a double quote; the scan is the same again; and, for a script
// without block comments, a texture line added at the end is found.
#include "FuzzSupport.h"
#include "OgreMaterialAsset.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString script = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QStringList names = OgreRenderer::ProcessMaterialForTextures(script);
    FUZZ_CHECK(names.size() <= OgreRenderer::MaxMaterialTextures, "the cap");
    QSet<QString> seen;
    for (const QString& n : names)
    {
        FUZZ_CHECK(!n.isEmpty(), "an empty name");
        FUZZ_CHECK(!n.contains('\n') && !n.contains('"'), n.toStdString());
        FUZZ_CHECK(!seen.contains(n), "twice: " + n.toStdString());
        seen.insert(n);
    }
    FUZZ_CHECK(OgreRenderer::ProcessMaterialForTextures(script) == names, "a second scan differs");
    if (!script.contains("/*") && names.size() < OgreRenderer::MaxMaterialTextures)
    {
        const QStringList more =
            OgreRenderer::ProcessMaterialForTextures(script + "\ntexture fuzz-probe-texture.png\n");
        FUZZ_CHECK(more.contains("fuzz-probe-texture.png") || names.contains("fuzz-probe-texture.png"),
                   "an added texture line is not found");
    }
    return 0;
}
