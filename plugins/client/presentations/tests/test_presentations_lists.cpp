// Presentation mode's local lists in a temporary documents folder (order,
// placeholder, previews, rename, remove, environments) and its environment
// downloads against the stand-in web service serving a copy of
// data/webservice on 127.0.0.1.
#include "MarluneTestSupport.h"
#include "TestSupport.h"
#include "TravikMarluneFiles.h"
#include "WebServiceProcess.h"

#include "DariziJson.h"
#include "OrvaniteBackend.h"

#include <QBuffer>
#include <QDirIterator>
#include <QSignalSpy>

#include <memory>

// Each test sets up a temporary home, builds the mode with Make(), opens it, puts folders on disk
// and then triggers a rescan with UpdatePresentations() or UpdateScenes(). The download tests go
// through Store and OpenAndCollect() instead, which opens the mode itself. The mode, backend and
// dialogs are members shared by the helpers, so init() and cleanup() have to leave nothing behind
// for the next test.
class TestMarluneLists : public QObject
{
    Q_OBJECT
    std::unique_ptr<TravikMarlune> mode;
    // Owned here, while the mode holds a plain pointer to it through Services, so it has to
    // outlive the mode.
    std::unique_ptr<OrvaniteBackend> backend;
    // Supplies the scripted answers and records the labels, titles, initial texts and questions of
    // the mode's dialogs, so no test waits for a user.
    ScriptedDialogs dialogs;

    // Builds a closed mode. The start view and its form exist only after Open(), so a test has to
    // open the mode before it uses Form().
    void Make(bool withBackend = false)
    {
        TravikMarlune::Services services;
        if (withBackend)
        {
            // This destroys a previous backend before the previous mode is replaced below. A
            // caller that still has a mode with a backend must reset that mode first, as
            // OpenAndCollect() does.
            backend.reset(new OrvaniteBackend(nullptr));
            services.backend = backend.get();
        }
        mode.reset(new TravikMarlune(Framework::instance, services));
        mode->SetDialogs(dialogs.Make());
    }
    Ui_TravikMarluneWidget& Form() { return mode->StartView()->Form(); }
    QString Slides() const { return mode->Dirs().slides; }
    QString Scenes() const { return mode->Dirs().scenes; }
    // Writes a presentation whose metadata lists slide1.png. Without a valid colour the picture
    // itself is left out, which gives a listed slide with no file behind it. A failing QVERIFY in
    // here returns from this helper only, but the test is still marked as failed.
    void MakePresentation(const QString& name, const QColor& colour = QColor())
    {
        QVERIFY(WriteBytes(Slides() + "/" + name + "/metadata.json",
                           TravikMarluneFiles::PresentationMetadataJson({"slide1.png"})));
        if (colour.isValid())
            QVERIFY(WriteBytes(Slides() + "/" + name + "/slide1.png", Png(colour)));
    }
    // Hidden folders are included, so a leftover with a leading dot shows up in the comparisons
    // too.
    QStringList Folders(const QString& path) const
    {
        return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        StartWebServiceClient();
    }
    void init() { dialogs = ScriptedDialogs(); }
    void cleanup()
    {
        // The mode goes first because it holds a plain pointer to the backend.
        mode.reset();
        backend.reset();
    }

