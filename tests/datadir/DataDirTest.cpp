// The data directory as its one owner sees it: made when asked for, its log-ons in
// step with the file and the list, nothing written by a look-up, the history made only
// when wanted, another program's saves told apart from its own, and the favourite
// marks kept against the file's order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/Text.h"
#include "datadir/DataDir.h"
#include "history/History.h"
#include "proxy/ProxyId.h"
#include "proxy/ProxyListModel.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

using namespace qb;
using qbtest::ReadFile;
using qbtest::TempDir;
using qbtest::WriteFile;

namespace {

std::unique_ptr<DataDir> Reader(const std::string& path) {
  return DataDir::Open(path, DataDir::Access::Read);
}

TEST(DataDirFiles, AWriterMakesAMissingDirectoryPrivateAndNamesEveryFileInIt) {
  TempDir base;
  const std::string path = base.File("new/data");
  DataDir::OpenReport report;
  const auto dir = DataDir::Open(path, DataDir::Access::Write, &report);
  EXPECT_EQ(report.holder, DataDir::Holder::Us) << report.error;
  EXPECT_EQ(dir->Path(), path + "/");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(dir->FilePath(DataFile::ProxyList), path + "/Proxies.pro");
  EXPECT_EQ(dir->FilePath(DataFile::Settings), path + "/Setting.dat");
  EXPECT_EQ(dir->FilePath(DataFile::History), path + "/History.sqlite");
  EXPECT_TRUE(dir->FirstStart());
  // A reader makes nothing.
  EXPECT_EQ(Reader(base.File("other"))->Path(), base.File("other") + "/");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base.File("other"))));
}

TEST(DataDirFiles, ALookUpWritesNothingAndTheHistoryIsMadeOnlyWhenWanted) {
  TempDir data;
  WriteFile(data.File("Setting.dat"), "m_nAutoProxyConfig=2\r\n");
  const auto dir = Reader(data.Path());
  ASSERT_TRUE(dir->ReadSettings());
  EXPECT_EQ(dir->Settings().m_nAutoProxyConfig, 2);
  EXPECT_TRUE(dir->Settings().m_aVerifySources.empty());
  EXPECT_EQ(ReadFile(data.File("Setting.dat")), "m_nAutoProxyConfig=2\r\n");

  EXPECT_FALSE(dir->OpenHistoryToRead().open);
  EXPECT_EQ(dir->History(), nullptr);
  EXPECT_EQ(ReadFile(data.File("History.sqlite")), "<missing>");
  const HistoryOpening made = dir->OpenHistory();
  EXPECT_TRUE(made.open);
  EXPECT_TRUE(made.created);
  ASSERT_NE(dir->Recorder(), nullptr);
  EXPECT_NE(ReadFile(data.File("History.sqlite")), "<missing>");
}

// The log-ons are read again when another program changed the file, never replaced
// by a store that could not be read, and follow the list at its save.
TEST(DataDirLogOns, InStepWithTheFileAndTheList) {
  TempDir data;
  const auto dir = Reader(data.Path());
  ASSERT_TRUE(dir->RememberCredentials({{"127.0.0.1:80@HTTP", {"alice", "a"}}}));
  EXPECT_EQ(dir->Credentials().Find("127.0.0.1:80@HTTP"), (ProxyCredentials{"alice", "a"}));

  // Another program writes the store: seen at the next look.
  WriteFile(data.File("Credentials.dat"), "127.0.0.1:80@HTTP\tbob\tb\r\n127.0.0.2:81@HTTP\tcarol\tc\r\n");
  EXPECT_EQ(dir->Credentials().Find("127.0.0.1:80@HTTP"), (ProxyCredentials{"bob", "b"}));
  EXPECT_EQ(dir->Credentials().Size(), 2u);

  // A store that cannot be read is left alone: nothing is added to it or dropped.
  ::chmod(data.File("Credentials.dat").c_str(), 0);
  if (::access(data.File("Credentials.dat").c_str(), R_OK) != 0) {
    const qb::OpResult added = dir->RememberCredentials({{"127.0.0.3:82@HTTP", {"dave", "d"}}});
    EXPECT_EQ(added.status, qb::OpStatus::ReadFailed);
    dir->List().AddProxyLine("127.0.0.9:99@HTTP", 0);
    EXPECT_EQ(dir->SaveList().status, qb::OpStatus::ReadFailed);
    ::chmod(data.File("Credentials.dat").c_str(), 0600);
    EXPECT_EQ(ReadFile(data.File("Credentials.dat")),
              "127.0.0.1:80@HTTP\tbob\tb\r\n127.0.0.2:81@HTTP\tcarol\tc\r\n");
  }
  ::chmod(data.File("Credentials.dat").c_str(), 0600);

  // The list's save keeps the log-ons of its rows only, and says it saved.
  dir->List().Clear();
  ASSERT_EQ(dir->List().AddProxyLine("127.0.0.2:81@HTTP", 0), 1);
  QSignalSpy saved(dir.get(), &DataDir::ListSaved);
  ASSERT_TRUE(dir->SaveList());
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(ReadFile(data.File("Credentials.dat")), "127.0.0.2:81@HTTP\tcarol\tc\r\n");
  dir->List().Clear();
  ASSERT_TRUE(dir->SaveList());
  EXPECT_EQ(ReadFile(data.File("Credentials.dat")), "<missing>");
}

