// The proxy text extractor: the lines it finds, what it leaves of the text, the fuzzy
// pass, the import shapes, hostile input, and the extract command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/Text.h"
#include "proxy/ProxyEntry.h"
#include "proxy/ProxyExtractor.h"
#include "support/TempDir.h"
#include "ui/Messages.h"

using namespace qb;

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

Lines Extract(std::string text) {
  ExtractProxies(text);
  return g_aExtractedLines;
}

Lines Whole(std::string text, bool ambiguous, std::size_t* count = nullptr) {
  Lines out;
  const std::size_t n =
      ExtractWholeText(std::move(text), ambiguous, [&](std::string_view l) { out.emplace_back(l); });
  if (count) *count = n;
  return out;
}

Lines FromFile(std::string_view bytes, bool ambiguous, std::size_t* count = nullptr) {
  Lines out;
  const std::size_t n = ExtractFileText(bytes, ambiguous, [&](std::string_view l) { out.emplace_back(l); });
  if (count) *count = n;
  return out;
}

std::string Remark(const std::string& line) {
  const std::size_t hash = line.find('#');
  return hash == std::string::npos ? "<none>" : line.substr(hash + 1);
}

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Everything the extractor emits must be a valid proxy line with a normalised address.
void ExpectWellFormed(const Lines& lines) {
  for (const std::string& l : lines) {
    ProxyFields f;
    ASSERT_TRUE(ParseProxyLine(l, f)) << l;
    int parts[4];
    char tail = 0;
    ASSERT_EQ(std::sscanf(f.addr.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail),
              4)
        << l;
    for (int p : parts) EXPECT_TRUE(p >= 0 && p <= 255) << l;
    EXPECT_LE(l.size(), 256u) << l;
  }
}

}  // namespace

TEST(ExtractorLines, NormalisesAddressPortAndAlwaysWritesFourSeparators) {
  EXPECT_EQ(Extract("61.50.172.138:80"), Lines{"61.50.172.138:80@HTTP$#"});
  EXPECT_EQ(Extract("061.050.172.138:080"), Lines{"61.50.172.138:80@HTTP$#"});
  EXPECT_EQ(Extract("61.50.172.138:80@HTTP$未验证#该代理不太稳定"),
            Lines{"61.50.172.138:80@HTTP$未验证#该代理不太稳定"});
  // The port is read as by atoi.
  EXPECT_EQ(Extract("1.2.3.4:8080abc"), Lines{"1.2.3.4:8080@HTTP$#"});
  EXPECT_EQ(Extract("see 1.2.3.4:65535, 1.2.3.5:65536 1.2.3.6:0"), Lines{"1.2.3.4:65535@HTTP$#"});
  // Text order, several per text; a time-or-status without remark.
  EXPECT_EQ(Extract("1.1.1.1:3128$1.5\t2.2.2.2:8000@socks4\r\n"),
            (Lines{"1.1.1.1:3128@HTTP$1.5#", "2.2.2.2:8000@SOCKS4$#"}));
}

TEST(ExtractorLines, TypeIsExactOrTheFirstContainedName) {
  EXPECT_EQ(Extract("61.50.172.138:1080@socks"), Lines{"61.50.172.138:1080@SOCKS5$#"});
  EXPECT_EQ(Extract("61.50.172.138:1080@Socks4"), Lines{"61.50.172.138:1080@SOCKS4$#"});
  EXPECT_EQ(Extract("61.50.172.138:80@http-anonymous"), Lines{"61.50.172.138:80@HTTP$#"});
  EXPECT_EQ(Extract("61.50.172.138:443@HTTPS-elite"), Lines{"61.50.172.138:443@HTTPS$#"});
  EXPECT_EQ(Extract("61.50.172.138:70@gopher"), Lines{"61.50.172.138:70@GOPHER$#"});
  EXPECT_EQ(Extract("61.50.172.138:80@xftpx"), Lines{"61.50.172.138:80@FTP$#"});
  EXPECT_TRUE(Extract("61.50.172.138:80@TELNET").empty());
  EXPECT_TRUE(Extract("61.50.172.138:80@").empty());
}

