// Fuzz target: an avatar's appearance file (".avatar" or ".xml") as the host's
// avatar module reads it (AvatarAppearance::Read). A file is read or refused
// with a reason, never a crash; a refused one leaves nothing read; a read one
// names a mesh, at most 64 materials, references of at most 2048 characters
// and a finite placement; a second read is the same.
// Link with AvatarModule.
#include "AvatarAppearance.h"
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
    AvatarAppearance a;
    QString error;
    const bool read = a.Read(bytes, &error);
    FUZZ_CHECK(read == error.isEmpty(), error.toStdString());
    if (!read)
    {
        FUZZ_CHECK(a.mesh.isEmpty() && a.skeleton.isEmpty() && a.materials.isEmpty() && a.transform.scale == float3::one,
                   "a refused file leaves nothing read");
        return 0;
    }
    FUZZ_CHECK(size <= size_t(AvatarAppearance::MaxBytes), "bounded file");
    FUZZ_CHECK(!a.mesh.isEmpty(), "a read file names a mesh");
    FUZZ_CHECK(a.materials.size() <= AvatarAppearance::MaxMaterials, "at most 64 materials");
    FUZZ_CHECK(a.mesh.size() <= AvatarAppearance::MaxRefLength && a.skeleton.size() <= AvatarAppearance::MaxRefLength,
               "bounded references");
    for (const QString& m : a.materials)
        FUZZ_CHECK(m.size() <= AvatarAppearance::MaxRefLength, "bounded material references");
    FUZZ_CHECK(Finite(a.transform.pos) && Finite(a.transform.rot) && Finite(a.transform.scale), "finite placement");
    AvatarAppearance again;
    FUZZ_CHECK(again.Read(bytes, nullptr) && again.mesh == a.mesh && again.skeleton == a.skeleton &&
                   again.materials == a.materials,
               "a second read is the same");
    return 0;
}
