#include "client/rollout_reader.h"

#include <fcntl.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

constexpr std::string_view RECORD_KEY = "\"token_usage_record\"";
constexpr std::string_view TURN_CONTEXT_KEY = "\"turn_context\"";

std::string utf8_text(const char* s, std::size_t n) {
  const std::string_view bytes(s, n);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8(bytes));
}

// memmem rather than string_view::find, which stops at every quote of a
// JSON line.
std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from >= hay.size()) return std::string_view::npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
}

bool contains(std::string_view hay, std::string_view needle) {
  return find_text(hay, needle, 0) != std::string_view::npos;
}

// Where the line holding `at` ends (its CR or LF, or the end of the text).
std::size_t line_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const auto* lf = static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
  const std::size_t end = lf == nullptr ? text.size() : static_cast<std::size_t>(lf - text.data());
  const auto* cr = static_cast<const char*>(std::memchr(text.data() + at, '\r', end - at));
  return cr == nullptr ? end : static_cast<std::size_t>(cr - text.data());
}

// Whether a header line may name a parent: a member named forked_from_id,
// history_base or subagent anywhere in it. One pass from quote to quote;
// the long texts of a header hold few quotes, so this is about as fast as
// a search for one byte, where a search for each name would walk the line
// once per name.
bool may_name_parent(std::string_view line) {
  static constexpr std::string_view names[] = {"forked_from_id\"", "history_base\"", "subagent\""};
  const char* p = line.data();
  const char* const end = line.data() + line.size();
  while (p < end) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (quote == nullptr) break;
    const std::string_view rest(quote + 1, static_cast<std::size_t>(end - quote - 1));
    for (const std::string_view name : names)
      if (rest.starts_with(name)) return true;
    p = quote + 1;
  }
  return false;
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
  bool Int(int v) { return unsigned_value(v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v))); }
  bool Uint(unsigned v) { return unsigned_value(v); }
  bool Int64(std::int64_t v) { return unsigned_value(v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v))); }
  bool Uint64(std::uint64_t v) { return unsigned_value(v); }
  bool Double(double) { return value(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return value(); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (at({"type"})) type_is_meta = std::string_view(s, n) == "session_meta";
    if (at({"payload", "id"})) head.id = utf8_text(s, n);
    if (at({"payload", "cwd"})) head.cwd = utf8_text(s, n);
    // A header without fork marks needs nothing past these two.
    if (stop_early && head.id && head.cwd && type_is_meta) {
      stopped = true;
      return false;
    }
    if (at({"payload", "forked_from_id"})) head.forked_from_id = utf8_text(s, n);
    if (at({"payload", "history_base", "thread_id"})) base_thread = utf8_text(s, n);
    return value();
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    path_.back().assign(s, n);
    return true;
  }
  bool StartObject() {
    if (at({"payload", "source", "subagent"})) head.subagent = true;
    path_.emplace_back();
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() {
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
    path_.pop_back();
    return true;
  }

  std::vector<std::string> path_;  // the member name at each open level
};

TokenTotals difference(const TokenTotals& a, const TokenTotals& b) {
  return TokenTotals{UsageDetail{subtract_counts(a.split.input, b.split.input),
                                 subtract_counts(a.split.cached_input, b.split.cached_input),
                                 subtract_counts(a.split.output, b.split.output)},
                     subtract_counts(a.total, b.total)};
}

// The baseline a token_usage_record line gives for session `id`: nothing
// when the line is no record of that session; an empty baseline when it is
// one, but not a usable one.
std::optional<std::optional<TokenTotals>> recorded_baseline(std::string_view line, const std::string& id) {
  if (!contains(line, RECORD_KEY)) return std::nullopt;
  const auto doc = try_parse_json(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  // The record's fields sit in the line's payload.
  const JsonValue* record = doc->find_last("payload");
  if (record == nullptr || !record->is_object()) return std::nullopt;
  const JsonValue* thread = record->find_last("thread_id");
  if (thread == nullptr || thread->kind != JsonValue::Kind::string || thread->text != id) return std::nullopt;
  const std::optional<TokenTotals> usage = totals_of_usage(record->find_last("usage"));
  const std::optional<TokenTotals> thread_usage = totals_of_usage(record->find_last("thread_token_usage"));
  if (!usage || !thread_usage) return std::optional<TokenTotals>();
  // A record is used only when it is consistent: a response's usage is part
  // of the thread's totals. One that is not says nothing about the start.
  const auto part_of = [](std::int64_t part, std::int64_t whole) { return 0 <= part && part <= whole; };
  if (!part_of(usage->split.input, thread_usage->split.input) ||
      !part_of(usage->split.cached_input, thread_usage->split.cached_input) ||
      !part_of(usage->split.output, thread_usage->split.output) || !part_of(usage->total, thread_usage->total))
    return std::optional<TokenTotals>();
  return std::optional<TokenTotals>(difference(*thread_usage, *usage));
}

// Reads [0, size) of an open file into `out`, fewer bytes if it is
// shorter; the bytes read. With `cached`, the read first takes only what the
// page cache holds, and says whether the file's first page was there.
std::string_view read_start(int fd, const std::string& path, std::size_t size, std::unique_ptr<char[]>& out,
                            std::size_t& capacity, bool* cached = nullptr) {
  if (capacity < size) {
    out = std::make_unique_for_overwrite<char[]>(size);
    capacity = size;
  }
  std::size_t done = 0;
  if (cached != nullptr) {
    *cached = false;
#ifdef RWF_NOWAIT
    // Fails (EAGAIN) when the first page is not in memory, and may stop
    // short further on even when the rest is (at a page that would start
    // the kernel's own read-ahead); a system without it fails too
    // (EOPNOTSUPP). The rest is read on below.
    iovec part{out.get(), size};
    const ssize_t n = ::preadv2(fd, &part, 1, 0, RWF_NOWAIT);
    if (n >= 0) {
      *cached = true;
      if (n == 0) return std::string_view(out.get(), 0);
      done = static_cast<std::size_t>(n);
    }
#endif
  }
  while (done < size) {
    const ssize_t n = ::pread(fd, out.get() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileOperation::read, fs::path(path), errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return std::string_view(out.get(), done);
}

}  // namespace

std::optional<RolloutHead> session_meta_from_line(std::string_view line) {
  if (!contains(line, "\"session_meta\"")) return std::nullopt;
  MetaHandler handler;
  handler.stop_early = !may_name_parent(line);
  rapidjson::Reader reader;
  constexpr unsigned flags =
      rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;
  bool parsed = false;
  if (handler.stop_early) {
    // The id and the folder come first: little of the line is read.
    rapidjson::MemoryStream stream(line.data(), line.size());
    parsed = !reader.Parse<flags>(stream, handler).IsError() || handler.stopped;
  } else {
    // Read whole, in place in a copy: the strings are handed over where they
    // lie rather than gathered a byte at a time, and a header's texts are
    // long. A NUL byte ends the copy where reading the line would fail on it.
    std::string copy;
    copy.reserve(line.size() + 1);
    copy.assign(line);
    rapidjson::InsituStringStream stream(copy.data());
    parsed = !reader.Parse<flags | rapidjson::kParseInsituFlag>(stream, handler).IsError();
  }
  if (!parsed || !handler.type_is_meta) return std::nullopt;
  RolloutHead head = std::move(handler.head);
  if (handler.base_thread && handler.base_offset)
    head.history_base = HistoryBase{*handler.base_thread, *handler.base_offset};
  return head;
}

RolloutHead rollout_head_from(std::string_view start, bool complete) {
  RolloutHead head;
  // The first line is the session's own header; a subagent given its
  // parent's history carries a copy of the parent's as its second line.
  const std::size_t first_end = line_end(start, 0);
  if (first_end == start.size() && !complete) return head;
  if (auto meta = session_meta_from_line(start.substr(0, first_end))) head = std::move(*meta);
  const std::string_view searched = start.substr(0, std::min(start.size(), HEAD_READ_SIZE));
  if (!head.id) return head;

  // The first turn's model, which a session that changed model later
  // differs from the index's.
  if (const std::size_t at = find_text(searched, TURN_CONTEXT_KEY, first_end); at != std::string_view::npos) {
    const std::size_t begin = line_start(start, at);
    const std::size_t end = line_end(start, at);
    if (end < start.size() || complete) {
      if (auto turn = turn_settings_from_line(start.substr(begin, end - begin)); turn && !turn->model.empty())
        head.first_turn_model = std::move(turn->model);
    }
  }
  if (!head.forked()) return head;

  // The first usage record under the session's own id, in the usual read.
  for (std::size_t at = find_text(searched, RECORD_KEY, first_end); at != std::string_view::npos;) {
    const std::size_t begin = line_start(start, at);
    const std::size_t end = line_end(start, at);
    if (end == start.size() && !complete) break;
    // Only the session's first record tells where its totals started.
    if (auto baseline = recorded_baseline(start.substr(begin, end - begin), *head.id)) {
      head.recorded_baseline = *baseline;
      break;
    }
    at = find_text(searched, RECORD_KEY, end);
  }
  return head;
}

namespace {

const JsonValue* text_member_of(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find_last(name);
  if (member == nullptr || member->kind != JsonValue::Kind::string) return nullptr;
  return member;
}

}  // namespace

std::optional<TurnSettings> turn_settings_from_line(std::string_view line) {
  if (!contains(line, TURN_CONTEXT_KEY)) return std::nullopt;
  static constexpr std::string_view payload_path[] = {"payload"};
  static constexpr Spine spines[] = {Spine(), Spine(payload_path)};
  const auto doc = try_parse_json_along(line, std::span<const Spine>(spines));
  if (!doc || !doc->is_object()) return std::nullopt;
  const JsonValue* type = text_member_of(*doc, "type");
  const JsonValue* payload = doc->find_last("payload");
  if (type == nullptr || type->text != "turn_context" || payload == nullptr || !payload->is_object())
    return std::nullopt;
  TurnSettings settings;
  if (const JsonValue* cwd = text_member_of(*payload, "cwd")) settings.cwd = cwd->text;
  if (const JsonValue* model = text_member_of(*payload, "model")) settings.model = model->text;
  return settings;
}

namespace {

// Whether the turn_context lines of a whole log name more than one model or
// folder. Only those lines are parsed; they are small.
bool turns_vary_in(std::string_view log) {
  std::optional<TurnSettings> first;
  for (std::size_t at = find_text(log, TURN_CONTEXT_KEY, 0); at != std::string_view::npos;) {
    const std::size_t begin = line_start(log, at);
    const std::size_t end = line_end(log, at);
    if (auto turn = turn_settings_from_line(log.substr(begin, end - begin))) {
      if (!first)
        first = std::move(*turn);
      else if (turn->model != first->model || turn->cwd != first->cwd)
        return true;
    }
    at = find_text(log, TURN_CONTEXT_KEY, end);
  }
  return false;
}

}  // namespace

LogAhead::LogAhead(std::string path, bool advise)
    : plain_(plain_rollout_name(std::move(path))), fd_(open_regular(plain_.c_str(), &size_)) {
  if (fd_.get() < 0 || !advise) return;
  // The head and the tail are what the read takes; asking for both now lets
  // the kernel fetch them while earlier logs are being read.
  const auto head = static_cast<off_t>(std::min<std::uint64_t>(size_, HEAD_READ_SIZE));
  ::posix_fadvise(fd_.get(), 0, head, POSIX_FADV_WILLNEED);
  if (size_ > HEAD_READ_SIZE) {
    const std::uint64_t tail = std::min<std::uint64_t>(size_ - HEAD_READ_SIZE, ROLLOUT_CHUNK_SIZE);
    ::posix_fadvise(fd_.get(), static_cast<off_t>(size_ - tail), static_cast<off_t>(tail), POSIX_FADV_WILLNEED);
  }
}

RolloutFacts RolloutReader::read(LogAhead& log) {
  RolloutFacts facts;
  TailQuota* const quota = quota_ ? &facts.quota : nullptr;
  if (log.opened()) {
    const std::uint64_t size = log.size();
    const int fd = log.fd();
    // While the logs read so far were all in memory, each head read also
    // tells whether this one was; once one was not, the rest are read as
    // from disk.
    bool cached = false;
    std::string_view start = read_start(fd, log.plain(), static_cast<std::size_t>(std::min<std::uint64_t>(size, HEAD_READ_SIZE)),
                                        buffer_, capacity_, cache_ == PageCache::cold ? nullptr : &cached);
    if (cache_ != PageCache::cold) {
      // A page marked to start the kernel's read-ahead reads as missing too,
      // so one miss alone says little; a few in a row say the cache is cold.
      misses_ = cached ? 0 : misses_ + 1;
      if (cached)
        cache_ = PageCache::warm;
      else if (misses_ >= COLD_AFTER_MISSES)
        cache_ = PageCache::cold;
    }
    // A header longer than the usual read is read on, up to its limit.
    if (start.size() < size && line_end(start, 0) == start.size())
      start = read_start(fd, log.plain(), static_cast<std::size_t>(std::min<std::uint64_t>(size, HEAD_LINE_LIMIT)),
                         buffer_, capacity_);
    const bool whole = start.size() >= size;
    facts.head = rollout_head_from(start, whole);
    if (whole) facts.turns_vary = turns_vary_in(start.substr(0, static_cast<std::size_t>(size)));
    // A log that the head read took whole is walked back in memory.
    facts.last = whole ? last_usage_in(start.substr(0, static_cast<std::size_t>(size)), quota)
                       : last_usage_before(fd, fs::path(log.plain()), size, ROLLOUT_CHUNK_SIZE, quota);
    return facts;
  }
  const RolloutPathForms forms = log.forms();
  if (path_exists(forms.plain)) return facts;
  const std::string start = compressed_head(forms.compressed, HEAD_LINE_LIMIT);
  facts.head = rollout_head_from(start, start.size() < HEAD_LINE_LIMIT);
  if (start.size() < HEAD_LINE_LIMIT) facts.turns_vary = turns_vary_in(start);
  facts.last = last_usage_from_compressed_rollout(forms.compressed, {}, quota);
  return facts;
}

}  // namespace brelwick
