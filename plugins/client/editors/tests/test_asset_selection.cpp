// The asset field: references resolved against its base and shown relative,
// tested against the host's asset system (assets served by an HTTP server on
// 127.0.0.1), coloured by their state, announced once, remembered in the
// configuration.
#include "AssetAPI.h"
#include "BinaryAsset.h"
#include "ConfigAPI.h"
#include "EditorsTestSupport.h"
#include "Framework.h"
#include "HttpTestServer.h"
#include "IAsset.h"
#include "IAssetTypeFactory.h"
#include "TestSupport.h"
#include "TravikAssetSelectionWidget.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{
// One asset system serves all tests of the process, which is why they use new folders and forget
// assets they created by hand.
AssetAPI* Assets()
{
    return Framework::instance->Asset();
}

// Runs frames of the host until done() holds and gives up with false at the limit, so calls are
// wrapped in QVERIFY.
bool WaitFor(const std::function<bool()>& done)
{
    return PumpFramesUntil(Framework::instance, done, 30000);
}

// A configuration name of its own keeps the stored references apart from other settings; each test
// uses a different key in the section "field".
const QString cConfigFile = "travik-editors-test";
}

// Gives the widget a reference by typing, by call or from the configuration, then follows its
// state, its colour and the AssetRefChanged signal. The signal carries the reference as shown and
// the asset, and it is expected only after the asset has loaded or the field was cleared. Assets
// come from http_ or are created directly in the shared asset system.
class TestAssetSelection : public QObject
{
    Q_OBJECT

    LoopbackHttpServer http_;
    // Raised before use, so the first folder is /f1/ and no number is used twice in a run.
    int serial_ = 0;

    /// A fresh folder on the server for each case: no asset of an earlier one.
    QString Folder() { return QString("/f%1/").arg(++serial_); }

    // The state is visible to the user only as a style sheet: black for fine or empty, blue for
    // loading, red for failed.
    static QString Colour(TravikAssetSelectionWidget& w) { return w.Form().assetRefLineEdit->styleSheet(); }
    static QString Shown(TravikAssetSelectionWidget& w) { return w.Form().assetRefLineEdit->text(); }

private slots:
    void initTestCase()
    {
        QVERIFY(http_.Start());
        // Registers a second type built on the same C++ class as binary assets. Only the type name
        // differs, so wrongType shows that the field compares names and not classes.
        Assets()->RegisterAssetTypeFactory(AssetTypeFactoryPtr(new GenericAssetFactory<BinaryAsset>("Custom", {".cst"})));
        // QSignalSpy stores signal arguments as QVariant, and value<AssetPtr>() can read them back
        // only for a registered type.
        qRegisterMetaType<AssetPtr>("AssetPtr");
    }

    void construction()
    {
        TravikAssetSelectionWidget w(Framework::instance, nullptr, "Binary", "http://127.0.0.1/a/b/file.txt");
        // A base given as a file is cut after its last slash, so relative references resolve
        // beside that file.
        QCOMPARE(w.Base(), QString("http://127.0.0.1/a/b/"));
        // An empty field is not an error, so it starts out fine and black before any reference is
        // set.
        QCOMPARE(w.State(), ITravikAssetEditor::DependencyOk);
        QCOMPARE(Colour(w), QString("color: black;"));
        QVERIFY(w.Form().buttonOpenEditor->isHidden());
        QCOMPARE(w.objectName(), QString("TravikAssetSelectionWidget"));
    }

