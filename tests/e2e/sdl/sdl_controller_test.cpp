// The window's machine with a game controller: SDL's virtual joystick stands in for the
// device, SDL's dummy video driver for the display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "live/sdl/SdlMachine.h"

namespace {

using marbloon::live::WindowOptions;
using marbloon::pc::KeyCode;
using marbloon::pc::Registers;
using marbloon::sdl::SdlMachine;

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    WindowOptions options;
    options.scale = 1;
    options.mute = true;
    ASSERT_TRUE(options.keys.bind(marbloon::live::PlayAction::kFire,
                                  *marbloon::live::ParseKeyName("pad:x")));
    machine_ = std::make_unique<SdlMachine>(options);
    plug();
  }
  void TearDown() override {
    unplug();
    machine_.reset();
  }

  void plug() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "test pad";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    pad_ = SDL_JoystickOpen(index);
    ASSERT_NE(pad_, nullptr) << SDL_GetError();
    run(0.05);  // the machine sees it plugged in
  }
  void unplug() {
    if (!pad_) return;
    int id = SDL_JoystickInstanceID(pad_);
    SDL_JoystickClose(pad_);
    pad_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    run(0.05);
  }

  // Lets the machine run for about `seconds`, as the game's polls would.
  void run(double seconds) {
    std::uint64_t until = SDL_GetTicks64() + static_cast<std::uint64_t>(seconds * 1000);
    do machine_->idle();
    while (SDL_GetTicks64() < until);
  }
  void button(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(pad_, b, down ? 1 : 0);
    run(0.05);
  }
  // A mouse read as the game makes it (int 33h function 3): buttons, x, y.
  Registers read() {
    Registers regs;
    regs.ax = 3;
    machine_->interrupt(0x33, regs);
    return regs;
  }
  void showPointer(bool shown) {
    Registers regs;
    regs.ax = shown ? 1 : 2;
    machine_->interrupt(0x33, regs);
  }
  std::string keys() {
    std::string typed;
    while (auto key = machine_->keyboardPort().takeKey()) typed += key->text();
    return typed;
  }

  std::unique_ptr<SdlMachine> machine_;
  SDL_Joystick* pad_ = nullptr;
};

// A and B are the mouse's buttons; Start is Enter and Back is "q", on the keyboard.
TEST_F(Controller, ButtonsAreTheMouseButtonsEnterAndQ) {
  struct Case {
    SDL_GameControllerButton button;
    std::uint16_t mouse;
    std::string typed;
  } cases[] = {
      {SDL_CONTROLLER_BUTTON_A, 1, ""},
      {SDL_CONTROLLER_BUTTON_B, 2, ""},
      {SDL_CONTROLLER_BUTTON_START, 0, "\r"},
      {SDL_CONTROLLER_BUTTON_BACK, 0, "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GameControllerGetStringForButton(c.button));
    button(c.button, true);
    read();  // the driver reports a change one read later
    EXPECT_EQ(read().bx, c.mouse);
    button(c.button, false);
    read();
    EXPECT_EQ(read().bx, 0);
    EXPECT_EQ(keys(), c.typed);
  }
}

// The stick and the D-pad move the pointer in menus and give motion in play; the D-pad types
// nothing, least of all the menu's "4".
TEST_F(Controller, StickAndDpadMoveLikeTheMouse) {
  struct Case {
    const char* what;
    bool dpad;
    bool pointerShown;
  } cases[] = {
      {"stick, pointer shown", false, true},
      {"D-pad, pointer shown", true, true},
      {"stick, in play", false, false},
      {"D-pad, in play", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    showPointer(c.pointerShown);
    read();
    const Registers before = read();
    if (c.dpad) {
      SDL_JoystickSetVirtualButton(pad_, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    } else {
      SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_LEFTX, -32767);
    }
    run(0.3);
    SDL_JoystickSetVirtualButton(pad_, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0);
    SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_LEFTX, 0);
    run(0.05);
    read();
    const Registers after = read();
    EXPECT_LT(after.cx, before.cx - 20) << "the pointer should have gone left";
    EXPECT_EQ(after.dx, before.dx);
    EXPECT_EQ(keys(), "");
    // Back to the middle for the next case.
    Registers reset;
    machine_->interrupt(0x33, reset);
  }
}

// Unplugged with A held, the button is let go; plugged in again, it works as before.
TEST_F(Controller, UnpluggingLetsGoAndPluggingInAgainWorks) {
  button(SDL_CONTROLLER_BUTTON_A, true);
  read();
  EXPECT_EQ(read().bx, 1);
  unplug();
  read();
  EXPECT_EQ(read().bx, 0);
  plug();
  button(SDL_CONTROLLER_BUTTON_B, true);
  read();
  EXPECT_EQ(read().bx, 2);
}

// A button the settings give a job in play (here X fires) types the game's own key there, and
// nothing on a screen that shows the pointer; one without a job types nothing anywhere.
TEST_F(Controller, PlayButtonsTypeTheGamesKeysOnlyInPlay) {
  showPointer(true);
  button(SDL_CONTROLLER_BUTTON_X, true);
  button(SDL_CONTROLLER_BUTTON_X, false);
  EXPECT_EQ(keys(), "") << "the menu";
  Registers reset;  // as the game does every pass of play, which hides the pointer
  machine_->interrupt(0x33, reset);
  button(SDL_CONTROLLER_BUTTON_X, true);
  button(SDL_CONTROLLER_BUTTON_X, false);
  button(SDL_CONTROLLER_BUTTON_Y, true);
  button(SDL_CONTROLLER_BUTTON_Y, false);
  EXPECT_EQ(keys(), "0") << "play";
}

}  // namespace
