// The build panel's blocks page: the placer's mode and placement, the option
// groups of each mode, the shape card and a material card per submesh (from
// the asset library or the world's storage), the functionality buttons and
// the interaction distance.
#include "TravikBuildWidget.h"

#include "ui_TravikBuildWidget.h"

#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"

#include "AssetAPI.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "IComponent.h"
#include "OgreMeshAsset.h"
#include "OrvaniteAsset.h"
#include "OrvaniteAssetLibrary.h"
#include "OrvaniteAssetSelectionDialog.h"
#include "OrvaniteStorage.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "SceneAPI.h"
#include "TravikStorageSelectionDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>

namespace
{
// Keeps the page in step with the block placer's mode, the active entity and the chosen assets,
// and hands new choices back to the placer. RefreshBlocksPage drives a full redraw; within it
// RefreshBlocksVisualsSettings gets the mesh from ShapeAsset and has CreateMaterialButton make or
// reuse a card per submesh. A material choice spans two calls joined by shared state: a click
// marks one entry of materialSelectors_ as picking, and the picker's later signal finds that mark
// and passes the entry's index to the placer. The setters do not redraw the cards themselves.
// Several slots depend on sender(), so they do their full work only when reached through a signal.
const QStringList cFunctionalityTypes{"EC_WebBrowser", "EC_MediaBrowser"};
// One arg(side) call fills all four %1 places, so a side of 28 pins both the minimum and maximum
// of width and height to 28px.
const QString cStorageButtonStyle =
    "QPushButton { border: 0px; border-radius: 3px; background-color: rgba(200,200,200,200); color: black; "
    "max-width: %1px; min-width: %1px; max-height: %1px; min-height: %1px; }"
    "QPushButton:hover { border: 1px solid rgb(243, 154, 41); background-color: rgba(255,255,255,200); }";
const QString cDownloadIcon = ":/images/icon-download-64x64.png";
const QString cVisualEditorIcon = ":/images/icon-visual-editor-32x32.png";

/// Empties a layout: each item and its widget are deleted (buttons leave the
/// group first).
void EmptyLayout(QLayout* layout, QButtonGroup* group = nullptr)
{
    // Taking item 0 shifts the rest down, so the next item is again at 0; takeAt returns null once
    // the layout is empty, which ends the loop.
    while (QLayoutItem* item = layout->takeAt(0))
    {
        if (QWidget* w = item->widget())
        {
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                if (group)
                    group->removeButton(button);
            // Deleting a layout item leaves its widget alive, hence the two separate deletes, with
            // the widget fetched from the item first.
            delete w;
        }
        delete item;
    }
}

/// A small picture button in the top right area of a card.
QPushButton* CornerButton(QWidget* card, const QString& name, const QString& tooltip, const QString& icon, int side,
                          int iconSide, int right, int top)
{
    auto* b = new QPushButton(card);
    b->setObjectName(name);
    b->setToolTip(tooltip);
    b->setFixedSize(side, side);
    // The right argument runs from the card's right edge to the button's left edge, so it includes
    // the button itself. On a card 155 wide, right 33 and side 28 put the button at x 122 to 150,
    // leaving 5 pixels free.
    b->setGeometry(card->width() - right, top, side, side);
    b->setIcon(QIcon(QPixmap(icon).scaled(iconSide, iconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    b->setIconSize(QSize(iconSide, iconSide));
    b->setStyleSheet(cStorageButtonStyle.arg(side));
    return b;
}

/// Clears every card's picking mark; the index of the (last) card that is
/// the button, or whose storage button it is; -1 for none.
int ClearPickingAndFind(QList<TravikBuildWidget::MaterialSelector>& selectors, QPushButton* button, bool storageButton)
{
    int index = -1;
    for (int i = 0; i < selectors.size(); ++i)
    {
        // The loop runs on after a match so that the marks of later cards are cleared too; a
        // leftover mark from an abandoned pick could otherwise receive the next chosen asset.
        selectors[i].picking = false;
        QPushButton* card = selectors[i].button;
        // A storage button is a child of its card and is found by the object name given to
        // CornerButton, so renaming it there breaks this match. Entries without a card are passed
        // over.
        if (card && (storageButton ? card->findChild<QPushButton*>("storagePickButton") == button : card == button))
            index = i;
    }
    return index;
}

/// The storage picker of one file kind, opened in the page's last folder;
/// its choice goes to onSelected, its cancel remembers the folder.
void OpenBlockStoragePicker(OrvaniteStorage* storage, const QString& suffix, TravikBuildWidget* panel,
                            const OrvaniteStorageItem& startFolder,
                            void (TravikBuildWidget::*onSelected)(const OrvaniteStorageItem&))
{
    if (!storage)
        return;
    if (TravikStorageSelectionDialog* picker = storage->ShowSelectionDialog(QStringList{suffix}, true, startFolder,
                                                                            nullptr))
    {
        // If the storage hands back a dialog that is already connected, the unique connection
        // keeps one choice from being delivered twice.
        QObject::connect(picker, &TravikStorageSelectionDialog::StorageItemSelected, panel, onSelected,
                         Qt::UniqueConnection);
        QObject::connect(picker, &TravikStorageSelectionDialog::Canceled, panel,
                         &TravikBuildWidget::OnStorageSelectionCanceled, Qt::UniqueConnection);
    }
}

// Null is accepted because cards are also made for slots that have no asset yet; they get an empty
// tooltip.
QString FileNameOfRef(const OrvaniteAsset* asset)
{
    return asset ? QFileInfo(asset->assetRef).fileName() : QString();
}
}  // namespace

OrvaniteAssetLibrary* TravikBuildWidget::AssetLibrary() const
{
    return buildEditor_ ? buildEditor_->AssetLibrary() : nullptr;
}

OrvaniteStorage* TravikBuildWidget::Storage() const
{
    return buildEditor_ ? buildEditor_->Storage() : nullptr;
}

// The pattern matches the empty spot before each capital, so no letters are lost: with the prefix
// gone, "WebBrowser" becomes "Web Browser". The match before the first letter yields an empty
// part, which is skipped. A run of capitals is split letter by letter. The media browser is named
// by hand because the split would give a different label.
QString TravikBuildWidget::UserFriendlyComponentName(const QString& componentType)
{
    if (componentType == "EC_MediaBrowser")
        return tr("Media Player");
    const QString bare = IComponent::EnsureTypeNameWithoutPrefix(componentType);
    return bare.split(QRegularExpression("(?=[A-Z])"), Qt::SkipEmptyParts).join(" ");
}

// Finds the asset that the shape card stands for. An edited library block is looked up in the
// library, another edited mesh becomes a cached storage asset, and the remaining cases use the
// placer's own mesh. The result can be null. The optional libraryBlock flag is set even when there
// is no placer.
OrvaniteAsset* TravikBuildWidget::ShapeAsset(bool* libraryBlock) const
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    if (libraryBlock)
        *libraryBlock = false;
    if (!placer)
        return nullptr;
    const bool editing = placer->placerMode == TravikBlockPlacer::EditBlock;
    EntityPtr entity = activeEntity_.lock();
    // A library block is recognised only by this phrase in the entity's description, in any letter
    // case, so a change to that text sends the block down the storage path below.
    const bool library = editing && entity && entity->Description().contains("building block", Qt::CaseInsensitive);
    if (libraryBlock)
        *libraryBlock = library;
    auto mesh = entity ? entity->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
    const QString meshRef = mesh ? mesh->meshRef.Get().ref : QString();
    // There is no fallback for a library block: if the library does not find its mesh the result
    // is null, and RefreshBlocksPage then hides the visuals group.
    if (library)
        return AssetLibrary() ? AssetLibrary()->FindAsset(meshRef) : nullptr;
    // An edited entity with no mesh component or a blank reference drops through to the placer's
    // mesh, as does edit mode with no entity selected.
    if (editing && !meshRef.trimmed().isEmpty())
    {
        const QString resolved = Fw() && Fw()->Asset() ? Fw()->Asset()->ResolveAssetRef("", meshRef) : meshRef;
        return placer->GetOrCreateCachedStorageAsset(OrvaniteAsset::OgreMesh, resolved, QString());
    }
    return placer->meshAsset;
}

// Brings the page in line with the placer and can be called repeatedly. Without a placer it
// returns early and leaves the widgets as they were.
void TravikBuildWidget::RefreshBlocksPage()
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    if (!placer)
        return;
    const int m = placer->placerMode;
    const int p = placer->placementMode;
    for (QAbstractButton* b : blockModeGroup_->buttons())
    {
        // The button's own toggled signal is held back so that showing the mode does not look like
        // the user changing it. The earlier blocking state is put back instead of plain false, so
        // an outer block survives.
        const bool blocked = b->blockSignals(true);
        // The group's ids are compared directly with the placer's mode values, so the two
        // numberings must stay equal; the placement group below follows the same rule.
        b->setChecked(blockModeGroup_->id(b) == m);
        b->blockSignals(blocked);
    }
    for (QAbstractButton* b : placementGroup_->buttons())
    {
        const bool blocked = b->blockSignals(true);
        b->setChecked(placementGroup_->id(b) == p);
        b->blockSignals(blocked);
    }
    EntityPtr entity = activeEntity_.lock();
    // The "less than EditBlock" tests here and below rely on the order of the mode enum; adding or
    // moving a mode changes which controls are enabled.
    const bool functionalityUsable = m < TravikBlockPlacer::EditBlock || (m == TravikBlockPlacer::EditBlock && entity);
    ui_->blockSnapPlacementButton->setEnabled(m < TravikBlockPlacer::EditBlock);
    ui_->blockFreePlacementButton->setEnabled(m < TravikBlockPlacer::EditBlock);

    // While creating, the scale fields follow the placer's block.
    if (auto placeable = placer->placerPlaceable.lock())
    {
        // This runs on each refresh, so the unique connection stops repeated refreshes in create
        // mode from stacking up calls. Other modes drop the connection, and the fields no longer
        // react to the placer's block.
        if (m == TravikBlockPlacer::CreateBlock)
            connect(placeable.get(), &IComponent::AttributeChanged, this, &TravikBuildWidget::RefreshPlaceableOptions,
                    Qt::UniqueConnection);
        else
            disconnect(placeable.get(), &IComponent::AttributeChanged, this,
                       &TravikBuildWidget::RefreshPlaceableOptions);
    }

    RefreshBlocksVisualsSettings();

    QString prefix;
    if (m == TravikBlockPlacer::EditBlock)
        prefix = tr("Edit ");
    else if (m == TravikBlockPlacer::CloneBlock)
        prefix = tr("Clone ");
    else if (m == TravikBlockPlacer::CreateBlock)
        prefix = tr("Create ");

    // The functionality buttons are rebuilt on each refresh. Taking the old ones out of the group
    // matters for the later emptiness test, which must count only the buttons made in this pass.
    EmptyLayout(ui_->componentGridLayout, componentButtonGroup_);

    if (m == TravikBlockPlacer::RemoveBlock)
    {
        ui_->blocksPlaceableOptionsWidget->hide();
        ui_->blocksVisualsCheckBox->hide();
        ui_->blocksPhysicsCheckBox->hide();
        ui_->blocksFunctionalityCheckBox->hide();
        ui_->blocksVisualsOptionsWidget->hide();
        ui_->blocksFunctionalityOptionsWidget->hide();
    }
    else
    {
        ui_->blocksPlaceableOptionsWidget->setVisible(m == TravikBlockPlacer::CreateBlock ||
                                                      (m == TravikBlockPlacer::EditBlock && entity));
        OrvaniteAsset* shape = ShapeAsset(nullptr);
        // Without a shape the visuals group stays hidden even in create and edit mode.
        const bool visuals = shape && (m == TravikBlockPlacer::CreateBlock || m == TravikBlockPlacer::EditBlock);
        ui_->blocksVisualsCheckBox->setVisible(visuals);
        ui_->blocksVisualsOptionsWidget->setVisible(visuals);
        ui_->blocksPhysicsCheckBox->setVisible(m == TravikBlockPlacer::CreateBlock ||
                                               m == TravikBlockPlacer::CloneBlock);
        ui_->blocksFunctionalityCheckBox->setVisible(true);
        ui_->blocksFunctionalityOptionsWidget->setVisible(m != TravikBlockPlacer::CloneBlock &&
                                                          ui_->blocksFunctionalityCheckBox->isChecked());
        ui_->blocksVisualsCheckBox->setText(prefix + tr("Visuals"));
        ui_->blocksPhysicsCheckBox->setText(prefix + tr("Physics"));
        ui_->blocksFunctionalityCheckBox->setText(prefix + tr("Functionality"));
        ui_->blocksFunctionalityCheckBox->setEnabled(m < TravikBlockPlacer::EditBlock);
        ui_->blocksFunctionalityOptionsWidget->setEnabled(functionalityUsable);

        // Refilled from the entity in edit mode and left empty in the other modes that reach this
        // point, so components of a previously selected block cannot mark a button as checked.
        editedBlockComponents_.clear();
        SceneAPI* sceneApi = Fw() ? Fw()->Scene() : nullptr;
        int row = 0, col = 0;
        for (const QString& typeName : cFunctionalityTypes)
        {
            // Clone mode, and edit mode with no entity, add no buttons at all; the check after the
            // loop then hides the empty group. It also protects the entity access just below.
            if (m == TravikBlockPlacer::CloneBlock || (m == TravikBlockPlacer::EditBlock && !entity))
                continue;
            if (m == TravikBlockPlacer::EditBlock)
                if (ComponentPtr c = entity->Component(typeName))
                    editedBlockComponents_[c->TypeId()] = c;
            auto* button = new QPushButton(UserFriendlyComponentName(typeName), contentWidget_);
            button->setProperty("dariziComponentTypeName", typeName);
            button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
            button->setCheckable(true);
            // Without a scene API the fallback becomes -1 when cast to int for the group, and Qt
            // then assigns a negative id of its own choosing.
            const u32 typeId = sceneApi ? sceneApi->ComponentTypeIdForTypeName(typeName) : 0xFFFFFFFFu;
            // A block being created has no entity to read, so its checked states come from the
            // components gathered for the new block; in edit mode they come from the map filled
            // above.
            const std::map<u32, ComponentPtr>& present =
                m == TravikBlockPlacer::CreateBlock ? newBlockComponents_ : editedBlockComponents_;
            button->setChecked(present.count(typeId) > 0);
            componentButtonGroup_->addButton(button, int(typeId));
            ui_->componentGridLayout->addWidget(button, row, col);
            // Two buttons per row: the first goes to (0,0), the second to (0,1), and a third would
            // start the next row at (1,0).
            if (++col > 1)
            {
                col = 0;
                ++row;
            }
        }
        if (componentButtonGroup_->buttons().isEmpty())
        {
            // In clone mode the checkbox stays visible although there are no buttons to choose
            // from; only edit mode without an entity hides it as well.
            if (m != TravikBlockPlacer::CloneBlock)
                ui_->blocksFunctionalityCheckBox->hide();
            ui_->blocksFunctionalityOptionsWidget->hide();
        }
    }

    // Done in all modes, remove included. Signals are blocked so that showing the placer's
    // distance is not taken for a user's edit.
    const bool blocked = ui_->blockMaxDistanceSpinBox->blockSignals(true);
    ui_->blockMaxDistanceSpinBox->setValue(placer->maxBlockDistance);
    ui_->blockMaxDistanceSpinBox->blockSignals(blocked);
}

// Redraws the shape and material cards. It is also the slot for a finished mesh load or transfer,
// so it must stay safe to run again at any time with whatever state the placer then has.
void TravikBuildWidget::RefreshBlocksVisualsSettings()
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    if (!placer)
        return;
    EntityPtr entity = activeEntity_.lock();
    auto entityMesh = entity ? entity->Component<EC_Mesh>() : boost::shared_ptr<EC_Mesh>();
    // An active entity without a mesh leaves the cards as they were last drawn.
    if (entity && !entityMesh)
        return;
    bool library = false;
    OrvaniteAsset* shape = ShapeAsset(&library);
    OrvaniteAssetLibrary* assetLibrary = AssetLibrary();

