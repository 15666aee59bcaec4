// Core services: configuration files, log lines, JSON and console commands.
#include "Application.h"
#include "ConfigAPI.h"
#include "ConsoleAPI.h"
#include "DariziJson.h"
#include "LoggingFunctions.h"

#include <QColor>
#include <QRect>
#include <QSize>
#include <QtTest>

// Tests the host's core services through their public calls: settings written to disk and read
// back, log lines handed to a sink, JSON parsed and serialized, and command lines turned into slot
// calls. Most cases are tables: a _data slot fills rows, and Qt Test runs the slot of the same
// name once per row. initTestCase runs first and points the user data folder at a temporary
// directory, which the directory and configuration tests then share. The small receiver object
// stands at the far end of the console tests and records its calls.
class CommandReceiver : public QObject
{
    Q_OBJECT
public:
    // One entry per call, in call order. The long Save adds four strings and the short one adds
    // one, so the entry's length tells which overload ran.
    QList<QStringList> calls;
    // Counted apart from calls, so the default slot cannot be mistaken for Run with an empty list.
    int defaultCalls = 0;
public slots:
    void Run(const QStringList& params) { calls << params; }
    void RunDefault() { ++defaultCalls; }
    // Typed slots, as the host's scene commands have them.
    void Save(QString file, bool binary, int depth, double scale)
    {
        // Turns the typed arguments back into text, so a row can state the expected call as plain
        // strings: TRUE arrives as true and is stored as "true", 0.5 as "0.5".
        calls << QStringList{file, binary ? "true" : "false", QString::number(depth), QString::number(scale)};
    }
    void Save(QString file) { calls << QStringList{file}; }
};

// Qt Test runs the private slots in the order they are declared. The configuration tests build
// their own ConfigAPI objects, so settings pass from one row or test to the next through the files
// on disk.
class TestHostServices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void userDataDirectory();
    void configRoundTrip_data();
    void configRoundTrip();
    void configDefaultsAndDeclare();
    void logLineFormat_data();
    void logLineFormat();
    void jsonParse_data();
    void jsonParse();
    void jsonInvalid_data();
    void jsonInvalid();
    void jsonSerialize_data();
    void jsonSerialize();
    void consoleCommands();
    void consoleTypedSlots_data();
    void consoleTypedSlots();

private:
    // Removes the folder when the test object is destroyed, so it must stay a member: the path in
    // the environment has to be valid for the whole run.
    QTemporaryDir userData_;
};

void TestHostServices::initTestCase()
{
    QVERIFY(userData_.isValid());
    // Must be set before a service asks for the folder. The path has no trailing slash, and the
    // "data" folder does not exist yet; userDataDirectory checks that both are supplied.
    qputenv("DARIZI_USER_DATA_DIR", QFile::encodeName(userData_.path() + "/data"));
}

void TestHostServices::userDataDirectory()
{
    const QString dir = Application::UserDataDirectory();
    QCOMPARE(dir, userData_.path() + "/data/");
    QVERIFY(QFileInfo(dir).isDir());
    QVERIFY(Application::InstallationDirectory().endsWith('/'));
    QVERIFY(Application::FullIdentifier().startsWith("Darizi "));
}

void TestHostServices::configRoundTrip_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    // A QVariant column lets one test body serve every type; the value's own type id later tells
    // the reader what to convert to.
    QTest::addColumn<QVariant>("value");

    QTest::newRow("bool") << "clientplugin" << "enablesounds" << QVariant(false);
    QTest::newRow("int") << "clientplugin" << "graphicsmode" << QVariant(5);
    QTest::newRow("double") << "build mode" << "max block distance" << QVariant(40.5);
    QTest::newRow("string with blanks and slash") << "ast" << "upload-folder" << QVariant("/tmp/a b/c");
    QTest::newRow("empty string") << "ast" << "download-folder" << QVariant(QString(""));
    // The comma inside "b,c" must not split the entry: three strings go in and three must come
    // back.
    QTest::newRow("string list with empty slot")
        << "build mode" << "material" << QVariant(QStringList{"a", "empty", "b,c"});
    QTest::newRow("size") << "main" << "desktop size" << QVariant(QSize(1920, 1080));
    QTest::newRow("rect") << "geometry-cache" << "mesh-editor" << QVariant(QRect(10, 20, 300, 400));
    QTest::newRow("color") << "mesh-editor" << "background-color" << QVariant(QColor(1, 2, 3, 255));
    // The slash belongs to the key and must not open a deeper section.
    QTest::newRow("key with slash") << "WebBrowser" << "a/b" << QVariant("x");
    // C3 B6 is one letter in UTF-8, so the name has four characters and must not come back as
    // five.
    QTest::newRow("unicode") << "avatar" << "name" << QVariant(QString::fromUtf8("J\xC3\xB6rg"));
}

