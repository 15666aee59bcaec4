/*
 * Shows one texture unit as a row of controls and checks that the texture typed, dropped or picked
 * for it really is a texture. Each new reference ends in OnTextureChanged, which accepts a loaded
 * texture at once or requests the asset and waits for the transfer; only an empty or verified
 * reference is sent on through TextureChanged. The state, the last handled text and the reference
 * being waited for tie these steps together. The other setters update their control with its
 * signals blocked and emit a change only if apply is true, so a caller can fill the row without
 * causing edits.
 */
#include "TravikMaterialTextureWidget.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "IAssetTypeFactory.h"
#include "LoggingFunctions.h"
#include "OrvaniteAsset.h"
#include "OrvaniteConstants.h"
#include "OrvaniteStorage.h"
#include "TravikNotifications.h"
#include "TravikStorageSelectionDialog.h"
#include "TravikTextureEditor.h"

#include <OgreCommon.h>

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMovie>

namespace
{
// The position in each of these three lists is the number of the matching Ogre enum value, and the
// combo box index is sent on as that number. Reordering or inserting entries would therefore
// select the wrong mode; "Clamp" at 2 is TAM_CLAMP.
const QStringList cAddressing = {"Wrap", "Mirror", "Clamp", "Border"};
const QStringList cFiltering = {"None", "Bilinear", "Trilinear", "Anisotropic"};
// Covers the operations 0 to 11. Ogre has more after these, such as manual blending at 12, and
// SetColorOperation handles them separately.
const QStringList cColorOperations = {"Source 1",   "Source 2",   "Modulate",          "Modulate x2",
                                      "Modulate x4", "Add",        "Add Signed",        "Add Smooth",
                                      "Subtract",    "Blend Diffuse Alpha", "Blend Texture Alpha",
                                      "Blend Current Alpha"};
const QString cFrameStyle = "QFrame#frameTexMain { background-color: rgba(198, 198, 198, 100); }";

QPixmap Icon16(const QString& path)
{
    return QPixmap(path).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
}

TravikMaterialTextureWidget::TravikMaterialTextureWidget(Framework* framework, OrvaniteStorage* storage,
                                                         TravikNotifications* notifications,
                                                         const QString& materialRef,
                                                         const OrvaniteShaderInfo& shaderInfo,
                                                         const QString& textureType, int textureUnitIndex,
                                                         QWidget* parent)
    : QWidget(parent),
      framework_(framework ? framework : Framework::instance),
      storage_(storage),
      notifications_(notifications),
      shaderInfo_(shaderInfo),
      textureUnitIndex_(textureUnitIndex),
      materialRef_(materialRef),
      materialFolder_(MaterialFolder(materialRef))
{
    setAcceptDrops(true);
    ui_.setupUi(this);
    // The tiling controls stay hidden until SetTiling is first called, so a row whose shader has
    // no tiling does not show them. The anisotropy box appears only with anisotropic filtering.
    ui_.titleTiling->hide();
    ui_.separatorTiling->hide();
    ui_.doubleSpinBoxTilingX->hide();
    ui_.doubleSpinBoxTilingY->hide();
    ui_.maxAnisotropyComboBox->hide();

    okIcon_ = Icon16(":/images/icon-checked-ball-32x32.png");
    errorIcon_ = Icon16(":/images/icon-x-24x24.png");
    // Created without a parent, so the destructor has to delete it.
    loader_ = new QMovie(":/images/loader.gif", "GIF");
    if (loader_->isValid())
    {
        loader_->setCacheMode(QMovie::CacheAll);
        loader_->setScaledSize(QSize(16, 16));
    }

    // The boxes are filled before their signals are connected. Adding the first item changes the
    // current index, which would otherwise be sent out as an edit.
    ui_.addressingComboBox->addItems(cAddressing);
    ui_.filteringComboBox->addItems(cFiltering);
    for (int i = 1; i <= 9; ++i)
        ui_.maxAnisotropyComboBox->addItem(QString::number(i));
    ui_.colorOperationComboBox->addItems(cColorOperations);
    ui_.textureTypeTitle->setText(textureType);

    // editingFinished comes with Enter or when the field loses focus, so a half-typed reference
    // does not start a transfer.
    connect(ui_.textureLineEdit, &QLineEdit::editingFinished, this, &TravikMaterialTextureWidget::OnTextureChanged);
    connect(ui_.addressingComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { SetAddressing(i); });
    connect(ui_.colorOperationComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { SetColorOperation(i); });
    connect(ui_.filteringComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { SetFilteringFromComboBoxIndex(i); });
    connect(ui_.maxAnisotropyComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { SetMaxAnisotropyFromComboBoxIndex(i); });
    connect(ui_.buttonStorageSelection, &QPushButton::clicked, this,
            &TravikMaterialTextureWidget::OnSelectTextureFromStorage);
    connect(ui_.buttonTextureViewer, &QPushButton::clicked, this, &TravikMaterialTextureWidget::OnOpenTextureViewer);
    connect(ui_.uvSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) { SetUV(v); });
    connect(ui_.doubleSpinBoxTilingX, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double v) { SetTilingX(v); });
    connect(ui_.doubleSpinBoxTilingY, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double v) { SetTilingY(v); });

    SetState(TextureOk);
}

