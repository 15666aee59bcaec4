// The optimization run's start: the start button, the storage sign-in check,
// the working folder, the backup of the scene file, the settings and their
// checks, empty entities and the waiting for the scene's assets.
#include "TravikScenePackager.h"

void TravikScenePackager::Start()
{
    // The run's steps are not part of this client yet: say so rather than
    // pretend to optimize.
    Log("Optimization runs are not available in this version of the client yet.", true, false, true);
}

void TravikScenePackager::BackupCompleted(QS3CopyObjectResponse*) {}
void TravikScenePackager::Run() {}
void TravikScenePackager::TryStartProcessing() {}
bool TravikScenePackager::CreateOrClearWorkingDirectory() { return false; }
bool TravikScenePackager::ClearDirectoryWithConfirmation(const QDir&) { return false; }
void TravikScenePackager::RemoveAllFilesRecursive(const QDir& dir) { RemoveAllFilesRecursive(dir, false); }
void TravikScenePackager::RemoveAllFilesRecursive(const QDir&, bool) {}
