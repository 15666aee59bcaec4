// The console widget: the output of console commands above a command line.
#pragma once

#include <QStringList>
#include <QWidget>

class ConsoleAPI;
class QLineEdit;
class QPlainTextEdit;

/// Children: "ConsoleOutput" (read-only text) and "ConsoleCommandLine".
/// Return runs the line as a console command (echoed as "> line"); Up and
/// Down walk through the lines run before. ConsoleAPI::Print text appears
/// in the output.
class ConsoleWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleWidget(ConsoleAPI* console, QWidget* parent = nullptr);

    QPlainTextEdit* Output() const { return output_; }
    QLineEdit* CommandLine() const { return commandLine_; }

public slots:
    void AppendLine(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Run();

    ConsoleAPI* console_;
    QPlainTextEdit* output_;
    QLineEdit* commandLine_;
    QStringList history_;
    int historyPos_ = 0;
};
