#include "TravikAssetSelectionWidget.h"

#include "AssetAPI.h"
#include "CoreStringUtils.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "IAssetTypeFactory.h"
#include "LoggingFunctions.h"
#include "OrvaniteAsset.h"
#include "OrvaniteStorage.h"
#include "TravikNotifications.h"
#include "TravikStorageSelectionDialog.h"

namespace
{
/// The text cut after its last "/" unless it ends with one; unchanged
/// without a "/".
QString FolderOf(const QString& url)
{
    if (url.endsWith('/') || !url.contains('/'))
        return url;
    return url.left(url.lastIndexOf('/') + 1);
}
}

TravikAssetSelectionWidget::TravikAssetSelectionWidget(Framework* framework, OrvaniteStorage* storage,
                                                       const QString& assetType, const QString& baseRef,
                                                       QWidget* parent)
    : QWidget(parent), framework_(framework), storage_(storage), assetType_(assetType)
{
    ui_.setupUi(this);
    base_ = baseRef;
    if (base_.isEmpty() && storage_ && !storage_->BaseUrl().isEmpty())
        base_ = GuaranteeTrailingSlash(storage_->BaseUrl());
    base_ = FolderOf(base_);

    connect(ui_.assetRefLineEdit, SIGNAL(editingFinished()), this, SLOT(OnEditingFinished()));
    connect(ui_.buttonReset, SIGNAL(clicked()), this, SLOT(ClearAssetRef()));
    connect(ui_.buttonStorageSelection, SIGNAL(clicked()), this, SLOT(PickFromStorage()));
    connect(ui_.buttonOpenEditor, SIGNAL(clicked()), this, SLOT(OpenCurrentInEditor()));
    ui_.buttonOpenEditor->hide();

    state_ = ITravikAssetEditor::DependencyLoading;
    SetState(ITravikAssetEditor::DependencyOk);
}

bool TravikAssetSelectionWidget::ConfigSet() const
{
    return !config_.file.isEmpty() && !config_.section.isEmpty() && !config_.key.isEmpty();
}

void TravikAssetSelectionWidget::SetState(ITravikAssetEditor::DependencyState state)
{
    if (state == state_)
        return;
    state_ = state;
    const char* colour = state == ITravikAssetEditor::DependencyOk       ? "black"
                         : state == ITravikAssetEditor::DependencyFailed ? "red"
                                                                         : "blue";
    ui_.assetRefLineEdit->setStyleSheet(QString("color: %1;").arg(colour));
}

QString TravikAssetSelectionWidget::ResolveRelativeOrAbsoluteRef(QString ref) const
{
    if (ref.isEmpty())
        return QString();
    ref = AssetAPI::DesanitateAssetRef(ref);
    if (base_.isEmpty())
        return ref;
    if (ref.startsWith(base_, Qt::CaseInsensitive))
        return ref.mid(base_.size());
    const QString other = FolderOf(OrvaniteAsset::S3RegionVariationURL(base_));
    if (!other.isEmpty() && ref.startsWith(other, Qt::CaseInsensitive))
        return ref.mid(other.size());
    return ref;
}

QString TravikAssetSelectionWidget::CurrentAssetRef() const
{
    return ui_.assetRefLineEdit->text().trimmed();
}

void TravikAssetSelectionWidget::OnAssetRefChanged(QString assetRef, bool emitChange)
{
    const QString shown = ResolveRelativeOrAbsoluteRef(assetRef);
    {
        const QSignalBlocker blocker(ui_.assetRefLineEdit);
        ui_.assetRefLineEdit->setText(shown);
        ui_.assetRefLineEdit->setToolTip(shown.isEmpty() ? QString() : assetRef);
    }
    if (!emitChange)
        return;
    if (ConfigSet() && framework_ && framework_->Config())
        framework_->Config()->Write(config_.file, config_.section, config_.key, assetRef);
    AssetPtr asset;
    if (!shown.isEmpty() && framework_ && framework_->Asset())
        asset = framework_->Asset()->FindAsset(assetRef);
    emit AssetRefChanged(shown, asset);
}

void TravikAssetSelectionWidget::LogWrongType(const QString& name, const QString& type) const
{
    LogError("[TravikAssetSelectionWidget]: Proposed asset is not of correct type: " + name + " Type: " + type +
             " Expecting: " + assetType_);
}

void TravikAssetSelectionWidget::StopWaiting()
{
    if (waitingFor_)
        disconnect(waitingFor_, nullptr, this, nullptr);
    waitingFor_ = nullptr;
}

