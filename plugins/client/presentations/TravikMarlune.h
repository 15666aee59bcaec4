// Presentation mode: the client's offline tool that turns slide documents
// into slide images through the document-conversion service, keeps them as
// local presentations under "Orvanite Marlune" in the documents folder, and
// plays one inside a downloadable 3D environment scene. It works only while
// the client is not connected to a world.
//
// This class is the mode's frame: its records, the menu entry, opening and
// closing, the two in-scene views (the start view and the controls bar),
// their placement, the stepping keys and buttons and the start view's
// progress display. The conversion, the lists and the environment downloads
// (TravikMarluneConversion.cpp, TravikMarluneLists.cpp,
// TravikMarluneEnvironments.cpp) and the slide show (TravikMarluneSlideShow.cpp)
// work on the same records.
#pragma once

#include "SceneFwd.h"
#include "MathTypes.h"
#include "TravikMarluneFiles.h"
#include "TravikSplineCurve3D.h"

#include <QAction>
#include <QDir>
#include <QHash>
#include <QMessageBox>
#include <QUrl>
#include <QVariantMap>
#include <QEasingCurve>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>

class EC_Material;
class QListWidgetItem;
class QTimer;
class IAssetTransfer;
class EC_Mesh;
class EC_Placeable;
class Framework;
class HalvorsoftSlideControlsWidget;
class HalvorsoftSlideManagerWidget;
class KeyEvent;
class OrvaniteBackend;
class OrvaniteUser;
class QMovie;
class TravikMenu;
class TravikNotifications;

class TravikMarlune : public QObject
{
    Q_OBJECT

public:
    /// What the mode needs of the client core: its services (any may be
    /// null, and is followed while it lives) and the core's views as
    /// functions (each may stay empty).
    struct Services
    {
        QPointer<TravikMenu> menu;
        QPointer<TravikNotifications> notifications;
        QPointer<OrvaniteBackend> backend;
        QPointer<OrvaniteUser> user;
        /// The lobby comes back (animated, after the delay in ms).
        std::function<void(bool animate, uint msecDelay)> show;
        /// The lobby goes away (once an environment has loaded).
        std::function<void()> hide;
        /// The lobby's centre content goes away (when the mode opens).
        std::function<void()> hideCenterContent;
        /// Whether the client is connected to a world.
        std::function<bool()> isConnectedToServer;
    };

    /// The environment scene in use.
    struct Data
    {
        Data() { Reset(); }
        /// The environment's camera entity.
        EntityPtr camera;
        /// The scene made under sceneName.
        ScenePtr scene;
        /// The environment's assets have finished loading.
        bool loaded = false;
        /// The camera's placeable as found last (looked up again when it
        /// has gone or left the camera).
        mutable boost::weak_ptr<EC_Placeable> cameraPlaceable;

        bool IsValid() const { return scene && camera; }
        bool IsSceneValid() const { return bool(scene); }
        void Reset()
        {
            if (scene)
                scene.reset();
            if (camera)
                camera.reset();
            cameraPlaceable.reset();
            loaded = false;
        }
    };

    /// The presentation being shown; a value (a new presentation starts by
    /// assigning a freshly made record).
    struct Presentation
    {
        bool showingSlides = false;
        bool texturesUpdated = false;
        QString name;
        QString environmentName;
        /// "local://" + image file name per slide, in slide order.
        QStringList slideRefs;
        QList<boost::shared_ptr<EC_Material>> slideMaterials;
        /// One per screen.
        QList<boost::shared_ptr<EC_Mesh>> slideMeshes;
        QList<boost::shared_ptr<EC_Placeable>> slidePlaceables;
        int previewIndex = 0;
        QList<boost::shared_ptr<EC_Placeable>> previewPlaceables;
        float previewSpeed = 1.0f;
        float previewRate = 1.0f;
        float previewProgress = 0.0f;
        bool returningToPreview = false;
        QList<EntityPtr> slideEntities;
        Transform cameraTarget;
        Transform cameraStart;
        bool followSpline = false;
        /// -1: the overview.
        int currentScreen = -1;
        /// 1-based, as the controls bar shows it.
        int slideNumber = 0;
        /// (screen index, slide index), one per screen.
        QList<QPair<int, int>> screenSlides;
        /// Of the last step: 0 forward, 1 backward.
        int direction = 0;
        int slideShift = 0;
        EntityPtr currentSlideEntity;
        boost::shared_ptr<EC_Placeable> currentSlidePlaceable;
        float flightProgress = 0.0f;
        float slideTime = 0.0f;
        bool flying = false;
        float elapsedTime = 0.0f;
    };

