// The texture viewer, offscreen: pictures decoded directly, DDS and CRN
// converted by the real texture tool of the build, and the conversion's
// failures with stand-in tools (scripts in a folder given as the
// installation folder): a failing, missing, crashing or hanging tool ends in
// a message, never in "Loading texture..." for good, and leaves no
// temporary file behind.
#include "Application.h"
#include "Framework.h"
#include "OrvaniteAsset.h"
#include "TestSupport.h"
#include "TravikTextureEditor.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace
{
    // Encodes in memory, so that the tests can hand the viewer the bytes of a download without a
    // file or a server.
    QByteArray Encoded(const QImage& image, const char* format)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }

    // One colour all over, with alpha 160: any pixel can be checked after a conversion, whatever
    // the scaling or block compression does at edges.
    QImage Picture(int width, int height)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(qRgba(200, 40, 90, 160));
        return image;
    }

    /// A viewer of a texture reference (the material editor's way).
    struct Viewer
    {
        // The editor gets a raw pointer to the asset. Declared first, the asset is constructed
        // before the editor and destroyed after it; keep this order.
        std::unique_ptr<OrvaniteAsset> asset;
        std::unique_ptr<TravikTextureEditor> editor;
        // Only the file name varies, and its suffix decides how the viewer treats the bytes. The
        // tests pass these in themselves through ResourceDownloaded().
        explicit Viewer(const QString& fileName)
            : asset(new OrvaniteAsset("http://127.0.0.1/textures/" + fileName, OrvaniteAsset::Texture)),
              editor(new TravikTextureEditor(Framework::instance, nullptr, nullptr, asset.get()))
        {
        }
        QString Line() const { return editor->Form().labelMessage->text(); }
        // Finds an action by its exact visible text in the "View" menu and returns null if there
        // is none, so a renamed entry shows up as a failed check in zoomSteps().
        QAction* Action(const QString& text) const
        {
            for (QAction* menu : editor->findChild<QMenuBar*>()->actions())
                if (menu->text() == "View")
                    for (QAction* action : menu->menu()->actions())
                        if (action->text() == text)
                            return action;
            return nullptr;
        }
    };

    // Opens a span without closing it; the expected strings add the label and "</span>"
    // themselves.
    const QString cGrey = "<span style='color: rgb(210,210,210);'>";

    // Joined without a separator, so UserDataDirectory() has to end with one. Both the check for
    // leftovers and the check of the conversion paths use this folder.
    QString AssetTempDir()
    {
        return Application::UserDataDirectory() + "assettemp";
    }
}

class TestTextureEditor : public QObject
{
    Q_OBJECT

    QTemporaryDir tools_;
    QByteArray installDir_;

    /// A stand-in tool in a folder of its own, given as the installation
    /// folder; an empty script means no tool at all.
    void UseStandInTool(const QString& name, const QString& script)
    {
        const QString dir = tools_.filePath(name);
        QDir().mkpath(dir);
        if (!script.isEmpty())
        {
            QFile file(dir + "/crunch");
            // A failed QVERIFY leaves only this helper, not the calling test, which would then go
            // on with the environment unchanged.
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The common start walks through the arguments and keeps the one after -out in $out,
            // so each row's script can write to the place the viewer expects, or leave it empty.
            file.write(("#!/bin/sh\n"
                        "out=\"\"\n"
                        "while [ $# -gt 0 ]; do case \"$1\" in -out) out=\"$2\"; shift;; esac; shift; done\n" +
                        script + "\n")
                           .toUtf8());
            file.close();
            // A new file isn't executable, and the tool could not be started without this
            // permission.
            file.setPermissions(file.permissions() | QFile::ExeOwner);
        }
        // Changes the environment of the whole test process, so call this before the bytes are
        // handed to the viewer; init() undoes it for the next test.
        qputenv("DARIZI_INSTALL_DIR", dir.toLocal8Bit());
    }

    // Keeps the framework's frames running while it waits. True only means that the conversion is
    // over, with an image or with a message.
    bool WaitForConversion(Viewer& v)
    {
        return PumpFramesUntil(Framework::instance, [&v]() { return !v.editor->IsConverting(); }, 60000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tools_.isValid());
        installDir_ = qgetenv("DARIZI_INSTALL_DIR");
        // Which formats Qt decodes itself decides the viewer's path: only
        // Qt's built-in readers, whatever image plug-ins the machine has.
        QCoreApplication::setLibraryPaths(QStringList());
        // If Qt could read DDS itself, the viewer might decode it directly and the conversion
        // tests would miss their path.
        QVERIFY(!QImageReader::supportedImageFormats().contains("dds"));
        QVERIFY(QImageReader::supportedImageFormats().contains("png"));
        QFile bmp(tools_.filePath("picture.bmp"));
        QVERIFY(bmp.open(QIODevice::WriteOnly));
        bmp.write(Encoded(Picture(40, 30), "BMP"));
    }

