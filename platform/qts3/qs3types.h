#pragma once
// Value types of the S3 client library: canned access rights, errors, listing
// entries, upload metadata and the connection settings.

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace QS3
{
/// S3's canned access control lists in their documented order; NoAcl sends no
/// "x-amz-acl" header (the bucket's default applies).
enum CannedAcl
{
    NoAcl = 0,
    Private = 1,                // "private"
    PublicRead = 2,             // "public-read": readable by plain URL
    PublicReadWrite = 3,        // "public-read-write"
    ExecRead = 4,               // "aws-exec-read"
    AuthenticatedRead = 5,      // "authenticated-read"
    BucketOwnerRead = 6,        // "bucket-owner-read": not public
    BucketOwnerFullControl = 7, // "bucket-owner-full-control"
    LogDeliveryWrite = 8        // "log-delivery-write"
};

/// The header value of a canned ACL, empty for NoAcl and unknown values.
QByteArray cannedAclHeader(CannedAcl acl);

/// True when name is a bucket name this library sends requests for: 3 to 63
/// characters of a-z, 0-9, "." and "-", starting and ending with a letter or
/// digit, no ".." and not an IPv4 address. Anything else could steer the
/// request's host name or path.
bool isValidBucketName(const QString& name);

/// text with every character that could change how a line reads written as
/// "\u{XXXX}": control characters (line breaks included), line and paragraph
/// separators and the invisible format characters (the bidirectional
/// controls such as U+202E among them). Keys, URLs and names from a bucket go
/// through it before they reach a log line or the screen, so none can forge
/// a line or turn the text around it.
QString escapeControls(const QString& text);
} // namespace QS3

/// The error of a failed request. code is S3's error code (e.g. "NoSuchKey")
/// or one of this library's: "NetworkError", "Timeout", "Aborted",
/// "UnexpectedReply", "TooManyKeys", "TlsError", "BodyTooLarge", "WriteError".
class QS3Error
{
public:
    QS3Error() = default;
    QS3Error(const QString& code, const QString& message, int httpStatus = 0);

    QString code() const { return code_; }
    QString message() const { return message_; }
    int httpStatus() const { return httpStatus_; }
    bool isEmpty() const { return code_.isEmpty() && message_.isEmpty(); }

    /// "code: message (HTTP status)", control characters escaped
    /// (QS3::escapeControls). Never holds anything else a server sent back
    /// (its echo of the access key id, the string to sign, ...).
    QString toString() const;

private:
    QString code_;
    QString message_;
    int httpStatus_ = 0;
};

/// One entry of a listing.
class QS3Object
{
public:
    QS3Object() = default;
    explicit QS3Object(const QString& key, quint64 size = 0, const QDateTime& lastModified = QDateTime(),
                       const QString& eTag = QString());

    QString key;
    quint64 size = 0;
    /// The key ends with "/" (a folder object, or a folder the caller implies).
    bool isDirectory = false;
    QDateTime lastModified;
    QString eTag;

    /// Sets key and the directory flag from it.
    void setKey(const QString& k);
};
typedef QList<QS3Object> QS3ObjectList;

/// The content type of an upload: contentType when set, else defaultContentType.
class QS3FileMetadata
{
public:
    QS3FileMetadata(const QString& contentType = QStringLiteral("binary/octet-stream"),
                    const QString& defaultContentType = QStringLiteral("application/octet-stream"));

    void setContentType(const QString& contentType) { contentType_ = contentType; }
    QString contentType() const { return contentType_; }
    QString defaultContentType() const { return defaultContentType_; }
    /// The "Content-Type" sent with the upload.
    QString effectiveContentType() const;

private:
    QString contentType_;
    QString defaultContentType_;
};

