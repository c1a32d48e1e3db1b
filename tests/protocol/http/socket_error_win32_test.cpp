#include <gtest/gtest.h>
#include <winsock2.h>

#include <cerrno>

#include "protocol/http/socket_error.h"

namespace updater {
namespace {

TEST(SocketErrorWin32, ARefusedConnectionIsTheWinsockCode) {
  // curl reports the Winsock code; the C library's ECONNREFUSED (107 under
  // mingw-w64) is no socket error here, and a refused connection read as it
  // would be "cannot connect: Unknown error".
  EXPECT_TRUE(is_connection_refused(WSAECONNREFUSED));
  EXPECT_FALSE(is_connection_refused(ECONNREFUSED));
  EXPECT_FALSE(is_connection_refused(WSAETIMEDOUT));
  EXPECT_FALSE(is_connection_refused(0));
}

}  // namespace
}  // namespace updater
