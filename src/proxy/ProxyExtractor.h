// Finds proxies in arbitrary text (list files, saved or downloaded web pages, the
// clipboard) and turns each into a normalised proxy line
// "a.b.c.d:port@TYPE$time-or-status#remark", with all four separators always present.
//
// The scanner works on bytes of UTF-8 text and changes the text in place: HTML markup
// is blanked when the text contains one of the known end tags, and the dots of every
// accepted address are blanked so that a second pass over the same text does not find
// it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/Files.h"
#include "proxy/ProxyEntry.h"
#include "proxy/ProxyTables.h"

namespace qb {

// The lines found by the last ExtractProxies call, in text order.
extern std::vector<std::string> g_aExtractedLines;

// The user name and password that came with a found proxy ("socks5://user:pw@a:p",
// "a:p:user:pw"), URL escapes decoded. Never part of the line: the list file keeps its
// five fields.
using FoundCredentials = ProxyCredentials;

// Told for a text that has the form of a proxy of today's tools but cannot be one: a
// scheme that names no proxy type, a port out of range after a scheme, a user name or
// password that cannot be used. Such a line is not recognised, never half-imported.
struct ProxyRefused {};

// A non-owning reference to a callable taking one found line, and optionally the
// credentials that came with it (a callable of (line, const FoundCredentials*) gets
// them, null when there are none; one of (line) does not) and the line's packed key
// (one of (line, const FoundCredentials*, std::uint64_t) gets PackedProxyKey of the
// line's fields, which the scanner has in hand), and optionally told of refused texts
// (a callable that also takes ProxyRefused). The views it gets are only valid during
// the call. Cheap to copy; the callable must outlive the call that receives the sink.
class ProxyLineSink {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ProxyLineSink>>>
  ProxyLineSink(F&& f)  // NOLINT: implicit on purpose, so that lambdas pass straight in
      : m_obj(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        m_refused(RefusedThunk<std::remove_reference_t<F>>()),
        m_call([](void* obj, std::string_view line, const FoundCredentials* credentials, std::uint64_t key) {
          using Callable = std::remove_reference_t<F>;
          auto& call = *static_cast<Callable*>(obj);
          if constexpr (std::is_invocable_v<Callable&, std::string_view, const FoundCredentials*,
                                            std::uint64_t>) {
            call(line, credentials, key);
          } else if constexpr (std::is_invocable_v<Callable&, std::string_view, const FoundCredentials*>) {
            (void)key;
            call(line, credentials);
          } else {
            (void)credentials;
            (void)key;
            call(line);
          }
        }) {}

  void operator()(std::string_view line, const FoundCredentials* credentials = nullptr,
                  std::uint64_t key = 0) const {
    m_call(m_obj, line, credentials, key);
  }
  void Refused() const {
    if (m_refused) m_refused(m_obj);
  }

 private:
  template <class F>
  static constexpr void (*RefusedThunk())(void*) {
    if constexpr (std::is_invocable_v<F&, ProxyRefused>) {
      return [](void* obj) { (*static_cast<F*>(obj))(ProxyRefused{}); };
    } else {
      return nullptr;
    }
  }

  void* m_obj;
  void (*m_refused)(void*);
  void (*m_call)(void*, std::string_view, const FoundCredentials*, std::uint64_t);
};

// A sink of several callables, one per kind of call: Overloaded{[&](std::string_view
// line, const FoundCredentials* c) {...}, [&](ProxyRefused) {...}}.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// No bound on the proxies taken from one text.
inline constexpr std::size_t kNoProxyLimit = SIZE_MAX;

// The scanner itself: finds the proxies in text[0, len), changes the text in place as
// described above, and hands every found line to the sink. Returns the number found.
// At most maxFound lines are handed on; when the text holds one more, the scan stops
// there and sets *more (left alone otherwise). With `named`, the text is a list: its
// lines named by host names (ScanHostLine) go to the sink too, in text order, counted
// in *named and not in the result (unless the text holds markup: then it is a page).
std::size_t ScanProxies(char* text, std::size_t len, ProxyLineSink sink, std::size_t maxFound = kNoProxyLimit,
                        bool* more = nullptr, std::size_t* named = nullptr);

// The two steps of ScanProxies, for a text that is scanned in parts (PastedText.h).
// Whether ScanProxies blanks the markup of this text.
bool HasMarkupEndTag(std::string_view text);
// Blanks the markup as ScanProxies does; inMarkup tells that an earlier part ended
// after a "<" that no ">" closed.
void BlankMarkupFrom(char* text, std::size_t len, bool inMarkup);
// The scan of ScanProxies without its markup step, taking the colons from `from` on:
// the bytes before it are only read as what stands before an address there.
std::size_t ScanProxiesFrom(char* text, std::size_t len, std::size_t from, ProxyLineSink sink,
                            std::size_t maxFound = kNoProxyLimit, bool* more = nullptr,
                            std::size_t* named = nullptr);

// A line that is one proxy as a whole, named by a host name: "gw.example:8080",
// "gw.example:8080@SOCKS5$1.2#remark", "gw.example:8080:user:password",
// "socks5://user:password@gw.example:1080". Names are taken only from such lines (a
// list file, a pasted list, the inputs of merge and verify), never out of running
// text, where every "example.com:80" would become a proxy. A line that holds a proxy
// of a dotted or bracketed address is left to ScanProxies whole. A line in one of
// these forms that cannot be a proxy (a name over 253 bytes or with a label over 63,
// an IPv6 address with a zone index or without a port, a port out of range) is told
// to the sink as refused. Returns 1 when the line's proxy went to the sink, else 0.
std::size_t ScanHostLine(std::string_view line, ProxyLineSink sink);

// The type an "@type" text of a typed list names, as the scan reads it ("socks" is
// SOCKS5, "http,https" HTTPS); nullptr when it names none.
const char* ProxyTypeNamed(std::string_view text);

// Empties g_aExtractedLines and fills it with the proxies of text. Returns their number.
std::size_t ExtractProxies(std::string& text);

// Rewrites text for the fuzzy pass: everything but digits and dots becomes a blank,
// and an address followed by blanks and a port becomes address ":" port.
void FuzzyPrepare(std::string& text);

// The fuzzy pass runs only when the strict pass (and, where they are read, the proxy
// tables) found at most this many proxies.
inline constexpr std::size_t kFuzzyPassLimit = 200;

// A whole text at once (paste, download): the strict pass; when ambiguous is set and
// it found at most kFuzzyPassLimit, the rows of the text's proxy tables (ProxyTables.h,
// read from the text as it was given); then, when those two together found at most
// kFuzzyPassLimit, the fuzzy pass over the text as the strict pass left it, with the
// rows read from tables blanked. Returns the number of
// lines found (duplicates included). All together hand at most maxFound lines to the
// sink; *capped tells whether the text held more.
// A page (a download, an extract) or a list (a paste, a list file): only a list's
// lines may name proxies by host names.
enum class TextKind { Page, List };
std::size_t ExtractWholeText(std::string text, bool ambiguous, ProxyLineSink sink,
                             std::size_t maxFound = kNoProxyLimit, bool* capped = nullptr,
                             TextKind kind = TextKind::Page);

// A file read line by line (import): each line, decoded from GB18030 when it is not
// valid UTF-8, goes through ScanHostLine and the strict pass by itself; when ambiguous is set and the
// strict pass found at most kFuzzyPassLimit, the rows of the file's proxy tables come
// next, and the lines as the strict pass left them (the rows read blanked) are joined
// for one fuzzy pass at the end, which runs when the running count is at most
// kFuzzyPassLimit. Returns the number of lines found.
std::size_t ExtractFileText(std::string_view fileBytes, bool ambiguous, ProxyLineSink sink);
// The same for the file at path, read in blocks rather than whole. nullopt when the
// file cannot be opened or read (a directory, a read error); after a read error part
// way through, the lines found before it have already gone to the sink.
std::optional<std::size_t> ExtractFile(const std::string& path, bool ambiguous, ProxyLineSink sink);

// A part of an import that runs on several threads at once: the lines of the open
// file fd that start at a byte offset in [begin, end), each through the strict pass
// as ExtractFile does (end may be kToEndOfFile). Ranges side by side hand every line
// to exactly one of them. When gather is set, the lines are also kept for the fuzzy
// pass as long as the range found at most kFuzzyPassLimit. nullopt on a read error.
struct FileRangeScan {
  std::size_t found = 0;            // by dotted and bracketed addresses: these count for the fuzzy pass
  std::size_t named = 0;            // by host names (ScanHostLine)
  std::string gathered;             // the range's lines for the fuzzy pass, or empty
  std::vector<TableRow> tableRows;  // with tables: the rows of the range's proxy tables
};
// With tables (and gather), the range's proxy tables are read too, for a range that is
// the whole file (a pipe cannot be read twice); not handed to the sink.
std::optional<FileRangeScan> ScanFileRange(int fd, std::uint64_t begin, std::uint64_t end, bool gather,
                                           ProxyLineSink sink, bool tables = false);
// The rows of the proxy tables in the lines of fd from byte begin on, each line read as
// the import reads it (ScanFileRange's gathered text, before the strict pass); their
// positions are in that text. A range's import leaves tables to this one pass over
// the whole file, since a table may go on over any number of ranges. nullopt on a read
// error.
std::optional<std::vector<TableRow>> ReadFileTables(int fd, std::uint64_t begin);
// The fuzzy pass over gathered lines (changed in place). Returns the number found.
std::size_t ScanFuzzy(std::string& text, ProxyLineSink sink);

}  // namespace qb
