/*
 * Edits the passes of one Ogre material through a form and shows the result on a slowly turning
 * preview mesh. Downloaded data first leads to a lookup for an asset that is already known;
 * failing that, an in-memory material is generated from the bytes. The chosen material is then
 * loaded, previewed and read pass by pass into the form. Control handlers take an apply flag:
 * false only shows a value, true also writes it to the current pass, given by techIndex_ and
 * passIndex_. Those indices must therefore be set before a handler runs.
 */
#include "TravikMaterialEditor.h"

#include "AssetAPI.h"
#include "ConfigAPI.h"
#include "FrameAPI.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "LoggingFunctions.h"
#include "OgreMaterialAsset.h"
#include "OrvaniteAsset.h"
#include "OrvaniteStorage.h"
#include "TravikGPUProgramGenerator.h"
#include "TravikOgreSceneRenderer.h"

#include <OgreEntity.h>
#include <OgrePass.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>
#include <OgreViewport.h>

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <cmath>

const QString TravikMaterialEditor::cManualSection = "manuals";
const QString TravikMaterialEditor::cManualOriginKey = "ogre manual origin";
const QString TravikMaterialEditor::cManualOriginDefault = "https://www.ogre3d.org";
const QString TravikMaterialEditor::cManualPage = "docs/manual/manual_14.html#Material-Scripts";
const QString TravikMaterialEditor::cGeneratedSuffix = "_TravikMaterialEditor.material";

namespace
{
// Names of the dynamic properties that carry a colour type or a factor on buttons, dialogs and
// menu actions. Slots read them back from the sender, so writer and reader must use the same name.
const char* const cColorType = "colorType";
const char* const cMultiplier = "multiplier";

// Entry texts in the order of Ogre's enums (the entry index is the value).
const QStringList cBlendFactors = {"One",
                                   "Zero",
                                   "Destination Color",
                                   "Source Color",
                                   "One Minus Destination Color",
                                   "One Minus Source Color",
                                   "Destination Alpha",
                                   "Source Alpha",
                                   "One Minus Destination Alpha",
                                   "One Minus Source Alpha"};
// The Ogre culling mode is the entry index plus 1.
const QStringList cCullingModes = {"None", "Clockwise", "Anticlockwise"};
// Entries 0 and 1 compare nothing, which is why the alpha rejection value box is enabled only for
// indices above 1, starting with "Less than".
const QStringList cCompareFunctions = {"Always fail", "Always pass", "Less than", "Less than or equal to",
                                       "Equals", "Not equal to", "Greater than or equal to", "Greater than"};
// Percentages; each one yields an increase action and a decrease action in the colour menu.
const int cIntensitySteps[] = {10, 20, 30, 40, 50, 75};

// Asset references and type names end up in rich text message boxes, where a raw "<" or "&" would
// be read as markup.
QString Escaped(const QString& text)
{
    return text.toHtmlEscaped();
}
}

TravikMaterialEditor::TravikMaterialEditor(Framework* framework, OrvaniteStorageItemWidget* item)
    : ITravikAssetEditor(framework, item, "Material Editor", "Ogre Material Script")
{
    InitializeUi();
}

// Only materials that were generated in memory are dropped from the asset system; one that came
// from elsewhere stays there for its other users.
TravikMaterialEditor::~TravikMaterialEditor()
{
    if (Fw() && Fw()->Asset())
    {
        AssetAPI* assets = Fw()->Asset();
        if (auto material = material_.lock())
        {
            // Name and source are copied first, because the local strong reference is released
            // before the asset is forgotten and can't be asked afterwards.
            const QString name = material->Name();
            const bool generated = material->DiskSourceType() == IAsset::Programmatic;
            material.reset();
            if (generated)
                assets->ForgetAsset(name, false);
        }
        // Also covers a generated material named after the asset reference that never became
        // material_, for example because its data failed to load.
        ForgetGenerated(AssetRef() + cGeneratedSuffix);
    }
    delete renderer_;
    renderer_ = nullptr;
    // The entity was made by the renderer for its own scene, so the pointer is cleared together
    // with it.
    entity_ = nullptr;
}

// Does nothing unless the name belongs to a programmatic asset, so a call with a name that was
// never generated is harmless. The local reference is dropped before the asset is forgotten.
void TravikMaterialEditor::ForgetGenerated(const QString& name)
{
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!assets)
        return;
    AssetPtr asset = assets->FindAsset(name);
    if (asset && asset->DiskSourceType() == IAsset::Programmatic)
    {
        asset.reset();
        assets->ForgetAsset(name, false);
    }
}

QString TravikMaterialEditor::ColorTypeToString(int type)
{
    switch (type)
    {
        case Ambient:
            return "Ambient";
        case Diffuse:
            return "Diffuse";
        case Specular:
            return "Specular";
        case Emissive:
            return "Emissive";
        default:
            return QString();
    }
}

// Ambient and diffuse reset to opaque white; any other type resets to opaque black.
QColor TravikMaterialEditor::DefaultColor(int type)
{
    return (type == Ambient || type == Diffuse) ? QColor(255, 255, 255, 255) : QColor(0, 0, 0, 255);
}

