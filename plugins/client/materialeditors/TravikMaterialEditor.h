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
#include <QMessageBox>
#include <QPointer>
#include <QVariant>

#include <boost/weak_ptr.hpp>

#include <functional>

class IAssetTransfer;
class OgreMaterialAsset;
class QMenu;
class TravikMaterialTextureWidget;
class TravikOgreSceneRenderer;
class QCheckBox;

namespace Ogre
{
class Entity;
class TextureUnitState;
}

class QScrollArea;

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
    /// A page of the engine's manual below the origin the settings give
    /// (framework may be null: the default origin); by default the material
    /// editor's help button's page. Both editors' help buttons open these.
    static QUrl ManualUrl(Framework* framework, const QString& page = cManualPage);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void ResourceDownloaded(QByteArray data) override;
    /// The live material as the stored script; refused while the material
    /// is gone or a texture row is not verified.
    SerializationResult ResourceData() override;
    /// The stored form of the serialiser's script (tabs in script become
    /// four spaces): drop-list lines left out, texture names replaced, every
    /// line ending in "\n".
    QByteArray PostProcessMaterialScript(QByteArray& script);
    /// The user's reference for an engine texture name of a unit.
    QString OgreTextureToAssetReference(const QString& materialRef, QString textureRef) const;

    /// Answers the shader area's boxes: its Yes/No questions (upgrade, "No
    /// shader") and its error boxes (the answer ignored); by default a box
    /// over the editor. Tests put their own answers.
    using QuestionSeam = std::function<QMessageBox::StandardButton(const QString& title, const QString& text)>;
    void SetQuestionSeam(const QuestionSeam& seam) { question_ = seam; }
    /// The texture rows of the shader area, in unit order.
    QList<TravikMaterialTextureWidget*> TextureRows() const;
    /// The float parameters' spin boxes of the shader area, in order.
    QList<QDoubleSpinBox*> ParameterBoxes() const;
    const QHash<QString, QString>& TextureCache() const { return textureCache_; }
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

    // The shader area.
    void OnShaderChanged(const QString& shaderName);
    void LoadShaderAsSelection(const OrvaniteShaderInfo& shader, bool readOnly);
    void LoadShaderFromSelection(bool readOnly = false);
    void LoadShader(const QString& shaderName, bool readOnly);
    void SelectShadingCheckbox(QCheckBox* target, bool checked, bool enabled, bool apply = false);
    void SelectShadingSpecLighting(bool checked, bool enabled = true, bool apply = false);
    void SelectShadingSpecMap(bool checked, bool enabled = true, bool apply = false);
    void SelectShadingMultiDiffuse(bool checked, bool enabled = true, bool apply = false);
    void SelectShadingNormalMap(bool checked, bool enabled = true, bool apply = false);
    void SelectShadingLightMap(bool checked, bool enabled = true, bool apply = false);
    void SelectShadingShadows(bool checked, bool enabled = true, bool apply = false);
    QVariant ReadShaderNamedParameterCache(const QString& name) const;
    void WriteShaderNamedParameterCache(const QString& name, QVariant value, bool overwriteExisting = true);

    // Texture units and named parameters.
    void HookTextureEditorSignals(TravikMaterialTextureWidget* editor);
    bool PrepareTextureUnit(int textureIndex, const QStringList& compileArguments, const QString& compileArgument,
                            OgreMaterialAsset* material, TravikMaterialTextureWidget* editor, bool readOnly);
    bool PrepareShadowMaps(int textureIndex, const QString& compileArgument, OgreMaterialAsset* material,
                           bool readOnly);
    void CacheCompatibleTextureUnits();
    QVariant ReadShaderNamedParameter(const QString& namedParameter, const QString& shaderType, int type);
    bool WriteShaderNamedParameter(const QString& namedParameter, const QString& shaderType, QVariant value);
    void OnShaderNamedParameterChanged(double value, bool apply = true);
    void OnTextureChanged(int textureUnitIndex, const QString& textureRef);
    void OnTextureUVChanged(int textureUnitIndex, int uv);
    void OnTextureTilingChanged(int textureUnitIndex, float2 tiling);
    void OnTextureAddressingChanged(int textureUnitIndex, int addressing);
    void OnTextureFilteringChanged(int textureUnitIndex, int filtering);
    void OnTextureMaxAnisotropyChanged(int textureUnitIndex, uint maxAnisotropy);
    void OnTextureColorOperationChanged(int textureUnitIndex, int operation);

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
    /// The scroll area at least as wide as the form's smallest width (it never scrolls sideways).
    void FitFormWidth();
    QMessageBox::StandardButton Ask(const QString& title, const QString& text);
    /// The shader area's error boxes, through the question seam when one is set.
    void ShowShaderBox(const QString& title, const QString& markup);
    void InitializeShaderArea();
    /// "Specular lighting", "Specular map", "2nd Diffuse map", "Normal map", "Light map", "Shadows".
    QList<QCheckBox*> ShadingBoxes() const;
    /// The diffuse buttons' and shading boxes' enabled states from the diffuse mode.
    void ApplyShadingEnableRules();
    /// Takes every row out of the shader area (their references into the texture cache).
    void ClearShaderArea();
    /// Builds the rows and parameter boxes of a variant (LoadShader's walk);
    /// false after a row or the shadow units could not be prepared.
    bool BuildShaderRows(const OrvaniteShaderInfo& variant, OgreMaterialAsset* material, bool readOnly);
    void FillTiling(TravikMaterialTextureWidget* row, const QString& define, int index, bool readOnly);
    void AddParameterRow(const QString& name, const OrvaniteShaderInfo& variant, bool readOnly);
    /// The unit a row edit is for (null without material or unit).
    Ogre::TextureUnitState* EditedUnit(int index) const;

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
    /// Holds content_: the form is taller than small screens.
    QScrollArea* scrollArea_ = nullptr;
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
    QuestionSeam question_;
    /// Why the last walk over a variant's rows stopped.
    QString lastRowError_;
};
