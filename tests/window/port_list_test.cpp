// The port list shared by every window: named ports first, and a rescan
// keeps the port the user had picked.

#include "window/port_list.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PortList, RescanKeepsTheSelectedPortWhereverItMoves) {
  std::vector<std::string> present = {"/dev/ttyACM0", "/dev/ttyUSB0"};
  PortList list({"/tmp/sim.pty"}, [&](const std::vector<std::string>& extra) {
    std::vector<std::string> table = extra;
    table.insert(table.end(), present.begin(), present.end());
    return table;
  });
  EXPECT_EQ(list.Rescan(""), 0) << "the first entry at first";
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"/tmp/sim.pty", "/dev/ttyACM0", "/dev/ttyUSB0"}));
  present = {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB0"};  // a board plugged in meanwhile
  EXPECT_EQ(list.Rescan("/dev/ttyUSB0"), 3);
  present = {"/dev/ttyACM0"};  // the picked one unplugged
  EXPECT_EQ(list.Rescan("/dev/ttyUSB0"), 0);
  EXPECT_EQ(list.Names().size(), 2u);
}

}  // namespace
}  // namespace velmora
