/*
 * Feeds literal texts to the JSON reader and checks what it accepts, what it rejects and what the
 * resulting JsonValue tree holds. parse_json throws JsonParseError where try_parse_json returns an
 * empty optional, and the rejection test holds both to the same verdict. Numbers stay in the tree
 * as their source text until json_integer or json_number converts them. The later tests cover
 * try_parse_json_along, which builds values only along given chains of member names yet must judge
 * the whole text as the full reader does.
 */
#include "formats/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brelwick {
namespace {

TEST(ParseJson, KeepsLiteralsOrderAndDuplicates) {
  const JsonValue doc = parse_json(R"( {"a": 1, "b": [2.50, "x\u00e9", null, true], "a": -0, "c": {}} )");
  ASSERT_TRUE(doc.is_object());
  ASSERT_EQ(doc.members.size(), 4u);
  EXPECT_EQ(doc.members[0].value.text, "1");
  const JsonValue& b = doc.members[1].value;
  ASSERT_EQ(b.items.size(), 4u);
  EXPECT_EQ(b.items[0].text, "2.50");
  EXPECT_EQ(b.items[1].text, "x\xC3\xA9");
  EXPECT_EQ(b.items[2].kind, JsonValue::Kind::null);
  EXPECT_TRUE(b.items[3].boolean);
  ASSERT_NE(doc.find_last("a"), nullptr);
  EXPECT_EQ(doc.find_last("a")->text, "-0");  // the last duplicate wins a lookup
  EXPECT_EQ(json_integer(*doc.find_last("a")), 0);
}

TEST(ParseJson, NonFiniteWordsExactlyAsWritten) {
  const JsonValue doc = parse_json("[NaN, Infinity, -Infinity]");
  ASSERT_EQ(doc.items.size(), 3u);
  EXPECT_TRUE(std::isnan(*json_number(doc.items[0])));
  EXPECT_EQ(*json_number(doc.items[1]), INFINITY);
  EXPECT_EQ(*json_number(doc.items[2]), -INFINITY);
}

TEST(ParseJson, RejectsWhatIsNotJson) {
  struct Case {
    const char* why;
    std::string text;
  };
  // The NUL row needs its explicit length 4; taken as a C string it would end after "{}" and be
  // valid JSON.
  const Case cases[] = {
      {"empty text", ""},
      {"only white space", "  \n"},
      {"trailing comma", "[1,]"},
      {"two values", "{} {}"},
      {"Inf is not a JSON word", "[Inf]"},
      {"-NaN is not a JSON word", "[-NaN]"},
      {"lower-case nan", "[nan]"},
      {"a byte-order mark is not skipped", "\xEF\xBB\xBF{}"},
      {"NUL after the value", std::string("{}\0x", 4)},
      {"raw control character in a string", "[\"a\x01\"]"},
      {"single quotes", "{'a': 1}"},
      {"leading zero", "[01]"},
      {"truncated", "{\"a\": [1, 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(parse_json(c.text), JsonParseError);
    EXPECT_FALSE(try_parse_json(c.text).has_value());
  }
}

TEST(ParseJson, DeepNestingFailsCleanly) {
  // A reader that recurses once per level without a bound could exhaust its stack here. The depth
  // limit is pinned only loosely: 500 levels must parse and 200000 must throw.
  const std::string deep(200000, '[');
  EXPECT_THROW(parse_json(deep + std::string(200000, ']')), JsonParseError);
  const std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_NO_THROW(parse_json(ok));
}

TEST(ParseJson, ErrorNamesTheOffset) {
  try {
    parse_json("{\"a\": x}");
    FAIL() << "no exception";
  } catch (const JsonParseError& e) {
    // Offsets count from zero: in {"a": x} the brace is 0, the colon 4, the space 5 and the stray
    // x 6.
    EXPECT_NE(std::string(e.what()).find("offset 6"), std::string::npos) << e.what();
  }
}

TEST(JsonInteger, OnlyPlainIntegerLiteralsWithin64Bits) {
  struct Case {
    const char* literal;
    std::optional<std::int64_t> value;
  };
  // INT64_MIN still fits, and one above INT64_MAX is refused rather than wrapped. 1.0 and 1e2 have
  // whole values but are refused for the way they are written.
  const Case cases[] = {
      {"[12]", 12},
      {"[-9223372036854775808]", INT64_MIN},
      {"[9223372036854775808]", std::nullopt},
      {"[1.0]", std::nullopt},
      {"[1e2]", std::nullopt},
      {"[\"12\"]", std::nullopt},
      {"[true]", std::nullopt},
      {"[NaN]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(json_integer(parse_json(c.literal).items.at(0)), c.value);
  }
}

}  // namespace
}  // namespace brelwick

namespace brelwick {
namespace {

TEST(ParseJsonAlong, BuildsOnlyTheSpineAndKeepsKinds) {
  // The names are followed from the top-level object down: payload, then info inside it. info is
  // the end of the spine, the object whose scalars are kept.
  static constexpr std::string_view spine[] = {"payload", "info"};
  const auto doc = try_parse_json_along(
      R"({"big": {"x": [1, 2, "s"]}, "payload": {"other": "text", "info": {"n": 5, "deep": {"k": 1}},
          "info": {"n": 6, "t": "kept", "arr": [1]}}, "tail": [NaN]})",
      spine);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[0].value.kind, JsonValue::Kind::object);
  EXPECT_TRUE(doc->members[0].value.members.empty());  // off the spine: bare
  EXPECT_EQ(doc->members[2].value.kind, JsonValue::Kind::array);
  const JsonValue* payload = doc->find_last("payload");
  ASSERT_NE(payload, nullptr);
  // This member lies beside info rather than in it, so its kind is recorded without its content.
  EXPECT_EQ(payload->find_last("other")->kind, JsonValue::Kind::string);
  EXPECT_EQ(payload->find_last("other")->text, "");
  const JsonValue* info = payload->find_last("info");  // the last duplicate
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(json_integer(*info->find_last("n")), 6);
  EXPECT_EQ(info->find_last("t")->text, "kept");
  EXPECT_EQ(info->find_last("arr")->kind, JsonValue::Kind::array);
  EXPECT_TRUE(info->find_last("arr")->items.empty());
}

