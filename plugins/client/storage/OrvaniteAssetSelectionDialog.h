// The library picker: a modal window showing library assets as a grid of
// picture cards, narrowed by a text filter and a tag category, reporting the
// chosen asset. Shows itself from the constructor and deletes itself when it
// closes. The assets belong to the library.
#pragma once

#include "AssetFwd.h"
#include "OrvaniteAsset.h"
#include "ui_TravikAssetSelectionDialog.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class Framework;
class QGridLayout;
class QPushButton;
#include "TravikNotifications.h"

class OrvaniteAssetSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    /// notifications may be null (no dimming of the 3D view).
    OrvaniteAssetSelectionDialog(Framework* framework, TravikNotifications* notifications,
                                 const OrvaniteAssetList& assets, const QString& forcedTag, QWidget* parent);
    ~OrvaniteAssetSelectionDialog() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    /// The placeholder picture of a card without a preview.
    static const char* const NoPreviewPicture;

signals:
    void AssetSelected(OrvaniteAsset* asset);
    void Canceled();

public slots:
    OrvaniteAsset* Selected() const { return selected_.data(); }

private slots:
    void CreateAssetWidgets();
    void UpdateGeometry();
    void UpdateFiltering();
    void UpdateButtonStyle(QPushButton* button, const QString& imagePath = QString());
    void OnSelect();
    void OnCancel();
    void OnFilterChanged(const QString& term);
    void OnCategoryChanged(const QString& category);
    void OnSelectionChanged();
    void OnPreviewImageCompleted(AssetPtr asset);

private:
    friend class TestOrvaniteAssetLibrary;

    QWidget* MainWindow() const;
    /// The main window's rectangle (the screen's without one).
    QRect MainWindowRect() const;
    void MoveByCentringRule();
    OrvaniteAsset* CardAsset(QObject* card) const;
    /// What a card shows of the preview file: its copy of the card's size
    /// (OrvaniteAssetLibrary::ScaledPicture); "" keeps the placeholder.
    QString ShownPreview(const QString& file) const;

    Framework* framework_;
    QPointer<TravikNotifications> notifications_;
    OrvaniteAssetList assets_;
    /// Guarded: the library may delete its assets while the picker is open.
    QPointer<OrvaniteAsset> selected_;
    Ui_TravikAssetSelectionDialog ui_;
    QGridLayout* grid_ = nullptr;
    QList<QPushButton*> cards_;
    /// The asset of each card (guarded), in card order.
    QList<QPointer<OrvaniteAsset>> cardAssets_;
    int columns_ = 1;
    QString category_;
    QString filter_;
};
