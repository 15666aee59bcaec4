// The lobby's side buttons: the arrow and the labelled look.
#include "TestSupport.h"
#include "TravikLobbyActionButton.h"

#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Builds TravikLobbyActionButton objects with no parent and no scene and checks what they expose:
// style sheet, size limit, text and signal. Qt Test calls Looks_data() first and then runs Looks()
// once per row, so both directions pass through the same steps. Those steps take one button from
// the arrow to a label and back, and each relies on the state the previous one left.
// PressReported() checks that a click is still forwarded after the look has changed.
class TestLobbyButtons : public QObject
{
    Q_OBJECT
private slots:
    void Looks_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("hoverImage");
        QTest::newRow("left") << int(TravikLobbyActionButton::Left) << "left" << ":/images/icon-previous.png"
                              << ":/images/icon-previous-hover.png";
        QTest::newRow("right") << int(TravikLobbyActionButton::Right) << "right" << ":/images/icon-next.png"
                               << ":/images/icon-next-hover.png";
    }
    void Looks()
    {
        QFETCH(int, direction);
        QFETCH(QString, position);
        QFETCH(QString, image);
        QFETCH(QString, hoverImage);
        TravikLobbyActionButton b(nullptr, TravikLobbyActionButton::Direction(direction));
        QWidget* content = b.widget();
        QVERIFY(content);
        QCOMPARE(content->objectName(), QString("widget"));
        QCOMPARE(b.Button()->objectName(), QString("button"));
        QVERIFY(!b.isVisible());
        QCOMPARE(b.zValue(), 95.0);

        // A new button: the arrow, no text.
        QCOMPARE(b.GetButtonText(), QString());
        QCOMPARE(content->maximumSize(), QSize(32, 32));
        const QString arrowStyle = content->styleSheet();
        // The style is matched as literal text, so spacing counts: the "left" row needs exactly
        // "background-position: left center;".
        QVERIFY(arrowStyle.contains(QString("background-position: %1 center;").arg(position)));
        QVERIFY(arrowStyle.contains(QString("background-image: url(\"%1\"); }").arg(image)));
        QVERIFY(arrowStyle.contains(QString(":hover { background-image: url(\"%1\"); }").arg(hoverImage)));
        // A style sheet accepts a path that does not exist, so the two images are also loaded from
        // the resources.
        QVERIFY(!QPixmap(image).isNull());
        QVERIFY(!QPixmap(hoverImage).isNull());

        // Labelled: the second call changes only the text.
        b.SetButtonLook("Cancel");
        QCOMPARE(b.GetButtonText(), QString("Cancel"));
        QCOMPARE(content->maximumSize(), QSize(16000, 16000));
        const QString buttonStyle = content->styleSheet();
        QVERIFY(buttonStyle.contains("border-radius: 3px; font-family: \"Arial\"; font-size: 22px;"));
        // The marker shows whether the style sheet is set again: a second SetButtonLook() that
        // rebuilt it would drop the marker.
        content->setStyleSheet(buttonStyle + " /* kept */");
        b.SetButtonLook("Back");
        QCOMPARE(b.GetButtonText(), QString("Back"));
        QCOMPARE(content->styleSheet(), buttonStyle + " /* kept */");

        // Back to the arrow: the text goes, the arrow style returns.
        b.SetArrowLook();
        QCOMPARE(b.GetButtonText(), QString());
        QCOMPARE(content->styleSheet(), arrowStyle);
        QCOMPARE(content->maximumSize(), QSize(32, 32));
    }

    void PressReported()
    {
        TravikLobbyActionButton b(nullptr, TravikLobbyActionButton::Right);
        QSignalSpy pressed(&b, &TravikLobbyActionButton::Pressed);
        b.Button()->click();
        b.SetButtonLook("Cancel");
        // The second click comes after a change of look, so a look that lost the button's
        // connection would leave the count at 1.
        b.Button()->click();
        QCOMPARE(pressed.count(), 2);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyButtons>(argc, argv);
}

#include "test_lobby_buttons.moc"
