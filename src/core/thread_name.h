#pragma once

namespace quenlark {

// Names the calling thread as tools that list a process's threads show it (top, /proc); at
// most 15 characters are kept. Does nothing where the system has no such names.
void NameThisThread(const char* name);

}  // namespace quenlark
