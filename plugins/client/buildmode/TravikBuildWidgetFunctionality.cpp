// Block functionality on the build panel's blocks page: a click on a
// functionality button adds the component (to the edited block at once, or
// to the set for new blocks) and opens its configuration popup; a click on a
// present one offers "Edit..." and "Remove". The web and media surface
// prompts and the host's entity-component editor. None of it is an undo
// step.
#include "TravikBuildWidget.h"

#include "TravikBlockPlacer.h"
#include "TravikBuildEditor.h"
#include "TravikComponentConfigurationDialog.h"

#include "ConfigAPI.h"
#include "EC_MediaBrowser.h"
#include "EC_WebBrowser.h"
#include "ECEditorModule.h"
#include "ECEditorWindow.h"
#include "Entity.h"
#include "Framework.h"
#include "IModule.h"
#include "SceneAPI.h"
#include "SurfaceAddress.h"
#include "UiAPI.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCursor>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSignalMapper>
#include <QUrl>

namespace
{
// The strings below are keys into the stored settings that AskSurfaceSettings reads and writes, so
// changing one loses whatever was remembered under the old key.
const QString cSettingsFile = "halvorsoft";
const QString cSettingsSection = "build mode";
const QString cLastWebUrl = "last web url";
const QString cLastMediaUrl = "last media url";
// Web and media share this key, while each has a URL key of its own.
const QString cLastSubmeshIndex = "last submesh index";
/// The highest submesh index the prompts offer.
constexpr int cMaxSubmeshIndex = 2;

// Supplies the parent for the message boxes and input dialogs; null gives them no parent. The
// reinterpret_cast adjusts no pointer, so the QWidget must be at the start of the main window
// object.
QWidget* MainWindowOf(Framework* fw)
{
    return fw && fw->Ui() ? reinterpret_cast<QWidget*>(fw->Ui()->MainWindow()) : nullptr;
}
}  // namespace

bool TravikBuildWidget::IsAcceptedWebUrl(const QString& url)
{
    return SurfaceAddress::IsWebPage(url);
}

bool TravikBuildWidget::IsAcceptedMediaUrl(const QString& url)
{
    return SurfaceAddress::IsNetworkMedia(url);
}

// Null until ShowComponentEditor has made the dialog, and again after CloseComponentEditor.
TravikComponentConfigurationDialog* TravikBuildWidget::ComponentEditorPopup() const
{
    return componentEditor_.data();
}

// Dropping both pointers makes the next ShowComponentEditor call build a new dialog or menu
// instead of reusing the closed one.
void TravikBuildWidget::CloseComponentEditor()
{
    if (componentEditor_)
        componentEditor_->close();
    componentEditor_ = nullptr;
    // The menu may be the one whose action is being handled: it goes once
    // that is over.
    if (componentMenu_)
    {
        componentMenu_->hide();
        componentMenu_->deleteLater();
    }
    componentMenu_ = nullptr;
}

