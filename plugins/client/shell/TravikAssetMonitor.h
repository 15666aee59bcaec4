// Watches the host's asset transfers once a frame: the loader's completion
// while a world loads, the taskbar's progress display, and signals for
// scripts. Also the menu command "Clear Asset Cache".
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class Framework;
class TravikNotifications;
class TravikTaskbar;

class TravikAssetMonitor : public QObject
{
    Q_OBJECT

public:
    /// What the monitor needs of the services above it; every member may
    /// stay empty.
    struct Hooks
    {
        /// The lobby's loader is shown and the client is connected to a world.
        std::function<bool()> loaderActive;
        /// Sets the loader's completion in percent.
        std::function<void(double)> setLoaderCompletion;
        /// The lobby is shown.
        std::function<bool()> lobbyVisible;
        /// Hides the lobby so that the loaded world shows.
        std::function<void()> hideLobby;
        /// The web service's reply cache folder.
        std::function<QString()> replyCacheDirectory;
        TravikNotifications* notifications = nullptr;
        /// The count of current transfers and the asset types of the
        /// pending ones; the host asset service's when empty.
        std::function<uint()> transferCount;
        std::function<QStringList()> pendingTypes;
    };

    TravikAssetMonitor(Framework* framework, const Hooks& hooks);
    ~TravikAssetMonitor() override;

    /// How long the finished display stays (2500 ms); tests set their own.
    void SetClearDelay(int msec) { clearTimer_.setInterval(msec); }
    bool IsWindingDown() const { return clearTimer_.isActive(); }

public slots:
    uint NumCurrentTransfers() const;
    bool AllTransfersCompleted() const { return NumCurrentTransfers() == 0; }

    /// Feeds the taskbar from now on (the hub calls it with the taskbar, on
    /// joining a world). The lobby is hidden once the world's first downloads
    /// have started and ended, not before.
    void StartMonitoringForTaskbar(TravikTaskbar* taskbar);
    /// Lets go of the taskbar: its message and animation are cleared and a
    /// winding-down display stops.
    void StopMonitoringForTaskbar();
    /// Empties the host's asset cache and the web service's reply cache and
    /// tells what was removed (only files really removed count).
    void OnClearAssetCache();

signals:
    void AssetTransfersRemainingChanged(uint num);
    void TransfersCompleted();

private slots:
    void OnUpdate(float frametime);
    void OnClearTimeout();

private:
    void UpdateTaskbar(uint num);

    Framework* framework_;
    Hooks hooks_;
    QPointer<TravikTaskbar> taskbar_;
    /// Single shot: the finished display is cleared once, so messages that
    /// other features put on the taskbar later stay.
    QTimer clearTimer_;
    uint lastCount_;
    uint peakCount_;
    /// Downloads that count have run since the taskbar came: until then a
    /// count that has ended does not hide the lobby.
    bool worldLoadingSeen_ = false;
};