// Another program's save is told apart from the directory's own, whatever the timing.
TEST(DataDirWatch, AnotherProgramsSaveIsToldAndItsOwnIsNot) {
  TempDir data;
  WriteFile(data.File("Proxies.pro"), "127.0.0.1:80@HTTP\r\n");
  const auto dir = Reader(data.Path());
  ASSERT_TRUE(dir->LoadList());
  dir->WatchFiles();
  QSignalSpy behind(dir.get(), &DataDir::ChangedBehind);
  ASSERT_EQ(dir->List().AddProxyLine("127.0.0.2:80@HTTP", 0), 1);
  ASSERT_TRUE(dir->SaveList());
  dir->CheckFilesNow();
  EXPECT_EQ(behind.count(), 0);

  WriteFile(data.File("Sources.dat.new"), "a http://127.0.0.1:9/ 1\r\n");
  ASSERT_EQ(std::rename(data.File("Sources.dat.new").c_str(), data.File("Sources.dat").c_str()), 0);
  dir->CheckFilesNow();
  ASSERT_EQ(behind.count(), 1);
  EXPECT_EQ(behind.takeFirst().at(0).value<DataFile>(), DataFile::Sources);
  // Once read, the same file is news no more.
  dir->Acknowledge(DataFile::Sources);
  dir->CheckFilesNow();
  EXPECT_EQ(behind.count(), 0);
}

// The marks are positions of rows in Proxies.pro, the form every version reads: after
// a sort they are counted in the file's order until the list is saved again.
TEST(DataDirFavorites, MarksCountInTheFilesOrder) {
  TempDir data;
  WriteFile(data.File("Proxies.pro"),
            "127.0.0.3:3003@HTTP\r\n127.0.0.2:2002@HTTP\r\n127.0.0.1:1001@HTTP\r\n");
  DataDir::OpenOptions options;
  options.favoritesProfile = data.File("marks.INI");
  const auto dir = DataDir::Open(data.Path(), DataDir::Access::Read, nullptr, options);
  ASSERT_TRUE(dir->LoadList());
  CProxyListModel& list = dir->List();
  list.SortRows(CProxyListModel::ColPort, true);
  ASSERT_EQ(list.GetProxyLine(0), "127.0.0.1:1001@HTTP");
  list.SetFavorite(0, true);
  ASSERT_TRUE(dir->SaveFavorites());
  EXPECT_NE(ReadFile(data.File("marks.INI")).find("FavoriteProxies=\" 2\""), std::string::npos);

  // Saved in its new order, the list's own positions are the file's.
  ASSERT_TRUE(dir->SaveList());
  ASSERT_TRUE(dir->SaveFavorites());
  EXPECT_NE(ReadFile(data.File("marks.INI")).find("FavoriteProxies=\" 0\""), std::string::npos);

  const auto again = DataDir::Open(data.Path(), DataDir::Access::Read, nullptr, options);
  ASSERT_TRUE(again->LoadList());
  again->RestoreFavorites();
  EXPECT_TRUE(again->List().IsFavorite(0));
  EXPECT_EQ(again->List().GetProxyLine(0), "127.0.0.1:1001@HTTP");
}

