/*
 * Fills two dialogs, built on the same form, from text files on disk. LoadLicenses makes one
 * License per text file of the folder and joins the links to it by name; selecting a list entry
 * leads through its item pointer back to the License, whose file is read at that moment. The
 * agreement dialog hides the list and loads its single file on construction. Where a file does not
 * open, a message takes the place of its text.
 */
#include "TravikLicensesDialog.h"

#include "Application.h"
#include "Framework.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidgetItem>
#include <QRegularExpression>
#include <QTextStream>

namespace
{
    /// The host's main window icon, for dialogs of a process with a display.
    void TakeWindowIcon(QDialog* dialog, Framework* framework)
    {
        if (framework && !framework->IsHeadless() && framework->Ui() && framework->Ui()->MainWindow())
            dialog->setWindowIcon(framework->Ui()->MainWindow()->windowIcon());
    }

    /// The whole text of a file, UTF-8 unless a byte order mark says
    /// otherwise; false when it does not open.
    bool ReadText(const QString& path, QString* text)
    {
        QFile file(path);
        // On failure *text is left untouched.
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        stream.setAutoDetectUnicode(true);
        *text = stream.readAll();
        return true;
    }

    QString InstallationPath(const QString& name)
    {
        return QDir::toNativeSeparators(Application::InstallationDirectory() + name);
    }
}

TravikLicensesDialog::TravikLicensesDialog(Framework* framework) : QDialog(nullptr)
{
    if (!framework)
        framework = Framework::instance;
    ui.setupUi(this);
    TakeWindowIcon(this, framework);
    // The list is filled before the selection signal is connected, and the first row is chosen
    // afterwards, so OnLicenseSelected runs for it and the dialog opens with a text.
    LoadLicenses();
    connect(ui.buttonClose, SIGNAL(clicked()), this, SLOT(close()), Qt::QueuedConnection);
    connect(ui.licensesList, SIGNAL(currentItemChanged(QListWidgetItem*, QListWidgetItem*)), this,
            SLOT(OnLicenseSelected(QListWidgetItem*, QListWidgetItem*)));
    ui.licensesList->setCurrentRow(0);
}

TravikLicensesDialog::~TravikLicensesDialog()
{
    qDeleteAll(licenses);
}

QString TravikLicensesDialog::LicenseDirectory()
{
    return InstallationPath("licenses" + QString(QDir::separator()));
}

void TravikLicensesDialog::LoadLicenses()
{
    // On a reload, clear deletes the items that the old licenses point to, so the licenses are
    // deleted right after it.
    ui.licensesList->clear();
    qDeleteAll(licenses);
    licenses.clear();

    const QDir dir(LicenseDirectory());
    // Name order, letter case counting.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& info : files)
    {
        if (info.suffix().compare("txt", Qt::CaseInsensitive) != 0)
            continue;
        License* license = new License();
        // The suffix is what follows the last dot, the name what precedes the first: "zlib.1.txt"
        // is listed as "zlib".
        license->name = info.fileName().section('.', 0, 0);
        license->path = QDir::toNativeSeparators(info.absoluteFilePath());
        // Passing the list as parent also appends the item to it.
        license->item = new QListWidgetItem(license->name, ui.licensesList);
        licenses << license;
    }

    QFile urls(dir.filePath("Urls.dat"));
    if (!urls.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&urls);
    stream.setCodec("UTF-8");
    while (!stream.atEnd())
    {
        // The first word is the license name, the others are its links. The name ends at white
        // space, so a license with a space in its name gets no links from here.
        const QStringList words = stream.readLine().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        for (License* license : licenses)
            if (license->name.compare(words.first(), Qt::CaseInsensitive) == 0)
            {
                // A later line for the same name replaces the links of an earlier one.
                license->urls = words.mid(1);
                break;
            }
    }
}

QString TravikLicensesDialog::LinksText(const QStringList& urls)
{
    QStringList links;
    for (const QString& url : urls)
    {
        // Shortens the shown text alone, by the 7 or 8 characters of the scheme and one closing
        // slash; the link target keeps the full address.
        QString shown = url.trimmed();
        if (shown.startsWith("http://"))
            shown = shown.mid(7);
        else if (shown.startsWith("https://"))
            shown = shown.mid(8);
        if (shown.endsWith('/'))
            shown.chop(1);
        // Both values go in with one arg call: a second call would take "%2F" in an address for
        // the marker %2.
        links << QString("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), shown.toHtmlEscaped());
    }
    return links.join(' ');
}

void TravikLicensesDialog::OnLicenseSelected(QListWidgetItem* item, QListWidgetItem* /*previous*/)
{
    ui.licenseEditor->clear();
    License* license = nullptr;
    for (License* l : licenses)
        if (l->item == item)
            license = l;
    if (!item || !license)
        return;

    QString text;
    if (ReadText(license->path, &text))
        ui.licenseEditor->setPlainText(text);
    else
        ui.licenseEditor->setPlainText(tr("Failed to load license file for preview"));
    // The links are shown even when the text could not be read.
    ui.descLabel->setText(LinksText(license->urls));
}

TravikEulaDialog::TravikEulaDialog(Framework* framework) : QDialog(nullptr)
{
    if (!framework)
        framework = Framework::instance;
    ui.setupUi(this);
    // Set after setupUi, so a title in the form cannot replace it.
    setWindowTitle(tr("Orvanite Travik End User License Agreement"));
    TakeWindowIcon(this, framework);
    ui.licensesList->hide();
    ui.frameTop->hide();
    ui.descLabel->setText(tr("Orvanite Travik End User License Agreement"));
    QString text;
    if (ReadText(EulaPath(), &text))
        ui.licenseEditor->setPlainText(text);
    else
        ui.licenseEditor->setPlainText(tr("Failed to load EULA file for preview"));
    // Queued, so the dialog closes from the event loop, after the button has finished handling its
    // click.
    connect(ui.buttonClose, SIGNAL(clicked()), this, SLOT(close()), Qt::QueuedConnection);
}

QString TravikEulaDialog::EulaPath()
{
    return InstallationPath("EULA-Orvanite-Travik.txt");
}
