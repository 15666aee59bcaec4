// The text editor's editing widget: a plain text editor with a line-number
// gutter, a highlighted current line, the colouring chosen by the file's
// suffix and the dark theme, and the gutter itself.
#pragma once

#include "ITravikSyntaxHighlighter.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

class QLabel;
class TravikPlainTextEdit;

class TravikPlainTextLineNumberArea : public QWidget
{
    Q_OBJECT
public:
    explicit TravikPlainTextLineNumberArea(TravikPlainTextEdit* editor);
    QSize sizeHint() const override;

    static const QColor cBackground;  ///< rgb(39, 40, 34)
    static const QColor cNumber;      ///< rgb(143, 144, 138)

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TravikPlainTextEdit* editor_;
};

class TravikPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    /// The dark theme of the editing widget.
    static const QString submlimeThemeStyleSheet;
    static const QColor cCurrentLine;  ///< rgb(44, 45, 39)

    TravikPlainTextEdit(const QString& suffix, QWidget* parent = nullptr);

    /// Monospace font of that point size (as given); tab stops of four spaces.
    void SetFontPointSize(int pointSize);
    int lineNumberAreaWidth();
    void lineNumberAreaPaintEvent(QPaintEvent* event);
    TravikPlainTextLineNumberArea* LineNumberArea() const { return lineNumberArea_; }

    /// Null for suffixes without colouring (and after RemoveHighlighter).
    ITravikSyntaxHighlighter* Highlighter() const { return highlighter_; }
    /// Drops the colouring (a text too large to colour).
    void RemoveHighlighter();

    /// The label that shows the cursor position; null shows none.
    void SetStatusLabel(QLabel* label) { statusLabel_ = label; }
    /// While off, the extra selections are the caller's (find marks).
    void SetCurrentLineHighlightEnabled(bool enabled) { currentLineHighlight_ = enabled; }
    bool IsCurrentLineHighlightEnabled() const { return currentLineHighlight_; }

    /// The document's text exactly: block texts joined by line feeds, with
    /// no character replaced (toPlainText turns non-breaking spaces into
    /// blanks).
    QString Text() const;

public slots:
    void updateLineNumberAreaWidth();
    void highlightCurrentLine();
    void updateLineNumberArea(QRect rect, int dy);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Metrics, tab stops and gutter width of the widget's font.
    void FontChanged();

    QPointer<QLabel> statusLabel_;
    bool currentLineHighlight_ = true;
    QPointer<ITravikSyntaxHighlighter> highlighter_;
    QFontMetrics metrics_;
    TravikPlainTextLineNumberArea* lineNumberArea_ = nullptr;
};
