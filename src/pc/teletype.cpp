#include "pc/board.h"

namespace pc {

// The video BIOS's teletype output (interrupt 0x10, AH = 0x0E): one character to the text screen.
// The video card's own service sits in front of this one and passes on what it does not handle.
void AttachTeletype(Machine& machine) {
  machine.SetRealModeService(0x10, [&machine](RealModeRegisters& r) {
    if (((r.eax >> 8) & 0xFF) == 0x0E) {
      const char c = static_cast<char>(r.eax & 0xFF);
      machine.WriteConsole(ConsoleStream::TextScreen, std::string_view(&c, 1));
    }
  });
}

}  // namespace pc
