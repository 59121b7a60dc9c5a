#include "driver.h"
#include "env.h"

int main(int argc, char** argv) {
  return programMain(programArguments(argc, argv));
}
