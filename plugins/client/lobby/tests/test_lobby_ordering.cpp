// The order of the world cards: a table of pairs, and over random worlds the
// properties any sort relies on (irreflexive, asymmetric, transitive, and
// "neither before the other" transitive too).
#include "LoggingFunctions.h"
#include "ServerImportanceComparer.h"
#include "TestSupport.h"
#include "TravikServerWidget.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{
    /// A world of the table: what the comparer looks at.
    struct World
    {
        QString name;
        QString company;
        bool admin = false;
        QString oepId;
        QString oepName;
        int users = 0;
        u32 logins = 0;
        /// Empty: no score record.
        QString scoreId;
        u32 day = 0, week = 0, month = 0, threeMonths = 0, halfYear = 0, year = 0;
    };

    World Named(const QString& name) { World w; w.name = name; w.company = "Demo"; return w; }
    World Admin(World w) { w.admin = true; return w; }
    World Oep(World w, const QString& id) { w.oepId = id; w.oepName = "School " + id; return w; }
    World Users(World w, int n) { w.users = n; return w; }
    World Logins(World w, u32 n) { w.logins = n; return w; }
    World Company(World w, const QString& c) { w.company = c; return w; }
    World Scores(World w, u32 day, u32 week = 0, u32 month = 0, u32 three = 0, u32 half = 0, u32 year = 0)
    {
        w.scoreId = w.name.toLower();
        w.day = day; w.week = week; w.month = month; w.threeMonths = three; w.halfYear = half; w.year = year;
        return w;
    }

    std::unique_ptr<TravikServerWidget> Card(const World& w)
    {
        Orvanite::Server s;
        s.name = w.name;
        s.company = w.company;
        s.isAdministrator = w.admin;
        s.oepId = w.oepId;
        s.oepName = w.oepName;
        s.loginCount = w.logins;
        s.txmlId = w.name.toLower();
        std::unique_ptr<TravikServerWidget> card(new TravikServerWidget(nullptr, s));
        card->onlineStats.userCount = w.users;
        card->score.txmlId = w.scoreId;
        card->score.day = w.day;
        card->score.week = w.week;
        card->score.month = w.month;
        card->score.threeMonths = w.threeMonths;
        card->score.halfYear = w.halfYear;
        card->score.year = w.year;
        return card;
    }

    Orvanite::User UserIn(const QStringList& oepIds)
    {
        Orvanite::User user;
        user.name = "alice";
        for (const QString& id : oepIds)
            user.oeps << Orvanite::OEP{id, "School " + id};
        return user;
    }
}
Q_DECLARE_METATYPE(World)

class TestLobbyOrdering : public QObject
{
    Q_OBJECT

private slots:
    void isInOep_data()
    {
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("in");
        QTest::newRow("no programmes") << QStringList() << "oep-1" << false;
        QTest::newRow("same id") << QStringList{"oep-2", "oep-1"} << "oep-1" << true;
        QTest::newRow("case differs") << QStringList{"oep-1"} << "OEP-1" << false;
        QTest::newRow("other id") << QStringList{"oep-1"} << "oep-3" << false;
    }
    void isInOep()
    {
        QFETCH(QStringList, own);
        QFETCH(QString, id);
        QFETCH(bool, in);
        // Only the id counts, not the name.
        QCOMPARE(UserIn(own).IsInOep(Orvanite::OEP{id, "another name"}), in);
    }

