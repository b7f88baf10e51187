/*
 * Builds the list of server variables from a request held in memory and checks its order, the
 * cutting of a long value and the lookup by name.
 */
#include <gtest/gtest.h>

#include "Platform/Isapi/HttpServer.h"
#include "Platform/Isapi/tests/MemoryEcb.h"
#include "Serravo/KwHttpGate/Request.h"
#include "Serravo/KwHttpGate/ServerContext.h"

namespace kw {
namespace {

TEST(ServerContextTest, HoldsTheVariablesInOrderCutToTheirLimitThenTheBody) {
  test::MemoryEcb ecb("POST", "FormRequest", "Command=GetVersion");
  // The cookie is given second but must come out first: the list has its own order, not the
  // host's.
  ecb.variables = {{"REQUEST_METHOD", "POST"}, {"HTTP_COOKIE", std::string(5000, 'c')}, {"REMOTE_ADDR", "127.0.0.1"}};
  CHttpServerContext ctx(ecb.ecb());
  const Request request(ctx);

  const std::string_view body = "Command=GetVersion";
  const ServerContext context = BuildServerContext(request, &body);
  ASSERT_EQ(context.size(), 16u);
  EXPECT_EQ(context[0].name, "HTTP_COOKIE");
  EXPECT_EQ(context[0].value, std::string(kMaxServerVariableBytes, 'c'));
  EXPECT_EQ(context[1].value, "POST");
  EXPECT_EQ(context[FindServerVariable(context, "REMOTE_ADDR")].value, "127.0.0.1");
  EXPECT_EQ(context[FindServerVariable(context, "SCRIPT_NAME")].value, "");  // unknown to the host
  EXPECT_EQ(context[FindServerVariable(context, "DATA")].value, body);
  // Names match by exact case, and -1 means not found.
  EXPECT_EQ(FindServerVariable(context, "data"), -1);

  // A null body leaves the DATA entry out altogether.
  EXPECT_EQ(FindServerVariable(BuildServerContext(request, nullptr), "DATA"), -1);
}

}  // namespace
}  // namespace kw