    // Shape card: rebuilt only when the shape changes.
    QLayoutItem* first = ui_->blockMeshLayout->itemAt(0);
    auto* card = first ? qobject_cast<QPushButton*>(first->widget()) : nullptr;
    // The card must stay the first item of the layout, since the shown shape is read back from its
    // "asset" property. A null shape does not count as a match, so the empty card is rebuilt on
    // each call when there is a library.
    const bool keep = card && shape && card->property("asset").value<OrvaniteAsset*>() == shape;
    if (!keep && assetLibrary)
    {
        EmptyLayout(ui_->blockMeshLayout);
        card = assetLibrary->CreateAssetWidget(shape, QSize(155, 120), true, true, FileNameOfRef(shape), QString(),
                                               QString(), QColor(), -1);
        card->setChecked(false);
        card->setCheckable(false);
        connect(card, &QPushButton::clicked, this, &TravikBuildWidget::ShowBlockMeshSelection, Qt::UniqueConnection);
        QPushButton* storageButton = CornerButton(card, "storagePickButton", tr("Pick mesh from storage..."),
                                                  cDownloadIcon, 28, 24, 33, 5);
        connect(storageButton, &QPushButton::clicked, this, &TravikBuildWidget::ShowStorageMeshSelection,
                Qt::UniqueConnection);
        auto* title = new QLabel(tr("Shape"));
        title->setIndent(0);
        title->setObjectName("blocksTitleMeshSelection");
        title->setStyleSheet("QLabel#blocksTitleMeshSelection { color: rgba(100,10,10,40); font-size: 32px; "
                             "padding: 0px; }");
        title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        ui_->blockMeshLayout->addWidget(card, 0);
        ui_->blockMeshLayout->addWidget(title, 0);
        ui_->blockMeshLayout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed));
    }

    // The submesh count: the edited block's, the library's word, else the
    // loaded mesh (asked for when not yet there).
    const bool editing = placer->placerMode == TravikBlockPlacer::EditBlock;
    int n = 0;
    if (editing && entity && entityMesh)
        n = int(entityMesh->NumMaterials());
    // Missing or non-numeric metadata converts to 0, which lets the next step try the mesh itself.
    if (n < 1 && shape)
        n = shape->metadata.value("submeshes").toInt();
    if (n < 1 && shape && placer->placerMode == TravikBlockPlacer::CreateBlock && Fw() && Fw()->Asset())
    {
        // A loaded mesh gives its count at once. One still loading calls back on Loaded, and a
        // missing one is requested and calls back on Succeeded. In those two cases n stays 0 for
        // this pass, and the count is settled when this method runs again.
        AssetPtr asset = shape->Asset(Fw()->Asset());
        auto meshAsset = boost::dynamic_pointer_cast<OgreMeshAsset>(asset);
        if (meshAsset && meshAsset->IsLoaded())
            n = int(meshAsset->NumSubmeshes());
        else if (meshAsset)
            connect(meshAsset.get(), &IAsset::Loaded, this, &TravikBuildWidget::RefreshBlocksVisualsSettings,
                    Qt::UniqueConnection);
        else if (AssetTransferPtr transfer = Fw()->Asset()->RequestAsset(shape->assetRef, QString(), false))
            connect(transfer.get(), &IAssetTransfer::Succeeded, this,
                    &TravikBuildWidget::RefreshBlocksVisualsSettings, Qt::UniqueConnection);
    }

    const AssetReferenceList entityMaterials = entityMesh ? entityMesh->meshMaterial.Get() : AssetReferenceList();
    int row = 0, col = 0;
    // Cards fill two columns: three submeshes land at (0,0), (0,1) and (1,0).
    for (int i = 0; i < n; ++i)
    {
        // The list grows here but does not shrink when a shape has fewer submeshes; the surplus
        // cards are hidden further down. Growing comes before the reference is taken, because
        // append may move the entries.
        while (materialSelectors_.size() <= i)
            materialSelectors_.append(MaterialSelector());
        MaterialSelector& selector = materialSelectors_[i];
        selector.index = i;
        if (editing && entity)
        {
            const QString ref = i < entityMaterials.Size() ? entityMaterials[i].ref : QString();
            // The library is asked first, and only a non-empty reference it does not know goes to
            // the storage cache. Submeshes beyond the entity's material list have an empty
            // reference.
            selector.asset = assetLibrary ? assetLibrary->FindAsset(ref) : nullptr;
            if (!selector.asset && !ref.isEmpty())
            {
                const QString resolved = Fw() && Fw()->Asset() ? Fw()->Asset()->ResolveAssetRef("", ref) : ref;
                selector.asset = placer->GetOrCreateCachedStorageAsset(OrvaniteAsset::OgreMaterial, resolved, QString());
            }
        }
        else
            selector.asset = i < placer->materials.size() ? placer->materials[i].asset : nullptr;
        CreateMaterialButton(selector, row, col);
        if (++col > 1)
        {
            col = 0;
            ++row;
        }
    }
    const bool enabled = n > 0;
    bool styled = false;
    for (MaterialSelector& selector : materialSelectors_)
    {
        if (!selector.button)
            continue;
        // With a shape whose submesh count is still unknown, existing cards keep their visibility
        // and are merely disabled until the count arrives. Without a shape n is 0, so no index is
        // below it and the cards are hidden.
        if (!shape || enabled)
        {
            const bool shown = selector.index < n;
            selector.button->setVisible(shown);
            if (selector.index == 1)
            {
                // The title's padding depends on the second card: 0 while it is shown, 75 while it
                // is hidden.
                ui_->blocksTitleMaterialSelection->setStyleSheet(
                    QString("padding: 0px; padding-left: %1px;").arg(shown ? 0 : 75));
                styled = true;
            }
        }
        selector.button->setEnabled(enabled);
    }
    // Covers the case where no second card exists yet, so the loop had nothing to set the padding
    // from.
    if (!styled && (!shape || enabled))
        ui_->blocksTitleMaterialSelection->setStyleSheet("padding: 0px; padding-left: 75px;");
}