    /// Playback timing; nothing changes it after construction.
    struct PresentationSettings
    {
        float flightDuration = 5.0f;
        bool autoAdvance = false;
        float slideDuration = 3.0f;
        bool autoStart = false;
        float overviewDuration = 5.0f;
    };

    /// The conversion service, the environment list and the state of a
    /// presentation being made.
    struct ProcessingState
    {
        ProcessingState();
        /// The conversion service's host (with its port, if any).
        QString host;
        /// Its whole origin (scheme, host, port): the service's requests
        /// go to origin + path, so that an https service is reached as such.
        QString origin;
        QString environmentListUrl;
        QString environmentBaseUrl;
        /// Outstanding downloads: URL text and local file path.
        QList<QPair<QString, QString>> downloads;
        QString requestUrl;
        QString fileName;
        QString uploadName;
        QString phase;
        QString id;
        bool processing = false;
        int slideCount = 0;
        int processedImageCount = 0;
        /// Bytes written of the presentation being made, and of the files
        /// of the environment list being fetched.
        qint64 slideBytes = 0;
        qint64 environmentBytes = 0;
        /// The environment list's files went over their total: the rest are
        /// not written.
        bool environmentsOverBudget = false;
    };

    /// The local folder layout, filled by Open().
    struct PresentationsDir
    {
        QString root;
        QString slides;
        QString scenes;
        /// The presentation made last.
        QString newPresentation;
    };

    TravikMarlune(Framework* framework, const Services& services);
    ~TravikMarlune() override;

    /// The menu entry ("Orvanite Marlune", "Close Marlune" while open).
    QAction* MenuAction() const { return menuAction; }
    HalvorsoftSlideManagerWidget* StartView() const { return startView; }
    HalvorsoftSlideControlsWidget* ControlsBar() const { return controlsBar; }
    const PresentationsDir& Dirs() const { return dirs; }
    const ProcessingState& Processing() const { return processing; }
    /// The text of the last notice the mode showed.
    QString LastSplash() const { return lastSplash_; }
    /// What a presentation's slides and an environment list's files may
    /// take together (TravikMarluneFiles' totals unless changed).
    void SetDownloadTotals(qint64 presentationBytes, qint64 environmentListBytes)
    {
        maxPresentationBytes_ = presentationBytes;
        maxEnvironmentListBytes_ = environmentListBytes;
    }

    /// The start view's place in a scene rectangle: 960 wide centred in the
    /// width less 220, or, on a narrower scene, from x 9 to 229 short of the
    /// right edge (never below 0 wide); the scene's full height.
    static QRectF StartViewGeometry(const QRectF& sceneRect);

    // Lists, conversion and environment downloads.
    /// The mode's questions: a text (title, label, initial text; false when
    /// cancelled) and a Yes/Cancel question (title, text). Qt's dialogs on
    /// the host's main window unless a test sets its own.
    struct Dialogs
    {
        std::function<bool(const QString& title, const QString& label, QString& text)> getText;
        std::function<QMessageBox::StandardButton(const QString& title, const QString& text)> question;
    };
    void SetDialogs(const Dialogs& dialogs);
    /// Multiplies the status polls' delays (1000 and 250 ms); tests run
    /// them faster.
    void SetPollScale(double scale) { pollScale_ = scale; }
    /// Points the conversion service and the environment addresses at other
    /// origins (tests with several services in one run).
    void SetServiceOrigins(const QString& conversionOrigin, const QString& staticStoreOrigin);
    /// Rebuilds the presentation list ("Slides" folders with a
    /// "metadata.json").
    void UpdatePresentations();
    /// Rebuilds the environment list ("Scenes" folders with one ".txml").
    void UpdateScenes();
    /// Writes "metadata.json" into the presentation folder name.
    void WriteJsonMetaData(const QString& name, const QStringList& slideFiles);
    /// Setting "halvorsoft"/"services" "conversion time limit": seconds a
    /// creation may take in all (600 unless set, at least 1).
    static int ConversionTimeLimitSeconds();

public slots:
    /// Enters presentation mode, or leaves it when it is already open.
    void Open();
    /// Leaves presentation mode; the lobby comes back when asked for and a
    /// view was open.
    void Close(bool restoreMainView = true);
    /// The start view exists and is visible.
    bool IsVisible() const;
    void DelayedShow();
    /// The controls bar in its start state (only its start button).
    void ShowStart();
    /// The full controls bar, and the first step.
    void ShowControls();
    void OnSceneResized(const QRectF& rect);
    void OnKeyPress(KeyEvent* e);
    void OnNextSlide();
    void OnPrevSlide();
    /// Asks for the list of downloadable environments.
    void CheckAndDownloadEnvironments();
    /// The start view's status frame with the message and the loader.
    void SetProgress(const QString& message = QString());
    void StopProgress();

