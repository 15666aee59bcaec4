// One EC_Avatar followed by the avatar module (internal to the module).
#pragma once

#include "AssetFwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AssetRefListener;
class AvatarModule;
class EC_Avatar;
class IAttribute;
struct AvatarAppearance;

/// A child of its EC_Avatar (it goes with the component). Requests the
/// appearance reference as "Binary"; a file that loads and reads fills the
/// entity's EC_Mesh LocalOnly (made local and temporary when missing, with
/// an EC_AnimationController when there is a skeleton); a file that fails or
/// does not read leaves the avatar without appearance, with one warning
/// naming it.
class AvatarBinding : public QObject
{
    Q_OBJECT
public:
    AvatarBinding(AvatarModule* module, EC_Avatar* avatar);
    ~AvatarBinding() override;

    /// Takes the component's present appearance reference.
    void Refresh();
    /// Empties what this binding filled into the entity's EC_Mesh.
    void Clear();

private:
    void OnAttributeChanged(IAttribute* attribute);
    void OnLoaded(AssetPtr asset);
    void OnFailed(const QString& reason);
    void Apply(const AvatarAppearance& appearance, const QString& context);
    /// warn false: logged at debug level (someone else warned already).
    void Fail(const QString& why, bool warn);

    /// Null once the module is gone (a component may outlive it).
    QPointer<AvatarModule> module_;
    EC_Avatar* avatar_;
    AssetRefListener* listener_;
    /// The reference in effect (trimmed).
    QString ref_;
    /// Whether the entity's EC_Mesh holds what this binding put there.
    bool filled_ = false;
};
