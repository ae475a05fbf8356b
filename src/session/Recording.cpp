/*
 * Turns a run's recording into lines of text and such text back into a Recording. Both directions
 * go by one table of line kinds. From the second line on, a line ends in a four-digit check taken
 * from a CRC that runs on through the content of the lines before it, so lines have to be made and
 * read strictly in order. Idles are written as the distance from the last idle of the line before,
 * which reader and writer each track. The reader throws a Refusal at the first bad line, and
 * ParseRecording turns it into a Failure. From version 2 on the writer holds back a run of single
 * ticks, so its output is complete only after flush() or end().
 */
#include "session/Recording.h"

#include <array>
#include <variant>

#include "base/QuotedText.h"

namespace marbloon::session {
namespace {

// The blank at the end belongs to the word: VersionLine() puts the number right behind it, and
// version() takes what follows it as the version it names in its message.
constexpr std::string_view kMagic = "marbloon recording ";
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::int64_t kMaxMotion = 65535;

// CRC-32 (the zlib and PNG one), eight bytes a step: the whole screen is checked at the end
// of every replay. Our own, as the browser build has no zlib. The tables are made at first use:
// as data they were 8 KB of the page's download that does not compress.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
// t[0] is the usual table for one byte a step. t[k][i] is the effect of byte i once k zero bytes
// have followed it, which lets Crc32() look up eight bytes independently and combine them with
// XOR.
CrcTables MakeCrcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // The bits go through lowest first, so the polynomial is in its reflected form and the shift
    // is to the right.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // Each t[k] is made from t[k - 1] and from the whole of t[0], so t[0] has to be complete before
  // this loop starts.
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

// `crc` is the result for the bytes before these, 0 at the start. The complement on the way in
// undoes the one on the way out, so Crc32(Crc32(0, a), b) equals the CRC of a followed by b.
// Chain() and ScreenCheck() depend on that.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  static const CrcTables t = MakeCrcTables();
  crc = ~crc;
  for (; size >= 8; size -= 8, data += 8) {
    // Put together by shifts rather than read as one word, so the result is the same on any byte
    // order and `data` needs no alignment.
    const std::uint32_t low =
        crc ^
        (static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
    // The first of the eight bytes has seven more behind it and so goes through t[7]; the last has
    // none and goes through t[0]. The running CRC touches only the first four, through `low`.
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  // The last 0 to 7 bytes, one at a time.
  for (; size > 0; --size, ++data) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Carries the chain over one line's content. The content has neither the check, the blank before
// it nor the end of line; reader and writer must agree on that or no check would match.
std::uint32_t Chain(std::uint32_t chain, std::string_view content) {
  return Crc32(chain, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

constexpr char kHex[] = "0123456789abcdef";

// Exactly `digits` digits, filled from the right: Hex(10, 2) is "0a". Higher bits that do not fit
// are dropped, so the caller picks a width that holds the value.
std::string Hex(std::uint32_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kHex[value & 15];
  return out;
}

// Folds the two halves of the chain together: 0x12345678 gives 0x1234 ^ 0x5678 = 0x444C, written
// "444c". The chain itself goes on with all 32 bits.
std::string Check(std::uint32_t chain) { return Hex(((chain >> 16) ^ chain) & 0xFFFF, 4); }

std::string VersionLine(int version) { return std::string(kMagic) + std::to_string(version); }

// Capitals give -1 as well, so that a value has one spelling only, the one Hex() writes.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Quote(std::string_view text) { return QuoteForMessage(text, QuoteBytes::kAsciiOnly); }

// Splits at every single blank and keeps empty words: "5  tick" gives "5", "" and "tick", so a
// doubled blank is refused later instead of being passed over. Even an empty line gives one
// (empty) word, so words[0] always exists. The words are views into `line` and last no longer than
// its text.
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

// A bad line: its number and what is wrong, on its way out of the reader.
struct Refusal {
  Failure failure;
};
// Since it never returns, the callers can go on as if their condition held. The exception is
// caught in ParseRecording().
[[noreturn]] void Refuse(int line, const std::string& message) {
  throw Refusal{Fail("line " + std::to_string(line) + ": " + message)};
}

// One word of a line after its kind: a decimal number, a fixed count of hexadecimal digits or
// one of two words, read and written by the same row.
struct Field {
  enum class Type { kNumber, kHex, kWord };
  Type type;
  const char* what;
  // Also the value of a field that a line leaves out: ReadItem() fills it in, and ItemText() drops
  // a field that equals it.
  std::int64_t min = 0;
  std::int64_t max = 0;  // kHex: the digits
  // kWord: the field's value is the index of its word, 0 or 1.
  std::array<const char*, 2> words{};
};

using Values = std::array<std::int64_t, 3>;
// What a line holds after its idles.
using Item = std::variant<Recording::Entry, RecordingEnd>;

// A kind of line: its word, its fields, and how an item turns into field values and back.
// The reader and the writer both go by this table, so they cannot read and write different
// lines.
struct Kind {
  const char* word;
  const char* form;  // for messages
  int since;         // the first version that has it
  int fieldCount;
  int required;  // the fields after these may be left out while they are at their minimum
  std::array<Field, 3> fields;
  // The item's field values, or nothing when the item belongs to another row; this is how
  // ItemText() finds the row.
  std::optional<Values> (*get)(const Item&);
  // The reverse, from values already checked against the fields. It knows neither idle nor line
  // number; Reader::change() fills those in.
  Item (*make)(const Values&);
};

// Null both for the end of a recording and for a change of another type, so each row can test its
// own type with one call.
template <class T>
const T* ChangeOf(const Item& item) {
  const auto* entry = std::get_if<Recording::Entry>(&item);
  return entry ? std::get_if<T>(&entry->change) : nullptr;
}

Item Change(pc::Change change, std::uint32_t run = 1) {
  Recording::Entry entry;
  entry.change = change;
  entry.run = run;
  return entry;
}

const Field kCharacter{Field::Type::kHex, "the character", 0, 2};
const Field kScan{Field::Type::kHex, "the scan code", 0, 2};
const Field kMotion{Field::Type::kNumber, "the motion", -kMaxMotion, kMaxMotion};

// An item is accepted by one row at most: "tick" and "run" part by the length of the run, "key"
// and "repeat" by the repeat flag. The order of the rows therefore matters only for the list of
// known words in a message. A new kind needs its `since` set to the version that brings it, so
// that older recordings neither hold it nor accept it.
const Kind kKinds[] = {
    {"tick",
     "IDLES tick [TICKS]",
     1,
     1,
     0,
     {Field{Field::Type::kNumber, "the ticks", 1, pc::kTicksPerDay - 1}},
     [](const Item& item) -> std::optional<Values> {
       const auto* clock = ChangeOf<pc::ClockTicks>(item);
       // A longer run belongs to the next row; written here, it would lose its length.
       if (!clock || std::get<Recording::Entry>(item).run != 1) return std::nullopt;
       return Values{clock->ticks};
     },
     [](const Values& v) { return Change(pc::ClockTicks{static_cast<std::uint32_t>(v[0])}); }},
    {"run",
     "IDLES run IDLES_IN_A_ROW",
     2,
     1,
     1,
     {Field{Field::Type::kNumber, "the run", 2, kMaxRun}},
     [](const Item& item) -> std::optional<Values> {
       const auto* clock = ChangeOf<pc::ClockTicks>(item);
       const auto run = clock ? std::get<Recording::Entry>(item).run : 1;
       // `run` is 1 when this is no clock change, so the first test also keeps the second from
       // following a null pointer.
       if (run == 1 || clock->ticks != 1) return std::nullopt;
       return Values{run};
     },
     [](const Values& v) { return Change(pc::ClockTicks{1}, static_cast<std::uint32_t>(v[0])); }},
    {"key",
     "IDLES key CHARACTER SCAN",
     1,
     2,
     2,
     {kCharacter, kScan},
     [](const Item& item) -> std::optional<Values> {
       const auto* key = ChangeOf<pc::KeyTyped>(item);
       if (!key || key->repeat) return std::nullopt;
       return Values{key->key.character, key->key.scan};
     },
     [](const Values& v) {
       return Change(
           pc::KeyTyped{{static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1])}, false});
     }},
    {"repeat",
     "IDLES repeat CHARACTER SCAN",
     1,
     2,
     2,
     {kCharacter, kScan},
     [](const Item& item) -> std::optional<Values> {
       const auto* key = ChangeOf<pc::KeyTyped>(item);
       if (!key || !key->repeat) return std::nullopt;
       return Values{key->key.character, key->key.scan};
     },
     [](const Values& v) {
       return Change(
           pc::KeyTyped{{static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1])}, true});
     }},
    {"takeback",
     "IDLES takeback",
     1,
     0,
     0,
     {},
     [](const Item& item) -> std::optional<Values> {
       if (!ChangeOf<pc::RepeatsTakenBack>(item)) return std::nullopt;
       return Values{};
     },
     [](const Values&) { return Change(pc::RepeatsTakenBack{}); }},
    {"move",
     "IDLES move DX DY",
     1,
     2,
     2,
     {kMotion, kMotion},
     [](const Item& item) -> std::optional<Values> {
       const auto* motion = ChangeOf<pc::MouseMoved>(item);
       if (!motion) return std::nullopt;
       return Values{motion->dx, motion->dy};
     },
     [](const Values& v) {
       return Change(pc::MouseMoved{static_cast<int>(v[0]), static_cast<int>(v[1])});
     }},
    {"buttons",
     "IDLES buttons BITS",
     1,
     1,
     1,
     {Field{Field::Type::kNumber, "the buttons", 0, 3}},
     [](const Item& item) -> std::optional<Values> {
       const auto* buttons = ChangeOf<pc::MouseButtons>(item);
       if (!buttons) return std::nullopt;
       return Values{buttons->bits};
     },
     [](const Values& v) { return Change(pc::MouseButtons{static_cast<std::uint16_t>(v[0])}); }},
    {"end",
     "IDLES end exit|stop STATUS SCREEN",
     1,
     3,
     3,
     {Field{Field::Type::kWord, "the end", 0, 0, {"exit", "stop"}},
      Field{Field::Type::kNumber, "the status", 0, 255},
      Field{Field::Type::kHex, "the screen's check", 0, 8}},
     [](const Item& item) -> std::optional<Values> {
       const auto* end = std::get_if<RecordingEnd>(&item);
       if (!end) return std::nullopt;
       // The status is cut to the 0 to 255 that the field accepts on reading: -1 is written as
       // 255. The first value picks the word, 0 for "exit" and 1 for "stop".
       return Values{end->how == RecordingEnd::How::kStopped, end->status & 0xFF, end->screen};
     },
     [](const Values& v) -> Item {
       RecordingEnd end;
       end.how = v[0] != 0 ? RecordingEnd::How::kStopped : RecordingEnd::How::kExited;
       end.status = static_cast<int>(v[1]);
       end.screen = static_cast<std::uint32_t>(v[2]);
       return end;
     }},
};

std::string FieldText(const Field& field, std::int64_t value) {
  switch (field.type) {
    case Field::Type::kNumber:
      return std::to_string(value);
    case Field::Type::kHex:
      return Hex(static_cast<std::uint32_t>(value), static_cast<int>(field.max));
    case Field::Type::kWord:
      return field.words[value != 0];
  }
  return {};
}

// The words of a line after its idles, by the row of its kind.
std::string ItemText(int version, const Item& item) {
  for (const Kind& kind : kKinds) {
    // An item whose only row is newer than `version` finds no row at all; WriteRecording() splits
    // runs up beforehand for that reason.
    if (kind.since > version) continue;
    const std::optional<Values> values = kind.get(item);
    if (!values) continue;
    int count = kind.fieldCount;
    // Drops fields from the end while they hold what the reader would fill in anyway. A clock
    // change of 1 tick is written "tick", one of 5 is written "tick 5".
    while (count > kind.required && (*values)[static_cast<std::size_t>(count - 1)] ==
                                        kind.fields[static_cast<std::size_t>(count - 1)].min)
      --count;
    std::string text = kind.word;
    for (int i = 0; i < count; ++i) {
      text += ' ';
      text += FieldText(kind.fields[static_cast<std::size_t>(i)],
                        (*values)[static_cast<std::size_t>(i)]);
    }
    return text;
  }
  return {};  // not reached: every change has its kind
}

// A decimal number without leading zeros (or minus zero) from `min` to `max`.
std::optional<std::int64_t> Number(std::string_view w, std::int64_t min, std::int64_t max) {
  // A minus sign counts only where the range goes below zero; elsewhere it stays among the digits
  // and is refused there.
  const bool negative = !w.empty() && w.front() == '-' && min < 0;
  std::string_view digits = negative ? w.substr(1) : w;
  // Eighteen digits always fit in 64 bits, so the sum below cannot overflow before the range is
  // tested. With leading zeros and "-0" refused, each number has one spelling.
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == '0') ||
      (negative && digits == "0"))
    return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// The value of one word by its field's rule: the number itself, the hexadecimal value, or the
// index of the word. Whatever does not fit leaves through Refuse(), so no case runs on into the
// next.
std::int64_t ReadField(int line, const Field& field, std::string_view w) {
  switch (field.type) {
    case Field::Type::kNumber:
      if (auto value = Number(w, field.min, field.max)) return *value;
      Refuse(line, std::string(field.what) + " must be a whole number from " +
                       std::to_string(field.min) + " to " + std::to_string(field.max) + ", not " +
                       Quote(w));
    case Field::Type::kHex: {
      std::int64_t value = 0;
      // The length has to be exact: a two-digit field takes "0a", but neither "a" nor "00a".
      bool ok = w.size() == static_cast<std::size_t>(field.max);
      for (char c : w) {
        const int d = HexDigit(c);
        ok = ok && d >= 0;
        value = value << 4 | (d & 15);
      }
      if (ok) return value;
      Refuse(line, std::string(field.what) + " must be " + std::to_string(field.max) +
                       " hexadecimal digits (0-9, a-f), not " + Quote(w));
    }
    case Field::Type::kWord:
      if (w == field.words[0]) return 0;
      if (w == field.words[1]) return 1;
      Refuse(line, std::string(field.what) + " is \"" + field.words[0] + "\" or \"" +
                       field.words[1] + "\", not " + Quote(w));
  }
  return 0;
}

// The item of a line after its idles, by the row of its kind.
Item ReadItem(int version, int line, const std::vector<std::string_view>& words) {
  // The caller has made sure of two words at least, the idles and the kind; words[1] and the
  // subtraction below rely on it.
  const Kind* found = nullptr;
  std::string known;
  for (const Kind& kind : kKinds) {
    // A newer kind is neither found nor listed: "run" in a recording of version 1 is an unknown
    // change.
    if (kind.since > version) continue;
    if (words[1] == kind.word) found = &kind;
    known += known.empty() ? "" : ", ";
    known += kind.word;
  }
  if (!found) Refuse(line, "unknown change " + Quote(words[1]) + " (known: " + known + ")");
  const std::size_t given = words.size() - 2;
  if (given < static_cast<std::size_t>(found->required) ||
      given > static_cast<std::size_t>(found->fieldCount))
    Refuse(line, std::string("expected \"") + found->form + "\"");
  Values values{};
  // Fields left out keep their minimum, so a bare "tick" means 1 tick.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = found->fields[i].min;
  for (std::size_t i = 0; i < given; ++i)
    values[i] = ReadField(line, found->fields[i], words[i + 2]);
  return found->make(values);
}

// A recording's header and body as the reader walks it: the version first, then start and
// file, then the changes.
class Reader {
 public:
  // Good for one recording only: the counters and the chain are never set back, and the result is
  // moved out at the end.
  Recording read(std::string_view text) {
    // A Windows editor may begin the file with UTF-8's byte-order mark: no part of line 1,
    // whose check does not cover it.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
      text.remove_prefix(kByteOrderMark.size());
    if (text.empty()) Refuse(1, "the file is empty: not a recording");
    while (!text.empty()) {
      ++number_;
      const std::size_t newline = text.find('\n');
      const bool cut = newline == std::string_view::npos;
      std::string_view line = text.substr(0, cut ? text.size() : newline);
      text.remove_prefix(cut ? text.size() : newline + 1);
      // One carriage return is dropped before the check is computed, so a file whose line ends
      // became CR LF still matches.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (number_ == 1) {
        recording_.lines = number_;
        version(line);
        // Tested after the version, so that a file of another sort is told what it is rather than
        // that its line is cut.
        if (cut) Refuse(1, "the line is cut short: it has no end of line");
        continue;
      }
      // A full disk leaves half a line: what came before it still replays.
      if (cut && number_ > 3 && !recording_.end) {
        recording_.cutInLine = true;
        break;
      }
      recording_.lines = number_;
      if (cut) Refuse(number_, "the line is cut short: it has no end of line");
      const std::string_view content = checked(line);
      const std::vector<std::string_view> words = Words(content);
      if (number_ == 2) {
        start(words);
      } else if (number_ == 3) {
        file(words);
      } else if (number_ == 4 && recording_.version >= 2 && words[0] == "ticket") {
        ticket(words);
      } else {
        change(content, words);
      }
    }
    if (number_ < 3) Refuse(number_ + 1, "the recording ends before its start and file lines");
    return std::move(recording_);
  }

