// Application identity and folders.
#pragma once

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

private:
    Framework* framework_;
    double targetFps_ = 60.0;
    double inactiveFps_ = 30.0;
    int activeOverride_ = -1;
};