TravikMaterialTextureWidget::~TravikMaterialTextureWidget()
{
    CloseViewer();
    delete loader_;
}

// Gives the folder with its final slash: "mats/wall.material" yields "mats/". A reference without
// a slash yields an empty string, and SetTexture then shortens nothing.
QString TravikMaterialTextureWidget::MaterialFolder(const QString& materialRef)
{
    const int slash = materialRef.lastIndexOf('/');
    return slash < 0 ? QString("") : materialRef.left(slash + 1);
}

// Finds the single filtering choice that Ogre expands to these three filters: linear, linear,
// point is bilinear, and linear for all three is trilinear. A mix that matches no choice is shown
// as "None", so the box does not always tell the unit's exact filters.
int TravikMaterialTextureWidget::FilteringFromComplex(int min, int mag, int mip)
{
    if (min == Ogre::FO_LINEAR && mag == Ogre::FO_LINEAR && mip == Ogre::FO_POINT)
        return Ogre::TFO_BILINEAR;
    if (min == Ogre::FO_LINEAR && mag == Ogre::FO_LINEAR && mip == Ogre::FO_LINEAR)
        return Ogre::TFO_TRILINEAR;
    if (min == Ogre::FO_ANISOTROPIC && mag == Ogre::FO_ANISOTROPIC && mip == Ogre::FO_LINEAR)
        return Ogre::TFO_ANISOTROPIC;
    return Ogre::TFO_NONE;
}

// Used for the storage picker only when the asset system has no factory for textures to name the
// suffixes.
QStringList TravikMaterialTextureWidget::DefaultTextureSuffixes()
{
    return {".dds", ".jpg", ".jpeg", ".png", ".crn", ".gif", ".bmp", ".tga", ".targa", ".tiff", ".tif"};
}

// Reading

QString TravikMaterialTextureWidget::Texture() const
{
    return ui_.textureLineEdit->text().trimmed();
}

// Resolves the text against the material, so a bare file name is taken as lying beside it. Without
// an asset system the text is returned as typed.
QString TravikMaterialTextureWidget::Url() const
{
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    return assets ? assets->ResolveAssetRef(materialRef_, Texture()) : Texture();
}

int TravikMaterialTextureWidget::UV() const
{
    return ui_.uvSpinBox->value();
}

int TravikMaterialTextureWidget::Addressing() const
{
    return ui_.addressingComboBox->currentIndex();
}

int TravikMaterialTextureWidget::ColorOperation() const
{
    return ui_.colorOperationComboBox->currentIndex();
}

int TravikMaterialTextureWidget::Filtering() const
{
    return ui_.filteringComboBox->currentIndex();
}

// The index counts from 0 and the values from 1, so index 3 means 4.
uint TravikMaterialTextureWidget::MaxAnisotropy() const
{
    return uint(qMin(ui_.maxAnisotropyComboBox->currentIndex() + 1, 9));
}

float2 TravikMaterialTextureWidget::Tiling() const
{
    return float2(float(ui_.doubleSpinBoxTilingX->value()), float(ui_.doubleSpinBoxTilingY->value()));
}

// The title label is where the type is kept. Its text is the key into the editor's texture cache
// and is compared with "Light map" in UpdateTitle, so changing the wording of a title affects
// both.
QString TravikMaterialTextureWidget::TextureType() const
{
    return ui_.textureTypeTitle->text();
}

// Setters