// The marks of a sorted list are the places of the ticked proxies in the file as it is
// when they are saved: the one the rows came from, one saved since in another order,
// one another program put in its place, and after rows went or changed.
class DataDirSortedFavorites : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ports falling as the file goes on: a sort by port turns the list round.
    std::string text;
    for (int i = 0; i < 6; ++i) text += qb::Format("127.0.0.%d:%d@HTTP$#\r\n", i + 1, 6000 - i);
    WriteFile(data.File("Proxies.pro"), text);
    options.favoritesProfile = data.File("marks.INI");
    dir = DataDir::Open(data.Path(), DataDir::Access::Read, nullptr, options);
    ASSERT_TRUE(dir->LoadList());
  }
  // Ticks the rows of these proxies (their last address part).
  void Tick(std::initializer_list<int> hosts) {
    for (int h : hosts) {
      const int row = dir->List().FindRow(ProxyId::OfLine(qb::Format("127.0.0.%d:%d@HTTP", h, 6001 - h)));
      ASSERT_GE(row, 0) << h;
      dir->List().SetFavorite(row, true);
    }
  }
  std::string Saved() {
    EXPECT_TRUE(dir->SaveFavorites());
    const std::string ini = ReadFile(data.File("marks.INI"));
    const std::size_t at = ini.find("FavoriteProxies=");
    return at == std::string::npos ? "<none>" : ini.substr(at, ini.find_first_of("\r\n", at) - at);
  }
  TempDir data;
  DataDir::OpenOptions options;
  std::unique_ptr<DataDir> dir;
};

TEST_F(DataDirSortedFavorites, SortedOnceOrTwiceTheFilesOrderCounts) {
  dir->List().SortRows(CProxyListModel::ColPort, true);
  ASSERT_EQ(dir->List().GetProxyLine(0), "127.0.0.6:5995@HTTP");
  Tick({2, 5});
  EXPECT_EQ(Saved(), "FavoriteProxies=\" 1 4\"");
  dir->List().SortRows(CProxyListModel::ColAddr, false);
  Tick({6});
  EXPECT_EQ(Saved(), "FavoriteProxies=\" 1 4 5\"");
}

TEST_F(DataDirSortedFavorites, AListSavedSinceIsTheOrderThatCounts) {
  dir->List().SortRows(CProxyListModel::ColPort, true);
  ASSERT_TRUE(dir->SaveList());  // 6, 5, 4, 3, 2, 1
  dir->List().SortRows(CProxyListModel::ColAddr, true);
  Tick({1, 5});
  EXPECT_EQ(Saved(), "FavoriteProxies=\" 1 5\"");
}

TEST_F(DataDirSortedFavorites, AFileAnotherProgramWroteIsReadAgain) {
  dir->List().SortRows(CProxyListModel::ColPort, true);
  Tick({1, 3});
  WriteFile(data.File("Proxies.pro"),
            "127.0.0.9:7777@HTTP$#\r\n127.0.0.1:6000@HTTP$#\r\n127.0.0.3:5998@HTTP$#\r\n");
  EXPECT_EQ(Saved(), "FavoriteProxies=\" 1 2\"");
}

TEST_F(DataDirSortedFavorites, RowsThatWentOrChangedAreCountedAgainstTheFile) {
  dir->List().SortRows(CProxyListModel::ColPort, true);
  Tick({2, 4});
  // The row of 127.0.0.4 becomes another proxy: the file does not hold that one.
  ASSERT_TRUE(dir->List().ChangeProxy(dir->List().FindRow(ProxyId::OfLine("127.0.0.4:5997@HTTP")),
                                      "127.0.0.99", "99", "HTTP"));
  EXPECT_EQ(Saved(), "FavoriteProxies=\" 1\"");

  // Saved: .6 .5 .99 .3 .2 .1, then sorted the other way round and a ticked row removed.
  ASSERT_TRUE(dir->SaveList());
  dir->List().SortRows(CProxyListModel::ColPort, false);
  Tick({6});
  dir->List().RemoveRow(dir->List().FindRow(ProxyId::OfLine("127.0.0.2:5999@HTTP")));
  // The file still holds the removed row: the others keep their places in it.
  EXPECT_EQ(Saved(), "FavoriteProxies=\" 0 2\"");
}

