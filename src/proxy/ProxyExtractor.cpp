#include "proxy/ProxyExtractor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QJsonDocument>
#include <QJsonObject>

#include "base/Files.h"
#include "base/ProxyHost.h"
#include "base/Text.h"
#include "proxy/PackedProxyKey.h"
#include "proxy/ProxyTables.h"

namespace qb {

std::vector<std::string> g_aExtractedLines;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// How far a record reaches after the colon, and the bounds of the optional texts, all
// in legacy width (ASCII 1, any other character 2).
constexpr std::size_t kRecordWidth = 80;
constexpr std::size_t kMaxStatusWidth = 9;
constexpr std::size_t kMaxRemarkWidth = 79;

// A record is at most 80 wide, so at most 160 bytes of UTF-8 (a 4-byte character
// counts 2); the address (47 bytes for a bracketed IPv6 one), the port, the type and
// the separators add less than 80.
constexpr std::size_t kLineBufferSize = 256;

// A line that names a proxy by a host name: a name of up to 253 bytes, a scheme, a
// log-on, a port and a list line's tail.
constexpr std::size_t kLongestNamedLine = 1024;

// What the forward scan tells apart. White space is exactly NUL, TAB, LF, CR and
// blank; \v and \f are ordinary characters to it.
enum CharClass : unsigned char { kPlain, kSpace, kAt, kDollar, kHash, kDigit, kWide };
struct CharClasses {
  unsigned char of[256];
  constexpr CharClasses() : of() {
    for (int c = 0; c < 256; ++c) of[c] = c >= 0x80 ? kWide : kPlain;
    of[0] = of['\t'] = of['\n'] = of['\r'] = of[' '] = kSpace;
    of['@'] = kAt;
    of['$'] = kDollar;
    of['#'] = kHash;
    for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
  }
};
constexpr CharClasses kClasses;
inline bool IsDigitChar(char c) {
  return qb::IsDigit(static_cast<unsigned char>(c));
}

// The end tags that make a text HTML: all lower or all upper case. The name is
// packed into an integer, one byte per letter, so that it compares in one step.
constexpr std::uint64_t PackName(const char* s) {
  std::uint64_t key = 0;
  for (int i = 0; s[i]; ++i) key |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return key;
}

bool IsEndTagName(const char* name, std::size_t n) {
  std::uint64_t key = 0;
  bool sawLower = false, sawUpper = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char ch = name[i];
    if (ch >= 'a' && ch <= 'z') {
      sawLower = true;
    } else if (ch >= 'A' && ch <= 'Z') {
      sawUpper = true;
    } else {
      return false;
    }
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(ch | 0x20)) << (8 * i);
  }
  if (sawLower == sawUpper) return false;  // mixed case
  switch (key) {
    case PackName("tr"):
    case PackName("head"):
    case PackName("tbody"):
    case PackName("td"):
    case PackName("a"):
    case PackName("u"):
    case PackName("b"):
    case PackName("li"):
    case PackName("ul"):
    case PackName("small"):
    case PackName("font"):
    case PackName("p"):
    case PackName("body"):
    case PackName("html"):
      return true;
    default:
      return false;
  }
}

// Whether "</" at p starts one of the end tags.
inline bool EndTagAt(const char* text, std::size_t len, std::size_t p) {
  // The longest name is five letters ("tbody", "small").
  const char* name = text + p + 2;
  const std::size_t room = len - (p + 2);
  for (std::size_t k = 1; k <= 5 && k < room; ++k) {
    if (name[k] == '>') return IsEndTagName(name, k);
  }
  return false;
}

bool HasEndTag(const char* text, std::size_t len) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Candidates are "<" followed by "/", sixteen positions at a time.
  const __m128i lt = _mm_set1_epi8('<'), slash = _mm_set1_epi8('/');
  for (; i + 17 <= len; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 1));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, lt)) &
                                       _mm_movemask_epi8(_mm_cmpeq_epi8(b, slash)));
    while (m != 0) {
      if (EndTagAt(text, len, i + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      m &= m - 1;
    }
  }
#endif
  for (; i + 1 < len; ++i) {
    if (text[i] == '<' && text[i + 1] == '/' && EndTagAt(text, len, i)) return true;
  }
  return false;
}

// True when every byte is ASCII: such a line is valid UTF-8 without the full check.
inline bool IsAscii(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16)
    acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (_mm_movemask_epi8(acc) != 0) return false;
#endif
  unsigned char bits = 0;
  for (; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
  return bits < 0x80;
}

// Blanks every "<", every ">" and everything between a "<" and the next ">"; a "<"
// that is never closed blanks the rest of the text. The length does not change.
//
// Whether a byte lies in markup depends on the last "<" or ">" before it, a running
// state that a byte loop carries with a data dependency from byte to byte. The vector
// path takes 64 bytes at a time: with L and G the bit masks of "<" and ">", adding
// (L << 1 | state) to the mask of the other bytes lets the carry run from each "<"
// through the following bytes up to the next "<" or ">", so the bits the addition
// changes are the bytes that follow an unclosed "<".
void BlankMarkupScalar(char* text, std::size_t len, bool& inMarkup) {
  for (std::size_t i = 0; i < len; ++i) {
    const char ch = text[i];
    const bool lt = ch == '<', gt = ch == '>';
    if (inMarkup || lt || gt) text[i] = ' ';
    inMarkup = (inMarkup || lt) && !gt;
  }
}

