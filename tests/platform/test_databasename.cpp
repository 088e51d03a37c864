// The database names the client library takes: which name a server, and
// with which host, port and path.

#include <gtest/gtest.h>

#include <ostream>

#include "platform/databasename.h"

namespace {

// One name and the parts expected from it. A name that is not a server's has an empty host, port 0
// and the whole input, unchanged, as its path. The label becomes part of the test's name, so it
// must be unique and hold only characters allowed in an identifier.
struct NameCase {
  const char* label;
  const char* database;
  bool server;
  const char* host;
  int port;
  const char* path;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label << " (" << c.database << ")"; }

class DatabaseNames : public ::testing::TestWithParam<NameCase> {};

// All four parts are checked for local names too, so a host or port left over from a half-parsed
// name fails.
TEST_P(DatabaseNames, TellServerHostPortAndPath) {
  const NameCase& c = GetParam();
  const z8::DatabaseName name = z8::ParseDatabaseName(c.database);
  EXPECT_EQ(name.server, c.server);
  EXPECT_EQ(name.host, c.host);
  EXPECT_EQ(name.port, c.port);
  EXPECT_EQ(name.path, c.path);
}

// A missing port means 3050, but a port that is given and cannot be used as a number in range,
// such as gds_db or 70000, gives 0 and the name still counts as a server's. An empty port, as in
// "srv/:/a.fdb", makes the whole name local. A single letter before the colon is a drive, so
// "C:/Arch/a.fdb" is local while "srv:C:\Arch\a.fdb" is not. In a URL the first slash after the
// host only separates: "srv/arch/a.fdb" gives "arch/a.fdb", and an absolute path needs two
// slashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseNames,
    ::testing::Values(
        // As the settings write a server's name.
        NameCase{"HostPortPath", "srv/3051:/arch/a.fdb", true, "srv", 3051, "/arch/a.fdb"},
        NameCase{"AddressPortWindowsPath", "10.0.0.5/3050:D:\\Arch\\a.fdb", true, "10.0.0.5", 3050, "D:\\Arch\\a.fdb"},
        NameCase{"HostPortAlias", "srv/3052:archive", true, "srv", 3052, "archive"},
        NameCase{"HostPortNoPath", "10.0.0.5/3050:", true, "10.0.0.5", 3050, ""},
        // Without a port the server's usual one; a service's name is no number.
        NameCase{"HostPath", "localhost:/arch/a.fdb", true, "localhost", 3050, "/arch/a.fdb"},
        NameCase{"HostWindowsPath", "srv:C:\\Arch\\a.fdb", true, "srv", 3050, "C:\\Arch\\a.fdb"},
        NameCase{"HostService", "srv/gds_db:/arch/a.fdb", true, "srv", 0, "/arch/a.fdb"},
        NameCase{"PortOutOfRange", "srv/70000:/a.fdb", true, "srv", 0, "/a.fdb"},
        // An IPv6 address in brackets, with or without a port; brackets around others too.
        NameCase{"IPv6PortPath", "[::1]/3050:/arch/a.fdb", true, "::1", 3050, "/arch/a.fdb"},
        NameCase{"IPv6Path", "[2014:1234::5]:test", true, "2014:1234::5", 3050, "test"},
        NameCase{"IPv6ZonePortPath", "[fe80::1%eth0]/3051:/a.fdb", true, "fe80::1%eth0", 3051, "/a.fdb"},
        NameCase{"IPv6WindowsPath", "[::1]:C:/Arch/a.fdb", true, "::1", 3050, "C:/Arch/a.fdb"},
        NameCase{"BracketedIPv4", "[127.0.0.1]/3051:/a.fdb", true, "127.0.0.1", 3051, "/a.fdb"},
        NameCase{"IPv6Unclosed", "[::1/3050:/a.fdb", false, "", 0, "[::1/3050:/a.fdb"},
        NameCase{"IPv6JunkAfterBracket", "[::1]x:/a.fdb", false, "", 0, "[::1]x:/a.fdb"},
        NameCase{"IPv6Unbracketed", "::1/3050:/a.fdb", false, "", 0, "::1/3050:/a.fdb"},
        // Local: a path, an alias, a drive.
        NameCase{"LinuxPath", "/arch/a b.fdb", false, "", 0, "/arch/a b.fdb"},
        NameCase{"LinuxPathWithColon", "/arch/x:y.fdb", false, "", 0, "/arch/x:y.fdb"},
        NameCase{"Alias", "archive", false, "", 0, "archive"},
        NameCase{"DriveBackslash", "C:\\Arch\\a.fdb", false, "", 0, "C:\\Arch\\a.fdb"},
        NameCase{"DriveSlash", "C:/Arch/a.fdb", false, "", 0, "C:/Arch/a.fdb"},
        NameCase{"EmptyHost", ":/a.fdb", false, "", 0, ":/a.fdb"},
        NameCase{"EmptyPort", "srv/:/a.fdb", false, "", 0, "srv/:/a.fdb"},
        NameCase{"Empty", "", false, "", 0, ""},
        // The URL form; only its TCP protocols name a server.
        NameCase{"UrlHostPath", "inet://srv/arch/a.fdb", true, "srv", 3050, "arch/a.fdb"},
        NameCase{"UrlHostPortPath", "inet4://srv:3051//arch/a.fdb", true, "srv", 3051, "/arch/a.fdb"},
        NameCase{"UrlIPv6PortPath", "inet6://[::1]:3051/test", true, "::1", 3051, "test"},
        NameCase{"UrlLocalProtocol", "xnet://test", false, "", 0, "xnet://test"}),
    [](const auto& info) { return std::string(info.param.label); });

// HostInName goes the other way from parsing, which strips the brackets. Applying it twice must
// not add a second pair. This test can share the suite's name because the parameterised ones are
// registered as Cases/DatabaseNames.
TEST(DatabaseNames, BracketAnIPv6HostOnlyWhereItIsNotYet) {
  EXPECT_EQ(z8::HostInName("::1"), "[::1]");
  EXPECT_EQ(z8::HostInName("[::1]"), "[::1]");
  EXPECT_EQ(z8::HostInName("10.0.0.5"), "10.0.0.5");
  EXPECT_EQ(z8::HostInName("srv.local"), "srv.local");
}

}  // namespace
