// Presentation mode's local lists: the presentations under "Slides" and the
// environments under "Scenes" in the start view, their previews, renaming
// and removing a presentation, and the mode's dialogs.
#include "TravikMarlune.h"
#include "TravikMarluneFiles.h"

#include "HalvorsoftSlideManagerWidget.h"

#include "ConfigAPI.h"
#include "Framework.h"
#include "LoggingFunctions.h"
#include "OrvaniteConstants.h"
#include "UiAPI.h"
#include "UiMainWindow.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QInputDialog>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>

namespace
{
    /// The placeholder entry of an empty presentation list.
    const QString cHelpTip = QStringLiteral("helptip");

    bool IsPlaceholder(const QListWidgetItem* item)
    {
        // The mark is the tool tip data, not the visible text, which is translated.
        return item && item->data(Qt::ToolTipRole).toString() == cHelpTip;
    }
}

void TravikMarlune::SetDialogs(const Dialogs& dialogs)
{
    // Only the dialogs left empty get a default. AskPresentationName and
    // OnRemoveCurrentPresentation call them without a check, so neither may stay empty. The
    // defaults capture this and look the parent window up at each call, so they must not outlive
    // the object.
    dialogs_ = dialogs;
    if (!dialogs_.getText)
        dialogs_.getText = [this](const QString& title, const QString& label, QString& text) {
            QWidget* parent = framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
            bool ok = false;
            // text goes in as the field's first content and comes back as the answer. After a
            // cancel it is empty, so the caller must go by the returned flag.
            text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
            return ok;
        };
    if (!dialogs_.question)
        dialogs_.question = [this](const QString& title, const QString& text) {
            QWidget* parent = framework && framework->Ui() ? framework->Ui()->MainWindow() : nullptr;
            return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::Cancel,
                                         QMessageBox::NoButton);
        };
}

int TravikMarlune::ConversionTimeLimitSeconds()
{
    Framework* fw = Framework::instance;
    if (!fw || !fw->Config())
        return 600;
    bool ok = false;
    const int seconds = fw->Config()
                            ->Read(Orvanite::cServicesConfigFile, Orvanite::cServicesConfigSection,
                                   "conversion time limit", 600)
                            .toInt(&ok);
    // No framework, no configuration, a value that is no number and a value below 1 all end at 600
    // seconds.
    return ok && seconds >= 1 ? seconds : 600;
}

QStringList TravikMarlune::ListFolders(const QString& path) const
{
    QDir dir(path);
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    if (names.size() > TravikMarluneFiles::MaxListedFolders)
    {
        LogWarning(logPrefix + QString("Listing only the first %1 folders of %2")
                                   .arg(TravikMarluneFiles::MaxListedFolders)
                                   .arg(path));
        // The names are sorted ignoring case before the cut, so the same folders stay listed from
        // one call to the next.
        names = names.mid(0, TravikMarluneFiles::MaxListedFolders);
    }
    return names;
}

void TravikMarlune::UpdatePresentations()
{
    if (!startView)
        return;
    Ui_TravikMarluneWidget& form = startView->Form();
    form.PresentationList->clear();
    form.buttonRename->setEnabled(false);
    form.buttonRemove->setEnabled(false);

    workDir = QDir(dirs.slides);
    // The empty check matters: a QDir made from an empty path is the current directory, whose
    // folders would be listed instead.
    const QStringList names = dirs.slides.isEmpty() ? QStringList() : ListFolders(dirs.slides);
    {
        // The list's own selection signals would show each entry's preview
        // while it is built.
        const QSignalBlocker blocker(form.PresentationList);
        // A folder without a "metadata.json" is left out, since LoadPresentation could not start
        // it.
        for (const QString& name : names)
            if (QFileInfo(workDir.filePath(name + "/metadata.json")).isFile())
                form.PresentationList->addItem(name);
        if (form.PresentationList->count() == 0)
        {
            QListWidgetItem* tip = new QListWidgetItem(tr("No presentations found - Create a new one to get started"));
            tip->setData(Qt::ToolTipRole, cHelpTip);
            form.PresentationList->addItem(tip);
        }
        else
        {
            // The row is made both current and selected because OnStartPresentation asks for both.
            form.PresentationList->setCurrentRow(0);
            form.PresentationList->item(0)->setSelected(true);
        }
    }
    // Called without an item, this takes the selected row. The signals were blocked above, so the
    // preview and the buttons are brought up to date here.
    UpdateCurrentPresentation();
}

