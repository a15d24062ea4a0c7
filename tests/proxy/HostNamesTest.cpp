// Proxies named by host names and IPv6 addresses: the host texts, the forms a list
// may write them in, where names are read and where never, what is refused, and that
// the rows they make are one proxy per host and survive the list file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/ProxyHost.h"
#include "proxy/FileImport.h"
#include "proxy/ProxyEntry.h"
#include "proxy/ProxyExtractor.h"
#include "proxy/ProxyId.h"
#include "proxy/ProxyListFile.h"
#include "proxy/ProxyListModel.h"
#include "support/TempDir.h"

using namespace qb;

namespace {

struct Found {
  std::vector<std::string> lines;
  std::vector<std::string> users;  // "user:password" per line, "" without
  int refused = 0;
};

template <class Scan>
Found Collect(Scan scan) {
  Found f;
  Overloaded sink{[&](std::string_view l, const FoundCredentials* c) {
                    f.lines.emplace_back(l);
                    f.users.push_back(c ? c->user + ":" + c->password : "");
                  },
                  [&](ProxyRefused) { ++f.refused; }};
  scan(sink);
  return f;
}

Found ListText(const std::string& text) {
  return Collect([&](auto& sink) { ExtractFileText(text, false, sink); });
}
Found PageText(const std::string& text) {
  return Collect([&](auto& sink) { ExtractWholeText(text, false, sink); });
}
Found PastedList(const std::string& text) {
  return Collect(
      [&](auto& sink) { ExtractWholeText(text, false, sink, kNoProxyLimit, nullptr, TextKind::List); });
}

std::string Host(std::string_view text) {
  const auto h = ParseProxyHost(text);
  return h ? h->text : "<none>";
}

HostFault FaultOf(std::string_view text) {
  HostFault f = HostFault::None;
  EXPECT_FALSE(ParseProxyHost(text, &f)) << text;
  return f;
}

}  // namespace

TEST(ProxyHost, CanonicalTextsMakeOneHostOfEachSpelling) {
  EXPECT_EQ(Host("1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(Host("2001:DB8:0:0:0:0:0:1"), "[2001:db8::1]");
  EXPECT_EQ(Host("[2001:db8:0::1]"), "[2001:db8::1]");
  EXPECT_EQ(Host("[2001:0:0:1:0:0:0:1]"), "[2001:0:0:1::1]");  // the longer zero run is the one cut
  EXPECT_EQ(Host("[::ffff:1.2.3.4]"), "[::ffff:1.2.3.4]");
  EXPECT_EQ(Host("Gate.Provider.Example."), "gate.provider.example");
  EXPECT_EQ(Host("bücher.example"), "xn--bcher-kva.example");
  EXPECT_EQ(Host("localhost"), "localhost");
  EXPECT_EQ(ParseProxyHost("[::1]")->kind, HostKind::Ipv6);
  EXPECT_EQ(ParseProxyHost("gw.example")->kind, HostKind::Name);
}

TEST(ProxyHost, RefusesWhatIsNoHostWithItsReason) {
  EXPECT_EQ(FaultOf(std::string(64, 'a') + ".example"), HostFault::LabelTooLong);
  std::string longName;
  while (longName.size() < 254) longName += "abcdefghi.";
  longName += "example";
  EXPECT_EQ(FaultOf(longName), HostFault::NameTooLong);
  EXPECT_EQ(FaultOf("[fe80::1%eth0]"), HostFault::ZoneIndex);
  EXPECT_EQ(FaultOf("fe80::1%25eth0"), HostFault::ZoneIndex);
  EXPECT_EQ(FaultOf("[2001:db8::1"), HostFault::BadAddress);
  EXPECT_EQ(FaultOf("[1.2.3.4]"), HostFault::BadAddress);
  EXPECT_EQ(FaultOf("01.2.3.4"), HostFault::BadName);  // a mistyped address is never a name
  EXPECT_EQ(FaultOf("1.2.3.4.5"), HostFault::BadName);
  EXPECT_EQ(FaultOf("gw_1.example"), HostFault::BadName);
  EXPECT_EQ(FaultOf("-gw.example"), HostFault::BadName);
  EXPECT_EQ(FaultOf("gw..example"), HostFault::BadName);
  EXPECT_EQ(FaultOf(""), HostFault::Empty);
  // 253 bytes exactly, labels of 63: still a name.
  const std::string label(63, 'a');
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_EQ(Host(longest), longest);
}

TEST(ProxyHost, HostColonAndHostPortKeepTheBrackets) {
  EXPECT_EQ(HostColon("[2001:db8::1]:8080@HTTP"), 13u);
  EXPECT_EQ(HostColon("gw.example:8080"), 10u);
  EXPECT_EQ(HostColon("[::1]"), std::string_view::npos);
  EXPECT_EQ(HostPort("[::1]", "80"), "[::1]:80");
  EXPECT_EQ(HostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(HostPort("gw.example", "80"), "gw.example:80");
  EXPECT_EQ(BareHost("[::1]"), "::1");
  EXPECT_EQ(BareHost("gw.example"), "gw.example");
}

TEST(HostLines, EveryFormOfAListLine) {
  const Found f = ListText(
      "[2001:DB8::1]:8080@socks5$1.5#home\n"
      "Gw.Example:1080@HTTP\n"
      "gate.provider.example:7000:user:pass\n"
      "socks5://user:p%40ss@gw.example:1080\n"
      "http://[2001:db8::2]:3128\n"
      "socks5://u:p@[::1]:1081/\n"
      "[2001:db8::3]:9000:alice:secret\n"
      "localhost:8118\n");
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "[2001:db8::1]:8080@SOCKS5$1.5#home",
                         "gw.example:1080@HTTP$#",
                         "gate.provider.example:7000@HTTP$#",
                         "gw.example:1080@SOCKS5$#",
                         "[2001:db8::2]:3128@HTTP$#",
                         "[::1]:1081@SOCKS5$#",
                         "[2001:db8::3]:9000@HTTP$#",
                         "localhost:8118@HTTP$#",
                     }));
  EXPECT_EQ(f.users,
            (std::vector<std::string>{"", "", "user:pass", "user:p@ss", "", "u:p", "alice:secret", ""}));
  EXPECT_EQ(f.refused, 0);
}

