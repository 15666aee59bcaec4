// Constructors of the host's attribute-only components.
#include "HostComponents.h"

#include <algorithm>
#include <cmath>

#include <boost/container/small_vector.hpp>
#include "SceneAPI.h"

// Gives the host's scene components their attributes with default values, and holds the logic of
// the few components that compute something. The camera builds its frustum and picking rays from
// its own attributes and the placeable of its entity; camera and mesh hand engine work to
// engineSide_ and return a neutral result while it is null. Placeables turn local transforms into
// world ones by walking up their parents, and keep the results until a shared generation counter
// moves on. The sky derives sun and moon directions from the time of day.
// RegisterHostComponentFactories hands the component types to the scene API.
EC_Avatar::EC_Avatar(Scene* scene)
    : IComponent(scene),
    appearanceRef(this, "appearanceRef", "Appearance ref", AssetReference(QString(), QStringLiteral("Avatar")))
{
}

EC_Avatar::~EC_Avatar() = default;

EC_Billboard::EC_Billboard(Scene* scene)
    : IComponent(scene),
    materialRef(this, "materialRef", "Material ref", AssetReference(QString(), QStringLiteral("OgreMaterial"))),
    position(this, "position", "Position", float3::zero),
    width(this, "width", "Size X", 1.f),
    height(this, "height", "Size Y", 1.f),
    rotation(this, "rotation", "Rotation", 0.f),
    show(this, "show", "Show", true)
{
}

EC_Billboard::~EC_Billboard() = default;

EC_Script::EC_Script(Scene* scene)
    : IComponent(scene),
    scriptRef(this, "scriptRef", "Script ref", AssetReferenceList(QStringLiteral("Script"))),
    runOnLoad(this, "runOnLoad", "Run on load", false),
    runMode(this, "runMode", "Run mode", 0),
    applicationName(this, "applicationName", "Script application name", QString()),
    className(this, "className", "Script class name", QString())
{
}

EC_Script::~EC_Script() = default;

EC_Sound::EC_Sound(Scene* scene)
    : IComponent(scene),
    soundRef(this, "soundRef", "Sound ref", AssetReference(QString(), QStringLiteral("Audio"))),
    soundInnerRadius(this, "soundInnerRadius", "Sound radius inner", 0.f),
    soundOuterRadius(this, "soundOuterRadius", "Sound radius outer", 20.f),
    soundGain(this, "soundGain", "Sound gain", 1.f),
    playOnLoad(this, "playOnLoad", "Play on load", false),
    loopSound(this, "loopSound", "Loop sound", false),
    spatial(this, "spatial", "Spatial", true)
{
}

EC_Sound::~EC_Sound() = default;

// The default sunDirection is not of unit length (it is about 1.73 long), so code that needs a
// unit vector has to normalise it.
EC_EnvironmentLight::EC_EnvironmentLight(Scene* scene)
    : IComponent(scene),
    sunColor(this, "sunColor", "Sunlight color", Color(0.639f, 0.639f, 0.639f, 1.f)),
    ambientColor(this, "ambientColor", "Ambient light color", Color(0.364f, 0.364f, 0.364f, 1.f)),
    sunDirection(this, "sunDirection", "Sunlight direction vector", float3(-1.f, -1.f, -1.f)),
    sunCastShadows(this, "sunCastShadows", "Sunlight cast shadows", true),
    brightness(this, "brightness", "Brightness", 1.f)
{
}

EC_EnvironmentLight::~EC_EnvironmentLight() = default;

EC_Fog::EC_Fog(Scene* scene)
    : IComponent(scene),
    mode(this, "mode", "Mode", 3),
    color(this, "color", "Color", Color(0.707792f, 0.770537f, 0.831373f, 1.f)),
    startDistance(this, "startDistance", "Start distance", 100.f),
    endDistance(this, "endDistance", "End distance", 2000.f),
    expDensity(this, "expDensity", "Exponential density", 0.001f)
{
}

EC_Fog::~EC_Fog() = default;

EC_Sky::EC_Sky(Scene* scene)
    : IComponent(scene),
    materialRef(this, "materialRef", "Material", AssetReference(QString(), QStringLiteral("OgreMaterial"))),
    textureRefs(this, "textureRefs", "Texture", AssetReferenceList(QStringLiteral("Texture"))),
    distance(this, "distance", "Distance", 50.f),
    orientation(this, "orientation", "Orientation", Quat::identity),
    drawFirst(this, "drawFirst", "Draw first", true),
    enabled(this, "enabled", "Enabled", true)
{
}

EC_Sky::~EC_Sky() = default;

