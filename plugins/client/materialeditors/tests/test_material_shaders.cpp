// The material editor's shader area, texture units, named parameters and
// saving with Ogre's GL render system on the test's own Xvfb (Qt offscreen),
// over the client's generated GLSL programs: recognising and upgrading a
// pass's programs, the diffuse mode and shading boxes, the five shadow units,
// the caches, putting the pass back after a failure, reading and writing
// named constants, the stored form and a round trip through Ogre's compiler.
#include "EditorsTestSupport.h"
#include "RenderTestSupport.h"

#include "AssetAPI.h"
#include "HttpTestServer.h"
#include "OgreMaterialAsset.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageItemWidget.h"
#include "TextureAsset.h"
#include "TravikGPUProgramGenerator.h"
#include "TravikMaterialEditor.h"
#include "TravikMaterialTextureWidget.h"
#include "WidgetLayout.h"

#include <OgreGpuProgramManager.h>
#include <OgreHighLevelGpuProgramManager.h>
#include <OgrePass.h>
#include <OgreResourceGroupManager.h>
#include <OgreScriptCompiler.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QVector2D>

#include <cmath>
#include <list>

namespace
{
// Tests open a TravikMaterialEditor on a small generated material script, act on its form or call
// its methods, and compare the Ogre pass with what the rows, boxes, caches and saved text show.
// The GL display, the loopback server, the storage and the programs are set up once in
// initTestCase and shared, while cleanup deletes the editors and forgets the assets after each
// case. Open is the way in for every case: it feeds the script, answers the editor's questions and
// waits for the material. Changes to Ogre's program manager are not undone between cases, so the
// order of the test functions matters.
RenderTest::GLDisplay display;
bool xcbPlatform = false;

// The same picture is served for every texture address, so the cases can tell textures apart only
// by name, never by content.
QByteArray Png()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// One pass with the programs named (none when empty) and texture units
/// "name texture" (a unit without texture when the texture is empty).
QByteArray PassScript(const QString& program, const QList<QPair<QString, QString>>& units)
{
    // The script holds one technique with one pass, which is why the helpers below look no further
    // than GetPass(0, 0).
    QString s = "material Edited\n{\n technique\n {\n  pass\n  {\n";
    // Program is the common stem of both names: "orvanite/Diffuse" refers to "orvanite/DiffuseVP"
    // and "orvanite/DiffuseFP". A null and an empty string both leave the pass without programs.
    if (!program.isEmpty())
        s += "   vertex_program_ref " + program + "VP\n   {\n   }\n   fragment_program_ref " + program +
             "FP\n   {\n   }\n";
    // List order becomes the unit index in the pass, so the second pair is what a test later reads
    // as getTextureUnitState(1).
    for (const auto& unit : units)
    {
        s += "   texture_unit " + unit.first + "\n   {\n";
        if (!unit.second.isEmpty())
            s += "    texture " + unit.second + "\n";
        s += "   }\n";
    }
    s += "  }\n }\n}\n";
    return s.toUtf8();
}

// Older programs of the Diffuse + Normal variant, as an older client's
// program script named them.
const char* const cAliasPrograms =
    "vertex_program orvanite/DiffNormalVP glsl\n{\n source OrvaniteShader.vert\n"
    " preprocessor_defines DIFFUSE_LIGHTING,SPECULAR_LIGHTING,DIFFUSE_MAPPING,NORMAL_MAPPING,MAX_LIGHT_COUNT=3\n}\n"
    "fragment_program orvanite/DiffNormalFP glsl\n{\n source OrvaniteShader.frag\n"
    " preprocessor_defines DIFFUSE_LIGHTING,SPECULAR_LIGHTING,DIFFUSE_MAPPING,NORMAL_MAPPING,MAX_LIGHT_COUNT=3\n}\n";
}

// Qt Test runs the private slots in the order they are declared, calls a slot once for each row of
// its _data function, and runs cleanup after each row. Keep failureLeavesThePassAsItWas after the
// cases that need the DiffuseNormalMapSpecularMap programs, because it removes one of them for the
// rest of the run.
class TestMaterialShaders : public QObject
{
    Q_OBJECT

    LoopbackHttpServer http_;
    // The nodes are built with a raw pointer to this storage, so it is made once and kept for all
    // cases.
    std::unique_ptr<OrvaniteStorage> storage_;
    // Each editor is given a raw pointer to its node. The nodes therefore stay here until the end
    // of the run, while the editors are deleted after every case.
    std::list<std::unique_ptr<OrvaniteStorageItemWidget>> nodes_;
    // A QPointer turns null if its editor is destroyed elsewhere, so the delete in cleanup then
    // does nothing.
    QList<QPointer<TravikMaterialEditor>> editors_;
    /// Titles of the shader area's boxes, and the answers given in turn (then No).
    QStringList boxes_;
    QList<QMessageBox::StandardButton> answers_;

    // Dereferences the display's framework, so this and Assets may be called only after
    // display.Start has succeeded; cleanup tests the pointer first.
    Framework* Fw() const { return display.framework->fw.get(); }
    AssetAPI* Assets() const { return Fw()->Asset(); }

