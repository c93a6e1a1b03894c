#include "signaling/messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cvx::signaling {
namespace {

using SM = ServerMessage;
using SD = SignalData;

struct ReadCase {
  std::string name;
  std::string text;
  std::optional<ServerMessage> expected;  // nullopt: the frame must be refused
};

ServerMessage msg(auto record) {
  return ServerMessage{std::move(record)};
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

const std::string kRoom =
    R"("type":"room-created","roomId":"r1","hostName":"Ana","viewerUrl":"https://x/w/r1")";

std::vector<ReadCase> read_cases() {
  const SM::RoomCreated bare_room{"r1", "Ana", "https://x/w/r1", {}, std::nullopt, std::nullopt};
  auto room_with = [&](auto change) {
    SM::RoomCreated r = bare_room;
    change(r);
    return msg(r);
  };
  return {
      // The tag: exactly once, a string, anywhere; unknown tags are Other.
      {"join request", R"({"type":"join-request","viewerId":"v1","name":"Bia"})",
       msg(SM::JoinRequest{"v1", "Bia"})},
      {"type may come last", R"({"viewerId":"v1","name":"Bia","type":"join-request"})",
       msg(SM::JoinRequest{"v1", "Bia"})},
      {"leading whitespace", " \t\r\n{\"type\":\"sfu-on\"}", msg(SM::SfuOn{})},
      {"sfu-on ignores other members", R"({"type":"sfu-on","roomId":5})", msg(SM::SfuOn{})},
      {"sfu-off ignores repeated other members", R"({"type":"sfu-off","x":1,"x":[]})", msg(SM::SfuOff{})},
      {"trailing line feed", "{\"type\":\"sfu-off\"}\n", msg(SM::SfuOff{})},
      {"trailing character", "{\"type\":\"sfu-off\"}x", std::nullopt},
      {"second value", R"({"type":"sfu-off"}{})", std::nullopt},
      {"type differing in case", R"({"type":"Join-Request","viewerId":5})", msg(SM::Other{})},
      {"type differing by one character", R"({"type":"join-requests"})", msg(SM::Other{})},
      {"empty type", R"({"type":""})", msg(SM::Other{})},
      {"other ignores members", R"({"type":"whatever","a":{"b":[1,2,null]},"a":true})", msg(SM::Other{})},
      {"no type", R"({"viewerId":"v1"})", std::nullopt},
      {"type twice with the same value", R"({"type":"sfu-on","type":"sfu-on"})", std::nullopt},
      {"type not a string", R"({"type":7})", std::nullopt},
      {"type null", R"({"type":null})", std::nullopt},
      {"top-level string", R"("sfu-on")", std::nullopt},
      {"top-level number", "5", std::nullopt},
      {"top-level array", R"(["sfu-on"])", std::nullopt},
      {"top-level null", "null", std::nullopt},
      {"empty frame", "", std::nullopt},
      {"byte-order mark before the object", "\xEF\xBB\xBF{\"type\":\"sfu-on\"}", std::nullopt},
      {"form feed is not whitespace", "\f{\"type\":\"sfu-on\"}", std::nullopt},
      {"broken JSON", R"({"type":"sfu-on",})", std::nullopt},
      {"ill-formed UTF-8", "{\"type\":\"error\",\"code\":\"\xff\",\"message\":\"m\"}", std::nullopt},

      // Members of a record.
      {"viewerId twice", R"({"type":"viewer-left","viewerId":"a","viewerId":"a"})", std::nullopt},
      {"unknown member twice is skipped", R"({"type":"viewer-left","viewerId":"a","z":1,"z":{"y":2}})",
       msg(SM::ViewerLeft{"a"})},
      {"missing required member", R"({"type":"join-request","viewerId":"v1"})", std::nullopt},
      {"required string null", R"({"type":"viewer-left","viewerId":null})", std::nullopt},
      {"string given as a number", R"({"type":"viewer-left","viewerId":12})", std::nullopt},
      {"empty strings are kept", R"({"type":"error","code":"","message":""})", msg(SM::Error{"", ""})},
      {"escapes decoded", R"({"type":"room-closed","reason":"a\"b\\c\u00e9\n\/"})",
       msg(SM::RoomClosed{"a\"b\\c\xc3\xa9\n/"})},
      {"join cancelled", R"({"type":"join-cancelled","viewerId":"v"})", msg(SM::JoinCancelled{"v"})},
      {"viewer joined", R"({"type":"viewer-joined","viewerId":"v","name":"N"})",
       msg(SM::ViewerJoined{"v", "N"})},

      // Integers.
      {"kbps at the top of the range", R"({"type":"encoding","perViewerKbps":4294967295,"viewers":0})",
       msg(SM::Encoding{4294967295u, 0})},
      {"kbps above the range", R"({"type":"encoding","perViewerKbps":4294967296,"viewers":0})", std::nullopt},
      {"kbps negative", R"({"type":"encoding","perViewerKbps":-1,"viewers":0})", std::nullopt},
      {"kbps with a fraction", R"({"type":"encoding","perViewerKbps":2500.0,"viewers":0})", std::nullopt},
      {"kbps with an exponent", R"({"type":"encoding","perViewerKbps":25e2,"viewers":0})", std::nullopt},
      {"kbps as a string", R"({"type":"encoding","perViewerKbps":"2500","viewers":0})", std::nullopt},
      {"kbps far above 64 bits", R"({"type":"encoding","perViewerKbps":99999999999999999999999,"viewers":0})",
       std::nullopt},
      {"viewers missing", R"({"type":"encoding","perViewerKbps":1})", std::nullopt},

      // room-created and its nested records.
      {"room created, minimal", "{" + kRoom + R"(,"iceServers":[]})", msg(bare_room)},
      {"room created, sfu null is absent", "{" + kRoom + R"(,"iceServers":[],"sfu":null})", msg(bare_room)},
      {"room created, sfu false", "{" + kRoom + R"(,"iceServers":[],"sfu":false})",
       room_with([](auto& r) { r.sfu = false; })},
      {"room created, sfu as a string", "{" + kRoom + R"(,"iceServers":[],"sfu":"true"})", std::nullopt},
      {"room created without iceServers", "{" + kRoom + "}", std::nullopt},
      {"room created, iceServers null", "{" + kRoom + R"(,"iceServers":null})", std::nullopt},
      {"room created, iceServers an object", "{" + kRoom + R"(,"iceServers":{}})", std::nullopt},
      {"room created, full",
       "{" + kRoom +
           R"(,"sfu":true,"iceServers":[{"urls":"stun:s:3478"},{"urls":["turn:t:3478","turn:t:443?transport=tcp"],"username":"u","credential":"c","extra":1},{"urls":[]},{"urls":["x"],"username":null}],"appAccess":{"token":"tk","wakeUrl":"https://bot/wake"}})",
       room_with([](auto& r) {
         r.sfu = true;
         r.ice_servers = {
             IceServer{Urls{Urls::One{"stun:s:3478"}}, std::nullopt, std::nullopt},
             IceServer{Urls{Urls::Many{{"turn:t:3478", "turn:t:443?transport=tcp"}}}, "u", "c"},
             IceServer{Urls{Urls::Many{}}, std::nullopt, std::nullopt},
             IceServer{Urls{Urls::Many{{"x"}}}, std::nullopt, std::nullopt},
         };
         r.app_access = AppAccess{"tk", "https://bot/wake"};
       })},
      {"room created, appAccess null is absent", "{" + kRoom + R"(,"iceServers":[],"appAccess":null})",
       msg(bare_room)},
      {"appAccess without wakeUrl fails the message",
       "{" + kRoom + R"(,"iceServers":[],"appAccess":{"token":"t"}})", std::nullopt},
      {"appAccess token twice",
       "{" + kRoom + R"(,"iceServers":[],"appAccess":{"token":"t","token":"t","wakeUrl":"w"}})",
       std::nullopt},
      {"appAccess twice", "{" + kRoom + R"(,"iceServers":[],"appAccess":null,"appAccess":null})",
       std::nullopt},
      {"urls a number fails the message", "{" + kRoom + R"(,"iceServers":[{"urls":5}]})", std::nullopt},
      {"urls null", "{" + kRoom + R"(,"iceServers":[{"urls":null}]})", std::nullopt},
      {"urls holding a number", "{" + kRoom + R"(,"iceServers":[{"urls":[1]}]})", std::nullopt},
      {"urls missing", "{" + kRoom + R"(,"iceServers":[{"username":"u"}]})", std::nullopt},
      {"ice server not an object", "{" + kRoom + R"(,"iceServers":["stun:s"]})", std::nullopt},
      {"ice server username a number", "{" + kRoom + R"(,"iceServers":[{"urls":"s","username":1}]})",
       std::nullopt},

      // Signals.
      {"signal answer", R"({"type":"signal","from":"v1","data":{"kind":"answer","sdp":"v=0","sfu":"s"}})",
       msg(SM::Signal{"v1", SD{SD::Answer{"v=0", "s"}}})},
      {"signal offer, kind last", R"({"type":"signal","from":"v1","data":{"sdp":"v=0","kind":"offer"}})",
       msg(SM::Signal{"v1", SD{SD::Offer{"v=0", std::nullopt}}})},
      {"signal ice",
       R"({"type":"signal","from":"v1","data":{"kind":"ice","candidate":{"candidate":"c","sdpMid":"0","sdpMLineIndex":65535,"usernameFragment":"uf"}}})",
       msg(SM::Signal{"v1", SD{SD::Ice{IceCandidate{"c", "0", 65535, "uf"}}}})},
      {"ice index null is absent",
       R"({"type":"signal","from":"v1","data":{"kind":"ice","candidate":{"candidate":"c","sdpMLineIndex":null,"sdpMid":null}}})",
       msg(SM::Signal{"v1", SD{SD::Ice{IceCandidate{"c", std::nullopt, std::nullopt, std::nullopt}}}})},
      {"ice index above the range",
       R"({"type":"signal","from":"v1","data":{"kind":"ice","candidate":{"candidate":"c","sdpMLineIndex":65536}}})",
       std::nullopt},
      {"ice without candidate line", R"({"type":"signal","from":"v1","data":{"kind":"ice","candidate":{}}})",
       std::nullopt},
      {"ice candidate null", R"({"type":"signal","from":"v1","data":{"kind":"ice","candidate":null}})",
       std::nullopt},
      {"bye with further members", R"({"type":"signal","from":"v1","data":{"kind":"bye","sdp":5,"sdp":6}})",
       msg(SM::Signal{"v1", SD{SD::Bye{}}})},
      {"request offer", R"({"type":"signal","from":"sfu","data":{"kind":"request-offer"}})",
       msg(SM::Signal{"sfu", SD{SD::RequestOffer{}}})},
      {"kind pranswer", R"({"type":"signal","from":"v1","data":{"kind":"pranswer","sdp":"v=0"}})",
       std::nullopt},
      {"kind with a capital", R"({"type":"signal","from":"v1","data":{"kind":"Offer","sdp":"v=0"}})",
       std::nullopt},
      {"kind missing", R"({"type":"signal","from":"v1","data":{"sdp":"v=0"}})", std::nullopt},
      {"kind twice", R"({"type":"signal","from":"v1","data":{"kind":"bye","kind":"bye"}})", std::nullopt},
      {"kind not a string", R"({"type":"signal","from":"v1","data":{"kind":1}})", std::nullopt},
      {"offer without sdp", R"({"type":"signal","from":"v1","data":{"kind":"offer"}})", std::nullopt},
      {"answer sdp twice", R"({"type":"signal","from":"v1","data":{"kind":"answer","sdp":"a","sdp":"a"}})",
       std::nullopt},
      {"data null", R"({"type":"signal","from":"v1","data":null})", std::nullopt},
      {"data a string", R"({"type":"signal","from":"v1","data":"bye"})", std::nullopt},
      {"signal without from", R"({"type":"signal","data":{"kind":"bye"}})", std::nullopt},

      // Depth: the message object is level 1; 127 levels read, 128 fail.
      {"127 levels", R"({"type":"x","a":)" + nested_arrays(126) + "}", msg(SM::Other{})},
      {"128 levels", R"({"type":"x","a":)" + nested_arrays(127) + "}", std::nullopt},
      {"very deep input", R"({"type":"x","a":)" + std::string(100000, '['), std::nullopt},
  };
}