TEST(HostLines, NamesComeOnlyFromWholeLinesOfAList) {
  // Running text of a page: no name ever becomes a proxy; a bracketed IPv6 address
  // with a port cannot be anything else and is found anywhere.
  const std::string page =
      "<p>See example.com:80 and gw.example:8080 or http://files.example:8080/x</p>\n"
      "<td>gw.example:1080</td>\n<p>listening on [2001:db8::5]:8080 since</p>\n";
  EXPECT_EQ(PageText(page).lines, std::vector<std::string>{"[2001:db8::5]:8080@HTTP$#"});
  // The same lines in a list: only the ones that are a proxy as a whole.
  const Found list = ListText("See example.com:80 today\nhttp://files.example:8080/x\ngw.example:8080\n");
  EXPECT_EQ(list.lines, std::vector<std::string>{"gw.example:8080@HTTP$#"});
  // A pasted list is a list; a paste holding markup is a page.
  EXPECT_EQ(
      PastedList("a.example:3128\n1.2.3.4:80\nb.example:3128\n").lines,
      (std::vector<std::string>{"a.example:3128@HTTP$#", "1.2.3.4:80@HTTP$#", "b.example:3128@HTTP$#"}));
  EXPECT_TRUE(PastedList("<b>x</b>\na.example:3128\n").lines.empty());
  // Lines that only look like one: a heading, a count, a time.
  EXPECT_TRUE(ListText("Total:200\nUpdated:2024\n[proxies]\nnote: 10:30\n").lines.empty());
  EXPECT_EQ(ListText("Total:200\n[proxies]\n").refused, 0);
  // The end of a line too long to be a proxy is not read as one.
  const std::string longLine = std::string(1500, 'x') + " gw.example:8080\n";
  EXPECT_TRUE(PastedList(longLine).lines.empty());
  EXPECT_TRUE(ListText(longLine).lines.empty());
}

TEST(HostLines, BadInputIsRefusedWholeAndNothingHalfImported) {
  std::string longName;
  while (longName.size() < 254) longName += "abcdefghi.";
  longName += "example";
  const std::string longLabel = std::string(64, 'a') + ".example";
  const Found f = ListText(longName + ":80\n" + longLabel +
                           ":8080\n"
                           "[fe80::1%eth0]:8080\n"
                           "[2001:db8::1]\n"
                           "gw.example:70000\n"
                           "rtsp://cam.example:554\n"
                           "gw_1.example:8080\n"
                           "gw.example:1080:us\x01r:pw\n");
  EXPECT_TRUE(f.lines.empty()) << f.lines.front();
  EXPECT_EQ(f.refused, 8);
  // The longest name there is still makes a proxy.
  const std::string label(63, 'a');
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');
  EXPECT_EQ(ListText("socks5://user:pw@" + longest + ":1080\n").lines,
            std::vector<std::string>{longest + ":1080@SOCKS5$#"});
}

