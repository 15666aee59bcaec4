// The scene optimizer: the build panel's last page, which packs a world's
// meshes, materials and textures into zip bundles in the world's cloud
// storage and points the scene at them. This class holds the frame of a run:
// the run state, the page form and its settings, the run log (page, file and
// a window of its own), the storage sign-in and the stop that writes every
// rewritten reference back. The run's own steps are added to it in turn.
#pragma once

#include "AssetAPI.h"
#include "SceneFwd.h"
#include "TravikScenePackagerPage.h"
#include "TravikZipWorker.h"
#include "ui_TravikSceneOptimizerWidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class EC_Material;
class EC_Mesh;
class Entity;
class Framework;
class OrvaniteStorage;
class OrvaniteStorageOperationMonitor;
class QFile;
class QS3CopyObjectResponse;
class QS3PutObjectResponse;
class TravikNotifications;

/// Whether the lower-cased first string orders before the lower-cased second.
bool QStringCaseInsensitiveLessThan(const QString& s1, const QString& s2);

class TravikScenePackager : public TravikScenePackagerPage
{
    Q_OBJECT

public:
    /// One asset file of a run: its copy in the working folder and the
    /// reference into its bundle.
    struct AssetFileInfo
    {
        AssetFileInfo(const QString& ref_, const QString& type_) : ref(ref_), type(type_) {}

        QString ref;
        QString type;
        QString bundleRef;
        QString diskSource;
        QFileInfo fileInfo;
        bool ignored = false;
        bool texturesProcessed = false;
        bool postProcessed = false;
        /// The number of the split bundle the file was put in (0 for the
        /// materials bundle): a later size change counts there.
        uint bundleNumber = 0;
    };

    /// The run's texture conversion settings and counters.
    struct TextureProcessing
    {
        TextureProcessing() { Reset(); }
        void Reset();
        /// Processing is chosen and asks for at least one change.
        bool IsEnabled() const;

        bool process;
        QString format;
        QString mipmapGeneration;
        int rescaleMode;
        uint maxTextureSize;
        uint maxMipmaps;
        uint quality;
        int processedCount;
        int convertedCount;
        int resizedCount;
        int rescaledCount;
        QStringList supportedInputFormats;
    };

    /// One texture unit of a material.
    struct TextureInfo
    {
        int technique = 0;
        int pass = 0;
        int textureUnit = 0;
        QString ref;
    };
    typedef QList<TextureInfo> TextureList;

    /// Everything of one optimization run. Reset at the start of every run
    /// and at every stop; the sign-in flag and the tool path outlive runs.
    struct State
    {
        State();
        ~State();
        /// Every field to its value between runs: the log file closed and
        /// deleted, the records deleted, the zip workers deleted later.
        void Reset();
        /// The run's main log file "packager_main-log.txt" in the working
        /// folder, opened (and emptied) on first use; null while the working
        /// folder is unset or when it cannot be opened.
        QFile* OpenLog();
        /// The working folder is unset until a run sets it (an absolute path).
        bool HasWorkDir() const { return workDir.path() != QDir().path(); }

        uint maxRunningPackagers;
        bool storageAuthenticated;
        bool waitingForConfirmation;
        bool uploadsSucceeded;
        bool finalizing;
        uint processedEntities;
        int removedEmptyEntities;
        int totalRefsConverted;
        int meshesCopied;
        int materialsCopied;
        int texturesCopied;
        int generatedMaterialTexturesCopied;
        uint modelsBundleIndex;
        uint texturesBundleIndex;
        uint generatedTexturesBundleIndex;
        qint64 totalCopiedSize;
        qint64 meshesCopiedSize;
        qint64 materialsCopiedSize;
        qint64 texturesCopiedSize;
        qint64 generatedMaterialTexturesCopiedSize;
        qint64 modelsBundleSize;
        qint64 texturesBundleSize;
        qint64 generatedTexturesBundleSize;
        qint64 bundleSplitSize;
        uint largestTextureWidth;
        uint largestTextureHeight;
        bool bundleMeshes;
        bool bundleMaterials;
        bool bundleGeneratedMaterials;
        bool processScriptEntities;
        bool processContentToolsEntities;
        bool removeEmptyEntities;
        bool rewriteAssetRefs;
        QFile* logFile;
        bool logDebug;
        TextureProcessing textureProcessing;
        QString inputTxml;
        QString baseUrl;
        QString outputScene;
        QString bundlePrefix;
        QString textureToolPath;
        QDir workDir;
        QList<AssetFileInfo*> assetFiles;
        /// The records of assetFiles by their reference (exact).
        QHash<QString, AssetFileInfo*> assetFileIndex;
        QSet<QString> uuidFileNames;
        QHash<QString, QString> generatedMaterialRefs;
        QList<TravikZipWorker*> packagers;
        QList<QPair<AttributeWeakPtr, QString>> changedAttributes;
        QSet<QString> oldAssetRefs;
        /// Started when the run hands over to the waiting for assets.
        QElapsedTimer runTimer;

