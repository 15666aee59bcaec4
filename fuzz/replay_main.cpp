// The corpus replay: feeds every file of the folders on the command line
// (recursively, in name order; an argument may also name one file) to the target's LLVMFuzzerTestOneInput, as
// libFuzzer would. A broken property aborts; an empty first folder (the
// target's corpus) fails, so that a lost corpus cannot pass unnoticed.
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int total = 0;
    for (int i = 1; i < argc; ++i)
    {
        const QString folder = QString::fromLocal8Bit(argv[i]);
        QStringList files;
        if (QFileInfo(folder).isFile())
            files << folder; // one input, e.g. a finding of scripts/fuzz
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        if (i == 1 && files.isEmpty())
        {
            std::fprintf(stderr, "replay: no inputs in %s\n", argv[i]);
            return 1;
        }
        for (const QString& path : files)
        {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
            {
                std::fprintf(stderr, "replay: cannot read %s\n", qPrintable(path));
                return 1;
            }
            const QByteArray bytes = f.readAll();
            std::fprintf(stderr, "replay: %s (%d bytes)\n", qPrintable(path), bytes.size());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
            ++total;
        }
    }
    std::fprintf(stderr, "replay: %d inputs, every property held\n", total);
    return 0;
}
