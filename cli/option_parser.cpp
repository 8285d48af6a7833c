#include "option_parser.h"

#include <algorithm>
#include <utility>

#include "formats/text_rules.h"

namespace brelwick {

namespace {

constexpr std::size_t TEXT_WIDTH = 78;     // usage lines wrap here
constexpr std::size_t HELP_POSITION = 24;  // column where help texts start

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Any Unicode decimal digit, as the whole-number rule reads digits. A lone
// digit is the only one-character text that parses as a whole number.
bool is_decimal_digit(char32_t c) {
  if (c == U'+' || c == U'-' || c == U'_') return false;
  return parse_whole_number(encode_utf8(std::u32string(1, c))).has_value();
}

// "-3", "-3.5", "-.5": a hyphen followed by what reads as a negative number
// is a value, not an option, so that "--days -3" reaches the tool's own check
// instead of failing as an unknown option. A single trailing line feed is
// tolerated like the end anchor of the usual regular expression does.
bool looks_like_negative_number(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::u32string rest = decode_utf8(arg.substr(1));
  if (!rest.empty() && rest.back() == U'\n') rest.pop_back();
  if (rest.empty()) return false;
  const auto point = rest.find(U'.');
  if (point == std::u32string::npos)
    return std::all_of(rest.begin(), rest.end(), is_decimal_digit);
  const std::u32string before = rest.substr(0, point);
  const std::u32string after = rest.substr(point + 1);
  return !after.empty() && std::all_of(before.begin(), before.end(), is_decimal_digit) &&
         std::all_of(after.begin(), after.end(), is_decimal_digit);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

const OptionValue* ParsedOptions::last(const std::string& dest) const {
  const auto it = values.find(dest);
  if (it == values.end() || it->second.empty()) return nullptr;
  return &it->second.back();
}

std::vector<std::string> ParsedOptions::all(const std::string& dest) const {
  std::vector<std::string> texts;
  const auto it = values.find(dest);
  if (it != values.end())
    for (const OptionValue& value : it->second) texts.push_back(value.text);
  return texts;
}

OptionParser::OptionParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {}

void OptionParser::add_option(OptionSpec def) { specs_.push_back(std::move(def)); }

std::optional<OptionParser::Match> OptionParser::classify(const std::string& arg,
                                                          std::string& error) const {
  if (arg.size() < 2 || arg[0] != '-') return std::nullopt;

  auto exact = [&](std::string_view name) -> const OptionSpec* {
    for (const OptionSpec& def : specs_)
      for (const std::string& candidate : def.names)
        if (candidate == name) return &def;
    return nullptr;
  };

  if (const OptionSpec* def = exact(arg)) return Match{def, arg, std::nullopt};

  const auto equals = arg.find('=');
  if (equals != std::string::npos) {
    const std::string name = arg.substr(0, equals);
    if (const OptionSpec* def = exact(name)) return Match{def, name, arg.substr(equals + 1)};
  }

  // Prefix matches. A long option is looked up by the text before any '=';
  // a single-hyphen argument may also be a short option with its value glued
  // on ("-hx"), which the caller then rejects for a flag.
  std::vector<Match> matches;
  if (starts_with(arg, "--")) {
    const std::string prefix = equals == std::string::npos ? arg : arg.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string::npos) value = arg.substr(equals + 1);
    for (const OptionSpec& def : specs_)
      for (const std::string& name : def.names)
        if (starts_with(name, prefix)) matches.push_back(Match{&def, name, value});
  } else {
    const std::string short_prefix = arg.substr(0, 2);
    for (const OptionSpec& def : specs_)
      for (const std::string& name : def.names) {
        if (name == short_prefix)
          matches.push_back(Match{&def, name, arg.substr(2)});
        else if (starts_with(name, arg))
          matches.push_back(Match{&def, name, std::nullopt});
      }
  }

  if (matches.size() > 1) {
    std::vector<std::string> names;
    for (const Match& match : matches) names.push_back(match.name);
    error = "选项有歧义:" + arg + " 可匹配 " + join(names, ", ");
    return std::nullopt;
  }
  if (matches.size() == 1) return matches.front();

  if (looks_like_negative_number(arg)) return std::nullopt;
  return Match{nullptr, arg, std::nullopt};
}

ParseResult OptionParser::parse(const std::vector<std::string>& args) const {
  ParseResult result;
  auto fail = [&result](std::string message) {
    result.status = ParseResult::Status::usage_error;
    result.message = std::move(message);
    return result;
  };

  // First pass: decide for every argument whether it is an option. An
  // ambiguous prefix fails here, before any option takes effect. After "--"
  // every argument is positional.
  struct Slot {
    std::string arg;
    std::optional<Match> option;
    bool separator = false;
  };
  std::vector<Slot> slots;
  bool options_ended = false;
  for (const std::string& arg : args) {
    Slot slot{arg, std::nullopt, false};
    if (!options_ended && arg == "--") {
      options_ended = true;
      slot.separator = true;
    } else if (!options_ended) {
      std::string error;
      slot.option = classify(arg, error);
      if (!error.empty()) return fail(error);
    }
    slots.push_back(std::move(slot));
  }

  // Second pass: act on the options in command-line order. Unknown options
  // and positional arguments are collected and reported together at the end,
  // so a help option anywhere still shows the help.
  std::vector<std::string> extras;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Slot& slot = slots[i];
    if (slot.separator) continue;
    if (!slot.option || slot.option->def == nullptr) {
      extras.push_back(slot.arg);
      continue;
    }
    const Match& match = *slot.option;
    const OptionSpec& def = *match.def;
    const std::string label = "参数 " + join(def.names, "/");

    if (def.action == OptionAction::help || def.action == OptionAction::store_true) {
      if (match.explicit_value) return fail(label + ": 不接受值:" + quoted(*match.explicit_value));
      if (def.action == OptionAction::help) {
        result.status = ParseResult::Status::help;
        return result;
      }
      result.options.flags.insert(def.dest);
      continue;
    }

    std::string text;
    if (match.explicit_value) {
      text = *match.explicit_value;
    } else if (i + 1 < slots.size() && !slots[i + 1].separator && !slots[i + 1].option) {
      text = slots[++i].arg;
    } else {
      return fail(label + ": 需要一个值");
    }

    OptionValue value{text, std::nullopt};
    if (def.kind == ValueKind::whole_number) {
      value.whole = parse_whole_number(text);
      if (!value.whole) return fail(label + ": 无效的整数值:" + quoted(text));
    }
    if (!def.choices.empty() &&
        std::find(def.choices.begin(), def.choices.end(), text) == def.choices.end()) {
      std::vector<std::string> choices;
      for (const std::string& choice : def.choices) choices.push_back(quoted(choice));
      return fail(label + ": 无效的选择:" + quoted(text) + "(可选 " + join(choices, ", ") + ")");
    }
    auto& slot_values = result.options.values[def.dest];
    if (def.action == OptionAction::store) slot_values.clear();
    slot_values.push_back(std::move(value));
  }

