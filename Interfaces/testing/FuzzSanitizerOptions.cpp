// UndefinedBehaviorSanitizer's defaults for every harness, however it is run: every report ends
// the run (pointer-overflow is recoverable in the fuzz build only so that it can be suppressed),
// and the suppressions of scripts/fuzz-ubsan.supp (faults inside third-party headers) apply.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:suppressions=" KW_UBSAN_SUPPRESSIONS;
}
