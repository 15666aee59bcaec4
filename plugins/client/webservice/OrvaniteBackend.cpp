/*
 * Carries the client's traffic with the Orvanite web service and the sign-in that depends on it.
 * Get, Post and Put go out through Send, which attaches context to the request object;
 * OnRequestFinished reads it back, reconciles the reply with the disk cache and routes it to
 * sign-in, launch-link handling or the Response signal. The session hash in user_ must be set
 * before a request that sends it. Web pages hand a session back through TravikAuthObject, while
 * launcher_ carries a launch link's choice across these asynchronous steps until it is consumed
 * and reset.
 */
#include "OrvaniteBackend.h"

#include "Application.h"
#include "ConfigAPI.h"
#include "CoreStringUtils.h"
#include "DariziJson.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteConstants.h"
#include "OrvaniteHttp.h"
#include "OrvaniteHttpClient.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteHttpRequest.h"
#include "OrvaniteJson.h"
#include "OrvaniteLoginNetworkAccessManager.h"
#include "kNet/NetworkUtils.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGraphicsWebView>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSecurityOrigin>

namespace
{
    // These names key dynamic properties on the request object itself, so a request's context
    // lives exactly as long as the request and needs no separate table to clean up.
    const char* const cRequestUrlProperty = "orvaniteRequestUrl";
    const char* const cSendUserHashProperty = "orvaniteSendUserHash";
    const char* const cRequestChainProperty = "requestChain";
    // Taken from the login page's network access manager so that requests sent here and pages
    // loaded in the web view carry the session under one header name.
    const QByteArray cUserHashHeader = OrvaniteLoginNetworkAccessManager::SessionHeader;

    /// Bytes as 8-bit text up to the first NUL byte.
    QString Latin1UpToNul(const QByteArray& bytes)
    {
        // indexOf gives -1 when there is no NUL, and the whole array is then used. The five bytes
        // "ab\0cd" give "ab".
        const int nul = bytes.indexOf('\0');
        return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));
    }

    QString FormatSize(int bytes)
    {
        return QString::fromStdString(kNet::FormatBytes(double(bytes)));
    }
}

namespace Orvanite
{
    const char* const cLaunchLinkDomainKey = "launch link domain";
    const char* const cDefaultLaunchLinkDomain = "orvanite.com";

    // Splits the query without decoding it, keeping order and repeated keys. "a=1&&b&c=x=y" gives
    // (a, "1"), (b, ""), (c, "x=y"): empty parts are dropped, a part without '=' gets an empty
    // value, and only the first '=' separates.
    EncodedQueryItems EncodedQueryItemsOf(const QUrl& url)
    {
        EncodedQueryItems items;
        // The fully encoded form holds ASCII only, so the conversion to Latin-1 loses nothing.
        const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        if (query.isEmpty())
            return items;
        for (const QByteArray& part : query.split('&'))
        {
            if (part.isEmpty())
                continue;
            const int eq = part.indexOf('=');
            items << EncodedQueryItem(eq < 0 ? part : part.left(eq), eq < 0 ? QByteArray() : part.mid(eq + 1));
        }
        return items;
    }

    // Items already in the address win over the extra ones, and the first of several extra items
    // with the same key wins over the later ones. "?a=1" with the extras a=2, b=3, b=4 becomes
    // "?a=1&b=3". Keys are compared in their encoded form and with regard to case.
    QUrl AddExtraQueryItems(const QUrl& loginUrl, const EncodedQueryItems& items)
    {
        if (items.isEmpty())
            return loginUrl;
        const EncodedQueryItems existing = EncodedQueryItemsOf(loginUrl);
        QList<QByteArray> keys;
        for (const EncodedQueryItem& item : existing)
            keys << item.first;
        QByteArray query = loginUrl.query(QUrl::FullyEncoded).toLatin1();
        for (const EncodedQueryItem& item : items)
        {
            if (item.first.isEmpty() || keys.contains(item.first))
                continue;
            // Recording the key here is what makes a repeated key later in the list get skipped.
            keys << item.first;
            if (!query.isEmpty())
                query += '&';
            query += item.first + '=' + item.second;
        }
        QUrl result = loginUrl;
        // Both halves are percent-encoded already, so strict mode takes them as they stand instead
        // of trying to repair them.
        result.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        return result;
    }

    // The dot in the suffix test makes the match stop at a label boundary: "lobby.orvanite.com" is
    // in "orvanite.com", "myorvanite.com" is not. An empty host or domain matches nothing; without
    // that check two empty strings would count as equal.
    bool IsHostInDomain(const QString& host, const QString& domain)
    {
        const QString h = host.toLower(), d = domain.toLower();
        if (h.isEmpty() || d.isEmpty())
            return false;
        return h == d || h.endsWith("." + d);
    }

    bool IsServiceOrigin(const QUrl& url)
    {
        return OrvaniteHttp::SameOrigin(url, QUrl(ServicesOrigin()));
    }
}

// TravikLauncher

void TravikLauncher::Reset(const QString& userhash, const QString& launchId)
{
    // With type None a later sign-in takes the ordinary path in OnAuthReply and just requests the
    // boot data, so a reset launcher cannot start or filter a world again.
    type = None;
    userHash = userhash;
    id = launchId;
    sceneIds.clear();
    openUrl = false;
}

// The id and user name are put in as they are, because ProcessLoginUrl passes them still
// percent-encoded from the link; encoding them here would do it twice. A blank user name is left
// out altogether.
QUrl TravikLauncher::VerifyUrl(const QString& username) const
{
    QUrl url = Orvanite::UrlLaunchVerify;
    QString query = "id=" + id;
    if (!username.trimmed().isEmpty())
        query += "&username=" + username.trimmed();
    url.setQuery(query, QUrl::TolerantMode);
    return url;
}

QUrl TravikLauncher::AuthUrl() const
{
    QUrl url = Orvanite::UrlLaunch;
    url.setQuery("id=" + id, QUrl::TolerantMode);
    return url;
}

// A prefix test, since the address asked for carries the query that VerifyUrl appended and would
// not equal the bare one.
bool TravikLauncher::Matches(const QUrl& requestUrl) const
{
    return requestUrl.toString().startsWith(Orvanite::UrlLaunchVerify.toString(), Qt::CaseInsensitive);
}

