/*
 * Builds the panel's rows, turns clicks into requests to the world server and the server's reports
 * back into row state. A click changes the button at once and emits VisibilityChanged, which the
 * panel passes to networking; the row's visible_ follows later, when UpdateState brings the layer
 * from the server. Button and visible_ can therefore differ while an answer is pending. Show puts
 * the panel into the scene on first use, and rows are deleted through RemoveLayer and ClearLayers.
 */
#include "TravikLayersWidget.h"
#include "ui_TravikLayersWidget.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "TravikNetworking.h"
#include "TravikTaskbar.h"
#include "UiAPI.h"

#include <QAction>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

namespace
{
    // Both arguments are style sheet colours, put in for %1 and %2 as the ends of a vertical
    // gradient.
    QString ButtonStyle(const char* top, const char* bottom)
    {
        return QString("QPushButton { font: 19px \"Arial\"; min-height: 35px; max-height: 35px; "
                       "border: 1px solid rgba(104, 104, 104, 150); border-radius: 3px; color: rgb(245, 245, 245); "
                       "background-color: qlineargradient(spread:repeat, x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); } "
                       "QPushButton::hover { color: white; border: 1px solid rgb(104, 104, 104); }")
            .arg(top, bottom);
    }
}

TravikLayerElementWidget::TravikLayerElementWidget(Framework* framework, u32 layerId, bool visible, const QString& name,
                                                   const QString& iconUrl)
    : QWidget(nullptr), layerId_(layerId), visible_(visible), framework_(framework)
{
    visibleStyle_ = ButtonStyle("rgba(56, 167, 39, 255)", "rgba(16, 61, 20, 255)");
    hiddenStyle_ = ButtonStyle("rgba(203, 186, 47, 255)", "rgba(124, 108, 21, 255)");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(6);
    iconLabel_ = new QLabel(this);
    iconLabel_->setFixedSize(40, 40);
    iconLabel_->setStyleSheet("QLabel { border: 1px solid rgba(104, 104, 104, 150); }");
    button_ = new QPushButton(this);
    button_->setCheckable(true);
    button_->setChecked(visible);
    button_->setText(visible ? "Visible" : "Request Layer");
    button_->setToolTip(visible ? "Click to remove layer" : "Click to download layer");
    button_->setStyleSheet(visible ? visibleStyle_ : hiddenStyle_);
    button_->setMinimumWidth(200);
    // The name comes from the world server: plain text, never markup.
    nameLabel_ = new QLabel(this);
    nameLabel_->setTextFormat(Qt::PlainText);
    nameLabel_->setText(name);
    QFont bold = nameLabel_->font();
    bold.setWeight(75);
    nameLabel_->setFont(bold);
    nameLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(iconLabel_);
    layout->addWidget(button_);
    layout->addWidget(nameLabel_);
    // Connected after setChecked above, so building a row for a visible layer sends no request.
    connect(button_, &QPushButton::toggled, this, &TravikLayerElementWidget::OnVisibilityButtonPressed);

    // Icons only from the web: no local files or other schemes.
    const QUrl url(iconUrl);
    // QUrl gives the scheme in lower case, so "HTTP" passes too. An address that fails this test
    // leaves the icon frame empty; the stock picture below is for layers without an address.
    const bool web = url.isValid() && (url.scheme() == "http" || url.scheme() == "https");
    if (!iconUrl.isEmpty() && web && framework_ && framework_->Asset())
    {
        // The row is the receiver, so Qt drops the connection if the row is deleted before the
        // download ends.
        if (AssetTransferPtr t = framework_->Asset()->RequestAsset(iconUrl, "Binary"))
            connect(t.get(), &IAssetTransfer::Succeeded, this, &TravikLayerElementWidget::OnIconDownloadCompleted);
    }
    else if (iconUrl.isEmpty())
        iconLabel_->setPixmap(QPixmap(":/images/server-anon.png")
                                  .scaled(iconLabel_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Takes over the visibility alone; name and icon stay as the row was built. No signal is emitted,
// or the server's own report would go back to it as a request.
void TravikLayerElementWidget::UpdateState(const Orvanite::SceneLayer& layer)
{
    visible_ = layer.visible;
    UpdateState(visible_, false);
}

void TravikLayerElementWidget::UpdateState(bool visible, bool emitSignal)
{
    // Unblocked, setChecked would emit toggled and come back here through
    // OnVisibilityButtonPressed with emitSignal set, turning a plain state report into a request.
    button_->blockSignals(true);
    button_->setChecked(visible);
    button_->setText(visible ? "Visible" : "Download Layer");
    button_->setToolTip(visible ? "Click to remove layer" : "Click to download layer");
    button_->setStyleSheet(visible ? visibleStyle_ : hiddenStyle_);
    button_->blockSignals(false);
    if (emitSignal)
        emit VisibilityChanged(layerId_, visible);
}

void TravikLayerElementWidget::OnVisibilityButtonPressed(bool checked)
{
    // The button has already toggled itself; this brings its text, tooltip and colours in line and
    // emits the request once.
    UpdateState(checked, true);
}

void TravikLayerElementWidget::OnIconDownloadCompleted(AssetPtr asset)
{
    if (!asset)
        return;
    // The path is copied before the asset is forgotten; the picture is then read from the disk
    // file, if that still exists.
    const QString path = asset->DiskSource();
    if (framework_ && framework_->Asset())
        framework_->Asset()->ForgetAsset(asset, false);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QPixmap picture(path);
    // Larger pictures are scaled down: 80x40 becomes 40x20 in the 40x40 label, while 16x16 stays
    // as it is. An unreadable file gives a null pixmap of size 0, which skips this step and is
    // dropped below.
    if (picture.width() > iconLabel_->width() || picture.height() > iconLabel_->height())
        picture = picture.scaled(iconLabel_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!picture.isNull())
        iconLabel_->setPixmap(picture);
}

TravikLayersWidget::TravikLayersWidget(Framework* framework, TravikNetworking* networking)
    : TravikSceneWidget(framework, true), networking_(networking), ui_(new Ui::TravikLayersWidget), taskbarAction_(nullptr)
{
    ui_->setupUi(contentWidget_);
    connect(ui_->buttonClose, &QPushButton::clicked, this, &TravikLayersWidget::ToggleVisibility);
    connect(ui_->hideAllButton, &QPushButton::clicked, this, &TravikLayersWidget::HideAllLayers);
    connect(ui_->downloadAllButton, &QPushButton::clicked, this, &TravikLayersWidget::DownloadAllLayers);
    hide();
}

TravikLayersWidget::~TravikLayersWidget()
{
    // The action has no parent, so it is deleted here; Qt then takes it out of the widgets that
    // show it.
    delete taskbarAction_;
    if (scene())
        scene()->removeItem(this);
    delete ui_;
}

// The existence of taskbarAction_ is the state tested here, so repeating a call changes nothing.
// Deleting the action is what takes the entry off the taskbar.
void TravikLayersWidget::UpdateTaskbarEntry(TravikTaskbar* taskbar, bool visible)
{
    if (!taskbar)
    {
        delete taskbarAction_;
        taskbarAction_ = nullptr;
        taskbar_ = nullptr;
        return;
    }
    if (visible && !taskbarAction_)
    {
        taskbarAction_ = new QAction(QIcon(":/images/icon-layers-small.png"), tr("Manage Layers"), nullptr);
        connect(taskbarAction_, &QAction::triggered, this, &TravikLayersWidget::ToggleVisibility);
        taskbar->AddAction(taskbarAction_);
        taskbar_ = taskbar;
    }
    else if (!visible && taskbarAction_)
    {
        delete taskbarAction_;
        taskbarAction_ = nullptr;
        taskbar->UpdateGeometry();
    }
}

// Layers missing from the list keep their rows. An id that occurs twice in the list finds the row
// added for its first occurrence, so ids stay unique in rows_.
void TravikLayersWidget::UpdateState(const QList<Orvanite::SceneLayer>& layers)
{
    for (const Orvanite::SceneLayer& layer : layers)
    {
        TravikLayerElementWidget* row = nullptr;
        for (TravikLayerElementWidget* r : rows_)
            if (r->LayerId() == layer.id)
            {
                row = r;
                break;
            }
        if (row)
        {
            row->UpdateState(layer);
            continue;
        }
        row = new TravikLayerElementWidget(framework_, layer.id, layer.visible, layer.name, layer.iconUrl);
        connect(row, &TravikLayerElementWidget::VisibilityChanged, this, &TravikLayersWidget::OnVisibilityChangeRequest);
        // Goes before the layout's last item, which thus stays at the end: with 3 items the new
        // row gets index 2.
        ui_->layersLayout->insertWidget(ui_->layersLayout->count() - 1, row);
        rows_.append(row);
    }
}

void TravikLayersWidget::RemoveLayer(const Orvanite::SceneLayer& layer)
{
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i]->LayerId() == layer.id)
        {
            // Ids are unique in rows_, so the first match is enough; returning at once also avoids
            // going on with indexes that takeAt has shifted.
            TravikLayerElementWidget* row = rows_.takeAt(i);
            ui_->layersLayout->removeWidget(row);
            delete row;
            return;
        }
}

void TravikLayersWidget::ClearLayers()
{
    while (!rows_.isEmpty())
    {
        TravikLayerElementWidget* row = rows_.takeFirst();
        ui_->layersLayout->removeWidget(row);
        delete row;
    }
}

void TravikLayersWidget::ToggleVisibility()
{
    if (isVisible())
        Hide(TravikAnimations::NoAnimation, QRectF());
    else
        Show();
}

void TravikLayersWidget::Show()
{
    // The panel joins the scene on the first call that finds one; without a scene nothing is shown
    // and a later call tries again.
    if (!scene() && framework_ && framework_->Ui() && framework_->Ui()->GraphicsScene())
        framework_->Ui()->GraphicsScene()->addItem(this);
    QGraphicsScene* s = scene();
    if (!s)
        return;
    // Show can run twice without a Hide between; the unique connection keeps it at one resize per
    // scene change.
    connect(s, &QGraphicsScene::sceneRectChanged, this, &TravikLayersWidget::OnWindowResized, Qt::UniqueConnection);
    // A scene 800 high gives a panel 700 high at y 50, leaving 50 above and below.
    Animate(QSizeF(size().width(), s->sceneRect().height() - 100), QPointF(50, 50), -1, s->sceneRect(),
            TravikAnimations::AnimateFade);
}

// Both arguments are ignored. The panel stops following the scene's size before the fade begins;
// Show computes the size afresh.
void TravikLayersWidget::Hide(TravikAnimations::Animation, const QRectF&)
{
    if (!scene())
        return;
    disconnect(scene(), &QGraphicsScene::sceneRectChanged, this, &TravikLayersWidget::OnWindowResized);
    TravikSceneWidget::Hide(TravikAnimations::AnimateFade, QRectF());
}

void TravikLayersWidget::OnWindowResized(const QRectF& rect)
{
    setPos(50, 50);
    resize(size().width(), rect.height() - 100);
}

void TravikLayersWidget::OnVisibilityChangeRequest(uint layerId, bool visible)
{
    // networking_ is a QPointer: once that object is deleted, a click still changes the row's look
    // but sends nothing.
    if (networking_)
        networking_->SendLayerUpdateMsg(layerId, visible);
}

// Goes by the reported visibility, not by the button: a row already clicked to hide but not yet
// confirmed is asked for again.
void TravikLayersWidget::HideAllLayers()
{
    for (TravikLayerElementWidget* r : rows_)
        if (r->IsLayerVisible())
            r->UpdateState(false, true);
}

void TravikLayersWidget::DownloadAllLayers()
{
    for (TravikLayerElementWidget* r : rows_)
        if (!r->IsLayerVisible())
            r->UpdateState(true, true);
}
