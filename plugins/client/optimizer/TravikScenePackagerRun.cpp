// The optimization run's start: the start button, the storage sign-in check,
// the working folder, the backup of the scene file, the settings and their
// checks, empty entities and the waiting for the scene's assets.
#include "TravikScenePackager.h"

#include "ui_TravikSceneOptimizerWidget.h"

#include "OrvaniteStorage.h"
#include "TravikFileSystem.h"

#include "AssetAPI.h"
#include "AssetStorage.h"
#include "Entity.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QDateTime>
#include <QTimer>

#include "qs3responses.h"

namespace
{
const QString cSignInNeeded =
    "Orvanite Storage access is required for running this tool. Please authenticate to storage.";
const QString cNoOutputDir = "Output directory is not defined.";

/// Scene files, zip bundles and logs: what the clearing removes at the top
/// of the working folder.
bool IsRunOutputName(const QString& name)
{
    // The endings are compared with case, so "A.ZIP" does not match. Below the top folder the
    // answer no longer decides what is removed, only whether a removed file is logged.
    return name.endsWith(".txml") || name.endsWith(".zip") || name.endsWith(".txt");
}
}  // namespace

// Helpers

QString TravikScenePackager::RunBundlePrefix(const QString& text, const QDateTime& utc, bool* cutZip)
{
    // Only one lower-case ".zip" is cut: "a.zip.zip" leaves "a.zip" for SanitizedName. The caller
    // learns of the cut through cutZip, which may be null.
    QString prefix = text.trimmed();
    const bool endsWithZip = prefix.endsWith(".zip");
    if (endsWithZip)
        prefix.chop(4);
    if (cutZip)
        *cutZip = endsWithZip;
    prefix = SanitizedName(prefix);
    // The quoted T and Z are literal letters, and the conversion to UTC makes the Z true. A run at
    // 14:07:09 UTC gets a stamp ending in "T140709Z", which has no colon and so fits a file name.
    const QString stamp = utc.toUTC().toString("yyyyMMdd'T'hhmmss'Z'");
    return (prefix.isEmpty() ? QString() : prefix + "-") + stamp + "-";
}

// The more transfers are pending, the more rarely they are polled: 99 give one second, 100 to 299
// give three, and 300 or more give five.
int TravikScenePackager::AssetPollDelay(int transfers)
{
    if (transfers < 100)
        return 1000;
    if (transfers < 300)
        return 3000;
    return 5000;
}

// A set runSchedule replaces the timer entirely. With the timer, this object is the context, so a
// step still waiting when the packager is destroyed is dropped.
void TravikScenePackager::ScheduleRunStep(int msecs, void (TravikScenePackager::*step)())
{
    if (runSchedule)
        runSchedule(msecs, step);
    else
        QTimer::singleShot(msecs, this, step);
}

// A set dialogs_.warning answers in place of the message box. The callers here go on only on Yes,
// so closing the box counts as a refusal.
QMessageBox::StandardButton TravikScenePackager::Warn(const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    if (dialogs_.warning)
        return dialogs_.warning(title, text, buttons, defaultButton);
    return QMessageBox::warning(DialogParent(), title, text, buttons, defaultButton);
}

// Start and backup

void TravikScenePackager::Start()
{
    // The waiting for confirmation is tested before running. Replication after the uploads
    // requires running to be still set, so the opposite order would swallow the confirming click.
    Log(" ", true);
    // The bundles are packed and wait for the user: this click uploads them.
    if (state.waitingForConfirmation)
    {
        StartAssetBundleUploads();
        return;
    }
    if (running)
        return;
    if (!state.storageAuthenticated)
    {
        Log(cSignInNeeded, true, true);
        AuthenticateStorate();
        return;
    }
    // The folder is dealt with before running is set and the interface disabled, so a refusal here
    // has nothing to undo. Run() puts its folder through the same clearing again, where an empty
    // one passes without a question.
    if (!CreateOrClearWorkingDirectory())
        return;

    ui.log->clear();
    Log(" ");
    LogProgress("Creating world backup");
    running = true;
    // Every run starts unstopped, whatever an earlier one left.
    stopping = false;
    ++runNumber_;
    EnableInterface(false);
    emit Started();

    QS3CopyObjectResponse* backup = storage_ ? storage_->BackupTxml(true, "pre scene optimizations") : nullptr;
    // A failed connection counts as a failed backup: BackupCompleted would never be called and the
    // run would hang with the interface disabled.
    if (!backup || !connect(backup, &QS3CopyObjectResponse::finished, this, &TravikScenePackager::BackupCompleted))
    {
        Log("Internal error while trying to backup current world state!", true, true);
        Stop();
    }
}

