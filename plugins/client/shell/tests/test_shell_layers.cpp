// The layers panel: its rows before and after the server's updates, the
// requests of the toggles and "Hide All", the taskbar entry, and its place
// in the scene.
#include "AssetAPI.h"
#include "ShellTestSupport.h"
#include "TravikLayersWidget.h"
#include "TravikTaskbar.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolBar>

class TestLayersPanel : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellTestFramework> shell;

private slots:
    void init() { shell.reset(new ShellTestFramework()); }
    void cleanup() { shell.reset(); }

    void rowsFollowTheServer()
    {
        TravikLayersWidget panel(shell->fw.get(), nullptr);
        panel.UpdateState({Orvanite::SceneLayer(1, false, "<b>Boats</b>", ""),
                           Orvanite::SceneLayer(2, true, "Lights", "file:///etc/passwd")});
        QCOMPARE(panel.Rows().size(), 2);
        TravikLayerElementWidget* boats = panel.Rows()[0];
        QCOMPARE(boats->Button()->text(), QString("Request Layer"));
        QCOMPARE(boats->Button()->toolTip(), QString("Click to download layer"));
        QVERIFY(!boats->Button()->isChecked());
        // Names are plain text; an empty icon address shows the placeholder.
        QCOMPARE(boats->NameLabel()->textFormat(), Qt::PlainText);
        QVERIFY(boats->IconLabel()->pixmap() && !boats->IconLabel()->pixmap()->isNull());
        // Icons only from the web: a file address is never requested.
        QVERIFY(!shell->fw->Asset()->FindAsset("file:///etc/passwd"));
        QVERIFY(shell->fw->Asset()->CurrentTransfers().isEmpty());
        QCOMPARE(panel.Rows()[1]->Button()->text(), QString("Visible"));
        QCOMPARE(panel.Rows()[1]->Button()->toolTip(), QString("Click to remove layer"));

        // An update of a known layer changes its button, emits nothing.
        QSignalSpy requests(boats, &TravikLayerElementWidget::VisibilityChanged);
        panel.UpdateState({Orvanite::SceneLayer(2, false, "Lights", "")});
        QCOMPARE(panel.Rows().size(), 2);
        QCOMPARE(panel.Rows()[1]->Button()->text(), QString("Download Layer"));
        QVERIFY(requests.isEmpty());

        // A click asks; the reported state waits for the server.
        boats->Button()->click();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0][1].toBool(), true);
        QCOMPARE(boats->Button()->text(), QString("Visible"));
        QVERIFY(!boats->IsLayerVisible());

        // "Hide All": one request per row last reported visible.
        panel.UpdateState({Orvanite::SceneLayer(1, true, "", ""), Orvanite::SceneLayer(2, true, "", "")});
        QSignalSpy lights(panel.Rows()[1], &TravikLayerElementWidget::VisibilityChanged);
        requests.clear();
        panel.Rows()[1]->Button()->click();  // switched off, no answer yet
        panel.widget()->findChild<QPushButton*>("hideAllButton")->click();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(lights.size(), 2);
        QCOMPARE(lights[1][1].toBool(), false);

        panel.RemoveLayer(Orvanite::SceneLayer(1, true, "", ""));
        QCOMPARE(panel.Rows().size(), 1);
        panel.RemoveLayer(Orvanite::SceneLayer(9, true, "", ""));
        QCOMPARE(panel.Rows().size(), 1);
        panel.ClearLayers();
        QVERIFY(panel.Rows().isEmpty());
    }

    void taskbarEntryAndPlace()
    {
        TravikTaskbar taskbar(shell->fw.get(), nullptr);
        TravikLayersWidget panel(shell->fw.get(), nullptr);
        panel.UpdateTaskbarEntry(&taskbar, true);
        panel.UpdateTaskbarEntry(&taskbar, true);
        QVERIFY(panel.TaskbarAction());
        QCOMPARE(panel.TaskbarAction()->text(), QString("Manage Layers"));
        int entries = 0;
        for (QToolBar* bar : taskbar.widget()->findChildren<QToolBar*>())
            entries += bar->actions().count(panel.TaskbarAction());
        QCOMPARE(entries, 1);
        panel.UpdateTaskbarEntry(&taskbar, false);
        QVERIFY(!panel.TaskbarAction());

        panel.Show();
        QVERIFY(panel.scene());
        QTRY_COMPARE(panel.pos(), QPointF(50, 50));
        shell->Scene()->setSceneRect(0, 0, 800, 500);
        QCOMPARE(panel.pos(), QPointF(50, 50));
        QCOMPARE(panel.size().height(), 400.0);
        panel.ToggleVisibility();
        QTRY_VERIFY(!panel.isVisible());
        shell->Scene()->setSceneRect(0, 0, 800, 700);
        QCOMPARE(panel.size().height(), 400.0);  // no longer follows
    }
};

QTEST_MAIN(TestLayersPanel)
#include "test_shell_layers.moc"
