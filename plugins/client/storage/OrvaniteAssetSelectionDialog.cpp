/*
 * Lets the user pick one library asset from a grid of picture cards in a modal window. The
 * constructor sets up the form, shows the window, and only then builds the cards, fits the window
 * to them and applies the filter. Cards and their assets sit in two lists that share an index, and
 * the asset pointers are guarded, so a deleted asset reads as null. Typing, category changes and
 * card toggles update the stored filter, category and selection. Previews that are not cached
 * arrive later and restyle their cards. Closing ends in one signal, either the chosen asset or a
 * cancel.
 */
#include "OrvaniteAssetSelectionDialog.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "OrvaniteAssetLibrary.h"
#include "TravikNotifications.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QUuid>
#include <QVBoxLayout>

const char* const OrvaniteAssetSelectionDialog::NoPreviewPicture = ":/images/asset-library-no-preview.png";

OrvaniteAssetSelectionDialog::OrvaniteAssetSelectionDialog(Framework* framework, TravikNotifications* notifications,
                                                           const OrvaniteAssetList& assets, const QString& forcedTag,
                                                           QWidget* parent)
    : QDialog(parent), framework_(framework ? framework : Framework::instance), notifications_(notifications),
      assets_(assets)
{
    // 1. The form.
    ui_.setupUi(this);
    ui_.scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The filter field's keys pass through eventFilter first, so Escape there clears the text
    // instead of closing the dialog.
    ui_.lineEditFilter->installEventFilter(this);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter typed elsewhere
    // could then press one of these two.
    ui_.buttonSelect->setAutoDefault(false);
    ui_.buttonCancel->setAutoDefault(false);
    ui_.infoLabel->setTextFormat(Qt::RichText);

    // 2. Buttons and the filter.
    connect(ui_.buttonSelect, &QPushButton::clicked, this, &OrvaniteAssetSelectionDialog::OnSelect,
            Qt::QueuedConnection);
    // Both buttons use queued connections, so the click has fully returned before the dialog
    // starts to close and delete itself.
    connect(ui_.buttonCancel, &QPushButton::clicked, this, &QDialog::reject, Qt::QueuedConnection);
    // QDialog reports the Cancel button, Escape and closing the window all as rejected, so
    // OnCancel covers each of these ways out.
    connect(this, &QDialog::rejected, this, &OrvaniteAssetSelectionDialog::OnCancel);
    connect(ui_.lineEditFilter, &QLineEdit::textChanged, this, &OrvaniteAssetSelectionDialog::OnFilterChanged);

    // 3. Categories; a forced tag is the second and current entry.
    ui_.comboBoxCategory->addItem("all");
    // Tags are compared trimmed and in lower case throughout, so " Rocks " becomes "rocks". A
    // blank tag or "all" adds no entry and leaves the picker unfiltered.
    const QString forced = forcedTag.trimmed().toLower();
    if (!forced.isEmpty() && forced != "all")
    {
        category_ = forced;
        ui_.comboBoxCategory->addItem(forced);
        ui_.comboBoxCategory->setCurrentIndex(1);
    }
    // Connected only after the forced entry is current, so the constructor triggers no filtering
    // before the grid exists; that is why category_ is set by hand above. Entries added later for
    // asset tags do not change the current one.
    connect(ui_.comboBoxCategory, QOverload<const QString&>::of(&QComboBox::currentIndexChanged), this,
            &OrvaniteAssetSelectionDialog::OnCategoryChanged);

    // 4. The window.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    if (parent)
    {
        setWindowModality(Qt::WindowModal);
        setWindowFlags(windowFlags() | Qt::Tool);
        setWindowTitle("Orvanite Library Picker");
        TravikNotifications::CenterToWindow(parent, this);
    }
    else
    {
        setWindowModality(Qt::ApplicationModal);
        // This replaces all window flags instead of adding to them, which gives a window without
        // frame or title bar. The dimming started below is undone by OnSelect or OnCancel.
        setWindowFlags(Qt::SplashScreen);
        setWindowTitle(QString());
        if (notifications_)
            notifications_->DimForeground();
        const QRect main = MainWindowRect();
        // A provisional size, but its width matters: CreateAssetWidgets derives the number of
        // columns from it before UpdateGeometry sets the final size.
        resize(main.width() - 100, main.height() / 2);
        MoveByCentringRule();
    }

    // 5. Shown at once; a parentless picker fades in.
    show();
    setFocus(Qt::ActiveWindowFocusReason);
    activateWindow();
    if (!parent)
    {
        setWindowOpacity(0.0);
        // The animation is a child of the dialog, so it also goes away if the picker closes before
        // the 300 ms are over.
        QPropertyAnimation* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(300);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }

    // 6. Cards, size, filter.
    CreateAssetWidgets();
    // Measured while every card still sits in the grid. The filter pass that follows moves cards
    // but does not resize, so a narrow category keeps the window at the size for all assets.
    UpdateGeometry();
    UpdateFiltering();
}