void TestHostServices::configRoundTrip()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    {
        // The file check sits inside the scope, so the setting must reach the disk while the
        // writer is still alive. The first row proves this; later rows find the file already
        // there.
        ConfigAPI writer(nullptr);
        writer.Write("halvorsoft", section, key, value);
        QVERIFY(QFileInfo(userData_.path() + "/data/configuration/halvorsoft.ini").isFile());
    }
    // A fresh instance reads the file again; the default gives the type.
    ConfigAPI reader(nullptr);
    // Builds a default value of the row's type without a value to copy; for the "int" row this is
    // an int variant, not an untyped one.
    QVariant defaultValue(value.userType(), nullptr);
    const QVariant read = reader.Read("halvorsoft", section, key, defaultValue);
    // Compared on its own because QVariant equality converts between number types: an int 2 equals
    // a double 2.0.
    QCOMPARE(read.userType(), value.userType());
    QCOMPARE(read, value);
    // False and the empty string equal their type's default, so a lost setting could pass the
    // comparison above. This check catches it.
    QVERIFY(reader.HasKey("halvorsoft", section, key));
    // The same key in another section is another setting.
    QVERIFY(!reader.HasKey("halvorsoft", section + "x", key));
}

void TestHostServices::configDefaultsAndDeclare()
{
    ConfigAPI config(nullptr);
    // Absent: the default, or null without one.
    QCOMPARE(config.Read("travik-lobby", "sorting", "sortCriteriaType", 5).toInt(), 5);
    QVERIFY(config.Read("travik-lobby", "sorting", "sortCriteriaType").isNull());
    // Also shows that reading with a default of 5 did not store that default.
    QVERIFY(!config.HasKey("travik-lobby", "sorting", "sortCriteriaType"));

    // DeclareSetting writes the default once, then returns the stored value.
    const ConfigData pinned("travik-storage", "storage", "pinned", QVariant(), false);
    QCOMPARE(config.DeclareSetting(pinned), QVariant(false));
    QVERIFY(config.HasKey(pinned));
    // Stores the opposite of the declared default, so the next DeclareSetting shows which of the
    // two wins.
    config.Write(pinned, true);
    QCOMPARE(config.DeclareSetting(pinned), QVariant(true));

    // A value that does not convert reads as 0 or false.
    config.Write("travik-lobby", "sorting", "showPrivateWorlds", "not a number");
    // The default supplies the type here but not the result: the text gives 0, not 7.
    QCOMPARE(config.Read("travik-lobby", "sorting", "showPrivateWorlds", 7), QVariant(0));
    // QVariant's own conversion would turn this text into true, so the expected false pins a
    // stricter rule of the service.
    QCOMPARE(config.Read("travik-lobby", "sorting", "showPrivateWorlds", true), QVariant(false));
    // A stored text counts as a value even when it does not convert to the requested type.
    QVERIFY(config.HasValue("travik-lobby", "sorting", "showPrivateWorlds"));

    // A file name cannot leave the configuration folder.
    config.Write("../escape", "s", "k", 1);
    // Joined as it stands, configuration/../escape.ini would end up as data/escape.ini, so this is
    // the place to look.
    QVERIFY(!QFileInfo(userData_.path() + "/data/escape.ini").exists());
    // A path that still contained ".." could pass this prefix test, which is why the file check
    // above is needed as well.
    QVERIFY(config.FilePath("../escape").startsWith(userData_.path() + "/data/configuration/"));
}

