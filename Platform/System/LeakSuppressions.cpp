// Leaks of system libraries that LeakSanitizer must pass over in sanitizer builds, for every
// program that links this library: fontconfig (2.14) loses a block while it parses its
// configuration, once per process. Nothing of ours is suppressed.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
