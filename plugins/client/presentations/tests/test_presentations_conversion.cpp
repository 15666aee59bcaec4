// Presentation mode's document conversion through the real web service
// client: against the conversion stand-in (build/bin/conversion-service, over
// HTTP and HTTPS, its accounts those of data/webservice/accounts.json), and
// against a small HTTP server of the test's own for the failures, the slide
// lists from outside, the polling, the naming questions, closing mid-way and
// environment downloads at the same time.
#include "ConversionServiceProcess.h"
#include "MarluneTestSupport.h"
#include "TestSupport.h"
#include "TravikMarluneFiles.h"

#include "ConfigAPI.h"
#include "DariziJson.h"
#include "HttpTestServer.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslConfiguration>

#include <memory>

namespace
{
    // Goes into the upload and delete URLs as userhash. The tests compare those targets against it
    // and search captured log lines for it, so it must be a text that cannot turn up in a log by
    // chance.
    const QByteArray cHash = "A1ice-Session-7f3e9c"; // alice of data/webservice/accounts.json
}

// A test case sets the fake service's fields, calls Make to open a mode, hands it a document
// through OnPresentationFileChosen and waits with WaitIdle. It then compares the files on disk,
// the form and the requests received. The fields are read by Handle when a request comes in, so
// they have to be set before the step that triggers the request. init puts them back before every
// data row.
class TestMarluneConversion : public QObject
{
    Q_OBJECT
    std::unique_ptr<OrvaniteBackend> backend;
    // The mode is given raw pointers to the backend and the user, so both must outlive it. cleanup
    // therefore resets the mode first.
    std::unique_ptr<OrvaniteUser> user;
    std::unique_ptr<TravikMarlune> mode;
    std::unique_ptr<FreshHome> home;
    QTemporaryDir documents;
    ScriptedDialogs dialogs;

    // The test's own service: conversion exchange and static store in one.
    HttpTestServer fake;
    int uploadStatus = 200;
    // Statuses go by request, not by time: with five entries the sixth query gets the fifth again.
    // The default single entry reports a finished conversion at the first poll.
    QList<QByteArray> statuses; // answered in turn, the last one repeated
    int statusCode = 200;
    int listCode = 200;
    // May contain {B}, which Handle replaces with the fake's own origin when it answers, because
    // the port is not known when the test data is written.
    QByteArray slideList;
    // Null and empty differ here: the choice is made with isNull, so an empty but non-null array
    // would be answered with 200 and an empty body.
    QByteArray environmentList; // null: 404
    QHash<QByteArray, TestHttpResponse> routes;
    // A held request counts in fake.HeldCount() and stays unanswered until ReleaseOne or
    // ReleaseAll. This lets a test stop the mode at a known stage.
    bool holdStatus = false, holdSlides = false, holdEnvironmentList = false, holdEnvironmentFiles = false;
    // Counts status queries as they are handled, held and failing ones included, and serves as the
    // index into statuses.
    int statusAnswered = 0;
    // Milliseconds on clock and the request target. Entry i belongs to entry i of labelsAtArrival,
    // so the two lists must be appended to and cleared together.
    QList<QPair<qint64, QByteArray>> arrivals;
    QStringList labelsAtArrival;
    QElapsedTimer clock;

    static TestHttpResponse Reply(int status, const QByteArray& body, bool hold = false)
    {
        TestHttpResponse r;
        r.status = status;
        r.reason = status == 200 ? "OK" : "Failed";
        r.body = body;
        r.hold = hold;
        return r;
    }
    // Answers for the conversion exchange and the static store. The order of the tests matters:
    // scenes.json has to come before the general /scenes/presentations/ prefix, and routes are
    // looked up only after the fixed paths, so a route cannot override one of those.
    TestHttpResponse Handle(const TestHttpRequest& r)
    {
        if (r.method == "PUT" && r.path().startsWith("/upload/"))
            return Reply(uploadStatus, "stored");
        // Status and slide list queries share the path "/" and differ only in their query, hence
        // the test on the whole target.
        if (r.target.startsWith("/?status="))
        {
            // An empty statuses list gives index -1, for which value() returns the fallback "{}"
            // instead of failing.
            const QByteArray body = statuses.value(std::min(statusAnswered, int(statuses.size()) - 1), "{}");
            ++statusAnswered;
            return Reply(statusCode, body, holdStatus);
        }
        // The replacement works on a copy, so slideList keeps its {B} for a later creation in the
        // same test.
        if (r.target.startsWith("/?id="))
            return Reply(listCode, QByteArray(slideList).replace("{B}", Base().toUtf8()));
        if (r.path() == "/marker.txt")
            return Reply(200, "marker");
        if (r.path() == "/Delete.aspx")
            return Reply(200, "deleted");
        if (r.path() == "/scenes/presentations/scenes.json")
            return environmentList.isNull() ? Reply(404, "none") : Reply(200, environmentList, holdEnvironmentList);
        if (r.path().startsWith("/scenes/presentations/"))
            return Reply(200, "file " + r.path(), holdEnvironmentFiles);
        if (routes.contains(r.path()))
            return routes.value(r.path());
        // Any path not known above is a valid red picture, including odd ones such as /a/b.txt. A
        // slide test therefore needs routes only for redirects and failures.
        return Reply(200, Png(Qt::red), holdSlides);
    }
    // Origin of the first of the two listening ports. The second is reached through fake.Url("",
    // 1) and stands for a foreign server.
    QString Base() const { return QString("http://127.0.0.1:%1").arg(fake.Port()); }
    /// The targets the fake received that match a prefix.
    QByteArrayList Targets(const QByteArray& prefix = QByteArray()) const
    {
        QByteArrayList out;
        for (const TestHttpRequest& r : fake.Requests())
            if (r.target.startsWith(prefix))
                out << r.target;
        return out;
    }

