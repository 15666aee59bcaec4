#pragma once
// Inner parts of the client shared by its sources and its tests.

#include "qs3types.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>

/// One HTTP request of an operation, before it is addressed and signed.
struct QS3RequestSpec
{
    QByteArray method = "GET";
    /// Object key, or empty for the bucket itself.
    QString key;
    QList<QPair<QString, QString>> query;
    /// Extra headers to send and sign (content-type, x-amz-acl, ...).
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// Streamed body (file uploads) instead of body; then payloadHash and
    /// bodySize are given.
    std::shared_ptr<QFile> bodyFile;
    qint64 bodySize = 0;
    QByteArray payloadHash;
};

/// The hashing of an upload file on a worker thread.
struct QS3HashJob
{
    std::shared_ptr<QFile> file;
    qint64 size = 0;
    std::atomic<bool> cancelled{false};
    bool ok = false;
    QByteArray hashHex;
};

namespace QS3Xml
{
/// The code and message of an S3 <Error> document; false when body is not
/// one (no XML, no <Error> root or no <Code>).
bool parseError(const QByteArray& body, QString* code, QString* message);

struct ListPage
{
    QS3ObjectList objects;
    bool truncated = false;
    QString nextContinuationToken;
    QString nextMarker;
    bool isVersion2 = false;
    /// The page holds more than the objects allowed: reading stopped there.
    bool overCap = false;
};
/// A ListBucketResult page (first or second listing version); false when body
/// is not one, or when it holds more than maxObjects objects (then
/// page->overCap; maxObjects < 0: no bound).
/// A common prefix that does not end with the listing's delimiter is no
/// prefix of that listing: it is left out.
bool parseListPage(const QByteArray& body, ListPage* page, int maxObjects = -1,
                   const QString& delimiter = QStringLiteral("/"));
} // namespace QS3Xml
