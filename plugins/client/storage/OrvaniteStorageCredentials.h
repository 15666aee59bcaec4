// The storage's access key pair between runs. Each S3 endpoint and bucket has
// an entry of its own in the system credential store, so keys accepted for
// one world's bucket are never tried on another. Keys that older
// installations kept as plain text in the configuration move into the store
// once and are blanked in the file. Without a working credential store the
// keys live in memory until the client ends, never in a file.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class ConfigAPI;

class OrvaniteStorageCredentials
{
public:
    struct Keys
    {
        QString accessKey;
        QString secretKey;
        bool IsComplete() const { return !accessKey.isEmpty() && !secretKey.isEmpty(); }
    };

    /// The older plain-text keys: file "halvorsoft", section "ast", keys
    /// "seventeen" (access key) and "five" (secret key).
    static const QString LegacyFile;
    static const QString LegacySection;
    static const QString LegacyAccessKey;
    static const QString LegacySecretKey;

    explicit OrvaniteStorageCredentials(ConfigAPI* config);

    /// The name of the credential store entry of an endpoint and bucket.
    static QString EntryName(const QString& endpoint, const QString& bucket);

    /// The stored keys (trimmed; empty when none). Older plain-text keys are
    /// taken out of the configuration file here, and become this bucket's
    /// keys when it has none.
    Keys Read(const QString& endpoint, const QString& bucket);
    void Store(const QString& endpoint, const QString& bucket, const Keys& keys);
    /// Forgets the keys of every endpoint and bucket (and older plain-text
    /// ones).
    void EraseAll();

    /// The entry that lists the names of the entries Store wrote.
    static const QString IndexEntry; ///< "storage key entries"

private:
    Keys TakeLegacy();
    QStringList ReadIndex();

    ConfigAPI* config_;
    /// Entries the credential store could not keep, for this run only.
    QHash<QString, Keys> memory_;
};
