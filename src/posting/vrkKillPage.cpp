/*
 * Works out the address of a kill's page from what a board sent back. KillPageOf tries the
 * redirect address first and reads the answer as JSON only when that gives nothing; FromJson in
 * turn prefers a ready "url" to building an address from an id. What these steps return is still
 * unchecked text, so the result has to pass IsWebAddress last.
 */
#include "posting/vrkKillPage.h"

#include "common/Text.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>

namespace vrk {
namespace {

namespace dom = simdjson::dom;

// Answers that name a page are a few hundred bytes; a larger one is not read as JSON.
constexpr std::size_t kLongestJsonAnswer = 1 << 20;
constexpr std::size_t kLongestAddress = 2048;
constexpr std::size_t kMaxDepth = 16;

bool IsWebAddress(std::string_view url) {
    if (!StartsWithText(url, "http://") && !StartsWithText(url, "https://"))
        return false;
    // Nothing a browser would read as another command or another address.
    return url.size() <= kLongestAddress && std::none_of(url.begin(), url.end(), [](char c) {
               const auto b = static_cast<unsigned char>(c);
               return b <= 32 || b >= 127 || c == '"' || c == '<' || c == '>' || c == '\\';
           });
}

// "scheme://host[:port]" of an address; empty when it has none.
std::string_view Origin(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::size_t path = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, path);
}

// The board's own address in front of its API, or its origin.
std::string_view BoardOf(std::string_view postUrl) {
    const std::string_view origin = Origin(postUrl);
    const std::size_t api = postUrl.find("/api/", origin.size());
    return api == std::string_view::npos ? origin : postUrl.substr(0, api);
}

std::string FromRedirect(std::string_view finalUrl) {
    constexpr std::string_view kKillDetail = "?a=kill_detail&kll_id=";
    const std::size_t at = finalUrl.find(kKillDetail);
    if (at == std::string_view::npos)
        return {};
    std::size_t end = at + kKillDetail.size();
    while (end < finalUrl.size() && finalUrl[end] >= '0' && finalUrl[end] <= '9')
        ++end;
    if (end == at + kKillDetail.size())
        return {};
    // Whatever follows the digits is cut off: "...&kll_id=42&x=1" ends at 42.
    return std::string(finalUrl.substr(0, end));
}

std::string FirstId(const dom::object& o, const char* key) {
    dom::array ids;
    if (o.at_key(key).get(ids) != simdjson::SUCCESS)
        return {};
    // Only the first element counts: if it is 0, negative or no integer, the result is empty and
    // later ones are not tried.
    for (dom::element id : ids) {
        std::uint64_t n = 0;
        if (id.get_uint64().get(n) == simdjson::SUCCESS && n > 0)
            return std::to_string(n);
        return {};
    }
    return {};
}

std::string FromJson(std::string_view answer, std::string_view postUrl) {
    const std::size_t start = answer.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || answer[start] != '{' ||
        answer.size() > kLongestJsonAnswer)
        return {};
    dom::parser parser;
    dom::element root;
    // Nesting deeper than kMaxDepth fails the parse and so counts as no page. The last argument
    // lets simdjson copy the text into a buffer with the padding it needs.
    if (parser.allocate(std::max<std::size_t>(answer.size(), 64), kMaxDepth) != simdjson::SUCCESS ||
        parser.parse(answer.data(), answer.size(), true).get(root) != simdjson::SUCCESS)
        return {};
    dom::object o;
    if (root.get(o) != simdjson::SUCCESS)
        return {};
    std::string_view url;
    if (o.at_key("url").get(url) == simdjson::SUCCESS) {
        // A path such as "/kill/5/" is put behind the origin of postUrl. "//host/x" would name
        // another host, so it is left as it is, and IsWebAddress then refuses it for want of a
        // scheme.
        if (StartsWith(url, "/") && !StartsWith(url, "//") && !Origin(postUrl).empty())
            return std::string(Origin(postUrl)) + std::string(url);
        return std::string(url);
    }
    for (const char* key : {"killmails", "existingIds"})
        if (const std::string id = FirstId(o, key); !id.empty())
            return std::string(BoardOf(postUrl)) + "/kill/" + id;
    return {};
}

} // namespace

std::string KillPageOf(std::string_view answer, std::string_view finalUrl,
                       std::string_view postUrl) {
    std::string page = FromRedirect(finalUrl);
    if (page.empty())
        page = FromJson(answer, postUrl);
    // A redirect address refused here gives an empty result; the JSON is not tried after it.
    return IsWebAddress(page) ? page : std::string();
}

} // namespace vrk