void TestHostServices::logLineFormat_data()
{
    // Channels are single bits that combine into a mask. The expected prefix depends on the
    // channel, and channel 4 has none.
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("line");
    QTest::newRow("1 error") << 1 << "Error: [Travik]: text";
    QTest::newRow("2 warning") << 2 << "Warning: [Travik]: text";
    QTest::newRow("4 information") << 4 << "[Travik]: text";
    QTest::newRow("8 debug") << 8 << "Debug: [Travik]: text";
}

void TestHostServices::logLineFormat()
{
    QFETCH(int, channel);
    QFETCH(QString, line);

    // The sink holds this list by reference, so the sink must be replaced before the function
    // returns.
    QList<QPair<int, QString>> lines;
    SetLogSink([&](int c, const QString& l) { lines << qMakePair(c, l); });
    // The channel mask is shared by the whole process; it is kept here to be restored for later
    // tests.
    const int saved = EnabledLogChannels();

    SetEnabledLogChannels(1 | 2 | 4 | 8);
    QVERIFY(IsLogChannelEnabled(channel));
    PrintLogMessage(channel, "[Travik]: text");
    // The free functions print on their own channel.
    switch (channel)
    {
    case 1: LogError("[Travik]: text"); break;
    // The cases pass a literal, a QString and a std::string, so the different argument types are
    // exercised too.
    case 2: LogWarning(QString("[Travik]: text")); break;
    case 4: LogInfo("[Travik]: text"); break;
    default: LogDebug(std::string("[Travik]: text")); break;
    }
    // A disabled channel prints nothing.
    SetLogChannelEnabled(channel, false);
    QVERIFY(!IsLogChannelEnabled(channel));
    PrintLogMessage(channel, "[Travik]: hidden");

    // Mask and sink are put back before the comparisons, because a failing QCOMPARE leaves the
    // function at once.
    SetEnabledLogChannels(saved);
    SetLogSink(LogSink());
    // One line from PrintLogMessage and one from the free function; a third would be the hidden
    // text.
    QCOMPARE(lines.size(), 2);
    for (const auto& l : lines)
    {
        QCOMPARE(l.first, channel);
        QCOMPARE(l.second, line);
    }
}

void TestHostServices::jsonParse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariant>("value");

    // The number kind is part of the result: "2" is an int, "2.0" a double.
    QTest::newRow("int") << QByteArray("2") << QVariant(2);
    QTest::newRow("negative int") << QByteArray("-17") << QVariant(-17);
    QTest::newRow("double with fraction") << QByteArray("2.0") << QVariant(2.0);
    QTest::newRow("double with exponent") << QByteArray("1e2") << QVariant(100.0);
    // 5000000000 exceeds the int maximum of 2147483647, so the result widens to qlonglong instead
    // of wrapping or becoming a double.
    QTest::newRow("beyond 32 bits") << QByteArray("5000000000") << QVariant(qlonglong(5000000000LL));
    // This is 2^64 - 1, too large for a signed 64-bit number, so the unsigned type is expected.
    QTest::newRow("beyond 63 bits") << QByteArray("18446744073709551615")
                                    << QVariant(qulonglong(18446744073709551615ULL));
    // The last two escapes are a surrogate pair and must join into one character, the four UTF-8
    // bytes F0 9F 98 80.
    QTest::newRow("string with escapes") << QByteArray("\"a\\\"b\\\\c\\n\\u00e4\\ud83d\\ude00\"")
                                         << QVariant(QString::fromUtf8("a\"b\\c\n\xC3\xA4\xF0\x9F\x98\x80"));
    QTest::newRow("literals") << QByteArray("[true, false, null]")
                              << QVariant(QVariantList{true, false, QVariant()});
    QVariantMap inner;
    inner["b"] = QVariantList{1, 2.5, "x"};
    QVariantMap outer;
    outer["a"] = inner;
    outer["c"] = QVariantMap();
    QTest::newRow("nested") << QByteArray(" { \"a\" : {\"b\": [1, 2.5, \"x\"]}, \"c\": {} } ") << QVariant(outer);
    QTest::newRow("empty list") << QByteArray("[]") << QVariant(QVariantList());
}

