#pragma once

#include <cstdint>
#include <string_view>

// Writes `text` and one line feed to standard output at once, unbuffered, so
// that lines of this program and of a child sharing the console stay in
// order. On a Windows console the text shows as Unicode whatever the code
// page. The outcome is not reported.
void printLine(std::string_view text);

// Reads standard input one character at a time until a line feed, the end of
// input, a read error or the first character that is not white space.
void waitForEnter();

void sleepNanoseconds(int64_t ns);
