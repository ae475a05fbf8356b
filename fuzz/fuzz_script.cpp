// Any script text must parse or be refused with a message naming one of its lines, never
// crash; a parsed script must hold only events the machine can take, in time order, within a
// day, and cost memory in proportion to its text; writing it out again must give the same
// script back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "pc/Machine.h"
#include "run/Script.h"

namespace {

using marbloon::pc::KeyCode;
using marbloon::pc::VirtualMachine;
using marbloon::run::ParseKeyName;
using marbloon::run::ParseScript;
using marbloon::run::Script;

// What a parsed script may hold for each byte of its text, and besides: each line is at most one
// event (the shortest, "0 end\n", is six bytes), a type line's text is held once.
constexpr std::size_t kCostPerByte = 32;
constexpr std::size_t kFixedCost = 1024;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameEvent(const VirtualMachine::Event& a, const VirtualMachine::Event& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, VirtualMachine::Key>) return x.key == y.key;
        if constexpr (std::is_same_v<T, VirtualMachine::Type>) return x.text == y.text;
        if constexpr (std::is_same_v<T, VirtualMachine::MouseMove>) return x.x == y.x && x.y == y.y;
        if constexpr (std::is_same_v<T, VirtualMachine::MouseMotion>)
          return x.dx == y.dx && x.dy == y.dy;
        if constexpr (std::is_same_v<T, VirtualMachine::Buttons>) return x.bits == y.bits;
        if constexpr (std::is_same_v<T, VirtualMachine::Screenshot>) return x.path == y.path;
        if constexpr (std::is_same_v<T, VirtualMachine::End>) return x.status == y.status;
      },
      a);
}

// The name a script uses for a key that has no character of its own to type.
std::string KeyName(const KeyCode& key) {
  static constexpr std::array<const char*, 19> kNames = {
      "enter", "backspace", "esc", "tab", "space", "left", "right", "up", "down", "f1",
      "f2",    "f3",        "f4",  "f5",  "f6",    "f7",   "f8",    "f9", "f10"};
  for (const char* name : kNames) {
    std::optional<KeyCode> named = ParseKeyName(name);
    Check(named.has_value());
    if (*named == key) return name;
  }
  return "";
}

// One line per event, every time absolute.
std::string Write(const Script& script) {
  std::string out;
  for (const auto& e : script.events) {
    std::string line = std::to_string(e.tick) + " ";
    if (const auto* k = std::get_if<VirtualMachine::Key>(&e.event)) {
      if (k->key.scan == 0) {
        line += "key ";
        line += static_cast<char>(k->key.character);
      } else {
        const std::string name = KeyName(k->key);
        Check(!name.empty());  // the parser made a key no script can name
        line += "key " + name;
      }
    } else if (const auto* t = std::get_if<VirtualMachine::Type>(&e.event)) {
      line += "type " + t->text;
    } else if (const auto* m = std::get_if<VirtualMachine::MouseMove>(&e.event)) {
      line += "mouse " + std::to_string(m->x) + " " + std::to_string(m->y);
    } else if (const auto* b = std::get_if<VirtualMachine::Buttons>(&e.event)) {
      line += "buttons " + std::to_string(b->bits);
    } else if (const auto* s = std::get_if<VirtualMachine::Screenshot>(&e.event)) {
      line += "screenshot " + s->path;
    } else if (std::holds_alternative<VirtualMachine::End>(e.event)) {
      line += "end";
    } else {
      Check(false);  // scripts have no way to write motion
    }
    // CRLF, so that a carriage return the event itself ends with stays its own.
    out += line + "\r\n";
  }
  return out;
}

void CheckParsed(const Script& script, std::string_view text) {
  std::uint64_t tick = 0;
  int line = 1;
  bool end = false;
  for (const auto& e : script.events) {
    Check(e.tick >= tick && e.tick <= marbloon::run::kMaxScriptTick);
    Check(e.line >= line);
    tick = e.tick;
    line = e.line;
    if (const auto* k = std::get_if<VirtualMachine::Key>(&e.event)) {
      Check(k->key.character != 0 || k->key.scan != 0);
    } else if (const auto* t = std::get_if<VirtualMachine::Type>(&e.event)) {
      Check(!t->text.empty());
      Check(t->text.find_first_of(std::string_view("\n\0", 2)) == std::string::npos);
    } else if (const auto* m = std::get_if<VirtualMachine::MouseMove>(&e.event)) {
      Check(m->x >= 0 && m->x < marbloon::pc::kScreenWidth);
      Check(m->y >= 0 && m->y < marbloon::pc::kScreenHeight);
    } else if (const auto* b = std::get_if<VirtualMachine::Buttons>(&e.event)) {
      Check(b->bits <= 3);
    } else if (const auto* s = std::get_if<VirtualMachine::Screenshot>(&e.event)) {
      Check(!s->path.empty());
      Check(s->path.find_first_of(" \t\n") == std::string::npos);
    } else if (const auto* x = std::get_if<VirtualMachine::End>(&e.event)) {
      Check(x->status == 0);
      end = true;
    }
  }
  Check(script.hasEnd == end);
  Check(script.lastTick == (script.events.empty() ? 0 : script.events.back().tick));
  Check(marbloon::run::GuardTick(script) > script.lastTick);

  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  Check(static_cast<std::size_t>(line) <= lines);
  Check(script.events.size() <= lines);

  // What the script holds in memory, against what its text allows.
  std::size_t cost = script.events.capacity() * sizeof(script.events[0]);
  for (const auto& e : script.events) {
    if (const auto* t = std::get_if<VirtualMachine::Type>(&e.event)) cost += t->text.capacity();
    if (const auto* s = std::get_if<VirtualMachine::Screenshot>(&e.event))
      cost += s->path.capacity();
  }
  Check(cost <= kCostPerByte * text.size() + kFixedCost);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  marbloon::Result<Script> parsed = ParseScript(text);
  if (!parsed) {
    // "line N: what", N one of the text's lines.
    const std::string& what = parsed.error();
    Check(what.compare(0, 5, "line ") == 0);
    std::size_t at = 5, number = 0;
    while (at < what.size() && what[at] >= '0' && what[at] <= '9' && number <= size + 1)
      number = number * 10 + static_cast<std::size_t>(what[at++] - '0');
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    Check(at > 5 && number >= 1 && number <= lines);
    Check(what.size() > at + 2 && what.compare(at, 2, ": ") == 0);
    return 0;
  }
  const Script& script = *parsed;
  CheckParsed(script, text);

  marbloon::Result<Script> written = ParseScript(Write(script));
  Check(written.ok());  // what the parser took, written out plainly, must parse
  const Script& again = *written;
  Check(again.events.size() == script.events.size());
  for (std::size_t i = 0; i < script.events.size(); ++i) {
    Check(again.events[i].tick == script.events[i].tick);
    Check(SameEvent(again.events[i].event, script.events[i].event));
  }
  Check(again.hasEnd == script.hasEnd && again.lastTick == script.lastTick);
  return 0;
}