// Joins the origin and the page with a single slash: one is added to an origin that lacks it, and
// a leading one is cut from the page. Without a framework or its configuration the built-in origin
// is used.
QUrl TravikMaterialEditor::ManualUrl(Framework* framework, const QString& page)
{
    QString origin = cManualOriginDefault;
    if (framework && framework->Config())
        origin = framework->Config()
                     ->DeclareSetting(cConfigFile, cManualSection, cManualOriginKey, cManualOriginDefault)
                     .toString();
    if (!origin.endsWith('/'))
        origin += '/';
    return QUrl(origin + (page.startsWith('/') ? page.mid(1) : page));
}

// The window

void TravikMaterialEditor::Initialize()
{
    InitializeUi();
}

// Can run more than once, as both the constructor and Initialize call it. Each run throws away the
// old form and builds and connects a new one, while the scroll area is made once and kept.
void TravikMaterialEditor::InitializeUi()
{
    if (content_)
    {
        // takeWidget hands ownership of the old form back to the caller, so it has to be deleted
        // here. Its child controls and their connections go with it.
        delete scrollArea_->takeWidget();
        // The menu pointers are cleared so that the next right click on a colour button builds the
        // menu again.
        colorMenu_ = nullptr;
        increaseMenu_ = nullptr;
        decreaseMenu_ = nullptr;
    }
    if (!scrollArea_)
    {
        // The form is taller than an 800 pixel screen: it scrolls up and
        // down inside the window, never sideways.
        scrollArea_ = new QScrollArea(this);
        scrollArea_->setObjectName("materialEditorScrollArea");
        scrollArea_->setFrameShape(QFrame::NoFrame);
        scrollArea_->setWidgetResizable(true);
        scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ui_.contentLayout->addWidget(scrollArea_);
    }
    content_ = new QWidget(scrollArea_);
    form_.setupUi(content_);

    connect(form_.prefabCube, &QPushButton::clicked, this, &TravikMaterialEditor::CreateCubePreview);
    connect(form_.prefabSphere, &QPushButton::clicked, this, &TravikMaterialEditor::CreateSpherePreview);
    connect(form_.prefabPlane, &QPushButton::clicked, this, &TravikMaterialEditor::CreatePlanePreview);
    form_.prefabPlane->hide();
    connect(form_.helpMaterials, &QPushButton::clicked, this, &TravikMaterialEditor::OnHelpMaterials);
    connect(form_.passComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TravikMaterialEditor::OnPassChanged);

    // The colour buttons: a left click opens the picker, a right click the menu.
    for (int type = Ambient; type <= Emissive; ++type)
    {
        QPushButton* button = ColorButton(type);
        // The event filter and the menu learn from this property which colour the button stands
        // for.
        button->setProperty(cColorType, type);
        button->installEventFilter(this);
        // The type is captured by value, since the loop variable changes and is gone by the time
        // of a click.
        connect(button, &QPushButton::clicked, this, [this, type]() { OnPickColor(type); });
    }
    // The entries go in before the handlers are connected below. Filling an empty combo box
    // selects its first entry and signals the change, which would otherwise run the handlers
    // during set-up.
    form_.blendSourceComboBox->addItems(cBlendFactors);
    form_.blendDestComboBox->addItems(cBlendFactors);
    form_.cullingComboBox->addItems(cCullingModes);
    form_.alphaRejectionComboBox->addItems(cCompareFunctions);

    connect(form_.blendSourceComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { OnSourceBlendingChanged(i); });
    connect(form_.blendDestComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { OnDestinationBlendingChanged(i); });
    connect(form_.cullingComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { OnCullingChanged(i); });
    connect(form_.alphaRejectionComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { OnAlphaRejectionFunctionChanged(i); });
    // The check boxes use clicked, which is emitted for user action but not for setChecked, so
    // showing a pass's state does not come back as an edit.
    connect(form_.lightingCheckBox, &QCheckBox::clicked, this, [this](bool on) { OnLightingChanged(on); });
    connect(form_.depthCheckCheckBox, &QCheckBox::clicked, this, [this](bool on) { OnDepthCheckChanged(on); });
    connect(form_.depthWriteCheckBox, &QCheckBox::clicked, this, [this](bool on) { OnDepthWriteChanged(on); });
    connect(form_.depthBiasSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double v) { OnDepthBiasChanged(v); });
    connect(form_.alphaRejectionSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { OnAlphaRejectionValueChanged(v); });

    InitializeShaderArea();

    scrollArea_->setWidget(content_);
    FitFormWidth();
    // Rows come and go, and controls show on a choice (the anisotropy box):
    // the window stays as wide as the form needs.
    content_->installEventFilter(this);
    resize(550, 600);
}

// Maps a colour type to its button and gives null for an unknown type, which OnColorChanged relies
// on to reject such a type.
QPushButton* TravikMaterialEditor::ColorButton(int type) const
{
    switch (type)
    {
        case Ambient:
            return form_.buttonAmbient;
        case Diffuse:
            return form_.buttonDiffuse;
        case Specular:
            return form_.buttonSpecular;
        case Emissive:
            return form_.buttonEmissive;
        default:
            return nullptr;
    }
}

