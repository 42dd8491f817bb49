/*
 * Binds libcurl's functions at run time into one table that the whole process shares. The first
 * call of Curl runs Load, which opens the library, looks up the functions and initialises libcurl;
 * later calls get that same outcome, a failure included. LoadedCurl only reads the pointer
 * published after a successful load.
 */
#include "platform/CurlLibrary.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace vrk {
namespace {

struct TLoaded {
    void* Handle = nullptr;
    TCurlLibrary Library;
    bool Ok = false;
    std::string Error;
};

// F comes from the field being filled, so the cast follows the curl header's own declaration.
template <typename F> bool Bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

TLoaded Load() {
    TLoaded loaded;
    void* library = ::dlopen(VRK_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Reading dlerror clears it, so the text is fetched once and kept.
        const char* why = ::dlerror();
        loaded.Error = std::string("libcurl cannot be loaded: ") + (why ? why : VRK_CURL_SONAME);
        return loaded;
    }
    loaded.Handle = library;
    TCurlLibrary& c = loaded.Library;
    decltype(&::curl_global_init) globalInit = nullptr;
    // The first missing name ends the chain and leaves the later pointers null; such a table is
    // never handed out.
    const bool bound =
        Bind(library, "curl_global_init", globalInit) &&
        Bind(library, "curl_easy_init", c.EasyInit) &&
        Bind(library, "curl_easy_cleanup", c.EasyCleanup) &&
        Bind(library, "curl_easy_setopt", c.EasySetopt) &&
        Bind(library, "curl_easy_perform", c.EasyPerform) &&
        Bind(library, "curl_easy_getinfo", c.EasyGetinfo) &&
        Bind(library, "curl_easy_strerror", c.EasyStrerror) &&
        Bind(library, "curl_slist_append", c.SlistAppend) &&
        Bind(library, "curl_slist_free_all", c.SlistFreeAll) && Bind(library, "curl_url", c.Url) &&
        Bind(library, "curl_url_cleanup", c.UrlCleanup) &&
        Bind(library, "curl_url_set", c.UrlSet) && Bind(library, "curl_url_get", c.UrlGet) &&
        Bind(library, "curl_free", c.Free);
    // Searched in libcurl and the libraries it brought along.
    Bind(library, "OPENSSL_thread_stop", c.TlsThreadStop);
    if (!bound) {
        loaded.Error = std::string("libcurl lacks a function this program needs: ") +
                       VRK_CURL_SONAME + " is too old.";
        return loaded;
    }
    // Must succeed before the table is used for any transfer; running inside call_once keeps two
    // threads from initialising at once.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.Error = "libcurl could not be initialised.";
        return loaded;
    }
    loaded.Ok = true;
    return loaded;
}

// Atomic because LoadedCurl reads it without passing through call_once.
std::atomic<const TCurlLibrary*> gLoaded{nullptr};

} // namespace

const TCurlLibrary* Curl(std::string* error) {
    static std::once_flag once;
    static TLoaded loaded;
    // Threads arriving during the load wait here, then read the finished result without a lock.
    std::call_once(once, [] {
        loaded = Load();
        if (loaded.Ok)
            gLoaded = &loaded.Library;
    });
    if (!loaded.Ok && error)
        *error = loaded.Error;
    return loaded.Ok ? &loaded.Library : nullptr;
}

const TCurlLibrary* LoadedCurl() {
    return gLoaded.load();
}

} // namespace vrk