void TestHostServices::jsonParse()
{
    QFETCH(QByteArray, json);
    QFETCH(QVariant, value);
    // Starts as false, so Parse has to set it on success.
    bool ok = false;
    const QVariant parsed = DariziJson::Parse(json, &ok);
    QVERIFY(ok);
    QCOMPARE(parsed.userType(), value.userType());
    QCOMPARE(parsed, value);
    // Comparing whole maps would let 1 pass as 1.0, so the type of the first number in a.b is
    // checked separately. A new row holding an object needs the same shape, or at(0) would reach
    // into an empty list.
    if (value.userType() == QMetaType::QVariantMap)
        QCOMPARE(parsed.toMap().value("a").toMap().value("b").toList().at(0).userType(), int(QMetaType::Int));
}

void TestHostServices::jsonInvalid_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blank") << QByteArray("   ");
    QTest::newRow("open object") << QByteArray("{");
    QTest::newRow("missing value") << QByteArray("{\"a\":}");
    QTest::newRow("trailing comma") << QByteArray("[1,]");
    QTest::newRow("unquoted key") << QByteArray("{a: 1}");
    QTest::newRow("bad literal") << QByteArray("tru");
    QTest::newRow("unterminated string") << QByteArray("\"abc");
    // The first value is complete, so this row checks that text left over after it is refused.
    QTest::newRow("two values") << QByteArray("1 2");
    QTest::newRow("bare fraction") << QByteArray("1.");
    // The string holds a real line break; JSON demands that it be written as an escape.
    QTest::newRow("control character") << QByteArray("\"a\nb\"");
    // 100000 open brackets must end in an ordinary error and not exhaust the stack of a parser
    // that recurses per level.
    QTest::newRow("deep nesting") << QByteArray(100000, '[');
}

void TestHostServices::jsonInvalid()
{
    QFETCH(QByteArray, json);
    // Starts as true, so a failed parse has to clear it.
    bool ok = true;
    QString error;
    const QVariant v = DariziJson::Parse(json, &ok, &error);
    QVERIFY(!ok);
    QVERIFY(v.isNull());
    QVERIFY2(error.contains("offset"), qPrintable(error));
}

void TestHostServices::jsonSerialize_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");

    // QVariantMap keeps its keys sorted, so the expected text runs d, list, n, name whatever the
    // order of insertion.
    QVariantMap m;
    m["name"] = "x\"y";
    m["n"] = 2;
    m["d"] = 2.5;
    m["list"] = QVariantList{true, QVariant(), QStringList{"a"}};
    QTest::newRow("compact object") << QVariant(m)
                                    << QByteArray("{\"d\":2.5,\"list\":[true,null,[\"a\"]],\"n\":2,\"name\":\"x\\\"y\"}")
                                    << true;
    QTest::newRow("unicode stays UTF-8") << QVariant(QString::fromUtf8("\xC3\xA4"))
                                         << QByteArray("\"\xC3\xA4\"") << true;
    QTest::newRow("control characters escaped") << QVariant(QString("a\x01")) << QByteArray("\"a\\u0001\"")
                                                << true;
    // A value without a JSON form is written as null and reported through the flag, so the text
    // stays valid JSON.
    QTest::newRow("object pointer has no JSON form") << QVariant::fromValue(static_cast<QObject*>(this))
                                                     << QByteArray("null") << false;
    QTest::newRow("NaN has no JSON form") << QVariant(qQNaN()) << QByteArray("null") << false;
    // Without the ".0" the text would read back as an int.
    QTest::newRow("whole double stays a double") << QVariant(2.0) << QByteArray("2.0") << true;
}

void TestHostServices::jsonSerialize()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected result, so Serialize must write it in both
    // directions.
    bool okOut = !ok;
    QCOMPARE(DariziJson::Serialize(value, 0, &okOut), json);
    QCOMPARE(okOut, ok);
    if (!ok)
        return;
    // Indented text reads back as the same value.
    bool parsed = false;
    // Compared with the parsed text and not with value, since some types change on the way: a
    // QStringList reads back as a QVariantList.
    QCOMPARE(DariziJson::Parse(DariziJson::Serialize(value, 4), &parsed), DariziJson::Parse(json));
    QVERIFY(parsed);
}

