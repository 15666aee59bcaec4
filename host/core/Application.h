// Application identity and folders.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class Framework;

class Application : public QObject
{
    Q_OBJECT
public:
    explicit Application(Framework* framework);

    /// "Darizi <version>": the User-Agent of HTTP requests and base of titles.
    static QString FullIdentifier();
    static QString ApplicationName() { return QStringLiteral("Darizi"); }
    static QString Version();
    static QString Architecture();
    /// The folder of the executable, ending with a separator. Thread-safe.
    static QString InstallationDirectory();
    /// XDG data folder (~/.local/share/Darizi/), or $DARIZI_USER_DATA_DIR
    /// when set; created on demand; ends with a separator. Thread-safe.
    static QString UserDataDirectory();
    /// Overrides the installation folder (tests and tools run from elsewhere).
    static void SetInstallationDirectory(const QString& dir);

    bool IsActive() const;
    /// Tests and tools: IsActive answers this instead of the windowing system.
    void SetActiveOverride(bool active) { activeOverride_ = active ? 1 : 0; }
    void ClearActiveOverride() { activeOverride_ = -1; }
    void SetTargetFpsLimit(double fps);
    double TargetFpsLimit() const { return targetFps_; }
    double TargetFpsLimitWhenInactive() const { return inactiveFps_; }
    void SetTargetFpsLimitWhenInactive(double fps) { inactiveFps_ = fps > 0 ? fps : 0; }
    /// The limit the frame loop keeps to now: the target, or while the
    /// application is inactive the lower of the two (0 = no limit). Both
    /// setters take effect from the next frame.
    double CurrentFpsLimit() const;

    /// The rate the frame loop idles at while nothing happens (0, the
    /// default: it never idles). A world server sets it: with no users, or
    /// users that send nothing, it wakes only a few times a second.
    void SetIdleFpsLimit(double fps) { idleFps_ = fps > 0 ? fps : 0; }
    double IdleFpsLimit() const { return idleFps_; }
    /// Something happened that frames should follow closely (a message, a
    /// scene change): the loop runs at its full rate for the next
    /// IdleAfterMs, and leaves an idle wait at once (ActivityResumed).
    void NoteActivity();
    /// True while the loop idles: an idle rate is set and nothing was noted
    /// for IdleAfterMs.
    bool IsIdle() const;
    void SetIdleAfterMs(int ms) { idleAfterMs_ = ms > 0 ? ms : 0; }
    int IdleAfterMs() const { return idleAfterMs_; }

signals:
    /// The loop was idle and something happened (see NoteActivity).
    void ActivityResumed();

private:
    Framework* framework_;
    double targetFps_ = 60.0;
    double inactiveFps_ = 30.0;
    int activeOverride_ = -1;
    double idleFps_ = 0;
    int idleAfterMs_ = 1000;
    QElapsedTimer sinceActivity_;
};