// The markup is shown as rich text, so callers must pass inserted names through Escaped first. The
// call blocks until the user closes the box.
void TravikMaterialEditor::ShowMarkupError(const QString& title, const QString& markup)
{
    QMessageBox box(QMessageBox::Information, title, markup, QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    box.exec();
}

// Finding or making the material

void TravikMaterialEditor::ResourceDownloaded(QByteArray data)
{
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!assets)
        return;
    // Forgetting the former material first lets the Material() test after the loop tell whether
    // this download led to a usable one.
    material_.reset();

    const QString key = StorageKey();
    QStringList candidates;
    QString storageUrl;
    if (!key.isEmpty() && Storage())
    {
        // The same stored item may be registered under its storage URL, the regional variant of
        // that URL or the resolved relative reference, so all three are tried in this order.
        storageUrl = Storage()->UrlForItem(key);
        candidates << storageUrl << OrvaniteAsset::S3RegionVariationURL(storageUrl)
                   << assets->ResolveAssetRef("", Storage()->RelativeRefForKey(key));
    }
    else
    {
        storageUrl = AssetRef();
        candidates << storageUrl;
    }
    for (const QString& candidate : candidates)
    {
        if (candidate.isEmpty())
            continue;
        if (AssetPtr found = assets->FindAsset(candidate))
        {
            // The search ends at the first asset found, even if LoadMaterial rejects it. In that
            // case Material() stays empty and the code goes on to build a material from the data.
            LoadMaterial(found);
            break;
        }
    }
    if (Material())
        return;

    // The suffix keeps the generated asset's name apart from that of the stored one, so both can
    // exist side by side.
    const QString name = storageUrl + cGeneratedSuffix;
    // A material generated earlier under this name is reused as it is, and the downloaded bytes
    // are not parsed again.
    if (AssetPtr existing = assets->FindAsset(name))
    {
        LoadMaterial(existing);
        return;
    }
    AssetPtr generated = assets->CreateNewAsset("OgreMaterial", name);
    if (!generated)
    {
        ShowMarkupError("Material Loading Failed", "Failed to generate an in memory material for raw input data.");
        return;
    }
    // Connected before the load starts, so that a Loaded signal emitted during the call below
    // still reaches LoadMaterial.
    connect(generated.get(), &IAsset::Loaded, this, &TravikMaterialEditor::LoadMaterial);
    if (!generated->LoadFromFileInMemory(data, false))
    {
        ShowMarkupError("Material Loading Failed",
                        "Failed to load a material from raw input data. See console for load errors.");
        return;
    }
    // Requests the references that are not loaded yet and listens for failure, so the user learns
    // which dependency is missing. Empty references are skipped, and so are transfers that could
    // not be started.
    for (const AssetReference& reference : generated->FindReferences())
    {
        if (reference.ref.isEmpty())
            continue;
        AssetPtr dependency = assets->FindAsset(reference.ref);
        if (dependency && dependency->IsLoaded())
            continue;
        AssetTransferPtr transfer = assets->RequestAsset(reference.ref, false);
        if (transfer)
            connect(transfer.get(), &IAssetTransfer::Failed, this,
                    &TravikMaterialEditor::OnGeneratedMaterialDependencyFailed);
    }
}

void TravikMaterialEditor::OnGeneratedMaterialDependencyFailed(IAssetTransfer* transfer, QString /*reason*/)
{
    // A null transfer still produces the message, only with an empty name.
    const QString url = transfer ? transfer->SourceUrl() : QString();
    ShowMarkupError("Material Loading Failed",
                    QString("The opened material failed to load texture dependency %1. You need to fix it manually "
                            "with the Text Editor.<br><br>This tool can not open malformed materials.")
                        .arg(Escaped(url)));
}

