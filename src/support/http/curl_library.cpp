/*
 * Loads libcurl at run time and fills a table with the functions the HTTP client calls.
 * curl_library runs load once and hands every caller the same stored result, a pointer to the
 * static table or the reason for the failure.
 */
#include "support/http/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace ostrel::support::http {
namespace {

constexpr const char *kSoname = "libcurl.so.4";

// F comes from the slot, whose type is that of the real function, so name must be the matching
// symbol. Only the first missing symbol is kept in error, which lets load bind them all and test
// once.
template <class F>
bool bind(void *handle, const char *name, F &slot, std::string &error) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (slot == nullptr && error.empty()) error = std::string("libcurl lacks ") + name;
  return slot != nullptr;
}

Result<const CurlLibrary *> load() {
  // Never closed: handles and its global state live as long as the process.
  void *handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = ::dlerror();
    return fail(std::string("cannot load ") + kSoname + ": " + (why ? why : "unknown error"));
  }
  static CurlLibrary lib;
  std::string error;
  bind(handle, "curl_global_init", lib.global_init, error);
  bind(handle, "curl_easy_init", lib.easy_init, error);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup, error);
  bind(handle, "curl_easy_setopt", lib.easy_setopt, error);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo, error);
  bind(handle, "curl_easy_perform", lib.easy_perform, error);
  bind(handle, "curl_easy_strerror", lib.easy_strerror, error);
  bind(handle, "curl_slist_append", lib.slist_append, error);
  bind(handle, "curl_slist_free_all", lib.slist_free_all, error);
  bind(handle, "curl_url", lib.url, error);
  bind(handle, "curl_url_set", lib.url_set, error);
  bind(handle, "curl_url_get", lib.url_get, error);
  bind(handle, "curl_url_cleanup", lib.url_cleanup, error);
  bind(handle, "curl_free", lib.free, error);
  if (!error.empty()) return fail(error);
  // Comes after the error check, since global_init is null if its symbol was missing.
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl failed to initialise");
  return &lib;
}

}  // namespace

Result<const CurlLibrary *> curl_library() {
  static std::once_flag once;
  static Result<const CurlLibrary *> loaded = fail("libcurl is not loaded");
  // Concurrent first callers wait here until load is done. A failure is kept as well, so later
  // calls do not try again.
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace ostrel::support::http