// Works on the state the button has after the click: checked means the functionality was just
// switched on, unchecked means a present one was clicked. skipMenu is the way in for the menu's
// "Edit...", which must reach the popup directly. An id without a button is ignored.
void TravikBuildWidget::ShowComponentEditor(int componentTypeId, bool skipMenu)
{
    QAbstractButton* button = componentButtonGroup_->button(componentTypeId);
    if (!button)
        return;
    if (button->isChecked() || skipMenu)
    {
        // For a component that is already there this returns the existing one, so "Edit..." makes
        // no second one.
        ComponentPtr component = AddOrRemoveComponent(button->isChecked(), u32(componentTypeId));
        if (!component)
        {
            // Without a component (no placer, no edited block, or creation failed) an open popup
            // would go on showing the previous one.
            CloseComponentEditor();
            return;
        }
        if (!componentEditor_)
            componentEditor_ = new TravikComponentConfigurationDialog(Fw(), nullptr, Qt::SplashScreen);
        const QString typeName = Fw() && Fw()->Scene() ? Fw()->Scene()->ComponentTypeNameForTypeId(u32(componentTypeId))
                                                       : QString();
        // An open dialog is reused for another type, so the type and the component are both
        // replaced before it pops up.
        componentEditor_->SetComponentType(UserFriendlyComponentName(typeName), u32(componentTypeId));
        componentEditor_->SetComponent(component);
        componentEditor_->Popup(QCursor::pos());
        return;
    }
    // The click unchecked a present functionality: it stays, and the menu
    // offers editing or removing it.
    CloseComponentEditor();
    componentMenu_ = new QMenu();
    // A child of the menu, like the actions, so the deleteLater in CloseComponentEditor takes all
    // of them away together.
    auto* mapper = new QSignalMapper(componentMenu_);
    connect(mapper, &QSignalMapper::mappedObject, this,
            QOverload<QObject*>::of(&TravikBuildWidget::AddOrRemoveComponent));
    const QList<QPair<QString, QString>> entries{{tr("Edit..."), "edit"}, {tr("Remove"), "remove"}};
    for (const auto& entry : entries)
    {
        QAction* action = componentMenu_->addAction(entry.first);
        // The two properties are all that AddOrRemoveComponent(QObject*) learns about the choice;
        // it reads them back under the same names.
        action->setProperty("operation", entry.second);
        action->setProperty("dariziComponentTypeID", componentTypeId);
        // Each action is mapped to itself, so mappedObject hands the slot the very action that was
        // triggered.
        mapper->setMapping(action, action);
        connect(action, &QAction::triggered, mapper, QOverload<>::of(&QSignalMapper::map));
    }
    // The click took the tick away although the component is still there. popup() does not wait
    // for a choice, so the tick is put back now; it also makes the "Edit..." path find the button
    // checked. Only a carried out "Remove" unticks it.
    button->setChecked(true);
    componentMenu_->popup(QCursor::pos());
}

void TravikBuildWidget::AddOrRemoveComponent(QObject* sender)
{
    if (!sender)
        return;
    const QString operation = sender->property("operation").toString();
    const int typeId = sender->property("dariziComponentTypeID").toInt();
    // A sender without the property gives type id 0, which goes no further unless a button has
    // that id.
    if (!componentButtonGroup_->button(typeId))
        return;
    if (operation == "edit")
        ShowComponentEditor(typeId, true);
    else if (operation == "remove")
        AddOrRemoveComponent(false, u32(typeId));
}

