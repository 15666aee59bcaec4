// Bundle packaging and upload: the zip workers, the summary, the
// confirmation and the uploads into the world's storage.
#include "TravikScenePackager.h"

void TravikScenePackager::StartPackaging() {}

TravikZipWorker* TravikScenePackager::StartPackager(const QString&, const QString&, TravikZipWorker::Compression)
{
    return nullptr;
}
uint TravikScenePackager::PendingPackagers() const { return 0; }
uint TravikScenePackager::RunningPackagers() const { return 0; }
void TravikScenePackager::OnPackagerThreadCompleted() {}
void TravikScenePackager::StartAssetBundleUploads() {}
void TravikScenePackager::OnAssetBundleUploadOperationProgress(QS3PutObjectResponse*, qint64, qint64,
                                                               OrvaniteStorageOperationMonitor*)
{
}
void TravikScenePackager::OnAssetBundlesUploaded(OrvaniteStorageOperationMonitor*) {}
