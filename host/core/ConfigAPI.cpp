/*
 * Reads and writes single settings in INI files, opening a fresh QSettings object for each call,
 * so nothing but the optional folder override is kept between calls. The variants that take a
 * ConfigData only unpack it and forward to the file, section and key variants. These get the file
 * from FilePath and the entry name from SettingKey, so a value is looked up under the same name it
 * was written with. On the way out, Read passes the stored value through ConvertLike to give it
 * the type of the caller's default.
 */
#include "ConfigAPI.h"
#include "Application.h"
#include "Framework.h"

#include <QColor>
#include <QDir>
#include <QRect>
#include <QSettings>
#include <QSize>

const QString ConfigAPI::FILE_FRAMEWORK = QStringLiteral("darizi");
const QString ConfigAPI::SECTION_RENDERING = QStringLiteral("rendering");
const QString ConfigAPI::SECTION_FRAMEWORK = QStringLiteral("framework");

namespace
{
    // Key "a/b" in section "s" becomes "s/a%2Fb". Slashes in the section are left alone, so a
    // section may name nested groups. Reading and writing must both go through here, or they would
    // miss each other's entries.
    QString SettingKey(const QString& section, const QString& key)
    {
        // QSettings treats '/' as a group separator; keep it inside the key.
        QString k = key;
        k.replace('/', QStringLiteral("%2F"));
        return section.isEmpty() ? k : section + "/" + k;
    }

    // Plain INI text comes back as a string or a string list whatever type was written, so the
    // type of `like` decides the conversion. Without a valid `like` the stored value passes
    // unchanged.
    QVariant ConvertLike(const QVariant& stored, const QVariant& like)
    {
        if (!like.isValid() || stored.userType() == like.userType())
            return stored;
        const int type = like.userType();
        switch (type)
        {
        case QMetaType::Bool:
        {
            // QVariant's own toBool takes every string but an empty one, "0" and "false" as true,
            // so "no" or "off" would read as true. Here only the four listed words are true.
            if (stored.userType() == QMetaType::QString)
            {
                const QString s = stored.toString().trimmed().toLower();
                return QVariant(s == "true" || s == "1" || s == "yes" || s == "on");
            }
            return QVariant(stored.toBool());
        }
        case QMetaType::Int: return QVariant(stored.toInt());
        case QMetaType::UInt: return QVariant(stored.toUInt());
        case QMetaType::LongLong: return QVariant(stored.toLongLong());
        case QMetaType::Double: return QVariant(stored.toDouble());
        case QMetaType::Float: return QVariant(stored.toFloat());
        // QSettings splits unquoted text at commas, so a hand-written "a, b" arrives as a list and
        // is joined again.
        case QMetaType::QString:
            if (stored.userType() == QMetaType::QStringList)
                return QVariant(stored.toStringList().join(", "));
            return QVariant(stored.toString());
        // A list of one element comes back from the INI file as a plain string, so it is wrapped
        // into a list again.
        case QMetaType::QStringList:
            if (stored.userType() == QMetaType::QString)
            {
                const QString s = stored.toString();
                return QVariant(s.isEmpty() ? QStringList() : QStringList(s));
            }
            return QVariant(stored.toStringList());
        case QMetaType::QColor:
        {
            // Text such as "#ffff0000", the form Write stores, is parsed by QColor; a stored value
            // that is no string but converts to a colour replaces that result.
            QColor c(stored.toString());
            if (stored.canConvert<QColor>() && stored.userType() != QMetaType::QString)
                c = stored.value<QColor>();
            return QVariant(c);
        }
        default:
        {
            // convert() changes the variant even when it fails, so it works on a copy. On failure
            // the result is an empty value of the wanted type, not the caller's default.
            QVariant v = stored;
            if (v.convert(type))
                return v;
            return QVariant(type, nullptr);
        }
        }
    }
}

ConfigAPI::ConfigAPI(Framework* /*framework*/)
{
    setObjectName("ConfigAPI");
}

