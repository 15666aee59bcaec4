// The material editor's document and pass properties on the windowless
// render system (Qt offscreen): finding the world's material or making one
// in memory, its failures, the pass list, every pass property against the
// Ogre pass it edits, lighting, the colour dialogs and the colour menu, and
// the help button's address.
#include "UrlCatcher.h"
#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "EditorsTestSupport.h"
#include "Framework.h"
#include "HttpTestServer.h"
#include "IAsset.h"
#include "OgreMaterialAsset.h"
#include "OrvaniteAsset.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageItemWidget.h"
#include "TestSupport.h"
#include "TravikMaterialEditor.h"

#include <OgrePass.h>

#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
// Read anew at each call and not kept, so every use sees the instance that is current at that
// moment.
Framework* Fw()
{
    return Framework::instance;
}

// Three passes: unnamed, "glow" (lighting off, transparent diffuse) and one
// with clockwise culling and alpha rejection.
const QByteArray cThreePasses =
    "material Three\n{\n technique\n {\n  pass\n  {\n   diffuse 0.8 0.4 0.2 1\n  }\n"
    "  pass glow\n  {\n   ambient 0.1 0.2 0.3 0.5\n   diffuse 0.5 0.6 0.7 0.25\n   lighting off\n  }\n"
    "  pass\n  {\n   cull_hardware clockwise\n   scene_blend src_alpha one_minus_src_alpha\n"
    "   alpha_rejection greater_equal 100\n   depth_bias 0.25\n   depth_write off\n  }\n }\n}\n";

// Both arguments are pasted in as they are: the diffuse is four numbers in text, such as "0 1 0 1"
// for opaque green. The result has one technique with one pass, which the tests reach as
// GetPass(0, 0).
QByteArray OnePass(const QByteArray& name, const QByteArray& diffuse)
{
    return "material " + name + "\n{\n technique\n {\n  pass\n  {\n   diffuse " + diffuse + "\n  }\n }\n}\n";
}

// The shader area's boxes of these passes (they have no programs) are
// answered No and kept here.
QStringList shaderBoxes;

// Installs the answer before the editor gets any bytes, so that a question asked during loading
// does not wait for a user. Returns the same pointer, which lets callers wrap a new editor in one
// expression.
TravikMaterialEditor* Quiet(TravikMaterialEditor* editor)
{
    editor->SetQuestionSeam([](const QString& title, const QString&) {
        shaderBoxes << title;
        return QMessageBox::No;
    });
    return editor;
}

// Renders the markup the way a label or box would and returns the characters a user reads: an
// escaped "&lt;b&gt;" comes back as "<b>", a raw tag disappears, and each line break tag becomes a
// newline. Comparing this text tells escaped names from unescaped ones.
QString PlainText(const QString& markup)
{
    QTextDocument doc;
    doc.setHtml(markup);
    return doc.toPlainText();
}

}

// Holds what the editors of the test functions point at. An editor keeps using its node and the
// node its storage, so cleanup() deletes the editors after each test while both still exist. At
// the end the members go in reverse order of declaration, nodes before storage, so this order must
// stay.
class TestMaterialEditor : public QObject
{
    Q_OBJECT

    LoopbackHttpServer http_;
    // Created in initTestCase() and not in a constructor, because its addresses contain those of
    // the running HTTP server.
    std::unique_ptr<OrvaniteStorage> storage_;
    // Owns the nodes made by Editor() until the fixture itself goes. They pile up over the tests
    // on purpose of lifetime: each editor was given a bare pointer to its node.
    std::list<std::unique_ptr<OrvaniteStorageItemWidget>> nodes_;

    AssetAPI* Assets() const { return Fw()->Asset(); }
    // Turns a storage key into the full address used as asset name: "demo/m.material" becomes the
    // local server's address with the path /demo/m.material.
    QString Url(const QString& key) const { return storage_->UrlForItem(key); }

