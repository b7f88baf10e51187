// The status page (Default) and the collaboration sessions page (ShowSessionStatus). Session
// names, documents, participant names and addresses come from clients and are HTML-escaped.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Platform/System/Escape.h"
#include "Serravo/KwHttpGate/Administration/Administration.h"

namespace kw {
namespace {

// The local date in the long form and the time in 24 hours: "Monday, March 02, 2026 - 14:05:09".
std::string DateAndTime(std::time_t time) {
  // localtime_r writes into this caller-owned struct, so requests on other threads share no static
  // buffer as they would with localtime.
  std::tm local{};
  ::localtime_r(&time, &local);
  char date[200];
  char clock[200];
  // strftime returns 0 when the text does not fit and then leaves the array's contents
  // unspecified, so the buffer is cut to an empty string before it is read as one.
  if (std::strftime(date, sizeof date, "%A, %B %d, %Y", &local) == 0) date[0] = '\0';
  if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) == 0) clock[0] = '\0';
  return std::string(date) + " - " + clock;
}

void WriteSession(CHtmlStream& page, const SessionSummary& session) {
  page << "<dt>Session Information: "
       << "<dd>Session Name: " << HtmlEscape(session.name) << "<dd>Session Document: " << HtmlEscape(session.document)
       << "<dl>"
       << "<dt>Session Users: "
       << "<dd><table border=0 cellspacing=4><tr><td>Name</td><td>Address</td><td>Role</td></tr>";
  // A session without participants still gets the table with its heading row. A role other than
  // kListener is shown as "Leader".
  for (const SessionSummary::Participant& participant : session.participants) {
    page << "<tr>"
         << "<td>" << HtmlEscape(participant.name) << "</td>"
         << "<td>" << HtmlEscape(participant.address) << "</td>"
         << "<td>" << (participant.role == kListener ? "Listener" : "Leader") << "</td>"
         << "</tr>";
  }
  page << "</table>"
       << "</dl>\r\n";
}

}  // namespace

Reply ShowStatus(Server& server, const Request&) {
  CHtmlStream page;
  page << PageStart() << CKwHttpGateExtension::VersionBanner();
  page << "<p>"
       << "<table border=0><tr>";
  page << "<td>Server started:</td><td>" << DateAndTime(server.StartTime()) << "</td>"
       << "<tr>";
  page << "<td>Server time:</td><td>" << DateAndTime(std::time(nullptr)) << "</td>"
       << "</table>\r\n";
  page << "<p>"
       << "<table border=0><tr>"
       << "<td colspan=2><b>Current Status</b></td><tr>";
  page << "<td>Requests</td><td>" << server.RequestCount() << "</td><tr>";
  page << "<td>Page Mode</td><td>" << (server.Settings()->pageMode != 0 ? "Enabled" : "Disabled") << "</td></tr>"
       << "<p>";
  page << "<td>Symbol Libraries</td><td>" << server.Symbols().GetLibraryCount() << "</td><tr>"
       << "</table>\r\n";
  page << PageEnd();
  Reply reply = Reply::Page(page.Take());
  // Lets an admitted origin read this page across origins. ShowSessionStatus leaves the field at
  // its default.
  reply.cors = ReplyCors::kIfAdmitted;
  return reply;
}

Reply ShowSessionStatus(Server& server, const Request&) {
  // The count and the list below both come from this one vector, so they agree even when sessions
  // open or close while the page is built.
  const std::vector<SessionSummary> sessions = server.Sessions().Sessions();
  CHtmlStream page;
  page << PageStart() << CKwHttpGateExtension::VersionBanner();
  page << "<p>"
       << "Active Sessions: " << sessions.size() << "<p>\r\n";
  // With no sessions the page ends after "Active Sessions: 0" and no empty list is written.
  if (!sessions.empty()) {
    page << "<dl>";
    for (const SessionSummary& session : sessions) WriteSession(page, session);
    page << "</dl>";
  }
  page << PageEnd();
  return Reply::Page(page.Take());
}

}  // namespace kw