/// Where and as whom a QS3Client connects. The storage makes it with the keys,
/// the bucket and an endpoint, then overrides what its settings say.
class QS3Config
{
public:
    enum S3EndPoint
    {
        USEast1 = 0,    // us-east-1
        USWest1 = 1,    // us-west-1
        USWest2 = 2,    // us-west-2
        EUCentral1 = 3, // eu-central-1
        EUWest1 = 4,    // eu-west-1
        APSoutheast1 = 5, // ap-southeast-1
        APNortheast1 = 6, // ap-northeast-1
        SAEast1 = 7       // sa-east-1
    };

    QS3Config() = default;
    QS3Config(const QString& accessKey, const QString& secretKey, const QString& bucket, S3EndPoint endpoint);

    /// The region name of an endpoint value ("eu-west-1" for EUWest1); unknown
    /// values give "us-east-1".
    static QString regionOf(S3EndPoint endpoint);

    QString accessKey() const { return accessKey_; }
    QString secretKey() const { return secretKey_; }
    QString bucket() const { return bucket_; }
    S3EndPoint endpoint() const { return endpoint_; }

    /// The service URL (scheme, host, optional port). Default:
    /// https://s3.<region>.amazonaws.com.
    QUrl endpointUrl() const;
    void setEndpointUrl(const QUrl& url) { endpointUrl_ = url; }
    /// The region of the signatures. Default: the endpoint's.
    QString region() const { return region_.isEmpty() ? regionOf(endpoint_) : region_; }
    void setRegion(const QString& region) { region_ = region; }
    /// Bucket in the path (http://host/bucket/key) instead of the host name
    /// (http://bucket.host/key). Bucket names with a "." always go in the path.
    bool pathStyle() const { return pathStyle_; }
    void setPathStyle(bool on) { pathStyle_ = on; }
    /// Certificates trusted on top of the system's.
    QList<QSslCertificate> caCertificates() const { return caCertificates_; }
    void setCaCertificates(const QList<QSslCertificate>& certificates) { caCertificates_ = certificates; }
    /// A request that neither sends nor receives anything for this long fails
    /// with "Timeout". Default 60 s.
    int timeoutMs() const { return timeoutMs_; }
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    /// The most keys one listing gathers over all its pages; more fail the
    /// listing with "TooManyKeys". Default 100,000.
    int listKeyCap() const { return listKeyCap_; }
    void setListKeyCap(int cap) { listKeyCap_ = cap; }
    /// The most bytes of one answer held in memory (a get without a target, a
    /// listing page, an access policy, an error document); a larger answer
    /// fails with "BodyTooLarge", checked on its "Content-Length" and while
    /// it is read. Default 16 MiB.
    qint64 bodyLimit() const { return bodyLimit_; }
    void setBodyLimit(qint64 bytes) { bodyLimit_ = bytes; }
    /// A response not finished this long after its first request was sent
    /// fails with "Timeout", however steadily the bytes trickle (all pages of
    /// a listing count together). Default 10 minutes; 0: none.
    int deadlineMs() const { return deadlineMs_; }
    void setDeadlineMs(int ms) { deadlineMs_ = ms; }
    /// The same for the streamed transfers (a get into a device, an upload
    /// from a file), whose size has no bound. Default 1 hour; 0: none.
    int transferDeadlineMs() const { return transferDeadlineMs_; }
    void setTransferDeadlineMs(int ms) { transferDeadlineMs_ = ms; }

    /// The bucket goes in the path for this configuration.
    bool usesPathStyle() const;

private:
    QString accessKey_;
    QString secretKey_;
    QString bucket_;
    S3EndPoint endpoint_ = EUWest1;
    QUrl endpointUrl_;
    QString region_;
    bool pathStyle_ = false;
    QList<QSslCertificate> caCertificates_;
    int timeoutMs_ = 60000;
    int listKeyCap_ = 100000;
    qint64 bodyLimit_ = 16 * 1024 * 1024;
    int deadlineMs_ = 10 * 60 * 1000;
    int transferDeadlineMs_ = 60 * 60 * 1000;
};