// Two saves in a row with another program's row appended between them: the second
// takes it in before it writes, and so does a save after the file was replaced.
TEST(DataDirList, RowsAddedBehindTheListAreTakenInByTheNextSave) {
  TempDir data;
  const auto dir = Reader(data.Path());
  ASSERT_EQ(dir->List().AddProxyLine("127.0.0.1:1001@HTTP", 0), 1);
  ASSERT_TRUE(dir->SaveList());
  const std::string path = data.File("Proxies.pro");
  WriteFile(path, ReadFile(path) + "127.0.0.2:2002@HTTP$0.5#appended\r\n");
  EXPECT_TRUE(dir->ListChangedOnDisk());
  ASSERT_TRUE(dir->SaveList());
  EXPECT_EQ(dir->RowsMergedBehind(), 1);
  EXPECT_EQ(ReadFile(path), "127.0.0.1:1001@HTTP$未验证\r\n127.0.0.2:2002@HTTP$0.5#appended\r\n");
  EXPECT_FALSE(dir->ListChangedOnDisk());

  // A file put in its place, with a row the list lacks and without one it has.
  WriteFile(path + ".new", "127.0.0.3:3003@SOCKS5\r\n");
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  ASSERT_TRUE(dir->SaveList());
  EXPECT_EQ(dir->List().RowCount(), 3);
  EXPECT_NE(ReadFile(path).find("127.0.0.3:3003@SOCKS5"), std::string::npos);
  // Its own saves are no news to it: nothing more is taken in.
  ASSERT_TRUE(dir->SaveList());
  EXPECT_EQ(dir->RowsMergedBehind(), 2);
  // No temporary file is left beside the list.
  EXPECT_EQ(QDir(QString::fromStdString(data.Path())).entryList(QDir::Files | QDir::Hidden),
            QStringList{"Proxies.pro"});
}

// A program that opened the list for appending just before a save writes into the
// file the save displaces. A quick one is waited for; one that keeps the file open
// past the save has its row taken in by the next save. Either way no row is lost and
// no displaced file is left once the writer has closed it.
TEST(DataDirList, AWriterHoldingTheFileAcrossASaveLosesNothing) {
  TempDir data;
  const auto dir = Reader(data.Path());
  ASSERT_EQ(dir->List().AddProxyLine("127.0.0.1:1001@HTTP", 0), 1);
  ASSERT_TRUE(dir->SaveList());
  const std::string path = data.File("Proxies.pro");
  const auto files = [&] {
    return QDir(QString::fromStdString(data.Path())).entryList(QDir::Files | QDir::Hidden);
  };

  // Quick: the row is written 100 ms into the save, while it waits.
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::thread writer([fd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string row = "127.0.0.2:2002@HTTP#quick\r\n";
      EXPECT_EQ(::write(fd, row.data(), row.size()), static_cast<ssize_t>(row.size()));
      ::close(fd);
    });
    ASSERT_TRUE(dir->SaveList());
    writer.join();
  }
  EXPECT_EQ(dir->List().RowCount(), 2);
  EXPECT_NE(ReadFile(path).find("#quick"), std::string::npos);
  EXPECT_EQ(files(), QStringList{"Proxies.pro"});

  // Slow: the writer outlasts the save's patience and writes after it returned.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(dir->SaveList());
  EXPECT_EQ(files().size(), 2) << "the displaced file is held while it is open for writing";
  const std::string row = "127.0.0.3:3003@HTTP#slow\r\n";
  ASSERT_EQ(::write(fd, row.data(), row.size()), static_cast<ssize_t>(row.size()));
  ::close(fd);
  ASSERT_TRUE(dir->SaveList());
  EXPECT_EQ(dir->List().RowCount(), 3);
  EXPECT_NE(ReadFile(path).find("#slow"), std::string::npos);
  EXPECT_EQ(files(), QStringList{"Proxies.pro"});
}