// Today's tools write their lists as URLs: the scheme says the type, unless an
// "@type" after the port says otherwise; a scheme that names no proxy makes the
// address none.
TEST(ExtractorLines, ASchemeBeforeTheAddressGivesItsType) {
  EXPECT_EQ(
      Extract("socks5://127.0.0.1:1080\nsocks4://127.0.0.2:1081\nSOCKS5H://127.0.0.3:1082\n"
              "socks4a://127.0.0.5:1083\nhttps://127.0.0.6:8443/\nhttp://127.0.0.7:8080 ftp://127.0.0.8:21"),
      (Lines{"127.0.0.1:1080@SOCKS5$#", "127.0.0.2:1081@SOCKS4$#", "127.0.0.3:1082@SOCKS5$#",
             "127.0.0.5:1083@SOCKS4$#", "127.0.0.6:8443@HTTPS$#", "127.0.0.7:8080@HTTP$#",
             "127.0.0.8:21@FTP$#"}));
  // After a user name and password too.
  EXPECT_EQ(Extract("socks5://alice:secret@127.0.0.4:1082"), Lines{"127.0.0.4:1082@SOCKS5$#"});
  EXPECT_EQ(Extract("socks5://127.0.0.4:1082@HTTP$1.5"), Lines{"127.0.0.4:1082@HTTP$1.5#"});
  EXPECT_TRUE(Extract("rtsp://127.0.0.9:554/live ssh://127.0.0.9:2222").empty());
  // No scheme: what it always was, also after a bare "@" or a scheme on another line.
  EXPECT_EQ(Extract("mail alice@127.0.0.9:8080"), Lines{"127.0.0.9:8080@HTTP$#"});
  EXPECT_EQ(Extract("socks5://\n127.0.0.9:8080 x://127.0.0.9:8081"), (Lines{"127.0.0.9:8080@HTTP$#"}));
}

// The user name and password of a URL, or after the port of "a:p:user:password",
// come beside the line, never in it.
TEST(ExtractorLines, CredentialsComeBesideTheLine) {
  std::vector<std::string> got;
  ExtractWholeText(
      "socks5://alice:s%40cret@127.0.0.4:1082\nhttp://bob@127.0.0.5:8080\n127.0.0.6:3128:carol:pw:x\n"
      "127.0.0.7:3128:dave:pa$$\n127.0.0.8:3128:127.0.0.9:80\n127.0.0.10:3128:erin:p@w\n"
      "127.0.0.11:3128:frank:pw 127.0.0.12:8080\n",
      false, [&](std::string_view line, const FoundCredentials* c) {
        got.push_back(std::string(line) + (c ? " " + c->user + "/" + c->password : std::string()));
      });
  EXPECT_EQ(got, (std::vector<std::string>{
                     "127.0.0.4:1082@SOCKS5$# alice/s@cret",
                     "127.0.0.5:8080@HTTP$# bob/",
                     "127.0.0.6:3128@HTTP$#",   // three fields after the port: not a log-on
                     "127.0.0.7:3128@HTTP$$#",  // "$" begins the status, as it always did
                     "127.0.0.8:3128@HTTP$#",   // the next address, run on
                     // "@" begins the type, as it always did: "w" is none, so no proxy
                     "127.0.0.11:3128@HTTP$# frank/pw",
                     "127.0.0.12:8080@HTTP$#",
                 }));
  // A user name or password with a control character makes the line none, and so do
  // a scheme that names no proxy and a port out of range after a scheme: each is told.
  std::size_t refused = 0;
  got.clear();
  Overloaded sink{[&](std::string_view line) { got.emplace_back(line); }, [&](ProxyRefused) { ++refused; }};
  ExtractWholeText(
      "socks5://al%01ice:pw@127.0.0.4:1082 socks5://:pw@127.0.0.4:1083 rtsp://127.0.0.4:554 "
      "socks5://127.0.0.4:65536 http://127.0.0.4:0 127.0.0.4:99999 socks4://127.0.0.4:1084",
      false, sink);
  EXPECT_EQ(got, std::vector<std::string>{"127.0.0.4:1084@SOCKS4$#"});
  EXPECT_EQ(refused, 5u);  // a bare address with a bad port never said it was a proxy
}

