// The client's head and the three upstream handshakes as bytes in, bytes out: answers
// that arrive in pieces or together with the first bytes of the stream, and each way a
// proxy can say no, with whose fault it is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "endpoint/ClientHandshake.h"
#include "endpoint/UpstreamHandshake.h"

namespace {

using qb::ClientHandshake;
using qb::ClientKind;
using qb::ClientRequest;
using qb::Failure;
using qb::UpstreamHandshake;
using qb::UpstreamProxy;
using Want = UpstreamHandshake::Want;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

UpstreamProxy Proxy(const char* type, bool logOn = false) {
  UpstreamProxy u{"127.0.0.1", "1080", type, std::nullopt, 0.5};
  if (logOn) u.logOn = qb::ProxyCredentials{"user", "secret"};
  return u;
}

ClientRequest Tunnel(const std::string& host, int port, const std::string& body = {}) {
  ClientRequest r;
  r.kind = ClientKind::HttpConnect;
  r.host = host;
  r.port = port;
  r.body = body;
  return r;
}

ClientRequest Forward(const std::string& head, const std::string& body = {}) {
  ClientHandshake h;
  const std::string all = head + "\r\n" + body;
  h.Take(all.data(), all.size());
  EXPECT_EQ(h.Next(), ClientHandshake::Want::Done);
  return h.TakeRequest();
}

TEST(ClientHead, Socks5InSinglesGreetsThenNamesTheTargetAndKeepsWhatCameWithIt) {
  ClientHandshake h;
  const std::string bytes = Bytes({5, 2, 1, 0}) + Bytes({5, 1, 0, 3, 11}) + "example.org" + Bytes({1});
  std::string greeted;
  for (char c : bytes) {
    h.Take(&c, 1);
    ClientHandshake::Want want = h.Next();
    if (want == ClientHandshake::Want::Greet) {
      greeted += std::string(h.Greeting());
      want = h.Next();
    }
    ASSERT_EQ(want, ClientHandshake::Want::More);
  }
  EXPECT_EQ(greeted, Bytes({5, 0}));
  // The port's last byte, and the stream's first ones right behind it.
  const std::string rest = Bytes({187}) + "hi";
  h.Take(rest.data(), rest.size());
  ASSERT_EQ(h.Next(), ClientHandshake::Want::Done);
  const ClientRequest r = h.TakeRequest();
  EXPECT_EQ(r.kind, ClientKind::Socks5);
  EXPECT_EQ(r.host, "example.org");
  EXPECT_EQ(r.port, 443);
  EXPECT_EQ(r.body, "hi");
}

TEST(ClientHead, Socks5WithoutOurMethodGetsTheNoMethodAnswerOnly) {
  ClientHandshake h;
  const std::string bytes = Bytes({5, 1, 1});
  h.Take(bytes.data(), bytes.size());
  ASSERT_EQ(h.Next(), ClientHandshake::Want::Refuse);
  EXPECT_EQ(h.Refusal(), Bytes({5, 0xFF}));
}

// A log-on is how a SOCKS5 client names its session: taken whatever its password,
// chosen when offered beside none, and known before the request comes.
TEST(ClientHead, Socks5LogOnNamesTheSessionBeforeTheRequest) {
  ClientHandshake h;
  const std::string greeting = Bytes({5, 2, 0, 2});
  h.Take(greeting.data(), greeting.size());
  ASSERT_EQ(h.Next(), ClientHandshake::Want::Greet);
  EXPECT_EQ(std::string(h.Greeting()), Bytes({5, 2}));
  EXPECT_FALSE(h.AwaitsRequest());
  ASSERT_EQ(h.Next(), ClientHandshake::Want::More);
  const std::string user = "user-session-k_1.a-lifetime-10";
  const std::string logOn = Bytes({1, static_cast<int>(user.size())}) + user + Bytes({2}) + "pw";
  // In two pieces: the password's last byte comes with the request.
  h.Take(logOn.data(), logOn.size() - 1);
  ASSERT_EQ(h.Next(), ClientHandshake::Want::More);
  const std::string rest = logOn.substr(logOn.size() - 1) + Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80});
  h.Take(rest.data(), rest.size());
  ASSERT_EQ(h.Next(), ClientHandshake::Want::Greet);
  EXPECT_EQ(std::string(h.Greeting()), Bytes({1, 0}));
  EXPECT_TRUE(h.AwaitsRequest());
  EXPECT_EQ(h.SessionKey(), "k_1.a");
  ASSERT_EQ(h.Next(), ClientHandshake::Want::Done);
  const ClientRequest r = h.TakeRequest();
  EXPECT_EQ(r.host, "127.0.0.1");
  EXPECT_EQ(r.port, 80);
  EXPECT_EQ(r.sessionKey, "k_1.a");

  // A log-on that names no session is taken all the same.
  ClientHandshake plain;
  const std::string plainBytes =
      Bytes({5, 1, 2, 1, 5}) + "alice" + Bytes({0}) + Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80});
  plain.Take(plainBytes.data(), plainBytes.size());
  ASSERT_EQ(plain.Next(), ClientHandshake::Want::Greet);
  ASSERT_EQ(plain.Next(), ClientHandshake::Want::Greet);
  ASSERT_EQ(plain.Next(), ClientHandshake::Want::Done);
  EXPECT_EQ(plain.TakeRequest().sessionKey, "");

  // A log-on of another version is no log-on.
  ClientHandshake bad;
  const std::string badBytes = Bytes({5, 1, 2, 5, 1, 'a', 0});
  bad.Take(badBytes.data(), badBytes.size());
  ASSERT_EQ(bad.Next(), ClientHandshake::Want::Greet);
  ASSERT_EQ(bad.Next(), ClientHandshake::Want::Refuse);
  EXPECT_EQ(bad.Refusal(), Bytes({1, 1}));
}

