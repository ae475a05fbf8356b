#include <gtest/gtest.h>

#include "platform/VirtualMachine.h"

namespace marbloon::platform {
namespace {

TEST(KeyBuffer, FullBufferDropsNewestAndBeeps) {
  VirtualMachine vm;
  for (int i = 0; i < 20; ++i) vm.typeKey(KeyCode{static_cast<std::uint8_t>('a' + i), 0});
  EXPECT_EQ(vm.keyboard().size(), KeyBuffer::kCapacity);
  EXPECT_EQ(vm.beeps().size(), 5u);
  for (std::size_t i = 0; i < KeyBuffer::kCapacity; ++i)
    EXPECT_EQ(vm.keyboard().pop()->character, 'a' + i);
}

}  // namespace
}  // namespace marbloon::platform
