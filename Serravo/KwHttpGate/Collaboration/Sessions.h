// Collaboration sessions: one client leads a session on a document, others join it as listeners;
// the session holds the shared view and markup. The server keeps the sessions in memory only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Serravo/KwHttpGate/FormData.h"

namespace kw {

enum ParticipantRole : std::int32_t { kLeader = 0, kListener = 1 };

// One user of a session.
class CSessionParticipant {
 public:
  CSessionParticipant(std::string name, std::string address, std::int32_t role, std::int32_t userId)
      : m_name(std::move(name)), m_address(std::move(address)), m_role(role), m_userId(userId) {}

  const std::string& GetName() const { return m_name; }
  const std::string& GetAddress() const { return m_address; }
  std::int32_t GetRole() const { return m_role; }
  std::int32_t GetUserId() const { return m_userId; }

 private:
  std::string m_name;
  std::string m_address;  // the request's REMOTE_ADDR
  std::int32_t m_role;
  std::int32_t m_userId;
};

// One session and its participants.
class CSession {
 public:
  static constexpr std::size_t kMaxParticipants = 100;

  CSession(std::string document, std::string name, std::string password, std::int32_t sessionId)
      : m_name(std::move(name)),
        m_document(std::move(document)),
        m_password(std::move(password)),
        m_sessionId(sessionId) {}

  // Adds a participant in the lowest empty slot with the session's next user id (ids are never
  // given twice in a session); null when all slots are taken.
  const CSessionParticipant* AddParticipant(std::string name, std::string address, std::int32_t role);
  // The participant in that slot, or null.
  const CSessionParticipant* GetParticipant(std::size_t slot) const;
  // Removes the participant in the lowest slot with that name (ASCII letters without case) and
  // user id; whether there was one.
  bool RemoveParticipant(std::string_view name, std::int32_t userId);
  // The name of the participant in the lowest occupied slot; empty when there is none.
  std::string GetFirstParticipantName() const;
  // Stores the markup and the tick count of the change.
  void SetMarkup(std::string markup);

  std::int32_t GetParticipantCount() const { return m_participantCount; }
  const std::string& GetName() const { return m_name; }
  const std::string& GetDocument() const { return m_document; }
  bool HasPassword() const { return !m_password.empty(); }
  // Whether the text opens the session: any text when it has no password.
  bool Admits(std::string_view password) const;
  std::int32_t GetSessionId() const { return m_sessionId; }
  const std::string& GetMarkup() const { return m_markup; }
  std::uint32_t GetMarkupTick() const { return m_markupTick; }

  struct View {
    std::string activeLayout;
    std::string activePage;
    double left = 0.0;
    double top = 0.0;
    double scale = 1.0;
    double rotation = 0.0;
  };
  const View& GetView() const { return m_view; }
  void SetView(View view) { m_view = std::move(view); }

 private:
  std::array<std::unique_ptr<CSessionParticipant>, kMaxParticipants> m_participants;
  std::int32_t m_participantCount = 0;
  std::int32_t m_nextUserId = 1;
  std::string m_name;
  std::string m_document;
  std::string m_password;
  std::int32_t m_sessionId;
  View m_view;
  std::string m_markup;
  std::uint32_t m_markupTick = 0;
};

// A session as the session status page shows it.
struct SessionSummary {
  struct Participant {
    std::string name;
    std::string address;
    std::int32_t role = kLeader;
    std::int32_t userId = 0;
  };
  std::int32_t sessionId = 0;
  std::string name;
  std::string document;
  bool hasPassword = false;
  std::vector<Participant> participants;  // in slot order
};

// The sessions of the server: 100 slots, ids rising from 1 and never given twice. One lock guards
// the table and every session in it.
class SessionTable {
 public:
  static constexpr std::size_t kMaxSessions = 100;

  // Runs the operation that the form's CommandType names and gives its answer text.
  std::string Collaborate(const FormFields& fields, std::string_view remoteAddress);

  // The sessions in slot order.
  std::vector<SessionSummary> Sessions() const;

 private:
  struct Request {
    const FormFields& fields;
    std::string_view remoteAddress;
  };
  using Operation = std::string (SessionTable::*)(const Request&);
  struct NamedOperation {
    std::string_view name;
    Operation run;
  };
  static const std::array<NamedOperation, 10> kOperations;

  CSession* Find(std::int32_t sessionId);
  CSession* FindOfRequest(const Request& request);

  std::string CreateSession(const Request& request);
  std::string TerminateSession(const Request& request);
  std::string ListSessions(const Request& request);
  std::string ListSessionUsers(const Request& request);
  std::string SessionJoin(const Request& request);
  std::string SessionLeave(const Request& request);
  std::string GetSessionState(const Request& request);
  std::string SetSessionState(const Request& request);
  std::string SetSessionMarkup(const Request& request);
  std::string GetSessionMarkup(const Request& request);

  mutable std::mutex m_lock;
  std::array<std::unique_ptr<CSession>, kMaxSessions> m_sessions;
  std::uint32_t m_sessionCount = 0;
  std::int32_t m_nextSessionId = 1;
};

}  // namespace kw
