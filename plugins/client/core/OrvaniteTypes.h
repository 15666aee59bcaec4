// Records of the web service's replies and the other value types shared by
// the client's services.
#pragma once

#include "CoreTypes.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

// Orvanite::PermissionLevel (Basic 0 to SuperAdmin 3), Orvanite::DenyReason,
// the scene layer and the client's own connection record are the common
// plug-in's value types.
#include "OrvaniteCommon.h"

class Framework;

namespace Orvanite
{

    /// Registers the value types of the client core (and the name "u32") for
    /// queued signals, variants and scripts. Safe to call more than once.
    void RegisterMetaTypes();

    /// "Basic", "Elevated", "Admin", "SuperAdmin", or "Unknown".
    QString PermissionLevelToString(int level);

    /// A user name as the web service writes it, with its percent escapes
    /// decoded: a complete "%XX" escape, or a run of them, becomes its
    /// character when the bytes form one valid UTF-8 character ("%20" a
    /// blank, "%C3%A9" "é"); everything else stays exactly as written ("50%off",
    /// "%", "%4", "%ZZ", an escaped byte that is no UTF-8 character, "+").
    QString PercentDecodedUserName(const QString& name);

    /// One membership in the maker's education programme.
    struct OEP
    {
        QString id;
        QString name;
    };

    /// The signed-in user as the web service describes it.
    struct User
    {
        /// Never read from JSON: the world connection id while connected.
        u32 connectionId = 0;
        /// The session hash as UTF-8 bytes; set by the sign-in only. Never
        /// shown to scripts, never logged.
        QByteArray hash;
        QString name;
        /// "male", "female" or empty.
        QString gender;
        QUrl profilePictureUrl;
        QUrl avatarAppearanceUrl;
        QList<OEP> oeps;

        /// Whether one of the user's programmes has the id of oep (exact,
        /// case-sensitive; names are not compared). False without programmes.
        bool IsInOep(const OEP& oep) const;
    };

    /// One world of the world list.
    struct Server
    {
        /// The world's screenshot file in "<user data>/halvorsoft/screenshots/"
        /// ("<account>_<world>.png", both names sanitised, control characters
        /// dropped, blanks as "_"), or empty: without a world or account name,
        /// when the folder cannot be made, or when the name would lead outside it.
        QString GetPictureFilePath() const;
        /// Renders the main camera into the screenshot file while the client
        /// is connected to a world. Rendering a camera into an image is not
        /// yet present in the host, so for now it stores nothing.
        void StoreScreenShot(Framework* framework) const;
        /// The stored screenshot, or a null image.
        QImage LoadScreenShot(Framework* framework) const;

        QString name;
        QString company;
        QString txmlUrl;
        QString txmlId;
        QString txmlPictureUrl;
        QString companyPictureUrl;
        QString category;
        QStringList tags;
        u32 loginCount = 0;
        QString oepId;
        QString oepName;
        bool isOnline = false;
        bool isPublic = false;
        bool isUnderMaintenance = false;
        bool isAdministrator = false;
    };

    /// One promotion banner of the lobby.
    struct PromotedServer
    {
        /// The same promotion: equal type and duration, and by type: "world"
        /// equal title, scene, small and large picture; "web" equal page;
        /// "action" equal action text. Any other type never matches. Exact,
        /// case-sensitive comparisons.
        bool Matches(const PromotedServer& other) const;

        /// "world", "web" or "action" (an empty "Type" of the reply stays empty).
        QString type = QStringLiteral("world");
        /// Display time in milliseconds.
        int duration = 0;
        QString title;
        QString txmlUrl;
        QString smallPicture;
        QString largePicture;
        QString webUrl;
        QString actionText;
    };

    /// One avatar of the avatar listing.
    struct Avatar
    {
        QString name;
        QString type;
        QString assetRef;
        QString assetRefArchive;
        QString imageUrl;
        QString gender;
        QString author;
        QString authorUrl;
        /// One level deep: a variation has no variations.
        QList<Avatar> variations;
    };

    /// Service-wide counts.
    struct Stats
    {
        u32 totalUserCount = 0;
        u32 txmlCount = 0;
    };

    /// Who is in one world now.
    struct ServerOnlineStats
    {
        QString txmlId;
        QStringList users;
        int userCount = 0;
    };

    /// The reply of the online-users request.
    struct OnlineStats
    {
        u32 onlineUserCount = 0;
        QList<ServerOnlineStats> spaceUsers;
    };

    /// Popularity of one world; score tables are keyed by txmlId.
    struct ServerScore
    {
        enum SortCriteria
        {
            TrendingToday = 0,
            TrendingThisWeek = 1,
            TrendingThisMonth = 2,
            PopularityThreeMonths = 3,
            PopularitySixMonths = 4,
            Popularity = 5,
            AllTimeVisitors = 6,
            AlphabeticallyByName = 7,
            AlphabeticallyByAccount = 8
        };
        /// The criterion's text; empty for any other value.
        static QString SortCriteriaToString(int criteria);

        QString txmlId;
        u32 day = 0;
        u32 week = 0;
        u32 month = 0;
        u32 threeMonths = 0;
        u32 halfYear = 0;
        u32 year = 0;
    };

    /// One news entry of the lobby.
    struct NewsItem
    {
        QString title;
        QString message;
        bool important = false;
    };

    /// One URL-encoded query item of a launch link, in URL order.
    typedef QPair<QByteArray, QByteArray> EncodedQueryItem;
    typedef QList<EncodedQueryItem> EncodedQueryItems;
}

Q_DECLARE_METATYPE(Orvanite::PermissionLevel)
Q_DECLARE_METATYPE(Orvanite::User)
Q_DECLARE_METATYPE(Orvanite::Server)
Q_DECLARE_METATYPE(Orvanite::EncodedQueryItem)
Q_DECLARE_METATYPE(Orvanite::EncodedQueryItems)
