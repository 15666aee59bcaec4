// The licence and agreement viewers on a fixture installation folder, the
// shipped licence folder, and the Help menu opening them.
#include "Framework.h"
#include "TestSupport.h"
#include "TravikLicensesDialog.h"
#include "TravikMenu.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
    // Writes the bytes as given: without text mode, line ends and UTF-8 sequences reach the disk
    // unchanged. The folder must exist already, since QFile does not create it. The file is closed
    // when the local object goes, so a dialog opened afterwards sees the full content.
    void Write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    /// An installation folder of the test's own, named by DARIZI_INSTALL_DIR
    /// while it lives.
    class FixtureInstallation
    {
    public:
        // Passing false gives an installation without the licenses folder, while the variable
        // still points into it. Construct the fixture before a dialog, which reads the folder
        // while being built.
        FixtureInstallation(bool withLicenses = true)
        {
            if (withLicenses)
                QDir(dir.path()).mkpath("licenses");
            qputenv("DARIZI_INSTALL_DIR", dir.path().toLocal8Bit());
        }
        // The variable goes first and the folder after it: members are destroyed after this body,
        // and QTemporaryDir then deletes the folder with its content.
        ~FixtureInstallation() { qunsetenv("DARIZI_INSTALL_DIR"); }
        QString Licenses(const QString& name) const { return dir.path() + "/licenses/" + name; }
        QString Path(const QString& name) const { return dir.path() + "/" + name; }

        QTemporaryDir dir;
    };

    // Keeps the dialog's order, so callers can check sorting too.
    QStringList Names(const TravikLicensesDialog& dialog)
    {
        QStringList names;
        for (const TravikLicensesDialog::License* license : dialog.Licenses())
            names << license->name;
        return names;
    }

    // Returns the dialog's own entry, not a copy, so use it while the dialog lives. Letter case
    // counts in the comparison, and an unknown name gives null.
    const TravikLicensesDialog::License* Find(const TravikLicensesDialog& dialog, const QString& name)
    {
        for (const TravikLicensesDialog::License* license : dialog.Licenses())
            if (license->name == name)
                return license;
        return nullptr;
    }
}

// Points the dialogs at an installation folder and reads back what their widgets show through
// Form(). Most slots build their own FixtureInstallation, fill it with Write() and then open a
// dialog; one slot reads the shipped folder instead. The menu test goes through TravikMenu and
// follows a dialog until it is deleted.
class TestLobbyLicenses : public QObject
{
    Q_OBJECT
private slots:
    void listsTheLicenceFilesWithTheirLinks()
    {
        FixtureInstallation install;
        Write(install.Licenses("zlib.txt"), "zlib licence");
        // This name and ogre.Txt show that the ending is recognised in whatever letter case.
        Write(install.Licenses("Boost.TXT"), "Boost Software License");
        Write(install.Licenses("Qt5.core.txt"), "Qt licence \xc3\xa9");
        Write(install.Licenses("ogre.Txt"), "Ogre licence");
        Write(install.Licenses("Apple.txt"), "first");
        // This file, the .bak file and the folder named like a licence must stay out of the list,
        // which leaves 5 entries.
        Write(install.Licenses("notes.md"), "not a licence");
        Write(install.Licenses("readme.txt.bak"), "not a licence");
        QDir(install.dir.path()).mkpath("licenses/folder.txt");
        // A line is a name followed by its links, separated by one or more blanks. Names match
        // without regard to letter case, so "qt5" serves Qt5. A name without links, a name without
        // a licence file and an empty line are tolerated.
        Write(install.Licenses("Urls.dat"),
              "zlib\n"
              "qt5   https://www.qt.io/  https://code.qt.io/\n"
              "BOOST http://www.boost.org/\n"
              "missing https://nowhere.example/\n"
              "\n"
              "boost https://boost.example/docs/ http://boost.example\n");

        TravikLicensesDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QString("Third-party Licenses"));
        // File-name order, letter case counting; the part before the first dot.
        QCOMPARE(Names(dialog), (QStringList{"Apple", "Boost", "Qt5", "ogre", "zlib"}));
        QCOMPARE(dialog.Form().licensesList->count(), 5);
        QCOMPARE(dialog.Form().licensesList->item(2)->text(), QString("Qt5"));
        QCOMPARE(Find(dialog, "Qt5")->urls, (QStringList{"https://www.qt.io/", "https://code.qt.io/"}));
        // Two lines name Boost. The later one replaces the earlier, so the first link must be gone
        // rather than joined by the others.
        QCOMPARE(Find(dialog, "Boost")->urls, (QStringList{"https://boost.example/docs/", "http://boost.example"}));
        QVERIFY(Find(dialog, "zlib")->urls.isEmpty());