EC_Terrain::EC_Terrain(Scene* scene)
    : IComponent(scene),
    nodeTransformation(this, "nodeTransformation", "Transform", Transform()),
    xPatches(this, "xPatches", "Grid Width", 1),
    yPatches(this, "yPatches", "Grid Height", 1),
    uScale(this, "uScale", "Tex. U scale", 0.13f),
    vScale(this, "vScale", "Tex. V scale", 0.13f),
    material(this, "material", "Material", AssetReference(QString(), QStringLiteral("OgreMaterial"))),
    heightMap(this, "heightMap", "Heightmap", AssetReference(QString(), QStringLiteral("Heightmap")))
{
}

EC_Terrain::~EC_Terrain() = default;

// The fog distances, mode and density start with the same values as those of EC_Fog but are
// separate attributes: changing one component's fog leaves the other's alone. The material is
// likewise held twice, as plain text in materialName and as a typed reference in materialRef.
EC_WaterPlane::EC_WaterPlane(Scene* scene)
    : IComponent(scene),
    xSize(this, "xSize", "x-size", 5000),
    ySize(this, "ySize", "y-size", 5000),
    depth(this, "depth", "Depth", 20.f),
    position(this, "position", "Position", float3::zero),
    rotation(this, "rotation", "Rotation", Quat::identity),
    scaleUfactor(this, "scaleUfactor", "U factor", 0.0002f),
    scaleVfactor(this, "scaleVfactor", "V factor", 0.0002f),
    xSegments(this, "xSegments", "Segments in x", 10),
    ySegments(this, "ySegments", "Segments in y", 10),
    materialName(this, "materialName", "Material", QString("Ocean")),
    materialRef(this, "materialRef", "Material ref", AssetReference(QString(), QStringLiteral("OgreMaterial"))),
    fogColor(this, "fogColor", "Fog color", Color(0.2f, 0.4f, 0.35f, 1.f)),
    fogStartDistance(this, "fogStartDistance", "Fog start dist.", 100.f),
    fogEndDistance(this, "fogEndDistance", "Fog end dist.", 2000.f),
    fogMode(this, "fogMode", "Fog mode", 3),
    fogExpDensity(this, "fogExpDensity", "Fog exponential density", 0.001f)
{
}

EC_WaterPlane::~EC_WaterPlane() = default;

// verticalFov is in degrees; ToFrustum converts it to radians. aspectRatio is a text, not a
// number, because AspectRatio accepts both a "w:h" pair and a plain decimal.
EC_Camera::EC_Camera(Scene* scene)
    : IComponent(scene),
    upVector(this, "upVector", "Up vector", float3::unitY),
    nearPlane(this, "nearPlane", "Near plane", 0.1f),
    farPlane(this, "farPlane", "Far plane", 2000.f),
    verticalFov(this, "verticalFov", "Vertical FOV", 45.f),
    aspectRatio(this, "aspectRatio", "Aspect ratio", QString())
{
}

EC_Camera::~EC_Camera() = default;

EC_Light::EC_Light(Scene* scene)
    : IComponent(scene),
    type(this, "type", "Light type", 0),
    diffColor(this, "diffColor", "Diffuse color", Color::White),
    specColor(this, "specColor", "Specular color", Color::Black),
    castShadows(this, "castShadows", "Cast shadows", false),
    range(this, "range", "Light range", 25.f),
    brightness(this, "brightness", "Brightness", 1.f),
    innerAngle(this, "innerAngle", "Spotlight inner angle", 30.f),
    outerAngle(this, "outerAngle", "Spotlight outer angle", 40.f),
    constAtten(this, "constAtten", "Constant atten", 0.f),
    linearAtten(this, "linearAtten", "Linear atten", 0.01f),
    quadraAtten(this, "quadraAtten", "Quadratic atten", 0.01f)
{
}

EC_Light::~EC_Light() = default;

EC_Mesh::EC_Mesh(Scene* scene)
    : IComponent(scene),
    meshRef(this, "meshRef", "Mesh ref", AssetReference(QString(), QStringLiteral("OgreMesh"))),
    meshMaterial(this, "meshMaterial", "Mesh materials", AssetReferenceList(QStringLiteral("OgreMaterial"))),
    skeletonRef(this, "skeletonRef", "Skeleton ref", AssetReference(QString(), QStringLiteral("OgreSkeleton"))),
    nodeTransformation(this, "nodeTransformation", "Transform", Transform()),
    drawDistance(this, "drawDistance", "Draw distance", 0.f),
    castShadows(this, "castShadows", "Cast shadows", false),
    useInstancing(this, "useInstancing", "Use instancing", false)
{
}

EC_Mesh::~EC_Mesh() = default;

// Does nothing while no engine side is attached; the request is not remembered for later.
void EC_Camera::SetActive()
{
    if (engineSide_)
        engineSide_->SetActive();
}

bool EC_Camera::IsActive() const
{
    return engineSide_ && engineSide_->IsActive();
}

QSize EC_Camera::ViewSize() const
{
    // A default QSize is -1 by -1, not 0 by 0, so callers test for width and height above 0
    // instead of comparing with zero.
    return engineSide_ ? engineSide_->ViewSize() : QSize();
}

