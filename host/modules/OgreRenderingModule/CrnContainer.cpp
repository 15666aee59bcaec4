/*
 * Packs the DXT blocks of a 2D texture and its mipmaps into a checksummed, zlib-deflated container
 * and unpacks them again. Both directions work out the expected block size from dimensions, format
 * and level count through ChainBytes() and refuse a texture or header that disagrees. Read() goes
 * from the cheap header checks to inflating and then to the CRC, and fills the caller's texture as
 * its last step. Write() lays the header fields down at the offsets where Read() looks for them.
 */
#include "CrnContainer.h"

#include <zlib.h>

#include <cstring>

namespace CrnContainer
{
    namespace
    {
        const uint8_t cMagic[4] = {'T', 'C', 'R', 'N'};
        constexpr uint16_t cVersion = 1;

        /// Bytes of all levels; 0 when the sizes break a rule.
        size_t ChainBytes(uint32_t width, uint32_t height, BlockFormat format, uint32_t levels)
        {
            if (!BlockBytes(format) || width < 1 || height < 1 || width > cMaxDimension || height > cMaxDimension ||
                levels < 1 || levels > FullChainLevels(width, height))
                return 0;
            // An 8 x 8 DXT1 texture with 4 levels gives 32 + 8 + 8 + 8 = 56 bytes. The largest
            // case, 16384 x 16384 at 16 bytes a block with its full chain, stays near 358 million,
            // so the sum fits the header's 32-bit size fields.
            size_t total = 0;
            for (uint32_t i = 0; i < levels; ++i)
                total += LevelBytes(LevelSide(width, i), LevelSide(height, i), format);
            return total;
        }
    }

    size_t BlockBytes(BlockFormat format)
    {
        switch (format)
        {
        case Dxt1: return 8;
        case Dxt3:
        case Dxt5: return 16;
        }
        return 0;
    }

    size_t LevelBytes(uint32_t width, uint32_t height, BlockFormat format)
    {
        // Partial blocks count as whole ones: 5 x 3 texels take 2 x 1 blocks, which is 16 bytes in
        // DXT1.
        return size_t((width + 3) / 4) * size_t((height + 3) / 4) * BlockBytes(format);
    }

    uint32_t FullChainLevels(uint32_t width, uint32_t height)
    {
        uint32_t side = width > height ? width : height;
        uint32_t levels = 1;
        // The longer side sets the count, since the shorter one just stays at 1 once it gets
        // there: 256 x 64 halves 8 times and so has 9 levels.
        while (side > 1)
        {
            side >>= 1;
            ++levels;
        }
        return levels;
    }

    bool HasMagic(const uint8_t* data, size_t size)
    {
        return data && size >= sizeof(cMagic) && std::memcmp(data, cMagic, sizeof(cMagic)) == 0;
    }

