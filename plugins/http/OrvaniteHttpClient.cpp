#include "OrvaniteHttpClient.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <boost/make_shared.hpp>

namespace
{
    bool IsAllowedScheme(const QUrl& url)
    {
        const QString scheme = url.scheme().toLower();
        return scheme == QLatin1String("http") || scheme == QLatin1String("https");
    }
}

namespace OrvaniteHttp
{
    bool SameOrigin(const QUrl& a, const QUrl& b)
    {
        const QString sa = a.scheme().toLower(), sb = b.scheme().toLower();
        const int pa = a.port(sa == QLatin1String("https") ? 443 : 80);
        const int pb = b.port(sb == QLatin1String("https") ? 443 : 80);
        return sa == sb && a.host().toLower() == b.host().toLower() && pa == pb;
    }

    void RegisterMetaTypes()
    {
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        qRegisterMetaType<OrvaniteHttpClient*>("OrvaniteHttpClient*");
        qRegisterMetaType<OrvaniteHttpRequest*>("OrvaniteHttpRequest*");
        qRegisterMetaType<OrvaniteHttpClientPtr>("OrvaniteHttpClientPtr");
        qRegisterMetaType<OrvaniteHttpRequestPtr>("OrvaniteHttpRequestPtr");
        qRegisterMetaType<OrvaniteHttpRequest::Method>("OrvaniteHttpRequest::Method");
        qRegisterMetaType<QList<QSslError>>("QList<QSslError>");
    }
}

OrvaniteHttpClient::OrvaniteHttpClient(Framework* framework) :
    framework_(framework),
    manager_(new QNetworkAccessManager(this)),
    prefix_(QStringLiteral("[OrvaniteHttpClient]: ")),
    maxOngoingRequests_(8)
{
    OrvaniteHttp::RegisterMetaTypes();
    // Redirects are followed by the client, which checks every hop.
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (ConfigAPI* config = framework_ ? framework_->Config() : nullptr)
    {
        const QString file = ConfigAPI::FILE_FRAMEWORK;
        if (config->HasValue(file, OrvaniteHttp::ConfigSection, OrvaniteHttp::ConfigMaxReplyBytes))
        {
            bool ok = false;
            const qint64 bytes = config->Get(file, OrvaniteHttp::ConfigSection, OrvaniteHttp::ConfigMaxReplyBytes)
                                     .toString()
                                     .trimmed()
                                     .toLongLong(&ok);
            if (ok && bytes > 0)
                maxReplyBytes_ = bytes;
            else
                LogWarning(prefix_ + QString("setting \"%1\" of section \"%2\" is not a positive number; using %3")
                                         .arg(OrvaniteHttp::ConfigMaxReplyBytes, OrvaniteHttp::ConfigSection)
                                         .arg(maxReplyBytes_));
        }
    }
    connect(manager_, SIGNAL(finished(QNetworkReply*)), this, SLOT(OnFinished(QNetworkReply*)));
    connect(manager_, SIGNAL(authenticationRequired(QNetworkReply*, QAuthenticator*)), this,
            SLOT(OnAuthenticationRequired(QNetworkReply*, QAuthenticator*)));
    connect(manager_, SIGNAL(sslErrors(QNetworkReply*, const QList<QSslError>&)), this,
            SLOT(OnSslErrors(QNetworkReply*, const QList<QSslError>&)));
}

OrvaniteHttpClient::~OrvaniteHttpClient()
{
    shuttingDown_ = true;
    disconnect(manager_, nullptr, this, nullptr);
    // Nobody may wait forever: every request still queued or in flight ends
    // with one Finished carrying an error. Handlers may queue more; those end
    // the same way.
    while (!ongoing_.isEmpty() || !pending_.isEmpty())
    {
        QList<OrvaniteHttpRequestPtr> left = ongoing_ + pending_;
        ongoing_.clear();
        pending_.clear();
        for (const OrvaniteHttpRequestPtr& request : left)
        {
            request->SetQueuedBy(nullptr);
            if (QNetworkReply* reply = request->Response())
            {
                reply->disconnect(this);
                reply->abort();
            }
            request->ReleaseResponse();
            request->EmitFinishedWithError(QNetworkReply::OperationCanceledError,
                                           QStringLiteral("The HTTP client was shut down before the request completed"));
        }
    }
    // The manager, a child, goes next and takes the remaining replies with it.
}

// Verbs

