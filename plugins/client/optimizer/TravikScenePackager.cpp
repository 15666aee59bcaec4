// The scene optimizer's frame: construction, run state, log, docking,
// sign-in, stopping with restore.
#include "TravikScenePackager.h"

#include "ui_TravikSceneOptimizerWidget.h"

#include "OrvaniteStorage.h"
#include "OrvaniteStorageAuthenticationMonitor.h"
#include "TravikNotifications.h"
#include "TravikZipWorker.h"

#include "Application.h"
#include "Framework.h"
#include "IAttribute.h"
#include "IComponent.h"
#include "LoggingFunctions.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QCloseEvent>
#include <QPointer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
const QString cStopIcon = ":/images/server-anon.png";
const QString cLogTitle = "Scene Optimizer Log";
}  // namespace

// Records

void TravikScenePackager::TextureProcessing::Reset()
{
    process = false;
    format.clear();
    // This is the neutral value that IsEnabled compares against, so a freshly reset record still
    // counts as disabled after only the process flag is set.
    mipmapGeneration = "UseSource";
    rescaleMode = 0;
    maxTextureSize = 0;
    maxMipmaps = 1;
    quality = 255;
    processedCount = 0;
    convertedCount = 0;
    resizedCount = 0;
    rescaledCount = 0;
    supportedInputFormats.clear();
}

// The switch alone is not enough: at least one setting must ask for a real change. With process
// true, no format, "UseSource", rescaleMode 0 and maxTextureSize 0 the answer is false; setting
// maxTextureSize to 1024 makes it true. Quality and maxMipmaps do not count as a change by
// themselves.
bool TravikScenePackager::TextureProcessing::IsEnabled() const
{
    if (!process)
        return false;
    return !format.isEmpty() || (!mipmapGeneration.isEmpty() && mipmapGeneration != "UseSource") ||
           rescaleMode != 0 || maxTextureSize != 0;
}

// The initializers must set logFile to null before the body runs, because Reset tests that pointer
// and deletes what it finds. Reset then replaces the zeros with the defaults of a run, such as
// bundle indexes that start at 1.
TravikScenePackager::State::State()
    : maxRunningPackagers(0), storageAuthenticated(false), waitingForConfirmation(false), uploadsSucceeded(false),
      finalizing(false), processedEntities(0), removedEmptyEntities(0), totalRefsConverted(0), meshesCopied(0),
      materialsCopied(0), texturesCopied(0), generatedMaterialTexturesCopied(0), modelsBundleIndex(0),
      texturesBundleIndex(0), generatedTexturesBundleIndex(0), totalCopiedSize(0), meshesCopiedSize(0),
      materialsCopiedSize(0), texturesCopiedSize(0), generatedMaterialTexturesCopiedSize(0), modelsBundleSize(0),
      texturesBundleSize(0), generatedTexturesBundleSize(0), bundleSplitSize(0), largestTextureWidth(0),
      largestTextureHeight(0), bundleMeshes(false), bundleMaterials(false), bundleGeneratedMaterials(false),
      processScriptEntities(false), processContentToolsEntities(false), removeEmptyEntities(false),
      rewriteAssetRefs(false), logFile(nullptr), logDebug(false)
{
    Reset();
}

TravikScenePackager::State::~State()
{
    // The packager resets first; what is left here goes with the members.
    Reset();
}

