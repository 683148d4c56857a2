// The network fixtures other tests stand on: a served page is reachable directly and through the
// proxy, and the dead and silent addresses behave as their names say.
#include "support/local_http.h"

#include <gtest/gtest.h>

namespace vantrel::testing {
namespace {

TEST(LocalHttpTest, ServerAnswersDirectlyAndThroughTinyproxy) {
  LocalHttpServer server([](httplib::Server& s) {
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hi", "text/plain");
    });
  });
  httplib::Client direct("127.0.0.1", server.port());
  auto res = direct.Get("/hello");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hi");

  LocalProxy proxy;
  httplib::Client via("127.0.0.1", server.port());
  via.set_proxy("127.0.0.1", proxy.port());
  auto proxied = via.Get("/hello");
  ASSERT_TRUE(proxied) << "proxy log: " << proxy.LogPath();
  EXPECT_EQ(proxied->status, 200);
  EXPECT_EQ(proxied->body, "hi");
}

TEST(LocalHttpTest, DeadAddressRefusesAndSilentServerNeverAnswers) {
  std::string dead = DeadLocalAddress();
  EXPECT_FALSE(LocalPortAccepts(std::stoi(dead.substr(dead.find(':') + 1))));

  SilentLocalServer silent;
  EXPECT_TRUE(LocalPortAccepts(silent.port()));
  httplib::Client client("127.0.0.1", silent.port());
  client.set_read_timeout(0, 300000);
  EXPECT_FALSE(client.Get("/"));
}

}  // namespace
}  // namespace vantrel::testing