    void pairs_data()
    {
        QTest::addColumn<int>("criteria");
        QTest::addColumn<bool>("favorAdmin");
        QTest::addColumn<bool>("favorOep");
        QTest::addColumn<bool>("favorActive");
        QTest::addColumn<QStringList>("userOeps");
        QTest::addColumn<World>("a");
        QTest::addColumn<World>("b");
        QTest::addColumn<int>("expected");  // 1: a first, -1: b first, 0: neither

        const QStringList none;
        const QStringList own{"oep-1"};
        QTest::newRow("administered first") << 5 << true << true << true << none
            << Named("Zeta") << Admin(Named("Alpha")) << -1;
        QTest::newRow("administered ignored when off") << 7 << false << true << true << none
            << Named("Alpha") << Admin(Named("Zeta")) << 1;
        QTest::newRow("own programme before none") << 7 << true << true << true << own
            << Named("Alpha") << Oep(Named("Zeta"), "oep-1") << -1;
        // Changed rule: a world of the user's programme also goes before a
        // world of another programme.
        QTest::newRow("own programme before another programme") << 7 << true << true << true << own
            << Oep(Named("Alpha"), "oep-2") << Oep(Named("Zeta"), "oep-1") << -1;
        QTest::newRow("two foreign programmes by name") << 7 << true << true << true << own
            << Oep(Named("Zeta"), "oep-2") << Oep(Named("Alpha"), "oep-3") << -1;
        QTest::newRow("programme rule off") << 7 << true << false << true << own
            << Named("Alpha") << Oep(Named("Zeta"), "oep-1") << 1;
        QTest::newRow("user without programmes") << 7 << true << true << true << none
            << Named("Alpha") << Oep(Named("Zeta"), "oep-1") << 1;
        QTest::newRow("incomplete programme") << 7 << true << true << true << own
            << Named("Alpha") << [] { World w = Named("Zeta"); w.oepId = "oep-1"; return w; }() << 1;
        QTest::newRow("more users first") << 7 << true << true << true << none
            << Users(Named("Alpha"), 1) << Users(Named("Zeta"), 4) << -1;
        QTest::newRow("same users by name, not criterion") << 5 << true << true << true << none
            << Scores(Users(Named("Zeta"), 3), 90) << Scores(Users(Named("alpha"), 3), 1) << -1;
        QTest::newRow("users ignored when off") << 7 << true << true << false << none
            << Users(Named("Zeta"), 5) << Named("Alpha") << -1;
        QTest::newRow("visitors") << 6 << true << true << true << none
            << Logins(Named("Alpha"), 3) << Logins(Named("Zeta"), 9) << -1;
        QTest::newRow("visitors equal by name") << 6 << true << true << true << none
            << Logins(Named("beta"), 9) << Logins(Named("Alpha"), 9) << -1;
        QTest::newRow("by name ignoring case") << 7 << true << true << true << none
            << Named("beta") << Named("Alpha") << -1;
        QTest::newRow("by account") << 8 << true << true << true << none
            << Company(Named("Alpha"), "zed") << Company(Named("Zeta"), "Acme") << -1;
        QTest::newRow("same account by name") << 8 << true << true << true << none
            << Company(Named("Zeta"), "Acme") << Company(Named("alpha"), "acme") << -1;
        QTest::newRow("today") << 0 << true << true << true << none
            << Scores(Named("Alpha"), 1, 50) << Scores(Named("Zeta"), 2) << -1;
        QTest::newRow("today equal by name") << 0 << true << true << true << none
            << Scores(Named("Beta"), 4) << Scores(Named("alpha"), 4) << -1;
        QTest::newRow("this week sums two") << 1 << true << true << true << none
            << Scores(Named("Alpha"), 1, 50) << Scores(Named("Zeta"), 2) << 1;
        QTest::newRow("popularity sums all six") << 5 << true << true << true << none
            << Scores(Named("Alpha"), 0, 0, 0, 0, 0, 7) << Scores(Named("Zeta"), 1, 1, 1, 1, 1, 1) << 1;
        QTest::newRow("six months leaves the year out") << 4 << true << true << true << none
            << Scores(Named("Alpha"), 0, 0, 0, 0, 0, 7) << Scores(Named("Zeta"), 1, 1, 1, 1, 1, 1) << -1;
        QTest::newRow("no scores on either by name") << 5 << true << true << true << none
            << Named("Zeta") << Named("Alpha") << -1;
        QTest::newRow("scored before unscored") << 5 << true << true << true << none
            << Named("Alpha") << Scores(Named("Zeta"), 1) << -1;
        QTest::newRow("unknown criterion with scores: neither") << 12 << true << true << true << none
            << Scores(Named("Alpha"), 1) << Scores(Named("Zeta"), 5) << 0;
        QTest::newRow("unknown criterion without scores by name") << 12 << true << true << true << none
            << Named("Zeta") << Named("Alpha") << -1;
        QTest::newRow("same world: neither") << 5 << true << true << true << own
            << Oep(Users(Named("Alpha"), 2), "oep-1") << Oep(Users(Named("Alpha"), 2), "oep-1") << 0;
    }
    void pairs()
    {
        QFETCH(int, criteria);
        QFETCH(bool, favorAdmin);
        QFETCH(bool, favorOep);
        QFETCH(bool, favorActive);
        QFETCH(QStringList, userOeps);
        QFETCH(World, a);
        QFETCH(World, b);
        QFETCH(int, expected);
        LogCapture log;
        const int channels = EnabledLogChannels();
        SetLogChannelEnabled(LogChannel::Debug, true);
        const ServerImportanceComparer less(UserIn(userOeps), criteria, favorAdmin, favorActive, favorOep);
        auto ca = Card(a);
        auto cb = Card(b);
        QCOMPARE(less(ca.get(), cb.get()), expected == 1);
        QCOMPARE(less(cb.get(), ca.get()), expected == -1);
        SetEnabledLogChannels(channels);
        if (criteria > 8 && !a.scoreId.isEmpty())
            QVERIFY(log.Contains("ServerImportanceComparer: Unknown sort criteria 12 \"\""));
    }