// A hand-edited line that holds no proxy is kept beside the list, once, not dropped
// by the next save.
TEST(DataDirList, LinesThatHoldNoProxyAreKeptAsideOnce) {
  TempDir data;
  WriteFile(data.File("Proxies.pro"), "127.0.0.1:1001@HTTP\r\nmy note to self\r\n\r\n   \r\n1.2.3\r\n");
  for (int start = 0; start < 2; ++start) {
    const auto dir = Reader(data.Path());
    DataDir::ListLoad load;
    ASSERT_TRUE(dir->LoadList(&load));
    EXPECT_EQ(load.rejected, 2u);
    EXPECT_TRUE(load.rejectedKept);
    EXPECT_EQ(dir->List().RowCount(), 1);
  }
  EXPECT_EQ(ReadFile(data.File("Proxies.pro.rejected")), "my note to self\r\n1.2.3\r\n");
}

// A Setting.dat that holds something but no resource may be one the user mistyped: it is
// kept before the built-in resources are written over it, and kept once only.
TEST(DataDirSettings, AFileWithoutResourcesIsKeptBeforeTheBuiltInOnesReplaceIt) {
  TempDir data;
  const std::string typed = "m_nThreadNumber=7\r\nR ftp://r x\r\n";
  WriteFile(data.File("Setting.dat"), typed);
  std::string kept;
  {
    const auto dir = Reader(data.Path());
    bool installed = false;
    ASSERT_TRUE(dir->LoadSettings(&installed));
    EXPECT_TRUE(installed);
    kept = dir->SettingsKeptAs();
  }
  ASSERT_EQ(kept.rfind(data.File("Setting.dat.damaged-"), 0), 0u) << kept;
  EXPECT_EQ(ReadFile(kept), typed);
  EXPECT_NE(ReadFile(data.File("Setting.dat")), typed);

  const auto again = Reader(data.Path());
  bool installed = true;
  ASSERT_TRUE(again->LoadSettings(&installed));
  EXPECT_FALSE(installed);
  EXPECT_EQ(again->SettingsKeptAs(), "");
  EXPECT_EQ(
      QDir(QString::fromStdString(data.Path())).entryList({"Setting.dat.damaged-*"}, QDir::Files).size(), 1);

  // With nothing in it there is nothing to keep.
  TempDir empty;
  WriteFile(empty.File("Setting.dat"), "");
  const auto fresh = Reader(empty.Path());
  ASSERT_TRUE(fresh->LoadSettings(&installed));
  EXPECT_TRUE(installed);
  EXPECT_EQ(fresh->SettingsKeptAs(), "");
}

// The log-ons that came with new rows are written only with the list they belong to:
// a list that cannot be written keeps them back, and the next save writes both.
TEST(DataDirLogOns, WrittenOnlyWithTheirList) {
  TempDir data;
  const auto dir = Reader(data.Path());
  ASSERT_EQ(dir->List().AddProxyLine("127.0.0.1:1080@SOCKS5", 0), 1);
  ASSERT_EQ(::mkdir(data.File("Proxies.pro").c_str(), 0700), 0);  // the list cannot be written
  EXPECT_EQ(dir->SaveList({{"127.0.0.1:1080@SOCKS5", {"alice", "pw"}}}).status, qb::OpStatus::WriteFailed);
  EXPECT_EQ(ReadFile(data.File("Credentials.dat")), "<missing>");
  ASSERT_EQ(::rmdir(data.File("Proxies.pro").c_str()), 0);
  ASSERT_TRUE(dir->SaveList());
  EXPECT_EQ(ReadFile(data.File("Credentials.dat")), "127.0.0.1:1080@SOCKS5\talice\tpw\r\n");
}

