/*
 * Works out what a session inherited and what it has used, from its rollout log. A LogAhead opens
 * the plain log; read_rollout_facts then takes the start of it, from which rollout_head_from draws
 * the header and a forked session's baseline, and the end, for the last usage. The walks over a
 * whole log, totals_before and totals_in_order, go through for_each_rollout_line instead. Both
 * ways turn to the compressed form only when the plain one does not exist. Lines that cannot be
 * used give empty results, while a failing read of the plain log throws FileError.
 */
#include "client/rollout_lineage.h"

#include <fcntl.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "client/compressed_rollout.h"
#include "client/rollout_scan_internal.h"
#include "formats/file_descriptor.h"
#include "formats/file_io.h"
#include "formats/json_reader.h"
#include "formats/json_value.h"
#include "formats/number_format.h"
#include "formats/text_rules.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

// The quotes are part of both keys, so a longer name that merely contains the word does not match.
// A hit may be a member's name or a string value, so it only selects lines worth parsing.
constexpr std::string_view RECORD_KEY = "\"token_usage_record\"";
constexpr std::string_view TURN_CONTEXT_KEY = "\"turn_context\"";

// The parser is run without its encoding check and hands over bytes as they stand in the log. Text
// that is not valid UTF-8 is rebuilt by decoding and encoding it again, so ids and folders leave
// here as valid text.
std::string utf8_text(const char* s, std::size_t n) {
  const std::string_view bytes(s, n);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8(bytes));
}

// memmem rather than string_view::find, which stops at every quote of a
// JSON line.
std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from) {
  // Also covers a start of npos or one past the end, where the subtraction below would wrap round.
  if (from >= hay.size()) return std::string_view::npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
}

bool contains(std::string_view hay, std::string_view needle) {
  return find_text(hay, needle, 0) != std::string_view::npos;
}

// Where the line holding `at` ends (its CR or LF, or the end of the text).
std::size_t line_end(std::string_view text, std::size_t at) {
  const std::size_t lf = find_text(text, "\n", at);
  // A CR matters only before the LF, so the search stops there. In "ab\r\ncd" from 0 the LF is at
  // 3 and the CR at 2, so the line ends at 2.
  const std::size_t cr = find_text(text.substr(0, std::min(lf, text.size())), "\r", at);
  return std::min({lf, cr, text.size()});
}

// Where the line holding `at` starts.
std::size_t line_start(std::string_view text, std::size_t at) {
  while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') --at;
  return at;
}

