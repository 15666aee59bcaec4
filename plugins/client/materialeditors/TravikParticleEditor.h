// The visual editor of Ogre particle scripts of the world's storage: it edits
// the first particle system of the file in place (the world's live template
// when the world uses the file, else an in-memory copy) and saves a script
// that holds only the values that differ from the engine's defaults.
#pragma once

#include "ITravikAssetEditor.h"
#include "ui_TravikParticleEditorWidget.h"

#include "AssetFwd.h"
#include "OrvaniteStorageItem.h"

#include <QMovie>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace Ogre
{
class BillboardParticleRenderer;
class ParticleSystem;
class StringInterface;
class ParameterDef;
}
class IAssetTransfer;
class OgreParticleAsset;
class QAbstractButton;
class QMenu;
class QTextStream;

class TravikParticleEditor : public ITravikAssetEditor
{
    Q_OBJECT
public:
    /// A particle file of the world's storage.
    TravikParticleEditor(Framework* framework, OrvaniteStorageItemWidget* item);
    /// A particle script by asset reference (storage and notifications may be null).
    TravikParticleEditor(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications,
                         OrvaniteAsset* asset);
    ~TravikParticleEditor() override;

    static QStringList SupportedSuffixes() { return {"particle"}; }
    static QString EditorName() { return "Particle Editor"; }
    /// The in-memory copy's name for a file reference.
    static QString GeneratedName(const QString& fileRef) { return fileRef + "_TravikParticleEditor.particle"; }

    void ResourceDownloaded(QByteArray data) override;
    SerializationResult ResourceData() override;

    /// Where errors go (title, text); by default a modal box. For tests.
    void SetErrorSink(const std::function<void(const QString&, const QString&)>& sink) { errorSink_ = sink; }
    /// Adds an emitter or affector of a type (what the add menus do with a choice).
    bool AddEmitter(const QString& type);
    bool AddAffector(const QString& type);
    /// The open removal question, or null.
    QMessageBox* RemovalQuestion() const { return removalQuestion_; }
    Ui_TravikParticleEditorWidget& EditorForm() { return form_; }
    /// The held asset (null when none).
    boost::shared_ptr<OgreParticleAsset> ParticleAsset() const;
    ITravikAssetEditor::DependencyState MaterialState() const { return materialState_; }

    /// Whether the object's value of a parameter counts as its default (not written).
    static bool EqualsDefaultValue(Ogre::StringInterface* object, const Ogre::ParameterDef* definition);

public slots:
    void LoadParticle(AssetPtr asset);
    Ogre::ParticleSystem* GetSystem() const;
    Ogre::BillboardParticleRenderer* GetSystemRenderer() const;
    void OnEmitterOrAffectorTouched();

    void OnQuotaChanged(int quota, bool apply);
    void OnQuotaChanged(int quota) { OnQuotaChanged(quota, true); }
    void OnParticleWidthChanged(double width, bool apply);
    void OnParticleWidthChanged(double width) { OnParticleWidthChanged(width, true); }
    void OnParticleHeightChanged(double height, bool apply);
    void OnParticleHeightChanged(double height) { OnParticleHeightChanged(height, true); }
    void OnIterationIntervalChanged(double interval, bool apply);
    void OnIterationIntervalChanged(double interval) { OnIterationIntervalChanged(interval, true); }
    void OnNonVisibleUpdateTimeoutChanged(double timeout, bool apply);
    void OnNonVisibleUpdateTimeoutChanged(double timeout) { OnNonVisibleUpdateTimeoutChanged(timeout, true); }
    void OnCullEachChanged(bool on, bool apply);
    void OnCullEachChanged(bool on) { OnCullEachChanged(on, true); }
    void OnSortedChanged(bool on, bool apply);
    void OnSortedChanged(bool on) { OnSortedChanged(on, true); }
    void OnLocalSpaceChanged(bool on, bool apply);
    void OnLocalSpaceChanged(bool on) { OnLocalSpaceChanged(on, true); }
    void OnAccurateFacingChanged(bool on, bool apply);
    void OnAccurateFacingChanged(bool on) { OnAccurateFacingChanged(on, true); }
    void OnBillboardTypeChanged(int type, bool apply);
    void OnBillboardTypeChanged(int type) { OnBillboardTypeChanged(type, true); }
    void OnBillboardOriginChanged(int origin, bool apply);
    void OnBillboardOriginChanged(int origin) { OnBillboardOriginChanged(origin, true); }
    void OnBillboardRotationTypeChanged(int type, bool apply);
    void OnBillboardRotationTypeChanged(int type) { OnBillboardRotationTypeChanged(type, true); }