// Width divided by height. A usable aspectRatio text wins, then the shape of the view, then 1, so
// the result is above 0 and ToFrustum can rely on it.
float EC_Camera::AspectRatio() const
{
    const QString text = aspectRatio.Get().trimmed();
    bool ok = false;
    float value = 0;
    if (text.contains(':'))
    {
        bool okW = false, okH = false;
        // The second section takes everything after the first colon, so "16:9" gives 16 / 9 =
        // 1.78, while "16:9:1" leaves "9:1", which does not parse and falls through to the view's
        // shape.
        const float w = text.section(':', 0, 0).toFloat(&okW), h = text.section(':', 1).toFloat(&okH);
        // The height is checked before the division, so "4:0" counts as unusable text instead of
        // giving infinity.
        ok = okW && okH && h != 0;
        value = ok ? w / h : 0;
    }
    else if (!text.isEmpty())
        value = text.toFloat(&ok);
    // toFloat also accepts texts such as "inf" and "nan", hence the isfinite test beside the one
    // for a positive value.
    if (ok && std::isfinite(value) && value > 0)
        return value;
    const QSize view = ViewSize();
    // The cast comes before the division; dividing the integers would turn 1920 by 1080 into 1
    // instead of 1.78.
    return view.width() > 0 && view.height() > 0 ? float(view.width()) / float(view.height()) : 1.f;
}

// The view volume in world space. Position and orientation come from the EC_Placeable of the same
// entity; a camera without an entity or placeable keeps the identity orientation and looks down -Z
// with +Y up.
Frustum EC_Camera::ToFrustum() const
{
    Frustum f;
    Quat rot = Quat::identity;
    if (Entity* entity = ParentEntity())
        if (const boost::shared_ptr<EC_Placeable> placeable = entity->Component<EC_Placeable>())
        {
            f.pos = placeable->WorldPosition();
            rot = placeable->WorldOrientation();
        }
    f.front = rot * float3(0, 0, -1);
    f.up = rot * float3(0, 1, 0);
    f.nearPlaneDistance = nearPlane.Get();
    f.farPlaneDistance = farPlane.Get();
    f.verticalFov = DegToRad(verticalFov.Get());
    // The horizontal angle follows from the vertical one through the tangents of the half angles,
    // as scaling the angle itself would distort the picture. With 45 degrees and 16:9: tan(22.5)
    // is 0.414, times 1.78 is 0.736, whose arctangent is 36.4 degrees, so the full angle is about
    // 72.7.
    f.horizontalFov = 2.f * std::atan(std::tan(f.verticalFov / 2.f) * AspectRatio());
    return f;
}

// Takes a point in view fractions, with 0,0 at the top left and 1,1 at the bottom right, and
// returns the ray from the camera position through it. The point 0.5, 0.5 gives the front
// direction itself.
Ray EC_Camera::ViewportPointToRay(float x, float y) const
{
    const Frustum f = ToFrustum();
    const float3 right = f.front.Cross(f.up).Normalized();
    // Maps 0..1 to -1..1 and scales it by half the width of the view plane at distance 1, so x = 0
    // lies on the left edge of the frustum and x = 1 on the right edge.
    const float dx = (2.f * x - 1.f) * std::tan(f.horizontalFov / 2.f);
    // The sign is turned against dx because y grows downwards in the view but upwards along f.up.
    // At 45 degrees y = 0 gives +0.414 and y = 1 gives -0.414.
    const float dy = (1.f - 2.f * y) * std::tan(f.verticalFov / 2.f);
    return Ray(f.pos, f.front + right * dx + f.up * dy);
}

// Converts pixels to view fractions for ViewportPointToRay: in an 800 by 600 view the pixel 400,
// 300 becomes 0.5, 0.5.
Ray EC_Camera::ScreenPointToRay(uint x, uint y) const
{
    const QSize view = ViewSize();
    // Without a usable view size the divisor is 1, which avoids dividing by zero or by the -1 of
    // an invalid QSize; the pixel numbers then pass through as fractions.
    const float w = view.width() > 0 ? float(view.width()) : 1.f, h = view.height() > 0 ? float(view.height()) : 1.f;
    return ViewportPointToRay(float(x) / w, float(y) / h);
}

// Returns a null QImage while no engine side is attached, so callers can test isNull.
QImage EC_Camera::ToQImage(bool renderUi)
{
    return engineSide_ ? engineSide_->ToQImage(renderUi) : QImage();
}

// Counts one material per submesh. It is not the length of the meshMaterial list, which may be
// shorter or longer.
uint EC_Mesh::NumMaterials() const
{
    return NumSubMeshes();
}

uint EC_Mesh::NumSubMeshes() const
{
    return uint(subEntityCount_);
}