    bool Read(const uint8_t* data, size_t size, Texture& texture, std::string& error)
    {
        texture = Texture();
        if (!HasMagic(data, size))
        {
            error = "not a CRN texture of this installation (no TCRN header)";
            return false;
        }
        // After this check the fixed offsets up to byte 31 can be read without further tests.
        if (size < cHeaderSize)
        {
            error = "the CRN header is cut short";
            return false;
        }
        if (ReadU16(data + 4) != cVersion || ReadU16(data + 6) != cHeaderSize)
        {
            error = "unknown CRN container version";
            return false;
        }
        const uint32_t width = ReadU32(data + 8);
        const uint32_t height = ReadU32(data + 12);
        // The cast accepts any byte; the BlockBytes() test below turns away values outside the
        // enum.
        const BlockFormat format = BlockFormat(data[16]);
        const uint32_t levels = data[17];
        const uint32_t rawSize = ReadU32(data + 20);
        const uint32_t packedSize = ReadU32(data + 24);
        const uint32_t crc = ReadU32(data + 28);
        if (!BlockBytes(format))
        {
            error = "unknown CRN block format";
            return false;
        }
        if (width < 1 || height < 1 || width > cMaxDimension || height > cMaxDimension)
        {
            error = "CRN size out of range (1..16384)";
            return false;
        }
        if (levels < 1 || levels > FullChainLevels(width, height))
        {
            error = "CRN mipmap count out of range";
            return false;
        }
        const size_t expected = ChainBytes(width, height, format, levels);
        if (expected == 0 || rawSize != expected)
        {
            error = "CRN block size does not match its size and levels";
            return false;
        }
        // Extra bytes after the deflated data are refused as well as missing ones. The subtraction
        // cannot wrap, because the size was checked against the header above.
        if (packedSize != size - cHeaderSize)
        {
            error = "CRN data size does not match the file";
            return false;
        }
        // Deflate packs at most about 1032:1: a header that announces more
        // blocks than its data can hold is refused before anything is
        // allocated.
        if (uint64_t(rawSize) > uint64_t(packedSize) * 1040u + 64u)
        {
            error = "CRN data is too small for its block size";
            return false;
        }
        std::vector<uint8_t> blocks(expected);
        z_stream z;
        std::memset(&z, 0, sizeof(z));
        if (inflateInit(&z) != Z_OK)
        {
            error = "cannot start inflating";
            return false;
        }
        z.next_in = const_cast<Bytef*>(data + cHeaderSize);
        z.avail_in = uInt(packedSize);
        z.next_out = blocks.data();
        z.avail_out = uInt(blocks.size());
        const int result = inflate(&z, Z_FINISH);
        // Z_STREAM_END alone is not enough: a stream may end before the blocks are full, or leave
        // unused bytes behind it.
        const bool whole = result == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
        // Called before the result is judged, so that the failure path releases zlib's state too.
        inflateEnd(&z);
        if (!whole)
        {
            error = "CRN data does not inflate to its block size";
            return false;
        }
        if (uint32_t(crc32(0, blocks.data(), uInt(blocks.size()))) != crc)
        {
            error = "CRN checksum mismatch";
            return false;
        }
        // The texture stayed empty until here, so a failed read leaves no half-filled result; the
        // swap hands the blocks over without a copy.
        texture.width = width;
        texture.height = height;
        texture.format = format;
        texture.levels = levels;
        texture.blocks.swap(blocks);
        return true;
    }

    bool Write(const Texture& texture, std::vector<uint8_t>& out, std::string& error)
    {
        out.clear();
        const size_t expected = ChainBytes(texture.width, texture.height, texture.format, texture.levels);
        if (expected == 0 || texture.blocks.size() != expected)
        {
            error = "the texture's blocks do not match its size and levels";
            return false;
        }
        // compressBound() gives the worst case for the buffer. compress2() then lowers packedSize
        // to the real length, which the header and the last insert rely on.
        uLongf packedSize = compressBound(uLong(expected));
        std::vector<uint8_t> packed(packedSize);
        if (compress2(packed.data(), &packedSize, texture.blocks.data(), uLong(expected), 6) != Z_OK)
        {
            error = "deflating the blocks failed";
            return false;
        }
        out.reserve(cHeaderSize + packedSize);
        out.insert(out.end(), cMagic, cMagic + 4);
        AppendU16(out, cVersion);
        AppendU16(out, uint16_t(cHeaderSize));
        AppendU32(out, texture.width);
        AppendU32(out, texture.height);
        out.push_back(uint8_t(texture.format));
        out.push_back(uint8_t(texture.levels));
        // The reserved field brings the next one to offset 20, where Read() expects the inflated
        // size.
        AppendU16(out, 0);
        AppendU32(out, uint32_t(expected));
        AppendU32(out, uint32_t(packedSize));
        AppendU32(out, uint32_t(crc32(0, texture.blocks.data(), uInt(expected))));
        out.insert(out.end(), packed.begin(), packed.begin() + packedSize);
        return true;
    }
}