// Puts the card for one submesh into its cell, reusing the current one if its asset is unchanged.
// Expects the entry's asset and index to be set already. A negative row or column gives no new
// card, and an old card for a different asset is still deleted.
void TravikBuildWidget::CreateMaterialButton(MaterialSelector& material, int row, int col)
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    OrvaniteAssetLibrary* assetLibrary = AssetLibrary();
    const bool editing = placer && placer->placerMode == TravikBlockPlacer::EditBlock;
    const bool storageMaterial = material.asset && material.asset->IsStorageRef(Storage()) && editing;
    // Cards are matched by asset pointer, and an entry without an asset gets a new card each time.
    // The mode can change while the asset does not, so the editor button's visibility is still
    // updated.
    if (material.button && material.asset && material.button->property("asset").value<OrvaniteAsset*>() == material.asset)
    {
        if (auto* editorButton = material.button->findChild<QPushButton*>("materialEditorButton"))
            editorButton->setVisible(storageMaterial);
        return;
    }
    if (material.button)
    {
        // The row test avoids asking the form layout for a row it does not have yet.
        if (row >= 0 && col >= 0 && row < ui_->blockMaterialLayout->rowCount())
        {
            const QFormLayout::ItemRole role = col == 0 ? QFormLayout::LabelRole : QFormLayout::FieldRole;
            if (QLayoutItem* item = ui_->blockMaterialLayout->itemAt(row, role))
            {
                // removeItem passes ownership of the item to the caller but leaves the widget
                // alone, so the item is deleted here and the card just below.
                ui_->blockMaterialLayout->removeItem(item);
                delete item;
            }
        }
        // The corner buttons are children of the card and go with it. The pointer is cleared at
        // once because, without a library, the method returns before making a new card, and the
        // refresh loop skips entries whose button is null.
        delete material.button;
        material.button = nullptr;
    }
    if (row < 0 || col < 0 || !assetLibrary)
        return;

    const QString tooltip = FileNameOfRef(material.asset);
    QString name = tr("Pick..");
    if (material.asset)
    {
        name = QString::number(material.index + 1);
        // A card with neither a preview nor a colour would be hard to tell apart, so its file name
        // is added. Index 1 with "dark-oak_wood.material" gives "2 Dark oak wood". baseName cuts
        // at the first dot.
        if (material.asset->previewUrl.isEmpty() && !material.asset->metadata.contains("rgba"))
        {
            QString display = QFileInfo(material.asset->assetRef).baseName();
            display.replace('-', ' ').replace('_', ' ');
            if (!display.isEmpty())
                display[0] = display[0].toUpper();
            name += " " + display;
        }
    }
    material.button =
        assetLibrary->CreateAssetWidget(material.asset, QSize(75, 75), true, false, tooltip, name, QString(), Qt::white, 20);
    material.button->setChecked(false);
    material.button->setCheckable(false);
    // The slot has several overloads; the one without arguments is chosen, and it learns which
    // card was clicked from sender().
    connect(material.button, &QPushButton::clicked, this,
            QOverload<>::of(&TravikBuildWidget::ShowBlockMaterialSelection), Qt::UniqueConnection);
    if (auto* nameLabel = material.button->findChild<QLabel*>("nameLabel"))
        nameLabel->setStyleSheet("color: rgb(70,70,70); font-size: 11px;");
    QPushButton* storageButton = CornerButton(material.button, "storagePickButton",
                                              tr("Pick material from storage..."), cDownloadIcon, 24, 18, 28, 4);
    connect(storageButton, &QPushButton::clicked, this, &TravikBuildWidget::ShowStorageMaterialSelection,
            Qt::UniqueConnection);
    if (storageMaterial)
    {
        // Sits to the left of the storage button: on a card 75 wide this one spans x 19 to 43 and
        // the storage button 47 to 71, leaving 4 pixels between them.
        QPushButton* editorButton = CornerButton(material.button, "materialEditorButton",
                                                 tr("Open material editor..."), cVisualEditorIcon, 24, 18, 56, 4);
        connect(editorButton, &QPushButton::clicked, this, &TravikBuildWidget::ShowStorageMaterialEditor,
                Qt::UniqueConnection);
        // The slot has no argument for the material, so the reference travels on the button and is
        // read back through sender().
        editorButton->setProperty("materialAssetRef", material.asset->assetRef);
        editorButton->show();
    }
    // The form layout's label and field roles serve as the two columns. Qt refuses to place a
    // widget in an occupied cell, which is why the old item was removed first.
    ui_->blockMaterialLayout->setWidget(row, col == 0 ? QFormLayout::LabelRole : QFormLayout::FieldRole,
                                        material.button);
}

