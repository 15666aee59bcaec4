// Bundle packaging and upload: the optimized scene saved into the working
// folder, one zip per filled bundle folder made one worker at a time, the
// run summary, the user's confirmation and the upload of every zip into the
// world's base folder in storage as one batch.
#include "TravikScenePackager.h"

#include "OrvaniteStorage.h"
#include "OrvaniteStorageOperationMonitor.h"
#include "TravikNotifications.h"
#include "TravikZipWorker.h"

#include "Scene.h"

#include "qs3responses.h"

#include <QFileInfo>
#include <QTimer>

namespace
{
const QString cSplashIcon = ":/images/server-anon.png";
const QString cZipProgress = "Creating zip bundles";
const QString cUploadProgress = "Uploading asset bundles...";
const QString cTitleColor = "green";
}  // namespace

// Counts in units of 1024 * 1024 bytes and keeps two decimals, so 1572864 bytes reads "1.50 mb".
QString TravikScenePackager::MegabytesText(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2) + " mb";
}

// Cuts a path down to a bare file name that can be placed in the working folder. "C:\w\town" gives
// "town.txml". A key ending in a separator, such as "a/b/", leaves nothing after the cut and falls
// back to "bundled-output-scene.txml". An ending such as ".TXML" counts as present and is kept.
// The key is taken by value, so the caller's text stays untouched.
QString TravikScenePackager::OutputSceneFileName(QString key)
{
    // "\" separates as "/" does, whatever the platform.
    key.replace('\\', '/');
    if (key.contains('/'))
        key = key.mid(key.lastIndexOf('/') + 1);
    if (key.isEmpty())
        key = "bundled-output-scene";
    if (!key.endsWith(".txml", Qt::CaseInsensitive))
        key += ".txml";
    return key;
}

// Works the zips out from the run's counters instead of listing the working folder, so a kind that
// had no file copied yields no entry. The folder and file names are relative; StartPackaging makes
// them absolute against the working folder. The order here is the order in which the workers are
// queued and later uploaded.
QList<TravikScenePackager::BundleZip> TravikScenePackager::BundleZips() const
{
    QList<BundleZip> zips;
    const QString prefix = state.bundlePrefix;
    // A numbered kind fills 1 ... highest; its current number has received
    // nothing when the last file closed the bundle before it.
    auto numbered = [&](const QString& kind, uint index, qint64 currentSize,
                        TravikZipWorker::Compression compression) {
        // With index 3, size 0 and no folder "models-3", the highest is 2 and two zips are listed.
        // The folder test covers a bundle that holds only empty files, whose size is still 0.
        // Index 1 is never lowered, because a kind reaches this point only after something was
        // copied.
        const bool currentFilled = currentSize > 0 || state.workDir.exists(kind + QString::number(index));
        const uint highest = currentFilled || index <= 1 ? index : index - 1;
        for (uint n = 1; n <= highest; ++n)
            zips << BundleZip{prefix + kind + QString::number(n) + ".zip", kind + QString::number(n), compression};
    };
    // CRN data is compressed already, so a slower zip level would gain little on it. The format
    // counts only while texture processing is on; a format merely left selected in the form does
    // not change the level.
    const bool crn = state.textureProcessing.process && state.textureProcessing.format.toUpper() == "CRN";
    const TravikZipWorker::Compression textures =
        crn ? TravikZipWorker::CompressionFastest : TravikZipWorker::CompressionNormal;
    if (state.meshesCopied != 0)
        numbered("models-", state.modelsBundleIndex, state.modelsBundleSize, TravikZipWorker::CompressionNormal);
    if (state.materialsCopied != 0)
        zips << BundleZip{prefix + "materials.zip", "materials", TravikZipWorker::CompressionNormal};
    if (state.texturesCopied != 0)
        numbered("textures-", state.texturesBundleIndex, state.texturesBundleSize, textures);
    if (state.generatedMaterialTexturesCopied != 0)
        numbered("textures-generated-", state.generatedTexturesBundleIndex, state.generatedTexturesBundleSize,
                 textures);
    return zips;
}

