/*
 * Edits a particle script live: the form and its tabs write straight into the Ogre particle system
 * template named by the loaded asset, and the script text is produced from that template.
 * ResourceDownloaded picks a live asset or makes an in memory copy, then LoadParticle fills the
 * form and builds the emitter and affector tabs. The setting handlers take an apply flag: false
 * only shows a value, true also writes it and calls Changed. GetSystem looks the template up on
 * each use, so no pointer to it is kept across a reload. The material field runs its own request
 * cycle, which ends in SetMaterialState.
 */
#include "TravikParticleEditor.h"

#include "TravikParticleAffectorWidget.h"
#include "TravikMaterialEditor.h"
#include "TravikParticleAttributes.h"
#include "TravikParticleEmitterWidget.h"

#include "OrvaniteAsset.h"
#include "OrvaniteStorage.h"
#include "TravikNotifications.h"
#include "TravikStorageSelectionDialog.h"

#include "AssetAPI.h"
#include "IAssetTypeFactory.h"
#include "ConfigAPI.h"
#include "Framework.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "OgreParticleAsset.h"

#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include <QTextStream>
#include <QUrl>

#include <OgreBillboardParticleRenderer.h>
#include <OgreBillboardSet.h>
#include <OgreParticleAffector.h>
#include <OgreParticleEmitter.h>
#include <OgreParticleSystem.h>
#include <OgreParticleSystemManager.h>

namespace
{
const QString LogPrefix = QStringLiteral("[TravikParticleEditor]: ");
// The %1 takes the reference that failed; LoadParticle and the slot for failed transfers both fill
// it in.
const QString DependencyText = QStringLiteral(
    "The opened particle failed to load dependency %1. You need to fix it manually with the Text Editor.\n\n"
    "This tool can not open malformed particles.");

// Puts back the previous blocking state instead of plainly unblocking, so a call inside an already
// silent section does not switch signals on again. Without the silence, setValue would emit
// valueChanged and enter the connected handler a second time.
template <typename W, typename V> void SetQuietly(W* w, V v)
{
    const bool was = w->blockSignals(true);
    w->setValue(v);
    w->blockSignals(was);
}

QString Text(const Ogre::String& s)
{
    return QString::fromStdString(s);
}

// A known asset that has not been loaded counts as missing too, so it is requested or reported
// like an unknown one.
bool Missing(AssetAPI* assets, const QString& ref)
{
    const AssetPtr a = assets->FindAsset(ref);
    return !a || !a->IsLoaded();
}
}

// Both constructors must end in Build(): LoadParticle writes into form_, whose widgets exist only
// after setupUi has run.
TravikParticleEditor::TravikParticleEditor(Framework* framework, OrvaniteStorageItemWidget* item)
    : ITravikAssetEditor(framework, item, EditorName(), "Ogre Particle Script")
{
    Build();
}

TravikParticleEditor::TravikParticleEditor(Framework* framework, OrvaniteStorage* storage,
                                           TravikNotifications* notifications, OrvaniteAsset* asset)
    : ITravikAssetEditor(framework, storage, notifications, asset, EditorName(), "Ogre Particle Script")
{
    Build();
}

// Creates the form, empties the two tab widgets of their designer pages and connects the controls.
// The handlers can run before a particle is open; they then find no system and write nothing.
void TravikParticleEditor::Build()
{
    formWidget_ = new QWidget(this);
    form_.setupUi(formWidget_);
    ui_.contentLayout->addWidget(formWidget_);
    resize(550, 600);
    okIcon_ = QPixmap(":/images/icon-checked-ball-32x32.png").scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    errorIcon_ = QPixmap(":/images/icon-x-24x24.png").scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    loader_ = new QMovie(":/images/loader.gif", "GIF", this);
    if (loader_->isValid())
    {
        loader_->setCacheMode(QMovie::CacheAll);
        loader_->setScaledSize(QSize(16, 16));
    }
    // No asset is open yet, so this can affect only the look of the material field: GetSystem() is
    // null and the engine is not touched.
    SetMaterialState(DependencyOk);
    // The position of an entry is cast directly to the matching Ogre enum, so the order must stay
    // that of BillboardType, BillboardOrigin and BillboardRotationType. "Center" is entry 4 of the
    // origins, which is BBO_CENTER. The entry counts 5, 9 and 2 are repeated in the ShowIndex
    // calls and must change together with these lists.
    form_.bbTypeComboBox->addItems(
        {"Point", "Oriented Common", "Oriented Self", "Perpendicular Common", "Perpendicular Self"});
    form_.bbOriginComboBox->addItems({"Top Left", "Top Center", "Top Right", "Center Left", "Center", "Center Right",
                                      "Bottom Left", "Bottom Center", "Bottom Right"});
    form_.bbRotationComboBox->addItems({"Vertex", "Texture Coordinate"});
    // Deleting a page also takes its tab out of the QTabWidget, so the count drops on each pass
    // and index 0 is the next page.
    while (form_.emittersTabWidget->count() > 0)
        delete form_.emittersTabWidget->widget(0);
    while (form_.affectorsTabWidget->count() > 0)
        delete form_.affectorsTabWidget->widget(0);

    using E = TravikParticleEditor;
    connect(form_.helpConfiguration, &QPushButton::clicked, this, &E::OnHelpConfiguration);
    connect(form_.helpEmitters, &QPushButton::clicked, this, &E::OnHelpEmitters);
    connect(form_.helpAffectors, &QPushButton::clicked, this, &E::OnHelpAffectors);
    connect(form_.addEmitterButton, &QPushButton::clicked, this, &E::OnAddNewEmitter);
    connect(form_.addAffectorButton, &QPushButton::clicked, this, &E::OnAddNewAffector);
    connect(form_.emittersTabWidget, &QTabWidget::tabCloseRequested, this, &E::OnRemoveEmitterRequest);
    connect(form_.affectorsTabWidget, &QTabWidget::tabCloseRequested, this, &E::OnRemoveAffectorRequest);
    connect(form_.materialLineEdit, &QLineEdit::editingFinished, this, &E::OnMaterialChanged);
    connect(form_.buttonStorageSelection, &QPushButton::clicked, this, &E::OnSelectMaterialFromStorage);
    // The handlers exist in a one argument and a two argument form, so qOverload names the one
    // that fits the signal.
    const auto index = qOverload<int>(&QComboBox::currentIndexChanged);
    connect(form_.bbTypeComboBox, index, this, qOverload<int>(&E::OnBillboardTypeChanged));
    connect(form_.bbOriginComboBox, index, this, qOverload<int>(&E::OnBillboardOriginChanged));
    connect(form_.bbRotationComboBox, index, this, qOverload<int>(&E::OnBillboardRotationTypeChanged));
    connect(form_.quotaSpinBox, qOverload<int>(&QSpinBox::valueChanged), this, qOverload<int>(&E::OnQuotaChanged));
    const auto dv = qOverload<double>(&QDoubleSpinBox::valueChanged);
    connect(form_.sizeWidthSpinBox, dv, this, qOverload<double>(&E::OnParticleWidthChanged));
    connect(form_.sizeHeightSpinBox, dv, this, qOverload<double>(&E::OnParticleHeightChanged));
    connect(form_.framerateSpinBox, dv, this, qOverload<double>(&E::OnIterationIntervalChanged));
    connect(form_.updateTimeoutSpinBox, dv, this, qOverload<double>(&E::OnNonVisibleUpdateTimeoutChanged));
    // clicked comes from the user and not from setChecked, so showing a loaded state cannot start
    // a write.
    connect(form_.sortedCheckBox, &QCheckBox::clicked, this, qOverload<bool>(&E::OnSortedChanged));
    connect(form_.cullEachCheckBox, &QCheckBox::clicked, this, qOverload<bool>(&E::OnCullEachChanged));
    connect(form_.localSpaceCheckBox, &QCheckBox::clicked, this, qOverload<bool>(&E::OnLocalSpaceChanged));
    connect(form_.accurateFacingCheckBox, &QCheckBox::clicked, this, qOverload<bool>(&E::OnAccurateFacingChanged));
}

