#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <string>

#include "base/Text.h"
#include "proxy/ProxyCredentials.h"
#include "proxy/ProxyListFile.h"
#include "proxy/ProxyListModel.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"
#include "support/TestWindow.h"
#include "ui/FailureMessages.h"

using namespace qb;

using qbtest::ReadFile;
using qbtest::ScriptedPrompt;
using qbtest::TempDir;
using qbtest::WriteFile;

namespace {

TEST(ProxyListFile, SavedRowsLoadBackWithAllFiveFields) {
  TempDir dir;
  ScriptedPrompt prompt;
  const auto data = qbtest::OpenTestDir(dir.Path());
  CProxyListModel& list = data->List();
  ASSERT_EQ(list.AddProxyLine("61.50.172.138:80@HTTP#", 0), 1);
  ASSERT_EQ(list.AddProxyLine("1.2.3.4:8080@SOCKS5$0.5#中国 北京", 0), 1);
  ASSERT_EQ(list.AddProxyLine("5.6.7.8:3128@HTTPS$x#!keep me", 0), 1);
  list.SetTimeStatus(0, kStatusPasswordMismatch);
  list.SetTimeStatus(2, kStatusUnsupported);
  ASSERT_TRUE(data->SaveList());
  EXPECT_EQ(ReadFile(dir.File("Proxies.pro")),
            "61.50.172.138:80@HTTP$密码不匹配\r\n"
            "1.2.3.4:8080@SOCKS5$0.5#中国 北京\r\n"
            "5.6.7.8:3128@HTTPS$不支持此协议#!keep me\r\n");

  CProxyListModel again;
  ASSERT_TRUE(data->ReadList(again));
  ASSERT_EQ(again.RowCount(), 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 5; ++c) EXPECT_EQ(again.CellText(r, c), list.CellText(r, c)) << r << "," << c;
  }
  EXPECT_TRUE(again.KeysMatchRows());
  EXPECT_TRUE(again.SelectedRows().empty());
  EXPECT_TRUE(prompt.messages.empty());
}

// Lists from an old Mac end their lines in a CR alone; each line is one row, never a
// remark swallowing the rest of the file.
TEST(ProxyListFile, EveryRowLoadsWhateverItsLineEnd) {
  TempDir dir;
  ScriptedPrompt prompt;
  WriteFile(dir.File("Proxies.pro"),
            "1.2.3.4:80@HTTP$0.5#中国 北京\r5.6.7.8:3128@HTTPS$超时#x\r\n9.9.9.9:1080@SOCKS5$未验证\r"
            "2.2.2.2:81@HTTP$1.5#y\n");
  const auto data = qbtest::OpenTestDir(dir.Path());
  CProxyListModel& list = data->List();
  ASSERT_TRUE(data->LoadList());
  ASSERT_EQ(list.RowCount(), 4);
  EXPECT_EQ(list.GetProxyLine(0), "1.2.3.4:80@HTTP");
  EXPECT_EQ(list.CellText(0, 4), "中国 北京");
  EXPECT_EQ(list.CellText(1, 3), "超时");
  EXPECT_EQ(list.CellText(1, 4), "x");
  EXPECT_EQ(list.CellText(2, 3), "未验证");
  EXPECT_EQ(list.CellText(2, 4), "");
  EXPECT_EQ(list.CellText(3, 1), "2.2.2.2");
  ASSERT_TRUE(data->SaveList());
  EXPECT_EQ(ReadFile(dir.File("Proxies.pro")),
            "1.2.3.4:80@HTTP$0.5#中国 北京\r\n5.6.7.8:3128@HTTPS$超时#x\r\n9.9.9.9:1080@SOCKS5$未验证\r\n"
            "2.2.2.2:81@HTTP$1.5#y\r\n");
  EXPECT_TRUE(prompt.messages.empty());
}