// Process calls this once the passes have converted at least one reference. It only queues and
// starts the workers and then returns; from there OnPackagerThreadCompleted drives the run from
// the event loop.
void TravikScenePackager::StartPackaging()
{
    // A zip is named by the prefix in the working folder: a separator in it
    // would put the zip (and the upload's name) somewhere else.
    if (state.bundlePrefix.contains('/') || state.bundlePrefix.contains('\\'))
    {
        Log("The zip name prefix cannot hold path separators: " + state.bundlePrefix, true, true);
        RestoreAndStop(QString());
        return;
    }
    const QString name = OutputSceneFileName(state.inputTxml);
    state.outputScene = state.workDir.absoluteFilePath(name);
    // The scene is held weakly and may be gone by now. Either that or a failed save is only logged
    // and packaging goes on, since the zips are made from the bundle folders and not from this
    // file.
    ScenePtr current = scene.lock();
    if (!current || !current->SaveSceneXML(state.outputScene, false, false))
        Log("Failed to save txml to " + name + " disk for inspection.", true, true);

    // A worker is created for each zip up front, but StartPackager starts only as many as the
    // limit allows. The others wait in state.packagers, which serves as both the queue and the
    // record of the run's zips.
    for (const BundleZip& zip : BundleZips())
        StartPackager(state.workDir.absoluteFilePath(zip.fileName), state.workDir.absoluteFilePath(zip.folder),
                      zip.compression);

    if (widget)
        ui.buttonStartProcessing->setText("Creating zip files...");
    LogProgress(cZipProgress, ZipPercent());

    // Nothing to zip: no worker will report, the summary follows at once.
    if (state.packagers.isEmpty())
        QTimer::singleShot(0, this, &TravikScenePackager::OnPackagerThreadCompleted);
}

int TravikScenePackager::ZipPercent() const
{
    // The guard for an empty list also avoids dividing zero by zero below.
    const int total = state.packagers.size();
    if (total == 0)
        return 100;
    // Measures how many workers have left the queue, so one still compressing counts as much as
    // one that is done. With four workers and one waiting this gives 75, and 100 is reached when
    // the last one starts.
    return int(100.0 - double(PendingPackagers()) / double(total) * 100.0);
}

TravikZipWorker* TravikScenePackager::StartPackager(const QString& destinationFilePath, const QString& inputDirPath,
                                                    TravikZipWorker::Compression compression)
{
    TravikZipWorker* worker = new TravikZipWorker(destinationFilePath, QDir(inputDirPath), compression);
    worker->SetTimeLimit(zipTimeLimitMs_);
    // The signal comes from the worker's side, and the queued connection makes the slot run on the
    // packager's own thread, where state and the form can be touched.
    connect(worker, &TravikZipWorker::AsynchPackageCompleted, this, &TravikScenePackager::OnPackagerThreadCompleted,
            Qt::QueuedConnection);
    // The new worker is not in the list yet, so the count covers the earlier ones only. With a
    // limit of 2, the first sees 0 and the second 1, and both start; the third sees 2 and waits.
    if (RunningPackagers() < state.maxRunningPackagers)
        RunPackager(worker);
    // Appending after the start is early enough: the queued completion is delivered from the event
    // loop, by which time the list holds the worker, as OnPackagerThreadCompleted requires.
    state.packagers.append(worker);
    return worker;
}

void TravikScenePackager::RunPackager(TravikZipWorker* worker)
{
    Log(QString("Compressing %1 please wait...").arg(worker->DestinationFileName()), true);
    worker->start(QThread::HighPriority);
}

// Waiting is derived from the thread's state, not from a separate flag. QThread reports itself as
// running as soon as start() is called, so a worker leaves this count at once and cannot be
// started twice.
uint TravikScenePackager::PendingPackagers() const
{
    uint pending = 0;
    for (TravikZipWorker* worker : state.packagers)
        if (worker && !worker->isRunning() && !worker->Completed())
            ++pending;
    return pending;
}

// More than a count: it also joins threads whose job is complete, so calling it may block briefly.
// Those threads do not count, which frees their place for a waiting worker.
uint TravikScenePackager::RunningPackagers() const
{
    uint count = 0;
    for (TravikZipWorker* worker : state.packagers)
    {
        if (!worker || !worker->isRunning())
            continue;
        // The job has ended; its thread only has its event loop to leave.
        if (worker->Completed())
        {
            // The exit has to come before the wait, because a thread sitting in its event loop
            // does not end by itself and the wait would not return.
            worker->exit(0);
            worker->wait();
            continue;
        }
        ++count;
    }
    return count;
}

