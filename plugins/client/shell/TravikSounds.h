// The client's interface sounds: audio assets on the public static file
// store, fetched through the host's asset system the first time each is
// played and played through the host's audio output.
#pragma once

#include "AssetFwd.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class Framework;
struct ClientSettings;

class TravikSounds : public QObject
{
    Q_OBJECT
public:
    enum Sound
    {
        NoSound = 0,
        ErrorBeep = 1,
        Click1 = 2,
        Click2 = 3,
        Minimize = 4
    };
    Q_ENUM(Sound)

    explicit TravikSounds(Framework* framework);
    ~TravikSounds() override;

    bool IsMuted() const { return muted_; }
    /// The asset reference of a sound; empty for NoSound and unknown values.
    QString SoundRef(Sound sound) const { return soundRefs_.value(sound); }
    /// The references requested so far, in the order of first request.
    QStringList RequestedRefs() const { return requestedRefs_; }

public slots:
    void PlaySound(const QString& soundName);
    void PlaySound(TravikSounds::Sound sound);
    void PlayErrorBeep();
    void LoadAndPlaySound(const QString& soundRef);
    QStringList AvailableSoundsNames();
    void UnloadSounds();
    void OnSoundLoadedForPlayback(AssetPtr asset);
    /// Follows the settings' "enablesounds" (TravikSettings::SettingsApplied).
    void OnSettingsApplied(const ClientSettings* settings);
    /// Interface sounds off (true) or on, as the user's setting says.
    void SetMuted(bool mute) { muted_ = mute; }

private:
    void Play(const AssetPtr& asset);

    Framework* framework_;
    bool muted_;
    QHash<QString, TravikSounds::Sound> soundNames_;
    QHash<TravikSounds::Sound, QString> soundRefs_;
    QStringList requestedRefs_;
};
