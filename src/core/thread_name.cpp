/*
 * Cuts the name to 15 bytes plus the null, because Linux rejects a longer name instead of
 * shortening it.
 */
#include "core/thread_name.h"

#if defined(__linux__)
#include <pthread.h>

#include <cstring>
#endif

namespace quenlark {

void NameThisThread(const char* name) {
#if defined(__linux__)
  char shortName[16] = {};
  std::strncpy(shortName, name, sizeof shortName - 1);
  (void)pthread_setname_np(pthread_self(), shortName);
#else
  (void)name;
#endif
}

}  // namespace quenlark