// Opens an asset in the editor: checks that it is a loaded Ogre material, rebuilds the preview for
// it and fills the pass list. It can run several times in one window, so it replaces the renderer
// and refills the list each time.
void TravikMaterialEditor::LoadMaterial(AssetPtr asset)
{
    AssetAPI* assets = Fw() ? Fw()->Asset() : nullptr;
    if (!assets || !asset)
        return;
    if (!asset->IsLoaded())
    {
        // Looks for a likely cause before giving a general error: the first reference that is
        // unknown or not loaded is named, and only if there is none does the message speak of
        // syntax errors.
        for (const AssetReference& reference : asset->FindReferences())
        {
            if (reference.ref.isEmpty())
                continue;
            AssetPtr dependency = assets->FindAsset(reference.ref);
            if (!dependency || !dependency->IsLoaded())
            {
                ShowMarkupError("Material Loading Failed",
                                QString("The opened material failed to load texture dependency %1. You need to fix "
                                        "it manually with the Text Editor.<br><br>This tool can not open malformed "
                                        "materials.")
                                    .arg(Escaped(reference.ref)));
                return;
            }
        }
        ShowMarkupError("Failed Opening Material",
                        "Material could not be loaded, it might have syntax errors or invalid texture references. If "
                        "the material is broken you need to edit it manually with the Text Editor.<br><br>This tool "
                        "can not open malformed materials.");
        return;
    }
    // The cast gives null for any other kind of asset, which is then reported with its type name.
    auto material = boost::dynamic_pointer_cast<OgreMaterialAsset>(asset);
    if (!material)
    {
        ShowMarkupError("Failed Opening Resource",
                        QString("The opened asset is of invalid type '%1' for this tool: ").arg(Escaped(asset->Type())));
        return;
    }
    SetMessage(asset->DiskSourceType() == IAsset::Programmatic ? "Material Loaded [Generated]"
                                                               : "Material Loaded [Live Preview]");
    // Must be set before the preview is built, because CreatePreviewMesh takes the material name
    // from Material().
    material_ = material;

    // The old renderer goes first, and entity_ with it; otherwise CreatePreviewMesh would try to
    // destroy an entity of a scene that no longer exists.
    delete renderer_;
    renderer_ = nullptr;
    entity_ = nullptr;
    renderer_ = new TravikOgreSceneRenderer(Fw(), form_.renderTargetWidget, nullptr);
    if (Ogre::Viewport* viewport = renderer_->OgreViewport())
        viewport->setBackgroundColour(Ogre::ColourValue(200.f / 255.f, 200.f / 255.f, 200.f / 255.f, 1.f));
    renderer_->CreateLight(Ogre::Light::LT_DIRECTIONAL, Color::White);
    CreatePreviewMesh(Ogre::SceneManager::PT_CUBE);

    // The unique connection matters because this method can run again. A second connection would
    // call OnUpdate twice per frame and double the turning speed.
    if (Fw()->Frame())
        connect(Fw()->Frame(), &FrameAPI::Updated, this, &TravikMaterialEditor::OnUpdate, Qt::UniqueConnection);

    // Only technique 0 is offered for editing.
    const int passes = material->GetNumPasses(0);
    if (passes < 1)
    {
        ShowMarkupError("Failed Opening Material",
                        "The opened material does not have any valid passes. If the material is broken you need to "
                        "edit it manually with the Text Editor.<br><br>This tool can not open malformed materials.");
        // Without a pass there is nothing to edit, so the material is let go and the handlers,
        // which test Material(), write nothing.
        material_.reset();
        return;
    }
    // Done before the pass list is filled, since adding its first entry already selects it and
    // leads through LoadPass to OnShaderChanged.
    LoadShaders();

    form_.passComboBox->clear();
    for (int p = 0; p < passes; ++p)
    {
        Ogre::Pass* pass = material->GetPass(0, p);
        if (!pass)
            continue;
        QString name = QString::fromStdString(pass->getName()).trimmed();
        // A name that is just the pass index says nothing and is hidden. Pass 0 named "0" is
        // listed as "1", while pass 1 named "glow" is listed as "2 glow".
        if (name == QString::number(p))
            name.clear();
        form_.passComboBox->addItem(QString("%1%2").arg(p + 1).arg(name.isEmpty() ? QString() : " " + name));
        const int row = form_.passComboBox->count() - 1;
        // Technique and pass are stored with the row, because the row number falls behind the pass
        // index once a null pass has been skipped.
        form_.passComboBox->setItemData(row, 0, Qt::UserRole + 1);
        form_.passComboBox->setItemData(row, p, Qt::UserRole + 2);
    }
    form_.passComboBox->setCurrentIndex(0);
}

void TravikMaterialEditor::LoadShaders()
{
    shaders_ = TravikGPUProgramGenerator::OrvaniteShaders(Fw());
}

void TravikMaterialEditor::OnPassChanged(int index)
{
    // Missing item data converts to 0, so index -1, sent when the list is cleared, or a row whose
    // data is not set yet stands for technique 0, pass 0.
    const int technique = form_.passComboBox->itemData(index, Qt::UserRole + 1).toInt();
    const int pass = form_.passComboBox->itemData(index, Qt::UserRole + 2).toInt();
    LoadPass(technique, pass);
}

// The preview

void TravikMaterialEditor::CreateCubePreview()
{
    CreatePreviewMesh(Ogre::SceneManager::PT_CUBE);
}

void TravikMaterialEditor::CreateSpherePreview()
{
    CreatePreviewMesh(Ogre::SceneManager::PT_SPHERE);
}

void TravikMaterialEditor::CreatePlanePreview()
{
    CreatePreviewMesh(Ogre::SceneManager::PT_PLANE);
}