    /// An editor of demo/<file> with the script as the downloaded bytes; it
    /// holds its material once every texture has loaded.
    TravikMaterialEditor* Open(const QByteArray& script, const QString& file = "m.material")
    {
        // The key lies under "demo/", the folder for which initTestCase serves the pictures, so a
        // script can name them simply as "d.png".
        nodes_.push_back(std::make_unique<OrvaniteStorageItemWidget>(storage_.get(), QS3Object("demo/" + file)));
        auto* editor = new TravikMaterialEditor(Fw(), nodes_.back().get());
        // Recorded before the wait below, so that an editor whose material never arrives is still
        // deleted by cleanup.
        editors_ << editor;
        // Has to be set before the script is handed over, since opening the pass may already ask.
        // Answers are taken from the front: with the single answer No, "older name, kept" uses it
        // for "Shader can be upgraded", and the second box finds the list empty and gets No as
        // well.
        editor->SetQuestionSeam([this](const QString& title, const QString&) {
            boxes_ << title;
            return answers_.isEmpty() ? QMessageBox::No : answers_.takeFirst();
        });
        editor->ResourceDownloaded(script);
        // The wait runs the event loop, which the texture downloads need. After 20 seconds without
        // a material the result is null, so callers check the pointer before using it.
        if (!QTest::qWaitFor([editor]() { return bool(editor->Material()); }, 20000))
            return nullptr;
        return editor;
    }
    static Ogre::Pass* Pass(TravikMaterialEditor* e) { return e->Material()->GetPass(0, 0); }
    // Titles come in row order. Shadow units have no row, so this list can be shorter than the
    // pass's units: shadowUnits sees one title against six units.
    static QStringList RowTitles(TravikMaterialEditor* e)
    {
        QStringList titles;
        for (TravikMaterialTextureWidget* row : e->TextureRows())
            titles << row->TextureType();
        return titles;
    }
    // True at once when the editor has no rows, which the refused passes in
    // recognisingThePassProgram rely on. A row that ends up invalid makes this wait the full 20
    // seconds and then return false.
    static bool WaitRowsOk(TravikMaterialEditor* e)
    {
        return QTest::qWaitFor(
            [e]() {
                for (TravikMaterialTextureWidget* row : e->TextureRows())
                    if (row->State() != TravikMaterialTextureWidget::TextureOk)
                        return false;
                return true;
            },
            20000);
    }
    // A pass without a vertex program gives a null string, which the "no shader" rows expect as
    // their result.
    static QString Vp(TravikMaterialEditor* e)
    {
        return Pass(e)->hasVertexProgram() ? QString::fromStdString(Pass(e)->getVertexProgramName()) : QString();
    }
    static QString Fp(TravikMaterialEditor* e)
    {
        return Pass(e)->hasFragmentProgram() ? QString::fromStdString(Pass(e)->getFragmentProgramName()) : QString();
    }
    /// The float constants of the pass's fragment program, by name.
    static QMap<QString, QList<float>> FragmentConstants(Ogre::Pass* pass)
    {
        QMap<QString, QList<float>> out;
        auto params = pass->getFragmentProgramParameters();
        for (const auto& entry : params->getConstantDefinitions().map)
        {
            // Samplers and integers are left out. Ogre lists an array under its plain name and
            // again with "[0]", so the second entry is skipped to keep one key for each constant.
            if (!entry.second.isFloat() || entry.first.find("[0]") != std::string::npos)
                continue;
            QList<float> values;
            const float* f = params->getFloatPointer(entry.second.physicalIndex);
            // The length is the element size times the array size: a single vec2 gives 2 * 1 = 2
            // floats, so normalMapTiling reads as two values and nothing from its neighbour.
            for (size_t i = 0; i < size_t(entry.second.elementSize) * entry.second.arraySize; ++i)
                values << f[i];
            out[QString::fromStdString(entry.first)] = values;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        const QString why = display.Start();
        // Skipping here skips the whole test object, so a machine without a usable display reports
        // a skip and not a row of failures.
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        // The programs used here are GLSL, so the cases mean something only on the OpenGL render
        // system.
        QCOMPARE(QString::fromStdString(display.framework->Renderer()->RenderSystem()->getName()),
                 QString("OpenGL Rendering Subsystem"));
        // Registers the type by name so that it can be an argument of queued signals.
        qRegisterMetaType<AssetPtr>("AssetPtr");
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        // The false keeps the group out of Ogre's global pool: its resources are found only when
        // the group is named, which is why the lookups here and in failureLeavesThePassAsItWas
        // pass it.
        groups.createResourceGroup(TravikGPUProgramGenerator::ResourceGroup, false);
        // The location must be known before the group is initialised and before programs are
        // created, because the programs name their sources by bare file name, such as
        // OrvaniteShader.vert.
        groups.addResourceLocation(TRAVIK_MEDIA_DIR "/orvanite/programs", "FileSystem",
                                   TravikGPUProgramGenerator::ResourceGroup);
        groups.initialiseResourceGroup(TravikGPUProgramGenerator::ResourceGroup);
        TravikGPUProgramGenerator::CreateShaders(Fw());
        QVERIFY(Ogre::HighLevelGpuProgramManager::getSingleton().resourceExists("orvanite/DiffuseNormalMapVP",
                                                                              TravikGPUProgramGenerator::ResourceGroup));
        const std::string aliases = cAliasPrograms;
        // The stream reads the string's own memory, read-only and without freeing it on close. The
        // local copy must therefore live until parseScript has returned.
        Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream("alias.program", const_cast<char*>(aliases.data()),
                                                              aliases.size(), false, true));
        Ogre::ScriptCompilerManager::getSingleton().parseScript(stream, TravikGPUProgramGenerator::ResourceGroup);
        // Checks that the lookup for the current variant now finds an older program. If it did
        // not, this fails here, before the "older name" rows run into it.
        QVERIFY(!TravikGPUProgramGenerator::OldOrvaniteShaderAlias("orvanite/DiffuseNormalMap").isEmpty());

        QVERIFY(http_.Start());
        // No tex/missing.png is served; savingRefusals needs that address to fail so that its row
        // becomes invalid.
        for (const char* name : {"/demo/d.png", "/demo/n.png", "/demo/s.png", "/demo/tex/w.png"})
            http_.Serve(name, Png());
        storage_ = std::make_unique<OrvaniteStorage>(Fw());
        storage_->SetStorageInformation("http://world.s3.amazonaws.com/", http_.Url("/demo/scene.txml"));
    }
    void cleanup()
    {
        // Editors go first, while their nodes, the storage and the framework still exist.
        for (const QPointer<TravikMaterialEditor>& e : editors_)
            delete e.data();
        // The recorded titles and unused answers are emptied too, since recognisingThePassProgram
        // compares the complete list of boxes and a leftover answer would be given to the next
        // case's first question.
        editors_.clear();
        boxes_.clear();
        answers_.clear();
        // Every case opens the same demo/m.material, so the assets are forgotten to make the next
        // one load its textures afresh. This follows the deletion of the editors, which still hold
        // their materials until then.
        if (display.framework)
            Assets()->ForgetAllAssets();
    }
    void cleanupTestCase()
    {
        storage_.reset();
        nodes_.clear();
        // The display comes last because the storage was built on its framework.
        display.Stop();
    }

