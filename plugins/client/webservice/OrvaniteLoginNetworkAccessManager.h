// The login view's network access: the session header "userhash" goes only
// to the configured service origin.
#pragma once

#include <QNetworkAccessManager>

/// Every request of the login view passes here: the first one of a page and
/// each redirect the web engine follows (it copies the headers of the page's
/// first request onto the redirected one). A request that carries the
/// session header keeps it only when it goes to the service origin (scheme,
/// host and port); to another origin, or from https down to http, it leaves
/// without. Qt itself follows no redirect of such a request, so that every
/// hop comes back here.
class OrvaniteLoginNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit OrvaniteLoginNetworkAccessManager(QObject* parent = nullptr);

    /// The name of the session header.
    static constexpr const char* SessionHeader = "userhash";

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};