// Shows the folder's first ".png" by name and returns false when there is nothing to show, upon
// which the callers draw the "No Preview Available" picture. It uses startView unchecked, so
// callers must have tested it.
bool TravikMarlune::ShowPreview(const QString& folder, bool presentation)
{
    QDir dir(folder);
    const QStringList pictures = dir.entryList(QStringList() << "*.png", QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (pictures.isEmpty())
        return false;
    const QString path = dir.filePath(pictures.first());
    // The tests go from cheap to costly: file size, then the picture's dimensions, and only then
    // the decoding, so that an oversized picture is not unpacked into memory.
    if (QFileInfo(path).size() > TravikMarluneFiles::MaxPreviewBytes)
    {
        LogWarning(logPrefix + "Preview picture too large, not shown: " + path);
        return false;
    }
    QImageReader reader(path);
    const QSize size = reader.size();
    // A picture whose reader cannot tell its size beforehand is not shown either.
    if (!size.isValid() || size.width() > TravikMarluneFiles::MaxPreviewSide ||
        size.height() > TravikMarluneFiles::MaxPreviewSide)
        return false;
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    QLabel* label = presentation ? startView->Form().labelCurrentPresentation : startView->Form().labelCurrentScene;
    // Expanding fills the label and lets one side run over: a 1600×1200 picture for a 400×200
    // label is scaled by 0.25 to 400×300.
    label->setPixmap(QPixmap::fromImage(
        image.scaled(label->size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)));
    label->show();
    return true;
}

void TravikMarlune::UpdateCurrentPresentation(QListWidgetItem* current, QListWidgetItem* previous)
{
    Q_UNUSED(previous);
    if (!startView)
        return;
    Ui_TravikMarluneWidget& form = startView->Form();
    // Both buttons go off first, so the early return below leaves them off; they come on again
    // only for a folder that exists.
    form.buttonRename->setEnabled(false);
    form.buttonRemove->setEnabled(false);
    if (!current)
    {
        const QList<QListWidgetItem*> selected = form.PresentationList->selectedItems();
        current = selected.isEmpty() ? nullptr : selected.first();
    }
    if (!current || IsPlaceholder(current) || current->text().isEmpty() ||
        !QDir(dirs.slides).exists(current->text()) || dirs.slides.isEmpty())
    {
        ClearImage(true, false);
        return;
    }
    form.buttonRename->setEnabled(true);
    form.buttonRemove->setEnabled(true);
    if (!ShowPreview(QDir(dirs.slides).filePath(current->text()), true))
        ClearImage(true, false);
}

// Asks until the name is usable or the user cancels. label is a copy that carries the reason of
// the last refusal into the next round, and name keeps what was typed so that it can be corrected.
// After false, name may have been overwritten. sameAs is the present name when renaming: with
// "Demo", the answer "demo" is refused as existing on file systems of either kind. A null sameAs
// skips that comparison.
bool TravikMarlune::AskPresentationName(const QString& title, QString label, QString& name, const QString& sameAs)
{
    QDir slides(dirs.slides);
    for (;;)
    {
        if (!dialogs_.getText(title, label, name))
            return false;
        const QString answer = name.trimmed();
        if (answer.isEmpty())
            label = tr("Presentation name cannot be empty, pick another name");
        else if (!TravikMarluneFiles::IsPresentationName(answer))
            label = tr("Presentation name '%1' cannot be used (no / \\ ; = and not . or ..), pick another name")
                        .arg(answer);
        else if ((!sameAs.isNull() && answer.compare(sameAs, Qt::CaseInsensitive) == 0) || slides.exists(answer))
            label = tr("Presentation '%1' already exists, pick another name").arg(answer);
        else
        {
            // The trimmed text is returned, the same text that was checked, not the raw entry.
            name = answer;
            return true;
        }
    }
}

bool TravikMarlune::SelectedPresentation(QString& name)
{
    if (!startView)
        return false;
    const QList<QListWidgetItem*> selected = startView->Form().PresentationList->selectedItems();
    if (selected.isEmpty() || IsPlaceholder(selected.first()))
        return false;
    name = selected.first()->text();
    // The folder is looked up again because it may have gone since the list was built. name is
    // already set by then, even when the result is false.
    if (name.isEmpty() || dirs.slides.isEmpty() || !QDir(dirs.slides).exists(name))
    {
        ShowSplash(tr("Failed to find on the presentation folder for '%1'").arg(name), ":/images/icon-exit.png");
        return false;
    }
    return true;
}

void TravikMarlune::OnRenameCurrentPresentation()
{
    QString name;
    if (!SelectedPresentation(name))
        return;
    QDir slides(dirs.slides);
    // A cancelled question leaves everything as it is.
    QString answer = name;
    // answer starts as the present name, so the field is filled in; name itself stays untouched
    // for the rename below.
    if (!AskPresentationName(" ", tr("New presentation name"), answer, name))
        return;
    if (!slides.rename(name, answer))
    {
        ShowSplash(tr("Failed to rename on the presentation folder to '%1'").arg(answer), ":/images/icon-exit.png");
        return;
    }
    // The rebuilt list selects its first row, not necessarily the renamed presentation.
    UpdatePresentations();
}

void TravikMarlune::OnRemoveCurrentPresentation()
{
    QString name;
    if (!SelectedPresentation(name))
        return;
    QDir slides(dirs.slides);
    if (dialogs_.question(tr("Remove Confirmation"),
                          tr("Are you sure you want to remove presentation '%1'?").arg(name)) != QMessageBox::Yes)
        return;
    QDir folder(slides.filePath(name));
    // Only files lying directly in the folder are removed, without following links or entering
    // subfolders. rmdir below takes an empty folder only, so whatever else is inside keeps the
    // folder and leads to the message.
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::NoSymLinks))
        if (!QFile::remove(file.absoluteFilePath()))
            LogWarning(logPrefix + "Failed to remove presentation file: " + file.absoluteFilePath());
    if (!slides.rmdir(name))
    {
        ShowSplash(tr("Failed to remove the presentation folder of '%1'").arg(name), ":/images/icon-exit.png");
        return;
    }
    UpdatePresentations();
}