TEST(ExtractorLines, LowPortsAreNotWebProxies) {
  EXPECT_TRUE(Extract("61.50.172.138:21").empty());
  EXPECT_TRUE(Extract("61.50.172.138:23@HTTPS").empty());
  EXPECT_EQ(Extract("61.50.172.138:21@FTP"), Lines{"61.50.172.138:21@FTP$#"});
  EXPECT_EQ(Extract("61.50.172.138:24"), Lines{"61.50.172.138:24@HTTP$#"});
}

TEST(ExtractorAddress, RejectsWhatIsNoAddress) {
  for (const char* text : {"300.1.1.1:8080", "1..1.1:8080", "1234.1.1.1:8080", "1.2.3.:8080", ".2.3.4:8080",
                           "1.2.3:8080", "a.2.3.4:8080", "61.50.172.138: 80"}) {
    EXPECT_TRUE(Extract(text).empty()) << text;
  }
  // The first number stops at a non-digit; later ones are read as by atoi.
  EXPECT_EQ(Extract("x1.2.3.4:8080"), Lines{"1.2.3.4:8080@HTTP$#"});
  EXPECT_EQ(Extract("ip=1.2.3.4:8080"), Lines{"1.2.3.4:8080@HTTP$#"});
  EXPECT_EQ(Extract("1.2.a.4:8080"), Lines{"1.2.0.4:8080@HTTP$#"});
  EXPECT_EQ(Extract("1.2.3.4x:8080"), Lines{"1.2.3.4:8080@HTTP$#"});
}

TEST(ExtractorAddress, NegativeNumbersRejectTheCandidate) {
  // These once came out as 4294967295.
  for (const char* text : {"1.-1.2.3:80", "1.2.-3.4:80", "1.2.3.-4:80", "1.2.3.-0:80", "1.2.3.4:-80"}) {
    EXPECT_TRUE(Extract(text).empty()) << text;
  }
  // The scan goes on after the rejected candidate.
  EXPECT_EQ(Extract("1.2.3.-4:80 5.6.7.8:80"), Lines{"5.6.7.8:80@HTTP$#"});
}

TEST(ExtractorRecord, StatusAndRemarkLimitsCountLegacyWidth) {
  // Nine wide is kept, ten is dropped; a CJK character counts two.
  EXPECT_EQ(Extract("1.2.3.4:80$123456789#x"), Lines{"1.2.3.4:80@HTTP$123456789#x"});
  EXPECT_EQ(Extract("1.2.3.4:80$0123456789#x"), Lines{"1.2.3.4:80@HTTP$#x"});
  EXPECT_EQ(Extract("1.2.3.4:80$验证中...#x"), Lines{"1.2.3.4:80@HTTP$验证中...#x"});
  EXPECT_EQ(Extract("1.2.3.4:80$密码不匹配#x"), Lines{"1.2.3.4:80@HTTP$#x"});
  // A time-or-status only counts with "$"; an empty one stays empty.
  EXPECT_EQ(Extract("1.2.3.4:80@HTTP$#r"), Lines{"1.2.3.4:80@HTTP$#r"});
}

TEST(ExtractorRecord, MarkerOrderQuirks) {
  // A remark containing "@" rejects the proxy (the type text would lie before the "#").
  EXPECT_TRUE(Extract("1.2.3.4:80#me@home").empty());
  // "$" before "@": the type text is empty.
  EXPECT_TRUE(Extract("1.2.3.4:80$1.0@HTTP").empty());
  // "#" before "$": the time-or-status is empty, the remark runs to the record end.
  EXPECT_EQ(Extract("1.2.3.4:80@HTTP#r$1"), Lines{"1.2.3.4:80@HTTP$#r$1"});
  // A repeated marker is an ordinary character.
  EXPECT_EQ(Extract("1.2.3.4:80@FTP$1$2#a#b"), Lines{"1.2.3.4:80@FTP$1$2#a#b"});
}

