#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc/Machine.h"

namespace marbloon::pc {

// The program's data segment: 64 KiB addressed by 16-bit offsets, which wrap.
class DataSegment {
 public:
  static constexpr std::size_t kSize = 0x10000;

  DataSegment() : bytes_(kSize, 0) {}

  std::uint8_t ReadByte(std::uint16_t offset) const { return bytes_[offset]; }
  void WriteByte(std::uint16_t offset, std::uint8_t value) { bytes_[offset] = value; }
  std::uint16_t ReadWord(std::uint16_t offset) const;
  void WriteWord(std::uint16_t offset, std::uint16_t value);
  // `length` bytes from `offset`, cut short at the end of the segment.
  std::span<const std::uint8_t> Bytes(std::uint16_t offset, std::size_t length) const;

 private:
  std::vector<std::uint8_t> bytes_;  // on the heap: bridges live on the stack too
};

// Runs a far-called 16-bit routine placed in the data segment, with CS = DS = SS. It knows
// just what the mouse routine needs: push and pop of BP, SI and DI, mov between 16-bit
// registers and memory at [si] or [bp+disp8], int imm8 and retf imm16. Anything else, a
// routine that runs on too long, or a return that does not match the call ends the program.
class RoutineExecutor {
 public:
  static constexpr int kMaxInstructions = 256;

  RoutineExecutor(DataSegment& memory, pc::Machine& machine) : memory_(memory), machine_(machine) {}

  // Pushes `args` in order and a far return address on a stack that starts at `stackTop`,
  // then runs from `entry` until the routine's far return.
  void FarCall(std::uint16_t entry, std::span<const std::uint16_t> args, std::uint16_t stackTop);

 private:
  // Register numbers as the instruction encoding gives them.
  enum Reg { kAX, kCX, kDX, kBX, kSP, kBP, kSI, kDI };

  std::uint8_t Fetch();
  void Push(std::uint16_t value);
  std::uint16_t Pop();
  // The memory operand of a mod-reg-r/m byte whose mod is not 3.
  std::uint16_t Address(std::uint8_t modrm, std::uint16_t opcodeOffset);
  void Interrupt(std::uint8_t number);
  [[noreturn]] void Fail(const char* what, std::uint8_t byte, std::uint16_t offset) const;
  // An address as an offset into the routine, for messages.
  std::string Offset(std::uint16_t address) const;

  DataSegment& memory_;
  pc::Machine& machine_;
  std::array<std::uint16_t, 8> reg_{};
  std::uint16_t ip_ = 0;
  std::uint16_t entry_ = 0;
};

}  // namespace marbloon::pc
