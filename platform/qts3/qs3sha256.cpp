/*
 * Computes SHA-256 piece by piece, either with the processor's SHA instructions or through
 * QCryptographicHash. The choice is made once per process, and each hasher then follows one path,
 * marked by whether fallback_ is set. On the fast path addData keeps an incomplete block in block_
 * and hands whole blocks to compress, and result feeds the padding through addData as well. As the
 * padding changes state_, result has to be the last call.
 */
#include "qs3sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QS3_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace
{
const uint32_t initialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef QS3_SHA_X86
// The alignment is required: _mm_load_si128 in the round macro faults on an address that is not a
// multiple of 16.
alignas(16) const uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

bool cpuHasSha()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Read before the next query, which overwrites c. compress needs SSSE3 for the byte shuffle
    // and SSE4.1 for the blends, besides the SHA instructions in bit 29 of b.
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

// Processes whole 64-byte blocks. The state lives as ABEF and CDGH in two
// registers, as the SHA instructions expect.
__attribute__((target("sha,sse4.1,ssse3"))) void compress(uint32_t state[8], const unsigned char* data,
                                                          size_t blocks)
{
    // Reverses the bytes within each 32-bit word, because SHA-256 reads its message big-endian:
    // the bytes 61 62 63 80 become the word 0x61626380.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // From the highest lane down, tmp becomes CDAB and state1 EFGH. The alignr then joins AB with
    // EF, and the blend joins CD with GH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64)
    {
        // The state from before the block is added back after the 64 rounds, as the algorithm
        // demands.
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        // Sixteen groups of four rounds; w[i % 4] holds message words
        // 4i..4i+3, the schedule is extended two groups ahead.
#define QS3_ROUNDS(i)                                                                                    \
    {                                                                                                    \
        __m128i msg = _mm_add_epi32(w[(i) % 4],                                                          \
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(&roundConstants[4 * (i)]))); \
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                             \
        if ((i) >= 3 && (i) <= 14)                                                                       \
        {                                                                                                \
            const __m128i t = _mm_alignr_epi8(w[(i) % 4], w[((i) + 3) % 4], 4);                          \
            w[((i) + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[((i) + 1) % 4], t), w[(i) % 4]);     \
        }                                                                                                \
        msg = _mm_shuffle_epi32(msg, 0x0E);                                                              \
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                             \
        if ((i) >= 1 && (i) <= 12)                                                                       \
            w[((i) + 3) % 4] = _mm_sha256msg1_epu32(w[((i) + 3) % 4], w[(i) % 4]);                       \
    }
        // The groups must run in ascending order, as each prepares words for later ones. For words
        // 16 to 19, group 1 starts the work in w[0] with msg1 and group 3 completes it with msg2,
        // just in time for group 4. Words 60 to 63 are started in group 12 and completed in group
        // 14, hence the bounds in the macro.
        QS3_ROUNDS(0) QS3_ROUNDS(1) QS3_ROUNDS(2) QS3_ROUNDS(3)
        QS3_ROUNDS(4) QS3_ROUNDS(5) QS3_ROUNDS(6) QS3_ROUNDS(7)
        QS3_ROUNDS(8) QS3_ROUNDS(9) QS3_ROUNDS(10) QS3_ROUNDS(11)
        QS3_ROUNDS(12) QS3_ROUNDS(13) QS3_ROUNDS(14) QS3_ROUNDS(15)
#undef QS3_ROUNDS
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    // Undoes the rearrangement from the start: the blend gives A to D, the alignr E to H, in
    // memory order.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
#else
bool cpuHasSha()
{
    return false;
}
// Not reached: cpuHasSha is false in this build, so each hasher has a fallback_ and addData
// returns before any block is compressed.
void compress(uint32_t*, const unsigned char*, size_t) {}
#endif
} // namespace

bool QS3Sha256::accelerated()
{
    // Evaluated once, so changing the environment variable later has no effect. Its mere presence
    // counts, whatever its value.
    static const bool has = cpuHasSha() && !qEnvironmentVariableIsSet("QTS3_NO_SHA_INSTRUCTIONS");
    return has;
}

QS3Sha256::QS3Sha256() : accelerated_(accelerated())
{
    if (!accelerated_)
        fallback_.reset(new QCryptographicHash(QCryptographicHash::Sha256));
    std::memcpy(state_, initialState, sizeof state_);
}

void QS3Sha256::addData(const char* data, qint64 size)
{
    if (fallback_)
    {
        while (size > 0)
        {
            // The length is passed on as an int, so large inputs go in pieces of at most 1 GiB;
            // 2.5 GiB take three calls.
            const int n = int(std::min<qint64>(size, 1 << 30));
            fallback_->addData(data, n);
            data += n;
            size -= n;
        }
        return;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    total_ += quint64(size);
    if (blockUsed_ > 0)
    {
        // Tops up the block begun earlier. With 60 bytes held and 10 new ones, 4 complete the
        // block and 6 go on to the code below.
        const int n = int(std::min<qint64>(size, 64 - blockUsed_));
        std::memcpy(block_ + blockUsed_, p, size_t(n));
        blockUsed_ += n;
        p += n;
        size -= n;
        // Without this return the tail copy below would set blockUsed_ to 0 and lose the bytes
        // held.
        if (blockUsed_ < 64)
            return;
        compress(state_, block_, 1);
        blockUsed_ = 0;
    }
    // Whole blocks are compressed straight from the caller's memory; of 200 bytes, 192 go as three
    // blocks and 8 are kept.
    const size_t blocks = size_t(size / 64);
    if (blocks)
        compress(state_, p, blocks);
    p += blocks * 64;
    size -= qint64(blocks * 64);
    std::memcpy(block_, p, size_t(size));
    blockUsed_ = int(size);
}

QByteArray QS3Sha256::result()
{
    if (fallback_)
        return fallback_->result();
    // Taken before the padding is added, which must not count towards the message length.
    const quint64 bits = total_ * 8;
    unsigned char pad[72] = {0x80};
    // Pads up to 8 bytes short of a block end. With 3 bytes held, 53 of padding and 8 of length
    // fill one block. With 56 held the length no longer fits, so 64 and 8 run into a second block,
    // which is the most pad can take.
    const int padLength = (blockUsed_ < 56 ? 56 : 120) - blockUsed_;
    for (int i = 0; i < 8; ++i)
        pad[padLength + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    const quint64 keep = total_;
    addData(reinterpret_cast<const char*>(pad), padLength + 8);
    total_ = keep;
    QByteArray digest(32, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = char(state_[i] >> (24 - 8 * j));
    return digest;
}
