// A small command-line parser with the usual long-option conventions.
//
// It is hand-written because no packaged parser gives these exact rules
// together: long options shortened to any unique prefix with an exact name
// always winning over a longer one it begins, values that look like negative
// numbers taken as values rather than options, choice lists, whole numbers
// read with the shared text rules, and help / usage errors that the caller
// turns into exit statuses 0 and 2 without the parser ending the process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brelwick {

enum class OptionAction {
  help,        // prints the help and ends the run
  store_true,  // a flag
  store,       // takes one value; the last one given counts
  append,      // takes one value each time; all of them count, in order
};

enum class ValueKind {
  text,
  whole_number,  // read with parse_whole_number; anything else is a usage error
};

struct OptionSpec {
  std::vector<std::string> names;  // e.g. {"-h", "--help"} or {"--days"}
  OptionAction action = OptionAction::store_true;
  std::string dest;                  // key of the parsed value
  std::string metavar;               // value name; the choice list when empty
  std::vector<std::string> choices;  // allowed values; empty means any
  ValueKind kind = ValueKind::text;
  std::string help;
};

struct OptionValue {
  std::string text;
  std::optional<std::int64_t> whole;  // set for ValueKind::whole_number
};

struct ParsedOptions {
  std::set<std::string> flags;                                 // dests of given flags
  std::map<std::string, std::vector<OptionValue>> values;  // every value, in order

  bool flag(const std::string& dest) const { return flags.count(dest) != 0; }
  // The last value given for `dest`, if any.
  const OptionValue* last(const std::string& dest) const;
  // Every value given for `dest`, in command-line order.
  std::vector<std::string> all(const std::string& dest) const;
};

struct ParseResult {
  enum class Status { ok, help, usage_error };
  Status status = Status::ok;
  std::string message;  // the usage error's message, without the prefix
  ParsedOptions options;
};

class OptionParser {
 public:
  OptionParser(std::string prog, std::string description);

  void add_option(OptionSpec def);

  // Never ends the process and never prints: the caller decides what the
  // help and the usage errors do.
  ParseResult parse(const std::vector<std::string>& args) const;

  // "usage: prog [-h] ..." wrapped at 78 columns, ending with a line break.
  std::string usage() const;
  // Usage, description and the option list, ending with a line break.
  std::string help() const;
  // The usage followed by "prog: error: message" and a line break.
  std::string usage_error(std::string_view message) const;

  const std::string& prog() const { return prog_; }

 private:
  struct Match {
    const OptionSpec* def = nullptr;  // null for an unknown option
    std::string name;                  // the option name as matched
    std::optional<std::string> explicit_value;  // the part after '='
  };

  // Classifies one argument: nullopt for a value or positional argument, a
  // Match for an option (known or not). Sets `error` for an ambiguous prefix.
  std::optional<Match> classify(const std::string& arg, std::string& error) const;
  std::string invocation(const OptionSpec& def) const;
  std::string value_name(const OptionSpec& def) const;

  std::string prog_;
  std::string description_;
  std::vector<OptionSpec> specs_;
};

}  // namespace brelwick
