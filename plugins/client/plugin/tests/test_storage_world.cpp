// The world's storage as a user of a local world meets it: a real world
// server (with the stand-in, which makes the user Elevated and names the
// storage in its 404) and the local S3 server. The taskbar entry "Orvanite
// Storage" appears, its click opens the credential dialog, the keys sign in
// and the panel slides in with the world's files; the keys are remembered
// for the next sign-in. Then the user's work with the files through the
// panel: an upload, a new script, its copy and its deletion, a zip of the
// world's folder; the scene file and the backups cannot be deleted.
#include "Application.h"
#include "Client.h"
#include "Server.h"
#include "ConfigAPI.h"
#include "DariziLogicModule.h"
#include "HostProcess.h"
#include "ZipListing.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteStorage.h"
#include "OrvaniteUser.h"
#include "Qs3TestSupport.h"
#include "TestSupport.h"
#include "TravikPlugin.h"
#include "OrvaniteStorageItemWidget.h"
#include "StorageS3TestSupport.h"
#include "StorageTestSupport.h"
#include "StorageWorldSupport.h"
#include "TravikStorageAuthDialog.h"
#include "TravikStorageFileDialog.h"
#include "TravikStorageInfoDialog.h"
#include "TravikStorageWidget.h"
#include "TravikTaskbar.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QRandomGenerator>
#include <QScriptEngine>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
QHash<QString, QString>& Env()
{
    static QHash<QString, QString> env;
    return env;
}
}

class TestStorageWorld : public QObject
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
        if (plugin->Taskbar())
            for (QAction* action : plugin->Taskbar()->Actions())
                if (action->text() == "Orvanite Storage")
                    return action;
        return nullptr;
    }
    static TravikStorageAuthDialog* Dialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (TravikStorageAuthDialog* d = qobject_cast<TravikStorageAuthDialog*>(w))
                if (d->isVisible())
                    return d;
        return nullptr;
    }
    QStringList Rows() const
    {
        QStringList rows;
        TravikStorageWidget* panel = plugin->Storage()->StorageWidget();
        if (panel && panel->ListView())
            for (int i = 0; i < panel->ListView()->count(); ++i)
                rows << panel->ListView()->item(i)->text();
        return rows;
    }

    /// The panel's row of a name, as the tree node it is.
    OrvaniteStorageItemWidget* Row(const QString& name) const
    {
        TravikStorageWidget* panel = plugin->Storage()->StorageWidget();
        if (panel && panel->ListView())
            for (int i = 0; i < panel->ListView()->count(); ++i)
                if (auto* node = dynamic_cast<OrvaniteStorageItemWidget*>(panel->ListView()->item(i)))
                    if (node->name == name)
                        return node;
        return nullptr;
    }
    QStringList Keys() const
    {
        QStringList keys;
        for (const QJsonValue& v :
             Qs3Test::reference(QJsonObject{{"op", "list"}, {"prefix", "demo/"}}, Env(), bucket).toArray())
            keys << QString::fromUtf8(QByteArray::fromHex(v.toString().toLatin1()));
        return keys;
    }

