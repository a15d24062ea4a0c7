// Checks made on other machines count in this one's history: verify's jsonl says when
// and against what each proxy was checked, and merge --into-list records each such
// check once, whatever is merged again or cut off halfway.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "history/History.h"
#include "proxy/ProxyEntry.h"
#include "proxy/VerifyStatus.h"
#include "support/SignalProcess.h"
#include "support/TempDir.h"
#include "verify/VerifyControl.h"

using namespace qb;

namespace {

// A jsonl line of verify.
std::string Line(const std::string& proxy, int port, const std::string& status, std::int64_t when,
                 const std::string& extra = {}) {
  std::string line = "{\"address\":\"" + proxy + "\",\"port\":" + std::to_string(port) +
                     ",\"type\":\"HTTP\",\"status\":\"" + status + "\",\"remark\":\"\"" + extra;
  if (when > 0) line += ",\"checked\":" + std::to_string(when) + ",\"resource\":\"http://127.0.0.1/page\"";
  return line + "}\n";
}

std::unique_ptr<CHistoryStore> OpenHistory(const qbtest::TempDir& data) {
  return CHistoryStore::Open(data.File("History.sqlite"), nullptr, HistoryMigrations(),
                             CHistoryStore::Mode::Read);
}

std::int64_t ResultCount(const qbtest::TempDir& data) {
  const auto store = OpenHistory(data);
  return store ? store->ResultCount() : 0;
}

qbtest::CliResult MergeInto(const qbtest::TempDir& data, const std::vector<std::string>& files) {
  std::vector<std::string> args{"--data-dir", data.Path(), "merge", "--into-list"};
  args.insert(args.end(), files.begin(), files.end());
  return qbtest::RunCli(args);
}

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// The time and the resource come from the check itself: between the run's start and
// end, and the URL without the log-on it was given with.
TEST(MergedChecks, VerifyJsonlSaysWhenAndAgainstWhatEachProxyWasChecked) {
  // A port that is bound and never listens refuses every connection at once.
  const int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(refusing, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  qbtest::TempDir data;
  qbtest::WriteFile(data.File("list.txt"), "127.0.0.1:" + port + "@HTTP\n127.0.0.2:" + port + "@HTTP\n");
  const std::int64_t before = HistoryNow();
  const auto r = qbtest::RunCli(
      {"--data-dir", data.Path(), "verify", "--format", "jsonl", "--connect-timeout", "2", "--http",
       "http://user:secret@127.0.0.1:" + port + "/page", "Feature", data.File("list.txt")});
  const std::int64_t after = HistoryNow();
  ::close(refusing);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(LineCount(r.out), 2u) << r.out;
  qb::ForEachLine(r.out, [&](std::string_view line) {
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size()))).object();
    EXPECT_EQ(o.value("status").toString().toStdString(), std::string(kStatusConnectFailed)) << line;
    ASSERT_TRUE(o.value("checked").isDouble()) << line;
    EXPECT_GE(o.value("checked").toInteger(), before) << line;
    EXPECT_LE(o.value("checked").toInteger(), after) << line;
    EXPECT_EQ(o.value("resource").toString().toStdString(), "http://127.0.0.1:" + port + "/page") << line;
  });
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;

  // What another machine merges is recorded as these checks.
  qbtest::TempDir other;
  qbtest::WriteFile(other.File("share.jsonl"), r.out);
  const auto merged = MergeInto(other, {other.File("share.jsonl")});
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  const auto store = OpenHistory(other);
  ASSERT_TRUE(store);
  const auto results = store->Results("127.0.0.1:" + port + "@HTTP", 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code, VERIFY_PROXYFAILED);
  EXPECT_GE(results[0].when, before);
  EXPECT_EQ(results[0].resource, "http://127.0.0.1:" + port + "/page");
}

