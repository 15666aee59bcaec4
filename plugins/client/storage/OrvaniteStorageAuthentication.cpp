// Signing in to the world's storage: the permission gate, the credential
// dialog's probe, the S3 client and the first listing of the base folder.
#include "OrvaniteStorage.h"

#include "Framework.h"
#include "IModule.h"
#include "LoggingFunctions.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "OrvaniteUser.h"
#include "TravikNotifications.h"
#include "TravikStorageAuthDialog.h"
#include "TravikStorageWidget.h"
#include "UiAPI.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QGraphicsScene>
#include <QTimer>

namespace
{
/// The dynamic property that ties a listing to the client that sent it.
const char* cClientGeneration = "storageClientGeneration";
}

void OrvaniteStorage::SetUser(OrvaniteUser* user_)
{
    user = user_;
}

void OrvaniteStorage::SetConnectionCheck(const std::function<bool()>& isConnectedToServer_)
{
    isConnectedToServer = isConnectedToServer_;
}

bool OrvaniteStorage::IsConnectedToServer() const
{
    // Calling an empty std::function throws, so a check that was never set counts as not
    // connected.
    return isConnectedToServer ? isConnectedToServer() : false;
}

bool OrvaniteStorage::IsAuthenticated() const
{
    // True as soon as keys were accepted and a client exists, even while the first listing is
    // still on its way; IsReady also waits for the root and the current folder.
    return s3Client != nullptr;
}

bool OrvaniteStorage::IsReady() const
{
    return s3Client && state.rootFolder && state.currentFolder;
}

QString OrvaniteStorage::CredentialEndpoint() const
{
    return MakeConfig(QString(), QString()).endpointUrl().toString();
}

void OrvaniteStorage::DropS3Client()
{
    // Listings carry the number of the client that sent them. Raising it here makes late answers
    // fail the comparison in OnListSceneFolderObjectsResponse: a listing sent under 3 is ignored
    // once the counter is 4. It rises even when there is no client to delete.
    ++clientGeneration;
    delete s3Client;
    s3Client = nullptr;
}

// The text is rendered as markup, so a caller that puts names or server messages into it must
// HTML-escape them first.
void OrvaniteStorage::ShowMarkupSplash(const QString& text, const QString& icon)
{
    if (!notifications)
        return;
    if (QMessageBox* box = notifications->ShowSplashDialog(text, icon, QMessageBox::Ok,
                                                           QMessageBox::NoButton, nullptr, true))
        box->setTextFormat(Qt::RichText);
}

// Ends the running sign-in: 0 completes it, 1 cancels it and any other outcome fails it with the
// error text. Without a running sign-in it does nothing, so later folder listings can call it as
// well.
void OrvaniteStorage::FinishMonitor(int outcome, const QString& error)
{
    OrvaniteStorageAuthenticationMonitor* monitor = authMonitor;
    if (!monitor)
        return;
    // Cleared before the signal goes out: a receiver that calls Authenticate from its slot must
    // not be handed the monitor that is about to be deleted, and a nested FinishMonitor finds
    // nothing to end twice.
    authMonitor = nullptr;
    if (outcome == 0)
        monitor->EmitCompleted();
    else if (outcome == 1)
        monitor->EmitCanceled();
    else
        monitor->EmitFailed(error);
    delete monitor;
}

void OrvaniteStorage::SetSceneStructureAssetDragAndDrop(bool enabled)
{
    if (!framework)
        return;
    // The host module lives in a plug-in of its own: found by its class name.
    for (IModule* module : framework->Modules())
        if (module && QString(module->metaObject()->className()) == "SceneStructureModule")
        {
            // The direct connection makes the switch take effect before this method returns.
            QMetaObject::invokeMethod(module, "SetAssetDragAndDropEnabled", Qt::DirectConnection,
                                      Q_ARG(bool, enabled));
            return;
        }
}

