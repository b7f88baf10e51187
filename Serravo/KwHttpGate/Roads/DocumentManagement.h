// The document-management download (FileStreamDocushare and the FormRequest sub-command
// FileStreamDocushareOld). It begins with a sign-in to the document-management system with the
// account values; this server has no such system to sign in to, so the sign-in yields no text
// and the command ends there, writing nothing: no document is fetched or published.
#pragma once

#include <string>
#include <string_view>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

// The sign-in step: the length of the sign-in text it yields (0: the command does not go on).
std::size_t DocushareSignIn(std::string_view domain, std::string_view login, std::string_view user,
                            std::string_view password, std::string& signIn, std::string& error);

Reply FileStreamDocushare(Server& server, const Request& request, const std::string& ignored, const std::string& domain,
                          const std::string& login, const std::string& user, const std::string& password,
                          const std::string& reference);

// The same with the form fields Domain, Login, User, Password and FileName.
Reply FileStreamDocushareOld(Server& server, const Request& request, const FormFields& fields);

}  // namespace kw
