#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrova {
namespace {

using namespace std::literals;

struct UrlCase {
  std::string_view input;
  const char* href;  // nullptr: the input must be refused
};

// The input with bytes outside printable ASCII as \xNN, for failure messages.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Expected serialisations, case by case, from the parsing rules.
const UrlCase kCases[] = {
    // Scheme, host case, default ports.
    {"https://Host.Example:443/mine", "https://host.example/mine"},
    {"HTTPS://a.test", "https://a.test/"},
    {"HtTp://A.TEST:80", "http://a.test/"},
    {"http://a.test:80/", "http://a.test/"},
    {"http://a.test:443/", "http://a.test:443/"},
    {"https://a.test:80/", "https://a.test:80/"},
    {"https://a.test:444/", "https://a.test:444/"},
    {"https://a.test:0443/", "https://a.test/"},
    {"https://a.test:/", "https://a.test/"},
    {"https://a.test:", "https://a.test/"},
    {"https://a.test:0/", "https://a.test:0/"},
    {"https://a.test:65535/", "https://a.test:65535/"},
    {"https://a.test:00000000000000000000080/", "https://a.test:80/"},

    // Stripping and removal of white space and controls.
    {"  https://a.test/x \x01\x1f", "https://a.test/x"},
    {"\0https://a.test/\0"sv, "https://a.test/"},
    {"https://a.test/mi\tne", "https://a.test/mine"},
    {"ht\ntps://a.te\rst/mi\r\nne", "https://a.test/mine"},
    {"https://a.test/x y ", "https://a.test/x%20y"},
    {"https://a.test:4\t43/", "https://a.test/"},

    // Slashes after the scheme: any number, either kind.
    {"https:\\\\a.test\\mine", "https://a.test/mine"},
    {"https:a.test", "https://a.test/"},
    {"https:/a.test/x", "https://a.test/x"},
    {"https:////a.test/x", "https://a.test/x"},
    {"https:/\\/\\a.test", "https://a.test/"},
    {"https://a.test\\x\\y", "https://a.test/x/y"},

    // User info, the last "@" and its encoding.
    {"https://user@a.test/", "https://user@a.test/"},
    {"https://user:pass@a.test/", "https://user:pass@a.test/"},
    {"https://:pass@a.test/", "https://:pass@a.test/"},
    {"https://user:@a.test/", "https://user@a.test/"},
    {"https://@a.test/", "https://a.test/"},
    {"https://:@a.test/", "https://a.test/"},
    {"https://a@b@a.test/", "https://a%40b@a.test/"},
    {"https://a:b:c@a.test/", "https://a:b%3Ac@a.test/"},
    {"https://foo:\xf0\x9f\x92\xa9@a.test/", "https://foo:%F0%9F%92%A9@a.test/"},
    {"https://%25DOMAIN:x@a.test/", "https://%25DOMAIN:x@a.test/"},
    {"https://a:b@c:d@a.test/", "https://a:b%40c%3Ad@a.test/"},
    {"https://u s\"<>`{}^|;=[]%41\xc3\xa9@a.test/",
     "https://u%20s%22%3C%3E%60%7B%7D%5E%7C%3B%3D%5B%5D%41%C3%A9@a.test/"},
    {"https://a.test:80@b.test/", "https://a.test:80@b.test/"},
    {"https://user@", nullptr},
    {"https://user@/x", nullptr},
    {"https://user@:80/", nullptr},
    {"https://user:pa/ss@a.test/", nullptr},

    // Hosts: percent-decoding, forbidden code points, IDNA refused.
    {"https://EXAMPLE.com", "https://example.com/"},
    {"https://%41.test/", "https://a.test/"},
    {"https://a%2Etest/", "https://a.test/"},
    {"https://a_b.test/", "https://a_b.test/"},
    {"https://-a-.test/", "https://-a-.test/"},
    {"https://a.test./", "https://a.test./"},
    {"https://axn--b.test/", "https://axn--b.test/"},
    {"https://exa%00mple/", nullptr},
    {"https://a b/", nullptr},
    {"https://a%20b/", nullptr},
    {"https://a<b/", nullptr},
    {"https://a>b/", nullptr},
    {"https://a^b/", nullptr},
    {"https://a|b/", nullptr},
    {"https://a%b/", nullptr},
    {"https://%zz/", nullptr},
    {"https://a%25b/", nullptr},
    {"https://a%2fb/", nullptr},
    {"https://a%3Ab/", nullptr},
    {"https://a\x7f" "b/", nullptr},
    {"https://a%7Fb/", nullptr},
    {"https://a[b/", nullptr},
    {"https://a\x01" "b/", nullptr},
    {"https://\xc3\xa9.test/", nullptr},
    {"https://%C3%A9.test/", nullptr},
    {"https://%FF.test/", nullptr},
    {"https://xn--nxasmq6b.test/", nullptr},
    {"https://XN--abc.test/", nullptr},
    {"https://a.xn--p1ai/", nullptr},

    // IPv4 in all its number forms.
    {"https://0x7f.1/", "https://127.0.0.1/"},
    {"https://127.0.0.1/", "https://127.0.0.1/"},
    {"https://2130706433/", "https://127.0.0.1/"},
    {"https://0177.0.0.1/", "https://127.0.0.1/"},
    {"https://0x7F000001/", "https://127.0.0.1/"},
    {"https://0X7f.0.0.01/", "https://127.0.0.1/"},
    {"https://127.1/", "https://127.0.0.1/"},
    {"https://127.0.1/", "https://127.0.0.1/"},
    {"https://%30x7f.1/", "https://127.0.0.1/"},
    {"https://1.2.3.4./", "https://1.2.3.4/"},
    {"https://0x/", "https://0.0.0.0/"},
    {"https://0/", "https://0.0.0.0/"},
    {"https://00/", "https://0.0.0.0/"},
    {"https://4294967295/", "https://255.255.255.255/"},
    {"https://0xffffffff/", "https://255.255.255.255/"},
    {"https://037777777777/", "https://255.255.255.255/"},
    {"https://1.2.65535/", "https://1.2.255.255/"},
    {"https://1.16777215/", "https://1.255.255.255/"},
    {"https://0x1g/", "https://0x1g/"},
    {"https://1.a/", "https://1.a/"},
    {"https://a.test.0x1g/", "https://a.test.0x1g/"},
    {"https://0X7F.0.0.0X7G/", "https://0x7f.0.0.0x7g/"},
    {"https://0x.0x.0/", "https://0.0.0.0/"},
    {"https://1.2.3.4.5./", nullptr},
    {"https://4294967296/", nullptr},
    {"https://0x100000000/", nullptr},
    {"https://0xffffffffffffffffffffffffffff/", nullptr},
    {"https://99999999999999999999999999/", nullptr},
    {"https://1.2.3.256/", nullptr},
    {"https://256.1.1.1/", nullptr},
    {"https://1.2.65536/", nullptr},
    {"https://1.16777216/", nullptr},
    {"https://1.2.3.4.5/", nullptr},
    {"https://1..2/", nullptr},
    {"https://.1/", nullptr},
    {"https://09/", nullptr},
    {"https://08.1.1.1/", nullptr},
    {"https://foo.09/", nullptr},
    {"https://foo.0x/", nullptr},
    {"https://foo.0xAB./", nullptr},
    {"https://a.1/", nullptr},
    {"https://1.0x1g.1/", nullptr},

    // IPv6 literals and their compressed form.
    {"https://[::1]:8443/", "https://[::1]:8443/"},
    {"https://[::1]:443/", "https://[::1]/"},
    {"https://[::1]:/", "https://[::1]/"},
    {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
    {"https://[::]/", "https://[::]/"},
    {"https://[ABCD::]/", "https://[abcd::]/"},
    {"https://[0001:002:0::]/", "https://[1:2::]/"},
    {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
    {"https://[1:0:0:2:0:0:3:4]/", "https://[1::2:0:0:3:4]/"},
    {"https://[1:2:3:4:5:6:7:0]/", "https://[1:2:3:4:5:6:7:0]/"},
    {"https://[1:0:3:4:5:6:7:8]/", "https://[1:0:3:4:5:6:7:8]/"},
    {"https://[1:2:3:4:5:6::]/", "https://[1:2:3:4:5:6::]/"},
    {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
    {"https://[::127.0.0.1]/", "https://[::7f00:1]/"},
    {"https://[0:0:0:0:0:0:13.1.68.3]/", "https://[::d01:4403]/"},
    {"https://[0:1:0:1:0:1:0:1]/", "https://[0:1:0:1:0:1:0:1]/"},
    {"https://[1:2:3:4:5:6:1.2.3.4]/", "https://[1:2:3:4:5:6:102:304]/"},
    {"https://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr},
    {"https://[1::2::3]/", nullptr},
    {"https://[1:2:3:4:5:6:7:8:9]/", nullptr},
    {"https://[1:2:3:4:5:6:7]/", nullptr},
    {"https://[1:2:3:4:5:6:7:8::]/", nullptr},
    {"https://[12345::]/", nullptr},
    {"https://[:1]/", nullptr},
    {"https://[1:]/", nullptr},
    {"https://[:::1]/", nullptr},
    {"https://[::1.2.3]/", nullptr},
    {"https://[::1.2.3.4.5]/", nullptr},
    {"https://[::1.2.3.04]/", nullptr},
    {"https://[::1.2.3.256]/", nullptr},
    {"https://[::1.2..4]/", nullptr},
    {"https://[::.1.2.3]/", nullptr},
    {"https://[::1%25eth0]/", nullptr},
    {"https://[::g]/", nullptr},
    {"https://[]/", nullptr},
    {"https://[::1/", nullptr},
    {"https://[::1]x/", nullptr},
    {"https://[::1]:x/", nullptr},
    {"https://a[::1]/", nullptr},

    // Ports.
    {"https://a.test:65536/", nullptr},
    {"https://a.test:99999999999999999999/", nullptr},
    {"https://a.test:8a/", nullptr},
    {"https://a.test:-1/", nullptr},
    {"https://a.test:+1/", nullptr},
    {"https://a.test: 1/", nullptr},
    {"https://a.test:80:90/", nullptr},
    {"https://a.test:0x50/", nullptr},

    // Paths: encoding and dot segments.
    {"https://a.test/static/releases/../x", "https://a.test/static/x"},
    {"https://a.test/static/releases/%2e%2e/x", "https://a.test/static/x"},
    {"https://a.test/static/releases/%2E./x", "https://a.test/static/x"},
    {"https://a.test/static/releases/.%2E/x", "https://a.test/static/x"},
    {"https://a.test/static/releases/%2e%2E/x", "https://a.test/static/x"},
    {"https://a.test/static/releases\\..\\x", "https://a.test/static/x"},
    {"https://a.test/a/./b", "https://a.test/a/b"},
    {"https://a.test/a/%2e/b", "https://a.test/a/b"},
    {"https://a.test/a/%2E/b", "https://a.test/a/b"},
    {"https://a.test/a/..", "https://a.test/"},
    {"https://a.test/a/b/..", "https://a.test/a/"},
    {"https://a.test/a/b/%2e%2e", "https://a.test/a/"},
    {"https://a.test/a/b/.", "https://a.test/a/b/"},
    {"https://a.test/a/b/%2e", "https://a.test/a/b/"},
    {"https://a.test/a/b/..?q", "https://a.test/a/?q"},
    {"https://a.test/a/b/.#f", "https://a.test/a/b/#f"},
    {"https://a.test/..", "https://a.test/"},
    {"https://a.test/../../x", "https://a.test/x"},
    {"https://a.test/./../.", "https://a.test/"},
    {"https://a.test/a/...", "https://a.test/a/..."},
    {"https://a.test/a/.%2e%2e", "https://a.test/a/.%2e%2e"},
    {"https://a.test/a/%2e%2e%2f/x", "https://a.test/a/%2e%2e%2f/x"},
    {"https://a.test/a/%2e%2", "https://a.test/a/%2e%2"},
    {"https://a.test/a/.x", "https://a.test/a/.x"},
    {"https://a.test//x", "https://a.test//x"},
    {"https://a.test/a//../x", "https://a.test/a/x"},
    {"https://a.test/\"<>`{}^| '[]%25;=@:", "https://a.test/%22%3C%3E%60%7B%7D%5E|%20'[]%25;=@:"},
    {"https://a.test/\x7f\x01\xc3\xa9", "https://a.test/%7F%01%C3%A9"},
    {"https://a.test/C:/x", "https://a.test/C:/x"},
    {"https://a.test/a\0b"sv, "https://a.test/a%00b"},
    {"https://a.test////../..", "https://a.test//"},
    {"https://a.test/foo/bar//../..", "https://a.test/foo/"},
    {"https://a.test/foo/..bar", "https://a.test/foo/..bar"},
    {"https://a.test?x", "https://a.test/?x"},
    {"https://a.test#x", "https://a.test/#x"},

    // Query and fragment.
    {"https://a.test/p?", "https://a.test/p?"},
    {"https://a.test/p#", "https://a.test/p#"},
    {"https://a.test/p?#", "https://a.test/p?#"},
    {"https://a.test/?a b\"<>'`{}^|\\", "https://a.test/?a%20b%22%3C%3E%27`{}^|\\"},
    {"https://a.test/?a?b/../c", "https://a.test/?a?b/../c"},
    {"https://a.test/?\xc3\xa9\x7f", "https://a.test/?%C3%A9%7F"},
    {"https://a.test/#f g\"<>`'{}#?", "https://a.test/#f%20g%22%3C%3E%60'{}#?"},
    {"https://a.test/#\xc3\xa9\x01x", "https://a.test/#%C3%A9%01x"},
    {"https://a.test/?q#a#b", "https://a.test/?q#a#b"},

    // Refused outright.
    {"", nullptr},
    {"   \t", nullptr},
    {"https://", nullptr},
    {"https:", nullptr},
    {"https:///", nullptr},
    {"https:///x", "https://x/"},
    {"https://?x", nullptr},
    {"https://#x", nullptr},
    {"https://:443/", nullptr},
    {"ftp://a/", nullptr},
    {"file:///x", nullptr},
    {"ws://a.test/", nullptr},
    {"httpss://a.test/", nullptr},
    {"http+s://a.test/", nullptr},
    {"mailto:a@b.test", nullptr},
    {"javascript:alert(1)", nullptr},
    {"a.test/x", nullptr},
    {"//a.test/x", nullptr},
    {"/x", nullptr},
    {"1https://a.test/", nullptr},
    {"ht tp://a.test/", nullptr},
    {"https//a.test", nullptr},
    {"https://a.test/\xff", nullptr},
    {"https://a.test/\xc3", nullptr},
    {"https://a.test/\xed\xa0\x80", nullptr},
    {"https://a.test/\xc0\xaf", nullptr},
};

TEST(UrlTest, TableOfCases) {
  for (const UrlCase& c : kCases) {
    SCOPED_TRACE(printable(c.input));
    auto parsed = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(parsed.ok()) << "accepted as " << parsed->href();
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().full_with_path();
    EXPECT_EQ(parsed->href(), c.href);
  }
}

// Reading back a serialisation must give it unchanged.
TEST(UrlTest, EveryAcceptedHrefParsesBackToItself) {
  for (const UrlCase& c : kCases) {
    auto parsed = parse_url(c.input);
    if (!parsed) continue;
    const std::string href = parsed->href();
    auto again = parse_url(href);
    ASSERT_TRUE(again.ok()) << href << ": " << again.error().full_with_path();
    EXPECT_EQ(again->href(), href);
    EXPECT_EQ(again->origin(), parsed->origin());
    EXPECT_EQ(again->path, parsed->path);
  }
}

TEST(UrlTest, SplitsIntoParts) {
  auto url = parse_url("https://Host.Example:443/mine");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "host.example");
  EXPECT_FALSE(url->port.has_value());
  EXPECT_EQ(url->path, "/mine");
  EXPECT_FALSE(url->query.has_value());
  EXPECT_FALSE(url->fragment.has_value());
  EXPECT_FALSE(url->has_credentials());
  EXPECT_EQ(url->origin(), "https://host.example");

  auto full = parse_url("http://us%65r:p%40ss@[::1]:8443/a/b?x=1&y#frag");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->scheme, "http");
  EXPECT_EQ(full->username, "us%65r");
  EXPECT_EQ(full->password, "p%40ss");
  EXPECT_TRUE(full->has_credentials());
  EXPECT_EQ(full->host, "[::1]");
  EXPECT_EQ(full->port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(full->path, "/a/b");
  EXPECT_EQ(full->query, std::optional<std::string>("x=1&y"));
  EXPECT_EQ(full->fragment, std::optional<std::string>("frag"));
  EXPECT_EQ(full->origin(), "http://[::1]:8443");
}

TEST(UrlTest, OriginKeepsOnlyANonDefaultPort) {
  EXPECT_EQ(parse_url("https://a.test:444/")->origin(), "https://a.test:444");
  EXPECT_EQ(parse_url("https://a.test:443/")->origin(), "https://a.test");
  EXPECT_EQ(parse_url("http://a.test:80/")->origin(), "http://a.test");
  EXPECT_EQ(parse_url("http://a.test:443/")->origin(), "http://a.test:443");
  EXPECT_EQ(parse_url("https://user:pw@a.test/x")->origin(), "https://a.test");
}

TEST(UrlTest, BareQueryAndFragmentArePresentButEmpty) {
  auto query = parse_url("https://a.test/p?");
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query->path, "/p");
  EXPECT_EQ(query->query, std::optional<std::string>(""));
  EXPECT_FALSE(query->fragment.has_value());

  auto fragment = parse_url("https://a.test/p#");
  ASSERT_TRUE(fragment.ok());
  EXPECT_FALSE(fragment->query.has_value());
  EXPECT_EQ(fragment->fragment, std::optional<std::string>(""));
}

TEST(UrlTest, UserInfoIsReportedAsCredentials) {
  auto user = parse_url("https://user@a.test/");
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->username, "user");
  EXPECT_EQ(user->password, "");
  EXPECT_TRUE(user->has_credentials());

  auto password = parse_url("https://:pw@a.test/");
  ASSERT_TRUE(password.ok());
  EXPECT_TRUE(password->has_credentials());

  auto empty = parse_url("https://@a.test/");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_credentials());
}

}  // namespace
}  // namespace kestrova
