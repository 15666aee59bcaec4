/*
 * Lets the user pick which entities and asset files of a scene description to bring in, then hands
 * the choice on through ImportScene. The constructor rewrites local references in its own copy of
 * the scene, sorts both lists and fills one table from each, storing in every item the index of
 * its table row. From then on the checkboxes hold the selection: the toggles and the row menu
 * change them in bulk, UpdateActionButton sums them up on the import button, and OnUploadClicked
 * reads them.
 */
#include "TravikStorageSceneImporter.h"

#include "AssetAPI.h"
#include "LoggingFunctions.h"
#include "TravikNotifications.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QEasingCurve>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QUrl>

#include <algorithm>

namespace
{
const char* const CheckStyle = "padding: 0px; padding-left: 45px; min-width: 40px;";
const char* const LabelStyle = "padding: 0px; padding-left: 0px; padding-right: 10px;";
const char* const YellowStyle = "background-color: rgb(248, 248, 0);";
const char* const RedStyle = "background-color: rgb(225,0,0); color: white;";

QLabel* PlainLabel(const QString& text, const QString& style)
{
    auto* label = new QLabel;
    // Names and paths are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setStyleSheet(style);
    return label;
}

/// A toggle's change of a box: its clicked() stays silent.
void SetQuietly(QCheckBox* box, bool checked)
{
    // Because the change is silent, callers run UpdateActionButton once after their loop. A box
    // whose signals were already blocked stays blocked.
    const bool blocked = box->blockSignals(true);
    box->setChecked(checked);
    box->blockSignals(blocked);
}

bool IsReferenceType(const QString& typeName)
{
    return typeName.compare("AssetReference", Qt::CaseInsensitive) == 0 ||
           typeName.compare("AssetReferenceList", Qt::CaseInsensitive) == 0;
}
}

// Entities new to the scene come first. With a stable sort, the given order is kept inside each
// group.
bool ImportEntityItemCompare(const TravikStorageImportEntityItem& a, const TravikStorageImportEntityItem& b)
{
    return !a.existsInScene && b.existsInScene;
}

// Makes three groups: on disk and new to the storage, on disk and already stored, then missing
// from disk. Two missing files count as equal, since the first test gives false either way round,
// as std::stable_sort requires.
bool ImportAssetItemCompare(const TravikStorageImportAssetItem& a, const TravikStorageImportAssetItem& b)
{
    if (!a.existsDisk)
        return false;
    if (!b.existsDisk)
        return true;
    return !a.existsStorage && b.existsStorage;
}

// Changes desc in place so that its local references name files in the storage. With folderPrefix
// "props/" and no matching row, a relative reference whose filename is "rock.mesh" becomes
// "props/rock.mesh"; a matching row supplies its own destinationName instead. If two rows share a
// filePath, the first one wins.
void TravikStorageSceneImporter::RewriteReferences(SceneDesc& desc, const QString& folderPrefix,
                                                   const TravikStorageImportAssetItemList& assets)
{
    // Relative references are resolved against the folder of the scene file, so desc.filename must
    // name that file.
    const QDir sceneFolder = QFileInfo(desc.filename).absoluteDir();
    for (EntityDesc& entity : desc.entities)
        for (ComponentDesc& component : entity.components)
            for (AttributeDesc& attribute : component.attributes)
            {
                if (!IsReferenceType(attribute.typeName))
                    continue;
                const QString trimmed = attribute.value.trimmed();
                if (trimmed.isEmpty() || trimmed == "DariziSkyBox")
                    continue;
                // A value may hold several references split by ";". One part goes out for each
                // that comes in, so "a.mesh;;b.mesh" keeps three parts with an empty one in the
                // middle, and positions in the list do not shift.
                QStringList parts;
                for (const QString& part : attribute.value.split(';'))
                {
                    // Trimmed for the tests only: a reference that is kept goes back with its own
                    // spaces.
                    const QString ref = part.trimmed();
                    if (ref.isEmpty())
                    {
                        parts << QString();
                        continue;
                    }
                    if (ref.startsWith("http://") || ref.startsWith("https://"))
                    {
                        LogDebug("Found web ref, leaving alone: " + ref);
                        parts << part;
                        continue;
                    }
                    QString filename, sub, noSub;
                    const AssetAPI::AssetRefType kind = AssetAPI::ParseAssetRef(ref, nullptr, nullptr, nullptr, nullptr,
                                                                                &filename, &sub, nullptr, &noSub);
                    // Only local files move into the storage: other
                    // storages' and built-in references stay.
                    QString local;
                    if (kind == AssetAPI::AssetRefRelativePath)
                        local = QDir::cleanPath(sceneFolder.absoluteFilePath(noSub));
                    else if (kind == AssetAPI::AssetRefLocalPath)
                        local = QDir::cleanPath(noSub);
                    else if (kind == AssetAPI::AssetRefLocalUrl && noSub.startsWith("file:", Qt::CaseInsensitive))
                        local = QDir::cleanPath(QUrl(noSub).toLocalFile());
                    if (local.isEmpty())
                    {
                        parts << part;
                        continue;
                    }
                    // The row of the same file names its destination.
                    QString destination = folderPrefix + filename;
                    // Paths are compared as plain text. This side is absolute and went through
                    // cleanPath(), so filePath has to be written in the same form to match;
                    // otherwise the prefix and filename above stand.
                    for (const TravikStorageImportAssetItem& row : assets)
                        if (row.filePath == local)
                        {
                            destination = row.desc.destinationName;
                            break;
                        }
                    // The part after "#" is not in the destination and is put back: with sub
                    // "Rock", "props/pack.mesh" becomes "props/pack.mesh#Rock".
                    parts << destination + (sub.isEmpty() ? QString() : "#" + sub);
                }
                if (!parts.isEmpty())
                    attribute.value = parts.join(';');
            }
}