 private:
  void version(std::string_view line) {
    for (int v = kOldestRecordingVersion; v <= kRecordingVersion; ++v) {
      // The whole line has to match, so a stray blank at its end is refused too.
      if (line != VersionLine(v)) continue;
      recording_.version = v;
      chain_ = Chain(0, line);
      return;
    }
    if (line.substr(0, kMagic.size()) == kMagic)
      Refuse(1, "this is a recording of version " + Quote(line.substr(kMagic.size())) +
                    "; this program reads versions " + std::to_string(kOldestRecordingVersion) +
                    " to " + std::to_string(kRecordingVersion));
    Refuse(1, "not a Marbloon recording: it should begin with \"" + VersionLine(kRecordingVersion) +
                  "\", not " + Quote(line));
  }

  // The line without its check, once the check matches.
  std::string_view checked(std::string_view line) {
    // Tested first, so that the later steps and their messages deal with printable ASCII only.
    for (char c : line) {
      auto u = static_cast<unsigned char>(c);
      if (u < 32 || u >= 127)
        Refuse(number_, "the line holds a byte that a recording never has: " + Quote(line));
    }
    // Nothing may follow the end line, not even an empty line.
    if (recording_.end) Refuse(number_, "a line after the end of the recording: " + Quote(line));
    const std::size_t lastBlank = line.rfind(' ');
    if (lastBlank == std::string_view::npos || line.size() - lastBlank - 1 != 4)
      Refuse(number_, "the line has no check at its end: " + Quote(line));
    const std::string_view content = line.substr(0, lastBlank);
    // The chain moves on before the comparison, as the check covers this line as well as all
    // before it. The writer's close() keeps the same order.
    chain_ = Chain(chain_, content);
    if (line.substr(lastBlank + 1) != Check(chain_))
      Refuse(number_,
             "the check does not match: the line was changed, or lines were moved, added or "
             "lost before it");
    return content;
  }

