/*
 * Shows one world as a card: name, company, picture, user count and status icons, drawn in normal,
 * hover, selected or focused look. The constructor only stores the data; InitializeWidget builds
 * the widgets from it later, so online stats may arrive on either side of that step. The look
 * lives in the widgets' style sheets, whose leading fragment is swapped for another while the
 * rest, such as the grid borders, stays. The flags zoomed, selected and focused decide which swaps
 * are allowed, and the setters clear them in a fixed order. Presses and hovers are reported by
 * signals, and a press leaves the focus flag to SetFocused.
 */
#include "TravikServerWidget.h"

#include "AssetAPI.h"
#include "AssetCache.h"
#include "Framework.h"
#include "IAsset.h"
#include "IAssetTransfer.h"
#include "TravikLobbyPicture.h"
#include "TravikShellResources.h"

#include <QPixmap>

// These fragments leave their brace open on purpose: further properties and the closing brace
// follow in the full sheet. ReplaceStyle finds them by exact text at the start of a sheet, so a
// changed space or colour here must also be made wherever that sheet is first written.
const QString TravikServerWidget::styleFrameBackgroundNormal =
    "QFrame#frameContent { background-color: rgba(255, 255, 255, 255);";
const QString TravikServerWidget::styleFrameBackgroundHover =
    "QFrame#frameContent { background-color: rgba(245, 245, 245, 255);";
const QString TravikServerWidget::styleFrameBackgroundSelected =
    "QFrame#frameContent { background-color: rgb(243, 154, 41);";
const QString TravikServerWidget::styleNameLabelColorNormal = "QLabel#labelName { color: rgb(65, 65, 65);";
const QString TravikServerWidget::styleNameLabelColorHover = "QLabel#labelName { color: black;";
const QString TravikServerWidget::styleNameLabelColorSelected = "QLabel#labelName { color: rgba(255, 255, 255, 230);";
const QString TravikServerWidget::styleCompanyLabelColorNormal = "QLabel#labelCompany { color: rgb(115, 115, 115);";
const QString TravikServerWidget::styleCompanyLabelColorSelected =
    "QLabel#labelCompany { color: rgba(255, 255, 255, 210);";

namespace
{
    /// A name without blanks written with "_" between its words.
    QString Tidied(const QString& text)
    {
        // "my_world" becomes "my world", but "my_world two" already has a blank and keeps its
        // underscore.
        if (!text.contains(' ') && text.contains('_'))
            return QString(text).replace('_', ' ');
        return text;
    }
}

TravikServerWidget::TravikServerWidget(Framework* framework, const Orvanite::Server& server_) :
    TravikSceneWidget(framework, false),
    server(server_),
    filtered(false),
    focused(false),
    selected(false),
    ui(),
    zoomed(false)
{
    // The value-initialised ui leaves its pointers null until setupUi runs, which is what the null
    // checks in ReplaceStyle, SetFocused and UpdateGridPosition rely on.
    TravikShellResources::Initialize();
    server.name = Tidied(server.name);
    server.company = Tidied(server.company);
}

void TravikServerWidget::InitializeWidget(QWidget* contentWidget)
{
    // The slot is looked up by this text at run time, so its signature must match
    // OnTransformAnimationsFinished exactly; a mismatch still compiles.
    animations_->HookCompleted(this, SLOT(OnTransformAnimationsFinished(TravikAnimationEngine*, TravikAnimations::Direction)));
    ui.setupUi(contentWidget);
    ApplyDataToWidgets();
    ApplyDataWidgetStyling();

    if (server.txmlPictureUrl.isEmpty() && server.companyPictureUrl.isEmpty())
    {
        SetProfileImage();
        return;
    }
    // The world's own picture wins over the company's, which serves only when the first is empty.
    const QString ref = !server.txmlPictureUrl.isEmpty() ? server.txmlPictureUrl : server.companyPictureUrl;
    TravikLobbyPicture::Load(framework_, ref, this, [this](const QString& path) { SetProfileImage(path); });
}