TEST(ExtractorRecord, WhiteSpaceEndsTheRecord) {
  EXPECT_EQ(Extract("1.2.3.4:80#a 5.6.7.8:81"), (Lines{"1.2.3.4:80@HTTP$#a", "5.6.7.8:81@HTTP$#"}));
  // The second colon lies inside the first record.
  EXPECT_EQ(Extract("1.2.3.4:80#a5.6.7.8:81"), Lines{"1.2.3.4:80@HTTP$#a5.6.7.8:81"});
  // NUL is white space for the record; \v and \f are not.
  EXPECT_EQ(Extract(std::string("1.2.3.4:80#a\0b", 14)), Lines{"1.2.3.4:80@HTTP$#a"});
  EXPECT_EQ(Extract("1.2.3.4:80#a\vb"), Lines{"1.2.3.4:80@HTTP$#a\vb"});
}

TEST(ExtractorRecord, EightyWideLimit) {
  const std::string x77 = Repeat("x", 77);
  // 80 characters without white space: the record ends after the 80th ...
  EXPECT_EQ(Remark(Extract("1.2.3.4:80#" + x77 + "yyyy").at(0)), x77);
  // ... or after the 79th when a blank (as isspace sees it) follows the 80th.
  EXPECT_EQ(Remark(Extract("1.2.3.4:80#" + x77 + " z").at(0)), Repeat("x", 76));
  EXPECT_EQ(Remark(Extract("1.2.3.4:80#" + x77 + "\vz").at(0)), Repeat("x", 76));
  // The limit is tested before the end of the text: a record of exactly 80 that ends
  // the text still ends at its first digit after "#".
  EXPECT_EQ(Remark(Extract("1.2.3.4:80#" + x77).at(0)), x77);
  EXPECT_EQ(Remark(Extract("1.2.3.4:80#ab7" + Repeat("x", 74)).at(0)), "ab");
  // ... or at the first digit after "#", which then starts the rest of the text.
  EXPECT_EQ(Extract("1.2.3.4:80#ab7" + Repeat("x", 80) + " 5.6.7.8:81"),
            (Lines{"1.2.3.4:80@HTTP$#ab", "5.6.7.8:81@HTTP$#"}));
  // A digit after "#" does not matter when white space comes within 80.
  EXPECT_EQ(Extract("1.2.3.4:80#ab7c"), Lines{"1.2.3.4:80@HTTP$#ab7c"});
}

TEST(ExtractorRecord, MarkersBeyondTheRecordEndBelongToTheNextRecord) {
  // The record ends at the "5"; the "@" after it must not be taken as this record's type.
  EXPECT_EQ(Extract("1.2.3.4:80#abc5@SOCKS5" + Repeat("x", 80)), Lines{"1.2.3.4:80@HTTP$#abc"});
  // The 80th character is an "@" and a blank follows: the record ends before it, so
  // there is no type text (which would otherwise run backwards and reject the proxy).
  EXPECT_EQ(Extract("1.2.3.4:80" + Repeat("y", 77) + "@ x"), Lines{"1.2.3.4:80@HTTP$#"});
}

TEST(ExtractorRecord, NeverCutsAUtf8Character) {
  // 3 + 76 = 79 wide; the next CJK character would straddle 80 and is left out whole.
  const Lines a = Extract("1.2.3.4:80#" + Repeat("a", 76) + "中中中");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(Remark(a[0]), Repeat("a", 76));
  const Lines b = Extract("1.2.3.4:80#" + Repeat("中", 45));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(Remark(b[0]), Repeat("中", 38));
  EXPECT_TRUE(qb::IsValidUtf8(b[0]));
}

TEST(ExtractorText, AcceptedDotsAreBlankedRejectedTextIsLeftAlone) {
  std::string t = "a 1.2.3.4:80 b 9.9.9.9:21 c";
  EXPECT_EQ(ExtractProxies(t), 1u);
  EXPECT_EQ(t, "a 1 2 3 4:80 b 9.9.9.9:21 c");
  // The result list is emptied by every call.
  std::string none = "nothing";
  EXPECT_EQ(ExtractProxies(none), 0u);
  EXPECT_TRUE(g_aExtractedLines.empty());
}