// Acts as the pump of the zip queue. Each completion fills the free places with waiting workers,
// and the one that finds nothing waiting or running writes the summary and asks for the
// confirmation. StartPackaging also schedules it directly when there is nothing to zip.
void TravikScenePackager::OnPackagerThreadCompleted()
{
    if (CheckStopping())
        return;
    // A worker of a run that has ended (its signal was already queued) is
    // not one of this run's.
    if (!running)
        return;
    // Compared, never dereferenced: a worker of an ended run may be gone.
    QObject* from = sender();
    if (from && !state.packagers.contains(static_cast<TravikZipWorker*>(from)))
        return;

    if (PendingPackagers() != 0)
    {
        LogProgress(cZipProgress, ZipPercent(), true);
        for (TravikZipWorker* worker : state.packagers)
        {
            if (!worker || worker->isRunning() || worker->Completed())
                continue;
            // Asked again for each candidate, since every start raises the count. With a limit of
            // 2, one worker running and three waiting, one is started and the next turn leaves the
            // loop.
            if (RunningPackagers() >= state.maxRunningPackagers)
                break;
            RunPackager(worker);
        }
        // The workers just started report in their turn, so the summary is left to a later
        // completion even if the queue is now empty.
        return;
    }
    // A job is still under way: its own completion writes the summary.
    if (RunningPackagers() != 0)
        return;

    // The summary is logged in full whether or not the zips were made. One failed zip ends the
    // run, because the rewritten references would name a bundle that does not exist.
    if (!WritePackagingSummary())
    {
        Log("All zip files were not created successfully, aborting optimization run!", true, true);
        RestoreAndStop(QString());
        return;
    }
    AskUploadConfirmation();
}

// Returns true only if each worker succeeded, and also for a run without workers. It must come
// after the last job has ended, as it joins the remaining threads and reads the sizes of the
// finished zips.
bool TravikScenePackager::WritePackagingSummary()
{
    LogProgress("Waiting for user confirmation to optimize...");
    auto line = [this](const QString& text) { Log(text, true); };
    auto title = [this](const QString& text) { Log(text, true, false, false, cTitleColor); };
    // Pads to four characters, so 7 becomes three spaces and a 7; together with the 13 characters
    // given to sizes below, this lines up the columns of the copied files.
    auto count = [](qint64 n) { return QString("%1").arg(n, 4); };
    auto copied = [&count](qint64 files, qint64 bytes) {
        return QString("%1 %2").arg(count(files)).arg(MegabytesText(bytes), 13);
    };
    const TextureProcessing& tp = state.textureProcessing;

    line(" ");
    title("PATHS");
    line("-- Working dir  : " + state.workDir.absolutePath());
    line("-- Output scene : " + state.outputScene);
    line("-- Base URL     : " + state.baseUrl);
    line(" ");
    title("SCENE");
    line("-- Processed entities          : " + QString::number(state.processedEntities));
    if (state.removedEmptyEntities != 0)
        line("-- Removed empty entities      : " + QString::number(state.removedEmptyEntities) + " (no components)");
    line(" ");
    title("BUNDLING");
    // The log shows text: the placeholders are written as they read.
    line("-- Bundle output spec          : " + state.bundlePrefix + "<type>.zip#<subasset>");
    line("-- Bundle split size           : " + MegabytesText(state.bundleSplitSize));
    line("-- Total refs converted        : " + QString::number(state.totalRefsConverted));
    line(" ");
    title("TEXTURES");
    line("-- Largest encountered width   : " + count(state.largestTextureWidth) + " pixels");
    line("-- Largest encountered height  : " + count(state.largestTextureHeight) + " pixels");
    if (!tp.process)
        line("-- Texture processing disabled");
    else
    {
        line("-- Textures processed          : " + QString::number(tp.processedCount));
        if (!tp.format.isEmpty())
            line(QString("-- Converted to %1            : ").arg(tp.format) + QString::number(tp.convertedCount));
        if (tp.maxTextureSize == 0)
            line("-- Texture resizing            : Disabled");
        else
            line("-- Textures resized            : " + QString::number(tp.resizedCount) + " to " +
                 QString("%1x%2").arg(tp.maxTextureSize).arg(tp.maxTextureSize));
        if (tp.rescaleMode == 0)
            line("-- Texture rescaling           : Disabled");
        else
            line("-- Textures rescaled           : " + QString::number(tp.rescaledCount) + " to " +
                 ui.comboBoxRescaleMode->currentText());
        line(QString("-- Mipmap generation           : %1").arg(ui.comboBoxTextureMipmapGeneration->currentText()));
        if (tp.mipmapGeneration == "Generate")
            line(QString("-- Max mipmap levels           : %1").arg(tp.maxMipmaps));
    }
    line(" ");
    title("OPERATIONS");
    line("-- Meshes copied               : " + copied(state.meshesCopied, state.meshesCopiedSize));
    line("-- Materials copied            : " + copied(state.materialsCopied, state.materialsCopiedSize));
    line("-- Textures copied             : " + copied(state.texturesCopied, state.texturesCopiedSize));
    line("-- EC_Material textures copied : " +
         copied(state.generatedMaterialTexturesCopied, state.generatedMaterialTexturesCopiedSize));
    // Four spaces stand where the other lines have their file count, which keeps the total size in
    // the same column.
    line("-- Total copied file size      : " +
         QString("%1 %2").arg("    ").arg(MegabytesText(state.totalCopiedSize), 13));
    // A clock function set on the packager takes precedence over the run's timer, and a timer that
    // was never started counts as zero.
    const qint64 elapsed = runElapsed_ ? runElapsed_() : (state.runTimer.isValid() ? state.runTimer.elapsed() : 0);
    // Whole minutes, then the seconds left over: 125000 ms gives 2 minutes and 5 seconds.
    Log("-- Total time spent            : " +
        QString("%1 minutes %2 seconds").arg(elapsed / 60000).arg((elapsed / 1000) % 60));
    line(" ");
    title("CREATED ZIP BUNDLES");
    bool allMade = true;
    qint64 compressed = 0;
    for (TravikZipWorker* worker : state.packagers)
    {
        if (!worker)
            continue;
        // A worker with its job done may still be in its event loop. Its thread is ended first, so
        // that nothing runs in it while its result and file are read.
        if (worker->isRunning())
        {
            worker->exit(0);
            worker->wait();
        }
        const QString path = QDir::toNativeSeparators(worker->DestinationFilePath());
        if (!worker->Succeeded())
        {
            allMade = false;
            Log("Failed to create " + path, true, true);
            // A failed zip adds nothing to the compressed total, and the loop goes on so that the
            // log names each failure.
            continue;
        }
        line("-- " + path);
        compressed += QFileInfo(worker->DestinationFilePath()).size();
    }
    line("-- Total compressed file size " + MegabytesText(compressed));

    const QString textureLog = state.workDir.absoluteFilePath("packager_texture-processing-log.txt");
    const QString mainLog = state.workDir.absoluteFilePath("packager_main-log.txt");
    const bool hasTextureLog = state.HasWorkDir() && QFileInfo::exists(textureLog);
    const bool hasMainLog = state.HasWorkDir() && QFileInfo::exists(mainLog);
    if (hasTextureLog || hasMainLog)
    {
        line(" ");
        title("LOG FILES");
        if (hasTextureLog)
            line("-- Full texture processing log : " + QDir::toNativeSeparators(textureLog));
        if (hasMainLog)
            line("-- Full main processing log    : " + QDir::toNativeSeparators(mainLog));
    }
    return allMade;
}