TEST(HostLines, DottedAddressesAreFoundExactlyAsWithoutNames) {
  // Random lines mixing dotted proxies with named and bracketed ones: the dotted
  // proxies found are the same, in the same order, as when the other lines are absent.
  std::mt19937 rng(7);
  std::string mixed, dottedOnly;
  for (int i = 0; i < 2000; ++i) {
    const int a = static_cast<int>(rng() % 250) + 1, port = static_cast<int>(rng() % 60000) + 1024;
    std::string dotted = std::to_string(a) + ".2.3." + std::to_string(i % 250) + ":" + std::to_string(port);
    if (rng() % 3 == 0) dotted += "@SOCKS5$1.2#x";
    if (rng() % 5 == 0) dotted = "socks5://" + dotted.substr(0, dotted.find('@'));
    switch (rng() % 4) {
      case 0:
        mixed += "gw" + std::to_string(i) + ".example:" + std::to_string(port) + "\n";
        break;
      case 1:
        // A dotted proxy on the same line as a bracketed one: both found.
        mixed += "[2001:db8::" + std::to_string(i % 9 + 1) + "]:80 ";
        break;
      default:
        break;
    }
    mixed += dotted + "\n";
    dottedOnly += dotted + "\n";
  }
  auto dotted = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.front() != '[' && l.find(".example") == std::string::npos) out.push_back(l);
    return out;
  };
  const Found withNames = ListText(mixed);
  EXPECT_EQ(dotted(withNames.lines), ListText(dottedOnly).lines);
  EXPECT_EQ(dotted(PastedList(mixed).lines), PastedList(dottedOnly).lines);
  EXPECT_GT(withNames.lines.size(), ListText(dottedOnly).lines.size());
}

TEST(HostLines, RowsOfOneHostAreOneProxyAndTheListFileKeepsThem) {
  CProxyListModel list;
  const Found f = ListText(
      "[2001:db8:0::1]:8080@SOCKS5\n[2001:DB8::1]:8080@SOCKS5\n"
      "GW.example:1080\ngw.example.:1080\ngw.example:1080@SOCKS5\n1.2.3.4:80\n");
  for (const auto& l : f.lines) list.AddProxyLine(l, 0);
  ASSERT_EQ(list.RowCount(), 4);
  EXPECT_EQ(list.Entry(0)->Addr(), "[2001:db8::1]");
  EXPECT_TRUE(list.ContainsKey("[2001:DB8::1]:8080@SOCKS5"));
  EXPECT_EQ(ProxyId::OfLine("[2001:db8::1]:8080@SOCKS5$1.2#x").Addr(), "[2001:DB8::1]");
  EXPECT_EQ(ProxyId::OfLine("[2001:db8::1]:8080@SOCKS5").Port(), "8080");

  // The list file writes the line form and reads it back byte for byte.
  std::string text;
  WriteListFile(list, [&](std::string_view chunk) {
    text.append(chunk);
    return true;
  });
  EXPECT_EQ(text.find("[2001:db8::1]:8080@SOCKS5$"), 0u) << text;
  EXPECT_NE(text.find("\r\ngw.example:1080@HTTP$"), std::string::npos) << text;
  for (std::string_view line : {"[2001:db8::1]:8080@SOCKS5$1.5#a remark", "gw.example:1080@HTTP$12.3"}) {
    ProxyFields fields;
    ASSERT_TRUE(ParseFileLine(line, fields)) << line;
    EXPECT_EQ(fields.addr, line.substr(0, HostColon(line)));
  }
  ProxyFields fields;
  EXPECT_FALSE(ParseFileLine("[2001:DB8:0::1]:8080@SOCKS5$1", fields));  // not canonical: the extractor's

  // A list file edited by hand: the lines the program did not write are read as a list's.
  qbtest::TempDir dir;
  qbtest::WriteFile(dir.File("Proxies.pro"), text + "GW.Example:1080@SOCKS5\r\n[2001:DB8::7]:80\r\nnote\r\n");
  CProxyListModel loaded;
  ListFileRejects rejects;
  const int fd = ::open(dir.File("Proxies.pro").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto added = AddRowsFromListFd(loaded, fd, 0, {}, &rejects);
  ::close(fd);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 5u);  // gw.example:1080@SOCKS5 is already there
  EXPECT_EQ(loaded.Entry(4)->Addr(), "[2001:db8::7]");
  EXPECT_EQ(rejects.count, 1u);
}

TEST(HostLines, AddressColumnOrdersFamiliesThenValues) {
  CProxyListModel list;
  for (const char* l : {"b.example:1@SOCKS5", "[2001:db8::2]:1@SOCKS5", "9.9.9.9:1@SOCKS5",
                        "A.example:1@SOCKS5", "[::1]:1@SOCKS5", "10.0.0.1:1@SOCKS5"})
    list.AddProxyLine(l, 0);
  list.SortRows(CProxyListModel::ColAddr, true);
  std::vector<std::string> order;
  for (int r = 0; r < list.RowCount(); ++r) order.push_back(list.Entry(r)->Addr());
  EXPECT_EQ(order, (std::vector<std::string>{"9.9.9.9", "10.0.0.1", "[::1]", "[2001:db8::2]", "A.example",
                                             "b.example"}));
  list.SortRows(CProxyListModel::ColAddr, false);
  EXPECT_EQ(list.Entry(0)->Addr(), "b.example");
  EXPECT_EQ(list.Entry(5)->Addr(), "9.9.9.9");
}
