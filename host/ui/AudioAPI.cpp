/*
 * Checks a sound asset, works out its gain and hands it to the current back end, which either
 * plays it through Qt Multimedia or records the request. PlaySound and PlaySound3D both end in
 * AudioAPI::Play, where the asset is checked, the signal is sent and the channel handle is made.
 * The Qt back end gives each sound its own player, independent of the API and of the returned
 * handle. It also puts a process-wide Qt message handler in place before its first player, so that
 * GStreamer's warnings can be told from others.
 */
#include "AudioAPI.h"

#include "AssetAPI.h"
#include "AudioAsset.h"
#include "Framework.h"
#include "IAsset.h"
#include "LoggingFunctions.h"

#include <QBuffer>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace
{
    QtMessageHandler qtHandlerBefore = nullptr;

    /// GStreamer's warnings as Qt Multimedia passes them on
    /// (qWarning() << "Warning:" << text); the rest goes on unchanged.
    void HandleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        static const QString relayed = QStringLiteral("Warning: \"");
        // A message that is just the ten characters of the prefix both starts and ends with the
        // same quote; the size test keeps it out, since the length passed to mid() would be 10 -
        // 10 - 1 = -1.
        if (type == QtWarningMsg && message.startsWith(relayed) && message.endsWith('"') &&
            message.size() > relayed.size())
        {
            // QDebug's quoting taken off again.
            QString text = message.mid(relayed.size(), message.size() - relayed.size() - 1);
            text.replace("\\\"", "\"").replace("\\\\", "\\");
            QString meaning;
            if (text.startsWith("Failed to connect") && text.contains("Connection refused"))
                meaning = " (no PulseAudio sound server answers; GStreamer goes on with its other audio outputs, "
                          "and a sound none of them can play is reported as a failed playback)";
            LogDebug("AudioAPI: GStreamer (playing a sound) warns: " + text + meaning);
            return;
        }
        // Whatever was not rewritten above goes to the earlier handler with its type and context
        // intact.
        if (qtHandlerBefore)
            qtHandlerBefore(type, context, message);
    }

    /// Plays each sound on a player of its own, which deletes itself when the
    /// sound has ended or failed.
    class QtMultimediaAudioBackend : public IAudioBackend
    {
    public:
        // True means that playback was started, not that it will succeed: a failure that comes
        // later is only logged, after the caller has its channel.
        bool Play(const AssetPtr& asset, SoundChannel::SoundType, float gain) override
        {
            AudioAPI::TakeOverGStreamerWarnings();
            QMediaPlayer* player = new QMediaPlayer(nullptr, QMediaPlayer::LowLatency);
            if (player->availability() == QMultimedia::ServiceMissing)
            {
                LogWarning("AudioAPI: no Qt Multimedia service, cannot play " + asset->Name());
                // Nothing is connected or playing yet, so the player can be deleted at once. The
                // false makes AudioAPI::Play return a null channel.
                delete player;
                return false;
            }
            const QString file = asset->DiskSource();
            // Plays from the file on disk when there is one, else from the asset's bytes in
            // memory.
            if (!file.isEmpty() && QFileInfo(file).isFile())
                player->setMedia(QUrl::fromLocalFile(file));
            else
            {
                // The player is the buffer's parent, so the bytes stay available as long as the
                // player reads them. The data is set before open() because QBuffer ignores
                // setData() while it is open.
                QBuffer* buffer = new QBuffer(player);
                buffer->setData(asset->RawData());
                buffer->open(QIODevice::ReadOnly);
                player->setMedia(QMediaContent(), buffer);
            }
            // deleteLater() rather than delete, because the player is still sending this signal. A
            // failure may reach both handlers; a second deleteLater() causes no second deletion.
            QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                             [player](QMediaPlayer::MediaStatus status)
                             {
                                 if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
                                     player->deleteLater();
                             });
            QObject::connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), player,
                             [player](QMediaPlayer::Error)
                             {
                                 LogWarning("AudioAPI: playback failed: " + player->errorString());
                                 player->deleteLater();
                             });
            // Adding 0.5 rounds to the nearest percent: a gain of 0.337 becomes 34. Gains outside
            // 0 to 1 end at 0 or 100.
            player->setVolume(qBound(0, int(gain * 100.f + 0.5f), 100));
            player->play();
            return true;
        }
        QString Name() const override { return "qtmultimedia"; }
    };
}

