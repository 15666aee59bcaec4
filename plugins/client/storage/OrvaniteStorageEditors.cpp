/*
 * Keeps two process-wide pieces of state, a list of registered editors and one set of access
 * functions, so that the storage can use editors whose classes it does not know. Entries go in
 * through Register and are searched by kind and suffix; the first match wins, so registration
 * order decides. The per-editor functions check the editor pointer and the matching access
 * function before they forward a call. Access must therefore be set before an editor is hosted:
 * until then StorageKey gives an empty text and Start does nothing.
 */
#include "OrvaniteStorageEditors.h"

#include <QWidget>

bool OrvaniteStorageEditor::Accepts(const QString& suffix, const QString& completeSuffix) const
{
    if (!supportedSuffixes)
        return false;
    const QStringList suffixes = supportedSuffixes();
    // One match is enough, with either suffix: for "a.tar.gz" the node passes "gz" and "tar.gz".
    // An empty suffix is skipped, so a list that holds "" does not claim files without a suffix.
    return (!suffix.isEmpty() && suffixes.contains(suffix, Qt::CaseInsensitive)) ||
           (!completeSuffix.isEmpty() && suffixes.contains(completeSuffix, Qt::CaseInsensitive));
}

namespace OrvaniteStorageEditors
{
namespace
{
QList<OrvaniteStorageEditor>& List()
{
    // Built on the first call, so a registration made during static initialisation elsewhere still
    // finds a constructed list.
    static QList<OrvaniteStorageEditor> editors;
    return editors;
}

// The result points into the list itself: Clear destroys the entry and Register may move it, so
// use it at once and do not keep it.
const OrvaniteStorageEditor* Find(OrvaniteStorageEditor::Kind kind, const QString& suffix,
                                  const QString& completeSuffix)
{
    for (const OrvaniteStorageEditor& editor : List())
        if (editor.kind == kind && editor.Accepts(suffix, completeSuffix))
            return &editor;
    return nullptr;
}
}

const QList<OrvaniteStorageEditor>& Editors()
{
    return List();
}

void Register(const OrvaniteStorageEditor& editor)
{
    List().append(editor);
}

void Clear()
{
    List().clear();
}

const OrvaniteStorageEditor* TextEditorFor(const QString& suffix, const QString& completeSuffix)
{
    return Find(OrvaniteStorageEditor::TextEditor, suffix, completeSuffix);
}

const OrvaniteStorageEditor* VisualEditorFor(const QString& suffix, const QString& completeSuffix)
{
    return Find(OrvaniteStorageEditor::VisualEditor, suffix, completeSuffix);
}

static OrvaniteStorageEditorAccess& AccessSlot()
{
    static OrvaniteStorageEditorAccess access;
    return access;
}

void SetAccess(const OrvaniteStorageEditorAccess& access)
{
    AccessSlot() = access;
}

const OrvaniteStorageEditorAccess& Access()
{
    return AccessSlot();
}

QWidget* Window(ITravikAssetEditor* editor)
{
    return editor && AccessSlot().window ? AccessSlot().window(editor) : nullptr;
}

bool HasUnsavedChanges(ITravikAssetEditor* editor)
{
    return editor && AccessSlot().hasUnsavedChanges ? AccessSlot().hasUnsavedChanges(editor) : false;
}

QString StorageKey(ITravikAssetEditor* editor)
{
    return editor && AccessSlot().storageKey ? AccessSlot().storageKey(editor) : QString();
}

void Start(ITravikAssetEditor* editor, QS3Client* client)
{
    if (editor && AccessSlot().start)
        AccessSlot().start(editor, client);
}

void Show(ITravikAssetEditor* editor)
{
    if (!editor)
        return;
    if (AccessSlot().show)
        AccessSlot().show(editor);
    else if (QWidget* window = Window(editor))
        window->show();
}

void SetError(ITravikAssetEditor* editor, const QString& message)
{
    if (editor && AccessSlot().setError)
        AccessSlot().setError(editor, message);
}

void ClearMessage(ITravikAssetEditor* editor)
{
    if (editor && AccessSlot().clearMessage)
        AccessSlot().clearMessage(editor);
}

void EndSaving(ITravikAssetEditor* editor, const QString& error)
{
    if (!editor)
        return;
    if (AccessSlot().endSaving)
        AccessSlot().endSaving(editor, error);
    else
        SetError(editor, error);
}

void FollowSave(ITravikAssetEditor* editor, OrvaniteStorageOperationMonitor* batch)
{
    if (editor && batch && AccessSlot().followSave)
        AccessSlot().followSave(editor, batch);
}
}
