#include "client/rollout_turns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <span>
#include <unordered_map>

#include "client/compressed_rollout.h"
#include "client/quota.h"
#include "client/rollout_scan_internal.h"
#include "formats/file_descriptor.h"
#include "formats/file_io.h"
#include "formats/json_reader.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

const JsonValue* text_member(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find_last(name);
  if (member == nullptr || member->kind != JsonValue::Kind::string) return nullptr;
  return member;
}

// Each distinct setting gets one slot, so that a log whose turns repeat a
// long folder keeps it once.
class TurnTable {
 public:
  explicit TurnTable(std::vector<TurnSettings>& turns) : turns_(turns) {}
  std::uint32_t slot(TurnSettings&& settings) {
    std::string key = settings.cwd;
    key += '\0';
    key += settings.model;
    const auto [it, created] = slots_.try_emplace(std::move(key), static_cast<std::uint32_t>(turns_.size()));
    if (created) turns_.push_back(std::move(settings));
    return it->second;
  }

 private:
  std::vector<TurnSettings>& turns_;
  std::unordered_map<std::string, std::uint32_t> slots_;
};

// Reads the data of a plain log front to back into `lines`, skipping holes,
// up to `limit` bytes of data. True when the limit stopped it.
bool read_plain(int fd, const fs::path& path, std::uint64_t size, std::uint64_t limit, LineSplitter& lines) {
  constexpr std::size_t CHUNK = 256 * 1024;
  const auto chunk = std::make_unique_for_overwrite<char[]>(CHUNK);
  std::uint64_t pos = 0;
  std::uint64_t read_so_far = 0;
  while (pos < size) {
    // Where the next data starts and where it ends; a file system that
    // cannot tell reports the whole file as data.
    off_t data = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) data = static_cast<off_t>(pos);
      else data = static_cast<off_t>(size);  // a hole to the end
    }
    if (static_cast<std::uint64_t>(data) > pos) {
      lines.skip(static_cast<std::uint64_t>(data) - pos);
      pos = static_cast<std::uint64_t>(data);
      if (pos >= size) break;
    }
    off_t hole = ::lseek(fd, static_cast<off_t>(pos), SEEK_HOLE);
    std::uint64_t region_end = hole < 0 ? size : std::min<std::uint64_t>(size, static_cast<std::uint64_t>(hole));
    if (region_end <= pos) region_end = size;
    while (pos < region_end) {
      if (read_so_far >= limit) return true;
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>({CHUNK, region_end - pos, limit - read_so_far}));
      const ssize_t n = ::pread(fd, chunk.get(), want, static_cast<off_t>(pos));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError(FileOperation::read, path, errno);
      }
      if (n == 0) return false;  // shorter than it was: the end
      lines.feed(std::string_view(chunk.get(), static_cast<std::size_t>(n)));
      pos += static_cast<std::uint64_t>(n);
      read_so_far += static_cast<std::uint64_t>(n);
    }
  }
  return false;
}

}  // namespace

bool RolloutTurns::turns_marked() const {
  for (const TurnSettings& turn : turns)
    if (!turn.cwd.empty()) return true;
  return false;
}

std::optional<TokenTotals> RolloutTurns::totals_at(std::uint64_t end) const {
  // Steps are in stream order: the last one ending at or before `end`.
  auto it = std::upper_bound(steps.begin(), steps.end(), end,
                             [](std::uint64_t e, const UsageStep& step) { return e < step.end; });
  if (it == steps.begin()) return std::nullopt;
  return std::prev(it)->totals;
}

std::optional<UsageLine> usage_line_from(std::string_view line) {
  // memmem rather than string_view::find, which stops at every quote of a
  // JSON line.
  if (::memmem(line.data(), line.size(), USAGE_KEY.data(), USAGE_KEY.size()) == nullptr) return std::nullopt;
  static constexpr std::string_view usage[] = {"payload", "info", "total_token_usage"};
  static constexpr Spine spines[] = {Spine(), Spine(usage)};
  const auto doc = try_parse_json_along(line, std::span<const Spine>(spines));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto totals = totals_of_usage(usage_object(*doc));
  if (!totals) return std::nullopt;
  UsageLine result{*totals, std::nullopt};
  if (const JsonValue* stamp = text_member(*doc, "timestamp")) {
    if (const auto time = parse_record_time(stamp->text))
      result.at = std::chrono::floor<std::chrono::seconds>(*time).time_since_epoch().count();
  }
  return result;
}

RolloutTurns read_rollout_turns(const fs::path& path, std::uint64_t limit) {
  RolloutTurns result;
  TurnTable table(result.turns);
  std::uint32_t turn = NO_TURN;
  const RolloutLineSink on_line = [&](std::string_view line, std::uint64_t end) {
    if (auto settings = turn_settings_from_line(line)) {
      turn = table.slot(std::move(*settings));
      return;
    }
    auto usage = usage_line_from(line);
    if (!usage) return;
    if (!result.steps.empty() && result.steps.back().totals == usage->totals) return;
    result.steps.push_back(UsageStep{usage->totals, end, usage->at, turn});
  };

  const RolloutPathForms forms = rollout_path_forms(path);
  std::uint64_t size = 0;
  const FileDescriptor fd = open_regular(forms.plain.c_str(), &size);
  if (fd.get() < 0) {
    // A plain form that is there but no regular file is not read at all.
    if (path_exists(forms.plain)) return result;
    result.opened = for_each_compressed_line(forms.compressed, on_line);
    return result;
  }
  result.opened = true;
  LineSplitter lines(on_line);
  result.cut_off = read_plain(fd.get(), forms.plain, size, limit, lines);
  if (!result.cut_off) lines.finish();
  return result;
}

}  // namespace brelwick