TEST(ProxyListFile, ForeignLinesGoThroughTheExtractor) {
  TempDir dir;
  // LF endings, markup, two proxies on one line, a short form, a duplicate and a
  // line in GBK.
  WriteFile(dir.File("Proxies.pro"),
            "<tr><td>9.9.9.9:8080</td></tr>\n"
            "1.1.1.1:80 2.2.2.2:3128@socks\n"
            "061.050.172.138:080\n"
            "9.9.9.9:8080@HTTP$1.0#dup\n"
            "3.3.3.3:8000@HTTP$" +
                qb::EncodeGb18030("超时") + "#" + qb::EncodeGb18030("备注") +
                "\r\n"
                "garbage line with no proxy\n");
  const auto data = qbtest::OpenTestDir(dir.Path());
  CProxyListModel& list = data->List();
  ASSERT_TRUE(data->LoadList());
  ASSERT_EQ(list.RowCount(), 5);
  EXPECT_EQ(list.GetProxyLine(0), "9.9.9.9:8080@HTTP");
  EXPECT_EQ(list.GetProxyLine(1), "1.1.1.1:80@HTTP");
  EXPECT_EQ(list.GetProxyLine(2), "2.2.2.2:3128@SOCKS5");
  EXPECT_EQ(list.GetProxyLine(3), "61.50.172.138:80@HTTP");
  EXPECT_EQ(list.CellText(4, CProxyListModel::ColTimeStatus), "超时");
  EXPECT_EQ(list.CellText(4, CProxyListModel::ColRemark), "备注");
}

TEST(ProxyListFile, MissingFileIsSilentUnreadableFileSaysSo) {
  TempDir dir;
  ScriptedPrompt prompt;
  const auto data = qbtest::OpenTestDir(dir.Path());
  CProxyListModel& list = data->List();
  EXPECT_TRUE(ReportListLoad(data->LoadList()));
  EXPECT_TRUE(prompt.messages.empty());

  // A directory where the file should be cannot be read as the list.
  ASSERT_EQ(::mkdir(dir.File("Proxies.pro").c_str(), 0755), 0);
  EXPECT_TRUE(ReportListLoad(data->LoadList()));  // not a file: treated as missing
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_TRUE(prompt.messages.empty());
}

TEST(ProxyListFile, FailedSaveKeepsTheOldFileAndSaysSo) {
  TempDir dir;
  ScriptedPrompt prompt;
  // The data directory cannot be made: nothing can be written there.
  WriteFile(dir.File("no"), "a file where a directory should be");
  const auto gone = qbtest::OpenTestDir(dir.File("no/such/dir/"));
  gone->List().AddProxyLine("1.2.3.4:80@HTTP", 0);
  const qb::OpResult missingDir = gone->SaveList();
  EXPECT_EQ(missingDir.status, qb::OpStatus::WriteFailed);
  EXPECT_EQ(missingDir.path, dir.File("no/such/dir/Proxies.pro"));
  EXPECT_FALSE(missingDir.error.empty());
  EXPECT_NE(missingDir.Describe().find("cannot write " + dir.File("no/such/dir/Proxies.pro")),
            std::string::npos);
  // The core says nothing itself; the window's words for it:
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_FALSE(ReportListSave(missingDir));
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].text, "打开文件失败！");
  EXPECT_EQ(prompt.messages[0].caption, "存盘");
  EXPECT_EQ(prompt.messages[0].icon, qb::MsgIcon::Error);

  // The target is a directory: the rename fails, the directory stays.
  ASSERT_EQ(::mkdir(dir.File("Proxies.pro").c_str(), 0755), 0);
  const auto data = qbtest::OpenTestDir(dir.Path());
  data->List().AddProxyLine("1.2.3.4:80@HTTP", 0);
  const qb::OpResult onDirectory = data->SaveList();
  EXPECT_EQ(onDirectory.status, qb::OpStatus::WriteFailed);
  EXPECT_EQ(onDirectory.path, dir.File("Proxies.pro"));
  EXPECT_FALSE(ReportListSave(onDirectory));
  EXPECT_EQ(prompt.messages.size(), 2u);
  EXPECT_TRUE(QFileInfo(QString::fromStdString(dir.File("Proxies.pro"))).isDir());

  // An existing list survives a save that fails half way: the old bytes stay.
  TempDir other;
  WriteFile(other.File("Proxies.pro"), "old\r\n");
  const auto otherData = qbtest::OpenTestDir(other.Path());
  otherData->List().AddProxyLine("1.2.3.4:80@HTTP", 0);
  ASSERT_TRUE(otherData->SaveList());
  EXPECT_EQ(ReadFile(other.File("Proxies.pro")), "1.2.3.4:80@HTTP$未验证\r\n");
}