TEST(ExtractorText, MarkupIsBlankedOnlyInHtml) {
  std::string html = "<tr><td>1.2.3.4:8080</td><td>HTTP</td></tr>";
  EXPECT_EQ(ExtractProxies(html), 1u);
  EXPECT_EQ(g_aExtractedLines, Lines{"1.2.3.4:8080@HTTP$#"});
  EXPECT_EQ(html, std::string(8, ' ') + "1 2 3 4:8080" + std::string(9, ' ') + "HTTP" + std::string(10, ' '));

  // No listed end tag (mixed case and unknown tags do not count): markup stays.
  for (const char* text : {"<x>1.2.3.4:8080</x>", "<Td>1.2.3.4:8080</Td>", "a < b, 1.2.3.4:8080"}) {
    std::string t = text;
    ExtractProxies(t);
    EXPECT_NE(t.find('<'), std::string::npos) << text;
  }
  // Without blanking the remark would swallow the markup.
  EXPECT_EQ(Extract("1.2.3.4:8080#fast<br>"), Lines{"1.2.3.4:8080@HTTP$#fast<br>"});
  EXPECT_EQ(Extract("1.2.3.4:8080#fast<br></P>"), Lines{"1.2.3.4:8080@HTTP$#fast"});
  EXPECT_EQ(Extract("<P>1.2.3.4:8080</P><TD>"), Lines{"1.2.3.4:8080@HTTP$#"});
  // A ">" outside markup is blanked too.
  EXPECT_EQ(Extract("1.2.3.4:8080#a>b</td>"), Lines{"1.2.3.4:8080@HTTP$#a"});

  // A "<" that is never closed blanks the rest of the text.
  EXPECT_TRUE(Extract("</td><img src=x 1.2.3.4:8080").empty());
  EXPECT_EQ(Extract("</td> 1.2.3.4:8080 <img src=x"), Lines{"1.2.3.4:8080@HTTP$#"});
}

// The markup rules applied one character at a time, to check the block-wise scanner
// against: texts of every length around the block sizes, tags split across blocks.
TEST(ExtractorText, MarkupBlankingMatchesTheCharacterRule) {
  static const char* const kTags[] = {"</tr>",   "</head>", "</tbody>", "</td>",  "</a>",
                                      "</u>",    "</b>",    "</li>",    "</ul>",  "</small>",
                                      "</font>", "</p>",    "</body>",  "</html>"};
  auto hasEndTag = [](const std::string& t) {
    for (const char* tag : kTags) {
      if (t.find(tag) != std::string::npos || t.find(qb::AsciiUpper(tag)) != std::string::npos) return true;
    }
    return false;
  };
  auto blanked = [](std::string t) {
    bool in = false;
    for (char& c : t) {
      const bool lt = c == '<', gt = c == '>';
      if (in || lt || gt) c = ' ';
      in = (in || lt) && !gt;
    }
    return t;
  };
  std::mt19937 rng(11);
  const std::string alphabet = "<<>>//tdrbTDRBx \xE4";
  int withTags = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string t(rng() % 300, ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    if (rng() % 2 && !t.empty()) {
      const std::string tag = rng() % 2 ? kTags[rng() % 14] : qb::AsciiUpper(kTags[rng() % 14]);
      t.insert(rng() % t.size(), tag);
    }
    const bool html = hasEndTag(t);
    withTags += html;
    std::string got = t;
    ExtractProxies(got);
    ASSERT_EQ(got, html ? blanked(t) : t) << t;
  }
  EXPECT_GT(withTags, 1000);
}

TEST(ExtractorFuzzy, Prepare) {
  std::string t = "61.50.172.138 \t 80";
  FuzzyPrepare(t);
  EXPECT_EQ(t, "61.50.172.138:80");
  t = "<td>1.2.3.4</td><td>8080</td> v1.5 beta";
  FuzzyPrepare(t);
  EXPECT_EQ(t, "    1.2.3.4:8080       1.5:");
  t = "1. 2";  // no digits after the dot: nothing joined
  FuzzyPrepare(t);
  EXPECT_EQ(t, "1. 2");
  t.clear();
  FuzzyPrepare(t);
  EXPECT_EQ(t, "");
}