// Swaps the mesh but keeps its place and rotation, so the turning goes on without a jump. Before a
// material has been opened there is no renderer and the call does nothing.
void TravikMaterialEditor::CreatePreviewMesh(Ogre::SceneManager::PrefabType type)
{
    if (!renderer_)
        return;
    Transform transform(float3::zero, float3::zero, float3::one);
    if (entity_)
    {
        transform = renderer_->NodeTransform(entity_->getParentSceneNode());
        renderer_->DestroyObject(entity_);
        // Cleared at once, so that no pointer to the destroyed entity is left while the new mesh
        // is made.
        entity_ = nullptr;
    }
    entity_ = renderer_->CreateMesh(type);
    if (!entity_)
        return;
    // The camera stands further back for the cube, at 140, than for the other shapes, at 110.
    renderer_->SetCameraDistance(type == Ogre::SceneManager::PT_CUBE ? 140.f : 110.f);
    renderer_->SetNodeTransform(entity_->getParentSceneNode(), transform);
    if (auto material = Material())
        entity_->setMaterialName(material->OgreMaterialName(),
                                 Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
}

void TravikMaterialEditor::OnUpdate(float frametime)
{
    if (!renderer_ || !entity_ || !entity_->getParentSceneNode())
        return;
    Ogre::SceneNode* node = entity_->getParentSceneNode();
    Transform t = renderer_->NodeTransform(node);
    // Adds 15 units of rotation per unit of frame time and wraps at 360 so the angle can't grow
    // without end. At 359.5, a frame time of 0.1 adds 1.5, and 361 becomes 1.
    t.rot.y = float(std::fmod(double(frametime) * 15.0 + double(t.rot.y), 360.0));
    renderer_->SetNodeTransform(node, t);
}

void TravikMaterialEditor::OnHelpMaterials()
{
    QDesktopServices::openUrl(ManualUrl(Fw()));
}

// Closing and saving

void TravikMaterialEditor::AboutToClose()
{
    emit CloseTextureEditors();
}

// Pass properties

void TravikMaterialEditor::WriteToPass(bool apply, const std::function<void(OgreMaterialAsset&)>& write)
{
    auto material = Material();
    if (!apply || !material)
        return;
    write(*material);
    Touched();
}

// Shows one pass in the form without writing to it. A pass that does not exist leaves the form and
// the current indices as they were.
void TravikMaterialEditor::LoadPass(int techIndex, int passIndex)
{
    auto material = Material();
    if (!material || !material->GetPass(techIndex, passIndex))
        return;
    // The handlers called below work on these indices, so they have to point to the new pass
    // first.
    techIndex_ = techIndex;
    passIndex_ = passIndex;
    // Colours kept from the former pass must go: OnLightingChanged below would write them into
    // this pass if its lighting is on.
    savedLightingColors_.clear();

    OnAmbientChanged(material->AmbientColor(techIndex, passIndex).ToQColor(), false);
    OnDiffuseChanged(material->DiffuseColor(techIndex, passIndex).ToQColor(), false);
    OnSpecularChanged(material->SpecularColor(techIndex, passIndex).ToQColor(), false);
    OnEmissiveChanged(material->EmissiveColor(techIndex, passIndex).ToQColor(), false);

    // The blockers last until the end of the method. Without them each setCurrentIndex would run
    // its handler as though the user had made the choice.
    const QSignalBlocker b1(form_.blendSourceComboBox), b2(form_.blendDestComboBox), b3(form_.cullingComboBox);
    form_.blendSourceComboBox->setCurrentIndex(material->SourceSceneBlendFactor(techIndex, passIndex));
    form_.blendDestComboBox->setCurrentIndex(material->DestinationSceneBlendFactor(techIndex, passIndex));
    form_.cullingComboBox->setCurrentIndex(material->HardwareCullingMode(techIndex, passIndex) - 1);

    // Comes after the colours, because for an unlit pass it remembers them and paints the buttons
    // black over what was just shown.
    OnLightingChanged(material->IsLightingEnabled(techIndex, passIndex), false);

    const QSignalBlocker b4(form_.depthCheckCheckBox), b5(form_.depthWriteCheckBox), b6(form_.depthBiasSpinBox),
        b7(form_.alphaRejectionComboBox), b8(form_.alphaRejectionSpinBox);
    form_.depthCheckCheckBox->setChecked(material->IsDepthCheckEnabled(techIndex, passIndex));
    form_.depthWriteCheckBox->setChecked(material->IsDepthWriteEnabled(techIndex, passIndex));
    form_.depthBiasSpinBox->setValue(double(material->DepthBias(techIndex, passIndex)));
    const int function = material->AlphaRejectionFunction(techIndex, passIndex);
    form_.alphaRejectionComboBox->setCurrentIndex(function);
    form_.alphaRejectionSpinBox->setEnabled(function > 1);
    form_.alphaRejectionSpinBox->setValue(int(material->AlphaRejection(techIndex, passIndex)));
    // The pass's shader: recognised from its vertex program, or offered for an upgrade.
    OnShaderChanged(material->VertexShader(techIndex, passIndex));
}

// Reads from the material rather than from the button, which shows black while lighting is off.
// White stands in when there is no material or the type is unknown.
Color TravikMaterialEditor::PassColor(int type) const
{
    auto material = Material();
    if (!material)
        return Color::White;
    switch (type)
    {
        case Ambient:
            return material->AmbientColor(techIndex_, passIndex_);
        case Diffuse:
            return material->DiffuseColor(techIndex_, passIndex_);
        case Specular:
            return material->SpecularColor(techIndex_, passIndex_);
        case Emissive:
            return material->EmissiveColor(techIndex_, passIndex_);
        default:
            return Color::White;
    }
}

// The button is repainted in any case; the material changes only when apply is set. The four named
// colour handlers, the picker and the menu all end here.
void TravikMaterialEditor::OnColorChanged(int type, const QColor& color, bool apply)
{
    QPushButton* button = ColorButton(type);
    if (!button)
        return;
    // The alpha is fixed at 255, so a colour with a transparent alpha is still visible on its
    // button.
    button->setStyleSheet(
        QString("background-color: rgba(%1,%2,%3,%4);").arg(color.red()).arg(color.green()).arg(color.blue()).arg(255));
    auto material = Material();
    if (!apply || !material)
        return;
    // The QColor parts are taken as fractions from 0 to 1, so a red of 128 becomes about 0.502.
    const Color c(float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF()));
    switch (type)
    {
        case Ambient:
            material->SetAmbientColor(techIndex_, passIndex_, c);
            break;
        case Diffuse:
            material->SetDiffuseColor(techIndex_, passIndex_, c);
            break;
        case Specular:
            material->SetSpecularColor(techIndex_, passIndex_, c);
            break;
        case Emissive:
            material->SetEmissiveColor(techIndex_, passIndex_, c);
            break;
    }
    Touched();
}

