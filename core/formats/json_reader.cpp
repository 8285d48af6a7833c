#include "formats/json_reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace brelwick {

namespace {

// Documents nested deeper than this are refused rather than risking the
// stack when the tree is torn down.
constexpr std::size_t MAX_DEPTH = 10000;

// Which spines a container lies on, one bit per spine.
using SpineSet = std::uint32_t;
constexpr SpineSet ALL_SPINES = ~SpineSet{0};
static_assert(MAX_SPINES <= 32);

// A plain memory stream without the reader's copy optimisation, so that the
// position seen from inside a handler call is the reader's real position.
class SourceStream {
 public:
  using Ch = char;
  SourceStream(const char* begin, std::size_t size) : begin_(begin), cur_(begin), end_(begin + size) {}
  Ch Peek() const { return cur_ == end_ ? '\0' : *cur_; }
  Ch Take() { return cur_ == end_ ? '\0' : *cur_++; }
  std::size_t Tell() const { return static_cast<std::size_t>(cur_ - begin_); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  const char* begin() const { return begin_; }
  const char* current() const { return cur_; }

 private:
  const char* begin_;
  const char* cur_;
  const char* end_;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' ||
         c == 'N' || c == 'a' || c == 'I' || c == 'n' || c == 'f' || c == 'i' || c == 't' || c == 'y';
}

// The reader turns a \u escape of a lone low surrogate (U+DC00..U+DFFF)
// into the three bytes ED B0..BF xx, which no UTF-8 text may hold (a lone
// high surrogate it refuses itself). Every surrogate's three bytes
// (ED A0..BF xx) become U+FFFD, as a decoder does with any ill-formed
// sequence, so that every text read from JSON is valid UTF-8 and is written
// back as it was read: a price file that loads also loads again after it
// has been saved.
std::string text_value(const char* s, std::size_t n) {
  std::string text(s, n);
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t at = text.find('\xED'); at != std::string::npos; at = text.find('\xED', at + 1)) {
    if (at + 2 < text.size() && byte(at + 1) >= 0xA0 && byte(at + 1) <= 0xBF && byte(at + 2) >= 0x80 &&
        byte(at + 2) <= 0xBF)
      text.replace(at, 3, "\xEF\xBF\xBD");
  }
  return text;
}

// Builds the JsonValue tree. Numbers are taken as their literal text, read
// back from the source right after the reader has consumed them; the reader
// is more lenient about NaN and Infinity than JSON with those words, so the
// spelling is checked here.
//
// With spines (chains of member names), only the values along them are built
// in full; every other value is kept as a bare node of the right kind, so a
// caller can still tell an object from an array or a missing member, at a
// fraction of the cost. The whole text is still checked as JSON.
class TreeBuilder {
 public:
  // Without a stream, numbers must arrive as RawNumber with their text.
  TreeBuilder(const SourceStream* stream, std::optional<std::span<const Spine>> spines)
      : stream_(stream), spines_(spines) {}