// Library pickers

void TravikBuildWidget::ShowBlockMeshSelection()
{
    OrvaniteAssetLibrary* assetLibrary = AssetLibrary();
    if (!assetLibrary)
        return;
    // The choice arrives later through the library overload of SetBlockMesh; without a dialog
    // nothing happens.
    if (OrvaniteAssetSelectionDialog* picker = assetLibrary->ShowSelectionDialog(
            OrvaniteAsset::OgreMesh, OrvaniteLibrarySource(), "building block", nullptr))
        connect(picker, &OrvaniteAssetSelectionDialog::AssetSelected, this,
                QOverload<OrvaniteAsset*>::of(&TravikBuildWidget::SetBlockMesh), Qt::UniqueConnection);
}

// Click handler for a material card. It clears older marks, then passes the card's index on; an
// unknown card gives -1, which the other overload rejects.
void TravikBuildWidget::ShowBlockMaterialSelection()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const int index = ClearPickingAndFind(materialSelectors_, button, false);
    ShowBlockMaterialSelection(index);
}

// Opens the library picker for one submesh. Other cards' marks should be cleared beforehand, since
// SetBlockMaterial serves the first marked card it finds.
void TravikBuildWidget::ShowBlockMaterialSelection(int submeshIndex)
{
    if (submeshIndex < 0 || submeshIndex >= materialSelectors_.size())
        return;
    // Marked before the dialog opens, so the mark is in place when the choice arrives, and taken
    // back if no dialog could be opened.
    materialSelectors_[submeshIndex].picking = true;
    OrvaniteAssetLibrary* assetLibrary = AssetLibrary();
    OrvaniteAssetSelectionDialog* picker =
        assetLibrary ? assetLibrary->ShowSelectionDialog(OrvaniteAsset::OgreMaterial, OrvaniteLibrarySource(),
                                                         QString(), nullptr)
                     : nullptr;
    if (picker)
        connect(picker, &OrvaniteAssetSelectionDialog::AssetSelected, this,
                QOverload<OrvaniteAsset*>::of(&TravikBuildWidget::SetBlockMaterial), Qt::UniqueConnection);
    else
        materialSelectors_[submeshIndex].picking = false;
}

