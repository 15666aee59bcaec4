// Readers of the web service's lobby replies: statistics, online users,
// scores, news and the world list. None of them throws: a reply that is not
// JSON gives the empty result and one error line, a reply of the wrong shape
// the empty result alone, and bad list elements are skipped. Also the
// promotions file.
#pragma once

#include "OrvaniteTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantList>

class Framework;
class TravikPromotionWidget;
class TravikServerWidget;

namespace Orvanite
{
    namespace Json
    {
        Stats DeserializeStats(const QByteArray& data);
        OnlineStats DeserializeOnlineStats(const QByteArray& data);
        /// Appends one record per object element of list, in order.
        void DeserializeServerStatsList(const QList<QVariant>& list, QList<ServerOnlineStats>& out);
        /// Keyed by txmlId; a later element with the same id wins.
        QHash<QString, ServerScore> DeserializeScores(const QByteArray& data);
        /// Important items first (latest first), then the normal ones in order.
        QList<NewsItem> DeserializeNews(const QByteArray& data);

        /// The most worlds a world list keeps.
        const int cMaxWorlds = 1000;
        /// The world records of a world-list reply, in reply order. filter
        /// lists world ids: empty admits every world, otherwise a world whose
        /// non-empty id is not listed is dropped. The first cMaxWorlds worlds
        /// admitted are kept; the rest are dropped with one warning.
        QList<Server> DeserializeServerRecords(const QByteArray& data, const QStringList& filter);
        /// One new card per world of DeserializeServerRecords; the caller owns them.
        QList<TravikServerWidget*> DeserializeServers(const QByteArray& data, Framework* framework,
                                                     const QStringList& filter);

        /// The promotions of a promotions file, in file order. "Type" is read
        /// lower-cased (absent: "world"; empty: a world promotion whose type
        /// stays empty); other types are skipped without a message. "Duration"
        /// is whole seconds (number or numeric string), stored in
        /// milliseconds: absent 5000, below one second 1000. Only the keys of
        /// the entry's type are read.
        QList<PromotedServer> DeserializePromotedRecords(const QByteArray& data);
        /// New promotion cards for a promotions reply, unparented and in no
        /// scene, owned by the caller; current is the lobby's present cards
        /// (null entries skipped). When the reply holds exactly the promotions
        /// of current (each matched by one card, none left over, in any order)
        /// nothing changed and the list is empty; otherwise every promotion of
        /// the reply gets a fresh card. An unreadable reply gives the empty list.
        QList<TravikPromotionWidget*> DeserializePromoted(const QByteArray& data, Framework* framework,
                                                          const QList<TravikPromotionWidget*>& current);
        /// The one rule for "the same promotions": each promotion matched by
        /// a present card of its own (in any order) and no present card left
        /// over. Null cards are skipped.
        bool SamePromotions(const QList<PromotedServer>& promotions, const QList<TravikPromotionWidget*>& current);

        /// The most avatars a listing keeps, and the most outfits of one avatar.
        const int cMaxAvatars = 1000;
        const int cMaxAvatarVariations = 100;
        /// The avatars of a listing reply ("Avatars"), in reply order. Every
        /// element gives a record (a non-object an empty one); "AssetRef",
        /// "AssetRefArchive" and "ImageUrl" are trimmed, the other texts kept.
        /// Beyond cMaxAvatars avatars or cMaxAvatarVariations outfits of one
        /// the rest is dropped with one warning. Not JSON: one error line and
        /// the empty list.
        QList<Avatar> DeserializeAvatars(const QByteArray& data);
        /// The outfits of one avatar; their own "Variations" are not read.
        QList<Avatar> DeserializeAvatarVariations(const QList<QVariant>& list);
    }
}