void TravikMaterialTextureWidget::SetTexture(QString textureRef, bool /*apply*/)
{
    {
        const QSignalBlocker block(ui_.textureLineEdit);
        // A texture below the material's folder is shown without that folder; Url() adds it again.
        // The comparison respects case.
        if (!materialFolder_.isEmpty() && textureRef.startsWith(materialFolder_))
            ui_.textureLineEdit->setText(textureRef.mid(materialFolder_.size()));
        else
            ui_.textureLineEdit->setText(textureRef);
    }
    // Setting the text does not trigger the check, so it is started by hand. It runs whatever
    // apply says, and TextureChanged may follow.
    OnTextureChanged();
}

void TravikMaterialTextureWidget::SetUV(int index, bool apply)
{
    {
        // Without the blocker the spin box would call SetUV again through its own signal, and the
        // edit would be sent even with apply false.
        const QSignalBlocker block(ui_.uvSpinBox);
        ui_.uvSpinBox->setValue(index);
    }
    if (apply)
        emit UVChanged(textureUnitIndex_, index);
}

void TravikMaterialTextureWidget::SetAddressing(int addressing, bool apply)
{
    // A mode beyond the list, such as 4, is shown as "Wrap", and that is also the value sent.
    if (addressing >= ui_.addressingComboBox->count())
        addressing = 0;
    {
        const QSignalBlocker block(ui_.addressingComboBox);
        ui_.addressingComboBox->setCurrentIndex(addressing);
    }
    if (apply)
        emit AddressingChanged(textureUnitIndex_, addressing);
}

void TravikMaterialTextureWidget::SetColorOperation(int operation, bool apply)
{
    // The material may use an operation that the list lacks. The row then shows "Source 1" and
    // logs the number; with apply false no signal goes out.
    if (operation >= ui_.colorOperationComboBox->count())
    {
        LogWarning(QString("[TravikMaterialEditor]: Found color operation from material that is not supported by this "
                           "editor: Ogre::LayerBlendOperationEx %1")
                       .arg(operation));
        operation = 0;
    }
    {
        const QSignalBlocker block(ui_.colorOperationComboBox);
        ui_.colorOperationComboBox->setCurrentIndex(operation);
    }
    if (apply)
        emit ColorOperationChanged(textureUnitIndex_, operation);
}

void TravikMaterialTextureWidget::SetTilingX(double tiling, bool apply)
{
    // The other axis is read from its box, so TilingChanged carries the complete pair.
    SetTiling(float2(float(tiling), float(ui_.doubleSpinBoxTilingY->value())), apply);
}

void TravikMaterialTextureWidget::SetTilingY(double tiling, bool apply)
{
    SetTiling(float2(float(ui_.doubleSpinBoxTilingX->value()), float(tiling)), apply);
}

void TravikMaterialTextureWidget::SetTiling(float2 tiling, bool apply)
{
    {
        // Both boxes are blocked together. Otherwise setting X would call SetTilingX while Y still
        // held its old value, and a mixed pair would go out.
        const QSignalBlocker bx(ui_.doubleSpinBoxTilingX), by(ui_.doubleSpinBoxTilingY);
        ui_.doubleSpinBoxTilingX->setValue(double(tiling.x));
        ui_.doubleSpinBoxTilingY->setValue(double(tiling.y));
    }
    // The first tiling given to the row reveals the controls that the constructor hid.
    ui_.titleTiling->show();
    ui_.separatorTiling->show();
    ui_.doubleSpinBoxTilingX->show();
    ui_.doubleSpinBoxTilingY->show();
    if (apply)
        emit TilingChanged(textureUnitIndex_, tiling);
}

void TravikMaterialTextureWidget::SetFiltering(int ogreFiltering, bool apply)
{
    {
        const QSignalBlocker block(ui_.filteringComboBox);
        // The index doubles as the Ogre::TextureFilterOptions value, so no table is needed; the
        // order of cFiltering makes this work.
        ui_.filteringComboBox->setCurrentIndex(ogreFiltering);
    }
    ui_.maxAnisotropyComboBox->setVisible(ogreFiltering == Ogre::TFO_ANISOTROPIC);
    if (apply)
        emit FilteringChanged(textureUnitIndex_, ogreFiltering);
}

void TravikMaterialTextureWidget::SetFilteringComplex(int min, int mag, int mip, bool apply)
{
    SetFiltering(FilteringFromComplex(min, mag, mip), apply);
}

