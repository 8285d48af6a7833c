// The price table and the price file.
#include "prices/price_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"
#include "formats/file_io.h"
#include "formats/json_reader.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::make_database;
using test::ScopedEnv;
using test::snapshot_tree;
using test::TempDir;
using test::write_text;

// Googletest builds a new fixture object for each test, so every test starts with its own
// directory. load() writes prices.json there and reads it back through load_prices, letting its
// exceptions through; a test may call it repeatedly, each time with new content.
class Prices : public ::testing::Test {
 protected:
  TempDir app;
  PriceTable load(std::string_view file_content) {
    write_text(app / "prices.json", file_content);
    return load_prices(app.path());
  }
};

TEST_F(Prices, DefaultsWithoutAFile) {
  const PriceTable prices = load_prices(app.path());
  EXPECT_EQ(prices, DEFAULT_PRICES);
  ASSERT_EQ(prices.size(), 4u);
  // The position matters as well as the price: later tests expect an override of this model to
  // stay third.
  EXPECT_EQ(prices.entries()[2], (PriceTable::Entry{"gpt-5.5", 2.5}));
}

TEST_F(Prices, FileOverridesInPlaceAndAppends) {
  // A single byte-order mark is accepted, names are trimmed and the text "3" is read as a number.
  // Null, text that is no number and an array are skipped without failing the file, while true
  // counts as 1.
  const PriceTable prices = load(
      "\xEF\xBB\xBF{\" gpt-5.5 \": \"3\", \"my-model\": 1, \"skip-null\": null, \"skip-text\": \"abc\",\n"
      " \"flag\": true, \"dup\": 1, \"x\": 2, \"dup\": 5, \"inf\": Infinity, \"arr\": [1]}");
  // Known names keep their place and new ones follow in file order. "dup" stays where it first
  // appeared, before "x", but carries its last value, 5.
  const std::vector<PriceTable::Entry> expected = {
      {"deepseek-v4-flash", 0.055}, {"deepseek-v4-pro", 0.15}, {"gpt-5.5", 3.0}, {"gpt-5.4", 2.0},
      {"my-model", 1.0},            {"flag", 1.0},             {"dup", 5.0},    {"x", 2.0},
      {"inf", INFINITY},
  };
  EXPECT_EQ(prices.entries(), expected);
}

TEST_F(Prices, NamesThatTrimAlikeApplyInOrder) {
  // These are two different JSON keys that become one only after trimming, so the later value wins
  // and the table grows by one: 4 + 1 = 5.
  const PriceTable prices = load(R"({"m": 1, " m": 2})");
  EXPECT_EQ(prices.find("m"), 2.0);
  EXPECT_EQ(prices.size(), 5u);
}

TEST_F(Prices, MalformedFilesFail) {
  using Kind = PriceFileError::Kind;
  struct Case {
    const char* why;
    std::string content;
    Kind kind;
  };
  // Only one byte-order mark is removed, so a second one reaches the JSON reader and fails there.
  // The bare word Infinity is accepted in a file, but the short form Inf is not, although
  // parse_number_text takes "INF" as text.
  const Case cases[] = {
      {"an array", "[]", Kind::not_object},
      {"empty", "", Kind::not_json},
      {"a syntax error", "{\"a\": }", Kind::not_json},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", Kind::not_json},
      {"invalid UTF-8 in a name", "{\"\xFF\": 1}", Kind::not_utf8},
      {"a bare Inf", "{\"a\": Inf}", Kind::not_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // This call proves that the load fails and that callers catching JsonParseError see it. The
    // try block below would pass silently if nothing were thrown; it is there to inspect the
    // fields.
    EXPECT_THROW(load(c.content), JsonParseError);
    try {
      load(c.content);
    } catch (const PriceFileError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.path(), app / "prices.json");
      // A fault in the JSON text comes with the reader's description.
      EXPECT_EQ(e.reason().empty(), c.kind != Kind::not_json) << e.what();
    }
  }
}

