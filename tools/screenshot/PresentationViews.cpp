/*
 * Steps through presentation mode on a chain of single-shot timers whose delays let the views come
 * in before the next press. Show opens the mode and can hand the start view a PDF from WriteTalk
 * or bring up the controls bar. ShowSlideShow first puts an environment and three slides into the
 * mode's own folders, then chooses both by name in the start view and polls until the environment
 * has loaded. StartView() is asked again in later steps, since the view may be gone when a timer
 * fires.
 */
#include "PresentationViews.h"

#include "HalvorsoftSlideControlsWidget.h"
#include "HalvorsoftSlideManagerWidget.h"
#include "TravikLobby.h"
#include "TravikMarlune.h"
#include "TravikPlugin.h"

#include "DariziJson.h"
#include "Framework.h"
#include "UiAPI.h"
#include "UiGraphicsView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace
{
    /// The slides a converted document leaves: pictures and "metadata.json".
    bool WriteSlides(const QString& folder)
    {
        const struct
        {
            const char* title;
            const char* line;
            QColor colour;
        } slides[] = {{"Welcome", "Presentation mode in a 3D environment", QColor(26, 92, 160)},
                      {"Agenda", "Screens, slides and flights", QColor(200, 110, 30)},
                      {"Thank you", "Questions?", QColor(40, 140, 80)}};
        QDir().mkpath(folder);
        QVariantMap metadata;
        int i = 0;
        for (const auto& slide : slides)
        {
            QImage image(1024, 768, QImage::Format_RGB32);
            image.fill(slide.colour);
            QPainter painter(&image);
            painter.setPen(Qt::white);
            QFont font = painter.font();
            font.setPixelSize(110);
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(QRect(0, 150, 1024, 300), Qt::AlignCenter, slide.title);
            font.setPixelSize(48);
            font.setBold(false);
            painter.setFont(font);
            painter.drawText(QRect(0, 450, 1024, 150), Qt::AlignCenter, slide.line);
            // Ended by hand, as the painter would otherwise still be active on the image while it
            // is saved.
            painter.end();
            const QString name = QString("slide%1.png").arg(i + 1);
            if (!image.save(QDir(folder).filePath(name), "PNG"))
                return false;
            // Keys count from 0 and file names from 1: "0" gives "slide1.png" and "2" gives
            // "slide3.png". The increment leaves i at 3 after the loop, which becomes the slide
            // count.
            metadata.insert(QString::number(i++), name);
        }
        metadata.insert("slidecount", i);
        // Written last, so the file that lists the slides is only made once every picture has been
        // saved.
        QFile file(QDir(folder).filePath("metadata.json"));
        return file.open(QIODevice::WriteOnly) && file.write(DariziJson::Serialize(metadata)) > 0;
    }

    /// Copies the file store's first environment into the local "Scenes"
    /// folder; its name, or empty.
    QString InstallEnvironment(const QString& store, const QString& scenes)
    {
        const QString base = store + "/scenes/presentations/";
        QFile list(base + "scenes.json");
        if (!list.open(QIODevice::ReadOnly))
            return QString();
        // An empty list, or JSON of another shape, yields empty values here instead of an error,
        // and the test of the name below catches them all.
        const QVariantMap entry = DariziJson::Parse(list.readAll()).toList().value(0).toMap();
        const QString name = entry.value("name").toString();
        if (name.isEmpty())
            return QString();
        for (const QVariant& asset : entry.value("assets").toList())
        {
            const QString target = scenes + "/" + name + "/" + asset.toString();
            // An asset's path may hold sub-folders, so the folder is made for each target:
            // "textures/sky.png" of an environment "Bay" needs Bay/textures.
            QDir().mkpath(QFileInfo(target).absolutePath());
            // QFile::copy does not overwrite, so without this a second run would fail at the first
            // asset.
            QFile::remove(target);
            if (!QFile::copy(base + asset.toString(), target))
                return QString();
        }
        return name;
    }

    /// Selects the entry of that text, adding it when the list lacks it.
    void Choose(QListWidget* list, const QString& text)
    {
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        // Constructing the item with the list as its parent appends it; no addItem is needed. With
        // several matches the first is taken.
        QListWidgetItem* item = found.isEmpty() ? new QListWidgetItem(text, list) : found.first();
        list->setCurrentItem(item);
    }

    /// A PDF of three pages, each a colour band and its number.
    QString WriteTalk()
    {
        const QString path = QDir::home().filePath("Harbour Talk.pdf");
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageOrientation(QPageLayout::Landscape);
        // Size, orientation and resolution are set before the painter begins, since they shape its
        // first page. At 72 dots per inch one unit is one point, so the 120 pixel font is 120
        // points high.
        writer.setResolution(72);
        QPainter painter(&writer);
        const QColor colours[] = {QColor(240, 140, 40), QColor(40, 120, 200), QColor(60, 170, 90)};
        for (int i = 0; i < 3; ++i)
        {
            // Beginning to paint has opened the first page already; a new page for i = 0 would
            // leave a blank one in front.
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
        // Completes the PDF on disk, as the caller passes the path on at once.
        painter.end();
        return path;
    }
}

void PresentationViews::Show(TravikPlugin* plugin, bool controls, bool document)
{
    QTimer::singleShot(2500, plugin, [plugin, controls, document]() {
        plugin->Lobby()->Form().buttonMarlune->click();
        // Asked right after the click, so the mode has to have its start view by the time click()
        // returns.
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
            // Sample texts, set after the click so that they replace what it may write to the
            // labels at once.
            mode->ControlsBar()->Form().labelSlide->setText("2 of 7");
            mode->ControlsBar()->Form().labelDuration->setText("00:07");
        });
    });
}

