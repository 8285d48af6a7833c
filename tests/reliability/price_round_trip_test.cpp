// A price file that loads must load again, to the same table, after the
// price dialog has saved it; names are compared as the reader gives them.
// Escapes in member names are where a saved file could come out different:
// a \u escape of a lone surrogate stands for no character at all.
#include <gtest/gtest.h>

#include "fixture.h"
#include "formats/text_rules.h"
#include "prices/price_file.h"

namespace brelwick::test {
namespace {

struct NameCase {
  const char* why;
  const char* json_name;  // the member name as written in the file
  std::string_view name;  // the model name it gives
};

const NameCase NAME_CASES[] = {
    {"a lone low surrogate", R"(\uDDDD)", "\xEF\xBF\xBD"},
    {"a lone low surrogate between letters", R"(a\uDC00b)", "a\xEF\xBF\xBD" "b"},
    {"a lone low surrogate after a pair", R"(\uD83D\uDE00\uDFFF)", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
    {"a surrogate pair", R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
    {"an escaped accent", R"(caf\u00e9)", "caf\xC3\xA9"},
    {"escaped control characters", R"(\u0000\n\"x)", std::string_view("\0\n\"x", 4)},
};

TEST(PriceFileRoundTrip, EscapedNamesLoadAgainAfterASave) {
  for (const NameCase& c : NAME_CASES) {
    SCOPED_TRACE(c.why);
    TempDir app;
    write_text(app / "prices.json", std::string("{\"") + c.json_name + "\": 1.5}");
    const PriceTable loaded = load_prices(app.path());
    ASSERT_EQ(loaded.size(), DEFAULT_PRICES.size() + 1);
    const std::string& name = loaded.entries().back().first;
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_EQ(name, c.name);

    save_prices(loaded, app.path());
    EXPECT_TRUE(is_valid_utf8(read_text(app / "prices.json")));
    EXPECT_EQ(load_prices(app.path()), loaded);
  }
}

}  // namespace
}  // namespace brelwick::test
