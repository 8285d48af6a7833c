/*
 * Turns a caught exception into the Chinese text a user reads. failure_text is the way in: it
 * tests the exception's dynamic type against the known failures in a fixed order, words the simple
 * ones in place, and hands database, file and price file errors to helpers that switch on the
 * error's kind or operation. Each helper has a fallback after its switch, so a value the switch
 * doesn't name still gets words.
 */
#include "failure_text.h"

#include <cstring>
#include <string_view>

#include "client/data_home.h"
#include "client/report_guard.h"
#include "client/session_index.h"
#include "counting/aggregation.h"
#include "counting/block_reads.h"
#include "formats/file_io.h"
#include "formats/number_format.h"
#include "prices/price_file.h"

namespace brelwick {

namespace {

// "{words}{path}:{reason}", the system's own reason for the failure.
std::string file_text(std::string_view before, const std::filesystem::path& path, std::string_view after,
                      int error_number) {
  // The callers bring their own spaces around the path, so none are added here: "无法将 ", /a/b and "
  // 写入磁盘" give "无法将 /a/b 写入磁盘:" and then the reason.
  std::string text(before);
  text += path.string();
  text += after;
  text += ':';
  // strerror may reuse its buffer on a later call, so its text is copied into the string at once.
  text += std::strerror(error_number);
  return text;
}

std::string file_error_text(const FileError& error) {
  const auto& path = error.path();
  const int number = error.error_number();
  // No default label, so a compiler that checks enum switches can point out an operation added
  // without words here.
  switch (error.operation()) {
    case FileOperation::access: return file_text("无法访问 ", path, "", number);
    case FileOperation::open: return file_text("无法打开 ", path, "", number);
    case FileOperation::read: return file_text("无法读取 ", path, "", number);
    case FileOperation::write: return file_text("无法写入 ", path, "", number);
    case FileOperation::close: return file_text("无法关闭 ", path, "", number);
    case FileOperation::flush: return file_text("无法将 ", path, " 写入磁盘", number);
    case FileOperation::set_mode: return file_text("无法设置 ", path, " 的权限", number);
    case FileOperation::replace: return file_text("无法替换 ", path, "", number);
    case FileOperation::create_directory: return file_text("无法创建目录 ", path, "", number);
    case FileOperation::create_temporary: return file_text("无法为 ", path, " 创建临时文件", number);
  }
  return file_text("无法访问 ", path, "", number);
}

// What stands at a companion's path instead of a regular file.
std::string file_type_text(DatabaseError::FileType type) {
  using Type = DatabaseError::FileType;
  switch (type) {
    case Type::directory: return "是一个目录";
    case Type::fifo: return "是一个命名管道(FIFO)";
    case Type::socket: return "是一个套接字";
    case Type::character_device: return "是一个字符设备";
    case Type::block_device: return "是一个块设备";
    case Type::other: break;
  }
  return "不是普通文件";
}

std::string database_error_text(const DatabaseError& error) {
  using Kind = DatabaseError::Kind;
  const std::string path = error.path().string();
  const std::string companion = error.companion().string();
  // The fields read depend on the kind: detail for engine and damaged, budget for timeout,
  // file_type or error_number for a companion that can't be used. A new kind must be thrown with
  // the fields its words need.
  switch (error.kind()) {
    // The engine's description stays as the engine gives it.
    case Kind::engine: return error.detail() + ": " + path;
    case Kind::not_regular_file: return "不是普通文件,不能作为 Codex 会话数据库读取:" + path;
    case Kind::not_session_index: return "不是 Codex 会话数据库(threads 不是表):" + path;
    case Kind::damaged: return "Codex 会话数据库已损坏(" + error.detail() + "):" + path;
    case Kind::timeout:
      // seconds_text keeps a fraction, so a budget of 2500 ms reads as 2.5 秒.
      return "读取 Codex 会话数据库超时(一条语句超过 " + seconds_text(error.budget()) + " 秒):" + path;
    case Kind::kept_changing: return "Codex 会话数据库在读取期间不断变化,请稍后再试:" + path;
    case Kind::wal_read_setup: return "无法准备读取 Codex 会话数据库的 -wal 文件:" + path;
    case Kind::being_created: return "Codex 会话数据库尚未建好(客户端可能正在首次启动),请稍后再试:" + path;
    case Kind::companion_not_regular:
      return "Codex 会话数据库旁的 " + companion + " " + file_type_text(error.file_type()) +
             ",SQLite 无法使用它,无法读取数据库:" + path;
    case Kind::companion_unreadable:
      return "无法读取 Codex 会话数据库旁的 " + companion + "(" + std::strerror(error.error_number()) +
             "),无法读取数据库:" + path;
    case Kind::leftover_journal:
      return "Codex 会话数据库旁有客户端异常退出时留下的回滚日志 " + companion +
             ",需由 Codex 客户端再次打开数据库来恢复,之后再试:" + path;
  }
  return error.what();
}

std::string price_file_error_text(const PriceFileError& error) {
  const std::string path = error.path().string();
  // reason() holds different things by kind: the reader's description for not_json, the price
  // category's name for unknown_kind and kind_not_number.
  switch (error.kind()) {
    case PriceFileError::Kind::not_utf8: return path + ": 不是有效的 UTF-8 文本";
    // The JSON reader's description, with the place of the fault.
    case PriceFileError::Kind::not_json: return path + ": " + error.reason();
    case PriceFileError::Kind::not_object: return path + ": 顶层必须是 JSON 对象";
    case PriceFileError::Kind::kind_without_input:
      return path + ": 模型 " + error.model() + " 的分项价格缺少 input";
    case PriceFileError::Kind::unknown_kind:
      return path + ": 模型 " + error.model() + " 的分项价格有未知的类别 " + error.reason() +
             "(只能是 input, cached_input, output)";
    case PriceFileError::Kind::kind_not_number:
      return path + ": 模型 " + error.model() + " 的分项价格 " + error.reason() + " 不是数字";
  }
  return error.what();
}

}  // namespace

// The first cast that matches decides the text, so a type derived from another one tested here has
// to come before its base, or the base's words would win. The casts are on pointers: a mismatch
// gives null, not an exception.
std::string failure_text(const std::exception& failure) {
  if (const auto* missing = dynamic_cast<const FatalInputError*>(&failure))
    return "找不到 Codex 数据库:" + missing->path().string() + "\n请确认 CODEX_HOME 或 ~/.codex 路径正确。";
  if (const auto* database = dynamic_cast<const DatabaseError*>(&failure)) return database_error_text(*database);
  // The limit is in bytes and the division drops any remainder: 67108864 shows as 64 MiB.
  if (const auto* large = dynamic_cast<const FileTooLargeError*>(&failure))
    return "文件超过 " + std::to_string(large->limit() / (1024 * 1024)) + " MiB,拒绝读取:" + large->path().string();
  if (const auto* file = dynamic_cast<const FileError*>(&failure)) return file_error_text(*file);
  if (const auto* prices = dynamic_cast<const PriceFileError*>(&failure)) return price_file_error_text(*prices);
  if (const auto* same = dynamic_cast<const ProtectedFileError*>(&failure))
    return "拒绝写入 " + same->target().string() + ":它与 " + same->protected_file().string() +
           " 是同一个文件,不能覆盖 Codex 的数据或价格文件";
  if (const auto* inside = dynamic_cast<const ProtectedFolderError*>(&failure))
    return "拒绝写入 " + inside->target().string() + ":它在 Codex 的数据目录 " + inside->folder().string() +
           " 中,不能覆盖 Codex 的数据";
  if (dynamic_cast<const NoUserHomeError*>(&failure)) return "无法确定用户主目录,请设置 CODEX_HOME。";
  if (const auto* date = dynamic_cast<const LocalDateError*>(&failure))
    return "会话创建时间无法转换为本地日期:" + std::to_string(date->created_at());
  if (dynamic_cast<const ReadStopped*>(&failure)) return "读取已停止";
  if (dynamic_cast<const CountOverflowError*>(&failure))
    return "Token 或会话数的合计超出 64 位整数范围(最大 9,223,372,036,854,775,807),无法给出准确的合计";
  return failure.what();
}

std::string seconds_text(std::chrono::milliseconds ms) {
  std::string text = std::to_string(ms.count() / 1000);
  if (const auto rest = ms.count() % 1000; rest != 0) {
    // Adding 1000 keeps the leading zeros: 50 becomes "1050", then "050", then "05", for "0.05" in
    // all. For a duration of zero or more, rest is 1 to 999 here, so a non-zero digit stops the
    // loop before the string is empty.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace brelwick