// Finishes a library pick: the first marked card gives the submesh index, and the search stops
// there. With no marked card the asset is ignored.
void TravikBuildWidget::SetBlockMaterial(OrvaniteAsset* asset)
{
    for (int i = 0; i < materialSelectors_.size(); ++i)
        if (materialSelectors_[i].picking)
        {
            const int index = materialSelectors_[i].index;
            if (index >= 0 && index < materialSelectors_.size())
            {
                materialSelectors_[i].picking = false;
                if (TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr)
                    placer->SetMaterialAsset(unsigned(index), asset);
            }
            return;
        }
}

// Sets a material by submesh index without a picker, and ends a pick still pending on that card.
// Indices without a selector entry are ignored.
void TravikBuildWidget::SetBlockMaterial(uint materialIndex, OrvaniteAsset* asset)
{
    if (int(materialIndex) >= materialSelectors_.size())
        return;
    materialSelectors_[int(materialIndex)].picking = false;
    if (TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr)
        placer->SetMaterialAsset(materialIndex, asset);
}

void TravikBuildWidget::SetBlockMesh(OrvaniteAsset* asset)
{
    if (TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr)
        placer->SetMeshAsset(asset);
}

// Storage pickers

void TravikBuildWidget::ShowStorageMeshSelection()
{
    // The cast selects the overload that takes a storage item, since SetBlockMesh also has one for
    // library assets.
    OpenBlockStoragePicker(Storage(), "mesh", this, lastStorageDirectory_,
                           QOverload<const OrvaniteStorageItem&>::of(&TravikBuildWidget::SetBlockMesh));
}

