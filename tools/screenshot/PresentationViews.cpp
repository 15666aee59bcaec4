#include "PresentationViews.h"

#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "TravikLobby.h"
#include "TravikMarlune.h"
#include "TravikPlugin.h"

#include <QDir>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>

#include <cstdio>

namespace
{
    /// A PDF of three pages, each a colour band and its number.
    QString WriteTalk()
    {
        const QString path = QDir::home().filePath("Harbour Talk.pdf");
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageOrientation(QPageLayout::Landscape);
        writer.setResolution(72);
        QPainter painter(&writer);
        const QColor colours[] = {QColor(240, 140, 40), QColor(40, 120, 200), QColor(60, 170, 90)};
        for (int i = 0; i < 3; ++i)
        {
            if (i > 0)
                writer.newPage();
            const QRect page(0, 0, painter.device()->width(), painter.device()->height());
            painter.fillRect(page, colours[i]);
            QFont font = painter.font();
            font.setPixelSize(120);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(page, Qt::AlignCenter, QString("Slide %1").arg(i + 1));
        }
        painter.end();
        return path;
    }
}

void PresentationViews::Show(TravikPlugin* plugin, bool controls, bool document)
{
    QTimer::singleShot(2500, plugin, [plugin, controls, document]() {
        plugin->Lobby()->Form().buttonMarlune->click();
        TravikMarlune* mode = plugin->Marlune();
        if (!mode || !mode->StartView())
        {
            std::fprintf(stderr, "travik_screenshot: presentation mode did not open\n");
            return;
        }
        if (document)
            QTimer::singleShot(1000, plugin, [mode]() {
                if (mode->StartView())
                    emit mode->StartView()->FileChosen(WriteTalk());
            });
        if (!controls)
            return;
        // As when an environment has loaded: the lobby and the start view
        // give way, the bar comes up and its start button is pressed.
        QTimer::singleShot(1000, plugin, [plugin, mode]() {
            if (!mode->StartView())
                return;
            mode->StartView()->hide();
            plugin->Hide();
            mode->ShowStart();
            mode->ControlsBar()->Form().startButton->click();
            mode->ControlsBar()->Form().labelSlide->setText("2 of 7");
            mode->ControlsBar()->Form().labelDuration->setText("00:07");
        });
    });
}
