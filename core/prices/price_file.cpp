// The price table: the built-in prices, the price file that overrides them,
// and the file's layout as the price dialog writes it.
#include "prices/price_file.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "formats/file_io.h"
#include "formats/json_reader.h"
#include "formats/json_value.h"
#include "formats/json_writer.h"
#include "formats/text_rules.h"
#include "prices/price_location.h"

namespace brelwick {

namespace fs = std::filesystem;

PriceTable::PriceTable(std::initializer_list<Entry> entries) {
  for (const auto& [model, price] : entries) set(model, price);
}

void PriceTable::set(std::string_view model, ModelPrice price) {
  const auto [found, added] = positions_.try_emplace(std::string(model), entries_.size());
  if (!added) {
    entries_[found->second].second = price;
    return;
  }
  entries_.emplace_back(std::string(model), price);
}

std::optional<ModelPrice> PriceTable::find(std::string_view model) const {
  const auto found = positions_.find(model);
  if (found == positions_.end()) return std::nullopt;
  return entries_[found->second].second;
}

bool PriceTable::has_kind_prices() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.second.by_kind; });
}

const PriceTable DEFAULT_PRICES = {
    {"deepseek-v4-flash", 0.055},
    {"deepseek-v4-pro", 0.15},
    {"gpt-5.5", 2.5},
    {"gpt-5.4", 2.0},
};

namespace {

// A price from a member's value: numbers as they are, true 1 and false 0,
// texts when they are number texts; nothing for anything else.
std::optional<double> price_value(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::number:
      return json_number(value);
    case JsonValue::Kind::boolean:
      return value.boolean ? 1.0 : 0.0;
    case JsonValue::Kind::string:
      return parse_number_text(value.text);
    default:
      return std::nullopt;
  }
}

// A model's price from a member's value: a number (as price_value reads it)
// is blended, an object a price by kind; nothing for values that are
// neither. An object that is no price by kind is a malformed file: its kinds
// must be among input, cached_input and output, input must be there, and
// every kind given must read as a number. A kind given twice counts with its
// last value, as a model given twice does.
std::optional<ModelPrice> model_price(std::string_view model, const JsonValue& value, const fs::path& file) {
  if (!value.is_object()) {
    if (auto price = price_value(value)) return ModelPrice(*price);
    return std::nullopt;
  }
  std::optional<double> input, cached_input, output;
  for (const auto& kind : value.members) {
    std::optional<double>* slot = kind.name == KIND_INPUT          ? &input
                                  : kind.name == KIND_CACHED_INPUT ? &cached_input
                                  : kind.name == KIND_OUTPUT       ? &output
                                                                   : nullptr;
    if (slot == nullptr) throw PriceFileError(PriceFileError::Kind::unknown_kind, file, std::string(model), kind.name);
    *slot = price_value(kind.value);
    if (!*slot) throw PriceFileError(PriceFileError::Kind::kind_not_number, file, std::string(model), kind.name);
  }
  if (!input) throw PriceFileError(PriceFileError::Kind::kind_without_input, file, std::string(model), {});
  return ModelPrice::kinds(*input, cached_input, output);
}

}  // namespace

namespace {

std::string describe(PriceFileError::Kind kind, const fs::path& file, const std::string& reason) {
  switch (kind) {
    case PriceFileError::Kind::not_utf8: return file.string() + ": not valid UTF-8";
    case PriceFileError::Kind::not_json: return file.string() + ": " + reason;
    case PriceFileError::Kind::not_object: return file.string() + ": the top level is no JSON object";
    case PriceFileError::Kind::kind_without_input: return file.string() + ": a price by kind has no input: " + reason;
    case PriceFileError::Kind::unknown_kind: return file.string() + ": a price by kind has an unknown kind: " + reason;
    case PriceFileError::Kind::kind_not_number:
      return file.string() + ": a kind's price is no number: " + reason;
  }
  return file.string();
}

}  // namespace

PriceFileError::PriceFileError(Kind kind, const fs::path& file, std::string reason)
    : JsonParseError(describe(kind, file, reason)), kind_(kind), path_(file), reason_(std::move(reason)) {}

PriceFileError::PriceFileError(Kind kind, const fs::path& file, std::string model, std::string reason)
    : JsonParseError(describe(kind, file, "model \"" + model + "\"" + (reason.empty() ? "" : ", " + reason))),
      kind_(kind),
      path_(file),
      model_(std::move(model)),
      reason_(std::move(reason)) {}

PriceTable load_prices() { return load_prices(price_dir()); }

PriceTable load_prices(const fs::path& app_dir) {
  PriceTable prices = DEFAULT_PRICES;
  // Without an application directory there is no price file.
  if (app_dir.empty()) return prices;
  const fs::path file = app_dir / PRICE_FILE_NAME;
  if (!path_exists(file)) return prices;
  std::string text;
  try {
    text = read_regular_file(file, PRICE_FILE_MAX_SIZE);
  } catch (const FileTooLargeError&) {
    throw;  // a file this large is refused, not taken for a missing one
  } catch (const FileError&) {
    return prices;  // an unreadable price file means the built-in prices
  }
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!is_valid_utf8(body)) throw PriceFileError(PriceFileError::Kind::not_utf8, file);
  JsonValue doc;
  try {
    doc = parse_json(body);
  } catch (const JsonParseError& e) {
    throw PriceFileError(PriceFileError::Kind::not_json, file, e.what());
  }
  if (!doc.is_object()) throw PriceFileError(PriceFileError::Kind::not_object, file);

  // A name given twice counts once, at its first place, with its last value.
  std::vector<std::pair<std::string_view, const JsonValue*>> members;
  std::unordered_map<std::string_view, std::size_t> first_position;
  for (const auto& member : doc.members) {
    const auto [found, added] = first_position.try_emplace(member.name, members.size());
    if (added)
      members.emplace_back(member.name, &member.value);
    else
      members[found->second].second = &member.value;
  }
  for (const auto& [name, value] : members) {
    if (auto price = model_price(name, *value, file)) prices.set(trim(name), *price);
  }
  return prices;
}

std::string price_file_text(const PriceTable& prices) {
  JsonValue doc = JsonValue::object();
  for (const auto& [model, price] : prices) {
    if (!price.by_kind) {
      doc.add(model, JsonValue::from_double(price.input));
      continue;
    }
    JsonValue kinds = JsonValue::object();
    kinds.add(std::string(KIND_INPUT), JsonValue::from_double(price.input));
    if (price.cached_input) kinds.add(std::string(KIND_CACHED_INPUT), JsonValue::from_double(*price.cached_input));
    if (price.output) kinds.add(std::string(KIND_OUTPUT), JsonValue::from_double(*price.output));
    doc.add(model, std::move(kinds));
  }
  return to_json_text(doc);
}

void save_prices(const PriceTable& prices, const fs::path& app_dir) {
  if (app_dir.empty()) throw FileError(FileOperation::write, fs::path(PRICE_FILE_NAME), ENOENT);
  write_file_atomically(app_dir / PRICE_FILE_NAME, price_file_text(prices));
}

}  // namespace brelwick
