// The texture tool "crunch" as its users run it: a child program with an
// argument list, its exit code, its standard output and the files it writes.
#include "CrnImageCodec.h"
#include "HeadlessOgre.h"

#include <OgreDataStream.h>
#include <OgreImage.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

namespace
{
    // The exit code keeps three outcomes apart: -1 when the tool did not start or finish in time,
    // -2 when it ended abnormally, and otherwise the tool's own code. A test that expects 0 or 1
    // therefore fails on both special values.
    struct ToolRun
    {
        int exitCode = -1;
        QString output;
    };

    // Runs the program named by the CRUNCH_TOOL environment variable and blocks until it ends. The
    // arguments go to the child as a list, without a shell, so paths with spaces need no quoting.
    ToolRun RunTool(const QStringList& arguments)
    {
        QProcess process;
        // With both streams merged, the tests find error texts and normal lines in one string,
        // whichever stream the tool wrote them to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromLocal8Bit(qgetenv("CRUNCH_TOOL")), arguments);
        ToolRun run;
        // The limits are in milliseconds: 30 seconds to start and two minutes to finish. On a
        // timeout the output stays empty, and the destructor of the process object kills a child
        // that still runs.
        if (!process.waitForStarted(30000) || !process.waitForFinished(120000))
            return run;
        // After a crash the value of exitCode() means nothing, so it is replaced by -2.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        run.output = QString::fromUtf8(process.readAll());
        return run;
    }

    /// A picture with gradients, hard edges and (optionally) an alpha ramp.
    QImage SourcePicture(int width, int height, bool alpha)
    {
        // This format is not premultiplied, so the colour channels keep their full values where
        // the alpha is low.
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Dividing by width - 1 lets the last column reach 255, and the lower bound of 1
                // avoids a division by zero for a picture one pixel wide. At width 64, column 32
                // gives 32 * 255 / 63 = 129.
                const int r = x * 255 / std::max(1, width - 1);
                const int g = y * 255 / std::max(1, height - 1);
                // A checkerboard of 8x8 squares: (8, 0) gives an odd sum and 220, (8, 8) an even
                // sum and 30. The edges fall on the borders of the 4x4 blocks that DXT formats
                // compress.
                const int b = ((x / 8 + y / 8) % 2) ? 220 : 30;
                // The ramp runs from 40 in the first column to 255 in the last, so no pixel is
                // fully transparent. At width 64, column 32 gives 40 + 109 = 149.
                const int a = alpha ? std::min(255, 40 + x * 215 / std::max(1, width - 1)) : 255;
                image.setPixel(x, y, qRgba(r, g, b, a));
            }
        return image;
    }

    /// Mean absolute difference per channel (0..255) of two pictures of one size.
    double MeanDifference(const QImage& a, const QImage& b)
    {
        // Both pictures get one format first, so a file read back as RGB can be compared with an
        // ARGB source; a picture without alpha counts as 255 there.
        const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
        double sum = 0;
        // The bounds come from the first picture alone, so the caller must check beforehand that
        // the sizes agree and that the picture is not empty.
        for (int row = 0; row < x.height(); ++row)
            for (int col = 0; col < x.width(); ++col)
            {
                const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
                       std::abs(qAlpha(p) - qAlpha(q));
            }
        // Four channels per pixel go into the mean, so an error of 8 in one channel of every pixel
        // counts as 2.0.
        return sum / (4.0 * x.width() * x.height());
    }

    // Either loaded is true and the other values describe the picture, or error holds the reason
    // and they keep their defaults.
    struct EngineImage
    {
        bool loaded = false;
        QString error;
        uint32_t width = 0, height = 0, mipmaps = 0;
        Ogre::PixelFormat format = Ogre::PF_UNKNOWN;
    };

    // The type selects the engine's codec by name, such as "dds" or "crn", whatever the file is
    // called. The engine must be running and the CRN codec registered, which initTestCase does.
    EngineImage LoadWithEngine(const QString& path, const QString& type)
    {
        EngineImage result;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
        {
            result.error = "cannot open " + path;
            return result;
        }
        const QByteArray bytes = file.readAll();
        try
        {
            // The stream reads straight from the byte array and does not own it, so the array is
            // declared outside the try block and outlives both stream and image. The cast is
            // needed because the constructor takes a non-const pointer.
            Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(const_cast<char*>(bytes.constData()), size_t(bytes.size())));
            Ogre::Image image;
            image.load(stream, type.toStdString());
            result.loaded = true;
            result.width = image.getWidth();
            result.height = image.getHeight();
            // Ogre counts only the levels below the full-size one, so a picture with a single
            // level reports 0.
            result.mipmaps = image.getNumMipmaps();
            result.format = image.getFormat();
        }
        catch (const std::exception& e)
        {
            result.error = e.what();
        }
        return result;
    }
}