TravikStorageSceneImporter::TravikStorageSceneImporter(QWidget* parent, TravikNotifications* notifications_,
                                                       const QString& folderPrefix_, const SceneDesc& sceneDesc_,
                                                       const TravikStorageImportEntityItemList& entities,
                                                       const TravikStorageImportAssetItemList& assets)
    : QDialog(parent, Qt::SplashScreen),
      sceneDesc(sceneDesc_),
      entityItems(entities),
      assetItems(assets),
      folderPrefix(folderPrefix_),
      notifications(notifications_),
      menu(nullptr)
{
    // The dialog deletes itself when closed, so it has to be created with new, and a plain pointer
    // to it dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    ui.setupUi(this);
    hide();
    ui.entities->hide();
    ui.assets->hide();
    ui.entities->setSortingEnabled(false);
    ui.assets->setSortingEnabled(false);

    RewriteReferences(sceneDesc, folderPrefix, assetItems);
    // Sorting comes before filling, because FillEntities and FillAssets store each item's index as
    // its row.
    std::stable_sort(entityItems.begin(), entityItems.end(), ImportEntityItemCompare);
    std::stable_sort(assetItems.begin(), assetItems.end(), ImportAssetItemCompare);

    // The entity toggle runs here only if no listed entity exists in the scene yet; otherwise the
    // boxes keep the mixed state that FillEntities gave them.
    bool anyExists = false, environmentExists = false;
    FillEntities(anyExists, environmentExists);
    if (!anyExists)
        OnToggleEntSelection();
    FillAssets();
    bool allOnDisk = true;
    for (const TravikStorageImportAssetItem& a : assetItems)
        allOnDisk = allOnDisk && a.existsDisk;
    if (allOnDisk)
        OnToggleAssetSelection();

    ui.entities->show();
    ui.assets->show();
    connect(ui.buttonImport, &QPushButton::clicked, this, &TravikStorageSceneImporter::OnUploadClicked);
    connect(ui.buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.assets, &QTableWidget::cellClicked, this, &TravikStorageSceneImporter::OnAssetWidgetClicked);
    connect(ui.buttonMaximize, &QPushButton::toggled, this, &TravikStorageSceneImporter::OnToggleSize);
    connect(ui.buttonEntToggleSelection, &QPushButton::clicked, this, &TravikStorageSceneImporter::OnToggleEntSelection);
    connect(ui.buttonAssetToggleSelection, &QPushButton::clicked, this,
            &TravikStorageSceneImporter::OnToggleAssetSelection);

    // Dimming is paired with ClearForeground() in the destructor; both are skipped without
    // notifications.
    if (notifications)
    {
        notifications->DimForeground();
        notifications->CenterToMainWindow(this);
    }
    show();
    setFocus(Qt::ActiveWindowFocusReason);
    activateWindow();
    setWindowOpacity(0.0);
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(300);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->start();

    // The toggles above may both have been skipped, and boxes set in code send no click, so the
    // button's text is worked out once here.
    UpdateActionButton();

    // FillEntities has already left the box of the existing entity unchecked; this only tells the
    // user. arg() fills both %1 marks with the same name.
    if (environmentExists && notifications)
        notifications->ShowSplashDialog(
            QString("%1 is already in the space. Creating multiple can break the environment.                      "
                    "Your imports %1 has been auto deselected.<br><br>If you wish you can enable                      "
                    "it and merge the two Entities manually after import completes.")
                .arg("TravikEnvironment"),
            QString(":images/icon-sky.png"), QMessageBox::Ok, QMessageBox::Ok, this, true);
}