TEST(ClientHead, SessionKeysOfUserNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"session-abc", "abc"},
      {"customer-7-session-x9-country-de", "x9"},
      {"session-", ""},
      {"sessions-abc", ""},
      {"alice", ""},
      {"session-a b", ""},
      {"session-a\r\nX: y", ""},
  };
  for (const auto& [user, key] : cases) EXPECT_EQ(qb::SessionKeyOfUser(user), key) << user;
  EXPECT_EQ(qb::SessionKeyOfUser("session-" + std::string(qb::kMaxSessionKey, 'k')),
            std::string(qb::kMaxSessionKey, 'k'));
  EXPECT_EQ(qb::SessionKeyOfUser("session-" + std::string(qb::kMaxSessionKey + 1, 'k')), "");
}

// An HTTP client names its session by header or by its proxy log-on; neither goes on to
// the upstream or the origin.
TEST(ClientHead, HttpSessionByHeaderOrLogOnNeverPassedOn) {
  // "session-s1:pw" and "u-session-s2-x:pw"
  const ClientRequest byLogOn =
      Forward("GET http://example.org/ HTTP/1.1\r\nProxy-Authorization: Basic c2Vzc2lvbi1zMTpwdw==\r\n");
  EXPECT_EQ(byLogOn.sessionKey, "s1");
  const ClientRequest both = Forward(
      "GET http://example.org/ HTTP/1.1\r\nProxy-Authorization: Basic dS1zZXNzaW9uLXMyLXg6cHc=\r\n"
      "x-quillberry-session:  h7 \r\nAccept: */*\r\n");
  EXPECT_EQ(both.sessionKey, "h7");
  EXPECT_EQ(both.OriginForm(),
            "GET / HTTP/1.1\r\nAccept: */*\r\nHost: example.org\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(both.ProxyForm(""),
            "GET http://example.org/ HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  // A header whose name only begins like ours is someone else's, and goes on.
  const ClientRequest other = Forward("GET http://example.org/ HTTP/1.1\r\nX-Quillberry-Sessions: 1\r\n");
  EXPECT_EQ(other.sessionKey, "");
  EXPECT_NE(other.OriginForm().find("X-Quillberry-Sessions: 1\r\n"), std::string::npos);
  // Keys that are no keys name no session: a bad character, broken base64.
  EXPECT_EQ(Forward("GET http://example.org/ HTTP/1.1\r\nX-Quillberry-Session: a/b\r\n").sessionKey, "");
  EXPECT_EQ(Forward("GET http://example.org/ HTTP/1.1\r\nProxy-Authorization: Basic !!!\r\n").sessionKey, "");

  ClientHandshake connect;
  const std::string head =
      "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\nX-Quillberry-Session: t1\r\n\r\n";
  connect.Take(head.data(), head.size());
  ASSERT_EQ(connect.Next(), ClientHandshake::Want::Done);
  EXPECT_EQ(connect.TakeRequest().sessionKey, "t1");
}

TEST(ClientHead, HttpForwardGoesToTheOriginInOriginFormAndToAProxyWithItsLogOn) {
  const ClientRequest r = Forward(
      "GET http://example.org:8080/a/b?c=d HTTP/1.1\r\nProxy-Authorization: Basic eA==\r\n"
      "Proxy-Connection: keep-alive\r\nAccept: */*\r\n");
  EXPECT_EQ(r.kind, ClientKind::HttpForward);
  EXPECT_EQ(r.host, "example.org");
  EXPECT_EQ(r.port, 8080);
  EXPECT_TRUE(r.Repeatable());
  EXPECT_EQ(r.OriginForm(),
            "GET /a/b?c=d HTTP/1.1\r\nAccept: */*\r\nHost: example.org:8080\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.ProxyForm("Proxy-Authorization: Basic dTpw\r\n"),
            "GET http://example.org:8080/a/b?c=d HTTP/1.1\r\nAccept: */*\r\n"
            "Proxy-Authorization: Basic dTpw\r\nConnection: close\r\n\r\n");
  const ClientRequest query = Forward("GET http://example.org?x HTTP/1.1\r\nHost: example.org\r\n");
  EXPECT_EQ(query.OriginForm(), "GET /?x HTTP/1.1\r\nHost: example.org\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(Forward("POST http://example.org/ HTTP/1.1\r\nContent-Length: 2\r\n", "ab").Repeatable());
}

TEST(ClientHead, Ipv6TargetsByEveryClientProtocolComeOutBareAndGoOnInBrackets) {
  // SOCKS5 with an IPv6 address (type 4).
  ClientHandshake socks;
  const std::string bytes = Bytes({5, 1, 0}) + Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0,    0,
                                                      0, 0, 0, 0, 0,    0,    0,    0,    1, 0x1f, 0x90});
  socks.Take(bytes.data(), bytes.size());
  ASSERT_EQ(socks.Next(), ClientHandshake::Want::Greet);
  ASSERT_EQ(socks.Next(), ClientHandshake::Want::Done);
  ClientRequest r = socks.TakeRequest();
  EXPECT_EQ(r.host, "2001:db8::1");
  EXPECT_EQ(r.port, 8080);

  // CONNECT, and a request passed on, with the address in brackets.
  ClientHandshake connect;
  const std::string head = "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n";
  connect.Take(head.data(), head.size());
  ASSERT_EQ(connect.Next(), ClientHandshake::Want::Done);
  r = connect.TakeRequest();
  EXPECT_EQ(r.kind, ClientKind::HttpConnect);
  EXPECT_EQ(r.host, "::1");
  EXPECT_EQ(r.port, 8443);
  for (const char* unbracketed : {"CONNECT ::1:8443 HTTP/1.1\r\n\r\n", "CONNECT [::1 HTTP/1.1\r\n\r\n"}) {
    ClientHandshake bad;
    bad.Take(unbracketed, std::strlen(unbracketed));
    EXPECT_EQ(bad.Next(), ClientHandshake::Want::Refuse) << unbracketed;
  }

  r = Forward("GET http://[2001:db8::1]/a HTTP/1.1\r\n");
  EXPECT_EQ(r.host, "2001:db8::1");
  EXPECT_EQ(r.port, 80);
  // The origin's Host header, made up when the client sent none, keeps the brackets with
  // and without a port.
  EXPECT_EQ(r.OriginForm(), "GET /a HTTP/1.1\r\nHost: [2001:db8::1]\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Forward("GET http://[::1]:8080/ HTTP/1.1\r\n").OriginForm(),
            "GET / HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n");
  // Through an upstream SOCKS5 proxy the address goes as type 4 again.
  const UpstreamProxy proxy = Proxy("SOCKS5");
  auto hs = UpstreamHandshake::For(proxy);
  std::string out;
  ASSERT_EQ(hs->Open(out), Want::Read);
  out.clear();
  ASSERT_EQ(hs->Take(Bytes({5, 0}), out), Want::Target);
  ASSERT_EQ(hs->Request(Tunnel("2001:db8::1", 8080), out), Want::Read);
  EXPECT_EQ(out, Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1f, 0x90}));
}

