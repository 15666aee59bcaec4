/*
 * Ranks two world cards for the lobby by comparing one key after another until one differs. The
 * card supplies its server record, online count and score, while the user and the favor settings
 * come from the comparer, which keeps its own copies. The static helpers hold the programme test,
 * the score sum and the name comparison that breaks ties.
 */
#include "ServerImportanceComparer.h"

#include "LoggingFunctions.h"
#include "TravikServerWidget.h"

ServerImportanceComparer::ServerImportanceComparer(const Orvanite::User& user_, int criteria_,
                                                   bool favorAdministratedWorlds_, bool favorActiveWorlds_,
                                                   bool favorOEPWorlds_) :
    user(user_),
    criteria(Orvanite::ServerScore::SortCriteria(criteria_)),
    favorAdministratedWorlds(favorAdministratedWorlds_),
    favorActiveWorlds(favorActiveWorlds_),
    favorOEPWorlds(favorOEPWorlds_)
{
}

quint32 ServerImportanceComparer::ScoreSum(const Orvanite::ServerScore& s, int criteria)
{
    // Each criterion adds the next longer period to the one before it.
    const quint32 periods[] = {s.day, s.week, s.month, s.threeMonths, s.halfYear, s.year};
    // Also keeps the index inside the six periods.
    if (criteria < 0 || criteria > 5)
        return 0;
    quint32 sum = 0;
    // With day 5, week 20 and month 50, criterion 0 gives 5 and criterion 2 gives 5 + 20 + 50 =
    // 75. The sum is unsigned and would wrap around beyond 32 bits.
    for (int i = 0; i <= criteria; ++i)
        sum += periods[i];
    return sum;
}

bool ServerImportanceComparer::IsInOwnOep(const Orvanite::User& user, const Orvanite::Server& server)
{
    if (user.oeps.isEmpty() || server.oepId.isEmpty() || server.oepName.isEmpty())
        return false;
    Orvanite::OEP oep;
    oep.id = server.oepId;
    oep.name = server.oepName;
    return user.IsInOep(oep);
}

bool ServerImportanceComparer::ByName(const Orvanite::Server& a, const Orvanite::Server& b)
{
    return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
}

bool ServerImportanceComparer::operator()(const TravikServerWidget* a, const TravikServerWidget* b) const
{
    // Both cards are dereferenced without a test, so the list being sorted must hold no null
    // entries.
    const Orvanite::Server& sa = a->server;
    const Orvanite::Server& sb = b->server;

    // 1. Administered worlds.
    if (favorAdministratedWorlds && sa.isAdministrator != sb.isAdministrator)
        return sa.isAdministrator;

    // 2. Worlds of the user's own education programmes, as a key of its own:
    //    "in one of the user's programmes" before "not", whatever programme
    //    the other world has.
    if (favorOEPWorlds && !user.oeps.isEmpty())
    {
        const bool oa = IsInOwnOep(user, sa);
        const bool ob = IsInOwnOep(user, sb);
        // Two worlds of different programmes that are both the user's own count as equal here and
        // go on to the next key.
        if (oa != ob)
            return oa;
    }

    // 3. Users online.
    if (favorActiveWorlds)
    {
        const int ua = a->onlineStats.userCount;
        const int ub = b->onlineStats.userCount;
        if (ua != ub)
            return ua > ub;
        // The sort criterion therefore decides only between worlds without users while active
        // worlds are favored.
        if (ua > 0)
            return ByName(sa, sb);
    }

    // 4. The criterion; 5. the name.
    switch (criteria)
    {
    case Orvanite::ServerScore::AlphabeticallyByAccount:
    {
        const int c = QString::compare(sa.company, sb.company, Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
        return ByName(sa, sb);
    }
    case Orvanite::ServerScore::AlphabeticallyByName:
        return ByName(sa, sb);
    case Orvanite::ServerScore::AllTimeVisitors:
        if (sa.loginCount != sb.loginCount)
            return sa.loginCount > sb.loginCount;
        return ByName(sa, sb);
    default:
        break;
    }
    // Two worlds without a score would both sum up to nothing useful, so the name decides at once.
    if (a->score.txmlId.isEmpty() && b->score.txmlId.isEmpty())
        return ByName(sa, sb);
    if (criteria >= Orvanite::ServerScore::TrendingToday && criteria <= Orvanite::ServerScore::Popularity)
    {
        const quint32 pa = ScoreSum(a->score, criteria);
        const quint32 pb = ScoreSum(b->score, criteria);
        if (pa != pb)
            return pa > pb;
        return ByName(sa, sb);
    }
    if (IsLogChannelEnabled(LogChannel::Debug))
        LogDebug(QString("ServerImportanceComparer: Unknown sort criteria %1 \"%2\"")
                     .arg(int(criteria))
                     .arg(Orvanite::ServerScore::SortCriteriaToString(criteria)));
    return false;
}
