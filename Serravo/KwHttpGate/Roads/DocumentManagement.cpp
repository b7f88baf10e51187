/*
 * Answers the document-management stream commands, which end without a document because no sign-in
 * text is ever made. The older form only decodes its form fields and passes them to the newer one.
 */
#include "Serravo/KwHttpGate/Roads/DocumentManagement.h"

namespace kw {

// Empties both outputs, so text left from an earlier call cannot be taken for a result, and
// returns the sign-in length, here 0.
std::size_t DocushareSignIn(std::string_view, std::string_view, std::string_view, std::string_view, std::string& signIn,
                            std::string& error) {
  signIn.clear();
  error.clear();
  return signIn.size();
}

Reply FileStreamDocushare(Server& server, const Request&, const std::string&, const std::string& domain,
                          const std::string& login, const std::string& user, const std::string& password,
                          const std::string&) {
  std::string signIn;
  std::string error;
  // Without a sign-in text the command ends here, answering nothing.
  DocushareSignIn(domain, login, user, password, signIn, error);
  return server.Unanswered("FileStreamDocushare: there is no document-management system to sign in to");
}

Reply FileStreamDocushareOld(Server& server, const Request& request, const FormFields& fields) {
  // The empty braces fill the first text, which FileStreamDocushare does not read.
  return FileStreamDocushare(server, request, {}, FieldDecoded(fields, "Domain"), FieldDecoded(fields, "Login"),
                             FieldDecoded(fields, "User"), FieldDecoded(fields, "Password"),
                             FieldDecoded(fields, "FileName"));
}

}  // namespace kw