void EC_Mesh::ApplyMaterial()
{
    if (engineSide_)
        engineSide_->ApplyMaterial();
}

void EC_Mesh::SetPlaceable(ComponentPtr placeable)
{
    if (engineSide_)
        engineSide_->SetPlaceable(placeable);
}

// The box comes from the engine side. Without one the result is a box turned inside out, not a
// zero-sized box at the origin: merged into another box it adds nothing, while a zero box would
// stretch the other one to the origin.
AABB EC_Mesh::WorldAABB() const
{
    if (engineSide_)
        return engineSide_->WorldAABB();
    AABB empty;
    empty.SetNegativeInfinity();
    return empty;
}

// Follows the same rule as WorldAABB: a mesh without an engine side yields the inverted empty box,
// which callers have to expect before they use its size or centre.
OBB EC_Mesh::WorldOBB() const
{
    if (engineSide_)
        return engineSide_->WorldOBB();
    OBB empty;
    empty.SetNegativeInfinity();
    return empty;
}

EC_OgreCompositor::EC_OgreCompositor(Scene* scene)
    : IComponent(scene),
    enabled(this, "enabled", "Enabled", true),
    compositorref(this, "compositorref", "Compositor ref", QString()),
    priority(this, "priority", "Priority", -1),
    parameters(this, "parameters", "Parameters", QVariantList())
{
}

EC_OgreCompositor::~EC_OgreCompositor() = default;

EC_Placeable::EC_Placeable(Scene* scene)
    : IComponent(scene),
    transform(this, "transform", "Transform", Transform()),
    parentRef(this, "parentRef", "Parent entity ref", EntityReference()),
    visible(this, "visible", "Visible", true),
    selectionLayer(this, "selectionLayer", "Selection layer", 1),
    drawDebug(this, "drawDebug", "Show bounding box", false),
    parentBone(this, "parentBone", "Parent bone name", QString())
{
    // Of the constructors here only this one sets the flag, so code that reads it can tell a
    // placeable from the other components.
    placesInWorld_ = true;
}

EC_Placeable::~EC_Placeable() = default;

// Resolves parentRef to an entity that can really act as a parent. Null means the placeable is at
// the root: there is no scene, the reference is empty or matches nothing, it names the placeable's
// own entity, or the entity found has no EC_Placeable.
EntityPtr EC_Placeable::ParentPlaceableEntity() const
{
    Scene* scene = ParentScene();
    if (!scene || parentRef.Get().IsEmpty())
        return EntityPtr();
    const EntityPtr parent = parentRef.Get().Lookup(scene);
    // Catches only an entity that is its own parent. Longer loops, such as A under B under A, pass
    // this test and are handled in WorldTRS.
    if (!parent || parent.get() == ParentEntity() || !parent->Component<EC_Placeable>())
        return EntityPtr();
    return parent;
}

boost::shared_ptr<EC_Placeable> EC_Placeable::ParentPlaceableComponent() const
{
    const EntityPtr parent = ParentPlaceableEntity();
    return parent ? parent->Component<EC_Placeable>() : boost::shared_ptr<EC_Placeable>();
}

// State shared by all placeables. Kept world values count only while their number equals
// worldGeneration_, and kept parent pointers only while theirs equals parentsGeneration_, so one
// increment outdates the values of every placeable at once without visiting them. walks_ numbers
// the walks of WorldTRS, and composed_ counts compositions per thread.
std::atomic<quint64> EC_Placeable::worldGeneration_{1};
std::atomic<quint64> EC_Placeable::parentsGeneration_{1};
std::atomic<quint64> EC_Placeable::walks_{0};
thread_local quint64 EC_Placeable::composed_ = 0;

// The parent placeable, looked up at most once per parents generation because resolving parentRef
// can mean a search by name. Returns a raw pointer that does not keep the parent alive: use it at
// once and do not store it across changes to the scene.
const EC_Placeable* EC_Placeable::KeptParent() const
{
    // Valid while the generation holds: a placeable that goes leaves its
    // entity first, which starts a new one.
    const quint64 generation = parentsGeneration_.load(std::memory_order_relaxed);
    if (parentsGenerationKept_ != generation)
    {
        // A null result is kept too, so a placeable at the root does not repeat the lookup until
        // the generation changes.
        parent_ = ParentPlaceableComponent().get();
        parentsGenerationKept_ = generation;
    }
    return parent_;
}

// Converts the transform's angles to a quaternion and keeps the result. It is checked against the
// angles themselves, not a generation, so moving or scaling a placeable, or moving its parent,
// does not cost a new conversion.
Quat EC_Placeable::LocalOrientation(const Transform& t) const
{
    if (!orientationKept_ || !(t.rot == orientationAngles_))
    {
        orientation_ = t.Orientation();
        orientationAngles_ = t.rot;
        orientationKept_ = true;
    }
    return orientation_;
}

