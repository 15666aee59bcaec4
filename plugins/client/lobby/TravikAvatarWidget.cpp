/*
 * Shows one avatar record as a card and turns mouse presses into either an opened author link or
 * the Pressed signal. The constructor fills the form once from the record and starts the picture
 * request; the picture may arrive later through SetImage, which falls back to a placeholder.
 * Select and Deselect recolour the card by editing the start of its style sheet, so they depend on
 * the exact text of the colour constants. The hover handlers share the application's override
 * cursor stack and must leave it empty when the mouse goes.
 */
#include "TravikAvatarWidget.h"

#include "IAsset.h"
#include "TravikLobbyPicture.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QUrl>

namespace
{
    // Deliberately without a closing brace: this text and cGrey are matched as the beginning of a
    // longer sheet, whose remaining rules survive the swap.
    const char* cWhite = "QFrame#frameContent { background-color: rgba(255, 255, 255, 255);";
    const char* cGrey = "QFrame#frameContent { background-color: rgba(230, 230, 230, 255);";
    // Must begin with exactly the text of cWhite, or Select would no longer recolour a variation
    // card.
    const char* cChildContent =
        "QFrame#frameContent { background-color: rgba(255, 255, 255, 255); border: 0px; border-bottom: 1px solid "
        "rgb(100, 100, 100); border-right: 1px solid rgb(100, 100, 100); border-left: 1px solid rgb(100, 100, 100); "
        "border-radius: 0px; }";
    const char* cAuthorStyle =
        "<html><style>a { color: rgb(115, 115, 115); text-decoration: underline; } a:visited { color: rgb(115, 115, "
        "115); text-decoration: underline; }</style><body>";

