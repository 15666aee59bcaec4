/*
 * Implements the editor window for text assets around a TravikPlainTextEdit. ResourceDownloaded
 * decodes the bytes and notes the byte order mark and line ending style, which ResourceData uses
 * to build the bytes to save; a non-empty notice_ makes the text read-only and blocks saving.
 * Keys, wheel and focus pass through eventFilter, which decides between the text and an input bar
 * laid over it. That bar serves both find and go to line, with inputMode_ telling them apart, and
 * ClearInputState returns everything to plain editing. Settings are applied from the configuration
 * while the menus are built.
 */
#include "TravikTextEditor.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "ITravikSyntaxHighlighter.h"
#include "TravikPlainTextEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextDocument>
#include <QWheelEvent>

const QString TravikTextEditor::cSettingsSection = "text-editor";

namespace
{
const QString cAutoIndentation = "auto indentation";
const QString cShowWhitespace = "show whitespace";
const QString cWordWrap = "word wrap";
const QString cFontSize = "font size";
const int cDefaultFontSize = 11;
// Shared by the Tab key, the extra indent after an opening brace and the conversion of tabs, so
// these stay in step.
const int cIndentWidth = 4;

bool IsValidUtf8(const QByteArray& data)
{
    // The state collects what the decoder could not use: invalidChars counts malformed bytes, and
    // remainingChars is non-zero when the data ends in the middle of a multi-byte character. Empty
    // data passes.
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    codec->toUnicode(data.constData(), data.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

int LeadingWhitespace(const QString& line)
{
    // Counts characters, not columns, so a tab adds one just as a space does.
    int n = 0;
    while (n < line.size() && (line.at(n) == ' ' || line.at(n) == '\t'))
        ++n;
    return n;
}
}

void TravikTextEditor::MessageLineCleared()
{
    // highlightCurrentLine writes the cursor position into the label again, unless the text is
    // read-only. The check covers a call made before the constructor has created the editor.
    if (editor_)
        editor_->highlightCurrentLine();
}

TravikTextEditor::TravikTextEditor(Framework* framework, OrvaniteStorageItemWidget* item)
    : ITravikAssetEditor(framework, item, EditorName(), QString())
{
    // 1. The editing widget.
    editor_ = new TravikPlainTextEdit(suffix_, this);
    editor_->setStyleSheet(TravikPlainTextEdit::submlimeThemeStyleSheet);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFrameShadow(QFrame::Plain);
    editor_->setLineWidth(0);
    // Stays disabled until ResourceDownloaded has the data, so nothing can be typed into a text
    // that is about to be replaced.
    editor_->setEnabled(false);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor_->installEventFilter(this);
    // Wheel events reach the viewport, not the scroll area.
    editor_->viewport()->installEventFilter(this);
    editor_->verticalScrollBar()->installEventFilter(this);
    editor_->horizontalScrollBar()->installEventFilter(this);
    editor_->setCenterOnScroll(true);
    editor_->SetStatusLabel(ui_.labelMessage);

    // Both builders use editor_: the bar becomes its child, and the menus apply the stored
    // settings to it at once.
    BuildInputBar();
    BuildMenus();

    ui_.contentLayout->addWidget(editor_);
    SetResourceDescription(ResourceDescriptionFor(suffix_));
    // The suffix is lowered first, so TXML in capitals is barred from saving as well.
    if (suffix_.toLower() == "txml")
        SetSaveEnabled(false);

    if (!RestoreGeometryFromConfig(cSettingsSection, true))
        resize(900, 550);
}

QStringList TravikTextEditor::SupportedSuffixes()
{
    return {"material", "particle", "js", "webtravikjs", "py", "avatar", "orvaniteavatar",
            "dae", "obj", "mtl", "json", "txt", "xml", "txml"};
}

QString TravikTextEditor::EditorName()
{
    return "Text Editor";
}

OrvaniteStorageEditor TravikTextEditor::StorageEditor(Framework* framework)
{
    OrvaniteStorageEditor entry;
    entry.kind = OrvaniteStorageEditor::TextEditor;
    entry.supportedSuffixes = &TravikTextEditor::SupportedSuffixes;
    entry.editorName = &TravikTextEditor::EditorName;
    // The lambda keeps a copy of the framework pointer, so the framework must outlive every use of
    // this entry. Each call makes a new editor.
    entry.create = [framework](OrvaniteStorageItemWidget* node) -> ITravikAssetEditor* {
        return new TravikTextEditor(framework, node);
    };
    return entry;
}

QString TravikTextEditor::ResourceDescriptionFor(const QString& suffix)
{
    // Case is ignored. The supported suffixes avatar and orvaniteavatar have no description here
    // and reach the null string at the end.
    const QString s = suffix.toLower();
    if (s == "js" || s == "webtravikjs")
        return "JavaScript";
    if (s == "material")
        return "Ogre Material Script";
    if (s == "particle")
        return "Ogre Particle Script";
    if (s == "json")
        return "JSON";
    if (s == "txt")
        return "Plain Text";
    if (s == "py")
        return "Python";
    if (s == "xml")
        return "XML";
    if (s == "obj")
        return "Wavefront OBJ";
    if (s == "mtl")
        return "Wavefront Material";
    if (s == "dae")
        return "COLLADA XML";
    if (s == "txml")
        return "Orvanite Scene Description (read only)";
    return QString();
}

void TravikTextEditor::BuildInputBar()
{
    // A child of the editor and in no layout, so it floats over the text and UpdateInputGeometry
    // has to place it.
    inputFrame_ = new QFrame(editor_);
    inputFrame_->setObjectName("inputFrame");
    inputFrame_->setFixedHeight(30);
    labelInputInfo_ = new QLabel(inputFrame_);
    labelInputInfo_->setObjectName("labelInputInfo");
    labelInputStatus_ = new QLabel(inputFrame_);
    labelInputStatus_->setObjectName("labelInputStatus");
    checkboxInput_ = new QCheckBox("Match case", inputFrame_);
    checkboxInput_->setObjectName("checkboxInput");
    checkboxInput_->setChecked(false);
    inputLine_ = new QLineEdit(inputFrame_);
    inputLine_->setObjectName("inputLine");
    inputLine_->installEventFilter(this);
    inputLine_->hide();
    connect(checkboxInput_, SIGNAL(toggled(bool)), this, SLOT(OnInputCheckBoxChange(bool)));
    connect(inputLine_, SIGNAL(returnPressed()), this, SLOT(UpdateInputState()));
    // textEdited fires for typing but not for setText or clear, so the code can fill the line
    // without starting a search.
    connect(inputLine_, SIGNAL(textEdited(const QString&)), this, SLOT(OnInputTextChanged(const QString&)));

    auto* layout = new QHBoxLayout(inputFrame_);
    layout->setSpacing(6);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(labelInputInfo_);
    layout->addWidget(inputLine_);
    layout->addWidget(labelInputStatus_);
    layout->addWidget(checkboxInput_);
    inputFrame_->hide();
}

void TravikTextEditor::BuildMenus()
{
    QMenu* tools = ToolsMenu();
    QAction* find = tools->addAction("Find...");
    find->setShortcut(QKeySequence("Ctrl+F"));
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QAction* goTo = tools->addAction("Go to line...");
    goTo->setShortcut(QKeySequence("Ctrl+G"));
    goTo->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QAction* convert = tools->addAction("Convert tabs to spaces");
    // The shortcuts work in the whole window, not only while the menu shows.
    addAction(find);
    addAction(goTo);
    connect(find, SIGNAL(triggered()), this, SLOT(OnFindPressed()));
    connect(goTo, SIGNAL(triggered()), this, SLOT(OnGoToPressed()));
    connect(convert, SIGNAL(triggered()), this, SLOT(OnConvertTabsToSpaces()));

    QMenu* settings = SettingsMenu();
    QAction* autoIndent = settings->addAction("Auto indentation");
    autoIndent->setCheckable(true);
    // The member is set directly and the box checked before the signal is connected, so restoring
    // the value does not write it back.
    autoIndentation_ = DeclareSetting(cAutoIndentation, true).toBool();
    autoIndent->setChecked(autoIndentation_);
    connect(autoIndent, SIGNAL(toggled(bool)), this, SLOT(SetAutoIndentationEnabled(bool)));

    QAction* whitespace = settings->addAction("View whitespace");
    whitespace->setCheckable(true);
    const bool showWhitespace = DeclareSetting(cShowWhitespace, false).toBool();
    whitespace->setChecked(showWhitespace);
    connect(whitespace, SIGNAL(toggled(bool)), this, SLOT(SetShowWhitespace(bool)));
    // Applied by hand because setChecked emits nothing when the value does not change, and the
    // signal was not yet connected anyway. Word wrap below works the same way.
    SetShowWhitespace(showWhitespace);

    QAction* wrap = settings->addAction("Word wrap");
    wrap->setCheckable(true);
    const bool wordWrap = DeclareSetting(cWordWrap, true).toBool();
    wrap->setChecked(wordWrap);
    connect(wrap, SIGNAL(toggled(bool)), this, SLOT(SetWordWrapEnabled(bool)));
    SetWordWrapEnabled(wordWrap);

    // Goes straight to the widget, since this class's own SetFontPointSize would also write the
    // value to the configuration.
    editor_->SetFontPointSize(DeclareSetting(cFontSize, cDefaultFontSize).toInt());
    QMenu* fontSize = settings->addMenu("Font size");
    connect(fontSize->addAction("Larger (Cltr + Wheel up)"), SIGNAL(triggered()), this, SLOT(IncreaseFontSize()));
    connect(fontSize->addAction("Smaller (Cltr + Wheel down)"), SIGNAL(triggered()), this, SLOT(DecreaseFontSize()));
    fontSize->addSeparator();
    connect(fontSize->addAction("Reset"), SIGNAL(triggered()), this, SLOT(ResetFontSize()));
}

QVariant TravikTextEditor::DeclareSetting(const QString& key, const QVariant& defaultValue)
{
    // Without a framework or a configuration the default is used and, in WriteSetting, the change
    // lasts only as long as the editor.
    ConfigAPI* config = Fw() ? Fw()->Config() : nullptr;
    return config ? config->DeclareSetting(cConfigFile, cSettingsSection, key, defaultValue) : defaultValue;
}

void TravikTextEditor::WriteSetting(const QString& key, const QVariant& value)
{
    if (ConfigAPI* config = Fw() ? Fw()->Config() : nullptr)
        config->Write(cConfigFile, cSettingsSection, key, value);
}

// Data

void TravikTextEditor::ResourceDownloaded(QByteArray data)
{
    editor_->setEnabled(true);
    QString text;
    if (data.size() > cMaxEditableSize)
    {
        // Colouring and laying out such a text freezes the client: shown
        // as it is, uncoloured and unsaveable.
        notice_ = "The file is larger than 16 MiB: opened read-only and without colouring";
        // Must come before setPlainText, or the whole text would be coloured once first.
        editor_->RemoveHighlighter();
    }
    if (!IsValidUtf8(data))
    {
        // Saving would write it back in another encoding.
        notice_ = "The file is not UTF-8 text: opened read-only, saving would change its encoding";
        // Latin-1 gives every byte a character, so the text can be shown whatever the bytes are.
        // If the file is too large as well, this notice replaces the earlier one.
        text = QString::fromLatin1(data);
    }
    else
    {
        // Qt drops a byte order mark when decoding: kept aside and written back.
        bom_ = data.startsWith("\xEF\xBB\xBF");
        text = QString::fromUtf8(bom_ ? data.mid(3) : data);
    }
    // True when every line feed follows a carriage return: two pairs and two line feeds qualify,
    // one pair and two line feeds do not. A file with mixed endings is therefore saved with line
    // feeds alone.
    crlf_ = data.contains("\r\n") && data.count("\r\n") == data.count('\n');
    if (!notice_.isEmpty())
    {
        editor_->setReadOnly(true);
        SetSaveEnabled(false);
    }
    editor_->setPlainText(text);
    editor_->updateLineNumberAreaWidth();
    editor_->repaint();
    // The message is restored first, because highlightCurrentLine then writes the cursor position
    // over the cleared label. For a read-only text it leaves the label alone and the notice stays.
    RestoreMessage();
    editor_->highlightCurrentLine();
    // Connected after the first setPlainText, so loading the file does not count as an edit.
    // UniqueConnection keeps a later download from connecting the slot twice.
    connect(editor_, SIGNAL(textChanged()), this, SLOT(OnDocumentEdited()), Qt::UniqueConnection);
}

ITravikAssetEditor::SerializationResult TravikTextEditor::ResourceData()
{
    SerializationResult result;
    // Returns before ok is set, so a text shown read-only because of a notice yields no data to
    // save.
    if (!notice_.isEmpty())
        return result;
    QString text = editor_->Text();
    if (crlf_)
        text.replace('\n', "\r\n");
    result.ok = true;
    // The mark goes in front of the encoded text, undoing the mid(3) of ResourceDownloaded.
    result.data = (bom_ ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    return result;
}

void TravikTextEditor::SetText(const QString& text)
{
    // setPlainText also resets the undo history and emits textChanged, through which
    // OnDocumentEdited marks the asset as touched.
    editor_->setPlainText(text);
}

void TravikTextEditor::OnConvertTabsToSpaces()
{
    if (editor_->isReadOnly())
        return;
    QString text = editor_->Text();
    // Leaving early keeps a text without tabs from being replaced by itself and marked as edited.
    if (!text.contains('\t'))
        return;
    // Every tab becomes four spaces whatever its column: a, tab, b turns into a, four spaces, b.
    SetText(text.replace('\t', QString(cIndentWidth, ' ')));
}

void TravikTextEditor::OnDocumentEdited()
{
    // The list in matches_ was built from the old text; OnFindPressed reads this flag and searches
    // again.
    matchesStale_ = true;
    Touched();
}

void TravikTextEditor::RestoreMessage()
{
    if (notice_.isEmpty())
        ClearMessage();
    else
        SetError(notice_);
}

// Settings

void TravikTextEditor::SetAutoIndentationEnabled(bool enabled)
{
    autoIndentation_ = enabled;
    WriteSetting(cAutoIndentation, enabled);
}

void TravikTextEditor::SetShowWhitespace(bool show)
{
    WriteSetting(cShowWhitespace, show);
    // Starts from the document's present option so that its other settings survive.
    QTextOption option = editor_->document()->defaultTextOption();
    if (show)
        option.setFlags(option.flags() | QTextOption::ShowTabsAndSpaces);
    else
        option.setFlags(option.flags() & ~QTextOption::ShowTabsAndSpaces);
    editor_->document()->setDefaultTextOption(option);
}

void TravikTextEditor::SetWordWrapEnabled(bool enabled)
{
    WriteSetting(cWordWrap, enabled);
    editor_->setWordWrapMode(enabled ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
}

void TravikTextEditor::IncreaseFontSize()
{
    SetFontPointSize(editor_->font().pointSize() + 1);
}

void TravikTextEditor::DecreaseFontSize()
{
    SetFontPointSize(editor_->font().pointSize() - 1);
}

void TravikTextEditor::ResetFontSize()
{
    SetFontPointSize(cDefaultFontSize);
}

void TravikTextEditor::SetFontPointSize(int pointSize)
{
    // Font sizes must be positive: making the text smaller at size 1 asks for 0 and stays at 1.
    pointSize = qMax(1, pointSize);
    editor_->SetFontPointSize(pointSize);
    WriteSetting(cFontSize, pointSize);
}

// Keys and wheel

bool TravikTextEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (!editor_ || !inputLine_)  // still being built
        return ITravikAssetEditor::eventFilter(watched, event);
    const bool onText = watched == editor_ || watched == editor_->viewport() ||
                        watched == editor_->verticalScrollBar() || watched == editor_->horizontalScrollBar();
    // Visibility counts as well as focus, because clicking into the text moves the focus while the
    // bar still shows.
    const bool barOpen = inputLine_->hasFocus() || inputLine_->isVisible();
    switch (event->type())
    {
    case QEvent::Wheel:
        if (onText)
        {
            auto* wheel = static_cast<QWheelEvent*>(event);
            // Control must be the sole modifier; other combinations scroll as usual. Returning
            // true keeps the text from scrolling while its size changes.
            if (wheel->modifiers() == Qt::ControlModifier)
            {
                SetFontPointSize(editor_->font().pointSize() + (wheel->angleDelta().y() > 0 ? 1 : -1));
                wheel->accept();
                return true;
            }
        }
        break;
    case QEvent::KeyPress:
        if (watched == editor_)
        {
            // While the bar is open the text takes no keys, so the matches cannot go stale under
            // the marks.
            if (barOpen)
                return true;
            return HandleKey(static_cast<QKeyEvent*>(event));
        }
        if (watched == inputLine_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        {
            ClearInputState();
            return true;
        }
        break;
    case QEvent::FocusIn:
        if (watched == editor_ && barOpen)
        {
            ClearInputState();
            return true;
        }
        break;
    case QEvent::Resize:
        if (watched == editor_)
            UpdateInputGeometry();
        break;
    default:
        break;
    }
    return ITravikAssetEditor::eventFilter(watched, event);
}

bool TravikTextEditor::HandleKey(QKeyEvent* event)
{
    const bool editable = !editor_->isReadOnly();
    switch (event->key())
    {
    case Qt::Key_Home:
    {
        QTextCursor cursor = editor_->textCursor();
        const int n = TextCursorWhitespaceLineStart(cursor, true);
        // At or left of the first visible character the key keeps its normal meaning. In a line
        // with four leading spaces, Home at column 6 goes to column 4, and a second press goes on
        // to the line start.
        if (cursor.positionInBlock() <= n)
            return false;
        const QTextCursor::MoveMode mode =
            event->modifiers() == Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
        cursor.movePosition(QTextCursor::StartOfBlock, mode);
        cursor.movePosition(QTextCursor::Right, mode, n);
        editor_->setTextCursor(cursor);
        return true;
    }
    case Qt::Key_Escape:
        ClearInputState();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    {
        if (!autoIndentation_ || !editable)
            return false;
        QTextCursor cursor = editor_->textCursor();
        int n = TextCursorWhitespaceLineStart(cursor, false);
        const int column = cursor.positionInBlock();
        // The test for column 0 comes first because at(-1) would be out of range. After "{" at the
        // end of a line indented by 4, n becomes 8 and the new line starts with eight spaces.
        if (column > 0 && cursor.block().text().at(column - 1) == '{')
            n += cIndentWidth;
        // With nothing to indent, the widget's own handling of the key does the job.
        if (n <= 0)
            return false;
        cursor.clearSelection();
        cursor.insertText("\n" + QString(n, ' '));
        editor_->setTextCursor(cursor);
        return true;
    }
    case Qt::Key_Tab:
        if (!editable)
            return false;
        TextCursorIndent(event->modifiers() != Qt::ShiftModifier);
        return true;
    case Qt::Key_Backtab:
        if (!editable)
            return false;
        // Qt usually reports Shift+Tab as Key_Backtab rather than Key_Tab with Shift, hence the
        // two cases.
        TextCursorIndent(false);
        return true;
    default:
        return false;
    }
}

// Counts the white space that starts the cursor's line; unless full is set, at most up to the
// cursor. With four leading spaces and the cursor at column 2 the result is 2: Enter adds two
// spaces, the two after the cursor move down with the text, and it keeps its indent of 4.
int TravikTextEditor::TextCursorWhitespaceLineStart(const QTextCursor& cursor, bool full)
{
    const int n = LeadingWhitespace(cursor.block().text());
    if (!full && cursor.positionInBlock() < n)
        return cursor.positionInBlock();
    return n;
}

void TravikTextEditor::TextCursorIndent(bool indent)
{
    QTextCursor cursor = editor_->textCursor();
    QTextDocument* doc = editor_->document();
    const int s = cursor.selectionStart();
    const QTextBlock first = doc->findBlock(s);
    const QTextBlock last = doc->findBlock(cursor.selectionEnd());
    const bool singleLine = first == last;
    if (singleLine)
    {
        // With text to the left of the cursor, Tab means four spaces at that point rather than an
        // indent of the line, and removing an indent does nothing.
        const QString left = first.text().left(s - first.position());
        if (!left.trimmed().isEmpty())
        {
            if (indent)
            {
                cursor.setPosition(s);
                cursor.insertText(QString(cIndentWidth, ' '));
                editor_->setTextCursor(cursor);
            }
            return;
        }
    }

    int firstCount = 0;
    QTextCursor edit(doc);
    // Groups the changes to all lines into a single undo step.
    edit.beginEditBlock();
    for (QTextBlock block = first; block.isValid(); block = block.next())
    {
        const int d = LeadingWhitespace(block.text());
        int count;
        // Moves to the next or previous multiple of four. An indent of 6 gains 2 or loses 2, an
        // indent of 8 gains 4 or loses 4, and 0 has nothing to lose.
        if (indent)
            count = cIndentWidth - d % cIndentWidth;
        else
            count = d == 0 ? 0 : (d % cIndentWidth == 0 ? cIndentWidth : d % cIndentWidth);
        // Asked for again on each pass, because changes to earlier lines shift the positions of
        // those below.
        edit.setPosition(block.position());
        if (indent)
            edit.insertText(QString(count, ' '));
        else if (count > 0)
        {
            edit.setPosition(block.position() + count, QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        }
        if (block == first)
            firstCount = count;
        if (block == last)
            break;
    }
    edit.endEditBlock();

    if (singleLine)
    {
        const int lineStart = first.position();
        // s dates from before the edit, so the change is added or taken off. The lower bound
        // matters when the cursor stood inside the removed spaces: column 1 minus 2 would land on
        // the line above.
        cursor.setPosition(indent ? s + firstCount : qMax(lineStart, s - firstCount));
    }
    else
    {
        cursor.setPosition(first.position());
        // length() includes the block separator, hence the -1. Selecting the lines in full lets
        // Tab be pressed repeatedly on the same lines.
        cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    }
    editor_->setTextCursor(cursor);
}

// Find and go to line

void TravikTextEditor::OpenInputBar(InputMode mode, const QString& info)
{
    // Drops the marks, text and message of a bar that may still be open in the other mode.
    ClearInputState();
    inputMode_ = mode;
    editor_->clearFocus();
    inputFrame_->show();
    inputLine_->show();
    checkboxInput_->setVisible(mode == InputFind);
    labelInputStatus_->hide();
    labelInputInfo_->setText(info);
    inputLine_->clear();
    inputLine_->setFocus();
    // Has to come last, since it does nothing while the frame is hidden and hides it again when no
    // mode is set.
    UpdateInputGeometry();
}

void TravikTextEditor::OnFindPressed()
{
    OpenInputBar(InputFind, "Find");
    if (lastSearchTerm_.isEmpty())
        return;
    if (matchesStale_)
    {
        // The text changed under the old matches: search again.
        const QString term = lastSearchTerm_;
        // Forgetting the term makes UpdateFind treat it as new and rebuild the list.
        lastSearchTerm_.clear();
        inputLine_->setText(term);
        UpdateInputState();
        return;
    }
    ShowMarks();
    // UpdateFind steps forward for an unchanged term, so this steps back first to return to the
    // same match. With 3 matches, index 0 becomes 2 and then 0 again; adding the size avoids a
    // negative remainder.
    if (!matches_.isEmpty())
        currentMatch_ = (currentMatch_ + matches_.size() - 1) % matches_.size();
    inputLine_->setText(lastSearchTerm_);
    UpdateInputState();
}

void TravikTextEditor::OnGoToPressed()
{
    OpenInputBar(InputGoToLine, "Go to line");
}

Qt::CaseSensitivity TravikTextEditor::SearchCase() const
{
    return checkboxInput_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

void TravikTextEditor::OnInputTextChanged(QString text)
{
    // Calling UpdateFind with an equal term would jump to the next match, so a change of case
    // alone is ignored while case does not matter.
    if (inputMode_ == InputFind && text.compare(lastSearchTerm_, SearchCase()) != 0)
        UpdateInputState();
}

void TravikTextEditor::OnInputCheckBoxChange(bool)
{
    if (inputMode_ != InputFind)
        return;
    // The term itself has not changed, so without this the search would move on instead of
    // starting over with the new case rule.
    lastSearchTerm_.clear();
    UpdateInputState();
}

void TravikTextEditor::UpdateInputState()
{
    if (inputMode_ == InputFind)
        UpdateFind();
    else if (inputMode_ == InputGoToLine)
        UpdateGoTo();
}

void TravikTextEditor::ShowMarks()
{
    // Comes first: each later cursor move runs highlightCurrentLine, which would otherwise replace
    // the marks with the line highlight.
    editor_->SetCurrentLineHighlightEnabled(false);
    editor_->setExtraSelections(matches_);
}

void TravikTextEditor::UpdateFind()
{
    const QString term = inputLine_->text();
    // A blank term always counts as new, so that it clears the old result instead of stepping
    // through it.
    const bool isNew = term.trimmed().isEmpty() || term.compare(lastSearchTerm_, SearchCase()) != 0;
    if (isNew)
    {
        lastSearchTerm_ = term;
        matches_.clear();
        currentMatch_ = 0;
        matchesStale_ = false;
        if (term.trimmed().isEmpty())
        {
            editor_->setExtraSelections({});
            labelInputStatus_->clear();
            labelInputStatus_->hide();
            return;
        }
        QTextDocument* doc = editor_->document();
        const QTextDocument::FindFlags flags =
            checkboxInput_->isChecked() ? QTextDocument::FindCaseSensitively : QTextDocument::FindFlags();
        QTextCharFormat mark;
        mark.setBackground(QColor(39, 40, 42));
        mark.setForeground(QColor(255, 231, 146));
        QTextCursor found = doc->find(term, 0, flags);
        while (!found.isNull())
        {
            QTextEdit::ExtraSelection selection;
            selection.cursor = found;
            selection.format = mark;
            matches_ << selection;
            // Searching on from the found cursor starts behind its selection, so matches do not
            // overlap: "aa" in "aaaa" is found twice. A null cursor ends the loop.
            found = doc->find(term, found, flags);
        }
        ShowMarks();
        if (matches_.isEmpty())
        {
            labelInputStatus_->clear();
            labelInputStatus_->hide();
        }
        else
        {
            editor_->setTextCursor(matches_.first().cursor);
            labelInputStatus_->setText(QString("%1/%2").arg(1).arg(matches_.size()));
        }
    }
    else if (!matches_.isEmpty())
    {
        // Wraps round: after 3/3 comes index 0, shown as 1/3.
        currentMatch_ = (currentMatch_ + 1) % matches_.size();
        editor_->setTextCursor(matches_.at(currentMatch_).cursor);
        labelInputStatus_->setText(QString("%1/%2").arg(currentMatch_ + 1).arg(matches_.size()));
    }
    // OpenInputBar hides the label, so it is shown again once there is a count to display.
    if (labelInputStatus_->isHidden() && !labelInputStatus_->text().isEmpty())
        labelInputStatus_->show();
}

void TravikTextEditor::UpdateGoTo()
{
    bool ok = false;
    // Empty input, other characters and numbers too large for an int all clear ok.
    const int line = inputLine_->text().trimmed().toInt(&ok, 10);
    if (!ok)
    {
        SetMessage("Go to line number input is invalid");
        return;
    }
    QTextDocument* doc = editor_->document();
    const int target = qBound(0, line, doc->blockCount());
    QTextCursor cursor(doc);
    // Blocks are numbered from zero, the user's lines from one.
    if (target > 0)
        cursor.setPosition(doc->findBlockByNumber(target - 1).position());
    RestoreMessage();
    editor_->setTextCursor(cursor);
    // Needed even after setTextCursor, which emits no signal if the cursor was already there; it
    // replaces an earlier message with the position.
    editor_->highlightCurrentLine();
    inputLine_->selectAll();
}

// Closes the bar and gives the text back its focus, line highlight and message. The search term
// and matches_ are kept so that the next find can resume.
void TravikTextEditor::ClearInputState()
{
    inputMode_ = InputNone;
    inputLine_->clear();
    inputLine_->clearFocus();
    labelInputStatus_->clear();
    inputFrame_->hide();
    inputLine_->hide();
    // Must follow the hiding of the input line, or the FocusIn case of eventFilter would still see
    // an open bar and call this again.
    editor_->setFocus();
    editor_->setExtraSelections({});
    // Switched on before highlightCurrentLine below, which leaves the extra selections alone while
    // this is off.
    editor_->SetCurrentLineHighlightEnabled(true);
    RestoreMessage();
    editor_->highlightCurrentLine();
}

void TravikTextEditor::UpdateInputGeometry()
{
    if (!inputFrame_->isVisible())
        return;
    if (inputMode_ == InputNone)
    {
        inputFrame_->hide();
        return;
    }
    const int width = int(0.4 * editor_->width());
    // The viewport ends where the vertical scroll bar begins.
    const int right = editor_->viewport()->geometry().right() + 1;
    inputFrame_->setGeometry(right - width, 0, width, inputFrame_->height());
    inputFrame_->raise();
}

void TravikTextEditor::resizeEvent(QResizeEvent* event)
{
    ITravikAssetEditor::resizeEvent(event);
    UpdateInputGeometry();
}
