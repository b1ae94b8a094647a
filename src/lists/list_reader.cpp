#include "lists/list_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/text_reader.h"

namespace quorimal {

std::size_t kept_lines_prefix_portable(std::string_view bytes, const AddressMatch& address) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t line_start = 0;
  while (line_start < n) {
    const void* lf = std::memchr(p + line_start, '\n', n - line_start);
    if (lf == nullptr) break;
    // The line with its CR, which must be its last byte and its only one.
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const char*>(lf) - p) - line_start;
    if (length < 2 || p[line_start + length - 1] != '\r' ||
        std::memchr(p + line_start, '\r', length - 1) != nullptr)
      return line_start;
    if (length - 1 == address.size() &&
        address.matches(std::string_view(p + line_start, length - 1)))
      return line_start;
    line_start += length + 1;
  }
  return line_start;
}

#if defined(__x86_64__)

namespace {

// Takes the lines that end in the block of 64 bytes at offset i, whose LFs
// and CRs the masks give (bit k for byte i + k). False where the run of kept
// lines ends: the line at line_start is for the slow way.
inline bool take_block(const char* p, std::size_t n, std::size_t i, std::uint64_t lf,
                       std::uint64_t cr, std::size_t& line_start, const AddressMatch& address) {
  constexpr std::uint64_t kLast = std::uint64_t{1} << 63;
  // Every CR must stand right before an LF and every LF right after a CR.
  // Within the block, an LF in byte k pairs with a CR in byte k-1; the pair
  // that straddles two blocks is looked at directly.
  if ((cr & ~kLast) != (lf >> 1)) return false;
  if ((cr & kLast) != 0 && (i + 64 >= n || p[i + 64] != '\n')) return false;
  if ((lf & 1) != 0 && (i == 0 || p[i - 1] != '\r')) return false;
  while (lf != 0) {
    std::size_t lf_at = i + static_cast<std::size_t>(std::countr_zero(lf));
    lf &= lf - 1;
    // The CR stands at lf_at - 1, at or after line_start.
    std::size_t length = lf_at - 1 - line_start;
    if (length == 0) return false;
    if (length == address.size() && address.matches(std::string_view(p + line_start, length)))
      return false;
    line_start = lf_at + 1;
  }
  return true;
}

// Where a line of the address's length could end, in the block at hand: the
// blocks scanned so far remember where lines start with the address's first
// letter, and a line that starts there and ends `shift` bytes later (its
// CR LF included) is a candidate. Longer addresses take the line-by-line way.
constexpr std::size_t kHistory = 4;
constexpr std::size_t kMaxStartShift = 64 * kHistory - 1;

class LineStarts {
 public:
  // `shift`: the distance from a line's first byte to its line feed.
  explicit LineStarts(std::size_t shift)
      : words_(static_cast<unsigned>(shift >> 6)), bits_(static_cast<unsigned>(shift & 63)) {}

  // The starts of the block that was just scanned.
  void push(std::uint64_t starts) {
    newest_ = (newest_ + 1) & kRingMask;
    ring_[newest_] = starts;
  }

  // The line feeds of the newest block that stand `shift` bytes after a start.
  std::uint64_t ends(std::uint64_t lf) const {
    const std::uint64_t near = ring_[(newest_ - words_) & kRingMask];
    const std::uint64_t far = ring_[(newest_ - words_ - 1) & kRingMask];
    // far >> (64 - bits_), without shifting by 64 when bits_ is 0.
    return lf & ((near << bits_) | ((far >> 1) >> (63 - bits_)));
  }

 private:
  // The newest blocks, enough for the longest shift and the one before it.
  static constexpr unsigned kRingMask = 7;
  static_assert(kHistory + 1 <= kRingMask + 1);
  unsigned words_;
  unsigned bits_;
  unsigned newest_ = 0;
  std::uint64_t ring_[kRingMask + 1] = {};
};

// The run of kept lines, one block of 64 bytes at a time, given the masks
// of each block (bit k for byte i + k): its LFs, its CRs and the bytes that
// equal the address's first byte (a letter in either case). A block where
// every CR pairs with an LF, no line is empty and no line could be the
// address (by its length and first letter) is taken whole; any other block
// is walked line by line. The vector loops below only make the masks.
class BlockScan {
 public:
  BlockScan(const char* p, std::size_t n, const AddressMatch& address)
      : p_(p), n_(n), address_(address), starts_(address.size() + 1) {}