// Brings the record back to the defaults of a new run and frees what it owns: the log file, the
// asset files and the zip workers. It leaves storageAuthenticated alone, so a completed sign-in
// outlives the runs. It can be called repeatedly, since the owned pointers are cleared as they are
// released.
void TravikScenePackager::State::Reset()
{
    maxRunningPackagers = 1;
    waitingForConfirmation = false;
    uploadsSucceeded = false;
    finalizing = false;
    processedEntities = 0;
    removedEmptyEntities = 0;
    totalRefsConverted = 0;
    meshesCopied = 0;
    materialsCopied = 0;
    texturesCopied = 0;
    generatedMaterialTexturesCopied = 0;
    modelsBundleIndex = 1;
    texturesBundleIndex = 1;
    generatedTexturesBundleIndex = 1;
    totalCopiedSize = 0;
    meshesCopiedSize = 0;
    materialsCopiedSize = 0;
    texturesCopiedSize = 0;
    generatedMaterialTexturesCopiedSize = 0;
    modelsBundleSize = 0;
    texturesBundleSize = 0;
    generatedTexturesBundleSize = 0;
    bundleSplitSize = 10 * 1024 * 1024;
    largestTextureWidth = 0;
    largestTextureHeight = 0;
    bundleMeshes = true;
    bundleMaterials = true;
    bundleGeneratedMaterials = true;
    processScriptEntities = false;
    processContentToolsEntities = false;
    removeEmptyEntities = true;
    rewriteAssetRefs = false;
    // The pointer must become null after the delete: the packager's destructor resets the state,
    // and the state's own destructor then does so again.
    if (logFile)
    {
        if (logFile->isOpen())
            logFile->close();
        delete logFile;
        logFile = nullptr;
    }
    logDebug = false;
    textureProcessing.Reset();
    inputTxml.clear();
    baseUrl.clear();
    outputScene.clear();
    bundlePrefix.clear();
    workDir = QDir();
    // qDeleteAll destroys the objects but leaves their pointers in the container, so the clear has
    // to follow at once.
    qDeleteAll(assetFiles);
    assetFiles.clear();
    assetFileIndex.clear();
    uuidFileNames.clear();
    generatedMaterialRefs.clear();
    // A worker's thread may still be ending: deleted from the event loop.
    for (TravikZipWorker* worker : packagers)
        if (worker)
            worker->deleteLater();
    // Forgets the workers although they still exist until the event loop handles their deferred
    // deletion.
    packagers.clear();
    changedAttributes.clear();
    oldAssetRefs.clear();
    runTimer.invalidate();
}

// Opens the log on first use and returns the same file afterwards; the state keeps ownership. Null
// means that there is no work directory yet or that opening failed. After a failure the QFile
// object is kept, so a later call tries again.
QFile* TravikScenePackager::State::OpenLog()
{
    if (!HasWorkDir())
        return nullptr;
    if (!logFile)
        logFile = new QFile(workDir.absoluteFilePath("packager_main-log.txt"));
    if (!logFile->isOpen())
    {
        if (!logFile->open(QIODevice::ReadWrite))
            return nullptr;
        // ReadWrite keeps existing content, so what an earlier run left in the same directory is
        // cut off here. This happens only when the file has just been opened, not on later calls.
        logFile->resize(0);
    }
    return logFile;
}

// Names

const QString TravikScenePackager::ConfigFile = "travik-scene-optimizer";
const QString TravikScenePackager::ConfigSection = "optimizer";

// Replaces characters one for one, so the length stays the same: "My Scene (2)" becomes
// "My-Scene--2-". Letters and digits are meant in the Unicode sense, so accented letters stay as
// they are.
QString TravikScenePackager::SanitizedName(const QString& name)
{
    QString result;
    result.reserve(name.size());
    for (const QChar c : name)
        result += (c.isLetter() || c.isDigit() || c == '-' || c == '_' || c == '.') ? c : QChar('-');
    return result;
}

// Takes the last non-empty path part, drops the extension in any case and sanitizes the rest:
// "scenes/demo/My Room.TXML" gives "My-Room". An empty key gives an empty name, which the
// constructor takes as having no scene to name things after.
QString TravikScenePackager::SceneNameFromKey(const QString& txmlKey)
{
    const QStringList parts = txmlKey.split('/', Qt::SkipEmptyParts);
    QString name = parts.isEmpty() ? QString() : parts.last().trimmed();
    name.remove(".txml", Qt::CaseInsensitive);
    return SanitizedName(name);
}

// Construction

TravikScenePackager::TravikScenePackager(Framework* framework_, OrvaniteStorage* storage,
                                         TravikNotifications* notifications)
    : framework(framework_ ? framework_ : Framework::instance), storage_(storage), notifications_(notifications),
      logPrefix("[TravikScenePackager]: "), contentToolsComponentName("HalvoContent"), running(false),
      stopping(false), widget(new QWidget())
{
    ui.setupUi(widget);

    QDir userData(Application::UserDataDirectory());
    if (!userData.exists("optimizer"))
        userData.mkpath("optimizer");

    ReadConfig();

    const QString name = storage_ ? SceneNameFromKey(storage_->CurrentState().txmlKey) : QString();
    if (!name.isEmpty())
    {
        // Set after ReadConfig, so the values derived from the scene replace whatever these two
        // fields held before. For the name "My-Room" the directory ends in optimizer/temp-My-Room
        // and the prefix becomes "my-room".
        ui.outputDirectoryLineEdit->setText(
            QDir::toNativeSeparators(QDir(userData.absoluteFilePath("optimizer")).absoluteFilePath("temp-" + name)));
        ui.bundlePrefixLineEdit->setText(name.toLower());
    }

    // The box is checked and then hidden, so the user has no way to switch it off on the page.
    ui.checkBoxRewriteAssetRefs->setChecked(true);
    ui.checkBoxRewriteAssetRefs->hide();
    ui.buttonStop->hide();

    // The slots are connected after the fields got their first values, so those changes do not
    // reach them. That is why OnProcessTexturesChanged is called by hand further down.
    connect(ui.buttonStartProcessing, &QPushButton::clicked, this, &TravikScenePackager::Start);
    connect(ui.buttonStop, &QPushButton::clicked, this, &TravikScenePackager::RequestStop);
    connect(ui.buttonBrowseOutputDir, &QPushButton::clicked, this, &TravikScenePackager::OnBrowseOutputDir);
    connect(ui.checkBoxProcessTextures, &QCheckBox::stateChanged, this, &TravikScenePackager::OnProcessTexturesChanged);
    connect(ui.comboBoxTextureMipmapGeneration, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TravikScenePackager::OnProcessMipmapGenerationChanged);
    connect(ui.pushButtonLogDock, &QPushButton::clicked, this, &TravikScenePackager::OnToggleLogDocking);

    OnProcessTexturesChanged();
    widget->hide();
    Log(" ");
}