void TravikBuildWidget::ShowStorageMaterialSelection()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const int index = ClearPickingAndFind(materialSelectors_, button, true);
    // Storage is checked before the mark is set, because OpenBlockStoragePicker returns silently
    // without it and the mark would be left behind.
    if (index < 0 || !Storage())
        return;
    materialSelectors_[index].picking = true;
    OpenBlockStoragePicker(Storage(), "material", this, lastStorageDirectory_,
                           QOverload<const OrvaniteStorageItem&>::of(&TravikBuildWidget::SetBlockMaterial));
}

// Finishes a storage pick by turning the file into a cached asset, so the placer receives the same
// asset type as from the library. A null item or missing placer ends it before the folder is
// remembered.
void TravikBuildWidget::SetBlockMesh(const OrvaniteStorageItem& item)
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    if (item.IsNull() || !placer)
        return;
    // When the call does not come from a picker's signal, the remembered folder is left alone.
    if (auto* picker = qobject_cast<TravikStorageSelectionDialog*>(sender()))
        lastStorageDirectory_ = picker->CurrentDirectory();
    placer->SetMeshAsset(placer->GetOrCreateCachedStorageAsset(OrvaniteAsset::OgreMesh, item.absoluteRef, item.filename));
}

void TravikBuildWidget::SetBlockMaterial(const OrvaniteStorageItem& item)
{
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    if (item.IsNull() || !placer)
        return;
    if (auto* picker = qobject_cast<TravikStorageSelectionDialog*>(sender()))
        lastStorageDirectory_ = picker->CurrentDirectory();
    for (int i = 0; i < materialSelectors_.size(); ++i)
    {
        // Unlike the library version this loop does not stop at the first mark;
        // ClearPickingAndFind has normally left just one.
        if (!materialSelectors_[i].picking)
            continue;
        OrvaniteAsset* asset =
            placer->GetOrCreateCachedStorageAsset(OrvaniteAsset::OgreMaterial, item.absoluteRef, item.filename);
        const int index = materialSelectors_[i].index;
        if (index >= 0 && index < materialSelectors_.size())
        {
            materialSelectors_[i].picking = false;
            placer->SetMaterialAsset(unsigned(index), asset);
        }
    }
}

