// The sanitizers' settings of every fuzz target; each target includes this
// once.
#pragma once

// Freed memory waits in AddressSanitizer's quarantine before it is used
// again, so that a use after free is caught. Every input frees all it
// took, and a quarantine of the default size (256 MiB) would make each
// input's memory fresh pages from the system; 16 MiB holds many inputs'
// worth.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
