/*
 * Decides how the client's settings and S3's values appear as text in requests and log lines. The
 * functions in QS3 check bucket names, map canned ACLs to header values and escape characters that
 * could disturb a line; QS3Error::toString sends both its texts through that escaping. QS3Object
 * derives its folder flag from its key. QS3Config prefers what was set explicitly and otherwise
 * falls back to values derived from the endpoint.
 */
#include "qs3types.h"

#include <QHostAddress>

namespace QS3
{
QString escapeControls(const QString& text)
{
    auto needs = [](uint c) {
        switch (QChar::category(c))
        {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
        }
    };
    const QVector<uint> code = text.toUcs4();
    bool any = false;
    for (uint c : code)
        any = any || needs(c);
    if (!any)
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (uint c : code)
    {
        if (needs(c))
            out += QLatin1String("\\u{") + QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char('}');
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QByteArray cannedAclHeader(CannedAcl acl)
{
    switch (acl)
    {
    case Private: return "private";
    case PublicRead: return "public-read";
    case PublicReadWrite: return "public-read-write";
    case ExecRead: return "aws-exec-read";
    case AuthenticatedRead: return "authenticated-read";
    case BucketOwnerRead: return "bucket-owner-read";
    case BucketOwnerFullControl: return "bucket-owner-full-control";
    case LogDeliveryWrite: return "log-delivery-write";
    case NoAcl: break;
    }
    return QByteArray();
}

bool isValidBucketName(const QString& name)
{
    if (name.size() < 3 || name.size() > 63)
        return false;
    auto alnum = [](QChar c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (const QChar c : name)
        if (!alnum(c) && c != '.' && c != '-')
            return false;
    // front() and back() need a non-empty name, which the length check above ensures.
    if (!alnum(name.front()) || !alnum(name.back()))
        return false;
    if (name.contains(QLatin1String("..")))
        return false;
    QHostAddress address;
    if (address.setAddress(name) && address.protocol() == QAbstractSocket::IPv4Protocol)
        return false;
    return true;
}
} // namespace QS3

QS3Error::QS3Error(const QString& code, const QString& message, int httpStatus)
    : code_(code), message_(message), httpStatus_(httpStatus)
{
}

QString QS3Error::toString() const
{
    // Code and message may come from the server: escaped, as keys are, so
    // that an error document cannot forge a log line.
    QString text = QS3::escapeControls(code_);
    // The separator appears only after a code: without one, message "x" and status 500 give "x
    // (HTTP 500)".
    if (!message_.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + QS3::escapeControls(message_);
    if (httpStatus_ > 0)
        text += QStringLiteral(" (HTTP %1)").arg(httpStatus_);
    return text;
}

QS3Object::QS3Object(const QString& k, quint64 s, const QDateTime& modified, const QString& tag)
    : size(s), lastModified(modified), eTag(tag)
{
    setKey(k);
}

// Change the key through here, since assigning the member alone leaves isDirectory at its old
// value. "a/" sets the flag, "a/b" and an empty key clear it.
void QS3Object::setKey(const QString& k)
{
    key = k;
    isDirectory = k.endsWith(QLatin1Char('/'));
}

QS3FileMetadata::QS3FileMetadata(const QString& contentType, const QString& defaultContentType)
    : contentType_(contentType), defaultContentType_(defaultContentType)
{
}

QString QS3FileMetadata::effectiveContentType() const
{
    return contentType_.isEmpty() ? defaultContentType_ : contentType_;
}

QS3Config::QS3Config(const QString& accessKey, const QString& secretKey, const QString& bucket, S3EndPoint endpoint)
    : accessKey_(accessKey), secretKey_(secretKey), bucket_(bucket), endpoint_(endpoint)
{
}

QString QS3Config::regionOf(S3EndPoint endpoint)
{
    switch (endpoint)
    {
    case USEast1: return QStringLiteral("us-east-1");
    case USWest1: return QStringLiteral("us-west-1");
    case USWest2: return QStringLiteral("us-west-2");
    case EUCentral1: return QStringLiteral("eu-central-1");
    case EUWest1: return QStringLiteral("eu-west-1");
    case APSoutheast1: return QStringLiteral("ap-southeast-1");
    case APNortheast1: return QStringLiteral("ap-northeast-1");
    case SAEast1: return QStringLiteral("sa-east-1");
    }
    return QStringLiteral("us-east-1");
}

QUrl QS3Config::endpointUrl() const
{
    if (endpointUrl_.isValid() && !endpointUrl_.isEmpty())
        return endpointUrl_;
    // region() prefers the region that was set, so setRegion alone also changes this default host.
    return QUrl(QStringLiteral("https://s3.%1.amazonaws.com").arg(region()));
}

bool QS3Config::usesPathStyle() const
{
    // A wildcard TLS certificate covers a single host label, so bucket "a.b" in front of the host
    // name would fail verification over https.
    return pathStyle_ || bucket_.contains(QLatin1Char('.'));
}
