// crunch: the installation's texture tool. Converts one texture between
// pictures (PNG, JPEG, BMP, TGA), DDS and the installation's CRN container,
// with optional clamping, power-of-two rescaling and mipmap handling. The
// texture viewer runs it to turn DDS and CRN into a BMP it can show, the
// scene optimizer to compress the textures it packs (README.md).
//
// Exit code 0 on success, 1 on any failure, with a line saying why.
#include "CrunchTexture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Holds the settings of one run. Defaults double as "not given" marks: an empty rescaleMode or
    // logFile and a zero clampWidth switch their step off. An empty fileFormat or out is filled in
    // at the end of ParseArguments, so after it succeeds both are set and Run can use them
    // unchecked.
    struct Options
    {
        std::string file;
        std::string out;
        std::string fileFormat;  // bmp, dds, crn
        std::string logFile;
        // Passed to the DDS and CRN writers only; a BMP ignores it. 128 is the lowest value for
        // which SquishFlags is documented to pick cluster fit.
        int quality = 128;
        // Set together by -clampscale, each at least 1, so testing clampWidth alone tells whether
        // a clamp was asked for.
        uint32_t clampWidth = 0, clampHeight = 0;
        std::string rescaleMode;  // nearest, lo, hi
        std::string mipMode = "UseSource";
        // Read only when mipMode is Generate. A 16384 pixel side has 15 levels down to 1, so the
        // default of 16 never shortens a chain.
        uint32_t maxMips = 16;
    };

    /// Everything the tool says goes to standard output and, with -logfile,
    /// is appended to the log file.
    class Output
    {
    public:
        void SetLog(const std::string& path) { logPath_ = path; }
        void Line(const std::string& text)
        {
            // Printed at once but also collected, so SetLog may come after the first lines and
            // they still reach the log at Flush.
            std::fputs((text + "\n").c_str(), stdout);
            log_ += text + "\n";
        }
        void Flush()
        {
            std::fflush(stdout);
            // Without a path the text stays in log_; with nothing collected the log file is
            // neither created nor touched.
            if (logPath_.empty() || log_.empty())
                return;
            std::ofstream log(logPath_, std::ios::app | std::ios::binary);
            log << log_;
            // Emptied so that a second Flush appends only what was said since the first.
            log_.clear();
        }

    private:
        std::string logPath_;
        std::string log_;
    };

    // Accepts plain decimal digits only, so a sign, a space or a trailing letter is refused, and
    // value is left alone on failure. Ten digits at most, 9999999999, fit the 64-bit result, so
    // the range check sees the true number before it is narrowed to 32 bits.
    bool ParseUInt(const std::string& text, uint32_t min, uint32_t max, uint32_t& value)
    {
        if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (v < min || v > max)
            return false;
        value = uint32_t(v);
        return true;
    }

    // Lower-case suffix without its dot: "tex/A.CRN" gives "crn". A dot before the last slash
    // belongs to a directory, so "v1.2/tex" gives an empty string.
    std::string SuffixOf(const std::string& path)
    {
        const size_t slash = path.find_last_of('/');
        const size_t dot = path.find_last_of('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            return std::string();
        std::string s = path.substr(dot + 1);
        // The unsigned char parameter matters: std::tolower is undefined for the negative values a
        // plain char can hold in a non-ASCII path.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    }

    /// Parses the arguments; false with the reason for an unknown option or a bad value.
    bool ParseArguments(int argc, char** argv, Options& o, std::string& error)
    {
        // True when count more arguments follow position i. With argc 3 and -file at 1, 1 + 1 is
        // below 3 and the value exists; with -file last, at 2, it is refused. Must run before argv
        // is read past i.
        auto need = [&](int& i, int count) {
            if (i + count >= argc)
            {
                error = std::string("option ") + argv[i] + " needs " + std::to_string(count) + " value(s)";
                return false;
            }
            return true;
        };
        for (int i = 1; i < argc; ++i)
        {
            const std::string a = argv[i];
            uint32_t v = 0;
            if (a == "-noprogress")
                continue;
            if (a == "-file" || a == "-out" || a == "-logfile" || a == "-fileformat" || a == "-rescalemode" ||
                a == "-mipMode" || a == "-quality" || a == "-maxmips")
            {
                if (!need(i, 1))
                    return false;
                // Steps over the value so the loop does not take it for an option; a value
                // beginning with a dash is therefore taken as it is. When an option is repeated,
                // the last one wins.
                const std::string value = argv[++i];
                if (a == "-file")
                    o.file = value;
                else if (a == "-out")
                    o.out = value;
                else if (a == "-logfile")
                    o.logFile = value;
                else if (a == "-fileformat")
                {
                    if (value != "bmp" && value != "dds" && value != "crn")
                    {
                        error = "bad -fileformat \"" + value + "\" (bmp, dds or crn)";
                        return false;
                    }
                    o.fileFormat = value;
                }
                else if (a == "-rescalemode")
                {
                    if (value != "nearest" && value != "lo" && value != "hi")
                    {
                        error = "bad -rescalemode \"" + value + "\" (nearest, lo or hi)";
                        return false;
                    }
                    o.rescaleMode = value;
                }
                else if (a == "-mipMode")
                {
                    if (value != "UseSource" && value != "Generate" && value != "None")
                    {
                        error = "bad -mipMode \"" + value + "\" (UseSource, Generate or None)";
                        return false;
                    }
                    o.mipMode = value;
                }
                else if (a == "-quality")
                {
                    if (!ParseUInt(value, 0, 255, v))
                    {
                        error = "bad -quality \"" + value + "\" (0..255)";
                        return false;
                    }
                    o.quality = int(v);
                }
                else
                {
                    // Last branch of the list tested above, so it stands for -maxmips. An option
                    // added to that list needs its own branch before this one, or its value would
                    // be read as a level count.
                    if (!ParseUInt(value, 1, 16, v))
                    {
                        error = "bad -maxmips \"" + value + "\" (1..16)";
                        return false;
                    }
                    o.maxMips = v;
                }
                continue;
            }
            if (a == "-clampscale")
            {
                if (!need(i, 2))
                    return false;
                if (!ParseUInt(argv[i + 1], 1, Crunch::cMaxDimension, o.clampWidth) ||
                    !ParseUInt(argv[i + 2], 1, Crunch::cMaxDimension, o.clampHeight))
                {
                    error = std::string("bad -clampscale \"") + argv[i + 1] + " " + argv[i + 2] + "\" (1..16384 each)";
                    return false;
                }
                i += 2;
                continue;
            }
            error = "unknown option \"" + a + "\"";
            return false;
        }
        if (o.file.empty())
        {
            error = "no input: -file is missing";
            return false;
        }
        // The format is settled before the output name because the default name is built from it.
        // An explicit -fileformat wins over the suffix of -out; a suffix other than bmp or crn, or
        // none, means DDS.
        if (o.fileFormat.empty())
        {
            const std::string s = SuffixOf(o.out);
            o.fileFormat = s == "bmp" || s == "crn" ? s : "dds";
        }
        if (o.out.empty())
        {
            const size_t slash = o.file.find_last_of('/');
            const size_t dot = o.file.find_last_of('.');
            // Cuts the suffix by the same rule as SuffixOf: "tex/a.png" becomes "tex/a.dds", while
            // "v1.2/tex" keeps its whole name and becomes "v1.2/tex.dds". A DDS input without -out
            // thus names itself as the target, which WriteFile allows for.
            const std::string stem =
                dot == std::string::npos || (slash != std::string::npos && dot < slash) ? o.file : o.file.substr(0, dot);
            o.out = stem + "." + o.fileFormat;
        }
        return true;
    }

    // Reads in 64 KiB pieces and counts as it goes, so the size limit needs no file length
    // beforehand. An empty file succeeds with empty data and is left to the reader to judge.
    bool ReadFile(const std::string& path, std::vector<uint8_t>& data, std::string& error)
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
        {
            error = "cannot open input \"" + path + "\": " + std::strerror(errno);
            return false;
        }
        data.clear();
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        {
            // Tested before the insert, so data never grows past the limit; exactly 256 MiB is
            // still accepted.
            if (data.size() + n > Crunch::cMaxInputBytes)
            {
                std::fclose(f);
                error = "input \"" + path + "\" larger than 256 MiB";
                return false;
            }
            data.insert(data.end(), buffer, buffer + n);
        }
        // fread returns 0 both at the end and on an error; only ferror tells them apart, and it
        // has to be asked before fclose.
        const bool failed = std::ferror(f);
        std::fclose(f);
        if (failed)
        {
            error = "cannot read input \"" + path + "\"";
            return false;
        }
        return true;
    }

    /// Written beside the target and renamed over it: a failure leaves no
    /// half-written file (and the input, when it is the target, as it was).
    bool WriteFile(const std::string& path, const std::vector<uint8_t>& data, std::string& error)
    {
        // Same directory as the target, so the rename stays within one file system; the process id
        // keeps parallel runs from sharing a temporary file.
        const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
        std::FILE* f = std::fopen(temporary.c_str(), "wb");
        if (!f)
        {
            error = "cannot write \"" + path + "\": " + std::strerror(errno);
            return false;
        }
        const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
        // Closing writes out what stdio still buffers, so a full disk may show only here. The
        // rename below runs only if both write and close succeeded.
        const bool closed = std::fclose(f) == 0;
        if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0)
        {
            // The message is built before std::remove, which may change errno.
            error = "cannot write \"" + path + "\": " + std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
        return true;
    }

    // Returns a power of two unchanged in every mode. Otherwise lo and hi are the powers on either
    // side: for 80 they are 64 and 128, and nearest picks 64 (16 away against 48). A tie goes up:
    // 96 is 32 from both and becomes 128.
    uint32_t PowerOfTwo(uint32_t side, const std::string& mode)
    {
        uint32_t lo = 1;
        while (lo * 2 <= side)
            lo *= 2;
        if (lo == side)
            return side;
        const uint32_t hi = std::min(lo * 2, Crunch::cMaxDimension);
        if (mode == "lo")
            return lo;
        if (mode == "hi")
            return hi;
        return side - lo < hi - side ? lo : hi;
    }

    // Needs at least one level, so call it only after a successful read. The format shown is that
    // of the source, not of the output.
    std::string Describe(const Crunch::Texture& t)
    {
        const Crunch::Level& top = t.levels.front();
        return "Width: " + std::to_string(top.width) + ", Height: " + std::to_string(top.height) +
               ", Levels: " + std::to_string(t.levels.size()) + ", Format: " + t.format;
    }

    // Does the whole conversion and returns the exit code. Each failure returns 1 directly,
    // leaving the closing line and the log to main.
    int Run(int argc, char** argv, Output& out)
    {
        Options o;
        std::string error;
        if (!ParseArguments(argc, argv, o, error))
        {
            out.Line("crunch: error: " + error);
            out.Line("crunch: usage: crunch -file IN [-out OUT] [-fileformat bmp|dds|crn] [-quality 0..255] "
                     "[-clampscale W H] [-rescalemode nearest|lo|hi] [-mipMode UseSource|Generate|None] "
                     "[-maxmips 1..16] [-logfile F] [-noprogress]");
            return 1;
        }
        out.SetLog(o.logFile);
        out.Line("crunch: texture tool of this installation");
        out.Line("Input texture: " + o.file);
        std::vector<uint8_t> data;
        Crunch::Texture texture;
        // The read stops at the first failing step, so error holds that step's reason.
        if (!ReadFile(o.file, data, error) || !Crunch::ReadAny(data.data(), data.size(), SuffixOf(o.file), texture, error))
        {
            out.Line("crunch: error: " + error);
            return 1;
        }
        // The decoded texture owns its pixels, so the input bytes can go before resizing and
        // compression need memory; clear alone would keep the allocation.
        data.clear();
        data.shrink_to_fit();
        out.Line("Texture successfully loaded");
        out.Line("Source texture: " + Describe(texture));

        // Size: clamp into the box keeping the aspect, then the power of two.
        const Crunch::Level& top = texture.levels.front();
        uint32_t width = top.width, height = top.height;
        if (o.clampWidth && (width > o.clampWidth || height > o.clampHeight))
        {
            // The smaller ratio fits both sides: 4000x3000 into 1024x1024 gives 0.256 and
            // 1024x768. Adding 0.5 rounds to nearest, and the lower bound keeps a thin side alive:
            // 4096x1 into 1024x1024 would otherwise get height 0.
            const double scale = std::min(double(o.clampWidth) / width, double(o.clampHeight) / height);
            width = std::max(1u, std::min(o.clampWidth, uint32_t(width * scale + 0.5)));
            height = std::max(1u, std::min(o.clampHeight, uint32_t(height * scale + 0.5)));
        }
        if (!o.rescaleMode.empty())
        {
            width = PowerOfTwo(width, o.rescaleMode);
            height = PowerOfTwo(height, o.rescaleMode);
        }
        const bool resized = width != top.width || height != top.height;
        // Counted before a resize throws the old levels away; the mipmap choice below needs to
        // know whether the source had a chain.
        const uint32_t sourceLevels = uint32_t(texture.levels.size());
        if (resized)
        {
            out.Line("crunch: resizing to " + std::to_string(width) + "x" + std::to_string(height));
            // top refers into texture.levels, so the scaled level must be finished before the
            // clear and top must not be used after it.
            Crunch::Level scaled = Crunch::Resize(top, width, height);
            texture.levels.clear();
            texture.levels.push_back(std::move(scaled));
        }
        // Mipmaps: kept from the source (made anew after a resize), made, or dropped.
        if (o.mipMode == "Generate")
            Crunch::GenerateMips(texture, o.maxMips);
        else if (o.mipMode == "None")
            texture.levels.resize(1);
        else if (resized && sourceLevels > 1)
            Crunch::GenerateMips(texture, sourceLevels);
        // A BMP holds one picture; trimming here also makes the final line report one level.
        if (o.fileFormat == "bmp")
            texture.levels.resize(1);

        std::vector<uint8_t> encoded;
        std::string format;
        if (o.fileFormat == "bmp")
        {
            const bool alpha = Crunch::HasAlpha(texture);
            Crunch::WriteBmp(texture.levels.front(), alpha, encoded);
            format = alpha ? "A8R8G8B8" : "R8G8B8";
        }
        else
        {
            const bool ok = o.fileFormat == "dds" ? Crunch::WriteDds(texture, o.quality, encoded, error)
                                                  : Crunch::WriteCrn(texture, o.quality, encoded, error);
            if (!ok)
            {
                out.Line("crunch: error: " + error);
                return 1;
            }
            // The writers do not report their choice, so this label repeats their rule, DXT5 with
            // alpha and DXT1 without, and has to change along with it.
            format = std::string(o.fileFormat == "crn" ? "CRN " : "") + (Crunch::HasAlpha(texture) ? "DXT5" : "DXT1");
        }
        if (!WriteFile(o.out, encoded, error))
        {
            out.Line("crunch: error: " + error);
            return 1;
        }
        out.Line("Output texture: " + o.out);
        out.Line("Texture successfully written: Width: " + std::to_string(texture.levels.front().width) +
                 ", Height: " + std::to_string(texture.levels.front().height) +
                 ", Levels: " + std::to_string(texture.levels.size()) + ", Format: " + format);
        return 0;
    }
}

// The only place that flushes, after Run has returned by whichever path, so the log also gets the
// error lines and the exit status.
int main(int argc, char** argv)
{
    Output out;
    const int code = Run(argc, argv, out);
    out.Line("Exit status: " + std::to_string(code));
    out.Flush();
    return code;
}
