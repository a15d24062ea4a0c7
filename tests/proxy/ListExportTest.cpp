#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

#include "proxy/ListExport.h"
#include "support/TempDir.h"

using namespace qb;

namespace {

// Rows owned by the test, handed to the writer as the list hands them.
struct Rows {
  std::vector<std::unique_ptr<CProxyEntry>> owned;
  Rows& Add(std::string addr, std::string port, std::string type, std::string status, std::string remark) {
    owned.push_back(std::make_unique<CProxyEntry>(std::move(addr), std::move(port), std::move(type),
                                                  std::move(status), std::move(remark)));
    return *this;
  }
  std::vector<const CProxyEntry*> View() const {
    std::vector<const CProxyEntry*> v;
    for (const auto& e : owned) v.push_back(e.get());
    return v;
  }
};

ExportOptions As(ExportFormat format) {
  ExportOptions o;
  o.format = format;
  return o;
}

TEST(ListExport, LinesAreListFileLinesAndUrlsNameTheSchemeOfEveryType) {
  Rows rows;
  rows.Add("1.1.1.1", "80", "HTTP", "1.2", "fast")
      .Add("host-2.example", "443", "HTTPS", "未验证", "")
      .Add("3.3.3.3", "1080", "SOCKS4", "", "")
      .Add("4.4.4.4", "1081", "SOCKS5", "超时", "a#b")
      .Add("5.5.5.5", "21", "FTP", "0.0", "")
      .Add("6.6.6.6", "70", "GOPHER", "", "x");
  EXPECT_EQ(ExportRows(rows.View(), As(ExportFormat::Lines)),
            "1.1.1.1:80@HTTP$1.2#fast\nhost-2.example:443@HTTPS$未验证\n3.3.3.3:1080@SOCKS4\n"
            "4.4.4.4:1081@SOCKS5$超时#a#b\n5.5.5.5:21@FTP$0.0\n6.6.6.6:70@GOPHER#x\n");
  ExportOptions urls = As(ExportFormat::Urls);
  urls.lineEnd = "\r\n";
  EXPECT_EQ(ExportRows(rows.View(), urls),
            "http://1.1.1.1:80\r\nhttps://host-2.example:443\r\nsocks4://3.3.3.3:1080\r\n"
            "socks5://4.4.4.4:1081\r\nftp://5.5.5.5:21\r\ngopher://6.6.6.6:70\r\n");
}

TEST(ListExport, CsvQuotesFieldsWithCommaQuoteOrLineBreaksOnly) {
  Rows rows;
  rows.Add("1.1.1.1", "80", "HTTP", "1.2", "slow, but \"stable\"")
      .Add("2.2.2.2", "8080", "SOCKS5", "超时", "备注 ✓ ünïcode")
      .Add("3.3.3.3", "3128", "HTTP", "", "two\nlines\rhere")
      .Add("4.4.4.4", "81", "HTTP", "未验证", "\"");
  EXPECT_EQ(ExportRows(rows.View(), As(ExportFormat::Csv)),
            "address,port,type,status,remark,state\r\n"
            "1.1.1.1,80,HTTP,1.2,\"slow, but \"\"stable\"\"\",ok\r\n"
            "2.2.2.2,8080,SOCKS5,超时,备注 ✓ ünïcode,timeout\r\n"
            "3.3.3.3,3128,HTTP,,\"two\nlines\rhere\",unverified\r\n"
            "4.4.4.4,81,HTTP,未验证,\"\"\"\",unverified\r\n");
}

TEST(ListExport, JsonReadsBackFieldForFieldWhateverTheRemarkHolds) {
  Rows rows;
  rows.Add("1.1.1.1", "80", "HTTP", "1.2", "quote \" backslash \\ slash /")
      .Add("2.2.2.2", "0080", "SOCKS5", "超时", "tab\tnewline\ncr\rbell\x01 end")
      .Add("3.3.3.3", "65535", "HTTPS", "", "备注 ✓ 🚀")
      .Add("4.4.4.4", "81", "FTP", "未验证", "broken \xff\xfe bytes");
  const std::string text = ExportRows(rows.View(), As(ExportFormat::Json));
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
  ASSERT_TRUE(doc.isArray());
  const QJsonArray array = doc.array();
  ASSERT_EQ(array.size(), 4);
  for (int i = 0; i < 3; ++i) {
    const CProxyEntry& e = *rows.owned[static_cast<std::size_t>(i)];
    const QJsonObject o = array[i].toObject();
    EXPECT_EQ(o.size(), 6);
    EXPECT_EQ(o["state"].toString().toStdString(), ProxyState(e.TimeStatus()));
    EXPECT_EQ(o["address"].toString().toStdString(), e.Addr());
    ASSERT_TRUE(o["port"].isDouble());
    EXPECT_EQ(o["port"].toInt(), std::stoi(e.Port()));
    EXPECT_EQ(o["type"].toString().toStdString(), e.Type());
    EXPECT_EQ(o["status"].toString().toStdString(), e.TimeStatus());
    EXPECT_EQ(o["remark"].toString().toStdString(), e.Remark());
  }
  // Bytes that are no UTF-8 cannot travel in JSON: they arrive as replacement
  // characters, and the rest of the remark with them.
  EXPECT_EQ(array[3].toObject()["remark"].toString(),
            QString::fromUtf8("broken \xef\xbf\xbd\xef\xbf\xbd bytes"));
}

TEST(ListExport, TypeAndWorkingFiltersHoldInEveryFormat) {
  Rows rows;
  rows.Add("1.1.1.1", "80", "HTTP", "1.2", "")
      .Add("2.2.2.2", "1080", "SOCKS5", "0.0", "")
      .Add("3.3.3.3", "1081", "SOCKS5", "超时", "")
      .Add("4.4.4.4", "1082", "SOCKS5", "", "");
  ExportOptions o = As(ExportFormat::Urls);
  o.type = "socks5";
  EXPECT_EQ(ExportRows(rows.View(), o),
            "socks5://2.2.2.2:1080\nsocks5://3.3.3.3:1081\nsocks5://4.4.4.4:1082\n");
  o.workingOnly = true;
  EXPECT_EQ(ExportRows(rows.View(), o), "socks5://2.2.2.2:1080\n");
  // A document with no rows is still a whole document.
  o.type = "GOPHER";
  o.format = ExportFormat::Json;
  EXPECT_EQ(ExportRows(rows.View(), o), "[]\n");
  o.format = ExportFormat::Csv;
  EXPECT_EQ(ExportRows(rows.View(), o), "address,port,type,status,remark,state\r\n");
}

TEST(ListExport, CredentialsOnlyWhenAskedAndEscapedForTheirFormat) {
  Rows rows;
  rows.Add("1.1.1.1", "80", "HTTP", "1.2", "").Add("2.2.2.2", "1080", "SOCKS5", "0.5", "");
  int asked = 0;
  ExportOptions o = As(ExportFormat::Urls);
  o.credentials = [&](const CProxyEntry& e) -> std::optional<ExportCredentials> {
    ++asked;
    if (e.Addr() == "2.2.2.2") return std::nullopt;
    return ExportCredentials{"us:er", "p@ss,\"w\""};
  };
  EXPECT_EQ(ExportRows(rows.View(), o), "http://1.1.1.1:80\nsocks5://2.2.2.2:1080\n");
  EXPECT_EQ(asked, 0);

  o.includeCredentials = true;
  EXPECT_EQ(ExportRows(rows.View(), o),
            "http://us%3Aer:p%40ss%2C%22w%22@1.1.1.1:80\nsocks5://2.2.2.2:1080\n");
  o.format = ExportFormat::Csv;
  EXPECT_EQ(ExportRows(rows.View(), o),
            "address,port,type,status,remark,user,password,state\r\n"
            "1.1.1.1,80,HTTP,1.2,,us:er,\"p@ss,\"\"w\"\"\",ok\r\n"
            "2.2.2.2,1080,SOCKS5,0.5,,,,ok\r\n");
}

// What scripts read from extract: the default output as it always was, the other
// formats from the same rows, and usage errors for what is not a format or a type.
TEST(ExportCli, ExtractPrintsEachFormatAndRefusesUnknownOnes) {
  qbtest::TempDir dir;
  const std::string path = dir.File("list.txt");
  qbtest::WriteFile(path,
                    "1.2.3.4:80@HTTP$1.5#slow,stable\r\n"
                    "5.6.7.8:1080@SOCKS5$超时#备注\r\n"
                    "9.9.9.9:3128@https$0.3#\r\n");
  qbtest::CliResult r = qbtest::RunCli({"extract", path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "1.2.3.4:80@HTTP$1.5#slow,stable\n5.6.7.8:1080@SOCKS5$超时#备注\n9.9.9.9:3128@HTTPS$0.3#\n");
  EXPECT_EQ(qbtest::RunCli({"extract", "--format", "line", path}).out, r.out);

  r = qbtest::RunCli({"extract", "--format=csv", path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "address,port,type,status,remark,state\r\n1.2.3.4,80,HTTP,1.5,\"slow,stable\",ok\r\n"
            "5.6.7.8,1080,SOCKS5,超时,备注,timeout\r\n9.9.9.9,3128,HTTPS,0.3,,ok\r\n");

  r = qbtest::RunCli({"extract", "--format", "json", "--working", path});
  EXPECT_EQ(r.exitCode, 0);
  const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
  ASSERT_EQ(array.size(), 2) << r.out;
  EXPECT_EQ(array[0].toObject()["remark"].toString(), "slow,stable");
  EXPECT_EQ(array[1].toObject()["port"].toInt(), 3128);

  r = qbtest::RunCli({"extract", "--type", "socks5", "--format", "url", path});
  EXPECT_EQ(r.out, "socks5://5.6.7.8:1080\n");

  r = qbtest::RunCli({"extract", "--format", "xml", path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unknown format: xml"), std::string::npos) << r.err;
  r = qbtest::RunCli({"extract", "--type", "SOCKS", path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("SOCKS"), std::string::npos);
}

// A URL list with log-ons, extracted and exported as URLs again, reads back to the
// same rows and log-ons; without --credentials no password leaves the program.
TEST(ExportCli, AUrlListWithLogOnsRoundTrips) {
  qbtest::TempDir dir;
  const std::string path = dir.File("urls.txt");
  const std::string urls =
      "socks5://alice:p%40ss%3Aw@127.0.0.1:1080\nhttp://bob:pw@127.0.0.2:8080\nhttps://127.0.0.3:8443\n";
  qbtest::WriteFile(path, urls);
  qbtest::CliResult r = qbtest::RunCli({"extract", "--format", "url", "--credentials", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, urls);
  qbtest::WriteFile(path, r.out);
  EXPECT_EQ(qbtest::RunCli({"extract", "--format", "url", "--credentials", path}).out, urls);
  EXPECT_EQ(qbtest::RunCli({"extract", "--format", "url", path}).out,
            "socks5://127.0.0.1:1080\nhttp://127.0.0.2:8080\nhttps://127.0.0.3:8443\n");
  r = qbtest::RunCli({"extract", "--format", "csv", "--credentials", path});
  EXPECT_NE(r.out.find("127.0.0.1,1080,SOCKS5,,,alice,p@ss:w,unverified\r\n"), std::string::npos) << r.out;
}

}  // namespace
