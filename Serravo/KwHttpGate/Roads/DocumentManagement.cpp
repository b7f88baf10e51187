#include "Serravo/KwHttpGate/Roads/DocumentManagement.h"

namespace kw {

std::size_t DocushareSignIn(std::string_view, std::string_view, std::string_view, std::string_view, std::string& signIn,
                            std::string& error) {
  signIn.clear();
  error.clear();
  return signIn.size();
}

void FileStreamDocushare(Server&, CHttpServerContext*, const std::string&, const std::string& domain,
                         const std::string& login, const std::string& user, const std::string& password,
                         const std::string&) {
  std::string signIn;
  std::string error;
  // Without a sign-in text the command ends here; the platform answers for a handler that wrote
  // nothing.
  DocushareSignIn(domain, login, user, password, signIn, error);
}

void FileStreamDocushareOld(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  FileStreamDocushare(server, pCtxt, {}, FieldDecoded(fields, "Domain"), FieldDecoded(fields, "Login"),
                      FieldDecoded(fields, "User"), FieldDecoded(fields, "Password"), FieldDecoded(fields, "FileName"));
}

}  // namespace kw
