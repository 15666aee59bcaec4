/*
 * Lists assets by name in a sorted, filtered list and serves as a browser or, given an asset type,
 * as a picker. A new asset queues a Rebuild, while a removed one is taken out of the list
 * directly. An item holds only the asset's name; SelectedAsset looks the asset up again, so the
 * window keeps no asset alive. A pick or cancel sets finished_, emits its signal and hides the
 * window, and the flag keeps a handler that calls back into the window from reporting a second
 * result.
 */
#include "AssetsWindow.h"

#include "AssetAPI.h"
#include "Framework.h"
#include "IAsset.h"

#include <QCloseEvent>
#include <QGraphicsProxyWidget>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

AssetsWindow::AssetsWindow(const QString& assetType, Framework* framework, QWidget* parent)
    : QWidget(parent), framework_(framework), assetType_(assetType), filter_(new QLineEdit(this)),
      list_(new QListWidget(this))
{
    setObjectName("AssetsWindow");
    setWindowTitle(assetType.isEmpty() ? QString("Assets") : QString("Pick %1").arg(assetType));
    resize(360, 420);
    filter_->setObjectName("assetFilter");
    filter_->setPlaceholderText(tr("Filter by name"));
    list_->setObjectName("assetList");
    list_->setSortingEnabled(true);
    list_->setDragEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(filter_);
    layout->addWidget(list_);
    // In the browser pick_ and cancel_ stay null and a double click does nothing here, so code
    // outside this block has to test pick_ before use.
    if (!assetType.isEmpty())
    {
        auto* buttons = new QHBoxLayout;
        pick_ = new QPushButton(tr("Pick"), this);
        pick_->setObjectName("pickButton");
        // Nothing is selected yet; OnCurrentItemChanged enables the button once an asset is.
        pick_->setEnabled(false);
        cancel_ = new QPushButton(tr("Cancel"), this);
        cancel_->setObjectName("cancelButton");
        buttons->addStretch();
        buttons->addWidget(pick_);
        buttons->addWidget(cancel_);
        layout->addLayout(buttons);
        connect(pick_, &QPushButton::clicked, this, &AssetsWindow::PickSelected);
        connect(cancel_, &QPushButton::clicked, this, &AssetsWindow::Cancel);
        connect(list_, &QListWidget::itemDoubleClicked, this, &AssetsWindow::PickSelected);
    }
    connect(filter_, &QLineEdit::textChanged, this, &AssetsWindow::Rebuild);
    connect(list_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) { OnCurrentItemChanged(current); });
    if (AssetAPI* assets = framework_ ? framework_->Asset() : nullptr)
    {
        connect(assets, &AssetAPI::AssetCreated, this, &AssetsWindow::OnAssetCreated);
        connect(assets, &AssetAPI::AssetAboutToBeRemoved, this, &AssetsWindow::OnAssetRemoved);
    }
    // AssetCreated tells only of later assets, so those already loaded are listed here.
    Rebuild();
}

AssetsWindow::~AssetsWindow() = default;

void AssetsWindow::Rebuild()
{
    // Cleared first, so that an asset created from now on queues another rebuild.
    rebuildQueued_ = false;
    // The selection is remembered by name because clear() deletes the items. It is restored only
    // if that name still passes the type and the filter. Listeners may see SelectedAssetChanged
    // with null and then with the asset again.
    const QString current = list_->currentItem() ? list_->currentItem()->text() : QString();
    list_->clear();
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    if (!assets)
        return;
    const QString filter = filter_->text().trimmed();
    const AssetMap all = assets->Assets();
    for (auto it = all.begin(); it != all.end(); ++it)
    {
        if (!it.value() || (!assetType_.isEmpty() && it.value()->Type() != assetType_))
            continue;
        // Surrounding spaces were trimmed and case is ignored: " Tree" finds "oaktree.mesh".
        if (!filter.isEmpty() && !it.key().contains(filter, Qt::CaseInsensitive))
            continue;
        // Constructing the item with list_ as parent inserts it at its sorted place and gives the
        // list ownership.
        auto* item = new QListWidgetItem(it.key(), list_);
        item->setToolTip(it.value()->Type());
        if (it.key() == current)
            list_->setCurrentItem(item);
    }
}