// The tabs are detached first, because they point at emitters and affectors inside the template,
// which may go away with the asset. Only Programmatic assets are forgotten, which is how generated
// copies are marked; an asset from another source stays in the asset system for its other users.
TravikParticleEditor::~TravikParticleEditor()
{
    ClearEmitterTabs();
    ClearAffectorTabs();
    // The menu is created without a parent, so no other widget deletes it.
    delete addMenu_;
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!assets)
        return;
    const AssetPtr held = asset_.lock();
    if (held && held->DiskSourceType() == IAsset::Programmatic)
        assets->ForgetAsset(held, false);
    // asset_ can be empty here, for instance when a copy was created but failed to load, so the
    // copy is also looked up by its generated name.
    const AssetPtr copy = assets->FindAsset(GeneratedName(AssetRef()));
    if (copy && copy->DiskSourceType() == IAsset::Programmatic)
        assets->ForgetAsset(copy, false);
}

// Null when nothing is open, when the asset has gone, since asset_ does not keep it alive, or when
// it is not a particle asset.
boost::shared_ptr<OgreParticleAsset> TravikParticleEditor::ParticleAsset() const
{
    return boost::dynamic_pointer_cast<OgreParticleAsset>(asset_.lock());
}

// When errorSink_ is set it receives the message in place of the dialog, so a caller can collect
// errors without a window.
void TravikParticleEditor::Error(const QString& title, const QString& text)
{
    if (errorSink_)
        errorSink_(title, text);
    else
        ShowError(title, text);
}

// Chooses what to edit, in this order: a live asset under one of the candidate references, a
// generated copy that already exists, and last a new in memory copy made from the downloaded
// bytes. The bytes are used only in the last case; otherwise the form shows the state that the
// asset already has.
void TravikParticleEditor::ResourceDownloaded(QByteArray data)
{
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!assets)
        return;
    // Cleared so that the ParticleAsset() test after the loop tells whether this call found a
    // usable live asset, not whether an earlier call did.
    asset_.reset();
    const QString fileRef = AssetRef();
    // The same storage item can be known under its URL, under the region form of that URL or under
    // its resolved relative reference, so all three are tried.
    QStringList candidates;
    if (!StorageKey().isEmpty() && Storage())
        candidates << Storage()->UrlForItem(StorageKey()) << OrvaniteAsset::S3RegionVariationURL(Storage()->UrlForItem(StorageKey()))
                   << assets->ResolveAssetRef("", Storage()->RelativeRefForKey(StorageKey()));
    else
        candidates << fileRef;
    // The first candidate that exists ends the search, even when LoadParticle rejects it. asset_
    // is then still empty and the code goes on to the generated copy.
    for (const QString& candidate : candidates)
        if (const AssetPtr live = assets->FindAsset(candidate))
        {
            LoadParticle(live);
            break;
        }
    if (ParticleAsset())
        return;

    const QString name = GeneratedName(fileRef);
    if (const AssetPtr existing = assets->FindAsset(name))
    {
        LoadParticle(existing);
        return;
    }
    const AssetPtr copy = assets->CreateNewAsset("OgreParticle", name);
    if (!copy)
    {
        Error("Particle Loading Failed", "Failed to generate an in memory particle for raw input data.");
        return;
    }
    // Connected before the data is loaded, because Loaded may be emitted during the load itself
    // and LoadParticle would then not run.
    connect(copy.get(), &IAsset::Loaded, this, &TravikParticleEditor::LoadParticle);
    if (!copy->LoadFromFileInMemory(data, false))
    {
        if (!copy->LoadError().isEmpty())
            LogError(LogPrefix + "Loading the particle failed: " + copy->LoadError());
        Error("Particle Loading Failed", "Failed to load a particle from raw input data. See console for load errors.");
        return;
    }
    // References of the copy that are not loaded are requested here, so that a failed download
    // reaches the user by name through OnGeneratedMaterialDependencyFailed.
    for (const AssetReference& ref : copy->FindReferences())
        if (!ref.ref.isEmpty() && Missing(assets, ref.ref))
            if (AssetTransferPtr transfer = assets->RequestAsset(ref.ref, ref.type))
                connect(transfer.get(), &IAssetTransfer::Failed, this,
                        &TravikParticleEditor::OnGeneratedMaterialDependencyFailed);
}

void TravikParticleEditor::OnGeneratedMaterialDependencyFailed(IAssetTransfer* transfer, QString)
{
    Error("Particle Loading Failed", DependencyText.arg(transfer ? transfer->SourceUrl() : QString()));
}

