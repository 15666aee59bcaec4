// The lobby's search box: completion, suggestions, the keys that apply a
// completion, the timing of Return, and the sorting settings in their file.
#include "ConfigAPI.h"
#include "Framework.h"
#include "TestSupport.h"
#include "TravikSceneWidget.h"
#include "TravikServerFilter.h"
#include "TravikServerWidget.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace
{
    /// The part of the lobby that the search box sees, recording what the box asks of it.
    class TestLobby : public QWidget, public TravikServerFilterHost
    {
    public:
        TestLobby()
        {
            resize(1100, 700);
            frame = new QWidget(this);
            frame->setGeometry(0, 0, 880, 700);
            new QVBoxLayout(frame);
        }
        ~TestLobby() override { qDeleteAll(cards); }

        Framework* GetFramework() override { return Framework::instance; }
        QList<TravikServerWidget*> Servers() override { return cards; }
        void OrderServers(bool resetPage, bool animateHide) override
        {
            orders << QPair<bool, bool>(resetPage, animateHide);
        }
        int VisibleServers() override { return visible; }
        void SelectFirstServer() override { ++firstSelected; }
        void UnselectCurrentServer() override {}
        void CleanInputFocus() override {}
        QWidget* ContentFrame() override { return frame; }

        void AddWorld(const QString& name, const QString& company)
        {
            Orvanite::Server s;
            s.name = name;
            s.company = company;
            s.txmlId = name;
            s.isPublic = true;
            cards << new TravikServerWidget(nullptr, s);
        }

        QWidget* frame;
        QList<TravikServerWidget*> cards;
        QList<QPair<bool, bool>> orders;
        int visible = 2;
        int firstSelected = 0;
    };

    struct Deferred
    {
        int msec;
        std::function<void()> f;
    };

    QString ConfigFile() { return Framework::instance->Config()->FilePath(TravikServerFilter::cConfigFile); }
}

class TestLobbySearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestLobby> lobby;
    TravikServerFilter* box = nullptr;
    QList<Deferred> deferred;

    /// A lobby with the worlds and its search box shown, focused and empty.
    void Make(const QStringList& worlds)
    {
        lobby.reset(new TestLobby());
        for (const QString& w : worlds)
            lobby->AddWorld(w.section('/', 0, 0), w.section('/', 1));
        box = new TravikServerFilter(lobby.get());
        lobby->frame->layout()->addWidget(box);
        deferred.clear();
        box->SetDeferFunction([this](int msec, std::function<void()> f) { deferred << Deferred{msec, f}; });
        lobby->show();
        QApplication::setActiveWindow(lobby.get());
        QVERIFY(QTest::qWaitForWindowActive(lobby.get()));
        box->Show();
        box->FocusSearchBox();
        QVERIFY(box->hasFocus());
        QCOMPARE(box->toPlainText(), QString());
    }

    QStringList ListEntries() const
    {
        QStringList entries;
        for (int i = 0; i < box->SuggestionListWidget()->count(); ++i)
            entries << box->SuggestionListWidget()->item(i)->text();
        return entries;
    }