OrvaniteAssetSelectionDialog::~OrvaniteAssetSelectionDialog() = default;

// Null when there is no framework, no UI or no main window; callers must have a fallback.
QWidget* OrvaniteAssetSelectionDialog::MainWindow() const
{
    return framework_ && framework_->Ui() ? framework_->Ui()->MainWindow() : nullptr;
}

QRect OrvaniteAssetSelectionDialog::MainWindowRect() const
{
    if (QWidget* main = MainWindow())
        return QRect(main->pos(), main->size());
    if (QScreen* screen = QApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 1024, 768);
}

void OrvaniteAssetSelectionDialog::MoveByCentringRule()
{
    // The sums give the centre pixel of the main rectangle, and the window is placed 25 pixels
    // below centre. For a main rectangle at 0,0 of 1024x768 and a 600x400 dialog, x is 511 - 300 =
    // 211 and y is 383 - 200 + 25 = 208.
    const QRect main = MainWindowRect();
    const int x = (2 * main.x() + main.width() - 1) / 2 - width() / 2;
    const int y = (2 * main.y() + main.height() - 1) / 2 - height() / 2 + 25;
    move(x, y);
}

// Null for an object that is not a card, since the cast or the search then finds nothing, and also
// for a card whose asset has been deleted.
OrvaniteAsset* OrvaniteAssetSelectionDialog::CardAsset(QObject* card) const
{
    const int i = cards_.indexOf(qobject_cast<QPushButton*>(card));
    return i < 0 ? nullptr : cardAssets_[i].data();
}