// Keeps only the folder for the next picker. The card's picking mark stays set until the next card
// or storage button click clears it.
void TravikBuildWidget::OnStorageSelectionCanceled()
{
    if (auto* picker = qobject_cast<TravikStorageSelectionDialog*>(sender()))
        lastStorageDirectory_ = picker->CurrentDirectory();
}

// Runs for two kinds of sender, the editor button and the authentication monitor, and both carry
// the material reference in the same property. Without a sender the reference is empty and nothing
// opens.
void TravikBuildWidget::ShowStorageMaterialEditor()
{
    const QString ref = sender() ? sender()->property("materialAssetRef").toString() : QString();
    OrvaniteStorage* storage = Storage();
    if (ref.isEmpty() || !storage)
        return;
    if (storage->IsAuthenticated())
    {
        storage->OpenVisualEditor(storage->ItemForUrl(ref));
        return;
    }
    if (OrvaniteStorageAuthenticationMonitor* monitor = storage->Authenticate())
    {
        // On completion the monitor is the sender, so it must carry the reference for this slot to
        // run again and reach the authenticated branch with the same material.
        monitor->setProperty("materialAssetRef", ref);
        connect(monitor, &OrvaniteStorageAuthenticationMonitor::Completed, this,
                &TravikBuildWidget::ShowStorageMaterialEditor, Qt::UniqueConnection);
    }
}