TravikScenePackager::~TravikScenePackager()
{
    // While the log is undocked, the log view and the progress label are children of this window
    // and are deleted with it rather than with the page. The filter goes first, so that hiding the
    // window and its later events no longer come back to this object.
    if (logWindow)
    {
        logWindow->removeEventFilter(this);
        logWindow->hide();
        logWindow->deleteLater();
    }
    state.Reset();
    // A page never adopted it: nobody else deletes it.
    if (widget && !widget->parent())
        delete widget.data();
}

// Null when there is no framework or no UI. Callers must allow for that: the message box then
// simply has no parent, and the log window skips the icon and size it would take from the main
// window.
QWidget* TravikScenePackager::DialogParent() const
{
    return framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
}

// Page

void TravikScenePackager::Show()
{
    if (widget && widget->isHidden())
        widget->show();
    // As long as sign-in has not completed, each showing of the page tries it again, so a canceled
    // or failed attempt is not final.
    if (!state.storageAuthenticated)
        AuthenticateStorate();
}

void TravikScenePackager::Hide()
{
    if (widget && !widget->isHidden())
        widget->hide();
}

void TravikScenePackager::AuthenticateStorate()
{
    OrvaniteStorageAuthenticationMonitor* monitor = storage_ ? storage_->Authenticate() : nullptr;
    if (!monitor)
        return;
    // Sign-in can be requested several times; if the same monitor comes back, the unique
    // connections keep one signal from calling a slot twice.
    connect(monitor, &OrvaniteStorageAuthenticationMonitor::Completed, this,
            &TravikScenePackager::StorageAuthCompleted, Qt::UniqueConnection);
    connect(monitor, &OrvaniteStorageAuthenticationMonitor::Canceled, this,
            &TravikScenePackager::StorageAuthCanceled, Qt::UniqueConnection);
    connect(monitor, &OrvaniteStorageAuthenticationMonitor::Failed, this, &TravikScenePackager::StorageAuthCanceled,
            Qt::UniqueConnection);
}

void TravikScenePackager::StorageAuthCompleted()
{
    state.storageAuthenticated = true;
}

// Handles failure as well as cancellation; both leave the flag down, so the next Show asks again.
void TravikScenePackager::StorageAuthCanceled()
{
    state.storageAuthenticated = false;
}

// Stopping