    /// An editor of the storage file key (not shown; bytes handed directly).
    TravikMaterialEditor* Editor(const QString& key)
    {
        // The node is stored first, so that an owner exists before its bare pointer is handed to
        // the editor on the next line.
        nodes_.push_back(std::make_unique<OrvaniteStorageItemWidget>(storage_.get(), QS3Object(key)));
        // The editor has no parent and is returned as a bare pointer. Being a top-level widget, it
        // is found and deleted by cleanup(), so a test must not leave it to anything else.
        return Quiet(new TravikMaterialEditor(Fw(), nodes_.back().get()));
    }
    /// A material the world has loaded under name (not made in memory).
    boost::shared_ptr<OgreMaterialAsset> WorldMaterial(const QString& name, const QByteArray& script)
    {
        // A failed creation or load gives a null pointer, which callers have to check before using
        // the material.
        AssetPtr asset = Assets()->CreateNewAsset("OgreMaterial", name);
        if (!asset || !asset->LoadFromFileInMemory(script, false))
            return {};
        // Sets this material apart from one made in memory: with it in place, loading() expects
        // the editor to report a live preview and to leave the asset alone on closing.
        asset->SetDiskSourceType(IAsset::Original);
        return boost::dynamic_pointer_cast<OgreMaterialAsset>(asset);
    }
    // The label holds markup, so its text is reduced to plain characters before it is compared.
    QString Message(TravikMaterialEditor* e) { return PlainText(e->Form().labelMessage->text()); }
    // Sends just the release, with no press before it, since the release is what the tests expect
    // to open the colour menu. sendEvent delivers at once, so the result can be checked on the
    // next line. As in a real release, the button is named as the cause but no longer counted
    // among those held down.
    static void RightRelease(QWidget* w)
    {
        QMouseEvent e(QEvent::MouseButtonRelease, QPoint(2, 2), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

private slots:
    // Qt Test runs this once before the first test. The server has to start first, because the
    // scene address given to the storage is built from the server's own.
    void initTestCase()
    {
        QVERIFY(http_.Start());
        // Registers the type under this name so that it can be carried by queued signals.
        qRegisterMetaType<AssetPtr>("AssetPtr");
        storage_ = std::make_unique<OrvaniteStorage>(Fw());
        // The scene address, not the bucket address, decides where items are found. The check
        // below also shows that a key counts from the root of the host: it gives /demo/m.material,
        // not /demo/demo/m.material.
        storage_->SetStorageInformation("http://world.s3.amazonaws.com/", http_.Url("/demo/scene.txml"));
        QCOMPARE(Url("demo/m.material"), http_.Url("/demo/m.material"));
    }
    // Runs after every test function and every data row, including those that stopped early at a
    // failed check. Editors go before the assets, since they hold materials that the asset system
    // is then told to forget.
    void cleanup()
    {
        // Guarded pointers, because deleting one editor could take another with it. Such an entry
        // turns null, and deleting null does nothing.
        QList<QPointer<TravikMaterialEditor>> editors;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* e = qobject_cast<TravikMaterialEditor*>(w))
                editors << e;
        for (const QPointer<TravikMaterialEditor>& e : editors)
            delete e.data();
        // Rows of one test reuse the same key, so a material left behind would be found by the
        // next row and change the path its editor takes.
        Assets()->ForgetAllAssets();
    }

    void loading_data()
    {
        // "url" and "variation" are words that loading() turns into real asset names; an empty
        // string means that the world has no such material.
        QTest::addColumn<QString>("worldName");
        QTest::addColumn<QString>("message");
        QTest::newRow("loaded by the world") << "url" << "Material Loaded [Live Preview]";
        QTest::newRow("other S3 host form") << "variation" << "Material Loaded [Live Preview]";
        QTest::newRow("not loaded") << "" << "Material Loaded [Generated]";
    }
    // A file the world has loaded is edited live (under either S3 host form)
    // and never forgotten; any other one is made in memory, forgotten on
    // close and made again from fresh bytes on reopen.
    void loading()
    {
        QFETCH(QString, worldName);
        QFETCH(QString, message);
        // A storage of its own, since this test needs an S3 host with a region in its name; the
        // fixture's storage points at the local server.
        OrvaniteStorage s3(Fw());
        s3.SetStorageInformation("http://world.s3.amazonaws.com/", "http://world.s3-eu-west-1.amazonaws.com/w/scene.txml");
        const QString key = "w/ground.material";
        // The address carries the region, as the check below confirms. The "variation" row
        // therefore loads the world's material under the other host form, and the editor has to
        // match the two.
        const QString url = s3.UrlForItem(key);
        QVERIFY(url.contains(".s3-eu-west-1."));
        boost::shared_ptr<OgreMaterialAsset> world;
        if (worldName == "url")
            world = WorldMaterial(url, OnePass("G", "1 0 0 1"));
        else if (worldName == "variation")
            world = WorldMaterial(OrvaniteAsset::S3RegionVariationURL(url), OnePass("G", "1 0 0 1"));
        QVERIFY(worldName.isEmpty() || world);

        // Refers to the local storage. Locals are destroyed in reverse order, so the editor
        // declared after it goes first, even when a check fails and returns early; cleanup() would
        // come too late, with node and storage already gone.
        OrvaniteStorageItemWidget node(&s3, QS3Object(key));
        // The storage and node live in this scope: so does the editor.
        std::unique_ptr<TravikMaterialEditor> owner(Quiet(new TravikMaterialEditor(Fw(), &node)));
        TravikMaterialEditor* editor = owner.get();
        // These bytes are green while the world's copy is red, so the two sources of the material
        // can be told apart.
        editor->ResourceDownloaded(OnePass("G", "0 1 0 1"));
        QCOMPARE(Message(editor), message);
        auto material = editor->Material();
        QVERIFY(material);
        QVERIFY(!editor->HasUnsavedChanges());
        QCOMPARE(editor->MaterialForm().passComboBox->count(), 1);
        if (world)
            QCOMPARE(material, world);
        else
            QCOMPARE(material->Name(), url + TravikMaterialEditor::cGeneratedSuffix);
        // A colour edit goes into the held material's live pass at once.
        editor->OnDiffuseChanged(QColor(0, 0, 255));
        // Full blue, 255 of 255, becomes exactly 1, so the colours can be compared without a
        // tolerance.
        QCOMPARE(material->GetPass(0, 0)->getDiffuse(), Ogre::ColourValue(0, 0, 1, 1));
        QVERIFY(editor->HasUnsavedChanges());
        const QString name = material->Name();
        // Drops the test's own reference before the editor closes, so that the lookups below do
        // not meet a material kept alive from here.
        material.reset();
        owner.reset();
        if (world)
        {
            // Closing leaves the world's asset registered and keeps the unsaved blue in it: the
            // edit is neither rolled back nor lost with the editor.
            QCOMPARE(Assets()->FindAsset(world->Name()), AssetPtr(world));
            QCOMPARE(world->GetPass(0, 0)->getDiffuse(), Ogre::ColourValue(0, 0, 1, 1));
            return;
        }
        // The made material is gone by name, so the second editor below has to build it again. It
        // gets grey bytes, which match neither the earlier green nor the blue edit, and a leftover
        // copy would show at once.
        QVERIFY(!Assets()->FindAsset(name));
        owner.reset(Quiet(new TravikMaterialEditor(Fw(), &node)));
        owner->ResourceDownloaded(OnePass("G", "0.5 0.5 0.5 1"));
        QVERIFY(owner->Material());
        QCOMPARE(owner->Material()->GetPass(0, 0)->getDiffuse(), Ogre::ColourValue(0.5, 0.5, 0.5, 1));
        owner.reset();
        QVERIFY(!Assets()->FindAsset(name));
    }

    // An in-memory material of that name exists already: taken unchanged.
    void existingGeneratedTakenUnchanged()
    {
        const QString key = "demo/kept.material";
        // Has the very name the editor would give its own in-memory material: the item's address
        // plus the suffix.
        AssetPtr kept = Assets()->CreateNewAsset("OgreMaterial", Url(key) + TravikMaterialEditor::cGeneratedSuffix);
        QVERIFY(kept && kept->LoadFromFileInMemory(OnePass("K", "1 1 0 1"), false));
        TravikMaterialEditor* editor = Editor(key);
        // The bytes handed over are black and the existing material is yellow. Yellow at the end
        // proves that the editor took the existing one without parsing the new bytes into it.
        editor->ResourceDownloaded(OnePass("K", "0 0 0 1"));
        QCOMPARE(AssetPtr(editor->Material()), kept);
        QCOMPARE(editor->Material()->GetPass(0, 0)->getDiffuse(), Ogre::ColourValue(1, 1, 0, 1));
    }

    // Failures: each shows its box; the editor holds what it could get.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("live");
        // Each expected box is written as its title, a bar and its text, the form in which the
        // helper collects them. A row compares the whole list, so an extra box fails as much as a
        // missing one.
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("held");
        const QString noPasses =
            "Failed Opening Material|The opened material does not have any valid passes. If the material is broken "
            "you need to edit it manually with the Text Editor.<br><br>This tool can not open malformed materials.";
        // A live asset without passes: its error, then the in-memory path
        // with the same bytes and the same error.
        QTest::newRow("no passes, live") << QByteArray("material E\n{\n technique\n {\n }\n}\n") << true
                                         << QStringList{noPasses, noPasses} << false;
        QTest::newRow("no passes") << QByteArray("material E\n{\n technique\n {\n }\n}\n") << false
                                   << QStringList{noPasses} << false;
        QTest::newRow("not a material")
            << QByteArray("this is not a material") << false
            << QStringList{"Material Loading Failed|Failed to load a material from raw input data. See console for "
                           "load errors."}
            << false;
    }
    void failures()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, live);
        QFETCH(QStringList, boxes);
        QFETCH(bool, held);
        const QString key = "demo/broken.material";
        // The broken world copy has to exist before the bytes arrive. The editor then tries it
        // first and shows one box, turns to the bytes and shows the second.
        if (live)
            QVERIFY(WorldMaterial(Url(key), script));
        TravikMaterialEditor* editor = Editor(key);
        // Must be alive before the bytes are handed over: a modal box raised inside that call
        // would block it until something answers.
        EditorsTest::ModalOk ok;
        editor->ResourceDownloaded(script);
        QCOMPARE(ok.texts, boxes);
        QCOMPARE(bool(editor->Material()), held);
        // Without a material every slot only shows its value.
        editor->OnCullingChanged(0);
        editor->OnPickColor(TravikMaterialEditor::Diffuse);
        QVERIFY(editor->OpenColorDialogs().isEmpty());
        QVERIFY(!editor->HasUnsavedChanges());
    }

    // A texture of an in-memory material that fails names its URL, and
    // names from the bucket show as plain characters.
    void failedTextureNamesItsUrl()
    {
        http_.Serve("/demo/maps/missing.png", "", 404);
        const QString key = "demo/maps/<b>x</b>.material";
        TravikMaterialEditor* editor = Editor(key);
        EditorsTest::ModalOk ok;
        editor->ResourceDownloaded("material T\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n"
                                   "    texture <b>x</b>.png\n   }\n  }\n }\n}\n");
        // The box comes after the failed texture request, not during the call above, so the event
        // loop has to run until it appears.
        QVERIFY(QTest::qWaitFor([&ok]() { return !ok.texts.isEmpty(); }, 20000));
        const QString text = ok.texts.first();
        QVERIFY2(text.startsWith("Material Loading Failed|"), qPrintable(text));
        // Cuts off the title at the first bar and renders the rest. A name put into the markup
        // unescaped would lose its "<b>" here and the comparison below would fail.
        const QString shown = PlainText(text.section('|', 1));
        // The key's own characters, as they are (the URL resolved as the host does).
        const QString url = Assets()->ResolveAssetRef(Url(key), "<b>x</b>.png");
        // Makes sure the expected address still has the raw characters; with percent-encoded ones
        // the next check would say nothing about escaping.
        QVERIFY(url.contains("<b>x</"));
        QVERIFY2(shown.contains("texture dependency " + url + ". You"), qPrintable(shown));
        // The two newlines are the line breaks of the markup after rendering.
        QVERIFY(shown.contains("You need to fix it manually with the Text Editor.\n\nThis tool can not open"));
        // The material itself loads all the same, its unit empty.
        QVERIFY(QTest::qWaitFor([editor]() { return bool(editor->Material()); }, 20000));
        QCOMPARE(Message(editor), QString("Material Loaded [Generated]"));
    }

    // An asset without content reads as a broken material.
    void unloadedAsset()
    {
        TravikMaterialEditor* editor = Editor("demo/a.material");
        // The asset is created but given no bytes, so it exists by name while holding no usable
        // material.
        AssetPtr empty = Assets()->CreateNewAsset("OgreMaterial", "generated://empty.material");
        QVERIFY(empty);
        EditorsTest::ModalOk ok;
        // Goes straight to the loading step with an asset, past the choice between live and
        // in-memory material. One box is therefore expected here, where the live row of failures()
        // expects two.
        editor->LoadMaterial(empty);
        QCOMPARE(ok.texts.size(), 1);
        QVERIFY(ok.texts.first().startsWith("Failed Opening Material|Material could not be loaded"));
        QVERIFY(!editor->Material());
    }

    void passEntries_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("unnamed and named")
            << QByteArray("material P\n{\n technique\n {\n  pass\n  {\n  }\n  pass glow\n  {\n  }\n }\n}\n")
            << QStringList{"1", "2 glow"};
        // Entries count from 1 and add the name only when it differs from the pass index, as Ogre
        // names an unnamed pass after its index. Name "0" at index 0 gives "1", "7" at index 1
        // gives "2 7", and "2" at index 2 gives "3".
        QTest::newRow("first named 0")
            << QByteArray("material P\n{\n technique\n {\n  pass 0\n  {\n  }\n  pass 7\n  {\n  }\n  pass 2\n  {\n  }\n }\n}\n")
            << QStringList{"1", "2 7", "3"};
    }
    void passEntries()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, entries);
        TravikMaterialEditor* editor = Editor("demo/p.material");
        editor->ResourceDownloaded(script);
        QComboBox* combo = editor->MaterialForm().passComboBox;
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
        {
            texts << combo->itemText(i);
            // Each entry carries its technique index in the first role and its pass index in the
            // second. The editor can thus find the pass without reading the entry's text.
            QCOMPARE(combo->itemData(i, Qt::UserRole + 1).toInt(), 0);
            QCOMPARE(combo->itemData(i, Qt::UserRole + 2).toInt(), i);
        }
        QCOMPARE(texts, entries);
        QCOMPARE(combo->currentIndex(), 0);
        // Changing the index sends the combo box's signal, which is what moves the editor to the
        // other pass.
        combo->setCurrentIndex(1);
        QCOMPARE(editor->CurrentPass(), 1);
    }

    // Loading a pass fills every widget from it and writes nothing.
    void loadPassShowsPass()
    {
        TravikMaterialEditor* editor = Editor("demo/three.material");
        editor->ResourceDownloaded(cThreePasses);
        auto& f = editor->MaterialForm();
        // Starts with the pass whose script sets the most, so that the later switch to the first
        // pass shows whether old values are left standing in the widgets.
        f.passComboBox->setCurrentIndex(2);
        QCOMPARE(f.cullingComboBox->currentIndex(), 1);
        QCOMPARE(f.blendSourceComboBox->currentText(), QString("Source Alpha"));
        QCOMPARE(f.blendDestComboBox->currentText(), QString("One Minus Source Alpha"));
        QCOMPARE(f.alphaRejectionComboBox->currentText(), QString("Greater than or equal to"));
        QVERIFY(f.alphaRejectionSpinBox->isEnabled());
        QCOMPARE(f.alphaRejectionSpinBox->value(), 100);
        QCOMPARE(f.depthBiasSpinBox->value(), 0.25);
        QVERIFY(f.depthCheckCheckBox->isChecked() && !f.depthWriteCheckBox->isChecked());
        QVERIFY(f.lightingCheckBox->isChecked());
        f.passComboBox->setCurrentIndex(0);
        // This pass sets no culling, blending or alpha rejection, so Ogre's defaults are expected:
        // clockwise, source "One", and a function that passes everything, for which the rejection
        // value has no use and its box is disabled.
        QCOMPARE(f.cullingComboBox->currentIndex(), 1);
        QCOMPARE(f.blendSourceComboBox->currentText(), QString("One"));
        QVERIFY(!f.alphaRejectionSpinBox->isEnabled());
        // The colour in 8-bit steps: 0.8, 0.4 and 0.2 times 255 are 204, 102 and 51.
        QCOMPARE(f.buttonDiffuse->styleSheet(), QString("background-color: rgba(204,102,51,255);"));
        // The lighting-disabled pass: black swatches, its colours kept.
        f.passComboBox->setCurrentIndex(1);
        QVERIFY(!f.buttonDiffuse->isEnabled());
        QCOMPARE(f.buttonDiffuse->text(), QString("Lighting Disabled"));
        QCOMPARE(f.buttonDiffuse->styleSheet(), QString("background-color: rgba(0,0,0,255);"));
        // Black belongs to the button alone. The material still gives the script's colour,
        // including its alpha of 0.25.
        QVERIFY(editor->Material()->DiffuseColor(0, 1).Equals(Color(0.5f, 0.6f, 0.7f, 0.25f)));
        f.passComboBox->setCurrentIndex(0);
        QVERIFY(f.buttonDiffuse->isEnabled() && f.buttonDiffuse->text().isEmpty());
        QVERIFY(editor->Material()->DiffuseColor(0, 0).Equals(Color(0.8f, 0.4f, 0.2f, 1.f)));
        // Three switches of pass have filled the widgets by now. If that filling counted as
        // editing, merely looking at a pass would mark the file as changed.
        QVERIFY(!editor->HasUnsavedChanges());
    }

    void properties_data()
    {
        // "property" picks the branch in properties(), "value" is what goes into the widget, and
        // "ogre" is what the pass must then hold, as a plain integer.
        QTest::addColumn<QString>("property");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("ogre");
        // The combo box lists the ten blend factors in the order of Ogre's enum, so index and
        // engine value are equal. A reordered list would fail here.
        for (int i = 0; i < 10; ++i)
            QTest::addRow("source blend %d", i) << "source" << i << i;
        for (int i : {0, 4, 9})
            QTest::addRow("destination blend %d", i) << "destination" << i << i;
        // The culling enum starts at 1 in Ogre while the combo box starts at 0, so an index cannot
        // simply be cast as with the blend factors.
        QTest::newRow("culling none") << "culling" << 0 << int(Ogre::CULL_NONE);
        QTest::newRow("culling clockwise") << "culling" << 1 << int(Ogre::CULL_CLOCKWISE);
        QTest::newRow("culling anticlockwise") << "culling" << 2 << int(Ogre::CULL_ANTICLOCKWISE);
        QTest::newRow("alpha always fail") << "alphafunction" << 0 << int(Ogre::CMPF_ALWAYS_FAIL);
        QTest::newRow("alpha always pass") << "alphafunction" << 1 << int(Ogre::CMPF_ALWAYS_PASS);
        QTest::newRow("alpha less") << "alphafunction" << 2 << int(Ogre::CMPF_LESS);
        QTest::newRow("alpha greater") << "alphafunction" << 7 << int(Ogre::CMPF_GREATER);
        QTest::newRow("alpha value") << "alphavalue" << 200 << 200;
        QTest::newRow("alpha value clamped") << "alphavalue" << 300 << 255;
        QTest::newRow("depth check off") << "depthcheck" << 0 << 0;
        QTest::newRow("depth write on") << "depthwrite" << 1 << 1;
        // In thousandths, to keep the column an integer: 500 stands for a bias of 0.5.
        QTest::newRow("depth bias") << "depthbias" << 500 << 500;
    }
    // Each widget's own notification writes its value into the current pass.
    void properties()
    {
        QFETCH(QString, property);
        QFETCH(int, value);
        QFETCH(int, ogre);
        TravikMaterialEditor* editor = Editor("demo/props.material");
        editor->ResourceDownloaded(cThreePasses);
        auto& f = editor->MaterialForm();
        // This pass differs from the defaults in most of the tested properties and is not the
        // first one, so a write that went to pass 0 by mistake would be noticed.
        f.passComboBox->setCurrentIndex(2);
        QVERIFY(!editor->HasUnsavedChanges());
        Ogre::Pass* pass = editor->Material()->GetPass(0, 2);
        if (property == "source")
        {
            // A combo box sends no change signal for the index it already has. The pass starts
            // with source alpha, index 7, so that row steps to 0 first; otherwise nothing would be
            // written and the final check for unsaved changes would fail.
            f.blendSourceComboBox->setCurrentIndex(value == 7 ? 0 : value);
            f.blendSourceComboBox->setCurrentIndex(value);
            QCOMPARE(int(pass->getSourceBlendFactor()), ogre);
            // Ogre sets source and destination factor in one call, so a change of one has to pass
            // the other along unchanged.
            QCOMPARE(int(pass->getDestBlendFactor()), int(Ogre::SBF_ONE_MINUS_SOURCE_ALPHA));
        }
        else if (property == "destination")
        {
            // The same detour as for the source: the destination starts at index 9, one minus
            // source alpha.
            f.blendDestComboBox->setCurrentIndex(value == 9 ? 0 : value);
            f.blendDestComboBox->setCurrentIndex(value);
            QCOMPARE(int(pass->getDestBlendFactor()), ogre);
            QCOMPARE(int(pass->getSourceBlendFactor()), int(Ogre::SBF_SOURCE_ALPHA));
        }
        else if (property == "culling")
        {
            // Clockwise, index 1, is where this pass starts, so its row needs the detour through
            // 0.
            f.cullingComboBox->setCurrentIndex(value == 1 ? 0 : value);
            f.cullingComboBox->setCurrentIndex(value);
            QCOMPARE(int(pass->getCullingMode()), ogre);
        }
        else if (property == "alphafunction")
        {
            // No detour is needed: the pass starts with "greater than or equal to", which none of
            // the rows selects.
            f.alphaRejectionComboBox->setCurrentIndex(value);
            QCOMPARE(int(pass->getAlphaRejectFunction()), ogre);
            // Functions 0 and 1 fail or pass everything without comparing, so the value box is
            // open just for those above 1.
            QCOMPARE(f.alphaRejectionSpinBox->isEnabled(), value > 1);
        }
        else if (property == "alphavalue")
        {
            // Calls the slot directly, since a spin box limits what it is given to its own range
            // and 300 might not get through. Both the widget and the pass must end at 255.
            editor->OnAlphaRejectionValueChanged(value);
            QCOMPARE(f.alphaRejectionSpinBox->value(), ogre);
            QCOMPARE(int(pass->getAlphaRejectValue()), ogre);
        }
        else if (property == "depthcheck")
        {
            // A click flips the state. The script leaves the depth check at its default, on, so
            // this turns it off.
            f.depthCheckCheckBox->click();
            QCOMPARE(int(pass->getDepthCheckEnabled()), ogre);
        }
        else if (property == "depthwrite")
        {
            // The script switches depth writing off, so the click turns it on.
            f.depthWriteCheckBox->click();
            QCOMPARE(int(pass->getDepthWriteEnabled()), ogre);
        }
        else if (property == "depthbias")
        {
            // The pass starts at 0.25, so 0.5 is a real change and the box sends its signal.
            f.depthBiasSpinBox->setValue(value / 1000.0);
            QCOMPARE(pass->getDepthBiasConstant(), value / 1000.f);
        }
        QVERIFY(editor->HasUnsavedChanges());
        // The other passes are untouched.
        QCOMPARE(editor->Material()->GetPass(0, 0)->getCullingMode(), Ogre::CULL_CLOCKWISE);
        QCOMPARE(editor->Material()->GetPass(0, 0)->getSourceBlendFactor(), Ogre::SBF_ONE);
    }

    // A depth bias above 1 shows as 1 and stays in the pass until edited.
    void depthBiasAboveRange()
    {
        TravikMaterialEditor* editor = Editor("demo/bias.material");
        editor->ResourceDownloaded("material B\n{\n technique\n {\n  pass\n  {\n   depth_bias 3\n  }\n }\n}\n");
        // The box limits 3 to its maximum of 1. If loading let that limited value through as an
        // edit, opening the file would already flatten the bias.
        QCOMPARE(editor->MaterialForm().depthBiasSpinBox->value(), 1.0);
        QCOMPARE(editor->Material()->GetPass(0, 0)->getDepthBiasConstant(), 3.f);
    }

    // Lighting off keeps the pass's colours; on again gives each its own
    // alpha back (the diffuse alpha is the material's transparency).
    void lightingOffAndOn()
    {
        TravikMaterialEditor* editor = Editor("demo/light.material");
        editor->ResourceDownloaded(cThreePasses);
        auto& f = editor->MaterialForm();
        // Selecting this pass loads it with lighting off. The click below therefore goes from off
        // to on without an earlier click that could have saved the colours.
        f.passComboBox->setCurrentIndex(1);
        auto m = editor->Material();
        f.lightingCheckBox->click();
        QVERIFY(m->IsLightingEnabled(0, 1));
        QVERIFY(editor->HasUnsavedChanges());
        QVERIFY(f.buttonDiffuse->isEnabled() && f.buttonDiffuse->text().isEmpty());
        // Nothing was saved while the pass was loaded with lighting off?
        // It was: LoadPass saved them, and the toggle gave them back.
        QVERIFY2(m->DiffuseColor(0, 1).Equals(Color(0.5f, 0.6f, 0.7f, 0.25f), 0.003f),
                 qPrintable(m->DiffuseColor(0, 1).ToString()));
        // The tolerance leaves room for 8-bit colours, whose rounding error is at most half of
        // 1/255, about 0.002. The ambient alpha of 0.5 differs from the diffuse alpha of 0.25, so
        // one alpha restored to both would fail.
        QVERIFY(m->AmbientColor(0, 1).Equals(Color(0.1f, 0.2f, 0.3f, 0.5f), 0.003f));
        // Off again: the swatches go black, the pass keeps its colours.
        f.lightingCheckBox->click();
        QVERIFY(!m->IsLightingEnabled(0, 1));
        QCOMPARE(f.buttonAmbient->text(), QString("Lighting Disabled"));
        QVERIFY(!f.buttonSpecular->isEnabled());
        QVERIFY(m->DiffuseColor(0, 1).Equals(Color(0.5f, 0.6f, 0.7f, 0.25f), 0.003f));
        // Another pass gets none of them.
        f.passComboBox->setCurrentIndex(0);
        QVERIFY(m->DiffuseColor(0, 0).Equals(Color(0.8f, 0.4f, 0.2f, 1.f)));
        QVERIFY(f.buttonDiffuse->isEnabled());
        // The first click turns lighting off and the second on again, this time in a pass that was
        // loaded with lighting on.
        f.lightingCheckBox->click();
        f.lightingCheckBox->click();
        QVERIFY(m->IsLightingEnabled(0, 0));
        QVERIFY(m->DiffuseColor(0, 0).Equals(Color(0.8f, 0.4f, 0.2f, 1.f), 0.003f));
        // Colours remembered for one pass must not reach another: the two clicks on pass 0 leave
        // pass 1 as it was.
        QVERIFY(m->DiffuseColor(0, 1).Equals(Color(0.5f, 0.6f, 0.7f, 0.25f), 0.003f));
    }

    void colorMenu()
    {
        TravikMaterialEditor* editor = Editor("demo/menu.material");
        editor->ResourceDownloaded(cThreePasses);
        auto m = editor->Material();
        QVERIFY(!editor->ColorMenu());
        // A left click never opens the menu.
        editor->MaterialForm().buttonDiffuse->click();
        QVERIFY(!editor->ColorMenu());
        // The left click has opened a picker for the diffuse colour. It is closed first, because a
        // button whose picker is open refuses the menu.
        for (QColorDialog* d : editor->OpenColorDialogs())
            d->close();
        QTRY_VERIFY(editor->OpenColorDialogs().isEmpty());
        // Visits all four colours twice and stops at 1, diffuse. The repeats show that one menu is
        // used again without gathering more actions, and the last entry decides which colour the
        // actions below apply to.
        const int order[] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
        for (int type : order)
        {
            RightRelease(editor->ColorButton(type));
            QVERIFY(editor->ColorMenu());
            // Takes the popup away before the next release is sent. Its actions can still be
            // triggered while it is hidden.
            editor->ColorMenu()->hide();
        }
        QMenu* menu = editor->ColorMenu();
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(menu->actions()[0]->text(), QString("Reset to Default"));
        QMenu* up = menu->actions()[1]->menu();
        QMenu* down = menu->actions()[2]->menu();
        QVERIFY(up && down);
        QCOMPARE(up->title(), QString("Increase Intensity"));
        QCOMPARE(down->title(), QString("Decrease Intensity"));
        QStringList upTexts, downTexts;
        for (QAction* a : up->actions())
        {
            upTexts << a->text();
            // The colour an action works on is stored on the action itself, so it has to be
            // renewed each time the menu opens for another button.
            QCOMPARE(a->property("colorType").toInt(), 1);
        }
        for (QAction* a : down->actions())
            downTexts << a->text();
        QCOMPARE(upTexts, (QStringList{"+ 10%", "+ 20%", "+ 30%", "+ 40%", "+ 50%", "+ 75%"}));
        QCOMPARE(downTexts, (QStringList{"- 10%", "- 20%", "- 30%", "- 40%", "- 50%", "- 75%"}));
        QCOMPARE(menu->actions()[0]->property("colorType").toInt(), 1);

        // - 50% on the diffuse (0.8, 0.4, 0.2) of pass 1.
        down->actions()[4]->trigger();
        // Half of 0.8, 0.4 and 0.2, with the alpha left at 1. The tolerance is half an 8-bit step,
        // the most that one rounding can add.
        QVERIFY2(m->DiffuseColor(0, 0).Equals(Color(0.4f, 0.2f, 0.1f, 1.f), 0.5f / 255.f),
                 qPrintable(m->DiffuseColor(0, 0).ToString()));
        QVERIFY(editor->HasUnsavedChanges());
        // + 75% multiplies by 1.75.
        up->actions()[5]->trigger();
        // Works on the halved colour: 0.4, 0.2 and 0.1 times 1.75 give 0.7, 0.35 and 0.175. The
        // first rounding error grows by the same factor, from 0.5 to 0.875 steps, and a second
        // rounding adds up to 0.5, so 1.5 steps cover both.
        QVERIFY2(m->DiffuseColor(0, 0).Equals(Color(0.7f, 0.35f, 0.175f, 1.f), 1.5f / 255.f),
                 qPrintable(m->DiffuseColor(0, 0).ToString()));
        // Reset to Default on specular gives black.
        m->SetSpecularColor(0, 0, Color(0.3f, 0.3f, 0.3f, 1.f));
        // Points the shared menu at the specular colour before its reset action is triggered;
        // without this the reset would still go to diffuse. The earlier menu pointer stays usable
        // because the menu is reused.
        RightRelease(editor->ColorButton(TravikMaterialEditor::Specular));
        menu->hide();
        menu->actions()[0]->trigger();
        QCOMPARE(m->SpecularColor(0, 0), Color(0, 0, 0, 1));
        RightRelease(editor->ColorButton(TravikMaterialEditor::Ambient));
        menu->hide();
        menu->actions()[0]->trigger();
        // The default depends on the colour: ambient goes back to white, where specular went to
        // black.
        QCOMPARE(m->AmbientColor(0, 0), Color(1, 1, 1, 1));
    }

    void colorMenuNotOnDisabledOrOpenPicker()
    {
        TravikMaterialEditor* editor = Editor("demo/menu2.material");
        editor->ResourceDownloaded(cThreePasses);
        editor->MaterialForm().passComboBox->setCurrentIndex(1);
        // Lighting is off in this pass and its colour buttons are disabled, so the release must
        // not even create the menu.
        RightRelease(editor->ColorButton(TravikMaterialEditor::Ambient));
        QVERIFY(!editor->ColorMenu());
        editor->MaterialForm().passComboBox->setCurrentIndex(0);
        editor->OnPickColor(TravikMaterialEditor::Emissive);
        QCOMPARE(editor->OpenColorDialogs().size(), 1);
        // The open picker blocks the menu for its own colour and no other: emissive is refused
        // here, while ambient gets the menu just after.
        RightRelease(editor->ColorButton(TravikMaterialEditor::Emissive));
        QVERIFY(!editor->ColorMenu());
        RightRelease(editor->ColorButton(TravikMaterialEditor::Ambient));
        QVERIFY(editor->ColorMenu());
    }

    // A second click brings the open picker forward; an open picker writes
    // into whichever pass is current when its colour changes.
    void colorDialogs()
    {
        TravikMaterialEditor* editor = Editor("demo/dialog.material");
        editor->ResourceDownloaded(cThreePasses);
        auto m = editor->Material();
        editor->MaterialForm().buttonDiffuse->click();
        QCOMPARE(editor->OpenColorDialogs().size(), 1);
        QColorDialog* dialog = editor->OpenColorDialogs().first();
        QCOMPARE(dialog->windowTitle(), QString("Diffuse color"));
        QCOMPARE(dialog->property("colorType").toInt(), 1);
        QVERIFY(dialog->testOption(QColorDialog::NoButtons) && dialog->testOption(QColorDialog::DontUseNativeDialog));
        // The picker opens on the pass's own colour, and the next check shows that setting this
        // start value is not taken as an edit.
        QCOMPARE(dialog->currentColor(), QColor(204, 102, 51));
        QVERIFY(!editor->HasUnsavedChanges());
        // There is at most one picker for each colour: this second click leaves the count at 1,
        // while the ambient button then raises it to 2.
        editor->MaterialForm().buttonDiffuse->click();
        QCOMPARE(editor->OpenColorDialogs().size(), 1);
        editor->MaterialForm().buttonAmbient->click();
        QCOMPARE(editor->OpenColorDialogs().size(), 2);

        // Switches the pass under the open pickers. The red chosen next must land in pass 2,
        // although the picker was opened while pass 0 was shown.
        editor->MaterialForm().passComboBox->setCurrentIndex(2);
        dialog->setCurrentColor(QColor(255, 0, 0));
        QCOMPARE(m->DiffuseColor(0, 2), Color(1, 0, 0, 1));
        QVERIFY(m->DiffuseColor(0, 0).Equals(Color(0.8f, 0.4f, 0.2f, 1.f)));
        QVERIFY(editor->HasUnsavedChanges());
        // Only the diffuse picker closes and the ambient one stays, so the count falls to 1 once
        // the event loop has dealt with the closing.
        dialog->close();
        QTRY_COMPARE(editor->OpenColorDialogs().size(), 1);
    }

    void colorNames()
    {
        QCOMPARE(TravikMaterialEditor::ColorTypeToString(0), QString("Ambient"));
        QCOMPARE(TravikMaterialEditor::ColorTypeToString(3), QString("Emissive"));
        // Types run from 0 to 3. The values just outside, 4 and -1, give an empty string, so
        // callers get no name for an unknown type.
        QVERIFY(TravikMaterialEditor::ColorTypeToString(4).isEmpty());
        QVERIFY(TravikMaterialEditor::ColorTypeToString(-1).isEmpty());
    }

    // The help button opens the manual at the address of the setting.
    void helpOpensManual()
    {
        UrlCatcher catcher;
        // Qt hands addresses of this scheme to the named slot and starts no browser. Both schemes
        // are taken because the default address is https and the configured one is http.
        QDesktopServices::setUrlHandler("https", &catcher, "Open");
        QDesktopServices::setUrlHandler("http", &catcher, "Open");
        TravikMaterialEditor* editor = Editor("demo/help.material");
        editor->MaterialForm().helpMaterials->click();
        // Written between the two clicks while the editor stays open, so the second click has to
        // read the setting again. The setting replaces the front of the address, and the path to
        // the manual page is appended to it.
        Fw()->Config()->Write(ITravikAssetEditor::cConfigFile, "manuals", "ogre manual origin", "http://127.0.0.1:1/ogre/");
        editor->MaterialForm().helpMaterials->click();
        // The handlers are removed before the checks, as a failed check returns at once and would
        // leave Qt pointing at a catcher that no longer exists.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(catcher.urls.size(), 2);
        QCOMPARE(catcher.urls[0].toString(), QString("https://www.ogre3d.org/docs/manual/manual_14.html#Material-Scripts"));
        QCOMPARE(catcher.urls[1].toString(), QString("http://127.0.0.1:1/ogre/docs/manual/manual_14.html#Material-Scripts"));
    }

    void formScrollsOnASmallScreen()
    {
        // The form is taller than an 800 pixel screen: the window keeps its
        // size and the form scrolls inside it, never sideways.
        TravikMaterialEditor* editor = Editor("demo/tall.material");
        editor->show();
        // Sizes and scroll ranges are settled once the window has been laid out, so the checks
        // wait for it to be shown.
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        auto* area = editor->findChild<QScrollArea*>("materialEditorScrollArea");
        QVERIFY(area);
        QCOMPARE(area->widget()->findChild<QWidget*>("passComboBox") != nullptr, true);
        QVERIFY(editor->height() <= 600);
        // A screen lower than the form: the window takes the height it is given.
        editor->resize(editor->width(), 300);
        QTRY_COMPARE(editor->height(), 300);
        // Proves that the form really is too tall at this height; without that, the scroll bar
        // check below would mean little.
        QVERIFY(area->widget()->minimumSizeHint().height() > area->viewport()->height());
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        // The window must be at least as wide as the form needs, which is what makes sideways
        // scrolling unnecessary.
        QVERIFY(editor->width() >= area->widget()->minimumSizeHint().width());
    }

    void closingClosesTextureViewers()
    {
        TravikMaterialEditor* editor = Editor("demo/close.material");
        // The spy is attached before the call, since it records only signals sent after that.
        // Closing must ask for the texture viewers to close exactly once.
        QSignalSpy spy(editor, &TravikMaterialEditor::CloseTextureEditors);
        editor->AboutToClose();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(TravikMaterialEditor::SupportedSuffixes(), QStringList{"material"});
        QCOMPARE(TravikMaterialEditor::EditorName(), QString("Material Editor"));
    }
};

// The helper runs the test class with rendering in place, and its result is the exit code by which
// a test runner sees failures.
int main(int argc, char** argv)
{
    return RunWithRenderingModule<TestMaterialEditor>(argc, argv);
}

#include "test_material_editor.moc"
