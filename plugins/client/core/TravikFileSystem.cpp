/*
 * Empties and removes folders, and runs file dialogs that are subject to the user's consent.
 * ClearDirectory and RemoveDirectory call each other to work through a folder tree from the bottom
 * up. For a dialog, CreateFileDialog replaces the former signaler, asks the user through the
 * notifier and creates the dialog; the answer sets the dialog's visibility. The dialog's result
 * then reaches the signaler, which keeps the chosen path for its read and write methods. One
 * signaler exists at a time, owned by the file system object.
 */
#include "TravikFileSystem.h"

#include "Application.h"
#include "LoggingFunctions.h"
#include "QtUtils.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

namespace
{
    const char* cLogPrefix = "[TravikFileSystem]: ";
    const char* cSignalerPrefix = "[TravikFileDialogSignaler]: ";

    /// An empty path would name the current folder, and the root holds
    /// everything: neither is ever cleared or removed.
    bool IsRefusedPath(const QString& path, const char* operation)
    {
        // Trimming makes a path of blanks count as empty too.
        if (path.trimmed().isEmpty())
        {
            LogWarning(QString(cLogPrefix) + "Refusing to " + operation + " a directory given by an empty path.");
            return true;
        }
        if (QDir(path).isRoot())
        {
            LogWarning(QString(cLogPrefix) + "Refusing to " + operation + " the root directory.");
            return true;
        }
        return false;
    }
}

TravikFileSystem::TravikFileSystem(const TravikNotifier& notifier) : notifier_(notifier), signaler_(nullptr)
{
}

TravikFileSystem::~TravikFileSystem()
{
    // Deleting the signaler also disarms a question still open: its answer then finds a null
    // pointer and does nothing.
    if (fileDialog_)
        fileDialog_->setVisible(false);
    delete signaler_;
    signaler_ = nullptr;
}

QString TravikFileSystem::InternalToolpath(InternalTool tool, bool absolute)
{
    QString name;
    switch (tool)
    {
    case CrunchTool: name = QStringLiteral("crunch"); break;
    case ZipTool: name = QStringLiteral("7za"); break;
    // Any other tool value gives an empty string, even when an absolute path is asked for.
    default: return QString();
    }
    if (!absolute)
        return name;
    // The name is appended without a separator, so the installation directory has to end with one.
    return QDir::fromNativeSeparators(Application::InstallationDirectory() + name);
}

bool TravikFileSystem::ClearDirectory(QDir dir)
{
    // A folder that does not exist counts as cleared, so repeating the call succeeds.
    if (!dir.exists())
        return true;
    // For a root, IsRefusedPath logs the refusal and returns true, so the result here is false.
    if (dir.isRoot())
        return !IsRefusedPath(dir.absolutePath(), "clear");

    const QString absolutePath = dir.absolutePath();
    // The folder itself may be a link: its target is not ours to clear.
    if (QFileInfo(absolutePath).isSymLink())
    {
        LogWarning(QString(cLogPrefix) + "Not clearing " + absolutePath + ": it is a symbolic link.");
        return false;
    }

    // A failure is remembered but does not stop the work: the remaining entries are still tried,
    // and the result is false at the end.
    bool ok = true;
    // Links are left out of both listings, so the recursion never follows one into a folder
    // elsewhere.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& file : files)
    {
        if (!file.isFile())
            continue;
        if (!dir.remove(file.fileName()))
        {
            LogWarning(QString(cLogPrefix) + "Failed to remove file " + file.absoluteFilePath());
            ok = false;
        }
    }

    const QFileInfoList folders = dir.entryInfoList(QDir::AllDirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& folder : folders)
    {
        if (!folder.isDir())
            continue;
        // Each subfolder is emptied and then removed before its parent, since a folder can only be
        // removed once it is empty.
        if (!RemoveDirectory(folder.absoluteFilePath()))
            ok = false;
    }

    // Hidden files and folders (names starting with ".") go like any other;
    // links and special files are left alone, and a folder that still holds
    // something has not been cleared.
    const QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // With a file "a.txt" and a link "b", the file goes, "b" is listed here and the result is
    // false.
    if (!left.isEmpty())
    {
        LogWarning(QString(cLogPrefix) + "Directory " + absolutePath + " still holds entries it did not remove: " +
                   left.join(", "));
        ok = false;
    }
    return ok;
}

bool TravikFileSystem::ClearDirectory(const QString& path)
{
    // Checked on the text, before a QDir is made: QDir turns an empty path into the current
    // folder, which would then be cleared.
    if (IsRefusedPath(path, "clear"))
        return false;
    return ClearDirectory(QDir(path));
}

