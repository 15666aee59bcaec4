// The texture tool's image work: reading DDS, the installation's CRN
// container and pictures (PNG, JPEG, BMP, TGA through stb_image), resizing,
// mipmap chains, DXT compression (libsquish) and writing BMP, DDS and CRN.
// Every reader checks each size against its data and caps the dimensions at
// 16384 and the levels at the full chain, so any input is refused with a
// reason or read; nothing here prints or exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Crunch
{
    constexpr uint32_t cMaxDimension = 16384;
    /// Largest input file the tool reads.
    constexpr size_t cMaxInputBytes = 256u * 1024u * 1024u;

    /// One level: width x height pixels of 8-bit R, G, B, A.
    struct Level
    {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> rgba;
    };

    struct Texture
    {
        /// Level 0 first; each next one halves the sides (at least 1).
        std::vector<Level> levels;
        /// What the source held, e.g. "DXT5", "A8R8G8B8", "R8G8B8A8".
        std::string format;
    };

    uint32_t FullChainLevels(uint32_t width, uint32_t height);

    /// A DDS file: DXT1/3/5 or uncompressed 8-bit RGB/RGBA/BGRA(X) with
    /// byte-aligned masks, 2D, with its mipmap chain.
    bool ReadDds(const uint8_t* data, size_t size, Texture& texture, std::string& error);
    /// The installation's CRN container (CrnContainer.h).
    bool ReadCrn(const uint8_t* data, size_t size, Texture& texture, std::string& error);
    /// PNG, JPEG, BMP, TGA (and what else stb_image reads): one level.
    bool ReadPicture(const uint8_t* data, size_t size, Texture& texture, std::string& error);
    /// By content: "DDS " and the CRN magic pick their readers, anything else
    /// is a picture; a ".crn" suffix (any case) without the CRN magic is refused.
    bool ReadAny(const uint8_t* data, size_t size, const std::string& suffix, Texture& texture, std::string& error);

    /// Any alpha below 255 in level 0.
    bool HasAlpha(const Texture& texture);
    /// The level scaled to width x height (the same object when unchanged).
    Level Resize(const Level& level, uint32_t width, uint32_t height);
    /// Replaces the levels below level 0 by a box-filtered chain of at most
    /// maxLevels levels in all (1 keeps level 0 only).
    void GenerateMips(Texture& texture, uint32_t maxLevels);

    enum class BlockFormat
    {
        Dxt1 = 1,
        Dxt3 = 3,
        Dxt5 = 5
    };
    /// The libsquish flags for a quality 0..255 (range fit below 128,
    /// cluster fit from 128 on).
    int SquishFlags(BlockFormat format, int quality);
    /// DXT blocks of every level, largest first.
    std::vector<uint8_t> Compress(const Texture& texture, BlockFormat format, int quality);

    /// DXT1 without alpha, DXT5 with alpha; every level of the texture.
    bool WriteDds(const Texture& texture, int quality, std::vector<uint8_t>& out, std::string& error);
    bool WriteCrn(const Texture& texture, int quality, std::vector<uint8_t>& out, std::string& error);
    /// Level 0: 24-bit without alpha, 32-bit with an alpha mask otherwise.
    void WriteBmp(const Level& level, bool alpha, std::vector<uint8_t>& out);
}