bool TravikScenePackager::RequestStop()
{
    // Without a run there is nothing to stop, and a stop already accepted needs no second
    // question.
    if (!running || stopping)
        return false;
    if (state.finalizing)
    {
        RefuseStopWhileFinalizing();
        return false;
    }
    // The question holds nothing of the run: its timers, transfers, frames
    // and zip workers go on beneath the box. So the answer is taken when it
    // is given, for the run it was asked about: the run's next step carries
    // the stop out, and an answer after that run has ended changes nothing.
    const quint64 askedRun = runNumber_;
    bool accepted = false;
    // Repeats the checks made above, because the run may have ended, begun finalizing or been
    // followed by another while the question was open. Capturing accepted by reference works
    // because the lambda is called only before this function returns.
    auto answered = [this, askedRun, &accepted](QMessageBox::StandardButton answer) {
        if (answer != QMessageBox::Yes || accepted || !running || stopping || runNumber_ != askedRun)
            return;
        if (state.finalizing)
        {
            RefuseStopWhileFinalizing();
            return;
        }
        // This only raises the flag. The restoring and cleanup happen when CheckStopping next sees
        // it.
        stopping = true;
        accepted = true;
        // Nothing runs while the run waits for the user that would notice
        // the flag: the stop is carried out from the event loop.
        if (state.waitingForConfirmation)
            QTimer::singleShot(25, this, &TravikScenePackager::CheckStopping);
    };
    const QString title = "Stop confirmation";
    const QString text = "Scene optimizer is still running. Are you sure you want to stop?";
    // When a question function is set, it takes the place of the message box and its answer is
    // handled right here, without the nested event loop below.
    if (dialogs_.question)
    {
        answered(dialogs_.question(title, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel));
        return accepted;
    }
    // exec() runs a nested event loop in which this object may be deleted. The guarded pointer
    // then turns null and the function returns false without touching a member.
    QPointer<TravikScenePackager> alive(this);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::Cancel, DialogParent());
    box.setDefaultButton(QMessageBox::Cancel);
    connect(&box, &QMessageBox::finished, this,
            [&box, &answered]() { answered(box.standardButton(box.clickedButton())); });
    box.exec();
    return alive && accepted;
}

void TravikScenePackager::RefuseStopWhileFinalizing()
{
    if (notifications_)
        notifications_->ShowSplashDialog("Optimization run is finalizing, it cannot be stopped at this point!",
                                         cStopIcon, QMessageBox::Ok);
}

// To be called between the steps of a run. True means that the run has already been torn down and
// its state reset, so the caller must return at once instead of carrying on with that state.
bool TravikScenePackager::CheckStopping()
{
    if (!stopping)
        return false;
    RestoreAndStop("Stopped by user request");
    return true;
}

// Puts the recorded old values back into the scene and then ends the run. The order matters: Stop
// resets the state, which empties changedAttributes, clears baseUrl and closes the log file, and
// all three are needed here first.
void TravikScenePackager::RestoreAndStop(const QString& reason)
{
    if (!state.changedAttributes.isEmpty())
    {
        Log(" ");
        Log(QString("RESTORING %1 ALREADY OPTIMIZED REFS").arg(state.changedAttributes.size()), true, false, false,
            "green");
    }
    for (const QPair<AttributeWeakPtr, QString>& change : state.changedAttributes)
    {
        IAttribute* attribute = change.first.Get();
        // The attribute is held weakly and may be gone by now. That one is logged as an error and
        // the rest are still restored.
        if (!attribute)
        {
            Log("Failed to restore changed attribute to " + change.second, true, true);
            continue;
        }
        QString value = change.second;
        // Only a single reference loses the storage prefix. With the base "store/", "store/a.mesh"
        // is restored as "a.mesh", while a list such as "store/a.mesh;store/b.mesh" is written
        // back whole.
        if (!value.contains(';'))
            TrimBaseStorageUrl(value);
        Log(value, true);
        attribute->FromString(value, AttributeChange::Disconnected);
    }
    if (!reason.isEmpty())
    {
        Log(" ");
        Log(reason, true, true);
    }
    Stop();
}

void TravikScenePackager::TrimBaseStorageUrl(QString& ref)
{
    if (!state.baseUrl.isEmpty() && ref.startsWith(state.baseUrl, Qt::CaseSensitive))
        ref = ref.mid(state.baseUrl.size());
}

// Common end of a run. The flags are lowered before Stopped is emitted, so a slot connected
// directly to it already sees an idle packager with a fresh state.
void TravikScenePackager::Stop()
{
    scene.reset();
    state.Reset();
    EnableInterface(true);
    running = false;
    stopping = false;
    LogProgress(QString(), -1);
    emit Stopped();
}

// Log