TEST(ParseServerMessage, ReadsEveryCaseOfTheTable) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    auto result = parse_server_message(c.text);
    if (!c.expected) {
      EXPECT_FALSE(result.has_value());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().with_causes();
    EXPECT_EQ(result->value.index(), c.expected->value.index());
    EXPECT_TRUE(*result == *c.expected);
  }
}

struct WriteCase {
  std::string name;
  ClientMessage message;
  std::string expected;
};

std::vector<WriteCase> write_cases() {
  using CM = ClientMessage;
  return {
      {"admit", CM{CM::Admit{"w42"}}, R"({"type":"admit","viewerId":"w42"})"},
      {"deny", CM{CM::Deny{"w42"}}, R"({"type":"deny","viewerId":"w42"})"},
      {"kick", CM{CM::Kick{"w42"}}, R"({"type":"kick","viewerId":"w42"})"},
      {"lock on", CM{CM::LockRoom{true}}, R"({"type":"lock-room","locked":true})"},
      {"lock off is written", CM{CM::LockRoom{false}}, R"({"type":"lock-room","locked":false})"},
      {"close", CM{CM::CloseRoom{}}, R"({"type":"close-room"})"},
      {"set-sfu off is written", CM{CM::SetSfu{false}}, R"({"type":"set-sfu","on":false})"},
      {"set-sfu on", CM{CM::SetSfu{true}}, R"({"type":"set-sfu","on":true})"},
      {"create room, no token, relay off", CM{CM::CreateRoom{std::nullopt, std::nullopt, false, true}},
       R"({"type":"create-room","app":true})"},
      {"create room, token and relay", CM{CM::CreateRoom{std::nullopt, "tok", true, true}},
       R"({"type":"create-room","linkToken":"tok","sfu":true,"app":true})"},
      {"create room, everything", CM{CM::CreateRoom{"hk", "tok", true, true}},
       R"({"type":"create-room","hostKey":"hk","linkToken":"tok","sfu":true,"app":true})"},
      {"create room, nothing", CM{CM::CreateRoom{}}, R"({"type":"create-room"})"},
      {"create room, empty token kept", CM{CM::CreateRoom{std::nullopt, "", false, false}},
       R"({"type":"create-room","linkToken":""})"},
      {"local candidate",
       CM{CM::Signal{
           "w42", SignalData{SignalData::Ice{IceCandidate{
                      "candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host", "0", 0, std::nullopt}}}}},
       R"({"type":"signal","to":"w42","data":{"kind":"ice","candidate":{"candidate":"candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host","sdpMid":"0","sdpMLineIndex":0}}})"},
      {"candidate with every member",
       CM{CM::Signal{"v", SignalData{SignalData::Ice{IceCandidate{"c", "1", 65535, "uf"}}}}},
       R"({"type":"signal","to":"v","data":{"kind":"ice","candidate":{"candidate":"c","sdpMid":"1","sdpMLineIndex":65535,"usernameFragment":"uf"}}})"},
      {"candidate with the line only",
       CM{CM::Signal{
           "v", SignalData{SignalData::Ice{IceCandidate{"c", std::nullopt, std::nullopt, std::nullopt}}}}},
       R"({"type":"signal","to":"v","data":{"kind":"ice","candidate":{"candidate":"c"}}})"},
      {"host offer carries no sfu",
       CM{CM::Signal{"sfu", SignalData{SignalData::Offer{"v=0\r\n", std::nullopt}}}},
       R"({"type":"signal","to":"sfu","data":{"kind":"offer","sdp":"v=0\r\n"}})"},
      {"answer with sfu", CM{CM::Signal{"v", SignalData{SignalData::Answer{"s", "x"}}}},
       R"({"type":"signal","to":"v","data":{"kind":"answer","sdp":"s","sfu":"x"}})"},
      {"bye", CM{CM::Signal{"v", SignalData{SignalData::Bye{}}}},
       R"({"type":"signal","to":"v","data":{"kind":"bye"}})"},
      {"request offer", CM{CM::Signal{"v", SignalData{SignalData::RequestOffer{}}}},
       R"({"type":"signal","to":"v","data":{"kind":"request-offer"}})"},
      {"escaping", CM{CM::Admit{"a\"b\\c/d\xc3\xa9\n\r\t\b\f\x01\x1f\x7f"}},
       "{\"type\":\"admit\",\"viewerId\":\"a\\\"b\\\\c/d\xc3\xa9\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\"}"},
  };
}

