/*
 * Turns a document dropped on the graphics view, or picked in a file dialog, into a FileChosen
 * signal that carries its path or URL text. The view's drag signals arrive at the handlers here,
 * which look at the first URL of a drag and ignore the rest. While a drag hovers over the target,
 * the new-presentation button's label serves as the drop hint; leaving, dropping or moving
 * elsewhere puts back the text saved at construction. The dialog route runs from OnNewPresentation
 * through OnFilesSelected to the same signal.
 */
#include "HalvorsoftSlideManagerWidget.h"

#include "Framework.h"
#include "OrvaniteConstants.h"
#include "TravikStorageFileDialog.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"
#include "UiMainWindow.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsItem>
#include <QMimeData>
#include <QUrl>

namespace
{
    /// The first URL a drag carries, or an empty URL.
    QUrl FirstUrl(const QMimeData* mime)
    {
        // first() must not be called on an empty list, so that case ends here with an empty QUrl,
        // which the handlers test with isEmpty().
        if (!mime || !mime->hasUrls() || mime->urls().isEmpty())
            return QUrl();
        return mime->urls().first();
    }
}

HalvorsoftSlideManagerWidget::HalvorsoftSlideManagerWidget(Framework* framework) :
    TravikSceneWidget(framework, true),
    acceptedSuffixes_({".ppt", ".pptx", ".pdf"})
{
    ui_.setupUi(contentWidget_);
    // The placement decides the size, also below what the form would like
    // (a narrow or low scene).
    setMinimumSize(0, 0);
    setAcceptDrops(true);
    contentWidget_->setAcceptDrops(true);
    // The contact address is a setting: the link is made from it (it is a
    // plain mail address, so it stands in the markup as it is).
    const QString contact = Orvanite::PresentationContactAddress();
    ui_.helpText->setText(tr("Want your own world as a presentation envinronment? Contact us at ") +
                          QString("<a href=\"mailto:%1\">%1</a>").arg(contact));
    // Without a UI or a graphics view nothing is connected and only the file dialog route remains.
    // The signals belong to the whole view, so each handler that reacts to the event's position or
    // data checks isVisible() itself.
    if (framework_ && framework_->Ui() && framework_->Ui()->GraphicsView())
    {
        UiGraphicsView* view = framework_->Ui()->GraphicsView();
        connect(view, &UiGraphicsView::DragEnterEvent, this, &HalvorsoftSlideManagerWidget::OnHandleDragEnterEvent);
        connect(view, &UiGraphicsView::DragLeaveEvent, this, &HalvorsoftSlideManagerWidget::OnHandleDragLeaveEvent);
        connect(view, &UiGraphicsView::DragMoveEvent, this, &HalvorsoftSlideManagerWidget::OnHandleDragMoveEvent);
        connect(view, &UiGraphicsView::DropEvent, this, &HalvorsoftSlideManagerWidget::OnHandleDropEvent);
    }
    // Read after setupUi and before a drag can change the label; the handlers restore exactly this
    // text.
    buttonText_ = ui_.NewPresentationButton->text();
}

HalvorsoftSlideManagerWidget::~HalvorsoftSlideManagerWidget()
{
}

// Compares the end of the lowercased text, so "Slides.PPTX" matches ".pptx", while "a.pdf?page=2"
// matches nothing.
bool HalvorsoftSlideManagerWidget::IsDocument(const QString& urlText) const
{
    const QString lower = urlText.toLower();
    for (const QString& suffix : acceptedSuffixes_)
        if (lower.endsWith(suffix))
            return true;
    return false;
}

// Accepts a document wherever it enters the view; OnHandleDragMoveEvent then narrows the target
// down.
void HalvorsoftSlideManagerWidget::OnHandleDragEnterEvent(QDragEnterEvent* e, QGraphicsItem* widget)
{
    Q_UNUSED(widget);
    if (!e || !isVisible())
        return;
    const QUrl url = FirstUrl(e->mimeData());
    if (!url.isEmpty() && IsDocument(url.toString()))
        e->acceptProposedAction();
}

void HalvorsoftSlideManagerWidget::OnHandleDragMoveEvent(QDragMoveEvent* e, QGraphicsItem* widget)
{
    if (!e || !isVisible())
        return;
    // Over another item only the hint is withdrawn; the event's accepted state is left as it was.
    if (widget != this)
    {
        ui_.NewPresentationButton->setText(buttonText_);
        return;
    }
    // The view's position, taken as a scene position (the host's view shows
    // the scene untransformed from its origin).
    const QPoint local = mapFromScene(QPointF(e->pos())).toPoint();
    QWidget* child = contentWidget_->childAt(local);
    const QUrl url = FirstUrl(e->mimeData());
    // childAt() returns the deepest child, which inside the list is its viewport, so the list
    // alone would not be enough. It returns null where no child lies.
    const bool target = child && (child == ui_.NewPresentationButton || child == ui_.PresentationList ||
                                  child == ui_.PresentationList->viewport());
    if (!target || url.isEmpty())
    {
        ui_.NewPresentationButton->setText(buttonText_);
        e->ignore();
        return;
    }
    const QString name = url.toString().split('/').last();
    ui_.NewPresentationButton->setText("Drop " + name + "\nto create new presentation");
    e->acceptProposedAction();
}

void HalvorsoftSlideManagerWidget::OnHandleDragLeaveEvent(QDragLeaveEvent* e)
{
    Q_UNUSED(e);
    ui_.NewPresentationButton->setText(buttonText_);
}

void HalvorsoftSlideManagerWidget::OnHandleDropEvent(QDropEvent* e, QGraphicsItem* widget)
{
    Q_UNUSED(widget);
    // Restored before the early returns, because a drop ends the drag without a leave event and a
    // refused file must not leave the hint standing.
    ui_.NewPresentationButton->setText(buttonText_);
    if (!e || !isVisible())
        return;
    const QUrl url = FirstUrl(e->mimeData());
    if (url.isEmpty() || !IsDocument(url.toString()))
        return;
    // A local file by its path (blanks and letters beyond ASCII decoded);
    // any other scheme as the URL's text.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    e->acceptProposedAction();
    emit FileChosen(path);
}

void HalvorsoftSlideManagerWidget::OnNewPresentation()
{
    QWidget* parent = framework_ && framework_->Ui() ? framework_->Ui()->MainWindow() : nullptr;
    TravikStorageFileDialog* dialog = new TravikStorageFileDialog(
        parent, tr("Select presentation file"), QDir::homePath(),
        QDir::Files | QDir::AllDirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, true);
    dialog->setNameFilters(QStringList() << "Presentation files(*.ppt *.pptx *.pdf)");
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setViewMode(QFileDialog::Detail);
    // Connected before the dialog opens; the choice comes back through this signal, not from
    // Open().
    connect(dialog, &TravikStorageFileDialog::FilesSelected, this, &HalvorsoftSlideManagerWidget::OnFilesSelected);
    dialog->Open();
    dialog->setFocus(Qt::ActiveWindowFocusReason);
    dialog->activateWindow();
}

void HalvorsoftSlideManagerWidget::OnFilesSelected(const QStringList& filenames)
{
    // ExistingFile mode lets the user pick a single file, so the first name is the whole choice.
    // An empty list or name emits nothing.
    if (!filenames.isEmpty() && !filenames.first().isEmpty())
        emit FileChosen(filenames.first());
}