void TravikMaterialTextureWidget::SetFilteringFromComboBoxIndex(int index, bool apply)
{
    SetFiltering(index, apply);
}

void TravikMaterialTextureWidget::SetMaxAnisotropy(uint maxAnisotropy, bool apply)
{
    // Limited to what the box offers before the index is worked out: 0 becomes 1 at index 0, and
    // 16 becomes 9 at index 8. The limited value is the one sent.
    maxAnisotropy = qBound(1u, maxAnisotropy, 9u);
    {
        const QSignalBlocker block(ui_.maxAnisotropyComboBox);
        ui_.maxAnisotropyComboBox->setCurrentIndex(int(maxAnisotropy) - 1);
    }
    if (apply)
        emit MaxAnisotropyChanged(textureUnitIndex_, maxAnisotropy);
}

void TravikMaterialTextureWidget::SetMaxAnisotropyFromComboBoxIndex(int index, bool apply)
{
    // An index of -1 means that nothing is selected and counts as 1.
    const uint value = index < 0 ? 1u : uint(qMin(index + 1, 9));
    SetMaxAnisotropy(value, apply);
}

// State

void TravikMaterialTextureWidget::SetState(TextureState state)
{
    // The icon and the animation are touched only when the state really changes, so a repeated
    // call does not restart the loader. The text colour, viewer button and title are refreshed on
    // each call, because they can also depend on the text.
    const bool changed = state != state_;
    state_ = state;
    const bool empty = Texture().isEmpty();
    switch (state)
    {
        case TextureOk:
            ui_.textureLineEdit->setStyleSheet("color: black;");
            if (changed)
            {
                loader_->stop();
                ui_.labelIcon->setPixmap(okIcon_);
            }
            // An empty row counts as fine but has nothing to view.
            ui_.buttonTextureViewer->setEnabled(!empty);
            break;
        case TextureInvalid:
            ui_.textureLineEdit->setStyleSheet("color: red;");
            if (changed)
            {
                loader_->stop();
                ui_.labelIcon->setPixmap(errorIcon_);
            }
            ui_.buttonTextureViewer->setEnabled(false);
            break;
        case TextureVerifying:
            ui_.textureLineEdit->setStyleSheet("color: blue;");
            if (changed)
            {
                // If the animation could not be loaded, the icon is cleared so that the one from
                // the previous state does not remain.
                if (loader_->isValid())
                {
                    ui_.labelIcon->setMovie(loader_);
                    loader_->start();
                }
                else
                    ui_.labelIcon->clear();
            }
            ui_.buttonTextureViewer->setEnabled(false);
            break;
    }
    UpdateTitle();
}

// Depends on both the text and state_, so it must run after they are set. The warning for an empty
// light map comes first, since an empty row is otherwise TextureOk and would get a plain black
// title.
void TravikMaterialTextureWidget::UpdateTitle()
{
    if (Texture().isEmpty() && TextureType() == "Light map")
    {
        ui_.textureTypeTitle->setStyleSheet("color: red;");
        ui_.textureTypeTitle->setToolTip("Leaving the light map empty will result in black rendering");
        return;
    }
    const bool invalid = state_ == TextureInvalid;
    ui_.textureTypeTitle->setStyleSheet(invalid ? "color: red;" : "color: black;");
    ui_.textureTypeTitle->setToolTip(invalid ? "Given texture reference is not valid" : "");
}

// Verification

