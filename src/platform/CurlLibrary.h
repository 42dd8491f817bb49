#pragma once

// libcurl, loaded when the first transfer begins instead of with the program: it and the
// libraries it brings along (Kerberos, LDAP, SSH, HTTP/2, ...) took a quarter of a bare Qt
// program's start, for a program that may post nothing for minutes after it starts.

#include <curl/curl.h>

#include <string>

namespace vrk {

struct TCurlLibrary {
    decltype(&::curl_easy_init) EasyInit = nullptr;
    decltype(&::curl_easy_cleanup) EasyCleanup = nullptr;
    decltype(&::curl_easy_setopt) EasySetopt = nullptr;
    decltype(&::curl_easy_perform) EasyPerform = nullptr;
    decltype(&::curl_easy_getinfo) EasyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) EasyStrerror = nullptr;
    decltype(&::curl_slist_append) SlistAppend = nullptr;
    decltype(&::curl_slist_free_all) SlistFreeAll = nullptr;
    decltype(&::curl_url) Url = nullptr;
    decltype(&::curl_url_cleanup) UrlCleanup = nullptr;
    decltype(&::curl_url_set) UrlSet = nullptr;
    decltype(&::curl_url_get) UrlGet = nullptr;
    decltype(&::curl_free) Free = nullptr;
    // OpenSSL's per-thread cleanup, where libcurl was built on OpenSSL; null with another TLS
    // library. Looked up through libcurl, so that the program does not load OpenSSL itself.
    void (*TlsThreadStop)() = nullptr;
};

// Loaded and initialised once, from whichever thread asks first; never unloaded. Null when
// the library or one of its functions cannot be found, and *error says why.
const TCurlLibrary* Curl(std::string* error = nullptr);
// The library when a transfer has already loaded it, else null; never loads it.
const TCurlLibrary* LoadedCurl();

} // namespace vrk
