// The signed-in user with its permission level and pending queries, and the
// current world with the users of messages 102 and 103.
#include "OrvaniteUser.h"
#include "OrvaniteWorld.h"
#include "TestSupport.h"

#include <QMetaObject>
#include <QScriptEngine>

#include <functional>

// Checks how a user object answers questions about its permission level, and how a world object
// builds, replaces and drops users from raw message bytes. A permission query stays pending until
// a level is set, which completes and destroys it; once a level is known, a new query is answered
// by a call put off through the scheduler. World tests feed bodies to ClientJoined and ClientLeft
// and compare the user list, the signals and the log. Spies have to be attached before the call
// under test, because that call may both emit the signal and destroy the sender.
Q_DECLARE_METATYPE(OrvaniteUser*)

namespace
{
    /// Records deferred calls instead of starting timers; the test runs them.
    struct ManualScheduler
    {
        struct Call
        {
            // The delay asked for in milliseconds; it is kept for comparison and RunAll does not
            // wait for it.
            int msec;
            std::function<void()> call;
        };
        // Calls not yet run, in the order they were made. An empty list proves that the user put
        // nothing off.
        QList<Call> calls;

        // The returned function captures this, so the ManualScheduler has to stay in place while
        // the user can still call it. The QObject argument is ignored: a recorded call stays in
        // the list even if that object is destroyed.
        OrvaniteUser::Scheduler Get()
        {
            return [this](int msec, QObject*, std::function<void()> call) { calls << Call{msec, call}; };
        }
        void RunAll()
        {
            // Works on a copy and empties the list first, so a call that schedules another one
            // adds it for the next RunAll instead of changing the list during the loop.
            const QList<Call> pending = calls;
            calls.clear();
            for (const Call& c : pending)
                c.call();
        }
    };

    // Builds a body from ints, so values above 0x7F such as 0x81 can stand in the braces without a
    // narrowing error; each one is cast to a single char.
    QByteArray Bytes(std::initializer_list<int> values)
    {
        QByteArray b;
        for (int v : values)
            b.append(char(v));
        return b;
    }
}