  void start(const std::vector<std::string_view>& words) {
    if (words[0] != "start") Refuse(number_, "expected \"start TICKS\" as the second line");
    if (words.size() != 2) Refuse(number_, "expected \"start TICKS\"");
    // The start is a time within one day, so the count of a whole day's ticks is already out of
    // range.
    recording_.startTick = static_cast<std::uint32_t>(ReadField(
        number_, Field{Field::Type::kNumber, "the start", 0, pc::kTicksPerDay - 1}, words[1]));
  }

  void file(const std::vector<std::string_view>& words) {
    if (words[0] != "file")
      Refuse(number_, "expected \"file none\" or \"file SIZE BYTES\" as the third line");
    // Leaves recording_.file unset, which differs from "file 0": that one sets it to a file
    // without bytes.
    if (words.size() == 2 && words[1] == "none") return;
    if (words.size() < 2) Refuse(number_, "expected \"file none\" or \"file SIZE BYTES\"");
    const auto size = static_cast<std::size_t>(ReadField(
        number_, Field{Field::Type::kNumber, "the file's size", 0, kMaxFileBytes}, words[1]));
    // A size of 0 has no third word; the writer leaves out the blank as well.
    if (words.size() != (size == 0 ? 2u : 3u))
      Refuse(number_, size == 0 ? "expected \"file 0\"" : "expected \"file SIZE BYTES\"");
    std::vector<std::uint8_t> bytes;
    if (size > 0) {
      const std::string_view hex = words[2];
      // With the length settled here, the loop below can take the digits in pairs without running
      // past the end. "file 2 0aff" gives the bytes 10 and 255.
      if (hex.size() != size * 2)
        Refuse(number_, "the file's bytes must be " + std::to_string(size * 2) +
                            " hexadecimal digits, not " + std::to_string(hex.size()));
      bytes.reserve(size);
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
          Refuse(number_, "the file's bytes must be hexadecimal digits (0-9, a-f), not " +
                              Quote(hex.substr(i, 2)));
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
      }
    }
    recording_.file = std::move(bytes);
  }

  void ticket(const std::vector<std::string_view>& words) {
    if (words.size() != 2 || !IsTicketText(words[1]))
      Refuse(number_, "expected \"ticket ID\", an ID of 1 to 64 digits 0-9 and a-f");
    recording_.ticket = std::string(words[1]);
  }

  void change(std::string_view content, const std::vector<std::string_view>& words) {
    if (words.size() < 2) Refuse(number_, "expected \"IDLES CHANGE ...\", not " + Quote(content));
    const auto step = static_cast<std::uint64_t>(ReadField(
        number_,
        Field{Field::Type::kNumber, "the idles since the line before", 0, kMaxIdlesPerTick},
        words[0]));
    // Counted from the last idle of the line before, not from its first; the two differ after a
    // run.
    idle_ += step;
    // Measured against the ticks of the lines before this one. Before the first tick idles up to
    // kMaxIdlesPerTick are accepted, after one tick up to twice that.
    if (idle_ > kMaxIdlesPerTick * (ticks_ + 1))
      Refuse(number_, "idle " + std::to_string(idle_) + " comes after " + std::to_string(ticks_) +
                          " ticks: a run idles at most " + std::to_string(kMaxIdlesPerTick) +
                          " times a tick");
    Item item = ReadItem(recording_.version, number_, words);
    // The end is no entry of `changes`: it keeps its idle and line itself, and from here on
    // checked() refuses further lines.
    if (auto* end = std::get_if<RecordingEnd>(&item)) {
      end->idle = idle_;
      end->line = number_;
      recording_.end = *end;
      return;
    }
    auto& entry = std::get<Recording::Entry>(item);
    entry.idle = idle_;
    entry.line = number_;
    // A run stands for one clock change per idle, so its ticks count `run` times.
    if (const auto* clock = std::get_if<pc::ClockTicks>(&entry.change))
      ticks_ += std::uint64_t{clock->ticks} * entry.run;
    if (std::string past = bound_.take(entry.idle, entry.change, entry.run); !past.empty())
      Refuse(number_, "the recording goes on " + past + ": no run records longer");
    // A run of 5 at idle 10 covers idles 10 to 14, so a change at idle 15 is written with a step
    // of 1.
    idle_ = entry.lastIdle();
    recording_.changes.push_back(entry);
  }

  Recording recording_;
  int number_ = 0;
  // The CRC over the content of the lines read so far; checked() moves it on, line by line.
  std::uint32_t chain_ = 0;
  std::uint64_t idle_ = 0;
  // The ticks of the entries read so far, for the limit on idles per tick.
  std::uint64_t ticks_ = 0;
  RecordingBound bound_;
};

}  // namespace