TEST(SerializeClientMessage, WritesEveryCaseOfTheTable) {
  for (const WriteCase& c : write_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_client_message(c.message), c.expected);
  }
}

// What the host writes inside a signal reads back as the same data.
TEST(SerializeClientMessage, SignalDataReadsBackUnchanged) {
  const std::vector<SignalData> samples = {
      SignalData{SignalData::Answer{"v=0\r\na=x:\"q\"\\", "s"}},
      SignalData{SignalData::Ice{IceCandidate{"c\x01", "0", 3, "u"}}},
      SignalData{SignalData::Bye{}},
      SignalData{SignalData::RequestOffer{}},
  };
  for (const SignalData& data : samples) {
    const std::string sent = serialize_client_message(ClientMessage{ClientMessage::Signal{"v", data}});
    std::string as_server = sent;
    as_server.replace(as_server.find(R"("to":)"), 5, R"("from":)");
    auto read = parse_server_message(as_server);
    ASSERT_TRUE(read.has_value()) << sent;
    EXPECT_TRUE((*read == ServerMessage{ServerMessage::Signal{"v", data}})) << sent;
  }
}

TEST(Urls, ListsEveryShape) {
  EXPECT_EQ(Urls{Urls::One{"a"}}.list(), std::vector<std::string>{"a"});
  EXPECT_EQ((Urls{Urls::Many{{"a", "b"}}}.list()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Urls{Urls::Many{}}.list().empty());
}

}  // namespace
}  // namespace cvx::signaling