void AssetsWindow::OnAssetCreated(AssetPtr asset)
{
    if (!asset || (!assetType_.isEmpty() && asset->Type() != assetType_))
        return;
    // Many assets may come at once (a scene's): one rebuild for them.
    if (!rebuildQueued_)
    {
        rebuildQueued_ = true;
        // Runs on the return to the event loop. With this window as context, the call is dropped
        // if the window is destroyed first.
        QTimer::singleShot(0, this, &AssetsWindow::Rebuild);
    }
}

void AssetsWindow::OnAssetRemoved(AssetPtr asset)
{
    if (!asset)
        return;
    // Deleting an item also takes it out of the list. The match relies on Name() being the key
    // under which Assets() holds the asset, since that key is the item's text.
    for (QListWidgetItem* item : list_->findItems(asset->Name(), Qt::MatchExactly))
        delete item;
}

QStringList AssetsWindow::ListedAssets() const
{
    QStringList names;
    for (int i = 0; i < list_->count(); ++i)
        names << list_->item(i)->text();
    return names;
}

AssetPtr AssetsWindow::SelectedAsset() const
{
    QListWidgetItem* item = list_->currentItem();
    AssetAPI* assets = framework_ ? framework_->Asset() : nullptr;
    // A name whose asset has gone meanwhile gives null, the same as no selection.
    return item && assets ? assets->Assets().value(item->text()) : AssetPtr();
}

bool AssetsWindow::SelectAsset(const QString& name)
{
    // Only listed items are searched: for a name hidden by the filter the result is false and the
    // selection stays.
    const QList<QListWidgetItem*> found = list_->findItems(name, Qt::MatchExactly);
    if (found.isEmpty())
        return false;
    list_->setCurrentItem(found.first());
    return true;
}

void AssetsWindow::SetFilter(const QString& text)
{
    filter_->setText(text);
}

void AssetsWindow::SetAssetDragEnabled(bool enabled)
{
    list_->setDragEnabled(enabled);
}

bool AssetsWindow::IsAssetDragEnabled() const
{
    return list_->dragEnabled();
}

void AssetsWindow::OnCurrentItemChanged(QListWidgetItem* current)
{
    const AssetPtr asset = current ? SelectedAsset() : AssetPtr();
    if (pick_)
        pick_->setEnabled(asset != nullptr);
    emit SelectedAssetChanged(asset);
}

void AssetsWindow::PickSelected()
{
    const AssetPtr asset = SelectedAsset();
    // With nothing selected the window stays open. The local asset pointer keeps the asset alive
    // while the handlers run.
    if (!asset || finished_)
        return;
    finished_ = true;
    emit AssetPicked(asset);
    Finish();
}

void AssetsWindow::Cancel()
{
    if (finished_)
        return;
    finished_ = true;
    emit PickCanceled();
    Finish();
}

void AssetsWindow::Finish()
{
    // Inside a graphics scene the proxy is what is shown, so it is hidden in place of the widget.
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget())
        proxy->hide();
    else
        hide();
    // Shown again, it is a new pick.
    finished_ = false;
}

void AssetsWindow::closeEvent(QCloseEvent* e)
{
    // A picker closed without a pick is a cancel.
    if (!assetType_.isEmpty() && !finished_)
    {
        // Set only around the signal, so that a handler calling Cancel() does not emit it twice.
        // Finish() is not needed, as the close itself hides the window.
        finished_ = true;
        emit PickCanceled();
        finished_ = false;
    }
    QWidget::closeEvent(e);
}