// Several spines at once: each one's values and its end's scalars are
// built, the branches between them stay bare.
TEST(ParseJsonAlong, SeveralSpinesSharingAPrefix) {
  static constexpr std::string_view a[] = {"p", "a"};
  static constexpr std::string_view b[] = {"p", "b", "c"};
  // The three chains are the empty one, which ends at the top level, p to a, and p to b to c. p
  // and b are only passed through, so their own scalars keep just their kind.
  static constexpr Spine spines[] = {Spine(), Spine(a), Spine(b)};
  const auto doc = try_parse_json_along(
      R"({"t": "top", "o": {"x": 1}, "p": {"s": "mid", "a": {"n": 1, "d": {"k": 2}}, "b": {"m": 3, "c": {"z": "end"}}}})",
      std::span<const Spine>(spines));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->find_last("t")->text, "top");  // the empty spine: top-level scalars
  EXPECT_TRUE(doc->find_last("o")->members.empty());
  const JsonValue* p = doc->find_last("p");
  EXPECT_EQ(p->find_last("s")->text, "");  // no spine ends at p
  EXPECT_EQ(json_integer(*p->find_last("a")->find_last("n")), 1);
  EXPECT_TRUE(p->find_last("a")->find_last("d")->members.empty());
  EXPECT_EQ(p->find_last("b")->find_last("m")->text, "");  // on the way, not the end
  EXPECT_EQ(p->find_last("b")->find_last("c")->find_last("z")->text, "end");
  // A spine's chain must be of objects: an array on the way ends it.
  const auto arrays = try_parse_json_along(R"({"p": [{"a": {"n": 1}}]})", std::span<const Spine>(spines));
  ASSERT_TRUE(arrays.has_value());
  // front() relies on the array holding an entry for its one object. That object stays bare
  // although the text gives it a member a, since the chain p, a does not run through an array.
  EXPECT_TRUE(arrays->find_last("p")->items.front().members.empty());
}