OrvaniteHttpRequestPtr OrvaniteHttpClient::Get(const QString& url)
{
    return Queue(OrvaniteHttpRequest::MethodGet, boost::make_shared<OrvaniteHttpRequest>(url));
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::Head(const QString& url)
{
    return Queue(OrvaniteHttpRequest::MethodHead, boost::make_shared<OrvaniteHttpRequest>(url));
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::Options(const QString& url)
{
    return Queue(OrvaniteHttpRequest::MethodOptions, boost::make_shared<OrvaniteHttpRequest>(url));
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::Delete(const QString& url)
{
    return Queue(OrvaniteHttpRequest::MethodDelete, boost::make_shared<OrvaniteHttpRequest>(url));
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::Post(const QString& url, const QByteArray& body, const QString& contentType)
{
    return Queue(OrvaniteHttpRequest::MethodPost, boost::make_shared<OrvaniteHttpRequest>(url, body, contentType));
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::Put(const QString& url, const QByteArray& body, const QString& contentType)
{
    return Queue(OrvaniteHttpRequest::MethodPut, boost::make_shared<OrvaniteHttpRequest>(url, body, contentType));
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::Patch(const QString& url, const QByteArray& body, const QString& contentType)
{
    return Queue(OrvaniteHttpRequest::MethodPatch, boost::make_shared<OrvaniteHttpRequest>(url, body, contentType));
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::GetRaw(OrvaniteHttpRequestPtr request)
{
    return Queue(OrvaniteHttpRequest::MethodGet, request);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::HeadRaw(OrvaniteHttpRequestPtr request)
{
    return Queue(OrvaniteHttpRequest::MethodHead, request);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::OptionsRaw(OrvaniteHttpRequestPtr request)
{
    return Queue(OrvaniteHttpRequest::MethodOptions, request);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::PostRaw(OrvaniteHttpRequestPtr request)
{
    return Queue(OrvaniteHttpRequest::MethodPost, request);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::PutRaw(OrvaniteHttpRequestPtr request)
{
    return Queue(OrvaniteHttpRequest::MethodPut, request);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::PatchRaw(OrvaniteHttpRequestPtr request)
{
    return Queue(OrvaniteHttpRequest::MethodPatch, request);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::DeleteRaw(OrvaniteHttpRequestPtr request)
{
    return Queue(OrvaniteHttpRequest::MethodDelete, request);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::Queue(OrvaniteHttpRequest::Method method, OrvaniteHttpRequestPtr request)
{
    if (!request)
    {
        LogError(prefix_ + "Cannot queue a null request.");
        return OrvaniteHttpRequestPtr();
    }
    if (request->QueuedBy() == this)
    {
        LogError(prefix_ + QString("Request %1 is already queued; it is not queued again.")
                               .arg(OrvaniteHttpRequest::UrlForLog(request->Url())));
        return request;
    }
    request->ResetForNewRun();
    return Add(method, request);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::Add(OrvaniteHttpRequest::Method method, OrvaniteHttpRequestPtr request)
{
    if (!request)
        return request;
    request->SetMethod(method);
    request->SetQueuedBy(this);
    pending_.append(request);
    ExecuteNext(true);
    return request;
}

int OrvaniteHttpClient::MaxOngoingRequests() const
{
    return maxOngoingRequests_;
}

void OrvaniteHttpClient::SetMaxOngoingRequests(int max)
{
    maxOngoingRequests_ = max < 1 ? 1 : max;
}

void OrvaniteHttpClient::SetMaxReplyBytes(qint64 bytes)
{
    if (bytes > 0)
        maxReplyBytes_ = bytes;
}

// Dispatch

void OrvaniteHttpClient::ExecuteNext(bool later)
{
    if (shuttingDown_)
        return;
    if (pending_.isEmpty())
        return;
    if (later)
    {
        // One pass from the event loop's next turn serves every call made
        // before it: it sends as many requests as the limit allows.
        if (!dispatchScheduled_)
        {
            dispatchScheduled_ = true;
            QMetaObject::invokeMethod(
                this,
                [this]() {
                    dispatchScheduled_ = false;
                    ExecuteNext();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    OrvaniteHttpClientPtr self = weak_from_this().lock();
    const bool debug = IsLogChannelEnabled(LogChannel::Debug);
    while (!shuttingDown_ && !pending_.isEmpty() && ongoing_.size() < maxOngoingRequests_)
    {
        OrvaniteHttpRequestPtr request = pending_.takeFirst();
        // Out of the queue until it is in flight: a request that ends here may be queued again by its handlers.
        request->SetQueuedBy(nullptr);
        const QUrl url = request->Url();
        if (!IsAllowedScheme(url))
        {
            FinishWithError(request, QNetworkReply::ProtocolUnknownError,
                            QString("Refused to send a request to %1: only http and https URLs are allowed")
                                .arg(OrvaniteHttpRequest::UrlForLog(url)));
            continue;
        }
        if (!request->RefusedHeader().isEmpty())
        {
            FinishWithError(request, QNetworkReply::ProtocolInvalidOperationError,
                            QString("Refused to send a request to %1: its header '%2' is refused (a name that is no token, or "
                                    "a value with a line break or NUL)")
                                .arg(OrvaniteHttpRequest::UrlForLog(url), request->RefusedHeader()));
            continue;
        }

        request->AboutToBeExecuted();
        const QNetworkRequest& networkRequest = request->NetworkRequest();
        QNetworkReply* reply = nullptr;
        switch (request->GetMethod())
        {
        case OrvaniteHttpRequest::MethodHead: reply = manager_->head(networkRequest); break;
        case OrvaniteHttpRequest::MethodGet: reply = manager_->get(networkRequest); break;
        case OrvaniteHttpRequest::MethodDelete: reply = manager_->deleteResource(networkRequest); break;
        case OrvaniteHttpRequest::MethodPut: reply = manager_->put(networkRequest, request->RequestBodyDevice()); break;
        case OrvaniteHttpRequest::MethodPost: reply = manager_->post(networkRequest, request->RequestBodyDevice()); break;
        case OrvaniteHttpRequest::MethodOptions:
        case OrvaniteHttpRequest::MethodPatch:
            reply = manager_->sendCustomRequest(networkRequest, request->MethodString().toLatin1(),
                                                request->RequestBodyDevice());
            break;
        default:
            LogDebug(prefix_ + QString("Not supported %1 %2").arg(request->MethodString(), OrvaniteHttpRequest::UrlForLog(url)));
            break;
        }
        if (!reply)
        {
            // Ends like any other failure, so that its owner is not left waiting.
            FinishWithError(request, QNetworkReply::ProtocolInvalidOperationError,
                            QString("Unsupported HTTP method (%1) for %2")
                                .arg(int(request->GetMethod()))
                                .arg(OrvaniteHttpRequest::UrlForLog(url)));
            continue;
        }
        request->SetResponse(reply);
        request->LimitResponseBody(maxReplyBytes_);
        request->SetQueuedBy(this);
        ongoing_.append(request);
        if (debug)
            LogDebug(prefix_ + QString("Executing %1 %2").arg(request->MethodString(), OrvaniteHttpRequest::UrlForLog(url)));
    }
    ReleaseLater(self);
}

OrvaniteHttpRequestPtr OrvaniteHttpClient::OngoingRequestForReply(QNetworkReply* reply)
{
    for (const OrvaniteHttpRequestPtr& request : ongoing_)
        if (request->Response() == reply)
            return request;
    return OrvaniteHttpRequestPtr();
}

void OrvaniteHttpClient::FinishWithError(const OrvaniteHttpRequestPtr& request, QNetworkReply::NetworkError code,
                                         const QString& error)
{
    LogError(prefix_ + error);
    request->EmitFinishedWithError(code, error);
}

void OrvaniteHttpClient::OnFinished(QNetworkReply* reply)
{
    OrvaniteHttpClientPtr self = weak_from_this().lock();
    OrvaniteHttpRequestPtr request;
    for (int i = 0; i < ongoing_.size(); ++i)
        if (ongoing_[i]->Response() == reply)
        {
            request = ongoing_.takeAt(i);
            request->SetQueuedBy(nullptr);
            break;
        }

    if (request)
    {
        // A reply cut off for its size is not followed, even as a redirect.
        const RedirectOutcome outcome = request->ResponseTooLarge() ? RedirectNotFollowed : HandleRedirect(request);
        if (request->ResponseTooLarge())
            LogError(prefix_ + request->ResponseError());
        if (outcome == RedirectQueued)
        {
            ReleaseLater(self);
            return;
        }
        if (outcome == RedirectNotFollowed)
            Complete(request);
        request.reset();
    }
    // The freed slot is filled at once from pending.
    ExecuteNext();
    ReleaseLater(self);
}

void OrvaniteHttpClient::Complete(const OrvaniteHttpRequestPtr& request)
{
    const int status = request->ResponseStatusCode();
    if (IsLogChannelEnabled(LogChannel::Debug))
        LogDebug(prefix_ + QString("Completed %1 %2 %3 %4")
                               .arg(status)
                               .arg(OrvaniteHttpRequest::StatusCodeString(status), request->MethodString(),
                                    OrvaniteHttpRequest::UrlForLog(request->Url())));
    request->EmitFinished();
}

OrvaniteHttpClient::RedirectOutcome OrvaniteHttpClient::HandleRedirect(const OrvaniteHttpRequestPtr& request)
{
    if (!request->AutoExecuteLocationRedirects() || !request->IsRedirectStatusCode())
        return RedirectNotFollowed;
    const QString location = request->ResponseHeader(QStringLiteral("Location"));
    if (location.isEmpty())
        return RedirectNotFollowed;

    const int status = request->ResponseStatusCode();
    const QUrl from = request->Url();
    if (request->RedirectCount() >= OrvaniteHttp::MaxRedirects)
    {
        FinishWithError(request, QNetworkReply::TooManyRedirectsError,
                        QString("Too many redirects: gave up after %1 redirects at %2")
                            .arg(OrvaniteHttp::MaxRedirects)
                            .arg(OrvaniteHttpRequest::UrlForLog(from)));
        return RedirectFailed;
    }
    // A relative location is resolved against the URL it came from.
    const QUrl target = from.resolved(QUrl(location, QUrl::TolerantMode));
    if (!target.isValid() || !IsAllowedScheme(target) || target.host().isEmpty())
    {
        FinishWithError(request, QNetworkReply::ProtocolUnknownError,
                        QString("Refused to follow the redirect from %1 to %2: only http and https URLs with a host are allowed")
                            .arg(OrvaniteHttpRequest::UrlForLog(from), OrvaniteHttpRequest::UrlForLog(target)));
        return RedirectFailed;
    }

    if (IsLogChannelEnabled(LogChannel::Debug))
        LogDebug(prefix_ + QString("Auto executing location redirect %1 %2 from %3 to %4")
                               .arg(status)
                               .arg(OrvaniteHttpRequest::StatusCodeString(status), OrvaniteHttpRequest::UrlForLog(from),
                                    OrvaniteHttpRequest::UrlForLog(target)));

    // Credentials stay with the origin they were meant for: another host or
    // port, or a step down from https to http, gets none of them.
    if (!OrvaniteHttp::SameOrigin(from, target))
    {
        const QStringList removed = request->RemoveCredentialHeaders();
        if (!removed.isEmpty())
            LogDebug(prefix_ + QString("Not carrying %1 to %2").arg(removed.join(", "), OrvaniteHttpRequest::UrlForLog(target)));
    }

    request->PrepareRedirect(target);
    request->IncrementRedirectCount();
    OrvaniteHttpRequest::Method method = request->GetMethod();
    // 303 See Other: the answer is fetched with GET (a HEAD stays a HEAD).
    if (status == 303 && method != OrvaniteHttpRequest::MethodHead)
    {
        method = OrvaniteHttpRequest::MethodGet;
        request->DropRequestBody();
    }
    Add(method, request);
    return RedirectQueued;
}

void OrvaniteHttpClient::OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    OrvaniteHttpClientPtr self = weak_from_this().lock();
    OrvaniteHttpRequestPtr request = OngoingRequestForReply(reply);
    if (!request)
        LogError(prefix_ + QString("OnAuthenticationRequired: Failed to find request for Qt reply: %1")
                               .arg(OrvaniteHttpRequest::UrlForLog(reply->url())));
    else
    {
        emit AuthenticationRequired(request, authenticator);
        request->EmitAuthenticationRequired(authenticator);
    }
    ReleaseLater(self);
}

void OrvaniteHttpClient::OnSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    OrvaniteHttpClientPtr self = weak_from_this().lock();
    OrvaniteHttpRequestPtr request = OngoingRequestForReply(reply);
    if (!request)
        LogError(prefix_ + QString("OnSslErrors: Failed to find request for Qt reply: %1")
                               .arg(OrvaniteHttpRequest::UrlForLog(reply->url())));
    else
    {
        emit SslErrors(request, errors);
        request->EmitSslErrors(errors);
    }
    ReleaseLater(self);
}

void OrvaniteHttpClient::ReleaseLater(OrvaniteHttpClientPtr& self)
{
    if (!self || self.use_count() > 1)
        return;
    // Every other holder is gone: let the client go once control is back in
    // the event loop, outside the network layer's call chain.
    OrvaniteHttpClientPtr last;
    last.swap(self);
    QTimer::singleShot(0, QCoreApplication::instance(), [last]() mutable { last.reset(); });
}