// The placer's mode decides what is changed: in EditBlock the component on the active entity,
// otherwise the prototypes in newBlockComponents_. The result is the component to configure when
// enabling, and null on failure or after any removal.
ComponentPtr TravikBuildWidget::AddOrRemoveComponent(bool enabled, u32 componentTypeId)
{
    QAbstractButton* button = componentButtonGroup_->button(int(componentTypeId));
    TravikBlockPlacer* placer = buildEditor_ ? buildEditor_->BlockPlacer() : nullptr;
    if (!button || !placer)
        return ComponentPtr();
    ComponentPtr result;
    if (placer->placerMode == TravikBlockPlacer::EditBlock)
    {
        EntityPtr entity = activeEntity_.lock();
        if (!entity)
            return ComponentPtr();
        if (enabled)
        {
            result = entity->GetOrCreateComponent(componentTypeId, AttributeChange::Default, true);
            // Recorded only on success, so the map gains no null entry from here.
            if (result)
                editedBlockComponents_[componentTypeId] = result;
            return result;
        }
        // Looked up on the entity and not in editedBlockComponents_, so that a component not
        // recorded in that map can be removed too.
        ComponentPtr present = entity->Component(componentTypeId);
        if (!present)
            return ComponentPtr();
        const QString text = tr("Are you sure you want to remove %1 component permanently?")
                                 .arg(UserFriendlyComponentName(present->TypeName()));
        bool yes = false;
        // A prompt function that is set replaces the message box. Any answer but yes leaves the
        // component, the map entry and the tick as they are.
        if (prompts_.askYes)
            yes = prompts_.askYes(tr("Component Removal"), text);
        else
            yes = QMessageBox::question(MainWindowOf(Fw()), tr("Component Removal"), text,
                                        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes) == QMessageBox::Yes;
        if (yes)
        {
            editedBlockComponents_.erase(componentTypeId);
            entity->RemoveComponent(present, AttributeChange::Default);
            button->setChecked(false);
        }
    }
    else
    {
        if (enabled)
        {
            auto it = newBlockComponents_.find(componentTypeId);
            // A prototype already made is handed out again, so what was configured on it survives
            // another click. A null entry counts as missing, which is why insert_or_assign is used
            // below: a plain insert would keep the null.
            if (it == newBlockComponents_.end() || !it->second)
            {
                // Made with no parent entity, by which SurfaceChangeType later tells a prototype
                // from a component on a block.
                ComponentPtr made = Fw() && Fw()->Scene()
                                        ? Fw()->Scene()->CreateComponentById(nullptr, componentTypeId, QString())
                                        : ComponentPtr();
                if (!made)
                    return ComponentPtr();
                it = newBlockComponents_.insert_or_assign(componentTypeId, made).first;
            }
            button->setChecked(true);
            return it->second;
        }
        newBlockComponents_.erase(componentTypeId);
        button->setChecked(false);
    }
    // Enabling has returned before this point, so only a removal, or one that was declined, gets
    // here, and result is still null.
    CloseComponentEditor();
    return result;
}

// Shows the whole active entity in the host's editor; the argument is not used, so the choice of
// component makes no difference.
void TravikBuildWidget::EditComponent(int)
{
    ECEditorModule* module = nullptr;
    if (Fw())
        for (IModule* m : Fw()->Modules())
            if ((module = dynamic_cast<ECEditorModule*>(m)))
                break;
    if (!module)
        return;
    ECEditorWindow* window = module->ActiveEditor();
    // The module is asked for its active editor again after showing one, as ShowEditorWindow's
    // result is not used; the window may still be null, which is checked below.
    if (!window)
    {
        module->ShowEditorWindow();
        window = module->ActiveEditor();
    }
    EntityPtr entity = activeEntity_.lock();
    if (!window || !entity)
        return;
    // Entities from an earlier use are cleared first, so the window ends up with this block alone.
    window->ClearEntities();
    window->AddEntities(QList<entity_id_t>() << entity->Id(), true, entity->ParentScene());
}