    void init() { qputenv("DARIZI_INSTALL_DIR", installDir_); }

    // By now the viewers local to the test are destroyed, so files they remove on destruction
    // don't count. A folder that doesn't exist gives an empty list and passes too.
    void cleanup()
    {
        // No conversion leaves a file in the host's temporary folder.
        QCOMPARE(QDir(AssetTempDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void suffixes()
    {
        const QStringList suffixes = TravikTextureEditor::SupportedSuffixes();
        // The two converted formats come after the ones Qt reads itself.
        QCOMPARE(suffixes.mid(suffixes.size() - 2), (QStringList{"dds", "crn"}));
        QVERIFY(suffixes.contains("png"));
        QCOMPARE(TravikTextureEditor::EditorName(), QString("Texture Viewer"));
        Viewer v("a.png");
        QCOMPARE(v.editor->windowTitle(), QString("a.png - Texture Viewer"));
        // A viewer has nothing to save: it offers no data and its save action stays disabled.
        QVERIFY(!v.editor->ResourceData().ok);
        QVERIFY(!v.editor->SaveAction()->isEnabled());
    }

    // The window fits once to the first image, within 200 x 200 and its size.
    void fitting_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("window");
        QTest::newRow("small grows to 200") << QSize(100, 50) << QSize(200, 200);
        // The window is 13 wider and 58 higher than the image. With the same margins 100 x 50
        // would give 113 x 108, which is raised to 200 x 200, and 2048 x 2048 is held at the
        // starting size of 525 x 570.
        QTest::newRow("medium fits") << QSize(300, 400) << QSize(313, 458);
        QTest::newRow("large keeps the window") << QSize(2048, 2048) << QSize(525, 570);
    }
    void fitting()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, window);
        Viewer v("picture.png");
        QCOMPARE(v.editor->size(), QSize(525, 570));
        v.editor->ResourceDownloaded(Encoded(Picture(image.width(), image.height()), "PNG"));
        QCOMPARE(v.editor->size(), window);
        QVERIFY(!v.editor->ImageLabel()->isHidden());
        // The label has the full image size even where the window is smaller: fitting changes the
        // window, never the zoom, which stays at 100%.
        QCOMPARE(v.editor->ImageLabel()->size(), image);
        QCOMPARE(v.Line(), "<span style='color: white;'>" + cGrey + QString("Size</span> %1 x %2 ").arg(image.width()).arg(image.height()) +
                               cGrey + "Format</span> 32-bit ARGB " + cGrey + "Zoom</span> 100% </span>");
        // A second image does not fit the window again.
        v.editor->resize(600, 600);
        v.editor->ResourceDownloaded(Encoded(Picture(10, 10), "PNG"));
        QCOMPARE(v.editor->size(), QSize(600, 600));
    }