private slots:
    void initTestCase()
    {
        const QHash<QString, QString>& env = Env();
        QVERIFY2(!env.value("LOCAL_S3_ENDPOINT").isEmpty(), "the local S3 server of the qts3 fixture is not running");
        bucket = "world-" + QString::number(QRandomGenerator::global()->bounded(1000000));
        QVERIFY(Qs3Test::reference(QJsonObject{{"op", "createBucket"}}, env, bucket).toBool());
        const QJsonArray objects = {
            QJsonArray{Qs3Test::hex(QString("demo/scene.txml")), Qs3Test::hex(QByteArray("<scene/>"))},
            QJsonArray{Qs3Test::hex(QString("demo/boat.mesh")), Qs3Test::hex(QByteArray("mesh"))}};
        QVERIFY(Qs3Test::reference(QJsonObject{{"op", "put"}, {"objects", objects}}, env, bucket).toBool());
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::EntryFactory([this](const QString& name) {
            return std::unique_ptr<OrvaniteCredentialStore>(new StorageTest::SharedEntry(&entries[name]));
        }));

        const QString port = StorageWorld::StartServer(server, dir.path(), bucket, "demo/scene.txml");
        QVERIFY2(!port.isEmpty(), qPrintable(server.output));

        plugin = StorageWorld::StartPlugin(port, "eve", client);
        QVERIFY(client && plugin->Storage());
        QVERIFY(Frames([&]() { return client->IsConnected(); }));
    }
    void cleanupTestCase()
    {
        if (client)
            client->Logout();
        server.Stop();
        OrvaniteCredentialStore::SetFactory(OrvaniteCredentialStore::Factory());
    }

    void signInFromTheTaskbar()
    {
        // The entry shows once the world server granted the level.
        QVERIFY(Frames([&]() { return Entry() && Entry()->isVisible() && Entry()->isEnabled(); }));
        QVERIFY(Frames([&]() { return plugin->Storage()->CurrentState().bucket == bucket; }));
        QSignalSpy ready(plugin->Storage(), &OrvaniteStorage::Ready);
        Entry()->trigger();
        QVERIFY(Frames([&]() { return Dialog() != nullptr; }));
        TravikStorageAuthDialog* dialog = Dialog();
        dialog->ui.accessKeyLineEdit->setText(Env().value("LOCAL_S3_ACCESS_KEY"));
        dialog->ui.secretKeyLineEdit->setText(Env().value("LOCAL_S3_SECRET_KEY"));
        dialog->ui.buttonAuthenticate->click();
        QVERIFY(Frames([&]() { return ready.count() == 1; }));
        TravikStorageWidget* panel = plugin->Storage()->StorageWidget();
        QVERIFY(panel);
        QVERIFY(Frames([&]() { return panel->isVisible() && !panel->Animations()->IsRunning(); }));
        QCOMPARE(Rows(), QStringList({"boat.mesh", "scene.txml"}));

        // Closed and opened again: the remembered keys sign in without asking.
        Entry()->trigger();
        QVERIFY(!plugin->Storage()->StorageWidget());
        Entry()->trigger();
        QVERIFY(Frames([&]() { return ready.count() == 2; }));
        QVERIFY(!Dialog());
        QVERIFY(plugin->Storage()->StorageWidget()->isVisible());
        QVERIFY(plugin->Storage()->Close());
    }

    void filesAsANewUser()
    {
        // Appended: a one-element brace list of an array is taken by some
        // compilers as a copy of it.
        QJsonArray backup;
        backup.append(QJsonArray{Qs3Test::hex(QString("demo/backup/scene-1.txml")), Qs3Test::hex(QByteArray("<scene/>"))});
        QVERIFY(Qs3Test::reference(QJsonObject{{"op", "put"}, {"objects", backup}}, Env(), bucket).toBool());
        OrvaniteStorage* storage = plugin->Storage();
        QSignalSpy ready(storage, &OrvaniteStorage::Ready);
        Entry()->trigger();
        QVERIFY(Frames([&]() { return ready.count() == 1; }));
        TravikStorageWidget* panel = storage->StorageWidget();
        QVERIFY(panel && Row("backup") && Row("scene.txml"));

        // Upload two local files through the panel's chooser.
        QTemporaryDir local;
        QStringList files;
        for (const char* name : {"a.png", "tool.js"})
        {
            QFile f(local.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(name) > 0);
            files << f.fileName();
        }
        // A script that reaches the panel cannot upload local files by its
        // signals.
        QScriptEngine* engine = Framework::instance->CreateScriptEngine();
        engine->globalObject().setProperty("panel", engine->newQObject(panel));
        engine->globalObject().setProperty("file", files.first());
        engine->evaluate("panel.UploadRequest([file], false)");
        QVERIFY2(!engine->hasUncaughtException(), qPrintable(engine->uncaughtException().toString()));
        QVERIFY(!storage->CurrentState().operationRunning);
        delete engine;

        emit panel->UploadFilesRequest();
        TravikStorageFileDialog* chooser = StorageTest::Visible<TravikStorageFileDialog>();
        QVERIFY(chooser);
        QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFiles);
        emit chooser->filesSelected(files);
        chooser->Close();
        QVERIFY(Frames([&]() { return Row("a.png") && Row("tool.js"); }));

        // A new script from "New", its copy, and the copy deleted.
        emit panel->CreateNewFileRequest(".js");
        TravikStorageInfoDialog* dialog = storage->CurrentState().infoDialog;
        QVERIFY(dialog && Frames([&]() { return dialog->isVisible(); }));
        dialog->ui.lineEditInput->setText("hello");
        dialog->ui.buttonOk->click();
        QVERIFY(Frames([&]() { return Row("hello.js") != nullptr; }));
        {
            StorageTest::ModalAnswers answers({"hello-copy.js"});
            OrvaniteStorageItemWidget* script = Row("hello.js");
            emit script->CreateCopyRequest(script);
            QCOMPARE(answers.presets, QStringList{"hello-copy.js"});
        }
        QVERIFY(Frames([&]() { return Row("hello-copy.js") != nullptr; }));
        emit panel->DeleteRequest(OrvaniteStorageItemWidgetList{Row("hello-copy.js")});
        dialog = storage->CurrentState().infoDialog;
        QVERIFY(dialog);
        QCOMPARE(dialog->ui.labelTitle->text(), QString("Delete confirmation for 1 file "));
        // Answered once it is shown, as a user does.
        QVERIFY(Frames([&]() { return dialog->isVisible(); }));
        dialog->ui.buttonOk->click();
        QVERIFY(Frames([&]() { return !Row("hello-copy.js") && !storage->CurrentState().operationRunning; }));

        // The scene file and the backups cannot be deleted.
        for (const QString& name : {QString("scene.txml"), QString("backup")})
        {
            emit panel->DeleteRequest(OrvaniteStorageItemWidgetList{Row(name)});
            QVERIFY(!storage->CurrentState().infoDialog);
            const QStringList shown = StorageTest::Splashes();
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown.first().contains("You selection contains only protected file types"),
                     qPrintable(shown.first()));
        }

        // The world's folder as a zip: every file but the backups (the zip
        // tool lies in the build's program folder).
        Application::SetInstallationDirectory(qEnvironmentVariable("TRAVIK_BIN_DIR"));
        panel->ListView()->selectAll();
        QVERIFY(QMetaObject::invokeMethod(panel, "OnDownloadAsZipClicked"));
        chooser = StorageTest::Visible<TravikStorageFileDialog>();
        QVERIFY(chooser);
        chooser->setDirectory(local.path());
        chooser->selectFile("world");
        QVERIFY(QMetaObject::invokeMethod(chooser, "accept"));
        const QString archive = local.filePath("world.zip");
        QVERIFY(Frames([&]() { return QFile::exists(archive) && !storage->CurrentState().operationRunning; }, 60000));
        QVERIFY(Frames([&]() { return panel->ui.labelProgressTitle->text() != "Compressing zip file, please wait..."; },
                       60000));
        QCOMPARE(ZipArchiveEntries(archive), (QStringList{"a.png", "boat.mesh", "hello.js", "scene.txml", "tool.js"}));
        QCOMPARE(Keys(), (QStringList{"demo/a.png", "demo/backup/scene-1.txml", "demo/boat.mesh", "demo/hello.js",
                                      "demo/scene.txml", "demo/tool.js"}));
        Application::SetInstallationDirectory(QString());
        QVERIFY(storage->Close());
    }
};

int main(int argc, char** argv)
{
    // The storage reaches the local S3 server through its settings.
    return RunWithFramework<TestStorageWorld>(argc, argv, [](const QString& userData) {
        Env() = Qs3Test::localS3();
        StorageWorld::WriteSettings(userData, Env());
    });
}

#include "test_storage_world.moc"
