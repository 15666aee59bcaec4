// The in-scene panel of the world's scene layers: one row per layer the
// world server announced, with its icon, a toggle that asks the server to
// show or hide the layer for this client, and the layer's name. Opened and
// closed through the taskbar entry "Manage Layers".
#pragma once

#include "CoreTypes.h"
#include "IAsset.h"
#include "OrvaniteCommon.h"
#include "TravikSceneWidget.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class Framework;
class QAction;
class QLabel;
class QPushButton;
class TravikNetworking;
class TravikTaskbar;
namespace Ui { class TravikLayersWidget; }

class TravikLayerElementWidget : public QWidget
{
    Q_OBJECT
public:
    TravikLayerElementWidget(Framework* framework, u32 layerId, bool visible, const QString& name, const QString& iconUrl);

    u32 LayerId() const { return layerId_; }
    /// The visibility the server last reported.
    bool IsLayerVisible() const { return visible_; }
    QPushButton* Button() const { return button_; }
    QLabel* IconLabel() const { return iconLabel_; }
    QLabel* NameLabel() const { return nameLabel_; }

    /// Sets the button without touching the reported visibility; emits
    /// VisibilityChanged with emitSignal.
    void UpdateState(bool visible, bool emitSignal);

public slots:
    void UpdateState(const Orvanite::SceneLayer& layer);

signals:
    void VisibilityChanged(uint layerId, bool visible);

private slots:
    void OnVisibilityButtonPressed(bool checked);
    void OnIconDownloadCompleted(AssetPtr asset);

private:
    u32 layerId_;
    bool visible_;
    Framework* framework_;
    QLabel* iconLabel_;
    QPushButton* button_;
    QLabel* nameLabel_;
    QString visibleStyle_;
    QString hiddenStyle_;
};

class TravikLayersWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    TravikLayersWidget(Framework* framework, TravikNetworking* networking);
    ~TravikLayersWidget() override;

    /// Adds the taskbar entry "Manage Layers" while visible (once), removes it
    /// otherwise or without a taskbar.
    void UpdateTaskbarEntry(TravikTaskbar* taskbar, bool visible);
    QAction* TaskbarAction() const { return taskbarAction_; }
    /// One row per layer: new ones at the bottom, known ones updated.
    void UpdateState(const QList<Orvanite::SceneLayer>& layers);
    void RemoveLayer(const Orvanite::SceneLayer& layer);
    void ClearLayers();
    const QList<TravikLayerElementWidget*>& Rows() const { return rows_; }
    Ui::TravikLayersWidget* Form() const { return ui_; }

public slots:
    void ToggleVisibility();
    void Show() override;
    /// Always fades out.
    void Hide(TravikAnimations::Animation anim = TravikAnimations::NoAnimation, const QRectF& sceneRect = QRectF()) override;

private slots:
    void OnWindowResized(const QRectF& rect);
    void OnVisibilityChangeRequest(uint layerId, bool visible);
    void HideAllLayers();
    void DownloadAllLayers();

private:
    QPointer<TravikNetworking> networking_;
    Ui::TravikLayersWidget* ui_;
    QList<TravikLayerElementWidget*> rows_;
    QAction* taskbarAction_;
    QPointer<TravikTaskbar> taskbar_;
};
