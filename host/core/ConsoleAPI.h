// Console commands: registered by modules, run by name with text parameters.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class Framework;


class ConsoleCommand : public QObject
{
    Q_OBJECT
public:
    ConsoleCommand(const QString& name, const QString& description)
        : name_(name), description_(description) { setObjectName(name); }
    const QString& Name() const { return name_; }
    const QString& Description() const { return description_; }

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

public slots:
    /// Logs the text (information) and shows it in the console widget.
    void Print(const QString& text);
    /// Shows the console widget and focuses its command line, or hides it.
    void ToggleConsole();

signals:
    /// Emitted by Print.
    void TextPrinted(const QString& text);

private:
    QMap<QString, ConsoleCommand*> commands_; // key: lower-case name
    QPointer<QWidget> widget_;
};
