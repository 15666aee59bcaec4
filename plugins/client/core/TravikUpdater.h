// The software update check: at start-up, quietly, and whenever the user asks
// from the menu.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class Framework;

/// The platform's update framework behind one call.
class AutoUpdater
{
public:
    virtual ~AutoUpdater() {}
    /// "/checknow": the user asked, report also when nothing is found;
    /// "/silent" (or anything else): stay quiet when nothing is found.
    virtual void checkForUpdates(QString& parameter) = 0;
};

/// Owns the platform updater, when the platform has one. A platform without
/// an update framework (Linux) has none: the updater stays null and every
/// check does nothing.
class TravikUpdater : public QObject
{
    Q_OBJECT

public:
    explicit TravikUpdater(Framework* framework);
    ~TravikUpdater() override;

    /// Makes the platform updater for a framework, or returns null. The
    /// default factory returns null: no update framework ships on this
    /// platform. Set before the updater is constructed (tests use a fake).
    typedef std::function<AutoUpdater*(Framework*)> PlatformUpdaterFactory;
    static void SetPlatformUpdaterFactory(const PlatformUpdaterFactory& factory);

    /// The platform updater, or null.
    AutoUpdater* PlatformUpdater() const { return updater_; }

public slots:
    /// Nothing with "--travik-no-update"; else the platform updater's check.
    void CheckUpdates(QString parameter);
    /// CheckUpdates("/checknow"): the menu action's call.
    void CheckUpdates();

private:
    Framework* framework_;
    AutoUpdater* updater_;
};