        // Row 0 is shown at once, without links.
        QCOMPARE(dialog.Form().licenseEditor->toPlainText(), QString("first"));
        QCOMPARE(dialog.Form().descLabel->text(), QString());
        // Selecting a row updates the text and the links within this call, so no waiting is needed
        // before the checks.
        dialog.Form().licensesList->setCurrentRow(2);
        QCOMPARE(dialog.Form().licenseEditor->toPlainText(), QString::fromUtf8("Qt licence \xc3\xa9"));
        // The href keeps the address as written, while the visible text drops the scheme and a
        // closing slash. Further path parts stay, as the Boost row shows with "/docs". A single
        // blank separates the links.
        QCOMPARE(dialog.Form().descLabel->text(),
                 QString("<a href=\"https://www.qt.io/\">www.qt.io</a> <a href=\"https://code.qt.io/\">code.qt.io</a>"));
        dialog.Form().licensesList->setCurrentRow(1);
        QCOMPARE(dialog.Form().descLabel->text(),
                 QString("<a href=\"https://boost.example/docs/\">boost.example/docs</a> "
                         "<a href=\"http://boost.example\">boost.example</a>"));
        QVERIFY(dialog.Form().descLabel->openExternalLinks());
        QVERIFY(dialog.Form().licenseEditor->isReadOnly());
    }

    // The two inner blocks keep the fixtures apart: the first is destroyed, and its variable
    // unset, before the second sets its own.
    void failureTexts()
    {
        {
            // A licence file gone after the listing; no Urls.dat.
            FixtureInstallation install;
            Write(install.Licenses("A.txt"), "a");
            Write(install.Licenses("B.txt"), "b");
            TravikLicensesDialog dialog(nullptr);
            QCOMPARE(Names(dialog), (QStringList{"A", "B"}));
            // The file goes after the list was built, so B stays listed and the failure appears on
            // selection. This holds because the text is read when a row is chosen, not when the
            // folder is listed.
            QVERIFY(QFile::remove(install.Licenses("B.txt")));
            dialog.Form().licensesList->setCurrentRow(1);
            QCOMPARE(dialog.Form().licenseEditor->toPlainText(), QString("Failed to load license file for preview"));
            QVERIFY(dialog.Form().descLabel->text().isEmpty());
        }
        {
            // No licence folder, no agreement.
            FixtureInstallation install(false);
            // Without the folder there is no row to select, so the text stays empty and no failure
            // message appears. The agreement dialog needs its one file and does report the
            // failure.
            TravikLicensesDialog dialog(nullptr);
            QCOMPARE(dialog.Form().licensesList->count(), 0);
            QVERIFY(dialog.Form().licenseEditor->toPlainText().isEmpty());
            QVERIFY(dialog.Form().descLabel->text().isEmpty());
            TravikEulaDialog eula(nullptr);
            QCOMPARE(eula.Form().licenseEditor->toPlainText(), QString("Failed to load EULA file for preview"));
        }
    }

    void agreementDialog()
    {
        FixtureInstallation install;
        // The first three bytes are a UTF-8 byte order mark, which must not show up in the text.
        // The next escape is a dash of three bytes, which comes out right only if the file is
        // decoded as UTF-8.
        Write(install.Path("EULA-Orvanite-Travik.txt"), "\xef\xbb\xbfTerms \xe2\x80\x94 all of them");
        TravikEulaDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QString("Orvanite Travik End User License Agreement"));
        QCOMPARE(dialog.Form().descLabel->text(), QString("Orvanite Travik End User License Agreement"));
        QCOMPARE(dialog.Form().licenseEditor->toPlainText(), QString::fromUtf8("Terms \xe2\x80\x94 all of them"));
        // A child of an unshown window counts as not visible, so the two checks below would pass
        // without meaning if the dialog were not shown first.
        dialog.show();
        QVERIFY(!dialog.Form().licensesList->isVisible());
        QVERIFY(!dialog.Form().frameTop->isVisible());
    }

    // Uses the folder named by TRAVIK_BIN_DIR in place of a fixture, so that variable must be set
    // when the test runs.
    void shippedLicencesCoverTheLinkedLibraries()
    {
        qputenv("DARIZI_INSTALL_DIR", qgetenv("TRAVIK_BIN_DIR"));
        TravikLicensesDialog dialog(nullptr);
        // These must equal the listed names, letter case included: the part of the licence's file
        // name before its first dot.
        for (const char* name : {"Qt5", "QtWebKit", "QtKeychain", "Ogre", "Boost", "websocketpp", "ENet"})
        {
            const QString library = QString::fromLatin1(name);
            const TravikLicensesDialog::License* license = Find(dialog, library);
            QVERIFY2(license, qPrintable(library));
            QVERIFY2(!license->urls.isEmpty(), qPrintable(library));
            dialog.Form().licensesList->setCurrentItem(license->item);
            QVERIFY2(dialog.Form().licenseEditor->toPlainText().contains("Copyright", Qt::CaseInsensitive),
                     qPrintable(library));
        }
        TravikEulaDialog eula(nullptr);
        QVERIFY(eula.Form().licenseEditor->toPlainText().startsWith("ORVANITE TRAVIK END USER LICENSE AGREEMENT"));
        // There is no fixture here to unset the variable, so the test does it.
        qunsetenv("DARIZI_INSTALL_DIR");
    }

    void helpMenuOpensTheViewers_data()
    {
        QTest::addColumn<bool>("licenses");
        QTest::newRow("licences") << true;
        QTest::newRow("agreement") << false;
    }
    void helpMenuOpensTheViewers()
    {
        QFETCH(bool, licenses);
        FixtureInstallation install;
        Write(install.Licenses("A.txt"), "a");
        TravikMenu menu(nullptr);
        if (licenses)
            menu.ShowLicensesDialog();
        else
            menu.ShowEulaDialog();
        QDialog* dialog = nullptr;
        // The dialog is not handed back by the menu, so it is looked up among the application's
        // top-level widgets by the class this row expects.
        for (QWidget* w : QApplication::topLevelWidgets())
            if ((licenses && qobject_cast<TravikLicensesDialog*>(w)) || (!licenses && qobject_cast<TravikEulaDialog*>(w)))
                dialog = static_cast<QDialog*>(w);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The dialog blocks input to the other windows, yet the menu call has already returned, so
        // it was opened without a nested event loop.
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // QPointer turns null when the dialog is deleted, which makes the deletion visible without
        // touching the dialog itself.
        QPointer<QDialog> guard(dialog);
        dialog->findChild<QPushButton*>("buttonClose")->click();
        QVERIFY(guard);  // closed on the next turn of the event loop
        // Runs the event loop until the deletion has happened, or fails after the macro's timeout.
        QTRY_VERIFY(!guard);
    }
};

int main(int argc, char** argv)
{
    // The runner's result is the exit code that tells the caller whether a test failed.
    return RunWithFramework<TestLobbyLicenses>(argc, argv);
}

#include "test_lobby_licenses.moc"
