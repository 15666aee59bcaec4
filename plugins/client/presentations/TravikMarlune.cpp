/*
 * Opens, closes and steps through an offline slide presentation mode drawn over the 3D view. Open
 * refuses while connected to a world, then prepares the folders, builds two hidden in-scene views,
 * fills the lists and connects the signals; Close takes this down again. A non-null startView is
 * what marks the mode as open. Keys and buttons lead to OnNextSlide and OnPrevSlide, which choose
 * a screen in the shared presentation record, have the camera target computed and start the move
 * through BeginFlight. ResetScene drops the environment scene both on opening and on closing.
 */
#include "TravikMarlune.h"
#include "TravikMarluneFiles.h"

#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"

#include "AssetAPI.h"
#include "EC_Material.h"
#include "EC_Mesh.h"
#include "EC_Placeable.h"
#include "Entity.h"
#include "Framework.h"
#include "FrameAPI.h"
#include "InputAPI.h"
#include "InputContext.h"
#include "InputEvents.h"
#include "LoggingFunctions.h"
#include "OrvaniteBackend.h"
#include "OrvaniteConstants.h"
#include "Scene.h"
#include "SceneAPI.h"
#include "TravikMenu.h"
#include "TravikNotifications.h"
#include "UiAPI.h"

#include <QGraphicsScene>
#include <QListWidget>
#include <QMessageBox>
#include <QMovie>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace
{
    /// The document-conversion service's host (with its port) from its origin.
    QString OriginHost(const QString& origin)
    {
        // authority() rather than host(), which would drop the port.
        return QUrl(origin).authority();
    }
}

// host is declared before origin and so is initialised first; it therefore reads the configured
// origin itself instead of the origin member, which has no value yet at that point.
TravikMarlune::ProcessingState::ProcessingState() :
    host(OriginHost(Orvanite::ConversionServiceOrigin())),
    origin(Orvanite::ConversionServiceOrigin()),
    environmentListUrl(Orvanite::StaticStoreOrigin() + "/scenes/presentations/scenes.json"),
    environmentBaseUrl(Orvanite::StaticStoreOrigin() + "/scenes/presentations/")
{
}

// A null framework_ falls back to the global instance. Both views stay null until Open makes them,
// and the object has no QObject parent, so its owner must delete it.
TravikMarlune::TravikMarlune(Framework* framework_, const Services& services_) :
    QObject(nullptr),
    logPrefix("[TravikMarlune]: "),
    sceneName("TravikMarlune"),
    workDir(QString()),
    menuAction(nullptr),
    framework(framework_ ? framework_ : Framework::instance),
    services(services_),
    startView(nullptr),
    controlsBar(nullptr),
    loaderMovie(nullptr),
    easing(QEasingCurve::InOutQuad)
{
    SetDialogs(Dialogs());
    creationLimit_ = new QTimer(this);
    creationLimit_->setSingleShot(true);
    // The flag is checked because a timeout can find no creation under way; there is then nothing
    // to abort.
    connect(creationLimit_, &QTimer::timeout, this, [this]() {
        if (!processing.processing)
            return;
        LogError(logPrefix + QString("Aborting presentation creation: no result within %1 seconds")
                                 .arg(ConversionTimeLimitSeconds()));
        EndCreation(true);
    });
    menuAction = new QAction(QIcon(":/images/icon-image.png"), tr("Orvanite Marlune"), this);
    connect(menuAction, &QAction::triggered, this, &TravikMarlune::Open);
    if (services.menu)
        services.menu->AddAction(menuAction, tr("Utilities"));
}

TravikMarlune::~TravikMarlune()
{
    // Safe to use menuAction and the timer here: they are children of this object, and QObject
    // deletes children only after this body has run. The lobby is brought back only if a view was
    // still open.
    Close(true);
}

// The wide layout starts at a scene width of 1180, where room is 960. A width of 1400 gives room
// 1180 and x 590 - 480 = 110, so the view spans 110 to 1070. A width of 1000 gives room 780, x 9
// and width 762, ending at 771.
QRectF TravikMarlune::StartViewGeometry(const QRectF& sceneRect)
{
    const qreal room = sceneRect.width() - 220;
    if (room >= 960)
        return QRectF(sceneRect.x() + room / 2 - 480, 0, 960, sceneRect.height());
    // A scene narrower than 238 leaves no width at all, never a negative one.
    return QRectF(9, 0, std::max<qreal>(0, room - 18), sceneRect.height());
}