    void zoomSteps_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("percent");
        // Each step in multiplies by 1.25, and 1.25 to the power of 10 is 9.313. The eleventh step
        // would give 11.64 and is cut to 10, that is 1000%.
        QTest::newRow("in 10") << "Zoom In" << 10 << 931.3225746154785;
        QTest::newRow("in 11 clamps") << "Zoom In" << 11 << 1000.0;
        QTest::newRow("in 13 stays") << "Zoom In" << 13 << 1000.0;
        // Each step out multiplies by 0.8, and 0.8 to the power of 13 is 0.05498. The fourteenth
        // would give 0.04398 and is raised to 0.05, that is 5%.
        QTest::newRow("out 13") << "Zoom Out" << 13 << 5.497558138880004;
        QTest::newRow("out 14 clamps") << "Zoom Out" << 14 << 5.0;
        QTest::newRow("out 16 stays") << "Zoom Out" << 16 << 5.0;
    }
    void zoomSteps()
    {
        QFETCH(QString, action);
        QFETCH(int, steps);
        QFETCH(double, percent);
        Viewer v("picture.png");
        v.editor->ResourceDownloaded(Encoded(Picture(100, 80), "PNG"));
        QAction* a = v.Action(action);
        QVERIFY(a);
        for (int i = 0; i < steps; ++i)
            a->trigger();
        // Repeated multiplication gathers rounding errors, hence a tolerance instead of an exact
        // comparison.
        QVERIFY2(qAbs(v.editor->Zoom() * 100 - percent) < 1e-6, qPrintable(QString::number(v.editor->Zoom() * 100)));
        // Each side is rounded by itself from the original size. Ten steps in make 100 x 80 into
        // 931 x 745; thirteen steps out make it 5 x 4.
        QCOMPARE(v.editor->ImageLabel()->size(), QSize(qRound(100 * percent / 100), qRound(80 * percent / 100)));
        QVERIFY(v.Line().contains(cGrey + "Zoom</span> " + QString::number(percent, 'f', 0) + "% "));
        v.Action("Actual Size")->trigger();
        QCOMPARE(v.editor->Zoom(), 1.0);
        QCOMPARE(v.editor->ImageLabel()->size(), QSize(100, 80));
        QCOMPARE(v.Action("Zoom In")->shortcut(), QKeySequence("Ctrl++"));
        QCOMPARE(v.Action("Zoom Out")->shortcut(), QKeySequence("Ctrl+-"));
        QCOMPARE(v.Action("Actual Size")->shortcut(), QKeySequence("Ctrl+0"));
    }

    // Only Ctrl alone with the wheel zooms.
    void wheel_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("zoom");
        // A delta of 120 is one notch of a usual wheel, and one notch equals one menu step: 1.25
        // up, or 1 / 1.25 = 0.8 down.
        QTest::newRow("ctrl up") << int(Qt::ControlModifier) << 120 << 1.25;
        QTest::newRow("ctrl down") << int(Qt::ControlModifier) << -120 << 0.8;
        QTest::newRow("ctrl shift") << int(Qt::ControlModifier | Qt::ShiftModifier) << 120 << 1.0;
        QTest::newRow("plain") << int(Qt::NoModifier) << 120 << 1.0;
    }
    void wheel()
    {
        QFETCH(int, modifiers);
        QFETCH(int, delta);
        QFETCH(double, zoom);
        Viewer v("picture.png");
        v.editor->ResourceDownloaded(Encoded(Picture(100, 80), "PNG"));
        v.editor->show();
        QWidget* viewport = v.editor->ScrollArea()->viewport();
        const QPointF at(10, 10);
        // Only the angle delta is set; the pixel delta stays null. The event goes to the viewport,
        // as a wheel turned over the picture would.
        QWheelEvent event(at, viewport->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        QCOMPARE(v.editor->Zoom(), zoom);
    }

    void undecodable()
    {
        Viewer v("broken.png");
        v.editor->ResourceDownloaded("not a picture");
        QVERIFY(v.Line().contains("Failed to load image"));
        QVERIFY(v.editor->ImageLabel()->isHidden());
        // A suffix that is neither decoded nor converted: the message line stays as it was and no
        // conversion starts.
        Viewer other("notes.txt");
        const QString before = other.Line();
        other.editor->ResourceDownloaded("text");
        QCOMPARE(other.Line(), before);
        QVERIFY(!other.editor->IsConverting());
    }

    // DDS and CRN through the build's texture tool.
    void converted_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("toolArguments");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("mipmaps");
        // A full chain for 64 x 64 has the sizes 64, 32, 16, 8, 4, 2 and 1, so 7 levels. The crn
        // row stops at 3 through -maxmips, and the rows without -mipMode Generate expect 1.
        QTest::newRow("dds with mipmaps") << "wall.dds" << QStringList{"-fileformat", "dds", "-mipMode", "Generate"} << "DXT5" << 7;
        QTest::newRow("upper-case suffix") << "WALL.DDS" << QStringList{"-fileformat", "dds"} << "DXT5" << 1;
        QTest::newRow("crn") << "wall.crn" << QStringList{"-fileformat", "crn", "-mipMode", "Generate", "-maxmips", "3"} << "CRN DXT5" << 3;
        // The name holds steps to a parent folder, plain and percent-encoded, and must not lead
        // the temporary files out of their folder.
        QTest::newRow("escaping name") << "..\\..%2fup.dds" << QStringList{"-fileformat", "dds"} << "DXT5" << 1;
    }
    void converted()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, toolArguments);
        QFETCH(QString, format);
        QFETCH(int, mipmaps);
        const QString png = tools_.filePath("source.png"), texture = tools_.filePath("texture.out");
        QVERIFY(Picture(64, 64).save(png));
        QProcess tool;
        // The real tool first makes the input. The output name has no telling suffix, so
        // -fileformat has to give the format; each row overwrites the file of the one before.
        tool.start(QString::fromLocal8Bit(installDir_) + "/crunch", QStringList{"-file", png, "-out", texture} + toolArguments);
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
        QFile file(texture);
        QVERIFY(file.open(QIODevice::ReadOnly));

        Viewer v(fileName);
        v.editor->ResourceDownloaded(file.readAll());
        QVERIFY(v.editor->IsConverting());
        QVERIFY(v.Line().contains("Loading texture..."));
        // Compares the absolute parent folder, so a file name that moved the path elsewhere would
        // fail here. It has to be checked while the conversion is still running.
        for (const QString& path : v.editor->ConversionFiles())
            QVERIFY2(QFileInfo(path).absolutePath() == QFileInfo(AssetTempDir()).absoluteFilePath(), qPrintable(path));
        QVERIFY(WaitForConversion(v));
        QCOMPARE(v.editor->Image().size(), QSize(64, 64));
        QCOMPARE(v.editor->MipmapLevels(), mipmaps);
        QCOMPARE(v.editor->FormatText(), format);
        QVERIFY2(v.Line().contains(cGrey + "Format</span> " + format + " "), qPrintable(v.Line()));
        QVERIFY(v.Line().contains(cGrey + "Mipmaps</span> " + QString::number(mipmaps)));
        // The colour came through the BMP.
        QCOMPARE(qAlpha(v.editor->Image().pixel(10, 10)), 160);
    }

    // Stand-in tools: the tool's output, its exit and its file.
    void conversionOutcomes_data()
    {
        QTest::addColumn<QString>("script");  // empty: no tool at all
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("mipmaps");
        // The path is filled in now, while $out is left for the shell to expand when the script
        // runs.
        const QString bmp = QString("cp '%1' \"$out\"\n").arg(tools_.filePath("picture.bmp"));
        // The CR before the last line feed imitates a tool with CR LF output, and 12 needs more
        // than one digit to be read.
        QTest::newRow("levels 12") << "printf 'Input texture: a\\nSource texture: Levels: 12, Format: Stand In\\r\\n'\n" + bmp << "Mipmaps</span> 12" << 12;
        // A level count that can't be read gives -1, but the format on the same line is still
        // used.
        QTest::newRow("levels not a number") << "echo 'Input texture: a'; echo 'Levels: x, Format: Odd'\n" + bmp << "Format</span> Odd " << -1;
        // Details printed before the "Input texture" line are ignored, so both values stay
        // unknown.
        QTest::newRow("levels before input") << "echo 'Levels: 4, Format: Early'; echo 'Input texture: a'\n" + bmp << "Format</span> Unknown " << -1;
        // The message line is rich text; unescaped, the tool's output would be taken as markup.
        QTest::newRow("format markup escaped") << "echo 'Input texture: a'; echo 'Format: <b>bold</b>'\n" + bmp << "Format</span> &lt;b&gt;bold&lt;/b&gt; " << -1;
        QTest::newRow("exit 1") << "echo 'crunch: error: no'; exit 1" << "Failed to load image. Conversion failed." << -1;
        QTest::newRow("exit 3") << "exit 3" << "Failed to load image. Conversion failed." << -1;
        QTest::newRow("crash") << "kill -SEGV $$" << "Failed to load image. Conversion failed." << -1;
        // An exit code of 0 isn't enough: the missing output file has a message of its own, and so
        // has the unreadable one in the next row.
        QTest::newRow("no output") << "echo 'Input texture: a'; exit 0" << "Failed to locate image after conversion" << -1;
        QTest::newRow("broken output") << "echo broken > \"$out\"" << "Failed to load image after conversion" << -1;
        QTest::newRow("missing tool") << "" << "Failed to load image. Conversion failed." << -1;
        // exec replaces the shell with sleep, so stopping the started process stops the sleep
        // itself and leaves no child running.
        QTest::newRow("hanging tool") << "exec sleep 600" << "Failed to load image. Conversion failed." << -1;
    }
    void conversionOutcomes()
    {
        QFETCH(QString, script);
        QFETCH(QString, line);
        QFETCH(int, mipmaps);
        UseStandInTool(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'), script);
        Viewer v("stone.dds");
        // Set before the conversion starts. It ends the hanging row after 1.5 seconds, well within
        // the 60 seconds that WaitForConversion() allows.
        v.editor->SetConversionTimeLimit(1500);
        v.editor->ResourceDownloaded("DDS bytes");
        // Taken while the conversion runs, so that the paths are at hand for the check after it
        // has ended.
        const QStringList files = v.editor->ConversionFiles();
        QVERIFY(WaitForConversion(v));
        QVERIFY2(v.Line().contains(line), qPrintable(v.Line()));
        QCOMPARE(v.editor->MipmapLevels(), mipmaps);
        for (const QString& path : files)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    }

    // Destroyed during a conversion: the tool is stopped, the files removed.
    void destroyedWhileConverting()
    {
        UseStandInTool("slow", "exec sleep 600");
        QStringList files;
        {
            Viewer v("slow.crn");
            v.editor->ResourceDownloaded("CRN bytes");
            QVERIFY(v.editor->IsConverting());
            files = v.editor->ConversionFiles();
            // Proves that there is a file to remove; without it the check after the block could
            // pass with nothing ever written.
            QVERIFY(QFileInfo::exists(files.first()));
        }
        // The viewer went out of scope with its tool still sleeping, so only its destruction can
        // have removed the files.
        for (const QString& path : files)
            QVERIFY(!QFileInfo::exists(path));
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestTextureEditor>(argc, argv);
}
#include "test_texture_editor.moc"
