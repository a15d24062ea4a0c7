// quillberry-cli verify against the loopback peers.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Text.h"
#include "proxy/ProxyCredentials.h"
#include "support/LoopbackPeers.h"
#include "support/ScopedEnv.h"
#include "support/SignalProcess.h"
#include "support/TempDir.h"
#include "support/TestWindow.h"

using namespace qb;

using qbtest::Peer;
using qbtest::Peers;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  qb::ForEachLine(text, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::string Status(const std::string& fileLine) {
  const std::size_t dollar = fileLine.find('$');
  const std::size_t hash = fileLine.find('#');
  return dollar == std::string::npos
             ? ""
             : fileLine.substr(dollar + 1, hash == std::string::npos ? hash : hash - dollar - 1);
}

bool IsTime(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
}

// The same proxy as distinct rows: leading zeros change the key, not the port.
std::string SameProxyRows(int port, int count, const std::string& type = "HTTP") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "127.0.0.1:" + std::string(static_cast<std::size_t>(i), '0') + std::to_string(port) + "@" + type +
            "$未验证#" + std::to_string(i) + "\r\n";
  }
  return text;
}

QString CliPath() {
  const char* cli = std::getenv("QB_CLI");
  return cli ? QString::fromLocal8Bit(cli) : QString(QB_BINARY_DIR "/quillberry-cli");
}

class CliVerify : public ::testing::Test {
 protected:
  qbtest::TempDir data;
  qbtest::TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path())};

  std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> a{"--data-dir", data.Path(),        "verify", "--connect-timeout",
                               "2",          "--verify-timeout", "2"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // About half a second per working proxy, so that its time is not "0.0".
  static std::string TimedPage() { return Peers().OriginUrl("/trickle?interval=0.01"); }
};

