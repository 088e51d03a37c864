#pragma once
// What a database name handed to the client library names: a file (or an
// alias) opened by the embedded engine, or one on a server over TCP. The
// client library's forms of a server's name, one place for every part of the
// program that needs the host, the port or the path:
//   host:path            the server's usual port (3050)
//   host/port:path       the port by number
//   host/service:path    the port by service name (port 0: not known here)
//   [address]:path       an IPv6 address (its colons would read as the
//   [address]/port:path  separator otherwise); brackets may stand around an
//                        IPv4 address or a name too
//   inet://host[:port]/path, inet4://..., inet6://...   the URL form
// A path with a drive ("C:\x.fdb", "C:/x.fdb": a one-letter name before the
// colon), a path without a colon ("/var/db/x.fdb") and an alias are local,
// as are the URL forms of the local protocols (xnet://, wnet://).

#include <string>

namespace z8 {

constexpr int kUsualServerPort = 3050;

struct DatabaseName {
  // On a server over TCP; false: the embedded engine's file or alias.
  bool server = false;
  // The server's host as a name or an address, without brackets.
  std::string host;
  // The server's port: the one given, else the usual one; 0 when named by a
  // service (or not a server).
  int port = 0;
  // The file or alias on the server, or the local name itself.
  std::string path;
  bool operator==(const DatabaseName&) const = default;
};

DatabaseName ParseDatabaseName(const std::string& database);

// The host in the form a database name and a text for the user take it:
// an IPv6 address bracketed, anything else as it is.
std::string HostInName(const std::string& host);

}  // namespace z8