// Builds markup used by both the log and the dialog, which is why the file names are escaped. The
// list sits in a preformatted block, where the two spaces after each break keep the names
// indented.
QString TravikScenePackager::ConfirmationText() const
{
    QStringList names;
    for (TravikZipWorker* worker : state.packagers)
        if (worker)
            names << worker->DestinationFileName().toHtmlEscaped();
    return "<b>Everything is ready for uploading asset bundles and applying the scene optimizations</b><br><br>"
           "Please read the log for any errors/warning, if everything seems to be in order click the "
           "<b>Optimize Scene</b> button to finish the process.<br><br>"
           "<b>NOTE:</b> The zip bundles are uploaded to storage as new files: their names carry this run's time "
           "stamp, so no existing zip bundle is overwritten. The bundles the world uses now, and those its scene "
           "backups name, stay in storage as they are; remove old bundles yourself once no scene or backup you "
           "still need names them.<br><br>"
           "The following new zip bundles are going to be uploaded<pre>  " +
           names.join("<br>  ") + "</pre>";
}

void TravikScenePackager::AskUploadConfirmation()
{
    Log(" ");
    const QString text = ConfirmationText();
    if (widget)
        ui.log->appendHtml(text);
    // The text is markup: the box shows it as rich text.
    if (notifications_)
        if (QMessageBox* box = notifications_->ShowSplashDialog(text, cSplashIcon, QMessageBox::Ok,
                                                                QMessageBox::NoButton, nullptr, true))
            box->setTextFormat(Qt::RichText);
    // The run pauses here without blocking: this flag records the wait, and the relabelled button
    // is enabled for the user's answer. StartAssetBundleUploads picks the run up again.
    state.waitingForConfirmation = true;
    if (widget)
    {
        ui.buttonStartProcessing->setText("Optimize Scene");
        ui.buttonStartProcessing->setEnabled(true);
    }
    OpenStoragePanel();
}