QRectF TravikMarlune::SceneRect() const
{
    if (!framework || !framework->Ui() || !framework->Ui()->GraphicsScene())
        return QRectF();
    return framework->Ui()->GraphicsScene()->sceneRect();
}

void TravikMarlune::ShowSplash(const QString& text, const QString& image)
{
    // Stored before the branch, so the text is kept whether it is shown or only logged.
    lastSplash_ = text;
    if (services.notifications)
        services.notifications->ShowSplashDialog(TravikNotifications::PlainText(text), image, QMessageBox::Ok, QMessageBox::NoButton, nullptr, true);
    else
        LogInfo(logPrefix + text);
}

void TravikMarlune::Open()
{
    // The menu entry toggles the mode.
    if (startView)
    {
        Close(true);
        return;
    }
    // An empty isConnectedToServer function counts as not connected.
    if (services.isConnectedToServer && services.isConnectedToServer())
    {
        ShowSplash("Cannot start Marlune while connected to a online world, disconnect first.", ":/images/icon-exit.png");
        return;
    }
    // Checked before anything is created or removed, so a failed opening leaves startView null and
    // the mode closed.
    QGraphicsScene* scene = framework && framework->Ui() ? framework->Ui()->GraphicsScene() : nullptr;
    if (!scene)
    {
        LogWarning(logPrefix + "No user interface: presentation mode cannot open.");
        return;
    }

    ResetScene();

    // Folders: "Orvanite Marlune" in the documents folder (or, without one,
    // the home folder), with "Slides" and "Scenes" in it.
    workDir = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (workDir.path().isEmpty() || !workDir.exists())
        workDir = QDir::home();
    const QString rootName = "Orvanite Marlune";
    if (!workDir.exists(rootName))
        workDir.mkdir(rootName);
    workDir.cd(rootName);
    dirs.root = workDir.absolutePath();
    if (!workDir.exists("Slides"))
        workDir.mkdir("Slides");
    dirs.slides = workDir.absoluteFilePath("Slides");
    if (!workDir.exists("Scenes"))
        workDir.mkdir("Scenes");
    dirs.scenes = workDir.absoluteFilePath("Scenes");

    menuAction->setText(tr("Close Marlune"));
    cameraSpline.Clear();

    startView = new HalvorsoftSlideManagerWidget(framework);
    scene->addItem(startView);
    startView->hide();
    Ui_TravikMarluneWidget& form = startView->Form();
    form.frameStatus->hide();
    form.buttonRename->setEnabled(false);
    form.buttonRemove->setEnabled(false);

    controlsBar = new HalvorsoftSlideControlsWidget(framework);
    scene->addItem(controlsBar);
    controlsBar->hide();
    Ui_TravikMarluneControlsWidget& controls = controlsBar->Form();
    connect(controls.nextButton, &QPushButton::clicked, this, &TravikMarlune::OnNextSlide);
    connect(controls.prevButton, &QPushButton::clicked, this, &TravikMarlune::OnPrevSlide);
    connect(controls.startButton, &QPushButton::clicked, this, &TravikMarlune::ShowControls);
    // Queued, because Close deletes the bar that holds this button, which must not happen while
    // the button is still emitting. The lambda matters too: clicked carries a bool, and connected
    // straight to Close it would arrive as restoreMainView = false.
    connect(controls.exitButton, &QPushButton::clicked, this, [this]() { Close(); }, Qt::QueuedConnection);

    if (services.hideCenterContent)
        services.hideCenterContent();

    // Both lists are filled before currentItemChanged is connected below, so the selection changes
    // of this first filling do not reach the UpdateCurrent slots through that signal.
    UpdatePresentations();
    UpdateScenes();
    CheckAndDownloadEnvironments();

    // The start view's signals.
    connect(startView, &HalvorsoftSlideManagerWidget::FileChosen, this, &TravikMarlune::OnPresentationFileChosen);
    connect(form.PresentationList, &QListWidget::currentItemChanged, this, &TravikMarlune::UpdateCurrentPresentation);
    connect(form.SceneList, &QListWidget::currentItemChanged, this, &TravikMarlune::UpdateCurrentScene);
    connect(form.buttonRename, &QPushButton::clicked, this, &TravikMarlune::OnRenameCurrentPresentation);
    connect(form.buttonRemove, &QPushButton::clicked, this, &TravikMarlune::OnRemoveCurrentPresentation);
    connect(form.NewPresentationButton, &QPushButton::clicked, startView,
            &HalvorsoftSlideManagerWidget::OnNewPresentation);
    // Queued and wrapped in a lambda for the same two reasons as the controls bar's exit button.
    connect(form.ExitButton, &QPushButton::clicked, this, [this]() { Close(); }, Qt::QueuedConnection);
    connect(form.StartButton, &QPushButton::clicked, this, &TravikMarlune::OnStartPresentation);
    // The plug-in's SceneResized reaches OnSceneResized for the mode's whole
    // life; it acts only on the views that are open.

    form.helpText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                           Qt::LinksAccessibleByKeyboard);
    form.helpText->setOpenExternalLinks(true);

    // The backend, frame and input objects outlive a single opening, unlike the views, so these
    // connections are unique and Close disconnects them by hand.
    if (services.backend)
        connect(services.backend, &OrvaniteBackend::Response, this, &TravikMarlune::OnBackendReply,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    if (framework->Frame())
        connect(framework->Frame(), &FrameAPI::Updated, this, &TravikMarlune::OnUpdate, Qt::UniqueConnection);
    if (framework->Input())
        connect(framework->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                &TravikMarlune::OnKeyPress, Qt::UniqueConnection);

    // The mode may be closed, or closed and opened again, within these 300 ms; DelayedShow
    // therefore checks the view anew when it runs.
    QTimer::singleShot(300, this, &TravikMarlune::DelayedShow);
}

