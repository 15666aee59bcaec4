// Fuzz target: the lobby's readers of the web service's replies (statistics,
// online users, scores, news, the world list, the promotions file, the
// avatar editor's avatar listing), as the
// service's bodies reach them. The first byte picks the reader, the rest is
// the body. Links the client's lobby library; no widget is made. A world
// list keeps at most Orvanite::Json::cMaxWorlds worlds. A promotion
// that reads has a known type and a display time of whole seconds, at least one.
// An avatar listing keeps at most cMaxAvatars avatars, at most
// cMaxAvatarVariations outfits each, outfits without outfits of their own and
// references without surrounding blanks.
#include "OrvaniteLobbyJson.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), int(size - 1));
    switch (data[0] % 7)
    {
    case 0:
        Orvanite::Json::DeserializeStats(body);
        break;
    case 1:
    {
        const Orvanite::OnlineStats s = Orvanite::Json::DeserializeOnlineStats(body);
        for (const Orvanite::ServerOnlineStats& e : s.spaceUsers)
            if (e.userCount != e.users.size())
                __builtin_trap();
        break;
    }
    case 2:
    {
        const QHash<QString, Orvanite::ServerScore> scores = Orvanite::Json::DeserializeScores(body);
        for (auto it = scores.constBegin(); it != scores.constEnd(); ++it)
            if (it.key() != it->txmlId)
                __builtin_trap();
        break;
    }
    case 3:
        for (const Orvanite::NewsItem& n : Orvanite::Json::DeserializeNews(body))
            if (n.title.isEmpty() || n.message.isEmpty())
                __builtin_trap();
        break;
    case 5:
        for (const Orvanite::PromotedServer& p : Orvanite::Json::DeserializePromotedRecords(body))
        {
            const bool knownType = p.type.isEmpty() || p.type == "world" || p.type == "web" || p.type == "action";
            if (!knownType || p.duration < 1000 || p.duration % 1000 != 0)
                __builtin_trap();
        }
        break;
    case 6:
    {
        const QList<Orvanite::Avatar> avatars = Orvanite::Json::DeserializeAvatars(body);
        if (avatars.size() > Orvanite::Json::cMaxAvatars)
            __builtin_trap();
        for (const Orvanite::Avatar& a : avatars)
        {
            if (a.variations.size() > Orvanite::Json::cMaxAvatarVariations)
                __builtin_trap();
            QList<Orvanite::Avatar> all = a.variations;
            all << a;
            for (const Orvanite::Avatar& r : all)
                if (r.assetRef != r.assetRef.trimmed() || r.assetRefArchive != r.assetRefArchive.trimmed() ||
                    r.imageUrl != r.imageUrl.trimmed())
                    __builtin_trap();
            for (const Orvanite::Avatar& v : a.variations)
                if (!v.variations.isEmpty())
                    __builtin_trap();
        }
        break;
    }
    case 4:
    default:
    {
        const QList<Orvanite::Server> worlds = Orvanite::Json::DeserializeServerRecords(body, QStringList());
        if (worlds.size() > Orvanite::Json::cMaxWorlds)
            __builtin_trap();
        for (const Orvanite::Server& s : worlds)
            if (s.name != s.name.trimmed() || s.company != s.company.trimmed())
                __builtin_trap();
        break;
    }
    }
    return 0;
}
