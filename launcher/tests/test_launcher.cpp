/*
 * Checks the launcher's argument building with a table of command lines, comparing both the
 * resulting text and the pointers. Each row is turned into a writable argv whose strings stay
 * owned by the test while the result is read.
 */
#include "LauncherArgs.h"

#include <QtTest>

class TestLauncher : public QObject
{
    Q_OBJECT
private slots:
    void arguments_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("expected");
        // Without even a program name, the result is the pair alone.
        QTest::newRow("argc 0") << QStringList() << QStringList{"--config", "travik.json"};
        QTest::newRow("program only") << QStringList{"TravikConsole"}
                                      << QStringList{"TravikConsole", "--config", "travik.json"};
        QTest::newRow("login url keeps order")
            << QStringList{"TravikConsole", "--login", "orvanite://world?x=1", "--file"}
            << QStringList{"TravikConsole", "--config", "travik.json", "--login", "orvanite://world?x=1", "--file"};
        QTest::newRow("user config follows")
            << QStringList{"TravikConsole", "--config", "mine.json"}
            << QStringList{"TravikConsole", "--config", "travik.json", "--config", "mine.json"};
    }

    void arguments()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, expected);
        std::vector<QByteArray> storage;
        for (const QString& s : given)
            storage.push_back(s.toUtf8());
        // Pointers are taken in a second pass, once storage has stopped growing.
        std::vector<char*> argv;
        for (QByteArray& b : storage)
            argv.push_back(b.data());

        const std::vector<char*> out = Travik::BuildHostArguments(int(argv.size()), argv.data());
        QStringList got;
        for (char* p : out)
            got << QString::fromUtf8(p);
        QCOMPARE(got, expected);
        // The pair adds two entries: four given arguments become six.
        QCOMPARE(int(out.size()), given.isEmpty() ? 2 : int(given.size()) + 2);
        // The user's strings are handed on, not copied.
        for (size_t i = 1; i < argv.size(); ++i)
            QVERIFY(out[i + 2] == argv[i]);
        if (!argv.empty())
            QVERIFY(out[0] == argv[0]);
    }
};

// No application object is created, as the tested code needs no event loop.
QTEST_APPLESS_MAIN(TestLauncher)
#include "test_launcher.moc"
