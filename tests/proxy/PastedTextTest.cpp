// A whole text scanned in parts: the same lines as one strict pass over the whole
// decoded text, wherever the parts are cut, and the extract command built on it.
#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/Text.h"
#include "proxy/PastedText.h"
#include "proxy/ProxyEntry.h"
#include "proxy/ProxyExtractor.h"
#include "support/PasteDecoded.h"
#include "support/TempDir.h"

using namespace qb;

namespace {

using Lines = std::vector<std::string>;

using qbtest::PasteDecoded;

Lines WholePass(const std::string& raw) {
  Lines out;
  ExtractWholeText(PasteDecoded(raw), false, [&](std::string_view l) { out.emplace_back(l); });
  return out;
}

// Every other part is scanned from a copy of its span, as a caller that reads the
// bytes into memory of its own does; no part reads before what ReadFrom promised.
Lines InParts(const std::string& raw, std::size_t partBytes, std::size_t* found = nullptr) {
  const CPastedTextParts parts(raw, partBytes);
  Lines out;
  std::string buffer;
  std::size_t n = 0;
  auto sink = [&](std::string_view l) { out.emplace_back(l); };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto [first, second] = parts.Span(i);
    EXPECT_GE(first, parts.ReadFrom(i));
    if (i % 2 == 0) {
      n += parts.Scan(i, buffer, sink);
    } else {
      const std::string copy = raw.substr(first, second - first);
      n += parts.Scan(i, copy, buffer, sink);
    }
  }
  if (found) *found = n;
  return out;
}

// Pieces that make the whole pass differ from a pass per line: markup spanning lines,
// an unclosed "<", addresses begun on an earlier line, URLs with a log-on, CR, text in
// GBK (whose four-byte characters hold digits), UTF-8 beyond ASCII, long lines, and
// plain proxies.
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> p = {
        "1.2.3.4:8080\n",
        "5.6.7.8:3128@HTTPS$1.5#remark\n",
        "<tr><td>9.9.9.9:80</td><td\nclass=\"x\">10.0.0.1:81</td></tr>\n",
        "</td>\n",
        "<b>unclosed 11.11.11.11:8080\n",
        ">\n",
        "1.2.\n3.4:99\n",
        "12.34.56.\n78:1080@SOCKS5\n",
        "socks5://user:pass@21.22.23.24:1080\n",
        "http://a%20b:c@31.32.33.34:8080 rtsp://41.42.43.44:554\n",
        "61.62.63.64:8000\r65.66.67.68:8001\r\n",
        "71.72.73.74:8080:name:secret\n",
        "\n\n",
        "1.\n2.\n3.\n4:80\n",
        "99.98.97.96:70000 88.87.86.85:0\n",
        "7.7.7.7:24 7.7.7.7:24@FTP\n",
    };
    p.push_back(EncodeGb18030("代理 81.82.83.84:8080@SOCKS$超时#稳定的代理\n"));
    p.push_back(EncodeGb18030("中文说明没有代理。\n"));
    // Valid UTF-8 beyond ASCII ends a run of lines to decode; it must never be decoded.
    p.push_back("说明 12.13.14.15:8080@HTTP$1.2#备注\n");
    p.push_back(EncodeGb18030("𠀀𠀁") + "1.2.3.4:5678\n");  // four-byte characters end in digits
    p.push_back(
        "\x81\x30"
        "3.4:80\n");  // half a character, then an address
    p.push_back(std::string(300, 'x') + " 91.92.93.94:8080 " + std::string(200, 'y') + "\n");
    // Markup longer than a part's context, holding proxies that it hides.
    std::string tag = "<span title=\"\n";
    for (int k = 0; k < 40; ++k) tag += "101.102.103." + std::to_string(k) + ":8080\n";
    p.push_back(tag + "\">\n");
    return p;
  }();
  return pieces;
}