  if (!extras.empty()) return fail("无法识别的参数:" + join(extras, " "));
  return result;
}

std::string OptionParser::value_name(const OptionSpec& def) const {
  if (!def.metavar.empty()) return def.metavar;
  if (!def.choices.empty()) return "{" + join(def.choices, ",") + "}";
  std::string name = def.dest;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return name;
}

std::string OptionParser::invocation(const OptionSpec& def) const {
  if (def.action == OptionAction::help || def.action == OptionAction::store_true)
    return join(def.names, ", ");
  std::vector<std::string> parts;
  for (const std::string& name : def.names) parts.push_back(name + " " + value_name(def));
  return join(parts, ", ");
}

std::string OptionParser::usage() const {
  const std::string prefix = "usage: ";
  std::vector<std::string> parts{prog_};
  for (const OptionSpec& def : specs_) {
    std::string part = "[" + def.names.front();
    if (def.action == OptionAction::store || def.action == OptionAction::append)
      part += " " + value_name(def);
    parts.push_back(part + "]");
  }

  // Fill lines up to TEXT_WIDTH characters; continuation lines line up under
  // the first option.
  const std::size_t indent = code_point_count(prefix) + code_point_count(prog_) + 1;
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_len = code_point_count(prefix);
  for (const std::string& part : parts) {
    const std::size_t part_len = code_point_count(part);
    if (!line.empty() && line_len + 1 + part_len > TEXT_WIDTH) {
      lines.push_back(line);
      line.clear();
      line_len = indent;
    }
    if (!line.empty()) {
      line += ' ';
      ++line_len;
    }
    line += part;
    line_len += part_len;
  }
  lines.push_back(line);

  std::string text = prefix + lines.front() + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i)
    text += std::string(indent, ' ') + lines[i] + "\n";
  return text;
}

std::string OptionParser::help() const {
  std::string text = usage() + "\n" + description_ + "\n\n" + "options:\n";
  for (const OptionSpec& def : specs_) {
    const std::string head = "  " + invocation(def);
    const std::size_t head_len = code_point_count(head);
    if (head_len + 2 <= HELP_POSITION)
      text += head + std::string(HELP_POSITION - head_len, ' ') + def.help + "\n";
    else
      text += head + "\n" + std::string(HELP_POSITION, ' ') + def.help + "\n";
  }
  return text;
}

std::string OptionParser::usage_error(std::string_view message) const {
  return usage() + prog_ + ": error: " + std::string(message) + "\n";
}

}  // namespace brelwick
