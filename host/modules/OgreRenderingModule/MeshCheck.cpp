/*
 * Checks the bytes of Ogre binary mesh and skeleton data against the limits the engine counts on,
 * and cuts out the parts that are not to be handed on. CheckMeshData and CheckSkeletonData each
 * run a fresh walker over the caller's buffer. Both walkers move forward through nested chunks
 * with the bounded reads of ByteReader, whose single position they share. A broken rule throws
 * Bad, which Checked turns into a result holding just the reason. Byte ranges to drop are noted in
 * file order while walking, and a copy without them is built after the last check has passed.
 */
#include "MeshCheck.h"

#include <OgreHardwareVertexBuffer.h>
#include <OgreRenderOperation.h>
#include <OgreSkeleton.h>

#include <cmath>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <map>
#include <set>
#include <stdexcept>

namespace OgreRenderer
{
    namespace
    {
        // Chunk ids of the format (OgreMeshFileFormat.h).
        enum : u16
        {
            kHeader = 0x1000,
            kMesh = 0x3000,
            kSubMesh = 0x4000,
            kSubMeshOperation = 0x4010,
            kSubMeshBoneAssignment = 0x4100,
            kSubMeshTextureAlias = 0x4200,
            kGeometry = 0x5000,
            kVertexDeclaration = 0x5100,
            kVertexElement = 0x5110,
            kVertexBuffer = 0x5200,
            kVertexBufferData = 0x5210,
            kSkeletonLink = 0x6000,
            kMeshBoneAssignment = 0x7000,
            kLodLevel = 0x8000,
            kBounds = 0x9000,
            kSubMeshNameTable = 0xA000,
            kSubMeshNameTableElement = 0xA100,
            kEdgeLists = 0xB000,
            kPoses = 0xC000,
            kAnimations = 0xD000,
            kTableExtremes = 0xE000,
        };
        // A 16-bit id and a 32-bit length. The length counts these 6 bytes too, so a chunk of
        // length 20 has 14 bytes after its header.
        const size_t kChunkHeader = 6;

        // Carries a refusal from any depth of the walk up to Checked, the one place that catches
        // it. Other exceptions, such as a failed allocation, pass through to the caller.
        struct Bad : std::runtime_error
        {
            using std::runtime_error::runtime_error;
        };

        // Pads to four digits, so id 0x10 reads "0x0010" in a message.
        QString Hex(u16 id)
        {
            return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
        }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        /// The largest of n little-endian 16-bit (or 32-bit) values with AVX2:
        /// four independent maxima of 32 bytes, so that the loads, not one
        /// chain of maxima, set the pace.
        __attribute__((target("avx2"))) u32 MaxAvx2(const u8* p, size_t n, bool wide)
        {
            // Whole 32-byte blocks go through the vector loops four at a time and the rest is done
            // value by value. With 100 16-bit values there are 200 bytes and 6 blocks: k stops at
            // 4, and the last loop takes bytes 128 to 199.
            const size_t bytes = n * (wide ? 4 : 2), blocks = bytes / 32;
            const __m256i* v = reinterpret_cast<const __m256i*>(p);
            size_t k = 0;
            __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
            // The width is tested once outside the loops, not per block. Loads are unaligned
            // because indices lie at whatever offset the file puts them.
            if (wide)
                for (; k + 4 <= blocks; k += 4)
                {
                    a0 = _mm256_max_epu32(a0, _mm256_loadu_si256(v + k));
                    a1 = _mm256_max_epu32(a1, _mm256_loadu_si256(v + k + 1));
                    a2 = _mm256_max_epu32(a2, _mm256_loadu_si256(v + k + 2));
                    a3 = _mm256_max_epu32(a3, _mm256_loadu_si256(v + k + 3));
                }
            else
                for (; k + 4 <= blocks; k += 4)
                {
                    a0 = _mm256_max_epu16(a0, _mm256_loadu_si256(v + k));
                    a1 = _mm256_max_epu16(a1, _mm256_loadu_si256(v + k + 1));
                    a2 = _mm256_max_epu16(a2, _mm256_loadu_si256(v + k + 2));
                    a3 = _mm256_max_epu16(a3, _mm256_loadu_si256(v + k + 3));
                }
            // Folds the four maxima into one with the same lane width as the loops above; mixing
            // 16-bit and 32-bit maxima here would compare halves of values.
            const __m256i acc = wide ? _mm256_max_epu32(_mm256_max_epu32(a0, a1), _mm256_max_epu32(a2, a3))
                                     : _mm256_max_epu16(_mm256_max_epu16(a0, a1), _mm256_max_epu16(a2, a3));
            alignas(32) u8 lanes[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
            const size_t each = wide ? 4 : 2;
            u32 m = 0;
            for (size_t b = 0; b < 32; b += each)
            {
                u32 x = 0;
                // Copies 2 or 4 bytes into a zeroed u32. On this little-endian target they land in
                // the low end, so a 16-bit value comes out zero-extended.
                std::memcpy(&x, lanes + b, each);
                m = x > m ? x : m;
            }
            // Picks up at the first byte the vector loop did not reach; when fewer than four
            // blocks exist, k is 0 and this loop does all the work.
            for (size_t b = k * 32; b < bytes; b += each)
            {
                u32 x = 0;
                std::memcpy(&x, p + b, each);
                m = x > m ? x : m;
            }
            return m;
        }

        // Must be true before MaxAvx2 is called: the target attribute lets that one function use
        // AVX2 instructions, whatever the rest of the build is compiled for, and a CPU without
        // them would stop on an illegal instruction.
        bool HasAvx2()
        {
            // The static makes the CPU query run once. The comma expression initialises the
            // compiler's CPU data first, which the support test reads.
            static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
            return has;
        }
#endif

        /// The largest of n little-endian 16-bit values (the indices of a
        /// large mesh: this is the check's hot loop).
        u32 MaxU16(const u8* p, size_t n)
        {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
            if (HasAvx2())
                return MaxAvx2(p, n, false);
#endif
            size_t i = 0;
            u16 m = 0;
#ifdef __SSE2__
            // Unsigned maximum through the signed one: flip the top bit.
            // Four maxima side by side keep the loop from waiting on one.
            const __m128i bias = _mm_set1_epi16(short(0x8000));
            // The bias is an unsigned 0 after the flip, the smallest signed value, so it is the
            // neutral start. SSE2 has a 16-bit maximum for signed values only: 0xFFFF flips to
            // 32767 and 0x0001 to -32767, which keeps their unsigned order.
            __m128i a0 = bias, a1 = bias, a2 = bias, a3 = bias;
            const auto at = [p, bias](size_t k) {
                return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * 2)), bias);
            };
            // i runs on through all three loops. For n = 45 this one takes 32 values, the next
            // takes 8 and the plain loop at the end takes the last 5.
            for (; i + 32 <= n; i += 32)
            {
                a0 = _mm_max_epi16(a0, at(i));
                a1 = _mm_max_epi16(a1, at(i + 8));
                a2 = _mm_max_epi16(a2, at(i + 16));
                a3 = _mm_max_epi16(a3, at(i + 24));
            }
            for (; i + 8 <= n; i += 8)
                a0 = _mm_max_epi16(a0, at(i));
            const __m128i acc = _mm_max_epi16(_mm_max_epi16(a0, a1), _mm_max_epi16(a2, a3));
            alignas(16) u16 lanes[8];
            // Flips the top bit back before the lanes are compared as unsigned numbers.
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(acc, bias));
            for (u16 l : lanes)
                m = l > m ? l : m;