TravikStorageSceneImporter::~TravikStorageSceneImporter()
{
    if (notifications)
        notifications->ClearForeground();
    delete menu;
}

// Both flags are only ever set to true here, so the caller must start them at false.
void TravikStorageSceneImporter::FillEntities(bool& anyExists, bool& environmentExists)
{
    QTableWidget* table = ui.entities;
    table->clearContents();
    table->setRowCount(0);
    for (int i = 0; i < int(entityItems.size()); ++i)
    {
        TravikStorageImportEntityItem& item = entityItems[size_t(i)];
        table->insertRow(i);
        const QString extra = item.existsInScene ? QString(YellowStyle) : QString();
        auto* box = new QCheckBox;
        box->setChecked(!item.existsInScene);
        box->setStyleSheet(CheckStyle + extra);
        // The placeholder is for the label alone; item.desc.name keeps its value, which
        // OnUploadClicked compares.
        const QString name = item.desc.name.trimmed().isEmpty() ? QString("(no name)") : item.desc.name;
        table->setCellWidget(i, 0, box);
        table->setCellWidget(i, 1, PlainLabel(name, LabelStyle + extra));
        connect(box, &QCheckBox::clicked, this, &TravikStorageSceneImporter::UpdateActionButton, Qt::QueuedConnection);
        item.row = i;
        if (item.existsInScene)
        {
            anyExists = true;
            if (item.desc.name == "TravikEnvironment")
                environmentExists = true;
        }
    }
    table->resizeColumnsToContents();
}

// A red row is missing from disk, and its box is disabled. A yellow row is on disk and already
// stored; it still starts checked unless it is marked. A marked row, outside the scene's folder or
// sharing a name, starts unchecked but enabled.
void TravikStorageSceneImporter::FillAssets()
{
    QTableWidget* table = ui.assets;
    table->clearContents();
    table->setRowCount(0);
    for (int i = 0; i < int(assetItems.size()); ++i)
    {
        TravikStorageImportAssetItem& item = assetItems[size_t(i)];
        table->insertRow(i);
        QString extra;
        if (!item.existsDisk)
            extra = RedStyle;
        else if (item.existsStorage)
            extra = YellowStyle;
        const bool marked = item.outsideSceneFolder || !item.sameNameAs.isEmpty();
        auto* box = new QCheckBox;
        box->setChecked(item.existsDisk && !marked);
        box->setEnabled(item.existsDisk);
        box->setProperty("existsDisk", item.existsDisk);
        box->setProperty("existsStorage", item.existsStorage);
        box->setStyleSheet(CheckStyle + extra);
        // Files a third party's scene can name anywhere, and a second file
        // for the same storage name, wait for the user's own check.
        QString source = item.diskSource;
        QString why;
        if (item.outsideSceneFolder)
            why = "outside the scene's folder";
        else if (!item.sameNameAs.isEmpty())
            why = "same name as " + item.sameNameAs;
        if (!why.isEmpty())
            source += "  (" + why + ")";
        QLabel* sourceLabel = PlainLabel(source, LabelStyle + extra);
        // Unlike the plain labels, a tooltip may be read as rich text, so a name within the reason
        // is escaped.
        if (!why.isEmpty())
            sourceLabel->setToolTip(QString("Not selected: %1. Check the box to upload it all the same.").arg(why).toHtmlEscaped());
        table->setCellWidget(i, 0, box);
        table->setCellWidget(i, 1, sourceLabel);
        // The empty destination of a missing file also keeps OnAssetWidgetClicked from opening a
        // menu on its row.
        table->setCellWidget(i, 2, PlainLabel(item.existsDisk ? item.desc.destinationName : QString(), LabelStyle + extra));
        connect(box, &QCheckBox::clicked, this, &TravikStorageSceneImporter::UpdateActionButton, Qt::QueuedConnection);
        item.row = i;
    }
    table->resizeColumnsToContents();
}

