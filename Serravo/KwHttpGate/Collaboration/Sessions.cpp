/*
 * Answers collaboration requests with short text replies built from sessions held in memory.
 * Collaborate takes the table's lock, picks the operation whose name matches CommandType and runs
 * it; the operation finds its session by SessionID, reads or changes that CSession and builds the
 * reply. Sessions and participants both sit in fixed arrays where a null pointer is a free slot,
 * with a separate count that must change whenever a slot is filled or emptied. A session has to be
 * created before the other operations can find it, and its id and the user ids come back in the
 * replies to CreateSession and SessionJoin.
 */
#include "Serravo/KwHttpGate/Collaboration/Sessions.h"

#include <cstdio>

#include "Platform/System/Ascii.h"
#include "Platform/System/ConstantTime.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/Time.h"

namespace kw {
namespace {

constexpr std::string_view kFail = "FAIL";
constexpr std::string_view kTerminated = "Terminated";
// The password field of the session list: whether the session has a password, never the password.
constexpr std::string_view kNoPassword = "*";
constexpr std::string_view kPasswordSet = "#";

// Pads to eight digits, so 255 gives "000000FF"; the buffer holds those eight and the closing
// null, which is enough for any 32-bit value.
std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The participant count and every participant's name, each followed by ",".
std::string CountAndNames(const CSession& session) {
  // With Ann and Bob in the session the text is "2,Ann,Bob,"; with nobody left it is "0,".
  std::string text = std::to_string(session.GetParticipantCount()) + ",";
  for (std::size_t slot = 0; slot < CSession::kMaxParticipants; ++slot) {
    if (const CSessionParticipant* participant = session.GetParticipant(slot)) text += participant->GetName() + ",";
  }
  return text;
}

}  // namespace

// ---- CSession ----

const CSessionParticipant* CSession::AddParticipant(std::string name, std::string address, std::int32_t role) {
  for (std::unique_ptr<CSessionParticipant>& slot : m_participants) {
    if (slot) continue;
    ++m_participantCount;
    // The id counter moves on only when a slot was found, and leaving never turns it back, so a
    // reused slot still gets a new id.
    slot = std::make_unique<CSessionParticipant>(std::move(name), std::move(address), role, m_nextUserId++);
    return slot.get();
  }
  return nullptr;
}

// An index past the end gives null just as an empty slot does, so callers need a single check.
const CSessionParticipant* CSession::GetParticipant(std::size_t slot) const {
  return slot < m_participants.size() ? m_participants[slot].get() : nullptr;
}

bool CSession::RemoveParticipant(std::string_view name, std::int32_t userId) {
  for (std::unique_ptr<CSessionParticipant>& slot : m_participants) {
    // Both must match: SessionJoin accepts a name that is already present, so the name alone may
    // fit several participants.
    if (slot && slot->GetUserId() == userId && EqualsIgnoringCase(slot->GetName(), name)) {
      slot.reset();
      --m_participantCount;
      return true;
    }
  }
  return false;
}

// Goes by slot, not by role. If Ann in slot 0 leaves, Bob in slot 1 is first; if Cid then joins,
// he takes slot 0 and becomes first, though his role is listener.
std::string CSession::GetFirstParticipantName() const {
  for (const std::unique_ptr<CSessionParticipant>& slot : m_participants) {
    if (slot) return slot->GetName();
  }
  return {};
}

// Replaces the whole markup; nothing is merged with what was stored before.
void CSession::SetMarkup(std::string markup) {
  m_markup = std::move(markup);
  m_markupTick = TickCount();
}

bool CSession::Admits(std::string_view password) const {
  return m_password.empty() || ConstantTimeEquals(password, m_password);
}

// ---- SessionTable ----

const std::array<SessionTable::NamedOperation, 10> SessionTable::kOperations{{
    {"CreateSession", &SessionTable::CreateSession},
    {"TerminateSession", &SessionTable::TerminateSession},
    {"ListSessions", &SessionTable::ListSessions},
    {"ListSessionUsers", &SessionTable::ListSessionUsers},
    {"SessionJoin", &SessionTable::SessionJoin},
    {"SessionLeave", &SessionTable::SessionLeave},
    {"GetSessionState", &SessionTable::GetSessionState},
    {"SetSessionState", &SessionTable::SetSessionState},
    {"SetSessionMarkup", &SessionTable::SetSessionMarkup},
    {"GetSessionMarkup", &SessionTable::GetSessionMarkup},
}};

std::string SessionTable::Collaborate(const FormFields& fields, std::string_view remoteAddress) {
  const std::string_view commandType = FieldText(fields, "CommandType");
  const Request request{fields, remoteAddress};
  // Held until the operation has built its answer. The operations therefore must not lock again or
  // call Sessions(), since a std::mutex cannot be taken twice by one thread.
  const std::lock_guard lock(m_lock);
  for (const NamedOperation& operation : kOperations) {
    if (EqualsIgnoringCase(operation.name, commandType)) return (this->*operation.run)(request);
  }
  return std::string(kFail);
}

// Copies everything out under the lock, so the caller can use the result after other requests have
// changed or ended the sessions.
std::vector<SessionSummary> SessionTable::Sessions() const {
  std::vector<SessionSummary> sessions;
  const std::lock_guard lock(m_lock);
  for (const std::unique_ptr<CSession>& session : m_sessions) {
    if (!session) continue;
    SessionSummary summary{
        session->GetSessionId(), session->GetName(), session->GetDocument(), session->HasPassword(), {}};
    for (std::size_t slot = 0; slot < CSession::kMaxParticipants; ++slot) {
      if (const CSessionParticipant* participant = session->GetParticipant(slot)) {
        summary.participants.push_back(
            {participant->GetName(), participant->GetAddress(), participant->GetRole(), participant->GetUserId()});
      }
    }
    sessions.push_back(std::move(summary));
  }
  return sessions;
}

// The pointer is good only while the lock is held, because TerminateSession destroys the session.
// Ids start at 1, so 0 finds nothing.
CSession* SessionTable::Find(std::int32_t sessionId) {
  for (const std::unique_ptr<CSession>& session : m_sessions) {
    if (session && session->GetSessionId() == sessionId) return session.get();
  }
  return nullptr;
}

CSession* SessionTable::FindOfRequest(const Request& request) { return Find(FieldNumber(request.fields, "SessionID")); }

std::string SessionTable::CreateSession(const Request& request) {
  const std::string_view name = FieldText(request.fields, "Name");
  // The whole table is searched for the name before a slot is taken: slots empty in any order, so
  // a session of that name may lie behind the first free one.
  for (const std::unique_ptr<CSession>& session : m_sessions) {
    if (session && EqualsIgnoringCase(session->GetName(), name)) return "400,Session name in use";
  }
  for (std::unique_ptr<CSession>& slot : m_sessions) {
    if (slot) continue;
    slot = std::make_unique<CSession>(std::string(FieldText(request.fields, "Document")), std::string(name),
                                      std::string(FieldText(request.fields, "Password")), m_nextSessionId++);
    ++m_sessionCount;
    // Never null here: a new session has all its participant slots free.
    const CSessionParticipant* creator = slot->AddParticipant(std::string(FieldText(request.fields, "Creator")),
                                                              std::string(request.remoteAddress), kLeader);
    // Session count, session id, user id: the first session of a fresh table answers "OK,1,1,1".
    return "OK," + std::to_string(m_sessionCount) + "," + std::to_string(slot->GetSessionId()) + "," +
           std::to_string(creator->GetUserId());
  }
  return std::string(kFail);
}

std::string SessionTable::TerminateSession(const Request& request) {
  const std::int32_t sessionId = FieldNumber(request.fields, "SessionID");
  for (std::unique_ptr<CSession>& slot : m_sessions) {
    if (slot && slot->GetSessionId() == sessionId) {
      slot.reset();
      --m_sessionCount;
      break;
    }
  }
  return std::string(kFail);
}

std::string SessionTable::ListSessions(const Request&) {
  // Relies on the count matching the occupied slots.
  if (m_sessionCount == 0) return "400,No sessions";
  std::string answer = "OK," + std::to_string(m_sessionCount) + ",";
  for (const std::unique_ptr<CSession>& session : m_sessions) {
    if (!session) continue;
    answer += std::to_string(session->GetSessionId()) + ",";
    answer += "," + session->GetDocument() + "," + session->GetName() + ",";
    answer += std::to_string(session->GetParticipantCount()) + ",";
    answer += session->HasPassword() ? kPasswordSet : kNoPassword;
    answer += ",";
  }
  return answer;
}

std::string SessionTable::ListSessionUsers(const Request& request) {
  const CSession* session = FindOfRequest(request);
  if (!session) return std::string(kFail);
  return "OK," + CountAndNames(*session);
}

std::string SessionTable::SessionJoin(const Request& request) {
  CSession* session = FindOfRequest(request);
  // An unknown session and a refused password get the same answer, and both are settled before a
  // participant is added.
  if (!session || !session->Admits(FieldText(request.fields, "Password"))) return std::string(kFail);
  const CSessionParticipant* joined = session->AddParticipant(std::string(FieldText(request.fields, "Name")),
                                                              std::string(request.remoteAddress), kListener);
  if (!joined) return std::string(kFail);
  return "OK," + std::to_string(session->GetParticipantCount()) + "," + std::to_string(joined->GetUserId()) + "," +
         session->GetDocument();
}

// A session whose last participant has left stays in the table and keeps its name in use until
// TerminateSession empties its slot.
std::string SessionTable::SessionLeave(const Request& request) {
  if (CSession* session = FindOfRequest(request)) {
    session->RemoveParticipant(FieldText(request.fields, "Name"), FieldNumber(request.fields, "UserID"));
  }
  return std::string(kFail);
}

std::string SessionTable::GetSessionState(const Request& request) {
  const CSession* session = FindOfRequest(request);
  // Differs from the plain failure text so that a client asking for the state can tell that the
  // session is gone; an id that was never given out gets it too.
  if (!session) return std::string(kTerminated);
  std::string answer = "OK," + CountAndNames(*session);
  const CSession::View& view = session->GetView();
  // This name comes in addition to the list before it: with Ann and Bob present, the answer begins
  // "OK,2,Ann,Bob,Ann,".
  answer += session->GetFirstParticipantName() + ",";
  answer += view.activeLayout + "," + view.activePage + ",";
  answer += FormatFixed(view.left, 4) + "," + FormatFixed(view.top, 4) + "," + FormatFixed(view.scale, 4) + "," +
            FormatFixed(view.rotation, 4);
  return answer;
}

std::string SessionTable::SetSessionState(const Request& request) {
  if (CSession* session = FindOfRequest(request)) {
    const FormFields& fields = request.fields;
    // All six values are replaced together; none is carried over from the view before, so a client
    // has to send the complete view each time.
    session->SetView({std::string(FieldText(fields, "ActiveLayout")), std::string(FieldText(fields, "ActivePage")),
                      ParseDouble(FieldText(fields, "ActiveLeft")), ParseDouble(FieldText(fields, "ActiveTop")),
                      ParseDouble(FieldText(fields, "ActiveScale")), ParseDouble(FieldText(fields, "ActiveRotation"))});
  }
  return std::string(kFail);
}

std::string SessionTable::SetSessionMarkup(const Request& request) {
  CSession* session = FindOfRequest(request);
  if (!session) return std::string(kFail);
  session->SetMarkup(std::string(FieldText(request.fields, "XML")));
  return "OK";
}

std::string SessionTable::GetSessionMarkup(const Request& request) {
  const CSession* session = FindOfRequest(request);
  if (!session) return std::string(kTerminated);
  // No separators are needed: "OK" and the eight digits always fill the first ten characters, and
  // the markup is all that follows. Before any markup is set the answer is "OK00000000".
  return "OK" + Hex8(session->GetMarkupTick()) + session->GetMarkup();
}

}  // namespace kw