    void properties()
    {
        // Random worlds over few values, so that every rule meets ties.
        QRandomGenerator random(20261226);
        const QStringList names{"alpha", "Alpha", "beta", "Gamma", "delta", "Harbour"};
        const QStringList companies{"Acme", "acme", "Zed"};
        const QStringList programmes{"", "oep-1", "oep-2", "oep-3"};
        std::vector<std::unique_ptr<TravikServerWidget>> cards;
        for (int i = 0; i < 40; ++i)
        {
            World w = Named(names.at(random.bounded(names.size())));
            w.company = companies.at(random.bounded(companies.size()));
            w.admin = random.bounded(3) == 0;
            const QString oep = programmes.at(random.bounded(programmes.size()));
            if (!oep.isEmpty())
                w = Oep(w, oep);
            if (random.bounded(5) == 0)
                w.oepName.clear();  // incomplete
            w.users = random.bounded(3);
            w.logins = random.bounded(3);
            if (random.bounded(3) != 0)
                w = Scores(w, random.bounded(3), random.bounded(3), random.bounded(3), random.bounded(3),
                           random.bounded(3), random.bounded(3));
            cards.push_back(Card(w));
        }
        const int n = int(cards.size());
        for (const QStringList& own : {QStringList(), QStringList{"oep-1"}, QStringList{"oep-1", "oep-3"}})
            for (int flags = 0; flags < 8; ++flags)
                for (int criteria = 0; criteria <= 8; ++criteria)
                {
                    const ServerImportanceComparer less(UserIn(own), criteria, flags & 1, flags & 2, flags & 4);
                    std::vector<std::vector<char>> before(n, std::vector<char>(n));
                    for (int i = 0; i < n; ++i)
                        for (int j = 0; j < n; ++j)
                            before[i][j] = less(cards[i].get(), cards[j].get());
                    const QByteArray where = QString("criteria %1, flags %2, %3 programmes")
                                                 .arg(criteria).arg(flags).arg(own.size()).toUtf8();
                    for (int i = 0; i < n; ++i)
                    {
                        QVERIFY2(!before[i][i], where.constData());
                        for (int j = 0; j < n; ++j)
                        {
                            QVERIFY2(!(before[i][j] && before[j][i]), where.constData());
                            for (int k = 0; k < n; ++k)
                            {
                                if (before[i][j] && before[j][k])
                                    QVERIFY2(before[i][k], where.constData());
                                const bool eqIJ = !before[i][j] && !before[j][i];
                                const bool eqJK = !before[j][k] && !before[k][j];
                                if (eqIJ && eqJK)
                                    QVERIFY2(!before[i][k] && !before[k][i], where.constData());
                            }
                        }
                    }
                }
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyOrdering>(argc, argv);
}

#include "test_lobby_ordering.moc"
