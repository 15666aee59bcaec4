// Persistent settings: one INI file per file name in the user data folder.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class Framework;

/// The bundle {file, section, key, value, default} that callers keep as
/// static descriptions of their settings.
struct ConfigData
{
    ConfigData() {}
    ConfigData(const QString& file_, const QString& section_, const QString& key_ = QString(),
               const QVariant& value_ = QVariant(), const QVariant& defaultValue_ = QVariant())
        : file(file_), section(section_), key(key_), value(value_), defaultValue(defaultValue_) {}

    QString file;
    QString section;
    QString key;
    QVariant value;
    QVariant defaultValue;
};

/// Files are "<user data>/configuration/<file>.ini"; a section is an INI
/// group; keys are case-sensitive and may hold blanks. Values read back in the
/// type of the default when one is given; a value that does not convert reads
/// as 0 or false. Lists are stored as INI lists.
class ConfigAPI : public QObject
{
    Q_OBJECT
public:
    static const QString FILE_FRAMEWORK;     ///< "darizi"
    static const QString SECTION_RENDERING;  ///< "rendering"
    static const QString SECTION_FRAMEWORK;  ///< "framework"

    explicit ConfigAPI(Framework* framework);

    /// Folder of the files, ending with a separator.
    QString ConfigFolder() const;
    /// Use another folder (tests).
    void SetConfigFolder(const QString& folder);
    QString FilePath(const QString& file) const;

public slots:
    QVariant Read(const QString& file, const QString& section, const QString& key,
                  const QVariant& defaultValue = QVariant()) const;
    QVariant Read(const ConfigData& data) const;
    QVariant Read(const ConfigData& data, const QString& key, const QVariant& defaultValue = QVariant()) const;

    void Write(const QString& file, const QString& section, const QString& key, const QVariant& value);
    void Write(const ConfigData& data, const QVariant& value);
    void Write(const ConfigData& data, const QString& key, const QVariant& value);
    void Write(const ConfigData& data);

    /// The stored value; when the key is missing the default is written and returned.
    QVariant DeclareSetting(const QString& file, const QString& section, const QString& key, const QVariant& defaultValue);
    QVariant DeclareSetting(const ConfigData& data);

    bool HasKey(const QString& file, const QString& section, const QString& key) const;
    bool HasKey(const ConfigData& data) const;
    bool HasKey(const ConfigData& data, const QString& key) const;
    /// True when the key exists and holds a non-empty value.
    bool HasValue(const QString& file, const QString& section, const QString& key) const;
    /// The raw stored value (no conversion), null when absent.
    QVariant Get(const QString& file, const QString& section, const QString& key) const;

private:
    QString folder_;
};
