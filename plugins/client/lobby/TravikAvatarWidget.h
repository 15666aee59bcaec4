// The avatar editor's card of one avatar of the web service's catalogue, or
// of one of its outfits (a variation card, registered with its avatar's
// card). Cards only show the record and report presses; choosing, loading
// and storing is the editor's work. A card owns neither its parent nor its
// children: the editor owns them all.
#pragma once

#include "AssetFwd.h"
#include "OrvaniteTypes.h"
#include "TravikSceneWidget.h"
#include "ui_TravikAvatarWidget.h"

#include <QList>
#include <QPixmap>

class Framework;

class TravikAvatarWidget : public TravikSceneWidget
{
    Q_OBJECT
public:
    /// parent: null for an avatar's own card, the avatar's card for an outfit.
    TravikAvatarWidget(Framework* framework, const Orvanite::Avatar& avatar, TravikAvatarWidget* parent);
    ~TravikAvatarWidget() override;

    const Orvanite::Avatar& Avatar() const { return avatar_; }
    Ui_TravikAvatarWidget& Form() { return ui_; }
    /// The picture shown (null before it arrived).
    QPixmap Picture() const { return picture_; }

    /// The shown title for a name: "Unnamed Avatar" for an empty one, else
    /// the first character upper-cased and every "_" after it a blank.
    static QString TitleFor(const QString& name);
    /// A 50 x 50 label's picture from a file: one narrower or lower than 50
    /// is scaled to cover 50 x 50 (aspect ratio kept); a missing or
    /// unreadable file (or an empty path) gives ":/images/profile-anon.png".
    static QPixmap LabelPicture(const QString& path);

public slots:
    QString AppearanceAssetRef() const;
    bool IsParent() const { return parent_ == nullptr; }
    bool IsChild() const { return parent_ != nullptr; }
    void Select();
    void Deselect();
    QList<TravikAvatarWidget*> Children() const { return children_; }
    void AddChild(TravikAvatarWidget* child);
    TravikAvatarWidget* Parent() const { return parent_; }

signals:
    void Pressed(TravikAvatarWidget* avatarWidget);

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private slots:
    void SetMouseOverride(bool activate);
    void OnImageLoaded(AssetPtr asset);
    void SetImage(QString path = QString());
    void OnVisibilityChanged(bool visible);

private:
    /// Whether pos (scene coordinates) lies on the author line.
    bool OnAuthorLabel(const QPointF& scenePos) const;
    /// Swaps the content frame's background from one colour text to another.
    void SwapBackground(const QString& from, const QString& to);

    Orvanite::Avatar avatar_;
    Ui_TravikAvatarWidget ui_;
    QPixmap picture_;
    TravikAvatarWidget* parent_;
    QList<TravikAvatarWidget*> children_;
};
