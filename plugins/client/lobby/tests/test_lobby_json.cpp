// The lobby's readers of the web service's replies.
#include "OrvaniteConstants.h"
#include "OrvaniteLobbyJson.h"
#include "TestSupport.h"
#include "WebServiceProcess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QtTest>

// Feeds literal reply bodies to the readers in Orvanite::Json and compares the structures they
// hand back, along with the number of parse-error log lines. Most checks are table driven: a _data
// slot declares columns and rows, and Qt Test runs the slot of the same name once per row. In
// these tables, malformed JSON gives an empty result and one log line, whereas well-formed JSON
// with the wrong kind of root gives an empty result silently. Single unusable values are converted
// or zeroed, and incomplete records are dropped. The last slot reads a list fetched over HTTP from
// a running service process instead.
class TestLobbyJson : public QObject
{
    Q_OBJECT
private slots:
    void Stats_data()
    {
        // The C++ type streamed into a row must match its column exactly, hence 1200u and not 1200
        // below; QFETCH in the test then repeats the same name and type.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<uint>("users");
        QTest::addColumn<uint>("worlds");
        QTest::addColumn<bool>("logged");
        QTest::newRow("valid") << QByteArray(R"({"TotalUserCount": 1200, "TxmlCount": 17})") << 1200u << 17u << false;
        // A number sent as text converts to 1200, and the absent TxmlCount reads as 0; neither is
        // reported in the log.
        QTest::newRow("string number, missing key")
            << QByteArray(R"({"TotalUserCount": "1200"})") << 1200u << 0u << false;
        // Text that is no number gives 0, and so does a boolean: true must not turn into a count
        // of 1.
        QTest::newRow("not a number") << QByteArray(R"({"TotalUserCount": "many", "TxmlCount": true})") << 0u << 0u
                                      << false;
        // Out-of-range numbers become 0 and are neither wrapped nor clamped. Wrapped to 32 bits,
        // -4 would show up as 4294967292.
        QTest::newRow("negative and too large")
            << QByteArray(R"({"TotalUserCount": -4, "TxmlCount": 99999999999})") << 0u << 0u << false;
        // The body parses, so nothing is logged, but the reader does not look inside a list for
        // the object: the 3 is ignored.
        QTest::newRow("array root") << QByteArray(R"([{"TotalUserCount": 3}])") << 0u << 0u << false;
        QTest::newRow("not JSON") << QByteArray("{TotalUserCount: 3") << 0u << 0u << true;
        // Zero bytes count as malformed JSON, not as an empty object, so this row expects the log
        // line.
        QTest::newRow("empty body") << QByteArray() << 0u << 0u << true;
    }
    void Stats()
    {
        QFETCH(QByteArray, body);
        QFETCH(uint, users);
        QFETCH(uint, worlds);
        QFETCH(bool, logged);
        // Created before the reader runs, because the count at the end is about the messages
        // written during that call.
        LogCapture log;
        const Orvanite::Stats s = Orvanite::Json::DeserializeStats(body);
        // QCOMPARE wants the same type on both sides, so the field is cast to the column's uint.
        QCOMPARE(uint(s.totalUserCount), users);
        QCOMPARE(uint(s.txmlCount), worlds);
        // The comparison is exact: logging one failure twice breaks the test just as silence does.
        QCOMPARE(log.Count("JSON parse error while deserializing stats."), logged ? 1 : 0);
    }