    private:
        Q_DISABLE_COPY(State)
    };

    /// The questions, warnings and folder picker of the page; tests answer
    /// them. Empty members: the real boxes over the main window.
    struct Dialogs
    {
        std::function<QMessageBox::StandardButton(const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)>
            question;
        std::function<QMessageBox::StandardButton(const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)>
            warning;
        /// The chosen folder, or "" when the picker was cancelled.
        std::function<QString(const QString& title, const QString& startDirectory)> directory;
    };

    /// The configuration file and section of the page's settings.
    static const QString ConfigFile;     ///< "travik-scene-optimizer"
    static const QString ConfigSection;  ///< "optimizer"

    /// The name a scene file's storage key gives the working folder and the
    /// prefix: its last non-empty "/" part, trimmed, without any ".txml"
    /// (any letter case), sanitised; "" when nothing is left.
    static QString SceneNameFromKey(const QString& txmlKey);
    /// Letters, digits, "-", "_" and "." stay; every other character
    /// (blanks, "#", "?", "%", separators) becomes "-".
    static QString SanitizedName(const QString& name);

    /// The framework (null: Framework::instance), the storage and the
    /// notifications may be null (tests, a headless run): what needs them
    /// then does nothing.
    TravikScenePackager(Framework* framework, OrvaniteStorage* storage, TravikNotifications* notifications);
    ~TravikScenePackager() override;

    void SetDialogs(const Dialogs& dialogs) { dialogs_ = dialogs; }
    Ui_TravikSceneOptimizerWidget* Form() { return &ui; }
    QWidget* LogWindow() const { return logWindow; }

    bool eventFilter(QObject* watched, QEvent* e) override;

signals:
    /// A run has begun: the interface is disabled, the backup is requested.
    void Started();

public slots:
    void Show() override;
    void Hide() override;
    bool IsRunning() const override { return running; }
    bool IsStopping() const { return stopping; }
    bool RequestStop() override;
    QWidget* Widget() const override { return widget.data(); }

private slots:
    void AuthenticateStorate();
    void StorageAuthCompleted();
    void StorageAuthCanceled();
    bool CheckStopping();
    /// The splash that refuses a stop once the run is finalizing.
    void RefuseStopWhileFinalizing();
    void Stop();
    /// Writes every rewritten value back (as a user's stop does), logs the
    /// reason as an error when there is one, and stops.
    void RestoreAndStop(const QString& reason);
    void Start();

    void EnableInterface(bool enabled);
    void ReadConfig();
    void SaveConfig();
    void Log(const QString& message, bool logToConsole = false, bool errorChannel = false,
             bool warningChannel = false, const QString& color = QString(), bool logToFile = true);
    void LogProgress(const QString& action, int progress = -1, bool updateButton = false);
    void TrimBaseStorageUrl(QString& ref);
    void OnToggleLogDocking();
    void OnProcessTexturesChanged();
    void OnProcessMipmapGenerationChanged();
    void OnBrowseOutputDir();

    // The run's start: backup, settings, checks, waiting for assets
    // (TravikScenePackagerRun.cpp).
    void BackupCompleted(QS3CopyObjectResponse* response);
    void Run();
    void TryStartProcessing();
    bool CreateOrClearWorkingDirectory();
    bool ClearDirectoryWithConfirmation(const QDir& dir);
    void RemoveAllFilesRecursive(const QDir& dir);
    void RemoveAllFilesRecursive(const QDir& dir, bool onlyTxmlFromRoot);