// World position, rotation and scale of this placeable. If the kept values are out of date, it
// first climbs the parents and collects those that need work, then composes from the top of that
// chain down to this placeable, keeping the values of each one passed. Later calls for any of them
// in the same generation return at once.
EC_Placeable::WorldValues EC_Placeable::WorldTRS() const
{
    // Read once and used for the whole walk. If the counter moves on meanwhile, the values are
    // stored under the old number and are computed again at the next call.
    const quint64 generation = worldGeneration_.load(std::memory_order_relaxed);
    if (worldGenerationKept_ == generation)
        return world_;
    // The chain from this placeable up, as far as no world values are kept:
    // it ends at the top, below a placeable whose values are kept, or where
    // it would come back (a cycle: each placeable on it is at the root, and
    // the chain below hangs under the placeable where it closes).
    const quint64 walk = walks_.fetch_add(1, std::memory_order_relaxed) + 1;
    // Chains are short: no allocation for the usual ones.
    boost::container::small_vector<const EC_Placeable*, 16> chain;
    const EC_Placeable* above = nullptr;
    // Index in the chain where a loop closes; the largest size_t means that there is none.
    size_t cycle = size_t(-1);
    for (const EC_Placeable* p = this;;)
    {
        // The mark and the index let the loop test below recognise a placeable already in this
        // chain without searching it.
        p->walk_ = walk;
        p->walkIndex_ = chain.size();
        chain.push_back(p);
        const EC_Placeable* parent = p->KeptParent();
        if (!parent)
            break;
        // This has to come before the test for kept values and before p moves on, as without it a
        // loop of parents would never end. Example: this = C under A, A under B, B under A. The
        // chain is C, A, B; the parent of B is A, already marked with index 1, so cycle becomes 1.
        if (parent->walk_ == walk)
        {
            cycle = parent->walkIndex_;
            break;
        }
        if (parent->worldGenerationKept_ == generation)
        {
            above = parent;
            break;
        }
        p = parent;
    }
    // Composed down from the top, each placeable's values kept on the way.
    auto compose = [generation](const WorldValues& parent, const EC_Placeable* p) {
        const Transform& t = p->transform.Get();
        WorldValues w = parent;
        const float3 local(t.pos.x * w.scale.x, t.pos.y * w.scale.y, t.pos.z * w.scale.z);
        // The position must be computed before the next two lines, as it needs the parent's
        // rotation, which w still holds here. The offset is scaled first and then rotated, the
        // order that SetWorldTransform undoes.
        w.pos = w.pos + w.rot * local;
        w.rot = w.rot * p->LocalOrientation(t);
        // Scales multiply axis by axis and are kept apart from the rotation, so a parent with
        // uneven scale never shears a rotated child.
        w.scale = float3(w.scale.x * t.scale.x, w.scale.y * t.scale.y, w.scale.z * t.scale.z);
        p->world_ = w;
        p->worldGenerationKept_ = generation;
        ++composed_;
        return w;
    };
    const WorldValues top{float3::zero, Quat::identity, float3::one};
    // Starts from the kept values of the placeable above the chain, or from the identity when the
    // chain reached the root. With a loop above stays null, and w is replaced below.
    WorldValues w = above ? above->world_ : top;
    size_t below = chain.size();
    if (cycle != size_t(-1))
    {
        // Each member of the loop is composed against the root, so its world values equal its
        // local transform and do not depend on where the walk entered the loop.
        for (size_t i = cycle; i < chain.size(); ++i)
            compose(top, chain[i]);
        // The rest of the chain hangs under the placeable at the index cycle. In the example with
        // C, A, B this continues from A, and only C at index 0 remains to be composed.
        w = chain[cycle]->world_;
        below = cycle;
    }
    // The chain runs from this placeable upwards, so it is composed from its end; each result is
    // the parent value for the next one.
    while (below > 0)
        w = compose(w, chain[--below]);
    // This placeable is the chain's first entry, so by now its values have been stored, either in
    // the loop above or, when it is part of a cycle, in the cycle branch.
    return world_;
}

float3 EC_Placeable::WorldPosition() const
{
    return WorldTRS().pos;
}

Quat EC_Placeable::WorldOrientation() const
{
    return WorldTRS().rot;
}

float3 EC_Placeable::WorldScale() const
{
    return WorldTRS().scale;
}

float3x4 EC_Placeable::LocalToWorld() const
{
    // Fetches all three parts in one call, so they belong to the same generation; separate calls
    // of WorldPosition, WorldOrientation and WorldScale could straddle a change.
    const WorldValues w = WorldTRS();
    return float3x4::FromTRS(w.pos, w.rot, w.scale);
}

// Sets the position relative to the parent, not in the world. Position, rotation and scale share
// one attribute, so the whole transform is read, changed and set again; the other two setters
// below do the same.
void EC_Placeable::SetPosition(const float3& position)
{
    Transform t = transform.Get();
    t.pos = position;
    transform.Set(t, AttributeChange::Default);
}