// Merges the verification reply into the state that Reset prepared. False means that the launch
// cannot go on: either the reply was not JSON, in which case no field has changed, or its type is
// unknown, in which case the type is None but the id and openUrl may already be updated.
bool TravikLauncher::DeserializeFrom(const QByteArray& data)
{
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(data, &ok);
    if (!ok)
    {
        LogError("[TravikLauncher]: JSON parse error while deserializing data.");
        return false;
    }
    const QVariantMap map = parsed.toMap();
    // A reply without an id leaves the one from the link in place, so AuthUrl still has something
    // to send.
    if (!map.value("id").toString().isEmpty())
        id = map.value("id").toString();
    openUrl = map.value("OpenUrl", false).toBool();
    const QString typeText = map.value("Type").toString();
    if (typeText == "direct")
        type = Direct;
    else if (typeText == "directanon")
        type = DirectAnon;
    else if (typeText == "filter")
        type = Filter;
    else if (typeText == "filteranon")
        type = FilterAnon;
    else
    {
        type = None;
        LogError("[TravikLauncher]: Unknown travik launcher type, cannot continue:" + typeText);
        return false;
    }
    sceneIds.clear();
    for (const QVariant& v : map.value("SceneIds").toList())
        sceneIds << v.toString();
    // The presence of the key decides, not its text: an empty "Userhash" clears the hash the link
    // was verified with, while a reply without the key keeps it.
    if (map.contains("Userhash"))
        userHash = map.value("Userhash").toString();
    return true;
}

// TravikAuthObject

TravikAuthObject::TravikAuthObject(OrvaniteBackend* backend, QObject* parent) : QObject(parent), backend_(backend)
{
}

// The hand-overs run from the event loop, after the page's script has
// returned: the client then replaces the view and talks to the credential
// store outside the web engine's script call.
void TravikAuthObject::Authenticated(bool successfull, QString userhash, QString, QString)
{
    if (!backend_ || !successfull)
        return;
    // The lambda captures this guarded pointer and not the bridge object, so it does not matter if
    // the bridge is gone by the time it runs. If the backend is destroyed first, the pointer turns
    // null and nothing is called.
    QPointer<OrvaniteBackend> backend(backend_);
    QTimer::singleShot(0, backend_, [backend, userhash]() {
        if (backend)
            backend->Authenticated(userhash);
    });
}

// For a page that has already settled who the user is and which world to start. A failed result is
// dropped without any call, leaving the page open for another try.
void TravikAuthObject::AuthenticatedAndLogin(bool successfull, QString userhash, QString username,
                                             QString profileImageUrl, QString avatarUrl, QString sceneId)
{
    if (!backend_ || !successfull)
        return;
    QPointer<OrvaniteBackend> backend(backend_);
    // Captures by value, because the string arguments are gone once this slot returns and the
    // lambda runs later.
    QTimer::singleShot(0, backend_, [=]() {
        if (backend)
            backend->AuthenticatedAndLogin(userhash, username, profileImageUrl, avatarUrl, sceneId);
    });
}

// Carries no scene id: the backend takes the scenes to filter by from the launch link it still
// holds in launcher_.
void TravikAuthObject::AuthenticatedAndFilter(bool successfull, QString userhash, QString username,
                                              QString profileImageUrl, QString avatarUrl)
{
    if (!backend_ || !successfull)
        return;
    QPointer<OrvaniteBackend> backend(backend_);
    QTimer::singleShot(0, backend_, [=]() {
        if (backend)
            backend->AuthenticatedAndFilter(userhash, username, profileImageUrl, avatarUrl);
    });
}

// OrvaniteBackend: construction

OrvaniteBackend::OrvaniteBackend(Framework* framework)
    : framework_(framework ? framework : Framework::instance),
      debugNetworking_(false),
      logPrefix_("[OrvaniteBackend]: "),
      session_(framework_ ? framework_->Config() : nullptr, OrvaniteCredentialStore::Create())
{
    // Registered by name so that the header map can be passed through queued signal and slot
    // calls.
    qRegisterMetaType<Orvanite::HeaderMap>("Orvanite::HeaderMap");

    debugNetworking_ = framework_ && framework_->HasCommandLineParameter("--travikDebugNetworking");

    // Only a weak reference to the client is kept; Send locks it for each request and fails
    // cleanly when the plug-in's client no longer exists. A missing plug-in therefore disables
    // requests but does not stop construction.
    OrvaniteHttpPlugin* http = framework_ ? framework_->GetModule<OrvaniteHttpPlugin>() : nullptr;
    OrvaniteHttpClientPtr client = http ? http->Client() : OrvaniteHttpClientPtr();
    if (client)
        client_ = client;
    else
        LogError(logPrefix_ + "OrvaniteHttpPlugin not loaded. This will disable all Orvanite backend communication!");

    cacheDir_ = QDir(QDir::fromNativeSeparators(Application::UserDataDirectory() + "assetcache/orvanite/backend"));
    if (!cacheDir_.exists())
        cacheDir_.mkpath(".");

    // Decides what is cached at all: a GET for an address in this map uses the disk copy, others
    // do not. Names must stay unique, as Refetch looks the address up from the name, and they also
    // serve as file names.
    cacheNames_.insert(Orvanite::UrlServers, "servers");
    cacheNames_.insert(Orvanite::UrlUsers, "users");
    cacheNames_.insert(Orvanite::UrlNews, "news");
    cacheNames_.insert(Orvanite::UrlStats, "stats");
    cacheNames_.insert(Orvanite::UrlScores, "scores");
    cacheNames_.insert(Orvanite::UrlPromoted, "promotions");

    // The product's public web domain: launch links are accepted from it and
    // its subdomains only.
    launchDomain_ = Orvanite::cDefaultLaunchLinkDomain;
    if (framework_ && framework_->Config())
    {
        // The configured value is trimmed and lower-cased; a blank one leaves the default domain
        // in force, so the check in ProcessLoginUrl does not end up with an empty domain from
        // here.
        const QString configured = framework_->Config()
                                       ->Read(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                                              Orvanite::cLaunchLinkDomainKey, launchDomain_)
                                       .toString()
                                       .trimmed()
                                       .toLower();
        if (!configured.isEmpty())
            launchDomain_ = configured;
    }
}

