#include "signaling/room.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvx::signaling {
namespace {

using SM = ServerMessage;
using RA = RoomAction;
using SD = SignalData;

RoomState state(std::map<std::string, std::string> admitted, std::map<std::string, std::string> pending,
                bool sfu) {
  return RoomState{std::move(admitted), std::move(pending), sfu};
}

ServerMessage signal(std::string from, SD data) {
  return ServerMessage{SM::Signal{std::move(from), std::move(data)}};
}

struct ReduceCase {
  std::string name;
  RoomState before;
  ServerMessage message;
  std::vector<RoomAction> actions;
  RoomState after;
};

std::vector<ReduceCase> reduce_cases() {
  const IceServer stun{Urls{Urls::One{"stun:s"}}, std::nullopt, std::nullopt};
  const AppAccess access{"tk", "https://bot/wake"};
  const SD answer{SD::Answer{"v=0", std::nullopt}};
  const SD ice{SD::Ice{IceCandidate{"c", "0", 0, std::nullopt}}};
  const RoomState empty{};
  const RoomState direct = state({{"a", "Ana"}, {"b", "Bia"}}, {{"p", "Pri"}}, false);
  const RoomState relay = state({{"a", "Ana"}}, {{"p", "Pri"}}, true);

  return {
      {"room created with the relay",
       empty,
       ServerMessage{SM::RoomCreated{"r", "Host", "https://v", {stun}, true, access}},
       {RA{RA::RoomReady{"https://v", "Host", {stun}, access, true}}, RA{RA::Connect{"sfu"}}},
       state({}, {}, true)},
      {"later room created without sfu keeps the maps",
       relay,
       ServerMessage{SM::RoomCreated{"r", "Host", "https://v", {}, std::nullopt, std::nullopt}},
       {RA{RA::RoomReady{"https://v", "Host", {}, std::nullopt, false}}},
       state({{"a", "Ana"}}, {{"p", "Pri"}}, false)},
      {"room created with sfu false",
       relay,
       ServerMessage{SM::RoomCreated{"r", "H", "u", {}, false, std::nullopt}},
       {RA{RA::RoomReady{"u", "H", {}, std::nullopt, false}}},
       state({{"a", "Ana"}}, {{"p", "Pri"}}, false)},

      {"join request",
       empty,
       ServerMessage{SM::JoinRequest{"v1", "Bia"}},
       {RA{RA::Log{"Bia pediu para entrar"}}},
       state({}, {{"v1", "Bia"}}, false)},
      {"second join request replaces the name",
       state({}, {{"v1", "Bia"}}, false),
       ServerMessage{SM::JoinRequest{"v1", "Bea"}},
       {RA{RA::Log{"Bea pediu para entrar"}}},
       state({}, {{"v1", "Bea"}}, false)},
      {"watcher asking again is in both maps",
       direct,
       ServerMessage{SM::JoinRequest{"a", "Ana"}},
       {RA{RA::Log{"Ana pediu para entrar"}}},
       state({{"a", "Ana"}, {"b", "Bia"}}, {{"a", "Ana"}, {"p", "Pri"}}, false)},
      {"join cancelled",
       direct,
       ServerMessage{SM::JoinCancelled{"p"}},
       {},
       state({{"a", "Ana"}, {"b", "Bia"}}, {}, false)},
      {"join cancelled for an unknown id", direct, ServerMessage{SM::JoinCancelled{"zz"}}, {}, direct},

      {"viewer joined in direct mode",
       direct,
       ServerMessage{SM::ViewerJoined{"p", "Pri"}},
       {RA{RA::Log{"Pri está assistindo"}}, RA{RA::Connect{"p"}}},
       state({{"a", "Ana"}, {"b", "Bia"}, {"p", "Pri"}}, {}, false)},
      {"viewer joined in relay mode only logs",
       relay,
       ServerMessage{SM::ViewerJoined{"p", "Pri"}},
       {RA{RA::Log{"Pri está assistindo"}}},
       state({{"a", "Ana"}, {"p", "Pri"}}, {}, true)},
      {"viewer joined again replaces the name and connects again",
       direct,
       ServerMessage{SM::ViewerJoined{"a", "Anna"}},
       {RA{RA::Log{"Anna está assistindo"}}, RA{RA::Connect{"a"}}},
       state({{"a", "Anna"}, {"b", "Bia"}}, {{"p", "Pri"}}, false)},

      {"viewer left in direct mode",
       direct,
       ServerMessage{SM::ViewerLeft{"a"}},
       {RA{RA::Disconnect{"a"}}},
       state({{"b", "Bia"}}, {{"p", "Pri"}}, false)},
      {"viewer left, not admitted", direct, ServerMessage{SM::ViewerLeft{"p"}}, {}, direct},
      {"viewer left in relay mode",
       relay,
       ServerMessage{SM::ViewerLeft{"a"}},
       {},
       state({}, {{"p", "Pri"}}, true)},

      {"sfu on",
       direct,
       ServerMessage{SM::SfuOn{}},
       {RA{RA::Log{"envio pela Cloudflare"}}, RA{RA::CloseAll{}}, RA{RA::Connect{"sfu"}}},
       state({{"a", "Ana"}, {"b", "Bia"}}, {{"p", "Pri"}}, true)},
      {"sfu off reconnects admitted ids in byte order",
       state({{"b", "1"}, {"a", "2"}, {"B", "3"}}, {}, true),
       ServerMessage{SM::SfuOff{}},
       {RA{RA::Log{"envio direto (uma conexão por viewer)"}}, RA{RA::CloseAll{}}, RA{RA::Connect{"B"}},
        RA{RA::Connect{"a"}}, RA{RA::Connect{"b"}}},
       state({{"b", "1"}, {"a", "2"}, {"B", "3"}}, {}, false)},
      {"sfu off with nobody admitted",
       empty,
       ServerMessage{SM::SfuOff{}},
       {RA{RA::Log{"envio direto (uma conexão por viewer)"}}, RA{RA::CloseAll{}}},
       empty},

      {"encoding", empty, ServerMessage{SM::Encoding{2500, 3}}, {RA{RA::SetBitrate{2500}}}, empty},
      {"encoding zero", empty, ServerMessage{SM::Encoding{0, 0}}, {RA{RA::SetBitrate{0}}}, empty},
      {"room closed", direct, ServerMessage{SM::RoomClosed{"idle"}}, {RA{RA::Fatal{"idle"}}}, direct},
      {"error server-full is fatal",
       empty,
       ServerMessage{SM::Error{"server-full", "cheio"}},
       {RA{RA::Fatal{"cheio"}}},
       empty},
      {"error unauthorized is fatal",
       empty,
       ServerMessage{SM::Error{"unauthorized", "não"}},
       {RA{RA::Fatal{"não"}}},
       empty},
      {"error in capitals only logs",
       empty,
       ServerMessage{SM::Error{"SERVER-FULL", "cheio"}},
       {RA{RA::Log{"erro do servidor (SERVER-FULL): cheio"}}},
       empty},
      {"other", direct, ServerMessage{SM::Other{}}, {}, direct},

      // The signal filter.
      {"answer from an admitted viewer", direct, signal("a", answer), {RA{RA::Deliver{"a", answer}}}, direct},
      {"ice from an admitted viewer", direct, signal("b", ice), {RA{RA::Deliver{"b", ice}}}, direct},
      {"bye from an admitted viewer", direct, signal("a", SD{SD::Bye{}}), {RA{RA::Disconnect{"a"}}}, direct},
      {"request offer from an admitted viewer",
       direct,
       signal("a", SD{SD::RequestOffer{}}),
       {RA{RA::Connect{"a"}}},
       direct},
      {"offer from an admitted viewer", direct, signal("a", SD{SD::Offer{"v=0", std::nullopt}}), {}, direct},
      {"signal from a pending viewer", direct, signal("p", answer), {}, direct},
      {"signal from an unknown id", direct, signal("zz", SD{SD::RequestOffer{}}), {}, direct},
      {"signal from the relay in direct mode", direct, signal("sfu", answer), {}, direct},
      {"signal from an id differing in case", direct, signal("A", answer), {}, direct},
      {"relay-named viewer admitted in direct mode",
       state({{"sfu", "S"}}, {}, false),
       signal("sfu", answer),
       {RA{RA::Deliver{"sfu", answer}}},
       state({{"sfu", "S"}}, {}, false)},
      {"answer from the relay in relay mode",
       relay,
       signal("sfu", answer),
       {RA{RA::Deliver{"sfu", answer}}},
       relay},
      {"bye from the relay", relay, signal("sfu", SD{SD::Bye{}}), {RA{RA::Disconnect{"sfu"}}}, relay},
      {"viewer signal in relay mode", relay, signal("a", answer), {}, relay},
  };
}

TEST(ApplyServerMessage, ReducesEveryCaseOfTheTable) {
  for (ReduceCase& c : reduce_cases()) {
    SCOPED_TRACE(c.name);
    RoomState room = c.before;
    const auto actions = apply_server_message(room, c.message);
    ASSERT_EQ(actions.size(), c.actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(actions[i].value.index(), c.actions[i].value.index()) << "action " << i;
      EXPECT_TRUE(actions[i] == c.actions[i]) << "action " << i;
    }
    EXPECT_EQ(room.admitted, c.after.admitted);
    EXPECT_EQ(room.pending, c.after.pending);
    EXPECT_EQ(room.sfu, c.after.sfu);
  }
}

TEST(ListViewers, ListsInByteOrder) {
  // "é" (0xC3 0xA9) sorts after every ASCII letter; a prefix comes first.
  const RoomState room = state({{"b", "1"}, {"B", "2"}, {"\xc3\xa9", "3"}, {"a", "4"}, {"ab", "5"}},
                               {{"z", "Zé"}, {"Z", "Zu"}}, false);
  EXPECT_EQ(list_watchers(room),
            (std::vector<ViewerEntry>{{"B", "2"}, {"a", "4"}, {"ab", "5"}, {"b", "1"}, {"\xc3\xa9", "3"}}));
  EXPECT_EQ(list_pending(room), (std::vector<ViewerEntry>{{"Z", "Zu"}, {"z", "Zé"}}));
  EXPECT_TRUE(list_pending(RoomState{}).empty());
}

TEST(ApplyServerMessage, RepeatedJoinRequestsLeaveOneEntry) {
  RoomState room;
  apply_server_message(room, ServerMessage{SM::JoinRequest{"v", "Um"}});
  apply_server_message(room, ServerMessage{SM::JoinRequest{"v", "Dois"}});
  EXPECT_EQ(list_pending(room), (std::vector<ViewerEntry>{{"v", "Dois"}}));
  apply_server_message(room, ServerMessage{SM::ViewerJoined{"v", "Dois"}});
  EXPECT_TRUE(list_pending(room).empty());
  EXPECT_EQ(list_watchers(room), (std::vector<ViewerEntry>{{"v", "Dois"}}));
}

}  // namespace
}  // namespace cvx::signaling
