// Base of every module the host drives: host modules and plug-in modules.
#pragma once

#include <QObject>
#include <QString>

class Framework;

/// A module is owned by the framework once registered. The framework calls
/// Load, Initialize, Update once a frame, Uninitialize and Unload; each does
/// nothing by default.
class IModule : public QObject
{
    Q_OBJECT
public:
    explicit IModule(const QString& name);
    ~IModule() override;

    const QString& Name() const { return name_; }
    Framework* GetFramework() const { return framework_; }

    virtual void Load() {}
    virtual void Initialize() {}
    virtual void Update(double /*frametime*/) {}
    virtual void Uninitialize() {}
    virtual void Unload() {}

protected:
    /// Valid from RegisterModule on, for the life of every service.
    Framework* framework_;

private:
    friend class Framework;
    QString name_;
};