// Runs when a particle is opened and again when its asset emits Loaded, so a reload refreshes the
// whole form. An asset that is not loaded, or is of another type, returns before asset_ is
// assigned and leaves the particle opened before in place. The values go to the handlers with
// apply false, so opening neither writes to the template nor reports a change.
void TravikParticleEditor::LoadParticle(AssetPtr asset)
{
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!assets || !asset)
        return;
    // A dependency that is not loaded is the more exact cause, so it is looked for before the
    // general message is used. Only the first one found is reported.
    if (!asset->IsLoaded())
    {
        for (const AssetReference& ref : asset->FindReferences())
            if (!ref.ref.isEmpty() && Missing(assets, ref.ref))
            {
                Error("Particle Loading Failed", DependencyText.arg(ref.ref));
                return;
            }
        Error("Failed Opening Particle",
              "Particle could not be loaded, it might have syntax errors or invalid texture references. If the "
              "particle is broken you need to edit it manually with the Text Editor.\n\nThis tool can not open "
              "malformed particles.");
        return;
    }
    auto* particle = dynamic_cast<OgreParticleAsset*>(asset.get());
    if (!particle)
    {
        Error("Failed Opening Resource", QString("The opened asset is of invalid type '%1' for this tool: ").arg(asset->Type()));
        return;
    }
    SetMessage(asset->DiskSourceType() == IAsset::Programmatic ? "Particle Loaded [Generated]"
                                                                : "Particle Loaded [Live Preview]");
    // An asset that is being replaced must no longer reach this slot. When the same asset reloads,
    // the connection is removed here and made again just below.
    if (const AssetPtr previous = asset_.lock())
        disconnect(previous.get(), &IAsset::Loaded, this, &TravikParticleEditor::LoadParticle);
    asset_ = asset;
    // UniqueConnection, because a generated copy was already connected in ResourceDownloaded; a
    // second connection would fill the form twice for each load.
    connect(asset.get(), &IAsset::Loaded, this, &TravikParticleEditor::LoadParticle, Qt::UniqueConnection);

    Ogre::ParticleSystem* system = GetSystem();
    Ogre::BillboardParticleRenderer* renderer = GetSystemRenderer();
    if (!system || !renderer)
    {
        Error("Failed Opening Particle",
              "Particle was seemingly loaded but it's not in a valid state (system or system renderer is null).");
        // With asset_ empty GetSystem() returns null, so the form's handlers cannot write into a
        // particle that is only half valid.
        asset_.reset();
        return;
    }
    // The text is set silently and remembered in lastMaterialRef_. Leaving the field without an
    // edit emits editingFinished, and OnMaterialChanged then sees the same text and requests
    // nothing.
    const bool was = form_.materialLineEdit->blockSignals(true);
    form_.materialLineEdit->setText(OgreMaterialToAssetReference(Text(system->getMaterialName())));
    form_.materialLineEdit->blockSignals(was);
    lastMaterialRef_ = Material();
    // The quota is a size_t, so it is limited before the cast to int: 0 becomes 1 and 5000000
    // becomes 1000000. With apply false this changes only what the form shows, and the template
    // keeps its own number.
    OnQuotaChanged(int(std::max<size_t>(1, std::min<size_t>(system->getParticleQuota(), 1000000))), false);
    OnParticleWidthChanged(std::max(0.01, double(system->getDefaultWidth())), false);
    OnParticleHeightChanged(std::max(0.01, double(system->getDefaultHeight())), false);
    OnIterationIntervalChanged(system->getIterationInterval(), false);
    OnNonVisibleUpdateTimeoutChanged(system->getNonVisibleUpdateTimeout(), false);
    OnCullEachChanged(system->getCullIndividually(), false);
    OnSortedChanged(system->getSortingEnabled(), false);
    OnLocalSpaceChanged(system->getKeepParticlesInLocalSpace(), false);
    OnAccurateFacingChanged(renderer->getUseAccurateFacing(), false);
    OnBillboardTypeChanged(int(renderer->getBillboardType()), false);
    OnBillboardOriginChanged(int(renderer->getBillboardSet()->getBillboardOrigin()), false);
    OnBillboardRotationTypeChanged(int(renderer->getBillboardRotationType()), false);

    // The selected tab is remembered so that a reload does not throw the user back to the first
    // one. The tabs are rebuilt and not reused, because a reload can replace the emitters they
    // point at.
    const int emitterIndex = form_.emittersTabWidget->currentIndex();
    ClearEmitterTabs();
    // A null emitter gets no tab, so a tab's index need not equal the emitter's index in the
    // system.
    for (unsigned short i = 0; i < system->getNumEmitters(); ++i)
        if (Ogre::ParticleEmitter* emitter = system->getEmitter(i))
        {
            auto* tab = new TravikParticleEmitterWidget(Fw(), emitter);
            connect(tab, &TravikParticleEmitterWidget::Touched, this, &TravikParticleEditor::OnEmitterOrAffectorTouched);
            form_.emittersTabWidget->addTab(tab, Text(emitter->getType()));
        }
    // The reloaded particle may have fewer emitters: index 3 is restored only when at least four
    // tabs exist.
    if (emitterIndex != -1 && emitterIndex < form_.emittersTabWidget->count())
        form_.emittersTabWidget->setCurrentIndex(emitterIndex);
    const int affectorIndex = form_.affectorsTabWidget->currentIndex();
    ClearAffectorTabs();
    for (unsigned short i = 0; i < system->getNumAffectors(); ++i)
        if (Ogre::ParticleAffector* affector = system->getAffector(i))
        {
            auto* tab = new TravikParticleAffectorWidget(Fw(), affector);
            connect(tab, &TravikParticleAffectorWidget::Touched, this, &TravikParticleEditor::OnEmitterOrAffectorTouched);
            form_.affectorsTabWidget->addTab(tab, Text(affector->getType()));
        }
    if (affectorIndex != -1 && affectorIndex < form_.affectorsTabWidget->count())
        form_.affectorsTabWidget->setCurrentIndex(affectorIndex);
}

// Looks the template up on each call and stores nothing, since a reload can replace it. Null means
// that there is nothing to edit now, and callers must test for it before they write. Only the
// first template of the asset is used.
Ogre::ParticleSystem* TravikParticleEditor::GetSystem() const
{
    const boost::shared_ptr<OgreParticleAsset> asset = ParticleAsset();
    if (!asset || !asset->IsLoaded() || asset->GetTemplateName(0).isEmpty())
        return nullptr;
    return Ogre::ParticleSystemManager::getSingleton().getTemplate(asset->GetTemplateName(0).toStdString());
}

// Null also when the system uses another renderer than the billboard one; LoadParticle refuses
// such a particle.
Ogre::BillboardParticleRenderer* TravikParticleEditor::GetSystemRenderer() const
{
    Ogre::ParticleSystem* system = GetSystem();
    return system ? dynamic_cast<Ogre::BillboardParticleRenderer*>(system->getRenderer()) : nullptr;
}

// Reset runs at once because deleteLater leaves the page alive until the event loop returns, and
// by then its emitter may be gone. The page needs its own deletion, as clear() only removes the
// tabs.
void TravikParticleEditor::ClearEmitterTabs()
{
    // Makes an open removal question void. If the question was asked at generation 4, a reload
    // clears both tab widgets and leaves 6, so Removed finds 4 != 6 and removes nothing. The
    // counter is shared, so clearing one kind of tab also voids a question about the other kind.
    ++tabGeneration_;
    for (int i = 0; i < form_.emittersTabWidget->count(); ++i)
        if (auto* tab = qobject_cast<TravikParticleEmitterWidget*>(form_.emittersTabWidget->widget(i)))
        {
            tab->Reset();
            tab->deleteLater();
        }
    form_.emittersTabWidget->clear();
}

// Follows the same order as ClearEmitterTabs. Here Reset also closes an open colour picker, which
// would otherwise outlive the affector it edits.
void TravikParticleEditor::ClearAffectorTabs()
{
    ++tabGeneration_;
    for (int i = 0; i < form_.affectorsTabWidget->count(); ++i)
        if (auto* tab = qobject_cast<TravikParticleAffectorWidget*>(form_.affectorsTabWidget->widget(i)))
        {
            tab->Reset();
            tab->deleteLater();
        }
    form_.affectorsTabWidget->clear();
}

// Call this after the engine object has been written, since a listener to TemplateEdited may read
// the template at once. The signal is left out when no particle asset is open.
void TravikParticleEditor::Changed()
{
    Touched();
    if (const boost::shared_ptr<OgreParticleAsset> asset = ParticleAsset())
        emit asset->TemplateEdited();
}

// The tab has already written the value into its emitter or affector, so only the notification is
// left to do.
void TravikParticleEditor::OnEmitterOrAffectorTouched()
{
    Changed();
}

// System and billboard settings

void TravikParticleEditor::OnQuotaChanged(int quota, bool apply)
{
    // This handler and those below share one pattern: show the value with signals blocked, then
    // write it only when apply is set and the engine object exists. Changed() sits inside that
    // branch, so showing a loaded value does not count as an edit. A quota below 1 is raised to 1.
    quota = std::max(1, quota);
    SetQuietly(form_.quotaSpinBox, quota);
    if (Ogre::ParticleSystem* system = apply ? GetSystem() : nullptr)
    {
        system->setParticleQuota(size_t(quota));
        Changed();
    }
}

// The floor keeps a particle from having no width: 0 becomes 0.01. The engine gets the value read
// back from the spin box, so form and template agree after the box has applied its own range and
// decimals. The height below works the same way.
void TravikParticleEditor::OnParticleWidthChanged(double width, bool apply)
{
    SetQuietly(form_.sizeWidthSpinBox, std::max(0.01, width));
    if (Ogre::ParticleSystem* system = apply ? GetSystem() : nullptr)
    {
        system->setDefaultWidth(float(form_.sizeWidthSpinBox->value()));
        Changed();
    }
}

