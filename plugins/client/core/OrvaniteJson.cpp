/*
 * Turns the web service's JSON replies into client records: a session check reply fills a User,
 * and a world start reply gives a login URL with a flag. Both readers first pass the bytes through
 * ParseObject, which accepts nothing but a top-level object, then pick fields from the map by key.
 * Memberships inside a user reply go on through DeserializeOEPList and DeserializeOEP.
 */
#include "OrvaniteJson.h"

#include "DariziJson.h"
#include "LoggingFunctions.h"

namespace Orvanite
{
    OEP DeserializeOEP(const QVariantMap& map)
    {
        OEP oep;
        if (map.contains("Id") && map.contains("Name"))
        {
            oep.id = map.value("Id").toString();
            oep.name = map.value("Name").toString();
        }
        return oep;
    }

    QList<OEP> DeserializeOEPList(const QVariantList& list)
    {
        QList<OEP> result;
        for (const QVariant& element : list)
        {
            const OEP oep = DeserializeOEP(element.toMap());
            // An element that is not an object becomes an empty map and so an empty record, which
            // is dropped here instead of failing the whole list.
            if (!oep.id.isEmpty() && !oep.name.isEmpty())
                result.append(oep);
        }
        return result;
    }

    namespace
    {
        /// Parses a reply whose top level must be an object. A syntax error or
        /// another top-level value gives false.
        bool ParseObject(const QByteArray& data, QVariantMap& map)
        {
            bool ok = false;
            const QVariant value = DariziJson::Parse(data, &ok);
            // Without the type check, toMap() would turn a list or number into an empty map, and
            // callers would take it for an object with no fields.
            if (!ok || value.userType() != QMetaType::QVariantMap)
                return false;
            map = value.toMap();
            return true;
        }
    }

    namespace Json
    {
        void DeserializeUser(const QByteArray& data, User& user)
        {
            QByteArray text = data;
            const int lastBrace = text.lastIndexOf('}');
            if (lastBrace >= 0)
                text.truncate(lastBrace + 1);

            QVariantMap map;
            if (!ParseObject(text, map))
            {
                LogError("JSON parse error while deserializing user.");
                return;
            }

            user.name = map.value("Username").toString();
            // Percent escapes are decoded as UTF-8; the rest of the name is
            // kept exactly as received ("+" stays "+").
            user.name = PercentDecodedUserName(user.name);

            // A missing key clears the old value, as it does for the two URLs below.
            if (map.contains("Gender"))
                user.gender = map.value("Gender").toBool() ? QStringLiteral("male") : QStringLiteral("female");
            else
                user.gender.clear();

            user.profilePictureUrl = map.contains("ProfileImageUrl")
                ? QUrl(map.value("ProfileImageUrl").toString(), QUrl::TolerantMode) : QUrl();
            user.avatarAppearanceUrl = map.contains("AvatarUrl")
                ? QUrl(map.value("AvatarUrl").toString(), QUrl::TolerantMode) : QUrl();

            // Unlike the fields above, memberships survive a reply without this key; an empty list
            // does clear them.
            if (map.contains("OEP"))
            {
                const QVariant oep = map.value("OEP");
                if (oep.userType() == QMetaType::QVariantList)
                    user.oeps = DeserializeOEPList(oep.toList());
                else
                    LogWarning("User reply: \"OEP\" is not a list; the memberships are kept as they were.");
            }
        }

        QPair<QUrl, bool> DeserializeServerStart(const QByteArray& data)
        {
            QVariantMap map;
            if (!ParseObject(data, map))
            {
                LogError("JSON parse error while deserializing server startup.");
                return qMakePair(QUrl(), false);
            }
            // Text that fails the strict parse gives an invalid URL, yet the flag is still
            // returned with it.
            const QUrl loginUrl = map.contains("LoginUrl")
                ? QUrl(map.value("LoginUrl").toString(), QUrl::StrictMode) : QUrl();
            const bool newServer = map.contains("NewServer") ? map.value("NewServer").toBool() : false;
            return qMakePair(loginUrl, newServer);
        }
    }
}