// Two shares merged: every timed check is recorded at its own time, so the scores count
// work done elsewhere; merging the same shares again records nothing and leaves the
// list as it was; a result without a time is not recorded and is counted.
TEST(MergedChecks, SharesAreRecordedOnceAtTheirOwnTimes) {
  qbtest::TempDir data, out;
  const std::int64_t now = HistoryNow();
  const std::int64_t t1 = now - 3600, t2 = now - 1800;
  qbtest::WriteFile(out.File("one.jsonl"),
                    Line("127.0.0.1", 81, "1.5", t1, ",\"anonymity\":\"elite\",\"exit\":\"127.0.0.9\"") +
                        Line("127.0.0.2", 82, kStatusConnectFailed, t1) +
                        // Of an older version: no time.
                        Line("127.0.0.4", 84, "0.7", 0));
  qbtest::WriteFile(out.File("two.jsonl"), Line("127.0.0.1", 81, kStatusTimeout, t2) +
                                               Line("127.0.0.3", 83, "0.4", t2) +
                                               // The same check as in the first share (a share given twice).
                                               Line("127.0.0.2", 82, kStatusConnectFailed, t1));
  const std::vector<std::string> shares{out.File("one.jsonl"), out.File("two.jsonl")};

  const auto first = MergeInto(data, shares);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.err.find("1 result without the time of the check not recorded"), std::string::npos)
      << first.err;
  EXPECT_NE(first.out.find("4 of 5 checks recorded"), std::string::npos) << first.out;
  EXPECT_EQ(ResultCount(data), 4);
  {
    const auto store = OpenHistory(data);
    ASSERT_TRUE(store);
    const auto scores =
        store->Scores({"127.0.0.1:81@HTTP", "127.0.0.2:82@HTTP", "127.0.0.3:83@HTTP", "127.0.0.4:84@HTTP"});
    ASSERT_EQ(scores.count("127.0.0.1:81@HTTP"), 1u);
    const ProxyScore& one = scores.at("127.0.0.1:81@HTTP");
    EXPECT_EQ(one.checks, 2);
    EXPECT_EQ(one.successes, 1);
    EXPECT_DOUBLE_EQ(one.Uptime(), 0.5);
    EXPECT_EQ(one.lastWhen, t2);
    EXPECT_EQ(one.lastStatus, kStatusTimeout);
    ASSERT_TRUE(one.medianSeconds);
    EXPECT_DOUBLE_EQ(*one.medianSeconds, 1.5);
    EXPECT_EQ(one.anonymity, "elite");
    EXPECT_EQ(scores.at("127.0.0.2:82@HTTP").checks, 1);
    EXPECT_EQ(scores.at("127.0.0.2:82@HTTP").successes, 0);
    EXPECT_EQ(scores.at("127.0.0.3:83@HTTP").successes, 1);
    EXPECT_EQ(scores.count("127.0.0.4:84@HTTP"), 0u);
  }
  const std::string list = qbtest::ReadFile(data.File("Proxies.pro"));
  EXPECT_EQ(LineCount(list), 4u) << list;
  EXPECT_NE(list.find("127.0.0.4:84@HTTP$0.7"), std::string::npos) << list;

  const auto again = MergeInto(data, shares);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("0 of 5 checks recorded"), std::string::npos) << again.out;
  EXPECT_EQ(ResultCount(data), 4);
  EXPECT_EQ(qbtest::ReadFile(data.File("Proxies.pro")), list);

  // A later check of the same proxy against the same resource is a new check.
  qbtest::WriteFile(out.File("three.jsonl"), Line("127.0.0.1", 81, "0.9", now - 60));
  ASSERT_EQ(MergeInto(data, {out.File("three.jsonl")}).exitCode, 0);
  EXPECT_EQ(ResultCount(data), 5);
  const auto store = OpenHistory(data);
  EXPECT_EQ(store->Scores({"127.0.0.1:81@HTTP"}).at("127.0.0.1:81@HTTP").checks, 3);
}

