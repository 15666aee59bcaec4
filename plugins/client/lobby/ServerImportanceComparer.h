// The order of the lobby's world cards: a strict weak ordering, so that any
// sort of the cards is well defined. The rules, in order, each only while its
// setting is on; the first that tells the two worlds apart decides:
//  1. worlds the user administers first;
//  2. worlds of one of the user's education programmes first;
//  3. worlds with more users online first; two worlds with the same number of
//     users above 0 go by name;
//  4. the sort criterion (scores, visitors, name or account);
//  5. the name, ignoring case.
#pragma once

#include "OrvaniteTypes.h"

class TravikServerWidget;

class ServerImportanceComparer
{
public:
    ServerImportanceComparer(const Orvanite::User& user, int criteria, bool favorAdministratedWorlds,
                             bool favorActiveWorlds, bool favorOEPWorlds);

    /// True when a goes before b.
    bool operator()(const TravikServerWidget* a, const TravikServerWidget* b) const;

    /// The score sum of a criterion from 0 to 5 (unsigned 32-bit); 0 for others.
    static quint32 ScoreSum(const Orvanite::ServerScore& score, int criteria);
    /// Whether the world belongs to one of the user's education programmes:
    /// its programme id and name are both given and the user is in it.
    static bool IsInOwnOep(const Orvanite::User& user, const Orvanite::Server& server);

    Orvanite::User user;
    Orvanite::ServerScore::SortCriteria criteria;
    bool favorAdministratedWorlds;
    bool favorActiveWorlds;
    bool favorOEPWorlds;

private:
    static bool ByName(const Orvanite::Server& a, const Orvanite::Server& b);
};
