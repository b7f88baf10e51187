#include "Platform/Net/Curl.h"

#include <dlfcn.h>

namespace kw {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

template <class Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

}  // namespace

const CurlLibrary* LoadedCurl() {
  static const CurlLibrary* loaded = []() -> const CurlLibrary* {
    void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static CurlLibrary curl{};
    decltype(&::curl_global_init) globalInit = nullptr;
    const bool found =
        Find(library, "curl_global_init", globalInit) && Find(library, "curl_easy_init", curl.easyInit) &&
        Find(library, "curl_easy_cleanup", curl.easyCleanup) && Find(library, "curl_easy_setopt", curl.easySetopt) &&
        Find(library, "curl_easy_perform", curl.easyPerform) && Find(library, "curl_easy_getinfo", curl.easyGetinfo) &&
        Find(library, "curl_easy_strerror", curl.easyStrerror) &&
        Find(library, "curl_slist_append", curl.slistAppend) &&
        Find(library, "curl_slist_free_all", curl.slistFreeAll) && Find(library, "curl_url", curl.url) &&
        Find(library, "curl_url_cleanup", curl.urlCleanup) && Find(library, "curl_url_get", curl.urlGet) &&
        Find(library, "curl_url_set", curl.urlSet) && Find(library, "curl_free", curl.free);
    if (!found || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &curl;
  }();
  return loaded;
}

}  // namespace kw
