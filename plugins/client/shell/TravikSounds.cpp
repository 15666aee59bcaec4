/*
 * Plays short interface sounds by name, by enum value or by asset reference, and all three ways
 * end in LoadAndPlaySound. An asset that is loaded and was requested here before plays at once;
 * otherwise it is requested, and OnSoundLoadedForPlayback plays it on arrival. The muted flag is
 * read at both points. Without a framework or an asset system, playing and unloading do nothing.
 */
#include "TravikSounds.h"

#include "AssetAPI.h"
#include "AudioAPI.h"
#include "AudioAsset.h"
#include "ClientSettings.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OrvaniteConstants.h"

TravikSounds::TravikSounds(Framework* fw) : QObject(nullptr), framework_(fw), muted_(false)
{
    soundNames_["error-beep"] = ErrorBeep;
    soundNames_["click1"] = Click1;
    soundNames_["click2"] = Click2;
    soundNames_["minimize"] = Minimize;

    const QString store = Orvanite::StaticStoreOrigin();
    soundRefs_[ErrorBeep] = store + "/sounds/error-beep.ogg";
    soundRefs_[Click1] = store + "/sounds/click1.ogg";
    soundRefs_[Click2] = store + "/sounds/click2.ogg";
    soundRefs_[Minimize] = store + "/sounds/minimize.ogg";
}

TravikSounds::~TravikSounds()
{
    UnloadSounds();
}

void TravikSounds::PlaySound(const QString& soundName)
{
    // Names match in any letter case, as the table's keys are lower case: "Click1" finds "click1".
    // An unknown name becomes NoSound and ends silently.
    PlaySound(soundNames_.value(soundName.toLower(), NoSound));
}

void TravikSounds::PlaySound(TravikSounds::Sound sound)
{
    if (sound == NoSound)
        return;
    // A value missing from the table yields an empty reference, which LoadAndPlaySound ignores.
    LoadAndPlaySound(soundRefs_.value(sound));
}

void TravikSounds::PlayErrorBeep()
{
    LoadAndPlaySound(soundRefs_.value(ErrorBeep));
}

void TravikSounds::LoadAndPlaySound(const QString& soundRef)
{
    if (muted_ || soundRef.isEmpty())
        return;
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    if (!assets)
        return;
    if (AssetPtr existing = assets->FindAsset(soundRef))
    {
        if (existing->Type() != "Audio")
        {
            LogWarning("[TravikSounds]: Cannot load and play " + soundRef + ", type is not Audio.");
            return;
        }
        // An asset loaded by someone else is not in requestedRefs_ yet, so its first play here
        // still goes through the request below.
        if (requestedRefs_.contains(soundRef))
        {
            Play(existing);
            return;
        }
    }
    // The type is judged from the reference alone, before a transfer is started for it.
    if (assets->ResourceTypeForAssetRef(soundRef) != "Audio")
    {
        LogWarning("[TravikSounds]: Cannot load and play " + soundRef + ", type is not Audio.");
        return;
    }
    AssetTransferPtr transfer = assets->RequestAsset(soundRef, QString(), false);
    if (transfer)
        connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(OnSoundLoadedForPlayback(AssetPtr)));
    // Noted even when no transfer came back, and once per reference, which keeps the order of
    // first request.
    if (!requestedRefs_.contains(soundRef))
        requestedRefs_ << soundRef;
}

QStringList TravikSounds::AvailableSoundsNames()
{
    return soundNames_.keys();
}

// Covers only the sounds in soundRefs_; other references given to LoadAndPlaySound stay loaded.
// requestedRefs_ is kept, but a forgotten asset is no longer found and so gets requested again.
void TravikSounds::UnloadSounds()
{
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    if (!assets)
        return;
    for (const QString& ref : soundRefs_)
        if (assets->FindAsset(ref))
            assets->ForgetAsset(ref, false);
}

void TravikSounds::OnSoundLoadedForPlayback(AssetPtr asset)
{
    // Muting may have happened while the transfer was running, so the flag is checked again here.
    if (muted_ || !asset)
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
    if (framework_ && framework_->Audio())
        framework_->Audio()->PlaySound(asset, SoundChannel::Triggered, SoundChannelPtr());
}

void TravikSounds::OnSettingsApplied(const ClientSettings* settings)
{
    if (settings)
        muted_ = !settings->enableSounds;
}
