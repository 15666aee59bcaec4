/*
 * Opens zip archives from memory with libzip and copies single entries out of them after checking
 * their size and data. The asset passes its bytes to its reader's Open, and counts as loaded
 * exactly while that reader holds an archive. Copied readers share one archive object, whose lock
 * guards each libzip call made after opening. Open must succeed before entries can be read; until
 * then the queries give empty results and ReadEntry fails with a reason.
 */
#include "ZipBundle.h"

#include "AssetAPI.h"
#include "LoggingFunctions.h"

#include <zip.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace
{
    QString ZipErrorText(zip_error_t* error)
    {
        return QString::fromUtf8(zip_error_strerror(error));
    }
}

/// The open archive of one or more readers: its bytes (the archive reads
/// them in place), and the lock that keeps it to one thread at a time.
struct ZipBundleReader::Archive
{
    QByteArray data;
    zip_t* zip = nullptr;
    std::mutex lock;
    // Runs before the members are destroyed, so the bytes are still there while libzip lets go of
    // them. Discarding closes the archive without writing anything.
    ~Archive()
    {
        if (zip)
            zip_discard(zip);
    }
};

ZipBundleReader::ZipBundleReader() = default;

ZipBundleReader::~ZipBundleReader() = default;

// Drops only this reader's share; the archive itself goes with its last holder, which may be a
// read in progress.
void ZipBundleReader::Close()
{
    archive_.reset();
}

QByteArray ZipBundleReader::Data() const
{
    return archive_ ? archive_->data : QByteArray();
}