  // Whether the masks can stand for the address at all.
  static bool usable(const AddressMatch& address) {
    return address.size() != 0 && address.size() + 1 <= kMaxStartShift;
  }
  // The first byte as the masks compare it, and the bit that folds a letter.
  static char first_byte(const AddressMatch& address) { return address.folded()[0]; }
  static char fold_bit(const AddressMatch& address) {
    char c = address.folded()[0];
    return c >= 'a' && c <= 'z' ? 0x20 : 0;
  }

  // False where the run of kept lines ends; line_start() then tells where.
  [[gnu::always_inline]] inline bool take(std::size_t i, std::uint64_t lf, std::uint64_t cr,
                                          std::uint64_t first_of) {
    const std::uint64_t after_lf = (lf << 1) | (previous_lf_ >> 63);
    starts_.push(first_of & after_lf);
    // With every CR right before an LF, an empty line is an LF two bytes
    // after another.
    const std::uint64_t empty = lf & ((lf << 2) | (previous_lf_ >> 62));
    const bool paired = (cr & ~(std::uint64_t{1} << 63)) == (lf >> 1) &&
                        ((cr >> 63) == 0 || (i + 64 < n_ && p_[i + 64] == '\n')) &&
                        ((lf & 1) == 0 || (i > 0 && p_[i - 1] == '\r'));
    previous_lf_ = lf;
    if (paired && empty == 0 && starts_.ends(lf) == 0) {
      if (lf != 0) line_start_ = i + 64 - static_cast<std::size_t>(std::countl_zero(lf));
      return true;
    }
    return take_block(p_, n_, i, lf, cr, line_start_, address_);
  }

  // The lines after the last whole block, from the start of the line the
  // blocks left open.
  std::size_t finish() const {
    return line_start_ + kept_lines_prefix_portable(
                             std::string_view(p_ + line_start_, n_ - line_start_), address_);
  }
  std::size_t line_start() const { return line_start_; }

 private:
  const char* p_;
  std::size_t n_;
  const AddressMatch& address_;
  LineStarts starts_;
  // The buffer begins a line, as if a line feed stood just before it.
  std::uint64_t previous_lf_ = std::uint64_t{1} << 63;
  std::size_t line_start_ = 0;
};

inline std::uint64_t equal16(__m128i v, __m128i c) {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)));
}

std::size_t kept_lines_sse2(std::string_view bytes, const AddressMatch& address) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  BlockScan scan(p, n, address);
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  const __m128i first_bytes = _mm_set1_epi8(BlockScan::first_byte(address));
  const __m128i fold_bit = _mm_set1_epi8(BlockScan::fold_bit(address));
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    std::uint64_t lf = 0;
    std::uint64_t cr = 0;
    std::uint64_t first_of = 0;
    for (unsigned k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      lf |= equal16(v, lf_bytes) << (16 * k);
      cr |= equal16(v, cr_bytes) << (16 * k);
      first_of |= equal16(_mm_or_si128(v, fold_bit), first_bytes) << (16 * k);
    }
    if (!scan.take(i, lf, cr, first_of)) return scan.line_start();
  }
  return scan.finish();
}

[[gnu::target("avx2")]] inline std::uint64_t equal32(__m256i v, __m256i c) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

[[gnu::target("avx2")]] std::size_t kept_lines_avx2(std::string_view bytes,
                                                    const AddressMatch& address) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  BlockScan scan(p, n, address);
  const __m256i lf_bytes = _mm256_set1_epi8('\n');
  const __m256i cr_bytes = _mm256_set1_epi8('\r');
  const __m256i first_bytes = _mm256_set1_epi8(BlockScan::first_byte(address));
  const __m256i fold_bit = _mm256_set1_epi8(BlockScan::fold_bit(address));
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    std::uint64_t lf = equal32(low, lf_bytes) | equal32(high, lf_bytes) << 32;
    std::uint64_t cr = equal32(low, cr_bytes) | equal32(high, cr_bytes) << 32;
    std::uint64_t first_of = equal32(_mm256_or_si256(low, fold_bit), first_bytes) |
                             equal32(_mm256_or_si256(high, fold_bit), first_bytes) << 32;
    if (!scan.take(i, lf, cr, first_of)) return scan.line_start();
  }
  return scan.finish();
}

// A vector scan, for any address: one too long for the masks goes the
// line-by-line way.
template <KeptLinesScan vector_scan>
std::size_t scan_any(std::string_view bytes, const AddressMatch& address) {
  if (!BlockScan::usable(address)) return kept_lines_prefix_portable(bytes, address);
  return vector_scan(bytes, address);
}

