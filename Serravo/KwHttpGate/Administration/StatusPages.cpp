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
  std::tm local{};
  ::localtime_r(&time, &local);
  char date[200];
  char clock[200];
  if (std::strftime(date, sizeof date, "%A, %B %d, %Y", &local) == 0) date[0] = '\0';
  if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) == 0) clock[0] = '\0';
  return std::string(date) + " - " + clock;
}

void WriteSession(CHttpServerContext* pCtxt, const SessionSummary& session) {
  *pCtxt << "<dt>Session Information: "
         << "<dd>Session Name: " << HtmlEscape(session.name) << "<dd>Session Document: " << HtmlEscape(session.document)
         << "<dl>"
         << "<dt>Session Users: "
         << "<dd><table border=0 cellspacing=4><tr><td>Name</td><td>Address</td><td>Role</td></tr>";
  for (const SessionSummary::Participant& participant : session.participants) {
    *pCtxt << "<tr>"
           << "<td>" << HtmlEscape(participant.name) << "</td>"
           << "<td>" << HtmlEscape(participant.address) << "</td>"
           << "<td>" << (participant.role == kListener ? "Listener" : "Leader") << "</td>"
           << "</tr>";
  }
  *pCtxt << "</table>"
         << "</dl>\r\n";
}

}  // namespace

void ShowStatus(Server& server, CHttpServerContext* pCtxt) {
  server.AddHeader(pCtxt, server.BuildCorsHeader(pCtxt, false).c_str());
  server.StartContent(pCtxt);
  server.WriteTitle(pCtxt);
  server.WriteVersionBanner(pCtxt);
  *pCtxt << "<p>"
         << "<table border=0><tr>";
  *pCtxt << "<td>Server started:</td><td>" << DateAndTime(server.StartTime()) << "</td>"
         << "<tr>";
  *pCtxt << "<td>Server time:</td><td>" << DateAndTime(std::time(nullptr)) << "</td>"
         << "</table>\r\n";
  *pCtxt << "<p>"
         << "<table border=0><tr>"
         << "<td colspan=2><b>Current Status</b></td><tr>";
  *pCtxt << "<td>Requests</td><td>" << server.RequestCount() << "</td><tr>";
  *pCtxt << "<td>Page Mode</td><td>" << (server.Settings()->pageMode != 0 ? "Enabled" : "Disabled") << "</td></tr>"
         << "<p>";
  *pCtxt << "<td>Symbol Libraries</td><td>" << server.Symbols().GetLibraryCount() << "</td><tr>"
         << "</table>\r\n";
  server.EndContent(pCtxt);
}

void ShowSessionStatus(Server& server, CHttpServerContext* pCtxt) {
  const std::vector<SessionSummary> sessions = server.Sessions().Sessions();
  server.StartContent(pCtxt);
  server.WriteTitle(pCtxt);
  server.WriteVersionBanner(pCtxt);
  *pCtxt << "<p>"
         << "Active Sessions: " << sessions.size() << "<p>\r\n";
  if (!sessions.empty()) {
    *pCtxt << "<dl>";
    for (const SessionSummary& session : sessions) WriteSession(pCtxt, session);
    *pCtxt << "</dl>";
  }
  server.EndContent(pCtxt);
}

}  // namespace kw