// Callers must expect null, which means that no sign-in was started. Otherwise they get a monitor
// of their own when the storage is ready, the shared one of a sign-in already running, or a new
// one that later steps end through FinishMonitor.
OrvaniteStorageAuthenticationMonitor* OrvaniteStorage::Authenticate()
{
    if (!framework || framework->IsHeadless())
        return nullptr;
    if (IsReady())
    {
        OrvaniteStorageAuthenticationMonitor* monitor = new OrvaniteStorageAuthenticationMonitor();
        // The delay lets the caller connect first; a signal emitted inside this call would reach
        // nobody. This monitor is not kept in authMonitor, so FinishMonitor does not delete it and
        // the second timer has to.
        QTimer::singleShot(1, monitor, &OrvaniteStorageAuthenticationMonitor::EmitCompleted);
        QTimer::singleShot(500, monitor, &QObject::deleteLater);
        return monitor;
    }
    if (authMonitor)
        return authMonitor;
    // With a client but no folders yet the first listing is on its way.
    if (!s3Client)
    {
        TravikUserAuthenticator* authenticator = user ? user->RequestAuthentication() : nullptr;
        if (!authenticator)
        {
            const QString message = "Cannot open scene storage, failed to request users permission level.";
            ShowSplash(message);
            LogError(logPrefix + message);
            return nullptr;
        }
        // The user may hand out the same authenticator again, and a second connection would run
        // AuthenticateContinue twice for one answer.
        connect(authenticator, &TravikUserAuthenticator::Completed, this, &OrvaniteStorage::AuthenticateContinue,
                Qt::UniqueConnection);
    }
    authMonitor = new OrvaniteStorageAuthenticationMonitor();
    return authMonitor;
}

void OrvaniteStorage::AuthenticateContinue(int level)
{
    if (!framework || framework->IsHeadless())
        return;
    // An answer for a sign-in that was cancelled meanwhile starts nothing.
    if (!authMonitor || s3Client)
        return;
    // Levels from 1 upwards may open the storage; 0 is reported as Basic and negative values as
    // Unknown.
    if (level < 1)
    {
        const QString name = level == 0 ? "Basic" : "Unknown";
        const QString message =
            "Cannot open scene storage, authentication level \"" + name + "\" is not high enough.";
        ShowSplash(message);
        LogError(logPrefix + message);
        FinishMonitor(2, message);
        return;
    }
    // A panel of an earlier attempt goes first.
    if (storageWidget)
        ResetUi();

    QGraphicsScene* scene = framework->Ui() ? framework->Ui()->GraphicsScene() : nullptr;
    // The scene may be the same one as in an earlier sign-in, where a plain connection would add
    // another resize call each time.
    if (scene)
        connect(scene, &QGraphicsScene::sceneRectChanged, this, &OrvaniteStorage::OnWindowResized,
                Qt::UniqueConnection);
    storageWidget = new TravikStorageWidget(framework, this, state.hostUrl);
    connect(storageWidget, &TravikStorageWidget::FileClicked, this, &OrvaniteStorage::OnFileClicked);
    connect(storageWidget, &TravikStorageWidget::FolderClicked, this, &OrvaniteStorage::OnFolderClicked);
    // Logout runs Unauthenticate at once and Close only from the event loop. The stored keys are
    // thus dealt with first, and Close does not run while the panel is still emitting its signal.
    connect(storageWidget, &TravikStorageWidget::LogoutAndCloseRequest, this, &OrvaniteStorage::Unauthenticate);
    connect(storageWidget, &TravikStorageWidget::LogoutAndCloseRequest, this, &OrvaniteStorage::Close,
            Qt::QueuedConnection);
    connect(storageWidget, &TravikStorageWidget::CloseRequest, this, &OrvaniteStorage::Close, Qt::QueuedConnection);
    connect(storageWidget, &TravikStorageWidget::RefreshRequest, this, &OrvaniteStorage::RefreshCurrentFolderContent);
    ConnectTransferRequests();
    if (scene)
        scene->addItem(storageWidget);
    storageWidget->Hide(TravikAnimations::NoAnimation);
    if (storageWidget->Animations())
        storageWidget->Animations()->HookCompleted(this, SLOT(OnStorageWidgetAnimationsCompleted()));
    state.panelState = 1;

    // Endpoint and bucket are remembered while the dialog is open, so that OnStorageAuthenticated
    // files the accepted keys under the entry they were looked up in, even if the state changes in
    // between.
    signInEndpoint = CredentialEndpoint();
    signInBucket = state.bucket;
    const OrvaniteStorageCredentials::Keys keys = credentials.Read(signInEndpoint, signInBucket);
    // The system store may run the event loop while it answers: a close
    // meanwhile ended this sign-in.
    if (!storageWidget || !authMonitor)
        return;

    // The dialog gets copies of the settings and the bucket, so its probe configurations do not
    // reach back into this object.
    const OrvaniteStorageS3Settings settings = s3Settings;
    const QString bucket = state.bucket;
    TravikStorageAuthDialog* dialog =
        new TravikStorageAuthDialog(notifications, state.txmlKey, [settings, bucket](const QString& a, const QString& s) {
            QS3Config config(a, s, bucket, QS3Config::EUWest1);
            settings.ApplyTo(config);
            return config;
        });
    authDialog = dialog;
    connect(dialog, &TravikStorageAuthDialog::Authenticated, this, &OrvaniteStorage::OnStorageAuthenticated);
    dialog->TryAuthenticate(keys.accessKey, keys.secretKey);
    emit StorageWidgetCreated(storageWidget);
}