// Gives an empty string when the change still fits, else the words for what it would pass. The
// ticks are added only when it fits, so a refused change leaves the bound as it was. Recorder
// stops by the same test by which the reader refuses.
std::string RecordingBound::take(std::uint64_t idle, const pc::Change& change, std::uint32_t run) {
  const auto* clock = std::get_if<pc::ClockTicks>(&change);
  const std::uint64_t ticks = clock ? ticks_ + std::uint64_t{clock->ticks} * run : ticks_;
  // The last idle the run covers; `run` is at least 1, and a single change is tested at its own
  // idle.
  if (idle + run - 1 > kMaxRecordedIdles)
    return "past idle " + std::to_string(kMaxRecordedIdles) + " (twice a day and an hour of ticks)";
  if (ticks > kMaxRecordedTicks)
    return "past " + std::to_string(kMaxRecordedTicks) + " ticks (a day and an hour)";
  ticks_ = ticks;
  return {};
}

// Lower case only, as HexDigit() takes no capitals.
bool IsTicketText(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (HexDigit(c) < 0) return false;
  return true;
}

// Only a Refusal becomes a Failure; other exceptions, such as running out of memory, go on to the
// caller.
Result<Recording> ParseRecording(std::string_view text) {
  try {
    return Reader().read(text);
  } catch (Refusal& refusal) {
    return std::move(refusal.failure);
  }
}

