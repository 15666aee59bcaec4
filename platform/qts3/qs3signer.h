#pragma once
// Signature Version 4 for S3 requests ("Authorization" header).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace QS3
{
/// UTF-8 of text with every byte outside A-Z a-z 0-9 "-" "." "_" "~"
/// written as %XX (upper-case hex); "/" stays when keepSlash is set. Byte
/// exact: nothing is decoded, collapsed or normalised.
QByteArray uriEncode(const QString& text, bool keepSlash);
/// Lower-case hex SHA-256 of data.
QByteArray sha256Hex(const QByteArray& data);
/// The SHA-256 of an empty body.
QByteArray emptySha256Hex();
} // namespace QS3

/// One request as it is signed.
struct QS3SigningRequest
{
    QByteArray method;
    /// The encoded path exactly as sent, e.g. "/bucket/a%20b".
    QByteArray canonicalPath;
    /// Decoded query parameters; encoded while signing. A parameter without a
    /// value (e.g. "acl") has an empty value.
    QList<QPair<QString, QString>> query;
    /// Headers to sign (name, value), e.g. host, x-amz-date,
    /// x-amz-content-sha256, content-type, x-amz-acl. Names any case.
    QList<QPair<QByteArray, QByteArray>> headers;
    /// Lower-case hex SHA-256 of the body.
    QByteArray payloadHash;
};

class QS3Signer
{
public:
    QS3Signer(const QString& accessKey, const QString& secretKey, const QString& region,
              const QString& service = QStringLiteral("s3"));

    /// "20240102T030405Z" of a time (UTC).
    static QByteArray amzDate(const QDateTime& time);
    /// The canonical query string ("acl=", "list-type=2&prefix=a%2Fb", ...).
    static QByteArray canonicalQuery(const QList<QPair<QString, QString>>& query);

    QByteArray canonicalRequest(const QS3SigningRequest& request) const;
    QByteArray stringToSign(const QS3SigningRequest& request, const QDateTime& time) const;
    /// Lower-case hex signature.
    QByteArray signature(const QS3SigningRequest& request, const QDateTime& time) const;
    /// The "Authorization" header value.
    QByteArray authorization(const QS3SigningRequest& request, const QDateTime& time) const;

private:
    QByteArray signedHeaders(const QS3SigningRequest& request) const;
    QByteArray scope(const QDateTime& time) const;

    QString accessKey_;
    QByteArray secretKey_;
    QString region_;
    QString service_;
};