void TravikServerWidget::ApplyDataToWidgets()
{
    // A single word of 26 or more characters has no blank to break at, so it gets the smaller
    // font. The size changes only if the label's sheet holds exactly this text.
    if (!server.name.contains(' ') && server.name.size() > 25)
        ui.labelName->setStyleSheet(ui.labelName->styleSheet().replace("font-size: 16px;", "font-size: 13px;"));
    ui.labelName->setTextFormat(Qt::PlainText);
    ui.labelName->setText(server.name);
    if (!server.oepId.isEmpty() && !server.oepName.isEmpty())
    {
        // Both names come from the web service: escaped, never markup.
        ui.labelCompany->setTextFormat(Qt::RichText);
        // Upper-casing comes before escaping, or "&amp;" would turn into "&AMP;". Passing both
        // values to one arg() call keeps a "%2" inside the company name from being filled in.
        ui.labelCompany->setText(QString("<span>%1</span> <span style='color:rgb(7,113,145);'>%2</span>")
                                     .arg(server.company.toUpper().toHtmlEscaped(), server.oepName.toHtmlEscaped()));
    }
    else
    {
        ui.labelCompany->setTextFormat(Qt::PlainText);
        ui.labelCompany->setText(server.company.toUpper());
    }
    ShowUserCount();
}

void TravikServerWidget::ApplyDataWidgetStyling()
{
    ui.labelIconPrivate->setVisible(!server.isPublic);
    ui.labelIconPrivate->setPixmap(QPixmap(":/images/icon-lock-open.png"));
    ui.labelIconMaintainance->setVisible(server.isUnderMaintenance);
    ui.labelIconMaintainance->setPixmap(QPixmap(":/images/icon-maintainance.png"));

    const bool group = !server.oepId.isEmpty() && !server.oepName.isEmpty();
    if (!server.isAdministrator && !group)
        return;
    // Inserting at the front needs a box layout; with another kind the card goes without stripes.
    // The check precedes the allocation, so nothing is left unowned on return.
    auto* frameLayout = qobject_cast<QBoxLayout*>(ui.frameContent->layout());
    if (!frameLayout)
        return;
    auto* stripes = new QHBoxLayout();
    stripes->setSpacing(0);
    stripes->setContentsMargins(0, 0, 6, 0);
    auto stripe = [stripes](const char* style) {
        auto* label = new QLabel();
        label->setFixedWidth(6);
        label->setStyleSheet(style);
        // Each stripe goes in at the front, so the last one added stands leftmost: with both,
        // orange comes before blue. The labels get their parent when the row joins the frame's
        // layout.
        stripes->insertWidget(0, label);
    };
    if (group)
        stripe("background-color: rgb(8, 149, 195); border: 0px; padding: 0px;");
    if (server.isAdministrator)
        stripe("background-color: rgb(243, 154, 41); border: 0px; padding: 0px;");
    frameLayout->setContentsMargins(0, 0, 2, 0);
    frameLayout->insertLayout(0, stripes);
}

void TravikServerWidget::SetProfileImage(QString path)
{
    // Decoded at the label's size; a large picture on a worker thread, the
    // label keeping what it shows until then.
    TravikLobbyPicture::ReadImageLater(path, TravikLobbyPicture::cLabelSize, TravikLobbyPicture::FillBox, this,
                                       [this](const QImage& image) {
                                           // A null image falls back to the anonymous picture.
                                           const QPixmap picture = image.isNull() ? QPixmap(":/images/server-anon.png")
                                                                                  : QPixmap::fromImage(image);
                                           if (ui.labelIcon)
                                               ui.labelIcon->setPixmap(picture);
                                       });
}

void TravikServerWidget::OnProfilePictureLoaded(AssetPtr asset)
{
    SetProfileImage(TravikLobbyPicture::TakeDownloaded(framework_, asset));
}

