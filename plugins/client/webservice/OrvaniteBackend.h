// The client's gateway to the maker's web service: requests with the session
// header, the reply cache with revalidation, chained and boot requests, and
// the sign-in (login page and its page bridge, session check, stored session
// hash, launch links).
#pragma once

#include "OrvaniteCredentialStore.h"
#include "OrvaniteHttpFwd.h"
#include "OrvaniteTypes.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <boost/weak_ptr.hpp>

#include <QGraphicsWebView>

class Framework;
class OrvaniteBackend;
class QNetworkRequest;

namespace Orvanite
{
    /// Extra request headers: name → value.
    typedef QMap<QByteArray, QByteArray> HeaderMap;

    /// The world's login URL with a launch link's extra query items added.
    /// An item whose key the login URL already has is left out: the link
    /// cannot change what the web service put into the login URL. Keys and
    /// values are kept byte for byte, letter case included.
    QUrl AddExtraQueryItems(const QUrl& loginUrl, const EncodedQueryItems& items);

    /// The encoded query items of a URL in link order (key, value), split at
    /// the first "=" of each item.
    EncodedQueryItems EncodedQueryItemsOf(const QUrl& url);

    /// Whether host is domain or a subdomain of it (letter case ignored).
    bool IsHostInDomain(const QString& host, const QString& domain);

    /// Whether the URL lies at the configured service origin (scheme, host
    /// and effective port).
    bool IsServiceOrigin(const QUrl& url);

    /// Where the launch-link domain is configured (file "halvorsoft",
    /// section "services", key "launch link domain"), and its default.
    extern const char* const cLaunchLinkDomainKey;
    extern const char* const cDefaultLaunchLinkDomain;
}
Q_DECLARE_METATYPE(Orvanite::HeaderMap)

/// The launch link being processed.
class TravikLauncher
{
public:
    enum Type
    {
        None = 0,
        Direct = 1,
        DirectAnon = 2,
        Filter = 3,
        FilterAnon = 4
    };

    TravikLauncher() { Reset(QString(), QString()); }

    void Reset(const QString& userhash, const QString& id);
    /// The verification address: "id" and, when given, "username" (both as
    /// they stood, encoded, in the link). The session hash does not go into
    /// the address: the caller sends it as the "userhash" header.
    QUrl VerifyUrl(const QString& username) const;
    /// The launch page with "id"; the session hash again goes as a header.
    QUrl AuthUrl() const;
    /// Whether a request for this URL is a launch-link verification.
    bool Matches(const QUrl& requestUrl) const;
    /// Reads a verify reply; true when it was JSON and named a known type.
    bool DeserializeFrom(const QByteArray& data);

    Type type;
    QString userHash;
    QString id;
    QStringList sceneIds;
    bool openUrl;
};

/// The object the service's login and launch pages see as
/// "dariziAuthenticator". Only pages of the configured service origin get it.
/// Pages reach its slots and those it inherits: QObject's one public slot,
/// deleteLater, is hidden behind a slot of the same name that does nothing,
/// so that a page cannot end the bridge's life. The backend holds the bridge
/// through a guarded pointer all the same and makes a new one when it is
/// gone.
class TravikAuthObject : public QObject
{
    Q_OBJECT

public:
    TravikAuthObject(OrvaniteBackend* backend, QObject* parent);

public slots:
    /// Does nothing: the backend owns the bridge, no page ends it.
    void deleteLater() {}

    void Authenticated(bool successfull, QString userhash, QString username, QString profileImageUrl);
    void AuthenticatedAndLogin(bool successfull, QString userhash, QString username, QString profileImageUrl,
                               QString avatarUrl, QString sceneId);
    void AuthenticatedAndFilter(bool successfull, QString userhash, QString username, QString profileImageUrl,
                                QString avatarUrl);

private:
    QPointer<OrvaniteBackend> backend_;
};

class OrvaniteBackend : public QObject
{
    Q_OBJECT

public:
    /// A null framework is Framework::instance.
    explicit OrvaniteBackend(Framework* framework);
    ~OrvaniteBackend() override;

    /// The reply cache folder, absolute, with a trailing "/".
    QString CacheDirectory() const;

    void AddChainedRequest(OrvaniteHttpRequestPtr request, const QUrl& url, bool sendUserHash);
    void ExecuteChainedRequests(OrvaniteHttpRequest* request);

    /// True while a session hash is held (also before the session check).
    bool IsAuthenticated() const { return !user_.hash.isEmpty(); }
    const Orvanite::User& UserRecord() const { return user_; }
    /// The world connection id kept with the user record (0 when not connected).
    void SetUserConnectionId(u32 connectionId) { user_.connectionId = connectionId; }
    const TravikLauncher& Launcher() const { return launcher_; }
    QGraphicsWebView* WebView() const { return webview_.data(); }
    OrvaniteSessionStore& SessionStore() { return session_; }

