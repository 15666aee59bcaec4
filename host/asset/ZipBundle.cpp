#include "ZipBundle.h"

#include "AssetAPI.h"
#include "LoggingFunctions.h"

#include <zip.h>

#include <algorithm>
#include <limits>

namespace
{
    QString ZipErrorText(zip_error_t* error)
    {
        return QString::fromUtf8(zip_error_strerror(error));
    }
}

ZipBundleReader::ZipBundleReader() = default;

ZipBundleReader::~ZipBundleReader()
{
    Close();
}

void ZipBundleReader::Close()
{
    if (zip_)
        zip_discard(zip_);
    zip_ = nullptr;
    data_.clear();
}

bool ZipBundleReader::Open(const QByteArray& data, qint64 maxEntries)
{
    Close();
    error_.clear();
    if (data.isEmpty())
    {
        error_ = "not a zip archive (no bytes)";
        return false;
    }
    data_ = data;
    zip_error_t error;
    zip_error_init(&error);
    // The source does not own the bytes: data_ keeps them until Close().
    zip_source_t* source = zip_source_buffer_create(data_.constData(), zip_uint64_t(data_.size()), 0, &error);
    if (!source)
    {
        error_ = "cannot read the archive: " + ZipErrorText(&error);
        zip_error_fini(&error);
        data_.clear();
        return false;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
    {
        error_ = "not a readable zip archive: " + ZipErrorText(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        data_.clear();
        return false;
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || count > maxEntries)
    {
        error_ = count < 0 ? QString("not a readable zip archive: no entry count")
                           : QString("the archive has %1 entries, more than the limit of %2").arg(count).arg(maxEntries);
        zip_discard(archive);
        data_.clear();
        return false;
    }
    zip_ = archive;
    return true;
}

qint64 ZipBundleReader::EntryCount() const
{
    return zip_ ? qint64(zip_get_num_entries(zip_, 0)) : 0;
}

QStringList ZipBundleReader::EntryNames() const
{
    QStringList names;
    const qint64 n = EntryCount();
    for (qint64 i = 0; i < n; ++i)
        if (const char* name = zip_get_name(zip_, zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            names << QString::fromUtf8(name);
    return names;
}

bool ZipBundleReader::ReadEntry(const QString& name, qint64 maxBytes, QByteArray& out, QString& error) const
{
    out.clear();
    if (!zip_)
    {
        error = "the bundle is not open";
        return false;
    }
    if (name.isEmpty())
    {
        error = "no entry name";
        return false;
    }
    const QByteArray utf8 = name.toUtf8();
    if (utf8.contains('\0'))
    {
        error = "no entry named \"" + name + "\" in the bundle";
        return false;
    }
    // Exact, case-sensitive, full name: no path handling of any kind.
    const zip_int64_t index = zip_name_locate(zip_, utf8.constData(), ZIP_FL_ENC_GUESS);
    if (index < 0)
    {
        error = "no entry named \"" + name + "\" in the bundle";
        return false;
    }
    if (name.endsWith('/'))
    {
        error = "the entry \"" + name + "\" is a folder";
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    {
        error = "cannot read the directory record of \"" + name + "\": " + QString::fromUtf8(zip_strerror(zip_));
        return false;
    }
    // QByteArray holds at most INT_MAX bytes; no limit may go past that.
    const qint64 limit = std::min<qint64>(maxBytes, std::numeric_limits<int>::max() - 1);
    if (st.size > zip_uint64_t(limit))
    {
        error = QString("the entry \"%1\" is %2 bytes, more than the limit of %3 bytes").arg(name).arg(st.size).arg(limit);
        return false;
    }
    zip_file_t* file = zip_fopen_index(zip_, zip_uint64_t(index), 0);
    if (!file)
    {
        error = "cannot open the entry \"" + name + "\": " + QString::fromUtf8(zip_strerror(zip_));
        return false;
    }
    QByteArray bytes(int(st.size), Qt::Uninitialized);
    qint64 got = 0;
    QString problem;
    while (got < qint64(st.size))
    {
        const zip_int64_t n = zip_fread(file, bytes.data() + got, zip_uint64_t(qint64(st.size) - got));
        if (n < 0)
        {
            problem = QString::fromUtf8(zip_file_strerror(file));
            break;
        }
        if (n == 0)
        {
            problem = QString("it ends after %1 of the %2 bytes it declares").arg(got).arg(st.size);
            break;
        }
        got += n;
    }
    if (problem.isEmpty())
    {
        // One more read: the end of the data, where the checksum is tested,
        // or bytes beyond the declared size.
        char extra = 0;
        const zip_int64_t n = zip_fread(file, &extra, 1);
        if (n < 0)
            problem = QString::fromUtf8(zip_file_strerror(file));
        else if (n > 0)
            problem = QString("it holds more than the %1 bytes it declares").arg(st.size);
    }
    zip_fclose(file);
    if (!problem.isEmpty())
    {
        error = "the entry \"" + name + "\" is damaged: " + problem;
        return false;
    }
    out = bytes;
    return true;
}

const char* const ZipBundleAsset::TypeName = "ZipBundle";

ZipBundleAsset::ZipBundleAsset(AssetAPI* owner, const QString& type, const QString& name) :
    IAsset(owner, type, name)
{
}

ZipBundleAsset::~ZipBundleAsset() = default;

bool ZipBundleAsset::SerializeTo(std::vector<u8>& data, const QString&) const
{
    if (!reader_.IsOpen())
        return false;
    const QByteArray bytes = reader_.Data();
    data.assign(bytes.constData(), bytes.constData() + bytes.size());
    return true;
}

bool ZipBundleAsset::DeserializeFromData(const u8* data, size_t numBytes, bool)
{
    const qint64 maxEntries = GetAssetAPI() ? GetAssetAPI()->SizeLimits().bundleEntries
                                            : AssetAPI::TransferSizeLimits().bundleEntries;
    if (numBytes > size_t(std::numeric_limits<int>::max()))
    {
        SetLoadError("the bundle is too large to be read");
        return false;
    }
    if (!reader_.Open(QByteArray(reinterpret_cast<const char*>(data), int(numBytes)), maxEntries))
    {
        SetLoadError("the bundle " + Name() + ": " + reader_.Error());
        return false;
    }
    // Beside each entry's own line: a user sees in the debug log which zips
    // a world came from.
    if (IsLogChannelEnabled(LogChannel::Debug))
        LogDebug("AssetAPI: loaded the zip bundle " + Name() + " (" + QString::number(reader_.EntryCount()) +
                 " entries)");
    return true;
}

void ZipBundleAsset::DoUnload()
{
    reader_.Close();
}
