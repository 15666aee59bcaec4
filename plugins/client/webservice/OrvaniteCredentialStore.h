// Where the client keeps its secrets between runs (the session hash, the
// storage's access keys): the operating system's credential store (Secret
// Service through QtKeychain on Linux), behind a small interface so tests can
// use an in-memory store.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class ConfigAPI;

/// One secret entry. Calls are synchronous and run on the main thread.
class OrvaniteCredentialStore
{
public:
    enum ReadResult
    {
        Found,
        NotFound,
        Unavailable ///< the store cannot be used (no service, locked, denied)
    };

    virtual ~OrvaniteCredentialStore() = default;
    virtual ReadResult Read(QString* secret) = 0;
    /// False when the secret could not be written.
    virtual bool Write(const QString& secret) = 0;
    /// True when no entry remains (also when there was none).
    virtual bool Remove() = 0;

    /// The entry of the session hash.
    static const QString SessionHashEntry; ///< "session hash"

    typedef std::function<std::unique_ptr<OrvaniteCredentialStore>()> Factory;
    /// Makes the entry of the given name.
    typedef std::function<std::unique_ptr<OrvaniteCredentialStore>(const QString& entry)> EntryFactory;
    /// The stores Create makes: the system store, unless a test installed
    /// another factory. A Factory makes every entry alike; an EntryFactory is
    /// told which entry. An empty factory restores the default.
    static void SetFactory(const Factory& factory);
    static void SetFactory(const EntryFactory& factory);
    /// The session hash's entry, which the web service client keeps.
    static std::unique_ptr<OrvaniteCredentialStore> Create();
    /// The entry of that name under the client's service "Travik".
    static std::unique_ptr<OrvaniteCredentialStore> Create(const QString& entry);
};

/// The system credential store through QtKeychain: one entry, by default
/// service "Travik", key "session hash". No plain-text fallback.
class OrvaniteKeychainStore : public OrvaniteCredentialStore
{
public:
    explicit OrvaniteKeychainStore(const QString& service = QStringLiteral("Travik"),
                                   const QString& key = QStringLiteral("session hash"));
    ReadResult Read(QString* secret) override;
    bool Write(const QString& secret) override;
    bool Remove() override;

private:
    QString service_;
    QString key_;
};

/// A store in memory; `available` false makes it behave like a store that
/// cannot be used.
class OrvaniteMemoryStore : public OrvaniteCredentialStore
{
public:
    ReadResult Read(QString* secret) override;
    bool Write(const QString& secret) override;
    bool Remove() override;

    bool available = true;
    bool hasEntry = false;
    QString entry;
};

/// The stored session hash: Read, Store and Clear over a credential store,
/// with the move of a hash found under the older plain configuration key
/// (file "halvorsoft", section "avatar", key "userhash") into the store. The
/// hash never lands in a configuration file: when the store cannot be used,
/// it lives only for this run.
class OrvaniteSessionStore
{
public:
    OrvaniteSessionStore(ConfigAPI* config, std::unique_ptr<OrvaniteCredentialStore> store);

    QString Read();
    void Store(const QString& hash);
    void Clear();

    OrvaniteCredentialStore* CredentialStore() const { return store_.get(); }

private:
    /// The older key's value, blanked in the file once read.
    QString TakeLegacyValue();

    ConfigAPI* config_;
    std::unique_ptr<OrvaniteCredentialStore> store_;
};