// Asks for the address, then for the submesh index, and returns false when the address is
// cancelled or not accepted. url may have been overwritten by then, so callers must use the
// outputs only on true.
bool TravikBuildWidget::AskSurfaceSettings(const QString& urlKey, const QString& label, bool media, QString& url,
                                           int& submesh)
{
    ConfigAPI* config = Fw() ? Fw()->Config() : nullptr;
    const QString lastUrl =
        config ? config->DeclareSetting(ConfigData(cSettingsFile, cSettingsSection, urlKey, QVariant(), "http://"))
                     .toString()
               : QString("http://");
    const int lastIndex =
        config ? config->DeclareSetting(ConfigData(cSettingsFile, cSettingsSection, cLastSubmeshIndex, QVariant(), 0))
                     .toInt()
               : 0;
    bool ok = false;
    url = prompts_.getText ? prompts_.getText(tr("Enter URL"), label, lastUrl, &ok)
                           : QInputDialog::getText(MainWindowOf(Fw()), tr("Enter URL"), label, QLineEdit::Normal,
                                                   lastUrl, &ok);
    if (!ok)
        return false;
    // Trimmed before the test, so an address pasted with spaces around it passes and is stored
    // without them.
    url = url.trimmed();
    if (!(media ? IsAcceptedMediaUrl(url) : IsAcceptedWebUrl(url)))
    {
        const QString text = media ? tr("A media source must be an http, https, rtsp or rtmp address.")
                                   : tr("A web page must be an http or https address.");
        if (prompts_.inform)
            prompts_.inform(tr("Invalid URL"), text);
        else
            QMessageBox::information(MainWindowOf(Fw()), tr("Invalid URL"), text, QMessageBox::Ok);
        return false;
    }
    // Only a notice: the https address is still used and the questions go on.
    if (media && url.startsWith("https", Qt::CaseInsensitive))
    {
        const QString text = tr("Please note that HTTPS media URLs might not work properly.");
        if (prompts_.inform)
            prompts_.inform(tr("HTTPS Media URL"), text);
        else
            QMessageBox::information(MainWindowOf(Fw()), tr("HTTPS Media URL"), text, QMessageBox::Ok);
    }
    // The remembered index may lie outside the range offered: a stored 7 starts the prompt at 2, a
    // stored -1 at 0.
    const int initial = qBound(0, lastIndex, cMaxSubmeshIndex);
    ok = false;
    submesh = prompts_.getInt
                  ? prompts_.getInt(tr("Enter submesh index"), tr("Submesh index:"), initial, 0, cMaxSubmeshIndex, &ok)
                  : QInputDialog::getInt(MainWindowOf(Fw()), tr("Enter submesh index"), tr("Submesh index:"), initial,
                                         0, cMaxSubmeshIndex, 1, &ok);
    // Cancelling this second prompt does not cancel the whole: the address stands and the initial
    // index is used.
    if (!ok)
        submesh = initial;
    // A replacement prompt need not keep to the limits it was given; a 5 from it becomes 2.
    submesh = qBound(0, submesh, cMaxSubmeshIndex);
    // Written only after the address was accepted, so a refused one is never offered as the next
    // default.
    if (config)
    {
        config->Write(cSettingsFile, cSettingsSection, urlKey, url);
        config->Write(cSettingsFile, cSettingsSection, cLastSubmeshIndex, submesh);
    }
    return true;
}

namespace
{
/// A surface already on a block in the scene changes for everyone; a
/// prototype for new blocks is set silently.
AttributeChange::Type SurfaceChangeType(const ComponentPtr& component)
{
    // Dereferences the component unchecked; the callers get here only after their cast of it
    // succeeded.
    return component->ParentEntity() && component->ParentScene() ? AttributeChange::Default
                                                                 : AttributeChange::Disconnected;
}

void SetSurface(Attribute<QString>& address, Attribute<uint>& submeshIndex, const QString& url, int submesh,
                AttributeChange::Type change)
{
    address.Set(url, change);
    // The conversion to unsigned relies on AskSurfaceSettings having bounded the index to 0 or
    // more.
    submeshIndex.Set(uint(submesh), change);
}
}  // namespace

// The cast is tested before the prompts, so a null component or one of another type asks the user
// nothing.
void TravikBuildWidget::AddWebBrowserFunctionality(ComponentPtr component)
{
    auto web = boost::dynamic_pointer_cast<EC_WebBrowser>(component);
    QString url;
    int submesh = 0;
    if (web && AskSurfaceSettings(cLastWebUrl, tr("Web page URL:"), false, url, submesh))
        SetSurface(web->url, web->renderSubmeshIndex, url, submesh, SurfaceChangeType(component));
}

void TravikBuildWidget::AddMediaBrowserFunctionality(ComponentPtr component)
{
    auto media = boost::dynamic_pointer_cast<EC_MediaBrowser>(component);
    QString url;
    int submesh = 0;
    // The true selects the media rules: rtsp and rtmp are accepted as well, and https brings the
    // notice.
    if (media && AskSurfaceSettings(cLastMediaUrl, tr("Media source URL:"), true, url, submesh))
        SetSurface(media->sourceRef, media->renderSubmeshIndex, url, submesh, SurfaceChangeType(component));
}