void TravikMaterialEditor::OnAmbientChanged(const QColor& color, bool apply)
{
    OnColorChanged(Ambient, color, apply);
}

void TravikMaterialEditor::OnDiffuseChanged(const QColor& color, bool apply)
{
    OnColorChanged(Diffuse, color, apply);
}

void TravikMaterialEditor::OnSpecularChanged(const QColor& color, bool apply)
{
    OnColorChanged(Specular, color, apply);
}

void TravikMaterialEditor::OnEmissiveChanged(const QColor& color, bool apply)
{
    OnColorChanged(Emissive, color, apply);
}

// Both blend slots write the pair the two combo boxes show.
void TravikMaterialEditor::OnBlendingChanged(QComboBox* shown, int mode, bool apply)
{
    {
        const QSignalBlocker block(shown);
        shown->setCurrentIndex(mode);
    }
    // Runs after the shown box has its new index, so the pair read here is current. Choosing
    // "Source Alpha" (7) as source while the destination shows "One Minus Source Alpha" (9) writes
    // 7 and 9.
    WriteToPass(apply, [&](OgreMaterialAsset& material) {
        material.SetSceneBlend(techIndex_, passIndex_, form_.blendSourceComboBox->currentIndex(),
                               form_.blendDestComboBox->currentIndex());
    });
}

void TravikMaterialEditor::OnSourceBlendingChanged(int mode, bool apply)
{
    OnBlendingChanged(form_.blendSourceComboBox, mode, apply);
}

void TravikMaterialEditor::OnDestinationBlendingChanged(int mode, bool apply)
{
    OnBlendingChanged(form_.blendDestComboBox, mode, apply);
}

void TravikMaterialEditor::OnCullingChanged(int mode, bool apply)
{
    {
        const QSignalBlocker block(form_.cullingComboBox);
        form_.cullingComboBox->setCurrentIndex(mode);
    }
    // The entry index is shifted back to the Ogre value: "Anticlockwise", index 2, is written as
    // 3. LoadPass subtracts the same 1 when it reads.
    WriteToPass(apply,
                [&](OgreMaterialAsset& material) { material.SetHardwareCullingMode(techIndex_, passIndex_, mode + 1); });
}

// Turning lighting off keeps the pass's colours (shown black) and turning it
// on again gives them back, each with the alpha it had: the diffuse alpha
// carries a material's transparency.
void TravikMaterialEditor::OnLightingChanged(bool enabled, bool apply)
{
    {
        const QSignalBlocker block(form_.lightingCheckBox);
        form_.lightingCheckBox->setChecked(enabled);
    }
    auto material = Material();
    if (apply && material)
    {
        material->SetLighting(techIndex_, passIndex_, enabled);
        Touched();
    }
    if (material)
    {
        if (enabled)
        {
            // The list is empty unless lighting was off for this pass before, so loading a lit
            // pass writes no colours. Its order is ambient, diffuse, specular, emissive, as filled
            // in the other branch.
            if (savedLightingColors_.size() >= 4)
            {
                const QList<Color> saved = savedLightingColors_;
                OnAmbientChanged(saved[0].ToQColor(), true);
                OnDiffuseChanged(saved[1].ToQColor(), true);
                OnSpecularChanged(saved[2].ToQColor(), true);
                OnEmissiveChanged(saved[3].ToQColor(), true);
            }
            savedLightingColors_.clear();
        }
        else
        {
            savedLightingColors_.clear();
            // Read from the material before the buttons turn black. The black is shown with apply
            // false, so the pass itself keeps these colours.
            savedLightingColors_ << material->AmbientColor(techIndex_, passIndex_)
                                 << material->DiffuseColor(techIndex_, passIndex_)
                                 << material->SpecularColor(techIndex_, passIndex_)
                                 << material->EmissiveColor(techIndex_, passIndex_);
            const QColor black(0, 0, 0, 255);
            OnAmbientChanged(black, false);
            OnDiffuseChanged(black, false);
            OnSpecularChanged(black, false);
            OnEmissiveChanged(black, false);
        }
    }
    for (int type = Ambient; type <= Emissive; ++type)
    {
        QPushButton* button = ColorButton(type);
        // A disabled button takes no left click, and eventFilter tests the same state before it
        // offers the colour menu.
        button->setEnabled(enabled);
        button->setText(enabled ? QString() : QString("Lighting Disabled"));
    }
}

