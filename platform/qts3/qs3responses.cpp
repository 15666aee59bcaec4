#include "qs3client.h"
#include "qs3client_p.h"

#include <QFile>
#include <QLoggingCategory>
#include <QNetworkReply>

Q_DECLARE_LOGGING_CATEGORY(lcQS3)

QS3Response::QS3Response(const QString& key) : key_(key)
{
    inactivity_.setSingleShot(true);
    connect(&inactivity_, &QTimer::timeout, this, &QS3Response::onTimeout);
}

QS3Response::~QS3Response()
{
    if (hashJob_)
        hashJob_->cancelled = true;
    detachReply();
    if (client_)
        client_->forget(this);
}

bool QS3Response::handleSuccess(const QByteArray&)
{
    return true;
}

bool QS3Response::send(const QS3RequestSpec& spec)
{
    return client_ && client_->start(this, spec);
}

void QS3Response::failLater(const QS3Error& e)
{
    detachReply();
    QMetaObject::invokeMethod(
        this,
        [this, e] {
            if (finished_)
                return;
            error_ = e;
            finish(false);
        },
        Qt::QueuedConnection);
}

void QS3Response::attach(QNetworkReply* reply, int timeoutMs)
{
    reply_ = reply;
    timedOut_ = false;
    auto touch = [this] { inactivity_.start(); };
    inactivity_.setInterval(timeoutMs);
    inactivity_.start();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        inactivity_.start();
        onReadyRead(reply);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, touch);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 done, qint64 total) {
        inactivity_.start();
        onUploadProgress(done, total);
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 done, qint64 total) {
        inactivity_.start();
        onDownloadProgress(done, total);
    });
    connect(reply, &QNetworkReply::finished, this, &QS3Response::onReplyFinished);
}

