/*
 * Keeps up to four custom screen views in the configuration and passes them on, with the eye
 * position, as signals. One editor widget serves the four views in turn, and editedView says whose
 * corners it holds. An editor change comes back through OnUpdateView, which stores the corners
 * under that view's key and forwards them while the custom box is checked. editedView therefore
 * has to be set before the editor is loaded, or the load would overwrite another view's entry.
 */
#include "TravikCaveAdvancedWidget.h"

#include "TravikCaveAdvancedEditViewWidget.h"

#include "ConfigAPI.h"
#include "Framework.h"

namespace
{
    const char* const CaveFile = "travikcave";
    const char* const SectionMain = "main";
    const char* const SectionAdvanced = "advanced";

    // Views count from 0 in the code and from 1 in the stored keys: view 0 is kept as "view1".
    QString ViewKey(int view) { return "view" + QString::number(view + 1); }
}

TravikCaveAdvancedWidget::TravikCaveAdvancedWidget(Framework* framework) : framework_(framework)
{
    ui.setupUi(this);
    // The form's gradient is painted on the widget itself.
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    hide();
    connect(ui.customMatrix, &QCheckBox::toggled, this, &TravikCaveAdvancedWidget::UseCustomViews);
    connect(ui.editView1, &QPushButton::clicked, this, &TravikCaveAdvancedWidget::EditView1);
    connect(ui.editView2, &QPushButton::clicked, this, &TravikCaveAdvancedWidget::EditView2);
    connect(ui.editView3, &QPushButton::clicked, this, &TravikCaveAdvancedWidget::EditView3);
    connect(ui.editView4, &QPushButton::clicked, this, &TravikCaveAdvancedWidget::EditView4);
    connect(ui.updateEyePositionButton, &QPushButton::clicked, this, &TravikCaveAdvancedWidget::UpdateEyePosition);
    // The editor must exist before the stored state is put into the box below, because checking
    // the box loads the four views through it. It has no parent, so the destructor deletes it.
    editor_ = new TravikCaveAdvancedEditViewWidget(framework_);
    connect(editor_, &TravikCaveAdvancedEditViewWidget::ViewUpdated, this, &TravikCaveAdvancedWidget::OnUpdateView);
    editedView = 0;
    // A stored true runs UseCustomViews(true) now; its signals reach nobody
    // yet (the manager applies the box's state once its views exist).
    ui.customMatrix->setChecked(Read(SectionMain, "custom", false).toBool());
}

TravikCaveAdvancedWidget::~TravikCaveAdvancedWidget()
{
    delete editor_.data();
}

QVariant TravikCaveAdvancedWidget::Read(const QString& section, const QString& key, const QVariant& defaultValue) const
{
    return framework_ && framework_->Config() ? framework_->Config()->Read(CaveFile, section, key, defaultValue)
                                              : defaultValue;
}

void TravikCaveAdvancedWidget::Write(const QString& section, const QString& key, const QVariant& value)
{
    if (framework_ && framework_->Config())
        framework_->Config()->Write(CaveFile, section, key, value);
}

QString TravikCaveAdvancedWidget::VectorsToQString(const QVector3D& tl, const QVector3D& bl, const QVector3D& br)
{
    QStringList parts;
    // Six significant digits hide the noise of widening float to double: 0.1f is written as "0.1".
    for (const QVector3D& v : {tl, bl, br})
        for (int i = 0; i < 3; ++i)
            parts << QString::number(double(v[i]), 'g', 6);
    return parts.join(' ');
}

void TravikCaveAdvancedWidget::Show()
{
    if (isHidden())
        show();
}

void TravikCaveAdvancedWidget::UpdateEyePosition()
{
    emit SetEyePosition(QVector3D(float(ui.eyeX->value()), float(ui.eyeY->value()), float(ui.eyeZ->value())));
}

void TravikCaveAdvancedWidget::Apply(bool custom)
{
    if (custom)
        UpdateAllViews();
    else
        emit SetUseDefaultViews();
}

void TravikCaveAdvancedWidget::UseCustomViews(bool checked)
{
    Apply(checked);
    Write(SectionMain, "custom", checked);
}

void TravikCaveAdvancedWidget::UseCustom()
{
    Apply(ui.customMatrix->isChecked());
}

void TravikCaveAdvancedWidget::EditView1()
{
    editedView = 0;
    LoadAndShowView();
}

void TravikCaveAdvancedWidget::EditView2()
{
    editedView = 1;
    LoadAndShowView();
}

void TravikCaveAdvancedWidget::EditView3()
{
    editedView = 2;
    LoadAndShowView();
}

void TravikCaveAdvancedWidget::EditView4()
{
    editedView = 3;
    LoadAndShowView();
}

void TravikCaveAdvancedWidget::LoadAndShowView()
{
    if (!editor_)
        return;
    // A view without an entry reads as an empty text, which the editor turns into nine zeros.
    editor_->ViewFromQString(Read(SectionAdvanced, ViewKey(editedView), QString()).toString());
    editor_->Show();
}

void TravikCaveAdvancedWidget::OnUpdateView()
{
    if (!editor_)
        return;
    // Storing happens even while custom views are off, so edits wait for the box to be checked.
    Write(SectionAdvanced, ViewKey(editedView), ViewToQString());
    if (ui.customMatrix->isChecked())
        emit SetViewDimensions(editedView, editor_->topLeft, editor_->bottomLeft, editor_->bottomRight);
}

QString TravikCaveAdvancedWidget::ViewToQString()
{
    return editor_ ? VectorsToQString(editor_->topLeft, editor_->bottomLeft, editor_->bottomRight) : QString();
}

void TravikCaveAdvancedWidget::UpdateAllViews()
{
    if (!editor_)
        return;
    for (int view = 0; view < 4; ++view)
    {
        editedView = view;
        LoadAndShowView();
        // The boxes stay silent when a view equals the one loaded before it, so this call makes
        // sure that the vectors are rebuilt and the view is sent.
        editor_->UpdateVectors();
        OnUpdateView();
    }
    // LoadAndShowView opened the editor along the way; it ends hidden, with editedView left at 3.
    editor_->hide();
}
