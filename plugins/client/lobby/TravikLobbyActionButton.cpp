/*
 * Builds a scene widget around one push button and switches it between two appearances, a small
 * picture arrow and a labelled button that can fill its space. Both look setters first update the
 * text, then return if that look is already in place, so the lobby can call them on every layout
 * without the style sheet being set again. Clicks are passed on as Pressed whichever look is on.
 */
#include "TravikLobbyActionButton.h"

#include "TravikShellResources.h"

#include <QPushButton>
#include <QVBoxLayout>

TravikLobbyActionButton::TravikLobbyActionButton(Framework* framework, Direction direction_) :
    TravikSceneWidget(framework, true),
    button(new QPushButton()),
    direction(direction_),
    look(0)
{
    TravikShellResources::Initialize();
    // The object names must match the #widget and #button selectors in both style sheets, or
    // neither look applies.
    contentWidget_->setObjectName("widget");
    auto* layout = new QVBoxLayout(contentWidget_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    button->setObjectName("button");
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(button);

    // look is still 0 here, so this call really applies the arrow style instead of returning
    // early.
    SetArrowLook();
    connect(button, &QPushButton::clicked, this, &TravikLobbyActionButton::Pressed);

    setZValue(zValue() - 5);
    hide();
}

void TravikLobbyActionButton::SetArrowLook()
{
    button->setText(QString());
    if (look == 1)
        return;
    look = 1;
    contentWidget_->setMaximumSize(32, 32);
    const bool right = direction == Right;
    contentWidget_->setStyleSheet(
        QString("QWidget#widget { background-color: transparent; } QPushButton#button { transparent;            "
                "border: 0px; background-position: %1 center; background-image: url(\"%2\"); } "
                "QPushButton#button:hover { background-image: url(\"%3\"); } ")
            .arg(right ? "right" : "left", right ? ":/images/icon-next.png" : ":/images/icon-previous.png",
                 right ? ":/images/icon-next-hover.png" : ":/images/icon-previous-hover.png"));
}

void TravikLobbyActionButton::SetButtonLook(QString message)
{
    button->setText(message);
    if (look == 2)
        return;
    look = 2;
    // Lifts the 32 by 32 limit set by the arrow look, which would otherwise keep the labelled
    // button at icon size.
    contentWidget_->setMaximumSize(16000, 16000);
    contentWidget_->setStyleSheet(
        "QWidget#widget { background-color: transparent; } QPushButton#button { background-color: rgba(255, 255, 255, "
        "255);             border: 1px solid rgb(100, 100, 100); border-radius: 3px; font-family: \"Arial\"; "
        "font-size: 22px; color: rgb(91, 91, 91); }             QPushButton#button:hover { background-color: "
        "rgba(255, 255, 255, 200); color: black; }             QPushButton#button:pressed { background-color: "
        "rgba(255, 255, 255, 100); }");
}

QString TravikLobbyActionButton::GetButtonText()
{
    return button->text();
}