// Turns content into a finished line and moves the chain on. It has to be called once for each
// line and in the order of the file, since each check depends on the calls before it.
std::string RecordingWriter::close(std::string content) {
  chain_ = Chain(chain_, content);
  content += ' ';
  content += Check(chain_);
  content += '\n';
  return content;
}

std::string RecordingWriter::header(std::uint32_t startTick,
                                    const std::optional<std::vector<std::uint8_t>>& file,
                                    const std::string& ticket) {
  const std::string version = VersionLine(version_);
  // Chain, last idle and held run all start afresh, so nothing of an earlier recording gets into
  // this one.
  chain_ = Chain(0, version);
  lastIdle_ = 0;
  run_.reset();
  std::string out = version + "\n";
  out += close("start " + std::to_string(startTick));
  if (!file) {
    out += close("file none");
  } else {
    std::string line = "file " + std::to_string(file->size());
    if (!file->empty()) {
      line += ' ';
      for (std::uint8_t b : *file) line += Hex(b, 2);
    }
    out += close(std::move(line));
  }
  // Version 1 has no ticket line, so the ticket is left out there.
  if (!ticket.empty() && version_ >= 2) out += close("ticket " + ticket);
  return out;
}

// Lines are built by appending: GCC 12 warns falsely (-Wrestrict) about "text" + string.
std::string RecordingWriter::flush() {
  // Nothing held back: the empty string tells the caller that there is no line to write.
  if (!run_) return {};
  const Recording::Entry run = *run_;
  run_.reset();
  // The step leads to the first idle of the run, but the next line counts from its last. For ticks
  // at idles 7, 8 and 9 after a last idle of 5, the line says "2 run 3" and lastIdle_ becomes 9. A
  // run that stayed at one tick comes out as "tick".
  std::string line = std::to_string(run.idle - lastIdle_);
  lastIdle_ = run.lastIdle();
  line += ' ';
  line += ItemText(version_, run);
  return close(std::move(line));
}

