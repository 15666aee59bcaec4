// Menu: the host's menu bar after the client took it over, the "Session"
// menu after the standard creation order, group titles, and "Applications".
#include "ConfigAPI.h"
#include "ShellTestSupport.h"
#include "TravikMenu.h"
#include "TravikNotifications.h"
#include "TravikSounds.h"
#include "TravikTaskbar.h"
#include "UiMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

// Checks the menu bar and the two client menus by listing their actions as text and comparing the
// lists. One framework and one TravikMenu are built in initTestCase() and shared by the tests,
// which Qt Test runs in the order they are declared. The order therefore matters: the full listing
// is compared first, and later tests delete entries, empty groups and add new ones. A test that
// changes a shared host entry puts it back before it ends.
class TestShellMenu : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellTestFramework> t;
    TravikMenu* menu = nullptr;
    // Entries made by Add(). One that a test deletes must be taken out first, or a later pass over
    // the list would read a dead pointer.
    QList<QAction*> owned;

    // Visibility is set before the entry goes into the menu, so a hidden one is already hidden
    // when its group takes it in.
    QAction* Add(const QString& text, const QString& group, bool visible = true)
    {
        QAction* a = new QAction(text, this);
        a->setVisible(visible);
        owned << a;
        menu->AddAction(a, group);
        return a;
    }
    // Leaves out hidden titles but lists hidden entries, which is why "CAVE Settings" appears in
    // the expected order although it was added hidden. Titles get a "title " prefix to tell the
    // group "Session" from an entry.
    QStringList SessionEntries() const
    {
        QStringList out;
        for (QAction* a : menu->SessionMenu()->actions())
            if (a->isVisible() || !a->property("menuGroupTitle").toBool())
                out << (a->property("menuGroupTitle").toBool() ? "title " : "") + a->text();
        return out;
    }
    // Marks hidden actions instead of dropping them, so a comparison covers both the order and
    // what the user can see.
    static QStringList Texts(const QList<QAction*>& actions)
    {
        QStringList out;
        for (QAction* a : actions)
            out << (a->isSeparator() ? QString("-") : a->text()) + (a->isVisible() ? "" : " (hidden)");
        return out;
    }

