/*
 * Reads DDS, CRN and ordinary picture files into a Texture of RGBA mipmap levels, and writes such
 * levels as DDS, CRN or BMP. ReadAny chooses the reader by the first bytes of the data. Compressed
 * blocks pass through DecompressChain on the way in and through Compress on the way out, both
 * using squish; Resize and GenerateMips work on the plain RGBA in between. Levels are kept from
 * largest to smallest, four bytes per pixel in the order R, G, B, A, without row padding. The
 * readers empty the Texture first and leave it empty when they fail, with the reason in error.
 */
#include "CrunchTexture.h"

#include "CrnContainer.h"

#include <squish.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cstring>

namespace Crunch
{
    namespace
    {
        constexpr size_t cDdsHeaderBytes = 128;  // "DDS " + the 124-byte header
        // Flag values of the DirectDraw surface header, spelled out because no Windows header is
        // included.
        constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
        constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
        constexpr uint32_t DDPF_FOURCC = 0x4;
        constexpr uint32_t DDPF_RGB = 0x40;
        constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
        constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;

        uint32_t U32(const uint8_t* p) { return CrnContainer::ReadU32(p); }
        void Put32(std::vector<uint8_t>& out, uint32_t v) { CrnContainer::AppendU32(out, v); }
        void Put16(std::vector<uint8_t>& out, uint16_t v) { CrnContainer::AppendU16(out, v); }
        // The first character goes into the lowest byte, which matches how the code is stored in
        // the file: "DXT1" gives 0x31545844. The casts to uint8_t keep a negative char from
        // filling the upper bits.
        uint32_t FourCC(const char* s) { return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24; }

        // Halves the side once per level, but never below 1: side 5 gives 5, 2, 1, 1. The level
        // must stay below 32, the width of the shifted type.
        uint32_t Side(uint32_t side, uint32_t level) { return side >> level ? side >> level : 1; }

        // The message spells out 16384, so it has to change together with cMaxDimension. A
        // negative int cast to uint32_t becomes huge and is refused here too, which ReadPicture
        // relies on.
        bool SizeOk(uint32_t width, uint32_t height, std::string& error)
        {
            if (width < 1 || height < 1 || width > cMaxDimension || height > cMaxDimension)
            {
                error = "texture size " + std::to_string(width) + "x" + std::to_string(height) +
                        " out of range (1..16384)";
                return false;
            }
            return true;
        }

        int SquishFormat(BlockFormat format)
        {
            switch (format)
            {
            case BlockFormat::Dxt1: return squish::kDxt1;
            case BlockFormat::Dxt3: return squish::kDxt3;
            case BlockFormat::Dxt5: return squish::kDxt5;
            }
            // Reached only by a value outside the enumeration, which a cast from a number can
            // produce.
            return squish::kDxt1;
        }

        // DXT stores blocks of 4x4 pixels, so each side is rounded up to whole blocks. A 5x5 level
        // takes 2 * 2 blocks, 32 bytes in DXT1 and 64 in the others; a 1x1 level still takes a
        // whole block.
        size_t BlockLevelBytes(uint32_t w, uint32_t h, BlockFormat format)
        {
            return size_t((w + 3) / 4) * size_t((h + 3) / 4) * (format == BlockFormat::Dxt1 ? 8 : 16);
        }

        /// Blocks of all levels back to RGBA levels.
        bool DecompressChain(const uint8_t* blocks, size_t size, uint32_t width, uint32_t height, uint32_t levels,
                             BlockFormat format, Texture& texture, std::string& error)
        {
            // Walks the levels from largest to smallest, as Compress lays them out. On failure the
            // levels decoded so far remain in texture, so the callers have to clear it.
            size_t offset = 0;
            for (uint32_t i = 0; i < levels; ++i)
            {
                Level level;
                level.width = Side(width, i);
                level.height = Side(height, i);
                const size_t bytes = BlockLevelBytes(level.width, level.height, format);
                // offset never passes size, so the subtraction cannot wrap. Written as offset +
                // bytes, the sum could overflow.
                if (bytes > size - offset)
                {
                    error = "texture data cut short at level " + std::to_string(i);
                    return false;
                }
                level.rgba.resize(size_t(level.width) * level.height * 4);
                // For sides that are no multiple of 4, squish writes only the pixels inside the
                // image, so the buffer needs no room for whole blocks.
                squish::DecompressImage(level.rgba.data(), int(level.width), int(level.height), blocks + offset,
                                        SquishFormat(format));
                offset += bytes;
                texture.levels.push_back(std::move(level));
            }
            return true;
        }

