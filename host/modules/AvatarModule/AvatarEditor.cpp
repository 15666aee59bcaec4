/*
 * Builds a small form that edits one entity's appearance reference. SetEntityToEdit stores the
 * entity weakly and Show redraws the label, text and enabled state from it. The button and the
 * Return key both lead to ApplyAppearance, which writes the text to the avatar component; loading
 * the file is left to whoever follows that attribute.
 */
#include "AvatarEditor.h"

#include "EC_Avatar.h"
#include "Entity.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AvatarEditor::AvatarEditor(QWidget* parent) : QWidget(parent)
{
    setObjectName("AvatarEditor");
    setWindowTitle(tr("Avatar Editor"));
    entityLabel_ = new QLabel(this);
    entityLabel_->setObjectName("entityLabel");
    appearanceEdit_ = new QLineEdit(this);
    appearanceEdit_->setObjectName("appearanceEdit");
    appearanceEdit_->setPlaceholderText(tr("Appearance file (.avatar or .xml)"));
    applyButton_ = new QPushButton(tr("Apply"), this);
    applyButton_->setObjectName("applyButton");
    auto* form = new QFormLayout();
    form->addRow(tr("Appearance"), appearanceEdit_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(entityLabel_);
    layout->addLayout(form);
    layout->addWidget(applyButton_, 0, Qt::AlignRight);
    connect(applyButton_, &QPushButton::clicked, this, &AvatarEditor::ApplyAppearance);
    connect(appearanceEdit_, &QLineEdit::returnPressed, this, &AvatarEditor::ApplyAppearance);
    // Draws the state without an entity; it uses the label, edit and button, so they must exist by
    // now.
    Show();
}

AvatarEditor::~AvatarEditor() = default;

void AvatarEditor::SetEntityToEdit(EntityPtr entity)
{
    entity_ = entity;
    Show();
}

void AvatarEditor::Show()
{
    const EntityPtr e = entity_.lock();
    const bool has = e != nullptr;
    entityLabel_->setText(has ? tr("Avatar: %1 (%2)").arg(e->Name().isEmpty() ? tr("no name") : e->Name()).arg(e->Id())
                              : tr("No avatar to edit."));
    const boost::shared_ptr<EC_Avatar> avatar = has ? e->GetComponent<EC_Avatar>() : boost::shared_ptr<EC_Avatar>();
    appearanceEdit_->setText(avatar ? avatar->appearanceRef.Get().ref : QString());
    appearanceEdit_->setEnabled(has);
    applyButton_->setEnabled(has);
}

void AvatarEditor::ApplyAppearance()
{
    const EntityPtr e = entity_.lock();
    if (!e)
    {
        // The entity went away after the last drawing; redrawing disables the inputs.
        Show();
        return;
    }
    // A local entity gets a local component and a local change; otherwise both are replicated.
    const AttributeChange::Type change = e->IsLocal() ? AttributeChange::LocalOnly : AttributeChange::Default;
    const boost::shared_ptr<EC_Avatar> avatar = boost::dynamic_pointer_cast<EC_Avatar>(
        e->GetOrCreateComponent(EC_Avatar::TypeNameStatic(), change, !e->IsLocal()));
    if (!avatar)
        return;
    // Only the reference text is replaced in the copy. Blank input becomes an empty reference,
    // which removes the appearance.
    AssetReference ref = avatar->appearanceRef.Get();
    ref.ref = appearanceEdit_->text().trimmed();
    avatar->appearanceRef.Set(ref, change);
}
