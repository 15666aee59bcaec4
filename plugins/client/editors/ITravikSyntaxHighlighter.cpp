/*
 * Colours a text document line by line from a list of regular expressions that subclasses fill
 * through the Add... methods. highlightBlock applies the rules in the order they were added, so
 * where two match the same text the later one wins, and block comments are painted last over
 * everything. Whether a line ends inside a block comment is kept in Qt's block state, which the
 * next line reads through PreviousState. TryCreateHighlighter picks the subclass from a file
 * suffix.
 */
#include "ITravikSyntaxHighlighter.h"

#include "TravikSyntaxHighlighters.h"

#include <QTextBlock>
#include <QTextDocument>

const QColor ITravikSyntaxHighlighter::cGrey(117, 113, 94);
const QColor ITravikSyntaxHighlighter::cCyan(102, 217, 239);
const QColor ITravikSyntaxHighlighter::cPink(249, 38, 114);
const QColor ITravikSyntaxHighlighter::cGreen(166, 226, 46);
const QColor ITravikSyntaxHighlighter::cYellow(230, 219, 116);
const QColor ITravikSyntaxHighlighter::cOrange(253, 151, 31);
const QColor ITravikSyntaxHighlighter::cPurple(174, 129, 255);

namespace
{
QTextCharFormat Foreground(const QColor& colour)
{
    QTextCharFormat format;
    format.setForeground(QBrush(colour, Qt::SolidPattern));
    return format;
}

/// Block state of a line that ends inside a block comment.
const int cInsideComment = 1;
}

// The formats are ready before a subclass's constructor body runs, so it can pass them to its
// rules there.
ITravikSyntaxHighlighter::ITravikSyntaxHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document),
      commentFormat_(Foreground(cGrey)),
      cyanFormat_(Foreground(cCyan)),
      pinkFormat_(Foreground(cPink)),
      greenFormat_(Foreground(cGreen)),
      quoteFormat_(Foreground(cYellow)),
      orangeFormat_(Foreground(cOrange)),
      purpleFormat_(Foreground(cPurple))
{
}

// Accepts the suffix with or without a leading dot and in either case: ".TXML" becomes "txml" and
// gets the XML highlighter. Returns null for an unknown suffix or a null document, so callers must
// check. The document, as the highlighter's parent, owns the result.
ITravikSyntaxHighlighter* ITravikSyntaxHighlighter::TryCreateHighlighter(const QString& suffix, QTextDocument* document)
{
    if (!document)
        return nullptr;
    QString s = suffix;
    if (s.startsWith('.'))
        s.remove(0, 1);
    s = s.toLower();
    if (s == "material")
        return new TravikMaterialHighlighter(document);
    if (s == "js" || s == "webtravikjs")
        return new TravikJavaScriptHighlighter(document);
    if (s == "obj")
        return new TravikObjHighlighter(document);
    if (s == "mtl")
        return new TravikMtlHighlighter(document);
    if (s == "xml" || s == "txml" || s == "dae")
        return new TravikXmlHighlighter(document);
    return nullptr;
}

void ITravikSyntaxHighlighter::AddRule(const QRegExp& pattern, const QTextCharFormat& format)
{
    rules_.append(HighlightRule{pattern, format});
}

void ITravikSyntaxHighlighter::AddRule(const HighlightRule& rule)
{
    rules_.append(rule);
}

// The words go into the pattern unescaped, so they may contain regular expression syntax. Just the
// bracketed word is coloured: LineStartSpaced on "usemtl wood" colours "usemtl", and the space and
// the word after it merely have to be there.
void ITravikSyntaxHighlighter::AddWordRules(const QStringList& words, WordForm form, const QTextCharFormat& format)
{
    for (const QString& word : words)
    {
        switch (form)
        {
        case WholeWord:
            AddRule(QRegExp("\\b(" + word + ")\\b"), format);
            break;
        case LineStart:
            AddRule(QRegExp("^(" + word + ")\\b"), format);
            break;
        case LineStartSpaced:
            AddRule(QRegExp("^(" + word + ") \\b"), format);
            break;
        }
    }
}

void ITravikSyntaxHighlighter::AddPatternRules(const QStringList& patterns, const QTextCharFormat& format)
{
    for (const QString& pattern : patterns)
        AddRule(QRegExp(pattern), format);
}