        /// Position and width of a byte-aligned 8-bit channel mask; false for
        /// any other mask (0 counts as absent: shift -1).
        bool MaskShift(uint32_t mask, int& shift)
        {
            if (mask == 0)
            {
                shift = -1;
                return true;
            }
            // 0x00FF0000 gives shift 16. A 5-bit mask such as 0xF800 matches none of the four
            // positions and is refused.
            for (int s = 0; s <= 24; s += 8)
                if (mask == 0xFFu << s)
                {
                    shift = s;
                    return true;
                }
            return false;
        }
    }

    uint32_t FullChainLevels(uint32_t width, uint32_t height)
    {
        return CrnContainer::FullChainLevels(width, height);
    }

    // Validates the header before touching pixels, then takes one of two ways: DXT blocks go to
    // DecompressChain, uncompressed pixels are sorted into RGBA by their channel masks.
    bool ReadDds(const uint8_t* data, size_t size, Texture& texture, std::string& error)
    {
        texture = Texture();
        // The size is tested first, so memcmp and the header reads below stay within the data: the
        // last one ends at byte 116 of 128.
        if (size < cDdsHeaderBytes || std::memcmp(data, "DDS ", 4) != 0)
        {
            error = "not a DDS file (no DDS header)";
            return false;
        }
        // Offsets count from behind the magic, so h + 72 is the start of the pixel format block,
        // whose own size must be 32.
        const uint8_t* h = data + 4;
        if (U32(h) != 124 || U32(h + 72) != 32)
        {
            error = "DDS header of a wrong size";
            return false;
        }
        const uint32_t flags = U32(h + 4);
        const uint32_t height = U32(h + 8);
        const uint32_t width = U32(h + 12);
        const uint32_t mipCount = U32(h + 24);
        const uint32_t pfFlags = U32(h + 76);
        const uint32_t fourCC = U32(h + 80);
        const uint32_t bits = U32(h + 84);
        const uint32_t masks[4] = {U32(h + 88), U32(h + 92), U32(h + 96), U32(h + 100)};
        const uint32_t caps2 = U32(h + 108);
        if (!SizeOk(width, height, error))
            return false;
        if (caps2 & (DDSCAPS2_CUBEMAP | DDSCAPS2_VOLUME))
        {
            error = "cube and volume DDS textures are not supported";
            return false;
        }
        // The count is valid only with its flag set. Without the flag, or with a count of 0, the
        // file has just the top level.
        uint32_t levels = (flags & DDSD_MIPMAPCOUNT) && mipCount > 0 ? mipCount : 1;
        // A 4x4 texture has at most three levels: 4, 2 and 1. The limit also keeps the shifts in
        // Side within range.
        if (levels > FullChainLevels(width, height))
        {
            error = "DDS mipmap count " + std::to_string(levels) + " larger than the full chain";
            return false;
        }
        const uint8_t* body = data + cDdsHeaderBytes;
        const size_t bodySize = size - cDdsHeaderBytes;
        if (pfFlags & DDPF_FOURCC)
        {
            BlockFormat format;
            if (fourCC == FourCC("DXT1"))
                format = BlockFormat::Dxt1;
            else if (fourCC == FourCC("DXT3"))
                format = BlockFormat::Dxt3;
            else if (fourCC == FourCC("DXT5"))
                format = BlockFormat::Dxt5;
            else
            {
                error = "DDS compression not supported (only DXT1, DXT3, DXT5)";
                return false;
            }
            if (!DecompressChain(body, bodySize, width, height, levels, format, texture, error))
            {
                texture = Texture();
                return false;
            }
            texture.format = format == BlockFormat::Dxt1 ? "DXT1" : format == BlockFormat::Dxt3 ? "DXT3" : "DXT5";
            return true;
        }
        if (!(pfFlags & DDPF_RGB) || (bits != 24 && bits != 32))
        {
            error = "DDS pixel format not supported (only DXT and 8-bit RGB, RGBA, BGRA)";
            return false;
        }
        int shifts[4];
        // Alpha counts only if both the flag and the mask are there. Otherwise its mask is ignored
        // and the pixels become opaque.
        const bool hasAlpha = (pfFlags & DDPF_ALPHAPIXELS) && masks[3] != 0;
        // The three colours must be present, and each shift must lie inside the pixel: a mask at
        // bit 24 is refused for 24-bit data, which has no fourth byte. Afterwards only alpha can
        // have the shift -1.
        for (int c = 0; c < 4; ++c)
            if (!MaskShift(c == 3 && !hasAlpha ? 0 : masks[c], shifts[c]) || (c < 3 && shifts[c] < 0) ||
                (shifts[c] >= int(bits)))
            {
                error = "DDS channel masks not supported (only 8-bit channels)";
                return false;
            }
        const uint32_t bytesPerPixel = bits / 8;
        size_t offset = 0;
        for (uint32_t i = 0; i < levels; ++i)
        {
            Level level;
            level.width = Side(width, i);
            level.height = Side(height, i);
            // Rows are taken as tightly packed; the pitch field of the header is not consulted.
            const size_t bytes = size_t(level.width) * level.height * bytesPerPixel;
            if (bytes > bodySize - offset)
            {
                error = "DDS data cut short at level " + std::to_string(i);
                texture = Texture();
                return false;
            }
            const size_t pixels = size_t(level.width) * level.height;
            level.rgba.resize(pixels * 4);
            const uint8_t* src = body + offset;
            for (size_t p = 0; p < pixels; ++p, src += bytesPerPixel)
            {
                // Builds the pixel as a little-endian number, the form the masks refer to. With
                // red at 16, the bytes 10 20 30 FF give 0xFF302010 and come out as R 30, G 20, B
                // 10, A FF.
                uint32_t v = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16;
                if (bytesPerPixel == 4)
                    v |= uint32_t(src[3]) << 24;
                for (int c = 0; c < 4; ++c)
                    level.rgba[p * 4 + c] = shifts[c] < 0 ? 255 : uint8_t(v >> shifts[c]);
            }
            offset += bytes;
            texture.levels.push_back(std::move(level));
        }
        // The names list the channels from the highest byte down, so red at bit 16 is R8G8B8
        // although the file stores blue first.
        if (bits == 24)
            texture.format = shifts[0] == 16 ? "R8G8B8" : "B8G8R8";
        else if (!hasAlpha)
            texture.format = shifts[0] == 16 ? "X8R8G8B8" : "X8B8G8R8";
        else
            texture.format = shifts[0] == 16 ? "A8R8G8B8" : "A8B8G8R8";
        return true;
    }