// Picks the few session_meta fields out of a line without building it: the
// line carries the client's instructions beside them, tens of kilobytes
// that the counting never needs. Iterative parsing, so nesting depth costs
// no stack.
class MetaHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MetaHandler> {
 public:
  bool Null() { return value(); }
  bool Bool(bool) { return value(); }
  // A negative number clears the offset rather than wrapping to a huge one.
  bool Int(int v) { return unsigned_value(v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v))); }
  bool Uint(unsigned v) { return unsigned_value(v); }
  bool Int64(std::int64_t v) { return unsigned_value(v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v))); }
  bool Uint64(std::uint64_t v) { return unsigned_value(v); }
  // Fractions and numbers too large for 64 bits arrive here and leave base_offset as it was.
  bool Double(double) { return value(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return value(); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    // The members may come in either order, so the type is noted here and judged by
    // session_meta_from_line once parsing ends.
    if (at({"type"})) type_is_meta = std::string_view(s, n) == "session_meta";
    if (at({"payload", "id"})) head.id = utf8_text(s, n);
    if (at({"payload", "cwd"})) head.cwd = utf8_text(s, n);
    // A header without fork marks needs nothing past these two.
    if (stop_early && head.id && head.cwd && type_is_meta) {
      stopped = true;
      // Returning false makes the parser report an error; `stopped` is how session_meta_from_line
      // tells this wanted end from a malformed line.
      return false;
    }
    if (at({"payload", "forked_from_id"})) head.forked_from_id = utf8_text(s, n);
    if (at({"payload", "history_base", "thread_id"})) base_thread = utf8_text(s, n);
    return value();
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    // Replaces the name of the member before it at this level. In {"payload":{"id":"x"}} the path
    // is "payload", "id" when the string x arrives.
    path_.back().assign(s, n);
    return true;
  }
  bool StartObject() {
    // Tested before the new level is added, while the path still names the member that holds this
    // object. Only an object marks a subagent; a string at the same place does not.
    if (at({"payload", "source", "subagent"})) head.subagent = true;
    path_.emplace_back();
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() {
    // Gives array elements a level of their own, so a string inside an array at payload.id is not
    // taken for the id.
    path_.emplace_back("[]");
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return close(); }

  RolloutHead head;
  bool stop_early = false;
  bool stopped = false;
  bool type_is_meta = false;
  std::optional<std::string> base_thread;
  std::optional<std::uint64_t> base_offset;

 private:
  // Whether the value about to be read sits at this path from the top.
  bool at(std::initializer_list<std::string_view> keys) const {
    if (path_.size() != keys.size()) return false;
    return std::equal(keys.begin(), keys.end(), path_.begin());
  }
  bool value() { return true; }
  bool unsigned_value(std::optional<std::uint64_t> v) {
    if (at({"payload", "history_base", "end_byte_offset"})) base_offset = v;
    return true;
  }
  bool close() {
    // Leaves the name of the member just closed on top, which the next Key at that level
    // overwrites.
    path_.pop_back();
    return true;
  }

  std::vector<std::string> path_;  // the member name at each open level
};

// A count that is absent or null is 0, but one that is present and no integer gives nothing, which
// makes totals_of reject the whole usage object.
std::optional<std::int64_t> count_member(const JsonValue& usage, std::string_view name) {
  const JsonValue* member = usage.find_last(name);
  if (member == nullptr || member->kind == JsonValue::Kind::null) return 0;
  return json_integer(*member);
}

// A usage object ({input_tokens, cached_input_tokens, output_tokens,
// total_tokens}) as totals, by the rules of a usage record.
std::optional<TokenTotals> totals_of(const JsonValue* usage) {
  if (usage == nullptr || !usage->is_object()) return std::nullopt;
  const JsonValue* input = usage->find_last("input_tokens");
  // The input count is the one member that must be there; without it the object is not taken as
  // usage at all.
  if (input == nullptr) return std::nullopt;
  const auto input_tokens = json_integer(*input);
  const auto cached = count_member(*usage, "cached_input_tokens");
  const auto output = count_member(*usage, "output_tokens");
  if (!input_tokens || !cached || !output) return std::nullopt;
  TokenTotals totals{UsageDetail{*input_tokens, *cached, *output}, 0};
  const JsonValue* total = usage->find_last("total_tokens");
  if (total != nullptr && total->kind != JsonValue::Kind::null) {
    const auto value = json_integer(*total);
    if (!value) return std::nullopt;
    totals.total = *value;
  } else {
    // Without a stated total, input and output make it up and the cached count is not added. Input
    // 100, cached 40 and output 20 give 120.
    totals.total = add_counts(*input_tokens, *output);
  }
  return totals;
}

TokenTotals difference(const TokenTotals& a, const TokenTotals& b) {
  return TokenTotals{UsageDetail{subtract_counts(a.split.input, b.split.input),
                                 subtract_counts(a.split.cached_input, b.split.cached_input),
                                 subtract_counts(a.split.output, b.split.output)},
                     subtract_counts(a.total, b.total)};
}

// The baseline a token_usage_record line gives for session `id`.
std::optional<TokenTotals> recorded_baseline(std::string_view line, const std::string& id) {
  // A cheap text search first, so that only lines holding the key are parsed as JSON.
  if (!contains(line, RECORD_KEY)) return std::nullopt;
  const auto doc = try_parse_json(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  // The record's fields sit in the line's payload.
  const JsonValue* record = doc->find_last("payload");
  if (record == nullptr || !record->is_object()) return std::nullopt;
  const JsonValue* thread = record->find_last("thread_id");
  // A forked log can carry records copied from its parent, under the parent's id; their totals say
  // nothing about where this session began.
  if (thread == nullptr || thread->kind != JsonValue::Kind::string || thread->text != id) return std::nullopt;
  const auto usage = totals_of(record->find_last("usage"));
  const auto thread_usage = totals_of(record->find_last("thread_token_usage"));
  if (!usage || !thread_usage) return std::nullopt;
  try {
    // The thread's totals include the response being recorded, so taking its usage off leaves what
    // stood before it. Thread total 1500 and usage 500 give a baseline of 1000.
    return difference(*thread_usage, *usage);
  } catch (const CountOverflowError&) {
    return std::nullopt;
  }
}

// Opens a regular file for reading, or returns -1; the caller owns the descriptor. O_NONBLOCK
// keeps the open from waiting on a FIFO, and the type is checked on the open descriptor, so it is
// the file actually read that was tested.
int open_regular(const fs::path& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads [0, size) of an open file, fewer bytes if it is shorter.
std::string read_start(int fd, const fs::path& path, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's position alone, so the same log can be read from its start
    // again when the header proves longer.
    const ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileOperation::read, path, errno);
    }
    // The file is shorter than asked for, perhaps cut since its size was taken; the result is
    // trimmed to what was read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

// Gives the header fields of a session_meta line, or nothing for another kind of line or one that
// does not parse.
std::optional<RolloutHead> session_meta_from_line(std::string_view line) {
  if (!contains(line, "\"session_meta\"")) return std::nullopt;
  MetaHandler handler;
  // Stopping early is allowed only when no fork mark appears in the line, since one could follow
  // the id and the folder. A mark found in some other text costs just a full parse.
  handler.stop_early = !contains(line, "\"forked_from_id\"") && !contains(line, "\"history_base\"") &&
                       !contains(line, "\"subagent\"");
  rapidjson::MemoryStream stream(line.data(), line.size());
  rapidjson::Reader reader;
  constexpr unsigned flags =
      rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;
  const bool parsed = !reader.Parse<flags>(stream, handler).IsError() || handler.stopped;
  if (!parsed || !handler.type_is_meta) return std::nullopt;
  RolloutHead head = std::move(handler.head);
  // A base needs both the thread and the offset; either one alone is dropped.
  if (handler.base_thread && handler.base_offset)
    head.history_base = HistoryBase{*handler.base_thread, *handler.base_offset};
  return head;
}

// `complete` says that `start` holds the whole log. If it does not, a line that reaches the end of
// `start` may be cut off and is not used.
RolloutHead rollout_head_from(std::string_view start, bool complete) {
  RolloutHead head;
  // The first line is the session's own header; a subagent given its
  // parent's history carries a copy of the parent's as its second line.
  const std::size_t first_end = line_end(start, 0);
  if (first_end == start.size() && !complete) return head;
  if (auto meta = session_meta_from_line(start.substr(0, first_end))) head = std::move(*meta);
  // Only a forked session starts from totals that are not its own, and the id is needed to find
  // its records.
  if (!head.id || !head.forked()) return head;

  // The first usage record under the session's own id, in the usual read.
  const std::string_view searched = start.substr(0, std::min(start.size(), HEAD_READ_SIZE));
  for (std::size_t at = find_text(searched, RECORD_KEY, first_end); at != std::string_view::npos;) {
    const std::size_t begin = line_start(start, at);
    const std::size_t end = line_end(start, at);
    // The rest of this record lies beyond the bytes at hand, and no later line can be there
    // either.
    if (end == start.size() && !complete) break;
    if (auto baseline = recorded_baseline(start.substr(begin, end - begin), *head.id)) {
      head.recorded_baseline = baseline;
      break;
    }
    // Goes on from the end of the line, so a line naming the key twice is parsed once. An end
    // beyond the searched part ends the loop.
    at = find_text(searched, RECORD_KEY, end);
  }
  return head;
}

std::optional<TokenTotals> totals_from_line(std::string_view line) {
  const auto doc = parse_usage_line(line);
  if (!doc) return std::nullopt;
  // Counts that overflow make the line count as one without totals instead of ending the walk over
  // the log.
  try {
    return totals_of(usage_object(*doc));
  } catch (const CountOverflowError&) {
    return std::nullopt;
  }
}

namespace {

// Sets `size` as it was at opening, or 0 when there is no regular plain file to open.
int open_plain_form(const fs::path& path, std::uint64_t& size) {
  struct stat st {};
  const int fd = open_regular(rollout_path_forms(path).plain, st);
  size = fd >= 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return fd;
}

}  // namespace

LogAhead::LogAhead(const fs::path& path) : path_(path), fd_(open_plain_form(path, size_)) {
  if (fd_.get() < 0) return;
  // The head and the tail are what the read takes; asking for both now lets
  // the kernel fetch them while earlier logs are being read.
  const auto head = static_cast<off_t>(std::min<std::uint64_t>(size_, HEAD_READ_SIZE));
  ::posix_fadvise(fd_.get(), 0, head, POSIX_FADV_WILLNEED);
  // The tail begins no earlier than where the head ends, so the two requests never overlap. A log
  // that fits in the head needs no second one.
  if (size_ > HEAD_READ_SIZE) {
    const std::uint64_t tail = std::min<std::uint64_t>(size_ - HEAD_READ_SIZE, ROLLOUT_CHUNK_SIZE);
    ::posix_fadvise(fd_.get(), static_cast<off_t>(size_ - tail), static_cast<off_t>(tail), POSIX_FADV_WILLNEED);
  }
}

RolloutFacts read_rollout_facts(const fs::path& path) {
  LogAhead log(path);
  return read_rollout_facts(log);
}

RolloutFacts read_rollout_facts(LogAhead& log) {
  RolloutFacts facts;
  const RolloutPathForms forms = rollout_path_forms(log.path());
  if (log.opened()) {
    // The size from opening bounds everything below, so lines the client appends meanwhile are
    // left for a later read.
    const std::uint64_t size = log.size();
    const int fd = log.fd();
    std::string start = read_start(fd, forms.plain, static_cast<std::size_t>(std::min<std::uint64_t>(size, HEAD_READ_SIZE)));
    // A header longer than the usual read is read on, up to its limit.
    if (start.size() < size && line_end(start, 0) == start.size())
      start = read_start(fd, forms.plain, static_cast<std::size_t>(std::min<std::uint64_t>(size, HEAD_LINE_LIMIT)));
    // Fewer bytes than the size means there is more log than `start` holds, so its last line may
    // be cut.
    facts.head = rollout_head_from(start, start.size() >= size);
    facts.last = last_usage_before(fd, forms.plain, size, ROLLOUT_CHUNK_SIZE, &facts.quota);
    return facts;
  }
  // The plain log is there but could not be opened as a regular file; the facts stay empty rather
  // than coming from a compressed copy.
  if (path_exists(forms.plain)) return facts;
  const std::string start = compressed_head(forms.compressed, HEAD_LINE_LIMIT);
  // A result below the limit was not cut by it, so it is taken as the whole log.
  facts.head = rollout_head_from(start, start.size() < HEAD_LINE_LIMIT);
  facts.last = last_usage_from_compressed_rollout(forms.compressed, {}, &facts.quota);
  return facts;
}

// Hands over each line in order, without its break byte, and leaves out lines longer than
// MAX_RECORD_LINE. The view points into a buffer that is reused, so on_line must copy what it
// keeps. Returns false when the plain log exists but cannot be opened.
bool for_each_rollout_line(const fs::path& path, const std::function<void(std::string_view)>& on_line) {
  const RolloutPathForms forms = rollout_path_forms(path);
  struct stat st {};
  FileDescriptor fd(open_regular(forms.plain, st));
  if (fd.get() < 0) {
    if (path_exists(forms.plain)) return false;
    return for_each_compressed_line(forms.compressed, on_line);
  }
  // Read in chunks; a line is gathered across chunks up to the limit.
  constexpr std::size_t CHUNK = 256 * 1024;
  const auto chunk = std::make_unique_for_overwrite<char[]>(CHUNK);
  std::string line;
  bool too_long = false;
  const auto end_line = [&] {
    if (!too_long) on_line(line);
    line.clear();
    too_long = false;
  };
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.get(), CHUNK);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileOperation::read, forms.plain, errno);
    }
    if (n == 0) break;
    std::string_view text(chunk.get(), static_cast<std::size_t>(n));
    std::size_t p = 0;
    while (p < text.size()) {
      std::size_t brk = p;
      while (brk < text.size() && text[brk] != '\n' && text[brk] != '\r') ++brk;
      const std::string_view piece = text.substr(p, brk - p);
      if (!too_long) {
        // Checked before appending, so the gathered line never outgrows the limit, however long
        // the line in the log is.
        if (line.size() + piece.size() > MAX_RECORD_LINE) {
          too_long = true;
          // Swapping with an empty string gives the memory back, which clear() would keep.
          std::string().swap(line);
        } else {
          line.append(piece);
        }
      }
      // No break in the rest of this chunk: the line stays open and goes on in the next one.
      if (brk == text.size()) break;
      // Each CR and each LF ends a line, so "a\r\nb" gives "a", an empty line and "b".
      end_line();
      p = brk + 1;
    }
  }
  // A last line without a break still counts, while a log that ends in a break gets no extra empty
  // line.
  if (!line.empty() || too_long) end_line();
  return true;
}

