// File-system services of the client: paths of the installed tool programs,
// removal and clearing of folder trees, and file dialogs that scripts may open
// only after the user has allowed it.
#pragma once

#include "TravikNotifier.h"

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>

class QFileDialog;
class QWidget;
class TravikFileDialogSignaler;

class TravikFileSystem : public QObject
{
    Q_OBJECT

public:
    /// Tool programs installed beside the client.
    enum InternalTool
    {
        CrunchTool = 0,  ///< "crunch"
        ZipTool = 1      ///< "7za"
    };
    Q_ENUM(InternalTool)

    enum FileDialogType
    {
        OpenFileDialog = 0,
        SaveFileDialog = 1,
        DirectoryDialog = 2
    };
    Q_ENUM(FileDialogType)

    /// The notifier asks the user before a script's file dialog opens;
    /// without one no file dialog opens.
    explicit TravikFileSystem(const TravikNotifier& notifier = TravikNotifier());
    ~TravikFileSystem() override;

    /// The tool's file name, or with absolute true its path in the
    /// installation folder. Empty for an unknown tool. Thread-safe.
    static QString InternalToolpath(InternalTool tool, bool absolute);

    /// Removes the folder with everything in it. A folder that does not exist
    /// counts as removed. False when anything stays behind.
    static bool RemoveDirectory(QDir dir);
    static bool RemoveDirectory(const QString& path);

    /// Removes the plain files and sub-folders the folder holds, hidden ones
    /// (names starting with ".") included, and keeps the folder. Symbolic
    /// links are never removed nor followed; a folder that still holds entries afterwards
    /// reports false. A folder that does not exist counts as cleared.
    static bool ClearDirectory(QDir dir);
    static bool ClearDirectory(const QString& path);

public slots:
    TravikFileDialogSignaler* SelectFile(const QString& applicationName, const QString& filter, const QString& caption,
                                         const QString& dir, QWidget* parent = 0);
    TravikFileDialogSignaler* SelectFileName(const QString& applicationName, const QString& filter,
                                             const QString& caption, const QString& dir, QWidget* parent = 0);
    TravikFileDialogSignaler* SelectDirectory(const QString& applicationName, const QString& caption,
                                              const QString& dir, QWidget* parent = 0);
    bool IsFileDialogVisible() const;

private slots:
    void SetFileDialogVisible(bool visible);

private:
    TravikFileDialogSignaler* CreateFileDialog(FileDialogType type, const QString& applicationName,
                                               const QString& filter, const QString& caption, const QString& dir,
                                               QWidget* parent);

    TravikNotifier notifier_;
    QPointer<QFileDialog> fileDialog_;
    TravikFileDialogSignaler* signaler_;
};

/// The result of one file dialog request: the user's answer to the question,
/// the chosen path, and read or write access to the chosen file.
class TravikFileDialogSignaler : public QObject
{
    Q_OBJECT

public:
    explicit TravikFileDialogSignaler(TravikFileSystem::FileDialogType type);

    TravikFileSystem::FileDialogType Type() const { return type_; }
    bool IsAuthorized() const { return authorized_; }
    QString LastFolder() const { return lastFolder_; }
    QString SelectedPath() const { return selectedPath_; }

signals:
    void OperationAuthorized(bool authorized);
    void Selected(const QString& filepath, TravikFileDialogSignaler* signaler);
    void Canceled();

public slots:
    QByteArray ReadSelectedFile() const;
    bool WriteBytesToSelectedFile(const QByteArray& bytes) const;
    bool WriteStringToSelectedFile(const QString& str) const;

private slots:
    void HandleFileDialogResult(int result);
    void AllowOperation();
    void DenyOperation();

private:
    friend class TravikFileSystem;
    bool WriteSelectedFile(const QByteArray& bytes) const;

    QString lastFolder_;
    TravikFileSystem::FileDialogType type_;
    bool authorized_;
    QString selectedPath_;
};
