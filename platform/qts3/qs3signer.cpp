/*
 * Builds the Authorization header of AWS Signature Version 4. The request is written in a
 * canonical form and hashed, the hash goes into the string to sign together with time and scope,
 * and a key derived from the secret signs that string. The server repeats the same steps, so each
 * byte of order, case and encoding counts. One and the same time has to be used throughout, as it
 * enters the string, the scope and the key.
 */
#include "qs3signer.h"
#include "qs3sha256.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <map>

namespace QS3
{
QByteArray uriEncode(const QString& text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8)
    {
        // Unsigned, because a negative char would index before the hex table. The letter é is the
        // bytes C3 A9 and becomes %C3%A9; a blank becomes %20, not a plus sign.
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (keepSlash && c == '/'))
            out.append(ch);
        else
        {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

QByteArray sha256Hex(const QByteArray& data)
{
    QS3Sha256 hash;
    hash.addData(data.constData(), data.size());
    return hash.result().toHex();
}

QByteArray emptySha256Hex()
{
    static const QByteArray empty = sha256Hex(QByteArray());
    return empty;
}
} // namespace QS3

namespace
{
QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    // Qt takes the message first and the key second, the reverse of this function's order.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Header values are trimmed and inner runs of blanks collapse to one.
QByteArray canonicalHeaderValue(const QByteArray& value)
{
    return value.simplified();
}
} // namespace

QS3Signer::QS3Signer(const QString& accessKey, const QString& secretKey, const QString& region,
                     const QString& service)
    : accessKey_(accessKey), secretKey_(secretKey.toUtf8()), region_(region), service_(service)
{
}

QByteArray QS3Signer::amzDate(const QDateTime& time)
{
    // Converted to UTC first: 14:30 at UTC+2 gives T123000Z, and near midnight the day can change
    // as well.
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray QS3Signer::canonicalQuery(const QList<QPair<QString, QString>>& query)
{
    QList<QPair<QByteArray, QByteArray>> encoded;
    for (const auto& p : query)
        encoded.append({QS3::uriEncode(p.first, false), QS3::uriEncode(p.second, false)});
    // Sorted after encoding, since the order applies to the encoded bytes: é starts with a percent
    // sign there and comes before a. Equal names are ordered by value.
    std::sort(encoded.begin(), encoded.end());
    QByteArray out;
    for (const auto& p : encoded)
    {
        if (!out.isEmpty())
            out.append('&');
        out.append(p.first).append('=').append(p.second);
    }
    return out;
}

QByteArray QS3Signer::signedHeaders(const QS3SigningRequest& request) const
{
    QList<QByteArray> names;
    for (const auto& h : request.headers)
    {
        // Must normalise names just as canonicalRequest does, so that both hold the same headers
        // in the same order.
        const QByteArray name = h.first.toLower().trimmed();
        if (!names.contains(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end());
    QByteArray out;
    for (const QByteArray& n : names)
    {
        if (!out.isEmpty())
            out.append(';');
        out.append(n);
    }
    return out;
}

QByteArray QS3Signer::canonicalRequest(const QS3SigningRequest& request) const
{
    // Repeated headers join their values with "," in the order given.
    std::map<QByteArray, QByteArray> headers;
    for (const auto& h : request.headers)
    {
        const QByteArray name = h.first.toLower().trimmed();
        auto it = headers.find(name);
        if (it == headers.end())
            headers.emplace(name, canonicalHeaderValue(h.second));
        else
            it->second.append(',').append(canonicalHeaderValue(h.second));
    }
    QByteArray out;
    out.append(request.method).append('\n');
    // The path goes in as given, so it has to arrive encoded already; it is not encoded here.
    out.append(request.canonicalPath.isEmpty() ? QByteArray("/") : request.canonicalPath).append('\n');
    out.append(canonicalQuery(request.query)).append('\n');
    for (const auto& h : headers)
        out.append(h.first).append(':').append(h.second).append('\n');
    // Each header line ends in a newline of its own, so this one adds the empty line that
    // separates the headers from the list of their names.
    out.append('\n');
    out.append(signedHeaders(request)).append('\n');
    out.append(request.payloadHash);
    return out;
}

QByteArray QS3Signer::scope(const QDateTime& time) const
{
    // The first eight characters of the time are the day, so the scope and the signing key hold
    // for one UTC day.
    return amzDate(time).left(8) + '/' + region_.toUtf8() + '/' + service_.toUtf8() + "/aws4_request";
}

QByteArray QS3Signer::stringToSign(const QS3SigningRequest& request, const QDateTime& time) const
{
    return "AWS4-HMAC-SHA256\n" + amzDate(time) + '\n' + scope(time) + '\n' +
           QS3::sha256Hex(canonicalRequest(request));
}

QByteArray QS3Signer::signature(const QS3SigningRequest& request, const QDateTime& time) const
{
    // Each raw digest is the key of the next step, and only the final signature becomes hex. Day,
    // region and service must match those in scope.
    const QByteArray kDate = hmac("AWS4" + secretKey_, amzDate(time).left(8));
    const QByteArray kRegion = hmac(kDate, region_.toUtf8());
    const QByteArray kService = hmac(kRegion, service_.toUtf8());
    const QByteArray kSigning = hmac(kService, "aws4_request");
    return hmac(kSigning, stringToSign(request, time)).toHex();
}

QByteArray QS3Signer::authorization(const QS3SigningRequest& request, const QDateTime& time) const
{
    return "AWS4-HMAC-SHA256 Credential=" + accessKey_.toUtf8() + '/' + scope(time) +
           ", SignedHeaders=" + signedHeaders(request) + ", Signature=" + signature(request, time);
}
