#pragma once
// libcurl, loaded when the first HTTP client is made. Linked in, it and what
// it links (TLS, LDAP, SSH and RTMP libraries, GnuTLS among them) would be
// loaded and set up at every start of the host, which makes no request until
// the web interface asks for one.

#include <curl/curl.h>

#include "support/result.hpp"

namespace ostrel::support::http {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// The library, loaded and globally set up on the first call and kept for the
// life of the process (tearing it down races other threads' handles); or why
// it cannot be loaded.
Result<const CurlLibrary *> curl_library();

}  // namespace ostrel::support::http