// May give nothing, one line or two: a tick that is held back gives nothing yet, and a change that
// ends a run gives the run's line and then its own.
std::string RecordingWriter::line(const Recording::Entry& entry) {
  const auto* clock = std::get_if<pc::ClockTicks>(&entry.change);
  const bool joins = version_ >= 2 && clock && clock->ticks == 1 && entry.run == 1;
  // Joins only when the tick falls on the very next idle; after a gap, or once the run has reached
  // kMaxRun, a new run starts.
  if (joins && run_ && entry.idle == run_->lastIdle() + 1 && run_->run < kMaxRun) {
    ++run_->run;
    return {};
  }
  // Has to come before the line below is built: it moves lastIdle_ and the chain past the held
  // run, and both go into the next line.
  std::string out = flush();
  // The tick starts a new run and stays in memory; only what was held before it goes out.
  if (joins) {
    run_ = entry;
    return out;
  }
  std::string line = std::to_string(entry.idle - lastIdle_);
  lastIdle_ = entry.lastIdle();
  line += ' ';
  line += ItemText(version_, entry);
  return out + close(std::move(line));
}

std::string RecordingWriter::line(std::uint64_t idle, const pc::Change& change) {
  Recording::Entry entry;
  entry.idle = idle;
  entry.change = change;
  return line(entry);
}

