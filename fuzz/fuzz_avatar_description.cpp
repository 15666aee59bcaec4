// Fuzz target: an avatar's appearance description (".orvaniteavatar", JSON)
// as the avatar component reads it (OrvaniteAvatarJsonData::Read). A
// description is read or refused with a reason, never a crash; a refused one
// leaves nothing read; a read one has at most 64 animation entries, texts of
// at most 4096 characters, finite placement values, and the clip name of the
// model's own animation is the name of an entry whose file is the geometry.
// Link with OrvaniteComponents.
#include "EC_OrvaniteAvatar.h"
#include "FuzzSupport.h"

#include <cmath>

namespace
{
    bool Finite(const float3& v)
    {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    OrvaniteAvatarJsonData d;
    QString error;
    bool noAnimations = false;
    const bool read = d.Read(bytes, &error, &noAnimations);
    FUZZ_CHECK(read == error.isEmpty(), error.toStdString());
    FUZZ_CHECK(read == d.loaded, "loaded follows the outcome");
    if (!read)
    {
        FUZZ_CHECK(d.geometry.isEmpty() && d.name.isEmpty() && d.animations.isEmpty() && d.framerate == 0,
                   "a refused description leaves nothing read");
        return 0;
    }
    FUZZ_CHECK(d.animations.size() <= OrvaniteAvatarJsonData::MaxAnimations, "at most 64 animations");
    FUZZ_CHECK(!noAnimations || d.animations.isEmpty(), "no animations when the key is absent");
    FUZZ_CHECK(d.name.size() <= OrvaniteAvatarJsonData::MaxTextLength &&
                   d.geometry.size() <= OrvaniteAvatarJsonData::MaxTextLength,
               "bounded texts");
    bool ownClip = d.geometryAnimationName.isEmpty();
    for (const AnimationData& a : d.animations)
    {
        FUZZ_CHECK(a.name.size() <= OrvaniteAvatarJsonData::MaxTextLength &&
                       a.src.size() <= OrvaniteAvatarJsonData::MaxTextLength,
                   "bounded entry texts");
        ownClip = ownClip || (a.src == d.geometry && a.name == d.geometryAnimationName);
    }
    FUZZ_CHECK(ownClip, "the model's own clip names an entry of the geometry");
    FUZZ_CHECK(Finite(d.pos) && Finite(d.rot) && Finite(d.scale), "finite placement");
    // Read again, it reads the same.
    OrvaniteAvatarJsonData again;
    FUZZ_CHECK(again.Read(bytes, nullptr) && again.geometry == d.geometry && again.animations.size() == d.animations.size(),
               "a second read is the same");
    return 0;
}