TEST(ExtractorFuzzy, WholeTextRunsTheFuzzyPassWhenAskedAndFewWereFound) {
  EXPECT_TRUE(Whole("61.50.172.138: 80", false).empty());
  EXPECT_EQ(Whole("61.50.172.138: 80", true), Lines{"61.50.172.138:80@HTTP$#"});
  // Address and port in two table cells: only the fuzzy pass finds them; one cell is
  // found by the strict pass and not again by the fuzzy one.
  const std::string page = "<tr><td>1.2.3.4</td><td>8080</td></tr>\n<tr><td>5.6.7.8:3128</td></tr>";
  EXPECT_EQ(Whole(page, false), Lines{"5.6.7.8:3128@HTTP$#"});
  std::size_t count = 0;
  EXPECT_EQ(Whole(page, true, &count), (Lines{"5.6.7.8:3128@HTTP$#", "1.2.3.4:8080@HTTP$#"}));
  EXPECT_EQ(count, 2u);
}

TEST(ExtractorFuzzy, SkippedWhenTheStrictPassFoundMoreThan200) {
  auto text = [](int strict) {
    std::string t;
    for (int i = 0; i < strict; ++i) t += qb::Format("10.0.%d.%d:8080\n", i / 200, i % 200);
    return t + "9.9.9.9 3128\n";
  };
  std::size_t count = 0;
  EXPECT_EQ(Whole(text(200), true, &count).back(), "9.9.9.9:3128@HTTP$#");
  EXPECT_EQ(count, 201u);
  EXPECT_EQ(Whole(text(201), true, &count).back(), "10.0.1.0:8080@HTTP$#");
  EXPECT_EQ(count, 201u);
  // The same limit for a file, counted over all its lines.
  EXPECT_EQ(FromFile(text(200), true, &count).back(), "9.9.9.9:3128@HTTP$#");
  EXPECT_EQ(FromFile(text(201), true, &count).size(), 201u);
}

TEST(ExtractorFile, EachLineByItselfThenOneFuzzyPassOverAllLines) {
  // Address and port on two lines: the strict pass cannot join them, the fuzzy can.
  const std::string file = "1.2.3.4:80@HTTP$1.2#first\r\n<td>5.6.7.8</td>\r\n<td>8080</td>\r\n";
  EXPECT_EQ(FromFile(file, false), Lines{"1.2.3.4:80@HTTP$1.2#first"});
  std::size_t count = 0;
  EXPECT_EQ(FromFile(file, true, &count), (Lines{"1.2.3.4:80@HTTP$1.2#first", "5.6.7.8:8080@HTTP$#"}));
  EXPECT_EQ(count, 2u);
  // Each line has its own end-tag test: markup stays on a line without one.
  EXPECT_EQ(FromFile("<b>1.2.3.4:80#x</b>\n1.2.3.5:80#y<br>\n", false),
            (Lines{"1.2.3.4:80@HTTP$#x", "1.2.3.5:80@HTTP$#y<br>"}));
  // The last line needs no line break.
  EXPECT_EQ(FromFile("\n\n1.2.3.4:80", false), Lines{"1.2.3.4:80@HTTP$#"});
}

// An output of verify --format jsonl imports with its types, results and remarks; a
// line cut off, or an object that names no proxy, is read as any other text.
TEST(ExtractorFile, JsonLinesOfAVerifyOutputAreTheirListLines) {
  const std::string file =
      "{\"address\":\"1.2.3.4\",\"port\":\"1080\",\"type\":\"SOCKS5\",\"status\":\"0.52\",\"remark\":\"\","
      "\"anonymity\":\"elite\",\"exit\":\"5.5.5.5\"}\r\n"
      "{\"address\":\"1.2.3.5\",\"port\":8080,\"type\":\"HTTP\",\"status\":\"\u8fde\u63a5\u5931\u8d25\","
      "\"remark\":\"r\"}\n"
      "{\"address\":\"1.2.3.6\",\"port\":\"3128\"}\n"
      "{\"address\":\"1.2.3.7\",\"port\":\"31\n"
      "{\"address\":\"\",\"note\":\"9.9.9.9:81\"}\n";
  EXPECT_EQ(FromFile(file, false), (Lines{"1.2.3.4:1080@SOCKS5$0.52#", "1.2.3.5:8080@HTTP$连接失败#r",
                                          "1.2.3.6:3128@HTTP$#", "9.9.9.9:81@HTTP$#"}));
}

