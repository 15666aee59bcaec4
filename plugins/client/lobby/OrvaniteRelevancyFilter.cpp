/*
 * Decides whether a world's text fits the search term and gathers the texts to offer as
 * completions. Match and MatchIndirect look for the whole term first and fall back on its single
 * words; hits go into two maps keyed by the lower-cased text, which stay disjoint.
 */
#include "OrvaniteRelevancyFilter.h"

namespace Orvanite
{

RelevancyFilter::RelevancyFilter(const QString& term_, Qt::CaseSensitivity caseSensitivity_)
    : term(term_), caseSensitivity(caseSensitivity_)
{
    // The words of a several-word term, split once for every text tried.
    const QString simplified = term.simplified();
    if (simplified.contains(' '))
        parts_ = simplified.split(' ', Qt::SkipEmptyParts);
}

bool RelevancyFilter::Match(const QString& text)
{
    const int pos = text.indexOf(term, 0, caseSensitivity);
    if (pos < 0)
        return MatchIndirectParts(text);
    if (text.compare(term, Qt::CaseInsensitive) != 0)
    {
        // With term "art", ignoring case, "Art Hall" becomes a direct suggestion and "Modern Art"
        // an indirect one. "ART" matches without being suggested.
        if (pos == 0)
            DirectSuggestion(text);
        else
            IndirectSuggestion(text);
    }
    return true;
}

bool RelevancyFilter::MatchIndirect(const QString& text)
{
    // Ignoring case, a text already suggested matches the term again, so
    // the look-up (a lower-cased copy of every text) is only needed when
    // the case counts.
    if (caseSensitivity == Qt::CaseSensitive && indirect_.contains(text.toLower()))
        return true;
    if (text.indexOf(term, 0, caseSensitivity) < 0)
        return MatchIndirectParts(text);
    if (text.compare(term, Qt::CaseInsensitive) != 0)
        IndirectSuggestion(text);
    return true;
}

bool RelevancyFilter::MatchIndirectParts(const QString& text)
{
    if (parts_.isEmpty())
        return false;
    // Ignores case even when the filter counts it; word order is free.
    for (const QString& part : parts_)
        if (!text.contains(part, Qt::CaseInsensitive))
            return false;
    IndirectSuggestion(text);
    return true;
}

bool RelevancyFilter::DirectSuggestion(const QString& text)
{
    const QString key = text.toLower();
    if (direct_.contains(key))
        return false;
    // A text found to start with the term moves up from the indirect map, so AllValues never lists
    // it twice.
    indirect_.remove(key);
    direct_.insert(key, text);
    return true;
}

bool RelevancyFilter::IndirectSuggestion(const QString& text)
{
    const QString key = text.toLower();
    if (indirect_.contains(key))
        return false;
    if (direct_.contains(key))
        return true;
    indirect_.insert(key, text);
    return true;
}

QString RelevancyFilter::GuaranteeStartsWithCase(const QString& text) const
{
    if (text.startsWith(term, Qt::CaseInsensitive) && !text.startsWith(term, Qt::CaseSensitive))
        return term + text.mid(term.size());
    return text;
}

}
