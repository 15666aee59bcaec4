// Helpers of the storage tests against the local S3 server: buckets and
// objects through boto3 (the reference client), and a storage signed in to a
// bucket or holding a tree made by hand.
#pragma once

#include "AssetAPI.h"
#include "OrvaniteCredentialStore.h"
#include "Framework.h"
#include "OrvaniteStorage.h"
#include "TravikStorageWidget.h"
#include "UiAPI.h"
#include "Qs3TestSupport.h"
#include "qs3client.h"
#include "qs3responses.h"

#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TravikNotifications;

namespace StorageTest
{
/// One entry of a test's in-memory credential store, shared by every store
/// object made for its name.
class SharedEntry : public OrvaniteCredentialStore
{
public:
    explicit SharedEntry(OrvaniteMemoryStore* target) : target_(target) {}
    ReadResult Read(QString* secret) override { return target_->Read(secret); }
    bool Write(const QString& secret) override { return target_->Write(secret); }
    bool Remove() override { return target_->Remove(); }

private:
    OrvaniteMemoryStore* target_;
};

/// A new bucket named prefix and a random number; "" when it was not made.
inline QString NewBucket(const QHash<QString, QString>& env, const QString& prefix)
{
    const QString bucket = prefix + "-" + QString::number(QRandomGenerator::global()->bounded(1000000));
    return Qs3Test::reference(QJsonObject{{"op", "createBucket"}}, env, bucket).toBool() ? bucket : QString();
}

inline QStringList ListKeys(const QHash<QString, QString>& env, const QString& bucket, const QString& prefix)
{
    QStringList keys;
    for (const QJsonValue& v :
         Qs3Test::reference(QJsonObject{{"op", "list"}, {"prefix", prefix}}, env, bucket).toArray())
        keys << QString::fromUtf8(QByteArray::fromHex(v.toString().toLatin1()));
    return keys;
}

/// Puts the objects; true once the listing holds them all (Swift lists a
/// write a moment after it answered it).
inline bool PutObjects(const QHash<QString, QString>& env, const QString& bucket,
                       const QMap<QString, QByteArray>& objects)
{
    QJsonArray list;
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
        list << QJsonArray{Qs3Test::hex(it.key()), Qs3Test::hex(it.value())};
    if (!Qs3Test::reference(QJsonObject{{"op", "put"}, {"objects", list}}, env, bucket).toBool())
        return false;
    return QTest::qWaitFor(
        [&]() {
            const QStringList keys = ListKeys(env, bucket, QString());
            for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
                if (!keys.contains(it.key()))
                    return false;
            return true;
        },
        60000);
}

/// Storages for the tests, through the storage's own members.
struct StorageAccess
{
    /// The tests' made-up storage hosts are never fetched from: the asset
    /// storage that storage information adds goes again.
    static void DropWorldAssetStorage()
    {
        if (Framework::instance && Framework::instance->Asset())
            Framework::instance->Asset()->RemoveAssetStorage(OrvaniteStorage::WorldAssetStorageName);
    }

    /// Lists the folder of prefix and waits for the tree to take it.
    static bool Relist(OrvaniteStorage& s, const QString& prefix)
    {
        QS3ListObjectsResponse* response = s.s3Client->listObjects(prefix);
        if (!response)
            return false;
        QObject::connect(response, &QS3ListObjectsResponse::finished, &s, &OrvaniteStorage::OnListObjectsFinished);
        QSignalSpy done(response, &QObject::destroyed);
        return done.wait(60000);
    }

    /// The panel shows the folder of key.
    static void ShowFolder(OrvaniteStorage& s, const QString& key) { s.ShowFolder(s.GetFolder(key)); }

    /// As when the panel closes: no folder is shown.
    static void ForgetCurrentFolder(OrvaniteStorage& s) { s.state.currentFolder = nullptr; }

    /// A storage signed in to the bucket with the base folder "w1/", that
    /// folder and the further ones listed, showing the root (with showRoot
    /// false: no folder chosen by hand, as a storage without panel has it).
    static std::unique_ptr<OrvaniteStorage> SignIn(const QHash<QString, QString>& env, const QString& bucket,
                                                   TravikNotifications* notifications,
                                                   const QStringList& folders = QStringList(), bool showRoot = true)
    {
        auto s = std::make_unique<OrvaniteStorage>(nullptr);
        const QString host = "http://" + bucket + ".s3.amazonaws.com";
        s->SetStorageInformation(host, host + "/w1/scene.txml");
        DropWorldAssetStorage();
        s->s3Client = new QS3Client(Qs3Test::localConfig(env, bucket));
        s->SetNotifications(notifications);
        for (const QString& prefix : QStringList{"w1/"} + folders)
            if (!Relist(*s, prefix))
                return nullptr;
        if (!s->state.rootFolder)
            return nullptr;
        if (showRoot)
            s->state.currentFolder = s->state.rootFolder;
        return s;
    }

    /// A storage of the base folder "w1/" whose tree is made from the keys
    /// (no transfer), showing the root; with a client when one is given.
    static std::unique_ptr<OrvaniteStorage> HandTree(const QStringList& keys, TravikNotifications* notifications,
                                                     QS3Client* client = nullptr)
    {
        auto s = std::make_unique<OrvaniteStorage>(nullptr);
        s->SetStorageInformation("http://hand-tree.s3.amazonaws.com", "http://hand-tree.s3.amazonaws.com/w1/scene.txml");
        DropWorldAssetStorage();
        s->SetNotifications(notifications);
        s->s3Client = client;
        QS3ObjectList objects{QS3Object("w1/")};
        for (const QString& key : keys)
            objects << QS3Object(key, 10);
        s->CreateRoot(objects);
        s->UpdateFolderObjects("w1/", objects);
        s->state.currentFolder = s->state.rootFolder;
        return s;
    }

    /// The storage's panel in the interface scene at its right edge, shown.
    static TravikStorageWidget* MakePanel(OrvaniteStorage* s)
    {
        auto* panel = new TravikStorageWidget(nullptr, s, s->CurrentState().hostUrl);
        s->storageWidget = panel;
        Framework::instance->Ui()->GraphicsScene()->addItem(panel);
        panel->Hide(TravikAnimations::NoAnimation);
        panel->Animate(QSizeF(300, 400), QPointF(700, 0), -1, QRectF(), TravikAnimations::NoAnimation);
        return panel;
    }
};
}