    // Hand-overs of the page bridge.
    void Authenticated(const QString& userhash);
    void AuthenticatedAndLogin(const QString& userhash, const QString& username, const QString& profileImageUrl,
                               const QString& avatarUrl, const QString& sceneId);
    void AuthenticatedAndFilter(const QString& userhash, const QString& username, const QString& profileImageUrl,
                                const QString& avatarUrl);

    /// The boot requests' delays after the first two (statistics, news,
    /// cached promotions), in milliseconds.
    struct BootDelays
    {
        int stats = 10;
        int news = 50;
        int cachedPromotions = 51;
    };
    void SetBootDelays(const BootDelays& delays) { bootDelays_ = delays; }

signals:
    void WebpageLoadStarted(QGraphicsWebView* webview, const QUrl& requestedUrl);
    void AuthCompleted(const Orvanite::User& user);
    void AuthReset();
    void Response(const QUrl& url, const QByteArray& data, int httpStatusCode = 200, const QString& error = QString());
    void FilterRequest(QStringList sceneIds);
    void LoaderMessage(const QString& message);
    void ExtraLoginQuery(Orvanite::EncodedQueryItems queryItems);
    void AuthReseted();
    /// The cached promotions, read 51 ms into the boot requests, for the
    /// lobby to show before the network answers; the plug-in hands them to
    /// the lobby.
    void CachedPromotions(const QByteArray& data);

public slots:
    void Authenticate();
    void Unauthenticate();
    bool ProcessLoginUrl(QString loginUrl);
    void OpenLogin(QUrl url = QUrl());
    void OpenEditProfile();

    OrvaniteHttpRequestPtr Get(const QUrl& url, bool sendUserHash = true,
                               const Orvanite::HeaderMap& headers = Orvanite::HeaderMap());
    bool Post(const QUrl& url, const QByteArray& data, const QByteArray& contentType = "text/plain",
              bool sendUserHash = true, const Orvanite::HeaderMap& headers = Orvanite::HeaderMap());
    bool Put(const QUrl& url, const QByteArray& data, const QByteArray& contentType = "text/plain",
             bool sendUserHash = true, const Orvanite::HeaderMap& headers = Orvanite::HeaderMap());

    void RequestBootData();
    bool RequestServers(bool requestUsers = true);
    bool RequestUsers();
    bool RequestScores();
    bool RequestPromoted();
    bool RequestNews();
    bool RequestStats();
    bool RequestStartup(const Orvanite::Server& server);
    bool RequestStartup(const QString& sceneId);

private slots:
    void OnRequestFinished(OrvaniteHttpRequest* request, int statusCode, const QString& error);
    void OnRequestSslErrors(OrvaniteHttpRequest* request, const QList<QSslError>& errors);
    void CreateWebView();
    void ResetWebView();
    void AddAuthObject();
    bool ReadCache(const QString& sourceFile, OrvaniteHttpRequest* request);
    QByteArray ReadCacheData(const QString& sourceFile);
    void WriteCache(const QString& destFile, OrvaniteHttpRequest* request, const QByteArray& data);
    void InvalidateCache(const QString& sourceFile, bool refetch);
    void LoadCachedPromotions();
    void ClearCache();

private:
    friend class TestOrvaniteBackend;

    enum Verb { VerbGet, VerbPost, VerbPut };
    OrvaniteHttpRequestPtr Send(Verb verb, const QUrl& url, const QByteArray& data, const QByteArray& contentType,
                                bool sendUserHash, const Orvanite::HeaderMap& headers);
    /// Deletes a broken entry and asks for the resource again without
    /// "If-Modified-Since"; the new request takes over the chain of the
    /// failed one. Null when nothing was sent.
    OrvaniteHttpRequestPtr Refetch(const QString& name, OrvaniteHttpRequest* failed);
    void OnAuthReply(const QByteArray& data, const QString& error);
    /// True when the handler has to stop at once.
    bool OnLaunchVerifyReply(const QByteArray& data);
    void ResetUser();
    void LoadPage(const QUrl& url, const QByteArray& userhash);
    /// The record and session handed over by a page (login and filter
    /// variants), announced with AuthCompleted; the view goes.
    void TakeHandOver(const QString& userhash, const QString& username, const QString& profileImageUrl,
                      const QString& avatarUrl);
    /// Whether the page now in the view is served from the service origin.
    bool IsServiceOriginPage() const;
    QString CachePath(const QString& name, const char* suffix) const;
    QString UrlText(const QUrl& url) const;

    Orvanite::User user_;
    TravikLauncher launcher_;
    Framework* framework_;
    boost::weak_ptr<OrvaniteHttpClient> client_;
    QPointer<QGraphicsWebView> webview_;
    QPointer<TravikAuthObject> authObject_;
    bool debugNetworking_;
    QHash<QUrl, QElapsedTimer> requestClocks_;
    QHash<QUrl, QString> cacheNames_;
    QString logPrefix_;
    QDir cacheDir_;
    OrvaniteSessionStore session_;
    QString launchDomain_;
    BootDelays bootDelays_;
};
