// One of the lobby's two side buttons: an arrow for paging through the
// worlds, or a labelled white button (such as cancel while a world loads).
// The lobby picks the look and the text; the button only reports presses.
#pragma once

#include "TravikSceneWidget.h"

#include <QString>

class QPushButton;

class TravikLobbyActionButton : public TravikSceneWidget
{
    Q_OBJECT
public:
    enum Direction
    {
        Left = 0,
        Right = 1
    };

    TravikLobbyActionButton(Framework* framework, TravikLobbyActionButton::Direction direction);

    QPushButton* Button() const { return button; }
    Direction GetDirection() const { return direction; }

signals:
    void Pressed();

public slots:
    void SetArrowLook();
    void SetButtonLook(QString message);
    QString GetButtonText();

private:
    QPushButton* button;
    Direction direction;
    /// 0 none, 1 arrow, 2 labelled button.
    int look;
};