void PresentationViews::ShowSlideShow(TravikPlugin* plugin, const QString& store, const QString& first,
                                      const std::function<void(const QString&)>& done)
{
    QTimer::singleShot(2500, plugin, [plugin, store, done, first]() {
        plugin->Lobby()->Form().buttonMarlune->click();
        TravikMarlune* mode = plugin->Marlune();
        if (!mode || !mode->StartView())
            return done("presentation mode did not open");
        const QString environment = InstallEnvironment(store, mode->Dirs().scenes);
        if (environment.isEmpty())
            return done("the demo environment could not be installed from " + store);
        // The folder's name is also the text chosen in the presentation list below, so the two
        // have to stay equal.
        if (!WriteSlides(mode->Dirs().slides + "/Welcome"))
            return done("the slides could not be written");
        // The start view has come in: the user picks both and presses Start.
        QTimer::singleShot(1500, plugin, [mode, environment, done, first]() {
            if (!mode->StartView())
                return done("presentation mode closed");
            Ui_TravikMarluneWidget& form = mode->StartView()->Form();
            Choose(form.PresentationList, "Welcome");
            Choose(form.SceneList, environment);
            form.StartButton->click();
            // Once the environment has loaded, the controls bar's start
            // button; then the flight to the first slide.
            QTimer* poll = new QTimer(mode);
            QObject::connect(poll, &QTimer::timeout, [mode, poll, done, first]() {
                static int rounds = 0;
                Ui_TravikMarluneControlsWidget& controls = mode->ControlsBar()->Form();
                // isHidden tells whether the button itself was hidden, whatever its parents do;
                // the bar's isVisible covers those.
                if (mode->ControlsBar()->isVisible() && !controls.startButton->isHidden())
                {
                    // Stopped before the click, so the key press and the final check are scheduled
                    // only once.
                    poll->stop();
                    controls.startButton->click();
                    // At the first slide the user presses the Right arrow
                    // key (the picture of the first slide beside the output).
                    QTimer::singleShot(6500, mode, [mode, done, first]() {
                        if (!first.isEmpty())
                        {
                            // Window 0 stands for the whole screen. A picture that cannot be
                            // written is printed as such and the walk goes on.
                            const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(first, "PNG");
                            std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(first));
                        }
                        QGraphicsView* view = Framework::instance->Ui()->GraphicsView();
                        // The events can live on the stack because sendEvent delivers them before
                        // it returns and does not take them over. The release follows so that no
                        // key is left held down.
                        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
                        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
                        QApplication::sendEvent(view, &press);
                        QApplication::sendEvent(view, &release);
                        QTimer::singleShot(6500, mode, [mode, done]() {
                            // The label is the evidence of the step: with the three slides written
                            // above, one step on from the first reads "2 of 3".
                            const QString label = mode->ControlsBar()->Form().labelSlide->text();
                            done(label == "2 of 3" ? QString() : "the Right key did not step on: \"" + label + "\"");
                        });
                    });
                }
                else if (++rounds > 300)
                {
                    poll->stop();
                    done("the environment did not finish loading");
                }
            });
            // At 100 ms a round, the limit of 300 rounds leaves the environment about 30 seconds
            // to load.
            poll->start(100);
        });
    });
}