// This is the gate between the backup and the first change to the scene: Run() is reached only
// from a response that reports success.
void TravikScenePackager::BackupCompleted(QS3CopyObjectResponse* response)
{
    // A run stopped or ended while the copy was under way has nothing to go on with.
    if (!running)
        return;
    if (!response || !response->isSuccess())
    {
        Stop();
        Log("Backup of current scene failed, cannot allow continue running the tool.", true, true);
        return;
    }
    Log("Backup of current scene complete to " + response->destinationKey(), true);
    Log(" ", true);
    LogProgress(QString());
    // A stop confirmed during the backup is carried out before anything of
    // the scene changes.
    if (CheckStopping())
        return;
    Run();
}

// The run's checks

void TravikScenePackager::Run()
{
    if (!running)
    {
        Log("Scene optimizers internal state is not valid. Aborting run...", true, true);
        Stop();
        return;
    }
    // Start() has tested this already, but the backup took its time and the sign-in may have been
    // lost meanwhile.
    if (!state.storageAuthenticated)
    {
        Log(cSignInNeeded, true, true);
        AuthenticateStorate();
        Stop();
        return;
    }

    SceneAPI* scenes = framework ? framework->Scene() : nullptr;
    Scene* shown = scenes ? scenes->MainCameraScene() : nullptr;
    ScenePtr active = shown ? scenes->SceneByName(shown->Name()) : ScenePtr();
    if (!active)
    {
        Log("Active scene is null, something is very wrong!", true, true);
        Stop();
        return;
    }
    // The member is a weak reference, which TryStartProcessing() locks anew on each poll. A scene
    // deleted during the wait is noticed there instead of being kept alive by the packager.
    scene = active;

    // The run's settings, in the order the form lists them.
    state.Reset();
    state.inputTxml = storage_ ? storage_->CurrentState().txmlKey.trimmed() : QString();
    const QString prefixText = ui.bundlePrefixLineEdit->text().trimmed();
    AssetStoragePtr defaultStorage = framework->Asset() ? framework->Asset()->DefaultAssetStorage() : AssetStoragePtr();
    state.baseUrl = defaultStorage ? defaultStorage->BaseURL() : QString();
    // The box holds megabytes. Both factors are widened first, since 2048 * 1048576 is 2147483648,
    // one more than a 32-bit int can hold.
    state.bundleSplitSize = qint64(ui.spinBoxSplitSize->value()) * qint64(1048576);
    state.bundleMeshes = ui.bundleMeshesCheckBox->isChecked();
    state.bundleMaterials = ui.bundleMaterialsCheckBox->isChecked();
    state.bundleGeneratedMaterials = ui.bundleEC_MaterialCheckBox->isChecked();
    state.processScriptEntities = ui.checkBoxProcessScriptEnts->isChecked();
    state.processContentToolsEntities = ui.chekBoxProcessContentToolsEnts->isChecked();
    state.removeEmptyEntities = ui.removeEmptyEntitiesCheckBox->isChecked();
    state.rewriteAssetRefs = ui.checkBoxRewriteAssetRefs->isChecked();
    state.logDebug = ui.checkBoxLogDebug->isChecked();

    TextureProcessing& tp = state.textureProcessing;
    tp.process = ui.checkBoxProcessTextures->isChecked();
    tp.format = ui.comboBoxTextureFormat->currentText().trimmed();
    // The value is clamped before the cast, so a negative number cannot wrap to a huge unsigned
    // one.
    tp.maxMipmaps = uint(qBound(1, ui.spinBoxTextureMaxMipmaps->value(), 16));
    // The index itself is the setting: PostProcessTexture() reads 0 as no rescaling, 2 as "lo", 3
    // as "hi" and the rest as "nearest". The entries of the box must keep that order.
    tp.rescaleMode = ui.comboBoxRescaleMode->currentIndex();
    tp.quality = uint(qBound(0, ui.spinBoxTextureQuality->value(), 255));
    // This table follows the entries of the box by position: index 3 means 1024. Index 0, or no
    // selection (-1), gives 0, which PostProcessTexture() takes as no limit. A new entry needs the
    // bound of 9 changed as well.
    static const uint maxSizes[] = {0, 4096, 2048, 1024, 512, 256, 128, 64, 32};
    const int sizeIndex = ui.comboBoxMaxTexSize->currentIndex();
    tp.maxTextureSize = sizeIndex >= 0 && sizeIndex < 9 ? maxSizes[sizeIndex] : 0;
    static const char* mipmapModes[] = {"Generate", "UseSource", "None"};
    const int mipmapIndex = ui.comboBoxTextureMipmapGeneration->currentIndex();
    // With nothing selected the mode keeps the value it had after the reset.
    if (mipmapIndex >= 0 && mipmapIndex < 3)
        tp.mipmapGeneration = mipmapModes[mipmapIndex];
    state.textureToolPath = runToolPath ? runToolPath() : TravikFileSystem::InternalToolpath(TravikFileSystem::CrunchTool, true);
    tp.supportedInputFormats << "dds" << "png" << "jpg" << "jpeg" << "crn" << "bmp" << "tga";

    // The texture tool: without it the run goes on without conversion, when
    // the user wants that.
    if (!tp.process)
        tp.Reset();
    if (state.textureToolPath.isEmpty() || !QFileInfo(state.textureToolPath).isFile())
    {
        // The question is put only while texture processing is enabled; otherwise a missing tool
        // does not matter to the run.
        if (tp.IsEnabled() &&
            Warn("Cannot find texture tool",
                 "Texture tool cannot be found from install directory.\n\nDo you want continue anyway with texture "
                 "processing disabled?",
                 QMessageBox::Yes | QMessageBox::Abort, QMessageBox::Abort) != QMessageBox::Yes)
        {
            Stop();
            return;
        }
        tp.Reset();
    }

    // Every check below is made and logged, so that one attempt reports
    // every problem at once.
    bool failed = false;
    if (state.inputTxml.isEmpty())
    {
        Log("Input txml is not defined.", true, true);
        failed = true;
    }
    else if (!state.inputTxml.contains(".txml"))
    {
        Log("Input txml is not a ref to a txml: " + state.inputTxml, true, true);
        failed = true;
    }

    bool cutZip = false;
    // The prefix is made once per run, so names built from it share one time stamp.
    state.bundlePrefix = RunBundlePrefix(prefixText, runClock ? runClock() : QDateTime::currentDateTimeUtc(), &cutZip);
    if (cutZip)
        Log("Bundle prefix ends with .zip, cleaning it out!", true, false, true);

    const QString outputDir = ui.outputDirectoryLineEdit->text().trimmed();
    if (outputDir.isEmpty())
    {
        Log(cNoOutputDir, true, true);
        failed = true;
    }
    else
    {
        // The path is made absolute here because RemoveAllFilesRecursive() compares entries with
        // it as text, and so that a later change of the current directory does not move it.
        state.workDir = QDir(QDir(outputDir).absolutePath());
        if (!state.workDir.exists())
            state.workDir.mkpath(".");
        if (!state.workDir.exists())
        {
            Log("Output directory does not exist on disk. Please create it: " + outputDir, true, true);
            failed = true;
        }
    }

    if (ui.spinBoxSplitSize->value() < 1)
    {
        Log("Texture split size cannot be 0 or smaller.", true, true);
        failed = true;
    }

    if (state.baseUrl.isEmpty())
    {
        Log("Forced base url could not be detected from scenes default storage.", true, true);
        Stop();
        return;
    }
    if (!state.baseUrl.endsWith('/'))
        state.baseUrl += '/';

    // The order matters: after a failed check the user is not asked and nothing in the folder is
    // deleted.
    if (failed || !ClearDirectoryWithConfirmation(state.workDir))
    {
        Stop();
        return;
    }

    SaveConfig();
    Log("");
    LogProgress("Waiting for assets");
    // ReplicateChangesToServer() reads this timer for the closing message.
    state.runTimer.restart();

    if (state.removeEmptyEntities)
    {
        // The map is ordered by id; removals go through a copy of it.
        const Scene::EntityMap entities = active->Entities();
        // An entity with even one component stays. The counter rises only for removals that
        // RemoveEntity() reports as done.
        for (Scene::EntityMap::const_iterator it = entities.begin(); it != entities.end(); ++it)
            if (it.value() && it.value()->NumComponents() == 0)
                if (active->RemoveEntity(it.key(), AttributeChange::Default))
                    ++state.removedEmptyEntities;
    }

    ScheduleRunStep(10, &TravikScenePackager::TryStartProcessing);
}

