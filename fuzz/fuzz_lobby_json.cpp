// Fuzz target: the lobby's readers of the web service's replies (statistics,
// online users, scores, news, the world list), as the service's bodies reach
// them. The first byte picks the reader, the rest is the body. Links the
// client's lobby library; no widget is made.
#include "OrvaniteLobbyJson.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), int(size - 1));
    switch (data[0] % 5)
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
    default:
        for (const Orvanite::Server& s : Orvanite::Json::DeserializeServerRecords(body, QStringList()))
            if (s.name != s.name.trimmed() || s.company != s.company.trimmed())
                __builtin_trap();
        break;
    }
    return 0;
}