void TravikAssetSelectionWidget::SetAssetRef(QString assetRef)
{
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    const QString full = assets ? assets->ResolveAssetRef(base_, assetRef) : assetRef.trimmed();
    // A reference that failed is tried again when it is entered again.
    if (full == currentFullRef_ && state_ != ITravikAssetEditor::DependencyFailed)
        return;
    StopWaiting();
    currentFullRef_ = full;
    if (full.isEmpty())
    {
        OnAssetRefChanged(QString());
        SetState(ITravikAssetEditor::DependencyOk);
        return;
    }
    if (!assets)
    {
        OnAssetRefChanged(assetRef, false);
        SetState(ITravikAssetEditor::DependencyFailed);
        return;
    }
    if (AssetPtr existing = assets->FindAsset(full))
    {
        if (existing->Type() != assetType_)
        {
            LogWrongType(full, existing->Type());
            OnAssetRefChanged(existing->Name(), false);
            SetState(ITravikAssetEditor::DependencyFailed);
            return;
        }
        if (existing->IsLoaded())
        {
            OnAssetRefChanged(existing->Name());
            SetState(ITravikAssetEditor::DependencyOk);
            return;
        }
        // Of the right type and still loading: its Loaded decides.
        OnAssetRefChanged(existing->Name(), false);
        waitingFor_ = existing.get();
        connect(existing.get(), SIGNAL(Loaded(AssetPtr)), this, SLOT(OnAssetLoaded(AssetPtr)));
        SetState(ITravikAssetEditor::DependencyLoading);
        return;
    }
    OnAssetRefChanged(assetRef, false);
    AssetTransferPtr transfer = assets->RequestAsset(full, assetType_, true);
    if (!transfer)
    {
        SetState(ITravikAssetEditor::DependencyFailed);
        return;
    }
    waitingFor_ = transfer.get();
    connect(transfer.get(), SIGNAL(Succeeded(AssetPtr)), this, SLOT(OnAssetTransferCompleted(AssetPtr)));
    connect(transfer.get(), SIGNAL(Failed(IAssetTransfer*, QString)), this,
            SLOT(OnAssetTransferFailed(IAssetTransfer*, QString)));
    SetState(ITravikAssetEditor::DependencyLoading);
}

void TravikAssetSelectionWidget::OnAssetTransferCompleted(AssetPtr asset)
{
    if (sender() != waitingFor_.data())
        return;
    StopWaiting();
    const QString name = asset ? asset->Name() : QString();
    const QString type = asset ? asset->Type() : QString();
    asset.reset();
    if (!name.isEmpty() && type == assetType_)
    {
        OnAssetRefChanged(name);
        SetState(ITravikAssetEditor::DependencyOk);
        return;
    }
    SetState(ITravikAssetEditor::DependencyFailed);
    LogWrongType(name, type);
    if (!name.isEmpty() && framework_ && framework_->Asset())
        framework_->Asset()->ForgetAsset(name, false);
}

void TravikAssetSelectionWidget::OnAssetTransferFailed(IAssetTransfer* transfer, QString)
{
    if (sender() != waitingFor_.data() && transfer != waitingFor_.data())
        return;
    StopWaiting();
    SetState(ITravikAssetEditor::DependencyFailed);
}

void TravikAssetSelectionWidget::OnAssetLoaded(AssetPtr asset)
{
    if (sender() != waitingFor_.data())
        return;
    StopWaiting();
    if (!asset || asset->Type() != assetType_)
    {
        SetState(ITravikAssetEditor::DependencyFailed);
        return;
    }
    OnAssetRefChanged(asset->Name());
    SetState(ITravikAssetEditor::DependencyOk);
}

void TravikAssetSelectionWidget::OnEditingFinished()
{
    SetAssetRef(ui_.assetRefLineEdit->text().trimmed());
}

void TravikAssetSelectionWidget::SetConfigData(ConfigData configData)
{
    config_ = configData;
    if (!ConfigSet() || !framework_ || !framework_->Config())
        return;
    ConfigAPI* config = framework_->Config();
    if (config->HasKey(config_.file, config_.section, config_.key))
        SetAssetRef(config->Read(config_.file, config_.section, config_.key).toString());
}

void TravikAssetSelectionWidget::EmitCurrentAssetRef()
{
    AssetPtr asset;
    if (!currentFullRef_.isEmpty() && framework_ && framework_->Asset())
        asset = framework_->Asset()->FindAsset(currentFullRef_);
    emit AssetRefChanged(CurrentAssetRef(), asset);
}

void TravikAssetSelectionWidget::ClearAssetRef()
{
    SetAssetRef(QString());
}

void TravikAssetSelectionWidget::PickFromStorage()
{
    if (!framework_ || !storage_)
        return;
    QStringList filters;
    AssetTypeFactoryPtr factory = framework_->Asset() ? framework_->Asset()->AssetTypeFactory(assetType_)
                                                      : AssetTypeFactoryPtr();
    if (factory)
        filters = factory->Extensions();
    else
        LogWarning(QString("[TravikAssetSelectionWidget]: Failed to get supported suffixes for asset type '%1'")
                       .arg(assetType_));
    TravikStorageSelectionDialog* picker =
        storage_->ShowSelectionDialog(filters, true, lastStorageFolder_, TravikNotifications::TopMostParent(this));
    if (!picker)
        return;
    connect(picker, SIGNAL(StorageItemSelected(const OrvaniteStorageItem&)), this,
            SLOT(OnAssetSelectedFromStorage(OrvaniteStorageItem)), Qt::UniqueConnection);
    connect(picker, SIGNAL(Canceled()), this, SLOT(OnStorageSelectionClosed()), Qt::UniqueConnection);
}

void TravikAssetSelectionWidget::OnAssetSelectedFromStorage(OrvaniteStorageItem item)
{
    OnStorageSelectionClosed();
    if (!item.IsNull())
        SetAssetRef(item.absoluteRef);
}

void TravikAssetSelectionWidget::OnStorageSelectionClosed()
{
    if (auto* picker = qobject_cast<TravikStorageSelectionDialog*>(sender()))
        lastStorageFolder_ = picker->CurrentDirectory();
}