#if defined(__SSE2__)
// Blanks the bytes of a 64-byte block whose bit is set in `blank`.
inline void BlankBlock(char* block, const __m128i* v, std::uint64_t blank) {
  if (blank == ~std::uint64_t{0}) {
    std::memset(block, ' ', 64);
    return;
  }
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  for (int k = 0; k < 4; ++k) {
    const unsigned m = static_cast<unsigned>(blank >> (16 * k)) & 0xFFFF;
    if (m == 0) continue;
    const __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(m & 0xFF)),
                                              _mm_set1_epi8(static_cast<char>(m >> 8)));
    const __m128i sel = _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
    const __m128i out = _mm_or_si128(_mm_and_si128(sel, spaces), _mm_andnot_si128(sel, v[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * k), out);
  }
}

// One 64-byte block; `inMarkup` carries the state from block to block.
inline void BlankMarkupBlock(char* block, bool& inMarkup) {
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
  __m128i v[4];
  std::uint64_t L = 0, G = 0;
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    L |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], lt))))
         << (16 * k);
    G |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], gt))))
         << (16 * k);
  }
  if ((L | G) == 0) {
    if (inMarkup) std::memset(block, ' ', 64);
    return;
  }
  const std::uint64_t others = ~(L | G);
  std::uint64_t sum;
  const bool carry = __builtin_add_overflow(others, (L << 1) | (inMarkup ? 1u : 0u), &sum);
  const std::uint64_t afterOpen = sum ^ others;
  inMarkup = carry || (L >> 63) != 0;
  BlankBlock(block, v, afterOpen | L | G);
}
#endif

void BlankMarkup(char* text, std::size_t len, bool inMarkup) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 64 <= len; i += 64) BlankMarkupBlock(text + i, inMarkup);
  if (i < len) {
    // The tail through a padded copy, so that short lines take the vector path too.
    char block[64];
    const std::size_t n = len - i;
    std::memcpy(block, text + i, n);
    std::memset(block + n, 0, 64 - n);
    BlankMarkupBlock(block, inMarkup);
    std::memcpy(text + i, block, n);
    i = len;
  }
#endif
  BlankMarkupScalar(text + i, len - i, inMarkup);
}

