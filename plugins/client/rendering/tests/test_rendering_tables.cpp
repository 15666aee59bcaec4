// The shader generator's tables and the shader description, without a
// display: which variants exist and what they are called, how their defines
// reach the compiler, which uniforms each gets, and how the material editor
// names their textures and parameters.
#include "ConfigAPI.h"
#include "Framework.h"
#include "HeadlessOgre.h"
#include "LoggingFunctions.h"
#include "OrvaniteShaderInfo.h"
#include "TestSupport.h"
#include "TravikGPUProgramGenerator.h"
#include "TravikSettings.h"

#include <OgreHighLevelGpuProgramManager.h>
#include <OgreResourceGroupManager.h>

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
    typedef TravikGPUProgramGenerator::DefineList DefineList;

    // Test data is written as QString literals while the generator deals in std::string;
    // converting to QStringList lets a failed QCOMPARE print the first entry that differs. The
    // order of entries is kept, since several tests compare order as well as content.
    QStringList ToStrings(const QList<std::string>& list)
    {
        QStringList out;
        for (const std::string& s : list)
            out << QString::fromStdString(s);
        return out;
    }

    // The way back: data columns hold QStringList, and the generator's functions take lists of
    // std::string. An empty list stays empty.
    QList<std::string> ToStd(const QStringList& list)
    {
        QList<std::string> out;
        for (const QString& s : list)
            out << s.toStdString();
        return out;
    }

    // Nested braces cannot be deduced for a QList<QList<int>> streamed into a data row, so this
    // helper spells the type out: Level({{1, 5}, {2, 3}}) is a list of two combinations, in the
    // order written.
    QList<QList<int>> Level(std::initializer_list<std::initializer_list<int>> rows)
    {
        QList<QList<int>> level;
        for (auto row : rows)
            level << QList<int>(row);
        return level;
    }

    /// Collects the host log's lines while it lives.
    class ChannelLog
    {
    public:
        ChannelLog()
        {
            // The sink is one global hook and the lambda holds this, so an instance must stay
            // where it was built and only one can collect at a time. Lines logged before this
            // point are missed: a test that expects a message from a generator's constructor has
            // to create its ChannelLog first. Lines on channels other than Warning and Error are
            // dropped.
            SetLogSink([this](int channel, const QString& line) {
                if (channel == LogChannel::Warning)
                    warnings << line;
                else if (channel == LogChannel::Error)
                    errors << line;
            });
        }
        // Replaces the lambda before the object it points to goes away; a line logged later would
        // otherwise be written into destroyed lists. It sets an empty LogSink and does not bring
        // back a sink that was installed before.
        ~ChannelLog() { SetLogSink(LogSink()); }
        QStringList warnings, errors;
    };

    /// A parameter set declaring these uniforms, as a compiled program's would.
    struct Uniform
    {
        // The name must match the generator's constant exactly, because it becomes the key in
        // Ogre's map of named constants.
        const char* name;
        Ogre::GpuConstantType type;
        // Number of elements, not floats: 1 for a plain uniform, 2 for the two float4 of
        // diffuseMapTilings.
        size_t arraySize;
    };
    // Lays the uniforms out one after another in a single float buffer, as no GPU program is
    // compiled here to do it. Only float-based types fit, matrices included, since no integer
    // buffer is sized. With AllFragmentUniforms(4), ambientLight takes floats 0 to 3,
    // lightDirections starts at 4 and takes 4 * 4 = 16, so lightAttenuations starts at 20.
    Ogre::GpuProgramParametersSharedPtr ParametersWith(const QList<Uniform>& uniforms)
    {
        Ogre::GpuNamedConstantsPtr named = std::make_shared<Ogre::GpuNamedConstants>();
        size_t offset = 0;
        for (const Uniform& u : uniforms)
        {
            Ogre::GpuConstantDefinition def;
            def.constType = u.type;
            // The false asks for sizes without padding to four floats, so a FLOAT1 takes 1 and a
            // FLOAT2 takes 2. The offsets below count in the same unit.
            def.elementSize = Ogre::GpuConstantDefinition::getElementSize(u.type, false);
            def.arraySize = u.arraySize;
            // An index into the float buffer, in floats and not bytes; BoundNames and the value
            // checks in bindConstants read the buffer through it.
            def.physicalIndex = offset;
            def.logicalIndex = offset;
            def.variability = Ogre::GPV_GLOBAL;
            // Advances by the whole array. Leaving out arraySize would make the next uniform
            // overlap elements 1 and up of this one, and a value bound to one would then show up
            // under both names.
            offset += def.elementSize * def.arraySize;
            named->map[u.name] = def;
        }
        // Has to be set before _setNamedConstants, which grows the parameter object's float buffer
        // to this size. The new floats start at 0, and BoundNames relies on that to tell a written
        // uniform from an untouched one.
        named->floatBufferSize = offset;
        Ogre::GpuProgramParametersSharedPtr params = std::make_shared<Ogre::GpuProgramParameters>();
        params->_setNamedConstants(named);
        return params;
    }

    /// Every uniform the fragment table can bind, lights as arrays of n.
    QList<Uniform> AllFragmentUniforms(size_t n)
    {
        // Lists the same 20 names that constantTables expects in the fragment table, so a constant
        // added to the generator needs a line here too, or binding it will log a warning. The
        // argument n sizes only the four light arrays and should equal the light count of the
        // generator's mode: 4 for GraphicsMedium, 3 for GraphicsLow.
        return {{"ambientLight", Ogre::GCT_FLOAT4, 1},       {"lightDirections", Ogre::GCT_FLOAT4, n},
                {"lightAttenuations", Ogre::GCT_FLOAT4, n},  {"lightDiffuseColors", Ogre::GCT_FLOAT4, n},
                {"cameraPosition", Ogre::GCT_FLOAT4, 1},     {"lightSpecularColors", Ogre::GCT_FLOAT4, n},
                {"specularHardness", Ogre::GCT_FLOAT1, 1},   {"specularPower", Ogre::GCT_FLOAT1, 1},
                {"diffuseMapTiling", Ogre::GCT_FLOAT2, 1},   {"normalMapTiling", Ogre::GCT_FLOAT2, 1},
                {"specularMapTiling", Ogre::GCT_FLOAT2, 1},  {"lightMapTiling", Ogre::GCT_FLOAT2, 1},
                {"lightMapPower", Ogre::GCT_FLOAT1, 1},      {"jitterSize", Ogre::GCT_FLOAT1, 1},
                {"diffuseMapTilings", Ogre::GCT_FLOAT4, 2},  {"weightMapTiling", Ogre::GCT_FLOAT2, 1},
                {"surfaceAmbientColour", Ogre::GCT_FLOAT4, 1}, {"surfaceDiffuseColour", Ogre::GCT_FLOAT4, 1},
                {"surfaceEmissiveColour", Ogre::GCT_FLOAT4, 1}, {"surfaceSpecularColour", Ogre::GCT_FLOAT4, 1}};
    }

    /// The names that hold a value after binding: auto constants by their
    /// entry, the others by a float that is no longer 0.
    QStringList BoundNames(const Ogre::GpuProgramParametersSharedPtr& params)
    {
        QStringList names;
        for (const auto& entry : params->getConstantDefinitions().map)
        {
            // An auto constant only registers an entry here; Ogre computes its value when it
            // renders, so its floats are still 0 and the entry is the sole sign that it was bound.
            bool bound = params->findAutoConstantEntry(entry.first) != nullptr;
            const float* f = params->getFloatPointer(entry.second.physicalIndex);
            // Stops at the first non-zero float. A constant whose bound value is 0 would count as
            // unbound, so this check depends on the generator's plain defaults being non-zero,
            // which they are: 1 or 10.
            for (size_t i = 0; !bound && i < entry.second.elementSize * entry.second.arraySize; ++i)
                bound = f[i] != 0.f;
            if (bound)
                names << QString::fromStdString(entry.first);
        }
        // The map yields names in byte order of std::string; sorting as QString gives the same
        // order that Sorted() gives the expected list, so the two can be compared directly.
        names.sort();
        return names;
    }

    // Takes its argument by value, so the caller's list, often a row of test data, keeps its
    // order.
    QStringList Sorted(QStringList list)
    {
        list.sort();
        return list;
    }
}

