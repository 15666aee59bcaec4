#pragma once
// SHA-256 of request bodies. Uses the processor's SHA instructions where it
// has them (x86-64 with SHA-NI: several times faster than
// QCryptographicHash, which bounds the upload rate otherwise), else
// QCryptographicHash.

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>
#include <memory>

class QS3Sha256
{
public:
    QS3Sha256();
    void addData(const char* data, qint64 size);
    /// The 32-byte digest; the hasher is spent afterwards.
    QByteArray result();

    /// The processor's SHA instructions are used.
    static bool accelerated();

private:
    bool accelerated_;
    std::unique_ptr<QCryptographicHash> fallback_;
    uint32_t state_[8];
    unsigned char block_[64];
    int blockUsed_ = 0;
    quint64 total_ = 0;
};