void TravikMarlune::Close(bool restoreMainView)
{
    menuAction->setText(tr("Orvanite Marlune"));
    // Read before ResetScene, which clears both the scene and the camera.
    const bool hadCamera = data.IsSceneValid() && bool(data.camera);
    ResetScene();
    if (hadCamera && framework && framework->Asset())
        framework->Asset()->ForgetAllAssets();

    if (loaderMovie)
        loaderMovie->stop();
    // The movie's parent is the form's labelStatusAnimation, so it is not deleted here. Clearing
    // the pointer makes SetProgress create a new one for the next start view.
    loaderMovie = nullptr;

    QGraphicsScene* scene = framework && framework->Ui() ? framework->Ui()->GraphicsScene() : nullptr;
    // Takes the member by reference so that it ends up null, and returns whether there was a view.
    // removeItem hands ownership back to the caller, hence the delete; an item in another scene,
    // or with no scene left, is deleted directly.
    auto removeView = [scene](auto*& view) {
        if (!view)
            return false;
        view->hide();
        if (scene && view->scene() == scene)
            scene->removeItem(view);
        delete view;
        view = nullptr;
        return true;
    };
    // Two separate results on purpose: with both calls inside one || expression, removing the
    // start view would skip the controls bar.
    const bool startViewRemoved = removeView(startView);
    const bool controlsBarRemoved = removeView(controlsBar);
    const bool removed = startViewRemoved || controlsBarRemoved;

    // A creation or downloads under way end with the mode: their replies
    // are no longer received.
    if (processing.processing)
        EndCreation(true);
    processing.downloads.clear();
    environmentUpdates_.clear();
    if (services.backend)
        disconnect(services.backend, &OrvaniteBackend::Response, this, &TravikMarlune::OnBackendReply);
    if (framework && framework->Frame())
        disconnect(framework->Frame(), &FrameAPI::Updated, this, &TravikMarlune::OnUpdate);
    if (framework && framework->Input())
        disconnect(framework->Input()->TopLevelInputContext(), &InputContext::KeyPressed, this,
                   &TravikMarlune::OnKeyPress);

    // removed is false when the mode was not open, so closing twice, or destroying a closed mode,
    // does not bring the lobby up again.
    if (restoreMainView && removed && services.show)
        services.show(true, 1);
}

bool TravikMarlune::IsVisible() const
{
    return startView && startView->isVisible();
}

void TravikMarlune::DelayedShow()
{
    if (!startView || startView->isVisible())
        return;
    startView->show();
    // The place is computed now and not in Open, so a scene resized during the delay is taken into
    // account.
    const QRectF sceneRect = SceneRect();
    const QRectF place = StartViewGeometry(sceneRect);
    startView->hide();
    startView->Animate(place.size(), place.topLeft(), -1, sceneRect, TravikAnimations::AnimateUp);
}

