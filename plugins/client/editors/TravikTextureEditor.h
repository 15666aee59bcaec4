// The read-only texture viewer ("Texture Viewer"): the fetched image in a
// scroll area with zoom, and an information line with size, pixel format,
// zoom and, for converted textures, the mipmap levels. What the Qt image
// reader supports is decoded directly; DDS and CRN are first converted to a
// BMP by the installation's texture tool "crunch", a child program, so that
// a crafted texture can never take the client down with it.
#pragma once

#include "ITravikAssetEditor.h"

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

class QLabel;
class QScrollArea;
class QScrollBar;
class QTimer;

class TravikTextureEditor : public ITravikAssetEditor
{
    Q_OBJECT
public:
    /// A file of the world's cloud storage.
    TravikTextureEditor(Framework* framework, OrvaniteStorageItemWidget* item);
    /// A texture reference (the material editor's texture rows); storage and
    /// notifications may be null.
    TravikTextureEditor(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications,
                        OrvaniteAsset* asset);
    /// Kills a running conversion and removes its temporary files.
    ~TravikTextureEditor() override;

    /// The Qt image reader's formats (lower case, in its order), then "dds" and "crn".
    static QStringList SupportedSuffixes();
    static QString EditorName() { return QStringLiteral("Texture Viewer"); }

    void ResourceDownloaded(QByteArray data) override;
    /// Never saves: ok false, no data.
    SerializationResult ResourceData() override;

    /// How long a conversion may run before it counts as failed (30 s).
    void SetConversionTimeLimit(int milliseconds) { conversionTimeLimitMs_ = milliseconds; }
    /// Scale factor of the view, 1.0 = actual size (0.05..10).
    double Zoom() const { return zoom_; }
    /// Mipmap levels the conversion reported; -1 for none.
    int MipmapLevels() const { return mipmapLevels_; }
    /// The conversion's pixel format text; empty for directly decoded images.
    QString FormatText() const { return formatText_; }
    const QImage& Image() const { return image_; }
    QLabel* ImageLabel() const { return imageLabel_; }
    QScrollArea* ScrollArea() const { return scrollArea_; }
    bool IsConverting() const { return conversionProcess_ != nullptr; }
    /// The temporary input and output files of the running conversion.
    QStringList ConversionFiles() const { return {inputPath_, outputPath_}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void OnCrunchProcessFinished(int exitCode, QProcess::ExitStatus status);
    void OnCrunchProcessError(QProcess::ProcessError error);
    void OnConversionTimeout();
    void RefreshInformation();
    void ZoomIn();
    void ZoomOut();
    void ZoomReset();
    double ZoomPercent() const;
    void ScaleImage(double factor);
    void AdjustScrollBar(QScrollBar* scrollBar, double factor);
    QString ImageFormatToString(QImage::Format format) const;

private:
    void SetupView();
    void ShowImage(const QImage& image);
    void StartConversion(const QByteArray& data);
    /// Ends a conversion as failed: the message, the tool's output to the
    /// debug log, the clean-up.
    void FailConversion(const QByteArray& output);
    void CleanupConversion();

    QLabel* imageLabel_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QImage image_;
    QString formatText_;
    int mipmapLevels_ = -1;
    QProcess* conversionProcess_ = nullptr;
    QString inputPath_;
    QString outputPath_;
    double zoom_ = 1.0;
    bool windowFitted_ = false;
    QTimer* conversionTimer_ = nullptr;
    int conversionTimeLimitMs_ = 30000;
};