void EC_Placeable::SetOrientation(const Quat& orientation)
{
    Transform t = transform.Get();
    t.SetOrientation(orientation);
    transform.Set(t, AttributeChange::Default);
}

// Replaces the local rotation and scale and leaves the position alone: the decomposed position is
// just the zero passed in and is dropped.
void EC_Placeable::SetOrientationAndScale(const float3x3& rotationAndScale)
{
    float3 pos, scale;
    Quat rot;
    float3x4(rotationAndScale, float3::zero).Decompose(pos, rot, scale);
    Transform t = transform.Get();
    t.SetOrientation(rot);
    t.scale = scale;
    transform.Set(t, AttributeChange::Default);
}

// Finds the local transform that puts this placeable at the given world transform under its
// present parent, by undoing the steps of WorldTRS. Without a parent the identity is used, and the
// world values become the local ones.
void EC_Placeable::SetWorldTransform(const float3x4& world)
{
    float3 pos, scale;
    Quat rot;
    world.Decompose(pos, rot, scale);
    WorldValues parentWorld{float3::zero, Quat::identity, float3::one};
    if (const boost::shared_ptr<EC_Placeable> parent = ParentPlaceableComponent())
        parentWorld = parent->WorldTRS();
    const float3& parentPos = parentWorld.pos;
    const float3& parentScale = parentWorld.scale;
    const Quat& parentRot = parentWorld.rot;
    auto divide = [](const float3& a, const float3& b) {
        // On an axis where the parent's scale is 0 no local value could reach the wanted one, so
        // the result is 0 there instead of infinity or NaN.
        return float3(b.x != 0 ? a.x / b.x : 0.f, b.y != 0 ? a.y / b.y : 0.f, b.z != 0 ? a.z / b.z : 0.f);
    };
    const Quat toParent = parentRot.Inverted();
    Transform t;
    // Undoes the composition in reverse order: subtract the parent position, turn back, then
    // divide by the scale. With a parent at 10,0,0 and scale 2, the world position 12,0,0 becomes
    // (12 - 10) / 2 = 1 on x.
    t.pos = divide(toParent * (pos - parentPos), parentScale);
    t.SetOrientation(toParent * rot);
    t.scale = divide(scale, parentScale);
    transform.Set(t, AttributeChange::Default);
}

// The default -1 of collisionLayer and collisionMask has every bit set when read as a bit pattern,
// so a bitwise AND with it leaves the other operand unchanged.
EC_RigidBody::EC_RigidBody(Scene* scene)
    : IComponent(scene),
    mass(this, "mass", "Mass", 0.f),
    shapeType(this, "shapeType", "Shape type", 0),
    size(this, "size", "Size", float3(1.f, 1.f, 1.f)),
    collisionMeshRef(this, "collisionMeshRef", "Collision mesh ref", AssetReference(QString(), QStringLiteral("OgreMesh"))),
    friction(this, "friction", "Friction", 0.5f),
    restitution(this, "restitution", "Restitution", 0.f),
    linearDamping(this, "linearDamping", "Linear damping", 0.f),
    angularDamping(this, "angularDamping", "Angular damping", 0.f),
    linearFactor(this, "linearFactor", "Linear factor", float3(1.f, 1.f, 1.f)),
    angularFactor(this, "angularFactor", "Angular factor", float3(1.f, 1.f, 1.f)),
    kinematic(this, "kinematic", "Kinematic", false),
    phantom(this, "phantom", "Phantom", false),
    drawDebug(this, "drawDebug", "Draw Debug", false),
    linearVelocity(this, "linearVelocity", "Linear velocity", float3::zero),
    angularVelocity(this, "angularVelocity", "Angular velocity", float3::zero),
    collisionLayer(this, "collisionLayer", "Collision Layer", -1),
    collisionMask(this, "collisionMask", "Collision Mask", -1)
{
}

EC_RigidBody::~EC_RigidBody() = default;

EC_ParticleSystem::EC_ParticleSystem(Scene* scene)
    : IComponent(scene),
    particleRef(this, "particleRef", "Particle ref", AssetReference(QString(), QStringLiteral("OgreParticle"))),
    castShadows(this, "castShadows", "Cast shadows", false),
    enabled(this, "enabled", "Enabled", true),
    renderingDistance(this, "renderingDistance", "Rendering distance", 0.f)
{
}

EC_ParticleSystem::~EC_ParticleSystem() = default;