// The "." nearest before `from`, at most four positions back and never before the
// start of the text. A dot at position 0 has no number before it and does not count.
inline bool FindDotBefore(const char* text, std::size_t from, std::size_t& dot) {
  if (from >= 4) {
    // The four bytes before `from` at once: no loop whose trip count the branch
    // predictor has to guess.
    std::uint32_t word;
    std::memcpy(&word, text + from - 4, 4);
    const std::uint32_t x = word ^ 0x2E2E2E2Eu;  // zero bytes where the dots are
    const std::uint32_t zero = ~(((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x | 0x7F7F7F7Fu);
    if (zero == 0) return false;
    // Little-endian: the highest zero byte is the nearest dot.
    dot = from - 4 + static_cast<std::size_t>((31 - __builtin_clz(zero)) >> 3);
    return dot != 0;
  }
  for (std::size_t k = 1; k <= from; ++k) {
    if (text[from - k] == '.') {
      dot = from - k;
      return dot != 0;
    }
  }
  return false;
}

// A text's value as by atoi: leading white space, a sign, the leading digits. The
// value only has to be compared with 255 and 65535, so it stops growing at 10^15
// instead of paying for an exact overflow test per digit.
long long LeadingNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && qb::IsCSpace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && IsDigitChar(s[i]); ++i) {
    if (v < 1000000000000000LL) v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// One address number: its text converted as by atoi. An empty text, a value above 255,
// and any minus sign reject it (a negative number would otherwise come out as a huge
// unsigned one).
inline bool AddressNumber(const char* text, std::size_t from, std::size_t to, unsigned& value) {
  if (to <= from) return false;
  unsigned v = 0;
  std::size_t i = from;
  while (i < to && IsDigitChar(text[i])) v = v * 10 + static_cast<unsigned>(text[i++] - '0');
  if (i < to) {
    // Not all digits (a text is at most three characters): the general rules.
    const std::string_view s(text + from, to - from);
    for (char ch : s) {
      if (ch == '-') return false;
    }
    const long long n = LeadingNumber(s);
    if (n > 255) return false;
    v = static_cast<unsigned>(n);
  }
  if (v > 255) return false;
  value = v;
  return true;
}

struct Address {
  unsigned part[4];
  std::size_t dot[3];  // the positions of the three dots, blanked on acceptance
  std::size_t start;   // where the first number begins
};

// Reads the address backwards from the colon at c.
bool ReadAddress(const char* text, std::size_t c, Address& a) {
  std::size_t d4, d3, d2;
  if (!FindDotBefore(text, c, d4) || !FindDotBefore(text, d4, d3) || !FindDotBefore(text, d3, d2))
    return false;
  // The first number: up to three digits; a fourth digit means this is no address.
  std::size_t start = d2;
  int digits = 0;
  while (digits < 3 && start > 0 && IsDigitChar(text[start - 1])) {
    --start;
    ++digits;
  }
  if (digits == 0) return false;
  if (digits == 3 && start > 0 && IsDigitChar(text[start - 1])) return false;
  if (!AddressNumber(text, start, d2, a.part[0]) || !AddressNumber(text, d2 + 1, d3, a.part[1]) ||
      !AddressNumber(text, d3 + 1, d4, a.part[2]) || !AddressNumber(text, d4 + 1, c, a.part[3])) {
    return false;
  }
  a.dot[0] = d2;
  a.dot[1] = d3;
  a.dot[2] = d4;
  a.start = start;
  return true;
}

// A bracketed IPv6 address that ends right before the colon at c: "[2001:db8::1]:8080".
// Unlike four dotted numbers it cannot be anything but an address with a port, so it
// is taken wherever it stands. An address with a zone index ("%eth0") means something
// on one machine only, and the unspecified address "::" is no proxy.
struct Ipv6Address {
  char text[INET6_ADDRSTRLEN + 2];  // "[" canonical text "]"
  std::size_t length;
  std::size_t start;  // where the "[" stands
};

bool ReadBracketedIpv6(const char* text, std::size_t c, Ipv6Address& a) {
  if (c < 4 || text[c - 1] != ']') return false;
  constexpr std::size_t kLongest = 45;  // "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"
  std::size_t open = c - 1;
  char inner[kLongest + 1];
  std::size_t n = 0;
  for (;;) {
    if (open == 0) return false;
    const char ch = text[--open];
    if (ch == '[') break;
    const bool hex = IsDigitChar(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if ((!hex && ch != ':' && ch != '.') || n == kLongest) return false;
    ++n;
  }
  std::memcpy(inner, text + open + 1, n);
  inner[n] = '\0';
  in6_addr bytes;
  if (inet_pton(AF_INET6, inner, &bytes) != 1 || IN6_IS_ADDR_UNSPECIFIED(&bytes)) return false;
  a.text[0] = '[';
  inet_ntop(AF_INET6, &bytes, a.text + 1, INET6_ADDRSTRLEN);
  a.length = std::strlen(a.text);
  a.text[a.length++] = ']';
  a.start = open;
  return true;
}

inline bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigitChar(c);
}

// The scheme of a URL that ends right before an address: "socks5://1.2.3.4",
// "http://user:password@1.2.3.4". Today's tools write their lists this way, and the
// scheme is all they say of the type.
struct SchemePrefix {
  const char* type;           // "" for a scheme that names no proxy type
  std::string_view userinfo;  // what stands between "//" and "@", or empty
};
std::optional<SchemePrefix> SchemeBefore(const char* text, std::size_t start) {
  std::size_t i = start;
  std::string_view userinfo;
  if (i > 0 && text[i - 1] == '@') {
    // The user name and password: no blanks, no line end, no slash, bounded.
    const std::size_t at = i - 1;
    i = at;
    const std::size_t floor = i > kLineBufferSize ? i - kLineBufferSize : 0;
    while (i > floor && text[i - 1] != '/' && text[i - 1] != '@' &&
           !qb::IsCSpace(static_cast<unsigned char>(text[i - 1])))
      --i;
    userinfo = std::string_view(text + i, at - i);
  }
  if (i < 3 || text[i - 1] != '/' || text[i - 2] != '/' || text[i - 3] != ':') return std::nullopt;
  const std::size_t end = i - 3;
  std::size_t b = end;
  while (b > 0 && end - b < 8 && IsSchemeChar(text[b - 1])) --b;
  if (b == end || (b > 0 && IsSchemeChar(text[b - 1]))) return std::nullopt;
  char scheme[8];
  for (std::size_t k = b; k < end; ++k) scheme[k - b] = qb::AsciiLower(text[k]);
  const std::string_view name(scheme, end - b);
  const char* type = "";
  if (name == "http") type = "HTTP";
  if (name == "https") type = "HTTPS";
  if (name == "socks4" || name == "socks4a") type = "SOCKS4";
  if (name == "socks5" || name == "socks5h") type = "SOCKS5";
  if (name == "ftp") type = "FTP";
  return SchemePrefix{type, userinfo};
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "user:password" (the password may be empty or absent) into its parts, URL escapes
// decoded when asked. False for an empty user name or a control character anywhere:
// such a text is no credential, and must not reach a log-on.
bool SplitUserInfo(std::string_view info, bool unescape, FoundCredentials& out) {
  auto take = [unescape](std::string_view from, std::string& to) {
    to.clear();
    for (std::size_t k = 0; k < from.size(); ++k) {
      char ch = from[k];
      if (unescape && ch == '%' && k + 2 < from.size() && HexValue(from[k + 1]) >= 0 &&
          HexValue(from[k + 2]) >= 0) {
        ch = static_cast<char>(HexValue(from[k + 1]) * 16 + HexValue(from[k + 2]));
        k += 2;
      }
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
      to.push_back(ch);
    }
    return true;
  };
  const std::size_t colon = info.find(':');
  if (!take(info.substr(0, colon), out.user) || out.user.empty()) return false;
  return take(colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1), out.password);
}

// A text that could be the next address of a list, not a user name.
bool LooksLikeAddress(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789.") == std::string_view::npos;
}

// What follows the colon: where the record ends and where its first "@", "$" and "#"
// stand (npos when absent or not inside the record).
struct Record {
  std::size_t end = npos;
  std::size_t at = npos;
  std::size_t dollar = npos;
  std::size_t hash = npos;
};

Record ScanRecord(const char* text, std::size_t len, std::size_t c) {
  Record r;
  const std::string_view whole(text, len);
  std::size_t i = c + 1;
  std::size_t width = 0;
  std::size_t lastStart = i;
  std::size_t digitAfterHash = npos;
  bool limited = false;
  for (;;) {
    // The width limit is tested before the end of the text and the white space: a
    // record that fills all 80 ends by the limit's rules even when the text ends or a
    // blank follows right there.
    if (width >= kRecordWidth) {
      limited = true;
      break;
    }
    if (i >= len) break;
    const unsigned char cls = kClasses.of[static_cast<unsigned char>(text[i])];
    if (cls != kWide) {
      if (cls == kSpace) break;
      switch (cls) {
        case kAt:
          if (r.at == npos) r.at = i;
          break;
        case kDollar:
          if (r.dollar == npos) r.dollar = i;
          break;
        case kHash:
          if (r.hash == npos) r.hash = i;
          break;
        case kDigit:
          if (r.hash != npos && digitAfterHash == npos) digitAfterHash = i;
          break;
        default:
          break;
      }
      lastStart = i;
      ++i;
      ++width;
    } else {
      const std::size_t n = qb::Utf8CharLength(whole, i);
      const std::size_t w = n == 1 ? 1 : 2;
      // A character that would straddle the limit is left out whole.
      if (width + w > kRecordWidth) {
        limited = true;
        break;
      }
      lastStart = i;
      i += n;
      width += w;
    }
  }
  r.end = i;
  if (limited) {
    if (digitAfterHash != npos) {
      r.end = digitAfterHash;
    } else if (i < len && qb::IsCSpace(static_cast<unsigned char>(text[i]))) {
      r.end = lastStart;
    }
  }
  // Markers at or after the end belong to whatever follows.
  if (r.at != npos && r.at >= r.end) r.at = npos;
  if (r.dollar != npos && r.dollar >= r.end) r.dollar = npos;
  if (r.hash != npos && r.hash >= r.end) r.hash = npos;
  return r;
}

// The text from just after `from` up to `to`; empty when the markers stand the other
// way round.
std::string_view Between(const char* text, std::size_t from, std::size_t to) {
  if (to <= from + 1) return {};
  return std::string_view(text + from + 1, to - from - 1);
}

const char* ClassifyType(std::string_view text) {
  static constexpr const char* kExact[] = {"HTTP", "HTTPS", "SOCKS4", "SOCKS5", "FTP", "GOPHER"};
  static constexpr const char* kContained[] = {"HTTPS", "HTTP", "SOCKS4", "SOCKS5", "FTP", "GOPHER"};
  if (text.empty()) return nullptr;
  char buf[kLineBufferSize];
  const std::size_t n = text.size() < sizeof buf ? text.size() : sizeof buf;
  for (std::size_t i = 0; i < n; ++i) buf[i] = qb::AsciiUpper(text[i]);
  const std::string_view upper(buf, n);
  if (upper == "SOCKS") return "SOCKS5";
  for (const char* t : kExact) {
    if (upper == t) return t;
  }
  for (const char* t : kContained) {
    if (upper.find(t) != npos) return t;
  }
  return nullptr;
}

// Decimal digits of a number up to 65535.
inline char* AppendUnsigned(char* out, unsigned v) {
  if (v >= 10000) *out++ = static_cast<char>('0' + v / 10000);
  if (v >= 1000) *out++ = static_cast<char>('0' + v / 1000 % 10);
  if (v >= 100) *out++ = static_cast<char>('0' + v / 100 % 10);
  if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
  *out++ = static_cast<char>('0' + v % 10);
  return out;
}

inline char* AppendText(char* out, std::string_view s) {
  // An absent field is an empty view whose data() is null, and memcpy must never be
  // handed a null pointer, even for no bytes.
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

}  // namespace

const char* ProxyTypeNamed(std::string_view text) {
  return ClassifyType(text);
}

bool HasMarkupEndTag(std::string_view text) {
  return HasEndTag(text.data(), text.size());
}

void BlankMarkupFrom(char* text, std::size_t len, bool inMarkup) {
  BlankMarkup(text, len, inMarkup);
}

std::size_t ScanProxies(char* text, std::size_t len, ProxyLineSink sink, std::size_t maxFound, bool* more,
                        std::size_t* named) {
  if (text == nullptr || len == 0) return 0;
  if (HasEndTag(text, len)) {
    // Markup makes a text a page, whose running text never gives a name.
    BlankMarkup(text, len, false);
    named = nullptr;
  }
  return ScanProxiesFrom(text, len, 0, sink, maxFound, more, named);
}

std::size_t ScanProxiesFrom(char* text, std::size_t len, std::size_t from, ProxyLineSink sink,
                            std::size_t maxFound, bool* more, std::size_t* named) {
  std::size_t found = 0;
  std::size_t pos = from;
  std::size_t namesTriedTo = 0;  // the lines before this were read for a name
  char line[kLineBufferSize];
  while (pos < len) {
    const char* hit = static_cast<const char*>(std::memchr(text + pos, ':', len - pos));
    if (!hit) break;
    const std::size_t c = static_cast<std::size_t>(hit - text);
    pos = c + 1;

    Address addr;
    Ipv6Address v6;
    const bool v4 = ReadAddress(text, c, addr);
    if (!v4 && !ReadBracketedIpv6(text, c, v6)) {
      if (named == nullptr || c < namesTriedTo) continue;
      // The first colon of a line that holds no address proxy: the line may be one
      // named by a host name, read once as a whole.
      std::size_t ls = c;
      while (ls > from && c - ls < kLongestNamedLine && text[ls - 1] != '\n') --ls;
      const char* nl = static_cast<const char*>(std::memchr(text + c, '\n', len - c));
      const std::size_t le = nl ? static_cast<std::size_t>(nl - text) : len;
      namesTriedTo = le;
      // A line that began further back is too long to be one, and is never read from its middle.
      if (ls > from && text[ls - 1] != '\n') continue;
      std::string nameLine;
      FoundCredentials nameCredentials;
      bool nameHasCredentials = false;
      Overloaded take{[&](std::string_view l, const FoundCredentials* cr) {
                        nameLine.assign(l);
                        if (cr) nameCredentials = *cr;
                        nameHasCredentials = cr != nullptr;
                      },
                      [&](ProxyRefused) { sink.Refused(); }};
      if (ScanHostLine(std::string_view(text + ls, le - ls), take) == 0) continue;
      if (found + *named == maxFound) {
        if (more) *more = true;
        break;
      }
      ++*named;
      sink(nameLine, nameHasCredentials ? &nameCredentials : nullptr, 0);
      pos = le;
      continue;
    }
    const std::size_t start = v4 ? addr.start : v6.start;

    const Record r = ScanRecord(text, len, c);
    // After an IPv6 address the scan goes on from its colon, not past its record: the
    // dotted addresses in the rest of the text are found exactly as without it.
    if (v4) pos = r.end + 1;

    const std::size_t portEnd = r.at != npos       ? r.at
                                : r.dollar != npos ? r.dollar
                                : r.hash != npos   ? r.hash
                                                   : r.end;
    const long long port = LeadingNumber(Between(text, c, portEnd));
    if (port < 1 || port > 65535) {
      // In a URL it was meant for a proxy.
      if (SchemeBefore(text, start)) sink.Refused();
      continue;
    }

    const char* type = "HTTP";
    if (r.at != npos) {
      const std::size_t typeEnd = r.dollar != npos ? r.dollar : r.hash != npos ? r.hash : r.end;
      type = ClassifyType(Between(text, r.at, typeEnd));
      if (!type) continue;
    }
    const std::optional<SchemePrefix> scheme = SchemeBefore(text, start);
    if (scheme && r.at == npos) {
      // A scheme that names no proxy (rtsp://, ssh://) makes the address no proxy.
      if (*scheme->type == '\0') {
        sink.Refused();
        continue;
      }
      type = scheme->type;
    }
    // The credentials: in the URL, or after the port of "a.b.c.d:port:user:password".
    FoundCredentials credentials;
    bool hasCredentials = false;
    if (scheme && !scheme->userinfo.empty()) {
      // A user name or password that cannot be used makes the whole line unusable.
      if (!SplitUserInfo(scheme->userinfo, true, credentials)) {
        sink.Refused();
        continue;
      }
      hasCredentials = true;
    } else if (portEnd == r.end) {
      const std::string_view rest = Between(text, c, r.end);
      const std::size_t colon = rest.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view info = rest.substr(colon + 1);
        const std::size_t second = info.find(':');
        // Exactly two more fields, the first no address: anything else was never a
        // credential, and the proxy stays as it always was found.
        if (second != std::string_view::npos && info.find(':', second + 1) == std::string_view::npos &&
            !LooksLikeAddress(info.substr(0, second)) && SplitUserInfo(info, false, credentials))
          hasCredentials = true;
      }
    }

    std::string_view status;
    if (r.dollar != npos) {
      status = Between(text, r.dollar, r.hash != npos ? r.hash : r.end);
      // A character is never wider than its bytes: a short text needs no measuring.
      if (status.size() > kMaxStatusWidth && qb::LegacyWidth(status) > kMaxStatusWidth) status = {};
    }
    std::string_view remark;
    if (r.hash != npos) {
      remark = Between(text, r.hash, r.end);
      if (remark.size() > kMaxRemarkWidth && qb::LegacyWidth(remark) > kMaxRemarkWidth) remark = {};
    }

    // Ports up to 23 are not web proxies.
    if (port <= 23 && (std::strcmp(type, "HTTP") == 0 || std::strcmp(type, "HTTPS") == 0)) continue;

    char* out = line;
    if (v4) {
      for (int k = 0; k < 4; ++k) {
        out = AppendUnsigned(out, addr.part[k]);
        *out++ = k < 3 ? '.' : ':';
      }
    } else {
      out = AppendText(out, std::string_view(v6.text, v6.length));
      *out++ = ':';
    }
    out = AppendUnsigned(out, static_cast<unsigned>(port));
    *out++ = '@';
    out = AppendText(out, type);
    *out++ = '$';
    out = AppendText(out, status);
    *out++ = '#';
    out = AppendText(out, remark);

    if (found + (named ? *named : 0) == maxFound) {
      // Only now is it known that the text holds more than the bound.
      if (more) *more = true;
      break;
    }
    ++found;
    const std::string_view foundLine(line, static_cast<std::size_t>(out - line));
    if (!v4) {
      // The "[" goes, so that a later pass does not find it again; the bytes before
      // the colon stay what the dotted-address reading saw.
      text[v6.start] = ' ';
      sink(foundLine, hasCredentials ? &credentials : nullptr, 0);
      continue;
    }
    // Blank the dots so that a later pass over the same text does not find it again.
    for (std::size_t d : addr.dot) text[d] = ' ';
    const std::uint32_t address = addr.part[0] << 24 | addr.part[1] << 16 | addr.part[2] << 8 | addr.part[3];
    sink(foundLine, hasCredentials ? &credentials : nullptr,
         PackedProxyKeyOf(address, static_cast<unsigned>(port), type));
  }
  return found;
}

std::size_t ExtractProxies(std::string& text) {
  g_aExtractedLines.clear();
  return ScanProxies(text.data(), text.size(),
                     [](std::string_view line) { g_aExtractedLines.emplace_back(line); });
}

void FuzzyPrepare(std::string& text) {
  if (text.empty()) return;
  for (char& ch : text) {
    if (!IsDigitChar(ch) && ch != '.') ch = ' ';
  }
  // In place: dropping blanks only ever moves characters to the left.
  const std::size_t n = text.size();
  std::size_t in = 0, out = 0;
  while (in < n) {
    const char ch = text[in++];
    text[out++] = ch;
    if (ch != '.' || in >= n || !IsDigitChar(text[in])) continue;
    while (in < n && IsDigitChar(text[in])) text[out++] = text[in++];
    if (in < n && text[in] == ' ') {
      ++in;  // before writing: out may stand on this very blank
      text[out++] = ':';
      while (in < n && text[in] == ' ') ++in;
    }
  }
  text.resize(out);
}

std::size_t ExtractWholeText(std::string text, bool ambiguous, ProxyLineSink sink, std::size_t maxFound,
                             bool* capped, TextKind kind) {
  bool more = false;
  std::size_t named = 0;
  // Tables are read before the strict pass blanks their markup.
  const std::vector<TableRow> rows = ambiguous ? ReadProxyTables(text) : std::vector<TableRow>();
  std::size_t count =
      ScanProxies(text.data(), text.size(), sink, maxFound, &more, kind == TextKind::List ? &named : nullptr);
  if (!more && ambiguous && count <= kFuzzyPassLimit) {
    for (const TableRow& row : rows) {
      if (count + named == maxFound) {
        more = true;
        break;
      }
      sink(row.line, nullptr, row.key);
      ++count;
    }
  }
  if (!more && ambiguous && count <= kFuzzyPassLimit) {
    BlankTableRows(text, rows);
    FuzzyPrepare(text);
    count += ScanProxies(text.data(), text.size(), sink, maxFound - count - named, &more);
  }
  if (capped) *capped = more;
  return count + named;
}

namespace {

bool IsHostNameChar(char c) {
  // "_" is no host name character, but a line that holds one is a mistyped name to
  // refuse, not running text.
  return IsDigitChar(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the scan of ScanProxies would take anything from the line: a dotted address
// or a bracketed IPv6 address before a colon. Such a line is left to it whole, so
// that the proxies of dotted addresses are found exactly as they always were.
bool HoldsAddressProxy(const char* text, std::size_t len) {
  for (std::size_t c = 0; c < len; ++c) {
    if (text[c] != ':') continue;
    Address a;
    Ipv6Address v6;
    if (ReadAddress(text, c, a) || ReadBracketedIpv6(text, c, v6)) return true;
  }
  return false;
}

}  // namespace

std::size_t ScanHostLine(std::string_view raw, ProxyLineSink sink) {
  const std::string_view line = Trim(raw);
  // The shortest named proxy is "a.bc:1"; a line longer than the longest name with a
  // log-on and a remark is no such line.
  if (line.size() < 6 || line.size() > kLongestNamedLine) return 0;
  // Most lines of a list begin with a dotted address: they are the scan's, told apart
  // before anything else is looked at.
  {
    std::size_t k = 0;
    while (k < line.size() && (IsDigitChar(line[k]) || line[k] == '.')) ++k;
    if (k > 0 && k < line.size() && line[k] == ':') return 0;
  }
  // Markup is a page's; a line holding a dotted or bracketed proxy anywhere is the
  // scan's, also to refuse. Looked at only once the line has the shape of a named one.
  auto scans = [&] {
    return line.find_first_of("<>") != npos || HoldsAddressProxy(line.data(), line.size());
  };
  auto refuse = [&] {
    if (!scans()) sink.Refused();
    return std::size_t{0};
  };

  std::size_t i = 0;
  const char* type = "HTTP";
  bool fromScheme = false;
  std::string_view userinfo;
  const std::size_t sep = line.find("://");
  if (sep != npos && sep > 0 && sep <= 8) {
    bool scheme = true;
    for (std::size_t k = 0; k < sep; ++k) scheme = scheme && IsSchemeChar(line[k]);
    if (scheme) {
      const std::optional<SchemePrefix> prefix = SchemeBefore(line.data(), sep + 3);
      if (!prefix) return 0;
      fromScheme = true;
      type = prefix->type;
      i = sep + 3;
      const std::size_t at = line.rfind('@');
      if (at != npos && at > i) {
        userinfo = line.substr(i, at - i);
        i = at + 1;
      }
    }
  }

  // The host: a bracketed text (only ever refused here; a good one is the scan's) or a name.
  const std::string_view rest = line.substr(i);
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    const bool shaped = close != npos && rest.find_first_of(" \t") == npos;
    // A zone index, no port, or no IPv6 address inside ("[proxies]" is a heading).
    if (shaped && rest.substr(0, close).find(':') != npos) refuse();
    return 0;
  }
  std::size_t h = 0;
  while (h < rest.size() && IsHostNameChar(rest[h])) ++h;
  if (h == 0 || h >= rest.size() || rest[h] != ':') return 0;
  const std::string_view hostText = rest.substr(0, h);
  // Digits and dots are a dotted address, or a mistyped one: never a name.
  if (hostText.find_first_not_of("0123456789.") == npos) return 0;
  // Only a name with a dot (or localhost): a line such as "Total:200" is no proxy.
  if (hostText.find('.') == npos && !AsciiCaseEqual(hostText, "localhost")) return 0;

  std::size_t p = h + 1;
  std::size_t digits = 0;
  long long port = 0;
  while (p < rest.size() && IsDigitChar(rest[p]) && digits < 6) {
    port = port * 10 + (rest[p++] - '0');
    ++digits;
  }
  if (digits == 0) return 0;
  std::string_view tail = rest.substr(p);

  FoundCredentials credentials;
  bool hasCredentials = false;
  std::string_view status, remark;
  if (fromScheme) {
    if (tail == "/") tail = {};
    if (!tail.empty()) return 0;  // a path: some other URL
  } else if (!tail.empty() && tail.front() == ':') {
    // "host:port:user:password": exactly two more fields.
    const std::string_view info = tail.substr(1);
    const std::size_t second = info.find(':');
    if (second == npos || info.find(':', second + 1) != npos || info.find_first_of(" \t") != npos) return 0;
    if (!SplitUserInfo(info, false, credentials)) return refuse();
    hasCredentials = true;
    tail = {};
  } else if (!tail.empty()) {
    // The list line's tail, read as the scan reads it: "@type", "$time-or-status", "#remark".
    if (tail.front() != '@' && tail.front() != '$' && tail.front() != '#') return 0;
    const std::size_t hash = tail.find('#');
    const std::string_view fields = tail.substr(0, hash);
    if (fields.find_first_of(" \t") != npos) return 0;
    if (hash != npos) {
      remark = tail.substr(hash + 1);
      if (remark.size() > kMaxRemarkWidth && qb::LegacyWidth(remark) > kMaxRemarkWidth) remark = {};
    }
    const std::size_t dollar = fields.find('$');
    if (dollar != npos) {
      status = fields.substr(dollar + 1);
      if (status.size() > kMaxStatusWidth && qb::LegacyWidth(status) > kMaxStatusWidth) status = {};
    }
    const std::size_t at = fields.find('@');
    if (at != npos && (dollar == npos || at < dollar)) {
      type = ClassifyType(fields.substr(at + 1, (dollar == npos ? fields.size() : dollar) - at - 1));
      if (!type) return 0;
    }
  }

  if (scans()) return 0;
  HostFault fault = HostFault::None;
  const std::optional<ProxyHost> host = ParseProxyHost(hostText, &fault);
  if (!host || host->kind != HostKind::Name || *type == '\0' || port < 1 || port > 65535) return refuse();
  if (fromScheme && !userinfo.empty()) {
    if (!SplitUserInfo(userinfo, true, credentials)) return refuse();
    hasCredentials = true;
  }
  // Ports up to 23 are not web proxies.
  if (port <= 23 && (std::strcmp(type, "HTTP") == 0 || std::strcmp(type, "HTTPS") == 0)) return 0;

  std::string out = host->text;
  out.push_back(':');
  out.append(std::to_string(port));
  out.push_back('@');
  out.append(type);
  out.push_back('$');
  out.append(status);
  out.push_back('#');
  out.append(Trim(remark));
  sink(out, hasCredentials ? &credentials : nullptr, 0);
  return 1;
}

namespace {

// verify --format jsonl writes each proxy as a JSON object of its list line's fields;
// such a line is read as the list line it stands for, so that an output imports with
// its types and results. False for any other line.
bool JsonProxyLine(std::string_view raw, std::string& out) {
  if (raw.find("\"address\"") == std::string_view::npos) return false;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(
      QByteArray::fromRawData(raw.data(), static_cast<qsizetype>(raw.size())), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  const QJsonObject o = doc.object();
  auto field = [&o](const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? std::to_string(v.toInteger()) : v.toString().toStdString();
  };
  const std::string address = field("address");
  const std::string port = field("port");
  if (address.empty() || port.empty()) return false;
  const std::string type = field("type");
  out = address + ":" + port;
  if (!type.empty()) out += "@" + type;
  out += "$" + field("status") + "#" + field("remark");
  return true;
}

// A line of a file as the import reads it: without a CR at its end, a jsonl line of a
// verify output as the list line it stands for (then in json), decoded from GB18030
// when it is not valid UTF-8. The view is raw's or one of the two strings'.
std::string_view ImportLine(std::string_view raw, std::string& json, std::string& decoded) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (!raw.empty() && raw.front() == '{' && JsonProxyLine(raw, json)) raw = json;
  if (!IsAscii(raw.data(), raw.size()) && !qb::IsValidUtf8(raw)) {
    decoded = qb::DecodeLegacyLine(raw);
    return decoded;
  }
  return raw;
}

// The import of a file, fed one line at a time.
class FileLineExtractor {
 public:
  // tables: the proxy tables are read too (a whole file; a range leaves them to
  // ReadFileTables).
  FileLineExtractor(bool ambiguous, ProxyLineSink sink, bool tables = false)
      : m_gather(ambiguous), m_sink(sink) {
    if (ambiguous && tables) m_tables.emplace();
  }

  // One line without its line break.
  void Line(std::string_view raw) { Scan(raw, nullptr); }
  // The same for a line that the scan may change where it stands.
  void LineInPlace(char* data, std::size_t n) { Scan(std::string_view(data, n), data); }

  // Every line of `bytes`, with the line ends of a file read from disk; the last one
  // counts without a line end too.
  void Lines(std::string_view bytes) {
    qb::LineEndFinder ends(bytes.data(), bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      const std::size_t end = ends.Next(pos);
      Line(bytes.substr(pos, end - pos));
      if (end == bytes.size()) return;
      pos = ends.After(end);
    }
  }

  std::size_t Finish() {
    std::vector<TableRow> rows;
    if (m_tables && m_count <= kFuzzyPassLimit) {
      rows = m_tables->Finish();
      for (const TableRow& row : rows) m_sink(row.line, nullptr, row.key);
      m_count += rows.size();
    }
    if (m_gather && m_count <= kFuzzyPassLimit) {
      BlankTableRows(m_gathered, rows);
      m_count += ScanFuzzy(m_gathered, m_sink);
    }
    return m_count + m_named;
  }

  // The proxies of dotted and bracketed addresses, which decide the fuzzy pass, and
  // those named by host names, which never do.
  std::size_t Count() const { return m_count; }
  std::size_t Named() const { return m_named; }
  // The rows of the proxy tables, when they are read.
  std::vector<TableRow> TakeTableRows() {
    return m_tables && m_count <= kFuzzyPassLimit ? m_tables->Finish() : std::vector<TableRow>();
  }
  // The lines gathered for the fuzzy pass; empty once the count passed the limit.
  std::string TakeGathered() { return m_gather ? std::move(m_gathered) : std::string(); }

 private:
  // writable: the line's own bytes when the scan may blank them there, else nullptr.
  void Scan(std::string_view raw, char* writable) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!raw.empty() && raw.front() == '{' && JsonProxyLine(raw, m_json)) {
      raw = m_json;
      writable = nullptr;
    }
    // A line without a colon holds no proxy (decoding cannot make or take one); it
    // only matters when it is gathered for the fuzzy pass or read for tables.
    if (!m_gather && !m_tables && std::memchr(raw.data(), ':', raw.size()) == nullptr) return;

    std::size_t n;
    char* text = Decoded(raw, writable, n);
    // Before the scan, which may blank parts of the line where it stands.
    if (m_tables) {
      // Tables are read only while the strict pass found few, as the fuzzy pass runs.
      if (m_count > kFuzzyPassLimit)
        m_tables.reset();
      else
        m_tables->FeedLine(std::string_view(text, n));
    }
    if (!m_gather && std::memchr(text, ':', n) == nullptr) return;
    // Before the scan, which may blank parts of the line where it stands.
    m_named += ScanHostLine(std::string_view(text, n), m_sink);
    m_count += ScanProxies(text, n, m_sink);
    if (m_gather) {
      // Only gathered while the fuzzy pass can still happen: once the count passes
      // the limit it never comes back under it.
      if (m_count > kFuzzyPassLimit) {
        m_gather = false;
        std::string().swap(m_gathered);
      } else {
        m_gathered.append(text, n).push_back('\n');
      }
    }
  }

  // The line decoded, in its own bytes when the scan may change them there (writable),
  // else in m_line.
  char* Decoded(std::string_view raw, char* writable, std::size_t& n) {
    if (!IsAscii(raw.data(), raw.size()) && !qb::IsValidUtf8(raw)) {
      m_line = qb::DecodeLegacyLine(raw);
    } else if (writable) {
      n = raw.size();
      return writable;
    } else {
      m_line.assign(raw);
    }
    n = m_line.size();
    return m_line.data();
  }

  bool m_gather;
  ProxyLineSink m_sink;
  std::optional<CTableStream> m_tables;
  std::size_t m_count = 0;
  std::size_t m_named = 0;
  std::string m_line;
  std::string m_json;
  std::string m_gathered;
};

// Feeds x the lines of fd that start at a byte offset in [begin, end).
bool ReadLinesInRange(int fd, std::uint64_t begin, std::uint64_t end, FileLineExtractor& x) {
  return qb::ForEachLineInRange(fd, begin, end, [&](char* line, std::size_t n) { x.LineInPlace(line, n); });
}

}  // namespace