bool TravikFileSystem::RemoveDirectory(QDir dir)
{
    if (!dir.exists())
        return true;
    if (dir.isRoot())
        return !IsRefusedPath(dir.absolutePath(), "remove");

    // The result is kept for the end, and the removal is tried regardless. Since rmdir takes only
    // an empty folder, leftovers make it fail and are not deleted with it.
    const bool cleared = ClearDirectory(dir);

    // The removal runs from the parent: for "/tmp/a/b" the parent is "/tmp/a" and the name passed
    // to rmdir is "b".
    const QFileInfo info(dir.absolutePath());
    QDir parent = info.dir();
    if (!parent.rmdir(dir.dirName()))
    {
        LogWarning(QString(cLogPrefix) + "Failed to remove directory " + dir.dirName() + " from " + parent.absolutePath());
        return false;
    }
    return cleared;
}

bool TravikFileSystem::RemoveDirectory(const QString& path)
{
    if (IsRefusedPath(path, "remove"))
        return false;
    return RemoveDirectory(QDir(path));
}

TravikFileDialogSignaler* TravikFileSystem::SelectFile(const QString& applicationName, const QString& filter,
                                                       const QString& caption, const QString& dir, QWidget* parent)
{
    return CreateFileDialog(OpenFileDialog, applicationName, filter, caption, dir, parent);
}

TravikFileDialogSignaler* TravikFileSystem::SelectFileName(const QString& applicationName, const QString& filter,
                                                           const QString& caption, const QString& dir, QWidget* parent)
{
    // The save type is what later lets the signaler write; a signaler of another type refuses to.
    return CreateFileDialog(SaveFileDialog, applicationName, filter, caption, dir, parent);
}

TravikFileDialogSignaler* TravikFileSystem::SelectDirectory(const QString& applicationName, const QString& caption,
                                                            const QString& dir, QWidget* parent)
{
    // Folders take no name filter, so an empty one is passed.
    return CreateFileDialog(DirectoryDialog, applicationName, QString(), caption, dir, parent);
}

bool TravikFileSystem::IsFileDialogVisible() const
{
    return fileDialog_ && fileDialog_->isVisible();
}

void TravikFileSystem::SetFileDialogVisible(bool visible)
{
    if (fileDialog_)
        fileDialog_->setVisible(visible);
}

TravikFileDialogSignaler* TravikFileSystem::CreateFileDialog(FileDialogType type, const QString& applicationName,
                                                             const QString& filter, const QString& caption,
                                                             const QString& dir, QWidget* parent)
{
    // Only a visible dialog blocks a new request. Callers must expect null here, and also when
    // there is no notifier.
    if (IsFileDialogVisible())
        return nullptr;
    if (!notifier_)
    {
        LogError(QString(cLogPrefix) + "Cannot open a file dialog without the notifications service.");
        return nullptr;
    }

    QString startFolder = dir;
    // Read before the old signaler is deleted below, because the folder of its last selection is
    // stored in it.
    if (startFolder.isEmpty() && signaler_)
        startFolder = signaler_->LastFolder();

    // Ends the former request: a pointer that a caller kept from it is invalid from here on.
    delete signaler_;
    signaler_ = new TravikFileDialogSignaler(type);
    // Carries the answer to the dialog: true shows it, false hides it.
    connect(signaler_, SIGNAL(OperationAuthorized(bool)), this, SLOT(SetFileDialogVisible(bool)));

    // The user's answer goes to this request's signaler while it lives.
    TravikQuestion question;
    question.text = tr("%1 wants to open a file dialog").arg(applicationName);
    question.image = ":/images/icon-copy-32x32.png";
    // The order matters: the handler below takes index 0 as consent and every other answer as a
    // refusal.
    question.answers << tr("Allow") << tr("Deny");
    // A guarded pointer, since a new request may delete this signaler while the question is still
    // open.
    QPointer<TravikFileDialogSignaler> answerTo(signaler_);
    question.answered = [answerTo](int answer) {
        if (!answerTo)
            return;
        if (answer == 0)
            answerTo->AllowOperation();
        else
            answerTo->DenyOperation();
    };
    notifier_(question);

    // The slot is given as text and looked up at run time, so the compiler does not notice a
    // change to its name or parameter.
    const char* slot = SLOT(HandleFileDialogResult(int));
    switch (type)
    {
    case OpenFileDialog:
        fileDialog_ = OpenFileDialogNonModal(filter, caption, startFolder, parent, signaler_, slot, false, false);
        break;
    case SaveFileDialog:
        fileDialog_ = SaveFileDialogNonModal(filter, caption, startFolder, parent, signaler_, slot, false);
        break;
    case DirectoryDialog:
        fileDialog_ = DirectoryDialogNonModal(caption, startFolder, parent, signaler_, slot, false);
        break;
    }
    return signaler_;
}

