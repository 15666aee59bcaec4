// Cloud layers: their parameters, seeding, and the saved-layer format.
#pragma once

#include "Allocator.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace SilverLining
{
    class Atmosphere;

    enum CloudTypes : int
    {
        CIRROCUMULUS = 0,
        CIRRUS_FIBRATUS = 1,
        STRATUS = 2,
        CUMULUS_MEDIOCRIS = 3,
        CUMULUS_CONGESTUS = 4,
        CUMULONIMBUS_CAPPILATUS = 5,
        STRATOCUMULUS = 6,
        NUM_CLOUD_TYPES = 7
    };

    enum PrecipitationTypes
    {
        NONE = 0,
        RAIN = 1,
        DRY_SNOW = 2,
        WET_SNOW = 3,
        SLEET = 4,
        NUM_PRECIPITATION_TYPES = 5
    };

    /// One kind of precipitation falling from a layer.
    struct Precipitation
    {
        int type = NONE;
        /// Millimetres per hour.
        double intensity = 0.0;
        /// Distances within which it is drawn; -1 for the kit's own.
        double nearClip = -1.0, farClip = -1.0;
        bool userDefinedClip = false;
    };

    /// A layer of clouds. Every setter ignores values that are not finite and
    /// brings the others into the layer's ranges (README): what a layer holds
    /// can always be saved and restored.
    class CloudLayer : public MemObject
    {
    public:
        explicit CloudLayer(CloudTypes type);
        virtual ~CloudLayer() = default;

        CloudTypes GetType() const { return type_; }

        /// Height of the layer's base above sea level, metres. keepClouds
        /// true moves the seeded clouds with the base; false drops them
        /// until the next SeedClouds.
        void SetBaseAltitude(double metres, bool keepClouds);
        void SetThickness(double metres);
        /// Extent east-west and north-south, metres.
        void SetBaseWidth(double metres);
        void SetBaseLength(double metres);
        /// Share of the sky the layer covers, 0 to 1.
        void SetDensity(double density);
        /// Opacity of the layer, 0 to 1.
        void SetAlpha(double alpha);
        /// Clouds thin out toward the layer's edges.
        void SetFadeTowardEdges(bool fade);
        /// The cloud pattern repeats beyond one base width and length.
        void SetCloudWrapping(bool wrap);
        /// Centre of the layer, metres east and north of the origin.
        void SetLayerPosition(double east, double north);
        /// The layer follows the camera and reaches the horizon.
        void SetIsInfinite(bool infinite);
        /// Shows or hides the layer, fading over the given milliseconds.
        void SetEnabled(bool enabled, unsigned long fadeMilliseconds = 0);
        /// Adds or replaces one kind of precipitation (intensity in mm/h);
        /// type NONE clears them all.
        void SetPrecipitation(int type, double intensity, double nearClip = -1.0, double farClip = -1.0,
                              bool userDefinedClip = false);

        double GetBaseAltitude() const { return altitude_; }
        double GetThickness() const { return thickness_; }
        double GetBaseWidth() const { return width_; }
        double GetBaseLength() const { return length_; }
        double GetDensity() const { return density_; }
        double GetAlpha() const { return alpha_; }
        bool GetFadeTowardEdges() const { return fade_; }
        bool GetCloudWrapping() const { return wrap_; }
        void GetLayerPosition(double& east, double& north) const
        {
            east = east_;
            north = north_;
        }
        bool GetIsInfinite() const { return infinite_; }
        /// The state last asked for (a fade may still be running).
        bool GetEnabled() const { return enabled_; }
        /// Visibility now, 0 to 1, following the fade.
        double GetFadeFactor() const;
        /// By type, lowest first.
        const std::map<int, Precipitation>& GetPrecipitation() const { return precipitation_; }

        /// Places new clouds: a fresh seed from the atmosphere.
        void SeedClouds(const Atmosphere& atmosphere);
        bool IsSeeded() const { return seeded_; }
        uint32_t GetSeed() const { return seed_; }
        /// Changes whenever the cloud pattern changes (seed, type, density).
        unsigned GetPatternVersion() const { return patternVersion_; }
        /// The cloud cover as size x size bytes (0 clear, 255 full), from the
        /// seed, the type and the density.
        std::vector<uint8_t> CoverageMap(int size) const;

        /// Writes the saved layer to a file (README: format). False when the
        /// file cannot be written.
        bool Save(const char* path) const;
        /// The saved layer as bytes.
        std::vector<uint8_t> SaveToMemory() const;
        /// Reads a saved layer of this layer's type. Bytes after the declared
        /// length are ignored (a cloud-layer file appends its type byte).
        /// False, with the layer unchanged, for anything else.
        bool Restore(const Atmosphere& atmosphere, const char* path);
        bool RestoreFromMemory(const Atmosphere& atmosphere, const uint8_t* data, size_t size);

        /// Caps of the format.
        static const size_t MaxFileSize = 1 << 20;

    private:
        void Touch() { ++patternVersion_; }

        CloudTypes type_;
        double altitude_ = 3000.0, thickness_ = 100.0, width_ = 3000.0, length_ = 3000.0;
        double density_ = 0.5, alpha_ = 1.0, east_ = 0.0, north_ = 0.0;
        bool fade_ = false, wrap_ = true, infinite_ = false, enabled_ = true;
        double fadeFrom_ = 1.0, fadeStart_ = 0.0, fadeSeconds_ = 0.0;
        std::map<int, Precipitation> precipitation_;
        bool seeded_ = false;
        uint32_t seed_ = 0;
        unsigned patternVersion_ = 0;
    };

    class CloudLayerFactory
    {
    public:
        /// A new layer of the type (0 to 6), owned by the caller until it is
        /// added to the conditions; null for any other type.
        static CloudLayer* Create(CloudTypes type);
        static CloudLayer* Create(int type) { return Create(static_cast<CloudTypes>(type)); }
    };
}