    void shownForm_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("shown");
        const QString base = "http://b.s3.amazonaws.com/w1/";
        QTest::newRow("under the base") << base << "http://b.s3.amazonaws.com/w1/t/a.png" << "t/a.png";
        // The host name is compared without regard to case, and the base is still recognized and
        // removed.
        QTest::newRow("any case") << base << "HTTP://B.S3.AMAZONAWS.COM/w1/a.png" << "a.png";
        QTest::newRow("other host form") << base << "http://b.s3-eu-west-1.amazonaws.com/w1/a.png" << "a.png";
        // The same bucket can be addressed with or without a region in the host name; both
        // directions must lead to the short form.
        QTest::newRow("other host form of a regional base")
            << "http://b.s3-eu-west-1.amazonaws.com/w1/" << "http://b.s3.amazonaws.com/w1/a.png" << "a.png";
        // A reference that is not under the base has no relative form and stays as it is.
        QTest::newRow("outside") << base << "http://elsewhere/a.png" << "http://elsewhere/a.png";
        QTest::newRow("no base") << "" << "http://elsewhere/a.png" << "http://elsewhere/a.png";
    }

    void shownForm()
    {
        QFETCH(QString, base);
        QFETCH(QString, ref);
        QFETCH(QString, shown);
        TravikAssetSelectionWidget w(Framework::instance, nullptr, "Binary", base);
        QString result;
        // Calling by name reaches the method through Qt's meta-object whatever its access level;
        // it returns false if the signature no longer matches.
        QVERIFY(QMetaObject::invokeMethod(&w, "ResolveRelativeOrAbsoluteRef", Q_RETURN_ARG(QString, result),
                                          Q_ARG(QString, ref)));
        QCOMPARE(result, shown);
    }

    void loadedByTransfer()
    {
        // A relative reference typed into a field whose base is a file URL.
        const QString folder = Folder();
        http_.Serve(folder + "t/a.bin", "bytes");
        // The base becomes the folder of scene.txml, so "t/a.bin" resolves to the file served
        // above.
        TravikAssetSelectionWidget w(Framework::instance, nullptr, "Binary", http_.Url(folder + "scene.txml"));
        w.SetConfigData(ConfigData(cConfigFile, "field", "loaded"));
        QSignalSpy changed(&w, &TravikAssetSelectionWidget::AssetRefChanged);
        // The surrounding blanks must be trimmed before the reference is resolved, and the field
        // later shows the text without them.
        w.Form().assetRefLineEdit->setText(" t/a.bin ");
        // setText() does not emit editingFinished, so the slot is called directly to stand for the
        // user leaving the field.
        QVERIFY(QMetaObject::invokeMethod(&w, "OnEditingFinished"));
        QCOMPARE(w.State(), ITravikAssetEditor::DependencyLoading);
        QCOMPARE(Colour(w), QString("color: blue;"));
        // Nothing is announced while the transfer runs, so listeners do not get an asset that is
        // not loaded yet.
        QCOMPARE(changed.count(), 0);
        QVERIFY(WaitFor([&]() { return changed.count() > 0; }));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toString(), QString("t/a.bin"));
        QVERIFY(changed[0][1].value<AssetPtr>());
        QCOMPARE(Colour(w), QString("color: black;"));
        QCOMPARE(Shown(w), QString("t/a.bin"));
        QCOMPARE(w.CurrentFullAssetRef(), http_.Url(folder + "t/a.bin"));
        // The configuration keeps the full URL although the field shows the relative form, so the
        // stored value does not depend on the base of the widget that reads it.
        QCOMPARE(Framework::instance->Config()->Read(cConfigFile, "field", "loaded").toString(),
                 http_.Url(folder + "t/a.bin"));
        // The same reference again, in either form: no second announcement.
        w.SetAssetRef("t/a.bin");
        // Both forms resolve to the asset already shown, and the count stays at 1.
        w.SetAssetRef(http_.Url(folder + "t/a.bin"));
        QCOMPARE(changed.count(), 1);

        // Clearing: empty, black, "" stored, a null asset announced.
        w.Form().buttonReset->click();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed[1][0].toString(), QString());
        QVERIFY(!changed[1][1].value<AssetPtr>());
        QCOMPARE(Shown(w), QString());
        QCOMPARE(Colour(w), QString("color: black;"));
        // Clearing writes an empty value and does not remove the key, so "emptied" can be told
        // from "not stored yet".
        QVERIFY(Framework::instance->Config()->HasKey(cConfigFile, "field", "loaded"));
        QCOMPARE(Framework::instance->Config()->Read(cConfigFile, "field", "loaded").toString(), QString());
    }

    void failedThenRetried()
    {
        const QString folder = Folder();
        // Answers with status 404 first, so the transfer fails although the path is known to the
        // server.
        http_.Serve(folder + "late.bin", "gone", 404);
        TravikAssetSelectionWidget w(Framework::instance, nullptr, "Binary", http_.Url(folder));
        QSignalSpy changed(&w, &TravikAssetSelectionWidget::AssetRefChanged);
        w.SetAssetRef("late.bin");
        QVERIFY(WaitFor([&]() { return w.State() == ITravikAssetEditor::DependencyFailed; }));
        QCOMPARE(Colour(w), QString("color: red;"));
        QCOMPARE(Shown(w), QString("late.bin"));  // the text stays
        QCOMPARE(changed.count(), 0);
        // The file is there now: entering the same reference tries again.
        http_.Serve(folder + "late.bin", "here");
        // A reference that failed is not treated as a repetition. It starts a new transfer,
        // whereas a loaded one is left alone in loadingThenLoaded's counterpart, loadedByTransfer.
        w.SetAssetRef("late.bin");
        QCOMPARE(w.State(), ITravikAssetEditor::DependencyLoading);
        QVERIFY(WaitFor([&]() { return changed.count() > 0; }));
        QCOMPARE(w.State(), ITravikAssetEditor::DependencyOk);
        QCOMPARE(changed[0][0].toString(), QString("late.bin"));
    }

    void wrongType_data()
    {
        QTest::addColumn<bool>("found");  // already in the asset system, or delivered by the transfer
        QTest::newRow("found") << true;
        QTest::newRow("delivered") << false;
    }

    void wrongType()
    {
        QFETCH(bool, found);
        const QString folder = Folder();
        const QString ref = http_.Url(folder + "x.cst");
        http_.Serve(folder + "x.cst", "custom");
        // Created before the field gets its reference, so the message about the wrong type is
        // captured.
        LogCapture log;
        // The two rows reach the type check by different ways: with an asset that already exists,
        // or with one that a running transfer delivers later.
        if (found)
            QVERIFY(Assets()->CreateNewAsset("Custom", ref));
        else
            QVERIFY(Assets()->RequestAsset(ref, "Custom"));  // the field joins this transfer
        TravikAssetSelectionWidget w(Framework::instance, nullptr, "Binary", http_.Url(folder));
        QSignalSpy changed(&w, &TravikAssetSelectionWidget::AssetRefChanged);
        w.SetAssetRef(ref);
        QVERIFY(WaitFor([&]() { return w.State() == ITravikAssetEditor::DependencyFailed; }));
        QCOMPARE(Colour(w), QString("color: red;"));
        QCOMPARE(changed.count(), 0);
        // The refused reference stays readable in its short form, so the user can see what was
        // wrong and correct it.
        QCOMPARE(Shown(w), QString("x.cst"));
        QVERIFY2(log.Contains("[TravikAssetSelectionWidget]: Proposed asset is not of correct type: " + ref +
                              " Type: Custom Expecting: Binary"),
                 qPrintable(log.lines.join("\n")));
        // A delivered asset of the wrong type is forgotten; one found stays.
        QCOMPARE(bool(Assets()->FindAsset(ref)), found);
        // Only the row with the existing asset still has something to remove here, as the
        // comparison above has shown.
        Assets()->ForgetAsset(ref, false);
    }

    void loadingThenLoaded()
    {
        // Found but still loading, of the right type: blue until Loaded.
        const QString ref = http_.Url(Folder() + "slow.bin");
        // Creating an asset does not load it, and nothing is served under this URL. Only the data
        // loaded from memory below can complete it.
        AssetPtr asset = Assets()->CreateNewAsset("Binary", ref);
        QVERIFY(asset);
        // With an empty base there is nothing to shorten, so the full URL is what gets announced.
        TravikAssetSelectionWidget w(Framework::instance, nullptr, "Binary", QString());
        QSignalSpy changed(&w, &TravikAssetSelectionWidget::AssetRefChanged);
        w.SetAssetRef(ref);
        QCOMPARE(w.State(), ITravikAssetEditor::DependencyLoading);
        QCOMPARE(changed.count(), 0);
        QVERIFY(asset->LoadFromFileInMemory(QByteArray("now")));
        QVERIFY(WaitFor([&]() { return changed.count() > 0; }));
        QCOMPARE(w.State(), ITravikAssetEditor::DependencyOk);
        QCOMPARE(changed[0][0].toString(), ref);
        // The field must hand out the very asset it found, not a second one under the same
        // reference.
        QCOMPARE(changed[0][1].value<AssetPtr>(), asset);
        Assets()->ForgetAsset(ref, false);
    }

    void configDataEmitsStoredLoadedAsset()
    {
        const QString folder = Folder();
        const QString ref = http_.Url(folder + "stored.bin");
        AssetPtr asset = Assets()->CreateNewAsset("Binary", ref);
        QVERIFY(asset && asset->LoadFromFileInMemory(QByteArray("stored")));
        // Stored before the widget exists, as if an earlier session had left the reference there.
        Framework::instance->Config()->Write(cConfigFile, "field", "stored", ref);
        TravikAssetSelectionWidget w(Framework::instance, nullptr, "Binary", http_.Url(folder));
        QSignalSpy changed(&w, &TravikAssetSelectionWidget::AssetRefChanged);
        w.SetConfigData(ConfigData(cConfigFile, "field", "stored"));
        // The asset is already loaded, so the announcement happens inside SetConfigData() and no
        // waiting is needed.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toString(), QString("stored.bin"));
        QCOMPARE(changed[0][1].value<AssetPtr>(), asset);
        QCOMPARE(w.CurrentAssetRef(), QString("stored.bin"));
        // A key that does not exist changes nothing.
        w.SetConfigData(ConfigData(cConfigFile, "field", "missing"));
        QCOMPARE(changed.count(), 1);
        // Repeats the announcement on request even though the reference is unchanged, which
        // SetAssetRef() does not do for a loaded asset.
        w.EmitCurrentAssetRef();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed[1][1].value<AssetPtr>(), asset);
        Assets()->ForgetAsset(ref, false);
    }
};

int main(int argc, char** argv)
{
    // The framework must be up before any test runs, since the asset system and the configuration
    // are reached through its instance.
    return RunWithFramework<TestAssetSelection>(argc, argv);
}

#include "test_asset_selection.moc"