TEST_F(Prices, ObjectsArePricesByKind) {
  // Inside an object the values follow the same reading rules as plain prices: " 8 " is trimmed
  // and parsed, and true counts as 1. The order of the kinds is free, and a repeated kind keeps
  // its last value, so "k-dup" has input 4.
  const PriceTable prices = load(
      "{\"gpt-5.5\": {\"input\": 2.5, \"cached_input\": 0.25, \"output\": 20},\n"
      " \" k-text \": {\"output\": \" 8 \", \"input\": \"1\"},\n"
      " \"k-input\": {\"input\": 3},\n"
      " \"k-dup\": {\"input\": 1, \"input\": 4, \"cached_input\": true},\n"
      " \"blended\": 7}");
  // kinds() takes input, cached input and output in that order; nullopt marks a kind the file left
  // out, which is not the same as a price of 0.
  const std::vector<PriceTable::Entry> expected = {
      {"deepseek-v4-flash", 0.055},
      {"deepseek-v4-pro", 0.15},
      {"gpt-5.5", ModelPrice::kinds(2.5, 0.25, 20.0)},  // in place of the built-in blended price
      {"gpt-5.4", 2.0},
      {"k-text", ModelPrice::kinds(1.0, std::nullopt, 8.0)},
      {"k-input", ModelPrice::kinds(3.0)},
      {"k-dup", ModelPrice::kinds(4.0, 1.0)},
      {"blended", 7.0},
  };
  EXPECT_EQ(prices.entries(), expected);
  // A kind left out costs what input costs.
  EXPECT_EQ(prices.find("k-text")->cached_input_rate(), 1.0);
  EXPECT_EQ(prices.find("k-input")->output_rate(), 3.0);
  // One entry priced by kind is enough, even with blended prices beside it.
  EXPECT_TRUE(prices.has_kind_prices());
  EXPECT_FALSE(DEFAULT_PRICES.has_kind_prices());
}

TEST_F(Prices, MalformedPriceByKindFailsNamingTheModel) {
  using Kind = PriceFileError::Kind;
  struct Case {
    const char* value;
    Kind kind;
    const char* reason;
  };
  // Kind names must match exactly, so "Input" is unknown. Null is an error here, whereas a null in
  // place of a whole price is merely skipped. The reason carries the offending kind and stays
  // empty when input is missing.
  const Case cases[] = {
      {"{}", Kind::kind_without_input, ""},
      {R"({"output": 8})", Kind::kind_without_input, ""},
      {R"({"input": 1, "cache_input": 0.1})", Kind::unknown_kind, "cache_input"},
      {R"({"Input": 1})", Kind::unknown_kind, "Input"},
      {R"({"input": null})", Kind::kind_not_number, "input"},
      {R"({"input": 1, "output": "abc"})", Kind::kind_not_number, "output"},
      {R"({"input": 1, "cached_input": [0.1]})", Kind::kind_not_number, "cached_input"},
      {R"({"input": {"input": 1}})", Kind::kind_not_number, "input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      // The valid "ok" entry does not rescue the file: one faulty object makes the whole load
      // throw.
      load(std::string(R"({"ok": 1, " my model ": )") + c.value + "}");
      // ADD_FAILURE records the problem and carries on, so the remaining cases still run; FAIL
      // would return from the test.
      ADD_FAILURE() << "no failure";
    } catch (const PriceFileError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.model(), " my model ");  // as the file spells it
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_EQ(e.path(), app / "prices.json");
      EXPECT_NE(std::string(e.what()).find("\" my model \""), std::string::npos) << e.what();
    }
  }
  // Only the value that counts is looked at: a bad object given first and
  // replaced by a number later is no fault.
  EXPECT_EQ(load(R"({"m": {"bad": 1}, "m": 2})").find("m"), 2.0);
}

TEST_F(Prices, PricesByKindWriteAsObjectsAndReadBack) {
  // Kinds that are not set must be left out when writing. Written as null they would make the next
  // load fail with kind_not_number.
  const PriceTable table = {
      {"blended", 2.0},
      {"all", ModelPrice::kinds(2.5, 0.25, 20.0)},
      {"some", ModelPrice::kinds(1.0, std::nullopt, 8.0)},
      {"input-only", ModelPrice::kinds(0.5)},
  };
  save_prices(table, app.path());
  EXPECT_EQ(test::read_text(app / "prices.json"),
            "{\n  \"blended\": 2.0,\n"
            "  \"all\": {\n    \"input\": 2.5,\n    \"cached_input\": 0.25,\n    \"output\": 20.0\n  },\n"
            "  \"some\": {\n    \"input\": 1.0,\n    \"output\": 8.0\n  },\n"
            "  \"input-only\": {\n    \"input\": 0.5\n  }\n}");
  const PriceTable back = load_prices(app.path());
  // Loading merges the file into the built-in prices, so the two tables cannot be compared as a
  // whole; each saved model is looked up instead.
  for (const auto& [model, price] : table) EXPECT_EQ(back.find(model), price) << model;
}