bool ZipBundleReader::Open(const QByteArray& data, qint64 maxEntries)
{
    // The old archive goes first, so a failed Open leaves the reader closed rather than on its
    // former content.
    Close();
    error_.clear();
    if (data.isEmpty())
    {
        error_ = "not a zip archive (no bytes)";
        return false;
    }
    auto archive = std::make_shared<Archive>();
    archive->data = data;
    zip_error_t error;
    zip_error_init(&error);
    // The source does not own the bytes: the archive keeps them to its end.
    zip_source_t* source =
        zip_source_buffer_create(archive->data.constData(), zip_uint64_t(archive->data.size()), 0, &error);
    if (!source)
    {
        error_ = "cannot read the archive: " + ZipErrorText(&error);
        zip_error_fini(&error);
        return false;
    }
    // Read-only, with libzip's extra consistency checks, so contradictory directory records are
    // refused here. On success the archive takes over the source; on failure it still belongs to
    // this function, hence the zip_source_free below.
    archive->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive->zip)
    {
        error_ = "not a readable zip archive: " + ZipErrorText(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(archive->zip, 0);
    // A count equal to maxEntries passes: with a limit of 3, three entries open and four do not.
    // On refusal the local pointer is the only owner, so returning closes the archive.
    if (count < 0 || count > maxEntries)
    {
        error_ = count < 0 ? QString("not a readable zip archive: no entry count")
                           : QString("the archive has %1 entries, more than the limit of %2").arg(count).arg(maxEntries);
        return false;
    }
    // Published only now, when every check has passed, so IsOpen never reports a half-opened
    // archive.
    archive_ = archive;
    return true;
}

qint64 ZipBundleReader::EntryCount() const
{
    if (!archive_)
        return 0;
    std::lock_guard<std::mutex> hold(archive_->lock);
    return qint64(zip_get_num_entries(archive_->zip, 0));
}

QStringList ZipBundleReader::EntryNames() const
{
    QStringList names;
    if (!archive_)
        return names;
    std::lock_guard<std::mutex> hold(archive_->lock);
    zip_t* const za = archive_->zip;
    const qint64 n = qint64(zip_get_num_entries(za, 0));
    // An entry whose name libzip cannot give is skipped, so the list can be shorter than
    // EntryCount.
    for (qint64 i = 0; i < n; ++i)
        if (const char* name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            names << QString::fromUtf8(name);
    return names;
}

bool ZipBundleReader::ReadEntry(const QString& name, qint64 maxBytes, QByteArray& out, QString& error) const
{
    out.clear();
    // A copy: the archive stays while this reads, whoever closes meanwhile.
    const std::shared_ptr<Archive> archive = archive_;
    if (!archive)
    {
        error = "the bundle is not open";
        return false;
    }
    // Held to the end of the function, because the open entry and the error texts belong to the
    // shared archive too.
    std::lock_guard<std::mutex> hold(archive->lock);
    zip_t* const za = archive->zip;
    if (name.isEmpty())
    {
        error = "no entry name";
        return false;
    }
    const QByteArray utf8 = name.toUtf8();
    // libzip takes a C string, which would end at the NUL: "a.txt", NUL, "b" would otherwise find
    // the entry "a.txt".
    if (utf8.contains('\0'))
    {
        error = "no entry named \"" + name + "\" in the bundle";
        return false;
    }
    // Exact, case-sensitive, full name: no path handling of any kind.
    const zip_int64_t index = zip_name_locate(za, utf8.constData(), ZIP_FL_ENC_GUESS);
    if (index < 0)
    {
        error = "no entry named \"" + name + "\" in the bundle";
        return false;
    }
    // Tested after the lookup, so a folder without a record of its own is reported as missing
    // instead.
    if (name.endsWith('/'))
    {
        error = "the entry \"" + name + "\" is a folder";
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    {
        error = "cannot read the directory record of \"" + name + "\": " + QString::fromUtf8(zip_strerror(za));
        return false;
    }
    // QByteArray holds at most INT_MAX bytes; no limit may go past that.
    const qint64 limit = std::min<qint64>(maxBytes, std::numeric_limits<int>::max() - 1);
    // Checked against the declared size before any memory is allocated: 5000 bytes under a limit
    // of 4999 fail here, while exactly 4999 pass.
    if (st.size > zip_uint64_t(limit))
    {
        error = QString("the entry \"%1\" is %2 bytes, more than the limit of %3 bytes").arg(name).arg(st.size).arg(limit);
        return false;
    }
    zip_file_t* file = zip_fopen_index(za, zip_uint64_t(index), 0);
    if (!file)
    {
        error = "cannot open the entry \"" + name + "\": " + QString::fromUtf8(zip_strerror(za));
        return false;
    }
    QByteArray bytes(int(st.size), Qt::Uninitialized);
    qint64 got = 0;
    QString problem;
    // One read may bring less than asked for, so it repeats until the declared size is reached. If
    // 10 bytes are declared and the data stops after 6, the next read gives 0 and the entry fails.
    // An empty entry skips the loop.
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
    // The error texts were copied into problem beforehand, since they belong to the file being
    // closed.
    zip_fclose(file);
    if (!problem.isEmpty())
    {
        error = "the entry \"" + name + "\" is damaged: " + problem;
        return false;
    }
    // Set only on full success; after any failure the caller's array stays empty.
    out = bytes;
    return true;
}

const char* const ZipBundleAsset::TypeName = "ZipBundle";

ZipBundleAsset::ZipBundleAsset(AssetAPI* owner, const QString& type, const QString& name) :
    IAsset(owner, type, name)
{
}

ZipBundleAsset::~ZipBundleAsset() = default;

// Gives back the archive's bytes as they were loaded, not a newly packed zip.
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
    // Must precede the cast to int below, which could not hold a larger count.
    if (numBytes > size_t(std::numeric_limits<int>::max()))
    {
        SetLoadError("the bundle is too large to be read");
        return false;
    }
    // This QByteArray constructor copies the bytes, so the caller's buffer need not outlive the
    // call. Loading is complete on return, whatever the asynchronous flag says.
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

// Copies taken from Reader() keep their archive open and readable after this.
void ZipBundleAsset::DoUnload()
{
    reader_.Close();
}
