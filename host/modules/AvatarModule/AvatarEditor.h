// The legacy avatar editor window of the avatar module: the avatar entity it
// edits and that avatar's appearance reference.
#pragma once

#include "SceneFwd.h"

#include <QWidget>

#include <boost/weak_ptr.hpp>

class QLabel;
class QLineEdit;
class QPushButton;

/// Children: "entityLabel" (the edited entity, or that there is none),
/// "appearanceEdit" (its EC_Avatar's appearance reference) and
/// "applyButton", which writes the reference into the entity's EC_Avatar
/// (made when missing, local when the entity is).
class AvatarEditor : public QWidget
{
    Q_OBJECT
public:
    explicit AvatarEditor(QWidget* parent = nullptr);
    ~AvatarEditor() override;

    /// The entity being edited; null when none (or it is gone).
    Q_INVOKABLE EntityPtr EntityToEdit() const { return entity_.lock(); }

public slots:
    /// Edits this entity (null: none).
    void SetEntityToEdit(EntityPtr entity);
    /// Writes the edited reference into the entity's EC_Avatar.
    void ApplyAppearance();

private:
    void Show();

    boost::weak_ptr<Entity> entity_;
    QLabel* entityLabel_;
    QLineEdit* appearanceEdit_;
    QPushButton* applyButton_;
};
