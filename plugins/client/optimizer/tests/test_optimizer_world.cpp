// The scene optimizer as a user of a local world meets it: a real world
// server (with the stand-in, which makes the user Elevated and names the
// storage and the scene file in its 404) and the local S3 server. The
// plug-in's build mode opens from its taskbar entry, its last page makes the
// optimizer through the plug-in's factory, which presets its folder and
// prefix from the world's scene file and asks for the storage's keys; the
// keys sign it in without the storage panel ever shown.
#include "Client.h"
#include "Server.h"
#include "HostProcess.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteStorage.h"
#include "OrvaniteUser.h"
#include "Qs3TestSupport.h"
#include "StorageS3TestSupport.h"
#include "StorageWorldSupport.h"
#include "TestSupport.h"
#include "TravikBuildEditor.h"
#include "TravikBuildWidget.h"
#include "TravikPlugin.h"
#include "TravikStorageAuthDialog.h"
#include "TravikStorageWidget.h"
#include "TravikTaskbar.h"
#include "ui_TravikBuildWidget.h"
#include "ui_TravikSceneOptimizerWidget.h"
#include "ui_TravikStorageAuthWidget.h"

#include "Scene.h"
#include "SceneAPI.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
QHash<QString, QString>& Env()
{
    static QHash<QString, QString> env;
    return env;
}
}  // namespace

class TestScenePackagerWorld : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    HostProcess server;
    TravikPlugin* plugin = nullptr;
    DariziLogic::Client* client = nullptr;
    QString bucket;
    std::map<QString, OrvaniteMemoryStore> entries;

    bool Frames(const std::function<bool()>& done, int ms = 30000) { return PumpFramesUntil(Framework::instance, done, ms); }
    QAction* Entry() const
    {
        TravikBuildEditor* editor = plugin->BuildEditor();
        return editor ? editor->ToggleAction() : nullptr;
    }
    static TravikStorageAuthDialog* Dialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (TravikStorageAuthDialog* d = qobject_cast<TravikStorageAuthDialog*>(w))
                if (d->isVisible())
                    return d;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        const QHash<QString, QString>& env = Env();
        QVERIFY2(!env.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        bucket = StorageTest::NewBucket(env, "optimizer-world");
        QVERIFY(!bucket.isEmpty());
        QVERIFY(StorageTest::PutObjects(env, bucket, {{"demo/Harbour Town.txml", "<scene/>"}}));
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::EntryFactory([this](const QString& name) {
            return std::unique_ptr<OrvaniteCredentialStore>(new StorageTest::SharedEntry(&entries[name]));
        }));

        const QString port = StorageWorld::StartServer(server, dir.path(), bucket, "demo/Harbour%20Town.txml");
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        plugin = StorageWorld::StartPlugin(port, "eve", client);
        QVERIFY(client && plugin->Storage() && plugin->BuildEditor());
        QVERIFY(Frames([&]() { return client->IsConnected() && client->GetScene(); }));
    }

    void cleanupTestCase()
    {
        if (client)
            client->Logout();
        server.Stop();
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::Factory());
    }

    void optimizerPageAsANewUser()
    {
        OrvaniteStorage* storage = plugin->Storage();
        QVERIFY(Frames([&]() { return Entry() && Entry()->isVisible(); }));
        QVERIFY(Frames([&]() { return storage->CurrentState().txmlKey == "demo/Harbour Town.txml"; }));
        // The world's scene is the one the 3D view shows (no renderer here).
        Framework::instance->Scene()->SetMainCameraScene(client->GetScene().get());
        int panels = 0;
        connect(storage, &OrvaniteStorage::StorageWidgetCreated, this, [&panels]() { ++panels; });

        Entry()->trigger();
        TravikBuildWidget* panel = plugin->BuildEditor()->BuildWidget();
        QVERIFY(panel);
        panel->Form()->buildModeComboBox->setCurrentIndex(TravikBuildWidget::ScenePackager);
        QWidget* page = panel->Form()->sceneOptimizerPage;
        QVERIFY(page->layout() && page->layout()->count() == 1);
        QWidget* optimizer = page->layout()->itemAt(0)->widget();
        QVERIFY(optimizer && !optimizer->isHidden());
        QCOMPARE(optimizer->findChild<QLineEdit*>("bundlePrefixLineEdit")->text(), QString("harbour-town"));
        QVERIFY(optimizer->findChild<QLineEdit*>("outputDirectoryLineEdit")
                    ->text()
                    .endsWith(QDir::toNativeSeparators("/optimizer/temp-Harbour-Town")));

        // The storage asks for its keys; once given, the page is signed in.
        QVERIFY(Frames([&]() { return Dialog() != nullptr; }));
        QSignalSpy ready(storage, &OrvaniteStorage::Ready);
        Dialog()->ui.accessKeyLineEdit->setText(Env().value("LOCAL_S3_ACCESS_KEY"));
        Dialog()->ui.secretKeyLineEdit->setText(Env().value("LOCAL_S3_SECRET_KEY"));
        Dialog()->ui.buttonAuthenticate->click();
        QVERIFY(Frames([&]() { return ready.count() == 1; }));
        QVERIFY(storage->IsReady());
        QVERIFY(!storage->StorageWidget() || !storage->StorageWidget()->isVisible());
        QCOMPARE(panels, 1);

        // Leaving the page and coming back asks nothing more.
        panel->Form()->buildModeComboBox->setCurrentIndex(TravikBuildWidget::BlocksMode);
        QVERIFY(optimizer->isHidden());
        panel->Form()->buildModeComboBox->setCurrentIndex(TravikBuildWidget::ScenePackager);
        QVERIFY(!optimizer->isHidden());
        Frames([]() { return false; }, 200);
        QVERIFY(!Dialog());
        QCOMPARE(panels, 1);

        // Closing build mode takes the page and its optimizer with it.
        QPointer<QWidget> gone = optimizer;
        Entry()->trigger();
        QVERIFY(!plugin->BuildEditor()->IsOpen());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!gone);
    }
};

int main(int argc, char** argv)
{
    // The storage reaches the local S3 server through its settings.
    return RunWithFramework<TestScenePackagerWorld>(argc, argv, [](const QString& userData) {
        Env() = Qs3Test::localS3();
        StorageWorld::WriteSettings(userData, Env());
    });
}

#include "test_optimizer_world.moc"
