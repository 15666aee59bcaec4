/*
 * Chooses between the test engine and Qt WebEngine when the one engine object is first made, and
 * creates clients of that kind. Initialize must come before CreateClient, which hands the stored
 * folder to a WebEngineClient.
 */
#include "HalvorsoftCefClient.h"

#include "SurfaceAddress.h"
#include "TestEngineClient.h"
#include "WebEngineClient.h"

#include <QDir>
#include <QUrl>

HalvorsoftCefEngine& HalvorsoftCefEngine::Instance()
{
    static HalvorsoftCefEngine engine;
    return engine;
}

HalvorsoftCefEngine::HalvorsoftCefEngine() : testEngine_(qEnvironmentVariableIntValue("TRAVIK_WEBBROWSER_TEST_ENGINE") == 1)
{
}

bool HalvorsoftCefEngine::Initialize(const QString& cacheFolder)
{
    cacheFolder_ = cacheFolder;
    if (testEngine_)
        return true;
    return QDir().mkpath(cacheFolder_);
}

HalvorsoftCefClient* HalvorsoftCefEngine::CreateClient(QObject* parent)
{
    if (testEngine_)
        return new TestEngineClient(parent);
    return new WebEngineClient(cacheFolder_, parent);
}

bool IsLoadableUrl(const QString& url)
{
    // The blank page has no host, so the web page rule would refuse it.
    if (url == "about:blank")
        return true;
    return SurfaceAddress::IsWebPage(url);
}
