// The lobby screen under load, with 5,000 world cards, each beside its bound:
// (1) one keystroke in the search box (every card matched and its
//     suggestions collected, the completion and the list updated), beside a
//     plain case-insensitive QString::contains of the term over the same
//     texts of every card.
#include "Framework.h"
#include "OrvaniteTypes.h"
#include "TravikServerFilter.h"
#include "TravikServerWidget.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    // (1) The search box -------------------------------------------------

    /// 5,000 world cards with names, accounts, categories, tags and users
    /// online; about one world in eight is a harbour world.
    QList<TravikServerWidget*> SearchWorlds()
    {
        static const char* const places[] = {"Harbour", "Lighthouse", "Market", "Castle", "Garden", "Station", "Museum", "Forest"};
        static const char* const parts[] = {"Town", "East", "Square", "Hill", "North", "Bay", "Old", "Park"};
        static const char* const categories[] = {"Demo", "Education", "Art", "Games", "Business"};
        QList<TravikServerWidget*> cards;
        for (int i = 0; i < 5000; ++i)
        {
            Orvanite::Server s;
            s.name = QString("%1 %2 %3").arg(places[i % 8], parts[(i / 8) % 8]).arg(i);
            s.company = QString("Account %1").arg(i % 97);
            s.txmlId = QString("w%1").arg(i);
            s.category = categories[i % 5];
            s.tags = QStringList{"sea", "boats", QString("t%1").arg(i)};
            s.isPublic = true;
            auto* card = new TravikServerWidget(Framework::instance, s);
            Orvanite::ServerOnlineStats online;
            online.txmlId = s.txmlId;
            online.users = QStringList{QString("user%1").arg(i), QString("Sailor%1").arg(i % 13)};
            online.userCount = online.users.size();
            card->SetOnlineStats(online);
            cards << card;
        }
        return cards;
    }

    /// The lobby as the search box sees it; ordering is left to the lobby.
    class BenchLobby : public QWidget, public TravikServerFilterHost
    {
    public:
        BenchLobby() : frame(new QWidget(this)), cards(SearchWorlds()) { new QVBoxLayout(frame); }
        ~BenchLobby() override { qDeleteAll(cards); }
        Framework* GetFramework() override { return Framework::instance; }
        QList<TravikServerWidget*> Servers() override { return cards; }
        void OrderServers(bool, bool) override {}
        int VisibleServers() override { return 0; }
        void SelectFirstServer() override {}
        void UnselectCurrentServer() override {}
        void CleanInputFocus() override {}
        QWidget* ContentFrame() override { return frame; }

        QWidget* frame;
        QList<TravikServerWidget*> cards;
    };

    /// The two terms a keystroke goes between ("ha" then "r").
    const QString cTerms[2] = {QStringLiteral("ha"), QStringLiteral("har")};
}

static void BM_SearchContainsBound(benchmark::State& state)
{
    const QList<TravikServerWidget*> cards = SearchWorlds();
    int k = 0;
    for (auto _ : state)
    {
        const QString& term = cTerms[k++ % 2];
        int hits = 0;
        for (const TravikServerWidget* card : cards)
        {
            bool hit = card->server.name.contains(term, Qt::CaseInsensitive);
            hit |= card->server.company.contains(term, Qt::CaseInsensitive);
            hit |= card->server.category.contains(term, Qt::CaseInsensitive);
            for (const QString& user : card->onlineStats.users)
                hit |= user.contains(term, Qt::CaseInsensitive);
            for (const QString& tag : card->server.tags)
                hit |= tag.contains(term, Qt::CaseInsensitive);
            hits += hit;
        }
        benchmark::DoNotOptimize(hits);
    }
    qDeleteAll(cards);
}

static void BM_SearchKeystroke(benchmark::State& state)
{
    BenchLobby lobby;
    auto* box = new TravikServerFilter(&lobby);
    lobby.frame->layout()->addWidget(box);
    lobby.show();
    box->Show();
    box->setPlainText(QString());
    int k = 0;
    for (auto _ : state)
        box->setPlainText(cTerms[k++ % 2]);
    int filtered = 0;
    for (const TravikServerWidget* card : lobby.cards)
        filtered += card->filtered;
    state.counters["filtered"] = filtered;
    box->UnInitialize(Framework::instance);
    delete box;
}

BENCHMARK(BM_SearchContainsBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userData;
    qputenv("DARIZI_USER_DATA_DIR", userData.path().toLocal8Bit());
    static char arg0[] = "bench_lobby_screen";
    static char* fwArgv[] = {arg0, nullptr};
    Framework framework(1, fwArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
