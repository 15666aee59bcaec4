/*
 * Shows a fetched image in a zoomable scroll area and never produces data to save. Bytes in a
 * format the Qt reader knows are decoded at once; other DDS and CRN data goes to a temporary file,
 * through an external tool and back in as an image. Both paths end in ShowImage, which resets the
 * zoom and, through ScaleImage, sizes the label and rewrites the information line. The process
 * pointer, the time-limit timer and the two temporary paths belong together: StartConversion sets
 * them, and CleanupConversion releases them after success, failure, timeout, a new download or
 * destruction.
 */
#include "TravikTextureEditor.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteAsset.h"
#include "OrvaniteStorageItemWidget.h"
#include "TravikFileSystem.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace
{
    // The limits are scale factors; ScaleImage tests the same bounds as percentages, 5 and 1000.
    const double cMinZoom = 0.05;
    const double cMaxZoom = 10.0;
    /// The tool's output read after a conversion; it says a few lines.
    const qint64 cMaxToolOutputBytes = 1024 * 1024;

    // Only the part after the last dot counts: "wall.diffuse.png" gives "PNG".
    QString UpperSuffixOf(const QString& fileName)
    {
        return QFileInfo(fileName).suffix().toUpper();
    }

    QStringList ReaderFormats()
    {
        QStringList formats;
        for (const QByteArray& format : QImageReader::supportedImageFormats())
            formats << QString::fromLatin1(format).toLower();
        return formats;
    }

    void RemoveIfExists(const QString& path)
    {
        if (!path.isEmpty() && QFileInfo::exists(path))
            QFile::remove(path);
    }
}

// A null item is accepted and gives an empty suffix. Saving is switched off because ResourceData
// has nothing to deliver.
TravikTextureEditor::TravikTextureEditor(Framework* framework, OrvaniteStorageItemWidget* item)
    : ITravikAssetEditor(framework, item, EditorName(), item ? item->suffix.toUpper() : QString())
{
    SetSaveEnabled(false);
    SetupView();
}

TravikTextureEditor::TravikTextureEditor(Framework* framework, OrvaniteStorage* storage,
                                         TravikNotifications* notifications, OrvaniteAsset* asset)
    : ITravikAssetEditor(framework, storage, notifications, asset, EditorName(),
                         asset ? UpperSuffixOf(asset->fileName) : QString())
{
    SetSaveEnabled(false);
    SetupView();
}

TravikTextureEditor::~TravikTextureEditor()
{
    CleanupConversion();
}

// The two converted suffixes are appended without a duplicate check, so a Qt plugin that reads
// "dds" makes it appear twice.
QStringList TravikTextureEditor::SupportedSuffixes()
{
    return ReaderFormats() << "dds" << "crn";
}

void TravikTextureEditor::SetupView()
{
    imageLabel_ = new QLabel();
    imageLabel_->setStyleSheet(
        "background-color: transparent; border: 1px outset #C4C4C3; border-top: 0px; border-left: 0px;");
    // With the size hint ignored and the contents scaled, the label's size alone decides how large
    // the picture is drawn, and ScaleImage sets that size.
    imageLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    imageLabel_->setScaledContents(true);
    imageLabel_->setFrameShape(QFrame::NoFrame);

    scrollArea_ = new QScrollArea();
    scrollArea_->setStyleSheet("background-color: rgb(239, 243, 252);");
    scrollArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    // The scroll area passes wheel turns over its viewport on to its scroll bars, so the bars are
    // filtered too; eventFilter can then take a Ctrl+wheel before it scrolls.
    scrollArea_->installEventFilter(this);
    scrollArea_->horizontalScrollBar()->installEventFilter(this);
    scrollArea_->verticalScrollBar()->installEventFilter(this);
    // The scroll area takes ownership of the label. It stays hidden until ScaleImage first runs
    // with an image.
    scrollArea_->setWidget(imageLabel_);
    imageLabel_->hide();

    ui_.contentLayout->addWidget(scrollArea_);
    resize(525, 570);

    FileMenu();  // "View" follows "File"
    QMenu* view = MenuBar()->addMenu("View");
    struct Entry
    {
        const char* text;
        const char* shortcut;
        void (TravikTextureEditor::*slot)();
    };
    const Entry entries[] = {{"Zoom In", "Ctrl++", &TravikTextureEditor::ZoomIn},
                             {"Zoom Out", "Ctrl+-", &TravikTextureEditor::ZoomOut},
                             {"Actual Size", "Ctrl+0", &TravikTextureEditor::ZoomReset}};
    for (const Entry& entry : entries)
    {
        QAction* action = view->addAction(entry.text);
        action->setShortcut(QKeySequence(entry.shortcut));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, entry.slot);
    }

    conversionTimer_ = new QTimer(this);
    conversionTimer_->setSingleShot(true);
    connect(conversionTimer_, &QTimer::timeout, this, &TravikTextureEditor::OnConversionTimeout);
}

