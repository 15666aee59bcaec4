// Presentation mode's slide show: the environment scene, the slides on its
// screens, the camera's overview tour and its flights from screen to screen.
#include "TravikMarlune.h"

#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"

#include "AssetAPI.h"
#include "DariziJson.h"
#include "EC_Camera.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OgreWorld.h"
#include "Profiler.h"
#include "Scene.h"
#include "SceneAPI.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMovie>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace
{
    /// The rest of name after prefix (compared ignoring case) as a number.
    bool NumberAfter(const QString& name, const QString& prefix, int& number)
    {
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            return false;
        bool ok = false;
        // "Slide12" with prefix "slide" gives 12. "SlideA" and a bare "Slide" give false and leave
        // number at 0.
        number = name.mid(prefix.size()).toInt(&ok);
        return ok;
    }

    bool IsFinite(const Transform& t)
    {
        return t.pos.IsFinite() && t.rot.IsFinite() && t.scale.IsFinite();
    }

    /// A component of the environment that could run code: a script
    /// component, or any component naming a script file.
    bool NamesScript(const ComponentDesc& c)
    {
        // A type name containing "Script" is enough, whatever the attributes say.
        if (c.typeName.contains("Script", Qt::CaseInsensitive))
            return true;
        auto isScript = [](const QString& value) {
            // One attribute may hold several references separated by ";", so each part is tested
            // by its own ending: "a.mesh; B.JS" is caught by its second part.
            for (const QString& part : value.split(';'))
            {
                const QString v = part.trimmed().toLower();
                if (v.endsWith(".js") || v.endsWith(".jsmodule") || v.endsWith(".qml") || v.endsWith(".py"))
                    return true;
            }
            return false;
        };
        for (const AttributeDesc& a : c.attributes)
            if (isScript(a.value))
                return true;
        // A description may also carry a component object, whose attribute values are read as text
        // and tested the same way.
        if (c.component)
            for (IAttribute* a : c.component->Attributes())
                if (a && isScript(a->ToString()))
                    return true;
        return false;
    }

    /// Drops the script-running components of the entities (and their
    /// children); the number dropped.
    int DropScripts(QList<EntityDesc>& entities)
    {
        int dropped = 0;
        for (EntityDesc& e : entities)
        {
            const int before = e.components.size();
            // The erase changes the list in place, so the caller's description no longer holds
            // these components. An entity with three components, one of them a script, and a child
            // with one more script gives 2.
            e.components.erase(std::remove_if(e.components.begin(), e.components.end(), NamesScript),
                               e.components.end());
            dropped += before - e.components.size();
            dropped += DropScripts(e.children);
        }
        return dropped;
    }
}

namespace TravikSlideShow
{
    QString ElapsedTimeText(float seconds)
    {
        // NaN, infinity and negative times become 0 before the conversion to an integer, which is
        // undefined for values that do not fit.
        if (!std::isfinite(seconds) || seconds < 0)
            seconds = 0;
        const qint64 whole = qint64(std::floor(double(seconds)));
        // Minutes run on past 59, there being no hours: 3725 seconds reads "62:05".
        const qint64 minutes = whole / 60;
        const qint64 rest = whole - 60 * minutes;
        auto two = [](qint64 n) { return (n < 10 ? QStringLiteral("0") : QString()) + QString::number(n); };
        return two(minutes) + ":" + two(rest);
    }

    float HeadingTowards(const float3& direction, const float3& forward, const float3& up)
    {
        // A direction shorter than about 1e-6 cannot be normalized in a meaningful way, so the
        // heading is 0.
        if (!direction.IsFinite() || direction.LengthSq() <= 1e-12f)
            return 0.0f;
        const float4x4 look = float4x4::LookAt(forward, direction.Normalized(), up, up);
        // The x of this Euler triple is the turn about the vertical axis, which
        // CalcCameraTransform puts into the y of a rotation; the factor turns radians into
        // degrees.
        const float heading = look.RotatePart().ToEulerYXZ().x * 57.2957763671875f;
        // A degenerate matrix gives 0 and not NaN, which SetCameraTransform would refuse to write.
        return std::isfinite(heading) ? heading : 0.0f;
    }

