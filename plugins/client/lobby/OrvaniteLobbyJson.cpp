/*
 * Turns the web service's JSON replies into plain records and, for worlds and promotions, into
 * card widgets. A reader of a whole reply sends its bytes through ParseOrLog, checks the shape of
 * the root and then walks the elements, while small helpers read the single values. The card
 * makers only wrap the record readers, so the records can be had without a Framework. Nothing is
 * kept between calls; the present cards that DeserializePromoted compares with come in as an
 * argument.
 */
#include "OrvaniteLobbyJson.h"

#include "DariziJson.h"
#include "LoggingFunctions.h"
#include "OrvaniteJson.h"
#include "TravikPromotionWidget.h"
#include "TravikServerWidget.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    /// A JSON number, or a string holding a decimal number, that fits 32
    /// unsigned bits; anything else (and a missing key) gives 0.
    u32 ReadUnsigned(const QVariant& value)
    {
        bool ok = false;
        switch (value.type())
        {
        case QVariant::String:
        {
            // The parse itself refuses a number that needs more than 32 bits. Trimming lets " 42 "
            // through as 42, while "4.5", "-1" and an empty text fail and give 0.
            const uint v = value.toString().trimmed().toUInt(&ok, 10);
            return ok ? u32(v) : 0;
        }
        case QVariant::Int:
        case QVariant::LongLong:
        case QVariant::UInt:
        case QVariant::ULongLong:
        case QVariant::Double:
        {
            const double v = value.toDouble(&ok);
            // Written as !(v >= 0) so that a not-a-number value, for which the comparison is
            // false, is refused as well. The range test has to come before the cast, because
            // converting a double that does not fit into u32 is undefined. A fraction is cut off:
            // 3.9 gives 3.
            if (!ok || !(v >= 0) || v > double(std::numeric_limits<u32>::max()))
                return 0;
            return u32(v);
        }
        default:
            return 0;
        }
    }

    /// Parses data; on a parse failure logs message and gives an invalid variant.
    QVariant ParseOrLog(const QByteArray& data, const char* message)
    {
        // Callers need no separate test for the failure: an invalid variant is neither a map nor a
        // list, so their shape check turns it away. JSON that parses but has the wrong shape
        // passes through here without a message.
        bool ok = false;
        const QVariant root = DariziJson::Parse(data, &ok);
        if (!ok)
        {
            LogError(message);
            return QVariant();
        }
        return root;
    }

    /// "Duration" in whole seconds as milliseconds: absent 5000; below one
    /// second (zero, negative, not a number) 1000, so that no display timer
    /// driven by the file runs with a zero interval; held below the 32-bit limit.
    int ReadDurationMsec(const QVariantMap& map)
    {
        if (!map.contains("Duration"))
            return 5000;
        const QVariant value = map.value("Duration");
        bool ok = false;
        double seconds = value.type() == QVariant::String ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
        if (!ok || !(seconds >= 1))
            return 1000;
        // 2147483647 / 1000 is 2147483 whole seconds, so the largest result is 2147483000 and the
        // multiplication cannot overflow. The fraction goes before the multiplication: 2.9 seconds
        // give 2000.
        const double maxSeconds = double(std::numeric_limits<int>::max() / 1000);
        return int(std::min(std::floor(seconds), maxSeconds)) * 1000;
    }

    bool IsObject(const QVariant& v) { return v.type() == QVariant::Map; }

    /// One avatar record of a listing element, without its outfits.
    Orvanite::Avatar ReadAvatar(const QVariant& element)
    {
        // Serves avatars and outfits alike. Texts used as references or addresses are trimmed so
        // that they can be compared exactly later on.
        const QVariantMap map = element.toMap();
        Orvanite::Avatar a;
        a.name = map.value("Name").toString();
        a.type = map.value("Type").toString();
        a.assetRef = map.value("AssetRef").toString().trimmed();
        a.assetRefArchive = map.value("AssetRefArchive").toString().trimmed();
        a.imageUrl = map.value("ImageUrl").toString().trimmed();
        a.gender = map.value("Gender").toString();
        a.author = map.value("Author").toString();
        a.authorUrl = map.value("AuthorUrl").toString();
        return a;
    }
    bool IsArray(const QVariant& v) { return v.type() == QVariant::List; }
}

