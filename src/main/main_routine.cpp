#include "main/entry.h"
#include "platform/console.h"

// Until the show's start-up is in place, the program only says what it was given.
int MainRoutine(int argc, char** argv) {
  Print("Mirvel: %d word(s)\n", argc - 1);
  for (int i = 1; i < argc; ++i) Print("  %s\n", argv[i]);
  return 0;
}
