#include "main/entry.h"

#include "platform/console.h"
#include "platform/extender.h"
#include "platform/file.h"

namespace {

constexpr int kTailLimit = 127;  // the tail's bytes from offset 0x81 of the program segment prefix
constexpr int kMaxWords = 64;

char wordStorage[kTailLimit + kMaxWords + 2];
char* words[kMaxWords + 1];

}  // namespace

int SplitCommandTail(const char* tail, int tailLimit, char* storage, char** out, int maxWords) {
  int count = 0;
  storage[0] = 0;
  out[count++] = storage;  // the empty program name
  char* w = storage + 1;
  bool inWord = false;
  for (int i = 0; i < tailLimit; ++i) {
    const char c = tail[i];
    if (c == '\r' || c == '\n') break;
    if (c == ' ' || c == '\t' || c == 0) {
      if (inWord) *w++ = 0;
      inWord = false;
      continue;
    }
    if (!inWord) {
      if (count == maxWords) break;
      out[count++] = w;
      inWord = true;
    }
    *w++ = c;
  }
  if (inWord) *w = 0;
  out[count] = nullptr;
  return count;
}

void ExitProgram(int code) {
  StreamFlush(standardOutput);
  StreamFlush(standardError);
  ArchiveShutdown();
  ProcessExit(code);
}

void ProgramEntry() {
  if (!ArchiveInit()) {
    TextScreenPrint("Could not allocate required DOS memory\n");
    // A program that cannot read its own data has failed; say so in the exit code.
    ProcessExit(1);
  }
  const int argc = SplitCommandTail(CommandTail(), kTailLimit, wordStorage, words, kMaxWords);
  ExitProgram(MainRoutine(argc, words));
}
