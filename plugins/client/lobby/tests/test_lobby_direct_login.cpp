// The "Direct Login" dialog: reading the host field, and the dialog itself.
#include "TestSupport.h"
#include "TravikDirectLogin.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

// Checks how the text of the host field is split into host and port, and how the dialog looks and
// behaves once created. parseHost() runs once per row of parseHost_data() and calls only the
// static parser, so these rows need no dialog. dialogControls() builds one dialog, looks its
// controls up by object name, then shows it and clicks through it until it has deleted itself.
class TestLobbyDirectLogin : public QObject
{
    Q_OBJECT
private slots:
    void parseHost_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");   // empty: refused
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("error");
        const QString port = "Syntax error: Failed to parse port from host";
        const QString colons = "Syntax error: Multiple \":\" characters in host";
        const QString empty = "Host cannot be empty";
        QTest::newRow("host and port") << "example:8080" << "example" << 8080 << "";
        // Without a colon the port falls back to 2345; a colon with nothing after it is refused
        // instead, as the row "example:" shows.
        QTest::newRow("host alone") << "example" << "example" << 2345 << "";
        // Blanks at both ends are dropped before splitting, and 65535 is the highest port that an
        // unsigned short can hold.
        QTest::newRow("blanks around") << "  example:65535 " << "example" << 65535 << "";
        QTest::newRow("lowest port") << "10.0.0.7:1" << "10.0.0.7" << 1 << "";
        QTest::newRow("port not a number") << "example:abc" << "" << 0 << port;
        QTest::newRow("port 0") << "example:0" << "" << 0 << port;
        QTest::newRow("port above 65535") << "example:70000" << "" << 0 << port;
        QTest::newRow("port with sign") << "example:+80" << "" << 0 << port;
        QTest::newRow("no port after colon") << "example:" << "" << 0 << port;
        QTest::newRow("no host before colon") << ":2345" << "" << 0 << empty;
        QTest::newRow("two colons") << "a:b:c" << "" << 0 << colons;
        // Brackets earn no exception: the colons inside the address count too, so a literal IPv6
        // address is refused like "a:b:c".
        QTest::newRow("IPv6 address") << "[::1]:2345" << "" << 0 << colons;
        // Host and port are both missing here, and the complaint about the host wins.
        QTest::newRow("lone colon") << ":" << "" << 0 << empty;
        QTest::newRow("blanks") << "   " << "" << 0 << empty;
        QTest::newRow("nothing") << "" << "" << 0 << empty;
    }
    void parseHost()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, error);
        // A marker that no row expects as a host, so a refused text can be shown to leave the
        // caller's host untouched.
        QString parsedHost = "unchanged";
        unsigned short parsedPort = 7;
        QString message;
        const bool ok = TravikDirectLogin::ParseHost(text, &parsedHost, &parsedPort, &message);
        // The empty host column doubles as the expected verdict: ParseHost() must return false
        // exactly for those rows.
        QCOMPARE(ok, !host.isEmpty());
        if (ok)
        {
            QCOMPARE(parsedHost, host);
            QCOMPARE(int(parsedPort), port);
            QVERIFY(message.isEmpty());
        }
        else
        {
            QCOMPARE(message, error);
            QCOMPARE(parsedHost, QString("unchanged"));
        }
    }

    void dialogControls()
    {
        QDialog* dialog = TravikDirectLogin::CreateDialog("alice");
        // Becomes null when the dialog is destroyed, which is how the end of the test sees the
        // deletion without touching the dead object.
        QPointer<QDialog> guard(dialog);
        QCOMPARE(dialog->objectName(), QString("directLoginWidget"));
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->windowFlags().testFlag(Qt::SplashScreen));
        QCOMPARE(dialog->minimumWidth(), 400);
        QCOMPARE(dialog->findChild<QLineEdit*>("lineServer")->text(), QString("localhost"));
        QCOMPARE(dialog->findChild<QLineEdit*>("lineUsername")->text(), QString("alice"));
        QLineEdit* password = dialog->findChild<QLineEdit*>("linePassword");
        QCOMPARE(password->echoMode(), QLineEdit::NoEcho);
        QVERIFY(dialog->findChild<QRadioButton*>("checkUdp")->isChecked());
        QVERIFY(!dialog->findChild<QRadioButton*>("checkTcp")->isChecked());
        QVERIFY(dialog->findChild<QLabel*>("errorLabel")->text().isEmpty());
        QPushButton* connectButton = dialog->findChild<QPushButton*>("buttonConnect");
        QVERIFY(connectButton->isDefault());
        QCOMPARE(connectButton->text(), QString("Connect"));
        QPushButton* cancel = dialog->findChild<QPushButton*>("buttonCancel");
        QVERIFY(!cancel->autoDefault());
        dialog->show();
        dialog->findChild<QRadioButton*>("checkTcp")->click();
        // The radio buttons exclude each other, so choosing TCP has to clear the UDP choice that
        // was checked at the start.
        QVERIFY(!dialog->findChild<QRadioButton*>("checkUdp")->isChecked());
        cancel->click();
        // Deletion on close is deferred to the event loop, so it is waited for rather than checked
        // right after the click.
        QTRY_VERIFY(!guard);
    }
};

int main(int argc, char** argv)
{
    return RunWithFramework<TestLobbyDirectLogin>(argc, argv);
}

#include "test_lobby_direct_login.moc"
