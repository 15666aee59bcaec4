/*
 * Resolves the program's identity and folders, and works out the frame rate limit from activity
 * state. The folder lookups are static and share one mutex, which also guards the installation
 * override. The limit depends on two independent conditions, inactive and idle; NoteActivity
 * restarts the timer that idleness is measured from.
 */
#include "Application.h"
#include "Framework.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMutex>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>

namespace
{
    QMutex dirMutex;
    QString installDirOverride;

    QString WithSeparator(const QString& path)
    {
        QString p = QDir::fromNativeSeparators(path);
        if (!p.endsWith('/'))
            p += '/';
        return p;
    }
}

Application::Application(Framework* framework) : framework_(framework)
{
    setObjectName("Application");
}

QString Application::FullIdentifier()
{
    return ApplicationName() + " " + Version();
}

QString Application::Version()
{
    return QStringLiteral("0.1.0");
}

QString Application::Architecture()
{
    return QSysInfo::buildCpuArchitecture();
}

void Application::SetInstallationDirectory(const QString& dir)
{
    QMutexLocker lock(&dirMutex);
    // An empty dir clears the override, so lookups fall back to the environment variable, then the
    // executable's folder, then the current directory.
    installDirOverride = dir.isEmpty() ? QString() : WithSeparator(dir);
}

QString Application::InstallationDirectory()
{
    QMutexLocker lock(&dirMutex);
    if (!installDirOverride.isEmpty())
        return installDirOverride;
    const QByteArray env = qgetenv("DARIZI_INSTALL_DIR");
    if (!env.isEmpty())
        return WithSeparator(QString::fromLocal8Bit(env));
    if (QCoreApplication::instance())
        return WithSeparator(QCoreApplication::applicationDirPath());
    return WithSeparator(QDir::currentPath());
}

QString Application::UserDataDirectory()
{
    QMutexLocker lock(&dirMutex);
    QString dir;
    const QByteArray env = qgetenv("DARIZI_USER_DATA_DIR");
    if (!env.isEmpty())
        dir = QString::fromLocal8Bit(env);
    else
    {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        dir = base + "/" + ApplicationName();
    }
    QDir().mkpath(dir);
    return WithSeparator(dir);
}

bool Application::IsActive() const
{
    if (activeOverride_ >= 0)
        return activeOverride_ == 1;
    if (framework_ && framework_->IsHeadless())
        return true;
    // The cast gives null under a plain QCoreApplication, which has no window state and so counts
    // as active.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return gui->applicationState() == Qt::ApplicationActive;
    return true;
}

double Application::CurrentFpsLimit() const
{
    double fps = targetFps_;
    if (!IsActive() && inactiveFps_ > 0)
        fps = fps > 0 ? std::min(fps, inactiveFps_) : inactiveFps_;
    // Applied after the inactive cap, so the lowest wins: target 60, inactive 30 and idle 5 give
    // 30, then 5. A zero fps means unlimited, so it is replaced rather than passed to min, which
    // would keep the 0.
    if (IsIdle())
        fps = fps > 0 ? std::min(fps, idleFps_) : idleFps_;
    return fps;
}

void Application::NoteActivity()
{
    // Read before the restart, which would make IsIdle false and lose the signal.
    const bool wasIdle = IsIdle();
    sinceActivity_.start();
    if (wasIdle)
        emit ActivityResumed();
}

bool Application::IsIdle() const
{
    // A timer never started counts as idle, so setting an idle rate takes effect even before the
    // first NoteActivity.
    return idleFps_ > 0 && (!sinceActivity_.isValid() || sinceActivity_.elapsed() >= idleAfterMs_);
}

void Application::SetTargetFpsLimit(double fps)
{
    // Negative values and NaN fail the comparison and become 0, no limit.
    targetFps_ = fps > 0 ? fps : 0;
}