void TravikParticleEditor::OnParticleHeightChanged(double height, bool apply)
{
    SetQuietly(form_.sizeHeightSpinBox, std::max(0.01, height));
    if (Ogre::ParticleSystem* system = apply ? GetSystem() : nullptr)
    {
        system->setDefaultHeight(float(form_.sizeHeightSpinBox->value()));
        Changed();
    }
}

// Zero is allowed here, so the floor is 0.0 and not 0.01 as for the sizes. It is also the default
// that EqualsDefaultValue leaves out of the script, and grey text marks it in the form.
void TravikParticleEditor::OnIterationIntervalChanged(double interval, bool apply)
{
    SetQuietly(form_.framerateSpinBox, std::max(0.0, interval));
    // Tests the box's value and not the argument, so a tiny interval that the box rounds to 0
    // turns grey as well.
    form_.framerateSpinBox->setStyleSheet(form_.framerateSpinBox->value() == 0.0 ? "color: grey;" : "");
    if (Ogre::ParticleSystem* system = apply ? GetSystem() : nullptr)
    {
        system->setIterationInterval(float(form_.framerateSpinBox->value()));
        Changed();
    }
}

void TravikParticleEditor::OnNonVisibleUpdateTimeoutChanged(double timeout, bool apply)
{
    SetQuietly(form_.updateTimeoutSpinBox, std::max(0.0, timeout));
    form_.updateTimeoutSpinBox->setStyleSheet(form_.updateTimeoutSpinBox->value() == 0.0 ? "color: grey;" : "");
    if (Ogre::ParticleSystem* system = apply ? GetSystem() : nullptr)
    {
        system->setNonVisibleUpdateTimeout(float(form_.updateTimeoutSpinBox->value()));
        Changed();
    }
}

namespace
{
void Check(QCheckBox* box, bool on)
{
    const bool was = box->blockSignals(true);
    box->setChecked(on);
    box->blockSignals(was);
}
}

void TravikParticleEditor::OnCullEachChanged(bool on, bool apply)
{
    Check(form_.cullEachCheckBox, on);
    if (Ogre::ParticleSystem* system = apply ? GetSystem() : nullptr)
    {
        system->setCullIndividually(on);
        Changed();
    }
}

void TravikParticleEditor::OnSortedChanged(bool on, bool apply)
{
    Check(form_.sortedCheckBox, on);
    if (Ogre::ParticleSystem* system = apply ? GetSystem() : nullptr)
    {
        system->setSortingEnabled(on);
        Changed();
    }
}

void TravikParticleEditor::OnLocalSpaceChanged(bool on, bool apply)
{
    Check(form_.localSpaceCheckBox, on);
    if (Ogre::ParticleSystem* system = apply ? GetSystem() : nullptr)
    {
        system->setKeepParticlesInLocalSpace(on);
        Changed();
    }
}

// This flag belongs to the billboard renderer and not to the system, so the write needs
// GetSystemRenderer().
void TravikParticleEditor::OnAccurateFacingChanged(bool on, bool apply)
{
    Check(form_.accurateFacingCheckBox, on);
    if (Ogre::BillboardParticleRenderer* renderer = apply ? GetSystemRenderer() : nullptr)
    {
        renderer->setUseAccurateFacing(on);
        Changed();
    }
}

namespace
{
/// An index inside [0, count) into the combo box (signals off); else logged.
bool ShowIndex(QComboBox* box, int index, int count, const char* what)
{
    // The index is rejected before the box is touched, so a value outside the enum leaves the
    // former entry showing. The callers return on false without writing, which also covers -1, the
    // index of a combo box without a selection.
    if (index < 0 || index >= count)
    {
        TravikParticles::LogError(LogPrefix + "Out of Ogre::" + what + " range: " + QString::number(index));
        return false;
    }
    const bool was = box->blockSignals(true);
    box->setCurrentIndex(index);
    box->blockSignals(was);
    return true;
}
}

void TravikParticleEditor::OnBillboardTypeChanged(int type, bool apply)
{
    if (!ShowIndex(form_.bbTypeComboBox, type, 5, "BillboardType"))
        return;
    if (Ogre::BillboardParticleRenderer* renderer = apply ? GetSystemRenderer() : nullptr)
    {
        // The cast gives a valid enum value because ShowIndex has limited type to 0 to 4.
        renderer->setBillboardType(Ogre::BillboardType(type));
        Changed();
    }
}

void TravikParticleEditor::OnBillboardOriginChanged(int origin, bool apply)
{
    if (!ShowIndex(form_.bbOriginComboBox, origin, 9, "BillboardOrigin"))
        return;
    if (Ogre::BillboardParticleRenderer* renderer = apply ? GetSystemRenderer() : nullptr)
    {
        // Written through the renderer's billboard set, the same place from which LoadParticle
        // reads the origin.
        renderer->getBillboardSet()->setBillboardOrigin(Ogre::BillboardOrigin(origin));
        Changed();
    }
}

void TravikParticleEditor::OnBillboardRotationTypeChanged(int type, bool apply)
{
    if (!ShowIndex(form_.bbRotationComboBox, type, 2, "BillboardRotationType"))
        return;
    if (Ogre::BillboardParticleRenderer* renderer = apply ? GetSystemRenderer() : nullptr)
    {
        renderer->setBillboardRotationType(Ogre::BillboardRotationType(type));
        Changed();
    }
}

// Adding and removing

QString TravikParticleEditor::ChooseFromMenu(const QStringList& types)
{
    // When menuChooser_ is set it answers in place of the menu, so a type can be chosen without a
    // mouse.
    if (menuChooser_)
        return menuChooser_(types);
    // The previous menu stays alive after use and is replaced here, so at most one exists at a
    // time.
    delete addMenu_;
    addMenu_ = new QMenu();
    for (const QString& t : types)
        addMenu_->addAction(t);
    // exec runs its own event loop until the menu closes and returns null when it is dismissed.
    // The empty string then tells the callers to add nothing.
    QAction* chosen = addMenu_->exec(QCursor::pos());
    return chosen ? chosen->text() : QString();
}

// Offers the emitter types whose factories are registered with Ogre, so types from plugins appear
// without a change here. AddEmitter fetches the system again, because the particle may have been
// reloaded while the menu was open.
void TravikParticleEditor::OnAddNewEmitter()
{
    if (!GetSystem())
        return;
    QStringList types;
    for (auto it = Ogre::ParticleSystemManager::getSingleton().getEmitterFactoryIterator(); it.hasMoreElements();
         it.moveNext())
        types << Text(it.peekNextKey());
    const QString type = ChooseFromMenu(types);
    if (!type.isEmpty())
        AddEmitter(type);
}

// Works like OnAddNewEmitter, except that ColourImage is kept out of the menu. AddAffector refuses
// that type as well, so a direct call cannot add it either.
void TravikParticleEditor::OnAddNewAffector()
{
    if (!GetSystem())
        return;
    QStringList types;
    for (auto it = Ogre::ParticleSystemManager::getSingleton().getAffectorFactoryIterator(); it.hasMoreElements();
         it.moveNext())
        if (it.peekNextKey() != "ColourImage")
            types << Text(it.peekNextKey());
    const QString type = ChooseFromMenu(types);
    if (!type.isEmpty())
        AddAffector(type);
}