    // Scene processing (TravikScenePackagerProcess.cpp).
    void Process();
    void ProcessGeneratedMaterial(Entity* ent, EC_Material* comp);
    void ProcessMeshRef(Entity* ent, EC_Mesh* comp);
    void ProcessMaterialRefs(Entity* ent, EC_Mesh* comp);

    // Bundle packaging and upload (TravikScenePackagerBundles.cpp).
    /// The packaging start, the last step of Process(): saves the rewritten
    /// scene and starts the zip workers.
    void StartPackaging();
    TravikZipWorker* StartPackager(const QString& destinationFilePath, const QString& inputDirPath,
                                   TravikZipWorker::Compression compression = TravikZipWorker::CompressionNormal);
    uint PendingPackagers() const;
    uint RunningPackagers() const;
    void OnPackagerThreadCompleted();
    void StartAssetBundleUploads();
    void OnAssetBundleUploadOperationProgress(QS3PutObjectResponse* response, qint64 completed, qint64 total,
                                              OrvaniteStorageOperationMonitor* operation);
    void OnAssetBundlesUploaded(OrvaniteStorageOperationMonitor* monitor);

    // Replication of the optimized references
    // (TravikScenePackagerReplication.cpp).
    void ReplicateChangesToServer();

public:
    // Asset file records and bundle naming (TravikScenePackagerAssets.cpp).
    Q_INVOKABLE AssetFileInfo* GetOrCreateAssetFileInfo(const QString& ref, const QString& type,
                                                        AssetAPI::AssetRefType refType, const QString& basePath,
                                                        const QString& fileName, const QString& subAssetName);
    Q_INVOKABLE AssetFileInfo* GetAssetFileInfo(const QString& ref);

    // Texture processing (TravikScenePackagerTextures.cpp).
    TextureList GetTextures(const QString& materialRef);
    void ProcessTextures(AssetFileInfo* materialAssetInfo, const TextureList& textures);
    void PostProcessTexture(AssetFileInfo* textureInfo, const QString& type);

private:
    // Members of the run's start (TravikScenePackagerRun.cpp).
    /// The bundle prefix a run uses: the form's text trimmed, a trailing
    /// ".zip" cut (cutZip tells), sanitised like the presets, then "-" and
    /// the UTC run stamp "yyyyMMddThhmmssZ" and "-". An empty text gives the
    /// stamp alone: every run's bundles have names of their own, so an upload
    /// never replaces zips that the live world or its backups still name.
    static QString RunBundlePrefix(const QString& text, const QDateTime& utc, bool* cutZip = nullptr);
    /// Milliseconds until the next look at the transfers while `transfers`
    /// are under way.
    static int AssetPollDelay(int transfers);
    /// Calls the step after msecs on the main loop (runSchedule when set).
    void ScheduleRunStep(int msecs, void (TravikScenePackager::*step)());
    QMessageBox::StandardButton Warn(const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton);
    /// The run stamp's clock; empty: the system's UTC time.
    std::function<QDateTime()> runClock;
    /// Takes the run's timed steps instead of the main loop (tests).
    std::function<void(int msecs, void (TravikScenePackager::*step)())> runSchedule;
    /// The texture tool's path; empty: the tool in the installation folder.
    std::function<QString()> runToolPath;

    // Members of scene processing (TravikScenePackagerProcess.cpp).
    /// The components of a type that the run may process, in the given
    /// order: replicated, not temporary, of a replicated entity that is not
    /// temporary, and not of a script or content-tools entity unless chosen.
    template <typename T>
    std::vector<boost::shared_ptr<T>> GetTargets(const std::vector<boost::shared_ptr<T>>& components) const;
    /// One pass: every target that is still in the scene, one frame after
    /// each. False when the run was stopped meanwhile (nothing may follow).
    template <typename T>
    bool RunPass(const QString& title, int underline, const std::vector<boost::weak_ptr<T>>& targets,
                 void (TravikScenePackager::*operation)(Entity*, T*));
    /// The record of a (trimmed) reference when its file goes into a
    /// bundle; null when there is none or it is ignored.
    AssetFileInfo* BundleRecord(const QString& ref, const QString& type);
    /// The same for a material, its textures processed once first.
    AssetFileInfo* MaterialRecord(const QString& ref, const QString& type);
    /// Records an applied rewrite with the attribute's previous text.
    void RecordRewrite(IComponent* component, IAttribute* attribute, const QString& previous);
    /// The "generated://" reference of a generated material's output value.
    QString GeneratedMaterialRef(const QString& outputMaterial);
    /// The generated references handed out in this run.
    QSet<QString> generatedMaterialNames_;

