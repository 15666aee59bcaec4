// The lobby's card of one world: picture, name, account name, users online
// and two status icons, in a small in-scene panel. Its looks (normal,
// hovered, selected, focused) swap the leading fragment of the style sheets.
// The form is built on the first show.
#pragma once

#include "AssetFwd.h"
#include "OrvaniteRelevancyFilter.h"
#include "OrvaniteTypes.h"
#include "TravikLobbyPicture.h"
#include "TravikSceneWidget.h"
#include "ui_TravikServerWidget.h"

#include <QStringList>

class TravikServerWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    TravikServerWidget(Framework* framework, const Orvanite::Server& server);

    static const QString styleFrameBackgroundNormal;
    static const QString styleFrameBackgroundHover;
    static const QString styleFrameBackgroundSelected;
    static const QString styleNameLabelColorNormal;
    static const QString styleNameLabelColorHover;
    static const QString styleNameLabelColorSelected;
    static const QString styleCompanyLabelColorNormal;
    static const QString styleCompanyLabelColorSelected;

    /// Pictures whose header announces more pixels than this in either
    /// direction are not decoded.
    static const int cMaxPictureSide = TravikLobbyPicture::cMaxPictureSide;

    Orvanite::Server server;
    Orvanite::ServerScore score;
    Orvanite::ServerOnlineStats onlineStats;
    bool filtered;

    void UpdateGridPosition(int row, int column, int rowCount, int columnCount, bool isLast);
    void SetFocused(bool focused);
    void SetSelected(bool selected);
    void SetOnlineStats(const Orvanite::ServerOnlineStats& stats);
    void ResetOnlineStats();
    bool ReplaceStyle(QWidget* widget, const QStringList& fragments, const QString& replacement);

    bool IsFocused() const { return focused; }
    bool IsSelected() const { return selected; }
    bool IsZoomed() const { return zoomed; }
    /// The form's controls; valid once the form is built.
    const Ui_TravikServerWidget& Form() const { return ui; }

signals:
    void FocusRequest(TravikServerWidget* server);
    void UnfocusRequest(TravikServerWidget* server);
    void HoverChange(TravikServerWidget* server, bool hovering);
    void ConnectRequest(TravikSceneWidget* server);
    void CancelRequest(TravikSceneWidget* server);

public slots:
    void FilterAndSuggest(Orvanite::RelevancyFilter& filter);
    void SetZoom(bool zoom);
    void OnTransformAnimationsFinished(TravikAnimationEngine* engine, TravikAnimations::Direction direction);
    void OnProfilePictureLoaded(AssetPtr asset);
    void SetProfileImage(QString path = QString());
    void ApplyDataToWidgets();
    void ApplyDataWidgetStyling();
    void InitializeWidget(QWidget* contentWidget) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void ShowUserCount();

    bool focused;
    bool selected;
    Ui_TravikServerWidget ui;
    bool zoomed;
};