// Tells whether a bulk selection may check this row. Files outside the scene's folder and those
// sharing a name are refused, so only a click on the box itself checks them. Bulk deselection does
// not ask here.
bool TravikStorageSceneImporter::Selectable(int row) const
{
    auto* box = qobject_cast<QCheckBox*>(ui.assets->cellWidget(row, 0));
    if (!box || !box->property("existsDisk").toBool())
        return false;
    for (const TravikStorageImportAssetItem& item : assetItems)
        if (item.row == row)
            return !item.outsideSceneFolder && item.sameNameAs.isEmpty();
    return true;
}

void TravikStorageSceneImporter::UpdateActionButton()
{
    bool entities = false, assets = false;
    for (int i = 0; i < ui.entities->rowCount(); ++i)
        if (auto* box = qobject_cast<QCheckBox*>(ui.entities->cellWidget(i, 0)))
            entities = entities || box->isChecked();
    for (int i = 0; i < ui.assets->rowCount(); ++i)
        if (auto* box = qobject_cast<QCheckBox*>(ui.assets->cellWidget(i, 0)))
            assets = assets || box->isChecked();
    if (entities && assets)
        ui.buttonImport->setText("Upload and Import");
    else if (entities)
        ui.buttonImport->setText("Import");
    else if (assets)
        ui.buttonImport->setText("Upload");
    else
        ui.buttonImport->setText("Nothing Selected");
    ui.buttonImport->setEnabled(entities || assets);
}

void TravikStorageSceneImporter::OnToggleEntSelection()
{
    // The button's text is the toggle's whole state: "Select All" means that this press selects,
    // and any other wording means that it deselects. The text set in the form has to agree with
    // these strings.
    const bool select = ui.buttonEntToggleSelection->text() == "Select All";
    for (int i = 0; i < ui.entities->rowCount(); ++i)
        if (auto* box = qobject_cast<QCheckBox*>(ui.entities->cellWidget(i, 0)))
            SetQuietly(box, select);
    ui.buttonEntToggleSelection->setText(select ? "Deselect All" : "Select All");
    ui.buttonEntToggleSelection->setIcon(QIcon(select ? ":/images/icon-checked.png" : ":/images/icon-unchecked.png"));
    UpdateActionButton();
}

void TravikStorageSceneImporter::OnToggleAssetSelection()
{
    const bool select = ui.buttonAssetToggleSelection->text() == "Select All";
    for (int i = 0; i < ui.assets->rowCount(); ++i)
        if (auto* box = qobject_cast<QCheckBox*>(ui.assets->cellWidget(i, 0)))
        {
            // Selecting passes over marked files, while deselecting clears them too, even those
            // the user checked by hand.
            if (box->property("existsDisk").toBool() && (!select || Selectable(i)))
                SetQuietly(box, select);
        }
    ui.buttonAssetToggleSelection->setText(select ? "Deselect All" : "Select All");
    ui.buttonAssetToggleSelection->setIcon(QIcon(select ? ":/images/icon-checked.png" : ":/images/icon-unchecked.png"));
    UpdateActionButton();
}

void TravikStorageSceneImporter::OnAssetWidgetClicked(int row, int column)
{
    if (column == 0)
        return;
    auto* box = qobject_cast<QCheckBox*>(ui.assets->cellWidget(row, 0));
    auto* label = qobject_cast<QLabel*>(ui.assets->cellWidget(row, 2));
    if (!box || !box->isEnabled() || !label || label->text().isEmpty())
        return;
    delete menu;
    menu = new QMenu;
    // The clicked row decides the direction. If it is a checked .png, the entry reads "Unselect
    // all .png files", suffixCheckedNow is true, and OnToggleFileTypes passes false as check.
    const bool checked = box->isChecked();
    const bool inStorage = box->property("existsStorage").toBool();
    const QString word = checked ? "Unselect" : "Select";
    const QString suffix = QFileInfo(label->text()).suffix();
    QAction* byType = menu->addAction(QString("%1 all .%2 files").arg(word, suffix));
    connect(byType, &QAction::triggered, this, &TravikStorageSceneImporter::OnToggleFileTypes);
    // The slots run after this function has returned, so what they need travels as properties of
    // the menu.
    menu->setProperty("suffix", suffix);
    menu->setProperty("suffixCheckedNow", checked);
    QAction* byStorage =
        menu->addAction(QString("%1 all files that %2 in storage").arg(word, inStorage ? "exist" : "do not exist"));
    connect(byStorage, &QAction::triggered, this, &TravikStorageSceneImporter::OnToggleOverwriteFiles);
    menu->setProperty("existsStorage", inStorage);
    menu->setProperty("existsStorageCheckedNow", checked);
    menu->popup(QCursor::pos());
}

