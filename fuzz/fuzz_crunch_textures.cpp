// Fuzz target: the texture tool's readers of untrusted textures, the DDS
// reader and the CRN container reader (CrunchTexture.h). The first byte
// picks the reader (even DDS, odd CRN), the rest is the file.
// Properties: a refusal gives a reason and no level; a texture that reads
// has 1..16384 pixels a side, at most its full chain of levels, each level
// half the one before (at least 1) with four bytes a pixel; written again in
// its own format it reads back with the same level sizes.
#include "FuzzSupport.h"

#include "CrunchTexture.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool crn = data[0] & 1;
    Crunch::Texture texture;
    std::string error;
    const bool ok = crn ? Crunch::ReadCrn(data + 1, size - 1, texture, error)
                        : Crunch::ReadDds(data + 1, size - 1, texture, error);
    if (!ok)
    {
        FUZZ_CHECK(!error.empty(), "a refusal says why");
        FUZZ_CHECK(texture.levels.empty(), "a refused texture has no level");
        return 0;
    }
    FUZZ_CHECK(!texture.levels.empty(), "a texture that reads has a level");
    const Crunch::Level& top = texture.levels.front();
    FUZZ_CHECK(top.width >= 1 && top.height >= 1 && top.width <= Crunch::cMaxDimension &&
                   top.height <= Crunch::cMaxDimension,
               "size in range");
    FUZZ_CHECK(texture.levels.size() <= Crunch::FullChainLevels(top.width, top.height), "levels within the chain");
    for (size_t i = 0; i < texture.levels.size(); ++i)
    {
        const Crunch::Level& level = texture.levels[i];
        FUZZ_CHECK(level.width == std::max(1u, top.width >> i) && level.height == std::max(1u, top.height >> i),
                   "level " + std::to_string(i) + " halves the one before");
        FUZZ_CHECK(level.rgba.size() == size_t(level.width) * level.height * 4, "four bytes a pixel");
    }
    FUZZ_CHECK(!texture.format.empty(), "the source format is named");

    std::vector<uint8_t> again;
    FUZZ_CHECK(crn ? Crunch::WriteCrn(texture, 0, again, error) : Crunch::WriteDds(texture, 0, again, error), error);
    Crunch::Texture back;
    FUZZ_CHECK(crn ? Crunch::ReadCrn(again.data(), again.size(), back, error)
                   : Crunch::ReadDds(again.data(), again.size(), back, error),
               "written again it reads: " + error);
    FUZZ_CHECK(back.levels.size() == texture.levels.size(), "written again it keeps its levels");
    for (size_t i = 0; i < back.levels.size(); ++i)
        FUZZ_CHECK(back.levels[i].width == texture.levels[i].width && back.levels[i].height == texture.levels[i].height,
                   "written again level " + std::to_string(i) + " keeps its size");
    return 0;
}