void TravikMaterialEditor::OnDepthCheckChanged(bool enabled, bool apply)
{
    {
        const QSignalBlocker block(form_.depthCheckCheckBox);
        form_.depthCheckCheckBox->setChecked(enabled);
    }
    WriteToPass(apply, [&](OgreMaterialAsset& material) { material.SetDepthCheck(techIndex_, passIndex_, enabled); });
}

void TravikMaterialEditor::OnDepthWriteChanged(bool enabled, bool apply)
{
    {
        const QSignalBlocker block(form_.depthWriteCheckBox);
        form_.depthWriteCheckBox->setChecked(enabled);
    }
    WriteToPass(apply, [&](OgreMaterialAsset& material) { material.SetDepthWrite(techIndex_, passIndex_, enabled); });
}

void TravikMaterialEditor::OnDepthBiasChanged(double value, bool apply)
{
    {
        const QSignalBlocker block(form_.depthBiasSpinBox);
        form_.depthBiasSpinBox->setValue(value);
    }
    WriteToPass(apply, [&](OgreMaterialAsset& material) { material.SetDepthBias(techIndex_, passIndex_, float(value)); });
}

void TravikMaterialEditor::OnAlphaRejectionFunctionChanged(int function, bool apply)
{
    {
        const QSignalBlocker block(form_.alphaRejectionComboBox);
        form_.alphaRejectionComboBox->setCurrentIndex(function);
    }
    form_.alphaRejectionSpinBox->setEnabled(function > 1);
    WriteToPass(apply, [&](OgreMaterialAsset& material) {
        material.SetAlphaRejectionFunction(techIndex_, passIndex_, function);
    });
}

void TravikMaterialEditor::OnAlphaRejectionValueChanged(int value, bool apply)
{
    // Clamped before the cast to unsigned char, which would otherwise wrap: 300 becomes 255 here
    // instead of 44.
    value = qBound(0, value, 255);
    {
        const QSignalBlocker block(form_.alphaRejectionSpinBox);
        form_.alphaRejectionSpinBox->setValue(value);
    }
    WriteToPass(apply, [&](OgreMaterialAsset& material) {
        material.SetAlphaRejection(techIndex_, passIndex_, static_cast<unsigned char>(value));
    });
}

// Colour dialogs and the colour menu

QList<QColorDialog*> TravikMaterialEditor::OpenColorDialogs()
{
    QList<QColorDialog*> open;
    for (const QPointer<QColorDialog>& dialog : colorDialogs_)
        if (dialog)
            open << dialog.data();
    return open;
}

// Brings an open picker for this colour to the front and returns true, or returns false if there
// is none. This keeps it to one picker per colour. Entries of closed dialogs met on the way are
// erased, with the iterator taken from erase so the walk stays valid.
bool TravikMaterialEditor::ActivateColorDialog(int type)
{
    for (auto it = colorDialogs_.begin(); it != colorDialogs_.end();)
    {
        if (!*it)
        {
            it = colorDialogs_.erase(it);
            continue;
        }
        QColorDialog* dialog = it->data();
        const QVariant dialogType = dialog->property(cColorType);
        if (dialogType.isValid() && dialogType.toInt() == type)
        {
            if (dialog->isMinimized())
                dialog->showNormal();
            dialog->setFocus(Qt::ActiveWindowFocusReason);
            dialog->activateWindow();
            return true;
        }
        ++it;
    }
    return false;
}

void TravikMaterialEditor::OnPickColor(int type)
{
    if (ActivateColorDialog(type))
        return;
    if (!Material())
        return;
    auto* dialog = new QColorDialog(this);
    dialog->setWindowTitle(ColorTypeToString(type) + " color");
    // There are no OK or Cancel buttons, since each change is written to the pass at once.
    dialog->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    // Closing destroys the dialog, and the QPointer in colorDialogs_ notices that by itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setProperty(cColorType, type);
    // The starting colour goes in before the live connection: opening a
    // picker writes nothing (and keeps, say, a transparent diffuse alpha).
    Color start = (type >= Ambient && type <= Emissive) ? PassColor(type) : Color::White;
    start.a = 1.f;
    dialog->setCurrentColor(start.ToQColor());
    connect(dialog, &QColorDialog::currentColorChanged, this,
            [this, type](const QColor& color) { OnColorChanged(type, color, true); });
    dialog->show();
    colorDialogs_ << dialog;
}

