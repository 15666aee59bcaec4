// Console commands: registered by modules, run by name with text parameters.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>

class Framework;


class ConsoleCommand : public QObject
{
    Q_OBJECT
public:
    ConsoleCommand(const QString& name, const QString& description)
        : name_(name), description_(description) { setObjectName(name); }
    const QString& Name() const { return name_; }
    const QString& Description() const { return description_; }

    /// A slot taking typed parameters (e.g. SaveScene(QString, bool)) that
    /// the console calls directly, converting each text parameter.
    struct TypedSlot
    {
        QPointer<QObject> receiver;
        QMetaMethod method;
    };
    /// The typed slots of the command; the one whose parameter count fits
    /// the given parameters runs.
    QList<TypedSlot> typedSlots;

signals:
    /// Emitted with the command's parameters.
    void Invoked(const QStringList& params);
    /// Emitted when the command is run without parameters.
    void Invoked();

private:
    QString name_;
    QString description_;
};

/// Command names are compared without regard to case.
class ConsoleAPI : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleAPI(Framework* framework);
    ~ConsoleAPI() override;

    /// Registers a command; receiver's memberSlot (SLOT(f(const QStringList&)))
    /// gets the parameters, memberSlotDefaultArgs (SLOT(f())) runs when there
    /// are none (the list slot runs with an empty list when this is absent).
    /// Slots with typed parameters (SLOT(SaveScene(QString,bool,bool,bool)),
    /// SLOT(SaveScene(QString))) are called with the text parameters
    /// converted to their types: the slot whose parameter count is the
    /// number of parameters given runs; any other count, or a parameter that
    /// does not convert, is refused with an error naming the command.
    /// A command of a name already taken replaces it.
    ConsoleCommand* RegisterCommand(const QString& name, const QString& description,
                                    QObject* receiver = nullptr, const char* memberSlot = nullptr,
                                    const char* memberSlotDefaultArgs = nullptr);
    void UnregisterCommand(const QString& name);
    bool HasCommand(const QString& name) const;
    QStringList AvailableCommands() const;
    ConsoleCommand* Command(const QString& name) const;

    /// The console widget; null in a headless process or before the UI exists.
    QWidget* Widget() const { return widget_; }
    void SetWidget(QWidget* w) { widget_ = w; }

    /// Parses "name(a, b)" or "name a b" and runs the command. Returns false
    /// (after logging) for an unknown command.
    bool ExecuteCommand(const QString& line);
    /// Splits a command line into the name and its parameters.
    static bool ParseCommand(const QString& line, QString& name, QStringList& params);
    /// Text to a value of the meta type: QString as it is; bool from
    /// true/false/1/0/yes/no (any case); numbers; other types through a
    /// parser of RegisterParameterType. False when it does not convert.
    static bool ConvertParameter(const QString& text, int typeId, QVariant& out);
    /// Parameters of typed slots of the meta type are read by the parser
    /// (true with the value in out, false when the text does not fit).
    typedef std::function<bool(const QString& text, QVariant& out)> ParameterParser;
    static void RegisterParameterType(int typeId, const ParameterParser& parser);

public slots:
    /// Logs the text (information) and shows it in the console widget.
    void Print(const QString& text);
    /// Shows the console widget and focuses its command line, or hides it.
    void ToggleConsole();

signals:
    /// Emitted by Print.
    void TextPrinted(const QString& text);

private:
    bool RunTypedSlot(ConsoleCommand* cmd, const QStringList& params);
    QMap<QString, ConsoleCommand*> commands_; // key: lower-case name
    QPointer<QWidget> widget_;
};