// Returns false, with no tab and no change reported, when there is no system or the engine rejects
// the type. Ogre::Exception derives from std::exception, so an unknown type name ends up in the
// log and does not leave the slot as an exception.
bool TravikParticleEditor::AddEmitter(const QString& type)
{
    Ogre::ParticleSystem* system = GetSystem();
    Ogre::ParticleEmitter* emitter = nullptr;
    try
    {
        emitter = system ? system->addEmitter(type.toStdString()) : nullptr;
    }
    catch (const std::exception& e)
    {
        TravikParticles::LogError(LogPrefix + "Could not add the emitter " + type + ": " + e.what());
    }
    if (!emitter)
        return false;
    auto* tab = new TravikParticleEmitterWidget(Fw(), emitter);
    connect(tab, &TravikParticleEmitterWidget::Touched, this, &TravikParticleEditor::OnEmitterOrAffectorTouched);
    // addTab returns the index of the new tab, so the emitter just added comes to the front.
    form_.emittersTabWidget->setCurrentIndex(form_.emittersTabWidget->addTab(tab, Text(emitter->getType())));
    Changed();
    return true;
}

bool TravikParticleEditor::AddAffector(const QString& type)
{
    if (type == "ColourImage")
        return false;
    Ogre::ParticleSystem* system = GetSystem();
    Ogre::ParticleAffector* affector = nullptr;
    try
    {
        affector = system ? system->addAffector(type.toStdString()) : nullptr;
    }
    catch (const std::exception& e)
    {
        TravikParticles::LogError(LogPrefix + "Could not add the affector " + type + ": " + e.what());
    }
    if (!affector)
        return false;
    // Starting values for a new affector. Some replace a default that has no effect: a Scaler
    // starts at rate -0.2 and not at 0. For a type without an entry value(type) gives an empty
    // list, so the loop does nothing and the engine's own values stay.
    static const QMap<QString, QList<QPair<const char*, const char*>>> presets = {
        {"ColourInterpolator", {{"time0", "0.5"}, {"colour0", "1 0 0 1"}, {"time1", "1.0"}, {"colour1", "0 0 0 0"}}},
        {"LinearForce", {{"force_vector", "0 -0.25 0"}}},
        {"ColourFader", {{"alpha", "-0.2"}}},
        {"ColourFader2", {{"green1", "-0.2"}, {"blue1", "-0.2"}, {"alpha2", "-0.5"}, {"state_change", "2"}}},
        {"Rotator", {{"rotation_speed_range_start", "45"}, {"rotation_speed_range_end", "90"}}},
        {"Scaler", {{"rate", "-0.2"}}}};
    // Set before the tab is created, so the tab is built on an affector that already has its final
    // values. One Changed() at the end covers the whole set.
    for (const auto& p : presets.value(type))
        affector->setParameter(p.first, p.second);
    auto* tab = new TravikParticleAffectorWidget(Fw(), affector);
    connect(tab, &TravikParticleAffectorWidget::Touched, this, &TravikParticleEditor::OnEmitterOrAffectorTouched);
    form_.affectorsTabWidget->setCurrentIndex(form_.affectorsTabWidget->addTab(tab, Text(affector->getType())));
    Changed();
    return true;
}

void TravikParticleEditor::OnRemoveEmitterRequest(int tabIndex)
{
    AskRemoval(form_.emittersTabWidget, tabIndex, true);
}

void TravikParticleEditor::OnRemoveAffectorRequest(int tabIndex)
{
    AskRemoval(form_.affectorsTabWidget, tabIndex, false);
}

// Only asks and then returns; the removal happens in Removed once the user has answered. One
// question can be open at a time, because removalQuestion_ and removalPage_ describe a single
// request.
void TravikParticleEditor::AskRemoval(QTabWidget* tabs, int tabIndex, bool emitter)
{
    if (removalQuestion_)
        return;
    QWidget* page = tabs->widget(tabIndex);
    QString type;
    // The page must be of the kind that the caller names and must still have its engine object. A
    // tab that was reset has no type to show, so no question is asked.
    if (auto* e = qobject_cast<TravikParticleEmitterWidget*>(page); emitter && e && e->Emitter())
        type = Text(e->Emitter()->getType());
    else if (auto* a = qobject_cast<TravikParticleAffectorWidget*>(page); !emitter && a && a->Affector())
        type = Text(a->Affector()->getType());
    else
        return;
    const QString text = QString(emitter ? "Remove emitter %1 permanently?" : "Remove affector %1 permanently?").arg(type);
    QMessageBox* box = Notifications()
                           ? Notifications()->ShowSplashDialog(text, ":/images/icon-recycle.png",
                                                               QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes, this)
                           : nullptr;
    // Without a notification host, or when it returns no dialog, a plain message box asks the same
    // question. It uses show() and not exec(), so the call does not block, and the box deletes
    // itself when closed.
    if (!box)
    {
        box = new QMessageBox(QMessageBox::Question, EditorName(), text, QMessageBox::Yes | QMessageBox::Cancel, this);
        box->setDefaultButton(QMessageBox::Yes);
        box->setAttribute(Qt::WA_DeleteOnClose, true);
        box->show();
    }
    removalQuestion_ = box;
    removalPage_ = page;
    // The answer comes later, so the state of the tabs at the time of asking travels with the box.
    // Removed reads both properties back through sender().
    box->setProperty("tabIndex", tabIndex);
    box->setProperty("tabGeneration", tabGeneration_);
    connect(box, &QMessageBox::buttonClicked, this,
            emitter ? &TravikParticleEditor::OnRemoveEmitterConfirmed : &TravikParticleEditor::OnRemoveAffectorConfirmed);
}

void TravikParticleEditor::OnRemoveEmitterConfirmed(QAbstractButton* button)
{
    Removed(button, true);
}

void TravikParticleEditor::OnRemoveAffectorConfirmed(QAbstractButton* button)
{
    Removed(button, false);
}

// Called directly from the two confirmation slots, so sender() is still the question box. A button
// other than Yes changes nothing. The engine object is removed first, then its tab, and one
// Changed() follows.
void TravikParticleEditor::Removed(QAbstractButton* button, bool emitter)
{
    QMessageBox* box = removalQuestion_;
    if (!box || !sender() || button != box->button(QMessageBox::Yes))
        return;
    // Only the page the user was asked about, and only while the tabs are
    // the ones of that question (a reload rebuilds them).
    QWidget* page = removalPage_;
    Ogre::ParticleSystem* system = GetSystem();
    QTabWidget* tabs = emitter ? form_.emittersTabWidget : form_.affectorsTabWidget;
    // The stored index is only checked for its sign; the tab to remove is found by its page, which
    // stays right even if positions have shifted.
    const int index = page ? tabs->indexOf(page) : -1;
    if (sender()->property("tabIndex").toInt() < 0 || !system || index < 0 ||
        sender()->property("tabGeneration").toInt() != tabGeneration_)
        return;
    if (auto* e = qobject_cast<TravikParticleEmitterWidget*>(page); emitter && e && e->Emitter())
    {
        // The emitter is searched by pointer, since its index in the system need not equal the tab
        // index. Reset comes before removeEmitter, because Ogre destroys the emitter there and the
        // tab would be left with a dangling pointer. The loop ends at once, as the later emitters
        // have moved down by one.
        for (unsigned short i = 0; i < system->getNumEmitters(); ++i)
            if (system->getEmitter(i) == e->Emitter())
            {
                e->Reset();
                system->removeEmitter(i);
                break;
            }
    }
    else if (auto* a = qobject_cast<TravikParticleAffectorWidget*>(page); !emitter && a && a->Affector())
    {
        // The same order as for emitters: detach the tab, remove the affector, stop the loop.
        for (unsigned short i = 0; i < system->getNumAffectors(); ++i)
            if (system->getAffector(i) == a->Affector())
            {
                a->Reset();
                system->removeAffector(i);
                break;
            }
    }
    else
        return;
    // removeTab takes the page out but does not delete it, so the page is deleted separately,
    // after pending events have been handled.
    tabs->removeTab(index);
    page->deleteLater();
    Changed();
}