// Names planted as symbolic links are never followed: what they point to is neither
// read as a data file nor written, and a link at the lock's name keeps no writer out.
TEST(DataDirLinks, PlantedLinksAreNeverFollowed) {
  TempDir data, elsewhere;
  const std::string target = elsewhere.File("bashrc");
  WriteFile(target, "export PATH=/usr/bin\n");
  for (const char* name : {"Proxies.pro", "Setting.dat", "quillberry.INI"})
    ASSERT_EQ(::symlink(target.c_str(), data.File(name).c_str()), 0) << name;
  ASSERT_EQ(::symlink(elsewhere.File("made-by-sqlite").c_str(), data.File("History.sqlite").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.File("nowhere").c_str(), data.File(".quillberry.lock").c_str()), 0);

  DataDir::OpenOptions options;
  options.favoritesProfile = data.File("quillberry.INI");
  options.lockWaitMs = 0;
  DataDir::OpenReport report;
  const auto dir = DataDir::Open(data.Path(), DataDir::Access::Write, &report, options);
  EXPECT_EQ(report.holder, DataDir::Holder::Us);

  const qb::OpResult list = dir->LoadList();
  EXPECT_EQ(list.status, qb::OpStatus::ReadFailed);
  EXPECT_NE(list.error.find("symbolic link"), std::string::npos) << list.error;
  EXPECT_EQ(dir->ReadSettings().status, qb::OpStatus::ReadFailed);
  const HistoryOpening history = dir->OpenHistory();
  EXPECT_FALSE(history.open);
  EXPECT_NE(history.reason.find("symbolic link"), std::string::npos) << history.reason;
  EXPECT_EQ(ReadFile(elsewhere.File("made-by-sqlite")), "<missing>");

  // Saves replace the link itself, never what it points to.
  ASSERT_EQ(dir->List().AddProxyLine("127.0.0.1:1001@HTTP", 0), 1);
  dir->List().SetFavorite(0, true);
  ASSERT_TRUE(dir->SaveList());
  ASSERT_TRUE(dir->SaveFavorites());
  EXPECT_EQ(ReadFile(target), "export PATH=/usr/bin\n");
  struct stat st {};
  ASSERT_EQ(::lstat(data.File("quillberry.INI").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The working rows a server reads go through the same door as the list: a planted
// link is refused, not read, and the file itself gives its rows.
TEST(DataDirLinks, TheRowsOfAListAreNotReadThroughALink) {
  TempDir data, elsewhere;
  const std::string target = elsewhere.File("list");
  WriteFile(target, "127.0.0.1:3128@HTTP$0.5\r\n127.0.0.1:1080@SOCKS5$连接失败\r\n");
  ASSERT_EQ(::symlink(target.c_str(), data.File("Proxies.pro").c_str()), 0);
  const auto dir = DataDir::Open(data.Path(), DataDir::Access::Read);
  const auto timed = [](const qb::CProxyEntry& e) { return e.HasTime(); };
  std::vector<qb::CProxyEntry> rows = {qb::CProxyEntry("127.0.0.1", "1", "HTTP", "0.1", "")};
  const qb::OpResult read = dir->ReadListRows(timed, rows);
  EXPECT_EQ(read.status, qb::OpStatus::ReadFailed);
  EXPECT_NE(read.error.find("symbolic link"), std::string::npos) << read.error;
  EXPECT_TRUE(rows.empty());

  ASSERT_EQ(::unlink(data.File("Proxies.pro").c_str()), 0);
  ASSERT_TRUE(dir->ReadListRows(timed, rows));  // no list yet: no rows, nothing wrong
  EXPECT_TRUE(rows.empty());
  WriteFile(data.File("Proxies.pro"), ReadFile(target));
  ASSERT_TRUE(dir->ReadListRows(timed, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(qb::FormatFileLine(rows[0]), "127.0.0.1:3128@HTTP$0.5");
}

// Everything the directory holds is the user's alone.
TEST(DataDirFiles, WhatTheDirectoryHoldsIsPrivate) {
  TempDir data;
  const auto dir = DataDir::Open(data.File("d"), DataDir::Access::Write);
  ASSERT_EQ(dir->List().AddProxyLine("127.0.0.1:1080@SOCKS5", 0), 1);
  ASSERT_TRUE(dir->SaveList({{"127.0.0.1:1080@SOCKS5", {"alice", "pw"}}}));
  ASSERT_TRUE(dir->OpenHistory().open);
  ASSERT_TRUE(dir->History()->Append(std::vector<HistoryRecord>{
      {"127.0.0.1:1080@SOCKS5", 1, "ftp://bob:secret@127.0.0.1:21/", 9, "0.2", 0.2, "", ""}}));
  for (const char* name :
       {"", "Proxies.pro", "Credentials.dat", "History.sqlite", "History.sqlite-wal", ".quillberry.lock"}) {
    struct stat st {};
    const std::string path = data.File("d/") + name;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 077, 0u) << path << " " << std::oct << (st.st_mode & 0777);
  }
  // A password in a resource's URL is kept nowhere.
  const auto results = dir->History()->Results("127.0.0.1:1080@SOCKS5", 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].resource, "ftp://127.0.0.1:21/");
  EXPECT_EQ(qbtest::ReadFile(data.File("d/History.sqlite")).find("secret"), std::string::npos);
}

// A save killed half way leaves its temporary file; the next writer removes it.
TEST(DataDirFiles, TemporaryFilesOfAKilledSaveAreRemovedByTheNextWriter) {
  TempDir data;
  for (const char* name : {".Proxies.pro.Ab3xYz", ".Setting.dat.123456", ".Credentials.dat.zzzzzz"})
    WriteFile(data.File(name), "half a file");
  WriteFile(data.File(".Proxies.pro.notours"), "someone else's");
  (void)DataDir::Open(data.Path(), DataDir::Access::Read);
  EXPECT_EQ(ReadFile(data.File(".Proxies.pro.Ab3xYz")), "half a file");  // a reader removes nothing
  (void)DataDir::Open(data.Path(), DataDir::Access::Write);
  EXPECT_EQ(QDir(QString::fromStdString(data.Path())).entryList(QDir::Files | QDir::Hidden),
            QStringList{".Proxies.pro.notours"});
}

TEST(ProxyIdentity, OneProxyHoweverItIsSpelledAndFoundWhereverItMoved) {
  const ProxyId packed("1.2.3.4", "80", "http");
  EXPECT_EQ(packed, ProxyId("1.2.3.4", "80", "HTTP"));
  EXPECT_EQ(packed.Key(), "1.2.3.4:80@HTTP");
  EXPECT_EQ(packed.Addr(), "1.2.3.4");
  EXPECT_EQ(packed.Port(), "80");
  EXPECT_EQ(packed.Type(), "HTTP");
  // Spellings the list keeps as other proxies stay other proxies.
  EXPECT_NE(packed, ProxyId("1.2.3.4", "080", "HTTP"));
  EXPECT_NE(packed, ProxyId("1.2.3.4", "80", "HTTPS"));
  const ProxyId text("Gate.Example", "7000", "socks5");
  EXPECT_EQ(text, ProxyId("gate.example", "7000", "SOCKS5"));
  EXPECT_EQ(text.Key(), "GATE.EXAMPLE:7000@SOCKS5");
  EXPECT_EQ(ProxyId::OfLine("1.2.3.4:80@HTTP$0.5#x"), packed);
  EXPECT_TRUE(ProxyId::OfLine("no port here").Empty());

  CProxyListModel list;
  for (const char* l : {"1.2.3.4:80@HTTP", "gate.example:7000@SOCKS5", "9.9.9.9:1@HTTP"})
    ASSERT_EQ(list.AddProxyLine(l, 0), 1);
  EXPECT_EQ(list.FindRow(packed, 0), 0);
  list.SortRows(CProxyListModel::ColAddr, false);
  const int row = list.FindRow(packed, 0);
  ASSERT_GE(row, 0);
  EXPECT_EQ(list.GetProxyLine(row), "1.2.3.4:80@HTTP");
  EXPECT_EQ(list.GetProxyLine(list.FindRow(text)), "gate.example:7000@SOCKS5");
  list.RemoveRow(row);
  EXPECT_EQ(list.FindRow(packed, row), -1);
}

}  // namespace
