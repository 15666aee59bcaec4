// The conversion stand-in as a child process of a test, on a free port of
// 127.0.0.1 (HTTPS with a certificate made here with openssl), its accounts
// those of data/webservice/accounts.json; and a PDF to convert. Used by the
// stand-in's own tests and by presentation mode's.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// A PDF of `pages` pages, each with its number drawn large.
inline QByteArray MakeTestPdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int i = 1; i <= pages; ++i)
    {
        if (i > 1)
            writer.newPage();
        QFont font = painter.font();
        font.setPixelSize(200);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, painter.device()->width(), painter.device()->height()), Qt::AlignCenter,
                         QString::number(i));
    }
    painter.end();
    return bytes;
}

class ConversionServiceProcess
{
public:
    static QString Program() { return QString::fromLocal8Bit(qgetenv("TRAVIK_BIN_DIR")) + "/conversion-service"; }

    /// Starts the service with the extra options; https serves with a new
    /// self-signed certificate for 127.0.0.1 (SslConfiguration() trusts it).
    bool Start(const QStringList& extra = {}, bool https = false)
    {
        if (!work_.isValid())
            return false;
        QStringList arguments{"--listen", "127.0.0.1:0", "--work-dir", work_.path(), "--accept-hashes",
                              QString(TRAVIK_WEBSERVICE_FIXTURES) + "/accounts.json"};
        if (https)
        {
            const QString cert = work_.filePath("cert.pem"), key = work_.filePath("key.pem");
            QProcess openssl;
            openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                                      "-out", cert});
            if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
                return false;
            QFile file(cert);
            file.open(QIODevice::ReadOnly);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setCaCertificates(QSslCertificate::fromData(file.readAll()));
            ssl_ = config;
            arguments << "--cert" << cert << "--key" << key;
        }
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(Program(), arguments + extra);
        if (!process_.waitForStarted(10000))
            return false;
        while (process_.canReadLine() || process_.waitForReadyRead(10000))
        {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            output_ += line + "\n";
            if (line.startsWith("listening on "))
            {
                origin_ = line.mid(int(qstrlen("listening on ")));
                return true;
            }
        }
        return false;
    }
    ~ConversionServiceProcess()
    {
        process_.terminate();
        process_.waitForFinished(5000);
    }

    QString Origin() const { return origin_; }
    qint64 ProcessId() const { return process_.processId(); }
    QString WorkDir() const { return work_.path(); }
    /// Everything it printed so far (one line per request).
    QString Output()
    {
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_;
    }
    /// With https: a configuration that trusts its certificate.
    QSslConfiguration SslConfiguration() const { return ssl_; }

protected:
    QTemporaryDir work_;
    QProcess process_;
    QString origin_;
    QString output_;
    QSslConfiguration ssl_;
};