TEST_F(Prices, UnreadableFileGivesDefaults) {
  fs::create_directories(app / "prices.json");  // a directory cannot be read as a file
  // A file that cannot be read counts as absent, unlike one that can be read but is malformed,
  // which throws.
  EXPECT_EQ(load_prices(app.path()), DEFAULT_PRICES);
}

TEST_F(Prices, SavedTableReadsBackAndReplacesTheFile) {
  PriceTable table = {{"b", 2.0}, {"a", 1e-05}, {"n", NAN}, {"i", -INFINITY}};
  // The longer old text would leave a tail behind the new JSON if the save overwrote the file
  // without shortening it.
  write_text(app / "prices.json", "old content that is longer than the new one ......................");
  save_prices(table, app.path());
  EXPECT_EQ(test::read_text(app / "prices.json"),
            "{\n  \"b\": 2.0,\n  \"a\": 1e-05,\n  \"n\": NaN,\n  \"i\": -Infinity\n}");
  const PriceTable back = load_prices(app.path());
  EXPECT_EQ(back.find("b"), 2.0);
  EXPECT_EQ(back.find("i"), -INFINITY);
  EXPECT_TRUE(std::isnan(back.find("n")->input));
  EXPECT_EQ(price_file_text(PriceTable{}), "{}");
}

TEST_F(Prices, FailedSaveKeepsTheOldFile) {
  // A directory in the way of the rename: the old price file elsewhere is
  // untouched and no temporary file stays behind.
  TempDir other;
  fs::create_directories(other / "prices.json" / "child");
  EXPECT_THROW(save_prices(DEFAULT_PRICES, other.path()), FileError);
  EXPECT_TRUE(fs::is_directory(other / "prices.json"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(other.path())) ++entries;
  // The one entry is the prices.json directory itself; a temporary file left behind would make it
  // two.
  EXPECT_EQ(entries, 1u);
}

// Without an application directory there is no price file: one in the
// working directory is not the program's, and a save has nowhere to go.
TEST(PricesWithoutAppDir, DefaultsAndAFailingSave) {
  TempDir work;
  write_text(work / "prices.json", R"({"gpt-5.5": 99})");
  // The working directory belongs to the whole process, so it is restored before the checks below
  // and before the temporary directory goes away. An ASSERT between the two changes could return
  // early and leave later tests in the wrong place.
  const fs::path previous = fs::current_path();
  fs::current_path(work.path());
  const PriceTable loaded = load_prices(fs::path());
  EXPECT_THROW(save_prices(DEFAULT_PRICES, fs::path()), FileError);
  fs::current_path(previous);
  EXPECT_EQ(loaded, DEFAULT_PRICES);
  // Shows that the failed save did not fall back to writing into the working directory.
  EXPECT_EQ(test::read_text(work / "prices.json"), R"({"gpt-5.5": 99})");
}

// Many models, many repeats: positions and last values as in a small table.
TEST(PriceTableIndex, KeepsInsertionOrderAndLastValues) {
  PriceTable table;
  // Each of the 5000 names is set four times, and the last round starts at i = 15000. So "m17"
  // ends at 15000 + 17 = 15017, while its position still comes from the first round.
  for (int i = 0; i < 20000; ++i) table.set("m" + std::to_string(i % 5000), i);
  ASSERT_EQ(table.size(), 5000u);
  EXPECT_EQ(table.entries()[0], (PriceTable::Entry{"m0", 15000.0}));
  EXPECT_EQ(table.entries()[4999], (PriceTable::Entry{"m4999", 19999.0}));
  EXPECT_EQ(table.find("m17"), 15017.0);
  EXPECT_EQ(table.find("m5000"), std::nullopt);
  // A copy must own its entries and its lookup: changing "m3" in the copy has to be visible there
  // and leave the original at 15003.
  PriceTable copy = table;
  copy.set("m3", 1.0);
  EXPECT_EQ(copy.find("m3"), 1.0);
  EXPECT_EQ(table.find("m3"), 15003.0);
  EXPECT_NE(copy, table);
}

}  // namespace
}  // namespace brelwick