KeptLinesScan scan_for(VectorScan kind) {
  __builtin_cpu_init();
  switch (kind) {
    case VectorScan::kBest:
      if (__builtin_cpu_supports("avx2")) return scan_any<kept_lines_avx2>;
      return scan_any<kept_lines_sse2>;
    case VectorScan::kAvx2:
      if (__builtin_cpu_supports("avx2")) return scan_any<kept_lines_avx2>;
      return nullptr;
    case VectorScan::kSse2:
      return scan_any<kept_lines_sse2>;
  }
  return nullptr;
}

}  // namespace

std::size_t kept_lines_prefix(std::string_view bytes, const AddressMatch& address,
                              VectorScan kind) {
  KeptLinesScan scan = scan_for(kind);
  return scan != nullptr ? scan(bytes, address) : kept_lines_prefix_portable(bytes, address);
}

bool vector_scan_available(VectorScan kind) { return scan_for(kind) != nullptr; }

KeptLinesScan best_kept_lines_scan() { return scan_for(VectorScan::kBest); }

#else

std::size_t kept_lines_prefix(std::string_view bytes, const AddressMatch& address, VectorScan) {
  return kept_lines_prefix_portable(bytes, address);
}

bool vector_scan_available(VectorScan kind) { return kind == VectorScan::kBest; }

KeptLinesScan best_kept_lines_scan() { return kept_lines_prefix_portable; }

#endif

ListReader::ListReader(std::size_t buffer_size)
    : BufferedFile(buffer_size), scan_(best_kept_lines_scan()) {}

bool ListReader::open(Directory& dir, const char* path) {
  in_long_line_ = line_as_written_ = crs_dropped_ = false;
  return BufferedFile::open(dir, path);
}

bool ListReader::open_listed(Directory& dir, const char* path) {
  in_long_line_ = line_as_written_ = crs_dropped_ = false;
  return BufferedFile::open_listed(dir, path);
}

bool ListReader::refill() {
  // Nothing added means a full buffer (the caller takes a piece) or the end.
  return read_more() > 0 || !source_done_;
}

ListReader::Part ListReader::next(const AddressMatch& address, std::string_view& bytes,
                                  bool& line_ends) {
  line_ends = false;
  for (;;) {
    char* start = data() + pos_;
    std::size_t avail = len_ - pos_;
    char* lf = avail > 0 ? static_cast<char*>(std::memchr(start, '\n', avail)) : nullptr;

    if (in_long_line_) {
      if (avail == 0 && !refill()) {
        // The file ends inside the long line, which ends with it.
        in_long_line_ = false;
        bytes = std::string_view(data(), data());  // a view of nothing, but not null
        line_ends = true;
        return Part::kPiece;
      }
      if (avail == 0) continue;
      std::size_t n = lf ? static_cast<std::size_t>(lf - start) : avail;
      pos_ += lf ? n + 1 : n;
      bytes = std::string_view(start, drop_carriage_returns(start, n));
      line_ends = lf != nullptr;
      in_long_line_ = !line_ends;
      return Part::kPiece;
    }

    if (lf != nullptr) {
      // A line whose CRs are gone already is no longer as the file holds it.
      std::size_t kept = crs_dropped_ ? 0 : scan_(std::string_view(start, avail), address);
      if (kept > 0) {
        pos_ += kept;
        bytes = std::string_view(start, kept);
        return Part::kKeptLines;
      }
      std::size_t n = static_cast<std::size_t>(lf - start);
      pos_ += n + 1;
      line_as_written_ = !crs_dropped_ && n > 0 && start[n - 1] == '\r' &&
                         std::memchr(start, '\r', n - 1) == nullptr;
      crs_dropped_ = false;
      bytes = std::string_view(start, drop_carriage_returns(start, n));
      return Part::kLine;
    }

    // No whole line is buffered.
    if (pos_ == 0 && len_ == capacity_) {
      // CRs are no text: without them the line may still fit.
      len_ = drop_carriage_returns(data(), len_);
      crs_dropped_ = len_ != capacity_;
      if (len_ == capacity_) {
        in_long_line_ = true;
        pos_ = len_;
        bytes = std::string_view(data(), len_);
        return Part::kPiece;
      }
    }
    if (!refill()) {
      if (pos_ == len_) return Part::kEnd;
      // The last line, without a line feed.
      line_as_written_ = crs_dropped_ = false;
      start = data() + pos_;
      avail = len_ - pos_;
      pos_ = len_;
      bytes = std::string_view(start, drop_carriage_returns(start, avail));
      return Part::kLine;
    }
  }
}

}  // namespace quorimal
