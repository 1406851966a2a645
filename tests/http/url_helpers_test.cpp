// The URL splitter, base64, the HTTP date and the extension helpers.
#include <gtest/gtest.h>

#include "HttpProt.h"

namespace vantrel {
namespace {

struct Parts {
  std::string proto, user, pass, host, port, path;
};

Parts Split(const std::string& url) {
  Parts p{"x", "x", "x", "x", "x", "x"};  // every output must be cleared
  SplitUrl(url, p.proto, p.user, p.pass, p.host, p.port, p.path);
  return p;
}

void ExpectParts(const std::string& url, const Parts& want) {
  const Parts got = Split(url);
  EXPECT_EQ(got.proto, want.proto) << url;
  EXPECT_EQ(got.user, want.user) << url;
  EXPECT_EQ(got.pass, want.pass) << url;
  EXPECT_EQ(got.host, want.host) << url;
  EXPECT_EQ(got.port, want.port) << url;
  EXPECT_EQ(got.path, want.path) << url;
}

TEST(SplitUrl, FullUrlGivesEveryPart) {
  ExpectParts("http://joe:secret@www.example.com:8080/dir/page.cgi?a=1&b=/2",
              {"http", "joe", "secret", "www.example.com", "8080", "/dir/page.cgi?a=1&b=/2"});
  ExpectParts("ftp://files.example.com/pub/", {"ftp", "", "", "files.example.com", "", "/pub/"});
  // The last "@" separates the user part; a colon before it belongs to the password.
  ExpectParts("http://a@b:c@host/", {"http", "a@b", "c", "host", "", "/"});
}

TEST(SplitUrl, HostsPortsAndUsersWithoutScheme) {
  ExpectParts("www.example.com", {"", "", "", "www.example.com", "", ""});
  ExpectParts("proxy.local:3128", {"", "", "", "proxy.local", "3128", ""});
  ExpectParts("joe@host.example", {"", "joe", "", "host.example", "", ""});
  ExpectParts("joe:pw@host.example:81/x", {"", "joe", "pw", "host.example", "81", "/x"});
  ExpectParts("file.html", {"", "", "", "file.html", "", ""});
}

TEST(SplitUrl, SchemeShortForms) {
  ExpectParts("", {"", "", "", "", "", ""});
  ExpectParts("/scripts/online.dll?icq=1&img=1",
              {"http", "", "", "", "", "/scripts/online.dll?icq=1&img=1"});
  ExpectParts("//host/path", {"http", "", "", "", "", "/host/path"});
  ExpectParts("http:/index.html", {"http", "", "", "", "", "/index.html"});
  ExpectParts("HTTP:/x", {"http", "", "", "", "", "/x"});
  ExpectParts("mailto:joe@example.com", {"mailto", "joe", "", "example.com", "", ""});
  ExpectParts("MailTo:joe@example.com", {"mailto", "joe", "", "example.com", "", ""});
}

TEST(EncodeBase64, PaddingAndAlphabet) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("a"), "YQ==");
  EXPECT_EQ(EncodeBase64("ab"), "YWI=");
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
  EXPECT_EQ(EncodeBase64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(EncodeBase64(std::string("\xfb\xff\xbf", 3)), "+/+/");
  EXPECT_EQ(EncodeBase64(std::string("\0\0", 2)), "AAA=");
  // No line breaks however long the text.
  const std::string encoded = EncodeBase64(std::string(300, 'x'));
  EXPECT_EQ(encoded.size(), 400u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(FormatHttpDate, WeekDayMonthAndTruncatedSeconds) {
  EXPECT_EQ(FormatHttpDate(EncodeDate(2000, 1, 1)), "Sat, 01 Jan 2000 00:00:00");
  EXPECT_EQ(FormatHttpDate(EncodeDate(2026, 12, 7) + EncodeTime(22, 5, 9, 999)),
            "Mon, 07 Dec 2026 22:05:09");
  EXPECT_EQ(FormatHttpDate(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0)),
            "Fri, 31 Dec 1999 23:59:59");
  EXPECT_EQ(FormatHttpDate(EncodeDate(2024, 2, 29) + EncodeTime(7, 8, 9, 500)),
            "Thu, 29 Feb 2024 07:08:09");
  EXPECT_EQ(FormatHttpDate(EncodeDate(1900, 3, 4)), "Sun, 04 Mar 1900 00:00:00");
}

TEST(LastPosAndSwapExtension, Positions) {
  EXPECT_EQ(LastPos(".", "a.b.c"), 4);
  EXPECT_EQ(LastPos("ab", "abxab"), 4);
  EXPECT_EQ(LastPos("x", "abc"), 0);
  EXPECT_EQ(LastPos("abcd", "abc"), 0);
  EXPECT_EQ(LastPos("a", "a"), 1);

  std::string name = "setup.exe";
  SwapExtension(name, "htm");
  EXPECT_EQ(name, "setup.htm");
  name = "readme";
  SwapExtension(name, "htm");
  EXPECT_EQ(name, "readme.htm");
  name = "archive.tar.gz";
  SwapExtension(name, "zip");
  EXPECT_EQ(name, "archive.tar.zip");
}

}  // namespace
}  // namespace vantrel