    void emptyListsShowThePlaceholder_data()
    {
        QTest::addColumn<bool>("folderWithoutMetadata");
        QTest::newRow("no folders") << false;
        QTest::newRow("a folder without metadata.json") << true;
    }
    void emptyListsShowThePlaceholder()
    {
        QFETCH(bool, folderWithoutMetadata);
        // The temporary home has to be in place before Open(), which works out and creates the
        // Slides and Scenes folders below it.
        FreshHome home;
        Make();
        mode->Open();
        if (folderWithoutMetadata)
            QVERIFY(WriteBytes(Slides() + "/Loose/slide1.png", Png(Qt::red)));
        // The loose folder was written after Open(), so the list is read from disk again here.
        mode->UpdatePresentations();
        QListWidget* list = Form().PresentationList;
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QString("No presentations found - Create a new one to get started"));
        // The tool tip role marks the row as the placeholder. remove() recognises the empty list
        // by the same mark.
        QCOMPARE(list->item(0)->data(Qt::ToolTipRole).toString(), QString("helptip"));
        QVERIFY(!Form().buttonRename->isEnabled() && !Form().buttonRemove->isEnabled());
        QVERIFY(ShowsPlaceholder(Form().labelCurrentPresentation));
        QVERIFY(ShowsPlaceholder(Form().labelCurrentScene));
        // The environment list has no placeholder row of its own; it simply stays empty.
        QCOMPARE(Form().SceneList->count(), 0);
        // The placeholder is no presentation: nothing to rename or remove.
        list->setCurrentRow(0);
        // Both slots are called directly because click() does nothing on a disabled button. They
        // have to notice by themselves that the current row is no presentation, and stay silent.
        mode->OnRenameCurrentPresentation();
        mode->OnRemoveCurrentPresentation();
        QVERIFY(dialogs.labels.isEmpty() && dialogs.questions.isEmpty());
        QVERIFY(mode->lastSplash_.isEmpty());
    }

    void presentationsSortedWithPreviews()
    {
        FreshHome home;
        Make();
        mode->Open();
        // Created out of order on purpose, so that the expected list can only come from sorting.
        MakePresentation("beta");
        MakePresentation("Alpha", Qt::red);
        MakePresentation("gamma", Qt::blue);
        mode->UpdatePresentations();
        QListWidget* list = Form().PresentationList;
        QCOMPARE(Entries(list), (QStringList{"Alpha", "beta", "gamma"}));
        // A refresh selects the first row by itself, and that selection already loads the preview
        // and enables the buttons.
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(PreviewColour(Form().labelCurrentPresentation), QColor(Qt::red));
        QVERIFY(Form().buttonRename->isEnabled() && Form().buttonRemove->isEnabled());
        // Without a PNG: listed, buttons enabled, the placeholder picture.
        list->setCurrentRow(1);
        QVERIFY(ShowsPlaceholder(Form().labelCurrentPresentation));
        QVERIFY(Form().buttonRename->isEnabled() && Form().buttonRemove->isEnabled());
        list->setCurrentRow(2);
        QCOMPARE(PreviewColour(Form().labelCurrentPresentation), QColor(Qt::blue));
        // A folder gone meanwhile: no buttons, the placeholder.
        QVERIFY(QDir(Slides() + "/Alpha").removeRecursively());
        // The list was not refreshed, so the row 'Alpha' is still there. The buttons follow from a
        // look at the disk at the moment of selection, not from what the last scan found.
        list->setCurrentRow(0);
        QVERIFY(!Form().buttonRename->isEnabled());
        QVERIFY(ShowsPlaceholder(Form().labelCurrentPresentation));
        // Unlike the placeholder row, a real row whose folder is gone gives the user a message.
        mode->OnRenameCurrentPresentation();
        QCOMPARE(mode->lastSplash_, QString("Failed to find on the presentation folder for 'Alpha'"));
    }

    // Each answer is used up by one dialog and each dialog adds one label, so both lists have the
    // same length. The folders column is the expected state of the disk and of the list widget
    // alike.
    void rename_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("folders");
        const QString first = "New presentation name";
        QTest::newRow("new name") << QStringList{"Talk"} << QStringList{first} << QStringList{"Taken", "Talk"};
        // The name check ignores letter case and does not exempt the presentation being renamed:
        // 'demo' collides with its own folder 'Demo', and only the second answer, 'Other', is
        // taken.
        QTest::newRow("letter case only asks again")
            << QStringList{"demo", "Other"}
            << QStringList{first, "Presentation 'demo' already exists, pick another name"}
            << QStringList{"Other", "Taken"};
        QTest::newRow("existing name asks again")
            << QStringList{"Taken", "Fresh"}
            << QStringList{first, "Presentation 'Taken' already exists, pick another name"}
            << QStringList{"Fresh", "Taken"};
        const QString unusable = "Presentation name '%1' cannot be used (no / \\ ; = and not . or ..), pick another name";
        // Five refused answers and one good one make six dialogs: the first label, then one label
        // for each refusal that quotes the refused name. The last answer loses its outer blanks
        // and becomes the folder 'Padded'.
        QTest::newRow("unusable names, then a padded one")
            << QStringList{"a/b", "..", "x;y", "k=v", "b\\s", "  Padded  "}
            << QStringList{first,
                           unusable.arg("a/b"),
                           unusable.arg(".."),
                           unusable.arg("x;y"),
                           unusable.arg("k=v"),
                           unusable.arg("b\\s")}
            << QStringList{"Padded", "Taken"};
        // Two blanks are trimmed before the check, so they count as an empty name.
        QTest::newRow("empty asks again") << QStringList{"  ", "Ok"}
                                          << QStringList{first, "Presentation name cannot be empty, pick another name"}
                                          << QStringList{"Ok", "Taken"};
        // Cancelling ends the asking at once: one dialog, no further label, and the folder keeps
        // its name.
        QTest::newRow("cancel leaves it") << QStringList{"<cancel>"} << QStringList{first}
                                          << QStringList{"Demo", "Taken"};
    }
    void rename()
    {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, folders);
        FreshHome home;
        Make();
        mode->Open();
        MakePresentation("Demo", Qt::green);
        MakePresentation("Taken");
        mode->UpdatePresentations();
        // 'Demo' sorts before 'Taken' and is therefore the preselected row, the one the button
        // below acts on.
        QCOMPARE(Form().PresentationList->currentItem()->text(), QString("Demo"));
        dialogs.answers = answers;
        // The whole chain of questions runs inside this click, since the dialogs answer from the
        // script. The results can be checked right after it without waiting.
        Form().buttonRename->click();
        QCOMPARE(dialogs.labels, labels);
        QCOMPARE(dialogs.titles.first(), QString(" "));
        // The dialog starts out with the present name as its text.
        QCOMPARE(dialogs.initialTexts.first(), QString("Demo"));
        QCOMPARE(Folders(Slides()), folders);
        // The list widget has to match the disk without a call to UpdatePresentations() here, so
        // renaming refreshes it.
        QCOMPARE(Entries(Form().PresentationList), folders);
        QVERIFY(mode->lastSplash_.isEmpty());
    }

    // The extra column is a file placed inside the presentation folder that removal does not
    // delete. An empty string means the folder holds just the metadata and the slide.
    void remove_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("splash");
        QTest::newRow("plain folder") << QString() << int(QMessageBox::Yes) << true << QString();
        QTest::newRow("cancelled") << QString() << int(QMessageBox::Cancel) << false << QString();
        // Removal takes the visible files directly in the folder and then the folder itself. A
        // hidden file or a sub-folder keeps the folder from being empty, so it stays and the user
        // gets the message.
        QTest::newRow("hidden file left") << QString(".notes") << int(QMessageBox::Yes) << false
                                          << QString("Failed to remove the presentation folder of 'Demo'");
        QTest::newRow("sub-folder left") << QString("inner/file.txt") << int(QMessageBox::Yes) << false
                                         << QString("Failed to remove the presentation folder of 'Demo'");
    }
    void remove()
    {
        QFETCH(QString, extra);
        QFETCH(int, button);
        QFETCH(bool, removed);
        QFETCH(QString, splash);
        FreshHome home;
        Make();
        mode->Open();
        MakePresentation("Demo", Qt::green);
        if (!extra.isEmpty())
            QVERIFY(WriteBytes(Slides() + "/Demo/" + extra, "kept"));
        mode->UpdatePresentations();
        dialogs.button = QMessageBox::StandardButton(button);
        Form().buttonRemove->click();
        // The question comes in every row, the cancelled one included. It is asked exactly once
        // and names the presentation.
        QCOMPARE(dialogs.questions,
                 QStringList{"Remove Confirmation: Are you sure you want to remove presentation 'Demo'?"});
        QCOMPARE(QDir(Slides()).exists("Demo"), !removed);
        QCOMPARE(mode->lastSplash_, splash);
        // Three outcomes: cancelled leaves the files untouched, a partial removal leaves the
        // folder with the extra file, and a full one brings the placeholder back.
        if (button == QMessageBox::Cancel)
            QVERIFY(QFile::exists(Slides() + "/Demo/metadata.json"));
        else if (!removed)
        {
            // The visible files went; the rest stays, and the list with it.
            QVERIFY(!QFile::exists(Slides() + "/Demo/metadata.json"));
            QVERIFY(!QFile::exists(Slides() + "/Demo/slide1.png"));
            QVERIFY(QFile::exists(Slides() + "/Demo/" + extra));
            // The folder still exists, so the entry stays listed although its metadata.json is
            // gone.
            QCOMPARE(Entries(Form().PresentationList), QStringList{"Demo"});
        }
        else
            QCOMPARE(Form().PresentationList->item(0)->data(Qt::ToolTipRole).toString(), QString("helptip"));
    }

    // The number of .txml files directly in a folder decides: none in 'None' skips it silently,
    // one in 'One' and 'bare' lists it, two in 'Two' skips it with a log line.
    void environmentsNeedOneSceneFile()
    {
        FreshHome home;
        Make();
        mode->Open();
        QVERIFY(WriteBytes(Scenes() + "/None/readme.txt", "x"));
        QVERIFY(WriteBytes(Scenes() + "/One/hall.txml", "<scene/>"));
        QVERIFY(WriteBytes(Scenes() + "/One/hall.png", Png(Qt::yellow)));
        QVERIFY(WriteBytes(Scenes() + "/Two/a.txml", "<scene/>"));
        QVERIFY(WriteBytes(Scenes() + "/Two/b.txml", "<scene/>"));
        QVERIFY(WriteBytes(Scenes() + "/bare/x.txml", "<scene/>"));
        // Capturing starts after Open() so that the counts below cover just the scan that follows.
        LogCapture log;
        mode->UpdateScenes();
        // The order ignores letter case. By character code the capital 'O' would come before the
        // small 'b', and 'One' would be first.
        QCOMPARE(Entries(Form().SceneList), (QStringList{"bare", "One"}));
        QCOMPARE(log.Count("Scene location has more than one .txml, skipping it: " + Scenes() + "/Two"), 1);
        QCOMPARE(log.Count("None"), 0);
        QCOMPARE(Form().SceneList->currentRow(), 0);
        // 'bare' has a scene file but no picture. It is still listed and shows the placeholder.
        QVERIFY(ShowsPlaceholder(Form().labelCurrentScene));
        Form().SceneList->setCurrentRow(1);
        // The preview of 'One' comes from hall.png, which lies beside hall.txml and shares its
        // base name.
        QCOMPARE(PreviewColour(Form().labelCurrentScene), QColor(Qt::yellow));
    }

    // The picture is one pixel wider than MaxPreviewSide and only 2 pixels high. It has few pixels
    // in total, so it is the limit on a single side that has to turn it down.
    void oversizedPreviewIsNotRead()
    {
        FreshHome home;
        Make();
        mode->Open();
        // No colour is passed, so this writes the metadata alone and the picture written next is
        // the only one.
        MakePresentation("Huge");
        // A PNG header claiming 20000 x 20000 pixels.
        QVERIFY(WriteBytes(Slides() + "/Huge/slide1.png", Png(Qt::red, QSize(TravikMarluneFiles::MaxPreviewSide + 1, 2))));
        mode->UpdatePresentations();
        QVERIFY(ShowsPlaceholder(Form().labelCurrentPresentation));
    }

    // Environment downloads against the stand-in web service.

    void versions_data()
    {
        QTest::addColumn<int>("installed"); // -1: no metadata.json
        QTest::addColumn<QString>("listedVersion"); // JSON text, empty: no key
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QString>("line");
        // In sorted order, because OpenAndCollect() returns the paths sorted.
        const QStringList all{"hall.png", "hall.txml", "media/screen.material"};
        // With nothing installed each listed file is fetched, and the log speaks of an update just
        // as it does for a newer version.
        QTest::newRow("none installed, version 2") << -1 << "2" << QStringList() << all
                                                   << "Updating environment 'Hall' to version 2";
        // Equal versions do not end the matter: the files are still checked one by one, and the
        // missing material is fetched.
        QTest::newRow("3 and 3: only missing files") << 3 << "3" << QStringList{"hall.txml", "hall.png"}
                                                     << QStringList{"media/screen.material"}
                                                     << "Environment 'Hall' up to date with version 3";
        // An element without a version counts as version 1. That equals the installed one, and as
        // all files are present nothing is fetched.
        QTest::newRow("no version listed, 1 installed") << 1 << "" << all << QStringList()
                                                        << "Environment 'Hall' up to date with version 1";
        // A higher installed version is not rolled back: hall.txml, which is present, is left
        // alone, and just the two missing files are fetched.
        QTest::newRow("installed higher") << 5 << "2" << QStringList{"hall.txml"}
                                          << QStringList{"hall.png", "media/screen.material"}
                                          << "Environment 'Hall' up to date with version 5";
        // A newer listed version fetches all files again, even those already on disk.
        QTest::newRow("1 installed, version 2: all again") << 1 << "2" << all << all
                                                           << "Updating environment 'Hall' to version 2";
    }
    void versions()
    {
        QFETCH(int, installed);
        QFETCH(QString, listedVersion);
        QFETCH(QStringList, present);
        QFETCH(QStringList, requested);
        QFETCH(QString, line);
        // The marker %1 becomes '"version": 2, ' or nothing at all, so the key itself can be
        // absent. The "extra" entry is there to show that keys the mode has no use for still reach
        // the stored metadata.
        const QString element = QString("{\"name\": \"Hall\", %1\"extra\": {\"kept\": [1, \"two\"]}, \"assets\": [\"hall.txml\", \"hall.png\", \"media/screen.material\"]}")
                                    .arg(listedVersion.isEmpty() ? QString() : "\"version\": " + listedVersion + ", ");
        Store store;
        QVERIFY(store.Start("[" + element.toUtf8() + "]", {{"hall.txml", "<scene/>"},
                                                           {"hall.png", Png(Qt::magenta)},
                                                           {"media/screen.material", "material screen {}"}}));
        FreshHome home;
        // Runs before the mode opens, so the opening finds this state as the installed
        // environment.
        PrepareEnvironment(home, installed, present);
        LogCapture log;
        const QStringList got = OpenAndCollect(store);
        QCOMPARE(got, requested);
        QCOMPARE(log.Count("[TravikMarlune]: " + line), 1);
        // The files asked for arrived, sub-folder included; the list shows it
        // and the metadata is the element as listed.
        for (const QString& file : requested)
            QVERIFY2(QFile::exists(Scenes() + "/Hall/" + file), qPrintable(file));
        // An element without "version" is installed as version 1.
        QVariantMap expected = DariziJson::Parse(element.toUtf8()).toMap();
        if (!expected.contains("version"))
            expected["version"] = 1;
        // This holds in all rows, even where no file was fetched and where version 5 was
        // installed: the metadata on disk ends up as the listed element, there with version 2.
        QCOMPARE(DariziJson::Parse(ReadBytes(Scenes() + "/Hall/metadata.json")).toMap(), expected);
        QCOMPARE(Entries(Form().SceneList), QStringList{"Hall"});
        // A hall.png that was present beforehand holds just the text 'old', which is no picture.
        // The magenta preview therefore proves a fresh download and the placeholder proves that
        // the file was left alone.
        if (requested.contains("hall.png"))
            QCOMPARE(PreviewColour(Form().labelCurrentScene), QColor(Qt::magenta));
        else
            QVERIFY(ShowsPlaceholder(Form().labelCurrentScene));
        // isHidden() tells whether the frame itself was hidden, whatever the state of its parents.
        QVERIFY(Form().frameStatus->isHidden());
    }

    void unsafeNamesCreateNothingOutside()
    {
        Store store;
        // The first eight elements have a refused or missing name or are no objects at all, and
        // the ninth, 'Good', must still be installed. Of its nine assets just good.txml and
        // deep/er/file.txt may pass. Paths with '..', a leading slash, an empty part, a backslash
        // or a '?' are refused, and so is metadata.json, the name of the file the mode writes
        // itself.
        QVERIFY(store.Start("[{\"name\": \"..\"}, {\"name\": \".\"}, {\"name\": \"a/b\"}, {\"name\": \"x;y\", \"assets\": [\"f.txml\"]}, {\"name\": \"k=v\"}, {\"name\": \"\"}, {\"version\": 4}, \"text\", 7, {\"name\": \"Good\", \"version\": 2, \"assets\": [\"../escape.txt\", \"/abs.txt\", \"sub/../../up.txt\", \"sub//x.txt\", \"a\\\\b.txt\", \"good.txml\", \"deep/er/file.txt\", \"q?x\", \"metadata.json\"]}]",
                            {{"good.txml", "<scene/>"}, {"deep/er/file.txt", "deep"}}));
        FreshHome home;
        LogCapture log;
        // A requested file that the store lacks would also give a reply and appear here. The
        // refused paths are thus not even asked for, rather than fetched and dropped.
        QCOMPARE(OpenAndCollect(store), (QStringList{"deep/er/file.txt", "good.txml"}));
        // Inside the home folder only Documents/Orvanite Marlune/{Scenes,Slides}
        // and Scenes/Good with its files.
        QStringList files;
        QDirIterator it(home.Path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(home.Path().size());
        // The iterator promises no order, so the paths are sorted before the comparison.
        files.sort();
        const QString root = "/Documents/Orvanite Marlune";
        // The complete tree is compared, hidden entries and folders included, so one stray file
        // anywhere in the home folder fails the test.
        QCOMPARE(files, (QStringList{"/Documents", root, root + "/Scenes", root + "/Scenes/Good",
                                     root + "/Scenes/Good/deep", root + "/Scenes/Good/deep/er",
                                     root + "/Scenes/Good/deep/er/file.txt", root + "/Scenes/Good/good.txml",
                                     root + "/Scenes/Good/metadata.json", root + "/Slides"}));
        QCOMPARE(ReadBytes(Scenes() + "/Good/deep/er/file.txt"), QByteArray("deep"));
        QCOMPARE(DariziJson::Parse(ReadBytes(Scenes() + "/Good/metadata.json")).toMap().value("version").toInt(), 2);
    }

    void statusCounterThenRefresh()
    {
        Store store;
        QVERIFY(store.Start("[{\"name\": \"Hall\", \"assets\": [\"a.txml\", \"b.png\", \"c/d.bin\"]}]",
                            {{"a.txml", "<scene/>"}, {"b.png", Png(Qt::cyan)}, {"c/d.bin", "d"}}));
        FreshHome home;
        Make(true);
        mode->SetServiceOrigins(store.Origin(), store.Origin());
        // The replies are taken here and handed over one by one.
        QList<QList<QVariant>> replies;
        // Set up before Open(), so that the list reply is recorded as well.
        QSignalSpy spy(backend.get(), &OrvaniteBackend::Response);
        mode->Open();
        // Cut off before the event loop runs again. From here on a reply reaches the mode only
        // through Deliver(), which makes the state between two replies visible.
        disconnect(backend.get(), &OrvaniteBackend::Response, mode.get(), &TravikMarlune::OnBackendReply);
        QTRY_VERIFY(mode->IsVisible());
        // The progress frame appears only while the start view shows, so the view has to be in
        // before the list reply is handed over.
        FinishAnimations(mode->StartView());
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
        // Taking the list reply out leaves just file replies in the spy, so the count of 3 below
        // means the three assets.
        Deliver(spy.takeFirst());
        QCOMPARE(Form().labelStatus->text(), QString("Fetching latest presentation environments... (3)"));
        QVERIFY(Form().frameStatus->isVisible());
        QTRY_COMPARE(spy.count(), 3);
        QStringList counts;
        for (int i = 0; i < 3; ++i)
        {
            Deliver(spy.at(i));
            // The part after the bracket is '3)', and dropping the last character leaves '3'.
            counts << Form().labelStatus->text().section('(', 1).chopped(1);
            // The environment list is refreshed once, after the last file, so an incomplete
            // environment does not appear in it.
            QCOMPARE(Form().SceneList->count(), i < 2 ? 0 : 1);
        }
        // The label still counts the reply just handled: 3 after the first, 1 after the last. That
        // last reply hides the frame, so the '1' remains as text nobody sees.
        QCOMPARE(counts, (QStringList{"3", "2", "1"}));
        QVERIFY(!Form().frameStatus->isVisible());
        QCOMPARE(Entries(Form().SceneList), QStringList{"Hall"});
        QCOMPARE(PreviewColour(Form().labelCurrentScene), QColor(Qt::cyan));
        // A reply of a file that was answered already changes nothing.
        Deliver(spy.at(0));
        QVERIFY(!Form().frameStatus->isVisible());
    }

    // Stands for a reply that is already in the event queue when the mode closes. The spy keeps
    // it, the mode closes, and then it is handed over by hand.
    void replyQueuedBeforeClosingIsIgnored()
    {
        Store store;
        QVERIFY(store.Start("[{\"name\": \"Hall\", \"assets\": [\"a.txml\"]}]", {{"a.txml", "<scene/>"}}));
        FreshHome home;
        Make(true);
        mode->SetServiceOrigins(store.Origin(), store.Origin());
        QSignalSpy spy(backend.get(), &OrvaniteBackend::Response);
        mode->Open();
        disconnect(backend.get(), &OrvaniteBackend::Response, mode.get(), &TravikMarlune::OnBackendReply);
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
        // This removes the start view, so the slot called next has to manage without a form and
        // must not start downloads.
        mode->Close(false);
        Deliver(spy.takeFirst());
        QVERIFY(mode->Processing().downloads.isEmpty());
        QVERIFY(Folders(Scenes()).isEmpty());
    }

    // Opens the mode three times on the same home folder: an update that fails halfway, its
    // repetition with all files there, and an opening that finds nothing to do.
    void interruptedUpdateIsRepeated()
    {
        Store store;
        const QByteArray list = "[{\"name\": \"Hall\", \"version\": 2, \"assets\": [\"a.txml\", \"b.png\"]}]";
        QVERIFY(store.Start(list, {{"a.txml", "<scene/>"}}));
        FreshHome home;
        PrepareEnvironment(home, 1, {"a.txml", "b.png"});
        LogCapture log;
        // b.png is missing on the store (404): version 1 stays installed.
        QCOMPARE(OpenAndCollect(store), (QStringList{"a.txml", "b.png"}));
        // The metadata is replaced only when all files have arrived. If it were written earlier,
        // the environment would pass for version 2 with an outdated b.png, and the update would
        // not be repeated.
        QCOMPARE(Installed(), 1);
        // The body of the error reply must not overwrite the file that is already there.
        QCOMPARE(ReadBytes(Scenes() + "/Hall/b.png"), QByteArray("old"));
        QVERIFY(log.Contains("Failed to download environment file (404)"));
        // The next opening repeats the whole update; with the file there it
        // completes, and the one after finds it up to date.
        QVERIFY(WriteBytes(store.Static() + "/scenes/presentations/b.png", Png(Qt::red)));
        // a.txml arrived the first time but is asked for again, because the installed version
        // still reads 1.
        QCOMPARE(OpenAndCollect(store), (QStringList{"a.txml", "b.png"}));
        QCOMPARE(Installed(), 2);
        QCOMPARE(OpenAndCollect(store), QStringList());
        // The capture covers all three openings, and just the last one may report the environment
        // as up to date.
        QCOMPARE(log.Count("Environment 'Hall' up to date with version 2"), 1);
    }

    void listFailures_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("line");
        QTest::newRow("not JSON") << QByteArray("[{\"name\": ") << "Failed to parse presentation scenes JSON data from backend ";
        // A null array makes Store::Start() write no list file, so the service answers 404.
        QTest::newRow("no list file") << QByteArray() << "While loading environments list: 404 ";
        // Valid JSON of the wrong shape, an object in place of an array. No log line is checked
        // for it, just that nothing is requested or created.
        QTest::newRow("an object") << QByteArray("{\"name\": \"Hall\"}") << QString();
    }
    void listFailures()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, line);
        Store store;
        QVERIFY(store.Start(list, {}));
        FreshHome home;
        LogCapture log;
        QCOMPARE(OpenAndCollect(store), QStringList());
        if (!line.isEmpty())
            QCOMPARE(log.Count("[TravikMarlune]: " + line), 1);
        QVERIFY(Folders(Scenes()).isEmpty());
    }