OrvaniteBackend::~OrvaniteBackend()
{
    // The view is created without a parent, so it is deleted here. When there is no view the
    // pointer is null and the delete does nothing.
    delete webview_.data();
}

QString OrvaniteBackend::CacheDirectory() const
{
    return GuaranteeTrailingSlash(cacheDir_.absolutePath());
}

// Each cached resource is a pair of files sharing a name, such as "servers.metadata" with the
// Last-Modified date and "servers.data" with the body.
QString OrvaniteBackend::CachePath(const QString& name, const char* suffix) const
{
    return cacheDir_.absoluteFilePath(name + QString::fromLatin1(suffix));
}

QString OrvaniteBackend::UrlText(const QUrl& url) const
{
    return OrvaniteHttpRequest::UrlForLog(url);
}

// Requests

OrvaniteHttpRequestPtr OrvaniteBackend::Send(Verb verb, const QUrl& url, const QByteArray& data,
                                             const QByteArray& contentType, bool sendUserHash,
                                             const Orvanite::HeaderMap& headers)
{
    // A null result means that nothing was sent and that OnRequestFinished will not be called for
    // it, so callers must treat it as the final answer.
    OrvaniteHttpClientPtr client = client_.lock();
    if (!client)
    {
        LogError(logPrefix_ + "OrvaniteHttpClient in invalid state.");
        return OrvaniteHttpRequestPtr();
    }
    // Checked before the client creates a request, so a call that needs a session never goes out
    // without one. Launch-link verification avoids this by passing false and adding the header
    // itself.
    if (sendUserHash && user_.hash.isEmpty())
    {
        LogWarning(logPrefix_ + (verb == VerbGet ? "Cannot do requests before authenticated."
                                                 : "Cannot post requests before authenticated."));
        return OrvaniteHttpRequestPtr();
    }
    if (debugNetworking_)
    {
        // Keyed by address and not by request: a second request to the same address restarts the
        // same clock.
        requestClocks_[url].start();
        if (verb == VerbGet)
        {
            qDebug().noquote() << "Queuing request" << UrlText(url);
            if (!headers.isEmpty())
            {
                qDebug().noquote() << "    Custom headers";
                // The value of the session header is masked so that the hash does not land in the
                // debug output.
                for (auto it = headers.begin(); it != headers.end(); ++it)
                    qDebug().noquote() << "    " << Latin1UpToNul(it.key())
                                       << (it.key() == cUserHashHeader ? QString("\"(hidden)\"")
                                                                       : "\"" + Latin1UpToNul(it.value()) + "\"");
            }
        }
    }

    // Properties, connections and headers are added after the client has handed out the request,
    // so this method relies on the client not transmitting it before control returns to the event
    // loop.
    OrvaniteHttpRequestPtr request;
    const QString text = url.toString(QUrl::FullyEncoded);
    if (verb == VerbGet)
        request = client->Get(text);
    else if (verb == VerbPost)
        request = client->Post(text, data, Latin1UpToNul(contentType));
    else
        request = client->Put(text, data, Latin1UpToNul(contentType));
    if (!request)
        return request;

    // The reply is matched by the request it answers: the address asked for
    // travels with the request, whatever redirects the client follows.
    request->setProperty(cRequestUrlProperty, url);
    // Kept so that Refetch can repeat the request under the same terms, with or without the
    // session.
    request->setProperty(cSendUserHashProperty, sendUserHash);

    // A unique connection keeps a reply from being processed twice should the client hand out a
    // request object that is already connected.
    connect(request.get(), &OrvaniteHttpRequest::Finished, this, &OrvaniteBackend::OnRequestFinished,
            Qt::UniqueConnection);
    connect(request.get(), &OrvaniteHttpRequest::SslErrors, this, &OrvaniteBackend::OnRequestSslErrors,
            Qt::UniqueConnection);

    if (sendUserHash)
        request->SetRequestHeader(QString::fromLatin1(cUserHashHeader), Latin1UpToNul(user_.hash));
    // Latin-1 turns each byte into one character, so a UTF-8 header value keeps its bytes: the two
    // bytes C3 A9 of "é" become two characters. A value is cut at its first NUL byte.
    for (auto it = headers.begin(); it != headers.end(); ++it)
        request->SetRequestHeader(Latin1UpToNul(it.key()), Latin1UpToNul(it.value()));

    // Only a GET for a cacheable address is made conditional. ReadCache adds the date of the
    // stored copy, and the service may then answer 304 without a body.
    if (verb == VerbGet)
    {
        const QString name = cacheNames_.value(url);
        if (!name.isEmpty())
            ReadCache(name, request.get());
    }
    return request;
}

// Returns the request itself, unlike Post and Put, because RequestServers and Refetch still need
// to attach chained requests to it.
OrvaniteHttpRequestPtr OrvaniteBackend::Get(const QUrl& url, bool sendUserHash, const Orvanite::HeaderMap& headers)
{
    return Send(VerbGet, url, QByteArray(), QByteArray(), sendUserHash, headers);
}

// True says only that the request was handed to the client; success or failure of the exchange is
// known later, in OnRequestFinished.
bool OrvaniteBackend::Post(const QUrl& url, const QByteArray& data, const QByteArray& contentType, bool sendUserHash,
                           const Orvanite::HeaderMap& headers)
{
    return bool(Send(VerbPost, url, data, contentType, sendUserHash, headers));
}

bool OrvaniteBackend::Put(const QUrl& url, const QByteArray& data, const QByteArray& contentType, bool sendUserHash,
                          const Orvanite::HeaderMap& headers)
{
    return bool(Send(VerbPut, url, data, contentType, sendUserHash, headers));
}

