// The price-file reader on arbitrary bytes.
//
// load_prices may only fail with PriceFileError, and only when the bytes
// (after one byte-order mark) are not UTF-8, not one JSON value, not an
// object, or when a model's value is an object that is no price by kind. A
// table that it reads must keep the built-in models in their
// places, and writing that table and reading it back must give the same
// table again (NaN compared as NaN).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "formats/json_reader.h"
#include "formats/text_rules.h"
#include "prices/price_file.h"

namespace fs = std::filesystem;

namespace {

const fs::path& app_dir() {
  static const fs::path dir = [] {
    fs::path made = fs::temp_directory_path() / ("brelwick-fuzz-prices-" + std::to_string(::getpid()));
    fs::create_directories(made);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(app_dir(), ec);
    });
    return made;
  }();
  return dir;
}

void write_price_file(std::string_view content) {
  std::ofstream out(app_dir() / "prices.json", std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) std::abort();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool same_price(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool same_kind(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_price(*a, *b));
}

bool same_table(const brelwick::PriceTable& a, const brelwick::PriceTable& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.entries()[i].first != b.entries()[i].first) return false;
    const brelwick::ModelPrice& x = a.entries()[i].second;
    const brelwick::ModelPrice& y = b.entries()[i].second;
    if (x.by_kind != y.by_kind || !same_price(x.input, y.input) || !same_kind(x.cached_input, y.cached_input) ||
        !same_kind(x.output, y.output))
      return false;
  }
  return true;
}

// Whether a kind's value reads as a number: a JSON number, true or false,
// or a number text.
bool kind_number(const brelwick::JsonValue& value) {
  using Kind = brelwick::JsonValue::Kind;
  if (value.kind == Kind::number || value.kind == Kind::boolean) return true;
  return value.kind == Kind::string && brelwick::parse_number_text(value.text).has_value();
}

// Whether an object is a price by kind: only the three kinds, input among
// them, each a number.
bool kind_price(const brelwick::JsonValue& value) {
  bool input = false;
  for (const auto& member : value.members) {
    if (member.name != "input" && member.name != "cached_input" && member.name != "output") return false;
    if (!kind_number(member.value)) return false;
    input = input || member.name == "input";
  }
  return input;
}

// Whether the text must be refused, decided without load_prices.
bool malformed(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!brelwick::is_valid_utf8(text)) return true;
  const auto doc = brelwick::try_parse_json(text);
  if (!doc || !doc->is_object()) return true;
  // Of a name given twice only the last value counts.
  for (std::size_t i = 0; i < doc->members.size(); ++i) {
    const auto& member = doc->members[i];
    bool later = false;
    for (std::size_t j = i + 1; j < doc->members.size() && !later; ++j) later = doc->members[j].name == member.name;
    if (!later && member.value.is_object() && !kind_price(member.value)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  write_price_file(content);

  brelwick::PriceTable table;
  try {
    table = brelwick::load_prices(app_dir());
  } catch (const brelwick::PriceFileError& error) {
    if (!malformed(content)) fail("a well-formed price file was refused");
    if (error.path() != app_dir() / "prices.json") fail("the failure does not name the price file");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected failure: %s\n", error.what());
    std::abort();
  }
  if (malformed(content)) fail("a malformed price file was accepted");

  // Built-in models stay in their places whatever the file sets.
  const auto& defaults = brelwick::DEFAULT_PRICES.entries();
  if (table.size() < defaults.size()) fail("built-in models went missing");
  for (std::size_t i = 0; i < defaults.size(); ++i)
    if (table.entries()[i].first != defaults[i].first) fail("a built-in model moved");

  // Every name is trimmed and no name occurs twice.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string& name = table.entries()[i].first;
    if (brelwick::trim(name) != name) fail("a model name was not trimmed");
    for (std::size_t j = 0; j < i; ++j)
      if (table.entries()[j].first == name) fail("a model name occurs twice");
  }

  // What the price dialog would write reads back as the same table.
  write_price_file(brelwick::price_file_text(table));
  brelwick::PriceTable again;
  try {
    again = brelwick::load_prices(app_dir());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "a written price file does not read back: %s\n", error.what());
    std::abort();
  }
  if (!same_table(table, again)) fail("a written price file reads back differently");
  return 0;
}
