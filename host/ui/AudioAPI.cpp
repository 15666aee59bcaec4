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

namespace
{
    /// Plays each sound on a player of its own, which deletes itself when the
    /// sound has ended or failed.
    class QtMultimediaAudioBackend : public IAudioBackend
    {
    public:
        bool Play(const AssetPtr& asset, SoundChannel::SoundType) override
        {
            QMediaPlayer* player = new QMediaPlayer(nullptr, QMediaPlayer::LowLatency);
            if (player->availability() == QMultimedia::ServiceMissing)
            {
                LogWarning("AudioAPI: no Qt Multimedia service, cannot play " + asset->Name());
                delete player;
                return false;
            }
            const QString file = asset->DiskSource();
            if (!file.isEmpty() && QFileInfo(file).isFile())
                player->setMedia(QUrl::fromLocalFile(file));
            else
            {
                QBuffer* buffer = new QBuffer(player);
                buffer->setData(asset->RawData());
                buffer->open(QIODevice::ReadOnly);
                player->setMedia(QMediaContent(), buffer);
            }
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
        if (fw->Asset())
            fw->Asset()->RegisterAssetTypeFactory(
                AssetTypeFactoryPtr(new GenericAssetFactory<AudioAsset>("Audio", AudioAsset::Extensions())));
        fw->RegisterAudioAPI(new AudioAPI(fw));
    },
    [](Framework* fw)
    {
        delete fw->Audio();
        fw->RegisterAudioAPI(nullptr);
    });

bool RecordingAudioBackend::Play(const AssetPtr& asset, SoundChannel::SoundType type)
{
    played.append(Played{asset->Name(), asset->Type(), type});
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
    backend_.reset(backend ? backend : new QtMultimediaAudioBackend);
}

RecordingAudioBackend* AudioAPI::RecordingBackend() const
{
    return dynamic_cast<RecordingAudioBackend*>(backend_.get());
}

SoundChannelPtr AudioAPI::PlaySound(AssetPtr asset, SoundChannel::SoundType type, SoundChannelPtr)
{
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
    if (!backend_->Play(asset, type))
        return SoundChannelPtr();
    emit SoundPlayed(asset->Name());
    return SoundChannelPtr(new SoundChannelHandle(asset->Name(), type));
}
