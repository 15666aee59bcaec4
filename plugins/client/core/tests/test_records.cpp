// Shared constants, the web service records and their JSON readers.
#include "ConfigAPI.h"
#include "DariziJson.h"
#include "OrvaniteConstants.h"
#include "OrvaniteJson.h"
#include "TestSupport.h"

/// JSON text written with single quotes.
static QByteArray J(const char* text)
{
    // Every single quote is replaced, so a text passed here cannot contain an apostrophe as data.
    return QByteArray(text).replace('\'', '"');
}

// The configuration written in initTestCase applies to all the methods. It goes into the temporary
// user data folder that RunWithFramework sets up, so the user's own settings stay as they are.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A local world points the web service at the loopback address; the
        // static store value is unusable and falls back to its default.
        Framework::instance->Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                                             Orvanite::cServiceOriginKey, "http://127.0.0.1:8765/");
        Framework::instance->Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                                             Orvanite::cStaticStoreOriginKey, "ftp://127.0.0.1/files");
    }

    void theme()
    {
        // Each colour is checked together with its rgb() text further down, so a changed colour
        // needs its text changed too. The comparison with QColor covers the alpha value as well,
        // which is 255 when not given.
        QCOMPARE(Orvanite::Theme::LightGrey, QColor(221, 221, 221));
        QCOMPARE(Orvanite::Theme::DarkGrey, QColor(31, 31, 31));
        QCOMPARE(Orvanite::Theme::Blue, QColor(8, 149, 195));
        QCOMPARE(Orvanite::Theme::Orange, QColor(243, 154, 41));
        QCOMPARE(Orvanite::Theme::Blue.alpha(), 255);
        QCOMPARE(Orvanite::Theme::BlueStr, QString("rgb(8,149,195)"));
        QCOMPARE(Orvanite::Theme::LightGreyStr, QString("rgb(221,221,221)"));
        QCOMPARE(Orvanite::Theme::DarkGreyStr, QString("rgb(31,31,31)"));
        QCOMPARE(Orvanite::Theme::OrangeStr, QString("rgb(243,154,41)"));
    }

    void configuredOrigins()
    {
        // The capture starts before the addresses are used, because the warning expected at the
        // end of this method has to be logged while it lives.
        LogCapture log;
        QCOMPARE(QString(Orvanite::OrvaniteServicesBaseUrl), QString("http://127.0.0.1:8765"));
        QCOMPARE(QUrl(Orvanite::UrlAuth), QUrl("http://127.0.0.1:8765/dariziauth/"));
        QCOMPARE(Orvanite::UrlEditProfile.toString(), QString("http://127.0.0.1:8765/darizilogin/EditProfile.aspx"));
        QCOMPARE(Orvanite::UrlSupportRequest.toString(), QString("http://127.0.0.1:8765/darizireport/"));
        QCOMPARE(Orvanite::OrvaniteServicesBaseUrl + "/darizistatus/", QString("http://127.0.0.1:8765/darizistatus/"));
        // A reply is matched to its request with ==, both ways round.
        const QUrl reply("http://127.0.0.1:8765/darizistatus/");
        QVERIFY(reply == Orvanite::UrlServers);
        QVERIFY(Orvanite::UrlServers == reply);
        QVERIFY(reply != Orvanite::UrlUsers);

        // The ftp value from initTestCase is refused, so these addresses are built on the default
        // origin instead of a broken one.
        QCOMPARE(Orvanite::UrlPromoted.toString(), Orvanite::cDefaultStaticStoreOrigin + "/promotions/orvanite-promotions.json");
        QCOMPARE(Orvanite::UrlAvatarScene.toString(),
                 Orvanite::cDefaultStaticStoreOrigin + "/avatars/avatar-editor/avatar-editor.txml");
        QVERIFY(log.Contains("Warning: [Travik]: Ignoring the configured static store origin \"ftp://127.0.0.1/files\""));
    }

    void originValues_data()
    {
        // An origin is accepted only as http or https with a host and an optional port.
        // Surrounding blanks and a lone trailing slash are removed; whatever else is refused gives
        // an empty text, not a repaired one.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("origin");
        QTest::newRow("https host") << "https://services.example.com" << "https://services.example.com";
        QTest::newRow("trailing slash") << "http://127.0.0.1:8080/" << "http://127.0.0.1:8080";
        QTest::newRow("blanks") << "  http://localhost  " << "http://localhost";
        // A lone "/" is dropped, but a real path makes the whole value unusable: it is not cut
        // back to the host.
        QTest::newRow("path") << "http://127.0.0.1/api" << "";
        QTest::newRow("query") << "http://127.0.0.1?x=1" << "";
        QTest::newRow("user") << "http://me@127.0.0.1" << "";
        QTest::newRow("other scheme") << "file:///tmp" << "";
        QTest::newRow("no scheme") << "127.0.0.1" << "";
        QTest::newRow("empty") << "" << "";
    }
    void originValues()
    {
        QFETCH(QString, text);
        QFETCH(QString, origin);
        QCOMPARE(Orvanite::Detail::NormalizedOrigin(text), origin);
    }

    void levelAndSortTexts()
    {
        const QStringList levels = {"Basic", "Elevated", "Admin", "SuperAdmin", "Unknown"};
        // The position in the list is the level number, so 0 is "Basic" and 3 is "SuperAdmin".
        // Number 4 lies past the last named level and gives "Unknown", as -1 does below.
        for (int i = 0; i < levels.size(); ++i)
            QCOMPARE(Orvanite::PermissionLevelToString(i), levels[i]);
        QCOMPARE(Orvanite::PermissionLevelToString(-1), QString("Unknown"));
        QCOMPARE(Orvanite::ServerScore::SortCriteriaToString(0), QString("Trending today"));
        QCOMPARE(Orvanite::ServerScore::SortCriteriaToString(3), QString("Popularity last three months"));
        QCOMPARE(Orvanite::ServerScore::SortCriteriaToString(8), QString("Alphabetically by account"));
        // Unlike the permission levels, a sort number past the last one (8) gives an empty text
        // and no "Unknown".
        QCOMPARE(Orvanite::ServerScore::SortCriteriaToString(9), QString());
    }

    void defaults()
    {
        // A new record has to be usable before any reply has been read: numbers are 0, flags are
        // false and texts are empty. Only the promoted server's type starts with a value.
        const Orvanite::PromotedServer promoted;
        QCOMPARE(promoted.type, QString("world"));
        const Orvanite::User user;
        QCOMPARE(user.connectionId, 0u);
        QVERIFY(user.hash.isEmpty() && user.name.isEmpty() && !user.profilePictureUrl.isValid() && user.oeps.isEmpty());
        const Orvanite::Server server;
        QVERIFY(!server.isPublic && !server.isOnline && server.loginCount == 0);
    }

    // The user reply read into a record that already holds a session hash, a
    // name and one membership from before.
    void user_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QStringList>("oepIds");

        // Memberships are replaced only when the reply holds a list of them. Rows that expect this
        // value are those with a missing or unusable OEP entry, or with a reply that cannot be
        // read.
        const QStringList before = {"old"};
        // The gender arrives as a boolean and is stored as text: true becomes "male" and false
        // "female". The list in the reply replaces the old membership instead of being added to
        // it.
        QTest::newRow("valid")
            << J("{'Username':'Maija','Gender':true,'ProfileImageUrl':'http://127.0.0.1/p.png',"
                 "'AvatarUrl':'http://127.0.0.1/a.xml','OEP':[{'Id':'7','Name':'School'}]}")
            << false << "Maija" << "male" << "http://127.0.0.1/p.png" << "http://127.0.0.1/a.xml" << QStringList{"7"};
        // The length is given because the text contains a zero byte, at which the plain
        // constructor would stop: 35 bytes of JSON, the line end, the zero and 7 letters make 45.
        // The reader accepts what follows the object.
        QTest::newRow("trailing bytes")
            << QByteArray("{\"Username\":\"Maija\",\"Gender\":false}\r\n\0garbage", 45)
            << false << "Maija" << "female" << "" << "" << before;
        QTest::newRow("percent-encoded UTF-8") << J("{'Username':'J%C3%A4rvi%20Team'}")
            << false << QString::fromUtf8("J\xC3\xA4rvi Team") << "" << "" << "" << before;
        QTest::newRow("plus kept") << J("{'Username':'a+b c'}") << false << "a+b c" << "" << "" << ""
                                   << before;
        // An empty object is a valid reply. The name, gender and picture are cleared because their
        // keys are missing, while the memberships stay.
        QTest::newRow("missing keys") << QByteArray("{}") << false << "" << "" << "" << "" << before;
        // Of the four entries, the first has no name, the second has an empty id and the last is
        // not an object, so only id 2 is kept.
        QTest::newRow("OEP entries without name or id dropped")
            << J("{'Username':'x','OEP':[{'Id':'1'},{'Id':'','Name':'n'},{'Id':'2','Name':'ok'},5]}")
            << false << "x" << "" << "" << "" << QStringList{"2"};
        // Simple values are converted rather than refused: 42 becomes "42" and the text 'false'
        // counts as false, hence "female". Text in place of the membership list is ignored.
        QTest::newRow("wrong types")
            << J("{'Username':42,'Gender':'false','ProfileImageUrl':7,'OEP':'none'}")
            << false << "42" << "female" << "7" << "" << before;
        // A reply that cannot be parsed must leave the record as it was. The three rows from here
        // on expect all the earlier values back, along with the logged error.
        QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << true << "previous" << "other"
                                  << "http://127.0.0.1/old.png" << "" << before;
        QTest::newRow("top level not an object") << J("['Username']") << true << "previous" << "other"
                                                 << "http://127.0.0.1/old.png" << "" << before;
        QTest::newRow("empty") << QByteArray() << true << "previous" << "other" << "http://127.0.0.1/old.png" << ""
                               << before;
    }
    void user()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, error);
        QFETCH(QString, name);
        QFETCH(QString, gender);
        QFETCH(QString, picture);
        QFETCH(QString, avatar);
        QFETCH(QStringList, oepIds);

        Orvanite::User user;
        // The record is filled beforehand so that the checks can tell a field that was cleared
        // from one that was left alone.
        user.hash = "secret-hash";
        user.name = "previous";
        user.gender = "other";
        user.profilePictureUrl = QUrl("http://127.0.0.1/old.png");
        user.oeps << Orvanite::OEP{"old", "Old programme"};

        LogCapture log;
        Orvanite::Json::DeserializeUser(json, user);
        QCOMPARE(log.Contains("Error: JSON parse error while deserializing user."), error);
        QCOMPARE(user.name, name);
        QCOMPARE(user.gender, gender);
        QCOMPARE(user.profilePictureUrl.toString(), picture);
        QCOMPARE(user.avatarAppearanceUrl.toString(), avatar);
        QStringList ids;
        for (const Orvanite::OEP& oep : user.oeps)
            ids << oep.id;
        QCOMPARE(ids, oepIds);
        // The reply carries no session hash, so reading it must not touch the stored one, whether
        // the parse succeeds or fails.
        QCOMPARE(user.hash, QByteArray("secret-hash"));
    }

    void userNames_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("decoded");
        const QString e = QString::fromUtf8("\xC3\xA9");
        // Escapes are decoded only where they form valid UTF-8. All others stay in the name as
        // written, so no character is lost or replaced.
        QTest::newRow("plain") << "Maija Virtanen" << "Maija Virtanen";
        QTest::newRow("%20") << "Maija%20V" << "Maija V";
        QTest::newRow("%C3%A9") << "Ren%C3%A9e" << "Ren" + e + "e";
        QTest::newRow("lower-case hex") << "Ren%c3%a9e" << "Ren" + e + "e";
        QTest::newRow("four-byte character") << "%F0%9F%98%80!" << QString::fromUtf8("\xF0\x9F\x98\x80!");
        // "%of" is not an escape because "o" is not a hex digit, so the percent sign is ordinary
        // text.
        QTest::newRow("50%off") << "50%off" << "50%off";
        QTest::newRow("%") << "%" << "%";
        QTest::newRow("%4") << "%4" << "%4";
        QTest::newRow("%ZZ") << "a%ZZb" << "a%ZZb";
        QTest::newRow("lone continuation byte") << "x%A9y" << "x%A9y";
        QTest::newRow("lead byte without its continuation") << "x%C3y" << "x%C3y";
        // C3 needs a continuation byte and 28 is not one, so %C3 stays as text. Decoding then
        // resumes at the very next escape, and %28 becomes "(".
        QTest::newRow("lead byte, then no continuation") << "x%C3%28" << "x%C3(";
        QTest::newRow("byte that never starts UTF-8") << "%FF%20" << "%FF ";
        // C0 AF and E0 80 AF are longer spellings of "/", which UTF-8 forbids. They stay escaped
        // and do not turn into a slash.
        QTest::newRow("overlong form") << "%C0%AF%E0%80%AF" << "%C0%AF%E0%80%AF";
        // These bytes would give U+D800, half of a surrogate pair, which is not a character of its
        // own.
        QTest::newRow("surrogate") << "%ED%A0%80" << "%ED%A0%80";
        // These bytes would give U+110000, one past the last Unicode code point.
        QTest::newRow("beyond U+10FFFF") << "%F4%90%80%80" << "%F4%90%80%80";
        QTest::newRow("escaped percent") << "100%25" << "100%";
        // A plus sign is not read as a blank, as it would be in form data. The written "+" and the
        // decoded "%2B" therefore both end up as "+", and the unescaped letter passes through.
        QTest::newRow("plus and letters kept") << e + "+%2B" << e + "++";
    }
    void userNames()
    {
        QFETCH(QString, written);
        QFETCH(QString, decoded);
        QCOMPARE(Orvanite::PercentDecodedUserName(written), decoded);
        // The user reader decodes the same way.
        Orvanite::User user;
        QVariantMap reply;
        reply.insert("Username", written);
        // The name makes a round trip through JSON, which shows that the reader decodes it once:
        // "100%25" has to arrive as "100%".
        Orvanite::Json::DeserializeUser(DariziJson::Serialize(reply, 0), user);
        QCOMPARE(user.name, decoded);
    }

    void serverStart_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("loginUrl");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("newServer");
        QTest::newRow("valid") << J("{'LoginUrl':'darizi://127.0.0.1:2345/?username=a','NewServer':true}")
                               << false << "darizi://127.0.0.1:2345/?username=a" << true << true;
        QTest::newRow("missing NewServer") << J("{'LoginUrl':'darizi://127.0.0.1:2345/'}") << false
                                           << "darizi://127.0.0.1:2345/" << true << false;
        // Missing keys are not a parse error. The result is then an invalid address and false,
        // with no error logged, so a caller has to check the address itself.
        QTest::newRow("missing keys") << QByteArray("{}") << false << "" << false << false;
        // The blank and the malformed escape "%zz" make the address invalid. It is not corrected,
        // and the JSON around it still counts as readable.
        QTest::newRow("URL not strict") << J("{'LoginUrl':'http://127.0.0.1/a b%zz'}") << false << ""
                                        << false << false;
        // A list does not convert to an address, but the text 'yes' converts to true, since Qt
        // treats only empty text, "0" and "false" as false.
        QTest::newRow("wrong types") << J("{'LoginUrl':[1],'NewServer':'yes'}") << false << "" << false
                                     << true;
        // Here trailing text is a parse error, whereas the user reader accepts it. The address
        // before it is not used either.
        QTest::newRow("trailing bytes") << J("{'LoginUrl':'darizi://127.0.0.1/'} trailing") << true << ""
                                        << false << false;
        QTest::newRow("not JSON") << QByteArray("Service Unavailable") << true << "" << false << false;
        QTest::newRow("top level not an object") << QByteArray("42") << true << "" << false << false;
    }
    void serverStart()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, error);
        QFETCH(QString, loginUrl);
        QFETCH(bool, valid);
        QFETCH(bool, newServer);
        LogCapture log;
        const QPair<QUrl, bool> result = Orvanite::Json::DeserializeServerStart(json);
        QCOMPARE(log.Contains("Error: JSON parse error while deserializing server startup."), error);
        QCOMPARE(result.first.isValid(), valid);
        // The text is compared only for a valid address; the rows with an invalid one leave that
        // column empty.
        if (valid)
            QCOMPARE(result.first.toString(), loginUrl);
        QCOMPARE(result.second, newServer);
    }

    void oep_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("valid") << QVariantMap{{"Id", "12"}, {"Name", "Tech school"}} << "12" << "Tech school";
        QTest::newRow("extra keys") << QVariantMap{{"Id", "1"}, {"Name", "n"}, {"X", 3}} << "1" << "n";
        // A record is complete or empty: with one key missing, the value that is present is
        // dropped as well.
        QTest::newRow("missing Name") << QVariantMap{{"Id", "12"}} << "" << "";
        QTest::newRow("missing Id") << QVariantMap{{"Name", "n"}} << "" << "";
        // Numbers and booleans are taken over as text, so 12 gives "12" and true gives "true".
        QTest::newRow("wrong types") << QVariantMap{{"Id", 12}, {"Name", true}} << "12" << "true";
        QTest::newRow("empty") << QVariantMap() << "" << "";
    }
    void oep()
    {
        QFETCH(QVariantMap, map);
        QFETCH(QString, id);
        QFETCH(QString, name);
        const Orvanite::OEP oep = Orvanite::DeserializeOEP(map);
        QCOMPARE(oep.id, id);
        QCOMPARE(oep.name, name);
        // The list reader keeps only complete records.
        const QList<Orvanite::OEP> list = Orvanite::DeserializeOEPList(QVariantList{map, QVariant(5), map});
        // The list holds the same map twice with a plain number between them. A complete map gives
        // 2, since the number is skipped and duplicates are kept; an incomplete one gives 0.
        QCOMPARE(list.size(), id.isEmpty() || name.isEmpty() ? 0 : 2);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestRecords>(argc, argv);
}

#include "test_records.moc"