void TravikScenePackager::Log(const QString& message, bool logToConsole, bool errorChannel, bool warningChannel,
                              const QString& color, bool logToFile)
{
    if (widget && ui.log)
    {
        // The file is opened by the first message that wants it. Until there is a work directory
        // OpenLog returns null, and messages go to the view and, if asked for, the console.
        if (logToFile && !state.logFile)
            state.OpenLog();
        QFile* file = state.logFile && state.logFile->isOpen() ? state.logFile : nullptr;

        // The message is shown as text: references, keys and error texts
        // from outside never become markup of the view.
        const QString escaped = message.toHtmlEscaped();
        QString view;
        QString line;
        // The error channel wins when both channels are set, here as in the console part below.
        if (errorChannel)
        {
            view = "<span style='color: red;'>[ERROR]: " + escaped + "</span>";
            line = "[ERROR]: " + message;
        }
        else if (warningChannel)
        {
            view = "<span style='color: blue;'>[WARNING]: " + escaped + "</span>";
            line = "[WARNING]: " + message;
        }
        else
        {
            // Only plain messages are wrapped in pre, which keeps their runs of spaces and line
            // breaks visible.
            view = "<span style='color: " + (color.isEmpty() ? QString("black") : color.toHtmlEscaped()) +
                   ";'><pre>" + escaped + "</pre></span>";
            line = message;
        }
        if (logToFile && file)
        {
            file->write(line.toUtf8() + '\n');
            // Flushing after each line hands it to the system at once, so the file is up to date
            // even if the process ends abruptly.
            file->flush();
        }
        ui.log->appendHtml(view);
    }
    // Outside the widget check on purpose of reach: console messages still go out when the page no
    // longer exists.
    if (logToConsole)
    {
        if (errorChannel)
            LogError("Error: " + logPrefix + message);
        else if (warningChannel)
            LogWarning("Warning: " + logPrefix + message);
        else
            LogInfo(logPrefix + message);
    }
}

// A negative progress means that there is no percentage to show. With "Bundling" and 7 the label
// reads "  7% Bundling", padded to three places, and the button "Bundling 7%"; with -1 both show
// just the action.
void TravikScenePackager::LogProgress(const QString& action, int progress, bool updateButton)
{
    if (!widget)
        return;
    const QString text = progress < 0 ? action : QString("%1% %2").arg(progress, 3).arg(action);
    ui.logProgress->setText(text);
    if (logWindow)
        logWindow->setWindowTitle(action.isEmpty() ? cLogTitle : cLogTitle + " - " + text);
    if (updateButton)
        ui.buttonStartProcessing->setText(progress < 0 ? action : QString("%1 %2%").arg(action).arg(progress));
}

void TravikScenePackager::OnToggleLogDocking()
{
    if (!widget || !ui.log)
        return;
    // A null logWindow means that the log is docked, so this pointer decides which way the toggle
    // goes.
    if (!logWindow)
    {
        QWidget* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
        QVBoxLayout* layout = new QVBoxLayout(window);
        layout->setSpacing(0);
        // Adding the view to this layout moves it out of the page and makes it a child of the
        // window. The ui pointers stay valid, so Log and LogProgress go on writing to the same
        // widgets.
        layout->addWidget(ui.log);
        layout->addWidget(ui.logProgress);
        QWidget* mainWindow = DialogParent();
        if (mainWindow)
            window->setWindowIcon(mainWindow->windowIcon());
        window->setWindowTitle(cLogTitle);
        window->move(25, 25);
        if (mainWindow)
            window->resize(int(mainWindow->width() * 0.75), int(mainWindow->height() * 0.75));
        window->show();
        window->installEventFilter(this);
        logWindow = window;
        ui.pushButtonLogDock->setText("Dock Log");
        // The spacer expands to fill the room that the log leaves on the page; docking shrinks it
        // again.
        ui.verticalSpacerOptions->changeSize(1, 2000, QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    else
    {
        QWidget* window = logWindow;
        // Both widgets must be back in the page before the window is deleted, or they would be
        // destroyed as its children.
        ui.logLayout->addWidget(ui.log);
        ui.logLayout->addWidget(ui.logProgress);
        ui.pushButtonLogDock->setText("Undock Log");
        ui.verticalSpacerOptions->changeSize(1, 10, QSizePolicy::Fixed, QSizePolicy::Fixed);
        window->removeEventFilter(this);
        window->hide();
        // Deletion is deferred because this may be running inside the window's own close event,
        // called from eventFilter.
        window->deleteLater();
        // Cleared by hand, since the window exists until the deferred deletion and would otherwise
        // still count as undocked.
        logWindow = nullptr;
    }
    // A changed spacer size takes effect only once the layout is invalidated.
    ui.verticalLayoutMain->invalidate();
    ui.log->moveCursor(QTextCursor::End);
    ui.log->ensureCursorVisible();
}

bool TravikScenePackager::eventFilter(QObject* watched, QEvent* e)
{
    // Closing the undocked window docks the log again instead of destroying it. Returning true
    // keeps the event from the window, and ignoring it tells Qt not to finish the close itself.
    if (watched == logWindow.data() && e->type() == QEvent::Close)
    {
        // The window goes with the docking; the close itself is consumed.
        OnToggleLogDocking();
        e->ignore();
        return true;
    }
    return QObject::eventFilter(watched, e);
}