void TravikMaterialTextureWidget::OnTextureChanged()
{
    const QString text = Texture();
    // Enter and the later loss of focus both end an edit, and SetTexture calls this directly, so
    // the same text often arrives twice. Only a new text is checked.
    if (text == lastHandledRef_)
        return;
    lastHandledRef_ = text;
    // From here on the results of earlier transfers no longer count, even if the new text needs no
    // transfer.
    pendingRef_.clear();
    if (text.isEmpty())
    {
        SetState(TextureOk);
        // An empty reference is a valid choice: the editor takes the texture off the unit.
        emit TextureChanged(textureUnitIndex_, "");
        CloseViewer();
        return;
    }
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    if (!assets)
    {
        SetState(TextureInvalid);
        return;
    }
    const QString resolved = assets->ResolveAssetRef(materialRef_, text);
    AssetPtr existing = assets->FindAsset(resolved);
    if (!existing || !existing->IsLoaded())
    {
        existing.reset();
        // The resolved reference is stored, not the typed text, because the transfer handlers
        // compare it with the asset's name and the transfer's address.
        pendingRef_ = resolved;
        SetState(TextureVerifying);
        CloseViewer();
        // The file is fetched as "Binary", so the fetch does not depend on what the reference
        // claims to be. OnTextureTransferCompleted then decides whether it is a texture.
        AssetTransferPtr transfer = assets->RequestAsset(resolved, "Binary", true);
        if (!transfer)
        {
            pendingRef_.clear();
            SetState(TextureInvalid);
            return;
        }
        connect(transfer.get(), &IAssetTransfer::Succeeded, this,
                &TravikMaterialTextureWidget::OnTextureTransferCompleted);
        connect(transfer.get(), &IAssetTransfer::Failed, this, &TravikMaterialTextureWidget::OnTextureTransferFailed);
        return;
    }
    // An asset that is already loaded has a known type, so the row is settled without a transfer.
    if (existing->Type() == "Texture")
    {
        SetState(TextureOk);
        emit TextureChanged(textureUnitIndex_, text);
    }
    else
    {
        SetState(TextureInvalid);
        LogError("[TravikMaterialEditor]: Proposed texture is loaded to the asset system but is not with texture "
                 "type: " + existing->Name() + " Resolved type: " + existing->Type());
    }
}

// A result counts only for the reference the row waits for: a slow transfer
// of an older reference that ends after a newer one was typed decides nothing.
void TravikMaterialTextureWidget::OnTextureTransferCompleted(AssetPtr asset)
{
    if (!asset)
        return;
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    // The name and type are copied because the row gives up its pointer to the asset before
    // ForgetAsset is called.
    const QString name = asset->Name(), type = asset->Type();
    const QString resourceType = assets ? assets->ResourceTypeForAssetRef(name) : QString();
    asset.reset();
    // The check loaded the file as "Binary". It is forgotten so that it does not stand in the way
    // when the same reference is loaded as a texture. This happens before the test for the awaited
    // reference, so late results are removed too.
    if (assets && !(type == "Texture" && resourceType == "Texture"))
        assets->ForgetAsset(name, false);
    if (pendingRef_.isEmpty() || name != pendingRef_)
        return;
    pendingRef_.clear();
    // The type found from the reference decides, not the type of the loaded asset, which was
    // requested as "Binary". TextureChanged then lets the editor set the texture on the unit.
    if (resourceType == "Texture")
    {
        SetState(TextureOk);
        emit TextureChanged(textureUnitIndex_, Texture());
    }
    else
    {
        SetState(TextureInvalid);
        LogError("[TravikMaterialEditor]: Proposed texture is not of texture type: " + name +
                 " Resolved type: " + resourceType);
    }
}

void TravikMaterialTextureWidget::OnTextureTransferFailed(IAssetTransfer* transfer, QString /*reason*/)
{
    // A failure of an older request must not mark the newer reference as invalid, so the
    // transfer's address has to match the awaited one.
    if (!transfer || pendingRef_.isEmpty() || transfer->SourceUrl() != pendingRef_)
        return;
    pendingRef_.clear();
    SetState(TextureInvalid);
}

// Drag and drop

QString TravikMaterialTextureWidget::DroppableTexture(const QMimeData* data) const
{
    // Accepts exactly one storage item, since a row holds one texture. The full reference is a
    // property of the mime data object, and an empty result means that the drop is refused. The
    // same test serves both entering and dropping.
    if (!data || OrvaniteStorage::ParseStorageSchemaReferences(data).size() != 1)
        return QString();
    const QString absoluteRef = data->property("absoluteRef").toString();
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    if (absoluteRef.isEmpty() || !assets || assets->ResourceTypeForAssetRef(absoluteRef) != "Texture")
        return QString();
    return absoluteRef;
}

void TravikMaterialTextureWidget::RestoreFrameStyle()
{
    ui_.frameTexMain->setStyleSheet(cFrameStyle);
}

void TravikMaterialTextureWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppableTexture(event->mimeData()).isEmpty())
    {
        event->ignore();
        return;
    }
    ui_.frameTexMain->setStyleSheet(
        QString("QFrame#frameTexMain { background-color: %1; } QWidget { color: white; }").arg(Orvanite::Theme::BlueStr));
    event->acceptProposedAction();
}

void TravikMaterialTextureWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    RestoreFrameStyle();
    event->accept();
}

