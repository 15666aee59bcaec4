// The host's sound output. Plays sound assets fire-and-forget through a back
// end: Qt Multimedia in the client, a recording back end in tests.
#pragma once

#include "AssetFwd.h"
#include "float3.h"

#include <QList>
#include <QObject>
#include <QString>

class Framework;

#include <boost/shared_ptr.hpp>
#include <memory>

namespace SoundChannel
{
    enum SoundType
    {
        Triggered = 0,
        Ambient = 1,
        Voice = 2
    };
}

/// One sound being played.
class SoundChannelHandle : public QObject
{
    Q_OBJECT
public:
    SoundChannelHandle(const QString& assetName, SoundChannel::SoundType type) : assetName_(assetName), type_(type) {}
    const QString& AssetName() const { return assetName_; }
    SoundChannel::SoundType Type() const { return type_; }

private:
    QString assetName_;
    SoundChannel::SoundType type_;
};
typedef boost::shared_ptr<SoundChannelHandle> SoundChannelPtr;

/// Where sounds go. Play returns false when the sound cannot be played.
class IAudioBackend
{
public:
    virtual ~IAudioBackend() = default;
    /// gain: 0 (silent) to 1 (full volume).
    virtual bool Play(const AssetPtr& asset, SoundChannel::SoundType type, float gain) = 0;
    virtual QString Name() const = 0;
};

/// Keeps what it is asked to play; plays nothing.
class RecordingAudioBackend : public IAudioBackend
{
public:
    struct Played
    {
        QString assetName;
        QString assetType;
        SoundChannel::SoundType type;
        float gain;
    };
    bool Play(const AssetPtr& asset, SoundChannel::SoundType type, float gain) override;
    QString Name() const override { return "recording"; }
    QList<Played> played;
};

class AudioAPI : public QObject
{
    Q_OBJECT
public:
    /// The back end: "recording" when the environment's DARIZI_AUDIO_BACKEND
    /// says so, else Qt Multimedia.
    explicit AudioAPI(Framework* framework);
    ~AudioAPI() override;

    /// Replaces the back end (the API owns it); null restores Qt Multimedia.
    void SetBackend(IAudioBackend* backend);
    IAudioBackend* Backend() const { return backend_.get(); }
    /// The back end as a recording one, or null.
    RecordingAudioBackend* RecordingBackend() const;

    /// Where the listener is (the active camera, for spatial sound).
    void SetListenerPosition(const float3& position) { listenerPosition_ = position; }
    float3 ListenerPosition() const { return listenerPosition_; }
    /// The gain of a sound at source for a listener: 1 up to innerRadius,
    /// falling linearly to 0 at outerRadius, 0 beyond (an outer radius not
    /// above the inner one: 1 inside it, 0 outside).
    static float SpatialGain(const float3& listener, const float3& source, float innerRadius, float outerRadius);

    /// Qt Multimedia's GStreamer player hands GStreamer's warnings to Qt's
    /// log as `Warning: "<text>"`, with nothing to say whose they are (e.g.
    /// "Failed to connect: Connection refused" whenever GStreamer tries a
    /// PulseAudio output and no sound server runs, before it goes on with
    /// the next output). From this call on (the Qt Multimedia back end makes
    /// it before its first player) such a line becomes one debug line
    /// "AudioAPI: GStreamer (playing a sound) warns: <text>", with what it
    /// means where that is known; every other Qt message goes on to the
    /// handler that was there before. Calling it again changes nothing.
    static void TakeOverGStreamerWarnings();

public slots:
    /// Plays an "Audio" asset at once. Null, unloaded and non-audio assets
    /// play nothing (with a warning) and give a null channel. The channel
    /// argument is kept for callers that pass one; a new channel is made.
    SoundChannelPtr PlaySound(AssetPtr asset, SoundChannel::SoundType type = SoundChannel::Triggered,
                              SoundChannelPtr channel = SoundChannelPtr());

    /// Plays an "Audio" asset at a position in the world, with the spatial
    /// gain for the listener's position now; out of range (gain 0) it plays
    /// nothing and gives a null channel, without a warning.
    SoundChannelPtr PlaySound3D(const float3& position, AssetPtr asset,
                                SoundChannel::SoundType type = SoundChannel::Triggered, float innerRadius = 0.f,
                                float outerRadius = 20.f);

signals:
    void SoundPlayed(const QString& assetName);

private:
    Framework* framework_;
    std::unique_ptr<IAudioBackend> backend_;
    float3 listenerPosition_ = float3::zero;

    SoundChannelPtr Play(const AssetPtr& asset, SoundChannel::SoundType type, float gain);
};
