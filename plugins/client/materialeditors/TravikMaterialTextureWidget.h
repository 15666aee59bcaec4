// One row of the material editor's texture list: the texture reference of one
// texture unit (typed, dropped from the storage panel or picked in the
// storage picker), its UV set, addressing, filtering with the maximum
// anisotropy, colour operation and tiling. The row checks every reference
// against the host's asset system and shows the result by colour and icon;
// it never touches the material: each edit leaves as a signal carrying the
// row's texture unit index, and the editor applies it.
#pragma once

#include "MathTypes.h"
#include "OrvaniteShaderInfo.h"
#include "OrvaniteStorageItem.h"
#include "TravikTextureEditor.h"

#include "ui_TravikMaterialTextureWidget.h"

#include "AssetFwd.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class Framework;
class IAssetTransfer;
class OrvaniteStorage;
class QMovie;
class TravikNotifications;

class TravikMaterialTextureWidget : public QWidget
{
    Q_OBJECT
public:
    enum TextureState
    {
        TextureOk = 0,        ///< empty reference, or a loaded texture
        TextureInvalid = 1,   ///< not found, failed or not a texture
        TextureVerifying = 2  ///< the reference's transfer is under way
    };
    Q_ENUM(TextureState)

    /// Storage and notifications may be null (no picker, no splash).
    TravikMaterialTextureWidget(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications,
                                const QString& materialRef, const OrvaniteShaderInfo& shaderInfo,
                                const QString& textureType, int textureUnitIndex, QWidget* parent = nullptr);
    ~TravikMaterialTextureWidget() override;

    /// The folder part of the material reference (up to its last "/"), or "".
    static QString MaterialFolder(const QString& materialRef);
    /// The one index a unit's (min, mag, mip) filters read as (Ogre::TextureFilterOptions).
    static int FilteringFromComplex(int min, int mag, int mip);
    /// The picker's suffixes when the host has no "Texture" factory.
    static QStringList DefaultTextureSuffixes();

    QString Texture() const;
    QString Url() const;
    int UV() const;
    int Addressing() const;
    int ColorOperation() const;
    int Filtering() const;
    uint MaxAnisotropy() const;
    float2 Tiling() const;
    TextureState State() const { return state_; }
    int TextureUnitIndex() const { return textureUnitIndex_; }
    QString TextureType() const;
    OrvaniteShaderInfo ShaderInfo() const { return shaderInfo_; }
    Ui_TravikMaterialTextureWidget& Ui() { return ui_; }
    /// The open texture viewer; null when none.
    TravikTextureEditor* TextureViewer() const { return textureViewer_; }

signals:
    void TextureChanged(int textureUnitIndex, const QString& textureRef);
    void UVChanged(int textureUnitIndex, int index);
    void TilingChanged(int textureUnitIndex, float2 tiling);
    void AddressingChanged(int textureUnitIndex, int addressing);
    void FilteringChanged(int textureUnitIndex, int filtering);
    void MaxAnisotropyChanged(int textureUnitIndex, uint maxAnisotropy);
    void ColorOperationChanged(int textureUnitIndex, int operation);

public slots:
    void SetTexture(QString textureRef, bool apply = true);
    void SetUV(int index, bool apply = true);
    void SetAddressing(int addressing, bool apply = true);
    void SetColorOperation(int operation, bool apply = true);
    void SetTilingX(double tiling, bool apply = true);
    void SetTilingY(double tiling, bool apply = true);
    void SetTiling(float2 tiling, bool apply = true);
    void SetFiltering(int ogreFiltering, bool apply = true);
    void SetFilteringComplex(int min, int mag, int mip, bool apply = true);
    void SetMaxAnisotropy(uint maxAnisotropy, bool apply = true);
    void SetState(TextureState state);

    void OnOpenTextureViewer();
    void OnSelectTextureFromStorage();
    void OnTextureSelectedFromStorage(const OrvaniteStorageItem& item);
    void OnStorageSelectionClosed();
    void OnTextureChanged();
    void OnTextureTransferCompleted(AssetPtr asset);
    void OnTextureTransferFailed(IAssetTransfer* transfer, QString reason);
    void OnCloseTextureEditors();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void SetFilteringFromComboBoxIndex(int index, bool apply = true);
    void SetMaxAnisotropyFromComboBoxIndex(int index, bool apply = true);

private:
    /// The one storage reference of a drag whose absolute reference is a texture; empty otherwise.
    QString DroppableTexture(const QMimeData* data) const;
    void RestoreFrameStyle();
    void UpdateTitle();
    void CloseViewer();

    Framework* framework_ = nullptr;
    OrvaniteStorage* storage_ = nullptr;
    TravikNotifications* notifications_ = nullptr;
    OrvaniteShaderInfo shaderInfo_;
    Ui_TravikMaterialTextureWidget ui_;
    int textureUnitIndex_ = 0;
    QString materialRef_;
    QString materialFolder_;
    QString lastHandledRef_;
    /// The resolved reference whose transfer the row waits for; a result
    /// for any other reference is late and dropped.
    QString pendingRef_;
    TextureState state_ = TextureVerifying;
    QPixmap okIcon_;
    QPixmap errorIcon_;
    QMovie* loader_ = nullptr;
    OrvaniteStorageItem lastStorageFolder_;
    QPointer<TravikTextureEditor> textureViewer_;
};