TEST(UpstreamSocks5, LogsOnBeforeTheTargetAndHandsOnWhatFollowsTheReply) {
  const UpstreamProxy proxy = Proxy("SOCKS5", true);
  auto hs = UpstreamHandshake::For(proxy);
  std::string out;
  EXPECT_EQ(hs->Open(out), Want::Read);
  EXPECT_EQ(out, Bytes({5, 2, 0, 2}));
  out.clear();
  EXPECT_EQ(hs->Take(Bytes({5, 2}), out), Want::Read);
  EXPECT_EQ(out, Bytes({1, 4}) + "user" + Bytes({6}) + "secret");
  out.clear();
  EXPECT_EQ(hs->Take(Bytes({1}), out), Want::Read);
  EXPECT_EQ(hs->Take(Bytes({0}), out), Want::Target);
  EXPECT_TRUE(hs->AwaitsTarget());
  EXPECT_EQ(hs->Request(Tunnel("example.org", 80), out), Want::Read);
  EXPECT_EQ(out, Bytes({5, 1, 0, 3, 11}) + "example.org" + Bytes({0, 80}));
  // The reply in two pieces, the second with the stream's first bytes.
  EXPECT_EQ(hs->Take(Bytes({5, 0, 0}), out), Want::Read);
  EXPECT_EQ(hs->Take(Bytes({1, 10, 0, 0, 1, 0, 80}) + "HTTP", out), Want::Done);
  EXPECT_EQ(hs->TakeLeftover(), "HTTP");
  EXPECT_FALSE(hs->CarriedRequest());
}