    // Every control of the editor is whole and reachable, at its default
    // size and at a 1024 x 768 screen's, with three texture rows whose
    // filtering is "Anisotropic" (the anisotropy box shown) and whose
    // tilings are negative.
    void controlsWholeWithAnisotropicRows()
    {
        TravikMaterialEditor* e = Open(PassScript("orvanite/DiffuseNormalMapSpecularMap",
                                                  {{"diffuseMap", "d.png"}, {"normalMap", "n.png"}, {"specularMap", "s.png"}}));
        QVERIFY(e);
        QVERIFY(WaitRowsOk(e));
        QCOMPARE(e->TextureRows().size(), 3);
        // A child widget counts as visible only once its window is shown, so the isVisible check
        // on the anisotropy boxes would fail without this.
        e->show();
        QVERIFY(QTest::qWaitForWindowExposed(e));
        const QSize initial = e->size();
        for (TravikMaterialTextureWidget* row : e->TextureRows())
        {
            QComboBox* filtering = row->Ui().filteringComboBox;
            filtering->setCurrentIndex(filtering->findText("Anisotropic"));
            QVERIFY(row->Ui().maxAnisotropyComboBox->isVisible());
            row->SetTiling(float2(-3.f, -3.f));
        }
        // The default size is taken before the rows grow by the anisotropy box, so the first round
        // tests whether the larger content still fits the size the editor opened with.
        for (const QSize& size : {initial, QSize(1024, 768)})
        {
            e->resize(size);
            // Layouts settle through posted events after a resize, so the check is retried until
            // no control is clipped. The list is computed again for the message.
            QTRY_VERIFY2(WidgetLayout::ClippedControls(e).isEmpty(), qPrintable(WidgetLayout::ClippedControls(e).join('\n')));
            // A widget cannot be resized below its minimum size. Comparing the real size catches
            // an editor whose content would force it past 1024 x 768, even though that size was
            // asked for.
            QVERIFY2(e->width() <= 1024 && e->height() <= 768,
                     qPrintable(QString("%1 x %2").arg(e->width()).arg(e->height())));
        }
    }