    void OnAddNewEmitter();
    void OnAddNewAffector();
    void OnRemoveEmitterRequest(int tabIndex);
    void OnRemoveAffectorRequest(int tabIndex);
    void OnRemoveEmitterConfirmed(QAbstractButton* button);
    void OnRemoveAffectorConfirmed(QAbstractButton* button);
    void OnHelpConfiguration();
    void OnHelpEmitters();
    void OnHelpAffectors();

    /// The material field (a reference relative to the particle file).
    void SetMaterial(const QString& ref);
    QString Material() const;
    QString MaterialUrl() const;
    QString OgreMaterialToAssetReference(const QString& ogreMaterial) const;
    void SetMaterialState(ITravikAssetEditor::DependencyState state);
    void OnMaterialChanged();
    void OnMaterialTransferCompleted(AssetPtr asset);
    void OnMaterialTransferFailed(IAssetTransfer* transfer, QString reason);
    void OnGeneratedMaterialDependencyFailed(IAssetTransfer* transfer, QString reason);
    void OnSelectMaterialFromStorage();
    void OnMaterialSelectedFromStorage(const OrvaniteStorageItem& item);
    void OnStorageSelectionClosed();

private:
    void Build();
    void Error(const QString& title, const QString& text);
    /// A write applied: the document is changed and the world copies the template again.
    void Changed();
    void ClearEmitterTabs();
    void ClearAffectorTabs();
    void AskRemoval(QTabWidget* tabs, int tabIndex, bool emitter);
    void Removed(QAbstractButton* button, bool emitter);
    QString ChooseFromMenu(const QStringList& types);
    void OpenManual(const QString& path, const QString& section);
    void ApplyMaterial(const AssetPtr& material);
    QString ReferenceBase(const QString& name) const;

    void WriteParameters(QTextStream& s, Ogre::StringInterface* object, int level);
    void WriteParametersSection(QTextStream& s, Ogre::StringInterface* object, const QString& title, int level);
    static void WriteIndent(QTextStream& s, int level);
    static void WriteParameter(QTextStream& s, const QString& name, const QString& value, int level, bool openBrace);

    Ui_TravikParticleEditorWidget form_;
    QWidget* formWidget_ = nullptr;
    AssetWeakPtr asset_;
    ITravikAssetEditor::DependencyState materialState_ = DependencyLoading;
    QString lastMaterialRef_;
    AssetTransferPtr materialTransfer_;
    /// The running material transfer is this field's own fetch of an asset the host did not have.
    bool materialFetched_ = false;
    QMenu* addMenu_ = nullptr;
    OrvaniteStorageItem lastStorageFolder_;
    QPixmap okIcon_, errorIcon_;
    QMovie* loader_ = nullptr;
    QPointer<QMessageBox> removalQuestion_;
    /// The tab page the open question is about, and the tab rebuild it belongs to.
    QPointer<QWidget> removalPage_;
    int tabGeneration_ = 0;
    std::function<void(const QString&, const QString&)> errorSink_;
    std::function<QString(const QStringList&)> menuChooser_;

public:
    /// The add menus' choice (tests answer it without a menu); empty: none.
    void SetMenuChooser(const std::function<QString(const QStringList&)>& chooser) { menuChooser_ = chooser; }
};
