/*
 * Provides a plain text editing widget with a gutter for line numbers down its left side. The
 * gutter holds nothing but a pointer to the editor: it asks the editor for its width and hands its
 * paint events back. That width comes from metrics_ and the block count, and serves both as the
 * viewport's left margin and as the gutter's geometry. Font changes, block count changes,
 * scrolling and cursor moves arrive as signals or events and refresh the part they affect.
 */
#include "TravikPlainTextEdit.h"

#include "ITravikSyntaxHighlighter.h"

#include <QLabel>
#include <QPainter>
#include <QTextBlock>

const QColor TravikPlainTextLineNumberArea::cBackground(39, 40, 34);
const QColor TravikPlainTextLineNumberArea::cNumber(143, 144, 138);

// The selector matches by object name, so the constructor's setObjectName must keep the same
// string or the theme stops applying.
const QString TravikPlainTextEdit::submlimeThemeStyleSheet =
    "QPlainTextEdit#TravikPlainTextEdit {     background-color: rgb(39, 40, 34);     color: rgb(248, 248, 242);     "
    "font-family: Consolas, Courier New;     border: 0px;     selection-background-color: rgb(255, 231, 146);     "
    "selection-color: rgb(0, 0, 0); }";
const QColor TravikPlainTextEdit::cCurrentLine(44, 45, 39);

namespace
{
// Feeds metrics_ in the constructor's initialiser list, so that a gutter width can be worked out
// before SetFontPointSize is first called.
QFont StartFont()
{
    QFont font("Consolas, Courier New", 11);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setFixedPitch(true);
    return font;
}
}

// Gutter

TravikPlainTextLineNumberArea::TravikPlainTextLineNumberArea(TravikPlainTextEdit* editor)
    : QWidget(editor), editor_(editor)
{
    setObjectName("TravikPlainTextLineNumberArea");
}

QSize TravikPlainTextLineNumberArea::sizeHint() const
{
    return QSize(editor_->lineNumberAreaWidth(), 0);
}

void TravikPlainTextLineNumberArea::paintEvent(QPaintEvent* event)
{
    editor_->lineNumberAreaPaintEvent(event);
}

// Editing widget

TravikPlainTextEdit::TravikPlainTextEdit(const QString& suffix, QWidget* parent)
    : QPlainTextEdit(parent), metrics_(StartFont())
{
    setObjectName("TravikPlainTextEdit");
    highlighter_ = ITravikSyntaxHighlighter::TryCreateHighlighter(suffix, document());
    lineNumberArea_ = new TravikPlainTextLineNumberArea(this);
    connect(this, SIGNAL(blockCountChanged(int)), this, SLOT(updateLineNumberAreaWidth()));
    connect(this, SIGNAL(updateRequest(QRect, int)), this, SLOT(updateLineNumberArea(QRect, int)));
    connect(this, SIGNAL(cursorPositionChanged()), this, SLOT(highlightCurrentLine()));
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
    highlightCurrentLine();
}

void TravikPlainTextEdit::RemoveHighlighter()
{
    // The highlighter may be null here, in which case the delete does nothing.
    delete highlighter_.data();
    highlighter_ = nullptr;
}

QString TravikPlainTextEdit::Text() const
{
    QString text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
    {
        // The line feed goes before each block but the first, so the blocks "a", "" and "b" give
        // a, two line feeds and b.
        if (block != document()->begin())
            text += '\n';
        text += block.text();
    }
    return text;
}

void TravikPlainTextEdit::SetFontPointSize(int pointSize)
{
    // The style sheet's font family first.
    ensurePolished();
    QFont f = font();
    f.setPointSize(pointSize);
    f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    f.setFixedPitch(true);
    setFont(f);
    // Called directly as well, since setFont need not send a FontChange event when the font stays
    // the same.
    FontChanged();
}

void TravikPlainTextEdit::FontChanged()
{
    metrics_ = QFontMetrics(font());
    setTabStopDistance(4 * metrics_.horizontalAdvance(' '));
    updateLineNumberAreaWidth();
    lineNumberArea_->update();
}

void TravikPlainTextEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // A style sheet may change the font after SetFontPointSize.
    if (event->type() == QEvent::FontChange && lineNumberArea_)
        FontChanged();
}

int TravikPlainTextEdit::lineNumberAreaWidth()
{
    int digits = 1;
    // Each division by ten adds a digit: 1000 lines pass through 100, 10 and 1, giving 4 digits
    // and a width of six zeros plus 5 pixels.
    for (int max = qMax(1, blockCount()); max >= 10; max /= 10)
        ++digits;
    return metrics_.horizontalAdvance('0') * (digits + 2) + 5;
}

void TravikPlainTextEdit::updateLineNumberAreaWidth()
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void TravikPlainTextEdit::updateLineNumberArea(QRect rect, int dy)
{
    // A non-zero dy is a scroll in pixels, so the numbers already drawn move along; otherwise the
    // strip level with the changed text is repainted.
    if (dy)
        lineNumberArea_->scroll(0, dy);
    else
        lineNumberArea_->update(0, rect.y(), lineNumberArea_->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth();
}

void TravikPlainTextEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    lineNumberArea_->setGeometry(QRect(cr.left(), cr.top(), lineNumberAreaWidth(), cr.height()));
}

void TravikPlainTextEdit::highlightCurrentLine()
{
    if (currentLineHighlight_)
    {
        QList<QTextEdit::ExtraSelection> selections;
        if (!isReadOnly())
        {
            QTextEdit::ExtraSelection line;
            line.format.setBackground(cCurrentLine);
            line.format.setProperty(QTextFormat::FullWidthSelection, true);
            line.cursor = textCursor();
            // Without this, the colour would follow the user's selection instead of the line the
            // cursor is on.
            line.cursor.clearSelection();
            selections << line;
        }
        setExtraSelections(selections);
    }
    // A read-only text keeps the notice that says why in the label.
    if (statusLabel_ && !isReadOnly())
    {
        const QTextCursor cursor = textCursor();
        statusLabel_->setText(QString("Line %1 Column %2").arg(cursor.blockNumber() + 1).arg(cursor.positionInBlock()));
    }
}

void TravikPlainTextEdit::lineNumberAreaPaintEvent(QPaintEvent* event)
{
    QPainter painter(lineNumberArea_);
    painter.fillRect(event->rect(), TravikPlainTextLineNumberArea::cBackground);
    painter.setPen(TravikPlainTextLineNumberArea::cNumber);

    QTextBlock block = firstVisibleBlock();
    if (!block.isValid())
        return;
    // contentOffset turns document coordinates into viewport ones, which the gutter shares because
    // both start at the same top edge.
    int top = int(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + int(blockBoundingRect(block).height());
    QFont numbers = font();
    // A pixel size must be above zero, hence qMax; a block 20 pixels high gives numbers of 16
    // pixels.
    numbers.setPixelSize(qMax(1, int(0.8 * blockBoundingRect(block).height())));
    painter.setFont(numbers);
    const QFontMetrics fm(numbers);
    const int width = lineNumberArea_->width() - 10;
    while (block.isValid() && top <= event->rect().bottom())
    {
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, width, fm.height(), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(block.blockNumber() + 1));
        block = block.next();
        top = bottom;
        bottom = top + int(blockBoundingRect(block).height());
    }
}