void OrvaniteStorage::OnStorageAuthenticated(QString accessKey, QString secretKey)
{
    authDialog = nullptr;
    if (accessKey.isEmpty() || secretKey.isEmpty())
    {
        Close();
        FinishMonitor(1);
        return;
    }
    // Accepted keys are kept even when the panel has gone meanwhile; the check below then only
    // stops the sign-in.
    credentials.Store(signInEndpoint, signInBucket, {accessKey, secretKey});
    if (!storageWidget)
        return;
    UpdateInterface(framework && framework->Ui() && framework->Ui()->GraphicsScene()
                        ? framework->Ui()->GraphicsScene()->sceneRect()
                        : QRectF());
    DropS3Client();
    QS3Config config(accessKey, secretKey, signInBucket, QS3Config::EUWest1);
    s3Settings.ApplyTo(config);
    s3Client = new QS3Client(config);
    RefreshFolderContent(state.baseFolder);
    SetSceneStructureAssetDragAndDrop(false);
}

// Only sends the request; OnListSceneFolderObjectsResponse takes the answer. The closing slash
// keeps neighbours out: "maps" becomes "maps/", which matches "maps/a.txml" but not
// "maps2/a.txml".
void OrvaniteStorage::RefreshFolderContent(const QString& prefix)
{
    if (!s3Client)
        return;
    // The folder "/" of a world at the top of the bucket lists the whole
    // bucket.
    const QString p = OrvaniteStorageItemWidget::KeyPrefix(prefix.endsWith('/') ? prefix : prefix + '/');
    QS3ListObjectsResponse* response = s3Client->listObjects(p, QString(), 1000);
    if (!response)
    {
        LogError(logPrefix + "Cannot list " + QS3::escapeControls(p) + ", the storage cannot send the request.");
        // The sign-in waits for this listing: it ends here.
        if (!state.rootFolder)
        {
            FinishMonitor(2, "Count not update storage view");
            Close();
        }
        return;
    }
    response->setProperty(cClientGeneration, clientGeneration);
    connect(response, &QS3ListObjectsResponse::finished, this, &OrvaniteStorage::OnListSceneFolderObjectsResponse);
}

void OrvaniteStorage::RefreshCurrentFolderContent()
{
    if (!s3Client)
        return;
    if (!state.currentFolder)
    {
        LogError(logPrefix + "Cannot refresh current folder content, no folder selected.");
        return;
    }
    RefreshFolderContent(state.currentFolder->Key());
}

void OrvaniteStorage::OnListSceneFolderObjectsResponse(QS3ListObjectsResponse* response)
{
    if (!response)
        return;
    // A listing of a client that is gone belongs to an ended sign-in.
    if (!s3Client || response->property(cClientGeneration).toInt() != clientGeneration)
        return;
    if (response->success())
    {
        // Ready is emitted when the root is first built, and on later listings only when no
        // current folder was set; a plain refresh stays silent.
        bool suppressReady;
        if (!state.rootFolder)
        {
            CreateRoot(response->objects());
            suppressReady = false;
        }
        else
            suppressReady = s3Client && state.currentFolder;
        UpdateFolder(response);
        FinishMonitor(0);
        if (!suppressReady)
            emit Ready();
        return;
    }
    LogError(logPrefix + response->error().toString());
    // A refusal closes the panel however far the sign-in got. Other errors end it only while there
    // is no root folder; after that they are just logged and the panel stays as it was.
    if (response->httpStatus() == 403)
    {
        ShowMarkupSplash("<b>Could not update storage view</b><br><br>Please contact Orvanite with your information "
                         "to resolve this issue.");
        Close();
        FinishMonitor(2, "Count not update storage view");
        return;
    }
    // The first listing failed: the sign-in ends, and the next one starts
    // over instead of waiting for a listing nobody sends.
    if (!state.rootFolder)
    {
        FinishMonitor(2, "Count not update storage view");
        Close();
    }
}

// Forgets the stored keys and nothing more: the client and the panel are left to Close, which the
// panel's logout signal queues right behind this slot.
void OrvaniteStorage::Unauthenticate()
{
    if (state.operationRunning)
    {
        // The panel's "Logout Storage" closes too, which is refused as well:
        // the user learns that the keys were not forgotten either.
        ShowOperationRunningSplash("Cannot logout storage");
        return;
    }
    credentials.EraseAll();
}