void OrvaniteBackend::OnRequestFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error)
{
    if (!request)
        return;
    // Cache names, clocks and routing all use the address as it was asked for. The address of the
    // response serves only when the property holds no valid one, since after a redirect it would
    // match none of them.
    QUrl url = request->property(cRequestUrlProperty).toUrl();
    if (!url.isValid())
        url = request->ResponseUrl();

    const bool traced = debugNetworking_ && requestClocks_.contains(url);
    if (traced)
    {
        qDebug().noquote() << "";
        qDebug().noquote() << UrlText(url);
        qDebug().noquote() << "    Response took" << requestClocks_[url].elapsed() << "msec";
        qDebug().noquote() << "    Status code :" << statusCode;
        if (!error.isEmpty())
            qDebug().noquote() << "    Error       :" << "\"" + error + "\"";
        qDebug().noquote() << "    Headers";
        for (const QString& name : request->ResponseHeaderNames())
            qDebug().noquote() << "    " << name << "\"" + request->ResponseHeader(name) + "\"";
        // Restarted so that the second measurement, printed at the end, covers only the processing
        // and not the wait for the network.
        requestClocks_[url].restart();
    }

    QByteArray data = request->ResponseBodyBytes();
    const QString name = cacheNames_.value(url);
    QString replyError = error;

    // A 304 has no body of its own, so the stored body is put in its place and the code below
    // handles it like a fresh reply.
    if (statusCode == 304)
    {
        data = name.isEmpty() ? QByteArray() : ReadCacheData(name);
        if (data.isEmpty())
        {
            // Nothing usable on disk: ask again without a validator. When no
            // new request can go out, the caller still hears of the reply.
            const bool conditional = request->HasRequestHeader(OrvaniteHttp::HeaderIfModifiedSince);
            // Only a request that carried the validator is repeated. Refetch deletes the metadata
            // first, so the repeat goes out without one, and a second 304 falls through to the
            // failure below instead of looping. Returning here is right because the repeat has
            // taken over the chained requests and will report the result.
            if (!name.isEmpty() && conditional && Refetch(name, request))
                return;
            if (!name.isEmpty())
                InvalidateCache(name, false);
            LogError(logPrefix_ + QString("Got 304 Not Modified for '%1' without a usable cached copy; the reply "
                                          "is reported as a failure.")
                                      .arg(name.isEmpty() ? UrlText(url) : name));
            // An error that the client already reported is kept in preference to this text.
            if (replyError.isEmpty())
                replyError = QStringLiteral("Not modified, but no cached copy of the reply is held");
        }
    }
    else if (!name.isEmpty() && error.isEmpty() && statusCode >= 200 && statusCode < 300)
    {
        // Only a good reply replaces the entry: a failure keeps the last
        // good copy for the next revalidation.
        WriteCache(name, request, data);
    }

    // Routed by exact address, whatever the status code: a failed authentication check has to
    // reach OnAuthReply too, because that is where the login page is opened.
    if (url == Orvanite::UrlAuth)
    {
        OnAuthReply(data, replyError);
    }
    else if (launcher_.Matches(url))
    {
        // True means that a launch page has taken over and the launch goes on there.
        if (OnLaunchVerifyReply(data))
            return;
    }
    else
    {
        if (debugNetworking_)
            qDebug().noquote() << "    Received data" << FormatSize(data.size());
        emit Response(url, data, statusCode, replyError);
    }

    if (debugNetworking_ && requestClocks_.contains(url))
    {
        qDebug().noquote() << "    Data processed in" << requestClocks_[url].elapsed() << "msec";
        requestClocks_.remove(url);
    }
    // Runs last, after the reply has been handed on. No status is checked, so follow-up requests
    // go out after a failed reply as well.
    ExecuteChainedRequests(request);
}

// Reports only: nothing here tells the request to continue in spite of the errors. The address is
// logged in its log form.
void OrvaniteBackend::OnRequestSslErrors(OrvaniteHttpRequest* request, const QList<QSslError>& errors)
{
    if (!request)
    {
        LogError("[OrvaniteBackend]: OrvaniteHttpRequestPtr is null in SSL errors callback!");
        return;
    }
    QStringList texts;
    for (const QSslError& e : errors)
        texts << e.errorString();
    LogWarning(logPrefix_ + "SSL errors: " + texts.join(" / ") + " for " + UrlText(request->Url()));
}

// Cache