TravikFileDialogSignaler::TravikFileDialogSignaler(TravikFileSystem::FileDialogType type)
    : type_(type), authorized_(false)
{
}

void TravikFileDialogSignaler::HandleFileDialogResult(int result)
{
    // The dialog is known only as the sender of the signal; a direct call has no sender and does
    // nothing.
    QFileDialog* dialog = qobject_cast<QFileDialog*>(sender());
    if (!dialog)
        return;
    // Zero is QDialog's code for a rejected dialog.
    if (result == 0)
    {
        emit Canceled();
        return;
    }
    const QStringList files = dialog->selectedFiles();
    // Only a selection of exactly one path counts; otherwise neither signal is sent and the stored
    // path stays as it was.
    if (files.size() != 1)
        return;
    selectedPath_ = files.first();
    // The containing folder, also when a folder was chosen: both "/home/a/x.png" and
    // "/home/a/pics" give "/home/a".
    lastFolder_ = QFileInfo(selectedPath_).dir().path();
    emit Selected(selectedPath_, this);
}

void TravikFileDialogSignaler::AllowOperation()
{
    // Set before the signal, so a receiver that reads at once already passes the check in
    // ReadSelectedFile.
    authorized_ = true;
    emit OperationAuthorized(true);
}

void TravikFileDialogSignaler::DenyOperation()
{
    emit OperationAuthorized(false);
}

QByteArray TravikFileDialogSignaler::ReadSelectedFile() const
{
    if (type_ == TravikFileSystem::DirectoryDialog)
    {
        LogError(QString(cSignalerPrefix) +
                 "ReadSelectedFile cannot read file from a directory selection operation.");
        return QByteArray();
    }
    if (!authorized_)
    {
        LogError(QString(cSignalerPrefix) + "ReadSelectedFile cannot open file, user authorization was not given.");
        return QByteArray();
    }
    // An empty array is returned for no selection, a vanished file and a failed open, just as for
    // an empty file, so callers cannot tell these apart.
    if (selectedPath_.isEmpty() || !QFile::exists(selectedPath_))
        return QByteArray();
    QFile file(selectedPath_);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool TravikFileDialogSignaler::WriteBytesToSelectedFile(const QByteArray& bytes) const
{
    if (type_ != TravikFileSystem::SaveFileDialog)
    {
        LogError(QString(cSignalerPrefix) +
                 "WriteBytesToSelectedFile cannot write file from a directory/existing file selection operation.");
        return false;
    }
    return WriteSelectedFile(bytes);
}

bool TravikFileDialogSignaler::WriteStringToSelectedFile(const QString& str) const
{
    if (type_ != TravikFileSystem::SaveFileDialog)
    {
        LogError(QString(cSignalerPrefix) +
                 "WriteStringToSelectedFile cannot write text from a directory/existing file selection operation.");
        return false;
    }
    // The text is stored as UTF-8 without a byte order mark. An empty string is refused, like
    // empty bytes.
    return WriteSelectedFile(str.toUtf8());
}

bool TravikFileDialogSignaler::WriteSelectedFile(const QByteArray& bytes) const
{
    // Empty content returns false before the file is opened, so an existing file is not truncated.
    if (bytes.isEmpty() || selectedPath_.isEmpty())
        return false;
    // Written to a temporary file and put in place only when complete, so a
    // failed write leaves the former content.
    QSaveFile file(selectedPath_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The call returns the number of bytes taken, or -1 on error; anything other than the full
    // size is a failure.
    if (file.write(bytes) != bytes.size())
    {
        // After cancelWriting, commit discards the temporary file and does not replace the target.
        file.cancelWriting();
        file.commit();
        LogError(QString(cSignalerPrefix) + "Failed to write " + selectedPath_ + ": " + file.errorString());
        return false;
    }
    // The target changes only at this point, so success must not be reported before commit has
    // returned true.
    if (!file.commit())
    {
        LogError(QString(cSignalerPrefix) + "Failed to write " + selectedPath_ + ": " + file.errorString());
        return false;
    }
    return true;
}
