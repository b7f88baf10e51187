// How many threads a cache processor run may keep busy: the server gives each run its share of
// the processors in the environment variable kRunThreadsVariable. A run started without it (by
// hand) uses one.
#pragma once

namespace kw {

inline constexpr const char* kRunThreadsVariable = "KW_RUN_THREADS";

// The run's threads: the variable's whole number from 1 up, else 1.
int RunThreads();

}  // namespace kw