    // The container supplies the size, level count and DXT blocks, and the shared decompression
    // does the rest.
    bool ReadCrn(const uint8_t* data, size_t size, Texture& texture, std::string& error)
    {
        texture = Texture();
        CrnContainer::Texture crn;
        if (!CrnContainer::Read(data, size, crn, error))
            return false;
        // Converts by number, so the format values of CrnContainer and BlockFormat have to stay
        // equal.
        const BlockFormat format = BlockFormat(int(crn.format));
        if (!DecompressChain(crn.blocks.data(), crn.blocks.size(), crn.width, crn.height, crn.levels, format, texture,
                             error))
        {
            texture = Texture();
            return false;
        }
        texture.format = std::string("CRN ") + (format == BlockFormat::Dxt1 ? "DXT1" : format == BlockFormat::Dxt3 ? "DXT3" : "DXT5");
        return true;
    }

    bool ReadPicture(const uint8_t* data, size_t size, Texture& texture, std::string& error)
    {
        texture = Texture();
        // stb_image takes the length as an int, so a larger size would be cut off by the casts
        // below.
        if (size > size_t(0x7fffffff))
        {
            error = "picture file too large";
            return false;
        }
        int w = 0, h = 0, channels = 0;
        // Reads just the header, so a picture of excessive size is refused before memory for its
        // pixels is needed.
        if (!stbi_info_from_memory(data, int(size), &w, &h, &channels))
        {
            const char* reason = stbi_failure_reason();
            error = std::string("unknown or broken picture file") + (reason ? std::string(" (") + reason + ")" : "");
            return false;
        }
        if (!SizeOk(uint32_t(w), uint32_t(h), error))
            return false;
        int rw = 0, rh = 0, rc = 0;
        // The 4 asks for RGBA whatever the file holds. Missing alpha is filled with 255 and grey
        // is spread over the three colours.
        stbi_uc* pixels = stbi_load_from_memory(data, int(size), &rw, &rh, &rc, 4);
        if (!pixels)
        {
            const char* reason = stbi_failure_reason();
            error = std::string("picture does not decode") + (reason ? std::string(" (") + reason + ")" : "");
            return false;
        }
        // The limits were checked on the first pair of sizes, so the decoded one must agree with
        // it. The pixels are freed on this path as well.
        if (rw != w || rh != h)
        {
            stbi_image_free(pixels);
            error = "picture size changed while decoding";
            return false;
        }
        Level level;
        level.width = uint32_t(rw);
        level.height = uint32_t(rh);
        level.rgba.assign(pixels, pixels + size_t(rw) * rh * 4);
        stbi_image_free(pixels);
        texture.levels.push_back(std::move(level));
        // Named by the channels of the file, not by the four in memory. Two channels are grey with
        // alpha, which counts here as R8G8B8A8.
        texture.format = channels == 4 || channels == 2 ? "R8G8B8A8" : channels == 1 ? "L8" : "R8G8B8";
        return true;
    }