    /// The delete requests the fake received for a conversion id (a late
    /// one of an earlier case may arrive after it was cleared).
    QByteArrayList Deletes(const QString& id) const { return Targets("/Delete.aspx?name=" + id.toUtf8()); }

    /// Waits until a request sent now through the same client is answered
    /// and the mode has taken its queued replies: whatever was sent or
    /// answered before has arrived by then.
    void Settle()
    {
        // The spy has to exist before the request is sent, or a quick reply would be missed.
        QSignalSpy spy(backend.get(), &OrvaniteBackend::Response);
        const QUrl marker(Base() + "/marker.txt");
        backend->Get(marker, false);
        // Other replies may come in between, so the wait looks for the marker's own URL rather
        // than for a first signal.
        QVERIFY(QTest::qWaitFor(
            [&]() {
                for (const QList<QVariant>& reply : spy)
                    if (reply[0].toUrl() == marker)
                        return true;
                return false;
            },
            10000));
        QCoreApplication::processEvents();
    }

    // Builds a fresh mode on the current backend and user and returns once it is visible and its
    // animations are done. Opening also requests the environment list from the store origin, so
    // limits or origins set afterwards come too late for that request.
    void Make(const QString& conversionOrigin, const QString& storeOrigin)
    {
        // Drops the old mode before the new one is built. A lone reset(new ...) would construct
        // the second while the first is still alive.
        mode.reset();
        TravikMarlune::Services services;
        services.backend = backend.get();
        services.user = user.get();
        mode.reset(new TravikMarlune(Framework::instance, services));
        mode->SetDialogs(dialogs.Make());
        // Shortens the waits between queries to a tenth: 1000 ms becomes 100 ms and 250 ms becomes
        // 25 ms. pollingAndRequestUrls has its time bounds worked out from this factor.
        mode->SetPollScale(0.1);
        mode->SetServiceOrigins(conversionOrigin, storeOrigin);
        mode->Open();
        QTRY_VERIFY(mode->IsVisible());
        FinishAnimations(mode->StartView());
    }
    Ui_TravikMarluneWidget& Form() { return mode->StartView()->Form(); }
    // Writes the document into the shared temporary folder, replacing one of the same name. The
    // page count matters only to the real service; the fake ignores the uploaded bytes and takes
    // its slides from slideList.
    QString Document(const QString& name, const QByteArray& bytes = MakeTestPdf(1))
    {
        const QString path = documents.filePath(name);
        WriteBytes(path, bytes);
        return path;
    }
    // Processing ends on success, failure and cancelling alike, so true says nothing about the
    // result and callers check that themselves. Environment downloads are not covered; they are
    // tracked in Processing().downloads.
    bool WaitIdle(int ms = 20000)
    {
        return QTest::qWaitFor([this]() { return !mode->Processing().processing; }, ms);
    }
    QString SlidesDir() const { return mode->Dirs().slides; }
    // Sorted by name so that it can be compared with a fixed list, and with hidden files so that a
    // leftover dot file would show up as a difference.
    QStringList FilesOf(const QString& presentation) const
    {
        return QDir(SlidesDir() + "/" + presentation).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    /// A completed creation: listed, selected, its metadata naming files.
    void CheckListedAndSelected(const QString& name)
    {
        QVERIFY(Entries(Form().PresentationList).contains(name));
        // Ends the check here when nothing is selected, as the next line dereferences the item.
        QVERIFY(Form().PresentationList->currentItem());
        QCOMPARE(Form().PresentationList->currentItem()->text(), name);
        QVERIFY(Form().frameStatus->isHidden());
    }

private slots:
    void initTestCase()
    {
        StartWebServiceClient();
        // Two ports: the first is the service itself, the second exists so that slideLists can
        // name a foreign origin and prove that it is never contacted.
        QVERIFY(fake.Listen(2));
        fake.SetHandler([this](const TestHttpRequest& r) { return Handle(r); });
        // Notes when each request came and what the status label showed then. Requests can arrive
        // while no mode exists, between cleanup and Make for instance, so the form is read only if
        // there is one, and an empty string keeps the two lists in step.
        fake.onRequest = [this](const TestHttpRequest& r) {
            arrivals << qMakePair(clock.elapsed(), r.target);
            labelsAtArrival << (mode && mode->StartView() ? Form().labelStatus->text() : QString());
        };
        // Started once and never restarted; the tests use only differences between arrivals.
        clock.start();
    }
    // Qt Test runs this before every data row, so rows do not see each other's replies, requests
    // or home folder.
    void init()
    {
        dialogs = ScriptedDialogs();
        uploadStatus = statusCode = listCode = 200;
        statuses = {"{\"uploading\": false, \"converting\": false, \"processingimages\": false, \"slidecount\": 2}"};
        slideList = "{B}/slides/Slide1.png,{B}/slides/Slide2.png";
        environmentList = QByteArray();
        routes.clear();
        holdStatus = holdSlides = holdEnvironmentList = holdEnvironmentFiles = false;
        statusAnswered = 0;
        arrivals.clear();
        labelsAtArrival.clear();
        fake.ClearRequests();
        home.reset(new FreshHome());
        backend.reset(new OrvaniteBackend(nullptr));
        user.reset(new OrvaniteUser());
        // A creation needs a signed-in user: without a hash the mode refuses the document, as
        // deleteOnlyWithAHash shows.
        SignIn(*user, cHash);
    }
    void cleanup()
    {
        // Lets go of held requests first, so that none stays open into the next row and counts in
        // its HeldCount().
        fake.ReleaseAll();
        mode.reset();
        user.reset();
        backend.reset();
        home.reset();
        // The configuration belongs to the shared framework. Without this write the one second
        // limit set by endedMidCreationThenANewOne would stay in force and cut short slower tests
        // such as those with the real service.
        Framework::instance->Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                                             "conversion time limit", 600);
    }

