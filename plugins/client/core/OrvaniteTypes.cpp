#include "OrvaniteTypes.h"

namespace Orvanite
{
    void RegisterMetaTypes()
    {
        qRegisterMetaType<u32>("u32");
        qRegisterMetaType<Orvanite::PermissionLevel>("Orvanite::PermissionLevel");
        qRegisterMetaType<Orvanite::User>("Orvanite::User");
        qRegisterMetaType<Orvanite::Server>("Orvanite::Server");
        qRegisterMetaType<Orvanite::EncodedQueryItem>("Orvanite::EncodedQueryItem");
        qRegisterMetaType<Orvanite::EncodedQueryItems>("Orvanite::EncodedQueryItems");
    }

    QString PermissionLevelToString(int level)
    {
        switch (level)
        {
        case Basic: return QStringLiteral("Basic");
        case Elevated: return QStringLiteral("Elevated");
        case Admin: return QStringLiteral("Admin");
        case SuperAdmin: return QStringLiteral("SuperAdmin");
        default: return QStringLiteral("Unknown");
        }
    }

    QString ServerScore::SortCriteriaToString(int criteria)
    {
        switch (criteria)
        {
        case TrendingToday: return QStringLiteral("Trending today");
        case TrendingThisWeek: return QStringLiteral("Trending this week");
        case TrendingThisMonth: return QStringLiteral("Trending this month");
        case PopularityThreeMonths: return QStringLiteral("Popularity last three months");
        case PopularitySixMonths: return QStringLiteral("Popularity last six months");
        case Popularity: return QStringLiteral("Popularity");
        case AllTimeVisitors: return QStringLiteral("All time world visitors");
        case AlphabeticallyByName: return QStringLiteral("Alphabetically by name");
        case AlphabeticallyByAccount: return QStringLiteral("Alphabetically by account");
        default: return QString();
        }
    }
}
