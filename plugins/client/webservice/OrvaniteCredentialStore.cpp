/*
 * Turns QtKeychain's asynchronous jobs into blocking calls and builds the session hash handling on
 * top of them. Create asks the installed factory first and otherwise makes a keychain store, whose
 * calls each put one job on the stack and drive it through RunJob. The factory slot is shared by
 * the whole process, so a factory has to be installed before the stores it should supply are
 * created. OrvaniteSessionStore works over whichever store it was given.
 */
#include "OrvaniteCredentialStore.h"

#include "ConfigAPI.h"
#include "LoggingFunctions.h"

#include <QEventLoop>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace
{
    OrvaniteCredentialStore::EntryFactory& FactorySlot()
    {
        static OrvaniteCredentialStore::EntryFactory factory;
        return factory;
    }

    const QString cLegacyFile = QStringLiteral("halvorsoft");
    const QString cLegacySection = QStringLiteral("avatar");
    const QString cLegacyKey = QStringLiteral("userhash");
    const QString cPrefix = QStringLiteral("[OrvaniteBackend]: ");

    /// Runs a keychain job to its end; a job that hangs (a store that waits
    /// for a prompt nobody answers) counts as failed after a while.
    bool RunJob(QKeychain::Job* job)
    {
        // The local loop holds the caller here while timers and other non-input events still run,
        // so other code may run before this returns. User input stays queued until the loop ends.
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        bool finished = false;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&]() {
            finished = true;
            loop.quit();
        });
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(15000);
        job->start();
        // A job may finish inside start(). Its quit() then comes before exec() and has no effect,
        // so entering the loop would wait out the full 15 seconds.
        if (!finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        return finished;
    }
}

const QString OrvaniteCredentialStore::SessionHashEntry = QStringLiteral("session hash");

void OrvaniteCredentialStore::SetFactory(const Factory& factory)
{
    // Wrapping an empty factory would give a slot that tests as set but throws
    // std::bad_function_call when Create calls it.
    if (factory)
        FactorySlot() = [factory](const QString&) { return factory(); };
    else
        FactorySlot() = EntryFactory();
}

void OrvaniteCredentialStore::SetFactory(const EntryFactory& factory)
{
    FactorySlot() = factory;
}

std::unique_ptr<OrvaniteCredentialStore> OrvaniteCredentialStore::Create()
{
    return Create(SessionHashEntry);
}

std::unique_ptr<OrvaniteCredentialStore> OrvaniteCredentialStore::Create(const QString& entry)
{
    if (FactorySlot())
        return FactorySlot()(entry);
    return std::make_unique<OrvaniteKeychainStore>(QStringLiteral("Travik"), entry);
}

OrvaniteKeychainStore::OrvaniteKeychainStore(const QString& service, const QString& key) : service_(service), key_(key)
{
}

OrvaniteCredentialStore::ReadResult OrvaniteKeychainStore::Read(QString* secret)
{
    QKeychain::ReadPasswordJob job(service_);
    // The job lives on the stack; with auto-deletion left on, QtKeychain would also schedule its
    // deletion.
    job.setAutoDelete(false);
    job.setKey(key_);
    if (!RunJob(&job))
    {
        LogWarning(cPrefix + "The credential store did not answer in time.");
        return Unavailable;
    }
    // Kept apart from other errors because OrvaniteSessionStore::Read moves an older hash into the
    // store after NotFound but not after Unavailable.
    if (job.error() == QKeychain::EntryNotFound)
        return NotFound;
    if (job.error() != QKeychain::NoError)
    {
        LogWarning(cPrefix + "Cannot read the credential store: " + job.errorString());
        return Unavailable;
    }
    if (secret)
        *secret = job.textData();
    return Found;
}

bool OrvaniteKeychainStore::Write(const QString& secret)
{
    QKeychain::WritePasswordJob job(service_);
    job.setAutoDelete(false);
    job.setKey(key_);
    job.setTextData(secret);
    if (!RunJob(&job) || job.error() != QKeychain::NoError)
    {
        LogWarning(cPrefix + "Cannot write the credential store: " + job.errorString());
        return false;
    }
    return true;
}

bool OrvaniteKeychainStore::Remove()
{
    QKeychain::DeletePasswordJob job(service_);
    job.setAutoDelete(false);
    job.setKey(key_);
    if (!RunJob(&job))
        return false;
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
    {
        LogWarning(cPrefix + "Cannot remove the entry of the credential store: " + job.errorString());
        return false;
    }
    return true;
}

OrvaniteCredentialStore::ReadResult OrvaniteMemoryStore::Read(QString* secret)
{
    // The entry is left as it is while the store is unavailable, so setting available back to true
    // makes it readable again.
    if (!available)
        return Unavailable;
    if (!hasEntry)
        return NotFound;
    if (secret)
        *secret = entry;
    return Found;
}

bool OrvaniteMemoryStore::Write(const QString& secret)
{
    if (!available)
        return false;
    hasEntry = true;
    entry = secret;
    return true;
}

bool OrvaniteMemoryStore::Remove()
{
    if (!available)
        return false;
    hasEntry = false;
    entry.clear();
    return true;
}

OrvaniteSessionStore::OrvaniteSessionStore(ConfigAPI* config, std::unique_ptr<OrvaniteCredentialStore> store)
    : config_(config), store_(std::move(store))
{
}

QString OrvaniteSessionStore::TakeLegacyValue()
{
    if (!config_)
        return QString();
    const QString value = config_->Read(cLegacyFile, cLegacySection, cLegacyKey, QString()).toString();
    if (!value.isEmpty())
        config_->Write(cLegacyFile, cLegacySection, cLegacyKey, QString());
    return value;
}

QString OrvaniteSessionStore::Read()
{
    QString stored;
    const OrvaniteCredentialStore::ReadResult result =
        store_ ? store_->Read(&stored) : OrvaniteCredentialStore::Unavailable;
    // A hash under the older key is taken out of the plain file whatever the
    // store holds; it moves into the store only when the store has none.
    const QString legacy = TakeLegacyValue();
    // An entry that holds an empty string counts as none, so the older hash can still replace it.
    if (result == OrvaniteCredentialStore::Found && !stored.isEmpty())
        return stored;
    if (legacy.isEmpty())
        return QString();
    // The order matters: a null store_ gave Unavailable above, so the short circuit keeps Write
    // from being called through a null pointer. With NotFound and an older hash "abc",
    // Write("abc") runs, and once it succeeds the next Read finds "abc" in the store.
    if (result == OrvaniteCredentialStore::Unavailable || !store_->Write(legacy))
        LogWarning(cPrefix + "The credential store cannot keep the session: sign in again on the next start.");
    return legacy;
}

void OrvaniteSessionStore::Store(const QString& hash)
{
    if (hash.isEmpty())
    {
        // An empty hash removes the entry instead of saving an empty secret.
        if (store_)
            store_->Remove();
        return;
    }
    if (!store_ || !store_->Write(hash))
        LogWarning(cPrefix + "The credential store cannot keep the session: sign in again on the next start.");
}

void OrvaniteSessionStore::Clear()
{
    if (store_)
        store_->Remove();
    // The older key is blanked too; otherwise the next Read would pick up a hash left there and
    // bring the session back.
    if (config_)
        config_->Write(cLegacyFile, cLegacySection, cLegacyKey, QString());
}
