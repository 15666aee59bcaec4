#include "TravikAssetMonitor.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "Framework.h"
#include "FrameAPI.h"
#include "IAssetTransfer.h"
#include "TravikNotifications.h"
#include "TravikTaskbar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TravikAssetMonitor::TravikAssetMonitor(Framework* framework, const Hooks& hooks)
    : framework_(framework), hooks_(hooks), lastCount_(0), peakCount_(0)
{
    clearTimer_.setSingleShot(true);
    clearTimer_.setInterval(2500);
    connect(&clearTimer_, &QTimer::timeout, this, &TravikAssetMonitor::OnClearTimeout);
    if (framework_ && framework_->Frame())
        connect(framework_->Frame(), &FrameAPI::Updated, this, &TravikAssetMonitor::OnUpdate, Qt::UniqueConnection);
}

TravikAssetMonitor::~TravikAssetMonitor() = default;

uint TravikAssetMonitor::NumCurrentTransfers() const
{
    if (hooks_.transferCount)
        return hooks_.transferCount();
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    return assets ? uint(assets->NumCurrentTransfers()) : 0;
}

void TravikAssetMonitor::OnUpdate(float)
{
    const uint count = NumCurrentTransfers();
    if (count == lastCount_)
        return;
    lastCount_ = count;
    if (count > peakCount_)
        peakCount_ = count;
    if (hooks_.loaderActive && hooks_.setLoaderCompletion && hooks_.loaderActive() && peakCount_ > 0)
        hooks_.setLoaderCompletion(100.0 - (double(count) / double(peakCount_)) * 100.0);
    UpdateTaskbar(lastCount_);
    emit AssetTransfersRemainingChanged(lastCount_);
    if (lastCount_ == 0)
    {
        peakCount_ = 0;
        emit TransfersCompleted();
    }
}

void TravikAssetMonitor::UpdateTaskbar(uint num)
{
    if (!taskbar_)
        return;
    bool ended = false;
    if (num < 5)
    {
        // A few small files for the client's own panels (e.g. layer icons)
        // do not keep the display alive.
        ended = true;
        AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
        if (hooks_.pendingTypes)
        {
            for (const QString& type : hooks_.pendingTypes())
                if (type != "Binary")
                {
                    ended = false;
                    break;
                }
        }
        else if (assets)
            for (const AssetTransferPtr& t : assets->PendingTransfers())
                if (t && t->AssetType() != "Binary")
                {
                    ended = false;
                    break;
                }
    }
    if (ended)
    {
        if (clearTimer_.isActive())
            return;
        taskbar_->SetMessage("1", 0);
        clearTimer_.start();
        // A world joined a moment ago has not asked for its assets yet: the
        // lobby's loading view stays until its first downloads have started
        // and ended (the own avatar and the hide timer end it as well).
        if (worldLoadingSeen_ && hooks_.lobbyVisible && hooks_.hideLobby && hooks_.lobbyVisible())
            hooks_.hideLobby();
        return;
    }
    worldLoadingSeen_ = true;
    clearTimer_.stop();
    if (!taskbar_->IsLoadAnimationRunning())
        taskbar_->StartLoadAnimation(QString());
    taskbar_->SetMessage(QString::number(num), 0);
}

void TravikAssetMonitor::OnClearTimeout()
{
    if (taskbar_)
        taskbar_->ClearMessageAndStopLoadAnimation();
}

void TravikAssetMonitor::StartMonitoringForTaskbar(TravikTaskbar* taskbar)
{
    taskbar_ = taskbar;
    worldLoadingSeen_ = false;
    UpdateTaskbar(NumCurrentTransfers());
}

void TravikAssetMonitor::StopMonitoringForTaskbar()
{
    if (!taskbar_)
        return;
    clearTimer_.stop();
    taskbar_->ClearMessageAndStopLoadAnimation();
    taskbar_ = nullptr;
}

void TravikAssetMonitor::OnClearAssetCache()
{
    qint64 files = 0, bytes = 0;
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    if (AssetCache* cache = assets ? assets->GetAssetCache() : nullptr)
        if (!cache->CacheDirectory().isEmpty())
        {
            const AssetCache::ClearResult removed = cache->ClearAssetCache();
            files += removed.files;
            bytes += removed.bytes;
        }
    const QString replies = hooks_.replyCacheDirectory ? hooks_.replyCacheDirectory() : QString();
    if (!replies.isEmpty())
        for (const QFileInfo& fi : QDir(replies).entryInfoList(QDir::Files))
        {
            const qint64 size = fi.size();
            if (fi.exists() && QFile::remove(fi.absoluteFilePath()))
            {
                ++files;
                bytes += size;
            }
        }
    const QString message = files < 1 ? QString("Asset cache already empty.")
                                       : QString("Cleared %1 files with total size of %2 mb from asset cache.")
                                             .arg(files)
                                             .arg(double(bytes) / 1024.0 / 1024.0, 0, 'f', 2);
    if (hooks_.notifications)
        hooks_.notifications->ShowSplashDialog(message, ":/images/icon-recycle.png", QMessageBox::Ok,
                                               QMessageBox::NoButton, nullptr, true);
}