void TravikServerWidget::ShowUserCount()
{
    if (server.isOnline && onlineStats.userCount > 0)
    {
        ui.labelUserCount->setText(QString::number(onlineStats.userCount));
        ui.labelUserCount->setToolTip(
            (onlineStats.userCount == 1 ? QString("There is %1 user in this scene") : QString("There are %1 users in this scene"))
                .arg(onlineStats.userCount));
    }
    else
        ui.labelUserCount->setText(QString());
}

void TravikServerWidget::SetOnlineStats(const Orvanite::ServerOnlineStats& stats)
{
    onlineStats.txmlId = stats.txmlId;
    onlineStats.users = stats.users;
    onlineStats.userCount = stats.userCount;
    // Before the widgets exist the stats are only stored; ApplyDataToWidgets shows them later
    // through ShowUserCount.
    if (!IsWidgetInitialized())
        return;
    ShowUserCount();
}

void TravikServerWidget::ResetOnlineStats()
{
    onlineStats.userCount = 0;
    // The user names are search texts in FilterAndSuggest, so they must go along with the count.
    onlineStats.users.clear();
    if (IsWidgetInitialized())
        ui.labelUserCount->setText(QString());
}

void TravikServerWidget::FilterAndSuggest(Orvanite::RelevancyFilter& filter)
{
    if (filter.Term().isEmpty())
    {
        filtered = false;
        return;
    }
    // Every text is tried, so that each adds its suggestions.
    bool hit = filter.Match(server.name);
    // With || in place of |= a first hit would skip the remaining calls and lose their
    // suggestions.
    hit |= filter.Match(server.company);
    hit |= filter.MatchIndirect(server.category);
    for (const QString& user : onlineStats.users)
        hit |= filter.MatchIndirect(user);
    for (const QString& tag : server.tags)
        hit |= filter.MatchIndirect(tag);
    filtered = !hit;
}

// Swaps the first fragment that the sheet starts with and keeps what follows it. Returns false and
// changes nothing if none leads the sheet, for instance when the replacement is already there.
bool TravikServerWidget::ReplaceStyle(QWidget* widget, const QStringList& fragments, const QString& replacement)
{
    if (!widget)
        return false;
    for (const QString& fragment : fragments)
    {
        const QString style = widget->styleSheet();
        if (style.startsWith(fragment))
        {
            widget->setStyleSheet(QString(style).replace(fragment, replacement));
            return true;
        }
    }
    return false;
}

void TravikServerWidget::SetZoom(bool zoom)
{
    // Hover never recolours a focused or selected card; the setters must therefore drop those
    // flags before they call in here.
    if (focused || selected)
        return;
    // hoverMoveEvent calls this on every mouse move, and this check spares the repeated style
    // changes.
    if (zoom == zoomed)
        return;
    zoomed = zoom;
    if (zoom)
    {
        ReplaceStyle(ui.frameContent, {styleFrameBackgroundNormal, styleFrameBackgroundSelected},
                     styleFrameBackgroundHover);
        ReplaceStyle(ui.labelName, {styleNameLabelColorNormal, styleNameLabelColorSelected}, styleNameLabelColorHover);
    }
    else
    {
        ReplaceStyle(ui.frameContent, {styleFrameBackgroundHover, styleFrameBackgroundSelected},
                     styleFrameBackgroundNormal);
        ReplaceStyle(ui.labelName, {styleNameLabelColorHover, styleNameLabelColorSelected}, styleNameLabelColorNormal);
    }
}

