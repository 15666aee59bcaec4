// Matches the lobby's search term against a world's texts and collects the
// texts the search box offers as completions: direct ones (the text starts
// with the term) and indirect ones (the term occurs later, or every word of
// a several-word term occurs somewhere in the text).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace Orvanite
{
    class RelevancyFilter
    {
    public:
        RelevancyFilter(const QString& term, Qt::CaseSensitivity caseSensitivity);

        /// For texts that may complete the term (world and account name).
        bool Match(const QString& text);
        /// For the other texts (category, user names, tags): indirect suggestions only.
        bool MatchIndirect(const QString& text);
        /// Every word of a term of several words occurs in text (ignoring case).
        bool MatchIndirectParts(const QString& text);

        bool DirectSuggestion(const QString& text);
        bool IndirectSuggestion(const QString& text);

        bool HasDirectHits() const { return !direct_.isEmpty(); }
        bool HasIndirectHits() const { return !indirect_.isEmpty(); }
        bool HasHits() const { return HasDirectHits() || HasIndirectHits(); }

        /// The recorded texts, ordered by their lower-cased form.
        QStringList DirectValues() const { return direct_.values(); }
        QStringList IndirectValues() const { return indirect_.values(); }
        QStringList AllValues() const { return DirectValues() + IndirectValues(); }

        /// text with its leading term-long part written as the term, when it
        /// starts with the term ignoring case only; otherwise text.
        QString GuaranteeStartsWithCase(const QString& text) const;

        QString Term() const { return term; }

    private:
        QString term;
        Qt::CaseSensitivity caseSensitivity;
        QStringList parts_; ///< the words of a term of several words, else empty
        QMap<QString, QString> direct_;
        QMap<QString, QString> indirect_;
    };
}
