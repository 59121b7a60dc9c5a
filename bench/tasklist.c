// A compiled stand-in for tasklist, for timing whole runs: a player's PC
// starts a native tasklist.exe, and the Python stand-in of the tests spends
// most of its time starting the interpreter. It answers as that stand-in does
// when no launcher runs, and records its arguments the same way, in
// $STANDIN_DIR/tasklist.log, one JSON list a line, so that the bench can see
// that every run asked.
#include <stdio.h>
#include <stdlib.h>

static void putJsonString(FILE* out, const char* text) {
  fputc('"', out);
  for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
    if (*c == '"' || *c == '\\') {
      fprintf(out, "\\%c", *c);
    } else if (*c < 0x20) {
      fprintf(out, "\\u%04x", *c);
    } else {
      fputc(*c, out);
    }
  }
  fputc('"', out);
}

int main(int argc, char** argv) {
  const char* dir = getenv("STANDIN_DIR");
  char path[4096];
  snprintf(path, sizeof path, "%s/tasklist.log", dir ? dir : ".");
  FILE* log = fopen(path, "a");
  if (log == NULL) return 1;
  fputc('[', log);
  for (int i = 1; i < argc; i++) {
    if (i > 1) fputs(", ", log);
    putJsonString(log, argv[i]);
  }
  fputs("]\n", log);
  if (fclose(log) != 0) return 1;
  fputs("INFO: No tasks are running which match the specified criteria.\r\n", stdout);
  return 0;
}