// Every result a run writes goes into the history with its own code, the failures of
// a proxy that tampers included: none is taken for a result of unknown age.
TEST(MergedChecks, EveryResultARunWritesIsRecordedWithItsCode) {
  qbtest::TempDir data, out;
  const std::int64_t when = HistoryNow() - 600;
  const int codes[] = {
      VERIFY_OK,       VERIFY_ERROR,    VERIFY_UNSUPPORTED, VERIFY_PROXYFAILED,     VERIFY_TIMEOUT,
      VERIFY_PASSWORD, VERIFY_MISMATCH, VERIFY_UNRESOLVED,  VERIFY_TLS_INTERCEPTED, VERIFY_MODIFIED};
  std::string lines;
  int port = 100;
  for (const int code : codes) lines += Line("127.0.0.1", port++, VerifyResultText(code, 0.5), when);
  qbtest::WriteFile(out.File("share.jsonl"), lines);
  const auto merged = MergeInto(data, {out.File("share.jsonl")});
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.err.find("not recorded"), std::string::npos) << merged.err;
  const auto store = OpenHistory(data);
  ASSERT_TRUE(store);
  port = 100;
  for (const int code : codes) {
    const auto results = store->Results("127.0.0.1:" + std::to_string(port++) + "@HTTP", 0);
    ASSERT_EQ(results.size(), 1u) << code;
    EXPECT_EQ(results[0].code, code);
  }
}

// An older check merged after a newer one is recorded, but what the judge said last
// stays the newer check's.
TEST(MergedChecks, AnOlderCheckDoesNotTakeTheJudgesLatestWord) {
  qbtest::TempDir data, out;
  const std::int64_t now = HistoryNow();
  qbtest::WriteFile(out.File("new.jsonl"), Line("127.0.0.1", 81, "1.0", now - 100,
                                                ",\"anonymity\":\"elite\",\"exit\":\"127.0.0.8\""));
  qbtest::WriteFile(out.File("old.jsonl"), Line("127.0.0.1", 81, "2.0", now - 5000,
                                                ",\"anonymity\":\"transparent\",\"exit\":\"127.0.0.9\""));
  ASSERT_EQ(MergeInto(data, {out.File("new.jsonl")}).exitCode, 0);
  ASSERT_EQ(MergeInto(data, {out.File("old.jsonl")}).exitCode, 0);
  const auto store = OpenHistory(data);
  ASSERT_TRUE(store);
  const ProxyScore score = store->Scores({"127.0.0.1:81@HTTP"}).at("127.0.0.1:81@HTTP");
  EXPECT_EQ(score.checks, 2);
  EXPECT_EQ(score.anonymity, "elite");
  EXPECT_EQ(score.exitAddress, "127.0.0.8");
}