    float3 LerpAngles(const float3& a, const float3& b, float t)
    {
        // At the end b is returned as it is, because the short way round can end on another number
        // for the same angle, such as 370 for 10.
        if (t >= 1.0f)
            return b;
        auto one = [t](float from, float to) {
            // The difference is brought into -180 to 180 so the turn takes the short way. From 350
            // to 10 it is -340, then 20, and half way gives 360 instead of 180.
            float d = std::fmod(to - from, 360.0f);
            if (d > 180.0f)
                d -= 360.0f;
            else if (d < -180.0f)
                d += 360.0f;
            return from + d * t;
        };
        return float3(one(a.x, b.x), one(a.y, b.y), one(a.z, b.z));
    }
}

// Orders screens and preview stops by their number, so "Slide2" comes before "Slide10", where
// plain text would have it the other way. Names without a number are compared as text, and a null
// entity counts as an empty name. Equal numbers such as "Slide1" and "Slide01" keep their found
// order through the callers' stable_sort.
bool SortSlideById(const EntityPtr& a, const EntityPtr& b)
{
    const QString na = a ? a->Name() : QString(), nb = b ? b->Name() : QString();
    int ia = 0, ib = 0;
    if (na.startsWith("slide", Qt::CaseInsensitive) && nb.startsWith("slide", Qt::CaseInsensitive))
    {
        if (NumberAfter(na, "slide", ia) && NumberAfter(nb, "slide", ib))
            return ia < ib;
    }
    else if (na.startsWith("previewPosition", Qt::CaseInsensitive) && nb.startsWith("previewPosition", Qt::CaseInsensitive))
    {
        if (NumberAfter(na, "previewPosition", ia) && NumberAfter(nb, "previewPosition", ib))
            return ia < ib;
    }
    return na.compare(nb, Qt::CaseInsensitive) < 0;
}

boost::shared_ptr<EC_Placeable> TravikMarlune::CameraPlaceable() const
{
    if (!data.camera)
        return boost::shared_ptr<EC_Placeable>();
    // Every frame asks: the placeable found last, while the camera still has it.
    boost::shared_ptr<EC_Placeable> placeable = data.cameraPlaceable.lock();
    // The cached pointer is weak, so it keeps no removed component alive; a placeable that now
    // belongs to another entity, or to none, is looked up again.
    if (!placeable || placeable->ParentEntity() != data.camera.get())
    {
        placeable = data.camera->Component<EC_Placeable>();
        data.cameraPlaceable = placeable;
    }
    return placeable;
}

void TravikMarlune::SetCameraTransform(const Transform& transform)
{
    const boost::shared_ptr<EC_Placeable> placeable = CameraPlaceable();
    // A camera at rest is not written again each frame (each write moves the
    // view's camera and makes every world position be worked out again).
    if (!placeable || !IsFinite(transform) || placeable->transform.Get() == transform)
        return;
    placeable->transform.Set(transform, AttributeChange::LocalOnly);
}