void TravikMaterialTextureWidget::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight has to be removed here as well, also
    // for a drop that is refused.
    RestoreFrameStyle();
    const QString ref = DroppableTexture(event->mimeData());
    if (ref.isEmpty())
    {
        event->ignore();
        return;
    }
    SetTexture(ref, false);
    event->acceptProposedAction();
}

// The storage picker

void TravikMaterialTextureWidget::OnSelectTextureFromStorage()
{
    if (!storage_)
        return;
    // The suffixes known to the texture factory replace this default list when the factory can be
    // found.
    QStringList filters = DefaultTextureSuffixes();
    if (AssetAPI* assets = framework_ ? framework_->Asset() : nullptr)
        if (AssetTypeFactoryPtr factory = assets->AssetTypeFactory("Texture"))
            filters = factory->Extensions();
    TravikStorageSelectionDialog* dialog =
        storage_->ShowSelectionDialog(filters, true, lastStorageFolder_, TravikNotifications::TopMostParent(this));
    if (!dialog)
        return;
    // Unique connections keep one pick from being handled twice, should the storage hand out a
    // dialog that is already connected.
    connect(dialog, &TravikStorageSelectionDialog::StorageItemSelected, this,
            &TravikMaterialTextureWidget::OnTextureSelectedFromStorage, Qt::UniqueConnection);
    connect(dialog, &TravikStorageSelectionDialog::Canceled, this,
            &TravikMaterialTextureWidget::OnStorageSelectionClosed, Qt::UniqueConnection);
}

void TravikMaterialTextureWidget::OnStorageSelectionClosed()
{
    // The folder is kept so that the next selection starts where this one ended. The dialog is
    // found through sender(), which still works when OnTextureSelectedFromStorage calls this
    // directly, as that slot is itself running for the dialog's signal.
    if (auto* dialog = qobject_cast<TravikStorageSelectionDialog*>(sender()))
        lastStorageFolder_ = dialog->CurrentDirectory();
}

void TravikMaterialTextureWidget::OnTextureSelectedFromStorage(const OrvaniteStorageItem& item)
{
    OnStorageSelectionClosed();
    if (!item.IsNull())
        SetTexture(item.absoluteRef, false);
}

// The texture viewer

void TravikMaterialTextureWidget::OnOpenTextureViewer()
{
    // Only a verified texture is opened. The button is disabled in the other cases, but the slot
    // checks for itself.
    if (Texture().isEmpty() || state_ != TextureOk)
        return;
    // One viewer per row: if it is still open, it is brought forward instead of opening a second
    // one.
    if (textureViewer_)
    {
        textureViewer_->setFocus(Qt::ActiveWindowFocusReason);
        textureViewer_->activateWindow();
        return;
    }
    // Takes the part after the last dot, so "wall.old.dds" gives "dds". The comparison below
    // ignores case.
    const QString suffix = QFileInfo(Texture()).suffix();
    if (TravikTextureEditor::SupportedSuffixes().contains(suffix, Qt::CaseInsensitive))
    {
        // The asset is a child of the row, so it is deleted with the row at the latest.
        auto* asset = new OrvaniteAsset(Url(), OrvaniteAsset::Texture, this);
        textureViewer_ = new TravikTextureEditor(framework_, storage_, notifications_, asset);
        // The viewer deletes itself once closed, so textureViewer_ must not be used after that as
        // if the window still existed.
        textureViewer_->setAttribute(Qt::WA_DeleteOnClose);
        textureViewer_->Start(nullptr);
        textureViewer_->Show();
        TravikNotifications::CenterToWindow(TravikNotifications::TopMostParent(this), textureViewer_);
        return;
    }
    const QString message = "Texture Viewer does not support opening " + suffix.toUpper() + " file format.";
    if (notifications_)
        notifications_->ShowSplashDialog(TravikNotifications::PlainText(message), QString(), QMessageBox::Ok, QMessageBox::Ok,
                                         TravikNotifications::TopMostParent(this), true);
}

// The slot for the editor's CloseTextureEditors signal, connected in HookTextureEditorSignals.
void TravikMaterialTextureWidget::OnCloseTextureEditors()
{
    CloseViewer();
}

// Also called when the reference is emptied or has to be fetched, so that an open viewer does not
// keep showing the previous texture. Without a viewer it does nothing.
void TravikMaterialTextureWidget::CloseViewer()
{
    if (textureViewer_)
        textureViewer_->close();
}
