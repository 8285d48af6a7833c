// The price table: yuan per million tokens by model name, the built-in
// prices, and the price file (prices.json) that overrides them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/json_reader.h"
#include "prices/model_price.h"

namespace brelwick {

// Model name to price in yuan per million tokens (blended or by kind), in
// insertion order. Setting a name that is present keeps its position; a new
// name goes to the end.
class PriceTable {
 public:
  using Entry = std::pair<std::string, ModelPrice>;

  PriceTable() = default;
  PriceTable(std::initializer_list<Entry> entries);

  void set(std::string_view model, ModelPrice price);
  std::optional<ModelPrice> find(std::string_view model) const;
  bool contains(std::string_view model) const { return positions_.find(model) != positions_.end(); }
  // Whether some model is priced by kind.
  bool has_kind_prices() const;

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // The position index follows from the entries, so equal entries are equal
  // tables.
  friend bool operator==(const PriceTable& a, const PriceTable& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<Entry> entries_;
  // Name to position in entries_, so that a table of many models is built
  // in linear time.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> positions_;
};

// A price file that is there but malformed, with its path and what is wrong.
// A JsonParseError, as the file's text is what failed.
class PriceFileError : public JsonParseError {
 public:
  enum class Kind {
    not_utf8,    // the text is no valid UTF-8
    not_json,    // reason() is the JSON reader's description
    not_object,  // the top-level value is no object
    // A model's price given as an object that is no price by kind; model()
    // names it as the file does, reason() the member at fault.
    kind_without_input,  // the object has no "input"
    unknown_kind,        // reason() is a member name other than the three kinds
    kind_not_number,     // reason() is the kind whose value is no number
  };
  PriceFileError(Kind kind, const std::filesystem::path& file, std::string reason = {});
  PriceFileError(Kind kind, const std::filesystem::path& file, std::string model, std::string reason);
  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  const std::string& model() const { return model_; }

 private:
  Kind kind_;
  std::filesystem::path path_;
  std::string model_;
  std::string reason_;
};

// The names of the kinds in a price by kind, as the price file spells them.
inline constexpr std::string_view KIND_INPUT = "input";
inline constexpr std::string_view KIND_CACHED_INPUT = "cached_input";
inline constexpr std::string_view KIND_OUTPUT = "output";

// The built-in prices, in this order ("gpt-5.5" before "gpt-5.4").
extern const PriceTable DEFAULT_PRICES;

inline constexpr std::string_view PRICE_FILE_NAME = "prices.json";

// A price file larger than this is refused rather than read.
inline constexpr std::uint64_t PRICE_FILE_MAX_SIZE = 16 * 1024 * 1024;

// The built-in prices overridden by prices.json in `app_dir` (by default
// price_dir(): the application directory, or in a packaged build the user's
// configuration directory; an empty path means there is none). Raises
// PriceFileError for a malformed price file and
// FileTooLargeError for one beyond PRICE_FILE_MAX_SIZE; a missing or
// unreadable one, or one that is no regular file, gives the built-in table.
PriceTable load_prices();
PriceTable load_prices(const std::filesystem::path& app_dir);

// The price file's content for a table: one member per model in table order,
// a blended price as a number, a price by kind as an object of the kinds it
// gives; no byte-order mark, no line break at the end.
std::string price_file_text(const PriceTable& prices);

// Writes the table as prices.json in `app_dir`, replacing the old file in one
// step. Raises FileError on failure (an empty `app_dir` included); the old
// file then stays as it was.
void save_prices(const PriceTable& prices, const std::filesystem::path& app_dir);

}  // namespace brelwick