// Does not check controlsBar: the caller must. The bar keeps its own height and takes the scene's
// full width; in a scene 900 high, a bar of 80 ends up at y 820.
void TravikMarlune::AnimateControlsBar()
{
    const QRectF sceneRect = SceneRect();
    const qreal barHeight = controlsBar->size().height();
    const QPointF pos(0, sceneRect.height() - barHeight);
    controlsBar->show();
    controlsBar->setPos(pos);
    controlsBar->hide();
    controlsBar->Animate(QSizeF(sceneRect.width(), barHeight), pos, -1, sceneRect, TravikAnimations::AnimateUp);
}

void TravikMarlune::ShowStart()
{
    if (!controlsBar)
        return;
    controlsBar->hide();
    Ui_TravikMarluneControlsWidget& controls = controlsBar->Form();
    controls.content->hide();
    controls.exitButton->hide();
    // A visible start button is also what OnKeyPress reads as the start state.
    controls.startButton->show();
    AnimateControlsBar();
}

void TravikMarlune::ShowControls()
{
    if (controlsBar)
    {
        Ui_TravikMarluneControlsWidget& controls = controlsBar->Form();
        controls.content->show();
        controls.exitButton->show();
        controls.startButton->hide();
        AnimateControlsBar();
    }
    // Outside the check above: the first step is taken even without a controls bar.
    OnNextSlide();
}

// Hidden views are skipped because DelayedShow and AnimateControlsBar read the current scene
// rectangle when they bring a view in.
void TravikMarlune::OnSceneResized(const QRectF& rect)
{
    if (startView && startView->isVisible())
    {
        const QRectF place = StartViewGeometry(rect);
        startView->setGeometry(QRectF(place.x(), 0, place.width(), rect.height()));
    }
    if (controlsBar && controlsBar->isVisible())
    {
        const qreal barHeight = controlsBar->size().height();
        controlsBar->setPos(0, rect.height() - barHeight);
        controlsBar->setGeometry(QRectF(0, rect.height() - barHeight, int(rect.width()), int(barHeight)));
    }
}

void TravikMarlune::OnKeyPress(KeyEvent* e)
{
    // A count above 1 is a key being held down, so holding an arrow key takes one step and not a
    // run of them.
    if (!e || e->eventType != KeyEvent::KeyPressed || e->keyPressCount > 1)
        return;
    const bool startState = controlsBar && controlsBar->Form().startButton->isVisible();
    if (e->keyCode == Qt::Key_Right)
    {
        if (startState)
            ShowControls();
        else
            OnNextSlide();
    }
    else if (e->keyCode == Qt::Key_Left)
    {
        // In the start state the left key begins the show just as the right key does, instead of
        // stepping back.
        if (startState)
            ShowControls();
        else
            OnPrevSlide();
    }
    // The event is left for others.
}

// Callers set slideNumber first, since the counter text is built here: slide 3 of 12 reads "3 of
// 12".
void TravikMarlune::BeginFlight()
{
    presentation.flying = true;
    presentation.showingSlides = true;
    presentation.texturesUpdated = false;
    presentation.returningToPreview = false;
    if (controlsBar)
        controlsBar->SetLabelText(controlsBar->Form().labelSlide,
                                  QString("%1 of %2").arg(presentation.slideNumber).arg(presentation.slideRefs.size()));
}

// With three screens showing slides 0 to 2 and a fresh record, the steps go to screens 0, 1 and 2,
// counted 1 to 3. Screen 2 then holds the last slide (3 - 1 = 2), so the next step returns to the
// overview. With more slides than screens, currentScreen wraps to 0 while slideNumber goes on
// rising.
void TravikMarlune::OnNextSlide()
{
    if (!data.IsValid())
        return;
    Presentation& p = presentation;
    // Without screens or slides there is nothing to step to.
    if (p.slideMeshes.isEmpty() || p.screenSlides.isEmpty() || p.slideRefs.isEmpty())
        return;
    p.direction = 0;
    // Leaving the overview starts a new run, so both clocks begin again at zero.
    if (p.currentScreen == -1)
    {
        p.slideTime = 0;
        p.elapsedTime = 0;
    }
    if (p.showingSlides && p.currentScreen >= 0 && p.currentScreen < p.screenSlides.size() &&
        p.screenSlides[p.currentScreen].second == p.slideRefs.size() - 1)
    {
        GoToPreviewPosition();
        return;
    }
    // Runs after direction is set but before currentScreen changes, so it sees the screen being
    // left.
    UpdateSlideTextures();
    p.currentScreen += 1;
    p.slideNumber += 1;
    if (p.currentScreen > p.slideMeshes.size() - 1)
        p.currentScreen = 0;
    CalcCameraTransform(p.currentScreen);
    BeginFlight();
}

