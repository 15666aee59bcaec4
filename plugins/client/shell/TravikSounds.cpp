#include "TravikSounds.h"

#include "AssetAPI.h"
#include "AudioAPI.h"
#include "AudioAsset.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OrvaniteConstants.h"
#include "TravikPlugin.h"

#if __has_include("TravikSettings.h")
#include "TravikSettings.h"
#define TRAVIK_HAVE_SETTINGS 1
#endif

TravikSounds::TravikSounds(TravikPlugin* owner) : QObject(nullptr), plugin(owner), muted(false)
{
    soundNames["error-beep"] = ErrorBeep;
    soundNames["click1"] = Click1;
    soundNames["click2"] = Click2;
    soundNames["minimize"] = Minimize;

    const QString store = Orvanite::StaticStoreOrigin();
    soundRefs[ErrorBeep] = store + "/sounds/error-beep.ogg";
    soundRefs[Click1] = store + "/sounds/click1.ogg";
    soundRefs[Click2] = store + "/sounds/click2.ogg";
    soundRefs[Minimize] = store + "/sounds/minimize.ogg";

#ifdef TRAVIK_HAVE_SETTINGS
    if (plugin && plugin->Settings())
        connect(plugin->Settings(), SIGNAL(SettingsApplied(const ClientSettings*)), this,
                SLOT(OnSettingsApplied(const ClientSettings*)));
#endif
}

TravikSounds::~TravikSounds()
{
    UnloadSounds();
}

void TravikSounds::PlaySound(const QString& soundName)
{
    PlaySound(soundNames.value(soundName.toLower(), NoSound));
}

void TravikSounds::PlaySound(TravikSounds::Sound sound)
{
    if (sound == NoSound)
        return;
    LoadAndPlaySound(soundRefs.value(sound));
}

void TravikSounds::PlayErrorBeep()
{
    LoadAndPlaySound(soundRefs.value(ErrorBeep));
}

void TravikSounds::LoadAndPlaySound(const QString& soundRef)
{
    if (muted || soundRef.isEmpty())
        return;
    Framework* fw = plugin ? plugin->GetFramework() : nullptr;
    AssetAPI* assets = fw ? fw->Asset() : nullptr;
    if (!assets)
        return;
    if (AssetPtr existing = assets->FindAsset(soundRef))
    {
        if (existing->Type() != "Audio")
        {
            LogWarning("[TravikSounds]: Cannot load and play " + soundRef + ", type is not Audio.");
            return;
        }
        if (requestedRefs.contains(soundRef))
        {
            Play(existing);
            return;
        }
    }
    if (assets->ResourceTypeForAssetRef(soundRef) != "Audio")
    {
        LogWarning("[TravikSounds]: Cannot load and play " + soundRef + ", type is not Audio.");
        return;
    }
    AssetTransferPtr transfer = assets->RequestAsset(soundRef, QString(), false);
    if (transfer)
        connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(OnSoundLoadedForPlayback(AssetPtr)));
    if (!requestedRefs.contains(soundRef))
        requestedRefs << soundRef;
}

QStringList TravikSounds::AvailableSoundsNames()
{
    return soundNames.keys();
}

void TravikSounds::UnloadSounds()
{
    Framework* fw = plugin ? plugin->GetFramework() : nullptr;
    AssetAPI* assets = fw ? fw->Asset() : nullptr;
    if (!assets)
        return;
    for (const QString& ref : soundRefs)
        if (assets->FindAsset(ref))
            assets->ForgetAsset(ref, false);
}

void TravikSounds::OnSoundLoadedForPlayback(AssetPtr asset)
{
    if (muted || !asset)
        return;
    if (asset->Type() != "Audio" || !boost::dynamic_pointer_cast<AudioAsset>(asset))
    {
        LogWarning("[TravikSounds]: Cannot play sound after loading, type not Audio!");
        return;
    }
    Play(asset);
}

void TravikSounds::Play(const AssetPtr& asset)
{
    Framework* fw = plugin ? plugin->GetFramework() : nullptr;
    if (fw && fw->Audio())
        fw->Audio()->PlaySound(asset, SoundChannel::Triggered, SoundChannelPtr());
}

void TravikSounds::OnSettingsApplied(const ClientSettings* settings)
{
#ifdef TRAVIK_HAVE_SETTINGS
    if (settings)
        muted = !settings->enableSounds;
#else
    Q_UNUSED(settings);
#endif
}
