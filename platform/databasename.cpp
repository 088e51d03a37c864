#include "platform/databasename.h"

#include <algorithm>
#include <cctype>

namespace z8 {

namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A port given by number (1-65535), 0 otherwise.
int PortNumber(const std::string& text) {
  if (!AllDigits(text) || text.size() > 5) return 0;
  const int port = std::stoi(text);
  return port <= 65535 ? port : 0;
}

// Splits "host", "[host]", "host<sep>port" or "[host]<sep>port" (the server's
// part of a name) into `name`; false when it names no host.
bool ServerPart(const std::string& part, char separator, DatabaseName& name) {
  std::string host = part;
  std::string port;
  bool portGiven = false;
  if (!part.empty() && part.front() == '[') {
    const std::size_t close = part.find(']');
    if (close == std::string::npos) return false;
    host = part.substr(1, close - 1);
    const std::string rest = part.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != separator) return false;
      port = rest.substr(1);
      portGiven = true;
    }
  } else if (const std::size_t at = part.find(separator); at != std::string::npos) {
    host = part.substr(0, at);
    port = part.substr(at + 1);
    portGiven = true;
  }
  if (host.empty() || (portGiven && port.empty())) return false;
  name.server = true;
  name.host = host;
  name.port = portGiven ? PortNumber(port) : kUsualServerPort;
  return true;
}

DatabaseName Local(const std::string& database) {
  DatabaseName name;
  name.path = database;
  return name;
}

}  // namespace

DatabaseName ParseDatabaseName(const std::string& database) {
  DatabaseName name;
  // The URL form: protocol://server/path.
  if (const std::size_t scheme = database.find("://"); scheme != std::string::npos) {
    const std::string protocol = database.substr(0, scheme);
    if (protocol != "inet" && protocol != "inet4" && protocol != "inet6") return Local(database);
    const std::string rest = database.substr(scheme + 3);
    // An IPv6 address's colons are inside its brackets.
    const std::size_t hostEnd = rest.find('/', rest.empty() || rest.front() != '[' ? 0 : rest.find(']'));
    if (hostEnd == std::string::npos || !ServerPart(rest.substr(0, hostEnd), ':', name)) return Local(database);
    name.path = rest.substr(hostEnd + 1);
    return name;
  }
  // The host's part ends at the first colon, an IPv6 address's at the first one after its bracket.
  std::size_t colon = 0;
  if (!database.empty() && database.front() == '[') {
    const std::size_t close = database.find(']');
    if (close == std::string::npos) return Local(database);
    colon = database.find(':', close);
  } else {
    colon = database.find(':');
  }
  // No colon: a local path or alias; one letter before it: a drive.
  if (colon == std::string::npos || colon < 2) return Local(database);
  if (!ServerPart(database.substr(0, colon), '/', name)) return Local(database);
  name.path = database.substr(colon + 1);
  return name;
}

std::string HostInName(const std::string& host) {
  if (host.find(':') == std::string::npos || (host.size() > 1 && host.front() == '[')) return host;
  return "[" + host + "]";
}

}  // namespace z8