std::string RecordingWriter::end(const RecordingEnd& end) {
  // The held ticks come before the end and have to be written first; the step of the end line
  // counts from their last idle.
  std::string out = flush();
  std::string line = std::to_string(end.idle - lastIdle_);
  lastIdle_ = end.idle;
  line += ' ';
  line += ItemText(version_, end);
  return out + close(std::move(line));
}

std::string WriteRecording(const Recording& recording) {
  RecordingWriter writer(recording.version);
  std::string out = writer.header(recording.startTick, recording.file, recording.ticket);
  for (const Recording::Entry& entry : recording.changes) {
    // Version 1 has no "run", so a run is written as single ticks: 3 from idle 10 on become ticks
    // at idles 10, 11 and 12.
    if (entry.run == 1 || recording.version >= 2) {
      out += writer.line(entry);
      continue;
    }
    for (std::uint64_t i = 0; i < entry.run; ++i) out += writer.line(entry.idle + i, entry.change);
  }
  // Without an end line a last run may still be held back, and flush() brings it out.
  out += recording.end ? writer.end(*recording.end) : writer.flush();
  return out;
}

// One CRC over the pixels and then the palette, so a screen that differs in its colours alone
// gives another value. The order is part of the value stored in recordings.
std::uint32_t ScreenCheck(const pc::Machine& machine) {
  std::uint32_t crc = Crc32(0, machine.framebuffer().data(), machine.framebuffer().size());
  return Crc32(crc, machine.palette().data(), machine.palette().size());
}

// Computes the checks anew for a text whose lines were edited, and leaves the content of the lines
// as it is.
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
      // The last word is taken for the old check and replaced, whatever it is, so a line that was
      // put in needs some word in that place: "5 tick 3" would lose its 3. A line without a blank
      // is kept whole and gets a check behind it.
      std::size_t lastBlank = line.rfind(' ');
      std::string_view content =
          lastBlank == std::string_view::npos ? line : line.substr(0, lastBlank);
      chain = Chain(chain, content);
      out += std::string(content) + " " + Check(chain);
    }
    // A last line without its end of line stays that way.
    if (newline != std::string_view::npos) out += '\n';
  }
  return out;
}

}  // namespace marbloon::session
