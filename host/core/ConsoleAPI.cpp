/*
 * Keeps a table of named commands and turns a typed line into a call on the receiver.
 * RegisterCommand sorts each given slot into one of two routes: slots with no parameters or a
 * string list are connected to the command's Invoked signals, the others are stored as typed
 * slots. ExecuteCommand splits the line, looks the command up and picks the route; on the typed
 * one, RunTypedSlot converts each text with ConvertParameter before calling. The table of extra
 * parsers is static and so shared by all ConsoleAPI objects, while the commands belong to the
 * object that registered them.
 */
#include "ConsoleAPI.h"
#include "LoggingFunctions.h"

#include <QHash>
#include <QMetaObject>
#include <QWidget>

namespace
{
    /// The receiver's method of a SLOT()/SIGNAL() text ("1name(args)"), or an invalid one.
    QMetaMethod MethodOf(QObject* receiver, const char* member)
    {
        if (!receiver || !member || !*member)
            return QMetaMethod();
        // SLOT() and SIGNAL() put a digit before the signature, which the meta object does not
        // know, so it is skipped.
        const char* text = (*member >= '0' && *member <= '9') ? member + 1 : member;
        // indexOfMethod compares exact text, so "f(const QStringList&)" must first become
        // "f(QStringList)".
        const QByteArray signature = QMetaObject::normalizedSignature(text);
        const int index = receiver->metaObject()->indexOfMethod(signature.constData());
        return index < 0 ? QMetaMethod() : receiver->metaObject()->method(index);
    }

    /// A slot the command's signals reach directly: no parameters, or the
    /// parameter list itself.
    bool TakesTextList(const QMetaMethod& m)
    {
        // A slot without parameters counts too, because Qt lets a slot take fewer arguments than
        // the signal sends.
        return m.parameterCount() == 0 || (m.parameterCount() == 1 && m.parameterType(0) == QMetaType::QStringList);
    }

    // Being a local static, the table is built on first use, so a parser may be registered even
    // during static initialisation.
    QHash<int, ConsoleAPI::ParameterParser>& Parsers()
    {
        static QHash<int, ConsoleAPI::ParameterParser> parsers;
        return parsers;
    }
}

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
    // Deletes an earlier command of this name along with its connections. Pointers to it that
    // callers kept from the earlier registration are dead from here on.
    UnregisterCommand(key);
    // The command keeps the spelling it was given for display, while the table key is lower case.
    auto* cmd = new ConsoleCommand(name.trimmed(), description);
    commands_[key] = cmd;
    bool hasDefaultSlot = false;
    for (const char* member : {memberSlot, memberSlotDefaultArgs})
    {
        if (!receiver || !member)
            continue;
        const QMetaMethod method = MethodOf(receiver, member);
        // A member the receiver does not have gives an invalid method and falls through to
        // connect, where Qt warns about it.
        if (method.isValid() && !TakesTextList(method))
        {
            cmd->typedSlots << ConsoleCommand::TypedSlot{receiver, method};
            continue;
        }
        // The pointers themselves are compared, not the text, to tell which of the two arguments
        // this round handles.
        if (member == memberSlot)
            connect(cmd, SIGNAL(Invoked(const QStringList&)), receiver, member);
        else
        {
            connect(cmd, SIGNAL(Invoked()), receiver, member);
            hasDefaultSlot = true;
        }
    }
    // ExecuteCommand reads this property to decide whether an empty parameter list goes to
    // Invoked() or to the list or typed route.
    cmd->setProperty("hasDefaultSlot", hasDefaultSlot);
    return cmd;
}

void ConsoleAPI::UnregisterCommand(const QString& name)
{
    // take() gives null for an unknown name, and deleting null does nothing.
    ConsoleCommand* cmd = commands_.take(name.trimmed().toLower());
    delete cmd;
}

bool ConsoleAPI::HasCommand(const QString& name) const
{
    return commands_.contains(name.trimmed().toLower());
}

