#pragma once
// QS3Client: asynchronous S3 requests signed with Signature Version 4 over a
// QNetworkAccessManager of its own.

#include "qs3responses.h"
#include "qs3types.h"

#include <QDateTime>
#include <QObject>
#include <QSet>

#include <functional>

class QFile;
class QIODevice;
class QNetworkAccessManager;

class QS3Client : public QObject
{
    Q_OBJECT
public:
    explicit QS3Client(const QS3Config& config, QObject* parent = nullptr);
    /// Ends every open response on a later event-loop turn with "Aborted".
    ~QS3Client() override;

    const QS3Config& config() const { return config_; }

    /// The keys under prefix, all of them: maxKeys is the page size, the
    /// response follows the listing to its end. With a delimiter, the common
    /// prefixes come as folder objects.
    QS3ListObjectsResponse* listObjects(const QString& prefix, const QString& delimiter = QString(),
                                        int maxKeys = 1000);
    /// The object into memory, up to the configuration's body limit.
    QS3GetObjectResponse* get(const QString& key);
    /// The object streamed into target as its bytes arrive (no size limit;
    /// the transfer deadline). A target not yet open is opened WriteOnly when
    /// the first bytes of a 2xx answer come, so queued gets hold no file
    /// handle. The caller owns target and keeps it until finished; after a
    /// failure it holds what came (a QSaveFile is simply not committed).
    QS3GetObjectResponse* get(const QString& key, QIODevice* target);
    /// Uploads the file of file->fileName(): the file is opened here with a
    /// handle of its own (the caller's QFile may go at once), hashed on a
    /// worker thread and streamed. Null when the file cannot be read.
    QS3PutObjectResponse* put(const QString& key, QFile* file, const QS3FileMetadata& metadata = QS3FileMetadata(),
                              QS3::CannedAcl acl = QS3::NoAcl);
    QS3PutObjectResponse* put(const QString& key, const QByteArray& data,
                              const QS3FileMetadata& metadata = QS3FileMetadata(), QS3::CannedAcl acl = QS3::NoAcl);
    /// A zero-byte object whose key ends with "/" (added when missing).
    QS3PutObjectResponse* createFolder(const QString& key, QS3::CannedAcl acl = QS3::NoAcl);
    /// Server-side copy inside the bucket.
    QS3CopyObjectResponse* copy(const QString& sourceKey, const QString& destinationKey,
                                QS3::CannedAcl acl = QS3::NoAcl);
    QS3RemoveObjectResponse* remove(const QString& key);
    QS3GetAclResponse* getAcl(const QString& key);

    /// The clock of the signatures (tests fix it). Default: the current time.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    /// Responses not yet finished.
    int openResponses() const { return open_.size(); }

private:
    friend class QS3Response;
    friend class QS3ListObjectsResponse;
    friend class QS3PutObjectResponse;

    bool canRequest() const;
    /// The URL path of a key as sent. Empty when Qt's network stack would
    /// send another path ("." and ".." segments are resolved by it), so the
    /// request would address another object.
    QByteArray objectPath(const QString& key) const;
    bool canAddress(const QString& key) const;
    bool start(QS3Response* response, const struct QS3RequestSpec& spec);
    void forget(QS3Response* response) { open_.remove(response); }
    template <typename R>
    R* track(R* response)
    {
        response->client_ = this;
        open_.insert(response);
        return response;
    }

    QS3Config config_;
    QNetworkAccessManager* network_;
    std::function<QDateTime()> clock_;
    QSet<QS3Response*> open_;
    mutable bool warned_ = false;
};