// The two flags keep a repeated call from adding the same rule twice, which would cost a second
// pass over every line.
void ITravikSyntaxHighlighter::AddQuotedStringRules(bool doubleQuotes, bool singleQuotes)
{
    if (doubleQuotes && !doubleQuoteRule_)
    {
        doubleQuoteRule_ = true;
        AddRule(QRegExp("(\"\")|(\\\"[^\"]*\\\")"), quoteFormat_);
    }
    if (singleQuotes && !singleQuoteRule_)
    {
        singleQuoteRule_ = true;
        AddRule(QRegExp("('')|('[^']*')"), quoteFormat_);
    }
}

// A line comment counts at the start of the line or after white space, so the slashes after the
// colon in a URL stay uncoloured. Rules added after this call paint over the comment colour. A
// second call returns at once, even if it now asks for hash comments.
void ITravikSyntaxHighlighter::AddCommentRules(bool hashComments)
{
    if (commentRules_)
        return;
    commentRules_ = true;
    // The character classes hold a real line feed.
    AddRule(QRegExp("((?:\\s+)(\\/\\/[^\n]*)|^\\/\\/[^\n]*)"), commentFormat_);
    if (hashComments)
        AddRule(QRegExp("((?:\\s+)(#[^\n]*)|^#[^\n]*)"), commentFormat_);
    commentStart_ = QRegExp("/\\*");
    commentEnd_ = QRegExp("\\*/");
    blockComments_ = true;
}

void ITravikSyntaxHighlighter::highlightBlock(const QString& text)
{
    // A blank line inside a block comment keeps the comment open for the
    // lines after it. A line too long to colour at typing speed (minified
    // scripts) stays uncoloured and is passed over the same way.
    if (text.size() > cMaxColouredLineLength || text.trimmed().isEmpty())
    {
        setCurrentBlockState(PreviousState() == cInsideComment ? cInsideComment : 0);
        return;
    }
    for (const HighlightRule& rule : rules_)
    {
        // Matches on a copy, so that the stored rule does not carry match positions from one line
        // to the next.
        QRegExp pattern(rule.pattern);
        const int groups = pattern.captureCount();
        int index = pattern.indexIn(text, 0);
        while (index >= 0)
        {
            // A pattern can match nothing at all; stepping on by one character keeps the loop from
            // finding the same empty match forever. With capture groups, just the non-empty groups
            // are coloured and not the whole match.
            int length = pattern.matchedLength();
            if (length < 1)
                length = 1;
            else if (groups < 1)
                setFormat(index, length, rule.format);
            else
                for (int g = 1; g <= groups; ++g)
                    if (!pattern.cap(g).isEmpty())
                        setFormat(pattern.pos(g), pattern.cap(g).length(), rule.format);
            index = pattern.indexIn(text, index + length);
        }
    }
    // Reset first, because HighlightBlockComments sets the state only when a comment stays open.
    // Qt recolours the following line when this state changes, which is how opening or closing a
    // comment spreads downwards.
    setCurrentBlockState(0);
    if (blockComments_)
        HighlightBlockComments(text);
}

int ITravikSyntaxHighlighter::PreviousState() const
{
    // Blank (and uncoloured long) lines carry the state of the line before
    // them; one just typed may not have been coloured yet and still holds
    // Qt's unset state.
    QTextBlock block = currentBlock().previous();
    // Must skip the same lines that highlightBlock passes over. A block's length counts its line
    // separator, hence the minus one. At the top of the document there is no earlier line and the
    // result is -1.
    while (block.isValid() && (block.length() - 1 > cMaxColouredLineLength || block.text().trimmed().isEmpty()))
        block = block.previous();
    return block.isValid() ? block.userState() : -1;
}

void ITravikSyntaxHighlighter::HighlightBlockComments(const QString& text)
{
    QRegExp start(commentStart_);
    QRegExp end(commentEnd_);
    int startIndex = 0;
    // Where the end of the comment that begins at startIndex may lie: past
    // its opening "/*", so that "/*/" does not close itself.
    int endFrom = 0;
    // If the line before ended inside a comment, both indexes stay 0: the comment runs on from the
    // first character and may close anywhere in this line.
    if (PreviousState() != cInsideComment)
    {
        startIndex = start.indexIn(text);
        if (startIndex < 0)
            return;
        endFrom = startIndex + start.matchedLength();
    }
    while (startIndex >= 0)
    {
        const int endIndex = end.indexIn(text, endFrom);
        int length;
        if (endIndex < 0)
        {
            setCurrentBlockState(cInsideComment);
            length = text.length() - startIndex;
        }
        else
            length = endIndex - startIndex + end.matchedLength();
        setFormat(startIndex, length, commentFormat_);
        startIndex = start.indexIn(text, startIndex + length);
        if (startIndex >= 0)
            endFrom = startIndex + start.matchedLength();
    }
}
