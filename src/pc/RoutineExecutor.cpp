/*
 * Interprets a short 16-bit routine that sits in a DataSegment as bytes. FarCall lays out the
 * stack as a far caller would, then fetches and runs one instruction at a time until the far
 * return. Code, stack and operands share the one segment, and the helpers all work on the same
 * registers and instruction pointer, so the order in which bytes are fetched matters. An int
 * instruction hands AX to DX to the Machine and takes back what it left there. Every way of going
 * wrong ends in a RuntimeError.
 */
#include "pc/RoutineExecutor.h"

#include <string>

#include "pc/RuntimeError.h"

namespace marbloon::pc {

namespace {

// Where the far call comes from; only checked when the routine returns.
constexpr std::uint16_t kCallerSegment = 0x1000;
constexpr std::uint16_t kCallerOffset = 0x0123;

// The sum is made as an int and cut to 16 bits, so addresses wrap: Add(0xFFFF, 1) is 0 and Add(0,
// -2) is 0xFFFE.
std::uint16_t Add(std::uint16_t a, int b) { return static_cast<std::uint16_t>(a + b); }

// Upper-case, at least `digits` of them. By hand: printf would bring its float formatting
// into the page's download.
std::string Hex(unsigned value, int digits) {
  std::string text;
  // Digits come out lowest first and go in at the front; the size test pads with zeros, so Hex(10,
  // 2) gives "0A".
  do {
    text.insert(text.begin(), "0123456789ABCDEF"[value % 16]);
    value /= 16;
  } while (value != 0 || static_cast<int>(text.size()) < digits);
  return text;
}

}  // namespace

// Low byte first. The word at 0xFFFF takes its high byte from offset 0.
std::uint16_t DataSegment::ReadWord(std::uint16_t offset) const {
  return static_cast<std::uint16_t>(ReadByte(offset) | (ReadByte(Add(offset, 1)) << 8));
}

void DataSegment::WriteWord(std::uint16_t offset, std::uint16_t value) {
  WriteByte(offset, static_cast<std::uint8_t>(value & 0xFF));
  WriteByte(Add(offset, 1), static_cast<std::uint8_t>(value >> 8));
}

std::span<const std::uint8_t> DataSegment::Bytes(std::uint16_t offset, std::size_t length) const {
  // Offset 0xFFFE with length 4 gives the last 2 bytes; there is no wrapping here, since a span
  // must be contiguous.
  if (offset + length > kSize) length = kSize - offset;
  return std::span<const std::uint8_t>(bytes_).subspan(offset, length);
}

void RoutineExecutor::FarCall(std::uint16_t entry, std::span<const std::uint16_t> args,
                              std::uint16_t stackTop) {
  // Registers start from zero on each call; the segment's memory keeps what earlier calls wrote.
  reg_ = {};
  reg_[kSP] = stackTop;
  for (std::uint16_t arg : args) Push(arg);
  // Segment first, so that the offset lies on top, where retf pops it first. Once the routine has
  // pushed BP and copied SP to it, the last argument is at [bp+6].
  Push(kCallerSegment);
  Push(kCallerOffset);
  entry_ = entry;
  ip_ = entry;

  for (int executed = 0; executed < kMaxInstructions; ++executed) {
    // Taken before Fetch moves ip_, so that messages name the instruction's first byte.
    const std::uint16_t at = ip_;
    const std::uint8_t op = Fetch();
    switch (op) {
      case 0x55:  // push bp / si / di
      case 0x56:
      case 0x57:
        // The opcodes run in register order: 0x56 - 0x55 is 1, and kBP + 1 is kSI.
        Push(reg_[kBP + (op - 0x55)]);
        break;
      case 0x5D:  // pop bp / si / di
      case 0x5E:
      case 0x5F:
        reg_[kBP + (op - 0x5D)] = Pop();
        break;
      case 0x8B:    // mov reg16, r/m16
      case 0x89: {  // mov r/m16, reg16
        const std::uint8_t modrm = Fetch();
        // Bits 3 to 5 name one register, the low three bits the other operand: 8B EC has 5 and 4,
        // so BP takes SP.
        std::uint16_t& r = reg_[(modrm >> 3) & 7];
        if ((modrm >> 6) == 3) {
          std::uint16_t& rm = reg_[modrm & 7];
          if (op == 0x8B) {
            r = rm;
          } else {
            rm = r;
          }
        } else {
          // Address may fetch a displacement byte, so it runs just once per instruction, for
          // either direction of the move.
          const std::uint16_t address = Address(modrm, at);
          if (op == 0x8B) {
            r = memory_.ReadWord(address);
          } else {
            memory_.WriteWord(address, r);
          }
        }
        break;
      }
      case 0xCD:
        Interrupt(Fetch());
        break;
      case 0xCA: {  // retf imm16
        // Two statements fix the order of the fetches, low byte first; the operands of | may be
        // evaluated in either order.
        const std::uint16_t lo = Fetch();
        const std::uint16_t drop = static_cast<std::uint16_t>(lo | (Fetch() << 8));
        const std::uint16_t offset = Pop();
        const std::uint16_t segment = Pop();
        // The routine removes its caller's arguments: two of them need retf 4 to bring SP back to
        // stackTop.
        reg_[kSP] = Add(reg_[kSP], drop);
        if (segment != kCallerSegment || offset != kCallerOffset)
          throw pc::RuntimeError("Mouse routine: far return at offset " + Offset(at) + " goes to " +
                                 Hex(segment, 4) + ":" + Hex(offset, 4) + ", not to its caller");
        if (reg_[kSP] != stackTop)
          throw pc::RuntimeError("Mouse routine: far return at offset " + Offset(at) +
                                 " leaves the stack unbalanced");
        return;
      }
      default:
        Fail("unknown instruction byte", op, at);
    }
  }
  throw pc::RuntimeError("Mouse routine: no far return after " + std::to_string(kMaxInstructions) +
                         " instructions");
}

std::uint8_t RoutineExecutor::Fetch() {
  const std::uint8_t byte = memory_.ReadByte(ip_);
  ip_ = Add(ip_, 1);
  return byte;
}

void RoutineExecutor::Push(std::uint16_t value) {
  // SP moves down before the write, so it points at the last word pushed; Pop goes the other way
  // round.
  reg_[kSP] = Add(reg_[kSP], -2);
  memory_.WriteWord(reg_[kSP], value);
}

std::uint16_t RoutineExecutor::Pop() {
  const std::uint16_t value = memory_.ReadWord(reg_[kSP]);
  reg_[kSP] = Add(reg_[kSP], 2);
  return value;
}

std::uint16_t RoutineExecutor::Address(std::uint8_t modrm, std::uint16_t opcodeOffset) {
  const int mod = modrm >> 6;
  const int rm = modrm & 7;
  if (mod == 0 && rm == 4) return reg_[kSI];
  if (mod == 1 && rm == 6) {
    // The displacement is signed: 0xFE reaches two bytes below BP.
    const auto disp = static_cast<std::int8_t>(Fetch());
    return Add(reg_[kBP], disp);
  }
  Fail("unknown operand byte", modrm, Add(opcodeOffset, 1));
}

void RoutineExecutor::Interrupt(std::uint8_t number) {
  // Registers holds AX, BX, CX, DX in that order, the encoding numbers them AX, CX, DX, BX; hence
  // each is named.
  pc::Registers regs{reg_[kAX], reg_[kBX], reg_[kCX], reg_[kDX]};
  machine_.interrupt(number, regs);
  reg_[kAX] = regs.ax;
  reg_[kBX] = regs.bx;
  reg_[kCX] = regs.cx;
  reg_[kDX] = regs.dx;
}

void RoutineExecutor::Fail(const char* what, std::uint8_t byte, std::uint16_t offset) const {
  throw pc::RuntimeError(std::string("Mouse routine: ") + what + " " + Hex(byte, 2) +
                         " at offset " + Offset(offset));
}

std::string RoutineExecutor::Offset(std::uint16_t address) const {
  return std::to_string(static_cast<std::uint16_t>(address - entry_));
}

}  // namespace marbloon::pc
