// Presentation mode's start view: an in-scene panel over the 3D view with
// the field that makes a new presentation from a document (clicked or with a
// ".ppt", ".pptx" or ".pdf" file dragged onto it), the lists of local
// presentations and environments with their previews, the progress frame and
// the exit and start buttons. TravikMarlune creates, places and deletes it
// and connects its buttons and lists.
#pragma once

#include "TravikSceneWidget.h"

#include "ui_TravikMarluneWidget.h"

#include <QString>
#include <QStringList>

class Framework;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QGraphicsItem;

class HalvorsoftSlideManagerWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    explicit HalvorsoftSlideManagerWidget(Framework* framework);
    ~HalvorsoftSlideManagerWidget() override;

    Ui_TravikMarluneWidget& Form() { return ui_; }
    /// ".ppt", ".pptx", ".pdf": the documents the view takes.
    const QStringList& AcceptedSuffixes() const { return acceptedSuffixes_; }
    /// The text of NewPresentationButton as the form set it.
    const QString& ButtonText() const { return buttonText_; }
    /// Whether the text of the URL, in any letter case, ends with one of the
    /// accepted suffixes.
    bool IsDocument(const QString& urlText) const;

signals:
    /// A document was dropped or picked: its local path (a dropped URL of
    /// another scheme as its text).
    void FileChosen(QString filename);

public slots:
    void OnHandleDragEnterEvent(QDragEnterEvent* e, QGraphicsItem* widget);
    void OnHandleDragMoveEvent(QDragMoveEvent* e, QGraphicsItem* widget);
    void OnHandleDragLeaveEvent(QDragLeaveEvent* e);
    void OnHandleDropEvent(QDropEvent* e, QGraphicsItem* widget);
    /// Opens the document chooser in the home folder (it does not block).
    void OnNewPresentation();
    void OnFilesSelected(const QStringList& filenames);

private:
    Ui_TravikMarluneWidget ui_;
    QStringList acceptedSuffixes_;
    QString buttonText_;
};