void TravikScenePackager::OpenStoragePanel()
{
    // Opening a storage without its panel starts a new sign-in, which drops
    // the storage's client: the uploads would be refused or cut off.
    if (storage_ && storage_->StorageWidget())
        storage_->Open();
}

void TravikScenePackager::StartAssetBundleUploads()
{
    // The finalizing flag is set further down and turns a second call into a no-op, so the same
    // zips are not uploaded twice.
    if (state.finalizing || CheckStopping() || !running)
        return;
    Log(" ");
    Log("UPLOADING ASSET BUNDLES", true, false, false, cTitleColor);
    LogProgress(cUploadProgress, -1, true);
    if (widget)
        ui.buttonStartProcessing->setEnabled(false);

    QStringList files;
    for (TravikZipWorker* worker : state.packagers)
        if (worker)
            files << worker->DestinationFilePath();
    // Starts as true and is lowered by the progress handler on any failed file, so it has to be
    // set before the monitor is connected.
    state.uploadsSucceeded = true;
    state.finalizing = true;

    // Nothing was zipped (every rewrite needs no file): nothing to upload.
    if (files.isEmpty())
    {
        Log("No asset bundles to upload.", true);
        ReplicateChangesToServer();
        return;
    }

    OrvaniteStorageOperationMonitor* monitor = nullptr;
    if (storage_)
    {
        OpenStoragePanel();
        monitor = storage_->UploadFiles(files, false, storage_->RootDirectory());
    }
    if (!monitor)
    {
        // The storage refused the batch (and said why): no Finished will
        // come, so the run ends here, its rewrites written back.
        Log("The asset bundles could not be uploaded to storage, cannot continue with scene optimizations!", true,
            true);
        RestoreAndStop(QString());
        return;
    }
    // Selects the Progress signature that carries the put response, by which the handler tells a
    // finished file from a plain byte count.
    connect(monitor,
            QOverload<QS3PutObjectResponse*, qint64, qint64, OrvaniteStorageOperationMonitor*>::of(
                &OrvaniteStorageOperationMonitor::Progress),
            this, &TravikScenePackager::OnAssetBundleUploadOperationProgress);
    connect(monitor, &OrvaniteStorageOperationMonitor::Finished, this, &TravikScenePackager::OnAssetBundlesUploaded);
}

// Truncates to whole percent, so 3 of 8 gives 37. An unknown or zero total gives 0 instead of a
// division by zero, and a negative result is raised to 0. There is no upper limit here; the
// progress handler caps the value at 100.
int TravikScenePackager::UploadPercent(qint64 completed, qint64 total)
{
    if (total <= 0)
        return 0;
    const int percent = int(double(completed) / double(total) * 100.0);
    return percent < 0 ? 0 : percent;
}

// Serves two kinds of report: without a response it is byte progress of the batch, with one it is
// the outcome of a single file.
void TravikScenePackager::OnAssetBundleUploadOperationProgress(QS3PutObjectResponse* response, qint64 completed,
                                                               qint64 total, OrvaniteStorageOperationMonitor*)
{
    if (CheckStopping() || !running)
        return;
    const int percent = UploadPercent(completed, total);
    if (!response)
    {
        LogProgress(cUploadProgress, qMin(percent, 100), true);
        return;
    }
    if (!response->success())
    {
        // Only noted here. The other uploads go on, and OnAssetBundlesUploaded decides once the
        // batch has finished.
        state.uploadsSucceeded = false;
        Log(QString("[???%] %1 upload failed: %2").arg(response->key(), response->error().toString()), true, true);
        return;
    }
    Log(QString("[100%] Upload completed for %1").arg(response->key()), true);
}

void TravikScenePackager::OnAssetBundlesUploaded(OrvaniteStorageOperationMonitor* monitor)
{
    // Done before the checks below, so that this monitor can call back no further even when the
    // run was stopped or has ended.
    if (monitor)
        disconnect(monitor, nullptr, this, nullptr);
    if (CheckStopping() || !running)
        return;
    if (!state.uploadsSucceeded)
    {
        Log("All bundles were not uploaded successfully, cannot continue with scene optimizations!", true, true);
        RestoreAndStop(QString());
        return;
    }
    // Reached only with no failed upload noted, so the rewritten references are not sent out
    // before their bundles are in storage.
    ReplicateChangesToServer();
}