std::optional<TokenTotals> totals_before(const fs::path& path, std::uint64_t end) {
  // Front to back, either form; each line is followed by one break byte.
  std::optional<TokenTotals> last;
  std::uint64_t offset = 0;
  for_each_rollout_line(path, [&](std::string_view line) {
    const std::uint64_t line_end = offset + line.size();
    offset = line_end + 1;
    // A line counts only if it ends at or before `end`. With lines of 10 and 20 bytes the second
    // ends at 10 + 1 + 20 = 31, so an `end` of 31 takes it and 30 does not.
    if (line_end > end) return;
    // Later totals replace earlier ones, and lines without totals leave the last ones standing.
    if (auto totals = totals_from_line(line)) last = totals;
  });
  return last;
}

std::vector<TotalsStep> totals_in_order(const fs::path& path) {
  std::vector<TotalsStep> steps;
  // The folder of the latest turn that named one, empty until then. It carries over to all steps
  // up to the next such turn: turn A, two usages, turn B, one usage give A, A, B.
  std::optional<std::string> turn_cwd;
  for_each_rollout_line(path, [&](std::string_view line) {
    if (line.find(TURN_CONTEXT_KEY) != std::string_view::npos) {
      // These lines are small: the folder, the model and the turn's settings.
      if (const auto doc = try_parse_json(line); doc && doc->is_object()) {
        const JsonValue* type = doc->find_last("type");
        const JsonValue* payload = doc->find_last("payload");
        if (type != nullptr && type->kind == JsonValue::Kind::string && type->text == "turn_context" &&
            payload != nullptr && payload->is_object()) {
          const JsonValue* cwd = payload->find_last("cwd");
          if (cwd != nullptr && cwd->kind == JsonValue::Kind::string && !cwd->text.empty()) turn_cwd = cwd->text;
        }
      }
      // A line holding the turn key is not tried as a usage line, even when it turned out to be no
      // turn_context record.
      return;
    }
    if (auto totals = totals_from_line(line)) steps.push_back(TotalsStep{*totals, turn_cwd});
  });
  return steps;
}

}  // namespace brelwick