void QS3Response::detachReply()
{
    inactivity_.stop();
    if (reply_)
    {
        QNetworkReply* reply = reply_;
        reply_.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void QS3Response::onTimeout()
{
    if (!reply_)
        return;
    timedOut_ = true;
    reply_->abort(); // finished follows at once
}

void QS3Response::onReplyFinished()
{
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    reply_.clear();
    inactivity_.stop();
    reply->disconnect(this);
    reply->deleteLater();
    if (finished_)
        return;

    onReadyRead(reply);
    const QByteArray body = reply->readAll();
    httpStatus_ = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError netError = reply->error();

    if (timedOut_)
    {
        error_ = QS3Error(QStringLiteral("Timeout"), QStringLiteral("The server did not answer in time"), httpStatus_);
        finish(false);
        return;
    }
    if (httpStatus_ == 0)
    {
        const bool tls = netError == QNetworkReply::SslHandshakeFailedError;
        error_ = QS3Error(tls ? QStringLiteral("TlsError") : QStringLiteral("NetworkError"), reply->errorString());
        finish(false);
        return;
    }
    if (httpStatus_ >= 200 && httpStatus_ < 300)
    {
        if (!handleSuccess(body))
        {
            finish(false);
            return;
        }
        if (continueRequest())
            return;
        finish(true);
        return;
    }
    QString code, message;
    if (QS3Xml::parseError(body, &code, &message))
        error_ = QS3Error(code, message, httpStatus_);
    else
        error_ = QS3Error(QStringLiteral("UnexpectedReply"), QStringLiteral("Unexpected reply"), httpStatus_);
    finish(false);
}

void QS3Response::finish(bool ok)
{
    if (finished_)
        return;
    finished_ = true;
    success_ = ok;
    if (ok)
        error_ = QS3Error();
    detachReply();
    if (client_)
    {
        client_->forget(this);
        client_.clear();
    }
    qCDebug(lcQS3).noquote() << metaObject()->className() << key_ << "status" << httpStatus_
                             << (ok ? QStringLiteral("ok") : error_.toString());
    emitFinished();
    deleteLater();
}

void QS3Response::abortByClient()
{
    client_.clear();
    if (hashJob_)
        hashJob_->cancelled = true;
    failLater(QS3Error(QStringLiteral("Aborted"), QStringLiteral("Aborted")));
}

// --- listing -----------------------------------------------------------------

QS3ListObjectsResponse::QS3ListObjectsResponse(const QString& prefix, const QString& delimiter, int maxKeys, int cap)
    : QS3Response(prefix), delimiter_(delimiter), maxKeys_(maxKeys), cap_(cap)
{
}

QS3RequestSpec QS3ListObjectsResponse::pageRequest() const
{
    QS3RequestSpec spec;
    spec.method = "GET";
    if (!markerMode_)
        spec.query.append({QStringLiteral("list-type"), QStringLiteral("2")});
    spec.query.append({QStringLiteral("prefix"), key()});
    if (!delimiter_.isEmpty())
        spec.query.append({QStringLiteral("delimiter"), delimiter_});
    if (maxKeys_ > 0)
        spec.query.append({QStringLiteral("max-keys"), QString::number(maxKeys_)});
    if (!markerMode_ && !continuationToken_.isEmpty())
        spec.query.append({QStringLiteral("continuation-token"), continuationToken_});
    if (markerMode_ && !marker_.isEmpty())
        spec.query.append({QStringLiteral("marker"), marker_});
    return spec;
}

bool QS3ListObjectsResponse::handleSuccess(const QByteArray& body)
{
    QS3Xml::ListPage page;
    if (!QS3Xml::parseListPage(body, &page))
    {
        objects_.clear();
        setError(QS3Error(QStringLiteral("UnexpectedReply"), QStringLiteral("Unexpected reply"), httpStatus()));
        return false;
    }
    objects_.append(page.objects);
    if (cap_ > 0 && objects_.size() > cap_)
    {
        objects_.clear();
        setError(QS3Error(QStringLiteral("TooManyKeys"),
                          QStringLiteral("The listing holds more than %1 keys").arg(cap_), httpStatus()));
        return false;
    }
    more_ = false;
    if (!page.truncated)
        return true;
    if (!markerMode_ && !page.nextContinuationToken.isEmpty())
    {
        continuationToken_ = page.nextContinuationToken;
        more_ = true;
        return true;
    }
    // A server with only the first listing version: go on after the last key.
    const QString next = !page.nextMarker.isEmpty()
                             ? page.nextMarker
                             : (page.objects.isEmpty() ? QString() : page.objects.last().key);
    if (next.isEmpty() || next == marker_)
    {
        objects_.clear();
        setError(QS3Error(QStringLiteral("UnexpectedReply"),
                          QStringLiteral("The listing is truncated but names no next page"), httpStatus()));
        return false;
    }
    markerMode_ = true;
    marker_ = next;
    more_ = true;
    return true;
}

bool QS3ListObjectsResponse::continueRequest()
{
    if (!more_)
        return false;
    more_ = false;
    if (!send(pageRequest()))
    {
        objects_.clear();
        failLater(QS3Error(QStringLiteral("Aborted"), QStringLiteral("Aborted")));
    }
    return true;
}

// --- get ---------------------------------------------------------------------

void QS3GetObjectResponse::onReadyRead(QNetworkReply* reply)
{
    // Error bodies are read by the base when the reply ends.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300)
        data_.append(reply->readAll());
}

void QS3GetObjectResponse::onDownloadProgress(qint64 done, qint64 total)
{
    if (done < lastDone_ || done < 0)
        return;
    lastDone_ = done;
    Q_EMIT downloadProgress(this, done, total);
}

bool QS3GetObjectResponse::handleSuccess(const QByteArray& body)
{
    data_.append(body);
    return true;
}

// --- put ---------------------------------------------------------------------

void QS3PutObjectResponse::onUploadProgress(qint64 done, qint64 total)
{
    // The manager ends some uploads with a (0, 0) report: only growth is passed on.
    if (total <= 0 || done < 0 || done <= lastDone_)
        return;
    lastDone_ = done;
    Q_EMIT uploadProgress(this, done, total);
}

bool QS3PutObjectResponse::handleSuccess(const QByteArray&)
{
    return true;
}

void QS3PutObjectResponse::startAfterHash()
{
    auto job = hashJob_;
    hashJob_.reset();
    if (isFinished() || !pending_)
        return;
    if (!job || !job->ok)
    {
        failLater(QS3Error(QStringLiteral("FileError"), QStringLiteral("The file could not be read")));
        return;
    }
    pending_->payloadHash = job->hashHex;
    job->file->seek(0);
    if (!send(*pending_))
        failLater(QS3Error(QStringLiteral("Aborted"), QStringLiteral("Aborted")));
    pending_.reset();
}

// --- copy --------------------------------------------------------------------

bool QS3CopyObjectResponse::handleSuccess(const QByteArray& body)
{
    // S3 may answer a copy with 200 and an <Error> document.
    QString code, message;
    if (QS3Xml::parseError(body, &code, &message))
    {
        setError(QS3Error(code, message, httpStatus()));
        return false;
    }
    return true;
}

// --- acl ---------------------------------------------------------------------

bool QS3GetAclResponse::handleSuccess(const QByteArray& body)
{
    aclXml_ = body;
    return true;
}
