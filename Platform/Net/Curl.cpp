/*
 * Looks up the libcurl functions listed in CurlLibrary by name in the shared library and
 * initialises libcurl, so that the download code calls curl through this table instead of linking
 * it.
 */
#include "Platform/Net/Curl.h"

#include <dlfcn.h>

#include "Platform/System/LoadedLibrary.h"

namespace kw {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

}  // namespace

const CurlLibrary* LoadedCurl() {
  return LoadedFunctions<CurlLibrary>(kCurlLibrary, [](void* library, CurlLibrary& curl) {
    // Kept out of the table because it is called just once, here, before the table is handed out.
    decltype(&::curl_global_init) globalInit = nullptr;
    const bool found =
        FindSymbol(library, "curl_global_init", globalInit) && FindSymbol(library, "curl_easy_init", curl.easyInit) &&
        FindSymbol(library, "curl_easy_cleanup", curl.easyCleanup) &&
        FindSymbol(library, "curl_easy_setopt", curl.easySetopt) &&
        FindSymbol(library, "curl_easy_perform", curl.easyPerform) &&
        FindSymbol(library, "curl_easy_getinfo", curl.easyGetinfo) &&
        FindSymbol(library, "curl_easy_strerror", curl.easyStrerror) &&
        FindSymbol(library, "curl_slist_append", curl.slistAppend) &&
        FindSymbol(library, "curl_slist_free_all", curl.slistFreeAll) && FindSymbol(library, "curl_url", curl.url) &&
        FindSymbol(library, "curl_url_cleanup", curl.urlCleanup) && FindSymbol(library, "curl_url_get", curl.urlGet) &&
        FindSymbol(library, "curl_url_set", curl.urlSet) && FindSymbol(library, "curl_free", curl.free);
    // One missing symbol makes the whole load fail, so a caller with a non-null table need not
    // check its entries one by one.
    return found && globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
}

}  // namespace kw
