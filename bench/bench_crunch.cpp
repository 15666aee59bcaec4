// The texture tool against libsquish alone, in the same run:
// - decoding a 2048 x 2048 DXT5 DDS to a BMP with the tool (a process: start,
//   read, decompress, write) beside libsquish's decompression of the same
//   blocks plus the same BMP written to a file. Aim: within 1.5x.
// - encoding a 1024 x 1024 RGBA picture (a BMP) to DXT5 with its full mipmap
//   chain with the tool beside libsquish compressing the same levels with the
//   same flags. Aim: within 1.3x.
#include <benchmark/benchmark.h>

#include "CrunchTexture.h"

#include <squish.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
    const int cQuality = 128;

    std::string WorkDir()
    {
        static std::string dir;
        if (dir.empty())
        {
            char pattern[] = "/tmp/bench-crunch-XXXXXX";
            dir = mkdtemp(pattern);
        }
        return dir;
    }

    void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

    Crunch::Texture Picture(uint32_t side)
    {
        Crunch::Texture texture;
        Crunch::Level level;
        level.width = level.height = side;
        level.rgba.resize(size_t(side) * side * 4);
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
            {
                uint8_t* p = &level.rgba[(size_t(y) * side + x) * 4];
                p[0] = uint8_t(x * 255 / side);
                p[1] = uint8_t(y * 255 / side);
                p[2] = uint8_t(((x / 16 + y / 16) % 2) ? 230 : 20 + (x ^ y) % 64);
                p[3] = uint8_t(64 + (x + y) * 191 / (2 * side));
            }
        texture.levels.push_back(level);
        return texture;
    }

    int RunTool(const std::string& arguments)
    {
        return std::system((std::string(CRUNCH_TOOL) + " " + arguments + " > /dev/null").c_str());
    }

    /// The 2048 x 2048 DXT5 DDS (one level) and its blocks.
    const std::vector<uint8_t>& DecodeSource()
    {
        static std::vector<uint8_t> dds;
        if (dds.empty())
        {
            std::string error;
            Crunch::WriteDds(Picture(2048), cQuality, dds, error);
            WriteFile(WorkDir() + "/big.dds", dds);
        }
        return dds;
    }

    void BM_ToolDecodeDdsToBmp(benchmark::State& state)
    {
        DecodeSource();
        const std::string args = "-noprogress -fileformat bmp -file " + WorkDir() + "/big.dds -out " + WorkDir() + "/tool.bmp";
        for (auto _ : state)
            if (RunTool(args) != 0)
                state.SkipWithError("the tool failed");
    }

    void BM_SquishDecompressAndBmp(benchmark::State& state)
    {
        const std::vector<uint8_t>& dds = DecodeSource();
        for (auto _ : state)
        {
            Crunch::Level level;
            level.width = level.height = 2048;
            level.rgba.resize(size_t(2048) * 2048 * 4);
            squish::DecompressImage(level.rgba.data(), 2048, 2048, dds.data() + 128, squish::kDxt5);
            std::vector<uint8_t> bmp;
            Crunch::WriteBmp(level, true, bmp);
            WriteFile(WorkDir() + "/squish.bmp", bmp);
            benchmark::DoNotOptimize(bmp.data());
        }
    }

    /// The 1024 x 1024 picture as a BMP for the tool, and its chain for libsquish.
    const Crunch::Texture& EncodeSource()
    {
        static Crunch::Texture chain;
        if (chain.levels.empty())
        {
            chain = Picture(1024);
            std::vector<uint8_t> bmp;
            Crunch::WriteBmp(chain.levels[0], true, bmp);
            WriteFile(WorkDir() + "/source.bmp", bmp);
            Crunch::GenerateMips(chain, 16);
        }
        return chain;
    }

    void BM_ToolEncodeDxt5WithMips(benchmark::State& state)
    {
        EncodeSource();
        const std::string args = "-noprogress -fileformat dds -mipMode Generate -quality " + std::to_string(cQuality) +
                                 " -file " + WorkDir() + "/source.bmp -out " + WorkDir() + "/tool.dds";
        for (auto _ : state)
            if (RunTool(args) != 0)
                state.SkipWithError("the tool failed");
    }

    void BM_SquishCompressChain(benchmark::State& state)
    {
        const Crunch::Texture& chain = EncodeSource();
        const int flags = Crunch::SquishFlags(Crunch::BlockFormat::Dxt5, cQuality);
        for (auto _ : state)
            for (const Crunch::Level& level : chain.levels)
            {
                std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(int(level.width), int(level.height), flags)));
                squish::CompressImage(level.rgba.data(), int(level.width), int(level.height), blocks.data(), flags);
                benchmark::DoNotOptimize(blocks.data());
            }
    }
}

BENCHMARK(BM_ToolDecodeDdsToBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SquishDecompressAndBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolEncodeDxt5WithMips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SquishCompressChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
