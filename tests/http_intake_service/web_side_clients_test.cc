// The web side's client against the running service and the real database, in every
// encryption setting it offers (basic or ISAAC cipher; without an RSA key, or with one of 512
// or 128 bits; compressed or not) and from the IPv6 as well as the IPv4 loopback address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/remote_call_peer.h"
#include "tests/http_intake_service/intake_fixture.h"

namespace halvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class WebSideClientsTest : public IntakeServiceTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }
  void TearDown() override { Stop(); }
};

TEST_F(WebSideClientsTest, EveryEncryptionSettingAndAddressIsServed) {
  const bool ipv6 = HasIpv6Loopback();
  struct Case {
    rc::CipherMode mode;
    int rsa_key;  // bytes of the client's RSA key; 0 none
    bool compress;
    const char* host;
  } cases[] = {
      {rc::CipherMode::kBasic, 0, true, "127.0.0.1"},
      {rc::CipherMode::kIsaac, 0, false, "127.0.0.1"},
      {rc::CipherMode::kBasic, 64, true, "127.0.0.1"},
      {rc::CipherMode::kIsaac, 64, false, "127.0.0.1"},
      {rc::CipherMode::kBasic, 16, false, "127.0.0.1"},
      {rc::CipherMode::kIsaac, 16, true, "127.0.0.1"},
      {rc::CipherMode::kBasic, 0, true, "::1"},
      {rc::CipherMode::kIsaac, 64, true, "::1"},
  };
  std::vector<int32_t> lost, changed;
  int32_t id = 1;
  for (const auto& c : cases) {
    if (std::string(c.host) == "::1" && !ipv6) continue;
    SCOPED_TRACE(std::string(c.host) + " rsa " + std::to_string(c.rsa_key) +
                 (c.mode == rc::CipherMode::kIsaac ? " isaac" : " basic"));
    rc::ClientOptions options = ClientOptionsFor();
    options.host = c.host;
    options.mode = c.mode;
    options.rsa_key = c.rsa_key;
    options.compress = c.compress;
    rc::Client client(options);
    EXPECT_THAT(Ints(CallWithRows(client, "ReceiveLostCardRequest",
                                  {Row(id, "10000000000" + std::to_string(id % 10))})),
                ElementsAre(id));
    lost.push_back(id++);
    EXPECT_THAT(Ints(CallWithRows(client, "ReceiveChangeHolderRequest",
                                  {Row(id, "20000000000" + std::to_string(id % 10), "Holder")})),
                ElementsAre(id));
    changed.push_back(id++);
  }
  EXPECT_THAT(StoredLostCardIds(), ElementsAreArray(lost));
  EXPECT_THAT(StoredChangeHolderIds(), ElementsAreArray(changed));
  if (ipv6) {
    std::vector<std::string> texts = JournalTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.rfind("Client connected (::1:", 0) == 0;
    }));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.rfind("Client connected (127.0.0.1:", 0) == 0;
    }));
  }
}

}  // namespace
}  // namespace halvex::testing