TEST(ProxyListFile, SaveCutShortReturnsTheFileAndKeepsTheOldBytes) {
  TempDir dir;
  ScriptedPrompt prompt;
  WriteFile(dir.File("Proxies.pro"), "9.9.9.9:99@HTTP$OK\r\n");
  const auto data = qbtest::OpenTestDir(dir.Path());
  CProxyListModel& list = data->List();
  for (int i = 0; i < 200; ++i) list.AddProxyLine(qb::Format("10.0.%d.%d:8080@HTTP", i / 250, i % 250), 0);

  // A file size limit stops the write half way, for root as well as for anyone.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const qb::OpResult saved = data->SaveList();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(saved.status, qb::OpStatus::WriteFailed);
  EXPECT_EQ(saved.path, dir.File("Proxies.pro"));
  EXPECT_FALSE(saved.error.empty());
  EXPECT_EQ(ReadFile(dir.File("Proxies.pro")), "9.9.9.9:99@HTTP$OK\r\n");
  EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files), QStringList{"Proxies.pro"});
  EXPECT_TRUE(prompt.messages.empty());
}

TEST(ProxyListFile, ImportAddsSelectedAndCountsDuplicates) {
  TempDir dir;
  ScriptedPrompt prompt;
  WriteFile(dir.File("in.txt"), "1.2.3.4:80\r\n5.6.7.8:8080@HTTPS\r\nnothing\r\n");
  CProxyListModel list;
  const ImportResult first = ImportProxyFile(list, dir.File("in.txt"), false);
  EXPECT_EQ(first.found, 2);
  EXPECT_TRUE(first.result.ok());
  EXPECT_EQ(list.RowCount(), 2);
  EXPECT_EQ(list.SelectedCount(), 2);

  // Importing again adds nothing but still counts the finds.
  EXPECT_EQ(ImportProxyFile(list, dir.File("in.txt"), false).found, 2);
  EXPECT_EQ(list.RowCount(), 2);
  EXPECT_TRUE(prompt.messages.empty());
}

TEST(ProxyListFile, ImportOfNothingOrOfAnUnreadableFileFindsNothing) {
  TempDir dir;
  ScriptedPrompt prompt;
  WriteFile(dir.File("empty.html"), "<html><body>no proxies here</body></html>");
  CProxyListModel list;
  const ImportResult none = ImportProxyFile(list, dir.File("empty.html"), true);
  EXPECT_EQ(none.found, 0);
  EXPECT_TRUE(none.result.ok());
  EXPECT_TRUE(prompt.messages.empty());

  const ImportResult absent = ImportProxyFile(list, dir.File("absent.txt"), true);
  EXPECT_EQ(absent.found, 0);
  EXPECT_EQ(absent.result.status, qb::OpStatus::ReadFailed);
  EXPECT_EQ(absent.result.path, dir.File("absent.txt"));
  EXPECT_FALSE(ReportImport(absent));
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].text, "打开文件失败！");
  EXPECT_EQ(prompt.messages[0].caption, "导入列表");
}

TEST(ProxyListFile, FuzzyImportJoinsCellsAcrossLines) {
  TempDir dir;
  ScriptedPrompt prompt;
  WriteFile(dir.File("page.html"),
            "<table>\n<tr><td>10.1.2.3</td>\n<td>8080</td></tr>\n"
            "<tr><td>10.1.2.4</td><td>3128</td></tr>\n</table>\n");
  CProxyListModel strict;
  EXPECT_EQ(ImportProxyFile(strict, dir.File("page.html"), false).found, 0);
  CProxyListModel fuzzy;
  EXPECT_EQ(ImportProxyFile(fuzzy, dir.File("page.html"), true).found, 2);
  EXPECT_EQ(fuzzy.GetProxyLine(0), "10.1.2.3:8080@HTTP");
  EXPECT_EQ(fuzzy.GetProxyLine(1), "10.1.2.4:3128@HTTP");
}

