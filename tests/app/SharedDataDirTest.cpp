// The window and the command line on one data directory, as two real processes: the
// window alone writes the list while it runs, commands hand their rows to it or
// refuse, a change made behind the window is kept, and no sequence loses a row.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datadir/DataDir.h"
#include "support/PageOrigin.h"
#include "support/SignalProcess.h"
#include "support/TempDir.h"
#include "support/WindowProcess.h"

using qbtest::ReadFile;
using qbtest::RunCli;
using qbtest::TempDir;
using qbtest::WindowProcess;
using qbtest::WriteFile;

namespace {

const char* const kSettings =
    "本地@http://127.0.0.1:9/feature.html%QuillberryFeature$1\r\n"
    "m_bMinimize=0\r\nm_bAutoRun=0\r\nm_bAutoTimingVerify=0\r\n";

// Another program's save: a new file renamed over the old one.
void ReplaceFile(const std::string& path, const std::string& bytes) {
  WriteFile(path + ".other", bytes);
  ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Proxies(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find("\r\n", at);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(at, end - at);
    if (!line.empty()) out.push_back(line.substr(0, line.find('$')));
    at = end + 2;
  }
  return out;
}

TEST(SharedDataDir, CommandsHandTheirRowsToTheWindowAndNothingIsLost) {
  if (!WindowProcess::Built()) GTEST_SKIP() << "not built: " << WindowProcess::Program().toStdString();
  qbtest::PageOrigin origin;
  TempDir data;
  const std::string list = data.File("Proxies.pro");
  WriteFile(data.File("Setting.dat"), kSettings);
  WriteFile(list, "192.0.2.1:801@HTTP\r\n192.0.2.2:802@HTTP\r\n192.0.2.3:803@HTTP\r\n");
  origin.Serve("/page", "192.0.2.3:803\n192.0.2.4:804\n192.0.2.5:805\n");
  WriteFile(data.File("Sources.dat"), "page " + origin.Url("/page") + " 1\r\n");

  WindowProcess window;
  ASSERT_TRUE(window.Start(data.Path())) << "the window never opened its server";
  const QProcessEnvironment env = window.Env();
  const std::vector<std::string> dir{"--data-dir", data.Path()};
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), dir.begin(), dir.end());
    return RunCli(args, {}, env);
  };

  // The rows found go to the window, which adds the new ones and saves.
  auto r = cli({"download"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Holds(r.out, "page: 3 proxies found")) << r.out;
  EXPECT_TRUE(Holds(r.out, "2 new proxies were added to the list of the running window")) << r.out;
  EXPECT_EQ(Proxies(ReadFile(list)),
            (std::vector<std::string>{"192.0.2.1:801@HTTP", "192.0.2.2:802@HTTP", "192.0.2.3:803@HTTP",
                                      "192.0.2.4:804@HTTP", "192.0.2.5:805@HTTP"}));

  // Another program adds a row behind the window; the window's next save keeps it.
  const std::string withSix = ReadFile(list) + "192.0.2.6:806@SOCKS5$未验证\r\n";
  ReplaceFile(list, withSix);
  QTest::qWait(1000);  // the window notices and reloads
  origin.Serve("/page", "192.0.2.7:807\n");
  r = cli({"download"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Holds(r.out, "1 new proxy was added")) << r.out;
  const std::vector<std::string> seven{"192.0.2.1:801@HTTP", "192.0.2.2:802@HTTP", "192.0.2.3:803@HTTP",
                                       "192.0.2.4:804@HTTP", "192.0.2.5:805@HTTP", "192.0.2.6:806@SOCKS5",
                                       "192.0.2.7:807@HTTP"};
  EXPECT_EQ(Proxies(ReadFile(list)), seven);

  // Commands that would overwrite what the window holds refuse, naming it, and leave
  // every file as it was.
  const std::string before = ReadFile(list);
  r = cli({"verify"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(Holds(r.err, "the Quillberry window (process " + std::to_string(window.Process().processId()) +
                               ") has the list of " + data.Path() + " open"))
      << r.err;
  r = cli({"proxy", "set", "127.0.0.1:3128"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(Holds(r.err, "the Quillberry window")) << r.err;
  EXPECT_EQ(ReadFile(list), before);
  // Commands that only read still run beside the window.
  r = cli({"settings"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(window.Process().state(), QProcess::Running);

  // A window that died leaves its lock behind; the next command takes it over and
  // writes the list itself.
  ASSERT_TRUE(qbtest::SignalProcess(window.Process(), SIGKILL));
  ASSERT_TRUE(window.Process().waitForFinished(5000));
  origin.Serve("/page", "192.0.2.8:808\n");
  r = cli({"download"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "page: 1 proxy found\n");
  std::vector<std::string> eight = seven;
  eight.push_back("192.0.2.8:808@HTTP");
  EXPECT_EQ(Proxies(ReadFile(list)), eight);
}

TEST(SharedDataDir, AWriterHoldsTheDirectoryAndTheOthersWaitThenRefuse) {
  if (!WindowProcess::Built()) GTEST_SKIP() << "not built: " << WindowProcess::Program().toStdString();
  TempDir data;
  WriteFile(data.File("Setting.dat"), kSettings);
  WriteFile(data.File("Proxies.pro"), "192.0.2.1:801@HTTP\r\n");
  WriteFile(data.File("Sources.dat"), "page http://127.0.0.1:9/none 1\r\n");

  // This process stands for a command in the middle of writing the directory.
  qb::DataDir::OpenReport report;
  const auto writer = qb::DataDir::Open(data.Path(), qb::DataDir::Access::Write, &report);
  ASSERT_EQ(report.holder, qb::DataDir::Holder::Us);

  WindowProcess window;
  const QProcessEnvironment env = window.Env();
  auto r = RunCli({"--data-dir", data.Path(), "download"}, {}, env);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(Holds(r.err, "the data directory " + data.Path() + " is being written by")) << r.err;
  EXPECT_TRUE(Holds(r.err, "(process " + std::to_string(::getpid()) + ")")) << r.err;

  // The window waits a moment for the command to finish, then says why it cannot start.
  window.Process().setProcessChannelMode(QProcess::SeparateChannels);
  ASSERT_TRUE(window.Launch(data.Path()));
  ASSERT_TRUE(window.Process().waitForFinished(15000));
  EXPECT_EQ(window.Process().exitCode(), 5);
  const std::string err = window.Process().readAllStandardError().toStdString();
  EXPECT_TRUE(Holds(err, "the data directory " + data.Path() + " is being written by")) << err;
  EXPECT_EQ(ReadFile(data.File("Proxies.pro")), "192.0.2.1:801@HTTP\r\n");
}

}  // namespace

namespace {

// The log-ons that come with the rows a command hands to the window are kept with
// them, as the command would have kept them itself.
TEST(SharedDataDir, RowsHandedToTheWindowBringTheirLogOns) {
  if (!WindowProcess::Built()) GTEST_SKIP() << "not built: " << WindowProcess::Program().toStdString();
  qbtest::PageOrigin origin;
  TempDir data;
  WriteFile(data.File("Setting.dat"), kSettings);
  origin.Serve("/page", "socks5://alice:s3cret@192.0.2.9:1080\nhttp://192.0.2.10:8080\n");
  WriteFile(data.File("Sources.dat"), "page " + origin.Url("/page") + " 1\r\n");
  WindowProcess window;
  ASSERT_TRUE(window.Start(data.Path())) << "the window never opened its server";
  const auto r = RunCli({"--data-dir", data.Path(), "download"}, {}, window.Env());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Holds(r.out, "2 new proxies were added to the list of the running window")) << r.out;
  EXPECT_EQ(ReadFile(data.File("Credentials.dat")), "192.0.2.9:1080@SOCKS5\talice\ts3cret\r\n");
  EXPECT_FALSE(Holds(ReadFile(data.File("Proxies.pro")), "s3cret"));
}

// SIGTERM (what a desktop session sends at log-out) and SIGHUP end the window as its
// exit does: the rows in flight go back to "未验证", the results so far are saved, and
// the directory's lock goes.
TEST(SharedDataDir, SigtermEndsTheWindowAsItsExitDoes) {
  if (!WindowProcess::Built()) GTEST_SKIP() << "not built: " << WindowProcess::Program().toStdString();
  for (const int sig : {SIGTERM, SIGHUP}) {
    TempDir data;
    // One proxy that never answers, one port where nothing listens at all.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    int refusing = 0;
    {
      QTcpServer probe;
      ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
      refusing = probe.serverPort();
    }
    WriteFile(data.File("Setting.dat"),
              "本地@http://127.0.0.1:9/feature.html%QuillberryFeature$1\r\n"
              "m_bMinimize=0\r\nm_bAutoRun=0\r\nm_bAutoTimingVerify=0\r\nm_nVerifyTimeout=30\r\n"
              "m_nConTimeout=15\r\nm_bAutoAddToFavorite=0\r\n");
    WriteFile(data.File("Proxies.pro"), "127.0.0.1:" + std::to_string(silent.serverPort()) +
                                            "@HTTP$未验证#silent\r\n127.0.0.1:" + std::to_string(refusing) +
                                            "@HTTP$未验证#refusing\r\n");
    WindowProcess window;
    ASSERT_TRUE(window.Start(data.Path())) << "the window never opened its server";
    QProcess action;
    action.setProcessEnvironment(window.Env());
    action.start(WindowProcess::Program(),
                 {"--data-dir", QString::fromStdString(data.Path()), "--verify-all"});
    ASSERT_TRUE(action.waitForFinished(10000));
    // The refusing proxy's result is in; the silent one is in flight.
    QTest::qWait(1500);
    ASSERT_TRUE(qbtest::SignalProcess(window.Process(), sig));
    ASSERT_TRUE(window.Process().waitForFinished(10000)) << sig;
    EXPECT_EQ(window.Process().exitStatus(), QProcess::NormalExit) << sig;
    EXPECT_EQ(window.Process().exitCode(), 0) << sig;
    const std::string list = ReadFile(data.File("Proxies.pro"));
    EXPECT_TRUE(Holds(list, "@HTTP$连接失败#refusing")) << sig << "\n" << list;
    EXPECT_TRUE(Holds(list, "@HTTP$未验证#silent")) << sig << "\n" << list;
    EXPECT_FALSE(Holds(list, "验证中")) << list;
    EXPECT_EQ(ReadFile(data.File(".quillberry.lock")), "<missing>") << sig;
  }
}

}  // namespace