TEST(PastedTextParts, FindWhatTheWholeTextPassFinds) {
  std::mt19937 rng(7);
  const auto& pieces = Pieces();
  for (int round = 0; round < 60; ++round) {
    std::string raw;
    const std::size_t count = 5 + rng() % 120;
    for (std::size_t k = 0; k < count; ++k) raw += pieces[rng() % pieces.size()];
    if (rng() % 3 == 0) raw.pop_back();  // the last line without its line break
    const Lines whole = WholePass(raw);
    std::string decoded;
    AppendPastedText(raw, 0, raw.size(), decoded);
    ASSERT_EQ(decoded, PasteDecoded(raw)) << "round " << round;
    for (std::size_t partBytes : {1, 2, 5, 17, 64, 333, 1000, 100000}) {
      std::size_t found = 0;
      ASSERT_EQ(InParts(raw, partBytes, &found), whole) << "round " << round << ", parts of " << partBytes;
      EXPECT_EQ(found, whole.size());
    }
  }
}

TEST(PastedTextParts, LongLinesAndContextsWithoutAPlaceToStartDecoding) {
  // A GBK line far longer than the context with no byte below '0' in it: the context
  // must decode from the line's start. Then an address split over the part boundary.
  std::string raw = EncodeGb18030(std::string(70000, 'a') + "代理") + "\n";
  std::string gbk;
  for (int k = 0; k < 30000; ++k) gbk += "汉字";
  raw += EncodeGb18030(gbk + "1.2.3.4:8080#备注") + "\n";
  raw += "5.6.7.\n8:1080@SOCKS4\n<p>" + EncodeGb18030("文本") + "\n</p>9.8.7.6:80\n";
  const Lines whole = WholePass(raw);
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[0], "1.2.3.4:8080@HTTP$#备注");
  for (std::size_t partBytes : {1, 4096, 70000, 140000}) EXPECT_EQ(InParts(raw, partBytes), whole);
}

// Parts with few proxies are scanned only around the colons that may end an address:
// those windows must see all that the whole pass sees around each of them (an address
// begun on the line before, a log-on far back on its line, markup opened long before,
// GBK before and after) and nothing of the part before.
TEST(PastedTextParts, SparseTextFindsWhatTheWholeTextPassFinds) {
  std::mt19937 rng(29);
  const std::vector<std::string> filler = {
      EncodeGb18030("据统计，今年第3季度全国共有1200家企业参与了这项调查，同比增长12%。\n"),
      EncodeGb18030("更新时间 2024-05-01 12:30，浏览次数 99 次，责任编辑：小王。\n"),
      "<tr><td>2024-05-01</td><td>" + EncodeGb18030("上海") + "</td><td>12.5</td></tr>\n",
      "<a href=\"https://www.site1.cn/c/12\">x</a><script>var t={a:1,b:\"12:30\"};</script>\n",
      EncodeGb18030("版本 v1.2.3 发布说明：下载 3.5万次") + "\n",
      "<div title=\"\n",  // markup left open across many lines
      "\">\n",
      std::string(900, 'z') + "\n",
  };
  const std::vector<std::string> proxies = {
      EncodeGb18030("代理 81.82.83.84:8080@SOCKS$超时#稳定\n"),
      "1.2.3.4:8080\n",
      "<tr><td>9.9.9.9:80</td></tr>\n",
      "5.6.7.\n8:1080@SOCKS5\n",
      "socks5://" + std::string(200, 'u') + ":pw@21.22.23.24:1080\n",
      "http://user:pw@\n31.32.33.34:8080\n",
      EncodeGb18030(std::string(250, 'w') + "汉字") + " 41.42.43.44:3128\n",
      "[2001:db8::1]:8080 v1.2:3 1.2.3.4.5:6\n",
  };
  for (int round = 0; round < 40; ++round) {
    std::string raw;
    const std::size_t count = 50 + rng() % 400;
    for (std::size_t k = 0; k < count; ++k)
      raw += rng() % 12 == 0 ? proxies[rng() % proxies.size()] : filler[rng() % filler.size()];
    if (round % 2 == 0) raw = "<html><body>\n" + raw + "</body></html>\n";
    const Lines whole = WholePass(raw);
    for (std::size_t partBytes : {700, 4096, 20000, 262144}) {
      std::size_t found = 0;
      ASSERT_EQ(InParts(raw, partBytes, &found), whole) << "round " << round << ", parts of " << partBytes;
      EXPECT_EQ(found, whole.size());
    }
  }
}

