// The sanitizers' settings of every fuzz target; each target includes this
// once.
#pragma once

// Freed memory waits in AddressSanitizer's quarantine before it is used
// again, so that a use after free is caught. One input allocates from about
// 50 KiB (quorimal's targets) to about 100 KiB (a mail through GMime), all
// of it freed by its end: 1 MiB still holds about ten inputs' worth, while
// memory used again this soon is still in the processor's cache, which
// makes the targets up to a sixth faster than with 16 MiB. The default
// (256 MiB) would make each input's memory fresh pages from the system.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=1"; }