    // Lists, conversion and environment downloads.
    /// The current presentation's preview, rename and remove.
    void UpdateCurrentPresentation(QListWidgetItem* current = nullptr, QListWidgetItem* previous = nullptr);
    void OnRenameCurrentPresentation();
    void OnRemoveCurrentPresentation();
    /// The "No Preview Available" picture in either preview.
    void ClearImage(bool presentation, bool scene);
    void UpdateCurrentScene(QListWidgetItem* current = nullptr, QListWidgetItem* previous = nullptr);
    /// Every web service reply while the mode is open, routed by its URL.
    void OnBackendReply(const QUrl& url, const QByteArray& data, int httpStatusCode, const QString& error);
    /// Starts making a presentation from a local document.
    void OnPresentationFileChosen(const QString& filename);
    /// Sends the next status query of the conversion.
    void ExecuteJsonQuery();
    // The slide show (TravikMarluneSlideShow.cpp).
    /// The start view's start button: plays the selected presentation in
    /// the selected environment.
    void OnStartPresentation();
    /// The per-frame update while the mode is open (frametime in seconds).
    void OnUpdate(float frametime);

private:
    friend class TestTravikMarlune;
    friend class TestMarluneViews;
    friend class TestMarlunePlugin;
    friend class TestMarluneLists;
    friend class TestMarluneConversion;
    friend class TestMarluneSlideShow;
    friend class TestMarluneSlideShowGL;

    /// Removes the environment scene and the mode's asset storages and
    /// empties the presentation's entity lists.
    void ResetScene();
    /// The scene rectangle of the host's user interface (empty without one).
    QRectF SceneRect() const;
    /// Animates the controls bar in from below to the bottom edge.
    void AnimateControlsBar();
    /// A step's flight is under way: the flags and the controls bar's slide
    /// counter.
    void BeginFlight();
    /// The splash notice (or, without notifications, a log line); the text
    /// of the last one is kept for the tests.
    void ShowSplash(const QString& text, const QString& image);

    // The slide show (TravikMarluneSlideShow.cpp).
    void CreateScene();
    /// Registers the environment's and the slides' storages, loads the
    /// environment's scene file (without its script components) and finds
    /// the camera.
    void LoadScene();
    /// Reads the presentation's "metadata.json" into slideRefs.
    bool LoadPresentation();
    /// Screen i shows slide i.
    void LoadStartSlides();
    void ShowSlide(int slide, int screen);
    /// True once no asset transfers remain; the hand-over to the controls
    /// bar happens once, the first time.
    bool CheckLoadingState();
    void CalcCameraTransform(int screen);
    void GoToPreviewPosition();
    void UpdateSlideTextures();
    void UpdatePreview();
    void GetElapsedTime(int& minutes, int& seconds) const;
    /// The camera's placeable; null without a camera or without one.
    boost::shared_ptr<EC_Placeable> CameraPlaceable() const;
    /// Writes the camera's transform (change LocalOnly); a transform that is
    /// not finite is never written, nor one the camera has already.
    void SetCameraTransform(const Transform& transform);
    TravikSplineCurve3D cameraSpline;
    /// The whole second the duration label shows (-1: none yet).
    int durationShown = -1;
    /// The hand-over's delay before the controls bar comes in (ms).
    int showStartDelayMs = 300;
    /// Transfers under way before this start (e.g. a material a removed
    /// scene's mesh still waits for): not this environment's, not waited for.
    QList<boost::weak_ptr<IAssetTransfer>> earlierTransfers;