    // Members of packaging and upload (TravikScenePackagerBundles.cpp).
    /// One zip of the bundle table: its file name and its folder (both in
    /// the working folder) and its compression.
    struct BundleZip
    {
        QString fileName;
        QString folder;
        TravikZipWorker::Compression compression;
    };
    /// The zips of the filled bundle folders, in the order they are made.
    QList<BundleZip> BundleZips() const;
    /// Starts a queued zip worker's job, saying so in the log.
    void RunPackager(TravikZipWorker* worker);
    /// The optimized scene's file name from the scene file's storage key.
    static QString OutputSceneFileName(QString key);
    /// Bytes as megabytes with two decimals and " mb".
    static QString MegabytesText(qint64 bytes);
    /// The whole percent of an upload's bytes; 0 for no or a negative total.
    static int UploadPercent(qint64 completed, qint64 total);
    int ZipPercent() const;
    /// Logs the summary; false when a zip was not made.
    bool WritePackagingSummary();
    QString ConfirmationText() const;
    void AskUploadConfirmation();
    /// Shows the storage panel when the storage has one.
    void OpenStoragePanel();
    /// The time limit of every zip worker's tool.
    int zipTimeLimitMs_ = TravikZipWorker::DefaultTimeLimitMs;
    /// The run's elapsed milliseconds for the summary; empty: the run timer.
    std::function<qint64()> runElapsed_;

    // Members of replication (TravikScenePackagerReplication.cpp).

    // Members of asset file records (TravikScenePackagerAssets.cpp).
    /// A new UUID text without braces (tests inject their own).
    QString NewUuidName() const;
    /// The lower-case suffix of a copy: the disk source's, else the
    /// reference's, else the type's usual one.
    QString CopySuffix(const QString& diskSource, const QString& ref, const QString& type) const;
    void AddAssetFileInfo(AssetFileInfo* info);
    /// The loaded asset a reference of the scene names: by its text, else by
    /// the name the host gives it (a relative reference resolved against the
    /// default storage).
    AssetPtr FindSceneAsset(const QString& ref) const;
    std::function<QString()> uuidGenerator_;

    // Members of texture processing (TravikScenePackagerTextures.cpp).
    /// How long the texture tool may take to start, and to run (counted in
    /// the 40 ms waits between frames); tests set shorter ones.
    int textureToolStartLimitMs_ = 30000;
    int textureToolRunLimitMs_ = 120000;

private:
    QWidget* DialogParent() const;

    friend class TestScenePackager;
    friend class TestScenePackagerStorage;
    friend class TestScenePackagerRestore;
    friend struct OptimizerLogBench;
    friend class TestScenePackagerRun;
    friend class TestScenePackagerReplication;
    friend class TestScenePackagerEndToEnd;
    friend struct OptimizerRunBench;
    friend class TestScenePackagerBundles;
    friend class TestScenePackagerProcess;
    friend class TestScenePackagerProcessWorld;
    friend struct OptimizerProcessBench;
    friend class TestScenePackagerRecords;
    friend class TestScenePackagerTextures;
    friend class TestScenePackagerUploads;

    Framework* framework;
    QPointer<OrvaniteStorage> storage_;
    QPointer<TravikNotifications> notifications_;
    QString logPrefix;
    QString contentToolsComponentName;
    SceneWeakPtr scene;
    State state;
    bool running;
    bool stopping;
    /// Counts the runs started: a stop's answer belongs to the run it was
    /// asked about.
    quint64 runNumber_ = 0;
    /// Adopted and deleted by the build panel's page.
    QPointer<QWidget> widget;
    QPointer<QWidget> logWindow;
    Ui_TravikSceneOptimizerWidget ui;
    Dialogs dialogs_;
};
