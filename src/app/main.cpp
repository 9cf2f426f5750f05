#include <cstdio>

#include "version/version.h"

int main() {
  std::printf("Quenlark version: %s\n", quenlark::version::Version);
  return 0;
}
