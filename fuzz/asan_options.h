// AddressSanitizer's defaults for the fuzz programs, not for the replay tests built from the
// same source (ASAN_OPTIONS still overrides them). Included by one source of each program.
//
// A quarantine of 64 MB instead of 256 still holds the memory freed by many inputs back, so
// a use after free within an input or shortly after is caught; with the full quarantine the
// MP3 decoder's large allocations made every input about twice as slow.
#pragma once

#ifdef QUENLARK_FUZZ_PROGRAM
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
#endif
