// The material editor with Ogre's GL render system on the test's own Xvfb.
// Qt offscreen: the texture rows against an HTTP server on 127.0.0.1 (their
// state machine, late results, relative display, filtering, anisotropy, drag
// data, the texture viewer and its splash). With "-xcb" Qt's xcb platform on
// that display: the editor's preview in window mode (rotation, prefabs,
// camera distance, the frame connection).
#include "EditorsTestSupport.h"
#include "RenderTestSupport.h"

#include "AssetAPI.h"
#include "FrameAPI.h"
#include "HttpTestServer.h"
#include "IAssetTypeFactory.h"
#include "OgreMaterialAsset.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageItemWidget.h"
#include "TestSupport.h"
#include "TravikMaterialEditor.h"
#include "TravikMaterialTextureWidget.h"
#include "TravikNotifications.h"
#include "TravikOgreSceneRenderer.h"
#include "TravikTextureEditor.h"

#include <OgreEntity.h>
#include <OgreMesh.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>

#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>

#include <cmath>

namespace
{
RenderTest::GLDisplay display;
// Passed to RunOnDisplay by main and read by the slots: the row slots skip when it is true, the
// preview skips when it is false, so each run covers one half of the class.
bool xcbPlatform = false;

// Encodes a small picture in memory, so the tests need no file. The viewer test relies on its size
// of 4 x 4.
QByteArray Png()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
}

// The rows load their textures over real HTTP from http_, whose handler answers out of files_, so
// a slot prepares its case with Serve and then sets a reference on a fresh row. The framework is
// shared by all slots, and the assets are forgotten between them.
class TestMaterialGL : public QObject
{
    Q_OBJECT

    RenderTestFramework* t_ = nullptr;
    HttpTestServer http_;
    // Keyed by the URL path with its leading slash. The handler looks here on each request, so a
    // slot can add or replace an answer while the server runs.
    QHash<QString, TestHttpResponse> files_;

    Framework* Fw() const { return t_->fw.get(); }
    QString Url(const QString& path) const { return http_.Url(path); }
    // With hold the server keeps the response back until ReleaseAll, which lets a test choose when
    // a transfer ends. Any status other than 200 gets the reason "Error".
    void Serve(const QString& path, const QByteArray& body, int status = 200, bool hold = false)
    {
        TestHttpResponse r;
        r.status = status;
        r.reason = status == 200 ? "OK" : "Error";
        r.body = body;
        r.hold = hold;
        r.headers << qMakePair(QByteArray("Connection"), QByteArray("close"));
        files_[path] = r;
    }
    // Each row stands for texture unit 0, which is why 0 is the first argument of the signals
    // checked below. The material's URL is the base for relative references: "ok.png" becomes
    // /world/mats/ok.png on the test server.
    std::unique_ptr<TravikMaterialTextureWidget> Row(const QString& type = "Diffuse",
                                                     TravikNotifications* notifications = nullptr)
    {
        return std::make_unique<TravikMaterialTextureWidget>(Fw(), nullptr, notifications, Url("/world/mats/a.material"),
                                                             OrvaniteShaderInfo(), type, 0);
    }
    // Returns at once when the row is already in the state. Waiting for TextureOk after SetTexture
    // still means something, because SetTexture moves the row to TextureVerifying before it
    // returns.
    static bool WaitState(TravikMaterialTextureWidget* row, TravikMaterialTextureWidget::TextureState state)
    {
        return QTest::qWaitFor([row, state]() { return row->State() == state; }, 20000);
    }

private slots:
    void initTestCase()
    {
        const QString why = display.Start();
        // On a skip t_ stays null, and cleanup tests for that.
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        t_ = display.framework.get();
        // Makes sure the run really uses the render system and Qt platform it is meant to cover,
        // so that a fallback cannot pass unnoticed.
        QCOMPARE(QString::fromStdString(t_->Renderer()->RenderSystem()->getName()), QString("OpenGL Rendering Subsystem"));
        QCOMPARE(QGuiApplication::platformName(), QString(xcbPlatform ? "xcb" : "offscreen"));
        qRegisterMetaType<AssetPtr>("AssetPtr");
        QVERIFY(http_.Listen());
        http_.closeConnections = true;
        http_.SetHandler([this](const TestHttpRequest& r) {
            // Only the path is compared; a query would be ignored. A path that was not served gets
            // a 404, which is what the "missing.png" case uses.
            const QString path = QUrl(QString::fromUtf8(r.target)).path();
            if (files_.contains(path))
                return files_.value(path);
            TestHttpResponse missing;
            missing.status = 404;
            missing.reason = "Not Found";
            return missing;
        });
        Serve("/world/mats/ok.png", Png());
        Serve("/world/mats/t/b.png", Png());
        Serve("/world/mats/readme.txt", "no picture");
    }
    void cleanupTestCase()
    {
        // A plain pointer into display.framework, so it is cleared before the framework is
        // destroyed.
        t_ = nullptr;
        display.framework.reset();
        // Under xcb Qt itself is still connected to this X display, and taking the display away
        // would break that connection while the application is running.
        if (!xcbPlatform)
            display.Stop();
    }
    void cleanup()
    {
        // Without this a texture loaded by one slot could still be registered in the next one and
        // spare it the transfer it wants to see.
        if (t_)
            Fw()->Asset()->ForgetAllAssets();
    }

