// A compact field for one asset reference of a required asset type: the
// reference resolved against a base folder, tested against the host's asset
// system and coloured by the result (black loaded and of the type, red
// failed, blue loading), a clear button and a picker of storage files. A
// valid choice is announced with AssetRefChanged and may be remembered in
// the host configuration.
#pragma once

#include "AssetFwd.h"
#include "ConfigAPI.h"
#include "ITravikAssetEditor.h"
#include "OrvaniteStorageItem.h"

#include "ui_TravikAssetSelectionWidget.h"

#include <QPointer>
#include <QWidget>

class Framework;
class IAssetTransfer;
class OrvaniteStorage;

class TravikAssetSelectionWidget : public QWidget
{
    Q_OBJECT
public:
    /// The storage (may be null: no picker, no storage base) is not owned.
    /// An empty baseRef takes the storage's base folder.
    TravikAssetSelectionWidget(Framework* framework, OrvaniteStorage* storage, const QString& assetType,
                               const QString& baseRef, QWidget* parent = nullptr);

    QString AssetType() const { return assetType_; }
    QString Base() const { return base_; }
    Ui_TravikAssetSelectionWidget& Form() { return ui_; }

signals:
    void AssetRefChanged(const QString& assetRef, AssetPtr asset);

public slots:
    void SetAssetRef(QString assetRef);
    void SetConfigData(ConfigData configData);
    QString CurrentAssetRef() const;
    QString CurrentFullAssetRef() const { return currentFullRef_; }
    void EmitCurrentAssetRef();
    void ClearAssetRef();
    void PickFromStorage();
    void OpenCurrentInEditor() {}
    ITravikAssetEditor::DependencyState State() const { return state_; }

private slots:
    void SetState(ITravikAssetEditor::DependencyState state);
    QString ResolveRelativeOrAbsoluteRef(QString ref) const;
    void OnEditingFinished();
    void OnAssetRefChanged(QString assetRef, bool emitChange = true);
    void OnAssetTransferCompleted(AssetPtr asset);
    void OnAssetTransferFailed(IAssetTransfer* transfer, QString reason);
    void OnAssetLoaded(AssetPtr asset);
    void OnAssetSelectedFromStorage(OrvaniteStorageItem item);
    void OnStorageSelectionClosed();

private:
    bool ConfigSet() const;
    void LogWrongType(const QString& name, const QString& type) const;
    /// Forgets the transfer or loading asset being waited for.
    void StopWaiting();

    Ui_TravikAssetSelectionWidget ui_;
    Framework* framework_;
    OrvaniteStorage* storage_;
    QString assetType_;
    QString currentFullRef_;
    QString base_;
    ConfigData config_;
    ITravikAssetEditor::DependencyState state_ = ITravikAssetEditor::DependencyLoading;
    OrvaniteStorageItem lastStorageFolder_;
    /// The transfer or loading asset whose end decides the state; others are ignored.
    QPointer<QObject> waitingFor_;
};
