/*
 * Keeps what the sky depends on: time, place, cloud layers and winds. Changes to time, place or
 * time passage raise a version number, by which a reader such as Atmosphere knows its results are
 * old; changes to clouds and winds do not. The running time is never stored: it is worked out from
 * a base time and the clock reading taken with it.
 */
#include "AtmosphericConditions.h"

namespace SilverLining
{
    AtmosphericConditions::~AtmosphericConditions()
    {
        RemoveAllCloudLayers();
    }

    void AtmosphericConditions::SetTime(const LocalTime& time)
    {
        time_ = time;
        anchorUtc_ = Clock::Get()->UtcSeconds();
        ++version_;
    }

    LocalTime AtmosphericConditions::GetTime() const
    {
        LocalTime now = time_;
        // With the base set at clock second 1000, a read at 1030 gives the base plus 30 seconds.
        if (passage_)
            now.AddSeconds(Clock::Get()->UtcSeconds() - anchorUtc_);
        return now;
    }

    void AtmosphericConditions::SetLocation(const Location& location)
    {
        location_ = location;
        ++version_;
    }

    void AtmosphericConditions::EnableTimePassage(bool enabled, long relightMilliseconds)
    {
        // The sky's time runs on from what it shows now.
        time_ = GetTime();
        // The anchor and passage_ may change only after GetTime() has used their old values;
        // otherwise switching off would lose the time already run, and switching on would add the
        // time spent stopped.
        anchorUtc_ = Clock::Get()->UtcSeconds();
        passage_ = enabled;
        relightMs_ = relightMilliseconds < 0 ? 0 : relightMilliseconds;
        ++version_;
    }

    // Takes ownership: the layer is deleted on removal or with the conditions, so it must come
    // from new and be added only once. Null gives -1.
    int AtmosphericConditions::AddCloudLayer(CloudLayer* layer)
    {
        if (!layer)
            return -1;
        const int id = nextId_++;
        layers_[id] = layer;
        return id;
    }

    bool AtmosphericConditions::RemoveCloudLayer(int id)
    {
        auto it = layers_.find(id);
        if (it == layers_.end())
            return false;
        delete it->second;
        layers_.erase(it);
        return true;
    }

    void AtmosphericConditions::RemoveAllCloudLayers()
    {
        for (auto& entry : layers_)
            delete entry.second;
        layers_.clear();
    }

    CloudLayer* AtmosphericConditions::GetCloudLayer(int id) const
    {
        auto it = layers_.find(id);
        return it == layers_.end() ? nullptr : it->second;
    }

    void AtmosphericConditions::SetWind(const WindVolume& wind)
    {
        winds_.push_back(wind);
    }

    void AtmosphericConditions::ClearWindVolumes()
    {
        winds_.clear();
    }

    // Where volumes overlap, the one added last wins; outside all of them both results are 0.
    void AtmosphericConditions::GetWind(double altitude, double& speed, double& directionDegrees) const
    {
        speed = 0.0;
        directionDegrees = 0.0;
        for (const WindVolume& wind : winds_)
            if (wind.Contains(altitude))
            {
                speed = wind.GetWindSpeed();
                directionDegrees = wind.GetDirection();
            }
    }
}
