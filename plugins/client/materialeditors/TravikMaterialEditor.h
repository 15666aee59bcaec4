// The visual editor of Ogre material scripts ("Material Editor"). It never
// parses the script itself: it edits the host's OgreMaterialAsset of the
// file, either the live asset the world has already loaded from it (every
// edit shows in the world at once, "[Live Preview]") or an in-memory asset
// made from the downloaded bytes ("[Generated]", forgotten again on close).
// It edits technique 0, one pass at a time, and shows the material on a
// turning cube or sphere in a preview scene of its own.
#pragma once

#include "AssetFwd.h"
#include "ITravikAssetEditor.h"
#include "MathTypes.h"
#include "OrvaniteShaderInfo.h"

#include "ui_TravikMaterialEditorWidget.h"

#include <OgreSceneManager.h>

#include <QColor>
#include <QColorDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariant>

#include <boost/weak_ptr.hpp>

#include <functional>

class IAssetTransfer;
class OgreMaterialAsset;
class QMenu;
class TravikOgreSceneRenderer;

namespace Ogre
{
class Entity;
}

class TravikMaterialEditor : public ITravikAssetEditor
{
    Q_OBJECT
public:
    /// Colour types: the "colorType" of the colour buttons, dialogs and menu entries.
    enum ColorType
    {
        Ambient = 0,
        Diffuse = 1,
        Specular = 2,
        Emissive = 3
    };

    /// Where the help button's manual lies: "travik-asset-editors",
    /// "manuals", "ogre manual origin" (the particle editor reads it too).
    static const QString cManualSection;   ///< "manuals"
    static const QString cManualOriginKey; ///< "ogre manual origin"
    static const QString cManualOriginDefault;
    /// The material-script chapter below the origin.
    static const QString cManualPage;
    /// Appended to the editor's asset reference for the in-memory material.
    static const QString cGeneratedSuffix; ///< "_TravikMaterialEditor.material"

    /// A material file of the cloud storage.
    TravikMaterialEditor(Framework* framework, OrvaniteStorageItemWidget* item);
    ~TravikMaterialEditor() override;

    static QStringList SupportedSuffixes() { return {"material"}; }
    static QString EditorName() { return "Material Editor"; }
    /// "Ambient", "Diffuse", "Specular", "Emissive"; empty for other types.
    static QString ColorTypeToString(int type);
    /// The colour "Reset to Default" gives the type (white, white, black, black).
    static QColor DefaultColor(int type);
    /// The help button's address from the settings (framework may be null: the default).
    static QUrl ManualUrl(Framework* framework);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void ResourceDownloaded(QByteArray data) override;
    /// Saving follows with the texture units and shaders: refuses for now.
    SerializationResult ResourceData() override;
    void AboutToClose() override;

    Ui_TravikMaterialEditorWidget& MaterialForm() { return form_; }
    TravikOgreSceneRenderer* Renderer() const { return renderer_; }
    Ogre::Entity* PreviewEntity() const { return entity_; }
    /// The held material; null when there is none (or it is gone).
    boost::shared_ptr<OgreMaterialAsset> Material() const { return material_.lock(); }
    int CurrentTechnique() const { return techIndex_; }
    int CurrentPass() const { return passIndex_; }
    const QList<OrvaniteShaderInfo>& Shaders() const { return shaders_; }
    /// The colour button menu; null until first shown.
    QMenu* ColorMenu() const { return colorMenu_; }
    QList<QColorDialog*> OpenColorDialogs();
    QPushButton* ColorButton(int type) const;

signals:
    /// The texture rows close their texture viewers.
    void CloseTextureEditors();

public slots:
    void LoadMaterial(AssetPtr asset);
    void LoadPass(int techIndex, int passIndex);
    void Initialize();
    void InitializeUi();
    void OnUpdate(float frametime);
    void OnHelpMaterials();
    void OnPassChanged(int index);
    void OnGeneratedMaterialDependencyFailed(IAssetTransfer* transfer, QString reason);
    void CreateCubePreview();
    void CreateSpherePreview();
    void CreatePlanePreview();
    void CreatePreviewMesh(Ogre::SceneManager::PrefabType type);
    void LoadShaders();

    // Pass properties: apply false only shows the value.
    void OnAmbientChanged(const QColor& color, bool apply = true);
    void OnDiffuseChanged(const QColor& color, bool apply = true);
    void OnSpecularChanged(const QColor& color, bool apply = true);
    void OnEmissiveChanged(const QColor& color, bool apply = true);
    void OnSourceBlendingChanged(int mode, bool apply = true);
    void OnDestinationBlendingChanged(int mode, bool apply = true);
    void OnCullingChanged(int mode, bool apply = true);
    void OnLightingChanged(bool enabled, bool apply = true);
    void OnDepthCheckChanged(bool enabled, bool apply = true);
    void OnDepthWriteChanged(bool enabled, bool apply = true);
    void OnDepthBiasChanged(double value, bool apply = true);
    void OnAlphaRejectionFunctionChanged(int function, bool apply = true);
    void OnAlphaRejectionValueChanged(int value, bool apply = true);

    void OnPickColor(int type);
    void OnRestoreDefaultColor();
    void OnIncreaseOrDecreaseColor();
    void OnMultiplyColor(int type, float scalar);
    bool ActivateColorDialog(int type);

private:
    /// A modal box whose text is markup: fixed texts keep their line breaks,
    /// every name from outside is escaped by the caller.
    void ShowMarkupError(const QString& title, const QString& markup);
    void OnColorChanged(int type, const QColor& color, bool apply);
    /// With apply and a held material: write(material) for the current pass, then Touched.
    void OnBlendingChanged(QComboBox* shown, int mode, bool apply);
    void WriteToPass(bool apply, const std::function<void(OgreMaterialAsset&)>& write);
    Color PassColor(int type) const;
    void ForgetGenerated(const QString& name);

    Ui_TravikMaterialEditorWidget form_;
    QWidget* content_ = nullptr;
    TravikOgreSceneRenderer* renderer_ = nullptr;
    Ogre::Entity* entity_ = nullptr;
    boost::weak_ptr<OgreMaterialAsset> material_;
    int techIndex_ = 0;
    int passIndex_ = 0;
    QList<QPointer<QColorDialog>> colorDialogs_;
    QList<Color> savedLightingColors_;
    QMenu* colorMenu_ = nullptr;
    QMenu* increaseMenu_ = nullptr;
    QMenu* decreaseMenu_ = nullptr;
    QList<OrvaniteShaderInfo> shaders_;
    QHash<QString, QVariant> namedParameterCache_;
    QHash<QString, QString> textureCache_;
};