    // Opening a pass: recognised, upgraded or refused.
    void recognisingThePassProgram_data()
    {
        // The units column says how many of the two units, diffuse then normal, the script gets.
        // The boxes column is the full list of titles in order, and touched is whether the editor
        // must report unsaved changes after opening.
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("units");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("vertexAfter");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("touched");
        using Buttons = QList<int>;
        const QString normal = "orvanite/DiffuseNormalMapVP";
        QTest::newRow("a variant's program") << "orvanite/DiffuseNormalMap" << 2 << Buttons() << QStringList()
                                             << normal << QStringList{"Diffuse", "Normal"} << false;
        // Accepting the upgrade swaps the pass to the current program names, so the material
        // differs from what was downloaded and counts as changed.
        QTest::newRow("older name, upgrade") << "orvanite/DiffNormal" << 2 << Buttons{QMessageBox::Yes}
                                             << QStringList{"Shader can be upgraded"} << normal
                                             << QStringList{"Diffuse", "Normal"} << true;
        QTest::newRow("older name, kept") << "orvanite/DiffNormal" << 2 << Buttons{QMessageBox::No}
                                          << QStringList{"Shader can be upgraded", "Shader not supported"}
                                          << "orvanite/DiffNormalVP" << QStringList() << false;
        // With a diffuseMap unit but no programs, accepting gives the pass the plain Diffuse
        // variant; declining leaves it without programs and adds the second box.
        QTest::newRow("no shader, upgrade") << QString() << 1 << Buttons{QMessageBox::Yes} << QStringList{"No shader"}
                                            << "orvanite/DiffuseVP" << QStringList{"Diffuse"} << true;
        QTest::newRow("no shader, kept") << QString() << 1 << Buttons{QMessageBox::No}
                                         << QStringList{"No shader", "Shader not defined"} << QString()
                                         << QStringList() << false;
        // Without programs and without units no question is asked: the answers list is empty and
        // only "Shader not defined" appears.
        QTest::newRow("no shader, no units") << QString() << 0 << Buttons() << QStringList{"Shader not defined"}
                                             << QString() << QStringList() << false;
    }
    void recognisingThePassProgram()
    {
        QFETCH(QString, program);
        QFETCH(int, units);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, boxes);
        QFETCH(QString, vertexAfter);
        QFETCH(QStringList, rows);
        QFETCH(bool, touched);
        for (int a : answers)
            answers_ << QMessageBox::StandardButton(a);
        QList<QPair<QString, QString>> unitList{{"diffuseMap", "d.png"}, {"normalMap", "n.png"}};
        TravikMaterialEditor* e = Open(PassScript(program, unitList.mid(0, units)));
        QVERIFY(e);
        QCOMPARE(boxes_, boxes);
        QCOMPARE(Vp(e), vertexAfter);
        QCOMPARE(RowTitles(e), rows);
        QVERIFY(WaitRowsOk(e));
        // Compared after the rows have loaded, so a change mark set by the loading itself would be
        // caught as well.
        QCOMPARE(e->HasUnsavedChanges(), touched);
        if (rows.isEmpty())
        {
            // A pass that is not taken over shows no rows, but its units must still all be there.
            QCOMPARE(Pass(e)->getNumTextureUnitStates(), size_t(units));
            return;
        }
        // Textures stay by type; the rows show them relative to the material.
        QCOMPARE(e->TextureRows().first()->Texture(), QString("d.png"));
        if (rows.size() > 1)
        {
            QCOMPARE(e->TextureRows()[1]->Texture(), QString("n.png"));
            QVERIFY(e->MaterialForm().checkBoxShadingNormalMap->isChecked());
            QCOMPARE(e->ParameterBoxes().size(), 2);
            QCOMPARE(Pass(e)->getTextureUnitState(1)->getName(), std::string("normalMap"));
        }
        QVERIFY(e->MaterialForm().radioButtonDiffuseTexture->isChecked());
        QVERIFY(!e->MaterialForm().checkBoxShadingShadows->isChecked());
        // Both programs must belong to the same variant. The replacement works because "VP" occurs
        // in these names only as the ending.
        QCOMPARE(Fp(e), QString(vertexAfter).replace("VP", "FP"));
    }

    // Texture to Weighted Texture and back: enable rules, rows, checks kept.
    void weightedDiffuseAndBack()
    {
        TravikMaterialEditor* e = Open(PassScript("orvanite/DiffuseNormalMap", {{"diffuseMap", "d.png"}, {"normalMap", "n.png"}}));
        QVERIFY(e);
        auto& f = e->MaterialForm();
        // The handlers run inside setChecked, so the pass and rows can be compared straight away
        // without waiting.
        f.radioButtonDiffuseWeighted->setChecked(true);
        QCOMPARE(Vp(e), QString("orvanite/WeightedDiffuseVP"));
        QCOMPARE(RowTitles(e), (QStringList{"Weight map", "Diffuse 1", "Diffuse 2", "Diffuse 3", "Diffuse 4"}));
        // The normal map box is disabled but keeps its check. That kept check is what brings back
        // DiffuseNormalMap, and not plain Diffuse, when the Texture mode is chosen again below.
        QVERIFY(!f.checkBoxShadingNormalMap->isEnabled() && f.checkBoxShadingNormalMap->isChecked());
        QVERIFY(!f.checkBoxShadingSpecMap->isEnabled() && !f.checkBoxShadingMultiDiffuse->isEnabled());
        QVERIFY(f.checkBoxShadingLightMap->isEnabled());
        QVERIFY(e->ParameterBoxes().isEmpty());
        // Unit 0 is the weight map and units 1 to 4 are the diffuse maps, the same order as the
        // rows.
        QCOMPARE(Pass(e)->getNumTextureUnitStates(), size_t(5));
        QCOMPARE(Pass(e)->getTextureUnitState(0)->getName(), std::string("weightMap"));
        QCOMPARE(Pass(e)->getTextureUnitState(4)->getName(), std::string("diffuseMap4"));
        // The weighted tilings are one list of eight; the third row shows its offset 4.
        QCOMPARE(e->TextureRows()[3]->property("tilingNamedParameterOffset").toInt(), 4);
        // Four diffuse maps with two floats each make the eight. "Diffuse 3" is the third pair, so
        // it starts at 2 * 2 = 4, and "Diffuse 4" starts at 6.
        QCOMPARE(e->ReadShaderNamedParameter("diffuseMapTilings", "pixelShader", QMetaType::QVariantList).toList().size(), 8);
        f.radioButtonDiffuseTexture->setChecked(true);
        QCOMPARE(Vp(e), QString("orvanite/DiffuseNormalMapVP"));
        QCOMPARE(RowTitles(e), (QStringList{"Diffuse", "Normal"}));
        QCOMPARE(e->TextureRows()[1]->Texture(), QString("n.png"));
        QVERIFY(f.checkBoxShadingNormalMap->isEnabled());
        QCOMPARE(e->ParameterBoxes().size(), 2);
        QVERIFY(e->HasUnsavedChanges());
    }

    // Shadows take five units after the diffuse one; surplus units go.
    void shadowUnits()
    {
        QList<QPair<QString, QString>> units{{"diffuseMap", "d.png"}};
        // One diffuse unit and six extras make seven. The shadow variant needs 1 + 5 = 6, so the
        // case covers both the reuse of existing positions and the removal of one unit too many.
        for (int i = 0; i < 6; ++i)
            units << qMakePair(QString("extra%1").arg(i), QString());
        TravikMaterialEditor* e = Open(PassScript("orvanite/Diffuse", units));
        QVERIFY(e);
        QCOMPARE(Pass(e)->getNumTextureUnitStates(), size_t(7));
        e->MaterialForm().checkBoxShadingShadows->setChecked(true);
        QCOMPARE(Vp(e), QString("orvanite/DiffuseShadowVP"));
        QCOMPARE(RowTitles(e), QStringList{"Diffuse"});
        Ogre::Pass* pass = Pass(e);
        QCOMPARE(pass->getNumTextureUnitStates(), size_t(6));
        // The kernel unit directly follows the diffuse unit, and the four shadow maps come after
        // it at indices 2 to 5.
        Ogre::TextureUnitState* kernel = pass->getTextureUnitState(1);
        QCOMPARE(kernel->getName(), std::string("shadowKernelRotation"));
        QCOMPARE(kernel->getContentType(), Ogre::TextureUnitState::CONTENT_NAMED);
        QCOMPARE(kernel->getTextureFiltering(Ogre::FT_MIN), Ogre::FO_POINT);
        QCOMPARE(e->Material()->TextureName(0, 0, 1), QString("Ogre Media:KernelRotation.png"));
        // The kernel texture ships with the client.
        QVERIFY(QTest::qWaitFor([kernel]() { return !kernel->getTextureName().empty(); }, 20000));
        for (int i = 1; i <= 4; ++i)
        {
            // Unit 1 is the kernel, so shadow map i sits at 1 + i. Its content type makes Ogre
            // supply the texture at render time, which is why the unit has no texture name.
            Ogre::TextureUnitState* unit = pass->getTextureUnitState(1 + i);
            QCOMPARE(unit->getName(), "shadowMap" + std::to_string(i));
            QCOMPARE(unit->getContentType(), Ogre::TextureUnitState::CONTENT_SHADOW);
            QCOMPARE(unit->getTextureAddressingMode().u, Ogre::TAM_CLAMP);
            QVERIFY(e->Material()->TextureName(0, 0, 1 + i).isEmpty());
        }
        QCOMPARE(pass->getTextureUnitState(0)->getName(), std::string("diffuseMap"));
        QCOMPARE(e->TextureRows().first()->Texture(), QString("d.png"));
    }

    // Tiling and textures survive shader changes through the two caches.
    void cachesBringValuesBack()
    {
        TravikMaterialEditor* e = Open(PassScript("orvanite/DiffuseNormalMap", {{"diffuseMap", "d.png"}, {"normalMap", "n.png"}}));
        QVERIFY(e);
        // The textures must be settled before values are changed, so that a late load cannot
        // interfere with what the caches are checked for.
        QVERIFY(WaitRowsOk(e));
        // Setting the tiling on the row writes through to the fragment program, as the read that
        // follows shows.
        e->TextureRows()[1]->SetTiling(float2(2.f, 3.f));
        QCOMPARE(e->ReadShaderNamedParameter("normalMapTiling", "pixelShader", QMetaType::QVector2D),
                 QVariant::fromValue(QVector2D(2, 3)));
        // The first parameter box belongs to specularPower; the new value must appear in the
        // program at once and outlive both shader changes below.
        e->ParameterBoxes().first()->setValue(4.5);
        QCOMPARE(e->ReadShaderNamedParameter("specularPower", "pixelShader", QMetaType::Double).toDouble(), 4.5);
        auto& f = e->MaterialForm();
        // Removes the row and its unit together with the variant's programs, so the tiling and the
        // texture can come back only from the caches.
        f.checkBoxShadingNormalMap->setChecked(false);
        QCOMPARE(RowTitles(e), QStringList{"Diffuse"});
        QCOMPARE(Pass(e)->getNumTextureUnitStates(), size_t(1));
        f.checkBoxShadingNormalMap->setChecked(true);
        QCOMPARE(RowTitles(e), (QStringList{"Diffuse", "Normal"}));
        // The row and the program constant are compared separately, because restoring one without
        // the other would show a value that is not the one rendered.
        QCOMPARE(e->TextureRows()[1]->Tiling(), float2(2.f, 3.f));
        QCOMPARE(e->ReadShaderNamedParameter("normalMapTiling", "pixelShader", QMetaType::QVector2D),
                 QVariant::fromValue(QVector2D(2, 3)));
        QCOMPARE(e->ParameterBoxes().first()->value(), 4.5);
        // The normal map's reference came back from the texture cache.
        QCOMPARE(e->TextureRows()[1]->Texture(), QString("n.png"));
        // The texture cache is keyed by row title, "Normal", whereas the named parameter cache is
        // keyed by constant name, as in "normalMapTiling".
        QCOMPARE(e->TextureCache().value("Normal"), QString("n.png"));
    }

    // A variant whose program is missing: the pass keeps its programs and units.
    void failureLeavesThePassAsItWas()
    {
        TravikMaterialEditor* e = Open(PassScript("orvanite/DiffuseNormalMap", {{"diffuseMap", "d.png"}, {"normalMap", "n.png"}}));
        QVERIFY(e);
        auto& programs = Ogre::HighLevelGpuProgramManager::getSingleton();
        Ogre::ResourcePtr fp = programs.getResourceByName("orvanite/DiffuseNormalMapSpecularMapFP",
                                                          TravikGPUProgramGenerator::ResourceGroup);
        QVERIFY(fp);
        // Only the fragment program goes; the vertex program of the variant still exists. The
        // change must therefore be refused as a whole, without leaving the new vertex program
        // beside the old fragment program.
        programs.remove(fp);
        e->MaterialForm().checkBoxShadingSpecMap->setChecked(true);
        QCOMPARE(Vp(e), QString("orvanite/DiffuseNormalMapVP"));
        QCOMPARE(Fp(e), QString("orvanite/DiffuseNormalMapFP"));
        QCOMPARE(Pass(e)->getNumTextureUnitStates(), size_t(2));
        QCOMPARE(Pass(e)->getTextureUnitState(1)->getName(), std::string("normalMap"));
        QCOMPARE(e->Material()->TextureName(0, 0, 1), QString("n.png"));
        // The message names the variant by its stem, without the VP or FP ending.
        QVERIFY(e->Form().labelMessage->text().contains("orvanite/DiffuseNormalMapSpecularMap"));
        // The area shows the pass's own variant again.
        QVERIFY(!e->MaterialForm().checkBoxShadingSpecMap->isChecked());
        QCOMPARE(RowTitles(e), (QStringList{"Diffuse", "Normal"}));
        QCOMPARE(e->TextureRows()[1]->Texture(), QString("n.png"));
        // (No later case uses that variant.)
    }

    // Reading the fragment program's constants.
    void readingNamedParameters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("error");
        // An invalid QVariant as the expected value means the read is refused. An empty error
        // means the log is not examined, so the "unknown" row fixes only the result.
        QTest::newRow("double") << "specularHardness" << int(QMetaType::Double) << QVariant(10.0) << QString();
        QTest::newRow("vector") << "diffuseMapTiling" << int(QMetaType::QVector2D)
                                << QVariant::fromValue(QVector2D(1, 1)) << QString();
        // The same vec2 can be read as a QVector2D or as a plain list; the list then has as many
        // entries as the constant has floats.
        QTest::newRow("list of a vec2") << "diffuseMapTiling" << int(QMetaType::QVariantList)
                                        << QVariant(QVariantList{1.f, 1.f}) << QString();
        QTest::newRow("sampler") << "diffuseMap" << int(QMetaType::Double) << QVariant()
                                 << "Only float based parameters can be read.";
        // One float cannot fill two components, so the read is refused rather than padded.
        QTest::newRow("vector of one float") << "specularPower" << int(QMetaType::QVector2D) << QVariant()
                                             << "not enough for QVector2D";
        QTest::newRow("unknown") << "nothing" << int(QMetaType::Double) << QVariant() << QString();
    }
    void readingNamedParameters()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QVariant, expected);
        QFETCH(QString, error);
        TravikMaterialEditor* e = Open(PassScript("orvanite/Diffuse", {{"diffuseMap", "d.png"}}));
        QVERIFY(e);
        // Created after the editor is open, so the first recorded error comes from the reads and
        // not from loading.
        LogRecorder log;
        QCOMPARE(e->ReadShaderNamedParameter(name, "pixelShader", type), expected);
        // Any type but exactly "vertexShader" reads the fragment program.
        QCOMPARE(e->ReadShaderNamedParameter(name, "PixelShader", type), expected);
        if (!error.isEmpty())
            QVERIFY2(!log.errors.isEmpty() && log.errors.first().contains(error), qPrintable(log.errors.join("\n")));
    }

    // A tiling written to a vec2 fills two floats and nothing beyond them.
    void writingATilingTouchesOnlyItsUniform()
    {
        TravikMaterialEditor* e = Open(PassScript("orvanite/DiffuseNormalMap", {{"diffuseMap", "d.png"}, {"normalMap", "n.png"}}));
        QVERIFY(e);
        // A snapshot of all float constants. A write longer than the uniform would spill into a
        // neighbouring constant and show up as a difference below.
        const auto before = FragmentConstants(Pass(e));
        // The upper-case spelling is accepted when writing, while a name that fits neither
        // program, such as "geometryShader" below, is refused.
        QVERIFY(e->WriteShaderNamedParameter("diffuseMapTiling", "PIXELSHADER", QVariant::fromValue(QVector2D(2, 3))));
        // A successful write also updates the cache, which is what later shader changes restore
        // from.
        QCOMPARE(e->ReadShaderNamedParameterCache("diffuseMapTiling"), QVariant::fromValue(QVector2D(2, 3)));
        const auto after = FragmentConstants(Pass(e));
        // A constant missing afterwards gives an empty list and so fails the comparison too.
        for (auto it = before.begin(); it != before.end(); ++it)
            if (it.key() != "diffuseMapTiling")
                QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(after.value("diffuseMapTiling"), (QList<float>{2.f, 3.f}));
        QVERIFY(e->HasUnsavedChanges());
        // Refused writes: unknown name, a sampler, a shader type of neither program.
        QVERIFY(!e->WriteShaderNamedParameter("nothing", "pixelShader", 1.0));
        QVERIFY(e->Form().labelMessage->text().contains("Failed to update pixel shader named parameter 'nothing' to 1"));
        QVERIFY(!e->WriteShaderNamedParameter("diffuseMap", "pixelShader", 1.0));
        QVERIFY(!e->WriteShaderNamedParameter("specularPower", "geometryShader", 1.0));
        // A refused write must leave nothing behind in the cache, or the value would be offered
        // again after the next shader change.
        QVERIFY(!e->ReadShaderNamedParameterCache("nothing").isValid());
    }

    // Tiling offsets in the weighted diffuse list.
    void tilingOffsets()
    {
        // The script has no texture units at all: the five rows come from the variant, not from
        // what the pass happens to contain.
        TravikMaterialEditor* e = Open(PassScript("orvanite/WeightedDiffuse", {}));
        QVERIFY(e);
        QCOMPARE(RowTitles(e).size(), 5);
        TravikMaterialTextureWidget* last = e->TextureRows()[4];
        const QVariantList before = e->ReadShaderNamedParameterCache("diffuseMapTilings").toList();
        QCOMPARE(before.size(), 8);
        // The last row is "Diffuse 4" with offset 6, so it writes elements 6 and 7. Element 5, the
        // end of the pair before it, is compared with its old value.
        last->SetTiling(float2(5.f, 6.f));
        QVariantList list = e->ReadShaderNamedParameter("diffuseMapTilings", "pixelShader", QMetaType::QVariantList).toList();
        QCOMPARE(list.mid(6).size(), 2);
        QCOMPARE(list[6].toFloat(), 5.f);
        QCOMPARE(list[7].toFloat(), 6.f);
        QCOMPARE(list[5].toFloat(), before[5].toFloat());
        // An offset at the list's last element: nothing written, offset + 1 logged.
        last->setProperty("tilingNamedParameterOffset", 7);
        LogRecorder log;
        // With offset 7 the pair would need elements 7 and 8, but the list ends at 7. The whole
        // write is given up: element 7 still holds 6 and not 8, so the first half is not written
        // either.
        last->SetTiling(float2(8.f, 9.f));
        QCOMPARE(log.errors.size(), 1);
        QVERIFY(log.errors.first().contains("Error writing diffuseMapTilings to offset 8"));
        list = e->ReadShaderNamedParameter("diffuseMapTilings", "pixelShader", QMetaType::QVariantList).toList();
        QCOMPARE(list[7].toFloat(), 6.f);
    }

    // Preparing units directly.
    void preparingUnits()
    {
        QList<QPair<QString, QString>> five;
        for (int i = 0; i < 5; ++i)
            five << qMakePair(QString("u%1").arg(i), QString());
        // With units but no program the editor asks whether to add a shader. No answer is queued,
        // so it gets No and the pass keeps its five units for the direct calls below.
        TravikMaterialEditor* e = Open(PassScript("", five));
        QVERIFY(e);
        auto material = e->Material();
        OrvaniteShaderInfo info("orvanite/DiffuseNormalMap", {"DIFFUSE_MAPPING", "NORMAL_MAPPING"});
        TravikMaterialTextureWidget row(Fw(), nullptr, nullptr, material->Name(), info, "Normal", 1);
        // The two defines call for two units, so of the five present the three beyond them are
        // removed, and unit 1 gets the name that belongs to normal mapping.
        QVERIFY(e->PrepareTextureUnit(1, info.defines, "NORMAL_MAPPING", material.get(), &row, false));
        QCOMPARE(Pass(e)->getNumTextureUnitStates(), size_t(2));
        QCOMPARE(Pass(e)->getTextureUnitState(1)->getName(), std::string("normalMap"));
        // The row is never shown, so isVisible would be false for all its controls; isHidden tells
        // that this box was hidden explicitly.
        QVERIFY(row.Ui().uvSpinBox->isHidden());
        // Read-only, a unit the pass does not have: nothing changes.
        TravikMaterialTextureWidget other(Fw(), nullptr, nullptr, material->Name(), info, "Light map", 4);
        // Set to a value of the test's own, so that a call that overwrote the row from a unit
        // would be noticed.
        other.Ui().addressingComboBox->setCurrentIndex(2);
        // Index 4 lies past the two remaining units. In read-only mode that still counts as
        // success, but no unit may be created to fill the gap.
        QVERIFY(e->PrepareTextureUnit(4, info.defines, "LIGHT_MAPPING", material.get(), &other, true));
        QCOMPARE(Pass(e)->getNumTextureUnitStates(), size_t(2));
        QCOMPARE(other.Ui().addressingComboBox->currentIndex(), 2);
        QVERIFY(other.Texture().isEmpty());
    }

    void engineNamesToReferences_data()
    {
        QTest::addColumn<QString>("material");
        QTest::addColumn<QString>("texture");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "world/mats/a.material" << "" << "";
        // Only the folder comparison ignores case; the part that is returned keeps its own
        // spelling.
        QTest::newRow("folder ignores case") << "world/mats/a.material" << "WORLD/mats/b.png" << "b.png";
        QTest::newRow("other folder") << "world/mats/a.material" << "world/tex/b.png" << "world/tex/b.png";
        // A material reference ending in a slash is its own folder, so the whole of it is
        // stripped.
        QTest::newRow("material is a folder") << "world/mats/" << "world/mats/c.png" << "c.png";
        QTest::newRow("no folder") << "a.material" << "b.png" << "b.png";
        QTest::newRow("desanitised") << "http://h/demo/m.material" << AssetAPI::SanitateAssetRef(QString("http://h/demo/t/b.png"))
                                     << "t/b.png";
    }
    void engineNamesToReferences()
    {
        QFETCH(QString, material);
        QFETCH(QString, texture);
        QFETCH(QString, expected);
        TravikMaterialEditor* e = Open(PassScript("orvanite/Diffuse", {{"diffuseMap", "d.png"}}));
        QVERIFY(e);
        // The material is passed in as an argument, so the editor opened above serves only as the
        // object to call.
        QCOMPARE(e->OgreTextureToAssetReference(material, texture), expected);
    }

    // A ".dds" name while only the ".crn" of it is loaded gives the ".crn".
    void ddsNameFindsLoadedCrn()
    {
        TravikMaterialEditor* e = Open(PassScript("orvanite/Diffuse", {{"diffuseMap", "d.png"}}));
        QVERIFY(e);
        QFile crnFile(TRAVIK_SOURCE_DIR "/fuzz/corpus/crn_codec/dxt1-mips.crn");
        QVERIFY(crnFile.open(QIODevice::ReadOnly));
        http_.Serve("/demo/t/w.crn", crnFile.readAll());
        const QString crn = http_.Url("/demo/t/w.crn");
        // The texture has to be loaded under its ".crn" address first, because the lookup goes by
        // loaded assets; no ".dds" is served.
        AssetTransferPtr transfer = Assets()->RequestAsset(crn, "Texture");
        RenderTest::WaitForTransfer(transfer);
        AssetPtr asset = Assets()->FindAsset(crn);
        if (!asset || !asset->IsLoaded())
            QSKIP("the fixture's DXT1 texture does not load on this GL driver");
        // The steps below turn ".../t/w.crn" into ".../t/w.dds": the last three letters are
        // dropped and the new ending put in their place.
        QString dds = crn;
        dds.chop(3);
        dds += "DDS";
        dds = dds.left(dds.size() - 3) + "dds";
        // The result combines two steps: the name is matched to the loaded ".crn", and the
        // material's folder is then removed, which leaves "t/w.crn".
        QCOMPARE(e->OgreTextureToAssetReference(http_.Url("/demo/m.material"), AssetAPI::SanitateAssetRef(dds)),
                 QString("t/w.crn"));
    }

    // The stored form of the serialiser's text.
    void storedForm_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("stored");
        // A dropped line goes together with its line feed, so no blank line remains between a and
        // b.
        QTest::newRow("drop list") << QByteArray("a\n\tparam_named shadowFadeDist float 100\nb\n") << QByteArray("a\nb\n");
        QTest::newRow("auto parameter kept")
            << QByteArray("\tparam_named_auto texMatrix0 texture_viewproj_matrix 0\n")
            << QByteArray("    param_named_auto texMatrix0 texture_viewproj_matrix 0\n");
        // Each tab becomes four spaces, so three tabs give twelve. The bare kernel texture name is
        // replaced by its full reference, quoted because it contains a space.
        QTest::newRow("kernel texture") << QByteArray("\t\t\ttexture KernelRotation.png\n")
                                        << QByteArray("            texture \"Ogre Media:KernelRotation.png\"\n");
        QTest::newRow("windows line ends") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
        QTest::newRow("a lone carriage return stays") << QByteArray("a\rb\n") << QByteArray("a\rb\n");
        QTest::newRow("no final line feed") << QByteArray("a\n}") << QByteArray("a\n}\n");
        // When nothing is left the result is empty; the final line feed is added only to text that
        // has lines.
        QTest::newRow("every line dropped") << QByteArray("\tparam_named shadowMaxDist float 1\n") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void storedForm()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, stored);
        TravikMaterialEditor* e = Open(PassScript("orvanite/Diffuse", {{"diffuseMap", ""}}));
        QVERIFY(e);
        // The method edits its argument in place, so it gets a copy. Both the returned bytes and
        // the edited copy are checked.
        QByteArray copy = script;
        QCOMPARE(e->PostProcessMaterialScript(copy), stored);
        QVERIFY(!copy.contains('\t'));
    }

    // Saving refuses while a row is not verified.
    void savingRefusals_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("message");
        // Messages count rows from 1 and show only the part after the last slash. For "slow/" that
        // part is empty, hence the two spaces after "Texture". The second row is invalid here too,
        // but the first one in order is reported.
        QTest::newRow("verifying first") << "slow/" << "missing.png" << "Texture  at index 1 is still being verified";
        QTest::newRow("invalid second") << "d.png" << "tex/missing.png" << "Texture missing.png at index 2 is invalid";
    }
    void savingRefusals()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, message);
        http_.Serve("/demo/slow/", QByteArray(), 0);
        TravikMaterialEditor* e = Open(PassScript("orvanite/DiffuseNormalMap", {{"diffuseMap", "d.png"}, {"normalMap", "n.png"}}));
        QVERIFY(e);
        QVERIFY(WaitRowsOk(e));
        e->TextureRows()[1]->SetTexture(second);
        // Waited for before the first row is changed: this wait runs the event loop, and during it
        // a verification already under way on the first row could finish.
        QVERIFY(QTest::qWaitFor([e]() { return e->TextureRows()[1]->State() == TravikMaterialTextureWidget::TextureInvalid; }, 20000));
        e->TextureRows()[0]->SetTexture(first);
        if (first.endsWith('/'))
            QCOMPARE(e->TextureRows()[0]->State(), TravikMaterialTextureWidget::TextureVerifying);
        // Must exist before the save, which opens a modal box and would otherwise wait for someone
        // to close it. It records title and text joined by "|".
        EditorsTest::ModalOk ok;
        const auto result = e->ResourceData();
        QVERIFY(!result.ok);
        // Saving stops at the first row that is not verified, so there is one box even when both
        // rows are bad.
        QCOMPARE(ok.texts.size(), 1);
        QCOMPARE(ok.texts.first(), "Saving Aborted|" + message);
    }

    // Saved, reparsed by Ogre's compiler: the same material, its textures
    // named as the rows show them.
    void roundTrip()
    {
        TravikMaterialEditor* e = Open(PassScript("orvanite/Diffuse", {{"diffuseMap", "d.png"}}));
        QVERIFY(e);
        QVERIFY(WaitRowsOk(e));
        auto& f = e->MaterialForm();
        f.checkBoxShadingNormalMap->setChecked(true);
        f.checkBoxShadingShadows->setChecked(true);
        // The row created by the normal map box has no texture yet. It must get one and be
        // verified again, since saving is refused until then.
        e->TextureRows()[1]->SetTexture("n.png");
        e->TextureRows()[1]->SetTiling(float2(2.f, 3.f));
        QVERIFY(WaitRowsOk(e));
        e->OnDiffuseChanged(QColor(255, 128, 0));
        const auto result = e->ResourceData();
        QVERIFY(result.ok);
        const QString text = QString::fromUtf8(result.data);
        QVERIFY2(text.startsWith("material Edited"), qPrintable(text));
        QVERIFY2(text.contains("texture d.png") && text.contains("texture n.png"), qPrintable(text));
        QVERIFY2(text.contains("texture \"Ogre Media:KernelRotation.png\""), qPrintable(text));
        QVERIFY2(!text.contains('\t') && !text.contains("param_named shadowFadeDist"), qPrintable(text));
        // References must be stored relative to the material; an address of the test's server in
        // the text would tie the material to the place it was edited.
        QVERIFY2(!text.contains(http_.Url("/")), qPrintable(text));

        // Saved beside the original in /demo/, so the relative names in the text lead to the same
        // textures when it is loaded again.
        const AssetPtr asset = Assets()->CreateNewAsset("OgreMaterial", http_.Url("/demo/saved.material"));
        QVERIFY(asset && asset->LoadFromFileInMemory(result.data, false));
        QVERIFY(QTest::qWaitFor([asset]() { return asset->IsLoaded() && !asset->IsLoadPending(); }, 20000));
        auto saved = boost::dynamic_pointer_cast<OgreMaterialAsset>(asset);
        Ogre::Pass* a = Pass(e);
        Ogre::Pass* b = saved->GetPass(0, 0);
        QVERIFY(b);
        QCOMPARE(b->getVertexProgramName(), a->getVertexProgramName());
        QCOMPARE(b->getFragmentProgramName(), a->getFragmentProgramName());
        // The serialiser writes six significant digits.
        for (int c = 0; c < 4; ++c)
            QVERIFY2(std::abs(b->getDiffuse()[c] - a->getDiffuse()[c]) < 1e-5f, qPrintable(text));
        QVERIFY2(b->getNumTextureUnitStates() == a->getNumTextureUnitStates(), qPrintable(text));
        // Covers the units without rows as well: after diffuse and normal come the kernel and the
        // four shadow maps, whose names and content types must survive the text form too.
        for (unsigned short u = 0; u < a->getNumTextureUnitStates(); ++u)
        {
            QCOMPARE(b->getTextureUnitState(u)->getName(), a->getTextureUnitState(u)->getName());
            QCOMPARE(b->getTextureUnitState(u)->getContentType(), a->getTextureUnitState(u)->getContentType());
            QCOMPARE(saved->TextureName(0, 0, u), e->Material()->TextureName(0, 0, u));
        }
        // The tiling set on the row must travel through the text as a named parameter and arrive
        // in the reloaded pass's fragment program.
        QCOMPARE(FragmentConstants(b).value("normalMapTiling"), (QList<float>{2.f, 3.f}));
        QCOMPARE(saved->TextureName(0, 0, 0), e->TextureRows()[0]->Texture());
        QCOMPARE(saved->TextureName(0, 0, 1), e->TextureRows()[1]->Texture());
    }
};

int main(int argc, char** argv)
{
    // Takes the place of Qt's usual test main, because the helper needs the shared display and the
    // platform flag along with the arguments.
    return RenderTest::RunOnDisplay<TestMaterialShaders>(display, xcbPlatform, argc, argv);
}

#include "test_material_shaders.moc"