// Each test builds its own user or world on the stack, so the tests do not depend on each other's
// order. A function ending in _data supplies the rows for the test of the same name, which runs
// once per row.
class TestUserWorld : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Orvanite::RegisterMetaTypes();
    }

    // --- OrvaniteUser and TravikUserAuthenticator

    void queryBeforeLevelIsAnsweredOnceByLevel()
    {
        OrvaniteUser user;
        ManualScheduler scheduler;
        user.SetScheduler(scheduler.Get());
        TravikUserAuthenticator* first = user.RequestAuthentication();
        TravikUserAuthenticator* second = user.RequestAuthentication();
        // While a query is pending, a second request returns the same object, so one answer serves
        // both callers.
        QCOMPARE(first, second);
        // With no level known there is nothing to put off; the answer has to come from
        // SetPermissionLevel itself.
        QVERIFY(scheduler.calls.isEmpty());
        // Both spies are attached now because the query is gone when SetPermissionLevel returns. A
        // spy keeps copies of the signal arguments, so they can still be read afterwards.
        QSignalSpy completed(first, SIGNAL(Completed(int, const QString&)));
        QSignalSpy destroyed(first, SIGNAL(destroyed(QObject*)));

        LogCapture log;
        user.SetPermissionLevel(Orvanite::Elevated, true);
        // No event loop has run since the level was set, so the answer and the destruction both
        // happened within that call.
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).at(0).toInt(), 1);
        QCOMPARE(completed.at(0).at(1).toString(), QString("Elevated"));
        QCOMPARE(destroyed.count(), 1);
        QCOMPARE(log.lines, QStringList{"[OrvaniteUser]: Received scene permission level Elevated"});

        // A later level answers nobody and logs nothing without log.
        LogCapture quiet;
        user.SetPermissionLevel(Orvanite::Admin, false);
        QCOMPARE(user.PermissionLevel(), Orvanite::Admin);
        QVERIFY(quiet.lines.isEmpty());
    }

    void queryAfterLevelIsAnsweredOnALaterTurn()
    {
        OrvaniteUser user;
        ManualScheduler scheduler;
        user.SetScheduler(scheduler.Get());
        // Giving the user a connection id before the level shows that a set id does not hinder the
        // deferred answer.
        user.SetClientConnectionId(3);
        user.SetPermissionLevel(Orvanite::SuperAdmin, false);
        TravikUserAuthenticator* query = user.RequestAuthentication();
        QSignalSpy completed(query, SIGNAL(Completed(int, const QString&)));
        QCOMPARE(completed.count(), 0);  // not within the call
        QCOMPARE(scheduler.calls.size(), 1);
        // The delay is 1 ms, just enough to let the caller connect to Completed before the answer
        // is sent.
        QCOMPARE(scheduler.calls.first().msec, 1);
        scheduler.RunAll();
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).at(1).toString(), QString("SuperAdmin"));
    }

    void queryAfterLevelWithRealTimer()
    {
        // No scheduler is set here, so the user's own default way of deferring is tested.
        OrvaniteUser user;
        user.SetPermissionLevel(Orvanite::Basic, false);
        TravikUserAuthenticator* query = user.RequestAuthentication();
        QSignalSpy completed(query, SIGNAL(Completed(int, const QString&)));
        QCOMPARE(completed.count(), 0);
        // wait() runs the event loop and returns true as soon as the signal comes, so the 1000 ms
        // is an upper limit and not a fixed pause.
        QVERIFY(completed.wait(1000));
        QCOMPARE(completed.at(0).at(0).toInt(), 0);
        QCOMPARE(completed.at(0).at(1).toString(), QString("Basic"));
    }

    void queryBeforeConnectionMovesToConnection()
    {
        OrvaniteUser user;
        TravikUserAuthenticator* query = user.RequestAuthentication();
        // An id of 0 stands for a user that has no connection yet.
        QCOMPARE(query->ConnectionId(), 0u);
        QSignalSpy completed(query, SIGNAL(Completed(int, const QString&)));
        user.SetClientConnectionId(7);
        // The query made earlier takes over the new id, so a caller can keep the pointer it got
        // before the connection existed.
        QCOMPARE(query->ConnectionId(), 7u);
        user.SetPermissionLevel(Orvanite::Admin, true);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).at(0).toInt(), 2);
        QCOMPARE(completed.at(0).at(1).toString(), QString("Admin"));
    }

    void clearDropsPendingQueriesUnanswered()
    {
        OrvaniteUser user;
        ManualScheduler scheduler;
        user.SetScheduler(scheduler.Get());
        Orvanite::User record;
        record.name = "Maija";
        // Calls the slot by name through the meta-object, which does not check C++ access. The
        // user lives in this thread, so the slot has run when invokeMethod returns.
        QMetaObject::invokeMethod(&user, "OnAuthenticated", Q_ARG(Orvanite::User, record));
        user.SetClientConnectionId(9);
        TravikUserAuthenticator* query = user.RequestAuthentication();
        QSignalSpy completed(query, SIGNAL(Completed(int, const QString&)));
        QSignalSpy destroyed(query, SIGNAL(destroyed(QObject*)));
        user.Clear();
        // The query is destroyed within Clear and Completed is not sent, so a holder of the
        // pointer learns of the end only through destroyed.
        QCOMPARE(destroyed.count(), 1);
        QCOMPARE(completed.count(), 0);
        // Clear resets what belongs to the connection, level and id, but keeps the authenticated
        // record, so the name survives.
        QCOMPARE(user.PermissionLevel(), Orvanite::Basic);
        QCOMPARE(user.ConnectionId(), 0u);
        QCOMPARE(user.Name(), QString("Maija"));
        // The level is unknown again: a later query waits for a new level.
        user.RequestAuthentication();
        // Basic is also the value after a reset, so PermissionLevel() cannot tell an unknown level
        // from a real Basic. The empty list can: a known level would have put off an answer here.
        QVERIFY(scheduler.calls.isEmpty());
    }

    void levelsAndTexts_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        QTest::newRow("basic") << 0 << "Basic";
        QTest::newRow("elevated") << 1 << "Elevated";
        QTest::newRow("admin") << 2 << "Admin";
        QTest::newRow("super admin") << 3 << "SuperAdmin";
        // Numbers outside 0 to 3 are kept as they are and only their text becomes "Unknown". Level
        // 4 therefore reads back as 4 and reaches the query as Completed(4, "Unknown").
        QTest::newRow("above range") << 4 << "Unknown";
        QTest::newRow("negative") << -1 << "Unknown";
    }
    void levelsAndTexts()
    {
        QFETCH(int, level);
        QFETCH(QString, text);
        OrvaniteUser user;
        TravikUserAuthenticator* query = user.RequestAuthentication();
        QSignalSpy completed(query, SIGNAL(Completed(int, const QString&)));
        // The cast lets the rows pass numbers that have no named level; the number has to come
        // back unchanged from both getters and from the signal.
        user.SetPermissionLevel(Orvanite::PermissionLevel(level), false);
        QCOMPARE(int(user.PermissionLevel()), level);
        QCOMPARE(user.PermissionLevelNumber(), level);
        QCOMPARE(user.PermissionLevelString(), text);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).at(0).toInt(), level);
        QCOMPARE(completed.at(0).at(1).toString(), text);
    }

    void recordValues()
    {
        OrvaniteUser user;
        QCOMPARE(user.toString(), QString("OrvaniteUser(connectionId = 0, name = , permissions = Basic)"));

        Orvanite::User record;
        // The "%3" catches a toString that fills its text by chained arg() calls: with the level
        // as third placeholder, the last arg() would also replace the "%3" in the name and give
        // "Ann Basic".
        record.name = "Ann %3";
        // The explicit length 5 keeps the zero byte and what follows it in the record. Hash()
        // gives only the part before the zero byte, "ab".
        record.hash = QByteArray("ab\0cd", 5);
        record.gender = "female";
        record.profilePictureUrl = QUrl("http://127.0.0.1/p%20q.png");
        record.oeps << Orvanite::OEP{"1", "One"} << Orvanite::OEP{"2", "Two"};
        QMetaObject::invokeMethod(&user, "OnAuthenticated", Q_ARG(Orvanite::User, record));
        user.SetClientConnectionId(12);
        QCOMPARE(user.Hash(), QString("ab"));
        // The URL comes back in readable form, with %20 decoded to a space.
        QCOMPARE(user.ProfilePictureUrl(), QString("http://127.0.0.1/p q.png"));
        QCOMPARE(user.OEPNames(), (QStringList{"One", "Two"}));
        QCOMPARE(user.OEPIds(), (QStringList{"1", "2"}));
        QCOMPARE(user.OEPNameById("2"), QString("Two"));
        // An id that is not in the record gives an empty string, not an error.
        QCOMPARE(user.OEPNameById("3"), QString());
        QCOMPARE(user.toString(), QString("OrvaniteUser(connectionId = 12, name = Ann %3, permissions = Basic)"));

        // The counterpart of Clear: it empties the record but leaves the connection id, which
        // stays 12.
        QMetaObject::invokeMethod(&user, "OnAuthReset");
        QVERIFY(user.Name().isEmpty() && user.Hash().isEmpty() && user.OEPIds().isEmpty());
        QCOMPARE(user.ConnectionId(), 12u);
    }

    void hashIsNotVisibleToScripts()
    {
        OrvaniteUser user;
        Orvanite::User record;
        record.name = "Maija";
        record.hash = "very-secret";
        QMetaObject::invokeMethod(&user, "OnAuthenticated", Q_ARG(Orvanite::User, record));

        // Three ways to the hash are checked: properties, callable methods and the script engine.
        // A Q_PROPERTY or an invokable getter added for it would fail here.
        QCOMPARE(user.metaObject()->indexOfProperty("hash"), -1);
        // Starts at 0 and not at methodOffset(), so inherited methods are scanned too.
        for (int i = 0; i < user.metaObject()->methodCount(); ++i)
            QVERIFY(!user.metaObject()->method(i).name().startsWith("Hash"));

        QScriptEngine engine;
        // newQObject leaves ownership with C++ by default, so the engine does not delete the user,
        // which lives on the stack.
        engine.globalObject().setProperty("user", engine.newQObject(&user));
        QCOMPARE(engine.evaluate("user.name").toString(), QString("Maija"));
        QCOMPARE(engine.evaluate("typeof user.hash").toString(), QString("undefined"));
        QCOMPARE(engine.evaluate("typeof user.Hash").toString(), QString("undefined"));
        // Scripts cannot see this slot although invokeMethod reaches it, so a script cannot
        // replace the user's record.
        QCOMPARE(engine.evaluate("typeof user.OnAuthenticated").toString(), QString("undefined"));
        QVERIFY(!engine.evaluate("JSON.stringify(user) + user.toString()").toString().contains("very-secret"));
        QCOMPARE(engine.evaluate("user.PermissionLevelString()").toString(), QString("Basic"));

        // Nothing the user object logs or prints carries the hash.
        LogCapture log;
        user.SetClientConnectionId(4);
        user.SetPermissionLevel(Orvanite::Admin, true);
        // The printed text is added to the captured lines, so one search covers both log and
        // toString.
        log.lines << user.toString();
        QVERIFY(!log.lines.isEmpty());
        QVERIFY(!log.Contains("very-secret"));
        // Shows that the hash was set all along; without this, the searches above would also pass
        // for an empty one.
        QCOMPARE(user.Hash(), QString("very-secret"));
    }

    // --- OrvaniteWorld

    void joinedBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("created");
        QTest::addColumn<uint>("id");
        QTest::addColumn<QString>("name");
        // A body is an id of one, two or four bytes, then optionally a two-byte name count, low
        // byte first, and the name. The body may end right after the id, but not within a part.
        QTest::newRow("one-byte id, no name") << Bytes({0x05}) << true << 5u << "";
        // The top bit of the first byte says that more follows: 0x81 gives 1 and 0x01 adds 1 *
        // 128, together 129. The count 0x03 0x00 is 3.
        QTest::newRow("two-byte id and name")
            << Bytes({0x81, 0x01, 0x03, 0x00}) + QByteArray("Ann") << true << 129u << "Ann";
        // With the top bit set in the first two bytes, a 16-bit word follows, low byte first: 0 +
        // 0 * 128 + 1 * 16384 = 16384.
        QTest::newRow("four-byte id") << Bytes({0x80, 0x80, 0x01, 0x00}) << true << 16384u << "";
        // The count is in bytes, not characters: this single letter takes 2.
        QTest::newRow("UTF-8 name") << Bytes({0x07, 0x02, 0x00}) + QByteArray("\xC3\xA4") << true << 7u
                                    << QString::fromUtf8("\xC3\xA4");
        QTest::newRow("empty name") << Bytes({0x07, 0x00, 0x00}) << true << 7u << "";
        QTest::newRow("bytes after the name ignored") << Bytes({0x07, 0x01, 0x00, 'x', 0x55}) << true << 7u << "x";
        QTest::newRow("empty body") << QByteArray() << false << 0u << "";
        QTest::newRow("id cut after first byte") << Bytes({0x81}) << false << 0u << "";
        QTest::newRow("id cut in its word") << Bytes({0x80, 0x80, 0x01}) << false << 0u << "";
        QTest::newRow("one byte of name count") << Bytes({0x07, 0x03}) << false << 0u << "";
        // The count asks for 5 bytes and 2 are there. The test's buffer holds more bytes behind
        // them, so only a check against the given size can reject this row.
        QTest::newRow("name shorter than its count") << Bytes({0x07, 0x05, 0x00, 'a', 'b'}) << false << 0u << "";
    }
    void joinedBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, created);
        QFETCH(uint, id);
        QFETCH(QString, name);

        OrvaniteWorld world(nullptr);
        QSignalSpy joined(&world, SIGNAL(UserJoined(OrvaniteUser*)));
        LogCapture log;
        // In memory the body is followed by bytes that would complete a cut
        // body: a read past numBytes would create a user.
        QByteArray buffer = body + QByteArray("\x03\x00ZZZ", 5);
        world.ClientJoined(buffer.constData(), size_t(body.size()));
        // A body that cannot be read in full creates nothing: no user, no signal, one warning.
        QCOMPARE(joined.count(), created ? 1 : 0);
        QCOMPARE(world.Users().size(), created ? 1 : 0);
        if (created)
        {
            OrvaniteUser* user = world.User(id);
            QVERIFY(user);
            QCOMPARE(user->Name(), name);
            QCOMPARE(user->ConnectionId(), id);
            QVERIFY(user->Hash().isEmpty());
            // The message carries no level and no hash, so a joined user starts with Basic and an
            // empty hash.
            QCOMPARE(user->PermissionLevel(), Orvanite::Basic);
            QVERIFY(log.lines.isEmpty());
        }
        else
            QVERIFY(log.Contains("Warning: [OrvaniteWorld]: Ignoring a client joined message"));
    }

    void leftBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("usersLeft");
        QTest::addColumn<int>("leftSignals");
        // The world holds users 5 and 129, and 0x81 0x01 reads as 129. The other rows name no
        // listed user or cannot be read, and must leave both in place.
        QTest::newRow("listed id") << Bytes({0x81, 0x01}) << 1 << 1;
        QTest::newRow("unknown id") << Bytes({0x09}) << 2 << 0;
        QTest::newRow("empty body") << QByteArray() << 2 << 0;
        QTest::newRow("cut id") << Bytes({0x81}) << 2 << 0;
    }
    void leftBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, usersLeft);
        QFETCH(int, leftSignals);
        OrvaniteWorld world(nullptr);
        const QByteArray a = Bytes({0x05}), b = Bytes({0x81, 0x01});
        world.ClientJoined(a.constData(), size_t(a.size()));
        world.ClientJoined(b.constData(), size_t(b.size()));
        QList<u32> leaving;
        // Reads the id inside the slot, which requires the user to be still alive when UserLeft is
        // sent. Only the number is kept, as the pointer may not be valid later.
        connect(&world, &OrvaniteWorld::UserLeft, [&](OrvaniteUser* u) { leaving << u->ConnectionId(); });
        world.ClientLeft(body.constData(), size_t(body.size()));
        QCOMPARE(world.Users().size(), usersLeft);
        QCOMPARE(leaving.size(), leftSignals);
        if (leftSignals)
        {
            QCOMPARE(leaving.first(), 129u);
            QVERIFY(!world.User(129));
        }
    }

    void rejoinReplacesWithoutLeft()
    {
        OrvaniteWorld world(nullptr);
        const QByteArray a = Bytes({0x05, 0x01, 0x00, 'a'}), b = Bytes({0x06}), a2 = Bytes({0x05, 0x01, 0x00, 'z'});
        world.ClientJoined(a.constData(), size_t(a.size()));
        world.ClientJoined(b.constData(), size_t(b.size()));
        // QPointer turns null when its object is destroyed, so it shows that the replaced user is
        // gone as soon as ClientJoined returns.
        QPointer<OrvaniteUser> earlier = world.User(5);
        // The spies start after the first two joins, so they count only the signals of the rejoin.
        QSignalSpy joined(&world, SIGNAL(UserJoined(OrvaniteUser*)));
        QSignalSpy left(&world, SIGNAL(UserLeft(OrvaniteUser*)));
        world.ClientJoined(a2.constData(), size_t(a2.size()));
        QVERIFY(!earlier);
        QCOMPARE(joined.count(), 1);
        QCOMPARE(left.count(), 0);
        QCOMPARE(world.Users().size(), 2);
        // The new user goes to the end of the list: the ids 5, 6 become 6, 5.
        QCOMPARE(world.Users().last()->ConnectionId(), 5u);
        QCOMPARE(world.Users().last()->Name(), QString("z"));
    }

    void serverAndClear()
    {
        OrvaniteWorld world(nullptr);
        Orvanite::Server server;
        server.name = "Harbour";
        server.txmlId = "w-1";
        server.oepId = "9";
        server.oepName = "";
        server.isPublic = true;
        world.SetServer(server);
        QCOMPARE(world.Name(), QString("Harbour"));
        QCOMPARE(world.Id(), QString("w-1"));
        // An id without a name counts as no OEP: both getters stay empty although oepId is "9".
        QVERIFY(world.OEPId().isEmpty() && world.OEPName().isEmpty());
        QVERIFY(world.IsPublic());

        server.oepName = "School";
        // Clearing the name shows that SetServer takes over empty values too and keeps nothing
        // from the server set before.
        server.name.clear();
        world.SetServer(server);
        QCOMPARE(world.OEPName(), QString("School"));
        QCOMPARE(world.OEPId(), QString("9"));
        QVERIFY(world.Name().isEmpty());

        const QByteArray a = Bytes({0x01}), b = Bytes({0x02});
        world.ClientJoined(a.constData(), 1);
        world.ClientJoined(b.constData(), 1);
        server.name = "Harbour";
        world.SetServer(server);
        // The two users joined before this SetServer are still counted, so changing the server's
        // data does not touch the user list.
        QCOMPARE(world.toString(), QString("OrvaniteWorld(id = w-1, name = Harbour, public = true, 2 users)"));

        QList<QPointer<OrvaniteUser>> users;
        for (OrvaniteUser* u : world.Users())
            users << u;
        const QByteArray c = Bytes({0x03});
        world.ClientJoined(c.constData(), 1);
        users << world.User(3);
        QSignalSpy left(&world, SIGNAL(UserLeft(OrvaniteUser*)));
        world.Clear();
        // Clear destroys the users without UserLeft, unlike ClientLeft, so a listener that keeps
        // pointers cannot rely on that signal here.
        QCOMPARE(left.count(), 0);
        QVERIFY(world.Users().isEmpty());
        for (const QPointer<OrvaniteUser>& u : users)
            QVERIFY(!u);
        QVERIFY(world.Name().isEmpty() && world.Id().isEmpty() && !world.IsPublic());
    }

    void scriptView()
    {
        OrvaniteWorld world(nullptr);
        const QByteArray a = Bytes({0x04, 0x03, 0x00, 'B', 'o', 'b'});
        world.ClientJoined(a.constData(), size_t(a.size()));
        QScriptEngine engine;
        // Teaches this engine to turn the user list into a script array; world.users.length below
        // depends on it.
        qScriptRegisterSequenceMetaType<OrvaniteUserList>(&engine);
        engine.globalObject().setProperty("world", engine.newQObject(&world));
        QCOMPARE(engine.evaluate("world.public").toBool(), false);
        QCOMPARE(engine.evaluate("world.User(4).name").toString(), QString("Bob"));
        QCOMPARE(engine.evaluate("world.users.length").toInt32(), 1);
        QCOMPARE(engine.evaluate("world.toString()").toString(),
                 QString("OrvaniteWorld(id = , name = , public = false, 1 users)"));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestUserWorld>(argc, argv);
}

#include "test_user_world.moc"
