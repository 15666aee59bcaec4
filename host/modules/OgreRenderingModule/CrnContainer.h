// The CRN texture container of this installation: the DXT blocks of every
// mipmap level of one 2D texture, deflated, behind a small header. The
// texture tool ("crunch") writes and reads it, and the rendering module's
// image codec for "crn" reads it, so that worlds whose textures the scene
// optimizer compressed load. Plain C++ on zlib, no engine types: the tool
// links it without the rest of the module.
//
// Layout (little-endian), 32 bytes of header, then the deflated blocks:
//   0  char[4] "TCRN"
//   4  u16     version (1)
//   6  u16     header size (32)
//   8  u32     width of level 0     (1..16384)
//  12  u32     height of level 0    (1..16384)
//  16  u8      block format: 1 DXT1, 3 DXT3, 5 DXT5
//  17  u8      levels (1..the full chain of the size)
//  18  u16     reserved (0)
//  20  u32     size of the blocks of all levels, inflated
//  24  u32     size of the deflated data (the rest of the file)
//  28  u32     CRC-32 of the inflated blocks
// The levels follow each other from the largest; level i is
// max(1, w >> i) x max(1, h >> i), in 4 x 4 blocks of 8 (DXT1) or 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace CrnContainer
{
    enum BlockFormat : uint8_t
    {
        Dxt1 = 1,
        Dxt3 = 3,
        Dxt5 = 5
    };

    /// Largest width or height a container may have.
    constexpr uint32_t cMaxDimension = 16384;
    constexpr size_t cHeaderSize = 32;

    struct Texture
    {
        uint32_t width = 0;
        uint32_t height = 0;
        BlockFormat format = Dxt1;
        /// The blocks of every level, largest first, back to back.
        std::vector<uint8_t> blocks;
        /// Number of levels the blocks hold.
        uint32_t levels = 0;
    };

    /// Bytes of one 4 x 4 block of the format (8 or 16); 0 for an unknown one.
    size_t BlockBytes(BlockFormat format);
    /// Bytes of the blocks of one level of a width x height texture.
    size_t LevelBytes(uint32_t width, uint32_t height, BlockFormat format);
    /// Number of levels of the full chain down to 1 x 1.
    uint32_t FullChainLevels(uint32_t width, uint32_t height);
    /// Width or height of a level.
    inline uint32_t LevelSide(uint32_t side, uint32_t level) { return side >> level ? side >> level : 1; }

    /// Little-endian fields, as the container (and DDS) store them.
    inline uint32_t ReadU32(const uint8_t* p)
    {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
    inline void AppendU32(std::vector<uint8_t>& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    inline void AppendU16(std::vector<uint8_t>& out, uint16_t v)
    {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }

    /// The data starts with the container's magic.
    bool HasMagic(const uint8_t* data, size_t size);

    /// Reads a container. Every size in the header is checked against the
    /// format's rules and the data before anything is inflated; false with
    /// the reason in error otherwise (the texture is then left empty).
    bool Read(const uint8_t* data, size_t size, Texture& texture, std::string& error);
    /// Writes the texture; false with the reason when its sizes do not agree.
    bool Write(const Texture& texture, std::vector<uint8_t>& out, std::string& error);
}