#endif
            // Does the tail after the vector loops, or the whole array where SSE2 is not there.
            // memcpy is used because p need not be aligned for a u16.
            for (; i < n; ++i)
            {
                u16 v;
                std::memcpy(&v, p + i * 2, 2);
                m = v > m ? v : m;
            }
            return m;
        }

        /// The largest of n little-endian 32-bit values.
        u32 MaxU32(const u8* p, size_t n)
        {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
            if (HasAvx2())
                return MaxAvx2(p, n, true);
#endif
            // No SSE2 variant here, since that instruction set has no unsigned 32-bit maximum;
            // without AVX2 the values are compared one by one.
            u32 m = 0;
            for (size_t i = 0; i < n; ++i)
            {
                u32 v;
                std::memcpy(&v, p + i * 4, 4);
                m = v > m ? v : m;
            }
            return m;
        }

        // What is learned about one vertex layout while its chunks go by. The maps are keyed by
        // the source number that ties vertex elements to the buffer bound under the same number.
        struct Geometry
        {
            u32 vertexCount = 0;
            // source -> summed element sizes, and the largest offset + size
            std::map<u16, size_t> declaredSize, extent;
            // Sources whose buffer has been read. From then on their declaration is closed,
            // because the vertex size was compared with it at that moment.
            std::set<u16> buffers;
            bool present = false;
        };

        // What is kept of a submesh until the whole mesh is read. The largest index and the
        // largest bone-assigned vertex are enough: if they lie inside the vertex count, so do all
        // the others.
        struct SubMesh
        {
            bool shared = false;
            Geometry own;
            u32 maxIndex = 0;
            // Tells "no indices" from "largest index 0". Without it a submesh with neither indices
            // nor vertices would fail the range test, as 0 is not below 0.
            bool hasIndices = false;
            u32 maxBoneVertex = 0;
            bool hasBones = false;
        };

        /// Little-endian reading of chunked engine files; every read is bounded.
        class ByteReader
        {
        public:
            // Borrows the data without copying it, so the buffer must outlive the walk.
            ByteReader(const u8* data, size_t size) : d_(data), end_(size) {}

        protected:
            // The byte in the message is where reading stood, which is often just past the value
            // at fault, since most values are tested after they are read.
            [[noreturn]] void Fail(const QString& what) const
            {
                throw Bad(QStringLiteral("%1 (at byte %2)").arg(what).arg(pos_).toStdString());
            }
            void Need(size_t n, const char* what) const
            {
                // Written as a subtraction because pos_ + n could wrap for a huge n. It relies on
                // pos_ never passing end_, so anything that moves pos_ has to check first.
                if (end_ - pos_ < n)
                    Fail(QStringLiteral("the data ends inside %1").arg(what));
            }
            u8 U8(const char* what)
            {
                Need(1, what);
                return d_[pos_++];
            }
            /// A flag: the reader takes the byte as a bool, so only 0 and 1 are flags.
            bool Flag(const char* what)
            {
                const u8 v = U8(what);
                if (v > 1)
                    Fail(QStringLiteral("%1 holds %2 where a flag (0 or 1) belongs").arg(what).arg(v));
                return v != 0;
            }
            u16 U16(const char* what)
            {
                Need(2, what);
                // Put together from single bytes, so neither the alignment nor the byte order of
                // the host matters.
                const u16 v = u16(d_[pos_] | (d_[pos_ + 1] << 8));
                pos_ += 2;
                return v;
            }
            u32 U32(const char* what)
            {
                Need(4, what);
                // Each byte is widened to u32 before the shift; a byte promoted to a signed int
                // could be shifted into the sign bit.
                const u32 v = u32(d_[pos_]) | (u32(d_[pos_ + 1]) << 8) | (u32(d_[pos_ + 2]) << 16) |
                              (u32(d_[pos_ + 3]) << 24);
                pos_ += 4;
                return v;
            }
            void Skip(size_t n, const char* what)
            {
                Need(n, what);
                pos_ += n;
            }
            // Strings end with a line feed.
            QString Str(const char* what)
            {
                // The search stops at the end of the data. With nothing left to read it finds
                // nothing, which is refused like any other string without an end.
                const void* nl = std::memchr(d_ + pos_, '\n', end_ - pos_);
                if (!nl)
                    Fail(QStringLiteral("%1 has no end of line before the data ends").arg(what));
                const size_t len = static_cast<const u8*>(nl) - (d_ + pos_);
                // The reader looks for the line end as in a C string: a zero byte hides it.
                if (std::memchr(d_ + pos_, '\0', len))
                    Fail(QStringLiteral("%1 holds a zero byte").arg(what));
                // The reader drops a carriage return before the line end.
                const size_t textLen = len > 0 && d_[pos_ + len - 1] == '\r' ? len - 1 : len;
                // The position moves past the line feed, and past a dropped carriage return. For
                // "abc" ended by both, len is 4, the text has 3 characters and 5 bytes are used
                // up.
                const QString s = QString::fromUtf8(reinterpret_cast<const char*>(d_ + pos_), int(textLen));
                pos_ += len + 1;
                return s;
            }
            // Looks at the next id without moving and without a bounds check: two bytes must be
            // known to be there, normally from a Need before it.
            u16 PeekId() const { return u16(d_[pos_] | (d_[pos_ + 1] << 8)); }

            /// Reads a chunk header whose id the caller accepts; the chunk must
            /// not end the data right after its header (the reader would not
            /// read it then, while a check would).
            u32 Header(const char* what)
            {
                Need(kChunkHeader, what);
                // Steps over the id, which the caller has already compared through PeekId.
                pos_ += 2;
                const u32 len = U32(what);
                if (pos_ == end_)
                    Fail(QStringLiteral("%1 is empty at the end of the data").arg(what));
                return len;
            }

            /// The child chunks of a parent, as the reader loops over them: the
            /// parent ends at the first id it does not take (or at the end).
            template <typename Accept, typename Handle>
            void Children(Accept accept, Handle handle, bool (*mayEndEmpty)(u16) = nullptr)
            {
                // The loop is steered by ids, not by the parent's length. A rejected id stays
                // unread, so the enclosing Children call or the caller sees it next. This is how a
                // vertex declaration ends when a vertex buffer follows.
                while (pos_ < end_)
                {
                    Need(kChunkHeader, "a chunk header");
                    const u16 id = PeekId();
                    // accept is called exactly once per header looked at, so it may keep state
                    // between calls; ReadAnimation depends on that.
                    if (!accept(id))
                        return;
                    const size_t start = pos_;
                    pos_ += 2;
                    const u32 len = U32("a chunk header");
                    // A header that ends the data: the reader stops there without
                    // reading it. Writers may end a file with an empty list
                    // (mayEndEmpty); anything else is cut short.
                    if (pos_ == end_)
                    {
                        // The position is left at the end of the data, so enclosing loops stop as
                        // well and a caller's test for leftover bytes holds.
                        if (mayEndEmpty && mayEndEmpty(id))
                            return;
                        Fail("chunk " + Hex(id) + " is cut short at the end of the data");
                    }
                    // pos_ is now just behind the header. The handler must leave it behind the
                    // chunk's content, or the next round would take content for a header.
                    handle(id, start, len);
                }
            }

            // Takes the bits as they are, NaN and infinity included; the callers test the value.
            float F32(const char* what)
            {
                const u32 bits = U32(what);
                float f;
                std::memcpy(&f, &bits, 4);
                return f;
            }

            /// n floats that must be finite (the engine asserts on NaN transforms).
            void FiniteFloats(int n, const char* what)
            {
                for (int i = 0; i < n; ++i)
                    if (!std::isfinite(F32(what)))
                        Fail(QStringLiteral("%1 holds a value that is not a finite number").arg(what));
            }

            /// "0x1000" and a version line out of the list.
            void FileHeader(const QStringList& versions, const char* kind)
            {
                Need(2, "the file header");
                // 0x1000 is stored as the bytes 00 10 in little-endian order, so 10 00 marks the
                // other byte order. The bytes are taken from the very start of the data, so this
                // has to be the first read of a walk.
                if (d_[0] == 0x10 && d_[1] == 0x00)
                    Fail(QStringLiteral("%1 data in big-endian byte order is not read").arg(kind));
                if (U16("the file header") != kHeader)
                    Fail(QStringLiteral("not %1 data (no file header)").arg(kind));
                // The file header is an id followed directly by the version line. It has no length
                // field, which is why Header is not used for it.
                const QString version = Str("the version");
                if (!versions.contains(version))
                    Fail(QStringLiteral("unknown %1 version \"%2\"").arg(kind, version.left(40)));
            }

            /// Walks into a fresh result; on a refusal the result holds only the reason.
            template <typename Result, typename Walk>
            Result Checked(Walk walk) const
            {
                Result r;
                // Caught before the walk so that the reason is plain, instead of a message about
                // data ending inside a header.
                if (!d_ || end_ == 0)
                {
                    r.reason = QStringLiteral("no data");
                    return r;
                }
                try
                {
                    walk(r);
                    // Reached only when the walk comes back without a refusal.
                    r.ok = true;
                }
                catch (const Bad& e)
                {
                    // Drops whatever the walk had filled in, such as a skeleton name read before
                    // the fault was met.
                    r = Result();
                    r.reason = QString::fromUtf8(e.what());
                }
                return r;
            }

            /// The data without the given byte ranges (in order, not overlapping).
            std::vector<u8> Without(const std::vector<std::pair<size_t, size_t>>& cut) const
            {
                // Copies the stretches between the cuts. For 100 bytes with cuts 10 to 20 and 50
                // to 60 it takes 0 to 10, 20 to 50 and 60 to 100, which gives 80 bytes. The cuts
                // have to be sorted; the walkers get this for free by noting them as they move
                // forward.
                std::vector<u8> out;
                out.reserve(end_);
                size_t from = 0;
                for (const auto& c : cut)
                {
                    out.insert(out.end(), d_ + from, d_ + c.first);
                    from = c.second;
                }
                out.insert(out.end(), d_ + from, d_ + end_);
                return out;
            }

            const u8* d_;
            // The one read position, shared by all nested handlers. Nothing sets it back, so a
            // reader serves for a single walk.
            size_t pos_ = 0;
            size_t end_;
        };

        // Checks a mesh in one forward pass. Rules inside a chunk are tested on the spot, while
        // rules between chunks wait until the mesh has been read to its end.
        class MeshWalker : public ByteReader
        {
        public:
            using ByteReader::ByteReader;

            MeshCheckResult Run()
            {
                return Checked<MeshCheckResult>([this](MeshCheckResult& r) { Walk(r); });
            }

        private:
            void ReadBounds()
            {
                // The minimum corner, the maximum corner and the radius, in this order, so v[i]
                // and v[i + 3] are the two ends of one axis.
                float v[7];
                for (float& f : v)
                    f = F32("the bounds");
                // The engine asserts a box whose corners are the wrong way round (NaN included).
                for (int i = 0; i < 3; ++i)
                    if (!(v[i] <= v[i + 3]))
                        Fail("the bounds' minimum corner is not below their maximum");
                // Negated on purpose: every comparison with NaN is false, so this form refuses NaN
                // where "v[6] < 0" would let it through.
                if (!(v[6] >= 0))
                    Fail("the bounding radius is not a non-negative number");
            }

            void ReadGeometry(Geometry& g)
            {
                // Can only happen for the shared geometry, which the mesh loop may meet twice; a
                // submesh reads its own once into a fresh object.
                if (g.present)
                    Fail("a second shared geometry");
                g.present = true;
                g.vertexCount = U32("a vertex count");
                Children([](u16 id) { return id == kVertexDeclaration || id == kVertexBuffer; },
                         [&](u16 id, size_t, u32) {
                             if (id == kVertexDeclaration)
                                 Children([](u16 c) { return c == kVertexElement; },
                                          [&](u16, size_t, u32) { ReadElement(g); });
                             else
                                 ReadBuffer(g);
                         });
                // Tested after the loop, when all buffers of this geometry are known. A geometry
                // of 0 vertices may do without one, as long as it declares no elements.
                if (g.vertexCount > 0 && g.buffers.empty())
                    Fail(QStringLiteral("%1 vertices without a vertex buffer").arg(g.vertexCount));
                for (const auto& e : g.declaredSize)
                    if (!g.buffers.count(e.first))
                        Fail(QStringLiteral("vertex elements of source %1 have no vertex buffer").arg(e.first));
            }

            void ReadElement(Geometry& g)
            {
                const u16 source = U16("a vertex element");
                const u16 type = U16("a vertex element");
                const u16 semantic = U16("a vertex element");
                const u16 offset = U16("a vertex element");
                U16("a vertex element");
                // Tested before the number is cast to the enum and used to look up a size.
                if (type > Ogre::VET_USHORT4_NORM)
                    Fail(QStringLiteral("unknown vertex element type %1").arg(type));
                // Semantics count from VES_POSITION = 1, so VES_COUNT is itself the last valid one
                // and the test is ">" rather than ">=".
                if (semantic < Ogre::VES_POSITION || semantic > Ogre::VES_COUNT)
                    Fail(QStringLiteral("unknown vertex element semantic %1").arg(semantic));
                // A late element would change the declared size after the buffer had already been
                // measured against it.
                if (g.buffers.count(source))
                    Fail(QStringLiteral("a vertex element of source %1 after its buffer").arg(source));
                const size_t size = Ogre::VertexElement::getTypeSize(Ogre::VertexElementType(type));
                g.declaredSize[source] += size;
                size_t& extent = g.extent[source];
                // Sum and extent catch different things. Two 12-byte elements at offsets 0 and 12
                // give 24 and 24. At offsets 0 and 16 the sum is still 24 but the extent is 28,
                // which reaches beyond a 24-byte vertex.
                extent = std::max(extent, size_t(offset) + size);
            }

            void ReadBuffer(Geometry& g)
            {
                const u16 bind = U16("a vertex buffer");
                const u16 vertexSize = U16("a vertex buffer");
                Need(kChunkHeader, "a vertex buffer");
                // The data chunk has to come directly after the two numbers, so it is looked for
                // here and not through Children.
                if (PeekId() != kVertexBufferData)
                    Fail("a vertex buffer without its data");
                Header("vertex buffer data");
                if (g.buffers.count(bind))
                    Fail(QStringLiteral("a second vertex buffer for source %1").arg(bind));
                const auto declared = g.declaredSize.find(bind);
                // A buffer is taken only if its source was declared before, the element sizes add
                // up to the vertex size exactly, and no element ends beyond it. The declared test
                // comes first, as the iterator must not be read when nothing was found.
                if (vertexSize == 0 || declared == g.declaredSize.end() || declared->second != vertexSize ||
                    g.extent[bind] > vertexSize)
                    Fail(QStringLiteral("vertex size %1 of source %2 does not agree with its declaration")
                             .arg(vertexSize)
                             .arg(bind));
                // The count is widened before the multiplication, so with a 64-bit size_t a 32-bit
                // count times a 16-bit size cannot wrap and slip past the bounds check.
                Skip(size_t(g.vertexCount) * vertexSize, "vertex buffer data");
                g.buffers.insert(bind);
            }

            void ReadSubMesh(SubMesh& s)
            {
                Str("a material name");
                s.shared = Flag("a submesh's shared-vertices flag");
                const u32 indexCount = U32("an index count");
                // The width flag is there even when the index count is 0, so it is read before the
                // count is looked at.
                const bool wide = Flag("a submesh's index-width flag");
                if (indexCount > 0)
                {
                    const size_t each = wide ? 4 : 2;
                    // The whole index block must be in the data before the maximum is taken,
                    // because MaxU16 and MaxU32 read through a bare pointer with no check of their
                    // own.
                    Need(size_t(indexCount) * each, "the indices");
                    // Little-endian host: the indices are read in place.
                    const u8* p = d_ + pos_;
                    const u32 m = wide ? MaxU32(p, indexCount) : MaxU16(p, indexCount);
                    // Only noted here. The vertex count to compare with may still be unknown, as
                    // shared geometry can come after the submesh.
                    s.maxIndex = std::max(s.maxIndex, m);
                    s.hasIndices = true;
                    pos_ += size_t(indexCount) * each;
                }
                // With the shared flag off, the submesh's own geometry must be the very next
                // chunk; with it on, none is expected, and a geometry chunk there ends the submesh
                // and falls to the mesh loop.
                if (!s.shared)
                {
                    Need(kChunkHeader, "a submesh");
                    if (PeekId() != kGeometry)
                        Fail("a submesh without shared vertices has no geometry");
                    Header("a geometry");
                    ReadGeometry(s.own);
                }
                Children(
                    [](u16 id) {
                        return id == kSubMeshOperation || id == kSubMeshBoneAssignment || id == kSubMeshTextureAlias;
                    },
                    [&](u16 id, size_t, u32) {
                        if (id == kSubMeshOperation)
                        {
                            const u16 op = U16("an operation");
                            if (op < Ogre::RenderOperation::OT_POINT_LIST || op > Ogre::RenderOperation::OT_TRIANGLE_FAN)
                                Fail(QStringLiteral("unknown operation type %1").arg(op));
                        }
                        else if (id == kSubMeshBoneAssignment)
                        {
                            // An assignment is 10 bytes, a vertex number and 6 more. Just the
                            // vertex number is looked at, and just its largest value is kept.
                            s.maxBoneVertex = std::max(s.maxBoneVertex, U32("a bone assignment"));
                            s.hasBones = true;
                            Skip(6, "a bone assignment");
                        }
                        else
                        {
                            Str("a texture alias");
                            Str("a texture alias");
                        }
                    });
            }

            void CheckVertices(const Geometry& g, bool hasIndices, u32 maxIndex, bool hasBones, u32 maxBone,
                               const QString& what)
            {
                // Numbers count from 0: with 100 vertices, 99 is the last one allowed and 100 is
                // refused. The has flags keep an unused maximum of 0 from being tested.
                if (hasIndices && maxIndex >= g.vertexCount)
                    Fail(QStringLiteral("%1: index %2 is outside its %3 vertices").arg(what).arg(maxIndex).arg(g.vertexCount));
                if (hasBones && maxBone >= g.vertexCount)
                    Fail(QStringLiteral("%1: a bone assignment names vertex %2 of %3")
                             .arg(what)
                             .arg(maxBone)
                             .arg(g.vertexCount));
            }

            void Walk(MeshCheckResult& r)
            {
                // "[MeshSerializer_v1.20]" and "[MeshSerializer_v1.10]" are the
                // older formats of another geometry layout (not read here).
                FileHeader({"[MeshSerializer_v1.100]", "[MeshSerializer_v1.8]", "[MeshSerializer_v1.41]",
                            "[MeshSerializer_v1.40]", "[MeshSerializer_v1.30]"},
                           "mesh");
                Need(kChunkHeader, "the mesh chunk");
                if (PeekId() != kMesh)
                    Fail("no mesh chunk after the file header");
                // Kept for the end, where the length field behind this id is rewritten. The cuts
                // lie after the mesh header, so the offset stays right in the shortened copy.
                const size_t meshStart = pos_;
                Header("the mesh chunk");
                Flag("the mesh chunk's skeletal-animation flag");

                Geometry shared;
                std::vector<SubMesh> subMeshes;
                std::vector<std::pair<size_t, size_t>> cut;  // byte ranges left out
                bool sharedBones = false, hasBounds = false;
                u32 maxSharedBone = 0;
                std::set<u16> names;
                bool lod = false, poses = false, animations = false;

                Children(
                    [](u16 id) {
                        switch (id)
                        {
                        case kGeometry: case kSubMesh: case kSkeletonLink: case kMeshBoneAssignment:
                        case kLodLevel: case kBounds: case kSubMeshNameTable: case kEdgeLists: case kPoses:
                        case kAnimations: case kTableExtremes:
                            return true;
                        default:
                            return false;
                        }
                    },
                    [&](u16 id, size_t start, u32 len) {
                        switch (id)
                        {
                        case kGeometry:
                            ReadGeometry(shared);
                            break;
                        case kSubMesh:
                            // The reference from back() holds during the read, because the vector
                            // does not grow again until the next submesh.
                            subMeshes.emplace_back();
                            ReadSubMesh(subMeshes.back());
                            break;
                        case kSkeletonLink:
                            // The name goes into the result while the link itself is cut from the
                            // bytes. With several links the last name stays.
                            r.skeletonName = Str("a skeleton name");
                            cut.emplace_back(start, pos_);
                            break;
                        case kMeshBoneAssignment:
                            maxSharedBone = std::max(maxSharedBone, U32("a bone assignment"));
                            sharedBones = true;
                            Skip(6, "a bone assignment");
                            break;
                        case kBounds:
                            if (hasBounds)
                                Fail("a second bounds chunk");
                            hasBounds = true;
                            ReadBounds();
                            break;
                        case kSubMeshNameTable:
                            Children([](u16 c) { return c == kSubMeshNameTableElement; },
                                     [&](u16, size_t, u32) {
                                         names.insert(U16("a submesh name"));
                                         Str("a submesh name");
                                     });
                            break;
                        default:
                        {
                            // Optional parts, left out whole: their length must hold.
                            if (len < kChunkHeader || len - kChunkHeader > end_ - pos_)
                                Fail("chunk " + Hex(id) + " does not fit in the data");
                            // Jumps by the stated length without looking inside. A chunk at 100
                            // with length 20 has its content from 106 and the walk goes on at 120.
                            // The test above makes sure this neither moves backwards nor passes
                            // the end.
                            pos_ = start + len;
                            cut.emplace_back(start, pos_);
                            // Only these three kinds are reported in leftOut later; edge lists and
                            // table extremes are cut without a mention.
                            lod |= id == kLodLevel;
                            poses |= id == kPoses;
                            animations |= id == kAnimations;
                        }
                        }
                    },
                    // The writer ends a mesh without submesh names with an empty name table.
                    [](u16 id) { return id == kSubMeshNameTable || id == kEdgeLists || id == kPoses || id == kAnimations; });
                // Children stops before the end only at an id it does not take, and by then it has
                // made sure of a full header, so PeekId has its two bytes.
                if (pos_ != end_)
                    Fail("unexpected chunk " + Hex(PeekId()) + " after the mesh");

                // These rules join several chunks, and the mesh's children are accepted in any
                // order, so they can be judged only now.
                for (size_t i = 0; i < subMeshes.size(); ++i)
                {
                    const SubMesh& s = subMeshes[i];
                    const QString what = QStringLiteral("submesh %1").arg(i);
                    if (s.shared && !shared.present)
                        Fail(what + " uses shared vertices that the mesh does not have");
                    // Assignments for shared vertices belong to the mesh as a whole and come in
                    // its own bone assignment chunks.
                    if (s.shared && s.hasBones)
                        Fail(what + " uses shared vertices and has bone assignments of its own");
                    CheckVertices(s.shared ? shared : s.own, s.hasIndices, s.maxIndex, s.hasBones, s.maxBoneVertex,
                                  what);
                }
                if (sharedBones && !shared.present)
                    Fail("bone assignments of shared vertices that the mesh does not have");
                // No index test is asked for, since the indices into the shared vertices were
                // compared submesh by submesh above.
                CheckVertices(shared, false, 0, sharedBones, maxSharedBone, "the shared vertices");
                // Submeshes are numbered by their order in the data, so a name for number 2 needs
                // at least three of them.
                for (u16 n : names)
                    if (n >= subMeshes.size())
                        Fail(QStringLiteral("the name table names submesh %1 of %2").arg(n).arg(subMeshes.size()));

                r.numSubMeshes = int(subMeshes.size());
                if (lod)
                    r.leftOut << "level-of-detail levels";
                if (poses)
                    r.leftOut << "poses";
                if (animations)
                    r.leftOut << "vertex animations";
                if (cut.empty())
                    return;  // the input as it is
                // The bytes without the parts left out; the mesh chunk's length follows.
                r.rewritten = true;
                r.bytes = Without(cut);
                // The mesh chunk runs to the end of the data, so its length is everything from its
                // id on, header included. It is written low byte first behind the 2-byte id: with
                // the mesh at 26 and 1026 bytes in all, the length 1000 is stored as E8 03 00 00
                // at 28 to 31.
                const u32 meshLen = u32(r.bytes.size() - meshStart);
                for (int b = 0; b < 4; ++b)
                    r.bytes[meshStart + 2 + b] = u8(meshLen >> (8 * b));
            }
        };

        // Chunk ids of the skeleton format (OgreSkeletonFileFormat.h).
        enum : u16
        {
            // Several numbers are also mesh ids with another meaning: 0x3000 is kMesh there and
            // kBoneParent here, 0x4010 kSubMeshOperation there and kAnimationBaseInfo here. The
            // compiler does not notice a name from the wrong list.
            kSkeletonBlendMode = 0x1010,
            kBone = 0x2000,
            kBoneParent = 0x3000,
            kAnimation = 0x4000,
            kAnimationBaseInfo = 0x4010,
            kAnimationTrack = 0x4100,
            kKeyFrame = 0x4110,
            kAnimationLink = 0x5000,
        };

        class SkeletonWalker : public ByteReader
        {
        public:
            using ByteReader::ByteReader;

            SkeletonCheckResult Run()
            {
                return Checked<SkeletonCheckResult>([this](SkeletonCheckResult& r) { Walk(r); });
            }

        private:
            // A member, because ReadAnimation adds to it as well as Walk. Both add at the current
            // position, which keeps the ranges sorted.
            std::vector<std::pair<size_t, size_t>> cut_;  // byte ranges left out, in order

            void Walk(SkeletonCheckResult& r)
            {
                FileHeader({"[Serializer_v1.80]", "[Serializer_v1.10]"}, "skeleton");
                // The handles are 16-bit, so the -1 in an int cannot be mistaken for one.
                std::map<u16, int> parentOf;  // handle -> parent handle (-1: none)
                std::set<QString> boneNames, animationNames;
                std::vector<std::pair<size_t, size_t>>& cut = cut_;
                // The reader takes the top-level chunks in any order.
                while (pos_ < end_)
                {
                    Need(kChunkHeader, "a chunk header");
                    const size_t start = pos_;
                    const u16 id = U16("a chunk header");
                    const u32 len = U32("a chunk header");
                    if (pos_ == end_)
                        Fail("chunk " + Hex(id) + " is cut short at the end of the data");
                    switch (id)
                    {
                    case kSkeletonBlendMode:
                        U16("the blend mode");
                        break;
                    case kBone:
                    {
                        const QString name = Str("a bone name");
                        const u16 handle = U16("a bone");
                        // What the engine would refuse half-way (leaking the bone).
                        if (!boneNames.insert(name).second)
                            Fail("a second bone named \"" + name.left(40) + "\"");
                        // The limit itself is already too high: handles run from 0 to
                        // OGRE_MAX_NUM_BONES - 1.
                        if (handle >= OGRE_MAX_NUM_BONES)
                            Fail(QStringLiteral("bone handle %1 is not below %2").arg(handle).arg(OGRE_MAX_NUM_BONES));
                        // Position (3) and orientation (4).
                        FiniteFloats(7, "a bone");
                        // The reader takes a scale when the chunk is longer than
                        // a bone without one, whose size the engine counts
                        // without the name.
                        const size_t withoutScale = kChunkHeader + 2 + 7 * 4;
                        if (len > withoutScale)
                            FiniteFloats(3, "a bone's scale");
                        if (parentOf.count(handle))
                            Fail(QStringLiteral("a second bone of handle %1").arg(handle));
                        parentOf[handle] = -1;
                        break;
                    }
                    case kBoneParent:
                    {
                        const u16 child = U16("a bone parent");
                        const u16 parent = U16("a bone parent");
                        // Both bones must have been read already, so a parent entry ahead of its
                        // bones is refused. It also means the lookups below never add an entry to
                        // the map.
                        if (!parentOf.count(child) || !parentOf.count(parent))
                            Fail(QStringLiteral("a bone parent names a bone that does not exist (%1, %2)")
                                     .arg(child)
                                     .arg(parent));
                        if (parentOf[child] != -1)
                            Fail(QStringLiteral("bone %1 gets a second parent").arg(child));
                        // The bone tree must stay a tree.
                        for (int up = parent; up != -1; up = parentOf[u16(up)])
                            if (up == child)
                                Fail(QStringLiteral("bone %1 would be its own ancestor").arg(child));
                        parentOf[child] = parent;
                        break;
                    }
                    case kAnimation:
                        ReadAnimation(parentOf, animationNames);
                        ++r.numAnimations;
                        break;
                    case kAnimationLink:
                        // Animations of a skeleton looked up by name: not handed to the engine.
                        Str("a linked skeleton name");
                        Skip(4, "a linked skeleton");
                        cut.emplace_back(start, pos_);
                        break;
                    default:
                        // Unlike the mesh walk, nothing is skipped by its length here: an id
                        // without a case refuses the data.
                        Fail("unknown chunk " + Hex(id));
                    }
                }
                // The engine walks its bone list by handle: it must have no holes.
                if (!parentOf.empty() && parentOf.rbegin()->first != parentOf.size() - 1)
                    Fail(QStringLiteral("bone handles are not 0 to %1 without gaps").arg(parentOf.size() - 1));
                r.numBones = int(parentOf.size());
                if (cut.empty())
                    return;
                r.rewritten = true;
                r.bytes = Without(cut);
            }

            // bones holds what was read so far, so a track can name only bones that came before
            // the animation. names spans the whole skeleton, tracks just this animation.
            void ReadAnimation(const std::map<u16, int>& bones, std::set<QString>& names)
            {
                const QString name = Str("an animation name");
                if (!names.insert(name).second)
                    Fail("a second animation named \"" + name.left(40) + "\"");
                FiniteFloats(1, "an animation");
                std::set<u16> tracks;
                bool first = true;
                Children(
                    [&](u16 id) {
                        // The base chunk counts only as the first child. Anywhere later it ends
                        // the animation, and Walk then refuses it as an unknown top-level chunk.
                        const bool ok = id == kAnimationTrack || (first && id == kAnimationBaseInfo);
                        first = false;
                        return ok;
                    },
                    [&](u16 id, size_t start, u32) {
                        if (id == kAnimationBaseInfo)
                        {
                            // Base key frames are left out: the engine asserts on
                            // a base animation whose tracks do not match.
                            Str("an animation's base");
                            FiniteFloats(1, "an animation's base");
                            cut_.emplace_back(start, pos_);
                            return;
                        }
                        const u16 bone = U16("an animation track");
                        if (!bones.count(bone))
                            Fail(QStringLiteral("an animation track of bone %1, which does not exist").arg(bone));
                        if (!tracks.insert(bone).second)
                            Fail(QStringLiteral("a second animation track of bone %1").arg(bone));
                        Children([](u16 c) { return c == kKeyFrame; },
                                 [&](u16, size_t, u32 len) {
                                     FiniteFloats(8, "a key frame");
                                     // Eight floats (time, rotation, translation) and the header
                                     // make 38 bytes. A longer chunk, such as 50, carries a scale
                                     // as well.
                                     if (len > kChunkHeader + 8 * 4)
                                         FiniteFloats(3, "a key frame's scale");
                                 });
                    });
            }
        };
    }

    // Null or empty data is answered with a reason, not an exception. The walker is a temporary,
    // so each call starts at byte 0.
    MeshCheckResult CheckMeshData(const u8* data, size_t size)
    {
        return MeshWalker(data, size).Run();
    }

    SkeletonCheckResult CheckSkeletonData(const u8* data, size_t size)
    {
        return SkeletonWalker(data, size).Run();
    }
}