    // Override cursors form a stack for the whole application, so one restore uncovers only the
    // one below. The loop empties it, including cursors that other code has set.
    void RestoreAllOverrideCursors()
    {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

TravikAvatarWidget::TravikAvatarWidget(Framework* framework, const Orvanite::Avatar& avatar, TravikAvatarWidget* parent) :
    TravikSceneWidget(framework, true),
    avatar_(avatar),
    parent_(parent)
{
    ui_.setupUi(contentWidget_);
    ui_.frameHeader->hide();
    ui_.labelVariations->hide();
    ui_.labelIconVariations->hide();
    ui_.labelTitle->setText(TitleFor(avatar_.name));
    // The label must not open links itself; mousePressEvent does so after checking the scheme.
    ui_.labelAuthor->setOpenExternalLinks(false);
    if (!parent_)
    {
        if (avatar_.type == "darizi")
            ui_.labelSubtitle->setText(tr("Darizi Avatar"));
        else if (avatar_.type == "openavatar")
            ui_.labelSubtitle->setText(tr("OpenAvatar"));
        if (!avatar_.author.isEmpty())
        {
            // The author's name is shown as plain text, never as markup.
            const QString author = avatar_.author.toHtmlEscaped();
            const QString body = avatar_.authorUrl.isEmpty()
                                     ? tr("by %1").arg(author)
                                     : tr("by <a href=\"%1\">%2</a>").arg(avatar_.authorUrl.toHtmlEscaped(), author);
            ui_.labelAuthor->setText(QString(cAuthorStyle) + body + "</body></html>");
        }
        if (!avatar_.gender.isEmpty())
            ui_.labelGender->setText(avatar_.gender);
    }
    // SetImage without a path shows the placeholder, so a record with no picture address needs no
    // request.
    if (avatar_.imageUrl.isEmpty())
        SetImage();
    else if (!TravikLobbyPicture::Load(Fw(), avatar_.imageUrl, this, [this](const QString& path) { SetImage(path); }))
    {
        // Shown at once from the cache, or nothing could be requested; either
        // way a picture is there now.
        if (picture_.isNull())
            SetImage();
    }
    if (parent_)
    {
        ui_.frameContent->setStyleSheet(cChildContent);
        setMaximumWidth(size().width() / 2);
        // Only variation cards are connected, so OnVisibilityChanged does not run for an avatar's
        // own card.
        connect(this, &TravikSceneWidget::VisibilityChanged, this, &TravikAvatarWidget::OnVisibilityChanged);
    }
    hide();
}

TravikAvatarWidget::~TravikAvatarWidget() = default;

// The first character is kept out of the replacement: "business_man" gives "Business man", while
// "_a_b" gives "_a b".
QString TravikAvatarWidget::TitleFor(const QString& name)
{
    if (name.isEmpty())
        return tr("Unnamed Avatar");
    return name.left(1).toUpper() + name.mid(1).replace('_', ' ');
}

// The archive reference wins whenever the record has one; the plain reference is only the
// fallback.
QString TravikAvatarWidget::AppearanceAssetRef() const
{
    return avatar_.assetRefArchive.isEmpty() ? avatar_.assetRef : avatar_.assetRefArchive;
}

// Does nothing unless the sheet starts with the expected colour, which makes a second Select or
// Deselect in a row harmless.
void TravikAvatarWidget::SwapBackground(const QString& from, const QString& to)
{
    QString sheet = ui_.frameContent->styleSheet();
    if (!sheet.startsWith(from))
        return;
    sheet.replace(0, from.size(), to);
    ui_.frameContent->setStyleSheet(sheet);
}

void TravikAvatarWidget::Select()
{
    SwapBackground(cWhite, cGrey);
}

void TravikAvatarWidget::Deselect()
{
    SwapBackground(cGrey, cWhite);
}

// Null and already registered cards are ignored, so the number on the label counts distinct
// variations. The child's own parent pointer is not touched; it is fixed when the child is
// constructed.
void TravikAvatarWidget::AddChild(TravikAvatarWidget* child)
{
    if (!child || children_.contains(child))
        return;
    children_ << child;
    ui_.labelVariations->show();
    ui_.labelIconVariations->show();
    ui_.labelVariations->setText(QString::number(children_.size()));
}

void TravikAvatarWidget::OnVisibilityChanged(bool visible)
{
    if (!visible)
        ui_.frameHeader->hide();
}

QPixmap TravikAvatarWidget::LabelPicture(const QString& path)
{
    QPixmap pixmap;
    if (!path.isEmpty() && QFile::exists(path))
    {
        // Read with its announced size checked first (the picture comes from
        // outside).
        const QImage image = TravikLobbyPicture::ReadImage(path);
        if (!image.isNull())
        {
            pixmap = QPixmap::fromImage(image);
            // Expanding scales by the larger ratio: 40 x 80 becomes 50 x 100, so the result can
            // exceed the label in one direction. Pictures of at least 50 both ways keep their
            // size.
            if (pixmap.width() < 50 || pixmap.height() < 50)
                pixmap = pixmap.scaled(50, 50, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        }
    }
    // One fallback serves an empty path, a missing file and an unreadable picture.
    if (pixmap.isNull())
        pixmap = QPixmap(":/images/profile-anon.png");
    return pixmap;
}

void TravikAvatarWidget::SetImage(QString path)
{
    picture_ = LabelPicture(path);
    ui_.labelIcon->setPixmap(picture_);
}

void TravikAvatarWidget::OnImageLoaded(AssetPtr asset)
{
    SetImage(asset ? TravikLobbyPicture::TakeDownloaded(Fw(), asset) : QString());
}

// Maps the scene position to the card and uses that as a position in the content widget. childAt
// gives null outside any child, which never equals the label.
bool TravikAvatarWidget::OnAuthorLabel(const QPointF& scenePos) const
{
    if (!contentWidget_)
        return false;
    const QPoint local = mapFromScene(scenePos).toPoint();
    const QWidget* child = contentWidget_->childAt(local);
    return child == ui_.labelAuthor;
}

void TravikAvatarWidget::SetMouseOverride(bool activate)
{
    if (activate)
    {
        // Hover moves arrive in quick succession; without this test each would push another cursor
        // onto the stack.
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    }
    else
        RestoreAllOverrideCursors();
}

void TravikAvatarWidget::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    TravikSceneWidget::hoverMoveEvent(event);
    // Uses the same test as mousePressEvent, so the hand appears where a press is treated as a
    // link.
    SetMouseOverride(IsParent() && !avatar_.authorUrl.isEmpty() && OnAuthorLabel(event->scenePos()));
}

void TravikAvatarWidget::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    TravikSceneWidget::hoverLeaveEvent(event);
    // The override applies to the whole application and would otherwise stay on after the mouse
    // has left the card.
    RestoreAllOverrideCursors();
}

void TravikAvatarWidget::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    TravikSceneWidget::hoverEnterEvent(event);
    RestoreAllOverrideCursors();
}

void TravikAvatarWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    TravikSceneWidget::mousePressEvent(event);
    // A press on the author line never selects the card: it returns before Pressed even if the
    // address is refused. Variation cards and cards without an author address skip this branch.
    if (IsParent() && !avatar_.authorUrl.isEmpty() && OnAuthorLabel(event->scenePos()))
    {
        // Only web addresses go to the system browser.
        const QUrl url(avatar_.authorUrl);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == "http" || scheme == "https"))
            QDesktopServices::openUrl(url);
        return;
    }
    emit Pressed(this);
}