TEST(ExtractorFile, ReadingInBlocksGivesWhatTheWholeTextGives) {
  // Lines of all lengths, CR LF and LF, proxies across the 1 MiB block boundaries, one
  // line longer than a block, and no line break at the end.
  std::mt19937 rng(5);
  std::string bytes;
  int k = 0;
  while (bytes.size() < (3u << 20)) {
    bytes += std::string(rng() % 3000, 'x') + qb::Format(" 10.%d.%d.1:8080#r%d", k / 250, k % 250, k);
    ++k;
    bytes += rng() % 2 ? "\r\n" : "\n";
    if (k == 300) bytes += std::string(1500000, 'y') + " 9.9.9.9:3128\n";
  }
  bytes += "<td>8.8.8.8</td><td>53</td>";
  qbtest::TempDir dir;
  const std::string path = dir.File("big.txt");
  qbtest::WriteFile(path, bytes);
  for (bool ambiguous : {false, true}) {
    Lines fromFile;
    const auto n = ExtractFile(path, ambiguous, [&](std::string_view l) { fromFile.emplace_back(l); });
    ASSERT_TRUE(n.has_value());
    std::size_t count = 0;
    EXPECT_EQ(fromFile, FromFile(bytes, ambiguous, &count));
    EXPECT_EQ(*n, count);
    EXPECT_EQ(*n, static_cast<std::size_t>(k) + 1);
  }
  // A small file with the fuzzy pass: address and port on the last, unterminated line.
  qbtest::WriteFile(path, "a\r\n<td>8.8.8.8</td><td>53</td>");
  Lines small;
  EXPECT_EQ(ExtractFile(path, true, [&](std::string_view l) { small.emplace_back(l); }), std::size_t{1});
  EXPECT_EQ(small, Lines{"8.8.8.8:53@HTTP$#"});

  auto ignore = [](std::string_view) {};
  EXPECT_FALSE(ExtractFile(dir.File("missing.txt"), false, ignore).has_value());
  EXPECT_FALSE(ExtractFile(dir.Path(), false, ignore).has_value());
}

TEST(ExtractorFile, LegacyLinesAreDecoded) {
  const std::string file =
      qb::EncodeGb18030("1.2.3.4:80@HTTP$连接失败#该代理不太稳定\n") + "5.6.7.8:81@FTP$1.0#ok\n";
  EXPECT_EQ(FromFile(file, false),
            (Lines{"1.2.3.4:80@HTTP$连接失败#该代理不太稳定", "5.6.7.8:81@FTP$1.0#ok"}));
}

TEST(ExtractorBadInput, BinaryAndInvalidUtf8) {
  std::mt19937 rng(7);
  // Random bytes biased towards the characters the scanner cares about.
  const std::string alphabet = "0123456789....::::@$#<>/ \t\r\n\v\xE4\xB8\xAD\xFF\x80\xC3tdTDhpHPsS"s + '\0';
  for (int round = 0; round < 40; ++round) {
    std::string t(20000, '\0');
    for (char& c : t) {
      c = (rng() % 4 == 0) ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    }
    const std::size_t len = t.size();
    std::string copy = t;
    const std::size_t n = ExtractProxies(copy);
    EXPECT_EQ(copy.size(), len);
    EXPECT_EQ(n, g_aExtractedLines.size());
    // Each find uses up a colon of its own.
    EXPECT_LE(n, static_cast<std::size_t>(std::count(t.begin(), t.end(), ':')));
    ExpectWellFormed(g_aExtractedLines);
    ExpectWellFormed(Whole(t, true));
    ExpectWellFormed(FromFile(t, true));
    std::string f = t;
    FuzzyPrepare(f);
    EXPECT_LE(f.size(), len);
    EXPECT_EQ(f.find_first_not_of("0123456789.: "), std::string::npos);
  }
}

