// The search box's matcher: hits and the suggestions it collects.
#include "OrvaniteRelevancyFilter.h"

#include <QtTest>

// Checks the search box's filter by replaying short call scripts on it and comparing what each
// call returns with what the filter has stored afterwards. Each row of Matching builds one filter
// from a term, so the calls in a row share state and their order matters. The other cases cover
// adding suggestions without matching, independence of copies, and putting the typed letters at
// the start of a text. Every filter is local to its case, so nothing carries over between cases or
// rows.
class TestLobbyRelevancy : public QObject
{
    Q_OBJECT
private slots:
    // Each call is "M:text" (Match), "I:text" (MatchIndirect) or "P:text"
    // (MatchIndirectParts), run in order.
    void Matching_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<bool>>("hits");
        QTest::addColumn<QStringList>("direct");
        QTest::addColumn<QStringList>("indirect");
        // "Harbour" starts with "har" and is direct, while "Old Harbour" holds it further in and
        // is indirect. "HAR" equals the term apart from case, so it is a hit but is not stored:
        // suggesting what is already typed adds nothing.
        QTest::newRow("direct, indirect, equal to the term")
            << "har" << false << QStringList{"M:Harbour", "M:Old Harbour", "M:HAR"} << QList<bool>{true, true, true}
            << QStringList{"Harbour"} << QStringList{"Old Harbour"};
        QTest::newRow("no hit") << "har" << false << QStringList{"M:Lighthouse", "I:Sea"} << QList<bool>{false, false}
                                << QStringList() << QStringList();
        // A text is held in one list at most, and direct wins: the later Match takes "Harbour" out
        // of the indirect values.
        QTest::newRow("indirect then direct moves it") << "har" << false << QStringList{"I:Harbour", "M:Harbour"}
                                                       << QList<bool>{true, true} << QStringList{"Harbour"}
                                                       << QStringList();
        QTest::newRow("direct then indirect stays direct") << "har" << false << QStringList{"M:Harbour", "I:Harbour"}
                                                           << QList<bool>{true, true} << QStringList{"Harbour"}
                                                           << QStringList();
        QTest::newRow("first spelling kept") << "har" << false << QStringList{"M:Harbour", "M:HARBOUR"}
                                             << QList<bool>{true, true} << QStringList{"Harbour"} << QStringList();
        QTest::newRow("indirect start is only indirect") << "har" << false << QStringList{"I:harbour tag"}
                                                         << QList<bool>{true} << QStringList()
                                                         << QStringList{"harbour tag"};
        // Neither text holds "blue sky" as a whole, so the separate words decide. "Sky is blue"
        // has both, in any order; "Blue water" lacks "sky" and fails.
        QTest::newRow("words as parts") << "blue sky" << false << QStringList{"M:Sky is blue", "M:Blue water"}
                                        << QList<bool>{true, false} << QStringList() << QStringList{"Sky is blue"};
        QTest::newRow("one word never by parts") << "blue" << false << QStringList{"P:Blue water"} << QList<bool>{false}
                                                 << QStringList() << QStringList();
        // Empty pieces between blanks must not count as words; only "blue" and "sky" are looked
        // for.
        QTest::newRow("several blanks between words") << "  blue    sky " << false << QStringList{"I:Sky is blue"}
                                                      << QList<bool>{true} << QStringList()
                                                      << QStringList{"Sky is blue"};
        QTest::newRow("case-sensitive whole term") << "Har" << true << QStringList{"M:harbour", "M:Harbour"}
                                                   << QList<bool>{false, true} << QStringList{"Harbour"}
                                                   << QStringList();
        // "harbour" does not contain "Har bour", but "har" and "bour" are both found once case is
        // ignored, even in a case-sensitive filter. A hit by parts is stored as indirect.
        QTest::newRow("case-sensitive, parts ignore case") << "Har bour" << true << QStringList{"M:harbour"}
                                                           << QList<bool>{true} << QStringList()
                                                           << QStringList{"harbour"};
        // Sorting by raw character codes would put "Avocado" before "about", since capitals come
        // first.
        QTest::newRow("sorted by lower-cased text")
            << "a" << false << QStringList{"M:apple", "M:Banana", "M:Avocado", "I:cAt", "M:about"}
            << QList<bool>{true, true, true, true, true} << QStringList{"about", "apple", "Avocado"}
            << QStringList{"Banana", "cAt"};
    }
    void Matching()
    {
        QFETCH(QString, term);
        QFETCH(bool, caseSensitive);
        QFETCH(QStringList, calls);
        QFETCH(QList<bool>, hits);
        QFETCH(QStringList, direct);
        QFETCH(QStringList, indirect);
        Orvanite::RelevancyFilter filter(term, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
        QList<bool> got;
        for (const QString& call : calls)
        {
            // Drops the two-character prefix, so "M:Harbour" passes on "Harbour".
            const QString text = call.mid(2);
            got << (call.startsWith("M:")   ? filter.Match(text)
                    : call.startsWith("I:") ? filter.MatchIndirect(text)
                                            : filter.MatchIndirectParts(text));
        }
        QCOMPARE(got, hits);
        QCOMPARE(filter.DirectValues(), direct);
        QCOMPARE(filter.IndirectValues(), indirect);
        // The order is part of the check: direct values come first, then indirect ones, without
        // sorting the two together.
        QCOMPARE(filter.AllValues(), direct + indirect);
        QCOMPARE(filter.HasDirectHits(), !direct.isEmpty());
        QCOMPARE(filter.HasIndirectHits(), !indirect.isEmpty());
        QCOMPARE(filter.HasHits(), !(direct + indirect).isEmpty());
    }

    void SuggestionResults()
    {
        Orvanite::RelevancyFilter filter("x", Qt::CaseInsensitive);
        QVERIFY(filter.IndirectSuggestion("Tag"));
        // Duplicates are found regardless of case, and false means that nothing new was stored.
        QVERIFY(!filter.IndirectSuggestion("TAG"));
        // Promotion from indirect to direct returns true and takes the spelling of this call, so
        // "tag" replaces "Tag".
        QVERIFY(filter.DirectSuggestion("tag"));
        QVERIFY(!filter.DirectSuggestion("Tag"));
        QVERIFY(filter.IndirectSuggestion("tAg"));  // already direct: true, nothing stored
        QCOMPARE(filter.DirectValues(), QStringList{"tag"});
        QVERIFY(filter.IndirectValues().isEmpty());

        // Changing a copy must leave the lists of the original as they were.
        Orvanite::RelevancyFilter copy = filter;
        copy.DirectSuggestion("other");
        QCOMPARE(filter.DirectValues(), QStringList{"tag"});
    }

    void GuaranteeStartsWithCase_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        // The typed letters replace as many at the start: "hAR" plus the remaining "bour" gives
        // "hARbour".
        QTest::newRow("case differs") << "hAR" << "Harbour" << "hARbour";
        QTest::newRow("case equal") << "Har" << "Harbour" << "Harbour";
        QTest::newRow("not at the start") << "bour" << "Harbour" << "Harbour";
        QTest::newRow("longer than the text") << "harbours" << "Harbour" << "Harbour";
    }
    void GuaranteeStartsWithCase()
    {
        QFETCH(QString, term);
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(Orvanite::RelevancyFilter(term, Qt::CaseInsensitive).GuaranteeStartsWithCase(text), result);
    }
};

QTEST_GUILESS_MAIN(TestLobbyRelevancy)
#include "test_lobby_relevancy.moc"