TEST(ParseJsonAlong, StillRejectsInvalidTextOffTheSpine) {
  static constexpr std::string_view spine[] = {"payload"};
  // Each fault lies under x, outside the spine, where nothing is built. In the last text the
  // string closes at the quote before payload, which leaves a bare word after a complete value.
  for (const char* text : {R"({"x": [Inf], "payload": {}})", R"({"x": {"a": 1,}, "payload": {}})",
                           R"({"x": "unterminated, "payload": {}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(try_parse_json_along(text, spine).has_value());
  }
}

}  // namespace
}  // namespace brelwick

namespace brelwick {
namespace {

// The spine reader has a fast path for plain JSON and falls back to the full
// reader otherwise; either way it must accept exactly what the full reader
// accepts and give the same values along the spine.
TEST(ParseJsonAlong, AcceptsExactlyWhatTheFullReaderAccepts) {
  static constexpr std::string_view spine[] = {"a", "b"};
  // Rows need not be valid JSON, because the two readers are compared with each other and not with
  // a fixed answer. They include non-finite words, lone surrogates, text after the value and a
  // repeated name.
  const std::string texts[] = {
      R"({"a": {"b": {"n": 12, "f": -0.5e3, "s": "x\u00e9\n", "big": 123456789012345678901234567890}}})",
      R"({"a": {"b": {"n": NaN, "m": -Infinity}}})",
      R"({"a": {"b": {"n": Inf}}})",
      R"({"a": {"b": {"n": -NaN}}})",
      R"({"a": {"b": {"n": 1}}, "z": [Infinity]})",
      R"({"a": {"b": {"s": "\udc00 lone"}}})",
      R"({"a": {"b": {"s": "\ud800 lone"}}})",
      R"({"a": {"b": {"n": 01}}})",
      R"({"a": {"b": 1}, "a": {"b": {"n": 2}}})",
      std::string("{\"a\": {\"b\": {\"n\": 1}}}\0 trailing", 33),
      R"({"a": {"b": {"n": 1}}} {"x": 1})",
      R"([{"a": {"b": {}}}])",
      "  {\"a\":{\"b\":{\"n\":7}}}\r",
      std::string(3000, '[') + std::string(3000, ']'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto full = try_parse_json(text);
    const auto along = try_parse_json_along(text, spine);
    // Fatal on purpose: the code below dereferences along after testing only full, which is sound
    // only if both hold a value or neither does.
    ASSERT_EQ(full.has_value(), along.has_value());
    if (!full || !full->is_object()) continue;
    const JsonValue* full_b = full->find_last("a") ? full->find_last("a")->find_last("b") : nullptr;
    const JsonValue* along_b = along->find_last("a") ? along->find_last("a")->find_last("b") : nullptr;
    ASSERT_EQ(full_b == nullptr, along_b == nullptr);
    if (full_b == nullptr) continue;
    EXPECT_EQ(full_b->kind, along_b->kind);
    // The sizes must agree first, as the loop indexes both member lists by the count of full_b.
    ASSERT_EQ(full_b->members.size(), along_b->members.size());
    for (std::size_t i = 0; i < full_b->members.size(); ++i) {
      EXPECT_EQ(full_b->members[i].name, along_b->members[i].name);
      EXPECT_EQ(full_b->members[i].value.kind, along_b->members[i].value.kind);
      // Comparing the text instead of converted values also covers the 30-digit integer, which
      // json_integer would refuse.
      EXPECT_EQ(full_b->members[i].value.text, along_b->members[i].value.text);
    }
  }
}

}  // namespace
}  // namespace brelwick