// Qt Test runs the private slots one by one, and a slot whose name ends in _data supplies the rows
// for the slot without that ending. The rows share one temporary directory, so each derives its
// file names from its tag to stay clear of the others.
class TestCrunch : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // Created in initTestCase rather than with the object, so the engine starts only after the
    // checks on the directory and the tool have passed.
    std::unique_ptr<OgreRenderer::HeadlessOgre> ogre_;

    QString Path(const QString& name) const { return dir_.filePath(name); }
    // The suffix of the name decides the file format in which the picture is saved. Returns the
    // full path, ready to use as a tool argument.
    QString WritePicture(const QString& name, int width, int height, bool alpha)
    {
        const QString path = Path(name);
        SourcePicture(width, height, alpha).save(path);
        return path;
    }

private slots:
    // Runs once before the tests; when a check fails here, Qt Test runs none of them.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(QFile::exists(QString::fromLocal8Bit(qgetenv("CRUNCH_TOOL"))), "the tool is built");
        ogre_.reset(new OgreRenderer::HeadlessOgre);
        OgreRenderer::CrnImageCodec::Register();
    }

    void cleanupTestCase() { ogre_.reset(); }

    // DDS files of other producers decode to BMPs close to their source.
    void independentProducers_data()
    {
        // The producer's arguments are a template: independentProducers puts the real paths in
        // place of IN and OUT.
        QTest::addColumn<QStringList>("producer");  // program and arguments; IN and OUT replaced
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<int>("levels");
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("maxDifference");
        // A 64x64 picture has 7 levels in a full chain: 64, 32, 16, 8, 4, 2 and 1. The block
        // formats lose detail, hence the tolerance of 6.0 per channel.
        QTest::newRow("nvcompress bc1") << QStringList{"nvcompress", "-bc1", "IN", "OUT"} << false << 7 << "DXT1" << 6.0;
        QTest::newRow("nvcompress bc3 alpha") << QStringList{"nvcompress", "-alpha", "-bc3", "IN", "OUT"} << true << 7 << "DXT5" << 6.0;
        QTest::newRow("nvcompress bc2 alpha") << QStringList{"nvcompress", "-alpha", "-bc2", "IN", "OUT"} << true << 7 << "DXT3" << 6.0;
        QTest::newRow("convert dxt1") << QStringList{"/usr/bin/convert", "IN", "-define", "dds:compression=dxt1", "OUT"} << false << 7 << "DXT1" << 6.0;
        QTest::newRow("convert dxt5 alpha") << QStringList{"/usr/bin/convert", "IN", "-define", "dds:compression=dxt5", "OUT"} << true << 7 << "DXT5" << 6.0;
        // Without compression the pixels must come back practically unchanged: over 64 * 64 * 4 =
        // 16384 channel values, a mean of 0.01 allows a total error of about 163.
        QTest::newRow("convert uncompressed alpha") << QStringList{"/usr/bin/convert", "IN", "-define", "dds:compression=none", "-define", "dds:mipmaps=0", "OUT"} << true << 1 << "A8R8G8B8" << 0.01;
        QTest::newRow("convert uncompressed rgb") << QStringList{"/usr/bin/convert", "IN", "-alpha", "off", "-define", "dds:compression=none", "-define", "dds:mipmaps=0", "OUT"} << false << 1 << "R8G8B8" << 0.01;
    }
    void independentProducers()
    {
        QFETCH(QStringList, producer);
        QFETCH(bool, alpha);
        QFETCH(int, levels);
        QFETCH(QString, format);
        QFETCH(double, maxDifference);
        // Taking the program off the front leaves only its arguments in the list.
        const QString program = producer.takeFirst();
        // A bare name is searched for in PATH, an absolute one is checked directly. A missing
        // producer fails the row instead of skipping it, so lost coverage is noticed.
        if (QStandardPaths::findExecutable(program).isEmpty())
            QFAIL(qPrintable(program + " is missing (scripts/install-deps installs it)"));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString png = WritePicture(tag + ".png", 64, 64, alpha);
        const QString dds = Path(tag + ".dds"), bmp = Path(tag + ".bmp");
        // This replaces text inside arguments and respects case, so no other argument of a row may
        // contain IN or OUT in capitals.
        producer.replaceInStrings("IN", png);
        producer.replaceInStrings("OUT", dds);
        QProcess make;
        make.start(program, producer);
        // False when the producer could not be started as well as when it takes over a minute, so
        // the exit code below belongs to a finished run.
        QVERIFY(make.waitForFinished(60000));
        QCOMPARE(make.exitCode(), 0);

        const ToolRun run = RunTool({"-noprogress", "-fileformat", "bmp", "-file", dds, "-out", bmp});
        QCOMPARE(run.exitCode, 0);
        // The comma ends the number, so a count that merely begins with the same digits does not
        // match.
        QVERIFY2(run.output.contains(QString("Levels: %1,").arg(levels)), qPrintable(run.output));
        // The pattern runs to the line end, so that "R8G8B8" does not also accept "R8G8B8A8".
        QVERIFY2(run.output.contains(QRegularExpression("Format: " + format + "\\r?\\n")), qPrintable(run.output));
        QImage decoded(bmp);
        QVERIFY(!decoded.isNull());
        QCOMPARE(decoded.size(), QSize(64, 64));
        QCOMPARE(decoded.hasAlphaChannel(), alpha);
        // The source is computed again instead of being read from the PNG; SourcePicture gives the
        // same pixels for the same arguments.
        const double difference = MeanDifference(decoded, SourcePicture(64, 64, alpha));
        QVERIFY2(difference <= maxDifference, qPrintable(QString::number(difference)));
    }

    // What the tool writes loads through the engine's codecs with its size and mipmaps.
    void engineReadsOutput_data()
    {
        QTest::addColumn<QString>("fileFormat");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<uint32_t>("mipmaps");  // below level 0
        QTest::addColumn<int>("format");
        // The longer side decides the length of the chain: 128 halves to 64, 32, 16, 8, 4, 2 and
        // 1, which makes 7 levels below the first.
        QTest::newRow("dds dxt1 generated") << "dds" << false << QStringList{"-mipMode", "Generate"} << 7u << int(Ogre::PF_DXT1);
        QTest::newRow("dds dxt5 one level") << "dds" << true << QStringList() << 0u << int(Ogre::PF_DXT5);
        // The limit of -maxmips includes level 0, so 4 leaves 3 mipmaps.
        QTest::newRow("crn dxt1 generated 4") << "crn" << false << QStringList{"-mipMode", "Generate", "-maxmips", "4"} << 3u << int(Ogre::PF_DXT1);
        QTest::newRow("crn dxt5 generated") << "crn" << true << QStringList{"-mipMode", "Generate"} << 7u << int(Ogre::PF_DXT5);
    }
    void engineReadsOutput()
    {
        QFETCH(QString, fileFormat);
        QFETCH(bool, alpha);
        QFETCH(QStringList, extra);
        QFETCH(uint32_t, mipmaps);
        QFETCH(int, format);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        // Unequal sides reveal swapped dimensions, and 96 covers a side that is no power of two.
        const QString png = WritePicture(tag + ".png", 128, 96, alpha);
        const QString out = Path(tag + "." + fileFormat);
        const ToolRun run = RunTool(QStringList{"-file", png, "-out", out, "-fileformat", fileFormat} + extra);
        QCOMPARE(run.exitCode, 0);
        const EngineImage image = LoadWithEngine(out, fileFormat);
        QVERIFY2(image.loaded, qPrintable(image.error));
        QCOMPARE(image.width, 128u);
        QCOMPARE(image.height, 96u);
        QCOMPARE(image.mipmaps, mipmaps);
        // Ogre's DDS codec may decompress where the render system lacks DXT.
        if (fileFormat == "crn")
            QCOMPARE(int(image.format), format);
    }

    // The option table: sizes, mipmaps and refusals with their exit codes.
    void options_data()
    {
        QTest::addColumn<QString>("input");  // "rgb WxH", "dds WxH" (DDS with full chain) or a literal file
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<uint32_t>("mipmaps");
        QTest::addColumn<QString>("says");
        // The larger ratio decides: 200 to 64 is a factor of 0.32, which takes 100 to 32.
        QTest::newRow("clamp keeps aspect") << "rgb 200x100" << QStringList{"-clampscale", "64", "64"} << 0 << QSize(64, 32) << 0u << "";
        QTest::newRow("clamp not needed") << "rgb 200x100" << QStringList{"-clampscale", "256", "256"} << 0 << QSize(200, 100) << 0u << "";
        // Each side goes to its closest power of two: 200 is 56 from 256 but 72 from 128, and 100
        // is 28 from 128 but 36 from 64.
        QTest::newRow("rescale nearest") << "rgb 200x100" << QStringList{"-rescalemode", "nearest"} << 0 << QSize(256, 128) << 0u << "";
        QTest::newRow("rescale nearest down") << "rgb 300x90" << QStringList{"-rescalemode", "nearest"} << 0 << QSize(256, 64) << 0u << "";
        QTest::newRow("rescale lo") << "rgb 200x100" << QStringList{"-rescalemode", "lo"} << 0 << QSize(128, 64) << 0u << "";
        QTest::newRow("rescale hi") << "rgb 200x100" << QStringList{"-rescalemode", "hi"} << 0 << QSize(256, 128) << 0u << "";
        // Clamping comes first and gives 2048x512; both are powers of two already, so the rescale
        // changes nothing.
        QTest::newRow("clamp then rescale") << "rgb 4096x1024" << QStringList{"-clampscale", "2048", "2048", "-rescalemode", "hi"} << 0 << QSize(2048, 512) << 0u << "";
        QTest::newRow("generate all") << "rgb 64x32" << QStringList{"-mipMode", "Generate"} << 0 << QSize(64, 32) << 6u << "";
        QTest::newRow("generate max 3") << "rgb 64x32" << QStringList{"-mipMode", "Generate", "-maxmips", "3"} << 0 << QSize(64, 32) << 2u << "";
        QTest::newRow("use source mips") << "dds 64x64" << QStringList{"-mipMode", "UseSource"} << 0 << QSize(64, 64) << 6u << "";
        // Without -mipMode the source's chain is carried over, but it has to fit the new size: 16
        // has 8, 4, 2 and 1 below it.
        QTest::newRow("source mips after clamp") << "dds 64x64" << QStringList{"-clampscale", "16", "16"} << 0 << QSize(16, 16) << 4u << "";
        QTest::newRow("remove mips") << "dds 64x64" << QStringList{"-mipMode", "None"} << 0 << QSize(64, 64) << 0u << "";
        QTest::newRow("quality 0") << "rgb 32x32" << QStringList{"-quality", "0"} << 0 << QSize(32, 32) << 0u << "";
        QTest::newRow("log file") << "rgb 8x8" << QStringList{"-logfile", "LOG"} << 0 << QSize(8, 8) << 0u << "";
        // The output replaces the input file, which options() recognises by the -out in the row.
        QTest::newRow("in place") << "dds 32x32" << QStringList{"-out", "IN"} << 0 << QSize(32, 32) << 5u << "";
        QTest::newRow("quality 256") << "rgb 8x8" << QStringList{"-quality", "256"} << 1 << QSize() << 0u << "bad -quality";
        QTest::newRow("quality text") << "rgb 8x8" << QStringList{"-quality", "high"} << 1 << QSize() << 0u << "bad -quality";
        QTest::newRow("maxmips 0") << "rgb 8x8" << QStringList{"-maxmips", "0"} << 1 << QSize() << 0u << "bad -maxmips";
        QTest::newRow("maxmips 17") << "rgb 8x8" << QStringList{"-maxmips", "17"} << 1 << QSize() << 0u << "bad -maxmips";
        QTest::newRow("rescale mode") << "rgb 8x8" << QStringList{"-rescalemode", "up"} << 1 << QSize() << 0u << "bad -rescalemode";
        // Mode names respect case: "Generate" is accepted elsewhere in this table, "generate" is
        // refused.
        QTest::newRow("mip mode") << "rgb 8x8" << QStringList{"-mipMode", "generate"} << 1 << QSize() << 0u << "bad -mipMode";
        QTest::newRow("file format") << "rgb 8x8" << QStringList{"-fileformat", "png"} << 1 << QSize() << 0u << "bad -fileformat";
        QTest::newRow("clamp zero") << "rgb 8x8" << QStringList{"-clampscale", "0", "8"} << 1 << QSize() << 0u << "bad -clampscale";
        // The row's arguments come last on the command line, so nothing follows the 8 that could
        // pass for the second value.
        QTest::newRow("clamp one value") << "rgb 8x8" << QStringList{"-clampscale", "8"} << 1 << QSize() << 0u << "needs 2";
        QTest::newRow("unknown option") << "rgb 8x8" << QStringList{"-fast"} << 1 << QSize() << 0u << "unknown option \"-fast\"";
        QTest::newRow("missing input") << "missing.png" << QStringList() << 1 << QSize() << 0u << "cannot open input";
        QTest::newRow("crn not ours") << "notours.crn" << QStringList() << 1 << QSize() << 0u << "not a CRN texture";
        QTest::newRow("broken picture") << "broken.png" << QStringList() << 1 << QSize() << 0u << "unknown or broken picture";
        QTest::newRow("dds cut short") << "short.dds" << QStringList() << 1 << QSize() << 0u << "cut short";
    }
    void options()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QSize, size);
        QFETCH(uint32_t, mipmaps);
        QFETCH(QString, says);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        QString in;
        if (input.startsWith("rgb ") || input.startsWith("dds "))
        {
            // Both prefixes are four characters long, so "rgb 200x100" leaves "200x100" and splits
            // into 200 and 100.
            const QStringList wh = input.mid(4).split('x');
            in = WritePicture(tag + ".png", wh[0].toInt(), wh[1].toInt(), false);
            if (input.startsWith("dds "))
            {
                const QString dds = Path(tag + "-source.dds");
                QCOMPARE(RunTool({"-file", in, "-out", dds, "-mipMode", "Generate"}).exitCode, 0);
                in = dds;
            }
        }
        else
        {
            in = Path(input);
            // Only the names handled below are created; "missing.png" never is, which is the point
            // of its row.
            QFile file(in);
            if (input == "notours.crn")
            {
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(QByteArray("CRNX") + QByteArray(64, 'x'));
            }
            else if (input == "broken.png")
            {
                QVERIFY(file.open(QIODevice::WriteOnly));
                // A valid PNG signature followed by zeros where the first chunk belongs: the file
                // looks like a PNG but cannot be decoded. The explicit length 8 covers just the
                // signature.
                file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, '\0'));
            }
            else if (input == "short.dds")
            {
                const QString full = Path(tag + "-full.dds");
                QCOMPARE(RunTool({"-file", WritePicture(tag + ".png", 64, 64, false), "-out", full}).exitCode, 0);
                QFile source(full);
                QVERIFY(source.open(QIODevice::ReadOnly));
                QVERIFY(file.open(QIODevice::WriteOnly));
                // Keeps the 128 bytes of the DDS header and 100 bytes of pixels. A 64x64 level
                // needs 2048 bytes even in DXT1, at 8 bytes for each of its 256 blocks.
                file.write(source.readAll().left(128 + 100));
            }
        }
        const QString out = arguments.contains("-out") ? in : Path(tag + "-out.dds");
        // The anchors limit the match to an argument that is exactly IN, so longer arguments
        // containing these letters stay as they are.
        arguments.replaceInStrings(QRegularExpression("^IN$"), in);
        const QString log = Path(tag + ".log");
        arguments.replaceInStrings(QRegularExpression("^LOG$"), log);
        QStringList all{"-noprogress", "-file", in};
        if (!arguments.contains("-out"))
            all << "-out" << out;
        const ToolRun run = RunTool(all + arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
        if (!says.isEmpty())
            QVERIFY2(run.output.contains(says), qPrintable(run.output));
        if (exitCode != 0)
        {
            // For a run in place the output path is the input, which exists anyway, so the check
            // applies only to separate outputs.
            QVERIFY2(!QFile::exists(out) || out == in, "a failed run writes nothing");
            QVERIFY(run.output.contains("crunch: error: "));
            return;
        }
        const EngineImage image = LoadWithEngine(out, "dds");
        QVERIFY2(image.loaded, qPrintable(image.error));
        QCOMPARE(QSize(int(image.width), int(image.height)), size);
        QCOMPARE(image.mipmaps, mipmaps);
        if (arguments.contains("-logfile"))
        {
            // The same command runs a second time; two input lines in the log then show that the
            // first run's text was kept.
            QVERIFY(RunTool(all + arguments).exitCode == 0);  // appends
            QFile file(log);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll().count("Input texture: "), 2);
        }
    }

    // The lines the viewer and the optimizer read.
    void markers()
    {
        const QString png = WritePicture("markers.png", 16, 8, true);
        const ToolRun run = RunTool({"-noprogress", "-fileformat", "bmp", "-file", png, "-out", Path("markers.bmp")});
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
        // Searching a string list with a regular expression needs a match of the whole line, hence
        // the trailing ".*".
        const int input = lines.indexOf(QRegularExpression("^Input texture: .*"));
        QVERIFY2(input >= 0, qPrintable(run.output));
        // Only the lines after the input line count, so the level count and format must follow it,
        // in the order a reader of the output meets them.
        const QStringList after = lines.mid(input + 1);
        QVERIFY(after.indexOf(QRegularExpression(".*Levels: 1, .*")) >= 0);
        QVERIFY(after.indexOf(QRegularExpression(".*Format: R8G8B8A8$")) >= 0);
        QVERIFY(lines.indexOf(QRegularExpression("^Texture successfully loaded.*")) >= 0);
        QVERIFY(lines.indexOf(QRegularExpression("^Texture successfully written.*")) >= 0);
        // The list cannot be empty here, since the input line was found in it above.
        QVERIFY(lines.first().startsWith("crunch:"));
    }
};

// Creates a core application without a GUI, so the test runs on machines without a display.
QTEST_GUILESS_MAIN(TestCrunch)
#include "test_crunch.moc"