ITravikAssetEditor::SerializationResult TravikTextureEditor::ResourceData()
{
    return SerializationResult();
}

// Direct decoding comes first, so a DDS file is converted only when the Qt reader does not list
// that format. Where both suffixes match a reader format, suffix_ wins over completeSuffix_.
void TravikTextureEditor::ResourceDownloaded(QByteArray data)
{
    const QStringList supported = ReaderFormats();
    if (supported.contains(suffix_, Qt::CaseInsensitive) || supported.contains(completeSuffix_, Qt::CaseInsensitive))
    {
        const QString format =
            supported.contains(suffix_, Qt::CaseInsensitive) ? suffix_.toUpper() : completeSuffix_.toUpper();
        const QImage image = QImage::fromData(data, format.toLatin1().constData());
        if (image.isNull())
        {
            SetError("Failed to load image");
            return;
        }
        ShowImage(image);
        return;
    }
    // The library and the storage keep a file's suffix as it was named.
    const QString lower = suffix_.toLower();
    if (lower == "dds" || lower == "crn")
        StartConversion(data);
}

// Resetting the zoom before scaling by 1.0 makes a new image start at actual size whatever the
// previous zoom was. The format text and mipmap count must be set before this call, since it also
// writes the information line.
void TravikTextureEditor::ShowImage(const QImage& image)
{
    image_ = image;
    imageLabel_->setPixmap(QPixmap::fromImage(image_));
    zoom_ = 1.0;
    ScaleImage(1.0);
}

// Conversion

void TravikTextureEditor::StartConversion(const QByteArray& data)
{
    // A second download may arrive while a conversion runs; overwriting the process pointer and
    // paths without this would leave that process running and its files behind.
    CleanupConversion();
    // Stays on display if the tool's output names no format.
    formatText_ = "Unknown";
    SetMessage("Loading texture...");

    // The host's temporary names keep the files inside its own folder
    // whatever the storage key holds ("/", "\\" and ".." are escaped).
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!assets)
    {
        SetError("Failed to load image");
        return;
    }
    inputPath_ = assets->GenerateTemporaryNonexistingAssetFilename(fileName_);
    outputPath_ = assets->GenerateTemporaryNonexistingAssetFilename(fileName_ + ".bmp");
    {
        // The file is closed, and so flushed, at the end of this block, before the tool is started
        // on it. A short write counts as a failure just like a failed open.
        QFile file(inputPath_);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        {
            file.close();
            CleanupConversion();
            SetError("Failed to load image");
            return;
        }
    }

    // Has no parent, so CleanupConversion must release it.
    conversionProcess_ = new QProcess();
    connect(conversionProcess_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &TravikTextureEditor::OnCrunchProcessFinished);
    connect(conversionProcess_, &QProcess::errorOccurred, this, &TravikTextureEditor::OnCrunchProcessError);
    // An argument list, never a shell.
    const QString program = QDir::toNativeSeparators(TravikFileSystem::InternalToolpath(TravikFileSystem::CrunchTool, true));
    const QStringList arguments{"-noprogress", "-fileformat", "bmp", "-file", QDir::toNativeSeparators(inputPath_),
                                "-out", QDir::toNativeSeparators(outputPath_)};
    // Runs before the process starts because a start that fails at once can reach FailConversion
    // from inside start(); the clean-up there then stops the timer.
    conversionTimer_->start(conversionTimeLimitMs_);
    conversionProcess_->start(program, arguments, QIODevice::ReadWrite);
}

// The sender check ties the error to the current process, so one already replaced cannot end its
// successor's conversion.
void TravikTextureEditor::OnCrunchProcessError(QProcess::ProcessError error)
{
    // A tool that does not start gives no finished signal; a crash or a kill
    // gives one, handled there.
    if (error == QProcess::FailedToStart && conversionProcess_ && sender() == conversionProcess_)
        FailConversion(QByteArray());
}

void TravikTextureEditor::OnConversionTimeout()
{
    if (!conversionProcess_)
        return;
    LogWarning(QString("TravikTextureEditor: the texture tool did not finish within %1 ms; stopped.")
                   .arg(conversionTimeLimitMs_));
    // The output has to be read here, as FailConversion drops the process.
    FailConversion(conversionProcess_->readAllStandardOutput());
}

void TravikTextureEditor::FailConversion(const QByteArray& output)
{
    SetError("Failed to load image. Conversion failed.");
    if (IsLogChannelEnabled(LogChannel::Debug))
        LogDebug("Dumping crunch stdout after failed conversion:\n" + QString::fromUtf8(output.left(cMaxToolOutputBytes)));
    CleanupConversion();
}

