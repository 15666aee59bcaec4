// Shared pieces of the fuzz targets: the property check, a cursor over the
// fuzzer's bytes, and a headless framework made once per process.
#pragma once

#include "Framework.h"
#include "LoggingFunctions.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

/// A property that must hold for every input. A broken one prints what
/// failed and aborts, so that libFuzzer keeps the input and the corpus
/// replay fails.
#define FUZZ_CHECK(cond, what)                                                                     \
    do                                                                                             \
    {                                                                                              \
        if (!(cond))                                                                               \
        {                                                                                          \
            std::fprintf(stderr, "fuzz property failed at %s:%d: %s (%s)\n", __FILE__, __LINE__,   \
                         #cond, std::string(what).c_str());                                        \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace Fuzz
{
/// Hands out the fuzzer's bytes front to back; past the end it gives zeros
/// and empty runs, so a target never reads outside the input.
class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return pos_ >= size_; }
    size_t Left() const { return size_ - pos_; }
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16()
    {
        const uint16_t lo = U8();
        return uint16_t(lo | (uint16_t(U8()) << 8));
    }
    uint32_t U32()
    {
        const uint32_t lo = U16();
        return lo | (uint32_t(U16()) << 16);
    }
    /// Up to n bytes (fewer at the end).
    QByteArray Take(size_t n)
    {
        if (n > Left())
            n = Left();
        QByteArray b(reinterpret_cast<const char*>(data_ + pos_), int(n));
        pos_ += n;
        return b;
    }
    /// A run whose length is the next byte.
    QByteArray Run() { return Take(U8()); }
    QByteArray Rest() { return Take(Left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

/// A headless framework (its scene, asset and network services included)
/// in a private user data folder, made on first use and kept until the
/// process ends. Logging goes nowhere: the fuzzer's output stays readable.
inline Framework* SharedFramework()
{
    static Framework* fw = nullptr;
    if (!fw)
    {
        // Removed when the process ends; the framework itself is never deleted.
        static QTemporaryDir userData;
        qputenv("DARIZI_USER_DATA_DIR", userData.path().toUtf8() + "/");
        static char arg0[] = "fuzz";
        static char arg1[] = "--headless";
        static char* argv[] = {arg0, arg1, nullptr};
        fw = new Framework(2, argv);
        SetLogSink([](int, const QString&) {});
    }
    return fw;
}

inline QString Hex(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }
}