    bool ReadAny(const uint8_t* data, size_t size, const std::string& suffix, Texture& texture, std::string& error)
    {
        // Content goes before the suffix: a DDS file named .png is still read as DDS.
        if (size >= 4 && std::memcmp(data, "DDS ", 4) == 0)
            return ReadDds(data, size, texture, error);
        if (CrnContainer::HasMagic(data, size))
            return ReadCrn(data, size, texture, error);
        std::string lower = suffix;
        // std::tolower is defined only for values of unsigned char and EOF, hence the parameter
        // type.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // The suffix comes without its dot. Here the contents have already failed to match, so it
        // only selects a message clearer than that of the picture decoder.
        if (lower == "crn")
        {
            texture = Texture();
            error = "not a CRN texture of this installation (no TCRN header)";
            return false;
        }
        if (lower == "dds")
        {
            texture = Texture();
            error = "not a DDS file (no DDS header)";
            return false;
        }
        return ReadPicture(data, size, texture, error);
    }

    bool HasAlpha(const Texture& texture)
    {
        if (texture.levels.empty())
            return false;
        // Looks only at the top level, whose alpha bytes are at 3, 7, 11 and so on. Both writers
        // pick DXT5 or DXT1 by this result.
        const std::vector<uint8_t>& rgba = texture.levels.front().rgba;
        for (size_t i = 3; i < rgba.size(); i += 4)
            if (rgba[i] != 255)
                return true;
        return false;
    }

    // Works on one level only; after resizing the top level, GenerateMips has to rebuild the rest.
    Level Resize(const Level& level, uint32_t width, uint32_t height)
    {
        if (width == level.width && height == level.height)
            return level;
        Level out;
        out.width = width;
        out.height = height;
        out.rgba.resize(size_t(width) * height * 4);
        // A stride of 0 means packed rows, which is how rgba is stored. The four channels are
        // filtered alike, so alpha does not weight the colours.
        stbir_resize_uint8(level.rgba.data(), int(level.width), int(level.height), 0, out.rgba.data(), int(width),
                           int(height), 0, 4);
        return out;
    }

