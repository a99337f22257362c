// Both halves of the parent link over a real pipe.
#include "platform/parent_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/build_config.h"
#include "platform/fd_io.h"
#include "tests/support/pipe.h"

namespace kestrova {
namespace {

TEST(ParentLink, TheShellsByteIsTheOnlyOneTheWorkerTakes) {
  testing::Pipe sent;
  ASSERT_TRUE(send_handshake(sent.write_end.get()).ok());
  EXPECT_TRUE(receive_handshake(sent.read_end.get()).ok());

  struct Case {
    std::optional<std::string> input;  // nullopt: the link closes with nothing written
    std::string error;
  };
  const std::string wrong(1, static_cast<char>(build::kHandshakeByte ^ 0x20));
  for (const Case& c : {Case{wrong, "No owning launcher"}, Case{std::nullopt, "unexpected end of file"}}) {
    testing::Pipe link;
    if (c.input) {
      ASSERT_TRUE(write_all(link.write_end.get(), *c.input).ok());
    }
    link.write_end.reset();
    Status got = receive_handshake(link.read_end.get());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().full_with_path(), c.error);
  }
}

TEST(ParentLink, AWorkerGoneIsAnErrorNotASignal) {
  testing::Pipe link;
  link.read_end.reset();
  Status sent = send_handshake(link.write_end.get());
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().full_with_path(), "Broken pipe");
  // Still here: SIGPIPE's default would have ended this test program.
}

}  // namespace
}  // namespace kestrova