// Unlike the other asset references set up here, material starts with an asset named and not only
// with a type.
EC_HoveringText::EC_HoveringText(Scene* scene)
    : IComponent(scene),
    text(this, "text", "Text", QString()),
    font(this, "font", "Font", QString("Arial")),
    fontColor(this, "fontColor", "Font Color", Color::Black),
    fontSize(this, "fontSize", "Font Size", 100),
    backgroundColor(this, "backgroundColor", "Background Color", Color(1.f, 1.f, 1.f, 0.f)),
    position(this, "position", "Position", float3(0.f, 0.f, 0.f)),
    usingGrad(this, "usingGrad", "Use Gradient", false),
    gradStart(this, "gradStart", "Gradient Start", Color::Black),
    gradEnd(this, "gradEnd", "Gradient End", Color::White),
    borderColor(this, "borderColor", "Border Color", Color(0.f, 0.f, 0.f, 0.f)),
    borderThickness(this, "borderThickness", "Border Thickness", 0.f),
    overlayAlpha(this, "overlayAlpha", "Overlay Alpha", 1.f),
    width(this, "width", "Width", 1.f),
    height(this, "height", "Height", 1.f),
    texWidth(this, "texWidth", "Texture Width", 256),
    texHeight(this, "texHeight", "Texture Height", 256),
    cornerRadius(this, "cornerRadius", "Corner Radius", float2(20.f, 20.f)),
    enableMipmapping(this, "enableMipmapping", "Enable Mipmapping", true),
    material(this, "material", "Material", AssetReference("local://HoveringText.material", "OgreMaterial"))
{
}

EC_HoveringText::~EC_HoveringText() = default;

EC_Material::EC_Material(Scene* scene)
    : IComponent(scene),
    parameters(this, "parameters", "Parameters", QVariantList()),
    inputMat(this, "inputMat", "Input Material", QString()),
    outputMat(this, "outputMat", "Output Material", QString())
{
}

EC_Material::~EC_Material() = default;

EC_SceneShadowSetup::EC_SceneShadowSetup(Scene* scene)
    : IComponent(scene),
    splitLambda(this, "splitLambda", "Split lambda", 0.93f),
    firstSplitDist(this, "firstSplitDist", "First split distance", 10.f),
    farDist(this, "farDist", "Far distance", 500.f),
    fadeDist(this, "fadeDist", "Fade distance", 0.f),
    depthBias1(this, "depthBias1", "Depth bias 1", 0.00002f),
    depthBias2(this, "depthBias2", "Depth bias 2", 0.00001f),
    depthBias3(this, "depthBias3", "Depth bias 3", 0.00001f),
    depthBias4(this, "depthBias4", "Depth bias 4", 0.00001f)
{
}

EC_SceneShadowSetup::~EC_SceneShadowSetup() = default;

// The defaults put the sun at its highest: 14 is midway between sunrise at 7.5 and sunset at 20.5.
// SunAngle repeats these two times as its fallback, so change them in both places.
EC_SkyX::EC_SkyX(Scene* scene)
    : IComponent(scene),
    cloudType(this, "cloudType", "Cloud type", 1),
    time(this, "time", "Time [0-24]", 14.f),
    timeMultiplier(this, "timeMultiplier", "Time multiplier", 0.f),
    windDirection(this, "windDirection", "Wind direction", 0.f),
    windSpeed(this, "windSpeed", "Wind speed", 5.f),
    ambientLightColor(this, "ambientLightColor", "Ambient light color", Color(0.4f, 0.4f, 0.4f, 1.f)),
    sunlightDiffuseColor(this, "sunlightDiffuseColor", "Sunlight diffuse color", Color(0.639f, 0.639f, 0.639f, 1.f)),
    moonlightDiffuseColor(this, "moonlightDiffuseColor", "Moonlight diffuse color", Color(0.2f, 0.2f, 0.25f, 1.f)),
    sunriseTime(this, "sunriseTime", "Sunrise time [0-24]", 7.5f),
    sunsetTime(this, "sunsetTime", "Sunset time [0-24]", 20.5f)
{
}

EC_SkyX::~EC_SkyX() = default;

EC_Hydrax::EC_Hydrax(Scene* scene)
    : IComponent(scene),
    configRef(this, "configRef", "Config ref", AssetReference(QString(), QStringLiteral("HydraxConfig"))),
    visible(this, "visible", "Visible", true),
    position(this, "position", "Position", float3::zero)
{
}

EC_Hydrax::~EC_Hydrax() = default;

EC_SlideShow::EC_SlideShow(Scene* scene)
    : IComponent(scene),
    slides(this, "slides", "Slides", QVariantList()),
    slideChangeInterval(this, "slideChangeInterval", "Change interval", 0),
    currentIndex(this, "currentIndex", "Current index", 0),
    enabled(this, "enabled", "Enabled", true)
{
}

EC_SlideShow::~EC_SlideShow() = default;

EC_WidgetBillboard::EC_WidgetBillboard(Scene* scene)
    : IComponent(scene),
    visible(this, "visible", "Visible", true),
    interactive(this, "interactive", "Interactive", false),
    position(this, "position", "Position", float3::zero),
    size(this, "size", "Size", float2(1.f, 1.f)),
    uiRef(this, "uiRef", "Ui ref", AssetReference(QString(), QStringLiteral("QtUiFile")))
{
}

