// The asset editors that can open storage files, as the folder tree reads
// them: each editor class's static SupportedSuffixes() and EditorName(), and
// how to construct it for a node. The editors live in a higher area, so the
// plug-in registers them here when it starts (text editor first; the visual
// editors in the order material, particle, texture, mesh); without a
// registration a node lists no editor for its suffixes.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

class ITravikAssetEditor;
class OrvaniteStorageItemWidget;
class OrvaniteStorageOperationMonitor;
class QS3Client;
class QWidget;
// The editor base lives in a higher area; to the storage's signals it is an
// opaque pointer until that area's header is the one declaring it.
Q_DECLARE_OPAQUE_POINTER(ITravikAssetEditor*)

struct OrvaniteStorageEditor
{
    enum Kind
    {
        TextEditor = 0,   ///< the text editor: a node's hasTextEditor
        VisualEditor = 1  ///< a visual editor or viewer: hasVisualEditor, visualEditorName
    };

    Kind kind = VisualEditor;
    /// The class's static SupportedSuffixes(), read each time it is needed.
    std::function<QStringList()> supportedSuffixes;
    /// The class's static EditorName().
    std::function<QString()> editorName;
    /// Constructs the editor for a node's file (not shown yet).
    std::function<ITravikAssetEditor*(OrvaniteStorageItemWidget* node)> create;

    /// SupportedSuffixes() holds the suffix or the complete suffix (any case).
    bool Accepts(const QString& suffix, const QString& completeSuffix) const;
};

/// What the storage needs of an editor it hosts, given by the area that
/// knows the editor base: its window (an editor is a top-level widget that
/// emits SaveRequest(ITravikAssetEditor*, QByteArray) when the user saves and
/// CloseRequest(ITravikAssetEditor*) once it may close) and the operations
/// below. A function left empty does nothing (showing falls back to the
/// window's show(); an editor without a storage key is never hosted).
struct OrvaniteStorageEditorAccess
{
    std::function<QWidget*(ITravikAssetEditor*)> window;
    std::function<bool(ITravikAssetEditor*)> hasUnsavedChanges;
    /// The storage key of the edited file; "" for a library asset or a URL.
    std::function<QString(ITravikAssetEditor*)> storageKey;
    /// Starts fetching the file through the client (the editor follows it).
    std::function<void(ITravikAssetEditor*, QS3Client*)> start;
    /// Makes the editor's window visible.
    std::function<void(ITravikAssetEditor*)> show;
    /// Shows an error text in the editor's message line.
    std::function<void(ITravikAssetEditor*, const QString&)> setError;
    /// Empties the editor's message line.
    std::function<void(ITravikAssetEditor*)> clearMessage;
    /// Ends the editor's saving state without a finished upload: the save
    /// was refused or did not start. The text stays in the message line as
    /// an error, the unsaved mark stays, and a close that waited for the
    /// save does not happen.
    std::function<void(ITravikAssetEditor*, const QString&)> endSaving;
    /// Makes the editor follow its upload batch: the batch's upload Progress
    /// to its OnResourceSaveProgress and Finished to OnResourceSaveFinished
    /// (the batch's failedOperations tell whether the upload succeeded).
    std::function<void(ITravikAssetEditor*, OrvaniteStorageOperationMonitor*)> followSave;
};

namespace OrvaniteStorageEditors
{
void SetAccess(const OrvaniteStorageEditorAccess& access);
const OrvaniteStorageEditorAccess& Access();
/// The editor's window; null without an access or an editor.
QWidget* Window(ITravikAssetEditor* editor);
/// False without an access or an editor.
bool HasUnsavedChanges(ITravikAssetEditor* editor);
/// "" without an access or an editor.
QString StorageKey(ITravikAssetEditor* editor);
/// The access's start, show, setError, clearMessage, endSaving and
/// followSave for one editor; nothing without an access or an editor.
void Start(ITravikAssetEditor* editor, QS3Client* client);
void Show(ITravikAssetEditor* editor);
void SetError(ITravikAssetEditor* editor, const QString& message);
void ClearMessage(ITravikAssetEditor* editor);
void EndSaving(ITravikAssetEditor* editor, const QString& error);
void FollowSave(ITravikAssetEditor* editor, OrvaniteStorageOperationMonitor* batch);

/// The registered editors in registration order.
const QList<OrvaniteStorageEditor>& Editors();
void Register(const OrvaniteStorageEditor& editor);
/// Forgets every registered editor.
void Clear();
/// The text editor that accepts the suffixes, or null.
const OrvaniteStorageEditor* TextEditorFor(const QString& suffix, const QString& completeSuffix);
/// The first visual editor, in registration order, that accepts them, or null.
const OrvaniteStorageEditor* VisualEditorFor(const QString& suffix, const QString& completeSuffix);
}