private slots:
    void cleanup()
    {
        if (box)
            box->UnInitialize(Framework::instance);
        delete box;
        box = nullptr;
        lobby.reset();
    }

    // Typing "har": the first direct hit in key order completes in place (cut
    // at a blank when the other direct hits do not continue it), the other
    // texts are listed with their start spelled as typed.
    void Completion_data()
    {
        QTest::addColumn<QStringList>("worlds");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("list");
        QTest::newRow("two harbour worlds") << QStringList{"Harbour Town/Demo", "Harbour East/Charter Lines"} << "bour"
                                            << QStringList{"harbour Town", "Charter Lines"};
        QTest::newRow("one harbour world") << QStringList{"Harbour Town/Demo", "Lighthouse/Demo"} << "bour Town"
                                           << QStringList();
        QTest::newRow("only an indirect hit") << QStringList{"Lighthouse/Charter Lines"} << QString()
                                              << QStringList{"Charter Lines"};
    }
    void Completion()
    {
        QFETCH(QStringList, worlds);
        QFETCH(QString, label);
        QFETCH(QStringList, list);
        Make(worlds);
        QTest::keyClicks(box, "har");
        QCOMPARE(box->GetTerm(), QString("har"));
        QCOMPARE(box->SuggestionLabel()->text(), label);
        QCOMPARE(box->SuggestionLabelItem()->isVisible(), !label.isEmpty());
        QCOMPARE(ListEntries(), list);
        QCOMPARE(box->SuggestionPanel()->isVisible(), !list.isEmpty());
        QCOMPARE(box->SuggestionListWidget()->isVisible(), !list.isEmpty());
        QVERIFY(box->OrderTimer().isActive());
        QCOMPARE(box->OrderTimer().interval(), 250);
        // The cards not matched are filtered out.
        for (TravikServerWidget* card : lobby->cards)
            QCOMPARE(card->filtered, !card->server.name.startsWith("Harbour") && !card->server.company.contains("har", Qt::CaseInsensitive));
        // The ordering waits for the timer: the worlds are ordered once, with the term.
        QTRY_COMPARE(lobby->orders.size(), 1);
        QCOMPARE(lobby->orders[0], qMakePair(true, true));
    }

    // Tab, End, and Right at the end of the text take the completion and order
    // at once; Right inside the text only moves the cursor.
    void ApplyKeys_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("text");
        QTest::newRow("Tab") << QList<int>{Qt::Key_Tab} << "harbour Town";
        QTest::newRow("End") << QList<int>{Qt::Key_End} << "harbour Town";
        QTest::newRow("Right at the end") << QList<int>{Qt::Key_Right} << "harbour Town";
        QTest::newRow("Right inside the text") << QList<int>{Qt::Key_Home, Qt::Key_Right} << "har";
    }
    void ApplyKeys()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, text);
        Make({"Harbour Town/Demo", "Lighthouse/Demo"});
        QTest::keyClicks(box, "har");
        QVERIFY(lobby->orders.isEmpty());
        for (int key : keys)
            QTest::keyClick(box, Qt::Key(key));
        QCOMPARE(box->toPlainText(), text);
        const bool applied = text != "har";
        QCOMPARE(lobby->orders.size(), applied ? 1 : 0);
        QCOMPARE(box->OrderTimer().isActive(), !applied);
        if (applied)
        {
            QCOMPARE(lobby->orders[0], qMakePair(true, true));
            QVERIFY(box->textCursor().atEnd());
            QVERIFY(!box->SuggestionPanel()->isVisible());
        }
    }

    // Return selects the first visible world: after 250 ms while an ordering
    // is still pending (so that it sees the new order), after 1 ms otherwise.
    void ReturnTiming_data()
    {
        QTest::addColumn<bool>("orderPending");
        QTest::addColumn<int>("delay");
        QTest::newRow("ordering pending") << true << 250;
        QTest::newRow("ordered") << false << 1;
    }
    void ReturnTiming()
    {
        QFETCH(bool, orderPending);
        QFETCH(int, delay);
        Make({"Harbour Town/Demo", "Harbour East/Demo"});
        QTest::keyClicks(box, "har");
        if (!orderPending)
            QTRY_VERIFY(!box->OrderTimer().isActive());
        deferred.clear();
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(!box->hasFocus());
        QVERIFY(!box->SuggestionPanel()->isVisible() && !box->SuggestionLabelItem()->isVisible());
        QCOMPARE(box->toPlainText(), QString("har"));
        QCOMPARE(lobby->firstSelected, 0);
        QVERIFY(!deferred.isEmpty());
        QCOMPARE(deferred.last().msec, delay);
        deferred.last().f();
        QCOMPARE(lobby->firstSelected, 1);
    }

    // An empty box orders once; more empty-term shots do not order again
    // until a term was typed. Private worlds and worlds under maintenance that
    // are not shown are not matched and keep their state.
    void EmptyTermAndHiddenWorlds()
    {
        Make({"Harbour Town/Demo", "Harbour East/Demo", "Harbour Lock/Demo"});
        lobby->cards[1]->server.isPublic = false;
        lobby->cards[2]->server.isUnderMaintenance = true;
        box->showPrivateWorlds = false;
        box->showMaintenanceWorlds = false;
        lobby->cards[1]->filtered = true;
        lobby->cards[2]->filtered = true;
        box->OnOrderServers();
        box->OnOrderServers();
        QCOMPARE(lobby->orders, (QList<QPair<bool, bool>>{{false, false}}));

        QTest::keyClicks(box, "har");
        QCOMPARE(box->SuggestionLabel()->text(), QString("bour Town"));  // the hidden worlds suggest nothing
        QVERIFY(!lobby->cards[0]->filtered);
        QVERIFY(lobby->cards[1]->filtered && lobby->cards[2]->filtered);
        box->OnOrderServers();
        QCOMPARE(lobby->orders.size(), 2);
        QCOMPARE(lobby->orders.last(), qMakePair(true, true));
        box->clear();
        box->OnOrderServers();
        box->OnOrderServers();
        QCOMPARE(lobby->orders.size(), 3);
        QCOMPARE(lobby->orders.last(), qMakePair(false, false));
    }

    // In the list: Down walks to the last row and stays there, Up above the
    // first row gives the focus back to the box with the list left open,
    // Return takes the current entry as the term and orders at once.
    void SuggestionListKeys()
    {
        Make({"Harbour Town/Demo", "Harbour East/Charter Lines", "Harbour West/Demo"});
        QTest::keyClicks(box, "har");
        QCOMPARE(ListEntries(), (QStringList{"harbour Town", "harbour West", "Charter Lines"}));
        QTest::keyClick(box, Qt::Key_Down);
        QListWidget* list = box->SuggestionListWidget();
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(!box->hasFocus());
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 2);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentRow(), 0);
        QTest::keyClick(list, Qt::Key_Up);
        QVERIFY(box->hasFocus());
        QVERIFY(box->SuggestionPanel()->isVisible());

        QTest::keyClick(box, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        lobby->orders.clear();
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(box->toPlainText(), QString("harbour West"));
        QCOMPARE(lobby->orders, (QList<QPair<bool, bool>>{{true, true}}));
        QVERIFY(!box->OrderTimer().isActive());
    }

    // The sorting button turns orange for a while when shown, except for
    // the criterion "All time world visitors".
    void SortButtonHighlight_data()
    {
        QTest::addColumn<int>("criterion");
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("popularity") << 5 << true;
        QTest::newRow("all time visitors") << 6 << false;
    }
    void SortButtonHighlight()
    {
        QFETCH(int, criterion);
        QFETCH(bool, highlighted);
        Make({});
        box->sortCriteriaType = criterion;
        deferred.clear();
        box->SetSortCriteriaInterfaceVisible(true);
        QVERIFY(box->SortCriteriaButton()->isVisible());
        QCOMPARE(box->SortCriteriaButton()->styleSheet(), highlighted ? QString("color: rgb(219, 137, 37);") : QString());
        bool restore = false;
        for (const Deferred& d : deferred)
            if (d.msec == 1500)
            {
                restore = true;
                d.f();
            }
        QCOMPARE(restore, highlighted);
        QCOMPARE(box->SortCriteriaButton()->styleSheet(), QString());
    }

    // Hidden while the lobby is hidden, the box stays hidden when the lobby
    // shows again, until the lobby shows it.
    void HiddenWithTheLobby()
    {
        Make({});
        lobby->hide();
        box->Hide();
        lobby->show();
        QVERIFY(!box->isVisible());
        box->Show();
        QVERIFY(box->isVisible());
    }

    // A changed setting writes all six keys, each from its own member, and
    // is announced once; a new box reads them back.
    void SettingsWritten()
    {
        Make({});
        box->sortCriteriaType = 3;
        box->favorAdministratedWorlds = false;
        box->favorOEPWorlds = true;
        box->showMaintenanceWorlds = true;
        box->showPrivateWorlds = false;
        QSignalSpy changed(box, &TravikServerFilter::SortConfigChanged);
        QAction* active = nullptr;
        for (QAction* act : box->SortMenu()->actions())
            if (act->text() == "Spaces with users first")
                active = act;
        QVERIFY(active && active->isCheckable());
        active->setChecked(true);
        active->trigger();  // unchecks it
        QCOMPARE(changed.count(), 1);
        QCOMPARE(box->favorActiveWorlds, false);

        QSettings file(ConfigFile(), QSettings::IniFormat);
        QCOMPARE(file.value("sorting/sortCriteriaType").toInt(), 3);
        QCOMPARE(file.value("sorting/favorAdministratedWorlds").toBool(), false);
        QCOMPARE(file.value("sorting/favorOEPWorlds").toBool(), true);
        QCOMPARE(file.value("sorting/favorActiveWorlds").toBool(), false);
        QCOMPARE(file.value("sorting/showMaintenanceWorlds").toBool(), true);
        QCOMPARE(file.value("sorting/showPrivateWorlds").toBool(), false);

        // A criterion from the menu: the button names it.
        for (QAction* act : box->SortMenu()->actions())
            if (act->property("scoreCriterialIndex").toInt() == 7 && act->property("scoreCriterialIndex").isValid())
                act->trigger();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(box->SortCriteriaButton()->text(), QString("Alphabetically by name"));

        TravikServerFilter again(lobby.get());
        QCOMPARE(again.sortCriteriaType, 7);
        QCOMPARE(again.favorAdministratedWorlds, false);
        QCOMPARE(again.favorOEPWorlds, true);
        QCOMPARE(again.favorActiveWorlds, false);
        QCOMPARE(again.showMaintenanceWorlds, true);
        QCOMPARE(again.showPrivateWorlds, false);
        again.UnInitialize(Framework::instance);
        QFile::remove(ConfigFile());
    }

    // A fresh file gets the defaults, written with their keys.
    void FreshFileDefaults()
    {
        QFile::remove(ConfigFile());
        LogCapture log;
        Make({});
        QCOMPARE(box->sortCriteriaType, 5);
        QVERIFY(box->favorAdministratedWorlds && box->favorOEPWorlds && box->favorActiveWorlds &&
                box->showMaintenanceWorlds && box->showPrivateWorlds);
        QSettings file(ConfigFile(), QSettings::IniFormat);
        QCOMPARE(file.value("sorting/sortCriteriaType").toInt(), 5);
        for (const char* key : {"favorAdministratedWorlds", "favorOEPWorlds", "favorActiveWorlds", "showMaintenanceWorlds",
                                "showPrivateWorlds"})
        {
            QVERIFY2(file.contains(QString("sorting/") + key), key);
            QVERIFY2(file.value(QString("sorting/") + key).toBool(), key);
        }
        QCOMPARE(box->SortCriteriaButton()->text(), QString("Popularity"));
        QVERIFY(!log.Contains("sort criterion"));
    }

    // A stored criterion that is none is kept as it is (the ordering's
    // business) and reported once, naming the file, the key and the value.
    void StoredCriterionOutOfRange()
    {
        Framework::instance->Config()->Write(TravikServerFilter::cConfigFile, TravikServerFilter::cConfigSection,
                                             "sortCriteriaType", 12);
        LogCapture log;
        Make({});
        QCOMPARE(box->sortCriteriaType, 12);
        QCOMPARE(log.Count("TravikServerFilter: The stored sort criterion is not one of 0 to 8"), 1);
        const QString line = log.lines.filter("stored sort criterion").value(0);
        QVERIFY2(line.contains(ConfigFile()), qPrintable(line));
        QVERIFY2(line.contains("\"sorting/sortCriteriaType\""), qPrintable(line));
        QVERIFY2(line.contains("\"12\""), qPrintable(line));
        QFile::remove(ConfigFile());
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbySearch>(argc, argv);
}

#include "test_lobby_search.moc"
