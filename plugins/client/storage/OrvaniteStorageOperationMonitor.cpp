/*
 * Follows the transfers of one batch and turns their signals into common progress. Each
 * AddOperation counts a response and connects its signals; byte reports update that response's
 * entry, and the sums over all entries go out as Progress. When a transfer ends, it is counted,
 * reported by itself, and the last one also brings Finished. Transfers must be registered before
 * earlier ones can end, since the batch ends as soon as the ended ones reach the number registered
 * so far.
 */
#include "OrvaniteStorageOperationMonitor.h"

#include "qs3responses.h"

namespace
{
template <typename Response>
QPair<qint64, qint64> Sum(const QHash<Response*, QPair<qint64, qint64>>& transfers)
{
    QPair<qint64, qint64> sum(0, 0);
    for (auto it = transfers.constBegin(); it != transfers.constEnd(); ++it)
    {
        sum.first += it.value().first;
        sum.second += it.value().second;
    }
    return sum;
}

/// Takes a byte report into an entry: done never decreases, a positive total
/// replaces the expected size.
void Update(QPair<qint64, qint64>& entry, qint64 completed, qint64 total)
{
    // An entry of (0, 500) becomes (200, 500) after a report of 200 with total -1, and (200, 800)
    // after a report of 150 with total 800.
    if (completed > entry.first)
        entry.first = completed;
    if (total > 0 && total != entry.second)
        entry.second = total;
}
}

OrvaniteStorageOperationMonitor::OrvaniteStorageOperationMonitor(Type type_)
    : QObject(nullptr), type(type_), finishedOperations(0), totalOperations(0), failedOperations(0)
{
}

void OrvaniteStorageOperationMonitor::AddOperation(QS3GetObjectResponse* response, qint64 expectedBytes)
{
    if (!response)
        return;
    // A transfer whose end cannot be heard is not counted; it would keep the batch from ever
    // reaching its total.
    if (!connect(response, &QS3GetObjectResponse::finished, this, &OrvaniteStorageOperationMonitor::OnDownloadFinished))
        return;
    ++totalOperations;
    getTransfers[response] = qMakePair(qint64(0), expectedBytes);
    connect(response, &QS3GetObjectResponse::downloadProgress, this, &OrvaniteStorageOperationMonitor::OnDownloadProgress);
}

void OrvaniteStorageOperationMonitor::AddOperation(QS3PutObjectResponse* response, qint64 expectedBytes)
{
    if (!response)
        return;
    if (!connect(response, &QS3PutObjectResponse::finished, this, &OrvaniteStorageOperationMonitor::OnUploadFinished))
        return;
    ++totalOperations;
    putTransfers[response] = qMakePair(qint64(0), expectedBytes);
    connect(response, &QS3PutObjectResponse::uploadProgress, this, &OrvaniteStorageOperationMonitor::OnUploadProgress);
}

void OrvaniteStorageOperationMonitor::AddOperation(QS3RemoveObjectResponse* response)
{
    if (!response)
        return;
    if (!connect(response, &QS3RemoveObjectResponse::finished, this, &OrvaniteStorageOperationMonitor::OnRemoveFinished))
        return;
    // Removes carry no bytes, so they get no entry; their progress is counted in transfers.
    ++totalOperations;
}

QPair<qint64, qint64> OrvaniteStorageOperationMonitor::CalculateGetProgress() const
{
    return Sum(getTransfers);
}

QPair<qint64, qint64> OrvaniteStorageOperationMonitor::CalculatePutProgress() const
{
    return Sum(putTransfers);
}

void OrvaniteStorageOperationMonitor::OnDownloadProgress(QS3GetObjectResponse* response, qint64 completed, qint64 total)
{
    auto it = getTransfers.find(response);
    // Reports of responses that were never registered are dropped.
    if (it == getTransfers.end())
        return;
    Update(it.value(), completed, total);
    const QPair<qint64, qint64> sum = CalculateGetProgress();
    // The typed null picks the download overload of Progress and marks the figures as the sum of
    // the batch, not those of one response.
    emit Progress(static_cast<QS3GetObjectResponse*>(nullptr), sum.first, sum.second);
}

void OrvaniteStorageOperationMonitor::OnUploadProgress(QS3PutObjectResponse* response, qint64 completed, qint64 total)
{
    auto it = putTransfers.find(response);
    if (it == putTransfers.end())
        return;
    Update(it.value(), completed, total);
    const QPair<qint64, qint64> sum = CalculatePutProgress();
    emit Progress(static_cast<QS3PutObjectResponse*>(nullptr), sum.first, sum.second, this);
}

// Failures count as ended too, so one failed transfer does not hold up the batch.
bool OrvaniteStorageOperationMonitor::CountFinished(bool success)
{
    ++finishedOperations;
    if (!success)
        ++failedOperations;
    return finishedOperations >= totalOperations;
}

void OrvaniteStorageOperationMonitor::OnDownloadFinished(QS3GetObjectResponse* response)
{
    // Counted before Progress goes out, so receivers see the new counters. The pair -1, -1 marks
    // the end of this transfer instead of a byte count.
    const bool ended = CountFinished(response && response->success());
    emit Progress(response, -1, -1);
    if (ended)
        emit Finished(this);
}

void OrvaniteStorageOperationMonitor::OnUploadFinished(QS3PutObjectResponse* response)
{
    const bool ended = CountFinished(response && response->success());
    emit Progress(response, -1, -1, this);
    // The last step of the slot: no member is touched after receivers have been told that the
    // batch is over.
    if (ended)
        emit Finished(this);
}

void OrvaniteStorageOperationMonitor::OnRemoveFinished(QS3RemoveObjectResponse* response)
{
    const bool ended = CountFinished(response && response->success());
    // After the second of five removes this reports 2 of 5, failed ones included.
    emit Progress(response, qint64(finishedOperations), qint64(totalOperations));
    if (ended)
        emit Finished(this);
}
