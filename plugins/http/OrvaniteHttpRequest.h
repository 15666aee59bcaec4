// One HTTP request and, once it has run, its response.
#pragma once

#include "OrvaniteHttp.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QDomDocument>

class QAuthenticator;
class QBuffer;

/// Created by OrvaniteHttpClient (or by a caller for the *Raw verbs), queued,
/// sent and told when it has finished. Setters return the request so calls
/// chain. All of it runs on the main thread.
class OrvaniteHttpRequest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int port READ Port WRITE SetPort)
    Q_PROPERTY(QString scheme READ Scheme WRITE SetScheme)
    Q_PROPERTY(QString host READ Host WRITE SetHost)
    Q_PROPERTY(QString path READ Path WRITE SetPath)
    Q_PROPERTY(QString userInfo READ UserInfo WRITE SetUserInfo)
    Q_PROPERTY(QString userAgent READ UserAgent WRITE SetUserAgent)
    Q_PROPERTY(QString method READ MethodString)
    Q_PROPERTY(QByteArray requestBody READ RequestBody WRITE SetRequestBody)
    Q_PROPERTY(QString requestContentType READ RequestContentType WRITE SetRequestContentType)
    Q_PROPERTY(bool autoExecuteLocationRedirects READ AutoExecuteLocationRedirects WRITE SetAutoExecuteLocationRedirects)
    Q_PROPERTY(int status READ ResponseStatusCode)
    Q_PROPERTY(QString body READ ResponseBodyString)
    Q_PROPERTY(QByteArray bodyBytes READ ResponseBodyBytes)
    Q_PROPERTY(QString error READ ResponseError)

public:
    enum Method : int
    {
        MethodUnknown = 0,
        MethodHead,
        MethodOptions,
        MethodGet,
        MethodPut,
        MethodPatch,
        MethodPost,
        MethodDelete
    };
    Q_ENUM(Method)

    explicit OrvaniteHttpRequest(const QString& url, const QByteArray& body = QByteArray(),
                                 const QString& contentType = QString());
    ~OrvaniteHttpRequest() override;

    Method GetMethod() const { return method_; }
    void SetMethod(Method method) { method_ = method; }

    /// Sets a known header directly.
    OrvaniteHttpRequest* SetRequestHeader(QNetworkRequest::KnownHeaders header, const QVariant& value);
    /// The network request as it will be sent.
    const QNetworkRequest& NetworkRequest() const { return request_; }

    // Operations of the client.
    void AboutToBeExecuted();
    QIODevice* RequestBodyDevice();
    void ClearRequestBodyDevice();
    bool IsRedirectStatusCode() const;
    void EmitAuthenticationRequired(QAuthenticator* authenticator);
    void EmitSslErrors(const QList<QSslError>& errors);
    void EmitFinished();
    /// The client's reply reference. Setting a new reply schedules the old
    /// one for deletion.
    void SetResponse(QNetworkReply* reply);
    /// Schedules the reply for deletion and forgets it.
    void ReleaseResponse();
    /// Ends the request with an error found by the client itself (refused
    /// URL, redirect limit, client shut down): Finished carries the error, and
    /// ResponseError()/ResponseErrorEnum() report it from then on.
    void EmitFinishedWithError(QNetworkReply::NetworkError code, const QString& error);
    /// Prepares a new run of the request: forgets the response of an earlier
    /// run, the redirect count and any error of the client.
    void ResetForNewRun();
    /// Redirects followed in the current run.
    int RedirectCount() const { return redirectCount_; }
    void IncrementRedirectCount() { ++redirectCount_; }
    /// The client whose queue holds the request (waiting or in flight), null
    /// when none does. Kept by the client.
    const QObject* QueuedBy() const { return queuedBy_; }
    void SetQueuedBy(const QObject* client) { queuedBy_ = client; }
    /// Whether Finished has been emitted for the current run.
    bool HasFinished() const { return finished_; }
    /// Fails the current reply once its body is known to be larger than
    /// maxBytes: on its announced "Content-Length" (not for HEAD) and while
    /// it arrives (chunked, missing or lying lengths). The reply is aborted,
    /// Finished carries the error and the body reads empty. 0: no limit.
    void LimitResponseBody(qint64 maxBytes);
    /// Whether the current reply was cut off by LimitResponseBody.
    bool ResponseTooLarge() const { return responseTooLarge_; }
    /// Takes a new URL for a followed redirect: the body stays, its device is
    /// made anew on the next dispatch, the cached response body is dropped.
    void PrepareRedirect(const QUrl& url);
    /// Removes the request body with its content headers (a redirect that
    /// turns the request into a GET).
    void DropRequestBody();
    /// Removes headers that carry credentials ("Authorization",
    /// "Proxy-Authorization", "Cookie", "userhash"). Returns the names removed.
    QStringList RemoveCredentialHeaders();
    /// The URL as text with any password and session hash blanked, for logs.
    static QString UrlForLog(const QUrl& url);
    /// The first header that was refused because its name is not a token or
    /// its value holds CR, LF or NUL (which would end the header line and let
    /// the value write headers or a whole request of its own); empty when
    /// none was. The client refuses to send a request with such a header.
    QString RefusedHeader() const { return refusedHeader_; }
    /// Whether a header name and value may be written on a request line as
    /// they are: the name an HTTP token, the value without CR, LF and NUL.
    static bool IsSafeHeader(const QByteArray& name, const QByteArray& value);

    static QString MethodToString(Method method);
    static QString StatusCodeString(int code);