void TravikServerWidget::SetSelected(bool selected_)
{
    if (selected && !selected_)
    {
        ReplaceStyle(ui.frameContent, {styleFrameBackgroundSelected, styleFrameBackgroundHover},
                     styleFrameBackgroundNormal);
        ReplaceStyle(ui.labelName, {styleNameLabelColorSelected, styleNameLabelColorHover}, styleNameLabelColorNormal);
        ReplaceStyle(ui.labelCompany, {styleCompanyLabelColorSelected}, styleCompanyLabelColorNormal);
    }
    // The flag is dropped first so that SetZoom(false) gets past its guard. A hovered card thus
    // goes from hover to normal to selected, and zoomed ends up false.
    selected = false;
    SetZoom(false);
    selected = selected_;
    if (selected)
    {
        ReplaceStyle(ui.frameContent, {styleFrameBackgroundNormal, styleFrameBackgroundHover},
                     styleFrameBackgroundSelected);
        ReplaceStyle(ui.labelName, {styleNameLabelColorNormal, styleNameLabelColorHover}, styleNameLabelColorSelected);
        ReplaceStyle(ui.labelCompany, {styleCompanyLabelColorNormal}, styleCompanyLabelColorSelected);
    }
}

void TravikServerWidget::SetFocused(bool focused_)
{
    // Cleared before SetSelected, whose SetZoom call would otherwise return early and leave zoomed
    // set.
    focused = false;
    SetSelected(false);
    focused = focused_;
    // This replaces the whole sheet, grid borders included; UpdateGridPosition is what writes
    // those again.
    if (focused && ui.frameContent)
        ui.frameContent->setStyleSheet(styleFrameBackgroundNormal +
                                       " border: 1px solid rgb(100, 100, 100); border-radius: 3px; }");
}

void TravikServerWidget::UpdateGridPosition(int row, int column, int rowCount, int columnCount, bool isLast)
{
    if (IsHiding() || !ui.frameContent)
        return;
    const QString border = "solid rgb(100, 100, 100)";
    // Rows and columns count from 1. Each card draws its right edge, but the left one only in
    // column 1, so neighbours share a single line. In a grid of 2 rows, the card at row 1, column
    // 1 gets top, left and right borders and no bottom one. Starting with the normal fragment
    // keeps ReplaceStyle working afterwards.
    QString style = styleFrameBackgroundNormal + " border-radius: 0px; " +
                    QString("border-top: %1px ").arg(row == 1 ? 1 : 0) + border +
                    QString("; border-bottom: %1px ").arg(row == rowCount ? 1 : 0) + border +
                    QString("; border-left: %1px ").arg(column == 1 ? 1 : 0) + border +
                    QString("; border-right: %1px ").arg(1) + border + "; ";
    if (row == 1 && column == 1)
        style += "border-top-left-radius: 3px; ";
    if (column == 1 && row == rowCount)
        style += "border-bottom-left-radius: 3px; ";
    // A single row may end before the last column: with 3 cards in 4 columns, card 3 takes the
    // rounded top right corner.
    if ((row == 1 && column == columnCount) || (rowCount == 1 && isLast))
        style += "border-top-right-radius: 3px; ";
    style += isLast ? "border-bottom-right-radius: 3px; }" : "}";
    // Setting a style sheet makes Qt restyle the widget, so an unchanged one is skipped.
    if (ui.frameContent->styleSheet() != style)
        ui.frameContent->setStyleSheet(style);
}

void TravikServerWidget::OnTransformAnimationsFinished(TravikAnimationEngine*, TravikAnimations::Direction)
{
    // A hiding card stays visible until its animation ends; the end of any other animation changes
    // nothing here.
    if (hiding_)
    {
        hiding_ = false;
        setVisible(false);
    }
}

void TravikServerWidget::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    TravikSceneWidget::hoverEnterEvent(event);
    SetZoom(true);
    emit HoverChange(this, true);
}

void TravikServerWidget::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    TravikSceneWidget::hoverMoveEvent(event);
    // A card deselected under the cursor has zoomed false, so the next move brings its hover look
    // back without a new enter event.
    SetZoom(true);
    emit HoverChange(this, true);
}

void TravikServerWidget::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    TravikSceneWidget::hoverLeaveEvent(event);
    SetZoom(false);
    emit HoverChange(this, false);
}

void TravikServerWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    TravikSceneWidget::mousePressEvent(event);
    // The card only asks; focused changes when SetFocused is called, so a second press before that
    // repeats the same request.
    if (focused)
        emit UnfocusRequest(this);
    else
        emit FocusRequest(this);
}