// Qt Test runs the private slots in the order they are declared, and a slot named X_data supplies
// the rows for X, which then runs once per row. Tests build their own generator from a graphics
// mode and a shadow quality, so the tables under test are not carried from one to the next. The
// log sink and the Framework's configuration are global, though: descriptionsAndAliases, the last
// slot, changes the configuration and does not put it back, so a slot that reads it belongs before
// that one.
class TestRenderingTables : public QObject
{
    Q_OBJECT

private slots:
    void variants_data()
    {
        // The 32 combined rows are the subsets of five optional defines, by size and then in
        // lexicographic order: 1 with none, 5 single, 10 pairs, 10 triples, 5 of four, 1 with all.
        // The weighted rows 33 to 36 are the subsets of light map and shadow only. The order is
        // part of the contract, as variants() compares by index.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("after");
        // The base (combined rows 1-32, weighted rows 33-36) precedes these defines.
        const char* const rows[][2] = {
            {"orvanite/Diffuse", ""},
            {"orvanite/DiffuseMulti", "MULTI_DIFFUSE"},
            {"orvanite/DiffuseNormalMap", "NORMAL_MAPPING"},
            {"orvanite/DiffuseSpecularMap", "SPECULAR_MAPPING"},
            {"orvanite/DiffuseLightMap", "LIGHT_MAPPING"},
            {"orvanite/DiffuseShadow", "SHADOW_MAPPING"},
            {"orvanite/DiffuseMultiNormalMap", "MULTI_DIFFUSE NORMAL_MAPPING"},
            {"orvanite/DiffuseMultiSpecularMap", "MULTI_DIFFUSE SPECULAR_MAPPING"},
            {"orvanite/DiffuseMultiLightMap", "MULTI_DIFFUSE LIGHT_MAPPING"},
            {"orvanite/DiffuseMultiShadow", "MULTI_DIFFUSE SHADOW_MAPPING"},
            {"orvanite/DiffuseNormalMapSpecularMap", "NORMAL_MAPPING SPECULAR_MAPPING"},
            {"orvanite/DiffuseNormalMapLightMap", "NORMAL_MAPPING LIGHT_MAPPING"},
            {"orvanite/DiffuseNormalMapShadow", "NORMAL_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseSpecularMapLightMap", "SPECULAR_MAPPING LIGHT_MAPPING"},
            {"orvanite/DiffuseSpecularMapShadow", "SPECULAR_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseLightMapShadow", "LIGHT_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseMultiNormalMapSpecularMap", "MULTI_DIFFUSE NORMAL_MAPPING SPECULAR_MAPPING"},
            {"orvanite/DiffuseMultiNormalMapLightMap", "MULTI_DIFFUSE NORMAL_MAPPING LIGHT_MAPPING"},
            {"orvanite/DiffuseMultiNormalMapShadow", "MULTI_DIFFUSE NORMAL_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseMultiSpecularMapLightMap", "MULTI_DIFFUSE SPECULAR_MAPPING LIGHT_MAPPING"},
            {"orvanite/DiffuseMultiSpecularMapShadow", "MULTI_DIFFUSE SPECULAR_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseMultiLightMapShadow", "MULTI_DIFFUSE LIGHT_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseNormalMapSpecularMapLightMap", "NORMAL_MAPPING SPECULAR_MAPPING LIGHT_MAPPING"},
            {"orvanite/DiffuseNormalMapSpecularMapShadow", "NORMAL_MAPPING SPECULAR_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseNormalMapLightMapShadow", "NORMAL_MAPPING LIGHT_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseSpecularMapLightMapShadow", "SPECULAR_MAPPING LIGHT_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseMultiNormalMapSpecularMapLightMap",
             "MULTI_DIFFUSE NORMAL_MAPPING SPECULAR_MAPPING LIGHT_MAPPING"},
            {"orvanite/DiffuseMultiNormalMapSpecularMapShadow",
             "MULTI_DIFFUSE NORMAL_MAPPING SPECULAR_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseMultiNormalMapLightMapShadow", "MULTI_DIFFUSE NORMAL_MAPPING LIGHT_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseMultiSpecularMapLightMapShadow",
             "MULTI_DIFFUSE SPECULAR_MAPPING LIGHT_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseNormalMapSpecularMapLightMapShadow",
             "NORMAL_MAPPING SPECULAR_MAPPING LIGHT_MAPPING SHADOW_MAPPING"},
            {"orvanite/DiffuseMultiNormalMapSpecularMapLightMapShadow",
             "MULTI_DIFFUSE NORMAL_MAPPING SPECULAR_MAPPING LIGHT_MAPPING SHADOW_MAPPING"},
            {"orvanite/WeightedDiffuse", ""},
            {"orvanite/WeightedDiffuseLightMap", "LIGHT_MAPPING"},
            {"orvanite/WeightedDiffuseShadow", "SHADOW_MAPPING"},
            {"orvanite/WeightedDiffuseLightMapShadow", "LIGHT_MAPPING SHADOW_MAPPING"},
        };
        // The row column is the index from 0, while the label counts from 1, so a failure in "12
        // ..." concerns variants[11]. SkipEmptyParts turns the empty string of the plain variants
        // into an empty list; without it the split would yield one empty define and base + after
        // would be an entry too long.
        for (int i = 0; i < 36; ++i)
            QTest::addRow("%d %s", i + 1, rows[i][0])
                << i << QString(rows[i][0]) << QString(rows[i][1]).split(' ', Qt::SkipEmptyParts);
    }
    void variants()
    {
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(QStringList, after);
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsLow, 0);
        const QList<DefineList> variants = generator.Variants();
        // A failed QCOMPARE leaves the function, so this also guards the indexing with row below.
        QCOMPARE(variants.size(), 36);
        // The last four variants have neither SPECULAR_LIGHTING nor DIFFUSE_MAPPING:
        // WEIGHTED_DIFFUSE takes the place of both in their base.
        const QStringList base = row < 32 ? QStringList{"DIFFUSE_LIGHTING", "SPECULAR_LIGHTING", "DIFFUSE_MAPPING"}
                                          : QStringList{"DIFFUSE_LIGHTING", "WEIGHTED_DIFFUSE"};
        // Compares order too: base defines first, then the optional ones.
        QCOMPARE(ToStrings(variants[row]), base + after);
        // The name comes from the define list alone, and the lighting defines add nothing to it.
        // Index 34, with DIFFUSE_LIGHTING, WEIGHTED_DIFFUSE and SHADOW_MAPPING, becomes
        // orvanite/WeightedDiffuseShadow.
        QCOMPARE(QString::fromStdString(generator.VariantName(variants[row])), name);
    }

    void combinations_data()
    {
        // One step of the build-up: from the combinations of one size come those of the next, each
        // extended only by ids larger than its last. That way a set turns up once, in ascending
        // order, and never again as a permutation. An empty level starts the process with the
        // single ids.
        QTest::addColumn<QList<QList<int>>>("level");
        QTest::addColumn<QList<QList<int>>>("next");
        QTest::newRow("empty level") << QList<QList<int>>() << Level({{1}, {2}, {3}, {4}, {5}});
        // Nothing is larger than 5, so the full set has no successor; the empty result marks the
        // end of the build-up.
        QTest::newRow("the full combination") << Level({{1, 2, 3, 4, 5}}) << QList<QList<int>>();
        // {1, 5} already ends in the largest id and drops out, while {2, 3} can take 4 or 5.
        QTest::newRow("only one extends") << Level({{1, 5}, {2, 3}}) << Level({{2, 3, 4}, {2, 3, 5}});
        // {1, 2} yields three successors and {1, 3} two. They stay grouped by their parent, which
        // makes the whole result lexicographic as long as the input is.
        QTest::newRow("lexicographic") << Level({{1, 2}, {1, 3}})
                                       << Level({{1, 2, 3}, {1, 2, 4}, {1, 2, 5}, {1, 3, 4}, {1, 3, 5}});
    }
    void combinations()
    {
        QFETCH(QList<QList<int>>, level);
        QFETCH(QList<QList<int>>, next);
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsLow, 0);
        // The result holds the next level only; the combinations passed in are not repeated in it.
        QCOMPARE(generator.GenerateCombinations(level, {1, 2, 3, 4, 5}), next);
    }

    void combinationHelpers()
    {
        const QList<int> ids{1, 2, 3, 4, 5};
        // FirstVariation gives the next id that can extend a level, or -1 if there is none. After
        // {1, 3} that is 4. In the third case {2} could still take 3, yet the answer is -1,
        // because the later entry {1, 5} is exhausted.
        QCOMPARE(FirstVariation({}, ids), -1);
        QCOMPARE(FirstVariation(Level({{1, 3}}), ids), 4);
        QCOMPARE(FirstVariation(Level({{2}, {1, 5}}), ids), -1);
        // A combination can grow while some id exceeds its last one: 5 is left after {1, 4},
        // nothing after {2, 5}.
        QVERIFY(HasMoreVariations({1, 4}, ids));
        QVERIFY(!HasMoreVariations({2, 5}, ids));
        // The comparison is strict, so 3 is not bigger than {1, 3}, whose largest is already 3.
        // For an empty list 0 passes and -1 does not, as if the largest value so far were -1.
        QVERIFY(IsBiggestValue({}, 0));
        QVERIFY(!IsBiggestValue({}, -1));
        QVERIFY(IsBiggestValue({1, 3}, 4));
        QVERIFY(!IsBiggestValue({1, 3}, 3));

        TravikGPUProgramGenerator generator(ClientSettings::GraphicsLow, 0);
        // Id 0 is the base texture define and 5 the last optional one. An id past the end gives an
        // empty string rather than an error, so a caller has to check for it.
        QCOMPARE(generator.ShaderName(0), std::string("DIFFUSE_MAPPING"));
        QCOMPARE(generator.ShaderName(5), std::string("SHADOW_MAPPING"));
        QCOMPARE(generator.ShaderName(6), std::string());
    }

    void sortDefines()
    {
        QStringList defines{"SHADOW_MAPPING", "DIFFUSE_LIGHTING", "MULTI_DIFFUSE", "DIFFUSE_MAPPING"};
        // The sort has to be stable: the comparator ranks the two lighting defines as equal, as
        // checked below, and a plain std::sort could put them in either order. The texture defines
        // come out ahead of the lighting ones, whatever the order going in.
        std::stable_sort(defines.begin(), defines.end(), SortOrvaniteShaderDefines);
        QCOMPARE(defines, (QStringList{"DIFFUSE_MAPPING", "MULTI_DIFFUSE", "SHADOW_MAPPING", "DIFFUSE_LIGHTING"}));
        // WEIGHTED_DIFFUSE goes before everything else, a name the comparator does not know
        // included. The lower-case spelling is such a name, which shows that case matters.
        for (const char* other : {"DIFFUSE_MAPPING", "SHADOW_MAPPING", "DIFFUSE_LIGHTING", "weighted_diffuse"})
            QVERIFY2(SortOrvaniteShaderDefines("WEIGHTED_DIFFUSE", other), other);
        // A comparator must not place an element before itself; std::stable_sort has undefined
        // behaviour if it does. The two checks after this one cover the same rule for a pair of
        // equal rank, where neither side may come first.
        QVERIFY(!SortOrvaniteShaderDefines("WEIGHTED_DIFFUSE", "WEIGHTED_DIFFUSE"));
        QVERIFY(!SortOrvaniteShaderDefines("DIFFUSE_LIGHTING", "SPECULAR_LIGHTING"));
        QVERIFY(!SortOrvaniteShaderDefines("SPECULAR_LIGHTING", "DIFFUSE_LIGHTING"));
    }

    void graphicsMode_data()
    {
        // Two independent settings: the mode decides the light count, and a shadow quality of 2 or
        // more turns cascades on. Low with quality 3 shows that cascades do not depend on the
        // mode.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("shadowQuality");
        QTest::addColumn<int>("lights");
        QTest::addColumn<bool>("csm");
        QTest::addColumn<QString>("message");
        QTest::newRow("custom") << 1 << 0 << 10 << false << "";
        QTest::newRow("ultra, high shadows") << 2 << 2 << 10 << true << "";
        QTest::newRow("high, low shadows") << 3 << 1 << 8 << false << "";
        QTest::newRow("medium") << 4 << 0 << 4 << false << "";
        QTest::newRow("low") << 5 << 3 << 3 << true << "";
        // A mode outside the known range does not stop the setup: the generator warns once and
        // falls back to the 3 lights of GraphicsLow. The message is compared whole, so a change to
        // its wording has to be made here as well.
        QTest::newRow("unknown mode 7") << 7 << 0 << 3 << false
                                        << "Warning: [TravikGPUProgramGenerator]: Unknown graphics mode 7, "
                                           "generating for GraphicsLow (3 lights).";
        QTest::newRow("negative mode") << -1 << 0 << 3 << false
                                       << "Warning: [TravikGPUProgramGenerator]: Unknown graphics mode -1, "
                                          "generating for GraphicsLow (3 lights).";
    }
    void graphicsMode()
    {
        QFETCH(int, mode);
        QFETCH(int, shadowQuality);
        QFETCH(int, lights);
        QFETCH(bool, csm);
        QFETCH(QString, message);
        // Comes before the generator, whose constructor writes the warning for an unknown mode.
        ChannelLog log;
        TravikGPUProgramGenerator generator(mode, shadowQuality);
        QVERIFY(!generator.SetupStopped());
        QCOMPARE(generator.MaximumLightCount(), lights);
        QCOMPARE(generator.CascadedShadows(), csm);
        QCOMPARE(log.warnings, message.isEmpty() ? QStringList() : QStringList{message});
        QVERIFY(log.errors.isEmpty());
        // The light count must also reach the auto constants, where it is the extra info telling
        // Ogre how many lights to fill in. If it differed from MaximumLightCount, the arrays would
        // not match the MAX_LIGHT_COUNT the shaders are compiled with.
        for (const char* array : {"lightDirections", "lightAttenuations", "lightDiffuseColors", "lightSpecularColors"})
        {
            // Needed because the comparison sits inside the search: an array that is missing from
            // the table would otherwise never be compared and the test would pass.
            bool found = false;
            // Walks every key, since lightSpecularColors is registered under SPECULAR_LIGHTING and
            // the other three under DIFFUSE_LIGHTING.
            for (const auto& entry : generator.FragmentConstants())
                for (ITravikGPUProgramConstant* c : entry.second)
                    if (c->Name() == array)
                    {
                        found = true;
                        QCOMPARE(c->ExtraInfo(), lights);
                    }
            QVERIFY2(found, array);
        }
    }

    void graphicsNone()
    {
        ChannelLog log;
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsNone, 2);
        // GraphicsNone is a known mode that asks for no shaders, unlike the unknown modes above.
        // It is logged as an error and not a warning, and SetupStopped tells callers that the
        // generator has nothing to offer.
        QVERIFY(generator.SetupStopped());
        QCOMPARE(log.errors, QStringList{"Error: [TravikGPUProgramGenerator]: Graphics is set to GraphicsNone mode."});
        // The tables stay empty after the stop, so code that loops over them does nothing instead
        // of working with a half-filled set.
        QVERIFY(generator.VertexConstants().empty());
        QVERIFY(generator.FragmentConstants().empty());
        QVERIFY(generator.ConstantExclusions().empty());
        QVERIFY(generator.NameWords().empty());
        QVERIFY(generator.DefineIdentifiers().empty());
    }

    void compilerArguments_data()
    {
        // Each row gives the same defines in two formats: command-line arguments with -D, and a
        // comma-separated list for the preprocessor. In both, MAX_LIGHT_COUNT follows the
        // variant's own defines.
        QTest::addColumn<QStringList>("defines");
        QTest::addColumn<int>("lights");
        QTest::addColumn<bool>("openGL");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("csm");
        QTest::addColumn<QString>("preprocessor");
        const QStringList shadow{"DIFFUSE_LIGHTING", "SPECULAR_LIGHTING", "DIFFUSE_MAPPING", "SHADOW_MAPPING"};
        QTest::newRow("shadow, 3 lights")
            << shadow << 3 << true
            << "-DDIFFUSE_LIGHTING -DSPECULAR_LIGHTING -DDIFFUSE_MAPPING -DSHADOW_MAPPING -DMAX_LIGHT_COUNT=3 "
               "-profileopts MaxLocalParams=224"
            << false << "DIFFUSE_LIGHTING,SPECULAR_LIGHTING,DIFFUSE_MAPPING,SHADOW_MAPPING,MAX_LIGHT_COUNT=3";
        // Cascades show up in the preprocessor list alone, as a trailing CSM_SHADOWS; the argument
        // string is the same as without them, because CompilerArguments is not given that flag.
        QTest::newRow("shadow, 10 lights, cascades")
            << shadow << 10 << true
            << "-DDIFFUSE_LIGHTING -DSPECULAR_LIGHTING -DDIFFUSE_MAPPING -DSHADOW_MAPPING -DMAX_LIGHT_COUNT=10 "
               "-profileopts MaxLocalParams=224"
            << true
            << "DIFFUSE_LIGHTING,SPECULAR_LIGHTING,DIFFUSE_MAPPING,SHADOW_MAPPING,MAX_LIGHT_COUNT=10,CSM_SHADOWS";
        QTest::newRow("weighted, 8 lights")
            << QStringList{"DIFFUSE_LIGHTING", "WEIGHTED_DIFFUSE"} << 8 << true
            << "-DDIFFUSE_LIGHTING -DWEIGHTED_DIFFUSE -DMAX_LIGHT_COUNT=8 -profileopts MaxLocalParams=224" << false
            << "DIFFUSE_LIGHTING,WEIGHTED_DIFFUSE,MAX_LIGHT_COUNT=8";
        // The -profileopts part is for OpenGL only. Without it the space that separates the
        // defines would be left at the end, and the exact comparison shows that it must go.
        QTest::newRow("not OpenGL: trailing space trimmed")
            << QStringList{"DIFFUSE_LIGHTING"} << 4 << false << "-DDIFFUSE_LIGHTING -DMAX_LIGHT_COUNT=4" << false
            << "DIFFUSE_LIGHTING,MAX_LIGHT_COUNT=4";
        // With no defines neither string may start with a separator: MAX_LIGHT_COUNT simply comes
        // first.
        QTest::newRow("no defines") << QStringList() << 4 << true << "-DMAX_LIGHT_COUNT=4 -profileopts MaxLocalParams=224"
                                    << false << "MAX_LIGHT_COUNT=4";
    }
    void compilerArguments()
    {
        QFETCH(QStringList, defines);
        QFETCH(int, lights);
        QFETCH(bool, openGL);
        QFETCH(QString, arguments);
        QFETCH(bool, csm);
        QFETCH(QString, preprocessor);
        // Both functions are static and take the light count as an argument, so any number can be
        // tried without building a generator in the matching mode.
        QCOMPARE(QString::fromStdString(TravikGPUProgramGenerator::CompilerArguments(ToStd(defines), lights, openGL)),
                 arguments);
        QCOMPARE(QString::fromStdString(TravikGPUProgramGenerator::PreprocessorDefines(ToStd(defines), lights, csm)),
                 preprocessor);
    }

    void constantKeys_data()
    {
        // Keys select which groups of constants a variant gets: its own defines, then DEFAULT,
        // then the extra shadow keys. The extras need SHADOW_MAPPING among the defines, so the
        // first row gets no CSM_SHADOWS even at quality 2.
        QTest::addColumn<QStringList>("defines");
        QTest::addColumn<int>("shadowQuality");
        QTest::addColumn<QStringList>("keys");
        const QStringList shadow{"DIFFUSE_LIGHTING", "SPECULAR_LIGHTING", "DIFFUSE_MAPPING", "SHADOW_MAPPING"};
        QTest::newRow("no shadow") << QStringList{"DIFFUSE_LIGHTING", "WEIGHTED_DIFFUSE"} << 2
                                   << QStringList{"DIFFUSE_LIGHTING", "WEIGHTED_DIFFUSE", "DEFAULT"};
        QTest::newRow("shadow, quality 0") << shadow << 0 << shadow + QStringList{"DEFAULT", "JITTER_SHADOWS"};
        QTest::newRow("shadow, quality 1") << shadow << 1 << shadow + QStringList{"DEFAULT", "JITTER_SHADOWS"};
        // Cascades add a key to JITTER_SHADOWS and do not replace it.
        QTest::newRow("shadow, quality 2")
            << shadow << 2 << shadow + QStringList{"DEFAULT", "JITTER_SHADOWS", "CSM_SHADOWS"};
    }
    void constantKeys()
    {
        QFETCH(QStringList, defines);
        QFETCH(int, shadowQuality);
        QFETCH(QStringList, keys);
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsLow, shadowQuality);
        // Order counts here, because SetConstants receives the keys as a list and the bind tests
        // pass them in this same order.
        QCOMPARE(ToStrings(generator.ConstantKeys(ToStd(defines))), keys);
    }

    /// Every key's constants in registration order, with kind and value.
    void constantTables()
    {
        typedef Ogre::GpuProgramParameters P;
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsHigh, 0);
        // Flattens a table into one line per constant, such as "LIGHT_MAPPING lightMapPower float
        // 1", so that key, name, kind, value and order are checked in one comparison and a failure
        // prints readable text.
        auto describe = [](const TravikGPUProgramGenerator::ConstantTable& table) {
            QStringList rows;
            for (const auto& entry : table)
                for (ITravikGPUProgramConstant* c : entry.second)
                {
                    QString value;
                    // The kind is known only at run time, hence the casts. A constant of a kind
                    // not listed here leaves value empty, so its line fails to match instead of
                    // being skipped; a new kind needs a branch of its own.
                    if (auto a = dynamic_cast<TravikGPUProgramAutoConstant*>(c))
                        value = QString("auto %1 %2").arg(int(a->Type())).arg(a->ExtraInfo());
                    else if (auto f = dynamic_cast<TravikGPUProgramConstant<float>*>(c))
                        value = QString("float %1").arg(f->Value());
                    else if (auto f2 = dynamic_cast<TravikGPUProgramConstant<float2>*>(c))
                        value = QString("float2 %1 %2").arg(f2->Value().x).arg(f2->Value().y);
                    else if (auto arr = dynamic_cast<TravikGPUProgramArrayConstant<float4>*>(c))
                    {
                        // Prints the count as well as the elements, so an array whose count
                        // disagrees with its contents is noticed.
                        value = QString("float4[%1]").arg(arr->Count());
                        for (const float4& e : arr->Elements())
                            value += QString(" %1 %2 %3 %4").arg(e.x).arg(e.y).arg(e.z).arg(e.w);
                    }
                    rows << QString::fromStdString(entry.first + " " + c->Name()) + " " + value;
                }
            return rows;
        };
        // Builds the expected text from Ogre's enum by name, so the test does not depend on the
        // numbers behind it, which may differ between Ogre releases.
        auto a = [](P::AutoConstantType t, int extra) { return QString("auto %1 %2").arg(int(t)).arg(extra); };
        // The vertex side has only the two matrices, both under DEFAULT, so each variant gets them
        // whatever its defines are.
        QCOMPARE(describe(generator.VertexConstants()),
                 (QStringList{"DEFAULT worldViewProjMatrix " + a(P::ACT_WORLDVIEWPROJ_MATRIX, 0),
                              "DEFAULT worldMatrix " + a(P::ACT_WORLD_MATRIX, 0)}));
        // Keys come in byte order of the map; within a key, registration order.
        QCOMPARE(describe(generator.FragmentConstants()),
                 (QStringList{"DEFAULT ambientLight " + a(P::ACT_AMBIENT_LIGHT_COLOUR, 0),
                              "DEFAULT surfaceAmbientColour " + a(P::ACT_SURFACE_AMBIENT_COLOUR, 0),
                              "DEFAULT surfaceDiffuseColour " + a(P::ACT_SURFACE_DIFFUSE_COLOUR, 0),
                              "DEFAULT surfaceEmissiveColour " + a(P::ACT_SURFACE_EMISSIVE_COLOUR, 0),
                              "DIFFUSE_LIGHTING lightDirections " + a(P::ACT_LIGHT_POSITION_ARRAY, 8),
                              "DIFFUSE_LIGHTING lightAttenuations " + a(P::ACT_LIGHT_ATTENUATION_ARRAY, 8),
                              "DIFFUSE_LIGHTING lightDiffuseColors " + a(P::ACT_LIGHT_DIFFUSE_COLOUR_ARRAY, 8),
                              "DIFFUSE_MAPPING diffuseMapTiling float2 1 1",
                              "JITTER_SHADOWS jitterSize float 1",
                              "LIGHT_MAPPING lightMapTiling float2 1 1",
                              "LIGHT_MAPPING lightMapPower float 1",
                              "NORMAL_MAPPING normalMapTiling float2 1 1",
                              "SPECULAR_LIGHTING cameraPosition " + a(P::ACT_CAMERA_POSITION, 0),
                              "SPECULAR_LIGHTING lightSpecularColors " + a(P::ACT_LIGHT_SPECULAR_COLOUR_ARRAY, 8),
                              "SPECULAR_LIGHTING specularHardness float 10",
                              "SPECULAR_LIGHTING specularPower float 1",
                              "SPECULAR_LIGHTING surfaceSpecularColour " + a(P::ACT_SURFACE_SPECULAR_COLOUR, 0),
                              "SPECULAR_MAPPING specularMapTiling float2 1 1",
                              "WEIGHTED_DIFFUSE diffuseMapTilings float4[2] 10 10 10 10 10 10 10 10",
                              "WEIGHTED_DIFFUSE weightMapTiling float2 1 1"}));
        QCOMPARE(generator.ConstantExclusions().size(), size_t(1));
        // A light-mapped variant must do without ambientLight, although DEFAULT would bring it in.
        // at() throws if the key is missing, which fails the test as well.
        QCOMPARE(ToStrings(generator.ConstantExclusions().at("LIGHT_MAPPING")), QStringList{"ambientLight"});
    }

    void exclusion()
    {
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsLow, 0);
        // One excluding key anywhere in the list is enough, even when DEFAULT, the key that
        // registers ambientLight, is there too. The exclusion names single constants, so
        // LIGHT_MAPPING still keeps its own lightMapPower, and keys match by exact case.
        QVERIFY(generator.IsConstantExluded("ambientLight", {"DIFFUSE_LIGHTING", "LIGHT_MAPPING", "DEFAULT"}));
        QVERIFY(!generator.IsConstantExluded("ambientLight", {"DIFFUSE_LIGHTING", "DEFAULT"}));
        QVERIFY(!generator.IsConstantExluded("lightMapPower", {"LIGHT_MAPPING"}));
        QVERIFY(!generator.IsConstantExluded("ambientLight", {"light_mapping"}));
        QVERIFY(!generator.IsConstantExluded("ambientLight", {}));
    }

    /// Binding into a parameter set that declares every uniform: which names
    /// each variant's keys give a value, with the LIGHT_MAPPING exclusion.
    void bindConstants_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("bound");
        const QStringList base{"DIFFUSE_LIGHTING", "SPECULAR_LIGHTING", "DIFFUSE_MAPPING"};
        const QStringList surface{"surfaceAmbientColour", "surfaceDiffuseColour", "surfaceEmissiveColour"};
        // What any variant with the combined base and DEFAULT binds. ambientLight is left out on
        // purpose: it depends on LIGHT_MAPPING, so each row has to say whether it expects it.
        const QStringList lit = QStringList{"lightDirections",     "lightAttenuations",    "lightDiffuseColors",
                                            "cameraPosition",      "lightSpecularColors",  "specularHardness",
                                            "specularPower",       "surfaceSpecularColour", "diffuseMapTiling"} +
                                surface;
        QTest::newRow("Diffuse") << base + QStringList{"DEFAULT"} << lit + QStringList{"ambientLight"};
        // DEFAULT is among the keys, yet ambientLight is not expected: this row shows the
        // exclusion working during binding, not just in the lookup.
        QTest::newRow("DiffuseLightMap") << base + QStringList{"LIGHT_MAPPING", "DEFAULT"}
                                         << lit + QStringList{"lightMapTiling", "lightMapPower"};
        // SHADOW_MAPPING has no constants of its own in the table; jitterSize comes from the
        // JITTER_SHADOWS key beside it.
        QTest::newRow("DiffuseNormalMapShadow")
            << base + QStringList{"NORMAL_MAPPING", "SHADOW_MAPPING", "DEFAULT", "JITTER_SHADOWS"}
            << lit + QStringList{"normalMapTiling", "jitterSize", "ambientLight"};
        // Without SPECULAR_LIGHTING the camera position, the specular colours and the hardness all
        // stay unbound, although the parameter set declares them.
        QTest::newRow("WeightedDiffuse")
            << QStringList{"DIFFUSE_LIGHTING", "WEIGHTED_DIFFUSE", "DEFAULT"}
            << QStringList{"lightDirections", "lightAttenuations", "lightDiffuseColors", "diffuseMapTilings",
                           "weightMapTiling", "ambientLight"} + surface;
        // A key without an entry in the table is passed over without a warning. The lower-case
        // "default" counts as unknown and must not act as DEFAULT.
        QTest::newRow("unknown keys") << QStringList{"FANCY", "default"} << QStringList();
        QTest::newRow("no keys") << QStringList() << QStringList();
    }
    void bindConstants()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, bound);
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsMedium, 0);
        ChannelLog log;
        // The 4 is the light count of GraphicsMedium, so the declared arrays are exactly as long
        // as the generator's.
        Ogre::GpuProgramParametersSharedPtr fragment = ParametersWith(AllFragmentUniforms(4));
        // The last argument picks the table: true for the fragment constants, false for the vertex
        // constants bound further down.
        generator.SetConstants(ToStd(keys), fragment, true);
        // An exact match in both directions: a constant bound without its key fails just as a
        // missing one does.
        QCOMPARE(BoundNames(fragment), Sorted(bound));
        QVERIFY(log.warnings.isEmpty());
        for (const char* array : {"lightDirections", "lightAttenuations", "lightDiffuseColors"})
            if (bound.contains(array))
                QCOMPARE(fragment->findAutoConstantEntry(array)->data, size_t(4));
        if (bound.contains("diffuseMapTilings"))
        {
            // Reads all 2 * 4 floats. BoundNames is content with one non-zero float, so an array
            // written only in part would get past it.
            const auto& def = fragment->getConstantDefinitions().map.at("diffuseMapTilings");
            const float* f = fragment->getFloatPointer(def.physicalIndex);
            for (int i = 0; i < 8; ++i)
                QCOMPARE(f[i], 10.0f);
        }
        if (bound.contains("specularHardness"))
        {
            const auto& def = fragment->getConstantDefinitions().map.at("specularHardness");
            QCOMPARE(*fragment->getFloatPointer(def.physicalIndex), 10.0f);
        }

        Ogre::GpuProgramParametersSharedPtr vertex =
            ParametersWith({{"worldViewProjMatrix", Ogre::GCT_MATRIX_4X4, 1}, {"worldMatrix", Ogre::GCT_MATRIX_4X4, 1}});
        generator.SetConstants(ToStd(keys), vertex, false);
        // Both matrices hang on the DEFAULT key alone, so the two rows without it must leave the
        // vertex side untouched.
        QCOMPARE(BoundNames(vertex), keys.contains("DEFAULT") ? Sorted({"worldMatrix", "worldViewProjMatrix"})
                                                              : QStringList());
        QVERIFY(log.warnings.isEmpty());
    }

    /// A uniform the program lacks: one warning naming it, and the
    /// constants after it are still bound; no object: nothing at all.
    void refusedConstant()
    {
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsLow, 0);
        QList<Uniform> uniforms = AllFragmentUniforms(3);
        for (int i = 0; i < uniforms.size(); ++i)
            if (QLatin1String(uniforms[i].name) == QLatin1String("specularHardness"))
                uniforms.removeAt(i--);
        Ogre::GpuProgramParametersSharedPtr params = ParametersWith(uniforms);
        ChannelLog log;
        generator.SetConstants({"DIFFUSE_LIGHTING", "SPECULAR_LIGHTING", "DIFFUSE_MAPPING", "DEFAULT"}, params, true);
        QCOMPARE(log.warnings.size(), 1);
        // Only the start is fixed. What follows is the text of Ogre's own exception, which may
        // change with the library.
        QVERIFY2(log.warnings[0].startsWith(
                     "Warning: [TravikGPUProgramGenerator]: Exception when setting Ogre Constant 'specularHardness': "),
                 qPrintable(log.warnings[0]));
        // specularPower is registered right after the refused constant under the same key, while
        // diffuseMapTiling and ambientLight belong to later keys. Together they show that the
        // exception is caught per constant and ends neither the key nor the run.
        QVERIFY(BoundNames(params).contains("specularPower"));
        QVERIFY(BoundNames(params).contains("diffuseMapTiling"));
        QVERIFY(BoundNames(params).contains("ambientLight"));

        generator.SetConstants({"DIFFUSE_LIGHTING", "DEFAULT"}, Ogre::GpuProgramParametersSharedPtr(), true);
        // Still the one warning from before: a null parameter pointer is ignored in silence, and
        // not dereferenced.
        QCOMPARE(log.warnings.size(), 1);
        QVERIFY(log.errors.isEmpty());
    }

    /// The variants file of the 36 variants against the golden file.
    void variantsFile()
    {
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsUltra, 2);
        const QByteArray text = generator.VariantsFile(generator.Variants());
        // The macro has to expand to a string literal, because the file name is joined to it at
        // compile time.
        QFile golden(TRAVIK_RENDERING_FIXTURES "/orvaniteShaderVariants.json");
        // Opened without the Text flag, so line endings are compared as they are. The match is
        // byte for byte: a change in variant order, names, defines or layout means the golden file
        // has to be renewed along with it.
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(text, golden.readAll());
        // The file is JSON as well.
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        // A second check, independent of the golden file: if both were wrong in the same way, the
        // text would still have to parse and hold 36 variants.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.object().value("Variants").toArray().size(), 36);
    }

    void textureTables_data()
    {
        QTest::addColumn<QStringList>("defines");
        QTest::addColumn<QString>("define");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("tiling");
        // The same define can be named differently depending on its company: DIFFUSE_MAPPING is
        // "Diffuse" on its own but "Diffuse 1" once MULTI_DIFFUSE is in the list. That is why the
        // rows carry the full define list besides the define they ask about.
        const QStringList single{"DIFFUSE_MAPPING"}, multi{"DIFFUSE_MAPPING", "MULTI_DIFFUSE"};
        QTest::newRow("weight map") << QStringList{"WEIGHTED_DIFFUSE"} << "WEIGHTED_DIFFUSE" << 0 << "Weighted Diffuse"
                                    << "weightMap" << "weightMapTiling";
        // For the weighted material the index picks the unit, 0 for the weight map and above that
        // the numbered diffuse maps. The tiling name goes by the define only, so index 3 still
        // gives weightMapTiling.
        QTest::newRow("weighted diffuse 3") << QStringList{"WEIGHTED_DIFFUSE"} << "WEIGHTED_DIFFUSE" << 3
                                            << "Weighted Diffuse" << "diffuseMap3" << "weightMapTiling";
        QTest::newRow("diffuse") << single << "DIFFUSE_MAPPING" << 0 << "Diffuse" << "diffuseMap" << "diffuseMapTiling";
        // The unit gains a number here, but the tiling parameter keeps its plain name; only the
        // second map has a numbered one, diffuseMap2Tiling.
        QTest::newRow("diffuse 1") << multi << "DIFFUSE_MAPPING" << 0 << "Diffuse 1" << "diffuseMap1"
                                   << "diffuseMapTiling";
        QTest::newRow("diffuse 2") << multi << "MULTI_DIFFUSE" << 1 << "Diffuse 2" << "diffuseMap2"
                                   << "diffuseMap2Tiling";
        // Most texture defines have one unit and ignore the index, as the 2 here shows. Shadow
        // maps are numbered like the weighted diffuse maps, and they have no tiling parameter.
        QTest::newRow("normal") << single << "NORMAL_MAPPING" << 2 << "Normal" << "normalMap" << "normalMapTiling";
        QTest::newRow("specular") << single << "SPECULAR_MAPPING" << 1 << "Specular" << "specularMap"
                                  << "specularMapTiling";
        QTest::newRow("light map") << single << "LIGHT_MAPPING" << 1 << "Light map" << "lightMap" << "lightMapTiling";
        QTest::newRow("shadow map 4") << QStringList() << "SHADOW_MAPPING" << 4 << "Shadow map" << "shadowMap4" << "";
        // A define without a texture gives empty strings in all three lookups, and so does a name
        // in the wrong case.
        QTest::newRow("no texture") << single << "DIFFUSE_LIGHTING" << 0 << "" << "" << "";
        QTest::newRow("case counts") << single << "normal_mapping" << 0 << "" << "" << "";
    }
    void textureTables()
    {
        QFETCH(QStringList, defines);
        QFETCH(QString, define);
        QFETCH(int, index);
        QFETCH(QString, type);
        QFETCH(QString, unit);
        QFETCH(QString, tiling);
        const OrvaniteShaderInfo info("orvanite/Test", defines);
        QCOMPARE(info.TextureType(define, index), type);
        // The type must not depend on the index; only the unit name does.
        QCOMPARE(info.TextureType(define, index + 7), type);
        QCOMPARE(info.TextureUnitName(define, index), unit);
        // The static form takes the define list as an argument, and the member form uses the list
        // held by info. They have to agree, or the same unit would be named in two ways.
        QCOMPARE(OrvaniteShaderInfo::TextureUnitName(defines, define, index), unit);
        QCOMPARE(OrvaniteShaderInfo::TilingNamedParameterName(define), tiling);
    }

    void textureTypeFromUnit_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("type");
        // "Tex0" says nothing about the content, so the alias decides.
        QTest::newRow("alias BASEMAP") << "Tex0" << "BASEMAP" << "Diffuse";
        QTest::newRow("unit contains specular") << "mySpecularTex" << "" << "Specular";
        QTest::newRow("nothing") << "detail" << "grass" << "";
        // The match is a search for a substring without regard to case, so "highlight" counts as a
        // light map because it contains "light". Names that merely happen to contain such a word
        // are classified in the same way.
        QTest::newRow("light in highlight") << "highlight" << "" << "Light map";
        QTest::newRow("exact normalMap") << "NORMALMAP" << "" << "Normal";
        // When several words fit, the order of the table decides: "diffuse_normal" contains both
        // words and gives Diffuse.
        QTest::newRow("first row wins") << "diffuse_normal" << "" << "Diffuse";
    }
    void textureTypeFromUnit()
    {
        QFETCH(QString, unit);
        QFETCH(QString, alias);
        QFETCH(QString, type);
        QCOMPARE(OrvaniteShaderInfo::TextureTypeFromTextureUnit(unit, alias), type);
    }

    void floatParameters()
    {
        const OrvaniteShaderInfo lit("orvanite/DiffuseLightMap",
                                     {"DIFFUSE_MAPPING", "LIGHT_MAPPING", "DIFFUSE_LIGHTING", "SPECULAR_LIGHTING"});
        // The order is fixed by the function, not by the defines: the specular pair comes first
        // although LIGHT_MAPPING stands before SPECULAR_LIGHTING in the list. The weighted shader
        // below has neither define and so no float parameters.
        QCOMPARE(lit.FloatTypeNamedParameters(), (QStringList{"specularPower", "specularHardness", "lightMapPower"}));
        const OrvaniteShaderInfo weighted("orvanite/WeightedDiffuse", {"WEIGHTED_DIFFUSE", "DIFFUSE_LIGHTING"});
        QCOMPARE(weighted.FloatTypeNamedParameters(), QStringList());
        // These defaults repeat the values in the generator's own table, hardness 10 and power 1,
        // and should be changed together with it. An unknown name falls back to 1.
        QCOMPARE(lit.FloatTypeNamedParameterDefaultValue("specularHardness"), 10.0f);
        QCOMPARE(lit.FloatTypeNamedParameterDefaultValue("specularPower"), 1.0f);
        QCOMPARE(lit.FloatTypeNamedParameterDefaultValue("noSuchParameter"), 1.0f);
        QCOMPARE(OrvaniteShaderInfo::UserFriendlyNamedParameterName("specularPower"), QString("Specular Power"));
        QCOMPARE(OrvaniteShaderInfo::UserFriendlyNamedParameterName("specularHardness"), QString("Specular Hardness"));
        QCOMPARE(OrvaniteShaderInfo::UserFriendlyNamedParameterName("lightMapPower"), QString("Light Map Power"));
        // A name without a friendly form is returned unchanged, so the caller always has something
        // to show.
        QCOMPARE(OrvaniteShaderInfo::UserFriendlyNamedParameterName("jitterSize"), QString("jitterSize"));
    }

    void matches()
    {
        OrvaniteShaderInfo info("orvanite/Diffuse", {});
        QCOMPARE(info.VertexProgramName(), QString("orvanite/DiffuseVP"));
        QCOMPARE(info.FragmentProgramName(), QString("orvanite/DiffuseFP"));
        // A description answers to its bare name and to the name with one VP or FP suffix, with
        // case respected. "DiffuseVPFP" fails because only one suffix is allowed.
        QVERIFY(info.Matches("orvanite/DiffuseFP"));
        QVERIFY(info.Matches("orvanite/DiffuseVP"));
        QVERIFY(info.Matches("orvanite/Diffuse"));
        QVERIFY(!info.Matches("orvanite/diffuseVP"));
        QVERIFY(!info.Matches("orvanite/DiffuseVPFP"));
        info.aliases << "orvanite/Diff" << "darizi/Diff";
        QVERIFY(info.MatchesAlias("darizi/DiffVP"));
        QVERIFY(info.MatchesAlias("orvanite/Diff"));
        // MatchesAlias looks at the aliases only, never at the shader's own name; a caller who
        // wants either has to ask Matches as well.
        QVERIFY(!info.MatchesAlias("orvanite/DiffuseVP"));
        // A bare suffix or an empty string leaves no name to look for, and must not match.
        QVERIFY(!info.MatchesAlias("VP"));
        QVERIFY(!info.MatchesAlias(""));
    }

    /// The readable name of every variant, and names outside the table.
    void readableNames()
    {
        // One entry per variant, in the order of Variants(), since the loop below uses the same
        // index for both lists. A new variant needs its name inserted at the same position.
        const char* const names[] = {"Diffuse",
                                     "Multi Diffuse",
                                     "Diffuse + Normal",
                                     "Diffuse + Specular",
                                     "Diffuse + Light",
                                     "Diffuse + Shadows",
                                     "Multi Diffuse + Normal",
                                     "Multi Diffuse + Specular",
                                     "Multi Diffuse + Light",
                                     "Multi Diffuse + Shadows",
                                     "Diffuse + Normal + Specular",
                                     "Diffuse + Normal + Light",
                                     "Diffuse + Normal + Shadows",
                                     "Diffuse + Specular + Light",
                                     "Diffuse + Specular + Shadows",
                                     "Diffuse + Light + Shadows",
                                     "Multi Diffuse + Normal + Specular",
                                     "Multi Diffuse + Normal + Light",
                                     "Multi Diffuse + Normal + Shadows",
                                     "Multi Diffuse + Specular + Light",
                                     "Multi Diffuse + Specular + Shadows",
                                     "Multi Diffuse + Light + Shadows",
                                     "Diffuse + Normal + Specular + Light",
                                     "Diffuse + Normal + Specular + Shadows",
                                     "Diffuse + Normal + Light + Shadows",
                                     "Diffuse + Specular + Light + Shadows",
                                     "Multi Diffuse + Normal + Specular + Light",
                                     "Multi Diffuse + Normal + Specular + Shadows",
                                     "Multi Diffuse + Normal + Light + Shadows",
                                     "Multi Diffuse + Specular + Light + Shadows",
                                     "Diffuse + Normal + Specular + Light + Shadows",
                                     "Multi Diffuse + Normal + Specular + Light + Shadows",
                                     "Weighted Diffuse",
                                     "Weighted Diffuse + Light",
                                     "Weighted Diffuse + Shadows",
                                     "Weighted Diffuse + Light + Shadows"};
        TravikGPUProgramGenerator generator(ClientSettings::GraphicsLow, 0);
        const QList<DefineList> variants = generator.Variants();
        for (int i = 0; i < variants.size(); ++i)
        {
            // The defines are left empty on purpose: the readable name is worked out from the
            // shader name alone. "orvanite/DiffuseMultiNormalMap" becomes "Multi Diffuse +
            // Normal".
            const OrvaniteShaderInfo info(QString::fromStdString(generator.VariantName(variants[i])), {});
            QCOMPARE(info.UserFriendlyShaderName(), QString(names[i]));
        }
        // A remainder that is not understood in full is returned as it stands, without the prefix,
        // rather than translated in part.
        QCOMPARE(OrvaniteShaderInfo("orvanite/DiffuseFancy", {}).UserFriendlyShaderName(), QString("DiffuseFancy"));
        QCOMPARE(OrvaniteShaderInfo("orvanite/", {}).UserFriendlyShaderName(), QString(""));
        // Only the text up to the first slash is dropped; the "b/" that remains is not a known
        // word, so the name is left alone.
        QCOMPARE(OrvaniteShaderInfo("a/b/ShadowDiffuse", {}).UserFriendlyShaderName(), QString("b/ShadowDiffuse"));
        // A prefix is not required, and the words may come in any order: the result puts Diffuse
        // first regardless.
        QCOMPARE(OrvaniteShaderInfo("NormalMapDiffuse", {}).UserFriendlyShaderName(), QString("Diffuse + Normal"));
    }

    /// The descriptions' aliases follow the "…VP" programs a program script
    /// defines; without them every alias list is empty.
    void descriptionsAndAliases()
    {
        QTemporaryDir config;
        // Sends the configuration to a temporary folder, so that the graphicsmode written at the
        // end does not end up in the user's own settings.
        Framework::instance->Config()->SetConfigFolder(config.path());
        // No framework means no settings to read the mode from, and gives an empty list.
        QVERIFY(TravikGPUProgramGenerator::OrvaniteShaders(nullptr).isEmpty());

        // Has to exist before the resource and program managers are used below, as both are
        // singletons that come up with Ogre.
        OgreRenderer::HeadlessOgre ogre;
        QList<OrvaniteShaderInfo> infos = TravikGPUProgramGenerator::OrvaniteShaders(Framework::instance);
        QCOMPARE(infos.size(), 36);
        // Taken before any program script is loaded, so this is the baseline against which the
        // aliases found later stand out.
        for (const OrvaniteShaderInfo& info : infos)
            QVERIFY2(info.aliases.isEmpty(), qPrintable(info.name));
        QCOMPARE(infos[0].name, QString("orvanite/Diffuse"));
        QCOMPARE(infos[35].name, QString("orvanite/WeightedDiffuseLightMapShadow"));
        // The description holds the defines in the order of SortOrvaniteShaderDefines, not that of
        // Variants(): textures first, lighting last. Index 21 is row 22 of the variants table,
        // orvanite/DiffuseMultiLightMapShadow.
        QCOMPARE(infos[21].defines, (QStringList{"DIFFUSE_MAPPING", "MULTI_DIFFUSE", "LIGHT_MAPPING", "SHADOW_MAPPING",
                                                 "DIFFUSE_LIGHTING", "SPECULAR_LIGHTING"}));
        QCOMPARE(infos[34].defines, (QStringList{"WEIGHTED_DIFFUSE", "SHADOW_MAPPING", "DIFFUSE_LIGHTING"}));

        QTemporaryDir media;
        QFile script(media.filePath("old.program"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script only has to declare the programs. Neither old.vert nor old.frag is ever
        // written, since the alias lookup asks whether a name exists and needs no compiled
        // program. DiffNormal of darizi is declared as a fragment program only, which matters
        // below.
        script.write("vertex_program orvanite/DiffNormalVP glsl\n{\n\tsource old.vert\n}\n"
                     "vertex_program orvanite/MultiDiffVP glsl\n{\n\tsource old.vert\n}\n"
                     "vertex_program darizi/MultiDiffVP glsl\n{\n\tsource old.vert\n}\n"
                     "fragment_program darizi/DiffNormalFP glsl\n{\n\tsource old.frag\n}\n");
        // Flushes the text to disk; Ogre opens the file by its path and could otherwise find it
        // empty.
        script.close();
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.createResourceGroup("OldPrograms");
        groups.addResourceLocation(media.path().toStdString(), "FileSystem", "OldPrograms");
        // Parses the scripts in the group's locations, so the location has to be added first. The
        // check after it makes sure that the programs were declared, or the alias checks would
        // fail for the wrong reason.
        groups.initialiseResourceGroup("OldPrograms");
        QVERIFY(Ogre::HighLevelGpuProgramManager::getSingleton().resourceExists("orvanite/DiffNormalVP", "OldPrograms"));

        // The older names shorten Diffuse to Diff and drop Map. The alias is reported only if its
        // VP program exists: the one for DiffuseSpecularMap is not in the script, so the answer is
        // an empty string.
        QCOMPARE(TravikGPUProgramGenerator::OldOrvaniteShaderAlias("orvanite/DiffuseNormalMap"),
                 QString("orvanite/DiffNormal"));
        QCOMPARE(TravikGPUProgramGenerator::OldOrvaniteShaderAlias("orvanite/DiffuseSpecularMap"), QString());
        QCOMPARE(TravikGPUProgramGenerator::OldOrvaniteShaderAlias("orvanite/Shadow"), QString());
        // Swaps the prefix and again asks for the VP program. DiffNormal has only an FP program
        // under darizi and does not count, and the prefix must match in case.
        QCOMPARE(TravikGPUProgramGenerator::DariziShaderAlias("orvanite/MultiDiff"), QString("darizi/MultiDiff"));
        QCOMPARE(TravikGPUProgramGenerator::DariziShaderAlias("orvanite/DiffNormal"), QString());
        QCOMPARE(TravikGPUProgramGenerator::DariziShaderAlias("Orvanite/MultiDiff"), QString());

        infos = TravikGPUProgramGenerator::OrvaniteShaders(Framework::instance);
        QCOMPARE(infos.size(), 36);
        for (const OrvaniteShaderInfo& info : infos)
        {
            QStringList expected;
            if (info.name == "orvanite/DiffuseNormalMap")
                expected << "orvanite/DiffNormal";
            else if (info.name == "orvanite/DiffuseMulti")
                expected << "orvanite/MultiDiff" << "darizi/MultiDiff";
            QCOMPARE(info.aliases, expected);
        }
        QVERIFY(infos[2].MatchesAlias("orvanite/DiffNormalVP"));

        // Mode None: no variant exists.
        Framework::instance->Config()->Write(TravikSettings::FileClient, TravikSettings::SectionClient, "graphicsmode",
                                             int(ClientSettings::GraphicsNone));
        // The mode is read from the configuration at each call, so the change takes effect without
        // building anything anew.
        QVERIFY(TravikGPUProgramGenerator::OrvaniteShaders(Framework::instance).isEmpty());
        // Drops the group and the programs declared in it while Ogre is still running; ogre is
        // destroyed only when the function returns.
        groups.destroyResourceGroup("OldPrograms");
    }
};

int main(int argc, char** argv)
{
    // Stands in for Qt's usual test main, because descriptionsAndAliases needs Framework::instance
    // to be set up before the tests start.
    return RunWithFramework<TestRenderingTables>(argc, argv);
}

#include "test_rendering_tables.moc"