// The section becomes the fragment of the URL, the anchor to which the browser scrolls.
void TravikParticleEditor::OpenManual(const QString& path, const QString& section)
{
    QUrl url = TravikMaterialEditor::ManualUrl(Fw(), path);
    url.setFragment(section);
    QDesktopServices::openUrl(url);
}

void TravikParticleEditor::OnHelpConfiguration()
{
    OpenManual("/docs/manual/manual_35.html", "Particle-System-Attributes");
}

void TravikParticleEditor::OnHelpEmitters()
{
    OpenManual("/docs/manual/manual_36.html", "Particle-Emitters");
}

void TravikParticleEditor::OnHelpAffectors()
{
    OpenManual("/docs/manual/manual_40.html", "Standard-Particle-Affectors");
}

// Material field

QString TravikParticleEditor::ReferenceBase(const QString& name) const
{
    // Returns the text up to and including the last slash: "store/fx/smoke.particle" gives
    // "store/fx/". A name without a slash gives an empty string. Callers must test for that before
    // using it as a prefix, since any string starts with an empty one.
    const int slash = name.lastIndexOf('/');
    return slash < 0 ? QString() : name.left(slash + 1);
}

// Turns the engine's material name into the text for the field and the script. For the particle
// "store/fx/smoke.particle", "store/fx/rock.material" becomes "rock.material", while
// "store/old/rock.material" stays whole. BaseWhite becomes empty, because an empty field stands
// for the engine's default material.
QString TravikParticleEditor::OgreMaterialToAssetReference(const QString& ogreMaterial) const
{
    const boost::shared_ptr<OgreParticleAsset> asset = ParticleAsset();
    if (!asset || ogreMaterial.isEmpty())
        return QString();
    QString ref = AssetAPI::DesanitateAssetRef(ogreMaterial);
    const QString base = ReferenceBase(asset->Name());
    // The material may be named with the other region form of the particle's URL, so that folder
    // is tried as a second prefix. At most one of the two is cut off.
    const QString other = ReferenceBase(OrvaniteAsset::S3RegionVariationURL(asset->Name()));
    if (!base.isEmpty() && ref.startsWith(base, Qt::CaseInsensitive))
        ref = ref.mid(base.size());
    else if (!other.isEmpty() && ref.startsWith(other, Qt::CaseInsensitive))
        ref = ref.mid(other.size());
    return ref == AttrDefaultMaterial ? QString() : ref;
}

QString TravikParticleEditor::Material() const
{
    return form_.materialLineEdit->text().trimmed();
}

// Resolves the field's text with the particle's name as context, the reverse of the shortening in
// OgreMaterialToAssetReference. The transfer slots compare with this result to tell whether an
// answer still belongs to the current text.
QString TravikParticleEditor::MaterialUrl() const
{
    const boost::shared_ptr<OgreParticleAsset> asset = ParticleAsset();
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!asset || !assets)
        return QString();
    return assets->ResolveAssetRef(asset->Name(), Material());
}

// Sets the field from code and then follows the same path as an edit by the user. setText does not
// emit editingFinished, so OnMaterialChanged is called by hand.
void TravikParticleEditor::SetMaterial(const QString& ref)
{
    const QString trimmed = ref.trimmed();
    if (Material() == trimmed)
        return;
    // A reference beside the particle file shows as its bare name.
    const QString shown = trimmed.isEmpty() ? QString() : OgreMaterialToAssetReference(trimmed);
    const bool was = form_.materialLineEdit->blockSignals(true);
    // An empty result can have two causes. For BaseWhite the field is meant to be empty; when no
    // particle is open nothing could be shortened, and the given text is shown as it is.
    form_.materialLineEdit->setText(shown.isEmpty() && trimmed != AttrDefaultMaterial ? trimmed : shown);
    form_.materialLineEdit->blockSignals(was);
    OnMaterialChanged();
}

void TravikParticleEditor::OnSelectMaterialFromStorage()
{
    if (!Storage())
        return;
    // Used when no factory for materials is registered; otherwise the factory's own extensions
    // decide what the picker lists.
    QStringList filters{".material"};
    if (Fw() && Fw()->Asset())
        if (const AssetTypeFactoryPtr factory = Fw()->Asset()->AssetTypeFactory("OgreMaterial"))
            filters = factory->Extensions();
    TravikStorageSelectionDialog* picker =
        Storage()->ShowSelectionDialog(filters, true, lastStorageFolder_, TravikNotifications::TopMostParent(this));
    if (!picker)
        return;
    // UniqueConnection keeps one selection from being handled twice should the same picker be
    // returned for a second call.
    connect(picker, &TravikStorageSelectionDialog::StorageItemSelected, this,
            &TravikParticleEditor::OnMaterialSelectedFromStorage, Qt::UniqueConnection);
    connect(picker, &TravikStorageSelectionDialog::Canceled, this, &TravikParticleEditor::OnStorageSelectionClosed,
            Qt::UniqueConnection);
}

// Remembers the folder, which is handed to the next picker as its starting place.
void TravikParticleEditor::OnStorageSelectionClosed()
{
    if (auto* picker = qobject_cast<TravikStorageSelectionDialog*>(sender()))
        lastStorageFolder_ = picker->CurrentDirectory();
}

void TravikParticleEditor::OnMaterialSelectedFromStorage(const OrvaniteStorageItem& item)
{
    // sender() is still the picker inside this direct call, so the folder is remembered after a
    // selection just as after a cancel.
    OnStorageSelectionClosed();
    if (item.absoluteRef.isEmpty())
        return;
    SetMaterial(item.absoluteRef);
}

// Shows the state in the field and its icon, then gives the template the material that fits. The
// look changes only when the state does. The template is checked on each call that is not
// DependencyLoading, because one loaded material can follow another while the state stays
// DependencyOk.
void TravikParticleEditor::SetMaterialState(ITravikAssetEditor::DependencyState state)
{
    form_.buttonMaterialViewer->setEnabled(false);
    if (state != materialState_)
    {
        materialState_ = state;
        // Indexed by the enum's value, so the three colours must stay in the order of the values
        // of DependencyState.
        const char* colours[] = {"color: black;", "color: red;", "color: blue;"};
        form_.materialLineEdit->setStyleSheet(colours[int(state)]);
        if (state == DependencyLoading)
        {
            // When the animation could not be read, the icon is cleared so that it does not go on
            // showing the former state.
            if (loader_->isValid())
            {
                form_.labelIcon->setMovie(loader_);
                loader_->start();
            }
            else
                form_.labelIcon->clear();
        }
        else
        {
            if (loader_->isValid())
                loader_->stop();
            form_.labelIcon->setPixmap(state == DependencyOk ? okIcon_ : errorIcon_);
        }
    }
    // While a request is running the template keeps its former material, so the preview changes
    // only once the outcome is known.
    if (materialState_ == DependencyLoading)
        return;
    Ogre::ParticleSystem* system = GetSystem();
    if (!system)
        return;
    // The field's material when it is a loaded material, else the engine's default.
    std::string name = AttrDefaultMaterial.toStdString();
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    const QString text = Material();
    if (state == DependencyOk && !text.isEmpty() && assets)
    {
        // The plain text finds a full reference, MaterialUrl() one that is relative to the
        // particle. Unless one of them leads to a loaded material the name stays BaseWhite, so
        // after a failure the template falls back to the default.
        AssetPtr asset = assets->FindAsset(text);
        if (!asset)
            asset = assets->FindAsset(MaterialUrl());
        auto* material = dynamic_cast<OgreMaterialAsset*>(asset.get());
        if (material && material->IsLoaded())
            name = AssetAPI::SanitateAssetRef(material->Name().toStdString());
    }
    // Compared first, so that repeating the same material does not report the particle as edited.
    if (system->getMaterialName() != name)
    {
        system->setMaterialName(name);
        Changed();
    }
}

