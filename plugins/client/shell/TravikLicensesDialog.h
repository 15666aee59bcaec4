// Read-only viewers of texts shipped with the installation: the licence
// texts of the libraries the client is built with (the "licenses" folder of
// the installation, with the libraries' links in its "Urls.dat"), and the
// end-user agreement ("EULA-Orvanite-Travik.txt"). They only display files.
#pragma once

#include "ui_TravikLicensesWidget.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class Framework;
class QListWidgetItem;

class TravikLicensesDialog : public QDialog
{
    Q_OBJECT
public:
    struct License
    {
        /// The file name up to its first dot.
        QString name;
        QString path;
        QStringList urls;
        /// Owned by the list widget.
        QListWidgetItem* item = nullptr;
    };

    /// A null framework is Framework::instance.
    explicit TravikLicensesDialog(Framework* framework);
    ~TravikLicensesDialog() override;

    /// The installation's licence folder, with native separators and a
    /// trailing separator.
    static QString LicenseDirectory();
    /// The links line's rich text for the given addresses.
    static QString LinksText(const QStringList& urls);

    const QList<License*>& Licenses() const { return licenses; }
    const Ui_TravikLicensesWidget& Form() const { return ui; }

public slots:
    void LoadLicenses();

private slots:
    void OnLicenseSelected(QListWidgetItem* item, QListWidgetItem* previous);

private:
    Ui_TravikLicensesWidget ui;
    QList<License*> licenses;
};

class TravikEulaDialog : public QDialog
{
    Q_OBJECT
public:
    /// A null framework is Framework::instance.
    explicit TravikEulaDialog(Framework* framework);

    /// The agreement file of the installation.
    static QString EulaPath();

    const Ui_TravikLicensesWidget& Form() const { return ui; }

private:
    Ui_TravikLicensesWidget ui;
};
