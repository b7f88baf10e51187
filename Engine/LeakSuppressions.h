// Fontconfig (2.14) loses a block while it parses its configuration, once per process. A program
// that draws text through the engine includes this header in one of its sources so that
// LeakSanitizer passes over that block in sanitizer builds; nothing else is suppressed.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