    void GenerateMips(Texture& texture, uint32_t maxLevels)
    {
        if (texture.levels.empty())
            return;
        // Existing smaller levels are dropped, since they are rebuilt from the top one.
        texture.levels.resize(1);
        // maxLevels is bounded by the full chain, and 0 still leaves the top level. An 8x8 texture
        // has four levels at most: 8, 4, 2, 1.
        const uint32_t levels =
            std::max(1u, std::min(maxLevels, FullChainLevels(texture.levels[0].width, texture.levels[0].height)));
        for (uint32_t i = 1; i < levels; ++i)
        {
            // A reference into the vector, so it must not be used after the push_back below, which
            // may move the levels.
            const Level& src = texture.levels[i - 1];
            Level dst;
            dst.width = std::max(1u, src.width / 2);
            dst.height = std::max(1u, src.height / 2);
            dst.rgba.resize(size_t(dst.width) * dst.height * 4);
            for (uint32_t y = 0; y < dst.height; ++y)
            {
                // The clamp matters when a side is already 1: both rows are then row 0 and the
                // pixel counts twice. With a height of 5 the result has 2 rows, made from rows 0
                // to 3.
                const uint32_t y0 = std::min(src.height - 1, y * 2), y1 = std::min(src.height - 1, y * 2 + 1);
                for (uint32_t x = 0; x < dst.width; ++x)
                {
                    const uint32_t x0 = std::min(src.width - 1, x * 2), x1 = std::min(src.width - 1, x * 2 + 1);
                    const uint8_t* a = &src.rgba[(size_t(y0) * src.width + x0) * 4];
                    const uint8_t* b = &src.rgba[(size_t(y0) * src.width + x1) * 4];
                    const uint8_t* c = &src.rgba[(size_t(y1) * src.width + x0) * 4];
                    const uint8_t* d = &src.rgba[(size_t(y1) * src.width + x1) * 4];
                    uint8_t* o = &dst.rgba[(size_t(y) * dst.width + x) * 4];
                    // Adding 2 rounds to the nearest value instead of down: 10, 10, 11, 11 sum to
                    // 42 and give 44 / 4 = 11.
                    for (int k = 0; k < 4; ++k)
                        o[k] = uint8_t((a[k] + b[k] + c[k] + d[k] + 2) / 4);
                }
            }
            texture.levels.push_back(std::move(dst));
        }
    }

    // Range fit is the quick method of squish, cluster fit the slower and more accurate one. The
    // quality has just this one step, at 128.
    int SquishFlags(BlockFormat format, int quality)
    {
        return SquishFormat(format) | (quality < 128 ? squish::kColourRangeFit : squish::kColourClusterFit);
    }

    std::vector<uint8_t> Compress(const Texture& texture, BlockFormat format, int quality)
    {
        // All sizes are added up first, so the levels can be written straight into one buffer,
        // largest first, where DecompressChain expects them.
        size_t total = 0;
        for (const Level& level : texture.levels)
            total += BlockLevelBytes(level.width, level.height, format);
        std::vector<uint8_t> blocks(total);
        size_t offset = 0;
        const int flags = SquishFlags(format, quality);
        for (const Level& level : texture.levels)
        {
            squish::CompressImage(level.rgba.data(), int(level.width), int(level.height), blocks.data() + offset, flags);
            offset += BlockLevelBytes(level.width, level.height, format);
        }
        return blocks;
    }

