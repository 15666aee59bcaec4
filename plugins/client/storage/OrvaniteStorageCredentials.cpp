/*
 * Keeps access key pairs as small JSON texts, one credential store entry for each bucket and
 * endpoint. Read takes the first source that has something: the store entry, the pair in memory_,
 * then the plain-text pair, which it passes on to Store. Store writes the entry and adds its name
 * to an index entry, because EraseAll opens entries by name and needs that list. When the store
 * refuses a write, memory_ holds the pair until a later write succeeds or EraseAll runs.
 */
#include "OrvaniteStorageCredentials.h"

#include "ConfigAPI.h"
#include "LoggingFunctions.h"
#include "OrvaniteCredentialStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

const QString OrvaniteStorageCredentials::LegacyFile = "halvorsoft";
const QString OrvaniteStorageCredentials::LegacySection = "ast";
const QString OrvaniteStorageCredentials::LegacyAccessKey = "seventeen";
const QString OrvaniteStorageCredentials::LegacySecretKey = "five";
// Shares the credential store with the key entries but cannot clash with them, as the results of
// EntryName begin with "storage keys of".
const QString OrvaniteStorageCredentials::IndexEntry = "storage key entries";

namespace
{
const QString cPrefix = "[OrvaniteStorage]: ";
const QString cAccess = "access key";
const QString cSecret = "secret key";
}

OrvaniteStorageCredentials::OrvaniteStorageCredentials(ConfigAPI* config) : config_(config)
{
}

QString OrvaniteStorageCredentials::EntryName(const QString& endpoint, const QString& bucket)
{
    return "storage keys of " + bucket + " at " + endpoint;
}

// Reading also blanks the values in the file, so a caller that wants to keep the pair must store
// it.
OrvaniteStorageCredentials::Keys OrvaniteStorageCredentials::TakeLegacy()
{
    Keys keys;
    if (!config_)
        return keys;
    keys.accessKey = config_->Read(LegacyFile, LegacySection, LegacyAccessKey, QString()).toString().trimmed();
    keys.secretKey = config_->Read(LegacyFile, LegacySection, LegacySecretKey, QString()).toString().trimmed();
    if (!keys.accessKey.isEmpty())
        config_->Write(LegacyFile, LegacySection, LegacyAccessKey, QString());
    if (!keys.secretKey.isEmpty())
        config_->Write(LegacyFile, LegacySection, LegacySecretKey, QString());
    return keys;
}

OrvaniteStorageCredentials::Keys OrvaniteStorageCredentials::Read(const QString& endpoint, const QString& bucket)
{
    const QString entry = EntryName(endpoint, bucket);
    Keys keys;
    std::unique_ptr<OrvaniteCredentialStore> store = OrvaniteCredentialStore::Create(entry);
    QString stored;
    if (store && store->Read(&stored) == OrvaniteCredentialStore::Found)
    {
        // Broken JSON yields an empty object here and thus two empty keys, which are then treated
        // like a missing entry.
        const QJsonObject o = QJsonDocument::fromJson(stored.toUtf8()).object();
        keys.accessKey = o.value(cAccess).toString().trimmed();
        keys.secretKey = o.value(cSecret).toString().trimmed();
    }
    // Plain-text keys leave the file whatever the store holds.
    const Keys legacy = TakeLegacy();
    // Both halves must be empty before another source is tried, so halves of two pairs are never
    // mixed.
    if (keys.accessKey.isEmpty() && keys.secretKey.isEmpty())
        keys = memory_.value(entry);
    if (keys.accessKey.isEmpty() && keys.secretKey.isEmpty() &&
        (!legacy.accessKey.isEmpty() || !legacy.secretKey.isEmpty()))
    {
        keys = legacy;
        Store(endpoint, bucket, keys);
    }
    return keys;
}

QStringList OrvaniteStorageCredentials::ReadIndex()
{
    QStringList names;
    std::unique_ptr<OrvaniteCredentialStore> index = OrvaniteCredentialStore::Create(IndexEntry);
    QString text;
    if (index && index->Read(&text) == OrvaniteCredentialStore::Found)
        for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array())
            if (v.isString() && !names.contains(v.toString()))
                names << v.toString();
    return names;
}

void OrvaniteStorageCredentials::Store(const QString& endpoint, const QString& bucket, const Keys& keys)
{
    const QString entry = EntryName(endpoint, bucket);
    QJsonObject o;
    o.insert(cAccess, keys.accessKey);
    o.insert(cSecret, keys.secretKey);
    std::unique_ptr<OrvaniteCredentialStore> store = OrvaniteCredentialStore::Create(entry);
    if (store && store->Write(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))))
    {
        memory_.remove(entry);
        QStringList names = ReadIndex();
        // With an index of A, storing B writes A and B, while storing A again leaves the index
        // untouched.
        if (!names.contains(entry))
        {
            names << entry;
            if (std::unique_ptr<OrvaniteCredentialStore> index = OrvaniteCredentialStore::Create(IndexEntry))
                index->Write(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact)));
        }
        return;
    }
    memory_.insert(entry, keys);
    LogWarning(cPrefix + "The credential store cannot keep the storage keys: they are kept until the client ends.");
}

void OrvaniteStorageCredentials::EraseAll()
{
    memory_.clear();
    for (const QString& entry : ReadIndex())
        if (std::unique_ptr<OrvaniteCredentialStore> store = OrvaniteCredentialStore::Create(entry))
            store->Remove();
    // The index goes last, since its names are needed to find the entries.
    if (std::unique_ptr<OrvaniteCredentialStore> index = OrvaniteCredentialStore::Create(IndexEntry))
        index->Remove();
    // Called for its blanking alone: plain-text keys left in the file would come back through the
    // next Read.
    TakeLegacy();
}