QString ConfigAPI::ConfigFolder() const
{
    if (!folder_.isEmpty())
        return folder_;
    return Application::UserDataDirectory() + "configuration/";
}

// An empty folder brings back the default under the user data directory.
void ConfigAPI::SetConfigFolder(const QString& folder)
{
    folder_ = folder;
    if (!folder_.isEmpty() && !folder_.endsWith('/'))
        folder_ += '/';
}

QString ConfigAPI::FilePath(const QString& file) const
{
    QString name = file;
    // Separators become underscores, so the name adds no folder levels: "../x" turns into ".._x"
    // and then "__x".
    name.replace('/', '_').replace('\\', '_');
    if (name.contains(".."))
        name.replace("..", "_");
    return ConfigFolder() + name + ".ini";
}

QVariant ConfigAPI::Get(const QString& file, const QString& section, const QString& key) const
{
    QSettings s(FilePath(file), QSettings::IniFormat);
    return s.value(SettingKey(section, key));
}

QVariant ConfigAPI::Read(const QString& file, const QString& section, const QString& key, const QVariant& defaultValue) const
{
    QSettings s(FilePath(file), QSettings::IniFormat);
    const QString k = SettingKey(section, key);
    // The default is returned as it is only when the key is missing; a stored value that fails to
    // convert does not bring it back.
    if (!s.contains(k))
        return defaultValue;
    return ConvertLike(s.value(k), defaultValue);
}

QVariant ConfigAPI::Read(const ConfigData& data) const
{
    return Read(data.file, data.section, data.key, data.defaultValue);
}

QVariant ConfigAPI::Read(const ConfigData& data, const QString& key, const QVariant& defaultValue) const
{
    return Read(data.file, data.section, key, defaultValue);
}

void ConfigAPI::Write(const QString& file, const QString& section, const QString& key, const QVariant& value)
{
    QDir().mkpath(ConfigFolder());
    QSettings s(FilePath(file), QSettings::IniFormat);
    QVariant v = value;
    // Store colours, sizes and rectangles in a readable text form.
    if (value.userType() == QMetaType::QColor)
        v = value.value<QColor>().name(QColor::HexArgb);
    // Only colours were turned into text above. Sizes and rectangles reach QSettings unchanged and
    // are written in its own notation.
    s.setValue(SettingKey(section, key), v);
    s.sync();
}

void ConfigAPI::Write(const ConfigData& data, const QVariant& value)
{
    Write(data.file, data.section, data.key, value);
}

void ConfigAPI::Write(const ConfigData& data, const QString& key, const QVariant& value)
{
    Write(data.file, data.section, key, value);
}

void ConfigAPI::Write(const ConfigData& data)
{
    Write(data.file, data.section, data.key, data.value);
}

QVariant ConfigAPI::DeclareSetting(const QString& file, const QString& section, const QString& key, const QVariant& defaultValue)
{
    // The write happens only for a missing key, so declaring a setting again at each start keeps
    // what the user has stored.
    if (!HasKey(file, section, key))
    {
        Write(file, section, key, defaultValue);
        return defaultValue;
    }
    return Read(file, section, key, defaultValue);
}

QVariant ConfigAPI::DeclareSetting(const ConfigData& data)
{
    // A description without a default offers its value instead, which then also sets the type of
    // the result.
    return DeclareSetting(data.file, data.section, data.key, data.defaultValue.isValid() ? data.defaultValue : data.value);
}

bool ConfigAPI::HasKey(const QString& file, const QString& section, const QString& key) const
{
    QSettings s(FilePath(file), QSettings::IniFormat);
    return s.contains(SettingKey(section, key));
}

bool ConfigAPI::HasKey(const ConfigData& data) const
{
    return HasKey(data.file, data.section, data.key);
}

bool ConfigAPI::HasKey(const ConfigData& data, const QString& key) const
{
    return HasKey(data.file, data.section, key);
}

bool ConfigAPI::HasValue(const QString& file, const QString& section, const QString& key) const
{
    const QVariant v = Get(file, section, key);
    return v.isValid() && !v.toString().isEmpty();
}