// Sound output exists in every process with assets; the "Audio" asset type
// is registered with the asset system here.
static HostServiceRegistrar audioServiceRegistrar(
    260,
    [](Framework* fw)
    {
        // Without an asset system the API is still registered; only the "Audio" type is left out.
        if (fw->Asset())
            fw->Asset()->RegisterAssetTypeFactory(
                AssetTypeFactoryPtr(new GenericAssetFactory<AudioAsset>("Audio", AudioAsset::Extensions())));
        fw->RegisterAudioAPI(new AudioAPI(fw));
    },
    [](Framework* fw)
    {
        // The pointer is cleared after the deletion so that the framework does not keep the
        // address of a deleted object.
        delete fw->Audio();
        fw->RegisterAudioAPI(nullptr);
    });

void AudioAPI::TakeOverGStreamerWarnings()
{
    // Play calls this for each sound. A second installation would return HandleQtMessage itself as
    // the earlier handler, and forwarding a message would then recurse without end.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    qtHandlerBefore = qInstallMessageHandler(&HandleQtMessage);
}

// Returns true so that AudioAPI::Play goes on as after a real start: it sends SoundPlayed and
// returns a channel.
bool RecordingAudioBackend::Play(const AssetPtr& asset, SoundChannel::SoundType type, float gain)
{
    played.append(Played{asset->Name(), asset->Type(), type, gain});
    return true;
}

AudioAPI::AudioAPI(Framework* framework) : QObject(framework), framework_(framework)
{
    if (qgetenv("DARIZI_AUDIO_BACKEND") == "recording")
        backend_.reset(new RecordingAudioBackend);
    else
        backend_.reset(new QtMultimediaAudioBackend);
}

AudioAPI::~AudioAPI() = default;

void AudioAPI::SetBackend(IAudioBackend* backend)
{
    // Deletes the previous back end. Sounds it started play on, since their players do not belong
    // to it.
    backend_.reset(backend ? backend : new QtMultimediaAudioBackend);
}

RecordingAudioBackend* AudioAPI::RecordingBackend() const
{
    return dynamic_cast<RecordingAudioBackend*>(backend_.get());
}

SoundChannelPtr AudioAPI::PlaySound(AssetPtr asset, SoundChannel::SoundType type, SoundChannelPtr)
{
    return Play(asset, type, 1.f);
}

float AudioAPI::SpatialGain(const float3& listener, const float3& source, float innerRadius, float outerRadius)
{
    const float3 d(source.x - listener.x, source.y - listener.y, source.z - listener.z);
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A negative inner radius counts as 0.
    innerRadius = std::max(0.f, innerRadius);
    // Tested before the outer radius, so a source exactly at the listener has gain 1 even when
    // both radii are 0.
    if (distance <= innerRadius)
        return 1.f;
    // Also catches an outer radius not above the inner one, which keeps the divisor below
    // positive.
    if (outerRadius <= innerRadius || distance >= outerRadius)
        return 0.f;
    // With radii 2 and 10, a source 6 away gets 1 - (6 - 2) / (10 - 2) = 0.5.
    return 1.f - (distance - innerRadius) / (outerRadius - innerRadius);
}

SoundChannelPtr AudioAPI::PlaySound3D(const float3& position, AssetPtr asset, SoundChannel::SoundType type,
                                      float innerRadius, float outerRadius)
{
    const float gain = SpatialGain(listenerPosition_, position, innerRadius, outerRadius);
    // A null asset goes on to Play even when out of range, so that its warning is logged.
    if (gain <= 0.f && asset)
        return SoundChannelPtr();
    return Play(asset, type, gain);
}

SoundChannelPtr AudioAPI::Play(const AssetPtr& asset, SoundChannel::SoundType type, float gain)
{
    // Null is tested first because the later checks and their messages use the asset.
    if (!asset)
    {
        LogWarning("AudioAPI::PlaySound: null asset.");
        return SoundChannelPtr();
    }
    if (asset->Type() != "Audio")
    {
        LogWarning("AudioAPI::PlaySound: " + asset->Name() + " is of type " + asset->Type() + ", not Audio.");
        return SoundChannelPtr();
    }
    if (!asset->IsLoaded())
    {
        LogWarning("AudioAPI::PlaySound: " + asset->Name() + " is not loaded.");
        return SoundChannelPtr();
    }
    if (!backend_->Play(asset, type, gain))
        return SoundChannelPtr();
    emit SoundPlayed(asset->Name());
    // The handle carries just the name and type; dropping it does not stop the sound.
    return SoundChannelPtr(new SoundChannelHandle(asset->Name(), type));
}
