// What crosses between the run control and a verification worker: a task value in and
// a result value out. Neither side shares fields with the other; the control builds a
// task from a row once, the worker answers with a result tagged by the task's id, and
// a late answer for a task the control has given up is recognised by that id.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/VerifyStatus.h"

namespace qb {

class CHostResolver;
class COwnAddresses;
class CReferencePages;

// How a proxy is spoken to. The numbers are the worker's historic type indexes; Any
// (no type) and Socks (the bare "SOCKS", spoken as SOCKS4) never come from a list row.
enum class ProxyKind { Any = 0, Http = 1, Https = 2, Socks = 3, Socks4 = 4, Socks5 = 5, Ftp = 6, Gopher = 7 };

// The type text ("HTTP", "socks5", "" ...) as a kind, ASCII case ignored; nullopt for
// a text that names no kind.
std::optional<ProxyKind> ProxyKindFromType(std::string_view type);
// A port text (blanks around it allowed) as a number from 1 to 65535, else nullopt.
std::optional<std::uint16_t> ProxyPortFromText(std::string_view port);

// A verification resource: the page or log-on to try and the text the page must hold.
struct VerifyResource {
  std::string url;
  std::string feature;
  // For an https:// resource: the PEM file of the CAs its certificate must chain to
  // instead of the system's store (a check server of one's own), and the SHA-256 of
  // the certificate it must present (64 hex digits), which catches an intercepting
  // proxy whose CA the user once installed. Either may be empty.
  std::string caFile;
  std::string pinSha256;
};

// A resource URL the worker can use at all: it begins with "http://", "https://" or
// "ftp://" (any case, nothing before it).
bool IsVerifiableUrl(std::string_view url);

// The parts of a verification URL.
struct VerifyUrl {
  enum Scheme { Other = 0, Http = 1, Ftp = 2, Https = 3 };
  int scheme = Other;
  std::string host;
  std::uint16_t port = 0;  // 0: the scheme's default
  std::string object;      // the path with its leading "/", or empty
  std::string user;
  std::string password;
};
// Splits a URL ("scheme://user:password@host:port/object", leading blanks allowed).
// nullopt when it has no "://" or a port whose low 16 bits are 0; another scheme is
// not a failure (its route then finds nothing it can carry).
std::optional<VerifyUrl> SplitVerifyUrl(std::string_view url);

inline constexpr int kDefaultVerifyCapMs = 80000;

struct VerifyTask {
  std::uint64_t id = 0;  // unique within one control; the result carries it back
  int slot = -1;         // the worker's place in the control's table
  // The row the proxy was in when the task was made; the control finds the proxy by
  // its identity when the result comes back, wherever the row is then.
  int row = -1;

  ProxyKind kind = ProxyKind::Any;
  // The row's host text: a dotted address, a bracketed IPv6 address or a name.
  std::string address;
  std::uint16_t port = 0;
  // For a proxy named by a host name, what the run's resolver found for it before the
  // task was made: its addresses (IPv6 ones bare), which libcurl takes instead of
  // looking the name up itself, so that the proxy's time starts at its connection.
  // nameUnresolved: the name has no address (or none came in time); nothing is asked
  // of the proxy. With neither (a task made by hand), libcurl looks the name up.
  std::vector<std::string> addresses;
  bool nameUnresolved = false;
  // The proxy's own log-on, when it needs one (HTTP basic and digest, SOCKS5).
  std::string proxyUser;
  std::string proxyPassword;
  VerifyResource resource;

  int connectTimeoutMs = 5000;
  // No byte received for this long ends the transfer.
  int replyTimeoutMs = 10000;
  // The whole transfer may last no longer than this. It lies below the control's
  // 90-second watchdog, so that a worker normally ends a hung transfer by itself.
  int transferCapMs = kDefaultVerifyCapMs;

  // Keep the fetched page's lines for the result window.
  bool capturePage = false;

  // The user's own addresses, shared by the tasks of one run, for a judge page's
  // answer; without it a task that meets a judge learns them for itself.
  std::shared_ptr<COwnAddresses> ownAddresses;
  // The run's resolver, for the host name of a judge: a judge reachable over IPv4 and
  // IPv6 is asked over both. Without one, a judge is asked once.
  std::shared_ptr<CHostResolver> resolver;
  // Set when the run holds a plain page that seals nothing against the page fetched
  // without a proxy (Options.ini [Verify] DirectReference=1).
  std::shared_ptr<CReferencePages> referencePages;
};

struct VerifyResult {
  std::uint64_t taskId = 0;
  int slot = -1;
  int row = -1;
  int status = VERIFY_NONE;
  double seconds = 50.0;
  // The progress texts of the task, in order ("可用(0.3)", "连接站点1    (...)").
  std::vector<std::string> texts;
  // With capturePage: each page line, decoded, followed by CR LF.
  std::string page;
  // What a judge page (one that echoes the request it saw) tells about a proxy that
  // worked: "transparent", "anonymous" or "elite", and the address the request came
  // from. Empty when the resource is no judge or the proxy failed.
  std::string anonymity;
  std::string exitAddress;
  // A judge reachable over both IPv4 and IPv6 is asked through the proxy over each:
  // the exit address of each family the proxy reached it over, IPv4 first, and the
  // anonymity is the lesser of the two. exitAddress stays the first answer's, one
  // address, for what locates a proxy by it.
  std::vector<std::string> exitAddresses;
  // An https:// resource: the SHA-256 of the certificate the site presented through
  // the proxy (64 lower-case hex digits), when the handshake got that far and the
  // certificate was trusted. Empty for a plain resource.
  std::string certSha256;
  // VERIFY_TLS_INTERCEPTED: what gave it away, in English for the proxy-information
  // window ("certificate not trusted: ...", "certificate ... instead of the pinned ...").
  std::string tlsProblem;
  // VERIFY_MODIFIED: where the page first differs from what its server sent.
  struct Tamper {
    std::size_t offset = 0;  // in the body as the server sent it
    std::string came;        // up to kTamperBytes of what arrived there
    std::string expected;    // up to kTamperBytes of what the server sent there, when known
  };
  std::optional<Tamper> tamper;
  // Whether this check could tell that the proxy leaves the traffic alone (see Trust).
  Trust trust = Trust::Unchecked;
};

inline constexpr std::size_t kTamperBytes = 64;

}  // namespace qb

Q_DECLARE_METATYPE(qb::VerifyResult)