TEST(ProxyListFile, ExportWritesAddressAndPortOfRowsInListOrder) {
  TempDir dir;
  CProxyListModel list;
  list.AddProxyLine("1.1.1.1:80@HTTP$1.0#a", 0);
  list.AddProxyLine("2.2.2.2:81@SOCKS5$超时#b", 0);
  list.AddProxyLine("3.3.3.3:82@FTP", 0);
  list.AddProxyLine("4.4.4.4:83@HTTPS", 0);
  ASSERT_TRUE(WriteExportFile(list, {3, 0, 1}, dir.File("out.txt")));
  EXPECT_EQ(ReadFile(dir.File("out.txt")), "1.1.1.1:80\r\n2.2.2.2:81\r\n4.4.4.4:83\r\n");

  ScriptedPrompt prompt;
  const qb::OpResult exported = WriteExportFile(list, {0}, dir.File("missing/out.txt"));
  EXPECT_EQ(exported.status, qb::OpStatus::WriteFailed);
  EXPECT_EQ(exported.path, dir.File("missing/out.txt"));
  EXPECT_FALSE(ReportExport(exported));
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].caption, "导出选定");
}

TEST(ProxyListFile, ExportNameAndChoosers) {
  EXPECT_EQ(DefaultExportFileName(QDate(2026, 3, 7)), "Proxies2026-03-07");
  const auto spec = ExportFileDialogSpec(QDate(2026, 12, 31));
  EXPECT_EQ(spec.initialName, "Proxies2026-12-31");
  EXPECT_EQ(spec.title, "");  // the window gives it its title (MainDlgTest)
  EXPECT_TRUE(spec.confirmOverwrite);
  EXPECT_EQ(ImportFileDialogSpec().defaultExtension, "pro");
}

TEST(StatusLine, CountsAndSystemProxyPerMode) {
  EXPECT_EQ(FormatStatusLine(0, 12, 0, ""), " 0/12;    IE: no proxy");
  EXPECT_EQ(FormatStatusLine(3, 12, 0, "1.2.3.4:80"), " 3/12;    IE: 1.2.3.4:80");
  EXPECT_EQ(FormatStatusLine(1, 2, 1, ""), " 1/2;   Default proxy auto-config file. no proxy");
  EXPECT_EQ(FormatStatusLine(1, 2, 1, "https=1.2.3.4:443"),
            " 1/2;   Default proxy auto-config file. https=1.2.3.4:443");
  EXPECT_EQ(FormatStatusLine(0, 0, 2, ""), " 0/0;   User-defined proxy auto-config file. no proxy");
  EXPECT_EQ(FormatStatusLine(0, 0, 7, "1.2.3.4:80"), " 0/0;   ");
}