// Sets a show up in a fixed order: clear the earlier one, create the scene, load the environment,
// read the slide list, collect the screens and stops, then put the first slides up. Each step uses
// what the one before left in data and presentation. Nothing moves yet; OnUpdate takes over once
// CheckLoadingState finds the loading finished.
void TravikMarlune::OnStartPresentation()
{
    if (!framework || framework->IsHeadless() || !startView)
        return;
    Ui_TravikMarluneWidget& form = startView->Form();
    QListWidgetItem* presentationItem = form.PresentationList->currentItem();
    QListWidgetItem* sceneItem = form.SceneList->currentItem();
    // An item can be current without being selected, so both are asked for.
    if (!presentationItem || !sceneItem || !presentationItem->isSelected() || !sceneItem->isSelected())
    {
        ShowSplash("You need to select a presentation and an environment. Create a new presentation to get started.",
                   ":/images/icon-exit.png");
        return;
    }

    presentation = Presentation();
    ResetScene();
    // The slides of an earlier presentation go: a slide of the same file
    // name would otherwise show the old picture.
    if (AssetAPI* assets = framework->Asset())
    {
        const QString slidePrefix = sceneName + "Slides:";
        // keys() is a list of its own, so ForgetAsset can change the asset store while the loop
        // runs.
        for (const QString& name : assets->Assets().keys())
            if (name.startsWith(slidePrefix))
                assets->ForgetAsset(name, false);
    }
    // The placeholder starts nothing, but the earlier show has been cleared by this point.
    if (presentationItem->data(Qt::ToolTipRole).toString() == "helptip")
        return;
    // Transfers already under way are noted before the scene asks for its own, so that
    // CheckLoadingState does not wait for downloads that have nothing to do with this show.
    earlierTransfers.clear();
    if (AssetAPI* assets = framework->Asset())
        for (const AssetTransferPtr& t : assets->PendingTransfers())
            earlierTransfers << t;

    // Both names must be set before LoadScene, which builds the folder paths from them.
    presentation.name = presentationItem->text();
    presentation.environmentName = sceneItem->text();
    CreateScene();
    LoadScene();
    if (!data.IsValid())
    {
        ShowSplash("Failed to initialize presentation environment", ":/images/icon-exit.png");
        return;
    }
    if (!LoadPresentation())
    {
        ShowSplash("Failed to process presentation metadata", ":/images/icon-exit.png");
        return;
    }
    SetProgress("Starting presentation...");

    Presentation& p = presentation;
    EntityList screens = data.scene->FindEntities("Slide*");
    std::stable_sort(screens.begin(), screens.end(), SortSlideById);
    p.slidePlaceables.clear();
    p.slideMaterials.clear();
    p.slideMeshes.clear();
    // The four lists get one entry per screen even where a component is missing, so an index means
    // the same screen in all of them. Users must therefore expect null pointers.
    for (const EntityPtr& e : screens)
    {
        p.slideEntities << e;
        p.slidePlaceables << e->Component<EC_Placeable>();
        p.slideMaterials << e->Component<EC_Material>();
        p.slideMeshes << e->Component<EC_Mesh>();
    }
    p.screenSlides.clear();
    // The second number of a pair is the slide that the screen shows; at the start screen i shows
    // slide i.
    for (int i = 0; i < p.slideMeshes.size(); ++i)
        p.screenSlides << qMakePair(i, i);
    p.slideShift = 0;
    p.elapsedTime = 0;

    EntityList previews = data.scene->FindEntities("PreviewPosition*");
    std::stable_sort(previews.begin(), previews.end(), SortSlideById);
    for (const EntityPtr& e : previews)
        p.previewPlaceables << e->Component<EC_Placeable>();

    if (!p.previewPlaceables.isEmpty() && p.previewPlaceables.first())
    {
        const Transform first = p.previewPlaceables.first()->transform.Get();
        SetCameraTransform(first);
        // Start and target are the same, so there is no flight until a slide is asked for or the
        // tour moves on.
        p.cameraStart = first;
        p.cameraTarget = first;
    }
    LoadStartSlides();
}

void TravikMarlune::CreateScene()
{
    if (SceneAPI* scenes = framework ? framework->Scene() : nullptr)
        data.scene = scenes->CreateScene(sceneName, true, true, AttributeChange::Default);
}

