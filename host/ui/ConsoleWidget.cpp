/*
 * Creates a hidden console window when both the user interface and the console service exist, and
 * removes it at shutdown. Return in the command line leads to Run, which records and echoes the
 * line and passes it to ConsoleAPI; text the console prints comes back through its TextPrinted
 * signal to AppendLine. The event filter and Run share the history and the position in it.
 */
#include "ConsoleWidget.h"

#include "ConsoleAPI.h"
#include "Framework.h"
#include "UiAPI.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

// The console widget comes with the user interface (after UiAPI, 250).
static HostServiceRegistrar consoleWidgetRegistrar(
    255,
    [](Framework* fw)
    {
        if (fw->Ui() && fw->Console())
        {
            auto* w = new ConsoleWidget(fw->Console());
            w->hide();
            fw->Console()->SetWidget(w);
        }
    },
    [](Framework* fw)
    {
        if (fw->Console() && fw->Console()->Widget())
        {
            QWidget* w = fw->Console()->Widget();
            // Detached before deletion, so that the console does not keep a pointer to a deleted
            // widget.
            fw->Console()->SetWidget(nullptr);
            delete w;
        }
    });

ConsoleWidget::ConsoleWidget(ConsoleAPI* console, QWidget* parent)
    : QWidget(parent), console_(console), output_(new QPlainTextEdit(this)), commandLine_(new QLineEdit(this))
{
    setObjectName("ConsoleWidget");
    setWindowTitle(tr("Console"));
    output_->setObjectName("ConsoleOutput");
    output_->setReadOnly(true);
    // Beyond 5000 lines the oldest are dropped, which bounds the memory used.
    output_->setMaximumBlockCount(5000);
    commandLine_->setObjectName("ConsoleCommandLine");
    commandLine_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(output_);
    layout->addWidget(commandLine_);
    resize(600, 300);
    connect(commandLine_, &QLineEdit::returnPressed, this, &ConsoleWidget::Run);
    if (console_)
        connect(console_, &ConsoleAPI::TextPrinted, this, &ConsoleWidget::AppendLine);
}

void ConsoleWidget::AppendLine(const QString& text)
{
    output_->appendPlainText(text);
}

void ConsoleWidget::Run()
{
    const QString line = commandLine_->text().trimmed();
    commandLine_->clear();
    if (line.isEmpty())
        return;
    // Repeats in a row are stored once: a, a, b, a is kept as a, b, a.
    if (history_.isEmpty() || history_.last() != line)
        history_ << line;
    // One past the newest entry, so the next Up shows the line just run.
    historyPos_ = history_.size();
    AppendLine("> " + line);
    if (console_ && !console_->ExecuteCommand(line))
        AppendLine(tr("Unknown command or bad parameters: %1").arg(line));
}

bool ConsoleWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == commandLine_ && event->type() == QEvent::KeyPress && !history_.isEmpty())
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down)
        {
            // With two entries the position starts at 2. Up gives 1, then 0, and stays there; Down
            // goes back as far as 2, which shows an empty line.
            historyPos_ = qBound(0, historyPos_ + (key == Qt::Key_Up ? -1 : 1), history_.size());
            commandLine_->setText(historyPos_ < history_.size() ? history_[historyPos_] : QString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