// Waiting for assets

void TravikScenePackager::TryStartProcessing()
{
    // Each call ends the run, goes on to Process(), or schedules itself again, so at most one poll
    // is pending from here.
    if (!running)
        return;
    // A stop confirmed while assets keep arriving is carried out at once.
    if (CheckStopping())
        return;
    ScenePtr current = scene.lock();
    if (!current)
    {
        Log("The scene being processed is no longer valid. Aborting...", true, true);
        Stop();
        return;
    }

    const std::vector<AssetTransferPtr> transfers =
        framework->Asset() ? framework->Asset()->PendingTransfers() : std::vector<AssetTransferPtr>();
    const bool materials = state.bundleMaterials || state.bundleGeneratedMaterials;
    bool wait = false;
    for (const AssetTransferPtr& transfer : transfers)
    {
        const QString type = transfer ? transfer->AssetType() : QString();
        // Only what will be bundled holds the run up. With just the meshes ticked, a pending
        // texture is ignored; textures count once either kind of material is bundled.
        if ((type == "OgreMesh" && state.bundleMeshes) || ((type == "OgreMaterial" || type == "Texture") && materials))
        {
            wait = true;
            break;
        }
    }
    if (!wait)
    {
        Process();
        return;
    }
    ui.buttonStartProcessing->setText("Loading assets...");
    Log(QString("Waiting for %1 assets to finish loading...").arg(transfers.size()), true);
    // The delay and the logged number come from all pending transfers, not only the awaited ones:
    // one mesh among 350 transfers is polled again after five seconds.
    ScheduleRunStep(AssetPollDelay(int(transfers.size())), &TravikScenePackager::TryStartProcessing);
}

