// The rule engine of the text editor's colouring: an ordered list of regular
// expressions, each with a character format, optional comment and quoted
// string rules, and block comments (slash-star to star-slash) that run over
// several lines. The languages (TravikSyntaxHighlighters.h) only add rules.
#pragma once

#include <QBrush>
#include <QList>
#include <QRegExp>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

class ITravikSyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    struct HighlightRule
    {
        QRegExp pattern;
        QTextCharFormat format;
    };

    /// The document becomes the parent and owner.
    explicit ITravikSyntaxHighlighter(QTextDocument* document);

    /// The highlighter for a file suffix (one leading "." dropped, any case),
    /// owned by the document; null for a null document or a suffix without one.
    static ITravikSyntaxHighlighter* TryCreateHighlighter(const QString& suffix, QTextDocument* document);

    void AddRule(const QRegExp& pattern, const QTextCharFormat& format);
    void AddRule(const HighlightRule& rule);
    /// The yellow rules of "..." and '...', each added at most once.
    void AddQuotedStringRules(bool doubleQuotes, bool singleQuotes);
    /// Once per highlighter: // comments (and # comments) at a line start or
    /// after white space, and block comments.
    void AddCommentRules(bool hashComments);

    const QList<HighlightRule>& Rules() const { return rules_; }
    bool BlockCommentsEnabled() const { return blockComments_; }
    QRegExp BlockCommentStart() const { return commentStart_; }
    QRegExp BlockCommentEnd() const { return commentEnd_; }

    /// Longer lines stay uncoloured (each keystroke colours its whole line).
    static const int cMaxColouredLineLength = 20000;

    /// The seven foreground colours.
    static const QColor cGrey, cCyan, cPink, cGreen, cYellow, cOrange, cPurple;

protected:
    enum WordForm
    {
        WholeWord,       ///< \b(word)\b
        LineStart,       ///< ^(word)\b
        LineStartSpaced  ///< ^(word) \b
    };
    /// One rule per word.
    void AddWordRules(const QStringList& words, WordForm form, const QTextCharFormat& format);
    void AddPatternRules(const QStringList& patterns, const QTextCharFormat& format);

    void highlightBlock(const QString& text) override;

    QTextCharFormat commentFormat_;
    QTextCharFormat cyanFormat_;
    QTextCharFormat pinkFormat_;
    QTextCharFormat greenFormat_;
    QTextCharFormat quoteFormat_;
    QTextCharFormat orangeFormat_;
    QTextCharFormat purpleFormat_;

private:
    void HighlightBlockComments(const QString& text);
    /// The state of the nearest line above that is neither blank nor too
    /// long to colour (-1: none).
    int PreviousState() const;

    QList<HighlightRule> rules_;
    bool blockComments_ = false;
    bool doubleQuoteRule_ = false;
    bool singleQuoteRule_ = false;
    bool commentRules_ = false;
    QRegExp commentStart_;
    QRegExp commentEnd_;
};