    // Texture rows (Qt offscreen).

    void rowStates_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<int>("state");
        // Says whether TextureChanged is expected. The same flag decides whether the viewer button
        // is enabled and whether the title has no error tooltip.
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<QString>("style");
        QTest::newRow("texture") << "ok.png" << int(TravikMaterialTextureWidget::TextureOk) << true << "color: black;";
        QTest::newRow("404") << "missing.png" << int(TravikMaterialTextureWidget::TextureInvalid) << false
                             << "color: red;";
        QTest::newRow("not a texture") << "readme.txt" << int(TravikMaterialTextureWidget::TextureInvalid) << false
                                       << "color: red;";
    }
    void rowStates()
    {
        if (xcbPlatform)
            QSKIP("rows run offscreen");
        QFETCH(QString, ref);
        QFETCH(int, state);
        QFETCH(bool, emitted);
        QFETCH(QString, style);
        auto row = Row();
        QSignalSpy changed(row.get(), &TravikMaterialTextureWidget::TextureChanged);
        // An empty row also counts as TextureOk, so this state does not mean that there is a
        // texture. The viewer button tells the two apart.
        QCOMPARE(row->State(), TravikMaterialTextureWidget::TextureOk);
        QVERIFY(!row->Ui().buttonTextureViewer->isEnabled());
        row->SetTexture(ref);
        // Read without waiting: the row must show that it is verifying before any answer can have
        // arrived.
        QCOMPARE(row->State(), TravikMaterialTextureWidget::TextureVerifying);
        QCOMPARE(row->Ui().textureLineEdit->styleSheet(), QString("color: blue;"));
        QVERIFY(!row->Ui().buttonTextureViewer->isEnabled());
        QVERIFY(WaitState(row.get(), TravikMaterialTextureWidget::TextureState(state)));
        QCOMPARE(row->Ui().textureLineEdit->styleSheet(), style);
        QCOMPARE(changed.count(), emitted ? 1 : 0);
        // The signal carries the unit index and the reference as it was given, not the absolute
        // URL that was fetched.
        if (emitted)
            QCOMPARE(changed.first(), (QVariantList{0, ref}));
        QCOMPARE(row->Ui().buttonTextureViewer->isEnabled(), emitted);
        QCOMPARE(row->Ui().textureTypeTitle->toolTip(),
                 emitted ? QString() : QString("Given texture reference is not valid"));
        // What was fetched to check the reference is not kept.
        QVERIFY(!Fw()->Asset()->FindAsset(row->Url()));
        // The same reference again, and Enter twice: verified once.
        row->SetTexture(ref);
        emit row->Ui().textureLineEdit->editingFinished();
        emit row->Ui().textureLineEdit->editingFinished();
        // Again read without waiting. If the repeated reference had started another check, the
        // state would be TextureVerifying here.
        QCOMPARE(row->State(), TravikMaterialTextureWidget::TextureState(state));
        QCOMPARE(changed.count(), emitted ? 1 : 0);
        // Emptied: ok, the unit cleared, no viewer.
        row->SetTexture("");
        QCOMPARE(row->State(), TravikMaterialTextureWidget::TextureOk);
        // Clearing is reported even after a reference that failed, so the count differs between
        // the cases and the last signal is compared.
        QCOMPARE(changed.last(), (QVariantList{0, QString("")}));
        QVERIFY(!row->Ui().buttonTextureViewer->isEnabled());
    }

    // A slow older reference answering after a newer one decides nothing.
    void lateResultsDropped_data()
    {
        QTest::addColumn<int>("lateStatus");
        QTest::newRow("late success") << 200;
        QTest::newRow("late failure") << 404;
    }
    void lateResultsDropped()
    {
        if (xcbPlatform)
            QSKIP("rows run offscreen");
        QFETCH(int, lateStatus);
        // Held back, so this answer stays open until ReleaseAll whatever the row does meanwhile.
        Serve("/world/mats/slow.png", Png(), lateStatus, true);
        // With the two late statuses this gives four combinations: a late success or failure
        // against a newer reference that is good or bad. A late success must not repair a bad one,
        // nor a late failure spoil a good one.
        for (const QString& newer : {QString("ok.png"), QString("readme.txt")})
        {
            auto row = Row();
            QSignalSpy changed(row.get(), &TravikMaterialTextureWidget::TextureChanged);
            row->SetTexture("slow.png");
            // The request has to reach the server before the reference is replaced, otherwise
            // there might be no late answer to test.
            QVERIFY(QTest::qWaitFor([this]() { return http_.HeldCount() == 1; }, 20000));
            row->SetTexture(newer);
            const auto expected = newer == "ok.png" ? TravikMaterialTextureWidget::TextureOk
                                                    : TravikMaterialTextureWidget::TextureInvalid;
            QVERIFY(WaitState(row.get(), expected));
            // Remembered before the late answer and compared after it: 1 for ok.png, 0 for
            // readme.txt.
            const int emitted = changed.count();
            QCOMPARE(emitted, newer == "ok.png" ? 1 : 0);
            // The old transfer ends now.
            bool ended = false;
            AssetTransferPtr slow;
            for (const AssetTransferPtr& t : Fw()->Asset()->PendingTransfers())
                if (t->SourceUrl() == Url("/world/mats/slow.png"))
                    slow = t;
            // Proves that the old transfer is still pending, so that releasing it really produces
            // a late result.
            QVERIFY(slow);
            // Which of the two signals comes depends on the late status, so either one ends the
            // wait.
            connect(slow.get(), &IAssetTransfer::Succeeded, this, [&ended]() { ended = true; });
            connect(slow.get(), &IAssetTransfer::Failed, this, [&ended]() { ended = true; });
            // Drops the test's own reference, so it does not keep the transfer alive beyond its
            // normal end.
            slow.reset();
            http_.ReleaseAll();
            QVERIFY(QTest::qWaitFor([&ended]() { return ended; }, 20000));
            QCOMPARE(row->State(), expected);
            QCOMPARE(changed.count(), emitted);
            QCOMPARE(row->Texture(), newer);
        }
    }

    void rowShowsReferenceRelativeToMaterial()
    {
        if (xcbPlatform)
            QSKIP("rows run offscreen");
        auto row = Row();
        // The folder keeps its trailing slash, so cutting it off the front of a URL leaves a clean
        // relative reference: .../world/mats/t/b.png becomes t/b.png. A name without a slash has
        // an empty folder.
        QCOMPARE(TravikMaterialTextureWidget::MaterialFolder(Url("/world/mats/a.material")), Url("/world/mats/"));
        QCOMPARE(TravikMaterialTextureWidget::MaterialFolder("a.material"), QString(""));
        QSignalSpy changed(row.get(), &TravikMaterialTextureWidget::TextureChanged);
        row->SetTexture(Url("/world/mats/t/b.png"), false);
        QCOMPARE(row->Ui().textureLineEdit->text(), QString("t/b.png"));
        QCOMPARE(row->Url(), Url("/world/mats/t/b.png"));
        QVERIFY(WaitState(row.get(), TravikMaterialTextureWidget::TextureOk));
        QTRY_COMPARE(changed.count(), 1);
        // The short form is what goes to the material, although the row was given the whole URL
        // and still returns it from Url().
        QCOMPARE(changed.first(), (QVariantList{0, QString("t/b.png")}));
        // Elsewhere: whole.
        row->SetTexture("http://127.0.0.1:1/other/c.png");
        // The text is set before the check ends, so nothing depends on whether this address
        // answers.
        QCOMPARE(row->Ui().textureLineEdit->text(), QString("http://127.0.0.1:1/other/c.png"));
    }

    void lightMapTitle()
    {
        if (xcbPlatform)
            QSKIP("rows run offscreen");
        auto row = Row("Light map");
        QCOMPARE(row->TextureType(), QString("Light map"));
        // An empty light map is a hint and not an error: the state stays TextureOk and just the
        // title turns red.
        QCOMPARE(row->State(), TravikMaterialTextureWidget::TextureOk);
        QCOMPARE(row->Ui().textureTypeTitle->styleSheet(), QString("color: red;"));
        QCOMPARE(row->Ui().textureTypeTitle->toolTip(), QString("Leaving the light map empty will result in black rendering"));
        auto diffuse = Row("Diffuse");
        QCOMPARE(diffuse->Ui().textureTypeTitle->styleSheet(), QString("color: black;"));
    }

    void filteringFold_data()
    {
        // The three filter options of a texture unit, which the row folds into a single entry of
        // its combo box.
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("mag");
        QTest::addColumn<int>("mip");
        QTest::addColumn<QString>("shown");
        QTest::newRow("point") << int(Ogre::FO_POINT) << int(Ogre::FO_POINT) << int(Ogre::FO_NONE) << "None";
        QTest::newRow("bilinear") << int(Ogre::FO_LINEAR) << int(Ogre::FO_LINEAR) << int(Ogre::FO_POINT) << "Bilinear";
        QTest::newRow("trilinear") << int(Ogre::FO_LINEAR) << int(Ogre::FO_LINEAR) << int(Ogre::FO_LINEAR)
                                   << "Trilinear";
        QTest::newRow("anisotropic") << int(Ogre::FO_ANISOTROPIC) << int(Ogre::FO_ANISOTROPIC) << int(Ogre::FO_LINEAR)
                                     << "Anisotropic";
        // Anisotropic minification with linear magnification matches none of the four known
        // combinations, so it falls back to "None".
        QTest::newRow("mixed") << int(Ogre::FO_ANISOTROPIC) << int(Ogre::FO_LINEAR) << int(Ogre::FO_LINEAR) << "None";
    }
    void filteringFold()
    {
        if (xcbPlatform)
            QSKIP("rows run offscreen");
        QFETCH(int, min);
        QFETCH(int, mag);
        QFETCH(int, mip);
        QFETCH(QString, shown);
        auto row = Row();
        // isVisible() is false for children of a hidden parent, so the row has to be shown before
        // the anisotropy box can be checked.
        row->show();
        QSignalSpy filtering(row.get(), &TravikMaterialTextureWidget::FilteringChanged);
        // With false as the last argument the values are taken over silently, as the count of 0
        // below confirms.
        row->SetFilteringComplex(min, mag, mip, false);
        QCOMPARE(row->Ui().filteringComboBox->currentText(), shown);
        QCOMPARE(row->Ui().maxAnisotropyComboBox->isVisible(), shown == "Anisotropic");
        QCOMPARE(filtering.count(), 0);
        // A combo box reports a change only when the index really differs, so an entry other than
        // the current one is picked: 1 when "None" is shown, otherwise 0.
        row->Ui().filteringComboBox->setCurrentIndex(shown == "None" ? 1 : 0);
        QCOMPARE(filtering.count(), 1);
    }

    void anisotropyAndRanges()
    {
        if (xcbPlatform)
            QSKIP("rows run offscreen");
        auto row = Row();
        QSignalSpy anisotropy(row.get(), &TravikMaterialTextureWidget::MaxAnisotropyChanged);
        // The value is kept between 1 and 9: 0 is raised to 1 and 16 is cut to 9. Both calls emit,
        // which gives the count of 2.
        row->SetMaxAnisotropy(0);
        QCOMPARE(row->Ui().maxAnisotropyComboBox->currentText(), QString("1"));
        row->SetMaxAnisotropy(16);
        QCOMPARE(row->Ui().maxAnisotropyComboBox->currentText(), QString("9"));
        QCOMPARE(row->MaxAnisotropy(), 9u);
        QCOMPARE(anisotropy.count(), 2);
        QCOMPARE(anisotropy.last(), (QVariantList{0, 9u}));
        // The entries start at 1, so index 3 stands for an anisotropy of 4.
        row->Ui().maxAnisotropyComboBox->setCurrentIndex(3);
        QCOMPARE(anisotropy.last(), (QVariantList{0, 4u}));

        QSignalSpy operation(row.get(), &TravikMaterialTextureWidget::ColorOperationChanged);
        // Has to exist before the call whose message it is to catch.
        LogCapture log;
        row->SetColorOperation(int(Ogre::LBX_DOTPRODUCT));
        QCOMPARE(row->Ui().colorOperationComboBox->currentText(), QString("Source 1"));
        // An operation without an entry falls back to the first one, and this is emitted as index
        // 0. So the change reaches listeners and is not just a matter of display.
        QCOMPARE(operation.last(), (QVariantList{0, 0}));
        QVERIFY(log.Contains("[TravikMaterialEditor]: Found color operation from material that is not supported by this "
                             "editor: Ogre::LayerBlendOperationEx " + QString::number(int(Ogre::LBX_DOTPRODUCT))));
        // 7 lies beyond the four entries of the addressing box and ends up as 0.
        row->SetAddressing(7, false);
        QCOMPARE(row->Addressing(), 0);
        QCOMPARE(row->Ui().addressingComboBox->count(), 4);
        QCOMPARE(row->Ui().colorOperationComboBox->count(), 12);
        // Tiling shows with its first value.
        row->show();
        // The row is already shown, so the box is hidden by its own setting and not by a hidden
        // parent.
        QVERIFY(!row->Ui().doubleSpinBoxTilingX->isVisible());
        QSignalSpy tiling(row.get(), &TravikMaterialTextureWidget::TilingChanged);
        row->SetTiling(float2(2, -3), false);
        QVERIFY(row->Ui().doubleSpinBoxTilingX->isVisible() && row->Ui().titleTiling->isVisible());
        QCOMPARE(tiling.count(), 0);
        // An edit in the spin box does emit, unlike the silent call above. X keeps its 2, so the
        // tiling reads (2, 4) afterwards.
        row->Ui().doubleSpinBoxTilingY->setValue(4);
        QCOMPARE(tiling.count(), 1);
        QCOMPARE(row->Tiling(), float2(2, 4));
    }

    void dragData_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("absoluteRef");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one png") << QStringList{"world/mats/t/b.png"} << Url("/world/mats/t/b.png") << true;
        // The absolute reference alone would be acceptable here, so the refusal has to come from
        // the number of dragged files.
        QTest::newRow("two files") << QStringList{"world/mats/t/b.png", "world/mats/ok.png"} << Url("/world/mats/t/b.png")
                                   << false;
        // A single file this time, refused because of its type.
        QTest::newRow("mesh") << QStringList{"world/box.mesh"} << Url("/world/box.mesh") << false;
    }
    void dragData()
    {
        if (xcbPlatform)
            QSKIP("rows run offscreen");
        QFETCH(QStringList, keys);
        QFETCH(QString, absoluteRef);
        QFETCH(bool, accepted);
        auto row = Row();
        QMimeData data;
        QVariantList refs;
        for (const QString& key : keys)
            refs << OrvaniteStorage::Schema + key;
        // The drag data travels as properties of the mime object and not as a mime format, so the
        // mime data of this test holds nothing else.
        data.setProperty("storageRefs", refs);
        data.setProperty("absoluteRef", absoluteRef);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Clears the accepted flag, so that if it is set afterwards, the row has set it.
        enter.ignore();
        QApplication::sendEvent(row.get(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(row->Ui().frameTexMain->styleSheet().contains("color: white"), accepted);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        QApplication::sendEvent(row.get(), &drop);
        QCOMPARE(drop.isAccepted(), accepted);
        // The highlight must be gone after the drop, whether or not the drop was accepted.
        QVERIFY(!row->Ui().frameTexMain->styleSheet().contains("color: white"));
        // The drop gives an absolute URL, and the row stores it relative to the material's folder.
        // A refused drop leaves the row empty.
        QCOMPARE(row->Texture(), accepted ? QString("t/b.png") : QString());
    }

    void textureViewer()
    {
        if (xcbPlatform)
            QSKIP("rows run offscreen");
        // Declared before the row that receives its address, so it is destroyed after the row.
        TravikNotifications notifications(Fw());
        auto row = Row("Diffuse", &notifications);
        row->SetTexture("ok.png");
        QVERIFY(WaitState(row.get(), TravikMaterialTextureWidget::TextureOk));
        row->Ui().buttonTextureViewer->click();
        QPointer<TravikTextureEditor> viewer = row->TextureViewer();
        QVERIFY(viewer);
        // The viewer loads its picture on its own after it opens, hence the wait. The pointer is
        // tested first because the viewer could be deleted meanwhile.
        QVERIFY(QTest::qWaitFor([&viewer]() { return viewer && !viewer->Image().isNull(); }, 20000));
        QCOMPARE(viewer->Image().size(), QSize(4, 4));
        row->Ui().buttonTextureViewer->click();
        // A second click brings back the viewer that is already open instead of making another.
        QCOMPARE(row->TextureViewer(), viewer.data());
        row->OnCloseTextureEditors();
        // The viewer may be deleted later and not within the call, so this is retried until the
        // pointer is null.
        QTRY_VERIFY(!viewer);

        // A texture type the viewer cannot open: its splash, no viewer.
        QString suffix;
        // Looks for a suffix that the asset system takes as a texture but the viewer does not.
        // Extensions carry a leading dot, which mid(1) removes: ".png" becomes "png". The loop
        // runs on after a match, so the last one counts.
        for (const QString& s : Fw()->Asset()->AssetTypeFactory("Texture")->Extensions())
            if (!TravikTextureEditor::SupportedSuffixes().contains(s.mid(1), Qt::CaseInsensitive))
                suffix = s.mid(1);
        if (suffix.isEmpty())
            QSKIP("the viewer reads every texture suffix here");
        // The content is still a PNG. The row can therefore accept it, and the viewer's refusal
        // rests on the suffix alone.
        Serve("/world/mats/odd." + suffix, Png());
        row->SetTexture("odd." + suffix);
        QVERIFY(WaitState(row.get(), TravikMaterialTextureWidget::TextureOk));
        row->Ui().buttonTextureViewer->click();
        QVERIFY(!row->TextureViewer());
        QStringList texts;
        for (QMessageBox* box : EditorsTest::Boxes())
            texts << box->text();
        QVERIFY2(texts.contains("Texture Viewer does not support opening " + suffix.toUpper() + " file format."),
                 qPrintable(texts.join('|')));
        // Closed here so that the splash does not turn up among the boxes of a later slot.
        for (QMessageBox* box : EditorsTest::Boxes())
            box->close();
    }

    // The preview (Qt's xcb platform).

    void preview()
    {
        if (!xcbPlatform)
            QSKIP("the preview renders into a window");
        // The editor gets the address of this item, so the item is declared first and outlives it.
        OrvaniteStorageItemWidget node(nullptr, QS3Object("demo/preview.material"));
        auto editor = std::make_unique<TravikMaterialEditor>(Fw(), &node);
        // The pass has no shader: the shader area's box is answered here.
        QStringList boxes;
        // Answers the question in place of a message box, which would wait for a user. It has to
        // be set before the script is loaded, since loading raises the question.
        editor->SetQuestionSeam([&boxes](const QString& title, const QString&) {
            boxes << title;
            return QMessageBox::No;
        });
        editor->Show();
        // The preview renders into this window, so the window must be on the display before the
        // material arrives.
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        const QByteArray script = "material Preview\n{\n technique\n {\n  pass\n  {\n   diffuse 1 0 0 1\n  }\n }\n}\n";
        // Hands the script over as if the storage had downloaded it. The material is there when
        // the call returns, so no wait follows.
        editor->ResourceDownloaded(script);
        QVERIFY(editor->Material());
        TravikOgreSceneRenderer* renderer = editor->Renderer();
        QVERIFY(renderer && renderer->Mode() == TravikOgreSceneRenderer::RM_RenderWidget && renderer->IsValid());
        Ogre::Entity* cube = editor->PreviewEntity();
        QVERIFY(cube && cube->getParentSceneNode());
        // The camera distance belongs to the prefab: 140 for the cube, 110 for the sphere.
        QCOMPARE(renderer->CameraDistance(), 140.f);
        QCOMPARE(QString::fromStdString(cube->getSubEntity(0)->getMaterialName()),
                 QString::fromStdString(editor->Material()->OgreMaterialName()));
        // Loaded again: a new preview, the frame connection still made once.
        editor->LoadMaterial(editor->Material());
        // Loading builds a new preview, so the renderer and entity pointers taken before must not
        // be used any more.
        renderer = editor->Renderer();
        cube = editor->PreviewEntity();
        QVERIFY(cube);
        const float start = renderer->NodeTransform(cube->getParentSceneNode()).rot.y;
        // The preview turns 15 degrees per second, so 2 seconds give 30 degrees. A frame
        // connection made twice would give 60 and fail the next check.
        emit Fw()->Frame()->Updated(2.f);
        const float turned = renderer->NodeTransform(cube->getParentSceneNode()).rot.y;
        // The expected angle is wrapped as well: a start of 350 would end at 20, not at 380.
        QVERIFY2(std::fabs(turned - std::fmod(start + 30.f, 360.f)) < 0.01f, qPrintable(QString::number(turned)));
        // 24 steps of 15 degrees are one full turn, so the angle has to pass the wrap at 360 and
        // come back to where it was.
        for (int i = 0; i < 24; ++i)
            emit Fw()->Frame()->Updated(1.f);
        const float wrapped = renderer->NodeTransform(cube->getParentSceneNode()).rot.y;
        QVERIFY2(wrapped >= 0.f && wrapped < 360.f, qPrintable(QString::number(wrapped)));
        // The tolerance is wider than above because the rounding of 24 additions builds up.
        QVERIFY(std::fabs(wrapped - std::fmod(turned + 360.f, 360.f)) < 0.05f);

        // Sphere and back: the rotation carries over, the distance follows the prefab.
        QVERIFY(!editor->MaterialForm().prefabPlane->isVisible());
        editor->MaterialForm().prefabSphere->click();
        Ogre::Entity* sphere = editor->PreviewEntity();
        QVERIFY(sphere);
        QCOMPARE(QString::fromStdString(sphere->getMesh()->getName()), QString("Prefab_Sphere"));
        QCOMPARE(renderer->CameraDistance(), 110.f);
        // No frame update is emitted between the two readings, so the new node must have exactly
        // the angle of the old one, apart from rounding.
        QVERIFY(std::fabs(renderer->NodeTransform(sphere->getParentSceneNode()).rot.y - wrapped) < 0.05f);
        QCOMPARE(QString::fromStdString(sphere->getSubEntity(0)->getMaterialName()),
                 QString::fromStdString(editor->Material()->OgreMaterialName()));
        editor->MaterialForm().prefabCube->click();
        QCOMPARE(renderer->CameraDistance(), 140.f);
        QVERIFY(std::fabs(renderer->NodeTransform(editor->PreviewEntity()->getParentSceneNode()).rot.y - wrapped) < 0.05f);
        // Runs a few real frames with the preview still in place, before the editor is destroyed.
        for (int i = 0; i < 3; ++i)
            Fw()->ProcessOneFrame();
        // Destroyed by hand while the framework and the item still exist, so that what it leaves
        // behind can be checked.
        editor.reset();
        // The editor must take its generated material with it, otherwise the asset would stay
        // registered under this name after the window is gone.
        QVERIFY(!Fw()->Asset()->FindAsset(TravikMaterialEditor::cGeneratedSuffix));
    }
};

// The same program serves both runs, offscreen and xcb; the flag tells the slots which one this
// is.
int main(int argc, char** argv)
{
    return RenderTest::RunOnDisplay<TestMaterialGL>(display, xcbPlatform, argc, argv);
}

#include "test_material_gl.moc"
