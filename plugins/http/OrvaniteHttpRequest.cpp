#include "OrvaniteHttpRequest.h"

#include "Application.h"
#include "CoreStringUtils.h"
#include "DariziJson.h"
#include "LoggingFunctions.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrlQuery>

namespace
{
    /// Raw bytes as text: 8-bit (Latin-1) and ending at the first NUL byte.
    QString BytesToText(const QByteArray& bytes)
    {
        return QString::fromLatin1(bytes.constData());
    }

    const char* const cCredentialHeaders[] = {"authorization", "proxy-authorization", "cookie", "userhash"};

    /// What every request starts from, shared until it is changed: the
    /// program's User-Agent, and redirects left to the client, which checks
    /// every hop.
    const QNetworkRequest& BlankRequest()
    {
        static const QNetworkRequest blank = [] {
            QNetworkRequest request;
            request.setRawHeader(OrvaniteHttp::HeaderUserAgent.toLatin1(), Application::FullIdentifier().toUtf8());
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            return request;
        }();
        return blank;
    }
}

OrvaniteHttpRequest::OrvaniteHttpRequest(const QString& url, const QByteArray& body, const QString& contentType) :
    request_(BlankRequest())
{
    request_.setUrl(QUrl(url, QUrl::TolerantMode));
    ValidateHttpScheme();
    SetRequestBody(body, contentType);
}

OrvaniteHttpRequest::~OrvaniteHttpRequest()
{
    ClearRequestBodyDevice();
    // A reply whose manager is gone has been destroyed with it; the guard is
    // null then and nothing is touched.
    if (reply_)
        reply_->deleteLater();
}

// URL