// Starts a new request cycle for the field's text and drops the old one. The comparison is needed
// because editingFinished comes on Enter as well as on loss of focus, often with no change of
// text.
void TravikParticleEditor::OnMaterialChanged()
{
    const QString text = Material();
    if (text == lastMaterialRef_)
        return;
    lastMaterialRef_ = text;
    materialTransfer_.reset();
    // Records whether this field brought the asset in. It becomes true below only when the asset
    // system did not know the reference.
    materialFetched_ = false;
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!assets || !GetSystem())
        return;
    if (text.isEmpty())
    {
        SetMaterialState(DependencyOk);
        return;
    }
    const QString url = MaterialUrl();
    // An asset the host already has is never forgotten here: it is someone else's.
    if (const AssetPtr existing = assets->FindAsset(url))
    {
        if (existing->Type() != "OgreMaterial")
        {
            SetMaterialState(DependencyFailed);
            TravikParticles::LogError(LogPrefix +
                                      "Proposed material is loaded to the asset system but is not of material type: " +
                                      existing->Name() + " Resolved type: " + existing->Type());
            return;
        }
        // A known material that is not loaded yet, or whose load is pending, goes on to a request,
        // so that the field hears of its outcome.
        if (existing->IsLoaded() && !existing->IsLoadPending())
        {
            SetMaterialState(DependencyOk);
            return;
        }
    }
    else
        materialFetched_ = true;
    // The loading look is set before the request is made, so that whatever comes back, even a null
    // transfer, replaces it.
    SetMaterialState(DependencyLoading);
    materialTransfer_ = assets->RequestAsset(url, "OgreMaterial", materialFetched_);
    if (!materialTransfer_)
    {
        SetMaterialState(DependencyFailed);
        return;
    }
    connect(materialTransfer_.get(), &IAssetTransfer::Succeeded, this, &TravikParticleEditor::OnMaterialTransferCompleted);
    connect(materialTransfer_.get(), &IAssetTransfer::Failed, this, &TravikParticleEditor::OnMaterialTransferFailed);
}

void TravikParticleEditor::OnMaterialTransferCompleted(AssetPtr asset)
{
    // A transfer of a reference no longer in the field is ignored.
    if (!asset || asset->Name() != MaterialUrl())
        return;
    materialTransfer_.reset();
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    // Two checks must agree: what the asset is, and what type its reference stands for. When only
    // the second one differs the log names the derived type, otherwise the asset's own type.
    const QString derived = assets ? assets->ResourceTypeForAssetRef(asset->Name()) : QString();
    const bool material = asset->Type() == "OgreMaterial" && dynamic_cast<OgreMaterialAsset*>(asset.get());
    // Only what this field fetched itself goes again.
    if (!material && materialFetched_ && assets)
        assets->ForgetAsset(asset, false);
    materialFetched_ = false;
    if (material && derived == "OgreMaterial")
    {
        SetMaterialState(DependencyOk);
        return;
    }
    SetMaterialState(DependencyFailed);
    TravikParticles::LogError(LogPrefix + "Proposed material is not of material type: " + asset->Name() +
                              " Resolved type: " + (material ? derived : asset->Type()));
}

// A failure of a reference that has since been replaced is ignored. A null transfer cannot be
// compared, so it counts as a failure of the current request.
void TravikParticleEditor::OnMaterialTransferFailed(IAssetTransfer* transfer, QString)
{
    if (transfer && transfer->SourceUrl() != MaterialUrl())
        return;
    materialTransfer_.reset();
    materialFetched_ = false;
    SetMaterialState(DependencyFailed);
}

// Saving

void TravikParticleEditor::WriteIndent(QTextStream& s, int level)
{
    // Four spaces per level, so level 2 gives eight.
    for (int i = 0; i < level; ++i)
        s << "    ";
}

// Writes one line with name and value. With openBrace it also opens a block at the same level, and
// the caller must write the closing brace, as ResourceData does after each emitter and affector.
void TravikParticleEditor::WriteParameter(QTextStream& s, const QString& name, const QString& value, int level,
                                          bool openBrace)
{
    WriteIndent(s, level);
    s << name << " " << value << "\n";
    if (openBrace)
    {
        WriteIndent(s, level);
        s << "{\n";
    }
}

// Writes only what differs from the defaults and leaves the rest to the engine when the script is
// read back. Values go out as the engine prints them, except for the system's material, which is
// shortened relative to the particle.
void TravikParticleEditor::WriteParameters(QTextStream& s, Ogre::StringInterface* object, int level)
{
    const Ogre::ParameterList params = object->getParameters();
    const bool isSystem = dynamic_cast<Ogre::ParticleSystem*>(object) != nullptr;
    for (const Ogre::ParameterDef& def : params)
    {
        if (EqualsDefaultValue(object, &def))
            continue;
        QString value = Text(object->getParameter(def.name));
        if (isSystem && def.name == AttrMaterial.toStdString())
            value = OgreMaterialToAssetReference(value);
        WriteParameter(s, Text(def.name), value, level, false);
    }
}

// Collects the parameters in a buffer first, so that the title and the closing blank line appear
// only when at least one parameter was written. The lines in the buffer already carry their
// indentation.
void TravikParticleEditor::WriteParametersSection(QTextStream& s, Ogre::StringInterface* object, const QString& title,
                                                  int level)
{
    QString buffer;
    QTextStream b(&buffer);
    WriteParameters(b, object, level);
    // Flushed before the string is read, so that the test below sees all that was written.
    b.flush();
    if (buffer.isEmpty())
        return;
    if (!title.isEmpty())
    {
        WriteIndent(s, level);
        s << "// " << title << "\n";
    }
    s << buffer << "\n";
}

