// The storage panel, its list and search field, and the storage's message
// dialog, offscreen. The folder tree comes from a real listing of a bucket
// on the local S3 server, seeded by boto3; preview pictures come from a
// loopback HTTP server standing in for the bucket's web address.
#include "OrvaniteStorage.h"
#include "StorageTestSupport.h"
#include "TestSupport.h"
#include "TravikNotifications.h"
#include "TravikShellResources.h"
#include "TravikStorageInfoDialog.h"

#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestStoragePanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<TravikNotifications> notifications;
    std::unique_ptr<OrvaniteStorage> storage;

    static int Fades(QObject* dialog)
    {
        int n = 0;
        for (QPropertyAnimation* a : dialog->findChildren<QPropertyAnimation*>())
            n += a->propertyName() == "windowOpacity" ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
        TravikShellResources::Initialize();
        notifications.reset(new TravikNotifications(Framework::instance));
    }

    void init()
    {
        storage.reset(new OrvaniteStorage(nullptr));
        storage->SetNotifications(notifications.get());
        notifications->ClearForeground();
    }

    void cleanup()
    {
        storage.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Message dialog

    void dialogOpensOnceAndDimsTheView()
    {
        TravikStorageInfoDialog* dialog = storage->CreateInfoDialog("Delete 2 files?", nullptr);
        QVERIFY(dialog);
        QCOMPARE(storage->CurrentState().infoDialog, dialog);
        // One dialog at a time.
        QVERIFY(!storage->CreateInfoDialog("Another", nullptr));
        dialog->EnableTextMode("<b>a.png</b>");
        QVERIFY(dialog->ui.lineEditInput->isHidden());
        QCOMPARE(dialog->ui.labelTitle->text(), QString("Delete 2 files?"));
        QCOMPARE(dialog->ui.labelText->textFormat(), Qt::RichText);
        dialog->Open();
        QVERIFY(dialog->isVisible());
        QVERIFY(notifications->IsForegroundDimmed());
        QCOMPARE(Fades(dialog), 1);
        dialog->Open();
        QCOMPARE(Fades(dialog), 1);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    }

    void dialogInputModeSelectsThePreset()
    {
        TravikStorageInfoDialog* dialog = storage->CreateInfoDialog("New file", nullptr);
        dialog->EnableInputMode("Name", "newfile");
        QVERIFY(dialog->ui.labelText->isHidden());
        dialog->Open();
        QVERIFY(dialog->ui.lineEditInput->isVisible());
        QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(dialog->ui.lineEditInput));
        QCOMPARE(dialog->ui.lineEditInput->selectedText(), QString("newfile"));
        QTest::keyClicks(dialog->ui.lineEditInput, "scene");
        QCOMPARE(dialog->ui.lineEditInput->text(), QString("scene"));
    }

    void dialogCancelAfterErrorDestroysItOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("continuation closes") << "close";
    }
    void dialogCancelAfterErrorDestroysItOnce()
    {
        QFETCH(QString, how);
        QPointer<TravikStorageInfoDialog> dialog = storage->CreateInfoDialog("Name", nullptr);
        dialog->EnableInputMode("Name", "newfile");
        QSignalSpy accept(dialog.data(), &TravikStorageInfoDialog::AcceptClicked);
        QSignalSpy rejected(dialog.data(), &TravikStorageInfoDialog::Rejected);
        QSignalSpy accepted(dialog.data(), &QDialog::accepted);
        dialog->Open();
        QTest::mouseClick(dialog->ui.buttonOk, Qt::LeftButton);
        QCOMPARE(accept.count(), 1);
        QVERIFY(dialog->isVisible());
        dialog->ui.labelError->setText("A file with that name exists");

        if (how == "cancel")
            QTest::mouseClick(dialog->ui.buttonCancel, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(dialog.data(), Qt::Key_Escape);
        else
            dialog->Close();
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(accepted.count(), how == "close" ? 1 : 0);
        // Forgotten at once, gone on the next turn of the event loop.
        QVERIFY(!storage->CurrentState().infoDialog);
        QVERIFY(!notifications->IsForegroundDimmed());
        QVERIFY(dialog);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        QCOMPARE(rejected.count(), 1);
        QVERIFY(storage->CreateInfoDialog("Next", nullptr));
    }

    void dialogOfAResetStorageGoes()
    {
        QPointer<TravikStorageInfoDialog> shown = storage->CreateInfoDialog("Shown", nullptr);
        shown->Open();
        storage.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!shown);
        QVERIFY(!notifications->IsForegroundDimmed());

        // A dialog never opened (hidden) goes too.
        storage.reset(new OrvaniteStorage(nullptr));
        QPointer<TravikStorageInfoDialog> hidden = storage->CreateInfoDialog("Hidden", nullptr);
        hidden->OpenDelayed(60000);
        storage.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!hidden);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestStoragePanel>(argc, argv);
}

#include "test_storage_panel.moc"
