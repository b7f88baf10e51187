// Collaboration sessions through the real server: a session's life from creation to its end, the
// table's limits, and many clients at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Serravo/KwHttpGate/Collaboration/Sessions.h"
#include "Serravo/KwHttpGate/FormData.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"

namespace kw::test {
namespace {

// "OK", the markup tick as eight upper-case hexadecimal digits, then the markup.
bool IsMarkupAnswer(const std::string& answer, const std::string& markup) {
  if (answer.size() != 10 + markup.size() || !answer.starts_with("OK") || !answer.ends_with(markup)) return false;
  return std::all_of(answer.begin() + 2, answer.begin() + 10,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

class CollaborationTest : public ::testing::Test {
 protected:
  std::string Collaborate(const std::string& fields) {
    const HttpReply reply =
        client_.Send("POST", server_.Url("/kwhttpgate?FormRequest"), "Command=Collaboration&" + fields);
    EXPECT_EQ(reply.status, 200) << fields;
    return reply.body;
  }

  // Threads enough that the host's places for request bodies (a quarter of them) outnumber the
  // clients of ManyClientsAtOnce: a body that finds them all taken is answered 503 at once.
  GateServer server_{{"", {"--threads", "32"}}};
  HttpClient client_;
};

TEST_F(CollaborationTest, ASessionFromCreationToItsEnd) {
  EXPECT_EQ(Collaborate("CommandType=ListSessions"), "400,No sessions");
  EXPECT_EQ(Collaborate("CommandType=CreateSession&Creator=Ann&Name=Review&Document=/docs/plan.dwg"), "OK,1,1,1");
  EXPECT_EQ(Collaborate("CommandType=CreateSession&Creator=Zed&Name=REVIEW&Document=/x"), "400,Session name in use");
  EXPECT_EQ(Collaborate("CommandType=createsession&Creator=Bea&Name=Closed&Document=/docs/a.pdf&Password=s3cret"),
            "OK,2,2,1");

  // The list tells only whether a session has a password.
  const std::string list = Collaborate("CommandType=ListSessions");
  EXPECT_EQ(list, "OK,2,1,,/docs/plan.dwg,Review,1,*,2,,/docs/a.pdf,Closed,1,#,");
  EXPECT_EQ(list.find("s3cret"), std::string::npos);

  EXPECT_EQ(Collaborate("CommandType=GetSessionState&SessionID=1"), "OK,1,Ann,Ann,,,0.0000,0.0000,1.0000,0.0000");
  EXPECT_EQ(Collaborate("CommandType=GetSessionMarkup&SessionID=1"), "OK00000000");

  // Joining: a session with a password needs it.
  EXPECT_EQ(Collaborate("CommandType=SessionJoin&SessionID=1&Name=Bob"), "OK,2,2,/docs/plan.dwg");
  EXPECT_EQ(Collaborate("CommandType=SessionJoin&SessionID=2&Name=Bob"), "FAIL");
  EXPECT_EQ(Collaborate("CommandType=SessionJoin&SessionID=2&Name=Bob&Password=S3CRET"), "FAIL");
  EXPECT_EQ(Collaborate("CommandType=SessionJoin&SessionID=2&Name=Bob&Password=s3cret"), "OK,2,2,/docs/a.pdf");
  EXPECT_EQ(Collaborate("CommandType=SessionJoin&SessionID=1&Name=Cy"), "OK,3,3,/docs/plan.dwg");

  // Bob leaves slot 1; the next to join takes it with a user id of its own.
  EXPECT_EQ(Collaborate("CommandType=SessionLeave&SessionID=1&Name=BOB&UserID=3"), "FAIL");  // not Bob's id
  EXPECT_EQ(Collaborate("CommandType=SessionLeave&SessionID=1&Name=BOB&UserID=2"), "FAIL");
  EXPECT_EQ(Collaborate("CommandType=GetSessionState&SessionID=1"), "OK,2,Ann,Cy,Ann,,,0.0000,0.0000,1.0000,0.0000");
  EXPECT_EQ(Collaborate("CommandType=SessionJoin&SessionID=1&Name=Dee"), "OK,3,4,/docs/plan.dwg");
  EXPECT_EQ(Collaborate("CommandType=ListSessionUsers&SessionID=1"), "OK,3,Ann,Dee,Cy,");

  // The shared view: numbers as they parse, texts as they came.
  EXPECT_EQ(Collaborate("CommandType=SetSessionState&SessionID=1&ActivePage=2&ActiveLayout=Model&ActiveLeft=10.25&"
                        "ActiveTop=-3&ActiveScale=2.5&ActiveRotation=90x"),
            "FAIL");
  EXPECT_EQ(Collaborate("CommandType=GetSessionState&SessionID=1"),
            "OK,3,Ann,Dee,Cy,Ann,Model,2,10.2500,-3.0000,2.5000,90.0000");

  // The markup as the form gives it: blanks removed, nothing decoded. Answers are plain text, so
  // that a stored markup or name never runs as a page in the server's origin.
  EXPECT_EQ(Collaborate("CommandType=SetSessionMarkup&SessionID=1&XML=<markup a=\"1 2\">%41</markup>"), "OK");
  const std::string markup = Collaborate("CommandType=GetSessionMarkup&SessionID=1");
  EXPECT_TRUE(IsMarkupAnswer(markup, "<markupa=\"12\">%41</markup>")) << markup;
  const HttpReply answer = client_.Send("POST", server_.Url("/kwhttpgate?FormRequest"),
                                        "Command=Collaboration&CommandType=GetSessionMarkup&SessionID=1");
  EXPECT_EQ(HeaderValue(answer.headers, "Content-Type"), "text/plain");
  EXPECT_EQ(HeaderValue(answer.headers, "X-Content-Type-Options"), "nosniff");

  // A session that is not there.
  for (const char* fields : {"CommandType=GetSessionState&SessionID=7", "CommandType=GetSessionMarkup&SessionID=x"}) {
    EXPECT_EQ(Collaborate(fields), "Terminated") << fields;
  }
  for (const char* fields : {"CommandType=ListSessionUsers&SessionID=7", "CommandType=SessionJoin&SessionID=0&Name=A",
                             "CommandType=SetSessionMarkup&SessionID=7&XML=<a/>", "CommandType=Unknown", ""}) {
    EXPECT_EQ(Collaborate(fields), "FAIL") << fields;
  }

  // The end: the id is never given again.
  EXPECT_EQ(Collaborate("CommandType=TerminateSession&SessionID=1"), "FAIL");
  EXPECT_EQ(Collaborate("CommandType=GetSessionState&SessionID=1"), "Terminated");
  EXPECT_EQ(Collaborate("CommandType=CreateSession&Creator=Eve&Name=Review&Document=/d"), "OK,2,3,1");
  EXPECT_EQ(Collaborate("CommandType=ListSessions"), "OK,2,3,,/d,Review,1,*,2,,/docs/a.pdf,Closed,2,#,");
}

TEST_F(CollaborationTest, TheTableHoldsAHundredSessionsOfAHundredParticipants) {
  for (int i = 1; i <= 100; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Collaborate("CommandType=CreateSession&Creator=c&Name=s" + n + "&Document=d"),
              "OK," + n + "," + n + ",1");
  }
  EXPECT_EQ(Collaborate("CommandType=CreateSession&Creator=c&Name=s101&Document=d"), "FAIL");
  for (int i = 2; i <= 100; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Collaborate("CommandType=SessionJoin&SessionID=50&Name=p"), "OK," + n + "," + n + ",d");
  }
  EXPECT_EQ(Collaborate("CommandType=SessionJoin&SessionID=50&Name=p"), "FAIL");
  EXPECT_EQ(Collaborate("CommandType=SessionLeave&SessionID=50&Name=p&UserID=77"), "FAIL");
  EXPECT_EQ(Collaborate("CommandType=SessionJoin&SessionID=50&Name=q"), "OK,100,101,d");

  // A freed slot takes the next session, with the next id.
  EXPECT_EQ(Collaborate("CommandType=TerminateSession&SessionID=3"), "FAIL");
  EXPECT_EQ(Collaborate("CommandType=CreateSession&Creator=c&Name=s101&Document=d"), "OK,100,101,1");
  EXPECT_EQ(Collaborate("CommandType=ListSessions").find("OK,100,1,,d,s1,1,*,2,,d,s2,1,*,101,,d,s101,1,*,4,"), 0u);
}

// Clients lead, join, steer and leave sessions at the same time; every answer keeps its form and
// the table ends empty.
TEST_F(CollaborationTest, ManyClientsAtOnce) {
  constexpr int kClients = 6;
  constexpr int kRounds = 15;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpClient client;
      const auto ask = [&](const std::string& fields) {
        return client.Send("POST", server_.Url("/kwhttpgate?FormRequest"), "Command=Collaboration&" + fields).body;
      };
      const auto expect = [&](bool holds) {
        if (!holds) ++wrong;
      };
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "s" + std::to_string(c) + "r" + std::to_string(round);
        const std::string created = ask("CommandType=CreateSession&Creator=lead&Name=" + name + "&Document=doc");
        // "OK,count,id,1"
        const std::size_t idStart = created.find(',', 3) + 1;
        if (!created.starts_with("OK,") || idStart == 0 || !created.ends_with(",1")) {
          ++wrong;
          continue;
        }
        const int id = std::stoi(created.substr(idStart));
        const std::string session = "&SessionID=" + std::to_string(id);
        // Another client's session, which may come and go meanwhile; its guests may join this one.
        const std::string other = "&SessionID=" + std::to_string(id - 1);
        const std::string joined = ask("CommandType=SessionJoin&Name=guest" + other);
        expect(joined == "FAIL" || (joined.starts_with("OK,") && joined.ends_with(",doc")));
        // "OK,count,user id,doc"
        const std::string me = ask("CommandType=SessionJoin&Name=me" + session);
        expect(me.starts_with("OK,") && me.ends_with(",doc"));
        const std::size_t userIdStart = me.find(',', 3) + 1;
        const std::string userId = me.substr(userIdStart, me.find(',', userIdStart) - userIdStart);
        expect(ask("CommandType=SetSessionState&ActivePage=3&ActiveScale=1.5" + session) == "FAIL");
        const std::string marked = ask("CommandType=SetSessionMarkup&XML=<m/>" + other);
        expect(marked == "OK" || marked == "FAIL");
        const std::string state = ask("CommandType=GetSessionState" + session);
        expect(state.starts_with("OK,") && state.find(",lead,") != std::string::npos &&
               state.find(",me,") != std::string::npos && state.ends_with(",lead,,3,0.0000,0.0000,1.5000,0.0000"));
        const std::string markup = ask("CommandType=GetSessionMarkup" + other);
        expect(markup == "Terminated" || IsMarkupAnswer(markup, "<m/>") || IsMarkupAnswer(markup, ""));
        const std::string list = ask("CommandType=ListSessions");
        expect(list.starts_with("OK,") && list.find("," + name + ",") != std::string::npos);
        expect(ask("CommandType=SessionLeave&Name=ME&UserID=" + userId + session) == "FAIL");
        const std::string users = ask("CommandType=ListSessionUsers" + session);
        expect(users.starts_with("OK,") && users.find(",lead,") != std::string::npos &&
               users.find(",me,") == std::string::npos);
        expect(ask("CommandType=TerminateSession" + session) == "FAIL");
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Collaborate("CommandType=ListSessions"), "400,No sessions");
  EXPECT_EQ(Collaborate("CommandType=CreateSession&Creator=c&Name=last&Document=d"),
            "OK,1," + std::to_string(kClients * kRounds + 1) + ",1");
}

// What the session status page reads: every participant with its address and role.
TEST(SessionTableTest, SessionsShowParticipantsAndWhetherAPasswordIsSet) {
  SessionTable table;
  EXPECT_EQ(table.Collaborate(ParseFormData("CommandType=CreateSession&Creator=Ann&Name=N&Document=D&Password=p"),
                              "192.0.2.1"),
            "OK,1,1,1");
  EXPECT_EQ(table.Collaborate(ParseFormData("CommandType=SessionJoin&SessionID=1&Name=Bob&Password=p"), "192.0.2.2"),
            "OK,2,2,D");
  const std::vector<SessionSummary> sessions = table.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].hasPassword);
  ASSERT_EQ(sessions[0].participants.size(), 2u);
  EXPECT_EQ(sessions[0].participants[0].address, "192.0.2.1");
  EXPECT_EQ(sessions[0].participants[0].role, kLeader);
  EXPECT_EQ(sessions[0].participants[1].name, "Bob");
  EXPECT_EQ(sessions[0].participants[1].role, kListener);
  EXPECT_EQ(sessions[0].participants[1].userId, 2);
}

// Only the whole password lets a participant in: not a guess that shares its start, not a part of
// it, not the password with more after it.
TEST(SessionTableTest, OnlyTheWholePasswordJoins) {
  SessionTable table;
  ASSERT_EQ(table.Collaborate(ParseFormData("CommandType=CreateSession&Creator=Ann&Name=N&Document=D&Password=s3cret"),
                              "192.0.2.1"),
            "OK,1,1,1");
  for (const char* wrong : {"s3creT", "s3crex", "x3cret", "s3cre", "s", "s3cret!", "s3crets3cret", "S3CRET", ""}) {
    EXPECT_EQ(
        table.Collaborate(ParseFormData(std::string("CommandType=SessionJoin&SessionID=1&Name=Bob&Password=") + wrong),
                          "192.0.2.2"),
        "FAIL")
        << wrong;
  }
  EXPECT_EQ(
      table.Collaborate(ParseFormData("CommandType=SessionJoin&SessionID=1&Name=Bob&Password=s3cret"), "192.0.2.2"),
      "OK,2,2,D");
}

}  // namespace
}  // namespace kw::test