private:
    /// The stand-in web service serving a copy of data/webservice whose
    /// static store holds the given environment list and files.
    class Store
    {
    public:
        // Call it once per store: QFile::copy() does not overwrite, so a second call would fail on
        // the files already copied. Only the top level of the fixtures is copied, hence the
        // environment files in the store are those the test passes in.
        bool Start(const QByteArray& list, const QList<QPair<QString, QByteArray>>& files)
        {
            const QDir source(QStringLiteral(TRAVIK_WEBSERVICE_FIXTURES));
            for (const QString& name : source.entryList({"*.json", "*.txml"}, QDir::Files))
                if (!QFile::copy(source.filePath(name), dir_.filePath(name)))
                    return false;
            // Null and empty differ here: a null list leaves the file out, while an empty but
            // non-null one would be written as an empty file.
            if (!list.isNull() && !WriteBytes(Static() + "/scenes/presentations/scenes.json", list))
                return false;
            // The files lie beside scenes.json, because asset paths are resolved against the
            // address of that folder.
            for (const auto& file : files)
                if (!WriteBytes(Static() + "/scenes/presentations/" + file.first, file.second))
                    return false;
            service_.SetDataFolder(dir_.path());
            return service_.Start();
        }
        QString Static() const { return dir_.path() + "/static"; }
        QString Origin() const { return service_.Origin(); }

    private:
        // Declared before the service, so it is destroyed after it and the folder stays in place
        // as long as the service exists.
        QTemporaryDir dir_;
        WebServiceProcess service_;
    };

    // Lays out an installed 'Hall' before a mode exists, which is why the path is spelled out
    // instead of taken from Scenes(). A negative version writes no metadata.json. The files hold
    // the text 'old', so a later download can be told from what was there.
    void PrepareEnvironment(const FreshHome& home, int installed, const QStringList& present)
    {
        const QString folder = home.Path() + "/Documents/Orvanite Marlune/Scenes/Hall";
        if (installed >= 0)
            QVERIFY(WriteBytes(folder + "/metadata.json", "{\"name\": \"Hall\", \"version\": " +
                                                             QByteArray::number(installed) + "}"));
        for (const QString& file : present)
            QVERIFY(WriteBytes(folder + "/" + file, "old"));
    }
    int Installed() const
    {
        return DariziJson::Parse(ReadBytes(Scenes() + "/Hall/metadata.json")).toMap().value("version").toInt();
    }
    // Calls the slot directly with the four recorded signal arguments. Its effects are there on
    // return, unlike with the queued connection.
    void Deliver(const QList<QVariant>& reply)
    {
        mode->OnBackendReply(reply[0].toUrl(), reply[1].toByteArray(), reply[2].toInt(), reply[3].toString());
    }
    /// Opens the mode against the store and waits until the list and every
    /// file it asked for are answered; the asset paths asked for, sorted.
    QStringList OpenAndCollect(Store& store)
    {
        // Has to come before Make(), which replaces the backend first and would leave the old mode
        // with a dangling pointer. The home folder stays, so a repeated call meets what the last
        // one installed.
        mode.reset();
        Make(true);
        // Set before Open(), which already requests the environment list.
        mode->SetServiceOrigins(store.Origin(), store.Origin());
        QSignalSpy spy(backend.get(), &OrvaniteBackend::Response);
        mode->Open();
        const QString base = mode->Processing().environmentBaseUrl;
        // The first reply is the list, since the files to fetch are known only from it. On a
        // timeout the returned marker matches no expected list, so the comparison in the test
        // fails and shows the reason.
        if (!spy.wait(10000))
            return {"<no list reply>"};
        // The mode takes its replies queued, after the spy.
        QCoreApplication::processEvents();
        // By now the list has been handled and the downloads are entered. If there are none, this
        // returns at once.
        if (!QTest::qWaitFor([this]() { return mode->Processing().downloads.isEmpty(); }, 10000))
            return {"<downloads left>"};
        QCoreApplication::processEvents();
        QStringList paths;
        for (const QList<QVariant>& reply : spy)
        {
            const QString url = reply[0].toUrl().toString();
            // Cutting off the base address leaves the path as listed, for example
            // 'media/screen.material'.
            if (!url.endsWith("/scenes.json"))
                paths << url.mid(base.size());
        }
        // Replies may arrive in any order, so the tests compare sorted lists.
        paths.sort();
        return paths;
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestMarluneLists>(argc, argv);
}

#include "test_presentations_lists.moc"
