/*
 * Filters the login view's outgoing requests one by one, deciding from each request's own URL
 * whether the session header may stay.
 */
#include "OrvaniteLoginNetworkAccessManager.h"

#include "OrvaniteBackend.h"

#include <QNetworkRequest>

OrvaniteLoginNetworkAccessManager::OrvaniteLoginNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
}

QNetworkReply* OrvaniteLoginNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                                QIODevice* outgoingData)
{
    if (!request.hasRawHeader(SessionHeader))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    QNetworkRequest checked(request);
    if (!Orvanite::IsServiceOrigin(checked.url()))
        checked.setRawHeader(SessionHeader, QByteArray());  // a null value removes the header
    // Set on a request that has just lost its header as well; requests that came without one
    // returned above and keep their own redirect policy.
    checked.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return QNetworkAccessManager::createRequest(op, checked, outgoingData);
}