void TestHostServices::consoleCommands()
{
    ConsoleAPI console(nullptr);
    CommandReceiver r;
    QVERIFY(console.RegisterCommand("importScene", "Imports a scene.", &r, SLOT(Run(const QStringList&))));
    QVERIFY(console.RegisterCommand("scene", "Shows the scene window.", &r, SLOT(Run(const QStringList&)),
                                    SLOT(RunDefault())));
    QVERIFY(console.HasCommand("IMPORTSCENE"));
    QCOMPARE(console.AvailableCommands().size(), 2);
    // Lookup ignores case, but the list keeps the spelling used at registration.
    QVERIFY(console.AvailableCommands().contains("importScene"));

    QVERIFY(console.ExecuteCommand("importscene(a.txml, 1)"));
    // Parentheses holding blanks count as one parameter of two blanks, so Run is called and not
    // the default slot.
    QVERIFY(console.ExecuteCommand("importScene(  )"));
    QVERIFY(console.ExecuteCommand("scene"));
    // value() returns an empty list when the index is out of range, so a lost call shows up as a
    // failed comparison.
    QCOMPARE(r.calls.value(0), (QStringList{"a.txml", "1"}));
    QCOMPARE(r.calls.value(1), QStringList{"  "}); // blanks only arrive unchanged
    QCOMPARE(r.defaultCalls, 1);

    console.UnregisterCommand("ImportScene");
    QVERIFY(!console.HasCommand("importScene"));
    // Swallows whatever the refused command logs, keeping it out of the test output.
    SetLogSink([](int, const QString&) {});
    QVERIFY(!console.ExecuteCommand("importScene(x)"));
    SetLogSink(LogSink());
}

void TestHostServices::consoleTypedSlots_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("call"); // empty: refused
    QTest::newRow("all parameters") << "save(a b.txml, TRUE, 3, 0.5)" << QStringList{"a b.txml", "true", "3", "0.5"};
    // One parameter does not fit the four-parameter slot, so the second registered slot takes the
    // call.
    QTest::newRow("the short slot") << "SAVE(/tmp/x.txml)" << QStringList{"/tmp/x.txml"};
    // Without parentheses the blanks separate the parameters, while in the first row "a b.txml"
    // keeps its blank. The scale 2.0 prints as "2".
    QTest::newRow("spaces form") << "save x.txml no 1 2" << QStringList{"x.txml", "false", "1", "2"};
    QTest::newRow("no parameters") << "save" << QStringList();
    // Two parameters fit neither slot, and the command is refused rather than filled up with
    // defaults.
    QTest::newRow("two of four") << "save(x, true)" << QStringList();
    QTest::newRow("not a bool") << "save(x, maybe, 1, 2)" << QStringList();
    QTest::newRow("not a number") << "save(x, 1, three, 2)" << QStringList();
}

void TestHostServices::consoleTypedSlots()
{
    QFETCH(QString, line);
    QFETCH(QStringList, call);
    ConsoleAPI console(nullptr);
    CommandReceiver r;
    QVERIFY(console.RegisterCommand("save", "Usage: save(file, binary, depth, scale)", &r,
                                    SLOT(Save(QString, bool, int, double)), SLOT(Save(QString))));
    QStringList errors;
    // Keeps error lines and drops other channels, so the count below is not disturbed by them.
    SetLogSink([&errors](int channel, const QString& text) {
        if (channel == LogChannel::Error)
            errors << text;
    });
    const bool ran = console.ExecuteCommand(line);
    SetLogSink(LogSink());
    QCOMPARE(ran, !call.isEmpty());
    if (call.isEmpty())
    {
        QVERIFY(r.calls.isEmpty());
        // A refused command must say so exactly once, and no slot may have run with half-converted
        // parameters.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains("\"save\"") && errors[0].contains("Usage: save"), qPrintable(errors[0]));
    }
    else
    {
        QCOMPARE(r.calls, QList<QStringList>{call});
        QVERIFY(errors.isEmpty());
    }
}

// Runs with a QCoreApplication, so no display is needed; QColor, QSize and QRect are plain values
// and work without a GUI application.
QTEST_GUILESS_MAIN(TestHostServices)
#include "test_services.moc"