void TravikStorageSceneImporter::OnToggleFileTypes()
{
    if (!menu)
        return;
    const QString suffix = menu->property("suffix").toString();
    if (suffix.isEmpty())
        return;
    SetAssetBoxes([&](const TravikStorageImportAssetItem& item) { return QFileInfo(item.filePath).suffix() == suffix; },
                  !menu->property("suffixCheckedNow").toBool());
}

void TravikStorageSceneImporter::OnToggleOverwriteFiles()
{
    if (!menu)
        return;
    const bool inStorage = menu->property("existsStorage").toBool();
    SetAssetBoxes([&](const TravikStorageImportAssetItem& item) { return item.existsStorage == inStorage; },
                  !menu->property("existsStorageCheckedNow").toBool());
}

// Finds each box by item.row, so FillAssets must have run. Files missing from disk are not
// changed, and selecting passes over marked ones, as in OnToggleAssetSelection.
void TravikStorageSceneImporter::SetAssetBoxes(const std::function<bool(const TravikStorageImportAssetItem&)>& matches,
                                               bool check)
{
    for (const TravikStorageImportAssetItem& item : assetItems)
    {
        auto* box = qobject_cast<QCheckBox*>(ui.assets->cellWidget(item.row, 0));
        if (box && matches(item) && box->property("existsDisk").toBool() && (!check || Selectable(item.row)))
            SetQuietly(box, check);
    }
    UpdateActionButton();
}

void TravikStorageSceneImporter::OnToggleSize(bool checked)
{
    if (checked)
    {
        // Saved before the resize, since geometry() would afterwards give the enlarged size.
        restoreGeometry = geometry();
        QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
        if (main)
            setGeometry(main->geometry());
        else if (QScreen* s = screen())
            setGeometry(s->availableGeometry());
        ui.buttonMaximize->setIcon(QIcon(":/images/icon-minimize.png"));
        ui.buttonMaximize->setToolTip("Minimize");
    }
    else
    {
        if (!restoreGeometry.isNull())
            setGeometry(restoreGeometry);
        ui.buttonMaximize->setIcon(QIcon(":/images/icon-maximize.png"));
        ui.buttonMaximize->setToolTip("Maximize");
    }
}

void TravikStorageSceneImporter::OnUploadClicked()
{
    // Unchecked entities are taken out of the scene. They are looked up by id and name rather than
    // by item.row, because the table is sorted while the scene's own list is not, and that list
    // shrinks with each removal.
    for (const TravikStorageImportEntityItem& item : entityItems)
    {
        auto* box = qobject_cast<QCheckBox*>(ui.entities->cellWidget(item.row, 0));
        if (box && box->isChecked())
            continue;
        for (int i = 0; i < sceneDesc.entities.size(); ++i)
            if (sceneDesc.entities[i].id == item.desc.id && sceneDesc.entities[i].name == item.desc.name)
            {
                sceneDesc.entities.removeAt(i);
                break;
            }
    }
    // The files to upload go out as a list of their own, gathered from the checked rows in table
    // order.
    sceneDesc.assets.clear();
    QStringList uploadFiles;
    for (int i = 0; i < ui.assets->rowCount(); ++i)
    {
        auto* box = qobject_cast<QCheckBox*>(ui.assets->cellWidget(i, 0));
        if (!box || !box->isChecked() || !box->property("existsDisk").toBool())
            continue;
        for (const TravikStorageImportAssetItem& item : assetItems)
            if (item.row == i)
                uploadFiles << item.filePath;
    }
    if (uploadFiles.isEmpty() && sceneDesc.entities.isEmpty())
        return;
    // The signal goes out before close(), because closing leads to the deletion of the dialog and
    // of the sceneDesc it owns.
    emit ImportScene(uploadFiles, sceneDesc);
    close();
}
