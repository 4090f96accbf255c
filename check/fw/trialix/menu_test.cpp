// The test menu: banner and list byte for byte, the echo of the choice, and
// which entry a typed line runs.
#include <ostream>
#include <string>

#include "trialix_fixture.h"

namespace trialix {
namespace {

TEST_F(Booted, BootShowsTheBannerAndTheMenuByteForByte) {
  EXPECT_EQ(boot_console, menu_text());
}

// Every pFunc of g_Menus is pointed at a probe that records its entry's
// number, so that a typed line shows which entry (if any) it runs.
struct ChoiceCase {
  const char* name;
  std::string typed;  // before the carriage return
  int entry;          // 0: none
  std::string echo;   // what the line editor shows
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }


// Each case starts from a snapshot of the booted console: the choices only
// need the menu at its prompt.
class MenuChoice : public Booted, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  MenuChoice() : Booted(true) {}

  static constexpr uint32_t kCell = kScratch;
  static constexpr uint32_t kProbes = kScratch + 0x100;

  void SetUp() override {
    Booted::SetUp();
    h.write32(kCell, kNone);
    uint32_t menus = h.symbol("g_Menus");
    for (uint32_t i = 0; i < 18; i++) {
      put_marker_function(h, kProbes + 0x20 * i, kCell, i + 1);
      h.write32(menus + 8 * i, kProbes + 0x20 * i);
    }
  }
};

TEST_P(MenuChoice, RunsTheChosenEntryAndShowsTheMenuAgain) {
  const auto& c = GetParam();
  ASSERT_TRUE(select(c.typed));
  EXPECT_EQ(shown, c.echo + "\r\n\r\n" + menu_text());
  EXPECT_EQ(h.read32(kCell), c.entry ? (uint32_t)c.entry : kNone);
}

INSTANTIATE_TEST_SUITE_P(
    Trialix, MenuChoice,
    ::testing::Values(ChoiceCase{"First", "1", 1, "1"},
                      ChoiceCase{"Keyboard", "2", 2, "2"},
                      ChoiceCase{"Last", "18", 18, "18"},
                      ChoiceCase{"LeadingZeros", "007", 7, "007"},
                      ChoiceCase{"EditedWithBackspace", "12\b8", 18, "12\b \b8"},
                      ChoiceCase{"Zero", "0", 0, "0"},
                      ChoiceCase{"PastTheEnd", "19", 0, "19"},
                      ChoiceCase{"Hundred", "100", 0, "100"},
                      ChoiceCase{"TrailingSpace", "5 ", 0, "5 "},
                      ChoiceCase{"Negative", "-5", 0, "-5"},
                      ChoiceCase{"Empty", "", 0, ""},
                      ChoiceCase{"Hexadecimal", "0x5", 0, "0x5"},
                      ChoiceCase{"TooLongKeeps29Chars", std::string(40, '1'), 0,
                                 std::string(29, '1')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuChoice, EachChoiceShowsTheWholeMenuAgain) {
  for (const char* line : {"3", "19", "17"}) {
    ASSERT_TRUE(select(line));
    EXPECT_EQ(shown, std::string(line) + "\r\n\r\n" + menu_text());
  }
  EXPECT_EQ(h.read32(kCell), 17u);
  EXPECT_TRUE(h.unhandled().empty());
}

}  // namespace
}  // namespace trialix
