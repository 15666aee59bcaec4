// Shared pieces of the lists and conversion tests: a mode with recorded
// dialogs, presentation and environment folders, the signed-in user.
#pragma once

#include "HalvorsoftSlideManagerWidget.h"
#include "OrvaniteCredentialStore.h"
#include "OrvaniteHttpPlugin.h"
#include "OrvaniteTypes.h"
#include "OrvaniteUser.h"
#include "PresentationsTestSupport.h"
#include "TravikMarlune.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QMetaObject>

/// The mode's questions, answered from a script: each getText takes the
/// next answer ("<cancel>" cancels), each question the set button; the
/// labels and questions asked are kept.
struct ScriptedDialogs
{
    QStringList answers;
    QStringList labels;
    QStringList titles;
    QStringList initialTexts;
    QStringList questions;
    QMessageBox::StandardButton button = QMessageBox::Yes;
    /// Runs inside a question (the dialog's own event loop).
    std::function<void()> duringQuestion;

    TravikMarlune::Dialogs Make()
    {
        TravikMarlune::Dialogs d;
        d.getText = [this](const QString& title, const QString& label, QString& text) {
            titles << title;
            labels << label;
            initialTexts << text;
            if (duringQuestion)
                duringQuestion();
            const QString answer = answers.isEmpty() ? QString("<cancel>") : answers.takeFirst();
            if (answer == "<cancel>")
                return false;
            text = answer;
            return true;
        };
        d.question = [this](const QString& title, const QString& text) {
            questions << title + ": " + text;
            return button;
        };
        return d;
    }
};

inline bool WriteBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// A PNG of one colour.
inline QByteArray Png(const QColor& colour, const QSize& size = QSize(64, 48))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// Signs the user object in with the session hash (empty: signed out).
inline void SignIn(OrvaniteUser& user, const QByteArray& hash)
{
    Orvanite::User record;
    record.hash = hash;
    record.name = "alice";
    QMetaObject::invokeMethod(&user, "OnAuthenticated", Qt::DirectConnection, Q_ARG(Orvanite::User, record));
}

/// The texts of a list widget's entries.
inline QStringList Entries(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

/// The colour in the middle of a label's picture.
inline QColor PreviewColour(const QLabel* label)
{
    const QImage image = label->pixmap() ? label->pixmap()->toImage() : QImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

/// Whether a label shows the "No Preview Available" picture: white at its
/// corner, label-sized, with dark text somewhere.
inline bool ShowsPlaceholder(const QLabel* label)
{
    const QImage image = label->pixmap() ? label->pixmap()->toImage() : QImage();
    if (image.isNull() || image.size() != label->size().expandedTo(QSize(1, 1)) ||
        image.pixelColor(0, 0) != QColor(Qt::white))
        return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() < 128)
                return true;
    return false;
}

/// The scene at 1180 x 700 and the web service client's HTTP module, with
/// a session store in memory (no desktop keyring).
inline void StartWebServiceClient()
{
    SetSceneSize(QSize(1180, 700));
    OrvaniteCredentialStore::SetFactory([]() { return std::make_unique<OrvaniteMemoryStore>(); });
    Framework::instance->RegisterModule(new OrvaniteHttpPlugin());
    Framework::instance->InitializeModules();
}