namespace Orvanite
{
namespace Json
{

Stats DeserializeStats(const QByteArray& data)
{
    Stats stats;
    const QVariant root = ParseOrLog(data, "JSON parse error while deserializing stats.");
    if (!IsObject(root))
        return stats;
    const QVariantMap map = root.toMap();
    // A missing or unreadable count gives 0 and leaves the other one unaffected.
    stats.totalUserCount = ReadUnsigned(map.value("TotalUserCount"));
    stats.txmlCount = ReadUnsigned(map.value("TxmlCount"));
    return stats;
}

OnlineStats DeserializeOnlineStats(const QByteArray& data)
{
    OnlineStats stats;
    const QVariant root = ParseOrLog(data, "JSON parse error while deserializing online stats.");
    if (!IsObject(root))
        return stats;
    const QVariantMap map = root.toMap();
    stats.onlineUserCount = ReadUnsigned(map.value("OnlineUserCount"));
    const QVariant spaces = map.value("SpaceUsers");
    // Without a "SpaceUsers" array the user count read above still stands; only the list is left
    // as it was constructed.
    if (IsArray(spaces))
        DeserializeServerStatsList(spaces.toList(), stats.spaceUsers);
    return stats;
}

void DeserializeServerStatsList(const QList<QVariant>& list, QList<ServerOnlineStats>& out)
{
    for (const QVariant& element : list)
    {
        if (!IsObject(element))
            continue;
        const QVariantMap map = element.toMap();
        ServerOnlineStats s;
        s.txmlId = map.value("TxmlId").toString();
        s.users = map.value("Users").toStringList();
        // Taken from the names given and not from a key of its own, so the count and the list
        // cannot disagree.
        s.userCount = s.users.size();
        out << s;
    }
}

QHash<QString, ServerScore> DeserializeScores(const QByteArray& data)
{
    QHash<QString, ServerScore> scores;
    const QVariant root = ParseOrLog(data, "JSON parse error while deserializing scores.");
    if (!IsArray(root))
        return scores;
    // All seven keys have to be present, whatever their values. An element without "HalfYear" is
    // skipped, while one whose "HalfYear" is a text such as "n/a" is kept with 0 there.
    static const char* const keys[] = {"TxmlId", "Day", "Week", "Month", "ThreeMonths", "HalfYear", "Year"};
    for (const QVariant& element : root.toList())
    {
        const QVariantMap map = element.toMap();  // a non-object is an empty map
        bool complete = true;
        for (const char* key : keys)
            complete = complete && map.contains(QString::fromLatin1(key));
        if (!complete)
            continue;
        ServerScore s;
        s.txmlId = map.value("TxmlId").toString();
        s.day = ReadUnsigned(map.value("Day"));
        s.week = ReadUnsigned(map.value("Week"));
        s.month = ReadUnsigned(map.value("Month"));
        s.threeMonths = ReadUnsigned(map.value("ThreeMonths"));
        s.halfYear = ReadUnsigned(map.value("HalfYear"));
        s.year = ReadUnsigned(map.value("Year"));
        scores.insert(s.txmlId, s);
    }
    return scores;
}

QList<NewsItem> DeserializeNews(const QByteArray& data)
{
    QList<NewsItem> news;
    const QVariant root = ParseOrLog(data, "JSON parse error while deserializing news.");
    if (!IsArray(root))
        return news;
    for (const QVariant& element : root.toList())
    {
        const QVariantMap map = element.toMap();
        if (!map.contains("Title") || !map.contains("Message"))
            continue;
        NewsItem item;
        item.title = map.value("Title").toString();
        item.message = map.value("Message").toString();
        if (map.contains("Type"))
        {
            const QString type = map.value("Type").toString().toLower();
            item.important = type == "critical" || type == "important";
        }
        if (item.title.isEmpty() || item.message.isEmpty())
            continue;
        // Prepending reverses the important items among themselves. Normal A, critical B,
        // important C and normal D grow as A; B A; C B A; C B A D.
        if (item.important)
            news.prepend(item);
        else
            news.append(item);
    }
    return news;
}

QList<Server> DeserializeServerRecords(const QByteArray& data, const QStringList& filter)
{
    QList<Server> servers;
    const QVariant root = ParseOrLog(data, "JSON parse error while deserializing servers.");
    if (!IsArray(root))
        return servers;
    int dropped = 0;
    for (const QVariant& element : root.toList())
    {
        const QVariantMap map = element.toMap();
        // Once the list is full the loop goes on only to count. The tests repeat those of the
        // normal path, without a warning for incomplete elements, so a change to which worlds are
        // admitted has to be made in both places.
        if (servers.size() >= cMaxWorlds)
        {
            // Only worlds that would have been kept count as dropped.
            const QString id = map.value("TxmlId").toString();
            if (map.contains("CompanyName") && map.contains("TxmlName") && map.contains("TxmlUrl") &&
                (filter.isEmpty() || id.isEmpty() || filter.contains(id)))
                ++dropped;
            continue;
        }
        // Only the presence of the three keys is tested: a world whose name is an empty text is
        // still admitted.
        if (!map.contains("CompanyName") || !map.contains("TxmlName") || !map.contains("TxmlUrl"))
        {
            LogWarning("Server JSON does not have enough data to construct a server object.");
            continue;
        }
        Server s;
        s.name = map.value("TxmlName").toString().trimmed();
        s.company = map.value("CompanyName").toString().trimmed();
        s.txmlUrl = map.value("TxmlUrl").toString();
        s.txmlId = map.value("TxmlId").toString();
        if (!filter.isEmpty() && !s.txmlId.isEmpty() && !filter.contains(s.txmlId))
            continue;
        if (map.contains("TxmlImageUrl"))
            s.txmlPictureUrl = map.value("TxmlImageUrl").toString();
        if (map.contains("CompanyImageUrl"))
            s.companyPictureUrl = map.value("CompanyImageUrl").toString();
        if (map.contains("Category"))
            s.category = map.value("Category").toString();
        // Has to come before "OEP", which appends to the same list; the other way round this
        // assignment would throw the added tag away.
        if (map.contains("Tags"))
            s.tags = map.value("Tags").toStringList();
        if (map.contains("Logincount"))
            s.loginCount = ReadUnsigned(map.value("Logincount"));
        if (map.contains("OEP"))
        {
            const OEP oep = DeserializeOEP(map.value("OEP").toMap());
            s.oepId = oep.id;
            s.oepName = oep.name;
            // The tag needs both id and name, the same condition under which
            // ServerImportanceComparer::IsInOwnOep looks at the user's programmes at all.
            if (!s.oepId.isEmpty() && !s.oepName.isEmpty())
                s.tags << QStringLiteral("OEP");
        }
        // A missing key gives an invalid variant, which reads as false, so these four need no
        // contains test.
        s.isOnline = map.value("Online").toBool();
        s.isPublic = map.value("Public").toBool();
        s.isUnderMaintenance = map.value("Maintenance").toBool();
        s.isAdministrator = map.value("Admin").toBool();
        servers << s;
    }
    // The first arg call fills both places marked %1, which leaves %2 for the second. With 1003
    // admitted worlds the line says kept 1000, dropped 3.
    if (dropped > 0)
        LogWarning(QString("The world list holds more than %1 worlds: kept the first %1, dropped %2.")
                       .arg(cMaxWorlds)
                       .arg(dropped));
    return servers;
}

QList<TravikServerWidget*> DeserializeServers(const QByteArray& data, Framework* framework, const QStringList& filter)
{
    QList<TravikServerWidget*> cards;
    // Filter and limit have been applied by then, so no widget is made for a dropped world.
    for (const Server& s : DeserializeServerRecords(data, filter))
        cards << new TravikServerWidget(framework, s);
    return cards;
}

QList<PromotedServer> DeserializePromotedRecords(const QByteArray& data)
{
    QList<PromotedServer> promotions;
    const QVariant root = ParseOrLog(data, "JSON parse error while deserializing promoted servers.");
    if (!IsArray(root))
        return promotions;
    for (const QVariant& element : root.toList())
    {
        const QVariantMap map = element.toMap();  // a non-object is an empty map
        if (map.isEmpty())
        {
            LogWarning("Server JSON does not have enough data to construct a promotion object.");
            continue;
        }
        PromotedServer p;
        p.type = map.contains("Type") ? map.value("Type").toString().toLower() : QStringLiteral("world");
        // An empty type takes the world branch but stays empty in the record, so code that tests
        // p.type has to accept both forms.
        const bool world = p.type.isEmpty() || p.type == QLatin1String("world");
        const bool web = p.type == QLatin1String("web");
        const bool action = p.type == QLatin1String("action");
        if (!world && !web && !action)
            continue;
        p.duration = ReadDurationMsec(map);
        p.smallPicture = map.value("SmallPicture").toString();
        if (world)
        {
            p.title = map.value("Title").toString();
            p.largePicture = map.value("LargePicture").toString();
            p.txmlUrl = map.value("TxmlUrl").toString();
        }
        else if (web)
            p.webUrl = map.value("WebUrl").toString();
        else
            p.actionText = map.value("ActionText").toString();
        promotions << p;
    }
    return promotions;
}

QList<TravikPromotionWidget*> DeserializePromoted(const QByteArray& data, Framework* framework,
                                                  const QList<TravikPromotionWidget*>& current)
{
    QList<TravikPromotionWidget*> cards;
    const QList<PromotedServer> promotions = DeserializePromotedRecords(data);
    // The empty result stands for an unreadable reply, for one without a usable promotion and,
    // below, for an unchanged one. The caller cannot tell these apart; in each case there are no
    // new cards to take over.
    if (promotions.isEmpty())
        return cards;

    // Unchanged: the lobby keeps its cards and rotation.
    if (SamePromotions(promotions, current))
        return cards;
    for (const PromotedServer& p : promotions)
        cards << new TravikPromotionWidget(framework, p);
    return cards;
}

bool SamePromotions(const QList<PromotedServer>& promotions, const QList<TravikPromotionWidget*>& current)
{
    // Holds the present cards that have not been paired yet. Null entries are left out here so
    // that they neither count in the size test nor get dereferenced.
    QList<const TravikPromotionWidget*> unmatched;
    for (const TravikPromotionWidget* card : current)
        if (card)
            unmatched << card;
    // With equal sizes, and one card taken out for each promotion, no card can be left over when
    // the loop ends, so no test for that is needed there.
    if (unmatched.size() != promotions.size())
        return false;
    for (const PromotedServer& promotion : promotions)
    {
        auto it = std::find_if(unmatched.begin(), unmatched.end(), [&](const TravikPromotionWidget* card) {
            return card->Promotion().Matches(promotion);
        });
        if (it == unmatched.end())
            return false;
        // A card may serve only one promotion. For promotions X, X and cards X, Y the first X
        // takes card X, the second finds only Y, and the lists count as different.
        unmatched.erase(it);
    }
    return true;
}

QList<Avatar> DeserializeAvatarVariations(const QList<QVariant>& list)
{
    QList<Avatar> variations;
    for (const QVariant& element : list)
    {
        // Tested before an element is read, so exactly 100 variations give no warning; the 101st
        // gives it and ends the loop.
        if (variations.size() >= cMaxAvatarVariations)
        {
            LogWarning(QString("Avatar listing: only the first %1 variations of an avatar are kept.").arg(cMaxAvatarVariations));
            break;
        }
        variations << ReadAvatar(element);
    }
    return variations;
}

QList<Avatar> DeserializeAvatars(const QByteArray& data)
{
    QList<Avatar> avatars;
    const QVariant root = ParseOrLog(data, "JSON parse error while deserializing avatars.");
    // toMap gives an empty map for an invalid variant or an array, so the one IsArray test covers
    // a failed parse, a wrong root and a missing key.
    const QVariant list = root.toMap().value("Avatars");
    if (!IsArray(list))
        return avatars;
    for (const QVariant& element : list.toList())
    {
        if (avatars.size() >= cMaxAvatars)
        {
            LogWarning(QString("Avatar listing: only the first %1 avatars are kept.").arg(cMaxAvatars));
            break;
        }
        Avatar a = ReadAvatar(element);
        const QVariant variations = element.toMap().value("Variations");
        if (IsArray(variations) && !variations.toList().isEmpty())
            a.variations = DeserializeAvatarVariations(variations.toList());
        avatars << a;
    }
    return avatars;
}

}
}
