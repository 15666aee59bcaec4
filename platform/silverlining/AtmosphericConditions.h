// What the sky shows: time, place, time passage, cloud layers and wind.
#pragma once

#include "CloudLayer.h"
#include "LocalTime.h"
#include "WindVolume.h"

#include <map>
#include <vector>

namespace SilverLining
{
    class AtmosphericConditions : public MemObject
    {
    public:
        AtmosphericConditions() = default;
        ~AtmosphericConditions();
        AtmosphericConditions(const AtmosphericConditions&) = delete;
        AtmosphericConditions& operator=(const AtmosphericConditions&) = delete;

        /// The time of the sky; with passage on it runs on from here.
        void SetTime(const LocalTime& time);
        /// The time now (with passage on: the time set plus the clock's
        /// seconds since then).
        LocalTime GetTime() const;
        void SetLocation(const Location& location);
        const Location& GetLocation() const { return location_; }

        /// With passage on the sky's clock runs with the real one; the sun,
        /// moon and colours are worked out again at most every
        /// relightMilliseconds (0: at every look).
        void EnableTimePassage(bool enabled, long relightMilliseconds);
        bool IsTimePassageEnabled() const { return passage_; }
        long GetRelightInterval() const { return relightMs_; }

        /// Takes the layer over; its id, or -1 for null.
        int AddCloudLayer(CloudLayer* layer);
        /// Removes and frees the layer; false for an unknown id.
        bool RemoveCloudLayer(int id);
        void RemoveAllCloudLayers();
        CloudLayer* GetCloudLayer(int id) const;
        const std::map<int, CloudLayer*>& GetCloudLayers() const { return layers_; }

        /// Adds a wind volume.
        void SetWind(const WindVolume& wind);
        void ClearWindVolumes();
        const std::vector<WindVolume>& GetWindVolumes() const { return winds_; }
        /// Wind at an altitude (the last volume containing it); speed 0 when none.
        void GetWind(double altitude, double& speed, double& directionDegrees) const;

        /// Changes whenever time, place or passage are set.
        unsigned GetVersion() const { return version_; }

    private:
        LocalTime time_;
        double anchorUtc_ = 0.0;
        Location location_;
        bool passage_ = false;
        long relightMs_ = 0;
        std::map<int, CloudLayer*> layers_;
        int nextId_ = 0;
        std::vector<WindVolume> winds_;
        unsigned version_ = 0;
    };
}