QStringList ConsoleAPI::AvailableCommands() const
{
    // The names come out sorted by their lower-case keys, in the spelling they were registered
    // with.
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
    // The bracket form needs the bracket before the first blank. "Say (a, b)" has its blank first,
    // so it is split at blanks into "Say" with the parameters "(a," and "b)".
    if (paren > 0 && (space < 0 || paren < space))
    {
        name = text.left(paren).trimmed();
        QString inner = text.mid(paren + 1);
        // Searching for the last bracket lets parameters hold brackets: "Move(f(1), 2)" gives
        // "f(1)" and "2". A missing closing bracket is accepted.
        const int close = inner.lastIndexOf(')');
        if (close >= 0)
            inner = inner.left(close);
        // Splitting an empty text would give one empty parameter, so "f()" is kept apart and gives
        // none.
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
    // The order matters: a parameterless slot goes first when there are no parameters, then typed
    // slots, then the list signal. A command with typed slots does not emit Invoked(params), so
    // listeners to that signal hear nothing. The signal routes return true whatever the receiver
    // does; the typed route returns its own result.
    if (params.isEmpty() && cmd->property("hasDefaultSlot").toBool())
        emit cmd->Invoked();
    else if (!cmd->typedSlots.isEmpty())
        return RunTypedSlot(cmd, params);
    else
        emit cmd->Invoked(params);
    return true;
}

bool ConsoleAPI::ConvertParameter(const QString& text, int typeId, QVariant& out)
{
    const QString t = text.trimmed();
    bool ok = true;
    switch (typeId)
    {
    case QMetaType::QString:
        // Uses the untrimmed text, so that a parameter of blanks kept by ParseCommand reaches the
        // slot.
        out = text;
        return true;
    case QMetaType::Bool:
    {
        const QString lower = t.toLower();
        if (lower == "true" || lower == "1" || lower == "yes")
            out = true;
        else if (lower == "false" || lower == "0" || lower == "no")
            out = false;
        else
            return false;
        return true;
    }
    // The number cases write `out` even when the text does not fit, so it counts only when the
    // result is true.
    case QMetaType::Int: out = t.toInt(&ok); return ok;
    case QMetaType::UInt: out = t.toUInt(&ok); return ok;
    case QMetaType::LongLong: out = t.toLongLong(&ok); return ok;
    case QMetaType::ULongLong: out = t.toULongLong(&ok); return ok;
    case QMetaType::Double: out = t.toDouble(&ok); return ok;
    case QMetaType::Float: out = t.toFloat(&ok); return ok;
    default:
        break;
    }
    const ParameterParser parser = Parsers().value(typeId);
    // An unregistered type gives an empty parser and fails. The type check is needed because
    // RunTypedSlot hands the raw data to the slot under the name of this type, and a value of
    // another type would be misread.
    return parser && parser(t, out) && out.userType() == typeId;
}

void ConsoleAPI::RegisterParameterType(int typeId, const ParameterParser& parser)
{
    Parsers()[typeId] = parser;
}

bool ConsoleAPI::RunTypedSlot(ConsoleCommand* cmd, const QStringList& params)
{
    const ConsoleCommand::TypedSlot* chosen = nullptr;
    QStringList counts;
    // Takes the first slot registered with a fitting count; the loop goes on to gather all counts
    // for the error text.
    for (const ConsoleCommand::TypedSlot& slot : cmd->typedSlots)
    {
        counts << QString::number(slot.method.parameterCount());
        if (!chosen && slot.method.parameterCount() == params.size())
            chosen = &slot;
    }
    if (!chosen)
    {
        LogError(QString("Console command \"%1\" takes %2 parameters, not %3. %4")
                     .arg(cmd->Name(), counts.join(" or "))
                     .arg(params.size())
                     .arg(cmd->Description()));
        return false;
    }
    // The QPointer turns null when the receiver is deleted, which is noticed only here since typed
    // slots have no signal connection.
    if (!chosen->receiver)
    {
        LogError(QString("Console command \"%1\": its receiver is gone.").arg(cmd->Name()));
        return false;
    }
    // The arguments only point into the values, so both arrays have to live until the invoke call
    // returns. Ten is the most that QMetaMethod::invoke takes.
    QVariant values[10];
    QGenericArgument args[10];
    const int n = params.size();
    if (n > 10)
        return false;
    for (int i = 0; i < n; ++i)
    {
        const int type = chosen->method.parameterType(i);
        if (!ConvertParameter(params[i], type, values[i]))
        {
            LogError(QString("Console command \"%1\": parameter %2 \"%3\" is no %4. %5")
                         .arg(cmd->Name())
                         .arg(i + 1)
                         .arg(params[i], QString::fromLatin1(QMetaType::typeName(type)), cmd->Description()));
            return false;
        }
        args[i] = QGenericArgument(QMetaType::typeName(type), values[i].constData());
    }
    // The direct connection runs the slot in the calling thread before returning. Unused arguments
    // stay empty and end the list. The result tells only whether the call was made; what the slot
    // returns is dropped.
    const bool invoked = chosen->method.invoke(chosen->receiver.data(), Qt::DirectConnection, args[0], args[1],
                                               args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9]);
    if (!invoked)
        LogError(QString("Console command \"%1\" could not be run.").arg(cmd->Name()));
    return invoked;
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
