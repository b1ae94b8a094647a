#include "lists/list_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text_reader.h"

namespace quorimal {

namespace {

// Many bytes at a time, without a per-character loop: masks of where the
// LFs and CRs of a block stand. A mask gives each byte kStep bits, of which
// the highest is set for a match.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// The eight bytes at p, the first of them in the lowest bits.
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The high bit of every byte of w that equals c. Exact for every byte: the
// sum never carries into the next byte.
inline std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
  std::uint64_t x = w ^ (kOnes * c);
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

// Takes the lines that end in the block of `width` bytes at offset i, whose
// LFs and CRs the masks give. False where the run of kept lines ends: the
// line at line_start is for the slow way.
template <unsigned kStep>
inline bool take_block(const char* p, std::size_t n, std::size_t i, std::size_t width,
                       std::uint64_t lf, std::uint64_t cr, std::size_t& line_start,
                       const AddressMatch& address) {
  constexpr std::uint64_t kFirst = std::uint64_t{1} << (kStep - 1);
  const std::uint64_t last = kFirst << (kStep * (width - 1));
  // Every CR must stand right before an LF and every LF right after a CR.
  // Within the block, an LF in byte k pairs with a CR in byte k-1; the pair
  // that straddles two blocks is looked at directly.
  if ((cr & ~last) != (lf >> kStep)) return false;
  if ((cr & last) != 0 && (i + width >= n || p[i + width] != '\n')) return false;
  if ((lf & kFirst) != 0 && (i == 0 || p[i - 1] != '\r')) return false;
  while (lf != 0) {
    std::size_t lf_at = i + static_cast<std::size_t>(std::countr_zero(lf)) / kStep;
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

// Eight bytes at a time from offset i on.
std::size_t kept_words(const char* p, std::size_t n, std::size_t i, std::size_t line_start,
                       const AddressMatch& address) {
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = load8(p + i);
    std::uint64_t lf = bytes_equal(w, '\n');
    std::uint64_t cr = bytes_equal(w, '\r');
    if ((lf | cr) == 0) continue;
    if (!take_block<8>(p, n, i, 8, lf, cr, line_start, address)) break;
  }
  return line_start;
}

}  // namespace

std::size_t kept_lines_prefix_portable(std::string_view bytes, const AddressMatch& address) {
  return kept_words(bytes.data(), bytes.size(), 0, 0, address);
}

std::size_t kept_lines_prefix(std::string_view bytes, const AddressMatch& address) {
#if defined(__SSE2__)
  // Sixty-four bytes at a time, one mask bit per byte.
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  std::size_t line_start = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t lf = 0;
    std::uint64_t cr = 0;
    for (unsigned k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      lf |= static_cast<std::uint64_t>(
                static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf_bytes))))
            << (16 * k);
      cr |= static_cast<std::uint64_t>(
                static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_bytes))))
            << (16 * k);
    }
    if ((lf | cr) == 0) continue;
    if (!take_block<1>(p, n, i, 64, lf, cr, line_start, address)) return line_start;
  }
  return kept_words(p, n, i, line_start, address);
#else
  return kept_lines_prefix_portable(bytes, address);
#endif
}

ListReader::ListReader(std::size_t buffer_size) : BufferedFile(buffer_size) {}

bool ListReader::open(const char* path) {
  in_long_line_ = line_as_written_ = crs_dropped_ = false;
  return BufferedFile::open(path);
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
      std::size_t kept =
          crs_dropped_ ? 0 : kept_lines_prefix(std::string_view(start, avail), address);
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
