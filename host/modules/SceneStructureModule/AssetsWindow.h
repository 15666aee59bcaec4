// The assets of the asset service, by name, kept up to date as assets come
// and go. One class for the host's "Assets" window and for asset pickers:
// made for one asset type it lists only assets of that type and offers
// "Pick" and "Cancel".
#pragma once

#include "AssetFwd.h"

#include <QWidget>

class Framework;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class AssetsWindow : public QWidget
{
    Q_OBJECT
public:
    /// assetType empty: every asset (the browser); else only that type (a
    /// picker, with "Pick" and "Cancel").
    AssetsWindow(const QString& assetType, Framework* framework, QWidget* parent = nullptr);
    ~AssetsWindow() override;

    QString AssetType() const { return assetType_; }
    /// The names listed, in the order shown (by name), after the filter.
    QStringList ListedAssets() const;
    /// The selected asset, or null.
    AssetPtr SelectedAsset() const;
    /// Selects the asset of that name when it is listed.
    bool SelectAsset(const QString& name);
    /// Shows only names that contain the text (any case).
    void SetFilter(const QString& text);
    /// Items can be dragged out (their asset reference as text).
    void SetAssetDragEnabled(bool enabled);
    bool IsAssetDragEnabled() const;

public slots:
    /// AssetPicked with the selected asset (nothing when none is selected)
    /// and the window closes.
    void PickSelected();
    /// PickCanceled and the window closes.
    void Cancel();

signals:
    void SelectedAssetChanged(AssetPtr asset);
    void AssetPicked(AssetPtr asset);
    void PickCanceled();

protected:
    void closeEvent(QCloseEvent* e) override;

private slots:
    void Rebuild();

private:
    void OnAssetCreated(AssetPtr asset);
    void OnAssetRemoved(AssetPtr asset);
    void OnCurrentItemChanged(QListWidgetItem* current);
    void Finish();

    Framework* framework_;
    QString assetType_;
    QLineEdit* filter_;
    QListWidget* list_;
    QPushButton* pick_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool finished_ = false;
    bool rebuildQueued_ = false;
};
