#include "ConsoleAPI.h"
#include "LoggingFunctions.h"

#include <QWidget>

ConsoleAPI::ConsoleAPI(Framework* /*framework*/)
{
    setObjectName("ConsoleAPI");
}

ConsoleAPI::~ConsoleAPI()
{
    qDeleteAll(commands_);
}

ConsoleCommand* ConsoleAPI::RegisterCommand(const QString& name, const QString& description, QObject* receiver,
                                            const char* memberSlot, const char* memberSlotDefaultArgs)
{
    const QString key = name.trimmed().toLower();
    if (key.isEmpty())
    {
        LogError("ConsoleAPI::RegisterCommand: a command needs a name.");
        return nullptr;
    }
    UnregisterCommand(key);
    auto* cmd = new ConsoleCommand(name.trimmed(), description);
    commands_[key] = cmd;
    if (receiver && memberSlot)
        connect(cmd, SIGNAL(Invoked(const QStringList&)), receiver, memberSlot);
    if (receiver && memberSlotDefaultArgs)
        connect(cmd, SIGNAL(Invoked()), receiver, memberSlotDefaultArgs);
    cmd->setProperty("hasDefaultSlot", receiver && memberSlotDefaultArgs);
    return cmd;
}

void ConsoleAPI::UnregisterCommand(const QString& name)
{
    ConsoleCommand* cmd = commands_.take(name.trimmed().toLower());
    delete cmd;
}

bool ConsoleAPI::HasCommand(const QString& name) const
{
    return commands_.contains(name.trimmed().toLower());
}

QStringList ConsoleAPI::AvailableCommands() const
{
    QStringList names;
    for (ConsoleCommand* c : commands_)
        names << c->Name();
    return names;
}

ConsoleCommand* ConsoleAPI::Command(const QString& name) const
{
    return commands_.value(name.trimmed().toLower(), nullptr);
}

bool ConsoleAPI::ParseCommand(const QString& line, QString& name, QStringList& params)
{
    params.clear();
    const QString text = line.trimmed();
    if (text.isEmpty())
        return false;
    const int paren = text.indexOf('(');
    const int space = text.indexOf(' ');
    if (paren > 0 && (space < 0 || paren < space))
    {
        name = text.left(paren).trimmed();
        QString inner = text.mid(paren + 1);
        const int close = inner.lastIndexOf(')');
        if (close >= 0)
            inner = inner.left(close);
        if (!inner.isEmpty())
        {
            // A parameter of blanks only arrives unchanged.
            for (const QString& p : inner.split(','))
                params << (p.trimmed().isEmpty() ? p : p.trimmed());
        }
    }
    else if (space > 0)
    {
        name = text.left(space);
        params = text.mid(space + 1).split(' ', Qt::SkipEmptyParts);
    }
    else
        name = text;
    return !name.isEmpty();
}

bool ConsoleAPI::ExecuteCommand(const QString& line)
{
    QString name;
    QStringList params;
    if (!ParseCommand(line, name, params))
        return false;
    ConsoleCommand* cmd = Command(name);
    if (!cmd)
    {
        LogError("Cannot find a console command \"" + name + "\".");
        return false;
    }
    if (params.isEmpty() && cmd->property("hasDefaultSlot").toBool())
        emit cmd->Invoked();
    else
        emit cmd->Invoked(params);
    return true;
}

void ConsoleAPI::Print(const QString& text)
{
    LogInfo(text);
    emit TextPrinted(text);
}

void ConsoleAPI::ToggleConsole()
{
    if (!widget_)
        return;
    const bool show = !widget_->isVisible();
    widget_->setVisible(show);
    if (show)
        if (QWidget* line = widget_->findChild<QWidget*>("ConsoleCommandLine"))
            line->setFocus();
}