  bool Null() { return put(JsonValue{}); }
  bool Bool(bool b) { return put(JsonValue::from_bool(b)); }
  bool Int(int) { return number(); }
  bool Uint(unsigned) { return number(); }
  bool Int64(std::int64_t) { return number(); }
  bool Uint64(std::uint64_t) { return number(); }
  bool Double(double) { return number(); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return number(std::string_view(s, n)); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (skipped_ > 0) return true;
    if (!keeps_next_child()) return put(bare(JsonValue::Kind::string));
    return put(JsonValue::from_string(text_value(s, n)));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (skipped_ == 0) pending_key_ = text_value(s, n);
    return true;
  }
  bool StartObject() { return open(JsonValue::Kind::object); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(JsonValue::Kind::array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  JsonValue take_root() { return std::move(root_); }
  const std::string& failure() const { return failure_; }

 private:
  static JsonValue bare(JsonValue::Kind kind) {
    JsonValue v;
    v.kind = kind;
    return v;
  }

  // The spines that go on through the value about to be added to the
  // innermost open container (a container is built only on one of them).
  SpineSet spines_through_next_child() const {
    if (!spines_ || stack_.empty()) return ALL_SPINES;
    const std::size_t depth = stack_.size() - 1;  // depth of the parent
    if (stack_.back()->kind != JsonValue::Kind::object) return 0;
    SpineSet through = 0;
    for (std::size_t i = 0; i < spines_->size(); ++i) {
      const Spine& spine = (*spines_)[i];
      if ((on_spines_.back() >> i & 1u) != 0 && depth < spine.size() && pending_key_ == spine[depth])
        through |= SpineSet{1} << i;
    }
    return through;
  }

  // Whether the value about to be added is built in full: one on a spine,
  // or a member of a spine's end (containers there stay bare).
  bool keeps_next_child() const {
    if (!spines_ || stack_.empty()) return true;
    const std::size_t depth = stack_.size() - 1;
    for (std::size_t i = 0; i < spines_->size(); ++i)
      if ((on_spines_.back() >> i & 1u) != 0 && depth == (*spines_)[i].size()) return true;
    return spines_through_next_child() != 0;
  }

  // The literal ends where the reader stands; it is read back from there.
  bool number() {
    const char* end = stream_->current();
    const char* start = end;
    while (start > stream_->begin() && is_number_char(start[-1])) --start;
    return number(std::string_view(start, static_cast<std::size_t>(end - start)));
  }

  bool number(std::string_view literal) {
    const char first = literal.empty() ? '\0' : literal[literal.front() == '-' ? 1 : 0];
    if ((first == 'N' || first == 'I') && literal != "NaN" && literal != "Infinity" && literal != "-Infinity") {
      failure_ = "Invalid value '" + std::string(literal) + "'.";
      return false;
    }
    if (skipped_ > 0) return true;
    JsonValue v = bare(JsonValue::Kind::number);
    if (keeps_next_child()) v.text = literal;
    return put(std::move(v));
  }

  bool put(JsonValue v) {
    if (skipped_ > 0) return true;
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    JsonValue& parent = *stack_.back();
    if (parent.kind == JsonValue::Kind::array) {
      parent.items.push_back(std::move(v));
    } else {
      parent.members.push_back(JsonMember{std::move(pending_key_), std::move(v)});
      pending_key_.clear();
    }
    return true;
  }

  bool open(JsonValue::Kind kind) {
    if (stack_.size() + skipped_ >= MAX_DEPTH) {
      failure_ = "Nesting too deep.";
      return false;
    }
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    const SpineSet through = spines_through_next_child();
    if (through == 0) {
      put(bare(kind));
      skipped_ = 1;
      return true;
    }
    JsonValue* slot = nullptr;
    if (stack_.empty()) {
      root_ = bare(kind);
      slot = &root_;
    } else {
      JsonValue& parent = *stack_.back();
      if (parent.kind == JsonValue::Kind::array) {
        parent.items.push_back(bare(kind));
        slot = &parent.items.back();
      } else {
        parent.members.push_back(JsonMember{std::move(pending_key_), bare(kind)});
        pending_key_.clear();
        slot = &parent.members.back().value;
      }
    }
    stack_.push_back(slot);
    on_spines_.push_back(through);
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    stack_.pop_back();
    on_spines_.pop_back();
    return true;
  }

  const SourceStream* stream_;
  std::optional<std::span<const Spine>> spines_;
  JsonValue root_;
  // Pointers stay valid: only the innermost open container grows.
  std::vector<JsonValue*> stack_;
  std::vector<SpineSet> on_spines_;  // for each open container, the spines it lies on
  std::size_t skipped_ = 0;  // depth inside a container that is kept bare
  std::string pending_key_;
  std::string failure_;
};

constexpr unsigned PARSE_FLAGS = rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag;

struct ParseOutcome {
  std::optional<JsonValue> value;
  std::string error;
};

ParseOutcome parse(std::string_view text, std::optional<std::span<const Spine>> spine = std::nullopt) {
  // A NUL byte is never valid JSON text, but the reader would take one for
  // the end of the input.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    const auto offset = static_cast<const char*>(nul) - text.data();
    return {std::nullopt, "Invalid character NUL (offset " + std::to_string(offset) + ")."};
  }
  if (spine) {
    // Fast path for plain JSON: the reader's own in-place stream, numbers
    // handed over as text. It knows no NaN or Infinity; a text that fails
    // here is read again below, which decides.
    std::string copy(text);
    rapidjson::InsituStringStream in(copy.data());
    TreeBuilder fast(nullptr, spine);
    rapidjson::Reader reader;
    constexpr unsigned flags =
        rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
    if (!reader.Parse<flags>(in, fast).IsError()) return {fast.take_root(), {}};
  }
  SourceStream stream(text.data(), text.size());
  TreeBuilder builder(&stream, spine);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<PARSE_FLAGS>(stream, builder);
  if (result.IsError()) {
    std::string what = builder.failure().empty() ? rapidjson::GetParseError_En(result.Code()) : builder.failure();
    return {std::nullopt, what + " (offset " + std::to_string(result.Offset()) + ")"};
  }
  return {builder.take_root(), {}};
}

}  // namespace

JsonValue parse_json(std::string_view text) {
  ParseOutcome outcome = parse(text);
  if (!outcome.value) throw JsonParseError(outcome.error);
  return std::move(*outcome.value);
}

std::optional<JsonValue> try_parse_json(std::string_view text) { return parse(text).value; }

std::optional<JsonValue> try_parse_json_along(std::string_view text, std::span<const std::string_view> spine) {
  const Spine spines[] = {spine};
  return parse(text, std::span<const Spine>(spines)).value;
}

std::optional<JsonValue> try_parse_json_along(std::string_view text, std::span<const Spine> spines) {
  if (spines.size() > MAX_SPINES) return parse(text).value;
  return parse(text, spines).value;
}

}  // namespace brelwick