// Reads the mipmap count and format from the tool's text, then loads the BMP. The text comes first
// because ShowImage displays both values.
void TravikTextureEditor::OnCrunchProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!conversionProcess_ || sender() != conversionProcess_)
        return;
    conversionTimer_->stop();
    const QByteArray output = conversionProcess_->read(cMaxToolOutputBytes);
    // The exit code means nothing after a crash, so the status is tested as well.
    if (exitCode != 0 || status == QProcess::CrashExit)
    {
        FailConversion(output);
        return;
    }

    const int p = output.indexOf("Input texture:");
    if (p >= 0)
    {
        // 14 is the length of "Input texture:", so the search begins behind that heading and skips
        // any "Levels: " printed before it.
        const int levels = output.indexOf("Levels: ", p + 14);
        if (levels >= 0)
        {
            const int start = levels + 8;
            const int comma = output.indexOf(',', start);
            if (comma >= 0)
            {
                // From "Levels: 10, ..." this takes the text between the 8-character label and the
                // comma, giving 10. Text that is not a number gives -1, which hides the mipmap
                // entry.
                const QByteArray value = output.mid(start, comma - start).trimmed();
                if (!value.isEmpty())
                {
                    bool ok = false;
                    const int n = value.toInt(&ok, 10);
                    mipmapLevels_ = ok ? n : -1;
                }
            }
        }
        const int format = output.indexOf("Format: ", p + 14);
        if (format >= 0)
        {
            const int start = format + 8;
            int end = output.indexOf('\n', start);
            // When the line ends in CR LF, the end moves back to the CR so that it does not become
            // part of the format text.
            const int crlf = output.indexOf("\r\n", start);
            if (crlf >= 0 && (end < 0 || crlf < end))
                end = crlf;
            if (end >= 0)
            {
                QByteArray value = output.mid(start, end - start);
                const int nul = value.indexOf('\0');
                if (nul >= 0)
                    value.truncate(nul);
                formatText_ = QString::fromLatin1(value).trimmed();
            }
        }
    }

    const QString out = QDir::fromNativeSeparators(outputPath_);
    if (!out.isEmpty() && QFileInfo::exists(out))
    {
        QFile file(out);
        if (file.open(QIODevice::ReadOnly))
        {
            // The decoder is chosen by the output path's own suffix, not by that of the fetched
            // texture.
            const QImage image = QImage::fromData(file.readAll(), UpperSuffixOf(out).toLatin1().constData());
            if (!image.isNull())
                ShowImage(image);
            else
                SetError("Failed to load image after conversion");
        }
    }
    else
        SetError("Failed to locate image after conversion");
    // The QFile above is out of scope and closed by now, which Windows needs before the file can
    // be removed.
    CleanupConversion();
}

// Can be called at any time and repeatedly: a null process and empty paths are skipped, and both
// are reset here. The process goes before the files, since a running tool may still hold them
// open.
void TravikTextureEditor::CleanupConversion()
{
    if (conversionTimer_)
        conversionTimer_->stop();
    if (conversionProcess_)
    {
        QProcess* process = conversionProcess_;
        conversionProcess_ = nullptr;
        // Must precede the kill: waitForFinished would otherwise deliver the finished signal and
        // re-enter OnCrunchProcessFinished during the clean-up.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning)
        {
            process->kill();
            process->waitForFinished(5000);
        }
        // Deletion is deferred because this can run inside a slot called by the process's own
        // signal.
        process->deleteLater();
    }
    RemoveIfExists(inputPath_);
    // With an empty path the pattern below would become ".tmp-*" in the working directory and
    // match unrelated files.
    if (!outputPath_.isEmpty())
    {
        RemoveIfExists(outputPath_);
        // What a stopped tool was still writing beside its output.
        const QFileInfo info(outputPath_);
        for (const QString& name : info.dir().entryList({info.fileName() + ".tmp-*"}, QDir::Files | QDir::Hidden))
            QFile::remove(info.dir().filePath(name));
    }
    inputPath_.clear();
    outputPath_.clear();
}

// View

void TravikTextureEditor::ScaleImage(double factor)
{
    if (image_.isNull())
        return;
    if (imageLabel_->isHidden())
        imageLabel_->show();
    if ((factor < 1.0 && ZoomPercent() <= 5.0) || (factor > 1.0 && ZoomPercent() >= 1000.0))
        return;
    zoom_ *= factor;
    if (zoom_ > cMaxZoom)
        zoom_ = cMaxZoom;
    else if (zoom_ < cMinZoom)
        zoom_ = cMinZoom;
    // Sizes are computed from the unscaled pixmap, not the label, so rounding does not build up
    // over many steps.
    const QSize size = imageLabel_->pixmap(Qt::ReturnByValue).size();
    imageLabel_->resize(int(std::lround(size.width() * zoom_)), int(std::lround(size.height() * zoom_)));
    AdjustScrollBar(scrollArea_->horizontalScrollBar(), zoom_);
    AdjustScrollBar(scrollArea_->verticalScrollBar(), zoom_);
    RefreshInformation();
}

