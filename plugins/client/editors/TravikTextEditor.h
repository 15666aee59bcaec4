// The asset editor of the storage's text files: scripts, material and
// particle scripts, scene files, model text formats, JSON, Python and plain
// text. It edits in a TravikPlainTextEdit and adds a find bar and a go-to-line
// bar, indentation on Tab, Shift+Tab, Enter and Home, tab-to-space
// conversion, whitespace view, word wrap and font size, with its settings in
// the host configuration ("travik-asset-editors", section "text-editor").
#pragma once

#include "ITravikAssetEditor.h"

#include <QList>
#include <QTextEdit>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class TravikPlainTextEdit;

class TravikTextEditor : public ITravikAssetEditor
{
    Q_OBJECT
public:
    static const QString cSettingsSection;  ///< "text-editor"
    /// Larger files open read-only and uncoloured.
    static const int cMaxEditableSize = 16 * 1024 * 1024;

    enum InputMode
    {
        InputNone = 0,
        InputFind = 1,
        InputGoToLine = 2
    };

    TravikTextEditor(Framework* framework, OrvaniteStorageItemWidget* item);

    static QStringList SupportedSuffixes();
    static QString EditorName();
    /// The storage's entry of the text editor: its suffixes and name, and
    /// an editor for a node made with the framework.
    static OrvaniteStorageEditor StorageEditor(Framework* framework);
    /// The file-type label of a suffix; "" for suffixes without one.
    static QString ResourceDescriptionFor(const QString& suffix);

    void ResourceDownloaded(QByteArray data) override;
    /// The cursor's line and column take the emptied line (after a save).
    void MessageLineCleared() override;
    SerializationResult ResourceData() override;

    TravikPlainTextEdit* TextEdit() const { return editor_; }
    int InputModeNow() const { return inputMode_; }
    QFrame* InputFrame() const { return inputFrame_; }
    QLineEdit* InputLine() const { return inputLine_; }
    QLabel* InputStatus() const { return labelInputStatus_; }
    QCheckBox* MatchCase() const { return checkboxInput_; }
    bool AutoIndentation() const { return autoIndentation_; }
    /// The read-only notice of a file that cannot be saved safely, or "".
    QString Notice() const { return notice_; }

public slots:
    void SetAutoIndentationEnabled(bool enabled);
    void SetShowWhitespace(bool show);
    void SetWordWrapEnabled(bool enabled);
    void IncreaseFontSize();
    void DecreaseFontSize();
    void ResetFontSize();
    void SetFontPointSize(int pointSize);
    void OnFindPressed();
    void OnGoToPressed();
    void OnConvertTabsToSpaces();
    void OnDocumentEdited();
    void OnInputTextChanged(QString text);
    void OnInputCheckBoxChange(bool checked);
    void UpdateInputState();
    void ClearInputState();
    void UpdateInputGeometry();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildInputBar();
    void BuildMenus();
    void WriteSetting(const QString& key, const QVariant& value);
    QVariant DeclareSetting(const QString& key, const QVariant& defaultValue);
    bool HandleKey(QKeyEvent* event);
    void OpenInputBar(InputMode mode, const QString& info);
    void UpdateFind();
    void UpdateGoTo();
    void ShowMarks();
    /// The base's message line back to the read-only notice, or empty.
    void RestoreMessage();
    Qt::CaseSensitivity SearchCase() const;
    void SetText(const QString& text);

    /// Leading white space of the cursor's line (spaces and tabs); without
    /// full, at most the cursor's column.
    static int TextCursorWhitespaceLineStart(const QTextCursor& cursor, bool full);
    void TextCursorIndent(bool indent);

    TravikPlainTextEdit* editor_ = nullptr;
    int inputMode_ = InputNone;
    QLineEdit* inputLine_ = nullptr;
    QFrame* inputFrame_ = nullptr;
    QLabel* labelInputInfo_ = nullptr;
    QLabel* labelInputStatus_ = nullptr;
    QCheckBox* checkboxInput_ = nullptr;
    bool autoIndentation_ = true;
    QString lastSearchTerm_;
    QList<QTextEdit::ExtraSelection> matches_;
    int currentMatch_ = 0;
    /// The text changed after the matches were found.
    bool matchesStale_ = false;
    /// The file's lines ended in CR LF: saved so again.
    bool crlf_ = false;
    /// The file began with a UTF-8 byte order mark: saved with it again.
    bool bom_ = false;
    QString notice_;
};