void TravikMarlune::ClearImage(bool presentation, bool scene)
{
    if (!startView)
        return;
    Ui_TravikMarluneWidget& form = startView->Form();
    auto clear = [](QLabel* label) {
        // At least 1×1 pixel, because a QPainter cannot draw on an image without a size.
        QImage image(label->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.drawText(QRectF(QPointF(0, 0), QSizeF(label->size())), tr("No Preview Available"), QTextOption());
        // The painter is ended before the image is converted, so the drawing is finished.
        painter.end();
        label->setPixmap(QPixmap::fromImage(image));
    };
    if (presentation)
        clear(form.labelCurrentPresentation);
    if (scene)
        clear(form.labelCurrentScene);
}

void TravikMarlune::UpdateScenes()
{
    if (!startView)
        return;
    Ui_TravikMarluneWidget& form = startView->Form();
    form.SceneList->clear();
    workDir = QDir(dirs.scenes);
    const QStringList names = dirs.scenes.isEmpty() ? QStringList() : ListFolders(dirs.scenes);
    {
        const QSignalBlocker blocker(form.SceneList);
        for (const QString& name : names)
        {
            // workDir itself steps into each folder, and cdUp below must bring it back, or the
            // next name would be looked for inside this one.
            if (!workDir.cd(name))
                continue;
            const QStringList scenes = workDir.entryList(QStringList() << "*.txml", QDir::Files);
            // Exactly one ".txml" makes an environment, since LoadScene loads a single file. A
            // folder with none is passed over silently, one with several is logged.
            if (scenes.size() == 1)
                form.SceneList->addItem(name);
            else if (scenes.size() > 1)
                LogWarning(logPrefix + "Scene location has more than one .txml, skipping it: " + workDir.path());
            workDir.cdUp();
        }
        if (form.SceneList->count() > 0)
        {
            form.SceneList->setCurrentRow(0);
            form.SceneList->item(0)->setSelected(true);
        }
    }
    // Needed for the same reason as in UpdatePresentations: the selection was made with signals
    // blocked.
    UpdateCurrentScene();
}

void TravikMarlune::UpdateCurrentScene(QListWidgetItem* current, QListWidgetItem* previous)
{
    Q_UNUSED(previous);
    if (!startView)
        return;
    // A call without an item works on the selected row, as in UpdateCurrentPresentation; an empty
    // list then ends in the blank picture.
    if (!current)
    {
        const QList<QListWidgetItem*> selected = startView->Form().SceneList->selectedItems();
        current = selected.isEmpty() ? nullptr : selected.first();
    }
    if (!current || current->text().isEmpty() || dirs.scenes.isEmpty() || !QDir(dirs.scenes).exists(current->text()))
    {
        ClearImage(false, true);
        return;
    }
    if (!ShowPreview(QDir(dirs.scenes).filePath(current->text()), false))
        ClearImage(false, true);
}