TEST(ExtractorBadInput, HugeLinesStayLinear) {
  const auto start = std::chrono::steady_clock::now();
  // 1 MB without white space, packed with addresses and colons: each record is cut at
  // 80, so finds continue through the line.
  std::string packed = Repeat("1.2.3.4:8080@HTTP$1#r9", 1 << 16);
  packed.resize(1 << 20);
  const Lines found = Extract(packed);
  EXPECT_GT(found.size(), 1000u);
  ExpectWellFormed(found);
  // 1 MB of colons, of dots, of "<" without end.
  EXPECT_TRUE(Extract(std::string(1 << 20, ':')).empty());
  EXPECT_TRUE(Extract(Repeat("1.", 1 << 19) + ":80").empty());
  EXPECT_TRUE(Extract("</td>" + std::string(1 << 20, '<') + "1.2.3.4:80").empty());
  // A 1 MB line in a file, and the fuzzy pass over many short numbers.
  EXPECT_EQ(FromFile("x" + std::string(1 << 20, '9') + "\n1.2.3.4:80\n", true).size(), 1u);
  std::string dotted = Repeat("1.1 ", 1 << 18);
  FuzzyPrepare(dotted);
  EXPECT_EQ(dotted.size(), (1u << 18) * 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ExtractorCli, PrintsWhatTheImportWouldAdd) {
  qbtest::TempDir dir;
  const std::string path = dir.File("page.html");
  qbtest::WriteFile(path,
                    "<table><tr><td>1.2.3.4:80</td><td>HTTP</td></tr>\r\n"
                    "<tr><td>1.2.3.4:80</td></tr><tr><td>1.2.3.4:80@https</td></tr>\r\n"
                    "<tr><td>9.8.7.6</td><td>3128</td></tr></table>\r\n");
  qbtest::CliResult r = qbtest::RunCli({"extract", path});
  EXPECT_EQ(r.exitCode, 0);
  // Duplicates (by address, port and type) are printed once.
  EXPECT_EQ(r.out, "1.2.3.4:80@HTTP$#\n1.2.3.4:80@HTTPS$#\n");
  EXPECT_EQ(r.err, "");

  r = qbtest::RunCli({"extract", "--fuzzy", path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "1.2.3.4:80@HTTP$#\n1.2.3.4:80@HTTPS$#\n9.8.7.6:3128@HTTP$#\n");

  // Standard input, in the legacy encoding.
  r = qbtest::RunCli({"extract"}, qb::EncodeGb18030("代理 1.2.3.4:8080@SOCKS$超时#稳定\n"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "1.2.3.4:8080@SOCKS5$超时#稳定\n");
}

TEST(ExtractorCli, NothingFoundAndErrors) {
  qbtest::CliResult r = qbtest::RunCli({"extract"}, "no proxies here: 1.2.3: 80\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // The input and the cause first, then what is read; no word of a clipboard.
  EXPECT_EQ(r.err.rfind("extract: standard input: no proxy found (it reads address:port, proxy URLs", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("--fuzzy also finds"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(std::string(kMsgNoProxyOnClipboard).substr(10, 12)), std::string::npos) << r.err;
  qbtest::TempDir empty;
  qbtest::WriteFile(empty.File("page.html"), "<p>nothing</p>");
  r = qbtest::RunCli({"extract", "--fuzzy", empty.File("page.html")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err.rfind("extract: " + empty.File("page.html") + ": no proxy found (", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("--fuzzy also"), std::string::npos) << r.err;

  qbtest::TempDir dir;
  r = qbtest::RunCli({"extract", dir.File("missing.txt")});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("missing.txt"), std::string::npos);
  EXPECT_EQ(r.out, "");

  r = qbtest::RunCli({"extract", "--strict"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--strict"), std::string::npos);

  r = qbtest::RunCli({"extract", "--help", "--lang=en"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("extract [--fuzzy] [FILE]"), std::string::npos);
}