void TravikMaterialEditor::OnRestoreDefaultColor()
{
    // Works only when triggered by a signal, as the colour type is read from the sending menu
    // action. A direct call has no sender and returns.
    QObject* from = sender();
    if (!Material() || !from)
        return;
    const QVariant type = from->property(cColorType);
    if (!type.isValid())
        return;
    OnColorChanged(type.toInt(), DefaultColor(type.toInt()), true);
}

void TravikMaterialEditor::OnIncreaseOrDecreaseColor()
{
    QObject* from = sender();
    if (!from)
        return;
    // The type is stamped on the action each time the menu opens, the multiplier once when the
    // menu is built; without both nothing is changed.
    const QVariant type = from->property(cColorType), multiplier = from->property(cMultiplier);
    if (!type.isValid() || !multiplier.isValid())
        return;
    OnMultiplyColor(type.toInt(), multiplier.toFloat());
}

// Scales the pass's present colour, so repeated steps build on each other: 0.5 raised by 20% gives
// 0.6, and lowering that by 20% gives about 0.48, not 0.5. A part that is 0 stays 0 whatever the
// factor.
void TravikMaterialEditor::OnMultiplyColor(int type, float scalar)
{
    if (!Material() || type < Ambient || type > Emissive)
        return;
    Color c = PassColor(type);
    c.r *= scalar;
    c.g *= scalar;
    c.b *= scalar;
    c.a = 1.f;
    OnColorChanged(type, c.ToQColor(), true);
}

// The horizontal scroll bar is switched off, so a narrower window would cut the form. The width of
// the vertical bar is added because it takes its room from the form, and the minimum is set only
// when it has changed.
void TravikMaterialEditor::FitFormWidth()
{
    if (!scrollArea_ || !content_)
        return;
    const int width = content_->minimumSizeHint().width() + scrollArea_->verticalScrollBar()->sizeHint().width();
    if (scrollArea_->minimumWidth() != width)
        scrollArea_->setMinimumWidth(width);
}

// Serves two purposes: it refits the width when the form asks for a new layout, and it opens the
// colour menu on a right click. Everything else goes on to the base class.
bool TravikMaterialEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == content_ && event->type() == QEvent::LayoutRequest)
        FitFormWidth();
    if (event->type() != QEvent::MouseButtonRelease)
        return ITravikAssetEditor::eventFilter(watched, event);
    // The cast is valid because only mouse button releases get this far.
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* button = qobject_cast<QPushButton*>(watched);
    bool colorButton = false;
    // The null test keeps a watched object that is no push button from counting as a match.
    for (int type = Ambient; type <= Emissive; ++type)
        colorButton = colorButton || (button && button == ColorButton(type));
    if (!colorButton || mouse->button() != Qt::RightButton || !button->isEnabled())
        return ITravikAssetEditor::eventFilter(watched, event);
    const QVariant typeValue = button->property(cColorType);
    if (!typeValue.isValid() || typeValue.isNull())
        return false;
    const int type = typeValue.toInt();
    // An open picker for this colour is brought forward instead of showing the menu.
    if (ActivateColorDialog(type))
        return false;
    // Built on first use and then shared by the four colour buttons.
    if (!colorMenu_)
    {
        colorMenu_ = new QMenu(this);
        QAction* reset = colorMenu_->addAction(QIcon(":/images/icon-unchecked.png"), "Reset to Default");
        connect(reset, &QAction::triggered, this, &TravikMaterialEditor::OnRestoreDefaultColor);
        increaseMenu_ = colorMenu_->addMenu(QIcon(":/images/icon-plus-32x32.png"), "Increase Intensity");
        decreaseMenu_ = colorMenu_->addMenu(QIcon(":/images/icon-minus-32x32.png"), "Decrease Intensity");
        for (int percent : cIntensitySteps)
        {
            QAction* up = increaseMenu_->addAction(QString("+ %1%").arg(percent));
            // The step becomes a factor for OnMultiplyColor: 20% gives 1.2 here and 0.8 for the
            // matching decrease.
            up->setProperty(cMultiplier, 1.0 + percent / 100.0);
            connect(up, &QAction::triggered, this, &TravikMaterialEditor::OnIncreaseOrDecreaseColor);
            QAction* down = decreaseMenu_->addAction(QString("- %1%").arg(percent));
            down->setProperty(cMultiplier, 1.0 - percent / 100.0);
            connect(down, &QAction::triggered, this, &TravikMaterialEditor::OnIncreaseOrDecreaseColor);
        }
    }
    // Since one menu serves all the buttons, its actions are marked with the clicked button's
    // colour on each opening; otherwise they would change the colour chosen last time.
    for (QAction* action : increaseMenu_->actions() + decreaseMenu_->actions())
        action->setProperty(cColorType, type);
    // The reset entry was added first, so it is the first action. It sits in the main menu, not in
    // the two submenus covered by the loop.
    colorMenu_->actions().first()->setProperty(cColorType, type);
    // popup returns at once, so the chosen action runs later and finds its colour through the
    // property set above.
    colorMenu_->popup(QCursor::pos());
    // The release has been used for the menu and is not passed on to the button.
    return true;
}
