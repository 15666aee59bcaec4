#pragma once
// The response objects of QS3Client. Each emits its typed finished(...) exactly
// once, on a later event-loop turn than the call that made it, and is deleted
// (deleteLater) after its finished handlers ran. Callers never delete one;
// they may hang dynamic properties on it.

#include "qs3types.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>

class QNetworkReply;
class QS3Client;
struct QS3RequestSpec;

class QS3Response : public QObject
{
    Q_OBJECT
public:
    ~QS3Response() override;

    /// The request ended with a 2xx answer that holds no error.
    bool success() const { return success_; }
    bool isSuccess() const { return success_; }
    QS3Error error() const { return error_; }
    /// The HTTP status of the last answer; 0 when none came.
    int httpStatus() const { return httpStatus_; }
    /// The object key of the request (the destination of a copy, the prefix
    /// of a listing).
    QString key() const { return key_; }
    /// The response has emitted finished.
    bool isFinished() const { return finished_; }

protected:
    explicit QS3Response(const QString& key);

    /// Reads a 2xx answer; returns false (after setError) when it is one
    /// that must count as failed.
    virtual bool handleSuccess(const QByteArray& body);
    /// The listing asks for its next page here; true when it did.
    virtual bool continueRequest() { return false; }
    /// Emits the typed finished signal.
    virtual void emitFinished() = 0;
    virtual void onUploadProgress(qint64, qint64) {}
    virtual void onDownloadProgress(qint64, qint64) {}

    void setError(const QS3Error& e) { error_ = e; }
    /// Sends a (further) request of this response through its client.
    bool send(const QS3RequestSpec& spec);
    /// Ends the response on a later event-loop turn with this error.
    void failLater(const QS3Error& e);

    QPointer<QS3Client> client_;
    /// State shared with a worker thread (hashing an upload file).
    std::shared_ptr<struct QS3HashJob> hashJob_;
    /// The file a streamed upload reads; lives as long as the response.
    std::shared_ptr<class QFile> bodyFile_;
    /// The device a streamed get writes a 2xx answer's bytes to (not owned).
    QPointer<QIODevice> target_;
    bool hasTarget_ = false;
    qint64 written_ = 0;

private:
    friend class QS3Client;

    void attach(QNetworkReply* reply, int timeoutMs, qint64 bodyLimit);
    void startDeadline(int ms);
    void detachReply();
    /// Reads what the reply holds: into the target, or into body_ up to the
    /// limit. False when the reply was ended (over the limit, a failed write).
    bool readReply(QNetworkReply* reply);
    /// Ends the current reply; its finished reports this error.
    void abortWith(const QS3Error& e);
    bool streams(QNetworkReply* reply) const;
    void onReplyFinished();
    void onTimeout();
    void onDeadline();
    void finish(bool success);
    void abortByClient();

    QString key_;
    bool success_ = false;
    bool finished_ = false;
    /// The reason the current reply was ended by this side (time-out, size).
    QS3Error abortError_;
    int httpStatus_ = 0;
    QS3Error error_;
    QPointer<QNetworkReply> reply_;
    QTimer inactivity_;
    QTimer deadline_;
    bool deadlineStarted_ = false;
    qint64 bodyLimit_ = 0;
    QByteArray body_;
};

/// A listing: every key under the prefix, gathered over all pages.
class QS3ListObjectsResponse : public QS3Response
{
    Q_OBJECT
public:
    QString prefix() const { return key(); }
    QString delimiter() const { return delimiter_; }
    /// The listed objects, in the server's order (callers may take them out).
    QS3ObjectList& objects() { return objects_; }
    const QS3ObjectList& objects() const { return objects_; }

Q_SIGNALS:
    void finished(QS3ListObjectsResponse* response);

protected:
    bool handleSuccess(const QByteArray& body) override;
    bool continueRequest() override;
    void emitFinished() override { Q_EMIT finished(this); }

private:
    friend class QS3Client;
    QS3ListObjectsResponse(const QString& prefix, const QString& delimiter, int maxKeys, int cap);
    QS3RequestSpec pageRequest() const;

    QString delimiter_;
    int maxKeys_;
    int cap_;
    QS3ObjectList objects_;
    QString continuationToken_;
    QString marker_;
    /// Every continuation token and marker followed: a server that names one
    /// again would keep the listing going for ever.
    QSet<QString> followed_;
    bool markerMode_ = false;
    bool more_ = false;
};

class QS3GetObjectResponse : public QS3Response
{
    Q_OBJECT
public:
    /// The object's bytes (empty until finished, on failure, and for a get
    /// into a target).
    const QByteArray& data() const { return data_; }
    QString contentType() const { return contentType_; }
    /// The device of a streamed get (null for one in memory, or once the
    /// device is gone).
    QIODevice* target() const { return target_; }
    /// The bytes written to the target so far.
    qint64 bytesWritten() const { return written_; }

Q_SIGNALS:
    void downloadProgress(QS3GetObjectResponse* response, qint64 done, qint64 total);
    void finished(QS3GetObjectResponse* response);

protected:
    bool handleSuccess(const QByteArray& body) override;
    void emitFinished() override { Q_EMIT finished(this); }
    void onDownloadProgress(qint64 done, qint64 total) override;

private:
    friend class QS3Client;
    using QS3Response::QS3Response;
    QByteArray data_;
    QString contentType_;
    qint64 lastDone_ = -1;
};

class QS3PutObjectResponse : public QS3Response
{
    Q_OBJECT
public:
    QString eTag() const { return eTag_; }

Q_SIGNALS:
    void uploadProgress(QS3PutObjectResponse* response, qint64 done, qint64 total);
    void finished(QS3PutObjectResponse* response);

protected:
    bool handleSuccess(const QByteArray& body) override;
    void emitFinished() override { Q_EMIT finished(this); }
    void onUploadProgress(qint64 done, qint64 total) override;

private:
    friend class QS3Client;
    using QS3Response::QS3Response;
    void startAfterHash();
    QString eTag_;
    qint64 lastDone_ = -1;
    std::shared_ptr<QS3RequestSpec> pending_;
};

/// A server-side copy; key() is the destination.
class QS3CopyObjectResponse : public QS3Response
{
    Q_OBJECT
public:
    QString sourceKey() const { return sourceKey_; }
    QString destinationKey() const { return key(); }

Q_SIGNALS:
    void finished(QS3CopyObjectResponse* response);

protected:
    bool handleSuccess(const QByteArray& body) override;
    void emitFinished() override { Q_EMIT finished(this); }

private:
    friend class QS3Client;
    QS3CopyObjectResponse(const QString& sourceKey, const QString& destinationKey)
        : QS3Response(destinationKey), sourceKey_(sourceKey)
    {
    }
    QString sourceKey_;
};

class QS3RemoveObjectResponse : public QS3Response
{
    Q_OBJECT
Q_SIGNALS:
    void finished(QS3RemoveObjectResponse* response);

protected:
    void emitFinished() override { Q_EMIT finished(this); }

private:
    friend class QS3Client;
    using QS3Response::QS3Response;
};

/// GET ?acl: success means the keys may read the object's access rights.
class QS3GetAclResponse : public QS3Response
{
    Q_OBJECT
public:
    /// The access control policy document as sent.
    QByteArray aclXml() const { return aclXml_; }

Q_SIGNALS:
    void finished(QS3GetAclResponse* response);

protected:
    bool handleSuccess(const QByteArray& body) override;
    void emitFinished() override { Q_EMIT finished(this); }

private:
    friend class QS3Client;
    using QS3Response::QS3Response;
    QByteArray aclXml_;
};