    bool WriteDds(const Texture& texture, int quality, std::vector<uint8_t>& out, std::string& error)
    {
        out.clear();
        // The test for an empty texture comes first, so levels[0] exists when it is read. SizeOk
        // sets its own message, which the branch below must not overwrite.
        if (texture.levels.empty() || !SizeOk(texture.levels[0].width, texture.levels[0].height, error))
        {
            if (texture.levels.empty())
                error = "no texture to write";
            return false;
        }
        // The top level decides for the whole chain, because a DDS file has one format for all its
        // levels.
        const BlockFormat format = HasAlpha(texture) ? BlockFormat::Dxt5 : BlockFormat::Dxt1;
        const std::vector<uint8_t> blocks = Compress(texture, format, quality);
        const Level& top = texture.levels[0];
        const uint32_t levels = uint32_t(texture.levels.size());
        out.insert(out.end(), {'D', 'D', 'S', ' '});
        Put32(out, 124);
        // The required flags for caps, height, width and pixel format, plus 0x80000, which says
        // that the next size field holds the bytes of the compressed top level and not a row
        // pitch.
        Put32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000 | (levels > 1 ? DDSD_MIPMAPCOUNT : 0));
        Put32(out, top.height);
        Put32(out, top.width);
        Put32(out, uint32_t(BlockLevelBytes(top.width, top.height, format)));
        Put32(out, 0);       // depth
        Put32(out, levels);  // mipmap count
        // Reserved fields. With the seven before them they make 18 * 4 = 72 bytes, so the pixel
        // format starts where ReadDds looks for it.
        for (int i = 0; i < 11; ++i)
            Put32(out, 0);
        Put32(out, 32);
        Put32(out, DDPF_FOURCC);
        Put32(out, FourCC(format == BlockFormat::Dxt1 ? "DXT1" : "DXT5"));
        for (int i = 0; i < 5; ++i)
            Put32(out, 0);
        Put32(out, 0x1000 | (levels > 1 ? 0x8 | 0x400000 : 0));  // texture (complex, mipmap)
        // These last four fields complete the 124 bytes announced at the start. The blocks must
        // follow directly, at byte 128.
        for (int i = 0; i < 4; ++i)
            Put32(out, 0);
        out.insert(out.end(), blocks.begin(), blocks.end());
        return true;
    }

    bool WriteCrn(const Texture& texture, int quality, std::vector<uint8_t>& out, std::string& error)
    {
        out.clear();
        if (texture.levels.empty())
        {
            error = "no texture to write";
            return false;
        }
        // Follows the same rule as WriteDds, so a texture gets the same compression in either
        // container.
        const BlockFormat format = HasAlpha(texture) ? BlockFormat::Dxt5 : BlockFormat::Dxt1;
        CrnContainer::Texture crn;
        crn.width = texture.levels[0].width;
        crn.height = texture.levels[0].height;
        crn.format = format == BlockFormat::Dxt1 ? CrnContainer::Dxt1 : CrnContainer::Dxt5;
        crn.levels = uint32_t(texture.levels.size());
        crn.blocks = Compress(texture, format, quality);
        return CrnContainer::Write(crn, out, error);
    }

    // Writes a single level, with alpha as 32-bit pixels and a longer header, without it as plain
    // 24-bit pixels, which drops the alpha values.
    void WriteBmp(const Level& level, bool alpha, std::vector<uint8_t>& out)
    {
        out.clear();
        const uint32_t bpp = alpha ? 4 : 3;
        // BMP rows start at multiples of 4 bytes. A width of 5 in 24 bits needs 15 bytes and takes
        // 16; with alpha the rounding changes nothing.
        const uint32_t rowBytes = (level.width * bpp + 3) & ~3u;
        // The channel masks and the colour space need the 108-byte version 4 header. Plain RGB
        // does with the basic 40 bytes.
        const uint32_t infoBytes = alpha ? 108 : 40;
        const uint32_t dataOffset = 14 + infoBytes;
        const uint32_t imageBytes = rowBytes * level.height;
        out.reserve(dataOffset + imageBytes);
        out.push_back('B');
        out.push_back('M');
        Put32(out, dataOffset + imageBytes);
        Put32(out, 0);
        Put32(out, dataOffset);
        Put32(out, infoBytes);
        Put32(out, level.width);
        Put32(out, level.height);  // bottom-up
        Put16(out, 1);
        Put16(out, uint16_t(bpp * 8));
        Put32(out, alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
        Put32(out, imageBytes);
        // Resolution in pixels per metre for both directions, about 72 per inch.
        Put32(out, 2835);
        Put32(out, 2835);
        Put32(out, 0);
        Put32(out, 0);
        // These fields must add up to the difference of the two header sizes: 4 masks, the colour
        // space and 12 zeros are 17 * 4 = 68 = 108 - 40.
        if (alpha)
        {
            Put32(out, 0x00FF0000);
            Put32(out, 0x0000FF00);
            Put32(out, 0x000000FF);
            Put32(out, 0xFF000000);
            Put32(out, 0x73524742);  // 'sRGB'
            for (int i = 0; i < 12; ++i)
                Put32(out, 0);  // end points and gamma, unused with sRGB
        }
        // Rows go out from the last to the first, because a positive height means bottom-up.
        // Comparing before decrementing lets the unsigned counter reach row 0 and stop there.
        for (uint32_t y = level.height; y-- > 0;)
        {
            const uint8_t* row = &level.rgba[size_t(y) * level.width * 4];
            for (uint32_t x = 0; x < level.width; ++x)
            {
                // BMP stores blue first, so the order is turned round from RGBA. This matches the
                // masks above, with red at bit 16.
                out.push_back(row[x * 4 + 2]);
                out.push_back(row[x * 4 + 1]);
                out.push_back(row[x * 4 + 0]);
                if (alpha)
                    out.push_back(row[x * 4 + 3]);
            }
            // Fills the row up to rowBytes: for a width of 5 in 24 bits, pad runs from 15 to 16
            // and adds one zero.
            for (uint32_t pad = level.width * bpp; pad < rowBytes; ++pad)
                out.push_back(0);
        }
    }
}