QUrl OrvaniteHttpRequest::Url() const
{
    return request_.url();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetUrl(const QUrl& url)
{
    request_.setUrl(url);
    return ValidateHttpScheme();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetUrlFromUserInput(const QString& text)
{
    request_.setUrl(QUrl::fromUserInput(text));
    return ValidateHttpScheme();
}

QString OrvaniteHttpRequest::UrlString(QUrl::UrlFormattingOption options) const
{
    return request_.url().toString(options);
}

QString OrvaniteHttpRequest::toString(QUrl::UrlFormattingOption options) const
{
    return UrlString(options);
}

int OrvaniteHttpRequest::Port() const
{
    return request_.url().port();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetPort(int port)
{
    QUrl url = request_.url();
    url.setPort(port);
    request_.setUrl(url);
    return ValidateHttpScheme();
}

QString OrvaniteHttpRequest::Scheme() const
{
    return request_.url().scheme();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetScheme(const QString& scheme)
{
    QUrl url = request_.url();
    url.setScheme(scheme);
    request_.setUrl(url);
    return ValidateHttpScheme();
}

QString OrvaniteHttpRequest::Host() const
{
    return request_.url().host();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetHost(const QString& host)
{
    QUrl url = request_.url();
    url.setHost(host);
    request_.setUrl(url);
    return ValidateHttpScheme();
}

QString OrvaniteHttpRequest::Path() const
{
    return request_.url().path();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetPath(const QString& path)
{
    QUrl url = request_.url();
    url.setPath(path);
    request_.setUrl(url);
    return ValidateHttpScheme();
}

QString OrvaniteHttpRequest::UserInfo() const
{
    return request_.url().userInfo();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetUserInfo(const QString& userInfo)
{
    QUrl url = request_.url();
    url.setUserInfo(userInfo);
    request_.setUrl(url);
    return ValidateHttpScheme();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetQueryItem(const QString& key, const QString& value)
{
    QUrl url = request_.url();
    QUrlQuery query(url);
    if (query.hasQueryItem(key))
        query.removeAllQueryItems(key);
    query.addQueryItem(key, value);
    url.setQuery(query);
    request_.setUrl(url);
    return ValidateHttpScheme();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::ValidateHttpScheme()
{
    QUrl url = request_.url();
    if (url.scheme().isEmpty())
    {
        url.setScheme(QStringLiteral("http"));
        request_.setUrl(url);
    }
    return this;
}

QString OrvaniteHttpRequest::UrlForLog(const QUrl& url)
{
    return ::UrlForLog(url, QUrl::RemovePassword, QStringList{QStringLiteral("userhash")});
}

// Request headers and body

bool OrvaniteHttpRequest::IsSafeHeader(const QByteArray& name, const QByteArray& value)
{
    if (name.isEmpty())
        return false;
    // A token: visible characters other than separators.
    static const QByteArray separators("()<>@,;:\\\"/[]?={} \t");
    for (const char c : name)
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f || separators.contains(c))
            return false;
    for (const char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

namespace
{
    QByteArray KnownHeaderName(QNetworkRequest::KnownHeaders header)
    {
        switch (header)
        {
        case QNetworkRequest::ContentTypeHeader: return "Content-Type";
        case QNetworkRequest::ContentLengthHeader: return "Content-Length";
        case QNetworkRequest::LocationHeader: return "Location";
        case QNetworkRequest::LastModifiedHeader: return "Last-Modified";
        case QNetworkRequest::CookieHeader: return "Cookie";
        case QNetworkRequest::SetCookieHeader: return "Set-Cookie";
        case QNetworkRequest::ContentDispositionHeader: return "Content-Disposition";
        case QNetworkRequest::UserAgentHeader: return "User-Agent";
        case QNetworkRequest::ServerHeader: return "Server";
        case QNetworkRequest::IfModifiedSinceHeader: return "If-Modified-Since";
        case QNetworkRequest::ETagHeader: return "ETag";
        case QNetworkRequest::IfMatchHeader: return "If-Match";
        case QNetworkRequest::IfNoneMatchHeader: return "If-None-Match";
        }
        return "Header-" + QByteArray::number(int(header));
    }
}

OrvaniteHttpRequest* OrvaniteHttpRequest::RefuseHeader(const QByteArray& name)
{
    LogWarning(QString("OrvaniteHttpRequest: Refused the header '%1' for %2: its name is not a token or its value "
                       "holds a line break or NUL; the request will not be sent.")
                   .arg(QString::fromLatin1(name), UrlForLog(request_.url())));
    if (refusedHeader_.isEmpty())
        refusedHeader_ = QString::fromLatin1(name);
    return this;
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetRequestHeader(QNetworkRequest::KnownHeaders header, const QVariant& value)
{
    // Text values are written as given; dates and numbers Qt formats itself.
    if ((value.type() == QVariant::String || value.type() == QVariant::ByteArray) &&
        !IsSafeHeader(KnownHeaderName(header), value.toString().toUtf8()))
        return RefuseHeader(KnownHeaderName(header));
    request_.setHeader(header, value);
    return this;
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetRequestHeader(const QString& name, const QString& value)
{
    const QByteArray rawName = name.toUtf8(), rawValue = value.toUtf8();
    if (!IsSafeHeader(rawName, rawValue))
        return RefuseHeader(rawName);
    if (name.compare(OrvaniteHttp::HeaderContentLength, Qt::CaseInsensitive) == 0)
    {
        bool ok = false;
        const qlonglong length = value.toLongLong(&ok, 10);
        if (!ok || length < 0)
        {
            LogError(QString("OrvaniteHttpRequest::SetRequestHeader: Failed to parse '%1' header value '%2' to a number.")
                         .arg(name, value));
            return this;
        }
        request_.setHeader(QNetworkRequest::ContentLengthHeader, length);
    }
    else if (name.compare(OrvaniteHttp::HeaderContentType, Qt::CaseInsensitive) == 0)
        request_.setHeader(QNetworkRequest::ContentTypeHeader, value);
    else
        request_.setRawHeader(rawName, rawValue);
    return this;
}

QString OrvaniteHttpRequest::RequestHeader(const QString& name) const
{
    return BytesToText(request_.rawHeader(name.toUtf8()));
}

bool OrvaniteHttpRequest::HasRequestHeader(const QString& name) const
{
    return request_.hasRawHeader(name.toUtf8());
}

QString OrvaniteHttpRequest::UserAgent() const
{
    return RequestHeader(OrvaniteHttp::HeaderUserAgent);
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetUserAgent(const QString& userAgent)
{
    return SetRequestHeader(OrvaniteHttp::HeaderUserAgent, userAgent);
}

QString OrvaniteHttpRequest::RequestContentType() const
{
    const QVariant v = request_.header(QNetworkRequest::ContentTypeHeader);
    return v.isValid() ? v.toString() : QString();
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetRequestContentType(const QString& contentType)
{
    return SetRequestHeader(OrvaniteHttp::HeaderContentType, contentType);
}

QByteArray OrvaniteHttpRequest::RequestBody() const
{
    return requestBody_;
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetRequestBody(const QByteArray& body, const QString& contentType)
{
    ClearRequestBodyDevice();
    requestBody_ = body;
    if (!contentType.isEmpty())
        SetRequestHeader(OrvaniteHttp::HeaderContentType, contentType);
    return this;
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetRequestBodyFromFile(const QString& filepath, const QString& contentType)
{
    QFile file(filepath);
    if (!file.exists())
    {
        LogError(QString("OrvaniteHttpRequest::SetRequestBodyFromFile: File %1 does not exist").arg(filepath));
        return this;
    }
    if (!file.open(QIODevice::ReadOnly))
    {
        LogError(QString("OrvaniteHttpRequest::SetRequestBodyFromFile: File %1 could not be opened for reading").arg(filepath));
        return this;
    }
    const QByteArray data = file.readAll();
    const QString fileName = file.fileName();
    file.close();
    ClearRequestBodyDevice();
    requestBody_ = data;
    LogInfo(QString("[OrvaniteHttpRequest]: Read request %1 body content from %2 (%3 bytes)")
                .arg(UrlForLog(request_.url()), fileName)
                .arg(requestBody_.size()));
    if (!contentType.isEmpty())
        SetRequestHeader(OrvaniteHttp::HeaderContentType, contentType);
    return this;
}

bool OrvaniteHttpRequest::AutoExecuteLocationRedirects() const
{
    return autoExecuteLocationRedirects_;
}

OrvaniteHttpRequest* OrvaniteHttpRequest::SetAutoExecuteLocationRedirects(bool autoExecute)
{
    autoExecuteLocationRedirects_ = autoExecute;
    return this;
}

// Operations of the client

void OrvaniteHttpRequest::AboutToBeExecuted()
{
    // Only methods that send their body announce its length: a GET, HEAD or
    // DELETE goes out without a body, and a length without the bytes would
    // leave the server waiting for them.
    const bool sendsBody = method_ == MethodPut || method_ == MethodPost || method_ == MethodPatch ||
                           method_ == MethodOptions;
    if (sendsBody && !requestBody_.isEmpty() && !request_.header(QNetworkRequest::ContentLengthHeader).isValid())
    {
        request_.setHeader(QNetworkRequest::ContentLengthHeader, qlonglong(requestBody_.size()));
        LogDebug(QString("OrvaniteHttpRequest::AboutToBeExecuted: Setting 'Content-Length' header to '%1'. Was not set by the user.")
                     .arg(requestBody_.size()));
    }
}

QIODevice* OrvaniteHttpRequest::RequestBodyDevice()
{
    if (requestBody_.isEmpty())
        return nullptr;
    if (bodyDevice_)
        return bodyDevice_;
    auto* buffer = new QBuffer();
    // The buffer shares the body's bytes (no copy).
    buffer->setData(requestBody_);
    if (!buffer->open(QIODevice::ReadOnly))
    {
        LogError("OrvaniteHttpRequest::RequestBodyDevice: Failed to open device for reading, body wont be sent!");
        delete buffer;
        return nullptr;
    }
    bodyDevice_ = buffer;
    return bodyDevice_;
}

void OrvaniteHttpRequest::ClearRequestBodyDevice()
{
    if (!bodyDevice_)
        return;
    if (bodyDevice_->isOpen())
        bodyDevice_->close();
    delete bodyDevice_;
    bodyDevice_ = nullptr;
    requestBody_.clear();
}

void OrvaniteHttpRequest::LimitResponseBody(qint64 maxBytes)
{
    QNetworkReply* reply = reply_.data();
    if (!reply || maxBytes <= 0)
        return;
    const bool head = method_ == MethodHead;
    auto check = [this, reply, maxBytes, head]() {
        if (reply_ != reply || responseTooLarge_ || reply->isFinished())
            return;
        QString size;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!head && announced.isValid() && announced.toLongLong() > maxBytes)
            size = QString("announced as %1 bytes").arg(announced.toLongLong());
        else if (reply->bytesAvailable() > maxBytes)
            size = QString("%1 bytes arrived so far").arg(reply->bytesAvailable());
        if (size.isEmpty())
            return;
        responseTooLarge_ = true;
        clientErrorCode_ = QNetworkReply::UnknownContentError;
        clientError_ = QString("Refused the reply from %1: its body (%2) is larger than the limit of %3 bytes")
                           .arg(UrlForLog(reply->url()), size)
                           .arg(maxBytes);
        // Aborted from the event loop, outside the reply's own signal: the
        // abort finishes the request, whose handlers may let go of it.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, check);
    connect(reply, &QNetworkReply::readyRead, this, check);
}

void OrvaniteHttpRequest::PrepareRedirect(const QUrl& url)
{
    ReleaseResponse();
    responseBody_.clear();
    responseTooLarge_ = false;
    // The body goes out again: drop the used device but keep the bytes.
    if (bodyDevice_)
    {
        const QByteArray body = requestBody_;
        ClearRequestBodyDevice();
        requestBody_ = body;
    }
    SetUrl(url);
}

void OrvaniteHttpRequest::DropRequestBody()
{
    ClearRequestBodyDevice();
    requestBody_.clear();
    request_.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    request_.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
}

QStringList OrvaniteHttpRequest::RemoveCredentialHeaders()
{
    QStringList removed;
    const QList<QByteArray> names = request_.rawHeaderList();
    for (const QByteArray& name : names)
    {
        const QByteArray lower = name.toLower();
        for (const char* credential : cCredentialHeaders)
            if (lower == credential)
            {
                request_.setRawHeader(name, QByteArray());
                removed << QString::fromLatin1(name);
            }
    }
    return removed;
}

bool OrvaniteHttpRequest::IsRedirectStatusCode() const
{
    if (!reply_)
        return false;
    const int code = ResponseStatusCode();
    return code == 301 || code == 302 || code == 303 || code == 307;
}

void OrvaniteHttpRequest::EmitAuthenticationRequired(QAuthenticator* authenticator)
{
    emit AuthenticationRequired(this, authenticator);
}

void OrvaniteHttpRequest::EmitSslErrors(const QList<QSslError>& errors)
{
    emit SslErrors(this, errors);
}

void OrvaniteHttpRequest::EmitFinished()
{
    if (finished_)
        return;
    finished_ = true;
    if (!clientError_.isEmpty())
        emit Finished(this, ResponseStatusCode(), clientError_);
    else if (reply_)
        emit Finished(this, ResponseStatusCode(), ResponseError());
    else
        emit Finished(this, -1, QStringLiteral("Internal HTTP client error"));
    ClearRequestBodyDevice();
}

void OrvaniteHttpRequest::EmitFinishedWithError(QNetworkReply::NetworkError code, const QString& error)
{
    clientErrorCode_ = code;
    clientError_ = error;
    EmitFinished();
}

void OrvaniteHttpRequest::ResetForNewRun()
{
    ReleaseResponse();
    responseBody_.clear();
    finished_ = false;
    responseTooLarge_ = false;
    redirectCount_ = 0;
    clientErrorCode_ = QNetworkReply::NoError;
    clientError_.clear();
}

void OrvaniteHttpRequest::SetResponse(QNetworkReply* reply)
{
    if (reply_ && reply_ != reply)
        reply_->deleteLater();
    reply_ = reply;
}

void OrvaniteHttpRequest::ReleaseResponse()
{
    if (reply_)
        reply_->deleteLater();
    reply_ = nullptr;
}

// Response

QNetworkReply* OrvaniteHttpRequest::Response() const
{
    return reply_.data();
}

int OrvaniteHttpRequest::ResponseStatusCode() const
{
    if (!reply_)
        return 0;
    return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString OrvaniteHttpRequest::ResponseStatusCodeString() const
{
    return StatusCodeString(ResponseStatusCode());
}

QString OrvaniteHttpRequest::ResponseStatus() const
{
    return QString("%1 %2").arg(ResponseStatusCode()).arg(ResponseStatusCodeString());
}

QString OrvaniteHttpRequest::ResponseError() const
{
    if (!clientError_.isEmpty())
        return clientError_;
    if (!reply_ || reply_->error() == QNetworkReply::NoError)
        return QString();
    return reply_->errorString();
}

QNetworkReply::NetworkError OrvaniteHttpRequest::ResponseErrorEnum() const
{
    if (clientErrorCode_ != QNetworkReply::NoError)
        return clientErrorCode_;
    return reply_ ? reply_->error() : QNetworkReply::NoError;
}

QByteArray OrvaniteHttpRequest::ResponseBodyBytes()
{
    if (responseTooLarge_)
        return QByteArray();
    if (responseBody_.isEmpty() && reply_)
    {
        // What has arrived, in its own size: readAll would allocate a whole
        // read chunk and shrink it again for every reply.
        for (qint64 available = reply_->bytesAvailable(); available > 0; available = reply_->bytesAvailable())
        {
            const QByteArray part = reply_->read(available);
            if (part.isEmpty())
                break;
            responseBody_ += part;
        }
    }
    return responseBody_;
}

QString OrvaniteHttpRequest::ResponseBodyString()
{
    return BytesToText(ResponseBodyBytes());
}

QVariant OrvaniteHttpRequest::ResponseJSON()
{
    return DariziJson::Parse(ResponseBodyBytes());
}

QDomDocument OrvaniteHttpRequest::ResponseXML()
{
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(ResponseBodyBytes(), false, &message, &line, &column))
    {
        LogError(QString("OrvaniteHttpRequest::ResponseXML: Parsing response bytes as XML failed: %1 at line %2 column %3.")
                     .arg(message)
                     .arg(line)
                     .arg(column));
        return QDomDocument();
    }
    return doc;
}

QStringList OrvaniteHttpRequest::ResponseHeaderNames() const
{
    QStringList names;
    if (!reply_)
        return names;
    for (const QByteArray& name : reply_->rawHeaderList())
        names << BytesToText(name);
    return names;
}

QString OrvaniteHttpRequest::ResponseHeader(const QString& name) const
{
    if (!reply_)
        return QString();
    const QByteArray key = name.toUtf8();
    if (reply_->hasRawHeader(key))
        return BytesToText(reply_->rawHeader(key));
    const QByteArray lower = key.toLower();
    if (reply_->hasRawHeader(lower))
        return BytesToText(reply_->rawHeader(lower));
    return QString();
}

bool OrvaniteHttpRequest::HasResponseHeader(const QString& name) const
{
    return reply_ && reply_->hasRawHeader(name.toUtf8());
}

QUrl OrvaniteHttpRequest::ResponseUrl() const
{
    return reply_ ? reply_->url() : QUrl();
}

QString OrvaniteHttpRequest::ResponseUrlString(QUrl::UrlFormattingOption options) const
{
    return reply_ ? reply_->url().toString(options) : QString();
}

void OrvaniteHttpRequest::IgnoreSslErrors()
{
    if (!reply_)
    {
        LogError("OrvaniteHttpRequest::IgnoreSslErrors: Cannot ignore SSL errors. Reply is not in a valid state.");
        return;
    }
    reply_->ignoreSslErrors();
}

QString OrvaniteHttpRequest::MethodString() const
{
    return MethodToString(method_);
}

QString OrvaniteHttpRequest::MethodToString(Method method)
{
    switch (method)
    {
    case MethodHead: return QStringLiteral("HEAD");
    case MethodOptions: return QStringLiteral("OPTIONS");
    case MethodGet: return QStringLiteral("GET");
    case MethodPut: return QStringLiteral("PUT");
    case MethodPatch: return QStringLiteral("PATCH");
    case MethodPost: return QStringLiteral("POST");
    case MethodDelete: return QStringLiteral("DELETE");
    default: return QString();
    }
}

QString OrvaniteHttpRequest::StatusCodeString(int code)
{
    static const QHash<int, QString> phrases = {
        {0, "ErrorReadingStatusCodeFromReply"},
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {306, "Switch Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {424, "Method Failure"},
        {440, "Login Timeout"},
        {444, "No Response"},
        {449, "Retry With"},
        {451, "Redirect"},
        {494, "Request Header Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {509, "Bandwidth Limit Exceeded"},
        {510, "Not Extended"},
    };
    return phrases.value(code, QStringLiteral("StatusCodeStringNotRecognized"));
}
