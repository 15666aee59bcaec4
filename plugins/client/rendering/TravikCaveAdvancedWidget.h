// The advanced settings window of the multi-screen output: the viewer's eye
// position and up to four custom views, sent to TravikCaveManager.
#pragma once

#include "ui_TravikCaveAdvancedWidget.h"

#include <QPointer>
#include <QVector3D>
#include <QWidget>

class Framework;
#include "TravikCaveAdvancedEditViewWidget.h"

class TravikCaveAdvancedWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TravikCaveAdvancedWidget(Framework* framework);
    ~TravikCaveAdvancedWidget() override;

    /// A view's text: nine coordinates, 'g' 6, separated by single blanks.
    static QString VectorsToQString(const QVector3D& topLeft, const QVector3D& bottomLeft,
                                    const QVector3D& bottomRight);

    TravikCaveAdvancedEditViewWidget* Editor() const { return editor_; }
    int EditedView() const { return editedView; }

    Ui::TravikCaveAdvancedWidget ui;

signals:
    void SetViewDimensions(int view, QVector3D top_left, QVector3D bottom_left, QVector3D bottom_right);
    void SetUseDefaultViews();
    void SetEyePosition(QVector3D eye_position);

public slots:
    void Show();
    void UpdateEyePosition();
    void UseCustomViews(bool checked);
    /// Applies the box's present state without storing it.
    void UseCustom();
    void EditView1();
    void EditView2();
    void EditView3();
    void EditView4();
    void LoadAndShowView();
    void OnUpdateView();
    QString ViewToQString();
    void UpdateAllViews();

private:
    void Apply(bool custom);
    QVariant Read(const QString& section, const QString& key, const QVariant& defaultValue) const;
    void Write(const QString& section, const QString& key, const QVariant& value);

    Framework* framework_ = nullptr;
    int editedView = 0;
    QPointer<TravikCaveAdvancedEditViewWidget> editor_;
};
