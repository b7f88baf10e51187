// libcurl, loaded the first time a download or a URL needs it. With the TLS, Kerberos, LDAP and
// SSH libraries it brings in, linking it would cost every process that links this library (the
// server and each cache processor run) milliseconds at its start, whether it downloads or not.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kw {

struct CurlLibrary {
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_perform) easyPerform;
  decltype(&::curl_easy_getinfo) easyGetinfo;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_slist_append) slistAppend;
  decltype(&::curl_slist_free_all) slistFreeAll;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) urlCleanup;
  decltype(&::curl_url_get) urlGet;
  decltype(&::curl_url_set) urlSet;
  decltype(&::curl_free) free;
};

// The library, loaded and initialised once and kept; null when it cannot be loaded.
const CurlLibrary* LoadedCurl();

// The loaded library, for code that holds one of its objects (which exist only once it was loaded).
inline const CurlLibrary& Curl() { return *LoadedCurl(); }

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { Curl().urlCleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { Curl().free(text); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// A new URL handle; null when the library cannot be loaded or memory runs out.
inline CurlUrl NewCurlUrl() {
  const CurlLibrary* curl = LoadedCurl();
  return CurlUrl(curl != nullptr ? curl->url() : nullptr);
}

}  // namespace kw