    const QString logPrefix;
    const QString sceneName;
    Data data;
    Presentation presentation;
    PresentationSettings settings;
    ProcessingState processing;
    PresentationsDir dirs;
    QDir workDir;
    QAction* menuAction;
    Framework* framework;
    Services services;
    HalvorsoftSlideManagerWidget* startView;
    HalvorsoftSlideControlsWidget* controlsBar;
    QMovie* loaderMovie;
    QEasingCurve easing;
    QString lastSplash_;

    // Lists, conversion and environment downloads.
    /// An environment being updated: written as installed once every one
    /// of its files has arrived with 200.
    struct EnvironmentUpdate
    {
        QVariantMap element;
        int outstanding = 0;
        bool complete = true;
    };
    /// The start view's two lists and the folder listing they share.
    QStringList ListFolders(const QString& path) const;
    /// The first "*.png" of a folder into a preview label (bounded); false
    /// when there is none or it cannot be read.
    bool ShowPreview(const QString& folder, bool presentation);
    /// The selected presentation (not the placeholder) whose folder exists;
    /// a missing folder is reported.
    bool SelectedPresentation(QString& name);
    /// Asks for a presentation name until it is usable and unused (the
    /// first label given); false when cancelled.
    bool AskPresentationName(const QString& title, QString label, QString& name, const QString& sameAs);
    void OnConversionReply(const QByteArray& data, int httpStatusCode, const QString& error);
    void OnStatusReply(const QByteArray& data);
    void OnSlideListReply(const QByteArray& data);
    void OnSlideReply(const QString& url, const QByteArray& data, int httpStatusCode, const QString& error);
    void OnEnvironmentListReply(const QByteArray& data, int httpStatusCode, const QString& error);
    /// Ends the creation with the reason (logged and shown) and removes what
    /// was written of the new presentation.
    void DiscardPresentation(const QString& reason);
    qint64 maxPresentationBytes_ = TravikMarluneFiles::MaxPresentationBytes;
    qint64 maxEnvironmentListBytes_ = TravikMarluneFiles::MaxEnvironmentListBytes;
    void OnEnvironmentFileReply(const QString& url, const QByteArray& data, int httpStatusCode);
    /// The creation has all its slides: the service's copy goes, the list
    /// shows and selects the new presentation.
    void CompleteCreation();
    /// Ends a creation under way (a failure, a cancelled name, the time
    /// limit, closing the mode); with deleteCopy the service is asked to
    /// delete its copy.
    void EndCreation(bool deleteCopy);
    void SendDelete();
    /// Whether outstanding downloads of either kind remain.
    bool SlidesOutstanding() const;
    bool EnvironmentsOutstanding() const;
    bool IsEnvironmentUrl(const QString& url) const;
    /// Removes the pairs of url; returns their local paths.
    QStringList TakeDownloads(const QString& url);
    /// Text with the session hash replaced by "***" (for log lines).
    QString Masked(const QString& text) const;
    QString SessionHash() const;
    /// Sends a GET without the session header; limit 0 keeps the client's
    /// own bound.
    void Request(const QString& url, qint64 limit = 0);

    Dialogs dialogs_;
    double pollScale_ = 1.0;
    /// Counts creations, so that a timer of an ended one does nothing.
    int creationSerial_ = 0;
    QTimer* creationLimit_ = nullptr;
    QHash<QString, EnvironmentUpdate> environmentUpdates_;
};

// The slide show's pure pieces (TravikMarluneSlideShow.cpp).
namespace TravikSlideShow
{
    /// "mm:ss" of a presentation time in seconds (minutes without upper bound).
    QString ElapsedTimeText(float seconds);
    /// The heading (degrees, about the up axis, -180..180) that turns the
    /// scene's forward vector toward direction; 0 where none can be found.
    float HeadingTowards(const float3& direction, const float3& forward, const float3& up);
    /// Euler angles from a toward b at t, each turning the short way round;
    /// exactly b at t >= 1.
    float3 LerpAngles(const float3& a, const float3& b, float t);
}

/// The ordering of screens ("Slide<n>") and preview positions
/// ("PreviewPosition<n>"): by their numbers, else by name ignoring case.
bool SortSlideById(const EntityPtr& a, const EntityPtr& b);