private slots:
    void initTestCase()
    {
        t.reset(new ShellTestFramework());
        menu = new TravikMenu(t->fw.get());
        // The services' entries in the plug-in's creation order: the
        // presentation tool, the lobby, the avatar editor, the multi-screen
        // output, then the plug-in's own at the end of its start-up.
        Add("Orvanite Marlune", "Utilities");
        Add("Direct Login", "Session");
        Add("Edit Profile", "Session");
        Add("Disconnect", "Session");
        Add("Edit Avatar", "Session");
        Add("CAVE Settings", "Utilities", false);
        Add("Settings", "Utilities");
        Add("Clear Asset Cache", "Utilities");
        Add("Check Updates", "Utilities");
    }
    void cleanupTestCase()
    {
        // The menu was built from the framework, so it goes first.
        delete menu;
        t.reset();
    }

    void menuBarAfterTakeOver()
    {
        QMenuBar* bar = t->fw->Ui()->MainWindow()->menuBar();
        QCOMPARE(Texts(bar->actions()),
                 (QStringList{"&File (hidden)", "Session", "Applications", "&Tools", "&Help"}));
        QCOMPARE(Texts(menu->TopLevelMenu("Help")->actions()),
                 (QStringList{"About Qt (hidden)", "Orvanite website", "Orvanite documentation", "Show Licenses",
                              "Show EULA", "-", "About Orvanite", "About Darizi"}));
        // Holds only as long as no taskbar action has been added, so it depends on running before
        // applicationsFollowTheTaskbar().
        QVERIFY(!menu->ApplicationMenu()->isEnabled());
    }

    void sessionMenuAfterTheStandardOrder()
    {
        // A new entry goes directly under its group's title, so each group reads in reverse order
        // of adding: "Direct Login" came first and ends below "Edit Profile", "Disconnect" and
        // "Edit Avatar". "Exit" was not added by the test; it comes with the menu and stays last
        // in its group.
        QCOMPARE(SessionEntries(),
                 (QStringList{"title Session", "Edit Avatar", "Disconnect", "Edit Profile", "Direct Login", "Exit",
                              "title Utilities", "Check Updates", "Clear Asset Cache", "Settings", "CAVE Settings",
                              "Orvanite Marlune"}));
        QAction* title = menu->TitleAction("Utilities");
        QVERIFY(title && !title->isEnabled() && title->font().bold());
        QCOMPARE(title->font().pixelSize(), 13);
        QCOMPARE(menu->Action("Settings")->property("menuGroup").toString(), QString("Utilities"));
        // "Settings" is an entry and not a group, so asking for its title gives null.
        QVERIFY(!menu->TitleAction("Settings"));
    }

    void emptyGroupsLoseTheirTitles()
    {
        // An empty group name is replaced by "Miscellaneous", which makes the title on first use.
        QAction* only = Add("Only", "");
        QCOMPARE(only->property("menuGroup").toString(), QString("Miscellaneous"));
        QAction* title = menu->TitleAction("Miscellaneous");
        QVERIFY(title && title->isVisible());
        QCOMPARE(menu->SessionMenu()->actions().last(), only);  // a new group starts at the end

        owned.removeAll(only);
        delete only;
        // The title goes away within the delete itself; no event loop runs in between.
        QVERIFY(!title->isVisible());
        // Hidden entries still count: their group keeps its title.
        QVERIFY(menu->TitleAction("Utilities")->isVisible());

        // The hidden title is shown again rather than made anew, and the entry lands right below
        // it.
        QAction* again = Add("Again", "Miscellaneous");
        QVERIFY(title->isVisible());
        const QList<QAction*> actions = menu->SessionMenu()->actions();
        QCOMPARE(actions.indexOf(again), actions.indexOf(title) + 1);

        // Deleting every entry of "Session" hides its title too.
        QStringList sessionTexts{"Edit Avatar", "Disconnect", "Edit Profile", "Direct Login"};
        // Loops over a copy, because the body removes elements from the list.
        for (QAction* a : QList<QAction*>(owned))
            if (sessionTexts.contains(a->text()))
            {
                owned.removeAll(a);
                delete a;
            }
        QVERIFY(menu->TitleAction("Session")->isVisible());  // "Exit" is still there
        delete menu->Action("Exit");
        QVERIFY(!menu->TitleAction("Session")->isVisible());
    }

    void applicationsFollowTheTaskbar()
    {
        TravikTaskbar bar(t->fw.get(), nullptr);
        // Connected before the action is added, since the signal sent while adding is what brings
        // the entry into "Applications". The names in SIGNAL and SLOT are resolved only at run
        // time, so a renamed slot would fail here and not in the build.
        connect(&bar, SIGNAL(ActionAdded(QAction*)), menu, SLOT(OnTaskbarActionAdded(QAction*)));
        QAction* tool = bar.AddAction("Storage", this);
        QVERIFY(menu->ApplicationMenu()->isEnabled());
        QCOMPARE(menu->ApplicationMenuActionCount(), 1);
        // The "Session" entry wins when both menus hold the text.
        QAction* session = Add("Storage", "Utilities");
        QCOMPARE(menu->Action("Storage"), session);
        delete tool;
        QVERIFY(!menu->ApplicationMenu()->isEnabled());
        QVERIFY(menu->IsApplicationMenuEmpty());
    }

    void hostEntriesByName()
    {
        // Found without the ampersand that marks the shortcut letter in the menu's real title,
        // "&Tools".
        QVERIFY(menu->TopLevelMenu("Tools"));
        menu->SetActionEnabled("Tools", "Scene", false);
        for (QAction* a : menu->TopLevelMenu("Tools")->actions())
            QCOMPARE(a->isEnabled(), a->text() != "Scene");
        // Enabled again because the menu is shared with the tests that follow.
        menu->SetActionEnabled("Tools", "Scene", true);
        QVERIFY(!menu->TopLevelMenu("Nope"));
        QVERIFY(!menu->HasOpenMenus());
    }

    void scriptsSeeTheShellServicesAsObjects()
    {
        // Qt sets this flag for pointers to QObject classes; with it a variant holding such a
        // pointer can be read as a QObject*.
        for (int type : {qMetaTypeId<TravikMenu*>(), qMetaTypeId<TravikSounds*>(),
                         qMetaTypeId<TravikNotifications*>(), qMetaTypeId<TravikTaskbar*>()})
            QVERIFY(QMetaType::typeFlags(type) & QMetaType::PointerToQObject);
    }

    void withoutAMainWindowNothingIsBuilt()
    {
        // As on a headless host: no user interface.
        UiAPI* ui = t->fw->Ui();
        // The user interface is taken away only while the menu is constructed and put back before
        // the checks, as a failing check returns at once and would leave the shared framework
        // without one.
        t->fw->RegisterUiAPI(nullptr);
        TravikMenu none(t->fw.get());
        t->fw->RegisterUiAPI(ui);
        QVERIFY(!none.SessionMenu() && !none.ApplicationMenu());
        QVERIFY(none.IsSessionMenuEmpty());
        QCOMPARE(none.SessionMenuActionCount(), 0);
        QVERIFY(!none.HasOpenMenus());
        QAction a("x", nullptr);
        none.AddAction(&a, "G");
        QVERIFY(!a.property("menuGroup").isValid());
    }

    // Every interface picture the client's code names is among the drawn
    // ones (a missing one shows as no icon at all).
    void everyNamedPictureExists()
    {
        QStringList missing;
        const QRegularExpression named(":/images/[A-Za-z0-9_.-]+\\.(png|gif|jpg|svg)");
        QDirIterator files(TRAVIK_CLIENT_SOURCE_DIR, {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
        int seen = 0;
        while (files.hasNext())
        {
            const QString path = files.next();
            // Pictures named only by tests do not count.
            if (path.contains("/tests/"))
                continue;
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QRegularExpressionMatchIterator it = named.globalMatch(QString::fromUtf8(f.readAll()));
            while (it.hasNext())
            {
                const QString picture = it.next().captured(0);
                ++seen;
                if (!QFile::exists(picture) && !missing.contains(picture))
                    missing << picture + " (" + QFileInfo(path).fileName() + ")";
            }
        }
        // A wrong or empty source folder would leave the list of missing pictures empty too and
        // pass without looking at anything.
        QVERIFY(seen > 0);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
    }

    void aboutDialogLinksAreEscaped()
    {
        t->fw->Config()->Write("halvorsoft", "clientplugin", "website url", "https://example.org/?a=1&b=<2>");
        QString title, link;
        // Started before the dialog opens, because the call that shows it returns only after it is
        // closed; the timer fires in the dialog's own event loop. The texts are copied out there
        // and compared afterwards.
        QTimer::singleShot(50, this, [&]() {
            QDialog* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            title = d->windowTitle();
            link = d->findChild<QLabel*>("labelLink")->text();
            d->close();
        });
        menu->ShowAboutOrvaniteDialog();
        QCOMPARE(title, QString("About Orvanite"));
        // In the link's markup the address must have its & written as &amp; and its <2> as
        // &lt;2&gt;, or the label would read part of it as a tag.
        QVERIFY2(link.contains("https://example.org/?a=1&amp;b=&lt;2&gt;"), qPrintable(link));
    }
};

QTEST_MAIN(TestShellMenu)
#include "test_shell_menu.moc"
