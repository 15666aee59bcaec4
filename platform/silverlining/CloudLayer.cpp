/*
 * Keeps one cloud layer's settings, turns seed, type and density into a tileable cover map, and
 * stores the layer as a small binary record. Setters clamp to the limits below and restoring tests
 * against the same limits, so the two must change together. A change to the pattern goes through
 * Touch, which bumps a version that holders of a cover map can compare; size and opacity leave it
 * alone. Fades are not stepped: SetEnabled notes where and when one starts, and GetFadeFactor
 * works out the present value from the clock.
 */
#include "CloudLayer.h"
#include "Atmosphere.h"
#include "LocalTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace SilverLining
{
    namespace
    {
        // Ranges a layer keeps its values in; Restore refuses anything outside.
        const double maxAltitude = 1.0e6;
        const double maxThickness = 1.0e5;
        // Extents start at 1 rather than 0, so a stored width or length can be divided by.
        const double minExtent = 1.0, maxExtent = 1.0e7;
        const double maxOffset = 1.0e8;
        const double maxIntensity = 1000.0;
        const double maxClip = 1.0e6;
        // NONE has a number but is not stored, and the map holds one entry per type, which leaves
        // four: RAIN to SLEET.
        const int maxPrecipitations = NUM_PRECIPITATION_TYPES - 1;

        const uint8_t magic[4] = {'O', 'V', 'C', 'L'};
        const uint16_t formatVersion = 1;
        const size_t headerSize = 10;                       // magic, version, payload length
        // Adds up to 71 bytes; with the header the shortest saved layer takes 81.
        const size_t fixedPayload = 1 + 8 * 8 + 1 + 4 + 1;  // type, eight doubles, flags, seed, count
        // Type, intensity, near clip, far clip and the user flag: 26 bytes for each kind.
        const size_t precipitationSize = 1 + 3 * 8 + 1;

        // These bits go into the saved file, so changing a value changes how existing files read.
        // A new bit also needs the 0x1f mask in RestoreFromMemory widened.
        enum Flags : uint8_t
        {
            FadeFlag = 1,
            WrapFlag = 2,
            InfiniteFlag = 4,
            EnabledFlag = 8,
            SeededFlag = 16
        };

        // A NaN would come out as hi, because comparisons with it are false; the setters therefore
        // test isfinite first.
        double Clamp(double v, double lo, double hi)
        {
            return std::max(lo, std::min(hi, v));
        }

        bool InRange(double v, double lo, double hi)
        {
            return std::isfinite(v) && v >= lo && v <= hi;
        }

        // -1 is the one negative value let through: SetPrecipitation stores it for any negative
        // clip.
        bool ClipInRange(double v)
        {
            return v == -1.0 || InRange(v, 0.0, maxClip);
        }

        double Now()
        {
            return Clock::Get()->UtcSeconds();
        }

        // Little-endian writing and bounded reading.
        struct Writer
        {
            std::vector<uint8_t> bytes;
            void U8(uint8_t v) { bytes.push_back(v); }
            // Shifting puts the low byte first whatever the machine's own byte order: 1 becomes 01
            // 00.
            void U16(uint16_t v)
            {
                for (int i = 0; i < 2; ++i)
                    bytes.push_back(uint8_t(v >> (8 * i)));
            }
            void U32(uint32_t v)
            {
                for (int i = 0; i < 4; ++i)
                    bytes.push_back(uint8_t(v >> (8 * i)));
            }
            void F64(double d)
            {
                uint64_t v;
                // Copies the bits instead of converting the number, so a restored double equals
                // the saved one exactly.
                std::memcpy(&v, &d, 8);
                for (int i = 0; i < 8; ++i)
                    bytes.push_back(uint8_t(v >> (8 * i)));
            }
        };

        struct Reader
        {
            const uint8_t* data;
            size_t size;
            size_t pos = 0;
            bool ok = true;
            // A failed read sticks: later reads return 0 and leave pos alone, so a caller can read
            // a run of fields and test ok once at the end. pos stays within size, which keeps the
            // unsigned subtraction from wrapping.
            bool Need(size_t n)
            {
                if (!ok || size - pos < n)
                    ok = false;
                return ok;
            }
            uint8_t U8() { return Need(1) ? data[pos++] : 0; }
            uint16_t U16()
            {
                if (!Need(2))
                    return 0;
                uint16_t v = uint16_t(data[pos] | (data[pos + 1] << 8));
                pos += 2;
                return v;
            }
            uint32_t U32()
            {
                if (!Need(4))
                    return 0;
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i)
                    v |= uint32_t(data[pos + i]) << (8 * i);
                pos += 4;
                return v;
            }
            double F64()
            {
                if (!Need(8))
                    return 0.0;
                uint64_t v = 0;
                for (int i = 0; i < 8; ++i)
                    v |= uint64_t(data[pos + i]) << (8 * i);
                pos += 8;
                double d;
                std::memcpy(&d, &v, 8);
                return d;
            }
        };

        // Tileable value noise of a seed.
        uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed)
        {
            // Unsigned products wrap by definition, so the same inputs give the same hash
            // everywhere. The shifts fold high bits into the low ones that Lattice keeps.
            uint32_t h = seed ^ (x * 0x8da6b343u) ^ (y * 0xd8163841u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            return h;
        }

        double Lattice(int x, int y, int periodX, int periodY, uint32_t seed)
        {
            // In C++ the remainder keeps the sign of its left side, hence the added period: with
            // period 4, -1 becomes 3 and 4 becomes 0.
            x = ((x % periodX) + periodX) % periodX;
            y = ((y % periodY) + periodY) % periodY;
            // Keeps 24 bits and divides by their largest value, so both 0 and 1 can occur.
            return (Hash(uint32_t(x), uint32_t(y), seed) & 0xffffff) / double(0xffffff);
        }

        // The slope is zero at 0 and 1, so neighbouring cells join without a crease; 0.25 gives
        // 0.15625.
        double Smooth(double t)
        {
            return t * t * (3.0 - 2.0 * t);
        }

        // Blends the four lattice corners around the point. With periodX 4, u = 0.9 gives x = 3.6,
        // between columns 3 and 4; Lattice wraps 4 to 0, so the right edge runs on into the left
        // one.
        double ValueNoise(double u, double v, int periodX, int periodY, uint32_t seed)
        {
            const double x = u * periodX, y = v * periodY;
            const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
            const double fx = Smooth(x - x0), fy = Smooth(y - y0);
            const double a = Lattice(x0, y0, periodX, periodY, seed), b = Lattice(x0 + 1, y0, periodX, periodY, seed);
            const double c = Lattice(x0, y0 + 1, periodX, periodY, seed),
                         d = Lattice(x0 + 1, y0 + 1, periodX, periodY, seed);
            return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
        }

        struct Shape
        {
            int periodX, periodY;  // lowest octave
            double softness;       // width of the cloud edge
            double bias;           // added cover
        };

        // The periods count cells across the tile, so unequal ones stretch the pattern: 2 by 16
        // makes features eight times as long in x as in y. Softness must stay above zero, because
        // CoverageMap divides by it.
        Shape ShapeOf(CloudTypes type)
        {
            switch (type)
            {
            case CIRROCUMULUS: return {16, 16, 0.08, 0.0};
            case CIRRUS_FIBRATUS: return {2, 16, 0.25, 0.0};
            case STRATUS: return {2, 2, 0.35, 0.25};
            case CUMULUS_MEDIOCRIS: return {6, 6, 0.06, 0.0};
            case CUMULUS_CONGESTUS: return {4, 4, 0.06, 0.0};
            case CUMULONIMBUS_CAPPILATUS: return {2, 2, 0.08, 0.1};
            case STRATOCUMULUS: return {5, 5, 0.15, 0.15};
            default: return {4, 4, 0.1, 0.0};
            }
        }
    }

    CloudLayer::CloudLayer(CloudTypes type)
        : type_(type)
    {
    }

    void CloudLayer::SetBaseAltitude(double metres, bool keepClouds)
    {
        if (!std::isfinite(metres))
            return;
        altitude_ = Clamp(metres, 0.0, maxAltitude);
        // Only the flag is cleared; seed_ keeps its value and CoverageMap does not look at the
        // flag. A layer without seeded clouds has nothing to drop, so its version stays put.
        if (!keepClouds && seeded_)
        {
            seeded_ = false;
            Touch();
        }
    }

    void CloudLayer::SetThickness(double metres)
    {
        if (std::isfinite(metres))
            thickness_ = Clamp(metres, 0.0, maxThickness);
    }

    void CloudLayer::SetBaseWidth(double metres)
    {
        if (std::isfinite(metres))
            width_ = Clamp(metres, minExtent, maxExtent);
    }

    void CloudLayer::SetBaseLength(double metres)
    {
        if (std::isfinite(metres))
            length_ = Clamp(metres, minExtent, maxExtent);
    }

    void CloudLayer::SetDensity(double density)
    {
        // Compares the clamped value: asking for 1.5 on a layer already at 1 does not bump the
        // version, and existing cover maps stay valid.
        if (std::isfinite(density) && Clamp(density, 0.0, 1.0) != density_)
        {
            density_ = Clamp(density, 0.0, 1.0);
            Touch();
        }
    }

    void CloudLayer::SetAlpha(double alpha)
    {
        if (std::isfinite(alpha))
            alpha_ = Clamp(alpha, 0.0, 1.0);
    }

    void CloudLayer::SetFadeTowardEdges(bool fade)
    {
        fade_ = fade;
    }

    void CloudLayer::SetCloudWrapping(bool wrap)
    {
        wrap_ = wrap;
    }

    void CloudLayer::SetLayerPosition(double east, double north)
    {
        // Each coordinate is judged alone, so a bad east does not stop a good north.
        if (std::isfinite(east))
            east_ = Clamp(east, -maxOffset, maxOffset);
        if (std::isfinite(north))
            north_ = Clamp(north, -maxOffset, maxOffset);
    }

    void CloudLayer::SetIsInfinite(bool infinite)
    {
        infinite_ = infinite;
    }

    void CloudLayer::SetEnabled(bool enabled, unsigned long fadeMilliseconds)
    {
        // Must come before the fields below change, since it reads them. Reversing a 2000 ms
        // fade-out after 500 ms thus starts from 0.75 and does not jump.
        fadeFrom_ = GetFadeFactor();
        fadeStart_ = Now();
        fadeSeconds_ = fadeMilliseconds / 1000.0;
        enabled_ = enabled;
    }

    double CloudLayer::GetFadeFactor() const
    {
        const double target = enabled_ ? 1.0 : 0.0;
        // No duration means the target applies at once; this also guards the division below.
        if (fadeSeconds_ <= 0.0)
            return target;
        // The clamp holds the end value after the fade, and the start value if the clock is set
        // back.
        const double t = Clamp((Now() - fadeStart_) / fadeSeconds_, 0.0, 1.0);
        return fadeFrom_ + (target - fadeFrom_) * t;
    }

    void CloudLayer::SetPrecipitation(int type, double intensity, double nearClip, double farClip,
                                      bool userDefinedClip)
    {
        // Tested before the numbers, so NONE clears the map whatever the other arguments hold.
        if (type == NONE)
        {
            precipitation_.clear();
            return;
        }
        if (type < RAIN || type >= NUM_PRECIPITATION_TYPES || !std::isfinite(intensity) ||
            !std::isfinite(nearClip) || !std::isfinite(farClip))
            return;
        Precipitation p;
        p.type = type;
        p.intensity = Clamp(intensity, 0.0, maxIntensity);
        // Any negative distance becomes exactly -1, the only negative that ClipInRange accepts on
        // restoring.
        p.nearClip = nearClip < 0.0 ? -1.0 : Clamp(nearClip, 0.0, maxClip);
        p.farClip = farClip < 0.0 ? -1.0 : Clamp(farClip, 0.0, maxClip);
        p.userDefinedClip = userDefinedClip;
        precipitation_[type] = p;
    }

    void CloudLayer::SeedClouds(const Atmosphere& atmosphere)
    {
        seed_ = atmosphere.NextSeed();
        seeded_ = true;
        Touch();
    }

    std::vector<uint8_t> CloudLayer::CoverageMap(int size) const
    {
        // Bounds the map to between 1 byte and 1024 x 1024 bytes; zero and negative sizes give a
        // single sample.
        size = std::max(1, std::min(size, 1024));
        std::vector<uint8_t> map(size_t(size) * size);
        const Shape shape = ShapeOf(type_);
        const double threshold = 1.0 - density_;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const double u = (x + 0.5) / size, v = (y + 0.5) / size;
                double sum = 0.0, weight = 0.0, amplitude = 1.0;
                // Each octave doubles the cells and halves the weight. Periods stay whole numbers,
                // so the sum still tiles, and the shifted seed gives every octave its own lattice.
                for (int octave = 0; octave < 5; ++octave)
                {
                    const int scale = 1 << octave;
                    sum += amplitude *
                           ValueNoise(u, v, shape.periodX * scale, shape.periodY * scale, seed_ + 977u * octave);
                    weight += amplitude;
                    amplitude *= 0.5;
                }
                // Dividing by the weight, 1.9375, brings the sum back to 0 to 1 before the bias is
                // added.
                const double c = sum / weight + shape.bias * density_;
                // A ramp from 0 at threshold - softness to 1 at threshold + softness. STRATUS at
                // density 0.5 with noise 0.5: c = 0.625, cover = (0.625 - 0.15) / 0.7 = 0.68,
                // stored as 173.
                double cover = (c - (threshold - shape.softness)) / (2.0 * shape.softness);
                // The soft edge would let noise peaks through at density 0 and leave thin spots at
                // density 1. The ends are therefore forced: fully clear, or at least 0.85 covered.
                if (density_ <= 0.0)
                    cover = 0.0;
                else if (density_ >= 1.0)
                    cover = std::max(cover, 0.85 + 0.15 * c);
                map[size_t(y) * size + x] = uint8_t(std::lround(255.0 * Clamp(cover, 0.0, 1.0)));
            }
        return map;
    }

    std::vector<uint8_t> CloudLayer::SaveToMemory() const
    {
        Writer w;
        w.bytes.insert(w.bytes.end(), magic, magic + 4);
        w.U16(formatVersion);
        const size_t count = precipitation_.size();
        // The length counts what follows the header: two kinds of precipitation give 71 + 52 =
        // 123.
        w.U32(uint32_t(fixedPayload + count * precipitationSize));
        w.U8(uint8_t(type_));
        // RestoreFromMemory reads these by position, values[0] to values[7], so the order is part
        // of the format.
        for (double d : {altitude_, thickness_, width_, length_, density_, alpha_, east_, north_})
            w.F64(d);
        w.U8(uint8_t((fade_ ? FadeFlag : 0) | (wrap_ ? WrapFlag : 0) | (infinite_ ? InfiniteFlag : 0) |
                     (enabled_ ? EnabledFlag : 0) | (seeded_ ? SeededFlag : 0)));
        w.U32(seed_);
        w.U8(uint8_t(count));
        for (const auto& entry : precipitation_)
        {
            const Precipitation& p = entry.second;
            w.U8(uint8_t(p.type));
            w.F64(p.intensity);
            w.F64(p.nearClip);
            w.F64(p.farClip);
            w.U8(p.userDefinedClip ? 1 : 0);
        }
        return w.bytes;
    }

    bool CloudLayer::Save(const char* path) const
    {
        if (!path)
            return false;
        FILE* f = std::fopen(path, "wb");
        if (!f)
            return false;
        const std::vector<uint8_t> bytes = SaveToMemory();
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // Closing flushes buffered bytes and can fail itself, so its result counts too. It stands
        // first so that the file is closed even after a short write.
        return std::fclose(f) == 0 && written;
    }

    // Parses into locals and assigns members only after the last check, which is what leaves the
    // layer unchanged on failure.
    bool CloudLayer::RestoreFromMemory(const Atmosphere&, const uint8_t* data, size_t size)
    {
        if (!data || size < headerSize || size > MaxFileSize || std::memcmp(data, magic, 4) != 0)
            return false;
        Reader header{data, size};
        header.pos = 4;
        if (header.U16() != formatVersion)
            return false;
        const uint32_t length = header.U32();
        // size is at least headerSize by now, so the subtraction cannot wrap.
        if (length < fixedPayload || length > size - headerSize)
            return false;
        // Only the declared payload is read: whatever follows is not ours.
        Reader r{data + headerSize, length};
        const uint8_t type = r.U8();
        double values[8];
        for (double& d : values)
            d = r.F64();
        const uint8_t flags = r.U8();
        const uint32_t seed = r.U32();
        const uint8_t count = r.U8();
        // The length must match the count exactly: extra bytes are tolerated after the payload but
        // not inside it.
        if (!r.ok || type != uint8_t(type_) || count > maxPrecipitations ||
            length != fixedPayload + count * precipitationSize)
            return false;
        if (!InRange(values[0], 0.0, maxAltitude) || !InRange(values[1], 0.0, maxThickness) ||
            !InRange(values[2], minExtent, maxExtent) || !InRange(values[3], minExtent, maxExtent) ||
            !InRange(values[4], 0.0, 1.0) || !InRange(values[5], 0.0, 1.0) ||
            !InRange(values[6], -maxOffset, maxOffset) || !InRange(values[7], -maxOffset, maxOffset) ||
            (flags & ~0x1f) != 0)
            return false;
        std::map<int, Precipitation> precipitation;
        for (int i = 0; i < count; ++i)
        {
            Precipitation p;
            p.type = r.U8();
            p.intensity = r.F64();
            p.nearClip = r.F64();
            p.farClip = r.F64();
            const uint8_t user = r.U8();
            // A repeated type is refused rather than letting the later entry win.
            if (!r.ok || p.type < RAIN || p.type >= NUM_PRECIPITATION_TYPES || precipitation.count(p.type) ||
                !InRange(p.intensity, 0.0, maxIntensity) || !ClipInRange(p.nearClip) || !ClipInRange(p.farClip) ||
                user > 1)
                return false;
            p.userDefinedClip = user == 1;
            precipitation[p.type] = p;
        }

        altitude_ = values[0];
        thickness_ = values[1];
        width_ = values[2];
        length_ = values[3];
        density_ = values[4];
        alpha_ = values[5];
        east_ = values[6];
        north_ = values[7];
        fade_ = flags & FadeFlag;
        wrap_ = flags & WrapFlag;
        infinite_ = flags & InfiniteFlag;
        enabled_ = flags & EnabledFlag;
        // Ends any running fade, so the restored enabled state shows at once.
        fadeSeconds_ = 0.0;
        seeded_ = flags & SeededFlag;
        seed_ = seed;
        precipitation_ = precipitation;
        Touch();
        return true;
    }

    bool CloudLayer::Restore(const Atmosphere& atmosphere, const char* path)
    {
        if (!path)
            return false;
        FILE* f = std::fopen(path, "rb");
        if (!f)
            return false;
        // One byte over the cap: a file that fills the buffer is too large, without asking for its
        // size.
        std::vector<uint8_t> bytes(MaxFileSize + 1);
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        if (got > MaxFileSize)
            return false;
        return RestoreFromMemory(atmosphere, bytes.data(), got);
    }

    CloudLayer* CloudLayerFactory::Create(CloudTypes type)
    {
        // CloudTypes has int as its underlying type, so the int overload can cast any number and
        // leave the range test to this line.
        if (int(type) < 0 || int(type) >= NUM_CLOUD_TYPES)
            return nullptr;
        return new CloudLayer(type);
    }
}