// The end-of-run line counts what the run's rows hold: times work, failures fail, rows
// never reached (a stopped run) and texts of the user's own are neither.
TEST(RunTally, CountsWorkingAndFailedRowsAndFindsTheFastest) {
  CProxyListModel list;
  for (const char* line : {"1.1.1.1:80@HTTP$2.5#a", "1.1.1.2:80@HTTP$连接失败#a", "1.1.1.3:80@HTTP$0.75#a",
                           "1.1.1.4:80@HTTP$超时#a", "1.1.1.5:80@HTTP$未验证#a", "1.1.1.6:80@HTTP$不匹配#a",
                           "1.1.1.7:80@HTTP$12.0#a", "1.1.1.8:80@HTTP$mine#a", "1.1.1.9:80@HTTP$验证异常#a"})
    ASSERT_EQ(list.AddProxyLine(line, 0), 1) << line;
  RunTally all = TallyRun(list, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(all.working, 3);
  EXPECT_EQ(all.failed, 4);
  EXPECT_EQ(all.fastest, "0.75");
  // Only the rows of the run, and rows that are gone are passed over.
  RunTally some = TallyRun(list, {0, 1, 6, 42});
  EXPECT_EQ(some.working, 2);
  EXPECT_EQ(some.failed, 1);
  EXPECT_EQ(some.fastest, "2.5");
  RunTally none = TallyRun(list, {1, 4, 7});
  EXPECT_EQ(none.working, 0);
  EXPECT_EQ(none.failed, 1);
  EXPECT_EQ(none.fastest, "");
}

TEST(ProxyListFile, HostileFilesLoadWithoutHarm) {
  TempDir dir;
  std::string junk;
  // Unsigned: the product outgrows an int, and only its low byte matters.
  for (unsigned i = 0; i < 300000; ++i) junk.push_back(static_cast<char>((i * 7919u) & 0xFF));
  junk += std::string(1 << 20, 'x') + ":80@HTTP$" + std::string(5000, '9') + "\n";
  junk += std::string("1.2.3.4:80\0@HTTP\n", 17);
  junk += "<a href='1.2.3.4:99'";  // unclosed markup at the end
  WriteFile(dir.File("Proxies.pro"), junk);
  const auto data = qbtest::OpenTestDir(dir.Path());
  CProxyListModel& list = data->List();
  ASSERT_TRUE(data->LoadList());
  EXPECT_TRUE(list.KeysMatchRows());
  for (int r = 0; r < list.RowCount(); ++r) {
    EXPECT_TRUE(qb::IsValidUtf8(list.CellText(r, 4)));
    EXPECT_LE(list.CellText(r, 1).size(), 15u);
  }
}

}  // namespace

namespace {

// The log-ons that came with imported proxies are kept beside the list, readable by
// the user alone, and follow the list: a row deleted (or modified into another proxy)
// takes its log-on with it at the next save; the list file itself never holds one.
TEST(ProxyCredentialStore, KeptBesideTheListInStepWithIt) {
  TempDir dir;
  ScriptedPrompt prompt;
  WriteFile(dir.File("paid.txt"),
            "socks5://alice:s%3Acret@127.0.0.1:1080\n127.0.0.2:3128:bob:pw\nhttp://127.0.0.3:8080\n");
  const auto data = qbtest::OpenTestDir(dir.Path());
  CProxyListModel& list = data->List();
  const ImportResult imported = ImportProxyFile(list, dir.File("paid.txt"), false);
  ASSERT_TRUE(imported.result.ok());
  ASSERT_TRUE(data->SaveList(imported.credentials).ok());
  ASSERT_EQ(list.RowCount(), 3);
  EXPECT_EQ(ReadFile(dir.File("Proxies.pro")).find("alice"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("Credentials.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What another reader of the directory finds on disk.
  auto store = [&] { return qbtest::OpenTestDir(dir.Path())->Credentials(); };
  EXPECT_EQ(store().Size(), 2u);
  EXPECT_EQ(store().Find(*list.Entry(0)), (ProxyCredentials{"alice", "s:cret"}));
  EXPECT_EQ(store().Find(*list.Entry(1)), (ProxyCredentials{"bob", "pw"}));
  EXPECT_EQ(store().Find(*list.Entry(2)), std::nullopt);
  // The same proxy found again with another log-on takes the new one.
  ASSERT_TRUE(data->RememberCredentials({{"127.0.0.2:3128@HTTP", {"bob", "new"}}}).ok());
  EXPECT_EQ(store().Find(*list.Entry(1)), (ProxyCredentials{"bob", "new"}));

  list.RemoveRow(0);
  ASSERT_TRUE(data->SaveList().ok());
  EXPECT_EQ(store().Size(), 1u);
  list.RemoveRow(0);
  ASSERT_TRUE(data->SaveList().ok());
  // Nothing secret left: no file either.
  EXPECT_EQ(ReadFile(dir.File("Credentials.dat")), "<missing>");
  // A log-on that cannot be one is never kept.
  CProxyCredentialStore own;
  EXPECT_FALSE(own.Set("127.0.0.9:80@HTTP", ProxyCredentials{"a\tb", "c"}));
  EXPECT_FALSE(own.Set("127.0.0.9:80@HTTP", ProxyCredentials{"", "c"}));
}

}  // namespace
