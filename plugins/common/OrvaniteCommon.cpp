// Shared value types of the common plug-in.
#include "OrvaniteCommon.h"

namespace Orvanite
{

// Gives the layer and connection records their defaults and text forms. Reset in both classes
// assigns a default-constructed object, so the default constructors decide what a cleared record
// holds. Id 0 marks an empty layer, which is why IsValid turns false after Reset.
SceneLayer::SceneLayer() :
    id(0),
    visible(false),
    defaultVisible(false),
    position(0.f, 0.f, 0.f),
    downloaded(false),
    loaded(false)
{
}

SceneLayer::SceneLayer(u32 id_, bool visible_, const QString& name_, const QString& iconUrl_) :
    name(name_),
    iconUrl(iconUrl_),
    id(id_),
    visible(visible_),
    defaultVisible(false),
    position(0.f, 0.f, 0.f),
    downloaded(false),
    loaded(false)
{
}

bool SceneLayer::IsValid() const
{
    return id != 0;
}

void SceneLayer::Reset()
{
    *this = SceneLayer();
}

QString SceneLayer::ToString() const
{
    return QString("name = %1 id = %2").arg(name).arg(id);
}

UserPermissions::UserPermissions() :
    connectionId(0),
    permissionLevel(Basic)
{
}

UserPermissions::UserPermissions(u32 connectionId_, const QString& username_, const QString& userHash_) :
    connectionId(connectionId_),
    username(username_),
    userHash(userHash_),
    permissionLevel(Basic)
{
}

void UserPermissions::Reset()
{
    *this = UserPermissions();
}

QString Float3ToString(const float3& v)
{
    // Six significant digits, with trailing zeros dropped: 1.5 prints as 1.5 and 1234567 as
    // 1.23457e+06.
    return QString("float3(%1,%2,%3)")
        .arg(double(v.x), 0, 'g', 6)
        .arg(double(v.y), 0, 'g', 6)
        .arg(double(v.z), 0, 'g', 6);
}

}
