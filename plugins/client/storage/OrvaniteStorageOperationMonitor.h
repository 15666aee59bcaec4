// A transfer batch: the S3 transfers of one storage operation, their byte
// counts summed into one progress figure, the end of each transfer and, once,
// the end of the batch. The batch only listens to the responses; the storage
// starts the transfers and owns the batch.
#pragma once

#include <QHash>
#include <QObject>
#include <QPair>
#include <QStringList>

class QS3GetObjectResponse;
class QS3PutObjectResponse;
class QS3RemoveObjectResponse;

class OrvaniteStorageOperationMonitor : public QObject
{
    Q_OBJECT
public:
    enum Type
    {
        UploadOperation = 0,
        DownloadOperation = 1,
        RemoveOperation = 2
    };
    Q_ENUM(Type)

    explicit OrvaniteStorageOperationMonitor(Type type);

    /// Registers a transfer; a null response is not registered.
    void AddOperation(QS3GetObjectResponse* response, qint64 expectedBytes);
    void AddOperation(QS3PutObjectResponse* response, qint64 expectedBytes);
    void AddOperation(QS3RemoveObjectResponse* response);

    /// (completed, total) bytes over every registered download or upload,
    /// also those that have ended.
    QPair<qint64, qint64> CalculateGetProgress() const;
    QPair<qint64, qint64> CalculatePutProgress() const;

    const Type type;
    /// Transfers that have ended, successfully or not.
    quint64 finishedOperations;
    quint64 totalOperations;
    /// Transfers that ended without success (from each response's success
    /// flag); for the notices of the operations.
    quint64 failedOperations;
    QStringList assetReloadRefs;
    QHash<QS3GetObjectResponse*, QPair<qint64, qint64>> getTransfers;
    QHash<QS3PutObjectResponse*, QPair<qint64, qint64>> putTransfers;

signals:
    void Progress(QS3GetObjectResponse* response, qint64 completed, qint64 total);
    void Progress(QS3PutObjectResponse* response, qint64 completed, qint64 total,
                  OrvaniteStorageOperationMonitor* operation);
    void Progress(QS3RemoveObjectResponse* response, qint64 completed, qint64 total);
    void Finished(OrvaniteStorageOperationMonitor* operation);

private slots:
    void OnDownloadProgress(QS3GetObjectResponse* response, qint64 completed, qint64 total);
    void OnDownloadFinished(QS3GetObjectResponse* response);
    void OnUploadProgress(QS3PutObjectResponse* response, qint64 completed, qint64 total);
    void OnUploadFinished(QS3PutObjectResponse* response);
    void OnRemoveFinished(QS3RemoveObjectResponse* response);

private:
    Q_DISABLE_COPY(OrvaniteStorageOperationMonitor)
    /// Counts one ended transfer; true when the batch has ended with it.
    bool CountFinished(bool success);
};
