/*
 * Builds, signs and sends S3 requests over one network manager and hands each result back through
 * a response object. An operation first checks that its key and the configuration can be
 * addressed, and returns null if not. It then registers a response in open_, fills a
 * QS3RequestSpec and passes both to start(), which derives the URL, signs the headers and attaches
 * the network reply. File uploads take a detour: a worker thread hashes the file first, because
 * the signature needs the payload hash. Failures found after registration reach the caller through
 * the response, not through the return value.
 */
#include "qs3client.h"
#include "qs3client_p.h"
#include "qs3sha256.h"
#include "qs3signer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>

#include <algorithm>

// The QtInfoMsg threshold keeps the qCDebug line of each request silent unless logging rules
// enable it; warnings still show.
Q_LOGGING_CATEGORY(lcQS3, "qts3", QtInfoMsg)

namespace
{
// Runs on the worker thread and reports only through the job. A read error or a file that has
// become shorter than job.size returns early, which leaves ok false.
void hashFile(QS3HashJob& job)
{
    QS3Sha256 hash;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 left = job.size;
    // The cancel flag is looked at once per block, so a cancelled job stops after at most one more
    // read of 1 MiB.
    while (left > 0 && !job.cancelled)
    {
        const qint64 n = job.file->read(buffer.data(), std::min<qint64>(left, buffer.size()));
        if (n <= 0)
            return;
        hash.addData(buffer.constData(), n);
        left -= n;
    }
    // An empty file skips the loop and is ok with the hash of no bytes. After a cancel hashHex can
    // hold the hash of a mere part, so ok has to be checked first.
    job.ok = left == 0 && !job.cancelled;
    job.hashHex = hash.result().toHex();
}

// The host value that gets signed must equal the one that is sent, and the default port is left
// out of it: https with port 443 gives just the host, https with port 9000 gives host:9000.
QByteArray hostHeader(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    const int port = url.port();
    const bool defaultPort = (url.scheme() == QLatin1String("https") && port == 443) ||
                             (url.scheme() == QLatin1String("http") && port == 80);
    if (port != -1 && !defaultPort)
        host += ':' + QByteArray::number(port);
    return host;
}
} // namespace