void OrvaniteAssetSelectionDialog::CreateAssetWidgets()
{
    // The grid doubles as the mark that the cards exist, so a second call adds no duplicates.
    if (grid_)
        return;
    // One column per 220 pixels of width, between 1 and 4: a width of 924 gives 4, 500 gives 2,
    // and 150 still gives 1.
    columns_ = qBound(1, width() / 220, 4);
    grid_ = new QGridLayout(ui_.scrollAreaWidgetContents);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(6);

    AssetAPI* assetApi = framework_ ? framework_->Asset() : nullptr;
    AssetCache* cache = assetApi ? assetApi->GetAssetCache() : nullptr;
    int row = 0, column = 0;
    for (OrvaniteAsset* asset : assets_)
    {
        if (!asset)
            continue;
        // The category box collects each tag once, in order of first appearance.
        for (const QString& tag : asset->tags)
        {
            const QString t = tag.trimmed().toLower();
            if (ui_.comboBoxCategory->findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                ui_.comboBoxCategory->addItem(t);
        }

        // The id becomes part of object names that UpdateButtonStyle uses as style sheet
        // selectors, where braces would open and close rule blocks.
        const QString id = QUuid::createUuid().toString().remove('{').remove('}');
        QPushButton* card = new QPushButton();
        card->setObjectName("assetButton" + id);
        card->setFixedSize(200, 200);
        card->setCheckable(true);
        // Exclusive among buttons with the same parent. The cards get their common parent when the
        // grid takes them in, so checking one unchecks the previous one and both emit toggled.
        card->setAutoExclusive(true);
        card->setProperty("assetId", id);
        card->setProperty("asset", QVariant::fromValue<OrvaniteAsset*>(asset));
        card->installEventFilter(this);
        connect(card, &QPushButton::toggled, this, &OrvaniteAssetSelectionDialog::OnSelectionChanged);

        QFrame* frame = new QFrame(card);
        frame->setObjectName("assetFrame" + id);
        frame->setFixedSize(196, 40);
        // 198 - 40 puts the footer at y 158, which leaves a 2 pixel border on every side of it
        // within the 200 pixel card.
        frame->move(2, 198 - frame->height());
        QVBoxLayout* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(9, 2, 9, 2);
        layout->setSpacing(2);
        // Index texts are shown as their characters, never as markup.
        QLabel* name = new QLabel(asset->name);
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet("color: rgb(70,70,70); font-size: 16px;");
        QLabel* description = new QLabel(OrvaniteAssetLibrary::ShortDescription(asset->description));
        description->setTextFormat(Qt::PlainText);
        description->setStyleSheet("color: rgb(90,90,90); font-size: 11px; padding: 0px; padding-left: 1px;");
        description->setIndent(0);
        layout->addWidget(name);
        layout->addWidget(description);

        // Both lists must grow together, because every lookup pairs them by index.
        cards_ << card;
        cardAssets_ << QPointer<OrvaniteAsset>(asset);

        // The placeholder stands until something better is found: a cached preview, or a colour
        // swatch for an asset without a preview address. An uncached preview is requested and its
        // card keeps the placeholder until OnPreviewImageCompleted runs.
        QString picture = NoPreviewPicture;
        if (!asset->previewUrl.isEmpty())
        {
            const QString cached = cache ? cache->FindInCache(asset->previewUrl) : QString();
            if (!cached.isEmpty())
            {
                const QString shown = ShownPreview(cached);
                if (!shown.isEmpty())
                    picture = shown;
            }
            else if (assetApi)
            {
                AssetTransferPtr transfer = assetApi->RequestAsset(asset->previewUrl, "Binary", false);
                if (transfer)
                {
                    transfer->LimitSize(OrvaniteAssetLibrary::MaxPreviewBytes);
                    // Assets can share a preview address. Should the same transfer be handed out
                    // twice, the unique connection keeps the slot from running twice; one run
                    // restyles every card with that address.
                    connect(transfer.get(), &IAssetTransfer::Succeeded, this,
                            &OrvaniteAssetSelectionDialog::OnPreviewImageCompleted, Qt::UniqueConnection);
                }
            }
        }
        else if (asset->metadata.contains("rgba"))
        {
            const QString swatch =
                OrvaniteAssetLibrary::ColourSwatch(assetApi, asset->metadata.value("rgba"), QSize(200, 200));
            if (!swatch.isEmpty())
                picture = swatch;
        }
        UpdateButtonStyle(card, picture);

        grid_->addWidget(card, row, column);
        if (++column >= columns_)
        {
            column = 0;
            ++row;
        }
    }
}

QString OrvaniteAssetSelectionDialog::ShownPreview(const QString& file) const
{
    // The card shows a copy of its size, decoded straight to it; a picture
    // that may not or does not decode keeps the placeholder.
    AssetAPI* assetApi = framework_ ? framework_->Asset() : nullptr;
    const QString cacheDir =
        assetApi && assetApi->GetAssetCache() ? assetApi->GetAssetCache()->CacheDirectory() : QString();
    // The path is checked before decoding and the result again before it is returned, because
    // callers place it between quotes in a style sheet url().
    if (cacheDir.isEmpty() || !OrvaniteAssetLibrary::IsStyleSheetSafePath(file))
        return QString();
    const QString shown = OrvaniteAssetLibrary::ScaledPicture(cacheDir, file, QSize(200, 200));
    return OrvaniteAssetLibrary::IsStyleSheetSafePath(shown) ? shown : QString();
}

// Builds the whole style sheet anew, so it can be called again when a preview arrives. Each rule
// selects by the card's object name, which keeps the borders and the picture off the frame and
// labels inside the card.
void OrvaniteAssetSelectionDialog::UpdateButtonStyle(QPushButton* button, const QString& imagePath)
{
    if (!button)
        return;
    const QString image = imagePath.isEmpty() ? QString() : "background-image: url('" + imagePath + "');";
    const QString name = button->objectName();
    const QString id = button->property("assetId").toString();
    QString style;
    style += QString("QPushButton#%1 { ").arg(name) + "border: 2px solid rgb(207, 207, 207, 200); border-radius: 6px;" +
             image + " }";
    style += QString("QPushButton#%1:hover { ").arg(name) +
             "border: 2px solid rgb(170, 170, 170, 200); border-radius: 6px;" + image + " }";
    // Must come after the hover rule: both are equally specific and the later one wins, so a
    // checked card keeps its orange border under the mouse.
    style += QString("QPushButton#%1:checked { ").arg(name) + "border: 2px solid rgb(243, 154, 41); border-radius: 6px;" +
             image + " }";
    style += OrvaniteAssetLibrary::FooterStyle(id);
    button->setStyleSheet(style);
}

void OrvaniteAssetSelectionDialog::OnPreviewImageCompleted(AssetPtr asset)
{
    if (!asset)
        return;
    const QString disk = asset->DiskSource();
    if (disk.isEmpty() || !QFileInfo::exists(disk))
        return;
    const QString shown = ShownPreview(disk);
    if (shown.isEmpty())
        return;
    // No early exit, as several cards may show the same preview. Cards whose asset is gone are
    // passed over.
    for (int i = 0; i < cards_.size(); ++i)
        if (cardAssets_[i] && cardAssets_[i]->previewUrl == asset->Name())
            UpdateButtonStyle(cards_[i], shown);
}

void OrvaniteAssetSelectionDialog::UpdateGeometry()
{
    if (!grid_)
        return;
    QWidget* main = MainWindow();
    const int mainHeight = main ? main->height() : MainWindowRect().height();
    // At most three rows are visible, or two when the main window is 724 pixels high or less;
    // further rows are reached by scrolling. Three rows take 3 * 201 + 31 - 6 = 628 pixels before
    // margins and the controls.
    const int rows = qMin(grid_->rowCount(), mainHeight > 724 ? 3 : 2);
    const QMargins m = grid_->contentsMargins();
    const int h = m.top() + m.bottom() + rows * 201 + 31 - grid_->verticalSpacing() + (ui_.controlsFrame->height() - 1);
    const int w = m.left() + m.right() + grid_->columnCount() * 201 + 35 - grid_->horizontalSpacing();
    if (QSize(w, h) != size())
    {
        // The position depends on the size, so each resize needs a new centring, here against the
        // main window even if the dialog has another parent.
        resize(w, h);
        MoveByCentringRule();
    }
}

void OrvaniteAssetSelectionDialog::UpdateFiltering()
{
    if (!grid_)
        return;
    // All cards leave the grid first, so the matching ones can be packed from the first cell
    // without gaps.
    for (QPushButton* card : cards_)
    {
        card->hide();
        grid_->removeWidget(card);
    }
    const bool filtering = !filter_.isEmpty() || (!category_.isEmpty() && category_ != "all");
    int cell = 0;
    QPushButton* placed = nullptr;
    // Cells count row by row: with 4 columns, cell 5 is row 1, column 1.
    auto place = [&](QPushButton* card) {
        grid_->addWidget(card, cell / columns_, cell % columns_);
        card->show();
        ++cell;
    };
    // While a filter is active the selected card comes first even if it does not match, so the
    // user still sees what Select would return.
    if (filtering && selected_)
        for (int i = 0; i < cards_.size(); ++i)
            if (cardAssets_[i] == selected_)
            {
                placed = cards_[i];
                place(placed);
                break;
            }
    for (int i = 0; i < cards_.size(); ++i)
    {
        OrvaniteAsset* asset = cardAssets_[i];
        // The card of a deleted asset stays hidden, and the selected card is not placed twice.
        if (!asset || cards_[i] == placed)
            continue;
        const bool textMatch = filter_.isEmpty() || asset->name.contains(filter_, Qt::CaseInsensitive) ||
                               asset->description.contains(filter_, Qt::CaseInsensitive);
        const bool categoryMatch = category_.isEmpty() || category_ == "all" || asset->ContainsTag(category_);
        if (textMatch && categoryMatch)
            place(cards_[i]);
    }
}

void OrvaniteAssetSelectionDialog::OnFilterChanged(const QString& term)
{
    filter_ = term.trimmed().toLower();
    UpdateFiltering();
}

void OrvaniteAssetSelectionDialog::OnCategoryChanged(const QString& category)
{
    category_ = category.trimmed().toLower();
    UpdateFiltering();
}

// Runs for the card being unchecked as well as the one being checked, so it looks for the checked
// card instead of relying on the sender. With no checked card of a live asset, the earlier
// selection stays.
void OrvaniteAssetSelectionDialog::OnSelectionChanged()
{
    for (int i = 0; i < cards_.size(); ++i)
        if (cards_[i]->isChecked() && cardAssets_[i])
        {
            selected_ = cardAssets_[i];
            ui_.infoLabel->clear();
            return;
        }
}

void OrvaniteAssetSelectionDialog::OnSelect()
{
    // The pointer is guarded, so an asset deleted after it was chosen counts as no selection.
    if (!selected_)
    {
        ui_.infoLabel->setText("<span style='color:red;'>You must select an asset to continue</span>");
        return;
    }
    if (notifications_)
        notifications_->ClearForeground();
    // Emitted before accept(), which starts the dialog's deletion. Accepting does not emit
    // rejected, so OnCancel stays out of this path.
    emit AssetSelected(selected_.data());
    accept();
}

void OrvaniteAssetSelectionDialog::OnCancel()
{
    if (notifications_)
        notifications_->ClearForeground();
    emit Canceled();
}

bool OrvaniteAssetSelectionDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_.lineEditFilter && event->type() == QEvent::KeyPress)
    {
        QKeyEvent* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape)
        {
            ui_.lineEditFilter->clear();
            return true;
        }
        // Only the keypad's Enter is swallowed here; the main Return key has its own key code and
        // goes on to the field.
        if (key->key() == Qt::Key_Enter)
            return true;
        return false;
    }
    if (event->type() == QEvent::MouseButtonDblClick)
        if (OrvaniteAsset* asset = CardAsset(watched))
        {
            selected_ = asset;
            // The index's texts go into rich text escaped.
            ui_.infoLabel->setText(asset->name.toHtmlEscaped() +
                                   " <span style='color:rgb(150, 150, 150); font-size: 11px;'>" +
                                   asset->description.toHtmlEscaped() + "</span>");
            // OnSelect is connected queued, so it runs after this handler has returned, with
            // selected_ already set above.
            ui_.buttonSelect->click();
            return true;
        }
    return QDialog::eventFilter(watched, event);
}
