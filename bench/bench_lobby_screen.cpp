// The lobby screen under load, with 5,000 world cards, each beside its bound:
// (1) one keystroke in the search box (every card matched and its
//     suggestions collected, the completion and the list updated), beside a
//     plain case-insensitive QString::contains of the term over the same
//     texts of every card.
// (2) one ordering of the world grid (TravikLobby::OrderServers: filtering,
//     sorting, paging and placing the first page) beside std::sort of the
//     5,000 world names alone.
#include "Framework.h"
#include "OrvaniteTypes.h"
#include "ServerImportanceComparer.h"
#include "TravikLobby.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "TravikServerFilter.h"
#include "TravikServerWidget.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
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
    // The lobby's event loop has run before the user types: what the cards'
    // and the box's making posted (and other benchmarks left) is delivered,
    // so the text edit's own look-ups of its posted events do not walk it.
    QCoreApplication::sendPostedEvents();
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

// (2) The grid's ordering ------------------------------------------------

namespace
{
    /// 5,000 worlds in no order: a few administered or of an education
    /// programme, some with users online, all with visitors and scores.
    QList<TravikServerWidget*> OrderWorlds()
    {
        static const char* const places[] = {"Harbour", "lighthouse", "Market", "castle", "Garden", "Station"};
        QRandomGenerator random(5000);
        QList<TravikServerWidget*> cards;
        for (int i = 0; i < 5000; ++i)
        {
            Orvanite::Server s;
            s.name = QString("%1 %2").arg(places[random.bounded(6)]).arg(random.bounded(100000));
            s.company = QString("Account %1").arg(random.bounded(300));
            s.txmlId = QString("w%1").arg(i);
            s.isPublic = true;
            s.isAdministrator = random.bounded(50) == 0;
            if (random.bounded(20) == 0)
            {
                s.oepId = QString("oep-%1").arg(random.bounded(4));
                s.oepName = "School";
            }
            s.loginCount = random.bounded(10000);
            auto* card = new TravikServerWidget(Framework::instance, s);
            card->onlineStats.userCount = random.bounded(10) == 0 ? int(random.bounded(1, 6)) : 0;
            card->score.txmlId = s.txmlId;
            card->score.day = random.bounded(20);
            card->score.week = random.bounded(50);
            card->score.month = random.bounded(200);
            card->score.threeMonths = random.bounded(500);
            card->score.halfYear = random.bounded(900);
            card->score.year = random.bounded(2000);
            cards << card;
        }
        return cards;
    }
}

static void BM_OrderNamesBound(benchmark::State& state)
{
    const QList<TravikServerWidget*> cards = OrderWorlds();
    QStringList names;
    for (const TravikServerWidget* card : cards)
        names << card->server.name;
    for (auto _ : state)
    {
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted.first());
    }
    qDeleteAll(cards);
}

static void BM_OrderServers(benchmark::State& state)
{
    Framework::instance->Ui()->GraphicsView()->SetFixedSceneSize(QSize(1200, 700));
    TravikLobby lobby(Framework::instance, nullptr);
    lobby.Show(false);
    // Before scores arrive the visitors decide; every preference is on.
    lobby.SetServers(OrderWorlds(), false);
    for (auto _ : state)
        lobby.OrderServers(false, false);
    state.counters["shown"] = lobby.PageServers().size();
}

static void BM_SortCardsByPopularity(benchmark::State& state)
{
    // The comparer alone, with scores ("Popularity") and a user of one
    // education programme: the sort of step (2) without the layout.
    const QList<TravikServerWidget*> cards = OrderWorlds();
    Orvanite::User user;
    user.oeps << Orvanite::OEP{"oep-1", "School"};
    const ServerImportanceComparer less(user, Orvanite::ServerScore::Popularity, true, true, true);
    for (auto _ : state)
    {
        QList<TravikServerWidget*> sorted = cards;
        std::stable_sort(sorted.begin(), sorted.end(), less);
        benchmark::DoNotOptimize(sorted.first());
    }
    qDeleteAll(cards);
}

BENCHMARK(BM_SearchContainsBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderNamesBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderServers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortCardsByPopularity)->Unit(benchmark::kMillisecond);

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