public slots:
    // URL
    QUrl Url() const;
    OrvaniteHttpRequest* SetUrl(const QUrl& url);
    OrvaniteHttpRequest* SetUrlFromUserInput(const QString& text);
    QString UrlString(QUrl::UrlFormattingOption options = QUrl::None) const;
    QString toString(QUrl::UrlFormattingOption options = QUrl::None) const;
    int Port() const;
    OrvaniteHttpRequest* SetPort(int port);
    QString Scheme() const;
    OrvaniteHttpRequest* SetScheme(const QString& scheme);
    QString Host() const;
    OrvaniteHttpRequest* SetHost(const QString& host);
    QString Path() const;
    OrvaniteHttpRequest* SetPath(const QString& path);
    QString UserInfo() const;
    OrvaniteHttpRequest* SetUserInfo(const QString& userInfo);
    OrvaniteHttpRequest* SetQueryItem(const QString& key, const QString& value);
    OrvaniteHttpRequest* ValidateHttpScheme();

    // Request headers and body
    OrvaniteHttpRequest* SetRequestHeader(const QString& name, const QString& value);
    QString RequestHeader(const QString& name) const;
    bool HasRequestHeader(const QString& name) const;
    QString UserAgent() const;
    OrvaniteHttpRequest* SetUserAgent(const QString& userAgent);
    QString RequestContentType() const;
    OrvaniteHttpRequest* SetRequestContentType(const QString& contentType);
    QByteArray RequestBody() const;
    OrvaniteHttpRequest* SetRequestBody(const QByteArray& body,
                                        const QString& contentType = QStringLiteral("application/octet-stream"));
    OrvaniteHttpRequest* SetRequestBodyFromFile(const QString& filepath,
                                                const QString& contentType = QStringLiteral("application/octet-stream"));
    bool AutoExecuteLocationRedirects() const;
    OrvaniteHttpRequest* SetAutoExecuteLocationRedirects(bool autoExecute);

    // Response
    QNetworkReply* Response() const;
    int ResponseStatusCode() const;
    QString ResponseStatusCodeString() const;
    QString ResponseStatus() const;
    QString ResponseError() const;
    QNetworkReply::NetworkError ResponseErrorEnum() const;
    QByteArray ResponseBodyBytes();
    QString ResponseBodyString();
    QVariant ResponseJSON();
    QDomDocument ResponseXML();
    QStringList ResponseHeaderNames() const;
    QString ResponseHeader(const QString& name) const;
    bool HasResponseHeader(const QString& name) const;
    QUrl ResponseUrl() const;
    QString ResponseUrlString(QUrl::UrlFormattingOption options = QUrl::None) const;
    void IgnoreSslErrors();

    QString MethodString() const;

signals:
    void Finished(OrvaniteHttpRequest* request, int statusCode, const QString& error);
    void AuthenticationRequired(OrvaniteHttpRequest* request, QAuthenticator* authenticator);
    void SslErrors(OrvaniteHttpRequest* request, const QList<QSslError>& errors);

private:
    /// Leaves the header out, warns once for it and marks the request refused.
    OrvaniteHttpRequest* RefuseHeader(const QByteArray& name);

    Method method_ = MethodUnknown;
    QNetworkRequest request_;
    /// Guarded: the reply dies with the manager that made it, which may go
    /// before the request does.
    QPointer<QNetworkReply> reply_;
    QByteArray requestBody_;
    QByteArray responseBody_;
    QBuffer* bodyDevice_ = nullptr;
    bool autoExecuteLocationRedirects_ = true;

    bool finished_ = false;
    bool responseTooLarge_ = false;
    int redirectCount_ = 0;
    QNetworkReply::NetworkError clientErrorCode_ = QNetworkReply::NoError;
    QString clientError_;
    QString refusedHeader_;
    const QObject* queuedBy_ = nullptr;
};

Q_DECLARE_METATYPE(OrvaniteHttpRequestPtr)