// The working folder

bool TravikScenePackager::CreateOrClearWorkingDirectory()
{
    if (!widget || !ui.outputDirectoryLineEdit)
        return false;
    const QString path = ui.outputDirectoryLineEdit->text().trimmed();
    if (path.isEmpty())
    {
        Log(cNoOutputDir, true, true);
        return false;
    }
    QDir dir(path);
    // mkpath creates missing parents too. The folder is then tested on disk again, so its
    // existence decides and not the result of the call.
    if (!dir.exists())
        dir.mkpath(".");
    if (!dir.exists())
    {
        Log("Output directory does not exist on disk. Create it: " + path, true, true);
        return false;
    }
    return ClearDirectoryWithConfirmation(dir);
}

// True means the run may use the folder, not that it is empty: files at its top with other endings
// than those of IsRunOutputName() stay.
bool TravikScenePackager::ClearDirectoryWithConfirmation(const QDir& dir)
{
    if (!dir.exists())
        return false;
    const QString path = dir.absolutePath();
    // The root and the home folder are never a working folder: their
    // sub-folders would all go.
    if (dir.isRoot() || QDir(path) == QDir::home())
    {
        Log("Refusing to use " + QDir::toNativeSeparators(path) + " as the working directory, choose a folder of its own.",
            true, true);
        return false;
    }
    // Hidden entries are not asked for, so they neither count as content here nor are removed
    // below. System brings in broken links, which would otherwise be missed on Unix.
    if (dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return true;
    // Abort is the default button, so a careless Enter deletes nothing. The path is escaped
    // because the message is markup.
    if (Warn("Cleaning working directory",
             "All existing files will be deleted from working directory:<br><b>" +
                 QDir::toNativeSeparators(path).toHtmlEscaped() + "</b><br><br>Are you sure you want to continue?",
             QMessageBox::Yes | QMessageBox::Abort, QMessageBox::Abort) != QMessageBox::Yes)
        return false;
    RemoveAllFilesRecursive(dir, true);
    if (!dir.exists())
        dir.mkpath(".");
    return true;
}

void TravikScenePackager::RemoveAllFilesRecursive(const QDir& dir)
{
    RemoveAllFilesRecursive(dir, false);
}

// The flag holds for the top level alone and, despite its name, also lets zip and txt files go. At
// the top "scene.txml" is removed and "notes.md" stays, but "old/notes.md" goes along with its
// folder. The folder passed in is itself left in place.
void TravikScenePackager::RemoveAllFilesRecursive(const QDir& dir, bool onlyTxmlFromRoot)
{
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
    {
        const QString path = entry.absoluteFilePath();
        // A link goes as a link, whatever it points to; the target is never
        // followed nor touched.
        if (entry.isSymLink())
        {
            // Links must be handled before folders: isDir() is also true for a link to a folder,
            // and recursing into it would empty the target. At the top a link to a folder goes
            // whatever its name, just as a real sub-folder does.
            const bool toFolder = entry.isDir();
            if (!toFolder && onlyTxmlFromRoot && !IsRunOutputName(entry.fileName()))
                continue;
            if (QFile::remove(path))
                Log("Removed link   : " + path);
            continue;
        }
        if (entry.isDir())
        {
            // The content goes first because rmdir removes only an empty folder. One that still
            // holds something, such as a hidden file, stays and is not logged. The working folder
            // itself is kept even when the clearing started above it.
            RemoveAllFilesRecursive(QDir(path), false);
            if (path != state.workDir.absolutePath() && dir.rmdir(entry.fileName()))
                Log("Removed folder : " + path);
            continue;
        }
        // Below the top other files are deleted too, but without a log line.
        const bool output = IsRunOutputName(entry.fileName());
        if (onlyTxmlFromRoot && !output)
            continue;
        if (QFile::remove(path) && output)
            Log("Removed file   : " + path);
    }
}
