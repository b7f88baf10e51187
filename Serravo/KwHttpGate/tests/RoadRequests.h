// Requests of the document roads as the viewer sends them, for the tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Isapi/tests/KwHttpd.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Time.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"

namespace kw::test {

// A form field value as the viewer encodes it (blanks, '&', ';' and '+' would change the form).
inline std::string FormValue(std::string_view text) { return PercentEncode(text, "/._-:"); }

inline HttpReply FormRequest(HttpClient& client, const GateServer& server, const std::string& body) {
  return client.Send("POST", server.Url("/kwhttpgate?FormRequest"), body);
}

// FileStreamPage for a page (layout and page counted from 0), with an upload name when not empty.
inline HttpReply RequestPage(HttpClient& client, const GateServer& server, const std::string& reference, int layout,
                             int page, const std::string& uploadName = {}) {
  std::string body = "Command=FileStreamPage&Layout=" + std::to_string(layout) + "&Page=" + std::to_string(page) +
                     "&FileName=" + FormValue(reference);
  if (!uploadName.empty()) body += "&OriginalUploadFileName=" + FormValue(uploadName);
  return FormRequest(client, server, body);
}

// A WebClientPublish body: the root Vistagate with one element a pair, the values escaped.
inline std::string VistagateBody(const std::vector<std::pair<std::string, std::string>>& elements) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Vistagate>";
  for (const auto& [name, value] : elements) body += "<" + name + ">" + XmlEscapeText(value) + "</" + name + ">";
  return body + "</Vistagate>";
}

inline HttpReply SendPublish(HttpClient& client, const GateServer& server, const std::string& body) {
  return client.Send("POST", server.Url("/kwhttpgate?WebClientPublish"), body);
}

// GetFile for a document (FileURL percent-encoded), with further elements.
inline HttpReply GetFileRequest(HttpClient& client, const GateServer& server, const std::string& document,
                                std::vector<std::pair<std::string, std::string>> elements = {}) {
  elements.insert(elements.begin(), {{"Command", "GetFile"}, {"FileURL", PercentEncode(document, "/._-:")}});
  return SendPublish(client, server, VistagateBody(elements));
}

inline bool IsXmlReply(const HttpReply& reply) {
  return reply.status == 200 && HeaderValue(reply.headers, "Content-Type") == "text/xml";
}

inline bool IsFileReplyOf(const HttpReply& reply, std::string_view contentType) {
  return reply.status == 200 && HeaderValue(reply.headers, "Content-Type") == contentType;
}

inline bool IsPageFileReply(const HttpReply& reply) { return IsFileReplyOf(reply, "image/kwc"); }

// Whether the reply is the roads' error page showing `message` (HTML-escaped, as given).
inline bool IsErrorPage(const HttpReply& reply, std::string_view message) {
  return reply.status == 200 && reply.body.starts_with("<HTML>") && reply.body.find(message) != std::string::npos;
}

// The cache id of a local file: its name, size and date.
inline std::string FileCacheId(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return FormatFileCacheId(path, static_cast<std::uint32_t>(status.st_size),
                           DosDateTime(status.st_mtim.tv_sec).value_or(0));
}

}  // namespace kw::test