std::size_t ExtractFileText(std::string_view bytes, bool ambiguous, ProxyLineSink sink) {
  FileLineExtractor x(ambiguous, sink, true);
  x.Lines(bytes);
  return x.Finish();
}

std::optional<std::size_t> ExtractFile(const std::string& path, bool ambiguous, ProxyLineSink sink) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileLineExtractor x(ambiguous, sink, true);
  const bool read = ReadLinesInRange(fd, 0, kToEndOfFile, x);
  ::close(fd);
  if (!read) return std::nullopt;
  return x.Finish();
}

std::optional<FileRangeScan> ScanFileRange(int fd, std::uint64_t begin, std::uint64_t end, bool gather,
                                           ProxyLineSink sink, bool tables) {
  FileLineExtractor x(gather, sink, tables);
  if (!ReadLinesInRange(fd, begin, end, x)) return std::nullopt;
  FileRangeScan scan;
  scan.found = x.Count();
  scan.named = x.Named();
  scan.gathered = x.TakeGathered();
  scan.tableRows = x.TakeTableRows();
  return scan;
}

std::optional<std::vector<TableRow>> ReadFileTables(int fd, std::uint64_t begin) {
  CTableStream stream;
  std::string json, decoded;
  const bool read = qb::ForEachLineInRange(fd, begin, kToEndOfFile, [&](char* line, std::size_t n) {
    stream.FeedLine(ImportLine(std::string_view(line, n), json, decoded));
  });
  if (!read) return std::nullopt;
  return stream.Finish();
}

std::size_t ScanFuzzy(std::string& text, ProxyLineSink sink) {
  FuzzyPrepare(text);
  return ScanProxies(text.data(), text.size(), sink);
}

}  // namespace qb