EC_WidgetBillboard::~EC_WidgetBillboard() = default;

// Registers one factory per component type; api must not be null. A new component type has to be
// registered before entities can create it, as Entity::CreateComponent returns null for an unknown
// type.
void RegisterHostComponentFactories(SceneAPI* api)
{
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Name>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_DynamicComponent>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Avatar>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Billboard>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Script>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Sound>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_EnvironmentLight>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Fog>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Sky>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Terrain>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_WaterPlane>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Camera>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Light>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Mesh>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_OgreCompositor>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Placeable>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_RigidBody>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_ParticleSystem>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_HoveringText>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_TransformGizmo>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Material>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_SceneShadowSetup>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_SkyX>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_Hydrax>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_SlideShow>()));
    api->RegisterComponentFactory(ComponentFactoryPtr(new GenericComponentFactory<EC_WidgetBillboard>()));
}

void EC_Script::Unload(const QString& name) { emit UnloadRequested(name); }

bool EC_RigidBody::IsPrimitiveShape() const
{
    // Lists the shapes that are not primitives and lets the rest through, so a number outside the
    // known shape types also counts as primitive. A new shape built from a mesh or height data
    // needs its own case here.
    switch (shapeType.Get())
    {
    case Shape_TriMesh:
    case Shape_HeightField:
    case Shape_ConvexHull:
        return false;
    default:
        return true;
    }
}

namespace
{
    const float skyPi = 3.14159265358979f;

    /// A unit direction of the body at angle a on the sky's circle.
    float3 SkyCircleDirection(float a)
    {
        // y is the height: 0 at angle 0 and pi, 1 at pi / 2. The z part tilts the circle, and
        // angle 0 gives about 0.97, 0, 0.24. Sine and cosine are never both 0, so there is always
        // a length to normalise by, and the sign of y stays that of the sine.
        const float3 d(std::cos(a), std::sin(a), 0.25f * std::cos(a));
        return d.Normalized();
    }
}

// The sun's angle in radians: 0 at sunrise, rising to pi at sunset, then on towards 2 pi at the
// next sunrise. Day and night are each spread evenly over half the circle, so the speed differs
// when they differ in length.
float EC_SkyX::SunAngle() const
{
    float rise = sunriseTime.Get(), set = sunsetTime.Get();
    // One bad time replaces both, since a sunrise of 9 mixed with a fallback sunset could still be
    // out of order. The check also guarantees that day is above 0 for the division below.
    if (!std::isfinite(rise) || !std::isfinite(set) || rise < 0 || set > 24 || rise >= set)
    {
        rise = 7.5f;
        set = 20.5f;
    }
    float t = time.Get();
    if (!std::isfinite(t))
        t = 12.f;
    // Brings times outside the day back into it: 26 becomes 2. fmod keeps the sign, so -1 stays -1
    // and needs the addition below to become 23.
    t = std::fmod(t, 24.f);
    if (t < 0)
        t += 24.f;
    const float day = set - rise, night = 24.f - day;
    // With the default times the day lasts 13 hours, so at 14 the angle is pi * 6.5 / 13, half of
    // pi.
    if (t >= rise && t < set)
        return skyPi * (t - rise) / day;
    // After midnight the hours before it have to be added: at 2 with sunset at 20.5 this is 2 + 24
    // - 20.5 = 5.5, and with a night of 11 hours the angle is 1.5 pi.
    const float sinceSunset = t >= set ? t - set : t + 24.f - set;
    // night is 0 when the day runs from 0 to 24. A tiny negative time can round to exactly 24
    // above and still get here, and the test then avoids 0 / 0.
    return night > 0 ? skyPi + skyPi * sinceSunset / night : skyPi;
}

float3 EC_SkyX::SunDirection() const
{
    return SkyCircleDirection(SunAngle());
}

float3 EC_SkyX::MoonDirection() const
{
    // The moon stands opposite the sun, shifted by moonLag. At 2 with the default times the sun is
    // at 1.5 pi, which puts the moon at pi / 2 - moonLag. The angle can be negative, which sine
    // and cosine accept.
    return SkyCircleDirection(SunAngle() - skyPi - moonLag);
}

bool EC_SkyX::IsSunVisible() const
{
    const float a = SunAngle();
    // Sunrise counts as visible and sunset does not, matching SunAngle, where the night begins at
    // exactly pi.
    return a >= 0 && a < skyPi;
}

bool EC_SkyX::IsMoonVisible() const
{
    // Tests the height and not the angle, because the moon's angle is not brought into a fixed
    // range. It is independent of IsSunVisible, so both bodies can be up at once when moonLag is
    // not 0.
    return MoonDirection().y > 0;
}
