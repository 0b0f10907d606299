#include "views/contents/sources/hex_color.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

struct ColorCase {
  const char* hex;
  std::optional<uint32_t> value;  // nothing: cannot be parsed
};

TEST(HexColor, ColourStringsAsTabled) {
  const ColorCase cases[] = {
      {"#ff0000", 0xFFFF0000},   // six digits are opaque
      {"FF0000", 0xFFFF0000},
      {"#ff000080", 0xFF000080},  // eight digits as written: opaque dark blue
      {"#80FF0000", 0x80FF0000},  // half-transparent red
      {"123456789", 0xFF000000},  // more than eight: opaque black
      {"#zzzzzzzzz", 0xFF000000},  // the count decides before the digits are read
      {"", 0},
      {"#0F0", 0x00000F0},  // three digits as written: alpha 0
      {"##ff#00#00", 0xFFFF0000},  // every "#" goes
      {"#", std::nullopt},  // nothing left to read
      {"zz", std::nullopt},
      {"#GG0000", std::nullopt},
      {"-1", std::nullopt},  // a sign is no digit
      {" ff0000", std::nullopt},
      {"#ééééé", std::nullopt},  // five characters in ten bytes: not more than eight
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(getColorFromHex(c.hex), c.value);
  }
}

TEST(HexColor, UnparseableStringGivesTransparentAndOneErrorLine) {
  VirtualSide side;
  for (const char* hex : {"#", "zz", "#GG0000"}) {
    SCOPED_TRACE(hex);
    side.sender().clear();
    const QColor color = hexColor(hex);
    EXPECT_EQ(color.rgba(), 0u);
    const auto logs = side.sender().logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["level"], static_cast<int>(LogLevel::error));
    EXPECT_NE(logs[0]["message"].get<std::string>().find(hex), std::string::npos) << logs[0].dump();
  }
  for (const char* hex : {"", "#ff000080"}) {
    SCOPED_TRACE(hex);
    side.sender().clear();
    EXPECT_EQ(hexColor(hex).rgba(), *getColorFromHex(hex));
    EXPECT_TRUE(side.sender().logs().empty());
  }
}

}  // namespace
}  // namespace korvanta