TEST(UpstreamSocks5, SaysWhoseFaultARefusalIs) {
  const UpstreamProxy plain = Proxy("SOCKS5");
  struct Case {
    std::string answer;
    Failure failure;
    std::string reason;
  };
  const Case cases[] = {
      {Bytes({5, 0xFF}), Failure::Proxy, "the proxy wants a log-on"},
      {Bytes({4, 0}), Failure::Proxy, "not a SOCKS5 proxy"},
      {Bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), Failure::Target, "the proxy answered SOCKS5 error 5"},
      {Bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), Failure::Proxy, "the proxy answered SOCKS5 error 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto hs = UpstreamHandshake::For(plain);
    std::string out;
    hs->Open(out);
    Want want = hs->Take(c.answer.substr(0, 2), out);
    if (want == Want::Target) {
      hs->Request(Tunnel("10.0.0.1", 80), out);
      want = hs->Take(c.answer.substr(2), out);
    }
    ASSERT_EQ(want, Want::Failed);
    EXPECT_EQ(hs->Failed(), c.failure);
    EXPECT_EQ(hs->Reason(), c.reason);
  }
  // A host name SOCKS5 cannot carry is not the proxy's fault.
  auto hs = UpstreamHandshake::For(plain);
  std::string out;
  hs->Open(out);
  ASSERT_EQ(hs->Take(Bytes({5, 0}), out), Want::Target);
  EXPECT_EQ(hs->Request(Tunnel(std::string(256, 'a'), 80), out), Want::Failed);
  EXPECT_EQ(hs->Failed(), Failure::Unfit);
}

TEST(UpstreamSocks4, NamesGoAsSocks4aAndIPv6IsNotForIt) {
  const UpstreamProxy proxy = Proxy("SOCKS4", true);
  auto hs = UpstreamHandshake::For(proxy);
  std::string out;
  EXPECT_EQ(hs->Open(out), Want::Target);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(hs->Request(Tunnel("example.org", 443), out), Want::Read);
  EXPECT_EQ(out, Bytes({4, 1, 1, 187, 0, 0, 0, 1}) + "user" + Bytes({0}) + "example.org" + Bytes({0}));
  EXPECT_EQ(hs->Take(Bytes({0, 0x5A, 0, 0, 0, 0, 0}), out), Want::Read);
  EXPECT_EQ(hs->Take(Bytes({0}) + "x", out), Want::Done);
  EXPECT_EQ(hs->TakeLeftover(), "x");

  auto refused = UpstreamHandshake::For(proxy);
  refused->Open(out);
  refused->Request(Tunnel("127.0.0.1", 80), out);
  ASSERT_EQ(refused->Take(Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}), out), Want::Failed);
  EXPECT_EQ(refused->Failed(), Failure::Target);

  auto v6 = UpstreamHandshake::For(proxy);
  v6->Open(out);
  EXPECT_EQ(v6->Request(Tunnel("::1", 80), out), Want::Failed);
  EXPECT_EQ(v6->Failed(), Failure::Unfit);
}

