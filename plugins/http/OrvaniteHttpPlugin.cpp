#include "OrvaniteHttpPlugin.h"

#include "Framework.h"
#include "ScriptWrapping.h"

#include <QScriptEngine>
#include <QScriptValue>

#include <boost/make_shared.hpp>

namespace
{
    template <typename T> QScriptValue QObjectToScriptValue(QScriptEngine* engine, T* const& object)
    {
        return WrapQObjectForScript(engine, object);
    }

    template <typename T> void QObjectFromScriptValue(const QScriptValue& value, T*& object)
    {
        object = qobject_cast<T*>(value.toQObject());
    }

    /// Scripts see the object a shared pointer holds; the script value keeps
    /// no reference to it.
    template <typename T> QScriptValue SharedToScriptValue(QScriptEngine* engine, const boost::shared_ptr<T>& ptr)
    {
        return WrapQObjectForScript(engine, ptr.get());
    }

    /// Scripts cannot hand a shared pointer back: it stays empty.
    template <typename T> void SharedFromScriptValue(const QScriptValue&, boost::shared_ptr<T>& ptr)
    {
        ptr.reset();
    }
}

void RegisterOrvaniteHttpPluginMetaTypes(QScriptEngine* engine)
{
    OrvaniteHttp::RegisterMetaTypes();
    if (!engine)
        return;
    qScriptRegisterMetaType<OrvaniteHttpClient*>(engine, QObjectToScriptValue<OrvaniteHttpClient>,
                                                 QObjectFromScriptValue<OrvaniteHttpClient>);
    qScriptRegisterMetaType<OrvaniteHttpRequest*>(engine, QObjectToScriptValue<OrvaniteHttpRequest>,
                                                  QObjectFromScriptValue<OrvaniteHttpRequest>);
    qScriptRegisterMetaType<OrvaniteHttpClientPtr>(engine, SharedToScriptValue<OrvaniteHttpClient>,
                                                   SharedFromScriptValue<OrvaniteHttpClient>);
    qScriptRegisterMetaType<OrvaniteHttpRequestPtr>(engine, SharedToScriptValue<OrvaniteHttpRequest>,
                                                    SharedFromScriptValue<OrvaniteHttpRequest>);
}

OrvaniteHttpPlugin::OrvaniteHttpPlugin() :
    IModule(QStringLiteral("OrvaniteHttpPlugin"))
{
}

OrvaniteHttpPlugin::~OrvaniteHttpPlugin()
{
    client_.reset();
}

void OrvaniteHttpPlugin::Load()
{
    framework_->RegisterDynamicObject(QStringLiteral("http"), this);
    client_ = boost::make_shared<OrvaniteHttpClient>(framework_);
}

void OrvaniteHttpPlugin::Unload()
{
    client_.reset();
}

OrvaniteHttpClientPtr OrvaniteHttpPlugin::Client() const
{
    return client_;
}

void OrvaniteHttpPlugin::OnScriptEngineCreated(QScriptEngine* engine)
{
    RegisterOrvaniteHttpPluginMetaTypes(engine);
}

DARIZI_PLUGIN_EXPORT void DariziPluginMain(Framework* framework)
{
    Framework::instance = framework;
    framework->RegisterModule(new OrvaniteHttpPlugin());
}