// Compares text and not numbers: a particle_width of "100" is the default, while "100.0" would be
// written. A parameter without a rule returns false and is therefore written, which costs a line
// but loses no setting. When a parameter is added, its rule belongs in the branch for its object's
// class.
bool TravikParticleEditor::EqualsDefaultValue(Ogre::StringInterface* object, const Ogre::ParameterDef* definition)
{
    if (!object || !definition)
        return false;
    const QString name = Text(definition->name);
    const QString value = Text(object->getParameter(definition->name));
    auto is = [&](std::initializer_list<const QString*> names) {
        for (const QString* n : names)
            if (name == *n)
                return true;
        return false;
    };
    if (dynamic_cast<Ogre::ParticleSystem*>(object))
    {
        // The engine's default, "3" (written when it differs, so a saved
        // script reads back into the same system).
        if (name == AttrEmitEmitterQuota)
            return value == "3";
        if (name == AttrQuota)
            return value == AttrDefaultTen;
        if (name == AttrMaterial)
            return value.isEmpty() || value == AttrDefaultMaterial;
        if (is({&AttrParticleWidth, &AttrParticleHeight}))
            return value == AttrDefaultHundred;
        if (is({&AttrCullEach, &AttrSorted, &AttrLocalSpace}))
            return value == AttrDefaultFalse;
        if (name == AttrRenderer)
            return value == AttrDefaultRenderer;
        if (is({&AttrIterationInterval, &AttrNonVisibleUpdateTimeout}))
            return value == AttrDefaultZero;
        return false;
    }
    if (dynamic_cast<Ogre::BillboardParticleRenderer*>(object))
    {
        if (name == AttrBillboardType)
            return value == AttrDefaultBillboardType;
        if (name == AttrBillboardOrigin)
            return value == AttrDefaultBillboardOrigin;
        if (name == AttrBillboardRotationType)
            return value == AttrDefaultBillboardRotationType;
        if (name == AttrCommonDirection)
            return value == AttrDefaultVectorZ;
        if (name == AttrCommonUpVector)
            return value == AttrDefaultVectorY;
        if (name == AttrPointRendering)
            return value == AttrDefaultFalse;
        if (name == AttrAccurateFacing)
            return value == AttrDefaultFalse || value == AttrDefaultOff || value == AttrDefaultZero;
        // New in this engine version and empty by default.
        if (name == "texture_sheet_size")
            return value.isEmpty();
        return false;
    }
    if (dynamic_cast<Ogre::ParticleEmitter*>(object))
    {
        if (name == AttrAngle)
            return value == AttrDefaultZero;
        if (is({&AttrColour, &AttrColourRangeStart, &AttrColourRangeEnd}))
            return value == AttrDefaultColor;
        if (name == AttrDirection)
            return value == AttrDefaultVectorX;
        if (name == AttrEmissionRate)
            return value == AttrDefaultTen;
        if (name == AttrPosition)
            return value == AttrDefaultVectorZero;
        if (is({&AttrWidth, &AttrHeight, &AttrDepth}))
            return value == AttrDefaultHundred;
        if (is({&AttrInnerWidth, &AttrInnerHeight, &AttrInnerDepth}))
            return value == AttrDefaultZeroPointFive;
        // The reference may be printed with four components or with three, so both forms of zero
        // count as the default.
        if (name == AttrDirectionReference)
            return value == AttrDefaultVector4Zero || value == AttrDefaultVectorZero;
        if (is({&AttrVelocity, &AttrVelocityMin, &AttrVelocityMax}))
            return value == AttrDefaultOne;
        if (is({&AttrTimeToLive, &AttrTimeToLiveMin, &AttrTimeToLiveMax}))
            return value == AttrDefaultFive;
        if (is({&AttrDuration, &AttrDurationMin, &AttrDurationMax, &AttrRepeatDelay, &AttrRepeatDelayMin,
                &AttrRepeatDelayMax}))
            return value == AttrDefaultZero;
        if (is({&AttrName, &AttrEmitEmitter}))
            return value.isEmpty();
        return false;
    }
    if (dynamic_cast<Ogre::ParticleAffector*>(object))
    {
        if (name == AttrForceVector)
            return value == AttrDefaultForceVector;
        if (name == AttrForceApplication)
            return value == AttrDefaultForceApplication;
        if (name == AttrStateChange)
            return value == AttrDefaultOne;
        if (name == AttrRate)
            return value == AttrDefaultZero;
        if (is({&AttrRotateRangeStart, &AttrRotateRangeEnd, &AttrRotateSpeedRangeStart, &AttrRotateSpeedRangeEnd}))
            return value == AttrDefaultZero;
        // Covers only the first three stages, as does the colour rule below. "time3" matches no
        // rule in this branch, so it is written even when its value is "1".
        if (IsAffectorTime(name))
            return value == AttrDefaultOne;
        // The size test comes first, so at() reads a character that exists: "colour1" has 6 + 1
        // characters and the one at 6 is '1'. "colour3" fails the range and is written whatever
        // its value.
        if (name.size() == AttrColour.size() + 1 && name.startsWith(AttrColour) && name.at(AttrColour.size()) >= '0' &&
            name.at(AttrColour.size()) <= '2')
            return value == AttrDefaultColorIterpolator1 || value == AttrDefaultColorIterpolator2;
        if (IsAffectorColourChannel(name))
            return value == AttrDefaultZero;
        return false;
    }
    return false;
}

// Builds the whole script from the live template and not from the form, so edits made in the tabs
// are included. Without a system, a billboard renderer or an asset the result goes back early,
// without ok being set here.
ITravikAssetEditor::SerializationResult TravikParticleEditor::ResourceData()
{
    SerializationResult result;
    Ogre::ParticleSystem* system = GetSystem();
    Ogre::BillboardParticleRenderer* renderer = GetSystemRenderer();
    const boost::shared_ptr<OgreParticleAsset> asset = ParticleAsset();
    if (!system || !renderer || !asset)
        return result;
    QString text;
    QTextStream s(&text);
    // The brace opened here is closed by the last line written, after all sections.
    WriteParameter(s, "particle_system", AssetAPI::SanitateAssetRef(asset->Name()), 0, true);
    WriteParametersSection(s, system, "Main attributes", 1);
    WriteParametersSection(s, renderer, "Billboard renderer attributes", 1);
    const unsigned short emitters = system->getNumEmitters();
    const unsigned short affectors = system->getNumAffectors();
    if (emitters > 0)
    {
        WriteIndent(s, 1);
        s << "// Emitters\n";
        for (unsigned short i = 0; i < emitters; ++i)
        {
            Ogre::ParticleEmitter* emitter = system->getEmitter(i);
            // A null entry is logged and left out, so that it does not stop the others from being
            // saved.
            if (!emitter)
            {
                TravikParticles::LogError(LogPrefix + "ResourceData() Encountered a null Ogre::ParticleEmitter*!");
                continue;
            }
            WriteParameter(s, "emitter", Text(emitter->getType()), 1, true);
            WriteParameters(s, emitter, 2);
            WriteIndent(s, 1);
            s << "}\n";
            // A blank line goes only between blocks. With two emitters and one affector it follows
            // both emitters; with two emitters and no affector it follows the first one only.
            if (i + 1 < emitters || affectors > 0)
                s << "\n";
        }
    }
    if (affectors > 0)
    {
        WriteIndent(s, 1);
        s << "// Affectors\n";
        for (unsigned short i = 0; i < affectors; ++i)
        {
            Ogre::ParticleAffector* affector = system->getAffector(i);
            if (!affector)
            {
                TravikParticles::LogError(LogPrefix + "ResourceData() Encountered a null Ogre::ParticleAffector*!");
                continue;
            }
            WriteParameter(s, "affector", Text(affector->getType()), 1, true);
            WriteParameters(s, affector, 2);
            WriteIndent(s, 1);
            s << "}\n";
            // No block comes after the affectors, so the last one gets no blank line.
            if (i + 1 < affectors)
                s << "\n";
        }
    }
    s << "}\n";
    s.flush();
    // Set only after the final brace has been written, so ok stands for a complete script.
    result.ok = true;
    result.data = text.toUtf8();
    return result;
}