TEST(UpstreamHttp, ConnectWithTheLogOnAndAReplyInPieces) {
  const UpstreamProxy proxy = Proxy("HTTP", true);
  auto hs = UpstreamHandshake::For(proxy);
  std::string out;
  EXPECT_EQ(hs->Open(out), Want::Target);
  EXPECT_EQ(hs->Request(Tunnel("::1", 8443), out), Want::Read);
  EXPECT_EQ(out,
            "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n"
            "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
  EXPECT_EQ(hs->Take("HTTP/1.1 200 Connection established\r\n", out), Want::Read);
  EXPECT_EQ(hs->Take("\r", out), Want::Read);
  EXPECT_EQ(hs->Take("\nSSH-2.0", out), Want::Done);
  EXPECT_EQ(hs->TakeLeftover(), "SSH-2.0");
}

TEST(UpstreamHttp, ConnectRefusalsAreTheProxysUnlessAGatewayErrorNamesTheTarget) {
  const UpstreamProxy proxy = Proxy("HTTP");
  const std::pair<std::string, Failure> cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", Failure::Proxy},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", Failure::Proxy},
      {"SSH-2.0-x\r\n\r\n", Failure::Proxy},
      {"HTTP/1.1 502 Bad Gateway\r\n\r\n", Failure::Target},
      {"HTTP/1.0 504 Gateway Timeout\r\n\r\n", Failure::Target},
      {std::string(ClientHandshake::kMaxHead + 1, 'x'), Failure::Proxy},
  };
  for (const auto& [answer, failure] : cases) {
    SCOPED_TRACE(answer.substr(0, 40));
    auto hs = UpstreamHandshake::For(proxy);
    std::string out;
    hs->Open(out);
    hs->Request(Tunnel("example.org", 443), out);
    ASSERT_EQ(hs->Take(answer, out), Want::Failed);
    EXPECT_EQ(hs->Failed(), failure);
  }
}

TEST(UpstreamHttp, ARepeatableRequestWaitsForTheFirstBytesAnyOtherIsOnItsWay) {
  const UpstreamProxy proxy = Proxy("HTTP");
  const ClientRequest get = Forward("GET http://example.org/ HTTP/1.1\r\nHost: example.org\r\n");
  auto hs = UpstreamHandshake::For(proxy);
  std::string out;
  hs->Open(out);
  EXPECT_EQ(hs->Request(get, out), Want::Read);
  EXPECT_EQ(out, get.ProxyForm({}));
  EXPECT_TRUE(hs->CarriedRequest());
  EXPECT_EQ(hs->Take("HTTP/1.1 2", out), Want::Read);
  EXPECT_EQ(hs->Take("00 OK\r\n", out), Want::Done);
  EXPECT_EQ(hs->TakeLeftover(), "HTTP/1.1 200 OK\r\n");

  auto wantsLogOn = UpstreamHandshake::For(proxy);
  wantsLogOn->Open(out);
  wantsLogOn->Request(get, out);
  ASSERT_EQ(wantsLogOn->Take("HTTP/1.1 407 Proxy", out), Want::Failed);
  EXPECT_EQ(wantsLogOn->Failed(), Failure::Proxy);

  const ClientRequest post = Forward("POST http://example.org/ HTTP/1.1\r\nContent-Length: 2\r\n", "ab");
  auto posted = UpstreamHandshake::For(proxy);
  out.clear();
  posted->Open(out);
  EXPECT_EQ(posted->Request(post, out), Want::Done);
  EXPECT_EQ(out, post.ProxyForm({}) + "ab");
  EXPECT_TRUE(posted->CarriedRequest());
}

TEST(UpstreamHandshakes, AProxyThatSpeaksBeforeItIsAskedHasFailed) {
  for (const char* type : {"HTTP", "SOCKS4", "SOCKS5"}) {
    SCOPED_TRACE(type);
    const UpstreamProxy proxy = Proxy(type);
    auto hs = UpstreamHandshake::For(proxy);
    std::string out;
    Want want = hs->Open(out);
    if (want == Want::Read) want = hs->Take(Bytes({5, 0}), out);
    ASSERT_EQ(want, Want::Target);
    ASSERT_EQ(hs->Take("hello", out), Want::Failed);
    EXPECT_EQ(hs->Failed(), Failure::Proxy);
    EXPECT_EQ(hs->Reason(), "the proxy spoke out of turn");
  }
}

}  // namespace