// A merge killed at any moment leaves a history with all of its checks or none, and a
// list that is the old one or the new one whole; merging again then completes both,
// with each check recorded once.
TEST(MergedChecks, AKilledMergeLeavesBothWholeAndMergingAgainCompletesThem) {
  qbtest::TempDir data, out;
  const std::int64_t when = HistoryNow() - 600;
  constexpr int kRows = 60000;
  std::string shares;
  shares.reserve(kRows * 130);
  for (int i = 0; i < kRows; ++i) {
    const std::string addr = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                             std::to_string(i % 256);
    shares += Line(addr, 8080, i % 3 == 0 ? "0.8" : kStatusConnectFailed, when);
  }
  qbtest::WriteFile(out.File("shares.jsonl"), shares);
  const char* cli = std::getenv("QB_CLI");
  const QString program = cli ? QString::fromLocal8Bit(cli) : QString(QB_BINARY_DIR "/quillberry-cli");

  auto start = [&](QProcess& merge, const qbtest::TempDir& into) {
    merge.start(program, {"--data-dir", QString::fromStdString(into.Path()), "merge", "--into-list",
                          QString::fromStdString(out.File("shares.jsonl"))});
  };
  // The kills fall across the length of a whole merge on this machine now, most of
  // them late, where the writes are.
  qint64 wholeMs = 0;
  {
    qbtest::TempDir elsewhere;
    QProcess merge;
    QElapsedTimer clock;
    clock.start();
    start(merge, elsewhere);
    ASSERT_TRUE(merge.waitForFinished(120000));
    wholeMs = clock.elapsed();
    ASSERT_EQ(merge.exitCode(), 0) << merge.readAllStandardError().toStdString();
  }
  // Kills one merge into `into` once `wait` returns; says whether the kill ended it,
  // and checks that what it left is whole.
  auto killWhen = [&](const qbtest::TempDir& into, const std::function<void()>& wait, const std::string& when,
                      std::int64_t& recorded, std::size_t& rows) {
    QProcess merge;
    start(merge, into);
    EXPECT_TRUE(merge.waitForStarted());
    wait();
    const bool killed = qbtest::KillAndReap(merge);
    recorded = ResultCount(into);
    EXPECT_TRUE(recorded == 0 || recorded == kRows) << "killed " << when << ": " << recorded;
    const std::string list = qbtest::ReadFile(into.File("Proxies.pro"));
    rows = list == "<missing>" ? 0 : LineCount(list);
    EXPECT_TRUE(rows == 0 || rows == kRows) << "killed " << when << ": " << rows << " rows";
    return killed;
  };
  auto killAfter = [&](const qbtest::TempDir& into, int afterMs, std::int64_t& recorded, std::size_t& rows) {
    return killWhen(
        into, [afterMs] { QThread::msleep(static_cast<unsigned long>(afterMs)); },
        "after " + std::to_string(afterMs) + " ms", recorded, rows);
  };
  int killedAfterWrite = 0;
  std::int64_t lastRecorded = 0;
  std::size_t lastRows = 0;
  for (double part : {0.1, 0.3, 0.5, 0.65, 0.75, 0.82, 0.88, 0.92, 0.95, 0.98}) {
    const int afterMs = static_cast<int>(part * static_cast<double>(wholeMs));
    std::int64_t recorded = 0;
    std::size_t rows = 0;
    const bool killed = killAfter(data, afterMs, recorded, rows);
    const bool changed = recorded != lastRecorded || rows != lastRows;
    // A kill that came after a write: the merge changed something before it ended.
    if (killed && changed) ++killedAfterWrite;
    lastRecorded = recorded;
    lastRows = rows;
    if (!killed) break;
  }
  // The writes come in the last few milliseconds of a merge, and a merge's length
  // varies from run to run (under the sanitizers by seconds): when no kill fell
  // between a write and the end, a merge into a fresh directory is killed the moment
  // its list's temporary file appears, after the history's commit and before the
  // list is in place.
  for (int tries = 0; killedAfterWrite == 0 && tries < 5; ++tries) {
    qbtest::TempDir fresh;
    const auto whileSaving = [&] {
      QElapsedTimer clock;
      clock.start();
      while (clock.elapsed() < 120000) {
        const QStringList names =
            QDir(QString::fromStdString(fresh.Path())).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (names.contains("Proxies.pro") || std::any_of(names.begin(), names.end(), [](const QString& n) {
              return n.startsWith(".Proxies.pro.");
            }))
          return;
        QThread::usleep(200);
      }
    };
    std::int64_t recorded = 0;
    std::size_t rows = 0;
    const bool killed = killWhen(fresh, whileSaving, "while saving its list", recorded, rows);
    if (killed && (recorded != 0 || rows != 0)) ++killedAfterWrite;
  }
  // Some kill came after a write and before the end (else the test proves little).
  EXPECT_GT(killedAfterWrite, 0);

  const auto done = MergeInto(data, {out.File("shares.jsonl")});
  ASSERT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(ResultCount(data), kRows);
  EXPECT_EQ(LineCount(qbtest::ReadFile(data.File("Proxies.pro"))), static_cast<std::size_t>(kRows));
  const auto store = CHistoryStore::Open(data.File("History.sqlite"));
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->Check().empty());
}
