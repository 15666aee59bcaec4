// The corner editor of one custom view of the multi-screen output, shown in
// the host's interface scene.
#pragma once

#include "ui_TravikCaveAdvancedEditViewWidget.h"

#include <QPointer>
#include <QVector3D>
#include <QWidget>

class Framework;
class QGraphicsProxyWidget;

class TravikCaveAdvancedEditViewWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TravikCaveAdvancedEditViewWidget(Framework* framework);
    ~TravikCaveAdvancedEditViewWidget() override;

    /// The nine boxes: top-left x y z, bottom-left x y z, bottom-right x y z.
    QList<QDoubleSpinBox*> Boxes() const;

    Ui::TravikCaveAdvancedEditViewWidget ui;
    QVector3D topLeft, bottomLeft, bottomRight;

signals:
    void ViewUpdated();

public slots:
    void Show();
    /// Nine numbers separated by single blanks; any other count gives zeros.
    void ViewFromQString(QString view);
    /// The vectors from the boxes, then ViewUpdated (the argument is unused).
    void UpdateVectors(double value = 0);

private:
    Framework* framework_ = nullptr;
    QPointer<QGraphicsProxyWidget> proxy_;
};