void TravikMarlune::OnPrevSlide()
{
    if (!data.IsValid())
        return;
    Presentation& p = presentation;
    if (p.slideMeshes.isEmpty() || p.screenSlides.isEmpty() || p.slideRefs.isEmpty())
        return;
    p.direction = 1;
    // The smaller of the two sizes keeps the index valid in both lists; neither is empty here, so
    // it is at least 0.
    const int lastScreen = std::min(p.slideMeshes.size(), p.screenSlides.size()) - 1;
    if (p.currentScreen == -1)
    {
        p.currentScreen = lastScreen;
        // -1 is no slide index, so the test for slide 0 below cannot send this step straight back
        // to the overview, even if the screen was showing slide 0. With three screens
        // currentScreen becomes 2 here and 1 after the decrement.
        p.screenSlides[p.currentScreen].second = -1;
        p.slideTime = 0;
        p.elapsedTime = 0;
    }
    // The mirror of the check in OnNextSlide: stepping back from the first slide returns to the
    // overview.
    if (p.currentScreen >= 0 && p.currentScreen < p.screenSlides.size() && p.screenSlides[p.currentScreen].second == 0)
    {
        GoToPreviewPosition();
        return;
    }
    UpdateSlideTextures();
    p.currentScreen -= 1;
    if (p.currentScreen < 0)
        p.currentScreen = lastScreen;
    p.slideNumber -= 1;
    // From the overview the step back lands on the last slide, numbered as
    // the slide count.
    if (p.slideNumber < 0)
        p.slideNumber = p.slideRefs.size();
    CalcCameraTransform(p.currentScreen);
    BeginFlight();
}

void TravikMarlune::CheckAndDownloadEnvironments()
{
    // The reply goes to the environment downloads (OnBackendReply).
    Request(processing.environmentListUrl, TravikMarluneFiles::MaxListReplyBytes);
}

// Does nothing while the start view is hidden, which includes the delay before DelayedShow. May be
// called again for each new message: the movie is made once and reused until Close.
void TravikMarlune::SetProgress(const QString& message)
{
    if (!IsVisible())
        return;
    Ui_TravikMarluneWidget& form = startView->Form();
    form.StartButton->hide();
    form.ExitButton->hide();
    form.frameStatus->show();
    form.labelStatus->setText(message);
    if (!loaderMovie)
    {
        loaderMovie = new QMovie(":/images/loader-big.gif", "GIF", form.labelStatusAnimation);
        loaderMovie->setScaledSize(form.labelStatusAnimation->size());
        // Keeps the decoded frames in memory, so repeated loops need not decode the file again.
        loaderMovie->setCacheMode(QMovie::CacheAll);
        form.labelStatusAnimation->setMovie(loaderMovie);
    }
    loaderMovie->start();
}

void TravikMarlune::StopProgress()
{
    if (!IsVisible())
        return;
    // Stopped but kept, ready for the next SetProgress.
    if (loaderMovie)
        loaderMovie->stop();
    Ui_TravikMarluneWidget& form = startView->Form();
    form.frameStatus->hide();
    form.StartButton->show();
    form.ExitButton->show();
}

void TravikMarlune::ResetScene()
{
    // The name is taken first, since Reset below drops the pointer it comes from.
    const QString name = data.scene ? data.scene->Name() : QString();
    data.camera.reset();
    data.Reset();
    // These lists hold shared pointers into the scene; emptying them before RemoveScene keeps them
    // from holding its components alive. Until a new scene and camera are set, data.IsValid() is
    // false and the step methods return at once.
    presentation.previewPlaceables.clear();
    presentation.slidePlaceables.clear();
    presentation.slideMaterials.clear();
    presentation.slideMeshes.clear();
    presentation.slideEntities.clear();
    if (!framework)
        return;
    if (SceneAPI* scenes = framework->Scene())
    {
        if (!name.isEmpty() && scenes->HasScene(name))
            scenes->RemoveScene(name, AttributeChange::Default);
        // Catches a scene registered under sceneName that data no longer points to; after the
        // removal above it normally finds nothing.
        if (scenes->HasScene(sceneName))
            scenes->RemoveScene(sceneName, AttributeChange::Default);
    }
    if (AssetAPI* assets = framework->Asset())
    {
        assets->RemoveAssetStorage(sceneName + "Scenes");
        assets->RemoveAssetStorage(sceneName + "Slides");
    }
}