TEST_F(CliVerify, VerifiesTheDataDirectoryListThenPrintsSortsAndSaves) {
  QB_REQUIRE_PEER(Peer::HttpProxy);
  QB_REQUIRE_PEER(Peer::Socks);
  QB_REQUIRE_PEER(Peer::Origin);
  const auto& p = Peers();
  const std::string dead = "127.0.0.1:" + std::to_string(p.DeadPort()) + "@HTTP";
  const std::string http = "127.0.0.1:" + std::to_string(p.HttpProxyPort()) + "@HTTP";
  const std::string socks = "127.0.0.1:" + std::to_string(p.SocksPort()) + "@SOCKS5";
  qbtest::WriteFile(data.File("Proxies.pro"), dead + "$未验证#keep me\r\n" + http + "\r\n" + socks + "\r\n");

  const auto r = qbtest::RunCli(Args({"--threads", "2", "--http", TimedPage(), p.Feature()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto out = Lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_TRUE(IsTime(Status(out[0]))) << out[0];
  EXPECT_TRUE(IsTime(Status(out[1]))) << out[1];
  EXPECT_LE(qb::CAtof(Status(out[0])), qb::CAtof(Status(out[1])));
  EXPECT_EQ(out[2], dead + "$连接失败#keep me");
  EXPECT_EQ(qbtest::ReadFile(data.File("Proxies.pro")), CrLf(out));

  // Standard error is not a terminal here: one line per finished proxy.
  int progressLines = 0;
  for (const auto& l : Lines(r.err)) {
    if (l.rfind("127.0.0.1:", 0) == 0) ++progressLines;
  }
  EXPECT_EQ(progressLines, 3) << r.err;

  // The list's profile holds the new favourite: the HTTP row, wherever it sorted. The
  // list is not in the default directory, so its marks live beside it, never in the
  // user's profile of the default list.
  const int httpRow = out[0].rfind(http, 0) == 0 ? 0 : 1;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(config.File("quillberry.INI"))));
  QSettings profile(QString::fromStdString(data.File("quillberry.INI")), QSettings::IniFormat);
  EXPECT_EQ(profile.value("Quillberry/FavoriteProxies").toString().toStdString(),
            " " + std::to_string(httpRow));
}

TEST_F(CliVerify, FileModeLeavesTheDataDirectoryAlone) {
  QB_REQUIRE_PEER(Peer::HttpProxy);
  QB_REQUIRE_PEER(Peer::Origin);
  const auto& p = Peers();
  qbtest::WriteFile(data.File("Proxies.pro"), "10.9.9.9:80@HTTP$1.0\r\n");
  const std::string file = data.File("found.html");
  qbtest::WriteFile(file, "<p>try 127.0.0.1:" + std::to_string(p.HttpProxyPort()) +
                              " or 127.0.0.1:" + std::to_string(p.DeadPort()) + " today</p>\n");
  const auto r = qbtest::RunCli(Args({"--http", TimedPage(), p.Feature(), file}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto out = Lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0].rfind("127.0.0.1:" + std::to_string(p.HttpProxyPort()) + "@", 0), 0u) << out[0];
  EXPECT_TRUE(IsTime(Status(out[0]))) << out[0];
  EXPECT_EQ(Status(out[1]), "连接失败");
  EXPECT_EQ(qbtest::ReadFile(data.File("Proxies.pro")), "10.9.9.9:80@HTTP$1.0\r\n");
  EXPECT_EQ(qbtest::ReadFile(config.File("quillberry.INI")), "<missing>");
  // The resource was given: no word about the built-in ones, and no settings written
  // (which would make the window's first start look like a later one).
  EXPECT_EQ(r.err.find("没有验证资源"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("built-in"), std::string::npos) << r.err;
  EXPECT_EQ(qbtest::ReadFile(data.File("Setting.dat")), "<missing>");
}

TEST_F(CliVerify, BadArgumentsAndRefusedRuns) {
  const std::string url = "http://127.0.0.1:9/page";
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--threads", "0"},
                                              {"--threads", "10001"},
                                              {"--concurrency", "0"},
                                              {"--http", "ftp://127.0.0.1/", "f"},
                                              {"--ftp", url, "f"},
                                              {"--http", url},
                                              {"--connect-timeout", "soon"},
                                              {"--frobnicate"},
                                              {data.File("nothing-here.txt")},
                                              {"a.txt", "b.txt"}}) {
    const auto r = qbtest::RunCli(Args(bad));
    EXPECT_EQ(r.exitCode, 2) << bad[0] << "\n" << r.err;
    EXPECT_FALSE(r.err.empty()) << bad[0];
  }
  // Nothing to verify: the button's message, and the run does not start.
  qbtest::WriteFile(data.File("empty.txt"), "no proxies in here\n");
  const auto r = qbtest::RunCli(Args({"--http", url, "f", data.File("empty.txt")}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("空列表，没有要验证的代理。"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// A command cannot answer the window's question about FTP rows: without an FTP resource
// they are skipped and counted, the other rows are verified, and no FTP server is asked.
TEST_F(CliVerify, FtpRowsWithoutAnFtpResourceAreSkippedAndNamed) {
  QB_REQUIRE_PEER(Peer::HttpProxy);
  QB_REQUIRE_PEER(Peer::Origin);
  const auto& p = Peers();
  const std::string http = "127.0.0.1:" + std::to_string(p.HttpProxyPort()) + "@HTTP";
  const std::string ftp1 = "127.0.0.1:" + std::to_string(p.DeadPort()) + "@FTP$未验证#first";
  const std::string ftp2 = "127.0.0.1:" + std::to_string(p.HttpProxyPort()) + "@FTP$1.5#second";
  qbtest::WriteFile(data.File("Proxies.pro"), ftp1 + "\r\n" + http + "\r\n" + ftp2 + "\r\n");

  auto r = qbtest::RunCli(Args({"--http", TimedPage(), p.Feature()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto out = Lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  const auto verified =
      std::find_if(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(http + "$", 0) == 0; });
  ASSERT_NE(verified, out.end()) << r.out;
  EXPECT_TRUE(IsTime(Status(*verified))) << *verified;
  // The skipped rows keep their texts.
  EXPECT_NE(std::find(out.begin(), out.end(), ftp1), out.end()) << r.out;
  EXPECT_NE(std::find(out.begin(), out.end(), ftp2), out.end()) << r.out;
  EXPECT_NE(r.err.find("verify: 2 FTP proxies skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--ftp URL FEATURE"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("继续吗"), std::string::npos) << r.err;

  // Only FTP rows: nothing to verify, and said so.
  const std::string file = data.File("ftp-only.txt");
  qbtest::WriteFile(file, ftp1 + "\r\n");
  r = qbtest::RunCli(Args({"--http", TimedPage(), p.Feature(), file}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("verify: 1 FTP proxy skipped"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("继续吗"), std::string::npos) << r.err;
}

// Ctrl-C stops like the stop button: the rows in flight finish, the others keep their
// texts, and the list is still printed and saved.
TEST_F(CliVerify, InterruptStopsAndStillPrintsAndSaves) {
  QB_REQUIRE_PEER(Peer::HttpProxy);
  QB_REQUIRE_PEER(Peer::Origin);
  const auto& p = Peers();
  qbtest::WriteFile(data.File("Proxies.pro"), SameProxyRows(p.HttpProxyPort(), 6));
  QProcess cli;
  QStringList args;
  for (const auto& a :
       Args({"--threads", "2", "--http", p.OriginUrl("/trickle?interval=0.03"), p.Feature()})) {
    args << QString::fromStdString(a);
  }
  cli.start(CliPath(), args);
  ASSERT_TRUE(cli.waitForStarted(5000));
  QTest::qWait(500);
  ASSERT_TRUE(qbtest::SignalProcess(cli, SIGINT))
      << "verify ended before it was interrupted: " << cli.readAllStandardError().toStdString();
  ASSERT_TRUE(cli.waitForFinished(8000));
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 0);
  const std::string out = cli.readAllStandardOutput().toStdString();
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_TRUE(IsTime(Status(lines[0]))) << lines[0];
  EXPECT_TRUE(IsTime(Status(lines[1]))) << lines[1];
  for (int i = 2; i < 6; ++i)
    EXPECT_EQ(Status(lines[static_cast<std::size_t>(i)]), "未验证") << lines[static_cast<std::size_t>(i)];
  EXPECT_EQ(qbtest::ReadFile(data.File("Proxies.pro")), CrLf(lines));
}

// SIGTERM (or a second Ctrl-C) gives up the rows in flight at once, even when their
// proxies hang, and the program ends well within two seconds.
TEST_F(CliVerify, TerminateGivesUpHungRowsAtOnce) {
  QB_REQUIRE_PEER(Peer::Origin);
  const auto& p = Peers();
  qbtest::WriteFile(data.File("Proxies.pro"), SameProxyRows(p.SilentPort(), 3));
  QProcess cli;
  QStringList args;
  for (const auto& a : Args({"--threads", "2", "--verify-timeout", "30", "--http",
                             p.OriginUrl("/feature.html"), p.Feature()})) {
    args << QString::fromStdString(a);
  }
  cli.start(CliPath(), args);
  ASSERT_TRUE(cli.waitForStarted(5000));
  QTest::qWait(700);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(qbtest::SignalProcess(cli, SIGTERM))
      << "verify ended before it was terminated: " << cli.readAllStandardError().toStdString();
  ASSERT_TRUE(cli.waitForFinished(5000));
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 0);
  const auto lines = Lines(cli.readAllStandardOutput().toStdString());
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(Status(l), "未验证") << l;
  EXPECT_EQ(qbtest::ReadFile(data.File("Proxies.pro")), CrLf(lines));
}

}  // namespace

namespace {

// Proxies that ask for a log-on, listed as today's tools write them: with the right
// one each gives a time; with a wrong one, or none, the status says so ("密码不匹配"),
// never "不匹配", which would blame the page.
TEST_F(CliVerify, ProxiesWithALogOnAreVerifiedWithIt) {
  QB_REQUIRE_PEER(Peer::HttpProxyAuth);
  QB_REQUIRE_PEER(Peer::Socks5Auth);
  QB_REQUIRE_PEER(Peer::Origin);
  const auto& p = Peers();
  const std::string socks = "127.0.0.1:" + std::to_string(p.Socks5AuthPort());
  const std::string http = "127.0.0.1:" + std::to_string(p.HttpProxyAuthPort());
  const std::string file = data.File("paid.txt");
  auto verify = [&](const std::string& text) {
    qbtest::WriteFile(file, text);
    const auto r = qbtest::RunCli(Args({"--http", TimedPage(), p.Feature(), file}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> status;
    for (const std::string& line : Lines(r.out)) status[line.substr(0, line.find('$'))] = Status(line);
    return status;
  };

  auto status = verify("socks5://" + p.ProxyUser() + ":" + p.ProxyPassword() + "@" + socks + "\n" + http +
                       ":" + p.ProxyUser() + ":" + p.ProxyPassword() + "\n");
  EXPECT_TRUE(IsTime(status[socks + "@SOCKS5"])) << status[socks + "@SOCKS5"];
  EXPECT_TRUE(IsTime(status[http + "@HTTP"])) << status[http + "@HTTP"];

  status = verify("socks5://" + p.ProxyUser() + ":wrong@" + socks + "\nhttp://" + http + "/\n");
  EXPECT_EQ(status[socks + "@SOCKS5"], "密码不匹配");
  EXPECT_EQ(status[http + "@HTTP"], "密码不匹配");
  status = verify("socks5://" + socks + "\nhttp://nobody:wrong@" + http + "\n");
  EXPECT_EQ(status[socks + "@SOCKS5"], "密码不匹配");
  EXPECT_EQ(status[http + "@HTTP"], "密码不匹配");
  // A file's log-ons stay with the run: nothing is written into the data directory.
  EXPECT_EQ(qbtest::ReadFile(data.File("Credentials.dat")), "<missing>");

  // The list's own proxies take theirs from the data directory's store.
  qbtest::WriteFile(data.File("Proxies.pro"), socks + "@SOCKS5$未验证#\r\n" + http + "@HTTP$未验证#\r\n");
  ASSERT_TRUE(qbtest::RememberLogOns(data.Path(), {{socks + "@SOCKS5", {p.ProxyUser(), p.ProxyPassword()}},
                                                   {http + "@HTTP", {p.ProxyUser(), "wrong"}}})
                  .ok());
  const auto r = qbtest::RunCli(Args({"--http", TimedPage(), p.Feature()}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  status.clear();
  for (const std::string& line : Lines(r.out)) status[line.substr(0, line.find('$'))] = Status(line);
  EXPECT_TRUE(IsTime(status[socks + "@SOCKS5"])) << r.out;
  EXPECT_EQ(status[http + "@HTTP"], "密码不匹配") << r.out;
}

}  // namespace

namespace {

// Shares of one file: disjoint, and together the whole file, as N machines given the
// same list would verify it.
TEST_F(CliVerify, ShardsOfAFileAreDisjointAndCoverIt) {
  QB_REQUIRE_PEER(Peer::Origin);
  const auto& p = Peers();
  const std::string file = data.File("list.txt");
  // Twelve proxies, each refusing at once (nothing listens on that port at any address).
  std::string text;
  for (int i = 1; i <= 12; ++i)
    text += "127.0.0." + std::to_string(i) + ":" + std::to_string(p.DeadPort()) + "\n";
  qbtest::WriteFile(file, text);
  auto proxies = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> a{"--http", p.OriginUrl("/feature.html"), p.Feature()};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(file);
    const auto r = qbtest::RunCli(Args(a));
    // A share may hold no proxy at all: then nothing is verified, as for an empty file.
    EXPECT_TRUE(r.exitCode == 0 || (r.exitCode == 1 && r.out.empty())) << r.err;
    std::multiset<std::string> names;
    for (const std::string& line : Lines(r.out)) names.insert(line.substr(0, line.find('$')));
    return names;
  };
  const std::multiset<std::string> whole = proxies({});
  ASSERT_EQ(whole.size(), 12u);
  std::multiset<std::string> joined;
  int nonEmpty = 0;
  for (const char* share : {"1/3", "2/3", "3/3"}) {
    const std::multiset<std::string> part = proxies({"--shard", share});
    nonEmpty += part.empty() ? 0 : 1;
    joined.insert(part.begin(), part.end());
    // The same share twice is the same share.
    EXPECT_EQ(proxies({"--shard", share}), part) << share;
  }
  EXPECT_EQ(joined, whole);
  EXPECT_GE(nonEmpty, 2);

  for (const char* bad : {"0/3", "4/3", "1/0", "a/b", "1"}) {
    EXPECT_EQ(qbtest::RunCli(Args({"--shard", bad, file})).exitCode, 2) << bad;
  }
  // The directory's own list is written back whole, so it is never sharded.
  EXPECT_EQ(qbtest::RunCli(Args({"--shard", "1/2"})).exitCode, 2);
}

}  // namespace

namespace {

// jsonl: each proxy as its result comes in; a run cut short is resumed from its output.
TEST_F(CliVerify, JsonLinesStreamAndAResumedRunSkipsWhatTheyHold) {
  QB_REQUIRE_PEER(Peer::HttpProxy);
  QB_REQUIRE_PEER(Peer::Origin);
  const auto& p = Peers();
  const std::string live = "127.0.0.1:" + std::to_string(p.HttpProxyPort());
  const std::string dead = "127.0.0.1:" + std::to_string(p.DeadPort());
  const std::string file = data.File("list.txt");
  qbtest::WriteFile(file, live + "\n" + dead + "\n");
  const auto first = qbtest::RunCli(Args({"--format", "jsonl", "--http", TimedPage(), p.Feature(), file}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::map<std::string, std::string> status;
  std::map<std::string, std::string> states;
  for (const std::string& line : Lines(first.out)) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    ASSERT_FALSE(o.isEmpty()) << line;
    // The port a number, as json writes it, and the state in English beside the status.
    ASSERT_TRUE(o["port"].isDouble()) << line;
    status[(o["address"].toString() + ":" + QString::number(o["port"].toInt())).toStdString()] =
        o["status"].toString().toStdString();
    states[o["status"].toString().toStdString()] = o["state"].toString().toStdString();
  }
  ASSERT_EQ(status.size(), 2u) << first.out;
  EXPECT_TRUE(IsTime(status[live])) << status[live];
  EXPECT_EQ(status[dead], "连接失败");
  EXPECT_EQ(states[status[live]], "ok");
  EXPECT_EQ(states["连接失败"], "failed");

  // The output of the first run, cut in the middle of its last line, and a list that
  // grew by one proxy: only the new one is verified.
  const std::string output = data.File("out.jsonl");
  qbtest::WriteFile(output, first.out + "{\"address\":\"127.0.0.1\",\"po");
  const std::string added = "127.0.0.2:" + std::to_string(p.DeadPort());
  qbtest::WriteFile(file, live + "\n" + dead + "\n" + added + "\n");
  const auto again = qbtest::RunCli(
      Args({"--format", "jsonl", "--resume", output, "--http", TimedPage(), p.Feature(), file}));
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const auto lines = Lines(again.out);
  ASSERT_EQ(lines.size(), 1u) << again.out;
  EXPECT_NE(lines[0].find("\"address\":\"127.0.0.2\""), std::string::npos) << lines[0];

  EXPECT_EQ(qbtest::RunCli(Args({"--resume", output})).exitCode, 2);
}

}  // namespace

namespace {

// What a row says about its proxy, whatever the time measured: "time" for a working
// one, else its status; then the remark.
std::map<std::string, std::string> Outcomes(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> out;
  for (const std::string& line : lines) {
    const std::string status = Status(line);
    const std::size_t hash = line.find('#');
    out[line.substr(0, line.find('$'))] =
        (IsTime(status) ? "time" : status) + "#" + (hash == std::string::npos ? "" : line.substr(hash + 1));
  }
  return out;
}

std::vector<std::string> Classes(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(IsTime(Status(line)) ? "time" : Status(line));
  return out;
}

// Four shares run by GNU parallel, merged, are the rows of one run over the same list,
// in the same order of outcomes: the jsonl streams of all four through one pipe, and
// the line outputs of jobs given to the local machine as a parallel "host".
TEST_F(CliVerify, FourSharesThroughGnuParallelMergeToTheRowsOfOneRun) {
  QB_REQUIRE_PEER(Peer::HttpProxy);
  QB_REQUIRE_PEER(Peer::Socks);
  QB_REQUIRE_PEER(Peer::Origin);
  const QString parallel = QStandardPaths::findExecutable("parallel");
  if (parallel.isEmpty()) GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh)";
  const auto& p = Peers();
  std::string text = "127.0.0.1:" + std::to_string(p.HttpProxyPort()) + "@HTTP$未验证#fast-one\n" +
                     "127.0.0.1:" + std::to_string(p.SocksPort()) + "@SOCKS5\n" +
                     "127.0.0.1:" + std::to_string(p.SilentPort()) + "@HTTP$1.0#was good\n";
  for (int i = 1; i <= 12; ++i)
    text += "127.0.0." + std::to_string(i) + ":" + std::to_string(p.DeadPort()) + "@HTTP$未验证#dead-" +
            std::to_string(i) + "\n";
  // The same proxy twice is one row in every run.
  text += "127.0.0.3:" + std::to_string(p.DeadPort()) + "@HTTP$未验证#again\n";
  const std::string file = data.File("list.txt");
  qbtest::WriteFile(file, text);
  // A quick page and room to spare: a working proxy must not time out in one run and
  // not in another on a loaded machine with four runs at once.
  const std::vector<std::string> verify =
      Args({"--verify-timeout", "3", "--http", p.OriginUrl("/feature.html"), p.Feature()});
  qbtest::TempDir parallelHome;

  std::vector<std::string> whole = verify;
  whole.push_back(file);
  const auto one = qbtest::RunCli(whole);
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const auto single = Lines(one.out);
  ASSERT_EQ(single.size(), 15u) << one.out;

  auto runParallel = [&](const std::vector<std::string>& options, const std::string& format) {
    QStringList args{"--will-cite", "-q"};
    for (const auto& o : options) args << QString::fromStdString(o);
    args << CliPath();
    for (const auto& a : verify) args << QString::fromStdString(a);
    args << "--format" << QString::fromStdString(format) << "--shard"
         << "{}/4" << QString::fromStdString(file) << ":::"
         << "1"
         << "2"
         << "3"
         << "4";
    QProcess run;
    // parallel keeps what it learns about its hosts under its home; not the user's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PARALLEL_HOME", QString::fromStdString(parallelHome.Path()));
    run.setProcessEnvironment(env);
    run.start(parallel, args);
    EXPECT_TRUE(run.waitForFinished(120000));
    // A share that happens to hold no proxy ends with 1, and parallel counts it.
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    return run.readAllStandardOutput().toStdString();
  };
  auto merge = [&](const std::string& outputs) {
    const std::string merged = data.File("shares.out");
    qbtest::WriteFile(merged, outputs);
    const auto r = qbtest::RunCli({"--data-dir", data.Path(), "merge", merged});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return Lines(r.out);
  };

  // Each proxy in exactly one share's output.
  const std::string shares = runParallel({"-j4"}, "jsonl");
  EXPECT_EQ(Lines(shares).size(), 15u) << shares;
  const auto jsonl = merge(shares);
  EXPECT_EQ(Outcomes(jsonl), Outcomes(single));
  EXPECT_EQ(Classes(jsonl), Classes(single));
  const std::string lineShares = runParallel({"--sshlogin", "4/:"}, "line");
  EXPECT_EQ(Lines(lineShares).size(), 15u) << lineShares;
  const auto lines = merge(lineShares);
  EXPECT_EQ(Outcomes(lines), Outcomes(single));
  EXPECT_EQ(Classes(lines), Classes(single));
  EXPECT_EQ(Outcomes(single)["127.0.0.1:" + std::to_string(p.HttpProxyPort()) + "@HTTP"], "time#fast-one");
  EXPECT_EQ(Outcomes(single)["127.0.0.3:" + std::to_string(p.DeadPort()) + "@HTTP"], "连接失败#dead-3");
}

// The last result read wins, but an unverified row never replaces a result; a cut
// line is counted; the rows go into the directory's list, updating its own.
TEST_F(CliVerify, MergeKeepsTheLastResultAndWritesIntoTheList) {
  const std::string a = data.File("a.jsonl"), b = data.File("b.txt");
  qbtest::WriteFile(
      a,
      "{\"address\":\"127.0.0.1\",\"port\":\"81\",\"type\":\"http\",\"status\":\"连接失败\","
      "\"remark\":\"x\"}\n"
      "{\"address\":\"127.0.0.2\",\"port\":\"82\",\"type\":\"SOCKS5\",\"status\":\"0.8\",\"remark\":"
      "\"\",\"anonymity\":\"elite\",\"exit\":\"127.0.0.9\"}\n"
      "{\"address\":\"127.0.0.3\",\"port\":\"83\",\"type\":\"HTTP\",\"status\":\"0.3\",\"remark\":\"\"}\n"
      "{\"address\":\"127.0.0.4\",\"po");
  qbtest::WriteFile(b,
                    "127.0.0.1:81@HTTP$0.5#y\r\n"
                    "127.0.0.3:83@HTTP$未验证\r\n"
                    "127.0.0.2:82@SOCKS5$超时\r\n"
                    "127.0.0.5:85@HTTPS$0.2\tanonymous\t127.0.0.8\r\n"
                    "not a proxy\r\n");
  auto r = qbtest::RunCli({"--data-dir", data.Path(), "merge", a, b});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{"127.0.0.5:85@HTTPS$0.2\tanonymous\t127.0.0.8", "127.0.0.3:83@HTTP$0.3",
                                      "127.0.0.1:81@HTTP$0.5#y", "127.0.0.2:82@SOCKS5$超时"}));
  EXPECT_NE(r.err.find("1 line of " + a + " passed over"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 line of " + b + " passed over"), std::string::npos) << r.err;
  // The other order: the SOCKS5 proxy's time is the later result now, with its judge.
  r = qbtest::RunCli({"--data-dir", data.Path(), "merge", "--format", "csv", "--working", b, a});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("127.0.0.2,82,SOCKS5,0.8,,elite,127.0.0.9,ok\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("127.0.0.1,81"), std::string::npos) << r.out;

  qbtest::WriteFile(data.File("Proxies.pro"), "127.0.0.1:81@HTTP$连接失败#mine\r\n127.0.0.7:87@HTTP$9.0\r\n");
  r = qbtest::RunCli({"--data-dir", data.Path(), "merge", "--into-list", a, b});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("1 row updated, 3 added"), std::string::npos) << r.out;
  EXPECT_EQ(qbtest::ReadFile(data.File("Proxies.pro")),
            "127.0.0.5:85@HTTPS$0.2\r\n127.0.0.3:83@HTTP$0.3\r\n127.0.0.1:81@HTTP$0.5#mine\r\n"
            "127.0.0.7:87@HTTP$9.0\r\n127.0.0.2:82@SOCKS5$超时\r\n");

  EXPECT_EQ(qbtest::RunCli({"--data-dir", data.Path(), "merge"}).exitCode, 2);
  EXPECT_EQ(qbtest::RunCli({"--data-dir", data.Path(), "merge", data.File("missing.jsonl")}).exitCode, 2);
  EXPECT_EQ(qbtest::RunCli({"--data-dir", data.Path(), "merge", "--into-list", "--working", a}).exitCode, 2);
  EXPECT_EQ(
      qbtest::RunCli({"--data-dir", data.Path(), "merge", "--format", "url", "--credentials", a}).exitCode,
      2);
}

// What merge prints as CSV or as a JSON array reads back as the rows the jsonl gave:
// quoted remarks, the judge's columns and LF line ends included.
TEST_F(CliVerify, MergeReadsItsCsvAndJsonOutputsBackToTheSameRows) {
  const std::string a = data.File("a.jsonl");
  qbtest::WriteFile(
      a,
      "{\"address\":\"127.0.0.1\",\"port\":\"81\",\"type\":\"HTTP\",\"status\":\"连接失败\","
      "\"remark\":\"快, \\\"好\\\" 代理\"}\n"
      "{\"address\":\"127.0.0.2\",\"port\":\"82\",\"type\":\"SOCKS5\",\"status\":\"0.8\",\"remark\":"
      "\"a,b\",\"anonymity\":\"elite\",\"exit\":\"127.0.0.9\"}\n"
      "{\"address\":\"127.0.0.3\",\"port\":\"83\",\"type\":\"HTTPS\",\"status\":\"0.3\",\"remark\":\"\"}\n"
      "{\"address\":\"127.0.0.4\",\"port\":\"84\",\"type\":\"HTTP\",\"status\":\"未验证\","
      "\"remark\":\"\\\"\"}\n");
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> full{"--data-dir", data.Path(), "merge"};
    full.insert(full.end(), args.begin(), args.end());
    const auto r = qbtest::RunCli(full);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  const std::string lines = run({a});
  ASSERT_EQ(Lines(lines).size(), 4u) << lines;
  EXPECT_NE(lines.find("127.0.0.2:82@SOCKS5$0.8#a,b\telite\t127.0.0.9\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("127.0.0.1:81@HTTP$连接失败#快, \"好\" 代理\n"), std::string::npos) << lines;

  const std::string csv = run({"--format", "csv", a});
  // The writer quoted these; the reader must undo exactly that.
  EXPECT_NE(csv.find("address,port,type,status,remark,anonymity,exit,state\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",\"快, \"\"好\"\" 代理\",,,failed\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("127.0.0.2,82,SOCKS5,0.8,\"a,b\",elite,127.0.0.9,ok\r\n"), std::string::npos) << csv;
  const std::string csvFile = data.File("out.csv");
  qbtest::WriteFile(csvFile, csv);
  EXPECT_EQ(run({csvFile}), lines);
  EXPECT_EQ(run({"--format", "csv", csvFile}), csv);
  std::string lf = csv;
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  qbtest::WriteFile(csvFile, lf);
  EXPECT_EQ(run({csvFile}), lines);

  const std::string json = run({"--format", "json", a});
  ASSERT_EQ(json.substr(0, 1), "[") << json;
  const std::string jsonFile = data.File("out.json");
  qbtest::WriteFile(jsonFile, json);
  EXPECT_EQ(run({jsonFile}), lines);
  EXPECT_EQ(run({"--format", "json", jsonFile}), json);

  // Without a judge: the CSV has no judge columns and still reads.
  const std::string one = data.File("one.txt");
  qbtest::WriteFile(one, "127.0.0.3:83@HTTPS$0.3\n");
  const std::string plain = run({"--format", "csv", one});
  EXPECT_EQ(plain, "address,port,type,status,remark,state\r\n127.0.0.3,83,HTTPS,0.3,,ok\r\n");
  qbtest::WriteFile(csvFile, plain);
  EXPECT_EQ(run({csvFile}), "127.0.0.3:83@HTTPS$0.3\n");
  // Outputs of versions before the state column read as they did, with and without
  // the judge's columns; the judge's stand where the header puts them.
  qbtest::WriteFile(csvFile, "address,port,type,status,remark\r\n127.0.0.3,83,HTTPS,0.3,\r\n");
  EXPECT_EQ(run({csvFile}), "127.0.0.3:83@HTTPS$0.3\n");
  qbtest::WriteFile(
      csvFile,
      "address,port,type,status,remark,anonymity,exit\r\n127.0.0.2,82,SOCKS5,0.8,x,elite,127.0.0.9\r\n");
  EXPECT_EQ(run({csvFile}), "127.0.0.2:82@SOCKS5$0.8#x\telite\t127.0.0.9\n");
  // The state is made again from the status, never taken from the file.
  qbtest::WriteFile(csvFile, "address,port,type,status,remark,state\r\n127.0.0.3,83,HTTPS,超时,,ok\r\n");
  EXPECT_EQ(run({"--format", "csv", csvFile}),
            "address,port,type,status,remark,state\r\n127.0.0.3,83,HTTPS,超时,,timeout\r\n");

  // Written with --credentials: the log-on columns are read past, the judge's kept.
  qbtest::WriteFile(csvFile,
                    "address,port,type,status,remark,user,password,anonymity,exit\r\n"
                    "127.0.0.5,85,SOCKS5,0.4,\"r,1\",\"us,er\",\"p\"\"w\",anonymous,127.0.0.8\r\n"
                    "127.0.0.6,86,HTTP,超时,,,,,\r\n");
  EXPECT_EQ(run({csvFile}), "127.0.0.5:85@SOCKS5$0.4#r,1\tanonymous\t127.0.0.8\n127.0.0.6:86@HTTP$超时\n");

  // Forms mixed across FILEs keep the merge rules: the later result wins, an
  // unverified row never replaces one.
  const std::string later = data.File("later.csv");
  qbtest::WriteFile(later,
                    "address,port,type,status,remark\r\n127.0.0.3,83,HTTPS,超时,\r\n"
                    "127.0.0.2,82,SOCKS5,未验证,\r\n");
  const std::string mixed = run({jsonFile, later});
  EXPECT_NE(mixed.find("127.0.0.3:83@HTTPS$超时\n"), std::string::npos) << mixed;
  EXPECT_NE(mixed.find("127.0.0.2:82@SOCKS5$0.8#a,b\telite\t127.0.0.9\n"), std::string::npos) << mixed;
}

// Rows that are no proxy are passed over and counted, in CSV and in JSON as on a line.
TEST_F(CliVerify, MergePassesOverBadCsvAndJsonRows) {
  auto run = [&](const std::string& file) {
    return qbtest::RunCli({"--data-dir", data.Path(), "merge", file});
  };
  const std::string csv = data.File("bad.csv");
  qbtest::WriteFile(csv,
                    "address,port,type,status,remark,anonymity,exit\r\n"
                    "127.0.0.1,81,HTTP,0.5,,anonymous,127.0.0.8\r\n"
                    "127.0.0.2,82,HTTP,0.6\r\n"                     // columns missing
                    "127.0.0.3,8\"3,HTTP,0.7,,,\r\n"                // a quote in a bare field
                    "127.0.0.4,\"84\"x,HTTP,0.7,,,\r\n"             // text after a closing quote
                    "127.0.0.5,85,NOPE,0.7,,,\r\n"                  // no proxy type
                    "127.0.0.6,86,HTTP,0.9,\"two\r\nlines\",,\r\n"  // a remark no list line holds
                    "\r\n"
                    // A second share's output in the same stream, run without a judge.
                    "address,port,type,status,remark\r\n"
                    "127.0.0.7,87,SOCKS4,1.5,\"x,\"\"y\"\"\"\r\n"
                    "127.0.0.8,88,HTTP,0.1,\"never closed\r\n");
  auto r = run(csv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"127.0.0.1:81@HTTP$0.5\tanonymous\t127.0.0.8",
                                                    "127.0.0.7:87@SOCKS4$1.5#x,\"y\""}));
  EXPECT_NE(r.err.find("6 records of " + csv + " passed over"), std::string::npos) << r.err;

  const std::string json = data.File("bad.json");
  qbtest::WriteFile(
      json,
      "[\n{\"address\":\"127.0.0.1\",\"port\":81,\"type\":\"HTTP\",\"status\":\"0.5\",\"remark\":\"\"},\n"
      "{\"address\":\"127.0.0.2\",\"port\":0,\"type\":\"HTTP\",\"status\":\"0.5\",\"remark\":\"\"},\n"
      "\"127.0.0.3:83\",\n"
      "{\"address\":\"127.0.0.4\",\"port\":84,\"type\":\"NOPE\",\"status\":\"0.5\",\"remark\":\"\"},\n"
      "{\"address\":\"127.0.0.5\",\"port\":85,\"type\":\"HTTP\",\"status\":\"0.5\",\"remark\":\"a\\nb\"}\n]"
      "\n");
  r = run(json);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "127.0.0.1:81@HTTP$0.5\n");
  EXPECT_NE(r.err.find("4 elements of " + json + " passed over"), std::string::npos) << r.err;

  // A broken object, and an array cut off: the whole rows on their lines still count.
  qbtest::WriteFile(
      json,
      "[\n{\"address\":\"127.0.0.1\",\"port\":81,\"type\":\"HTTP\",\"status\":\"0.5\",\"remark\":\"\"},\n"
      "{\"address\":\"127.0.0.2\",\"port\":82,,},\n"
      "{\"address\":\"127.0.0.3\",\"port\":83,\"type\":\"HTTP\",\"status\":\"0.2\",\"remark\":\"z\"},\n"
      "{\"address\":\"127.0.0.4\",\"po");
  r = run(json);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"127.0.0.3:83@HTTP$0.2#z", "127.0.0.1:81@HTTP$0.5"}));
  EXPECT_NE(r.err.find(json + " is not a whole JSON array"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 lines of " + json + " passed over"), std::string::npos) << r.err;
}

// verify --format url reads back as unverified rows of the scheme's type, which never
// replace a result; a URL with more than the proxy is no row.
TEST_F(CliVerify, MergeReadsProxyUrlsAsUnverifiedRows) {
  const std::string urls = data.File("out.url"), lines = data.File("out.txt");
  qbtest::WriteFile(urls,
                    "socks5://user:pass%40word@127.0.0.2:1080\r\n"
                    "http://127.0.0.3:8080\r\n"
                    "https://127.0.0.4:8443\r\n"
                    "http://127.0.0.5:8080/page\r\n"
                    "rtsp://127.0.0.6:554\r\n");
  qbtest::WriteFile(lines, "127.0.0.3:8080@HTTP$0.4#kept\n");
  const auto r = qbtest::RunCli({"--data-dir", data.Path(), "merge", lines, urls});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{"127.0.0.3:8080@HTTP$0.4#kept", "127.0.0.2:1080@SOCKS5$未验证",
                                      "127.0.0.4:8443@HTTPS$未验证"}));
  EXPECT_NE(r.err.find("2 lines of " + urls + " passed over"), std::string::npos) << r.err;
}

}  // namespace