    // The delay per phase makes the http row see the conversion still running, so at least two
    // polls are expected there; without a delay one may be enough.
    void realServiceMakesAPresentation_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<int>("phaseDelay");
        QTest::newRow("http") << false << 300;
        QTest::newRow("https") << true << 0;
    }
    void realServiceMakesAPresentation()
    {
        QFETCH(bool, https);
        QFETCH(int, phaseDelay);
        ConversionServiceProcess service;
        QVERIFY(service.Start({"--phase-delay-ms", QString::number(phaseDelay), "--slide-width", "200"}, https));
        // The default TLS configuration is process-wide. It is swapped so that the client accepts
        // the service's certificate, and put back once the creation is over.
        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        if (https)
            QSslConfiguration::setDefaultConfiguration(service.SslConfiguration());
        // Only the conversion goes to the real service. Environments are still asked of the fake,
        // which answers 404 as environmentList is null here.
        Make(service.Origin(), Base());
        LogCapture log;
        const QString path = Document("Deck.pdf", MakeTestPdf(3));
        // As a drop or the chooser hands it over.
        emit mode->StartView()->FileChosen(path);
        // Holds as soon as the signal returns, without running the event loop; the refusal of the
        // second document below relies on that.
        QVERIFY(mode->Processing().processing);
        QCOMPARE(Form().labelStatus->text(), QString("Preparing presentation, please wait..."));
        // A second document meanwhile is refused.
        mode->OnPresentationFileChosen(Document("Other.pdf"));
        QCOMPARE(mode->lastSplash_, QString("Please wait for the current operation to finish and try again."));
        QVERIFY(WaitIdle(60000));
        QSslConfiguration::setDefaultConfiguration(original);

        CheckListedAndSelected("Deck");
        const TravikMarluneFiles::PresentationMetadata metadata =
            TravikMarluneFiles::ReadPresentationMetadataFile(SlidesDir() + "/Deck/metadata.json");
        QVERIFY(metadata.ok);
        QCOMPARE(metadata.files, (QStringList{"slide1.png", "slide2.png", "slide3.png"}));
        for (const QString& file : metadata.files)
            QCOMPARE(QImage(SlidesDir() + "/Deck/" + file).width(), 200);
        QCOMPARE(PreviewColour(Form().labelCurrentPresentation).isValid(), true);
        QVERIFY(!ShowsPlaceholder(Form().labelCurrentPresentation));

        // The service saw the exchange in order, the hash never in clear.
        const QString id = mode->Processing().id;
        // The delete request may still be under way when processing ends, so the service's output
        // is waited for instead of read at once.
        QTRY_VERIFY_WITH_TIMEOUT(service.Output().contains("GET /Delete.aspx"), 10000);
        QStringList requests;
        // Request lines are those with an arrow; section drops everything up to the first ": " and
        // leaves method, target and status.
        for (const QString& line : service.Output().split('\n'))
            if (line.contains(" -> "))
                requests << line.section(": ", 1);
        QCOMPARE(requests.first(), "PUT /upload/" + id + ".pdf?userhash=*** -> 200");
        // The number of polls depends on timing, so later positions are counted from it. With 3
        // polls the upload is at 0, the polls at 1 to 3, the list at 4, the slides at 5 to 7 and
        // the delete at 8, which makes 6 + 3 = 9 requests.
        const int polls = requests.count("GET /?status=" + id + " -> 200");
        QVERIFY2(polls >= (phaseDelay > 0 ? 2 : 1), qPrintable(requests.join("\n")));
        for (int i = 1; i <= polls; ++i)
            QCOMPARE(requests.value(i), "GET /?status=" + id + " -> 200");
        QCOMPARE(requests.value(1 + polls), "GET /?id=" + id + "%2F -> 200");
        // The slides may be requested or served in any order, so they are sorted before comparing;
        // only their place between the list and the delete is fixed.
        QStringList slides = requests.mid(2 + polls, 3);
        slides.sort();
        QCOMPARE(slides, (QStringList{"GET /slides/" + id + "/Slide1.png -> 200", "GET /slides/" + id + "/Slide2.png -> 200",
                                      "GET /slides/" + id + "/Slide3.png -> 200"}));
        QCOMPARE(requests.value(5 + polls), "GET /Delete.aspx?name=" + id + ".pdf&userhash=*** -> 200");
        QCOMPARE(requests.size(), 6 + polls);
        for (const QString& line : log.lines)
            QVERIFY2(!line.contains(cHash), qPrintable(line));
    }

    // One row per stage of the exchange, with the single log line each must leave. The JSON row
    // answers with status 200 and a body cut off in the middle of a value.
    void failures_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("line");
        QTest::newRow("upload refused") << "upload" << "[TravikMarlune]: 403: Error transferring";
        QTest::newRow("status 500") << "status" << "[TravikMarlune]: 500: Error transferring";
        QTest::newRow("status not JSON") << "json"
                                         << "[TravikMarlune]: Aborting presentation upload: JSON parse error while "
                                            "deserializing processing status";
        QTest::newRow("slide list 404") << "list" << "[TravikMarlune]: 404: Error transferring";
    }
    void failures()
    {
        QFETCH(QString, failing);
        QFETCH(QString, line);
        if (failing == "upload")
            uploadStatus = 403;
        else if (failing == "status")
            statusCode = 500;
        else if (failing == "json")
            statuses = {"{\"uploading\": tru"};
        else
            listCode = 404;
        Make(Base(), Base());
        LogCapture log;
        mode->OnPresentationFileChosen(Document("Deck.pdf"));
        QVERIFY(WaitIdle());
        // Exactly one: a failed stage must be reported and must not be retried or reported again
        // by a later stage.
        QCOMPARE(log.Count(line), 1);
        QVERIFY(Form().frameStatus->isHidden());
        QVERIFY(!QDir(SlidesDir()).exists("Deck"));
        // A failed creation leaves the service's copy alone.
        Settle();
        QVERIFY(Deletes(mode->Processing().id).isEmpty());
        // Shows where the chain stopped: a refused upload is followed by no status query, and the
        // slide list is asked for only in the row where the list itself fails.
        QCOMPARE(Targets("/?status=").isEmpty(), failing == "upload");
        QCOMPARE(Targets("/?id=").isEmpty(), failing != "list");
        for (const QString& l : log.lines)
            QVERIFY2(!l.contains(cHash), qPrintable(l));
    }

    // named is what the metadata lists, written what is in the folder, fetched the targets
    // requested. They differ on purpose: a slide that is skipped or fails keeps its name in the
    // metadata, so the numbering and order of the others hold.
    void slideLists_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QByteArrayList>("fetched");
        // The case is lowered only in the local name; the request keeps Slide1.PNG as the service
        // wrote it.
        QTest::newRow("lower case, blanks trimmed")
            << QByteArray("{B}/slides/Slide1.PNG,  {B}/slides/slide2.png \n") << QStringList{"slide1.png", "slide2.png"}
            << QStringList{"metadata.json", "slide1.png", "slide2.png"}
            << QByteArrayList{"/slides/Slide1.PNG", "/slides/slide2.png"};
        // Scheme, host, port and user information must all match the service. Even localhost is
        // skipped, since it is not the same host text as 127.0.0.1. {O} is the fake's second port
        // and {P} its first.
        QTest::newRow("other host, port, scheme or user skipped")
            << QByteArray("{B}/slides/a.png,{O}/slides/b.png,ftp://127.0.0.1:{P}/c.png,http://localhost:{P}/d.png,"
                          "http://me@127.0.0.1:{P}/e.png,file:///etc/f.png")
            << QStringList{"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"}
            << QStringList{"a.png", "metadata.json"} << QByteArrayList{"/slides/a.png"};
        // Names that cannot be used are replaced by the entry's place, counted from 1. The second
        // s.png becomes slide2.png, the empty entry slide3.png, ".." slide4.png and b.txt
        // slide6.png. The repeated URL is fetched once yet written under both names; entry 3 has
        // nothing to fetch and so no file.
        QTest::newRow("duplicates, empty and dot-dot names")
            << QByteArray("{B}/slides/s.png,{B}/slides/s.png,,{B}/slides/..,{B}/up/../x/../../evil.png,{B}/a/b.txt")
            << QStringList{"s.png", "slide2.png", "slide3.png", "slide4.png", "evil.png", "slide6.png"}
            << QStringList{"evil.png", "metadata.json", "s.png", "slide2.png", "slide4.png", "slide6.png"}
            << QByteArrayList{"/slides/s.png", "/slides/..", "/up/../x/../../evil.png", "/a/b.txt"};
        // The local name comes from the listed URL, not from the redirect's target, so the picture
        // of real.png is stored as r.png.
        QTest::newRow("redirected slide") << QByteArray("{B}/moved/r.png") << QStringList{"r.png"}
                                          << QStringList{"metadata.json", "r.png"}
                                          << QByteArrayList{"/moved/r.png", "/slides/real.png"};
        QTest::newRow("slide not found") << QByteArray("{B}/missing/x.png,{B}/slides/y.png")
                                         << QStringList{"x.png", "y.png"} << QStringList{"metadata.json", "y.png"}
                                         << QByteArrayList{"/missing/x.png", "/slides/y.png"};
        // Even an empty list counts as one empty entry, which gets the name slide1.png and no
        // file.
        QTest::newRow("empty list") << QByteArray("") << QStringList{"slide1.png"} << QStringList{"metadata.json"}
                                    << QByteArrayList();
        // The length is given because construction from a plain C string would stop at the NUL: 16
        // characters, the NUL and 17 more make 34.
        QTest::newRow("up to the first NUL") << QByteArray("{B}/slides/n.png\0,{B}/slides/m.png", 34)
                                             << QStringList{"n.png"} << QStringList{"metadata.json", "n.png"}
                                             << QByteArrayList{"/slides/n.png"};
    }
    void slideLists()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, named);
        QFETCH(QStringList, written);
        QFETCH(QByteArrayList, fetched);
        // Fills in the ports now that the server is listening; {B} is left for Handle.
        slideList = list.replace("{O}", fake.Url("", 1).toUtf8()).replace("{P}", QByteArray::number(fake.Port()));
        routes["/moved/r.png"] = TestHttpResponse::Redirect(302, Base().toUtf8() + "/slides/real.png");
        routes["/missing/x.png"] = Reply(404, "gone");
        Make(Base(), Base());
        LogCapture log;
        mode->OnPresentationFileChosen(Document("Deck.pdf"));
        QVERIFY(WaitIdle());
        CheckListedAndSelected("Deck");
        QCOMPARE(TravikMarluneFiles::ReadPresentationMetadataFile(SlidesDir() + "/Deck/metadata.json").files, named);
        // Nothing lands outside the presentation's folder.
        QCOMPARE(QDir(SlidesDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Deck"});
        QCOMPARE(FilesOf("Deck"), written);
        // The top left pixel must be the fake's red, which shows that a readable picture was
        // stored and not an error body such as "gone".
        for (const QString& file : written)
            if (file != "metadata.json")
                QCOMPARE(QImage(SlidesDir() + "/Deck/" + file).pixelColor(0, 0), QColor(Qt::red));
        QByteArrayList got;
        // Leaves just the slide downloads: the upload is a PUT, and status, list, delete and
        // environment requests are dropped by target.
        for (const TestHttpRequest& r : fake.Requests())
            if (r.port == fake.Port() && r.method == "GET" && !r.target.startsWith("/?") &&
                !r.target.startsWith("/Delete.aspx") && !r.target.startsWith("/scenes/"))
                got << r.target;
        // The client may send "/slides/.." as it is or resolved: both are
        // its one request.
        for (QByteArray& target : got)
            if (target == "/")
                target = "/slides/..";
            else if (target == "/evil.png")
                target = "/up/../x/../../evil.png";
        std::sort(got.begin(), got.end());
        std::sort(fetched.begin(), fetched.end());
        QCOMPARE(got, fetched);
        // The service's copy is deleted even when slides were skipped or not found; only a failed
        // creation leaves it alone.
        QTRY_COMPARE(Deletes(mode->Processing().id).size(), 1);
        if (named.contains("x.png"))
            QCOMPARE(log.Count("404: Failed to download slide for local usage, presentation will be incomplete"), 1);
        // Keeps the loop below from passing merely because nothing was recorded.
        QVERIFY(fake.Requests().size() > 0);
        for (const TestHttpRequest& r : fake.Requests())
            QVERIFY(r.port == fake.Port());
    }

    // Only the last suffix is cut for the presentation's name, while the upload keeps that suffix
    // in its original case. A name without a suffix still gets the dot, so Notes is uploaded as
    // the id followed by ".".
    void pollingAndRequestUrls_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("uploadName"); // after the id
        QTest::addColumn<QString>("presentation");
        QTest::newRow("two dots, upper case suffix") << "Deck.final.PPTX" << ".PPTX" << "Deck.final";
        QTest::newRow("no suffix") << "Notes" << "." << "Notes";
    }
    void pollingAndRequestUrls()
    {
        QFETCH(QString, document);
        QFETCH(QString, uploadName);
        QFETCH(QString, presentation);
        // Flags that are absent count as false, so the last answer, with none of them, ends the
        // polling. Its counts still set the progress shown when the list is requested.
        statuses = {"{\"uploading\": true}", "{\"uploading\": true}",
                    "{\"converting\": true, \"slidecount\": 3, \"processedimagecount\": 1}",
                    "{\"processingimages\": true, \"slidecount\": 3, \"processedimagecount\": 2}",
                    "{\"slidecount\": 3, \"processedimagecount\": 3}"};
        slideList = "{B}/slides/1.png,{B}/slides/2.png,{B}/slides/3.png";
        Make(Base(), Base());
        // Opening the mode has already recorded requests of its own; only the creation is of
        // interest from here.
        arrivals.clear();
        labelsAtArrival.clear();
        mode->OnPresentationFileChosen(Document(document));
        const QString id = mode->Processing().id;
        QCOMPARE(id.size(), 36);
        QVERIFY(WaitIdle());
        CheckListedAndSelected(presentation);
        QTRY_COMPARE(Deletes(id).size(), 1);
        const QByteArray status = "/?status=" + id.toUtf8();
        QByteArrayList exchange;
        QList<qint64> times;
        QStringList labels;
        // Keeps the requests carrying this creation's id, so environment requests and late ones of
        // an earlier case do not shift the positions used below.
        for (int i = 0; i < arrivals.size(); ++i)
            if (arrivals[i].second.contains(id.toUtf8()))
            {
                exchange << arrivals[i].second;
                times << arrivals[i].first;
                labels << labelsAtArrival[i];
            }
        // Positions in times and labels follow this list: 0 is the upload, 1 to 5 the polls, 6 the
        // slide list and 7 the delete.
        QCOMPARE(exchange, (QByteArrayList{"/upload/" + id.toUtf8() + uploadName.toUtf8() + "?userhash=" + cHash, status,
                                          status, status, status, status, "/?id=" + id.toUtf8() + "/",
                                          "/Delete.aspx?name=" + id.toUtf8() + uploadName.toUtf8() + "&userhash=" + cHash}));
        // Polls at least 1000 ms apart while it runs (scaled by 0.1), the
        // list 250 ms after the last.
        for (int i = 2; i <= 5; ++i)
            QVERIFY2(times[i] - times[i - 1] >= 90, qPrintable(QString::number(times[i] - times[i - 1])));
        QVERIFY(times[6] - times[5] >= 22);
        // The progress as each next query left.
        QCOMPARE(labels.mid(1, 6), (QStringList{"Preparing presentation, please wait...",
                                                "Preparing presentation, please wait...",
                                                "Preparing presentation, please wait...", "Processing presentation 33%",
                                                "Processing presentation 66%", "Processing presentation 100%"}));
    }

    // answers are returned one per question and labels are the texts of the questions expected, so
    // both have the same length in each row. "<cancel>" stands for dismissing the question.
    void naming_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("created"); // empty: the creation ends
        const QString exists = "Presentation '%1' already exists, pick another name";
        const QString empty = "Presentation name cannot be empty, pick another name";
        // Deck is taken, so the first question comes up. The empty answer brings the second, Deck
        // again the third, and " Talk " is accepted once its blanks are trimmed.
        QTest::newRow("exists, empty, exists, new")
            << "Deck.pdf" << QStringList{"", "Deck", " Talk "} << QStringList{exists.arg("Deck"), empty, exists.arg("Deck")}
            << "Talk";
        QTest::newRow("unusable name") << "bad;name.pdf" << QStringList{"good"}
                                       << QStringList{"Presentation name 'bad;name' cannot be used (no / \\ ; = and "
                                                      "not . or ..), pick another name"}
                                       << "good";
        QTest::newRow("cancelled") << "Deck.pdf" << QStringList{"<cancel>"} << QStringList{exists.arg("Deck")}
                                   << QString();
        // The answer is a usable name, yet nothing may be created from it because the mode was
        // closed while the question was open.
        QTest::newRow("mode closed inside the question")
            << "Deck.pdf" << QStringList{"Talk"} << QStringList{exists.arg("Deck")} << QString();
    }
    void naming()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, labels);
        QFETCH(QString, created);
        Make(Base(), Base());
        // Makes the name Deck taken. It is written after the mode has opened, so the clash has to
        // be found even though the folder was not there at opening.
        QVERIFY(WriteBytes(SlidesDir() + "/Deck/metadata.json", "{\"slidecount\": 0}"));
        dialogs.answers = answers;
        // Closes the mode from within the question, so the creation has to notice on return that
        // it has been ended.
        if (QByteArray(QTest::currentDataTag()).startsWith("mode closed"))
            dialogs.duringQuestion = [this]() { mode->Close(false); };
        mode->OnPresentationFileChosen(Document(document));
        QVERIFY(WaitIdle());
        QCOMPARE(dialogs.labels, labels);
        QCOMPARE(dialogs.titles.first(), QString("Presentation Name"));
        // The question first offers the document's name without its last suffix, even when that
        // name is the one that cannot be used.
        QCOMPARE(dialogs.initialTexts.first(), QFileInfo(document).completeBaseName());
        QStringList folders = QDir(SlidesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (created.isEmpty())
        {
            QCOMPARE(folders, QStringList{"Deck"});
            // Ended by the user: the service's copy goes.
            QTRY_COMPARE(Deletes(mode->Processing().id).size(), 1);
            // The name is settled before any slide is requested, so ending at the question costs
            // no downloads.
            QVERIFY(Targets("/slides/").isEmpty());
        }
        else
        {
            QVERIFY(folders.contains(created));
            CheckListedAndSelected(created);
            QCOMPARE(FilesOf(created), (QStringList{"metadata.json", "slide1.png", "slide2.png"}));
        }
    }

    void endedMidCreationThenANewOne_data()
    {
        QTest::addColumn<bool>("timeLimit");
        QTest::newRow("mode closed and reopened") << false;
        QTest::newRow("overall time limit") << true;
    }
    // Ends a creation while its status query is unanswered, by closing or by the time limit, then
    // checks that the late answer cannot disturb the mode or the creation after it.
    void endedMidCreationThenANewOne()
    {
        QFETCH(bool, timeLimit);
        holdStatus = true;
        // Has to be written before the creation starts. The value is in seconds, as the log line
        // checked below shows.
        if (timeLimit)
            Framework::instance->Config()->Write(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                                                 "conversion time limit", 1);
        Make(Base(), Base());
        LogCapture log;
        mode->OnPresentationFileChosen(Document("Deck.pdf"));
        // Once the status query is held, the upload has been answered and the service has
        // something to delete.
        QTRY_COMPARE_WITH_TIMEOUT(fake.HeldCount(), 1, 10000);
        if (timeLimit)
        {
            QVERIFY(WaitIdle(10000));
            QCOMPARE(log.Count("Aborting presentation creation: no result within 1 seconds"), 1);
            QVERIFY(Form().frameStatus->isHidden());
        }
        else
        {
            mode->Close(false);
            QVERIFY(!mode->Processing().processing);
            mode->Open();
            QTRY_VERIFY(mode->IsVisible());
            FinishAnimations(mode->StartView());
        }
        // The id stays readable after the creation has ended, until another takes its place, so it
        // is saved before the second document is handed over.
        const QString first = mode->Processing().id;
        QTRY_COMPARE(Deletes(first).size(), 1);
        QVERIFY(Deletes(first).first().endsWith("&userhash=" + cHash));
        // The late answer changes nothing; a new document is taken.
        fake.ReleaseAll();
        holdStatus = false;
        Settle();
        QVERIFY(!mode->Processing().processing);
        QVERIFY(Form().frameStatus->isHidden());
        mode->OnPresentationFileChosen(Document("Second.pdf"));
        QVERIFY(mode->lastSplash_.isEmpty());
        // In the time limit row the limit is still one second here. The second creation fits
        // because its first status answer already reports the end and the waits are scaled down.
        QVERIFY(WaitIdle());
        CheckListedAndSelected("Second");
        QCOMPARE(Targets("/upload/").size(), 2);
        // Still one: neither the late answer nor the second creation may delete the first document
        // again.
        QCOMPARE(Deletes(first).size(), 1);
        QTRY_COMPARE(Deletes(mode->Processing().id).size(), 1);
    }

    void deleteOnlyWithAHash()
    {
        holdSlides = true;
        Make(Base(), Base());
        mode->OnPresentationFileChosen(Document("Deck.pdf"));
        // Both slides are being downloaded, so the upload was made with a hash and only the end of
        // the creation is left to run signed out.
        QTRY_COMPARE_WITH_TIMEOUT(fake.HeldCount(), 2, 10000);
        SignIn(*user, QByteArray());
        fake.ReleaseAll();
        // Signing out does not break off a running creation; it only leaves out the delete
        // request, which needs the hash.
        QVERIFY(WaitIdle());
        CheckListedAndSelected("Deck");
        // A request that must not come can only be shown missing after everything sent earlier has
        // arrived.
        Settle();
        QVERIFY(Deletes(mode->Processing().id).isEmpty());
        // Signed out, no new creation starts.
        mode->OnPresentationFileChosen(Document("Other.pdf"));
        QCOMPARE(mode->lastSplash_, QString("You need to be authenticated to Orvanite to create presentations."));
        QVERIFY(!mode->Processing().processing);
    }

    void presentationOverItsTotalIsNotKept()
    {
        // Three slides of one red picture each; room for two of them.
        slideList = "{B}/slides/a.png,{B}/slides/b.png,{B}/slides/c.png";
        const qint64 slide = Png(Qt::red).size();
        Make(Base(), Base());
        // The first limit is for a presentation's slides, the second for environment files. At 100
        // bytes a slide the limit would be 250: two slides fit, the third brings 300.
        mode->SetDownloadTotals(slide * 2 + slide / 2, TravikMarluneFiles::MaxEnvironmentListBytes);
        LogCapture log;
        mode->OnPresentationFileChosen(Document("Deck.pdf"));
        QVERIFY(WaitIdle());
        QVERIFY(log.Count("The presentation's slides are larger than") >= 1);
        QVERIFY2(mode->LastSplash().contains("it was not kept"), qPrintable(mode->LastSplash()));
        // The whole presentation goes, including the two slides that were within the limit.
        QVERIFY(!QDir(SlidesDir()).exists("Deck"));
        QVERIFY(!Entries(Form().PresentationList).contains("Deck"));
        QVERIFY(Form().frameStatus->isHidden());
        // The next one within its total is made as usual.
        mode->SetDownloadTotals(slide * 3, TravikMarluneFiles::MaxEnvironmentListBytes);
        mode->OnPresentationFileChosen(Document("Deck.pdf"));
        QVERIFY(WaitIdle());
        CheckListedAndSelected("Deck");
        QCOMPARE(FilesOf("Deck"), (QStringList{"a.png", "b.png", "c.png", "metadata.json"}));
    }

    void environmentsOverTheirTotalKeepTheirVersion()
    {
        environmentList = "[{\"name\": \"Hall\", \"version\": 3, \"assets\": [\"hall.txml\", \"media/m.bin\"]},"
                          " {\"name\": \"Yard\", \"version\": 1, \"assets\": [\"yard.txml\"]}]";
        // Each file is answered with "file <its path>": room for about two.
        const qint64 file = QByteArray("file /scenes/presentations/media/m.bin").size();
        // Make is not used because it opens the mode, and the environment downloads would start
        // before the limit could be set.
        mode.reset();
        TravikMarlune::Services services;
        services.backend = backend.get();
        services.user = user.get();
        mode.reset(new TravikMarlune(Framework::instance, services));
        mode->SetDialogs(dialogs.Make());
        mode->SetServiceOrigins(Base(), Base());
        mode->SetDownloadTotals(TravikMarluneFiles::MaxPresentationBytes, file * 2);
        LogCapture log;
        mode->Open();
        QTRY_VERIFY(mode->IsVisible());
        // Four requests are the environment list and the three files. The count is needed as well,
        // since downloads is also empty before the list has been answered.
        QTRY_VERIFY_WITH_TIMEOUT(mode->Processing().downloads.isEmpty() && Targets("/scenes/presentations/").size() == 4,
                                 10000);
        Settle();
        QCOMPARE(log.Count("The presentation environments' files are larger than"), 1);
        int kept = 0;
        for (const QString& f : {"Hall/hall.txml", "Hall/media/m.bin", "Yard/yard.txml"})
            kept += QFileInfo::exists(mode->Dirs().scenes + "/" + f) ? 1 : 0;
        QCOMPARE(kept, 2);
        // An environment that did not get all its files still names no version.
        int installed = 0;
        for (const QString& name : {"Hall", "Yard"})
        {
            const QVariantMap m = DariziJson::Parse(ReadBytes(mode->Dirs().scenes + "/" + name + "/metadata.json")).toMap();
            // Hall needs both its files to be whole and Yard its one. The version must be present
            // exactly when they are all there.
            const bool whole = name == "Yard" ? QFileInfo::exists(mode->Dirs().scenes + "/Yard/yard.txml")
                                              : QFileInfo::exists(mode->Dirs().scenes + "/Hall/hall.txml") &&
                                                    QFileInfo::exists(mode->Dirs().scenes + "/Hall/media/m.bin");
            QCOMPARE(m.contains("version"), whole);
            installed += m.contains("version") ? 1 : 0;
        }
        // Both environments whole would take three files, and only two were kept.
        QVERIFY(installed <= 1);
    }

    void slidesAndEnvironmentsTogether_data()
    {
        QTest::addColumn<bool>("slidesFirst");
        QTest::newRow("environments complete first") << false;
        QTest::newRow("slides complete first") << true;
    }
    void slidesAndEnvironmentsTogether()
    {
        // The hold flags decide which side finishes first; they are set before Make because
        // opening the mode already sends the request for the environment list.
        QFETCH(bool, slidesFirst);
        environmentList = "[{\"name\": \"Hall\", \"assets\": [\"hall.txml\", \"media/m.bin\"]}]";
        holdEnvironmentList = true;
        holdSlides = true;
        holdEnvironmentFiles = slidesFirst;
        Make(Base(), Base());
        QTRY_COMPARE_WITH_TIMEOUT(fake.HeldCount(), 1, 10000);
        mode->OnPresentationFileChosen(Document("Deck.pdf"));
        // The environment list and two slides. The list was held first, and the releases below
        // count on that order.
        QTRY_COMPARE_WITH_TIMEOUT(fake.HeldCount(), 3, 10000);
        fake.ReleaseOne(); // the environment list
        if (slidesFirst)
        {
            // The two slides now stand before Hall's two files, so the next two releases finish
            // the presentation and leave the environment waiting.
            QTRY_COMPARE_WITH_TIMEOUT(fake.HeldCount(), 4, 10000);
            fake.ReleaseOne();
            fake.ReleaseOne();
            QVERIFY(WaitIdle());
            QVERIFY(Entries(Form().PresentationList).contains("Deck"));
            // An environment is listed only once its files have arrived, and the status stays
            // visible for them although the presentation is done.
            QCOMPARE(Form().SceneList->count(), 0);
            QVERIFY(Form().frameStatus->isVisible());
        }
        else
        {
            // Here the environment files are not held, so Hall completes while both slides are
            // still waiting; that must not end the creation or hide its status.
            QTRY_COMPARE_WITH_TIMEOUT(Form().SceneList->count(), 1, 10000);
            QVERIFY(mode->Processing().processing);
            QVERIFY(Form().frameStatus->isVisible());
        }
        fake.ReleaseAll();
        // Two separate conditions: processing covers the creation and downloads the environment
        // files.
        QTRY_VERIFY_WITH_TIMEOUT(!mode->Processing().processing && mode->Processing().downloads.isEmpty(), 10000);
        CheckListedAndSelected("Deck");
        QCOMPARE(Entries(Form().SceneList), QStringList{"Hall"});
        QCOMPARE(ReadBytes(mode->Dirs().scenes + "/Hall/media/m.bin"), QByteArray("file /scenes/presentations/media/m.bin"));
        QCOMPARE(FilesOf("Deck"), (QStringList{"metadata.json", "slide1.png", "slide2.png"}));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestMarluneConversion>(argc, argv);
}

#include "test_presentations_conversion.moc"