bool OrvaniteBackend::ReadCache(const QString& sourceFile, OrvaniteHttpRequest* request)
{
    // True means that a validator was attached. Whether the body file exists is not checked here;
    // a missing one shows up as empty data when the 304 arrives, and OnRequestFinished then asks
    // again.
    if (!request || sourceFile.isEmpty())
        return false;
    QFile file(CachePath(sourceFile, ".metadata"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(file.readAll(), &ok);
    file.close();
    const QVariantMap map = parsed.toMap();
    // Unreadable or empty metadata counts as no cached copy, so the request simply goes out
    // unconditionally.
    if (!ok || map.isEmpty())
        return false;
    const QString lastModified = map.value(OrvaniteHttp::HeaderLastModified).toString();
    if (lastModified.isEmpty())
        return false;
    if (debugNetworking_)
        qDebug().noquote() << "    Setting from cache" << "\"" + OrvaniteHttp::HeaderIfModifiedSince + "\"" << "to"
                           << "\"" + lastModified + "\"";
    request->SetRequestHeader(OrvaniteHttp::HeaderIfModifiedSince, lastModified);
    return true;
}

// An empty result stands for a missing file, an unreadable one and an empty one alike; callers
// treat them all as nothing cached.
QByteArray OrvaniteBackend::ReadCacheData(const QString& sourceFile)
{
    if (sourceFile.isEmpty())
        return QByteArray();
    QFile file(CachePath(sourceFile, ".data"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray data = file.readAll();
    if (debugNetworking_)
        qDebug().noquote() << "    Read data from cache of" << data.size() << "bytes";
    return data;
}

void OrvaniteBackend::WriteCache(const QString& destFile, OrvaniteHttpRequest* request, const QByteArray& data)
{
    // An empty body leaves the existing entry alone, since ReadCacheData could not tell it from a
    // missing one.
    if (!request || destFile.isEmpty() || data.isEmpty())
        return;
    // Both files go before the date is looked at. A reply without Last-Modified cannot be
    // revalidated, and keeping the old pair would let a later 304 bring back a body older than
    // this one.
    QFile::remove(CachePath(destFile, ".metadata"));
    QFile::remove(CachePath(destFile, ".data"));
    const QString lastModified = request->ResponseHeader(OrvaniteHttp::HeaderLastModified);
    if (lastModified.isEmpty())
        return;
    // The two halves are written independently. If only the body is written, the next request is
    // unconditional; if only the metadata is, the next 304 finds no data and triggers a refetch.
    QFile metadata(CachePath(destFile, ".metadata"));
    if (metadata.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        if (debugNetworking_)
            qDebug().noquote() << "    Cached" << "\"" + OrvaniteHttp::HeaderLastModified + "\""
                               << "\"" + lastModified + "\"";
        QVariantMap map;
        map.insert(OrvaniteHttp::HeaderLastModified, lastModified);
        metadata.write(DariziJson::Serialize(map, 0));
        metadata.close();
    }
    QFile body(CachePath(destFile, ".data"));
    if (body.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        if (debugNetworking_)
            qDebug().noquote() << "    Cached data of" << data.size() << "bytes";
        body.write(data);
        body.close();
    }
}

// Drops the stored pair and asks for the resource again. The files must go before Get is called,
// because Send would otherwise read the same date and make the new request conditional again. Null
// means that no request went out.
OrvaniteHttpRequestPtr OrvaniteBackend::Refetch(const QString& name, OrvaniteHttpRequest* failed)
{
    QFile::remove(CachePath(name, ".metadata"));
    QFile::remove(CachePath(name, ".data"));
    LogError(logPrefix_ + QString("Cache in an invalid state after 304 response. Clearing cache and re-requesting "
                                  "resource '%1'.")
                              .arg(name));
    // A reverse lookup; an unknown name gives an empty address and ends here, with the files
    // already removed.
    const QUrl url = cacheNames_.key(name);
    if (!url.isValid() || url.isEmpty())
        return OrvaniteHttpRequestPtr();
    // The default follows RequestPromoted, which sends no session, and the other cached resources,
    // which do. When the failed request is at hand, its own recorded choice overrides this.
    bool sendUserHash = name != "promotions";
    if (failed && failed->property(cSendUserHashProperty).isValid())
        sendUserHash = failed->property(cSendUserHashProperty).toBool();
    OrvaniteHttpRequestPtr again = Get(url, sendUserHash);
    // Moves the follow-ups to the new request, since OnRequestFinished returns early for the old
    // one. A request for the servers still leads to one for the users this way.
    if (again && failed)
        again->setProperty(cRequestChainProperty, failed->property(cRequestChainProperty));
    return again;
}

void OrvaniteBackend::InvalidateCache(const QString& sourceFile, bool refetch)
{
    // Refetch deletes the files itself. With no failed request to consult, it falls back on its
    // default for sending the session.
    if (refetch)
    {
        Refetch(sourceFile, nullptr);
        return;
    }
    QFile::remove(CachePath(sourceFile, ".metadata"));
    QFile::remove(CachePath(sourceFile, ".data"));
}

void OrvaniteBackend::LoadCachedPromotions()
{
    // Reads only the stored body and makes no check with the service, so the promotions announced
    // here may be out of date.
    const QByteArray data = ReadCacheData("promotions");
    if (data.isEmpty())
        return;
    // The plug-in, listening to this signal, turns them into the lobby's
    // banners (DeserializePromoted against the lobby's present cards, then
    // SetPromoted with showNow false): the lobby lies above this area.
    emit CachedPromotions(data);
}

void OrvaniteBackend::ClearCache()
{
    // Removes the files directly in the cache directory; subdirectories and the directory itself
    // stay, so later writes need not create it again.
    for (const QFileInfo& info : cacheDir_.entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        QFile::remove(info.absoluteFilePath());
}

// Chained requests

void OrvaniteBackend::AddChainedRequest(OrvaniteHttpRequestPtr request, const QUrl& url, bool sendUserHash)
{
    // Accepts null so that the result of Get can be passed on without a check; the follow-up is
    // then dropped too.
    if (!request)
        return;
    // property() returns a copy, so the list is read, extended and written back. Repeated calls
    // therefore append, and the requests go out in the order they were added.
    const QVariant existing = request->property(cRequestChainProperty);
    QVariantList chain = existing.type() == QVariant::List ? existing.toList() : QVariantList();
    QVariantMap entry;
    entry.insert("url", url);
    entry.insert("sendUserHash", sendUserHash);
    chain << entry;
    request->setProperty(cRequestChainProperty, chain);
}

void OrvaniteBackend::ExecuteChainedRequests(OrvaniteHttpRequest* request)
{
    if (!request)
        return;
    const QVariant chain = request->property(cRequestChainProperty);
    if (!chain.isValid() || chain.type() != QVariant::List)
        return;
    for (const QVariant& element : chain.toList())
    {
        // Entries that are not maps or have no usable address are skipped without stopping the
        // rest of the chain.
        if (element.type() != QVariant::Map)
            continue;
        const QVariantMap map = element.toMap();
        const QUrl url = map.value("url").toUrl();
        const bool sendUserHash = map.value("sendUserHash", false).toBool();
        if (!url.isValid() || url.isEmpty())
            continue;
        if (debugNetworking_)
            qDebug().noquote() << "Executing chained request" << UrlText(url) << (sendUserHash ? "true" : "false");
        // The result is not looked at: if the session has gone in the meantime, Send logs a
        // warning and this follow-up is dropped.
        Get(url, sendUserHash);
    }
}

// Request operations

bool OrvaniteBackend::RequestServers(bool requestUsers)
{
    // The users are chained and not requested alongside, so they are asked for only once the reply
    // with the servers has been processed.
    OrvaniteHttpRequestPtr request = Get(Orvanite::UrlServers, true);
    if (request && requestUsers)
        AddChainedRequest(request, Orvanite::UrlUsers, true);
    return bool(request);
}

bool OrvaniteBackend::RequestUsers() { return bool(Get(Orvanite::UrlUsers, true)); }
bool OrvaniteBackend::RequestScores() { return bool(Get(Orvanite::UrlScores, true)); }
// The one request in this group that needs no session, so it can succeed before sign-in; the
// others return false until user_.hash is set.
bool OrvaniteBackend::RequestPromoted() { return bool(Get(Orvanite::UrlPromoted, false)); }
bool OrvaniteBackend::RequestNews() { return bool(Get(Orvanite::UrlNews, true)); }
bool OrvaniteBackend::RequestStats() { return bool(Get(Orvanite::UrlStats, true)); }

namespace
{
    /// The longest scene id or scene address a world start sends.
    const int cMaxSceneIdLength = 2048;

    /// Why a scene id or address from a world, a page or the world list
    /// cannot be sent in a world start; empty when it can. A scene id is a
    /// name without control characters, an address an http or https URL with
    /// a host.
    QString SceneIdProblem(const QString& sceneId, bool address)
    {
        // Checked first, which bounds the work of the checks below. A text of 2048 characters
        // passes, one of 2049 does not. The returned text is a clause that the callers fit into
        // their own warning.
        if (sceneId.size() > cMaxSceneIdLength)
            return QString("it is longer than %1 characters").arg(cMaxSceneIdLength);
        // The id travels as an HTTP header value, where a line break would end the header. Format
        // characters and the Unicode line and paragraph separators are refused along with the
        // control characters.
        for (const QChar c : sceneId)
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
                return QStringLiteral("it holds control characters");
        if (address)
        {
            const QUrl url(sceneId, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
                return QStringLiteral("it is no http or https address with a host");
        }
        return QString();
    }

    bool IsSceneAddress(const QString& sceneId)
    {
        return sceneId.startsWith("http://", Qt::CaseInsensitive) || sceneId.startsWith("https://", Qt::CaseInsensitive);
    }
}

bool OrvaniteBackend::RequestStartup(const Orvanite::Server& server)
{
    // The stored session is read only when none is in memory, so a world can be started before
    // Authenticate has run.
    if (user_.hash.isEmpty())
        user_.hash = session_.Read().toUtf8();
    if (user_.hash.isEmpty())
    {
        LogWarning("Cannot do server requests before authenticated.");
        return false;
    }
    if (server.txmlUrl.isEmpty())
    {
        LogWarning("Cannot do server requests without scene information.");
        return false;
    }
    // The address rules apply only to text that starts like an address; for other text only the
    // length and the control characters are checked.
    const QString problem = SceneIdProblem(server.txmlUrl, IsSceneAddress(server.txmlUrl));
    if (!problem.isEmpty())
    {
        LogWarning(QString("Refused to start the world \"%1\" of the world list: its scene address %2.")
                       .arg(server.name, problem));
        return false;
    }
    Orvanite::HeaderMap headers;
    headers.insert("txmlurl", server.txmlUrl.toUtf8());
    return bool(Get(Orvanite::UrlStart, true, headers));
}

bool OrvaniteBackend::RequestStartup(const QString& sceneId)
{
    // This overload takes a bare id or address, from a launch link or a page's hand-over, with the
    // same session fallback as the one for a listed world.
    if (user_.hash.isEmpty())
        user_.hash = session_.Read().toUtf8();
    if (user_.hash.isEmpty())
    {
        LogWarning("Cannot do server requests before authenticated.");
        return false;
    }
    if (sceneId.isEmpty())
    {
        LogWarning("Cannot do server requests with a empty scene id.");
        return false;
    }
    const bool address = IsSceneAddress(sceneId);
    const QString problem = SceneIdProblem(sceneId, address);
    if (!problem.isEmpty())
    {
        // The text is cut to 200 characters because a refused id may be of any length, and length
        // is one of the grounds for refusing it.
        LogWarning(QString("Refused to start the world of the scene %1 \"%2\": %3.")
                       .arg(address ? "address" : "id", sceneId.left(200), problem));
        return false;
    }
    Orvanite::HeaderMap headers;
    if (address)
        headers.insert("txmlurl", sceneId.toUtf8());
    else
        headers.insert("txmlid", sceneId.toUtf8());
    return bool(Get(Orvanite::UrlStart, true, headers));
}

void OrvaniteBackend::RequestBootData()
{
    // Promotions and servers are asked for at once, the rest after the delays in bootDelays_. The
    // timers have this object as their context, so none fires after it is destroyed. Without a
    // session only the promotions go out.
    RequestPromoted();
    RequestServers(true);
    QTimer::singleShot(bootDelays_.stats, this, [this]() { RequestStats(); });
    QTimer::singleShot(bootDelays_.news, this, [this]() { RequestNews(); });
    QTimer::singleShot(bootDelays_.cachedPromotions, this, [this]() { LoadCachedPromotions(); });
}

// Sign-in

void OrvaniteBackend::ResetUser()
{
    // Clears the user in memory only. The stored session stays, so Authenticate can pick it up
    // again; Unauthenticate is what erases it.
    user_ = Orvanite::User();
    emit AuthReset();
    emit AuthReseted();
}

void OrvaniteBackend::CreateWebView()
{
    // Keeps a view that already exists; callers that need a fresh page call ResetWebView first.
    if (webview_)
        return;
    // Web pages need the widget application; a process without one has no
    // sign-in page.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    {
        LogError(logPrefix_ + "Cannot show web pages without a widget application.");
        return;
    }
    webview_ = new QGraphicsWebView();
    // The manager is a child of the page and so goes away with it.
    webview_->page()->setNetworkAccessManager(new OrvaniteLoginNetworkAccessManager(webview_->page()));
    // WebKit clears the script window object for each newly loaded page, and objects added earlier
    // are lost with it. The bridge is therefore added from this signal and not once at creation.
    connect(webview_->page()->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
            &OrvaniteBackend::AddAuthObject);
}

void OrvaniteBackend::ResetWebView()
{
    if (!webview_)
        return;
    // Disconnected first, so that the old page cannot receive the bridge while it waits to be
    // deleted.
    if (webview_->page() && webview_->page()->mainFrame())
        disconnect(webview_->page()->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
                   &OrvaniteBackend::AddAuthObject);
    webview_->stop();
    // Deletion is deferred because this can run while the view is still in use further up the call
    // stack. Clearing the pointer straight away lets CreateWebView build a new view in the same
    // call.
    webview_->deleteLater();
    webview_ = nullptr;
}

// Asks the security origin of the page now in the main frame, not the address that was requested,
// so a redirect to another host is judged by where it ended. False when there is no view or page.
bool OrvaniteBackend::IsServiceOriginPage() const
{
    if (!webview_ || !webview_->page() || !webview_->page()->mainFrame())
        return false;
    const QWebSecurityOrigin origin = webview_->page()->mainFrame()->securityOrigin();
    QUrl page;
    page.setScheme(origin.scheme());
    page.setHost(origin.host());
    // The port is copied only when one is given; otherwise the address is left without a port.
    if (origin.port() > 0)
        page.setPort(origin.port());
    return Orvanite::IsServiceOrigin(page);
}

void OrvaniteBackend::AddAuthObject()
{
    if (!webview_ || !webview_->page() || !webview_->page()->mainFrame())
        return;
    // Only the service's own pages may hand the client a session.
    if (!IsServiceOriginPage())
        return;
    // A bridge that is gone, however it went, is made afresh.
    if (!authObject_)
        authObject_ = new TravikAuthObject(this, this);
    // Page scripts reach the bridge under this name. Qt ownership keeps the script engine from
    // deleting an object that belongs to the backend and is offered again to the next page.
    webview_->page()->mainFrame()->addToJavaScriptWindowObject("dariziAuthenticator", authObject_,
                                                                QWebFrame::QtOwnership);
}

void OrvaniteBackend::LoadPage(const QUrl& url, const QByteArray& userhash)
{
    // CreateWebView can leave no view behind, in which case there is nothing to load.
    if (!webview_)
        return;
    QNetworkRequest request(url);
    if (!userhash.isEmpty())
        request.setRawHeader(cUserHashHeader, userhash);
    webview_->load(request, QNetworkAccessManager::GetOperation, QByteArray());
}

// Uses the session in memory, then the stored one, and opens the login page only when both are
// empty. A session found is not taken on trust: the request below asks the service, and
// OnAuthReply decides.
void OrvaniteBackend::Authenticate()
{
    if (user_.hash.isEmpty())
        user_.hash = session_.Read().toUtf8();
    if (user_.hash.isEmpty())
    {
        OpenLogin();
        return;
    }
    Get(Orvanite::UrlAuth, true);
}

void OrvaniteBackend::OpenLogin(QUrl url)
{
    // Only the user is reset, not launcher_: its hash is needed for the launch page below, and its
    // type and scene ids for the hand-over once the page has signed the user in.
    ResetUser();
    ResetWebView();
    CreateWebView();
    if (!url.isValid() || url.isEmpty())
        url = Orvanite::UrlLogin;
    const QString text = url.toString();
    // The launch page learns the session the link was verified with from
    // the header, not from its address.
    const bool launchPage = text.startsWith(Orvanite::UrlLaunch.toString());
    LoadPage(url, launchPage ? launcher_.userHash.toUtf8() : QByteArray());
    // Announced for the login and launch pages only. Without a widget application the view in this
    // signal is null.
    if (text.startsWith(Orvanite::UrlLogin.toString()) || launchPage)
        emit WebpageLoadStarted(webview_.data(), url);
}

void OrvaniteBackend::OpenEditProfile()
{
    // Unlike OpenLogin this leaves user_ alone, as the page needs the current session and the user
    // stays signed in.
    ResetWebView();
    CreateWebView();
    const QUrl url = Orvanite::UrlEditProfile;
    LoadPage(url, user_.hash);
    emit WebpageLoadStarted(webview_.data(), url);
}

void OrvaniteBackend::Unauthenticate()
{
    // Read before anything is cleared, because the logout page at the end still has to be told
    // which session to close. The stored hash is preferred, the one in memory is the fallback.
    QByteArray hash = session_.Read().toUtf8();
    if (hash.isEmpty())
        hash = user_.hash;
    session_.Clear();
    ResetUser();
    ResetWebView();
    // The logout page loads in a fresh view without WebpageLoadStarted being emitted.
    CreateWebView();
    ClearCache();
    LoadPage(Orvanite::UrlLogout, hash);
}

void OrvaniteBackend::Authenticated(const QString& userhash)
{
    // The page gave only a hash here, with no user details, so Authenticate runs next to fetch and
    // confirm them. The hash is set first so that it is the one checked.
    user_.hash = userhash.toUtf8();
    session_.Store(userhash);
    Authenticate();
}

void OrvaniteBackend::AuthenticatedAndLogin(const QString& userhash, const QString& username,
                                            const QString& profileImageUrl, const QString& avatarUrl,
                                            const QString& sceneId)
{
    // Must come first: RequestStartup sends the hash that this stores in user_. The page supplied
    // the user's details, so no separate authentication request is made.
    TakeHandOver(userhash, username, profileImageUrl, avatarUrl);
    RequestStartup(sceneId);
    launcher_.Reset(QString(), QString());
}

void OrvaniteBackend::AuthenticatedAndFilter(const QString& userhash, const QString& username,
                                             const QString& profileImageUrl, const QString& avatarUrl)
{
    TakeHandOver(userhash, username, profileImageUrl, avatarUrl);
    // Read before the reset below empties the scene ids, and emitted before the boot requests so
    // that the filter is known ahead of the server list.
    emit FilterRequest(launcher_.sceneIds);
    RequestBootData();
    launcher_.Reset(QString(), QString());
}

void OrvaniteBackend::TakeHandOver(const QString& userhash, const QString& username, const QString& profileImageUrl,
                                   const QString& avatarUrl)
{
    user_.hash = userhash.toUtf8();
    session_.Store(userhash);
    user_.name = Orvanite::PercentDecodedUserName(username);
    // The page does not supply this field, so it is cleared to keep a previous user's value from
    // showing up for the new one.
    user_.gender.clear();
    user_.profilePictureUrl = QUrl(profileImageUrl, QUrl::TolerantMode);
    user_.avatarAppearanceUrl = QUrl(avatarUrl, QUrl::TolerantMode);
    emit AuthCompleted(user_);
    ResetWebView();
}

void OrvaniteBackend::OnAuthReply(const QByteArray& data, const QString& error)
{
    // A failed check ends at the login page. OpenLogin clears the user but keeps launcher_, so a
    // pending launch still goes through after signing in there.
    if (!error.isEmpty())
    {
        OpenLogin();
        return;
    }
    // The reply alone decides: a record read from a reply that is not JSON,
    // or that names nobody, is no sign-in, whatever was known before.
    Orvanite::User checked = user_;
    // Working on a copy leaves user_ untouched until the reply has proved good, and clearing the
    // name keeps an earlier name from passing the test below.
    checked.name.clear();
    Orvanite::Json::DeserializeUser(data, checked);
    if (checked.name.isEmpty())
    {
        ResetUser();
        LogError("Failed to parse authentication reply data!");
        return;
    }
    user_ = checked;
    emit AuthCompleted(user_);
    ResetWebView();
    if (launcher_.type == TravikLauncher::DirectAnon || launcher_.type == TravikLauncher::FilterAnon)
        LogWarning("[TravikLauncher]: Somehow we ended up authenticating with a anonymous launcher, this should not "
                   "happen!");
    // A link that filters opens the lobby with the filter set; a direct one goes straight to its
    // first scene and skips the boot data. A direct link without scenes falls through to the
    // ordinary start.
    if (launcher_.type == TravikLauncher::Filter)
    {
        emit FilterRequest(launcher_.sceneIds);
        RequestBootData();
    }
    else if (launcher_.type == TravikLauncher::Direct && !launcher_.sceneIds.isEmpty())
    {
        emit LoaderMessage(tr("Requesting server information..."));
        RequestStartup(launcher_.sceneIds.first());
    }
    else
    {
        RequestBootData();
    }
    // The launch choice is used up here; left in place, it would be applied again at the next
    // sign-in.
    launcher_.Reset(QString(), QString());
}

bool OrvaniteBackend::ProcessLoginUrl(QString loginUrl)
{
    // Letter case is kept: ids, user names and extra items may be case
    // sensitive; only the host is compared without regard to case.
    loginUrl = loginUrl.trimmed();
    if (loginUrl.isEmpty())
        return false;
    // Strict parsing refuses a malformed link outright instead of guessing what was meant, so the
    // host checked below is the one written in the link.
    const QUrl url(loginUrl, QUrl::StrictMode);
    if (!url.isValid())
    {
        LogWarning("[TravikLauncher]: Ignoring a launch link that is not a valid address.");
        return false;
    }
    // Checked before the id is read or a request is sent, so a refused link changes neither
    // launcher_ nor the session.
    if (!Orvanite::IsHostInDomain(url.host(), launchDomain_))
    {
        LogWarning("[TravikLauncher]: Ignoring a launch link from \"" + url.host() + "\": launch links come from " +
                   launchDomain_ + " and its subdomains only.");
        return false;
    }
    const Orvanite::EncodedQueryItems items = Orvanite::EncodedQueryItemsOf(url);
    QByteArray id, username;
    bool hasId = false;
    // The first "id" counts even when it is empty, so "id=&id=7" is refused. For the user name the
    // first value that is not empty counts, so "username=&username=ann" gives "ann".
    for (const Orvanite::EncodedQueryItem& item : items)
    {
        if (item.first == "id" && !hasId)
        {
            id = item.second;
            hasId = true;
        }
        else if (item.first == "username" && username.isEmpty())
            username = item.second;
    }
    if (!hasId || id.isEmpty())
    {
        LogWarning("[TravikLauncher]: Ignoring a launch link without an \"id\".");
        return false;
    }

    if (user_.hash.isEmpty())
        user_.hash = session_.Read().toUtf8();
    // Starts from a clean launcher with the current session, which may be empty; the verification
    // reply may replace both the hash and the id.
    launcher_.Reset(QString::fromUtf8(user_.hash), QString::fromLatin1(id));

    Orvanite::HeaderMap headers;
    if (!launcher_.userHash.trimmed().isEmpty())
        headers.insert(cUserHashHeader, launcher_.userHash.toUtf8());
    // Passes false for the session because a link must also work when nobody is signed in, and
    // Send would refuse it otherwise. The header was added by hand above when a hash exists.
    Get(launcher_.VerifyUrl(QString::fromLatin1(username)), false, headers);

    Orvanite::EncodedQueryItems extra;
    for (const Orvanite::EncodedQueryItem& item : items)
        if (item.first != "id" && item.first != "username")
            extra << item;
    // The remaining items are handed on still percent-encoded, in the form AddExtraQueryItems
    // expects.
    if (!extra.isEmpty())
        emit ExtraLoginQuery(extra);
    // Says that the link was accepted, not that the verification request went out.
    return true;
}

// Returns true only when a launch page was opened, which tells OnRequestFinished to stop there. A
// reply that cannot be used gives false and starts nothing.
bool OrvaniteBackend::OnLaunchVerifyReply(const QByteArray& data)
{
    if (!launcher_.DeserializeFrom(data))
        return false;
    if (launcher_.openUrl)
    {
        if (launcher_.type == TravikLauncher::Filter)
            emit FilterRequest(launcher_.sceneIds);
        // launcher_ is deliberately not reset on this path: the page's hand-over arrives later and
        // still needs the scene ids.
        OpenLogin(launcher_.AuthUrl());
        return true;
    }
    // Set before the switch, since the requests in its branches send this hash. If it is empty,
    // Authenticate and RequestStartup fall back on the stored session.
    user_.hash = launcher_.userHash.toUtf8();
    switch (launcher_.type)
    {
    case TravikLauncher::Direct:
    case TravikLauncher::Filter:
        // Returns without resetting launcher_, because OnAuthReply reads the type and scene ids
        // once the service has confirmed the session.
        Authenticate();
        return false;
    case TravikLauncher::DirectAnon:
        // A link that names no world has nothing to start: the lobby opens
        // as for any other start.
        if (launcher_.sceneIds.isEmpty())
        {
            LogError("[TravikLauncher]: The launch link names no world to start.");
            RequestBootData();
            break;
        }
        emit LoaderMessage(tr("Requesting server information..."));
        // Only the first scene is started, even when the link names several.
        RequestStartup(launcher_.sceneIds.first());
        break;
    case TravikLauncher::FilterAnon:
        emit FilterRequest(launcher_.sceneIds);
        RequestBootData();
        break;
    default:
        break;
    }
    // The anonymous launches end here without an authentication step, so nothing later would clear
    // the launcher for them.
    launcher_.Reset(QString(), QString());
    return false;
}
