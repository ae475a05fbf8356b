#include "session/Recording.h"

#include <array>

#include "base/QuotedText.h"

namespace marbloon::session {
namespace {

constexpr std::string_view kMagic = "marbloon recording ";
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::uint64_t kMaxIdleStep = 1'000'000'000'000ULL;
constexpr std::uint64_t kMaxIdle = 1'000'000'000'000'000ULL;
constexpr int kMaxMotion = 65535;

// CRC-32 (the zlib and PNG one), eight bytes a step: the whole screen is checked at the end
// of every replay. Our own, as the browser build has no zlib.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr CrcTables kCrc = MakeCrcTables();

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  crc = ~crc;
  for (; size >= 8; size -= 8, data += 8) {
    const std::uint32_t low =
        crc ^
        (static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
    crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^
          kCrc[4][low >> 24] ^ kCrc[3][data[4]] ^ kCrc[2][data[5]] ^ kCrc[1][data[6]] ^
          kCrc[0][data[7]];
  }
  for (; size > 0; --size, ++data) crc = kCrc[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Chain(std::uint32_t chain, std::string_view content) {
  return Crc32(chain, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(std::uint32_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kHex[value & 15];
  return out;
}

std::string Check(std::uint32_t chain) { return Hex(((chain >> 16) ^ chain) & 0xFFFF, 4); }

std::string VersionLine() { return std::string(kMagic) + std::to_string(kRecordingVersion); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Quote(std::string_view text) { return QuoteForMessage(text, QuoteBytes::kAsciiOnly); }

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

class LineReader {
 public:
  LineReader(int number, std::vector<std::string_view> words)
      : number_(number), words_(std::move(words)) {}

  [[noreturn]] void Fail(const std::string& message) const {
    throw RecordingError(number_, message);
  }

  std::size_t size() const { return words_.size(); }
  std::string_view operator[](std::size_t i) const { return words_[i]; }

  void ExpectWords(std::size_t count, const char* form) const {
    if (words_.size() != count) Fail(std::string("expected \"") + form + "\"");
  }

  std::uint64_t Unsigned(std::size_t i, std::uint64_t max, const char* what) const {
    std::string_view w = words_[i];
    std::uint64_t value = 0;
    bool ok = !w.empty() && w.size() <= 20 && (w.size() == 1 || w.front() != '0');
    for (char c : w) {
      if (!ok) break;
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > max) ok = false;
    }
    if (!ok)
      Fail(std::string(what) + " must be a whole number from 0 to " + std::to_string(max) +
           ", not " + Quote(w));
    return value;
  }

  int Signed(std::size_t i, int max, const char* what) const {
    std::string_view w = words_[i];
    bool negative = !w.empty() && w.front() == '-';
    std::string_view digits = negative ? w.substr(1) : w;
    bool ok = !digits.empty() && digits.size() <= 6 &&
              (digits.size() == 1 || digits.front() != '0') && !(negative && digits == "0");
    int value = 0;
    for (char c : digits) {
      if (!ok) break;
      if (c < '0' || c > '9') ok = false;
      value = value * 10 + (c - '0');
    }
    if (!ok || value > max)
      Fail(std::string(what) + " must be a whole number from -" + std::to_string(max) + " to " +
           std::to_string(max) + ", not " + Quote(w));
    return negative ? -value : value;
  }

  std::uint32_t HexNumber(std::size_t i, std::size_t digits, const char* what) const {
    std::string_view w = words_[i];
    std::uint32_t value = 0;
    bool ok = w.size() == digits;
    for (char c : w) {
      int d = HexDigit(c);
      if (!ok || d < 0) {
        ok = false;
        break;
      }
      value = value << 4 | static_cast<std::uint32_t>(d);
    }
    if (!ok)
      Fail(std::string(what) + " must be " + std::to_string(digits) +
           " hexadecimal digits (0-9, a-f), not " + Quote(w));
    return value;
  }

 private:
  int number_;
  std::vector<std::string_view> words_;
};

}  // namespace

std::string RecordingWriter::Close(std::string content) {
  chain_ = Chain(chain_, content);
  content += ' ';
  content += Check(chain_);
  content += '\n';
  return content;
}

std::string RecordingWriter::Header(std::uint32_t startTick,
                                    const std::optional<std::vector<std::uint8_t>>& file) {
  const std::string version = VersionLine();
  chain_ = Chain(0, version);
  lastIdle_ = 0;
  std::string out = version + "\n";
  out += Close("start " + std::to_string(startTick));
  if (!file) {
    out += Close("file none");
  } else {
    std::string line = "file " + std::to_string(file->size());
    if (!file->empty()) {
      line += ' ';
      for (std::uint8_t b : *file) line += Hex(b, 2);
    }
    out += Close(std::move(line));
  }
  return out;
}

// Lines are built by appending: GCC 12 warns falsely (-Wrestrict) about "text" + string.
std::string RecordingWriter::Line(std::uint64_t idle, const pc::Change& change) {
  std::string line = std::to_string(idle - lastIdle_);
  lastIdle_ = idle;
  auto word = [&line](const std::string& text) {
    line += ' ';
    line += text;
  };
  if (auto* clock = std::get_if<pc::ClockTicks>(&change)) {
    word("tick");
    if (clock->ticks != 1) word(std::to_string(clock->ticks));
  } else if (auto* key = std::get_if<pc::KeyTyped>(&change)) {
    word(key->repeat ? "repeat" : "key");
    word(Hex(key->key.character, 2));
    word(Hex(key->key.scan, 2));
  } else if (auto* motion = std::get_if<pc::MouseMoved>(&change)) {
    word("move");
    word(std::to_string(motion->dx));
    word(std::to_string(motion->dy));
  } else if (auto* buttons = std::get_if<pc::MouseButtons>(&change)) {
    word("buttons");
    word(std::to_string(buttons->bits));
  } else if (std::holds_alternative<pc::RepeatsTakenBack>(change)) {
    word("takeback");
  }
  return Close(std::move(line));
}

std::string RecordingWriter::End(const RecordingEnd& end) {
  std::string line = std::to_string(end.idle - lastIdle_);
  lastIdle_ = end.idle;
  line += end.how == RecordingEnd::How::kExited ? " end exit " : " end stop ";
  line += std::to_string(end.status);
  line += ' ';
  line += Hex(end.screen, 8);
  return Close(std::move(line));
}

Recording ParseRecording(std::string_view text) {
  if (text.empty()) throw RecordingError(1, "the file is empty: not a recording");
  Recording recording;
  std::uint32_t chain = 0;
  std::uint64_t idle = 0;
  int number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t newline = text.find('\n');
    const bool cut = newline == std::string_view::npos;
    std::string_view line = text.substr(0, cut ? text.size() : newline);
    text.remove_prefix(cut ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    recording.lines = number;

    if (number == 1) {
      const std::string version = VersionLine();
      if (line != version) {
        if (line.substr(0, kMagic.size()) == kMagic)
          throw RecordingError(
              1, "this is a recording of version " + Quote(line.substr(kMagic.size())) +
                     "; this program reads version " + std::to_string(kRecordingVersion));
        throw RecordingError(1, "not a Marbloon recording: it should begin with \"" + version +
                                    "\", not " + Quote(line));
      }
      if (cut) throw RecordingError(1, "the line is cut short: it has no end of line");
      chain = Chain(0, line);
      continue;
    }
    if (cut) throw RecordingError(number, "the line is cut short: it has no end of line");
    for (char c : line) {
      auto u = static_cast<unsigned char>(c);
      if (u < 32 || u >= 127)
        throw RecordingError(number,
                             "the line holds a byte that a recording never has: " + Quote(line));
    }
    if (recording.end)
      throw RecordingError(number, "a line after the end of the recording: " + Quote(line));

    std::size_t lastBlank = line.rfind(' ');
    if (lastBlank == std::string_view::npos || line.size() - lastBlank - 1 != 4)
      throw RecordingError(number, "the line has no check at its end: " + Quote(line));
    std::string_view content = line.substr(0, lastBlank);
    chain = Chain(chain, content);
    if (line.substr(lastBlank + 1) != Check(chain))
      throw RecordingError(number,
                           "the check does not match: the line was changed, or lines were "
                           "moved, added or lost before it");

    LineReader words(number, Words(content));
    if (number == 2) {
      if (words[0] != "start") words.Fail("expected \"start TICKS\" as the second line");
      words.ExpectWords(2, "start TICKS");
      recording.startTick =
          static_cast<std::uint32_t>(words.Unsigned(1, pc::kTicksPerDay - 1, "the start"));
      continue;
    }
    if (number == 3) {
      if (words[0] != "file")
        words.Fail("expected \"file none\" or \"file SIZE BYTES\" as the third line");
      if (words.size() == 2 && words[1] == "none") continue;
      if (words.size() < 2) words.Fail("expected \"file none\" or \"file SIZE BYTES\"");
      std::uint64_t size = words.Unsigned(1, kMaxFileBytes, "the file's size");
      words.ExpectWords(size == 0 ? 2 : 3, size == 0 ? "file 0" : "file SIZE BYTES");
      std::vector<std::uint8_t> bytes;
      if (size > 0) {
        std::string_view hex = words[2];
        if (hex.size() != size * 2)
          words.Fail("the file's bytes must be " + std::to_string(size * 2) +
                     " hexadecimal digits, not " + std::to_string(hex.size()));
        bytes.reserve(size);
        for (std::size_t i = 0; i < hex.size(); i += 2) {
          int high = HexDigit(hex[i]);
          int low = HexDigit(hex[i + 1]);
          if (high < 0 || low < 0)
            words.Fail("the file's bytes must be hexadecimal digits (0-9, a-f), not " +
                       Quote(hex.substr(i, 2)));
          bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
      }
      recording.file = std::move(bytes);
      continue;
    }

    if (words.size() < 2) words.Fail("expected \"IDLES CHANGE ...\", not " + Quote(content));
    std::uint64_t step = words.Unsigned(0, kMaxIdleStep, "the idles since the line before");
    if (step > kMaxIdle - idle) words.Fail("the run is too long");
    idle += step;
    std::string_view what = words[1];
    pc::Change change;
    if (what == "tick") {
      std::uint32_t ticks = 1;
      if (words.size() != 2) {
        words.ExpectWords(3, "IDLES tick [TICKS]");
        ticks = static_cast<std::uint32_t>(words.Unsigned(2, pc::kTicksPerDay - 1, "the ticks"));
        if (ticks == 0) words.Fail("the clock moves on by at least a tick");
      }
      change = pc::ClockTicks{ticks};
    } else if (what == "key" || what == "repeat") {
      words.ExpectWords(4, "IDLES key|repeat CHARACTER SCAN");
      change = pc::KeyTyped{
          pc::KeyCode{static_cast<std::uint8_t>(words.HexNumber(2, 2, "the character")),
                      static_cast<std::uint8_t>(words.HexNumber(3, 2, "the scan code"))},
          what == "repeat"};
    } else if (what == "takeback") {
      words.ExpectWords(2, "IDLES takeback");
      change = pc::RepeatsTakenBack{};
    } else if (what == "move") {
      words.ExpectWords(4, "IDLES move DX DY");
      change = pc::MouseMoved{words.Signed(2, kMaxMotion, "the motion"),
                              words.Signed(3, kMaxMotion, "the motion")};
    } else if (what == "buttons") {
      words.ExpectWords(3, "IDLES buttons BITS");
      change = pc::MouseButtons{static_cast<std::uint16_t>(words.Unsigned(2, 3, "the buttons"))};
    } else if (what == "end") {
      words.ExpectWords(5, "IDLES end exit|stop STATUS SCREEN");
      RecordingEnd end;
      end.idle = idle;
      end.line = number;
      if (words[2] == "exit") {
        end.how = RecordingEnd::How::kExited;
      } else if (words[2] == "stop") {
        end.how = RecordingEnd::How::kStopped;
      } else {
        words.Fail("the end is \"exit\" or \"stop\", not " + Quote(words[2]));
      }
      end.status = static_cast<int>(words.Unsigned(3, 255, "the status"));
      end.screen = words.HexNumber(4, 8, "the screen's check");
      recording.end = end;
      continue;
    } else {
      words.Fail("unknown change " + Quote(what) +
                 " (known: tick, key, repeat, takeback, move, buttons, end)");
    }
    recording.changes.push_back({idle, change, number});
  }
  if (number < 3)
    throw RecordingError(number + 1, "the recording ends before its start and file lines");
  return recording;
}

std::uint32_t ScreenCheck(const pc::Machine& machine) {
  std::uint32_t crc = Crc32(0, machine.framebuffer().data(), machine.framebuffer().size());
  return Crc32(crc, machine.palette().data(), machine.palette().size());
}

std::string ResignRecording(std::string_view text) {
  std::string out;
  std::uint32_t chain = 0;
  bool first = true;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (first) {
      chain = Chain(0, line);
      out += line;
      first = false;
    } else {
      std::size_t lastBlank = line.rfind(' ');
      std::string_view content =
          lastBlank == std::string_view::npos ? line : line.substr(0, lastBlank);
      chain = Chain(chain, content);
      out += std::string(content) + " " + Check(chain);
    }
    if (newline != std::string_view::npos) out += '\n';
  }
  return out;
}

}  // namespace marbloon::session
