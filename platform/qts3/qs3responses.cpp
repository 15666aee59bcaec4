/*
 * Carries one S3 request from its network reply to a single finished signal. The client hands each
 * reply to attach, which wires its signals to the reading, progress and timer code;
 * onReplyFinished then sorts the outcome into abort, network failure, success or server error, and
 * finish reports it. Subclasses hook in through handleSuccess, and a listing also through
 * continueRequest, which sends the next page on the same object. Errors found outside a reply go
 * through failLater, so that callers can connect their handlers first. The order in which reply_,
 * abortError_ and finished_ change matters, because aborting a reply calls back into this object
 * at once.
 */
#include "qs3client.h"
#include "qs3client_p.h"

#include <QFile>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcQS3)

QS3Response::QS3Response(const QString& key) : key_(key)
{
    inactivity_.setSingleShot(true);
    connect(&inactivity_, &QTimer::timeout, this, &QS3Response::onTimeout);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &QS3Response::onDeadline);
}

QS3Response::~QS3Response()
{
    // The worker shares the job through a shared_ptr, so the flag can be set even when the job
    // outlives this response.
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
    // The reply is dropped now but the error is reported from the event loop, so finished is not
    // emitted inside the call that failed. With this as context object, the queued call is
    // discarded if the response is deleted first, and a response that finished meanwhile keeps its
    // first result.
    detachReply();
    deadline_.stop();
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

void QS3Response::startDeadline(int ms)
{
    // From the first request on: the pages of a listing share one deadline.
    if (deadlineStarted_ || ms <= 0)
        return;
    deadlineStarted_ = true;
    deadline_.start(ms);
}

void QS3Response::attach(QNetworkReply* reply, int timeoutMs, qint64 bodyLimit)
{
    reply_ = reply;
    // A listing passes here once per page, so what the previous reply left behind is cleared. An
    // old abortError_ would make readReply refuse every byte of the new reply.
    abortError_ = QS3Error();
    body_.clear();
    bodyLimit_ = bodyLimit;
    inactivity_.setInterval(timeoutMs);
    // Each signal below restarts this timer, so timeoutMs limits the silence between two signs of
    // life and not the whole transfer; the latter is the job of deadline_.
    inactivity_.start();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        inactivity_.start();
        readReply(reply);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        inactivity_.start();
        // An answer kept in memory is refused by its announced size already.
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // Without a Content-Length header the length reads as 0 and passes here; readReply then
        // applies the limit to the bytes that really arrive.
        if (!streams(reply) && bodyLimit_ > 0 && length > bodyLimit_)
            abortWith(QS3Error(QStringLiteral("BodyTooLarge"),
                               QStringLiteral("The answer is larger than %1 bytes").arg(bodyLimit_),
                               reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
    });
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

bool QS3Response::streams(QNetworkReply* reply) const
{
    // Tests hasTarget_ and not target_: if the device was deleted meanwhile, the answer still
    // counts as streamed and ends in a WriteError instead of piling up in memory. An error answer
    // is not streamed, so its XML reaches parseError and not the caller's device.
    if (!hasTarget_)
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

bool QS3Response::readReply(QNetworkReply* reply)
{
    // Once an abort reason is set, further bytes are ignored, as are those of a reply that is no
    // longer the current one.
    if (!abortError_.isEmpty() || reply != reply_)
        return false;
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (streams(reply))
    {
        QIODevice* target = target_;
        // Opened only when the first bytes of a 2xx answer are there, so a refused request does
        // not truncate an existing file.
        if (target && !target->isOpen())
            target->open(QIODevice::WriteOnly);
        const QByteArray chunk = reply->read(available);
        if (!target || !target->isWritable() || target->write(chunk) != chunk.size())
        {
            abortWith(QS3Error(QStringLiteral("WriteError"), QStringLiteral("The downloaded bytes could not be written"),
                               status));
            return false;
        }
        written_ += chunk.size();
        return true;
    }
    // A limit of 0 means none. With a limit of 1000 and 900 bytes held, 100 more are accepted and
    // 101 are refused before they are read.
    if (bodyLimit_ > 0 && body_.size() + available > bodyLimit_)
    {
        abortWith(QS3Error(QStringLiteral("BodyTooLarge"),
                           QStringLiteral("The answer is larger than %1 bytes").arg(bodyLimit_), status));
        return false;
    }
    body_.append(reply->read(available));
    return true;
}

void QS3Response::abortWith(const QS3Error& e)
{
    // The first reason wins. It has to be stored before abort(), because onReplyFinished runs
    // inside that call and looks for it.
    if (!reply_ || !abortError_.isEmpty())
        return;
    abortError_ = e;
    reply_->abort(); // finished follows at once
}

void QS3Response::detachReply()
{
    inactivity_.stop();
    if (reply_)
    {
        // Clearing reply_ and disconnecting come before abort(); otherwise the finished signal it
        // emits would enter onReplyFinished and report a result for a reply that was given up on
        // purpose.
        QNetworkReply* reply = reply_;
        reply_.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void QS3Response::onTimeout()
{
    // The status passed here may still be that of an earlier page; onReplyFinished rebuilds the
    // error with the status of the aborted reply.
    abortWith(QS3Error(QStringLiteral("Timeout"), QStringLiteral("The server did not answer in time"), httpStatus_));
}

void QS3Response::onDeadline()
{
    const QS3Error e(QStringLiteral("Timeout"),
                     QStringLiteral("The request did not end within %1 s").arg(deadline_.interval() / 1000.0));
    // With a reply in flight the error takes the abort path. Without one, as while an upload file
    // is being hashed, no finished signal would come, so the failure is queued directly.
    if (reply_)
        abortWith(e);
    else if (!finished_)
        failLater(e);
}

void QS3Response::onReplyFinished()
{
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    // Fetches the bytes that came without a readyRead of their own. This must precede clearing
    // reply_, since readReply refuses a reply that is not the current one; a limit or write
    // failure here sets abortError_, which is checked below.
    readReply(reply);
    reply_.clear();
    inactivity_.stop();
    reply->disconnect(this);
    reply->deleteLater();
    if (finished_)
        return;

    QByteArray body;
    body.swap(body_);
    httpStatus_ = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError netError = reply->error();

    // Checked before the network error: an abort from this side also leaves an error on the reply
    // and would otherwise be reported as a NetworkError.
    if (!abortError_.isEmpty())
    {
        error_ = QS3Error(abortError_.code(), abortError_.message(), httpStatus_);
        finish(false);
        return;
    }
    // No status attribute converts to 0, meaning that no HTTP answer arrived at all.
    if (httpStatus_ == 0)
    {
        const bool tls = netError == QNetworkReply::SslHandshakeFailedError;
        error_ = QS3Error(tls ? QStringLiteral("TlsError") : QStringLiteral("NetworkError"), reply->errorString());
        finish(false);
        return;
    }
    if (httpStatus_ >= 200 && httpStatus_ < 300)
    {
        if (netError != QNetworkReply::NoError)
        {
            // The answer broke off before its end.
            error_ = QS3Error(QStringLiteral("NetworkError"), reply->errorString(), httpStatus_);
            finish(false);
            return;
        }
        if (!handleSuccess(body))
        {
            finish(false);
            return;
        }
        // True means that the response lives on: either the next page is under way or a failure is
        // already queued.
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
    // Set before anything else, so a queued failure or a second call finds the response finished
    // and returns.
    finished_ = true;
    success_ = ok;
    if (ok)
        error_ = QS3Error();
    detachReply();
    deadline_.stop();
    // The client forgets the response before the handlers run, and the cleared pointer keeps the
    // destructor from calling forget a second time.
    if (client_)
    {
        client_->forget(this);
        client_.clear();
    }
    qCDebug(lcQS3).noquote() << metaObject()->className() << QS3::escapeControls(key_) << "status" << httpStatus_
                             << (ok ? QStringLiteral("ok") : error_.toString());
    emitFinished();
    deleteLater();
}

void QS3Response::abortByClient()
{
    // Cleared first, so that finish does not call back into the client and send refuses further
    // requests.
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
    // Marker mode leaves out list-type, which selects the first listing version; the two versions
    // use different parameters to continue.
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
    // Drops the pages gathered so far, so a failed listing never shows a partial result.
    auto fail = [this](const QString& code, const QString& message) {
        objects_.clear();
        setError(QS3Error(code, message, httpStatus()));
        return false;
    };
    QS3Xml::ListPage page;
    // The cap holds while the page is read: a page of a million keys never
    // becomes a million objects.
    const int room = cap_ > 0 ? std::max(0, cap_ - int(objects_.size())) : -1;
    // With a cap of 1000 and 900 keys held, room is 100. A cap of 0 gives -1, for no limit.
    if (!QS3Xml::parseListPage(body, &page, room, delimiter_))
    {
        if (page.overCap)
            return fail(QStringLiteral("TooManyKeys"), QStringLiteral("The listing holds more than %1 keys").arg(cap_));
        return fail(QStringLiteral("UnexpectedReply"), QStringLiteral("Unexpected reply"));
    }
    objects_.append(page.objects);
    more_ = false;
    if (!page.truncated)
        return true;
    QString next;
    if (!markerMode_ && !page.nextContinuationToken.isEmpty())
        next = page.nextContinuationToken;
    else
    {
        // A server with only the first listing version: go on after the last key.
        next = !page.nextMarker.isEmpty() ? page.nextMarker
                                          : (page.objects.isEmpty() ? QString() : page.objects.last().key);
        // Asking again without a marker would fetch the first page once more.
        if (next.isEmpty())
            return fail(QStringLiteral("UnexpectedReply"),
                        QStringLiteral("The listing is truncated but names no next page"));
        markerMode_ = true;
    }
    // If the pages name a, b and then a again, the third one fails here.
    if (followed_.contains(next))
        return fail(QStringLiteral("UnexpectedReply"), QStringLiteral("The listing names a page it gave already"));
    followed_.insert(next);
    if (markerMode_)
        marker_ = next;
    else
        continuationToken_ = next;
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
        // Still returns true after this: false would make onReplyFinished call finish(true) and
        // report an incomplete listing as a success.
        failLater(QS3Error(QStringLiteral("Aborted"), QStringLiteral("Aborted")));
    }
    return true;
}

// --- get ---------------------------------------------------------------------

void QS3GetObjectResponse::onDownloadProgress(qint64 done, qint64 total)
{
    // lastDone_ starts at -1, so a first report of 0 passes; a repeated value passes too, a
    // falling one does not.
    if (done < lastDone_ || done < 0)
        return;
    lastDone_ = done;
    Q_EMIT downloadProgress(this, done, total);
}

bool QS3GetObjectResponse::handleSuccess(const QByteArray& body)
{
    data_ = body;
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
    // The local copy keeps the job and its file alive while the member is cleared.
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
    // The upload has to begin at the first byte, wherever the file position stands after hashing.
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
        // The status stays 200 here while success() is false, so callers have to look at success()
        // and not at the status.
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