void TravikMarlune::LoadScene()
{
    AssetAPI* assets = framework ? framework->Asset() : nullptr;
    if (!data.scene || presentation.environmentName.isEmpty() || !assets)
        return;
    // The closing "/" is needed twice: for the comparison with the storage's BaseURL and for
    // joining the file name on below.
    auto folderOf = [](const QDir& dir) {
        QString folder = dir.absolutePath();
        if (!folder.endsWith('/'))
            folder += '/';
        return folder;
    };
    auto storage = [assets](const QString& folder, const QString& name) {
        AssetStoragePtr s = assets->AssetStorageByName(name);
        // A storage of this name is reused only while it points at the same folder; another
        // presentation or environment gets a new one under the same name.
        if (s && s->BaseURL() == folder)
            return s;
        return assets->DeserializeAssetStorageFromString("src=" + folder + ";name=" + name, false);
    };

    workDir = QDir(dirs.scenes + "/" + presentation.environmentName);
    const QString folder = folderOf(workDir);
    // The environment's folder becomes the default storage; the slides storage below is only
    // registered and is reached by its name.
    if (AssetStoragePtr environment = storage(folder, sceneName + "Scenes"))
        assets->SetDefaultAssetStorage(environment);
    workDir = QDir(dirs.slides + "/" + presentation.name);
    storage(folderOf(workDir), sceneName + "Slides");

    // workDir pointed at the slides just now and has to return to the environment's folder for the
    // search.
    workDir = QDir(folder);
    const QStringList files = workDir.entryList({"*.txml"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (files.isEmpty())
    {
        LogError(logPrefix + "Failed to load scene");
        return;
    }
    // The environment comes from outside: it runs no code of its own.
    const QString path = folder + files.first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        LogError(logPrefix + "Failed to load scene");
        return;
    }
    QString error;
    SceneDesc desc = data.scene->CreateSceneDescFromXmlData(file.readAll(), path, &error);
    // An error alone does not stop the loading: entities that were read are still used, and a file
    // without entities but also without an error is taken as an empty environment.
    if (desc.entities.isEmpty() && !error.isEmpty())
    {
        LogError(logPrefix + "Failed to load scene");
        return;
    }
    // This must come before CreateContentFromSceneDesc, while the components exist in the
    // description only and not in the scene.
    if (const int dropped = DropScripts(desc.entities))
        LogWarning(logPrefix + QString("The environment \"%1\" holds %2 script component(s); they are not loaded.")
                                   .arg(presentation.environmentName)
                                   .arg(dropped));
    data.scene->CreateContentFromSceneDesc(desc, false, AttributeChange::LocalOnly);

    // The camera can be searched for only now, after the content exists. The first match is taken,
    // and renaming it sets it apart as this show's camera.
    const EntityList cameras = data.scene->FindEntities("*FreeLookCamera*");
    if (cameras.isEmpty())
        return;
    data.camera = cameras.first();
    data.camera->SetName(sceneName + "_Camera");
    // The environment's camera becomes the view's camera; the scene's
    // removal ends it.
    if (const boost::shared_ptr<EC_Camera> camera = data.camera->Component<EC_Camera>())
        camera->SetActive();
}

bool TravikMarlune::LoadPresentation()
{
    workDir = QDir(dirs.slides + "/" + presentation.name);
    QFile file(workDir.absoluteFilePath("metadata.json"));
    if (!file.open(QIODevice::ReadOnly))
    {
        LogError(logPrefix + "Failed to open presentation metadata file, aborting.");
        return false;
    }
    // The file is ours, written by the conversion; still, a bound.
    const qint64 maxBytes = 4 * 1024 * 1024;
    // Reading one byte beyond the limit tells a file that is too long from one that just fits.
    const QByteArray bytes = file.read(maxBytes + 1);
    file.close();
    bool ok = false;
    // A file over the limit is not parsed and leaves ok false, so it ends in the same error as
    // broken JSON.
    const QVariant parsed = bytes.size() > maxBytes ? QVariant() : DariziJson::Parse(bytes, &ok);
    if (!ok || parsed.type() != QVariant::Map)
    {
        LogError(logPrefix + "Failed to read presentation metadata JSON data, aborting.");
        return false;
    }
    const QVariantMap map = parsed.toMap();
    // Slides are looked up in the slides storage only, never in the
    // environment's folder (the default storage).
    const int maxSlides = 10000;
    // A missing or negative count gives no slides, and the method still returns true.
    const int count = std::min(map.value("slidecount").toInt(), maxSlides);
    // This prefix has to match the storage name given in LoadScene and the one by which
    // OnStartPresentation forgets old slides.
    const QString prefix = sceneName + "Slides:";
    for (int i = 0; i < count; ++i)
        presentation.slideRefs << prefix + map.value(QString::number(i)).toString();
    return true;
}

// Puts slide i on screen i again. It runs when a show starts and when the camera is back at the
// overview, undoing the shifts made by UpdateSlideTextures.
void TravikMarlune::LoadStartSlides()
{
    Presentation& p = presentation;
    for (int i = 0; i < p.slideMeshes.size(); ++i)
    {
        ShowSlide(i, i);
        if (i < p.screenSlides.size())
            p.screenSlides[i] = qMakePair(i, i);
    }
    p.previewProgress = 0;
}

// Shows a slide by giving it a generated material and pointing the screen's mesh at that material.
// An index outside the screens or slides is ignored, so with 5 screens and 3 slides the calls for
// screens 3 and 4 change nothing.
void TravikMarlune::ShowSlide(int slide, int screen)
{
    Presentation& p = presentation;
    if (screen < 0 || screen >= p.slideEntities.size() || slide < 0 || slide >= p.slideRefs.size())
        return;
    const boost::shared_ptr<EC_Material> material = p.slideMaterials.value(screen);
    const boost::shared_ptr<EC_Mesh> mesh = p.slideMeshes.value(screen);
    if (!material || !mesh)
        return;
    const QString output = "generated://slide" + QString::number(slide) + ".material";
    material->outputMat.Set(output, AttributeChange::Default);
    // Full emissive colour makes the slide readable whatever the environment's lights are.
    material->parameters.Set(QVariantList{"texture = " + p.slideRefs[slide], QString("emissive = 1 1 1 1")},
                             AttributeChange::Default);
    AssetReferenceList list = mesh->meshMaterial.Get();
    // Only the mesh's first material is replaced; further ones, such as a frame's, stay as they
    // are.
    if (list.IsEmpty())
        list.Append(AssetReference(output, "OgreMaterial"));
    else
        list.Set(0, AssetReference(output, "OgreMaterial"));
    mesh->meshMaterial.Set(list, AttributeChange::LocalOnly);
}

bool TravikMarlune::CheckLoadingState()
{
    // Once true, the answer stays true, so the steps at the end run once per show although
    // OnUpdate asks each frame.
    if (data.loaded)
        return true;
    if (AssetAPI* assets = framework ? framework->Asset() : nullptr)
        if (assets->NumCurrentTransfers() > 0)
            for (const AssetTransferPtr& t : assets->PendingTransfers())
            {
                bool earlier = false;
                // The list holds weak pointers: a transfer that has ended locks to null and
                // matches none of the pending ones.
                for (const boost::weak_ptr<IAssetTransfer>& e : earlierTransfers)
                    earlier = earlier || e.lock() == t;
                if (!earlier)
                    return false;
            }
    // With no transfers of its own left to wait for, the show is marked loaded; the rest of this
    // method hides the start interface and schedules ShowStart.
    data.loaded = true;
    earlierTransfers.clear();
    // The start view's progress ends (when it is visible).
    StopProgress();
    if (services.hide)
        services.hide();
    if (startView)
        startView->hide();
    QTimer::singleShot(showStartDelayMs, this, &TravikMarlune::ShowStart);
    return true;
}

// Prepares the flight to a screen: cameraStart is where the camera is now, cameraTarget a place in
// front of the slide. OnUpdate then moves the camera between them, on a straight line or along
// cameraSpline when a slide is in the way.
void TravikMarlune::CalcCameraTransform(int screen)
{
    Presentation& p = presentation;
    p.flightProgress = 0;
    p.followSpline = false;
    const boost::shared_ptr<EC_Placeable> camera = CameraPlaceable();
    if (screen < 0 || screen >= p.slidePlaceables.size() || !p.slidePlaceables[screen] || !camera || !data.scene)
        return;
    const boost::shared_ptr<EC_Placeable> target = p.slidePlaceables[screen];
    const float3 slidePos = target->Position();
    // The camera's place T lies 6 units from the slide along the slide's own x axis, so it turns
    // with the slide.
    const float3 T = slidePos + target->WorldOrientation().Mul(float3(6, 0, 0));
    p.cameraStart = camera->transform.Get();
    // The direction runs from T back to the slide, so the camera faces it. Only this turn about
    // the vertical axis is used; pitch and roll stay 0.
    const float heading =
        TravikSlideShow::HeadingTowards(slidePos - T, data.scene->ForwardVector(), data.scene->UpVector());
    p.cameraTarget = Transform(T, float3(0, heading, 0), float3(1, 1, 1));

    // A curve needs the rendering world and a slide to leave from. Without them, as on a first
    // flight from the overview, the straight line stays.
    if (data.scene->Subsystem<OgreRenderer::OgreWorld>() && p.currentSlidePlaceable)
    {
        const float3 E = p.cameraStart.pos;
        const float3 P = p.currentSlidePlaceable->Position();
        // The flight height: screen 0's height; 0 when it has no mesh.
        float h = 0;
        if (const boost::shared_ptr<EC_Mesh> first = p.slideMeshes.value(0))
        {
            const float size = first->WorldAABB().Size().y;
            h = std::isfinite(size) && size > 0 ? size : 0.0f;
        }
        auto over = [h](const float3& x) { return x + float3(0, h, 0); };
        // The camera is farther from the new slide than the old slide is, so the old one may stand
        // between and is flown over. Old slide at (0,0,0), camera at (6,0,0), new slide at
        // (0,0,-10) and h = 3: 11.7 is more than 10, so the curve rises to B = (0,3,0).
        if (E.Distance(slidePos) > P.Distance(slidePos))
        {
            const float3 B = over(P);
            // When T is no farther from B than the slide is, half way to T will do; otherwise the
            // path also crosses above the new slide. In the example T is (6,0,-10), 12.0 away
            // against 10.4, so A is (0,3,-10).
            const float3 A = B.Distance(T) <= B.Distance(slidePos) ? B.Lerp(T, 0.5f) : over(slidePos);
            cameraSpline.Clear();
            for (const float3& point : {E, B, A, T})
                cameraSpline.AddPoint(point);
            p.followSpline = true;
        }
        else if (E.Distance(T) > E.Distance(slidePos))
        {
            // The camera is nearer to the slide than to the place in front of it, as it is when
            // behind the slide, so it passes over the top first.
            const float3 A = over(slidePos);
            const float3 B = A.Lerp(E, 0.5f);
            cameraSpline.Clear();
            for (const float3& point : {E, B, A, T})
                cameraSpline.AddPoint(point);
            p.followSpline = true;
        }
    }
    // This comes last because the curve above needs currentSlidePlaceable to be the slide being
    // left.
    p.currentSlideEntity = p.slideEntities.value(screen);
    p.currentSlidePlaceable = p.currentSlideEntity ? p.currentSlideEntity->Component<EC_Placeable>()
                                                   : boost::shared_ptr<EC_Placeable>();
}

// Starts the flight back to the first overview stop. Clearing showingSlides while setting
// returningToPreview keeps OnUpdate flying; when the camera arrives, OnUpdate clears the flag and
// the tour goes on.
void TravikMarlune::GoToPreviewPosition()
{
    Presentation& p = presentation;
    if (p.previewPlaceables.isEmpty() || !p.previewPlaceables.first())
        return;
    if (const boost::shared_ptr<EC_Placeable> camera = CameraPlaceable())
        p.cameraStart = camera->transform.Get();
    p.cameraTarget = p.previewPlaceables.first()->transform.Get();
    p.returningToPreview = true;
    // -1 stands for no screen, which UpdateSlideTextures answers by emptying the labels.
    p.currentScreen = -1;
    p.slideNumber = 0;
    if (controlsBar)
        controlsBar->SetLabelText(controlsBar->Form().labelSlide, "Overview");
    p.flightProgress = 0;
    p.followSpline = false;
    p.previewProgress = 0;
    p.slideTime = 0;
    p.showingSlides = false;
}

// Prepares the neighbouring screen after the camera has arrived, so that the next slide is in
// place before the next flight. The screens are used in a ring, which lets a few of them show any
// number of slides. With 3 screens and 10 slides, standing on screen 2 with slide 2 and going
// forwards puts slide 3 on screen 0.
void TravikMarlune::UpdateSlideTextures()
{
    Presentation& p = presentation;
    if (p.slideEntities.isEmpty() || p.screenSlides.isEmpty())
        return;
    if (p.currentScreen == -1)
    {
        if (controlsBar)
        {
            controlsBar->SetLabelText(controlsBar->Form().labelSlide, QString());
            controlsBar->SetLabelText(controlsBar->Form().labelDuration, QString());
        }
        return;
    }
    const int lastScreen = std::min(p.slideEntities.size(), p.screenSlides.size()) - 1;
    if (p.currentScreen < 0 || p.currentScreen > lastScreen)
        return;
    const int shownHere = p.screenSlides[p.currentScreen].second;
    const int slideCount = p.slideRefs.size();
    if (p.direction == 0)
    {
        const int next = p.currentScreen + 1 > lastScreen ? 0 : p.currentScreen + 1;
        const int last = slideCount - 1;
        // With the last slide here or already on the next screen there is nothing further to load,
        // so the first slide does not follow the last one.
        if (p.screenSlides[next].second == last || shownHere == last)
        {
            p.texturesUpdated = true;
            return;
        }
        int k = shownHere + 1;
        // Reached only when this screen's number lies past the last slide, as it can with more
        // screens than slides.
        if (k >= slideCount)
            k = 0;
        ShowSlide(k, next);
        p.screenSlides[next].second = k;
        // Forward loads count up and backward loads down, so slideShift is the net number of
        // slides moved on.
        p.slideShift += 1;
    }
    else
    {
        const int previous = p.currentScreen - 1 < 0 ? lastScreen : p.currentScreen - 1;
        // The mirror image of the forward case: slide 0, here or on the previous screen, ends the
        // loading.
        if (p.screenSlides[previous].second == 0 || shownHere == 0)
        {
            p.texturesUpdated = true;
            return;
        }
        int k = shownHere - 1;
        if (k < 0)
            k = slideCount - 1;
        ShowSlide(k, previous);
        p.screenSlides[previous].second = k;
        p.slideShift -= 1;
    }
}

// Moves the camera one step along the overview tour, from cameraStart to the current stop, and
// picks the next stop on arrival, going round in a ring. OnUpdate adds to previewProgress after
// each call, using the rate worked out here.
void TravikMarlune::UpdatePreview()
{
    Presentation& p = presentation;
    if (p.previewPlaceables.isEmpty() || p.previewIndex < 0 || p.previewIndex >= p.previewPlaceables.size())
        return;
    const boost::shared_ptr<EC_Placeable> camera = CameraPlaceable();
    const boost::shared_ptr<EC_Placeable> stop = p.previewPlaceables[p.previewIndex];
    if (!camera || !stop)
        return;
    // Progress beyond 1, or NaN, is taken as 1, so the leg ends on the stop itself and the exact
    // comparison below can hold.
    if (!std::isfinite(p.previewProgress) || p.previewProgress > 1)
        p.previewProgress = 1;
    const Transform q = stop->transform.Get();
    const float3 pos = p.cameraStart.pos.Lerp(q.pos, p.previewProgress);
    const float3 rot = TravikSlideShow::LerpAngles(p.cameraStart.rot, q.rot, p.previewProgress);
    const Transform now(pos, rot, camera->transform.Get().scale);
    SetCameraTransform(now);
    if (pos == q.pos)
    {
        p.previewIndex += 1;
        if (p.previewIndex >= p.previewPlaceables.size())
            p.previewIndex = 0;
        p.cameraStart = camera->transform.Get();
        p.previewProgress = 0;
        const boost::shared_ptr<EC_Placeable> next = p.previewPlaceables[p.previewIndex];
        // The rate makes speed, not time, the same for each leg: a distance of 10 at speed 2 gives
        // 1 / (10 / 2) = 0.2 per second, a leg of 5 seconds.
        const float distance = next ? pos.Distance(next->transform.Get().pos) : 0.0f;
        // Coincident stops: the next leg is done at once (any finite rate).
        p.previewRate = distance > 1e-6f && p.previewSpeed > 0 ? 1.0f / (distance / p.previewSpeed) : 1.0f;
    }
}

void TravikMarlune::GetElapsedTime(int& minutes, int& seconds) const
{
    const float t = std::isfinite(presentation.elapsedTime) && presentation.elapsedTime > 0 ? presentation.elapsedTime : 0;
    const int whole = int(std::floor(t));
    minutes = whole / 60;
    // 125.7 seconds gives 2 minutes and 5 seconds; minutes are not limited to 59.
    seconds = whole - 60 * minutes;
}

// Runs each frame and does one of two things once loading is done: the overview tour through
// UpdatePreview, or a flight between cameraStart and cameraTarget. A camera resting at a slide is
// a flight whose progress stays at its end.
void TravikMarlune::OnUpdate(float frametime)
{
    static const QString blockName = QStringLiteral("Travik_Marlune_Update");
    ProfilerBlock block(framework ? framework->GetProfiler() : nullptr, blockName);
    if (!data.IsValid() || !CheckLoadingState())
        return;
    Presentation& p = presentation;
    // A negative or non-finite frame time counts as 0, so it cannot spoil the sums kept over the
    // whole show.
    const float dt = std::isfinite(frametime) && frametime > 0 ? frametime : 0.0f;
    p.elapsedTime += dt;
    if (p.flightProgress > 1)
        p.flightProgress = 1;
    // A flight of 2 seconds with frames of 0.02 seconds advances 0.01 each frame; without a
    // duration a single step completes it.
    const float step = settings.flightDuration > 0 ? dt / settings.flightDuration : 1.0f;
    const boost::shared_ptr<EC_Placeable> camera = CameraPlaceable();
    if (!camera)
        return;

    if (!p.showingSlides && !p.returningToPreview)
    {
        bool started = false;
        if (settings.autoStart)
        {
            // During the tour slideTime measures the time spent in the overview, not on a slide.
            if (p.slideTime > settings.overviewDuration)
                OnNextSlide();
            p.slideTime += dt;
            // OnNextSlide may have begun the slides. Then this frame goes on to the flight below
            // instead of taking another step of the tour.
            started = p.showingSlides;
        }
        if (!started)
        {
            UpdatePreview();
            p.previewProgress += dt * p.previewRate;
            return;
        }
    }

    // Easing changes the pace, not the path; progress is limited to 0 to 1 before it is handed
    // over.
    const float e = float(easing.valueForProgress(std::min(1.0f, std::max(0.0f, p.flightProgress))));
    float3 pos;
    if (p.followSpline)
    {
        pos = cameraSpline.GetPoint(e);
        // Once the curve has reached the target exactly, the straight line takes over and holds
        // the camera there.
        if (pos == p.cameraTarget.pos)
            p.followSpline = false;
    }
    else
        pos = p.cameraStart.pos.Lerp(p.cameraTarget.pos, e);

    const Transform current = camera->transform.Get();
    // Position is compared as worked out for this frame, but rotation and scale as last written to
    // the camera, so arrival counts only after the turn has been written too.
    if (p.returningToPreview && pos.Equals(p.cameraTarget.pos, 0.001f) && current.rot.Equals(p.cameraTarget.rot, 0.001f) &&
        current.scale.Equals(p.cameraTarget.scale, 0.001f))
    {
        LoadStartSlides();
        p.previewProgress = 0;
        p.slideTime = 0;
        // The tour's next leg starts from where the camera stands, so it does not jump.
        p.cameraStart = current;
        p.returningToPreview = false;
    }
    // texturesUpdated limits this to once per arrival; without it a further slide would be loaded
    // in each frame spent at the screen.
    if (pos.Equals(p.cameraTarget.pos, 0.001f) && p.showingSlides && !p.texturesUpdated)
    {
        UpdateSlideTextures();
        // The slide's time counts from the arrival, so the length of the flight does not shorten
        // how long it is shown.
        p.slideTime = 0;
        p.flying = false;
        p.texturesUpdated = true;
    }
    // The wait for flying to end keeps automatic advance from leaving a slide before the camera
    // has reached it.
    if (settings.autoAdvance && p.showingSlides && !p.flying && p.slideTime > settings.slideDuration)
        OnNextSlide();

    const float3 rot = TravikSlideShow::LerpAngles(p.cameraStart.rot, p.cameraTarget.rot, e);
    SetCameraTransform(Transform(pos, rot, current.scale));
    p.flightProgress += step;
    p.slideTime += dt;
    // The label changes once a second: it is written only then (each change
    // draws the label and the interface over the 3D view again).
    if (controlsBar)
    {
        const int second = std::isfinite(p.elapsedTime) && p.elapsedTime > 0 ? int(std::floor(p.elapsedTime)) : 0;
        QLabel* label = controlsBar->Form().labelDuration;
        // The empty test is needed because UpdateSlideTextures can clear the label, which would
        // otherwise stay blank until the second changes.
        if (second != durationShown || label->text().isEmpty())
        {
            durationShown = second;
            controlsBar->SetLabelText(label, TravikSlideShow::ElapsedTimeText(p.elapsedTime));
        }
    }
}
