// The zip bundle reader (ZipBundleReader), as the host reads a world's
// bundles: the first byte picks the caps (entry count 4 or 100,000; entry
// size 64 bytes, 4 KiB or 1 MiB), the input up to the first line break is
// an entry name, the rest the archive. Properties:
// - an archive opens or is refused with a reason; an open one has at most
//   the allowed entries;
// - an entry is served or refused with a reason; a served one is at most
//   the size cap, is an entry of exactly that name, and reading it again
//   gives the same bytes;
// - a served entry's bytes are what the archive holds: its length and
//   CRC-32 are those of the archive's own central directory record (read
//   here independently, when this reader and libzip see the same entries);
// - nothing throws.
#include "FuzzSupport.h"

#include "ZipBundle.h"

#include <QHash>

namespace
{
quint32 Crc32(const QByteArray& data)
{
    static quint32 table[256];
    static bool ready = false;
    if (!ready)
    {
        for (quint32 i = 0; i < 256; ++i)
        {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

quint32 Le(const QByteArray& b, qint64 at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[int(at + i)]);
    return v;
}

struct Record
{
    quint32 crc = 0;
    quint32 size = 0;
};

/// The central directory's names (in order) with their CRC and size, from
/// the last end record; false when it does not read.
bool ReadDirectory(const QByteArray& zip, QStringList& names, QHash<QString, Record>& records)
{
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return false;
    const quint32 count = Le(zip, end + 10, 2);
    qint64 at = Le(zip, end + 16, 4);
    for (quint32 i = 0; i < count; ++i)
    {
        if (at < 0 || at + 46 > zip.size() || Le(zip, at, 4) != 0x02014b50u)
            return false;
        const quint32 nameLength = Le(zip, at + 28, 2), extra = Le(zip, at + 30, 2), comment = Le(zip, at + 32, 2);
        if (at + 46 + qint64(nameLength) > qint64(zip.size()))
            return false;
        const QString name = QString::fromUtf8(zip.mid(int(at + 46), int(nameLength)));
        names << name;
        if (!records.contains(name))
            records[name] = Record{Le(zip, at + 16, 4), Le(zip, at + 24, 4)};
        at += 46 + nameLength + extra + comment;
    }
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Bytes in(data, size);
    const uint8_t caps = in.U8();
    const qint64 maxEntries = (caps & 1) ? 4 : 100000;
    static const qint64 sizes[] = {64, 4096, 1024 * 1024};
    const qint64 maxBytes = sizes[(caps >> 1) % 3];
    const QByteArray rest = in.Rest();
    const int nl = rest.indexOf('\n');
    const QString entry = QString::fromUtf8(nl < 0 ? QByteArray() : rest.left(nl));
    const QByteArray zip = nl < 0 ? rest : rest.mid(nl + 1);

    try
    {
        ZipBundleReader reader;
        if (!reader.Open(zip, maxEntries))
        {
            FUZZ_CHECK(!reader.Error().isEmpty(), "a refused archive without a reason");
            FUZZ_CHECK(!reader.IsOpen(), "a refused archive stays open");
            return 0;
        }
        FUZZ_CHECK(reader.EntryCount() <= maxEntries, "more entries than allowed");
        const QStringList names = reader.EntryNames();
        QStringList ownNames;
        QHash<QString, Record> records;
        const bool same = ReadDirectory(zip, ownNames, records) && ownNames == names;

        QStringList tried{entry};
        for (int i = 0; i < names.size() && i < 16; ++i)
            tried << names[i];
        for (const QString& name : tried)
        {
            QByteArray bytes;
            QString error;
            if (!reader.ReadEntry(name, maxBytes, bytes, error))
            {
                FUZZ_CHECK(!error.isEmpty(), "a refused entry without a reason");
                FUZZ_CHECK(bytes.isEmpty(), "a refused entry gave bytes");
                continue;
            }
            FUZZ_CHECK(bytes.size() <= maxBytes, "an entry above the size cap was served");
            FUZZ_CHECK(names.contains(name), "served an entry that the archive does not list: " + name.toStdString());
            QByteArray again;
            QString error2;
            FUZZ_CHECK(reader.ReadEntry(name, maxBytes, again, error2) && again == bytes, "a second read differs");
            if (same && records.contains(name) && records[name].size != 0xFFFFFFFFu)
            {
                FUZZ_CHECK(quint32(bytes.size()) == records[name].size, "the length is not the directory's");
                FUZZ_CHECK(Crc32(bytes) == records[name].crc, "the bytes are not the archive's (CRC-32)");
            }
        }
    }
    catch (...)
    {
        FUZZ_CHECK(false, "an exception left the reader");
    }
    return 0;
}
