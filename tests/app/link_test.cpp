/*
 * Tests the link helpers: percent coding, reading one-letter keys from a query or fragment,
 * building and parsing the app's watch links, resolving a server link into its WebSocket address
 * and token, and the registry values that tie the URL scheme to the executable. Most tests are
 * tables of input and expected output run in one loop, with the input streamed on failure so that
 * the failing row is named.
 */
#include "app/link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/paths.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace cvx::app {
namespace {

// Only letters, digits and -_.!~*'() stay as they are; every other byte becomes %XX in upper-case
// hex, so é, which is two UTF-8 bytes, gives %C3%A9 and / gives %2F.
TEST(PercentCoding, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(percent_encode("a b/é~"), "a%20b%2F%C3%A9~");
  EXPECT_EQ(percent_encode("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
  EXPECT_EQ(percent_encode("&=?#%+\"\x01"), "%26%3D%3F%23%25%2B%22%01");
  EXPECT_EQ(percent_encode(""), "");
}

// A % is decoded only when two hex digits follow it. Any other % is kept and the scan goes on with
// the next character, so "%%41" gives "%" and then "A". A decoded byte that is not valid UTF-8,
// such as %FF, becomes U+FFFD, and + is not turned into a space.
TEST(PercentCoding, DecodesOnlyWellFormedEscapes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"%41%4a", "AJ"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
      {"50%", "50%"},
      {"%4", "%4"},
      {"%", "%"},
      {"%C3%A9", "\u00e9"},
      {"%FF", "\uFFFD"},
      {"a+b", "a+b"},
      {"%\u00e9", "%\u00e9"},  // a "%" before a two-byte character stays
      {"%%", "%%"},
      {"%2541", "%41"},  // decoded once only
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Encoding and then decoding once must give the text back, including %, #, quotes and characters
// outside ASCII.
TEST(PercentCoding, RoundTripsAnyText) {
  const std::string text = "https://srv:8080/a b?c=d&e#f=%20 ünï 🎥 \"'";
  EXPECT_EQ(percent_decode(percent_encode(text)), text);
}

// The key must match a whole item name, case-sensitively, so "ss" and "S" miss 's'. An item with
// no = gives nothing, while one with an empty value gives "". The value runs to the end of the
// item, so "a=b" is kept whole, and it is percent-decoded. A # also separates items, as
// "a=1#s=%2F" yielding "/" shows.
TEST(FindLinkParam, TakesTheFirstItemOfTheKey) {
  const struct {
    std::string query;
    char key;
    std::optional<std::string> value;
  } cases[] = {
      {"x=1&s=a&s=b", 's', "a"},      {"s=&s=b", 's', ""},        {"ss=1", 's', std::nullopt},
      {"a=1#s=%2F", 's', "/"},        {"&&#s=x", 's', "x"},       {"s", 's', std::nullopt},
      {"s=a=b", 's', "a=b"},          {"S=1", 's', std::nullopt}, {"", 's', std::nullopt},
      {"r=Ab12&v=a%20b", 'v', "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_link_param(c.query, c.key), c.value) << c.query;
}

// Only ASCII letters and digits count as alphanumeric: the empty string passes, and é fails
// because it is not ASCII.
TEST(HasNonAlphanumeric, TellsAsciiLettersAndDigitsFromAnythingElse) {
  EXPECT_FALSE(has_non_alphanumeric(""));
  EXPECT_FALSE(has_non_alphanumeric("Ab12zZ09"));
  EXPECT_TRUE(has_non_alphanumeric("Ab-12"));
  EXPECT_TRUE(has_non_alphanumeric("é"));
  EXPECT_TRUE(has_non_alphanumeric("a b"));
}

// The app link percent-encodes the site with its trailing slashes removed, followed by r and v.
// The web link puts the room in the path and the encoded v in the fragment.
TEST(WatchLinks, BuildsAppAndWebLinks) {
  EXPECT_EQ(build_watch_app_link("https://srv.example//", "Ab12", "x y/é"),
            "corvalumetrix://watch?s=https%3A%2F%2Fsrv.example&r=Ab12&v=x%20y%2F%C3%A9");
  EXPECT_EQ(build_watch_web_link("https://srv.example/", "Ab12", "x y/é"),
            "https://srv.example/r/Ab12#v=x%20y%2F%C3%A9");
}

// The argument may be wrapped in spaces, tabs, U+3000, newlines and double quotes, and any text
// between "watch" and the query is accepted. The first s counts. The room must be 1 to 16 ASCII
// letters or digits, so 17 fails. s must decode to a lower-case http or https address with a host,
// v must not be empty, and the scheme is case-sensitive.
TEST(WatchLinks, ParsesValidAppWatchLinksIntoThePageAddress) {
  const struct {
    std::string argument;
    std::optional<std::string> page;
  } cases[] = {
      {"corvalumetrix://watch/?s=https%3A%2F%2Fsrv%2F&r=Ab12&v=a%20b", "https://srv/r/Ab12#v=a%20b"},
      {"corvalumetrix://watch?s=http%3A%2F%2F10.0.0.5%3A8080&r=0123456789abcdef&v=k",
       "http://10.0.0.5:8080/r/0123456789abcdef#v=k"},
      {"  \"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=R&v=1\"  ", "https://srv/r/R#v=1"},
      {"\u3000\t\"\"corvalumetrix://watch?v=1&r=R&s=https%3A%2F%2Fsrv\"\n", "https://srv/r/R#v=1"},
      {"corvalumetrix://watchanything?s=https%3A%2F%2Fsrv&r=R&v=1", "https://srv/r/R#v=1"},
      {"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=R&v=1&s=ftp%3A%2F%2Fx", "https://srv/r/R#v=1"},
      {"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=R#v=%26%23", "https://srv/r/R#v=%26%23"},
      // Failed tests give nothing.
      {"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=0123456789abcdefg&v=1", std::nullopt},  // room of 17
      {"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=Ab-12&v=1", std::nullopt},
      {"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=&v=1", std::nullopt},
      {"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=R", std::nullopt},
      {"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=R&v=", std::nullopt},
      {"corvalumetrix://watch?r=R&v=1", std::nullopt},
      {"corvalumetrix://watch?s=ftp%3A%2F%2Fx&r=R&v=1", std::nullopt},
      {"corvalumetrix://watch?s=https%3A%2F%2F&r=R&v=1", std::nullopt},
      {"corvalumetrix://watch?s=HTTPS%3A%2F%2Fsrv&r=R&v=1", std::nullopt},
      {"CORVALUMETRIX://watch?s=https%3A%2F%2Fsrv&r=R&v=1", std::nullopt},
      {"corvalumetrix://watch", std::nullopt},
      {"corvalumetrix://?s=https%3A%2F%2Fsrv&r=R&v=1", std::nullopt},
      {"https://srv/r/R#v=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_watch_link(c.argument), c.page) << c.argument;
}

// Building the app link for a live and parsing it back must reach the same page as the web link,
// even with &, =, #, ? and / in the value.
TEST(WatchLinks, AppLinkBuiltForAListedLiveOpensItsPage) {
  const std::string link = build_watch_app_link("https://srv.example/", "Room42", "v&=#?/ é");
  EXPECT_EQ(parse_watch_link(link), build_watch_web_link("https://srv.example", "Room42", "v&=#?/ é"));
}

// A web link maps its scheme to ws or wss and keeps the authority, user and port included, while
// path, query and fragment are replaced by /ws. The token is t from the fragment: an empty t gives
// no token, only the first t counts, and a # inside the fragment does not split it. An app link
// takes the site from s and the token only from its own t, never from inside s.
TEST(ServerLinks, ResolvesWebAndAppForms) {
  const struct {
    std::string link;
    std::string ws_url;
    std::optional<std::string> token;
  } cases[] = {
      {"https://srv/host#t=abc", "wss://srv/ws", "abc"},
      {"http://10.0.0.5:8080?x#a=1&t=a%20b%2F", "ws://10.0.0.5:8080/ws", "a b/"},
      {"https://srv/#t=", "wss://srv/ws", std::nullopt},
      {"https://srv#a=1#t=abc", "wss://srv/ws", std::nullopt},  // the fragment splits at "&" only
      {"https://srv#t=&t=abc", "wss://srv/ws", std::nullopt},
      {"https://user@srv:443/a/b?c=d", "wss://user@srv:443/ws", std::nullopt},
      {" \"https://srv/#t=x\" \n", "wss://srv/ws", "x"},
      // App form: only the app link's own token counts.
      {"corvalumetrix://host?s=https%3A%2F%2Fsrv%2F%23t%3Dinner&t=outer", "wss://srv/ws", "outer"},
      {"corvalumetrix://host?s=https%3A%2F%2Fsrv%2F%23t%3Dinner", "wss://srv/ws", std::nullopt},
      {"corvalumetrix://host?s=http%3A%2F%2Fsrv%3A81&t=", "ws://srv:81/ws", std::nullopt},
      {"corvalumetrix://x?t=tok#s=https%3A%2F%2Fsrv", "wss://srv/ws", "tok"},
      {"corvalumetrix://watch?s=https%3A%2F%2Fsrv&r=Ab12&v=1", "wss://srv/ws", std::nullopt},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_server_link(c.link);
    ASSERT_TRUE(resolved) << c.link << ": " << resolved.error().with_causes();
    EXPECT_EQ(*resolved, (ServerLink{c.ws_url, c.token})) << c.link;
  }
}

TEST(ServerLinks, RefusesWithTheTextToShow) {
  const struct {
    std::string link, error;
  } cases[] = {
      {"HTTPS://srv", "esquema não suportado: HTTPS"},
      {"ftp://srv", "esquema não suportado: ftp"},
      {"srv", "link sem http:// ou https://"},
      {"", "link sem http:// ou https://"},
      {"https:///path", "link sem endereço"},
      {"https://?x", "link sem endereço"},
      {"https://#t=x", "link sem endereço"},
      {"corvalumetrix://host?t=x", "link do app sem o endereço do site"},
      {"corvalumetrix://host", "link do app sem o endereço do site"},
      {"corvalumetrix://host?s=ftp%3A%2F%2Fx", "link do app com endereço inválido"},
      {"corvalumetrix://host?s=htt", "link do app com endereço inválido"},
      {"corvalumetrix://host?s=httpx%3A%2F%2Fx", "esquema não suportado: httpx"},
      {"corvalumetrix://host?s=http", "link sem http:// ou https://"},
      {"corvalumetrix://host?s=https%3A%2F%2F%2Fp", "link sem endereço"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_server_link(c.link);
    ASSERT_FALSE(resolved) << c.link;
    EXPECT_EQ(resolved.error(), core::Failure{c.error}) << c.link;
  }
}

// The executable path is quoted in both the icon and the open command, so its spaces and é stay
// one argument; the open command passes the link on as a quoted %1.
TEST(UrlProtocol, RegistryValuesQuoteTheExecutablePath) {
  const std::string exe = "C:\\Program Files\\Corvalumetrix é\\Corvalumetrix.exe";
  const std::vector<platform::RegistryValue> expected = {
      {"Software\\Classes\\corvalumetrix", std::nullopt, "URL:Corvalumetrix"},
      {"Software\\Classes\\corvalumetrix", "URL Protocol", ""},
      {"Software\\Classes\\corvalumetrix\\DefaultIcon", std::nullopt,
       "\"C:\\Program Files\\Corvalumetrix é\\Corvalumetrix.exe\",0"},
      {"Software\\Classes\\corvalumetrix\\shell\\open\\command", std::nullopt,
       "\"C:\\Program Files\\Corvalumetrix é\\Corvalumetrix.exe\" \"%1\""},
  };
  EXPECT_EQ(url_protocol_values(exe), expected);
}

}  // namespace
}  // namespace cvx::app