void TravikTextureEditor::AdjustScrollBar(QScrollBar* scrollBar, double factor)
{
    if (!scrollBar)
        return;
    scrollBar->setValue(int(factor * scrollBar->value() + ((factor - 1) * scrollBar->pageStep() / 2)));
}

void TravikTextureEditor::ZoomIn()
{
    ScaleImage(1.25);
}

// 0.8 is the inverse of 1.25, so one step out undoes one step in unless a limit was hit.
void TravikTextureEditor::ZoomOut()
{
    ScaleImage(0.8);
}

void TravikTextureEditor::ZoomReset()
{
    zoom_ = 1.0;
    ScaleImage(1.0);
}

double TravikTextureEditor::ZoomPercent() const
{
    return zoom_ * 100.0;
}

bool TravikTextureEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (scrollArea_ && (watched == scrollArea_ || watched == scrollArea_->horizontalScrollBar() ||
                        watched == scrollArea_->verticalScrollBar()))
        if (event->type() == QEvent::Wheel)
        {
            QWheelEvent* wheel = static_cast<QWheelEvent*>(event);
            // Ctrl must be the sole modifier; other wheel events go on to the base and scroll.
            // Returning true keeps a zooming turn from scrolling as well.
            if (wheel->modifiers() == Qt::ControlModifier)
            {
                ScaleImage(wheel->angleDelta().y() > 0 ? 1.25 : 0.8);
                wheel->accept();
                return true;
            }
        }
    return ITravikAssetEditor::eventFilter(watched, event);
}

void TravikTextureEditor::keyPressEvent(QKeyEvent* event)
{
    ITravikAssetEditor::keyPressEvent(event);
}

void TravikTextureEditor::wheelEvent(QWheelEvent* event)
{
    ITravikAssetEditor::wheelEvent(event);
}

void TravikTextureEditor::RefreshInformation()
{
    if (image_.isNull())
    {
        ClearMessage();
        return;
    }
    const QString g = "<span style='color: rgb(210,210,210);'>";
    // A converted texture shows the format the tool reported, since the decoded image would only
    // give that of the BMP.
    const QString format = formatText_.isEmpty() ? ImageFormatToString(image_.format()) : formatText_;
    QString text = QString(g + "Size</span> %1 x %2 " + g + "Format</span> %3 " + g + "Zoom</span> %4% ")
                       .arg(image_.width())
                       .arg(image_.height())
                       .arg(format.toHtmlEscaped())
                       .arg(QString::number(ZoomPercent(), 'f', 0));
    if (mipmapLevels_ >= 0)
        text += QString(g + "Mipmaps</span> %1").arg(mipmapLevels_);
    SetMessageMarkup(text);

    // Runs for the first image only; this method is called on each zoom step and would otherwise
    // undo the user's own window size.
    if (!windowFitted_)
    {
        windowFitted_ = true;
        int w = image_.width() + 13;
        int h = image_.height() + 58;
        // The window never grows here: a 300 x 200 image in a 525 x 570 window gives 313 x 258, a
        // 2000-pixel-wide one keeps the width, and a 100 x 100 one is raised to 200 x 200.
        if (w > width())
            w = width();
        else if (w < 200)
            w = 200;
        if (h > height())
            h = height();
        else if (h < 200)
            h = 200;
        resize(w, h);
    }
}

// The bit counts are storage sizes per pixel, so RGB555 and RGB444 count as 16-bit and RGB666 as
// 24-bit. Formats not listed give an empty text.
QString TravikTextureEditor::ImageFormatToString(QImage::Format format) const
{
    switch (format)
    {
    case QImage::Format_Invalid: return "Invalid";
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: return "1-bit Mono";
    case QImage::Format_Indexed8: return "8-bit";
    case QImage::Format_RGB32: return "32-bit RGB";
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied: return "32-bit ARGB";
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
    case QImage::Format_RGB444: return "16-bit RGB";
    case QImage::Format_ARGB8565_Premultiplied:
    case QImage::Format_ARGB6666_Premultiplied:
    case QImage::Format_ARGB8555_Premultiplied: return "24-bit ARGB";
    case QImage::Format_RGB666:
    case QImage::Format_RGB888: return "24-bit RGB";
    case QImage::Format_ARGB4444_Premultiplied: return "16-bit ARGB";
    default: return "";
    }
}