    void OnlineStats_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<uint>("total");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<bool>("logged");
        // The expected counts 2 and 1 are the lengths of the two Users lists; the reply carries no
        // count per world.
        QTest::newRow("valid") << QByteArray(R"({"OnlineUserCount": 3, "SpaceUsers": [
            {"TxmlId": "harbour", "Users": ["alice", "bob"]}, {"TxmlId": "lighthouse", "Users": ["eve"]}]})")
                               << 3u << QStringList{"harbour", "lighthouse"} << QList<int>{2, 1} << false;
        // A missing SpaceUsers is an ordinary reply with no entries, and the total still converts
        // from text.
        QTest::newRow("no space users") << QByteArray(R"({"OnlineUserCount": "5"})") << 5u << QStringList()
                                        << QList<int>() << false;
        // Three elements give two entries. The 7 is no object and disappears, the object without
        // TxmlId stays with an empty id, and the numeric id 12 becomes the text "12". A missing
        // Users list counts as 0.
        QTest::newRow("non-object element skipped, empty entry kept")
            << QByteArray(R"({"OnlineUserCount": 1, "SpaceUsers": [7, {"Users": []}, {"TxmlId": 12}]})") << 1u
            << QStringList{"", "12"} << QList<int>{0, 0} << false;
        // A lone object is not taken for a list of one, yet the total beside it is still read as
        // 2.
        QTest::newRow("space users not a list")
            << QByteArray(R"({"OnlineUserCount": 2, "SpaceUsers": {"TxmlId": "a"}})") << 2u << QStringList()
            << QList<int>() << false;
        QTest::newRow("array root") << QByteArray("[]") << 0u << QStringList() << QList<int>() << false;
        QTest::newRow("not JSON") << QByteArray("nope") << 0u << QStringList() << QList<int>() << true;
    }
    void OnlineStats()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, ids);
        QFETCH(QList<int>, counts);
        QFETCH(uint, total);
        QFETCH(bool, logged);
        LogCapture log;
        const Orvanite::OnlineStats s = Orvanite::Json::DeserializeOnlineStats(body);
        QCOMPARE(uint(s.onlineUserCount), total);
        // Entry i of both lists describes spaceUsers[i], so the comparisons check the order of the
        // worlds as well as their content.
        QStringList gotIds;
        QList<int> gotCounts;
        for (const Orvanite::ServerOnlineStats& e : s.spaceUsers)
        {
            gotIds << e.txmlId;
            gotCounts << e.userCount;
            // Ties the stored count to the names actually kept, whatever numbers the row expects.
            QCOMPARE(e.userCount, e.users.size());
        }
        QCOMPARE(gotIds, ids);
        QCOMPARE(gotCounts, counts);
        QCOMPARE(log.Count("JSON parse error while deserializing online stats."), logged ? 1 : 0);
    }

    // Calls the list reader directly with variants instead of JSON text, to pin down what it does
    // with a list that already has content.
    void ServerStatsListAppends()
    {
        QList<Orvanite::ServerOnlineStats> out;
        // This earlier entry must survive: 1 present + 1 from the map + 0 from the string "b" = 2.
        // A reader that cleared the list first would leave 1.
        out << Orvanite::ServerOnlineStats();
        // Users is passed as a QStringList rather than a QVariantList, and its three names must
        // still be counted.
        Orvanite::Json::DeserializeServerStatsList(
            QVariantList{QVariantMap{{"TxmlId", "a"}, {"Users", QStringList{"x", "y", "z"}}}, QString("b")}, out);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[1].txmlId, QString("a"));
        QCOMPARE(out[1].userCount, 3);
    }

    void Scores_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<uint>>("first");  // the six scores of ids[0]
        QTest::addColumn<bool>("logged");
        // Six different values, so that two swapped fields would show. The line break inside the
        // raw string is plain white space to JSON.
        const QByteArray full = R"({"TxmlId": "a", "Day": 1, "Week": 2, "Month": 3, "ThreeMonths": 4,
            "HalfYear": 5, "Year": 6})";
        QTest::newRow("valid") << "[" + full + "]" << QStringList{"a"} << QList<uint>{1, 2, 3, 4, 5, 6} << false;
        // One absent score drops the whole entry. A score that is present but unusable is treated
        // differently, as the next row shows.
        QTest::newRow("missing Year dropped")
            << QByteArray(R"([{"TxmlId": "b", "Day": 1, "Week": 2, "Month": 3, "ThreeMonths": 4, "HalfYear": 5}])")
            << QStringList() << QList<uint>() << false;
        // The second object with id "a" replaces the first in the hash. Its "9" converts to 9,
        // while "x" and null become 0; null still counts as a present key, so the entry is kept,
        // giving 9, 0, 0, 4, 5, 6.
        QTest::newRow("duplicate id keeps the later") << "[" + full + R"(, {"TxmlId": "a", "Day": "9", "Week": "x",
            "Month": null, "ThreeMonths": 4, "HalfYear": 5, "Year": 6}])"
                                                      << QStringList{"a"} << QList<uint>{9, 0, 0, 4, 5, 6} << false;
        QTest::newRow("non-objects skipped") << "[1, \"s\", null, " + full + "]" << QStringList{"a"}
                                             << QList<uint>{1, 2, 3, 4, 5, 6} << false;
        // A complete entry outside a list is not accepted as a list of one.
        QTest::newRow("object root") << full << QStringList() << QList<uint>() << false;
        QTest::newRow("not JSON") << QByteArray("[{") << QStringList() << QList<uint>() << true;
    }
    void Scores()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, ids);
        QFETCH(QList<uint>, first);
        QFETCH(bool, logged);
        LogCapture log;
        const QHash<QString, Orvanite::ServerScore> scores = Orvanite::Json::DeserializeScores(body);
        // QHash returns its keys in no defined order, so they are sorted before being compared
        // with the row.
        QStringList keys = scores.keys();
        keys.sort();
        QCOMPARE(keys, ids);
        // Rows that expect no entry have no ids[0] to look up.
        if (!ids.isEmpty())
        {
            const Orvanite::ServerScore s = scores.value(ids[0]);
            // The id is held twice, as hash key and inside the value, and the two must agree.
            QCOMPARE(s.txmlId, ids[0]);
            // The extra parentheses keep the macro from splitting its arguments at the commas of
            // the braced list.
            QCOMPARE((QList<uint>{s.day, s.week, s.month, s.threeMonths, s.halfYear, s.year}), first);
        }
        QCOMPARE(log.Count("JSON parse error while deserializing scores."), logged ? 1 : 0);
    }

    void News_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<bool>>("important");
        QTest::addColumn<bool>("logged");
        // The result looks as if important items were put in front one by one and the others at
        // the end: "1", then "2, 1", then "3, 2, 1", then "3, 2, 1, 4". So important items come
        // out reversed and the rest in reply order.
        QTest::newRow("order 3, 2, 1, 4") << QByteArray(R"([{"Title": "1", "Message": "m"},
            {"Title": "2", "Message": "m", "Type": "critical"}, {"Title": "3", "Message": "m", "Type": "Important"},
            {"Title": "4", "Message": "m", "Type": "info"}])")
                                          << QStringList{"3", "2", "1", "4"} << QList<bool>{true, true, false, false}
                                          << false;
        QTest::newRow("letter case of the type") << QByteArray(R"([{"Title": "a", "Message": "m", "Type": "CRITICAL"}])")
                                                 << QStringList{"a"} << QList<bool>{true} << false;
        // Four elements leave one. An empty Message drops an item just as a missing one does,
        // while the numeric title 7 is accepted as the text "7". Without a Type the item is not
        // important.
        QTest::newRow("empty message, missing key, non-object dropped")
            << QByteArray(R"([{"Title": "a", "Message": ""}, {"Title": "b"}, 5, {"Title": 7, "Message": "m"}])")
            << QStringList{"7"} << QList<bool>{false} << false;
        QTest::newRow("object root") << QByteArray(R"({"Title": "a", "Message": "m"})") << QStringList()
                                     << QList<bool>() << false;
        QTest::newRow("not JSON") << QByteArray("[[") << QStringList() << QList<bool>() << true;
    }
    void News()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, titles);
        QFETCH(QList<bool>, important);
        QFETCH(bool, logged);
        LogCapture log;
        QStringList gotTitles;
        QList<bool> gotImportant;
        for (const Orvanite::NewsItem& n : Orvanite::Json::DeserializeNews(body))
        {
            gotTitles << n.title;
            gotImportant << n.important;
        }
        // Both lists were gathered in the reader's order, so a wrong sequence fails here even if
        // the right items are present.
        QCOMPARE(gotTitles, titles);
        QCOMPARE(gotImportant, important);
        QCOMPARE(log.Count("JSON parse error while deserializing news."), logged ? 1 : 0);
    }

    void Servers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<bool>("logged");
        // B lacks its address and is skipped with one warning, without ending the list: C follows
        // and is kept, its numeric TxmlUrl being enough. An empty filter lets servers of every id
        // through.
        QTest::newRow("second lacks TxmlUrl")
            << QByteArray(R"([{"TxmlName": "A", "CompanyName": "c", "TxmlUrl": "u"},
                {"TxmlName": "B", "CompanyName": "c"}, {"TxmlName": "C", "CompanyName": "c", "TxmlUrl": 5}])")
            << QStringList() << QStringList{"A", "C"} << 1 << false;
        // Ids are matched with letter case, so "B" fails against "b" and server 2 is left out.
        // Server 3 has no id and passes the filter. Leaving a server out this way is not a
        // warning.
        QTest::newRow("filter a, b") << QByteArray(R"([{"TxmlName": "1", "CompanyName": "c", "TxmlUrl": "u", "TxmlId": "a"},
                {"TxmlName": "2", "CompanyName": "c", "TxmlUrl": "u", "TxmlId": "B"},
                {"TxmlName": "3", "CompanyName": "c", "TxmlUrl": "u"}])")
                                     << QStringList{"a", "b"} << QStringList{"1", "3"} << 0 << false;
        // An element that is no object is reported like a record with too little data, whereas the
        // object root in the next row gives no warning.
        QTest::newRow("non-object element") << QByteArray(R"([3, {"TxmlName": "A", "CompanyName": "c", "TxmlUrl": "u"}])")
                                            << QStringList() << QStringList{"A"} << 1 << false;
        QTest::newRow("object root") << QByteArray(R"({"TxmlName": "A", "CompanyName": "c", "TxmlUrl": "u"})")
                                     << QStringList() << QStringList() << 0 << false;
        QTest::newRow("not JSON") << QByteArray("[{]") << QStringList() << QStringList() << 0 << true;
    }
    void Servers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, filter);
        QFETCH(QStringList, names);
        QFETCH(int, warnings);
        QFETCH(bool, logged);
        LogCapture log;
        QStringList got;
        for (const Orvanite::Server& s : Orvanite::Json::DeserializeServerRecords(body, filter))
            got << s.name;
        QCOMPARE(got, names);
        // Warnings about single records and the parse error are counted separately; a malformed
        // body must not produce the former.
        QCOMPARE(log.Count("Server JSON does not have enough data to construct a server object."),
                 warnings);
        QCOMPARE(log.Count("JSON parse error while deserializing servers."), logged ? 1 : 0);
    }

    void ServerFields()
    {
        // In a raw string, \t reaches the parser as a JSON escape and becomes a tab there, so
        // trimming is tested on tabs as well as blanks. The two records differ in which flags they
        // set and in whether OEP is complete.
        const QByteArray body = R"([{"TxmlName": "  Old Harbour ", "CompanyName": "\tDemo ", "TxmlUrl": " u ",
            "TxmlId": " id ", "TxmlImageUrl": "p", "CompanyImageUrl": "q", "Category": 4, "Tags": ["x", "y"],
            "Logincount": "many", "OEP": {"Id": "o", "Name": "School"}, "Online": true, "Maintenance": true},
            {"TxmlName": "N", "CompanyName": "C", "TxmlUrl": "u", "Logincount": 12, "OEP": {"Id": "o"},
            "Public": true, "Admin": true}])";
        const QList<Orvanite::Server> s = Orvanite::Json::DeserializeServerRecords(body, QStringList());
        QCOMPARE(s.size(), 2);
        QCOMPARE(s[0].name, QString("Old Harbour"));
        QCOMPARE(s[0].company, QString("Demo"));
        // Trimming applies to the name and the company. The address and the id keep their blanks,
        // so do not extend it to them without changing these two checks.
        QCOMPARE(s[0].txmlUrl, QString(" u "));
        QCOMPARE(s[0].txmlId, QString(" id "));
        QCOMPARE(s[0].txmlPictureUrl, QString("p"));
        QCOMPARE(s[0].companyPictureUrl, QString("q"));
        QCOMPARE(s[0].category, QString("4"));
        // A complete OEP object adds the tag "OEP" behind the tags sent by the service.
        QCOMPARE(s[0].tags, (QStringList{"x", "y", "OEP"}));
        QCOMPARE(uint(s[0].loginCount), 0u);
        QCOMPARE(s[0].oepId, QString("o"));
        QCOMPARE(s[0].oepName, QString("School"));
        // The flags are compared in the order online, public, maintenance, administrator; a flag
        // absent from the record reads as false.
        QCOMPARE((QList<bool>{s[0].isOnline, s[0].isPublic, s[0].isUnderMaintenance, s[0].isAdministrator}),
                 (QList<bool>{true, false, true, false}));
        QCOMPARE(uint(s[1].loginCount), 12u);
        // This OEP has an Id but no Name. It is ignored as a whole: the id is not kept and no tag
        // is added.
        QVERIFY(s[1].oepId.isEmpty() && s[1].oepName.isEmpty());
        QVERIFY(s[1].tags.isEmpty());
        QCOMPARE((QList<bool>{s[1].isOnline, s[1].isPublic, s[1].isUnderMaintenance, s[1].isAdministrator}),
                 (QList<bool>{false, true, false, true}));
    }

    // The stand-in web service's world list, fetched over HTTP with a
    // session of its accounts.
    void ServersFromWebService()
    {
        WebServiceProcess service;
        QVERIFY(service.Start());
        service.Configure();
        QNetworkAccessManager network;
        QNetworkRequest request(Orvanite::UrlServers.Url());
        // Ends the test before a request goes out if the address does not belong to the process
        // just started.
        QVERIFY(request.url().toString().startsWith(service.Origin()));
        request.setRawHeader("userhash", "A1ice-Session-7f3e9c");
        QNetworkReply* reply = network.get(request);
        // get() returns at once and the request proceeds while wait() runs the event loop, so a
        // spy attached here still sees the signal. The wait gives up after 15 s.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QList<Orvanite::Server> servers = Orvanite::Json::DeserializeServerRecords(reply->readAll(), {});
        // The body has been read and parsed by now, so the reply can go on the next turn of the
        // event loop.
        reply->deleteLater();
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers[0].name, QString("Harbour"));
        QCOMPARE(servers[0].company, QString("Orvanite Demo"));
        QCOMPARE(servers[0].tags, (QStringList{"sea", "boats"}));
        QCOMPARE(uint(servers[0].loginCount), 42u);
        QVERIFY(servers[0].isOnline && servers[0].isPublic && !servers[0].isAdministrator);
        QCOMPARE(servers[1].txmlId, QString("lighthouse"));
        QCOMPARE(servers[1].oepName, QString("Harbour School"));
        QCOMPARE(servers[1].tags, (QStringList{"learning", "OEP"}));
        QVERIFY(!servers[1].isOnline && !servers[1].isPublic && servers[1].isAdministrator);
    }
};

int main(int argc, char** argv)
{
    // The runner's result becomes the exit code. The .moc include below belongs to the file
    // because a Q_OBJECT class is declared in a .cpp.
    return RunWithFramework<TestLobbyJson>(argc, argv);
}

#include "test_lobby_json.moc"