QS3Client::QS3Client(const QS3Config& config, QObject* parent)
    : QObject(parent), config_(config), network_(new QNetworkAccessManager(this)),
      clock_([] { return QDateTime::currentDateTimeUtc(); })
{
    // The signature covers host and path, so a request redirected elsewhere would no longer match
    // it.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QS3Client::~QS3Client()
{
    // The loop walks a copy while open_ is already empty, so a forget() during an abort cannot
    // disturb the iteration.
    const QSet<QS3Response*> open = open_;
    open_.clear();
    for (QS3Response* r : open)
        r->abortByClient();
}

bool QS3Client::canRequest() const
{
    if (!QS3::isValidBucketName(config_.bucket()))
    {
        // Both checks share warned_, so a client with a bad configuration logs one warning in all,
        // not one per request.
        if (!warned_)
            qCWarning(lcQS3).noquote() << "Refusing requests for the bucket name"
                                       << QS3::escapeControls(config_.bucket());
        warned_ = true;
        return false;
    }
    const QUrl endpoint = config_.endpointUrl();
    if (!endpoint.isValid() || endpoint.host().isEmpty() ||
        (endpoint.scheme() != QLatin1String("https") && endpoint.scheme() != QLatin1String("http")))
    {
        // User info and query are cut from the logged endpoint because they can carry credentials.
        if (!warned_)
            qCWarning(lcQS3).noquote() << "Refusing requests for the endpoint"
                                       << QS3::escapeControls(
                                              endpoint.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
        warned_ = true;
        return false;
    }
    return true;
}

// Path style gives /bucket/key, otherwise the bucket is in the host name and the path is /key. An
// empty key addresses the bucket itself.
QByteArray QS3Client::objectPath(const QString& key) const
{
    QByteArray path;
    if (config_.usesPathStyle())
    {
        path = '/' + QS3::uriEncode(config_.bucket(), false);
        if (!key.isEmpty())
            path += '/' + QS3::uriEncode(key, true);
    }
    else
        path = '/' + QS3::uriEncode(key, true);
    // The scheme and host are placeholders that let QUrl parse the path; they are removed again
    // below. With the key a/../b the normalized path ends in /b, differs from the input, and the
    // result is empty.
    const QUrl url = QUrl::fromEncoded("http://host" + path, QUrl::StrictMode);
    const QByteArray sent =
        url.toEncoded(QUrl::FullyEncoded | QUrl::NormalizePathSegments | QUrl::RemoveScheme | QUrl::RemoveAuthority);
    return sent == path ? path : QByteArray();
}

// An empty key is refused because it would address the bucket: remove() would then send its DELETE
// there.
bool QS3Client::canAddress(const QString& key) const
{
    if (key.isEmpty())
        return false;
    if (objectPath(key).isEmpty())
    {
        qCWarning(lcQS3).noquote() << "Refusing the key" << QS3::escapeControls(key)
                                   << "(its \".\" or \"..\" segments cannot be sent unchanged)";
        return false;
    }
    return canRequest();
}

// Expects a response already passed through track(). When it returns false, failLater() has been
// called on the response, which is why the operations below ignore the result.
bool QS3Client::start(QS3Response* response, const QS3RequestSpec& spec)
{
    const QUrl endpoint = config_.endpointUrl();
    QString host = endpoint.host();
    if (!config_.usesPathStyle())
        host = config_.bucket() + QLatin1Char('.') + host;
    const QByteArray path = objectPath(spec.key);
    if (path.isEmpty())
    {
        response->failLater(QS3Error(QStringLiteral("InvalidKey"), QStringLiteral("The key cannot be sent unchanged")));
        return false;
    }
    const QByteArray query = QS3Signer::canonicalQuery(spec.query);
    QByteArray encodedUrl = endpoint.scheme().toLatin1() + "://" + QUrl::toAce(host);
    if (endpoint.port() != -1)
        encodedUrl += ':' + QByteArray::number(endpoint.port());
    encodedUrl += path;
    if (!query.isEmpty())
        encodedUrl += '?' + query;
    // The URL is assembled from bytes that are already encoded and parsed strictly, so that the
    // path stays the one that is signed.
    const QUrl url = QUrl::fromEncoded(encodedUrl, QUrl::StrictMode);
    if (!url.isValid())
    {
        response->failLater(QS3Error(QStringLiteral("InvalidUrl"), QStringLiteral("The request URL is not valid")));
        return false;
    }

    // The clock is read once: x-amz-date and the signature must carry the same time, and two
    // readings could fall into different seconds.
    const QDateTime now = clock_();
    QS3SigningRequest signing;
    signing.method = spec.method;
    signing.canonicalPath = path;
    signing.query = spec.query;
    // A file's hash was computed beforehand by the worker; a body in memory, even an empty one, is
    // hashed here.
    signing.payloadHash = spec.bodyFile ? spec.payloadHash : QS3::sha256Hex(spec.body);
    signing.headers.append({"host", hostHeader(url)});
    signing.headers.append({"x-amz-date", QS3Signer::amzDate(now)});
    signing.headers.append({"x-amz-content-sha256", signing.payloadHash});
    signing.headers.append(spec.headers);
    const QS3Signer signer(config_.accessKey(), config_.secretKey(), config_.region());

    QNetworkRequest request(url);
    // The request takes its headers from the signed list itself, so the two cannot drift apart. A
    // header to be signed has to be appended before this point.
    for (const auto& h : signing.headers)
        request.setRawHeader(h.first, h.second);
    request.setRawHeader("Authorization", signer.authorization(signing, now));
    // Bytes exactly as stored: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (url.scheme() == QLatin1String("https") && !config_.caCertificates().isEmpty())
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The configured certificates are added to the default ones, so servers with publicly
        // issued certificates still verify.
        ssl.setCaCertificates(ssl.caCertificates() + config_.caCertificates());
        request.setSslConfiguration(ssl);
    }

    QNetworkReply* reply = nullptr;
    if (spec.bodyFile)
    {
        // The network stack reads the file while sending, so the response shares ownership and
        // keeps it open after spec is gone.
        response->bodyFile_ = spec.bodyFile;
        request.setHeader(QNetworkRequest::ContentLengthHeader, spec.bodySize);
        reply = network_->sendCustomRequest(request, spec.method, spec.bodyFile.get());
    }
    else if (spec.method == "GET")
        reply = network_->get(request);
    else if (spec.method == "PUT")
        reply = network_->put(request, spec.body);
    else if (spec.method == "DELETE")
        reply = network_->deleteResource(request);
    else
        reply = network_->sendCustomRequest(request, spec.method, spec.body);
    qCDebug(lcQS3).noquote() << spec.method << QS3::escapeControls(config_.bucket() + QLatin1Char('/') + spec.key);
    // Transfers from a file or into a target can be of any size, so they get the transfer deadline
    // instead of the ordinary one.
    const bool streamed = spec.bodyFile || response->hasTarget_;
    // A target slower than the network holds the reading back instead of
    // letting the reply's buffer grow.
    if (response->hasTarget_)
        reply->setReadBufferSize(1 << 20);
    response->attach(reply, config_.timeoutMs(), config_.bodyLimit());
    response->startDeadline(streamed ? config_.transferDeadlineMs() : config_.deadlineMs());
    return true;
}

// Needs only canRequest(), since a listing addresses the bucket and has no key to check.
QS3ListObjectsResponse* QS3Client::listObjects(const QString& prefix, const QString& delimiter, int maxKeys)
{
    if (!canRequest())
        return nullptr;
    auto* r = new QS3ListObjectsResponse(prefix, delimiter, maxKeys, config_.listKeyCap());
    track(r);
    start(r, r->pageRequest());
    return r;
}

QS3GetObjectResponse* QS3Client::get(const QString& key)
{
    if (!canAddress(key))
        return nullptr;
    auto* r = track(new QS3GetObjectResponse(key));
    QS3RequestSpec spec;
    spec.key = key;
    start(r, spec);
    return r;
}

QS3GetObjectResponse* QS3Client::get(const QString& key, QIODevice* target)
{
    if (!target || !canAddress(key))
        return nullptr;
    auto* r = track(new QS3GetObjectResponse(key));
    // Both fields must be set before start(), which reads hasTarget_ to choose the read buffer
    // limit and the deadline.
    r->target_ = target;
    r->hasTarget_ = true;
    QS3RequestSpec spec;
    spec.key = key;
    start(r, spec);
    return r;
}

// Headers put into the spec are signed as well as sent. Without an ACL value the header is left
// out entirely.
static void addUploadHeaders(QS3RequestSpec& spec, const QS3FileMetadata& metadata, QS3::CannedAcl acl)
{
    spec.method = "PUT";
    spec.headers.append({"content-type", metadata.effectiveContentType().toUtf8()});
    const QByteArray aclHeader = QS3::cannedAclHeader(acl);
    if (!aclHeader.isEmpty())
        spec.headers.append({"x-amz-acl", aclHeader});
}

QS3PutObjectResponse* QS3Client::put(const QString& key, const QByteArray& data, const QS3FileMetadata& metadata,
                                     QS3::CannedAcl acl)
{
    if (!canAddress(key))
        return nullptr;
    auto* r = track(new QS3PutObjectResponse(key));
    QS3RequestSpec spec;
    spec.key = key;
    spec.body = data;
    addUploadHeaders(spec, metadata, acl);
    start(r, spec);
    return r;
}

QS3PutObjectResponse* QS3Client::put(const QString& key, QFile* file, const QS3FileMetadata& metadata,
                                     QS3::CannedAcl acl)
{
    if (!file || file->fileName().isEmpty() || !canAddress(key))
        return nullptr;
    auto handle = std::make_shared<QFile>(file->fileName());
    // The content is read twice, for the hash and for sending, and its length must be known up
    // front, so a sequential device such as a pipe is refused.
    if (!handle->open(QIODevice::ReadOnly) || handle->isSequential())
        return nullptr;

    auto* r = track(new QS3PutObjectResponse(key));
    QS3RequestSpec spec;
    spec.key = key;
    spec.bodyFile = handle;
    spec.bodySize = handle->size();
    addUploadHeaders(spec, metadata, acl);
    // The request cannot be signed until the hash exists, so the spec is parked in the response
    // and start() is not called here.
    r->pending_ = std::make_shared<QS3RequestSpec>(spec);

    // The worker's lambda and the response share the job, so it stays alive whichever of them ends
    // first.
    auto job = std::make_shared<QS3HashJob>();
    job->file = handle;
    job->size = spec.bodySize;
    r->hashJob_ = job;
    QThread* worker = QThread::create([job] { hashFile(*job); });
    // Connected before the thread starts, so that finished cannot be missed. The slot runs in the
    // response's thread after hashFile() has returned, and the connection vanishes if the response
    // is deleted earlier.
    connect(worker, &QThread::finished, r, &QS3PutObjectResponse::startAfterHash);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return r;
}

QS3PutObjectResponse* QS3Client::createFolder(const QString& key, QS3::CannedAcl acl)
{
    // Checked before the slash is added, as an empty key would otherwise become the valid key "/".
    // The key a becomes a/, while a/ stays as it is.
    if (key.isEmpty())
        return nullptr;
    const QString folder = key.endsWith(QLatin1Char('/')) ? key : key + QLatin1Char('/');
    return put(folder, QByteArray(), QS3FileMetadata(), acl);
}

QS3CopyObjectResponse* QS3Client::copy(const QString& sourceKey, const QString& destinationKey, QS3::CannedAcl acl)
{
    // The source key travels in a header, not in the URL path, so it needs no canAddress() check,
    // only to be non-empty.
    if (sourceKey.isEmpty() || !canAddress(destinationKey))
        return nullptr;
    auto* r = track(new QS3CopyObjectResponse(sourceKey, destinationKey));
    QS3RequestSpec spec;
    spec.method = "PUT";
    spec.key = destinationKey;
    spec.headers.append(
        {"x-amz-copy-source", '/' + QS3::uriEncode(config_.bucket(), false) + '/' + QS3::uriEncode(sourceKey, true)});
    const QByteArray aclHeader = QS3::cannedAclHeader(acl);
    if (!aclHeader.isEmpty())
        spec.headers.append({"x-amz-acl", aclHeader});
    start(r, spec);
    return r;
}

QS3RemoveObjectResponse* QS3Client::remove(const QString& key)
{
    if (!canAddress(key))
        return nullptr;
    auto* r = track(new QS3RemoveObjectResponse(key));
    QS3RequestSpec spec;
    spec.method = "DELETE";
    spec.key = key;
    start(r, spec);
    return r;
}

QS3GetAclResponse* QS3Client::getAcl(const QString& key)
{
    if (!canAddress(key))
        return nullptr;
    auto* r = track(new QS3GetAclResponse(key));
    QS3RequestSpec spec;
    spec.key = key;
    // The method stays GET; the acl query parameter alone makes this ask for the object's access
    // list instead of its content.
    spec.query.append({QStringLiteral("acl"), QString()});
    start(r, spec);
    return r;
}
