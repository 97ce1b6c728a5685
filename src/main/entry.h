// The program's entry and exit path.
#pragma once

// Opens the archive, splits the command tail into words, runs the main routine and ends the
// program through the exit path with its result. Never returns.
[[noreturn]] void ProgramEntry();

// The exit path: flushes both console streams, closes the archive, sets the interval timer back to
// its default rate and ends the process (a code of 255 or more is reported as 255).
[[noreturn]] void ExitProgram(int code);

// Splits a command tail into words: separated by runs of spaces, tabs and zero bytes, ended by the
// first carriage return or line feed. words[0] is the empty program name; returns the count.
int SplitCommandTail(const char* tail, int tailLimit, char* storage, char** words, int maxWords);

int MainRoutine(int argc, char** argv);