// The command searches a file for an end tag in blocks of a MiB: a tag that straddles
// two blocks must still make the text markup, which hides the proxy inside a tag.
TEST(PastedTextParts, ExtractCommandFindsAnEndTagAcrossItsBlocks) {
  qbtest::TempDir dir;
  const std::string path = dir.File("page.txt");
  const std::size_t block = std::size_t{1} << 20;
  for (std::size_t before : {block - 8, block - 7, block - 6, block - 3, block - 1, block, 2 * block - 10}) {
    SCOPED_TRACE(before);
    std::string raw(before, 'x');
    for (std::size_t k = 4096; k < before; k += 4096) raw[k] = '\n';
    raw += "</td>\n<b title=1.2.3.4:80>\n5.6.7.8:8080\n";
    qbtest::WriteFile(path, raw);
    const qbtest::CliResult r = qbtest::RunCli({"extract", path});
    EXPECT_EQ(r.out, "5.6.7.8:8080@HTTP$#\n");
  }
  // Without the end tag the same text is no markup, and both are found.
  qbtest::WriteFile(path, std::string(block, 'x') + "\n<b title=1.2.3.4:80>\n5.6.7.8:8080\n");
  EXPECT_EQ(qbtest::RunCli({"extract", path}).out, "1.2.3.4:80@HTTP$#\n5.6.7.8:8080@HTTP$#\n");
}

TEST(PastedTextParts, ExtractCommandOverManyParts) {
  // Larger than several of the command's parts, with repeats far apart, a text in
  // GBK and markup: each proxy once, in the order first found.
  std::string raw = "<html><body><table>\n";
  std::mt19937 rng(11);
  while (raw.size() < (std::size_t{7} << 20)) {
    const unsigned a = 1 + rng() % 3, b = rng() % 200, c = rng() % 200;
    raw += "<tr><td>" + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) +
           ".1:8080</td><td>" + EncodeGb18030("中国") + "</td></tr>\n";
    if (rng() % 50 == 0) raw += "socks5://u:p@" + std::to_string(a) + ".0.0." + std::to_string(c) + ":1080\n";
  }
  raw += "</table></body></html>\n";
  qbtest::TempDir dir;
  const std::string path = dir.File("page.html");
  qbtest::WriteFile(path, raw);

  auto expectedOf = [](const std::string& text) {
    std::string expected;
    std::unordered_set<std::string> keys;
    ProxyFields f;
    for (const std::string& line : WholePass(text)) {
      if (ParseProxyLine(line, f) && keys.insert(ProxyKey(f.addr, f.port, f.type)).second)
        expected += line + "\n";
    }
    return expected;
  };
  const std::string expected = expectedOf(raw);
  ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 10000);
  qbtest::CliResult r = qbtest::RunCli({"extract", path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out == expected) << "the output differs from the whole-text pass";
  EXPECT_EQ(r.err, "");
  // Standard input is read the same way.
  r = qbtest::RunCli({"extract", "-"}, raw);
  EXPECT_TRUE(r.out == expected) << "standard input differs from the file";

  // A file given as standard input after a command before it read its start: the
  // text begins where the file stands.
  const std::size_t skip = raw.find('\n', std::size_t{3} << 20) + 1;
  QProcess shell;
  shell.setStandardInputFile(QString::fromStdString(path));
  shell.start(
      "/bin/sh",
      {"-c", "dd of=/dev/null bs=" + QString::number(skip) + " count=1 2>/dev/null && exec \"$0\" extract",
       std::getenv("QB_CLI") ? QString::fromLocal8Bit(std::getenv("QB_CLI"))
                             : QString(QB_BINARY_DIR "/quillberry-cli")});
  ASSERT_TRUE(shell.waitForFinished(60000));
  EXPECT_EQ(shell.exitCode(), 0);
  EXPECT_TRUE(shell.readAllStandardOutput().toStdString() == expectedOf(raw.substr(skip)))
      << "a file read from where it stands differs from its rest";
}

}  // namespace
