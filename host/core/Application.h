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
    void SetTargetFpsLimit(double fps);
    double TargetFpsLimit() const { return targetFps_; }
    double TargetFpsLimitWhenInactive() const { return inactiveFps_; }
    void SetTargetFpsLimitWhenInactive(double fps) { inactiveFps_ = fps; }

private:
    Framework* framework_;
    double targetFps_ = 60.0;
    double inactiveFps_ = 30.0;
};
