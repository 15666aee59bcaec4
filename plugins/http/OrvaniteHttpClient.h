// The process's one HTTP client: a queue of requests, at most a few in flight.
#pragma once

#include "OrvaniteHttpRequest.h"

#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>

#include <boost/enable_shared_from_this.hpp>

class Framework;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

/// Requests are sent in the order they were queued, at most
/// MaxOngoingRequests() at a time; redirects are followed here (never by Qt)
/// and go to the back of the queue. Every queued request gets exactly one
/// Finished, also when the client is destroyed first. Main thread only.
class OrvaniteHttpClient : public QObject, public boost::enable_shared_from_this<OrvaniteHttpClient>
{
    Q_OBJECT
    Q_PROPERTY(int maxOngoingRequests READ MaxOngoingRequests WRITE SetMaxOngoingRequests)

public:
    explicit OrvaniteHttpClient(Framework* framework);
    ~OrvaniteHttpClient() override;

    // Queue a request the caller built. A null request is neither touched
    // nor queued; the result is then null.
    OrvaniteHttpRequestPtr GetRaw(OrvaniteHttpRequestPtr request);
    OrvaniteHttpRequestPtr HeadRaw(OrvaniteHttpRequestPtr request);
    OrvaniteHttpRequestPtr OptionsRaw(OrvaniteHttpRequestPtr request);
    OrvaniteHttpRequestPtr PostRaw(OrvaniteHttpRequestPtr request);
    OrvaniteHttpRequestPtr PutRaw(OrvaniteHttpRequestPtr request);
    OrvaniteHttpRequestPtr PatchRaw(OrvaniteHttpRequestPtr request);
    OrvaniteHttpRequestPtr DeleteRaw(OrvaniteHttpRequestPtr request);

    int MaxOngoingRequests() const;
    /// Values of 0 and below store 1. Sends nothing by itself.
    void SetMaxOngoingRequests(int max);

    /// Replies whose body is larger than this fail with an error naming the
    /// limit (checked on "Content-Length" and while the body arrives).
    /// OrvaniteHttp::DefaultMaxReplyBytes unless the host configuration sets
    /// another; values of 0 and below keep the current one. Not open to scripts.
    qint64 MaxReplyBytes() const { return maxReplyBytes_; }
    void SetMaxReplyBytes(qint64 bytes);

    /// Requests waiting to be sent and requests in flight.
    int PendingCount() const { return pending_.size(); }
    int OngoingCount() const { return ongoing_.size(); }

public slots:
    OrvaniteHttpRequestPtr Get(const QString& url);
    OrvaniteHttpRequestPtr Head(const QString& url);
    OrvaniteHttpRequestPtr Options(const QString& url);
    OrvaniteHttpRequestPtr Delete(const QString& url);
    OrvaniteHttpRequestPtr Post(const QString& url, const QByteArray& body = QByteArray(),
                                const QString& contentType = QStringLiteral("application/octet-stream"));
    OrvaniteHttpRequestPtr Put(const QString& url, const QByteArray& body = QByteArray(),
                               const QString& contentType = QStringLiteral("application/octet-stream"));
    OrvaniteHttpRequestPtr Patch(const QString& url, const QByteArray& body = QByteArray(),
                                 const QString& contentType = QStringLiteral("application/octet-stream"));

signals:
    void AuthenticationRequired(OrvaniteHttpRequestPtr request, QAuthenticator* authenticator);
    void SslErrors(OrvaniteHttpRequestPtr request, const QList<QSslError>& errors);

private slots:
    OrvaniteHttpRequestPtr Add(OrvaniteHttpRequest::Method method, OrvaniteHttpRequestPtr request);
    /// Sends what the limit allows; later: from the event loop's next turn.
    void ExecuteNext(bool later = false);
    void OnFinished(QNetworkReply* reply);
    void OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void OnSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    OrvaniteHttpRequestPtr OngoingRequestForReply(QNetworkReply* reply);

private:
    /// A new run of a caller's request: refused while it is already queued.
    OrvaniteHttpRequestPtr Queue(OrvaniteHttpRequest::Method method, OrvaniteHttpRequestPtr request);
    enum RedirectOutcome
    {
        RedirectNotFollowed, ///< not a redirect to follow: the request completes
        RedirectQueued,      ///< back in the queue for the next hop
        RedirectFailed       ///< refused or over the limit: Finished with the error
    };
    /// Follows the redirect of a finished reply when the request asks for it.
    RedirectOutcome HandleRedirect(const OrvaniteHttpRequestPtr& request);
    /// Logs the completion and emits the request's Finished.
    void Complete(const OrvaniteHttpRequestPtr& request);
    /// Keeps the client alive while its own handlers run, so that a handler
    /// of Finished or SslErrors that drops the last holder does not destroy
    /// it under the network layer's feet; the last reference is let go from
    /// the event loop.
    void ReleaseLater(OrvaniteHttpClientPtr& self);
    void FinishWithError(const OrvaniteHttpRequestPtr& request, QNetworkReply::NetworkError code,
                         const QString& error);

    Framework* framework_;
    QNetworkAccessManager* manager_;
    QList<OrvaniteHttpRequestPtr> pending_;
    QList<OrvaniteHttpRequestPtr> ongoing_;
    QString prefix_;
    int maxOngoingRequests_;
    qint64 maxReplyBytes_ = OrvaniteHttp::DefaultMaxReplyBytes;
    bool shuttingDown_ = false;
    bool dispatchScheduled_ = false;
};

Q_DECLARE_METATYPE(OrvaniteHttpClientPtr)
