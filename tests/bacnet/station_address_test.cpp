#include "bacnet/station_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvik {
namespace {

StationAddress Routed(std::uint16_t network, const std::vector<std::uint8_t>& mac) {
  NpciAddress npci;
  npci.network = network;
  npci.length = static_cast<std::uint8_t>(mac.size());
  std::copy(mac.begin(), mac.end(), npci.octets.begin());
  return StationAddress::Routed(npci);
}

// People read a station by its link: an MS/TP MAC as the decimal number on the
// device's address switches, longer MACs as hex octets; machines read the
// MAC as one hex string.
TEST(StationAddress, TextForPeopleAndHexForMachines) {
  struct Case {
    StationAddress station;
    std::string text;
    std::string hex;
  };
  const Case cases[] = {
      {StationAddress::Local({{192, 0, 2, 16}, 47808}), "192.0.2.16:47808", "c0000210bac0"},
      {StationAddress::Local({{10, 0, 0, 255}, 47810}), "10.0.0.255:47810", "0a0000ffbac2"},
      {StationAddress::Mstp(33), "MS/TP 33", "21"},
      {Routed(7001, {33}), "net 7001 mstp 33", "21"},
      {Routed(7001, {0}), "net 7001 mstp 0", "00"},
      {Routed(7001, {255}), "net 7001 mstp 255", "ff"},
      {Routed(5, {0x0a, 0x10}), "net 5 mac 0a:10", "0a10"},
      {Routed(7002, {0x0a, 0x00, 0x01}), "net 7002 mac 0a:00:01", "0a0001"},
      {Routed(65534, {192, 168, 1, 5, 0xba, 0xc0}), "net 65534 mac c0:a8:01:05:ba:c0", "c0a80105bac0"},
      {Routed(5, {}), "net 5", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StationText(c.station), c.text);
    EXPECT_EQ(MacHex(c.station), c.hex) << c.text;
  }
}

}  // namespace
}  // namespace talvik
