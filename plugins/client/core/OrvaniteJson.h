// Readers of the web service's JSON replies that belong to the client core.
#pragma once

#include "OrvaniteTypes.h"

#include <QByteArray>
#include <QPair>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace Orvanite
{
    /// Both "Id" and "Name" present: their texts; otherwise an empty record.
    OEP DeserializeOEP(const QVariantMap& map);
    /// Every element through DeserializeOEP; keeps only records whose id and
    /// name are both non-empty, in list order.
    QList<OEP> DeserializeOEPList(const QVariantList& list);

    namespace Json
    {
        /// Reads the session check reply into user. Bytes after the last "}"
        /// are ignored. A reply that is not a JSON object logs an error and
        /// leaves user unchanged. The session hash is never touched.
        void DeserializeUser(const QByteArray& data, User& user);

        /// The world start reply: the login URL (strict parse) and the
        /// new-server flag. A reply that is not a JSON object logs an error and
        /// gives (empty URL, false).
        QPair<QUrl, bool> DeserializeServerStart(const QByteArray& data);
    }
}
