// Readers of the XML documents S3 answers with. Tolerant: anything that is
// not the expected document gives false, never an exception.
#include "qs3client_p.h"

#include <QXmlStreamReader>

namespace QS3Xml
{
// Takes the children of the Error root in any order. Code is required, a missing Message gives an
// empty one, and both outputs stay untouched when the result is false.
bool parseError(const QByteArray& body, QString* code, QString* message)
{
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Error"))
        return false;
    QString c, m;
    while (xml.readNextStartElement())
    {
        if (xml.name() == QLatin1String("Code"))
            c = xml.readElementText(QXmlStreamReader::SkipChildElements);
        else if (xml.name() == QLatin1String("Message"))
            m = xml.readElementText(QXmlStreamReader::SkipChildElements);
        else
            xml.skipCurrentElement();
    }
    // readNextStartElement returns false at the end of the parent as well as on malformed XML, so
    // only hasError tells a complete document from one cut off halfway.
    if (xml.hasError() || c.trimmed().isEmpty())
        return false;
    *code = c.trimmed();
    *message = m.trimmed();
    return true;
}

namespace
{
// Expects the reader on the start tag of an entry and leaves it on the matching end tag, because
// each child is read or skipped to its own end. The key is not trimmed, as blanks can belong to
// it. A size that is no number becomes 0, an unreadable date an invalid QDateTime.
QS3Object readContents(QXmlStreamReader& xml)
{
    QS3Object o;
    while (xml.readNextStartElement())
    {
        const auto name = xml.name();
        if (name == QLatin1String("Key"))
            o.setKey(xml.readElementText(QXmlStreamReader::SkipChildElements));
        else if (name == QLatin1String("Size"))
            o.size = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toULongLong();
        else if (name == QLatin1String("LastModified"))
            o.lastModified = QDateTime::fromString(xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed(),
                                                   Qt::ISODateWithMs);
        else if (name == QLatin1String("ETag"))
            o.eTag = xml.readElementText(QXmlStreamReader::SkipChildElements);
        else
            xml.skipCurrentElement();
    }
    return o;
}
} // namespace

// Gathers into a local page and copies it out only on success. On failure the caller's page
// changes in overCap alone, which tells too many objects from a bad document. A negative
// maxObjects turns the cap off.
bool parseListPage(const QByteArray& body, ListPage* page, int maxObjects, const QString& delimiter)
{
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("ListBucketResult"))
        return false;
    ListPage p;
    while (xml.readNextStartElement())
    {
        // Exactly maxObjects entries are allowed: with a cap of 2 the third entry is appended, and
        // the next child element ends the parse here without reading the rest.
        if (maxObjects >= 0 && p.objects.size() > maxObjects)
        {
            page->overCap = true;
            return false;
        }
        const auto name = xml.name();
        if (name == QLatin1String("Contents"))
            p.objects.append(readContents(xml));
        else if (name == QLatin1String("CommonPrefixes"))
        {
            while (xml.readNextStartElement())
            {
                if (xml.name() == QLatin1String("Prefix"))
                {
                    // A common prefix ends with the delimiter: with "/" a
                    // folder object. Its flag follows its key, as every
                    // object's does (another delimiter gives no folder). One
                    // without the delimiter is no prefix of this listing (it
                    // would stand as a file): left out.
                    const QString prefix = xml.readElementText(QXmlStreamReader::SkipChildElements);
                    // The text is already read up to its end tag, so continue moves on to the next
                    // sibling. With delimiter "/", "a/" is kept and "a" dropped; an empty
                    // delimiter keeps both.
                    if (!delimiter.isEmpty() && !prefix.endsWith(delimiter))
                        continue;
                    QS3Object folder;
                    folder.setKey(prefix);
                    p.objects.append(folder);
                    // One CommonPrefixes element may hold many prefixes, so the cap is checked
                    // inside this loop too.
                    if (maxObjects >= 0 && p.objects.size() > maxObjects)
                    {
                        page->overCap = true;
                        return false;
                    }
                }
                else
                    xml.skipCurrentElement();
            }
        }
        else if (name == QLatin1String("IsTruncated"))
            p.truncated = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed() == QLatin1String("true");
        else if (name == QLatin1String("NextContinuationToken"))
        {
            p.nextContinuationToken = xml.readElementText(QXmlStreamReader::SkipChildElements);
            p.isVersion2 = true;
        }
        else if (name == QLatin1String("KeyCount") || name == QLatin1String("ContinuationToken") ||
                 name == QLatin1String("StartAfter"))
        {
            // The last page of a version 2 listing has no NextContinuationToken, so these elements
            // mark the version as well.
            p.isVersion2 = true;
            xml.skipCurrentElement();
        }
        else if (name == QLatin1String("NextMarker"))
            p.nextMarker = xml.readElementText(QXmlStreamReader::SkipChildElements);
        else
            xml.skipCurrentElement();
    }
    if (xml.hasError())
        return false;
    // Catches an entry over the cap that was the last child, after which the check at the top of
    // the loop no longer runs.
    if (maxObjects >= 0 && p.objects.size() > maxObjects)
    {
        page->overCap = true;
        return false;
    }
    *page = p;
    return true;
}
} // namespace QS3Xml
